"""Test doubles of the primary scans: an info cache that records the
records handed to it (a Python subclass of nestfacts.CInfoCache, so table
calls reach it) with a location memo answering IsPyiLocation and
GetPythonMajorVersion, and a scripted line analyzer (a Python subclass of
treeprobe.CPGenAnalyzer) that counts its calls with their flags, marks lines
parsed, appends scripted pairs and answers ParseTokenListToNode."""

from duderuro import nestfacts, treeprobe

__all__ = ['FakeLocCache', 'RecordingInfoCache', 'ScriptedAnalyzer', 'Script', 'line_text']


def line_text(logical):
    """The tokens of a line joined by blanks: the key of a script entry."""
    return ' '.join(logical.fToks)


class FakeLocCache:
    """The location memo: stub files are the locations in pyi_locs, the
    configured interpreter has the major version `major`."""

    def __init__(self, pyi_locs=(), major=3):
        self.pyi_locs = list(pyi_locs)
        self.major = major
        self.pyi_questions = []

    def IsPyiLocation(self, loc):
        self.pyi_questions.append(loc)
        return loc in self.pyi_locs

    def GetPythonMajorVersion(self):
        return self.major


class RecordingInfoCache(nestfacts.CInfoCache):
    """Keeps every (record, allow_write) handed to AddNestFacts and answers
    `answer`."""

    def __init__(self, loc_cache=None, answer=True):
        nestfacts.CInfoCache.__init__(self)
        self.fLocCache = loc_cache if loc_cache is not None else FakeLocCache()
        self.answer = answer
        self.added = []

    def AddNestFacts(self, scope_info, allow_write=False):
        self.added.append((scope_info, allow_write))
        return self.answer


class Script:
    """What the scripted analyzer gives one line: the pairs appended to
    fTypeEquivs and fArgTypeEquivs, and the error returned (None: parsed)."""

    def __init__(self, type_equivs=(), arg_type_equivs=(), error=None):
        self.type_equivs = list(type_equivs)
        self.arg_type_equivs = list(arg_type_equivs)
        self.error = error


class ScriptedAnalyzer(treeprobe.CPGenAnalyzer):
    """AnalyzeSingleLogical marks the line parsed and appends the pairs of
    its script entry (by line_text); calls lists (line text, in_async_def,
    first_in_def) of every call on a line not parsed yet. ParseTokenListToNode
    answers `parse_answer` (an exception class is raised) and keeps the token
    lists it was given."""

    def __init__(self, scripts=None, parse_answer=True, py3=True):
        treeprobe.CPGenAnalyzer.__init__(self, py3)
        self.scripts = dict(scripts or {})
        self.parse_answer = parse_answer
        self.calls = []
        self.parse_calls = []

    def AnalyzeSingleLogical(self, logical, in_async_def, first_in_def=False):
        if logical.fParsed:
            return None
        logical.SetParsed(True)
        text = line_text(logical)
        self.calls.append((text, bool(in_async_def), bool(first_in_def)))
        script = self.scripts.get(text)
        if script is None:
            return None
        for name, ibytes in script.type_equivs:
            logical.AppendTypeEquiv(name, ibytes)
        for name, ibytes in script.arg_type_equivs:
            logical.AppendArgTypeEquiv(name, ibytes)
        return script.error

    def ParseTokenListToNode(self, toks, in_async_def):
        if not isinstance(toks, list):
            raise TypeError('toks must be a list')
        self.parse_calls.append(list(toks))
        if isinstance(self.parse_answer, type) and issubclass(self.parse_answer, BaseException):
            raise self.parse_answer('scripted')
        return self.parse_answer
