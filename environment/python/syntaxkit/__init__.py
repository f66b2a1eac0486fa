"""The environment's syntax tools: the logical-line splitter stmtspan."""
