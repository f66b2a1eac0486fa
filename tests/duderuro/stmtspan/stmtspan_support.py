"""What the stmtspan suites share: the standard library's files, the test
methods of the suites that check it in chunks, the record fields, and the
helpers of the sub-expression tests and the nested field comparison."""
import os
import threading

from duderuro import stmtspan as ss

# The library's files are checked in this many chunks, one test each.
CHUNKS = 8

# The fields of a line record and of its embedded-expression info.
RECORD_FIELDS = ('fType', 'fToks', 'fTokTypes', 'fPositions', 'fParsed', 'fTabsInIndent', 'fSpacesInIndent',
                 'fIncomplete', 'fIndentLevel', 'fFirstLine', 'fFirstCol', 'fLineCount', 'fTokenCount',
                 'fTypeEquivs', 'fArgTypeEquivs', 'fLocalScopeName', 'fLineText', 'fScopeName', 'fEndPosition',
                 '_fEmbeddedExpInfo')
INFO_FIELDS = ('fAllToks', 'fAllTokTypes', 'fAllPositions', 'fExpLogicals')

# Fields nest (through nested f-strings and format specs) as deep as the
# runtime's tokenizer accepts; the walk stops splitting below that.
MAX_FIELD_NESTING = 150
SMALL_STACK = 512 * 1024


def stdlib_files():
    """Every .py file of the standard library (site-packages left out), in a
    fixed order."""
    root = os.path.dirname(os.__file__)
    out = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d != 'site-packages')
        out.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return out


class StdlibChunks:
    """One test per chunk of the library's files: the class mixing this in
    with unittest.TestCase gives check_chunk(k), which checks
    stdlib_files()[k::CHUNKS]."""

    def test_stdlib_part_0(self):
        self.check_chunk(0)

    def test_stdlib_part_1(self):
        self.check_chunk(1)

    def test_stdlib_part_2(self):
        self.check_chunk(2)

    def test_stdlib_part_3(self):
        self.check_chunk(3)

    def test_stdlib_part_4(self):
        self.check_chunk(4)

    def test_stdlib_part_5(self):
        self.check_chunk(5)

    def test_stdlib_part_6(self):
        self.check_chunk(6)

    def test_stdlib_part_7(self):
        self.check_chunk(7)


def expand(value):
    """Every field of value with its type, nested, for a comparison that names
    the first difference."""
    kind = type(value)
    if kind is ss.CStmtSpan:
        return ('CStmtSpan', tuple((name, expand(getattr(value, name))) for name in RECORD_FIELDS))
    if kind is ss._CEmbeddedExpInfo:
        return ('_CEmbeddedExpInfo', tuple((name, expand(getattr(value, name))) for name in INFO_FIELDS))
    if kind in (tuple, list):
        return (kind.__name__, tuple(expand(v) for v in value))
    return (kind.__name__, value)


def sub_lines(record):
    """The sub-expression lines of a record."""
    info = record._fEmbeddedExpInfo
    return () if info is None else info.fExpLogicals


def in_small_stack(func):
    """func() run in a thread with a small stack: its result, or what it
    raised."""
    out = []

    def run():
        try:
            out.append(func())
        except BaseException as e:
            out.append(e)

    old = threading.stack_size(SMALL_STACK)
    try:
        t = threading.Thread(target=run)
        t.start()
    finally:
        threading.stack_size(old)
    t.join()
    if isinstance(out[0], BaseException):
        raise out[0]
    return out[0]
