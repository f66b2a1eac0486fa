"""Simple conditionals of stub files: which conditions are simple, the
transitions of the tracked state line by line, and the records whose names
carry the condition (or its negation) in a stub file and not elsewhere."""
import time
import unittest

from duderuro import namefacts
from duderuro import nestwalker as nw
from primaryscan_fakes import ScriptedAnalyzer
from nestwalker_support import ScanEnvironment, records

V38 = 'sys.version_info >= (3, 8)'
V3 = 'sys.version_info >= (3,)'

TRANSITIONS = """\
if sys.version_info >= (3, 8):
    x = 1
    # a comment
    if hasattr(os, 'y'):
        y = 1
else:
    z = 1
w = 1
if sys.version_info >= (3, 8):
    a = 1
elif sys.version_info >= (3, 7):
    b = 1
else:
    c = 1
if hasattr(os, 'q'): q = 1
if sys.platform == 'x':
    d = 1
if sys.version_info >= (3,):
    e = 1
else: e = 2
f = 1
if sys.version_info >= (3,):
    g = 1
elif x: g = 2
if sys.version_info >= (3,):
    h = 1
if hasattr(os, 'r'):
    r = 1
for i in x:
    pass
"""


def condition(text):
    return namefacts.JoinTokens(records('if %s:\n    pass\n' % text)[0].fToks[1:-1])


def condition_toks(text):
    return list(records('if %s:\n    pass\n' % text)[0].fToks[1:-1])


class Conditions(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment(real=True)
        self.loc, _ = self.env.source('x = 1\n', name='cond.pyi', stub=True)
        self.s = nw.CSingleScopePrimaryScanner(self.loc, '')
        self.addCleanup(self.s.destroy)

    def tearDown(self):
        self.env.close()

    def test_simple_conditions(self):
        cases = [
            (V38, True), ('sys.version_info[:2] >= (3, 8)', True), ('sys.version_info[0] != [3]', True),
            ('sys.version_info < (3, 8, 1)', True), ("hasattr(os, 'x')", True),
            ('sys.version_info[0] == 3', False), ('sys.version_info >= 3', False), ('sys.version_info', False),
            ('sys.version_info is (3, 8)', False), ('sys.version_info >= ()', False),
            ("hasattr(os.path, 'x')", False), ('hasattr(os, x)', False), ('not sys.version_info >= (3,)', False),
            ("sys.platform == 'linux'", True), ('sys.platform != "win32"', True), ("sys.platform < 'x'", False),
            ("sys.platform.startswith('linux')", False), ('sys.platform == name', False), ('name', False),
        ]
        for text, simple in cases:
            with self.subTest(text):
                self.assertIs(self.s._IsSimpleCondition(condition_toks(text)), simple)
        shaped_but_broken = ['sys', '.', 'version_info', '>=', '(', ')', ')']
        self.assertIs(self.s._IsSimpleCondition(shaped_but_broken), False)
        self.assertIs(self.s._IsSimpleCondition(['sys', '.', 'version_info', '[', '0']), False)  # no ]
        self.assertIs(self.s._IsSimpleCondition([]), False)
        self.assertIs(self.s._IsSimpleConditionParsable(condition_toks(V38)), True)
        self.assertIs(self.s._IsSimpleConditionParsable(['a', ';', 'b']), False)
        for bad in (self.s._IsSimpleCondition, self.s._IsSimpleConditionParsable):
            with self.assertRaises(TypeError):
                bad(None)
            with self.assertRaisesRegex(TypeError, 'tok_list'):
                bad(('a',))

    def test_the_parse_answer_decides(self):
        analyzer = ScriptedAnalyzer()
        env = ScanEnvironment(analyzer=analyzer)
        self.addCleanup(env.close)
        loc, _ = env.source('x = 1\n', stub=True)
        s = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(s.destroy)
        toks = condition_toks(V38)
        for answer, want in ((True, True), (None, False), (SyntaxError, False), (TypeError, False)):
            with self.subTest(answer=answer):
                analyzer.parse_answer = answer
                self.assertIs(s._IsSimpleCondition(toks), want)
        self.assertEqual(analyzer.parse_calls[-1], toks)
        # a semicolon is refused before any parse
        calls = len(analyzer.parse_calls)
        self.assertIs(s._IsSimpleConditionParsable(toks + [';']), False)
        self.assertEqual(len(analyzer.parse_calls), calls)

    def states(self, scanner, lines):
        out = []
        for line in lines:
            scanner._UpdateSimpleConditional(line)
            state = scanner._fInSimpleConditional
            out.append(None if state is None else (state[0], state[1]))
            if state is not None:
                self.assertEqual(state[2], ())
        return out

    def test_transitions(self):
        lines = records(TRANSITIONS)
        v38, v3, has_r = condition(V38), condition(V3), condition("hasattr(os, 'r')")
        px = condition("sys.platform == 'x'")
        want = [
            (v38, 0), (v38, 0), (v38, 0), (v38, 0), (v38, 0),  # nested if and its block keep the outer condition
            (b'not ' + v38, 0), (b'not ' + v38, 0), None,  # else, its block, the end
            (v38, 0), (v38, 0), None, None, None, None,  # an elif ends the tracking, its else too
            None,  # a one-line if is never tracked
            (px, 0), (px, 0),  # a platform test
            (v3, 0), (v3, 0), (b'not ' + v3, 0), None,  # a one-line else carries the negation for its line
            (v3, 0), (v3, 0), None,  # a one-line elif ends the tracking
            (v3, 0), (v3, 0), (has_r, 0), (has_r, 0), None, None,  # an if at the same level replaces it
        ]
        self.assertEqual(len(lines), len(want))
        self.assertEqual(self.states(self.s, lines), want)

    def test_not_tracked_outside_stub_files(self):
        loc, _ = self.env.source('x = 1\n', name='plain.py')
        s = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(s.destroy)
        self.assertEqual(set(self.states(s, records(TRANSITIONS))), {None})
        with self.assertRaisesRegex(TypeError, 'logical'):
            s._UpdateSimpleConditional('if x:')


STUB = """\
import sys
if sys.version_info >= (3, 8):
    import os
    a[0] = 1
    def f(x): pass
else:
    b = 2
c = 3
class C:
    if hasattr(os, 'p'):
        p = 1
# a comment back at the margin
        q = 2
    r = 3
"""


class Records(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment(real=True)

    def tearDown(self):
        self.env.close()

    def scan(self, name, scope):
        loc, _ = self.env.source(STUB, name=name, stub=name.endswith('.pyi'))
        s = self.env.scan(loc, scope)
        self.addCleanup(s.destroy)
        return s.fInfo

    def test_names_carry_the_condition_in_stub_files(self):
        v38 = b':I(' + condition(V38) + b') '
        info = self.scan('mod.pyi', '')
        cases = [('os', v38 + b':pos :L2;:n2'), ('a[0]', v38 + b':tint|0|: 1 :L3'),
                 ('a[]', v38 + b':tint|0|: 1 :L3'), ('f', v38 + b':df|0|(x);:n4'),
                 ('b', b':I(not ' + condition(V38) + b') :tint|0|: 2 :L6;:n6'), ('c', b':tint|0|: 3 :L7;:n7'),
                 ('sys', b':psys :L0;:n0;:g1')]
        for name, want in cases:
            with self.subTest(name=name):
                self.assertEqual(info.type_equivs[name], want)
        self.assertEqual(info._domains, {'sys': b'imported', 'os': v38 + b'imported'})

    def test_a_comment_at_the_margin_does_not_end_the_block(self):
        has_p = b':I(' + condition("hasattr(os, 'p')") + b') '
        info = self.scan('cls.pyi', 'C')
        self.assertEqual(info.type_equivs['p'], has_p + b':tint|0|: 1 :L1;:n1')
        self.assertEqual(info.type_equivs['q'], has_p + b':tint|0|: 2 :L3;:n3')
        self.assertEqual(info.type_equivs['r'], b':tint|0|: 3 :L4;:n4')

    def test_no_condition_outside_stub_files(self):
        info = self.scan('mod.py', '')
        self.assertEqual(info.type_equivs['os'], b':pos :L2;:n2')
        self.assertEqual(info.type_equivs['b'], b':tint|0|: 2 :L6;:n6')


if __name__ == '__main__':
    unittest.main()
