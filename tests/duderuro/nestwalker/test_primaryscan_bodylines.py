"""The body-line scan of the single-scope primary scanner: the flags each
line is analysed with, the line under edit, syntax errors, the routing of
a line's pairs into the name tables, imported names, the rewriting of type
comments and the resumable loop over the body."""
import time
import unittest

from duderuro import nestwalker as nw
from primaryscan_fakes import Script, ScriptedAnalyzer, line_text
from nestwalker_support import ScanEnvironment, records

P = '_CSingleScopePrimaryScanner__'

FLAGS = """\
def f(a):
    x = a
    y = x
async def g():
    z = 1
class K:
    w = 2
"""

EDIT = """\
def f():
    x = (1,
         2,
         3)
    y = 4
"""


class Scripted(unittest.TestCase):

    def setUp(self):
        self.analyzer = ScriptedAnalyzer()
        self.env = ScanEnvironment(analyzer=self.analyzer)

    def tearDown(self):
        self.env.close()

    def test_flags_of_each_analysis(self):
        loc, _ = self.env.source(FLAGS)
        cases = [('f', [('def f ( a ) :', False, True), ('x = a', False, True), ('y = x', False, False)]),
                 ('g', [('async def g ( ) :', True, True), ('z = 1', True, True)]),
                 ('K', [('class K :', False, False), ('w = 2', False, False)]),
                 ('', [])]
        for scope, calls in cases:
            with self.subTest(scope=scope):
                del self.analyzer.calls[:]
                s = self.env.scan(loc, scope)
                s.destroy()
                # lines analysed once stay analysed while the file is unchanged: the
                # module scan meets only the headers the scopes' own scans analysed
                self.assertEqual(self.analyzer.calls, calls)

    def test_routing_of_pairs(self):
        self.analyzer.scripts = {
            'x = 1': Script([('a', b':n'), ('a', b':g'), ('b', b':g'), ('c', b'plain'), (b'd', b':yint')]),
            'y = 2': Script([('a', b':n'), ('b', b':n'), ('c', b'plain'), ('b', b':g')]),
            'import os , sys': Script([('os', b':n'), ('sys', b':n'), ('os', b':pos'), ('sys', b':psys')]),
            'from m import *': Script([('*', b':n'), ('*', b':fm *')]),
        }
        loc, _ = self.env.source('x = 1\ny = 2\nimport os, sys\nfrom m import *\n')
        s = self.env.scan(loc, '')
        self.addCleanup(s.destroy)
        te = s.fInfo.type_equivs
        cases = [('a', b':n0;:g0'), ('b', b':n1;:g0'), ('c', b'plain :L0;plain :L1'), ('d', b':yint :L0;:H0'),
                 ('os', b':pos :L2;:n2'), ('sys', b':psys :L2;:n2'), ('*', b':fm * :L3;:n3')]
        for name, want in cases:
            with self.subTest(name=name):
                self.assertEqual(te[name], want)
        # a bare set term marks a name imported, except for *
        self.assertEqual(s.fInfo._domains, {'os': b'imported', 'sys': b'imported'})

    def test_attribute_set_terms_of_a_method(self):
        self.analyzer.scripts = {
            'def m ( self ) :': Script(arg_type_equivs=[('self', b':n')]),
            'self . x = 1': Script([('self.x', b':n'), ('self.x.y', b':n'), ('other', b':n'), ('self.x', b':g')]),
        }
        loc, _ = self.env.source('class C:\n    def m(self):\n        self.x = 1\n')
        s = self.env.scan(loc, 'C.m')
        self.addCleanup(s.destroy)
        self.assertEqual(s.fInfo.inst_type_equivs, {'x': b':n0'})
        self.assertEqual(s.fInfo.type_equivs['other'], b':n0')
        self.assertEqual(s.fInfo.type_equivs['self.x'], b':g0')
        self.assertNotIn('self.x.y', s.fInfo.type_equivs)

    def test_syntax_errors_go_to_the_file_analysis(self):
        error = SyntaxError('scripted')
        self.analyzer.scripts = {'y = 2': Script(error=error)}
        loc, ana = self.env.source('x = 1\ny = 2\n')
        s = self.env.scan(loc, '')
        self.addCleanup(s.destroy)
        self.assertEqual([(line_text(line), e) for line, e in ana.fParseErrors], [('y = 2', error)])
        self.assertFalse(s.fInfo.incomplete)

    def test_one_line_per_call_with_a_past_end_time(self):
        loc, _ = self.env.source('a = 1\nb = 2\nc = 3\n')
        s = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(s.destroy)
        for _ in range(3):  # the analysis, the scope, the body
            self.assertIs(s.Scan(0.0), nw.kTimedOut)
        scan_body = getattr(s, P + 'ScanBodyLogicals')
        self.assertEqual([scan_body(0.0) for _ in range(4)], [True, True, True, False])
        self.assertEqual([c[0] for c in self.analyzer.calls], ['a = 1', 'b = 2', 'c = 3'])
        self.assertIs(s.Scan(0.0), nw.kFinishedScanning)

    def test_an_empty_body(self):
        loc, _ = self.env.source('')
        s = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(s.destroy)
        scan_body = getattr(s, P + 'ScanBodyLogicals')
        self.assertFalse(scan_body(0.0))  # no body list yet: nothing changes
        while s.Scan(0.0) is nw.kTimedOut:
            pass
        self.assertEqual(s.fBody, [])
        self.assertFalse(s.fInfo.incomplete)

    def test_without_a_line_analyzer(self):
        self.env.mgr.fLogicalAnalyzer = object()
        loc, _ = self.env.source('x = 1\n')
        s = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(s.destroy)
        with self.assertRaisesRegex(AttributeError, 'AnalyzeSingleLogical'):
            s.Scan(time.time() + 5)
        with self.assertRaisesRegex(TypeError, 'logical'):
            s._TryAnalyzeSingleLogical('x = 1')


class LineUnderEdit(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment(real=True)

    def tearDown(self):
        self.env.close()

    def test_the_line_under_edit_is_left_alone(self):
        # the line under edit, whether a line is left, whether x = ... is analysed
        cases = [(2, True, False), (3, True, False), (4, True, False), (5, True, True), (1, True, True),
                 (-1, False, True), (6, False, True)]
        for lineno, left, x_analysed in cases:
            with self.subTest(lineno=lineno):
                loc, ana = self.env.source(EDIT, name='edit%d.py' % (lineno + 1))
                ana.SetActiveEditLineno(lineno)
                incomplete = set()
                s = nw.CSingleScopePrimaryScanner(loc, 'f', incomplete_scope_set=incomplete)
                s.Scan(time.time() + 5)
                s.SaveToInfoCache()
                self.assertEqual(s.fInfo.incomplete, left)
                self.assertEqual(s.fEntireScopeScanned, not left)
                self.assertEqual(s.fInfo.type_equivs.get('x', b'').startswith(b':ttuple|0|:'), x_analysed)
                self.assertEqual(incomplete, {'f|0|'} if left else set())
                s.destroy()
                if left:
                    # the next scan, with the edit elsewhere, completes the scope
                    ana.SetActiveEditLineno(-1)
                    again = nw.CSingleScopePrimaryScanner(loc, 'f', incomplete_scope_set=incomplete)
                    again.Scan(time.time() + 5)
                    again.SaveToInfoCache()
                    self.assertFalse(again.fInfo.incomplete)
                    self.assertEqual(incomplete, set())
                    again.destroy()

    def test_without_a_file_analysis_the_line_under_edit_is_analysed(self):
        loc, ana = self.env.source(EDIT, name='handed.py')
        ana.SetActiveEditLineno(3)
        self.assertTrue(ana.UpdateFromCache())
        finder = nw._CScopeBodyFinder(ana.fLogicalCache._fLogicalList, -1, False)
        self.addCleanup(finder.destroy)
        finder.ProcessUntilEnd()
        item = [i for i in finder.fCompletedScopeList if i.scope_name == 'f|0|'][0]
        s = nw.CSingleScopePrimaryScanner(loc, 'f', None, None, item)
        self.addCleanup(s.destroy)
        s.Scan(time.time() + 5)
        self.assertFalse(s.fInfo.incomplete)
        self.assertTrue(s.fInfo.type_equivs['x'].startswith(b':ttuple|0|:'))


class CommentRewrite(unittest.TestCase):

    TEXT = ("class C:\n"
            "    def m(self, a):\n        pass\n"
            "    @staticmethod\n    def s(a):\n        pass\n"
            "    @classmethod\n    def c(cls, a):\n        pass\n"
            "def f(a):\n    pass\n")

    def setUp(self):
        self.env = ScanEnvironment(real=True)
        self.loc, _ = self.env.source(self.TEXT)
        self.comments = {text: records(text)[0] for text in
                         ('# type: (int) -> str', '#type:(int)', '# type: int', '# types: (int)', 'x = 1')}

    def tearDown(self):
        self.env.close()

    def rewrite(self, scope, comment, name, info):
        s = self.env.scan(self.loc, scope)
        self.addCleanup(s.destroy)
        return s._RewriteCommentInfo(self.comments[comment], name, info)

    def test_rewrites(self):
        sig = '# type: (int) -> str'
        cases = [
            ('C.m', sig, ':a0', b':yint', (':a1', b':sC|0|.<def-line-m>|0| :yint')),
            ('C.m', sig, 'return', b':ystr', ('return', b':sC|0|.<def-line-m>|0| :ystr')),
            ('C.m', '#type:(int)', ':a0', b':yint', (':a1', b':sC|0|.<def-line-m>|0| :yint')),
            ('C.m', '# type: int', ':a0', b':yint', (':a1', b':yint')),
            ('C.m', '# types: (int)', ':a0', b':yint', (':a1', b':yint')),
            ('C.m', sig, ':a0', b':tint|0|:', (':a0', b':tint|0|:')),  # a typed literal takes no scope term
            ('C.s', sig, ':a0', b':yint', (':a0', b':sC|0|.<def-line-s>|0| :yint')),
            ('C.c', sig, ':a0', b':yint', (':a1', b':sC|0|.<def-line-c>|0| :yint')),
            ('f', sig, ':a0', b':yint', (':a0', b':s<def-line-f>|0| :yint')),
            ('', sig, ':a0', b':yint', (':a0', b':yint')),
            ('C.m', 'x = 1', ':a0', b':yint', (':a0', b':yint')),
        ]
        for scope, comment, name, info, want in cases:
            with self.subTest(scope=scope, comment=comment, name=name):
                self.assertEqual(self.rewrite(scope, comment, name, info), want)

    def test_shift_keeps_leading_terms(self):
        s = self.env.scan(self.loc, 'C.m')
        self.addCleanup(s.destroy)
        got = s._RewriteCommentInfoForMethod(None, ':a2', b':sX :yint')
        self.assertEqual(got, (':a3', b':sX :yint'))
        self.assertEqual(s._RewriteCommentInfoForMethod(None, 'x', b':yint'), ('x', b':yint'))


if __name__ == '__main__':
    unittest.main()
