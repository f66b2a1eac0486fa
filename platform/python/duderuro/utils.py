"""Small helpers of the environment around the analysis modules."""

__all__ = ['GetLogicalsFromText']


def GetLogicalsFromText(text):
    """The logical-line records (CStmtSpan) of a text, its first line
    numbered 1, cut by the environment's line splitter."""
    from duderuro import stmtspan
    return stmtspan.LogicalsForText(text, 1)
