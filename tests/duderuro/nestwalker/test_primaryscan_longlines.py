"""Lines of many tokens, parsed a bounded number of tokens at a time across
the single-scope scanner's calls: the scan goes on inside such a line where
the last call stopped, and the scope's records, its syntax errors included,
are those of an analyser that parses each line in one step."""
import time
import unittest

from duderuro import nestwalker as nw
from duderuro import spanmemo, treeprobe
from nestwalker_support import ScanEnvironment

# Over the scanner's bound: each of these lines is parsed across calls.
kItems = 12000


def items(form, count=kItems):
    return ', '.join(form.replace('%d', str(i)) for i in range(count))


SOURCE = ''.join([
    'D = {' + items("'k%d': %d") + '}\n',
    'async def f(a):\n',
    '    y = [' + items('await a(%d)') + ']\n',
    '    return y\n',
    'def g(a):\n',
    '    return h(a, \\\n        ' + items('a.b%d') + ')\n',
    # A syntax error after the first runs of tokens.
    'E = [' + items('%d') + ', , 1]\n',
    'F = [x for x in range(3)] + [' + items('(%d, "s")') + ']\n',
    'class K:\n',
    '    @decorate(' + items('%d') + ')\n',
    '    def m(self):\n',
    '        self.v = [' + items('self.w%d') + ']\n',
    # A special case of the parser front, parsed in one step.
    'def h(a):\n',
    '    with (' + items('a(%d) as b%d') + '):\n',
    '        pass\n',
])


class OneStep(treeprobe.CPGenAnalyzer):
    """An analyser that hands each line to a CPGenAnalyzerImpl of its own:
    the scanner leaves its lines to AnalyzeSingleLogical, which parses each
    in one step."""

    def __init__(self, version):
        super().__init__(True)
        self.impl = treeprobe.CPGenAnalyzerImpl(version)

    def AnalyzeSingleLogical(self, logical, in_async_def, first_in_def=False):
        return self.impl.AnalyzeSingleLogical(logical, in_async_def, first_in_def)


def scan(analyzer, scope, slice_seconds):
    """The scope's records and syntax errors, and the number of calls the
    scan took with slices of slice_seconds."""
    env = ScanEnvironment(analyzer=analyzer)
    # The text is cut into lines at once, not in main-loop slices.
    old, spanmemo.kSlicedCutSize = spanmemo.kSlicedCutSize, 1 << 60
    try:
        loc, ana = env.source(SOURCE)
        scanner = nw.CSingleScopePrimaryScanner(loc, scope)
        try:
            for calls in range(1, 10000):
                state = scanner.Scan(time.time() + slice_seconds)
                if state is not nw.kTimedOut:
                    break
            info = scanner.fInfo
            kept = (info.scope_ibytes, info.incomplete, info.does_not_exist, dict(info.type_equivs),
                    info.inst_type_equivs and dict(info.inst_type_equivs), info._domains and dict(info._domains))
            errors = [(line.fFirstLine, e.msg, e.offset) for line, e in ana.fParseErrors]
            return state, kept, errors, calls
        finally:
            scanner.destroy()
    finally:
        spanmemo.kSlicedCutSize = old
        env.close()


class LongLineTest(unittest.TestCase):

    def test_a_scan_resumed_inside_long_lines_keeps_the_records_of_a_parse_in_one_step(self):
        analyzer = treeprobe.CPGenAnalyzerImpl((3, 12, 1))
        one_step = OneStep((3, 12, 1))
        for scope, lines in (('', 3), ('f', 1), ('g', 1), ('K', 0), ('K.m', 1), ('h', 0)):
            with self.subTest(scope=scope):
                whole = scan(one_step, scope, 30.0)
                self.assertIs(whole[0], nw.kFinishedScanning)
                # Every call runs out of time at once: one line a call in one
                # step, each long line over several calls when resumed.
                stepped = scan(one_step, scope, -1.0)
                resumed = scan(analyzer, scope, -1.0)
                self.assertEqual(stepped[:3], whole[:3])
                self.assertEqual(resumed[:3], whole[:3])
                self.assertGreaterEqual(resumed[3], stepped[3] + 3 * lines)
                self.assertTrue(whole[1][3] or whole[1][4])
        # The syntax error is kept, on the line of E.
        self.assertEqual(scan(one_step, '', 30.0)[2][0][0], 8)


if __name__ == '__main__':
    unittest.main()
