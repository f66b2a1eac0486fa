"""The environment's caches, as far as the analysis uses them."""
