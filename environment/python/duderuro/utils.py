"""Small helpers of the environment around the analysis modules."""

import importlib
import sys

import singleton

__all__ = ['GetLogicalsFromText', 'GetAnalysisForLoc', 'ObjectForStringLiteral', 'IsPythonSource']


def _Loaded(name):
    """The module `name` as sys.modules holds it, imported only when it is
    not there."""
    module = sys.modules.get(name)
    return module if module is not None else importlib.import_module(name)


def GetLogicalsFromText(text):
    """The logical-line records (CStmtSpan) of a text, its first line
    numbered 1, cut by the environment's line splitter."""
    return _Loaded('duderuro.stmtspan').LogicalsForText(text, 1)


def GetAnalysisForLoc(loc):
    """The analysis registered for loc with the cache manager, or None; none
    is made here."""
    cache_mgr = getattr(singleton.GetSingletons(), 'fCacheMgr', None)
    if cache_mgr is None:
        return None
    return cache_mgr.GetAnalysis(loc, False)


def ObjectForStringLiteral(text):
    """The value of the string literal `text` (str or bytes source text) as a
    str, or None when it is not one string literal."""
    return _Loaded('duderuro.namefacts').ObjectForStringLiteral(text)


def IsPythonSource(loc):
    """Whether the file at loc starts with a #! line naming python; false
    for a file that cannot be read."""
    path = loc.GetPath() if loc.IsLocalFile() else None
    if path is None:
        return False
    from duderuro import spanmemo
    data = spanmemo.ReadSourceFile(path, 4096)
    first = data.split(b'\n', 1)[0] if data else b''
    return first.startswith(b'#!') and b'python' in first
