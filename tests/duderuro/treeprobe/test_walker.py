"""CNodeWalker: the entries source lines record, each table run through the
line analyzer and through a bare walker over the front's tree; the walk
limits, re-entry, Walk(None, line), bad arguments, and the walker's settings."""
import contextlib
import io
import unittest

from duderuro import namefacts as nf
from duderuro import treeprobe as tp

from treeprobe_support import Analyzer as analyzer, Entries as entries, LineFor as line_for, Loads as loads
from treeprobe_support import WalkAnalyzed as walk_analyzed, WalkBare as walk_bare

OPTIMIZED_TOO = True

INT = b':tint|0|:'
LIST = tp.kListInstanceName


def defines(name, info=None):
    out = entries((name, ':n'))
    return out + (entries((name, info)) if info is not None else [])


# Source line -> the whole fTypeEquivs list (loads come last).
IMPORTS = [
    ('import os', entries(('os', ':n'), ('os', ':pos'))),
    ('import os.path', entries(('os', ':n'), ('os', ':pos'))),
    ('import a.b.c as m', entries(('m', ':n'), ('m', ':pa.b.c'), ('m', ':Am'))),
    ('import a, b.c', entries(('a', ':n'), ('a', ':pa'), ('b', ':n'), ('b', ':pb'))),
    ('from os import path', entries(('path', ':n'), ('path', ':fos path'))),
    ('from os import path as p, sep',
     entries(('p', ':n'), ('p', ':fos path'), ('p', ':Ap'), ('sep', ':n'), ('sep', ':fos sep'))),
    ('from . import x', entries(('x', ':n'), ('x', ':f. x'))),
    ('from ..pkg import (a, b)', entries(('a', ':n'), ('a', ':f..pkg a'), ('b', ':n'), ('b', ':f..pkg b'))),
    ('from m import *', entries(('*', ':fm *'))),
]

ASSIGNMENTS = [
    ('a = b = f()', defines('a', 'f()') + defines('b', 'f()') + loads('f')),
    ('a, b = 1, 2', defines('a', INT + b' 1') + defines('b', INT + b' 2')),
    ('a, b = t', defines('a', 't[0]') + defines('b', 't[1]') + loads('t')),
    ('a, b, z = 1, 2', defines('a', INT + b' 1') + defines('b', INT + b' 2') + defines('z')),
    ('(a, b), z = t', defines('a', 't[0][0]') + defines('b', 't[0][1]') + defines('z', 't[1]') + loads('t')),
    ('(a, b), z = (1, 2), 3', defines('a', INT + b' 1') + defines('b', INT + b' 2') + defines('z', INT + b' 3')),
    ('a, *rest = t', defines('a', 't[0]') + defines('rest', LIST) + loads('t')),
    ('*head, last = t', defines('head', LIST) + defines('last', 't[1]') + loads('t')),
    ('a, *b, z = v', defines('a', 'v[0]') + defines('b', LIST) + defines('z', 'v[2]') + loads('v')),
    ('for x in y: pass', defines('x', 'y[]') + loads('y')),
    ('for k, v in d.items(): pass', defines('k', 'd.items()[][0]') + defines('v', 'd.items()[][1]')
     + loads('d', 'd.items')),
    ('for x in [1, 2]: pass', defines('x', b'[1,2][]')),
    ('for x in 1, 2, 3: pass', defines('x', b'(1,2,3)[]')),
    ('for k, v in (1, 2), (3, 4): pass', defines('k', b'((1,2),(3,4))[][0]') + defines('v', b'((1,2),(3,4))[][1]')),
    ('for x in (): pass', defines('x')),
    ('x += 1', entries(('x', ':W+ 1')) + loads('x')),
    ('s.total //= n', entries(('s.total', ':W// n')) + loads('s', 's.total', 'n')),
    ('x **= 2', entries(('x', ':W** 2')) + loads('x')),
    ('x >>= k', entries(('x', ':W>> k')) + loads('x', 'k')),
    ('x: int', loads('int')),
    ('x: int = 5', defines('x', INT + b' 5') + loads('int')),
    ('a.b = 5', entries(('a.b', ':n'), ('a', ':N.b 5'), ('a.b', INT + b' 5')) + loads('a')),
    ('a[0] = 5', entries(('a', ':N[0] 5'), ('a[0]', INT + b' 5')) + loads('a')),
    ('a[i] = v', entries(('a', ':N[i] v'), ('a[i]', 'v')) + loads('a', 'i', 'v')),
    ('x = y', defines('x', 'y') + loads('y')),
    ('return', []),
    ('return x', entries(('return', 'x')) + loads('x')),
    ('return x ** 2', loads('x')),
    ('yield x', entries(('yield', 'x')) + loads('x')),
    ('yield', []),
    ('yield from g()', entries(('yield', 'from g()')) + loads('g')),
    ('obj.run(1)', entries(('obj', ':C.run(1)'), ('obj', ':Xobj.run(1)')) + loads('obj', 'obj.run')),
    ('obj.run(1).done', entries(('obj', ':C.run(1)')) + loads('obj', 'obj.run', 'obj.run(1).done')),
    ('print(f(x))', entries(('f', ':C(x)'), ('print', ':C(f(x))'), ('print', ':Xprint(f(x))'))
     + loads('print', 'f', 'x')),
    ('n = f(1)', defines('n', 'f(1)') + entries(('f', ':C(1)')) + loads('f')),
    ('x = [y for y in ys if y]', defines('x', LIST + b' [y for y in ys if y]')
     + entries(('y', ':h5'), ('y', 'ys[]')) + loads('y', 'ys')),
    # A comprehension's targets get the items of their iterables, as a for
    # statement's do, but no set entry: they bind no name of the scope.
    ('x = {k: v for k, v in d.items()}', defines('x', b':tdict|0|: {k: v for k,v in d.items()}')
     + entries(('k', ':h7'), ('v', ':h9'), ('k', 'd.items()[][0]'), ('v', 'd.items()[][1]'))
     + loads('k', 'v', 'd', 'd.items')),
    ('x = [c for row in rows for c in row]', defines('x', LIST + b' [c for row in rows for c in row]')
     + entries(('row', ':h5'), ('row', 'rows[]'), ('c', ':h9'), ('c', 'row[]')) + loads('c', 'rows', 'row')),
    ('x = [a for *a, b in xs]', defines('x', LIST + b' [a for*a,b in xs]')
     + entries(('a', ':h6'), ('b', ':h8'), ('a', LIST), ('b', 'xs[][1]')) + loads('a', 'xs')),
    ("x = [n for n in 'ab']", defines('x', LIST + b" [n for n in'ab']") + entries(('n', ':h5')) + loads('n')),
    ('return a if c else b', entries(('return', ':Oa if c else b')) + loads('a', 'c', 'b')),
]

# Calls: inside an assignment the value is walked after the target's
# entries, so the called and isinstance entries follow them; loads come last.
CALLS = [
    ('r = f(a, b)', defines('r', 'f(a,b)') + entries(('f', ':C(a,b)')) + loads('f', 'a', 'b')),
    ('r = a.b.c(x, 1)', defines('r', 'a.b.c(x,1)') + entries(('a', ':C.b.c(x,1)')) + loads('a', 'a.b', 'a.b.c', 'x')),
    ('r = f()', defines('r', 'f()') + loads('f')),
    ('r = f(a, k=1)', defines('r', 'f(a,k=1)') + loads('f', 'a')),
    ('r = f(*args)', defines('r', 'f(*args)') + loads('f', 'args')),
    ('r = f(a, *args)', defines('r', 'f(a,*args)') + loads('f', 'a', 'args')),
    ('r = f(x)(y)', defines('r', 'f(x)(y)') + entries(('f', ':C(x)')) + loads('f', 'x', 'y')),
    ('r = (f)(x)', defines('r', '(f)(x)') + loads('f', 'x')),
    ('r = isinstance(v, K)', defines('r', 'isinstance(v,K)') + entries(('v', 'K:'), ('isinstance', ':C(v,K)'))
     + loads('isinstance', 'v', 'K')),
    ('r = isinstance(v.w, (A, m.B))', defines('r', 'isinstance(v.w,(A,m.B))')
     + entries(('v.w', 'A:'), ('v.w', 'm.B:'), ('isinstance', ':C(v.w,(A,m.B))'))
     + loads('isinstance', 'v', 'v.w', 'A', 'm', 'm.B')),
    ('r = isinstance(v, [A])', defines('r', 'isinstance(v,[A])') + entries(('isinstance', ':C(v,[A])'))
     + loads('isinstance', 'v', 'A')),
    ('r = isinstance(v[0], A)', defines('r', 'isinstance(v[0],A)') + entries(('isinstance', ':C(v[0],A)'))
     + loads('isinstance', 'v', 'A')),
    ('r = obj.isinstance(v, A)', defines('r', 'obj.isinstance(v,A)') + entries(('obj', ':C.isinstance(v,A)'))
     + loads('obj', 'obj.isinstance', 'v', 'A')),
    ('f(a, b)', entries(('f', ':C(a,b)'), ('f', ':Xf(a,b)')) + loads('f', 'a', 'b')),
    ('@a.b(x)', entries(('a', ':C.b(x)')) + loads('a', 'a.b', 'x')),
    ('@dec', loads('dec')),
    ('@dataclass(frozen=True)', loads('dataclass')),
    ('class C(B, metaclass=M):', defines('C') + loads('B', 'M')),
    ('class C:', defines('C')),
    # Each name after a dot loads the atom with every trailer before it, calls
    # and subscripts between the dots included.
    ('a.b.c.d', loads('a', 'a.b', 'a.b.c', 'a.b.c.d')),
    ('(a).b.c', loads('a', '(a).b', '(a).b.c')),
    ('a.b(x).c[i].d.e', entries(('a', ':C.b(x)'))
     + loads('a', 'a.b', 'x', 'a.b(x).c', 'i', 'a.b(x).c[i].d', 'a.b(x).c[i].d.e')),
    ('f(a.b.c).d(e.f).g', entries(('f', ':C(a.b.c)'))
     + loads('f', 'a', 'a.b', 'a.b.c', 'f(a.b.c).d', 'e', 'e.f', 'f(a.b.c).d(e.f).g')),
    ('x = self.p.q(1)[k].r.s', defines('x', 'self.p.q(1)[k].r.s') + entries(('self', ':C.p.q(1)'))
     + loads('self', 'self.p', 'self.p.q', 'k', 'self.p.q(1)[k].r', 'self.p.q(1)[k].r.s')),
]

# Value source -> the equivalence of `x = <value>` (None: no equivalence entry).
EQUIVALENCES = [
    ('42', INT + b' 42'),
    ('0x10', INT + b' 0x10'),
    ('0xEA', INT + b' 0xEA'),
    ('0XE', INT + b' 0XE'),
    ('-42', INT + b' -42'),
    ('+42', INT + b' +42'),
    ('1.5', b':tfloat|0|: 1.5'),
    ('-4.2', b':tfloat|0|: -4.2'),
    ('1e3', b':tfloat|0|: 1e3'),
    ('1j', b':tcomplex|0|: 1j'),
    ('1.5J', b':tcomplex|0|: 1.5J'),
    ('1e3j', b':tcomplex|0|: 1e3j'),
    ('0j', b':tcomplex|0|: 0j'),
    ('1_0j', b':tcomplex|0|: 1_0j'),
    ('-2j', b':tcomplex|0|: -2j'),
    ('+.5j', b':tcomplex|0|: +.5j'),
    ("'a:b;c'", b":tstr|0|: 'a\\x3ab\\x3bc'"),
    ("b's'", b":tbytes|0|: b's'"),
    ("u's'", b":tstr|0|: u's'"),
    ("f's'", b":tstr|0|: f's'"),
    ("'a' 'b'", b":tstr|0|: 'a'"),
    ('None', b':tNone|0|: None'),
    ('True', b':tbool|0|: True'),
    ('False', b':tbool|0|: False'),
    ('[1, 2]', LIST + b' [1,2]'),
    ('[y for y in z]', LIST + b' [y for y in z]'),
    ('{}', b':tdict|0|: {}'),
    ('{k: v}', b':tdict|0|: {k: v}'),
    ('{x}', b':tset|0|: {x}'),
    ('{*x}', b':tset|0|: {*x}'),
    # A display of ** unpackings alone is a dict, though IsSetLiteral says set.
    ('{**x}', b':tdict|0|: {**x}'),
    ('{**x, **y}', b':tdict|0|: {**x,**y}'),
    ('{**x, k: v}', b':tdict|0|: {**x,k: v}'),
    ('()', b':ttuple|0|: ( )'),
    ('(a, b)', b':ttuple|0|: (a,b)'),
    ('(a,)', b':ttuple|0|: (a,)'),
    ('a, b', b':ttuple|0|: (a,b)'),
    ('((1, 2))', b':ttuple|0|: (1,2)'),
    ('(y)', b'y'),
    ('((y))', b'y'),
    ('(y for y in z)', b':O(y for y in z)'),
    ('((y for y in z))', b':O(y for y in z)'),
    ('y', b'y'),
    ('a.b.c', b'a.b.c'),
    ('f(x)', b'f(x)'),
    ('a[i]', b'a[i]'),
    ('a ** b', None),
    ('a + b', b':Oa+b'),
    ('a < b', b':Oa<b'),
    ('not a', b':Onot a'),
    ('a and b', b':Oa and b'),
    ('-a', b':O-a'),
    ('~a', b':O~a'),
    ('...', b'...'),
    ('lambda: 0', None),
    ('a if c else b', b':Oa if c else b'),
    ('a if c else (b if d else e)', b':Oa if c else(b if d else e)'),
    ('(a if c else b).d', b'(a if c else b).d'),
]


class EntriesTable(unittest.TestCase):
    """Every row through both roads: the analyzer and a bare walker."""

    def check(self, rows):
        for source, want in rows:
            for road in (walk_analyzed, walk_bare):
                with self.subTest(source=source, road=road.__name__):
                    equivs, args = road(source)
                    self.assertEqual(equivs, want)
                    self.assertEqual(args, [])

    def test_imports(self):
        self.check(IMPORTS)

    def test_assignments_and_simple_statements(self):
        self.check(ASSIGNMENTS)

    def test_calls_decorators_and_class_lines(self):
        self.check(CALLS)

    def test_value_equivalences(self):
        # The entries of `x = <value>` before its loads (the loads are the
        # other tables' subject).
        for value, want in EQUIVALENCES:
            for road in (walk_analyzed, walk_bare):
                with self.subTest(value=value, road=road.__name__):
                    equivs, _ = road('x = ' + value)
                    head = defines('x', want)
                    self.assertEqual(equivs[:len(head)], head)
                    rest = [i for _, i in equivs[len(head):]]
                    # A comprehension's target gets the items of its iterable.
                    self.assertTrue(all(i in (b':g', b'z[]') or i.startswith((b':h', b':C')) for i in rest), rest)


class TypeEquivForNode(unittest.TestCase):
    """The equivalence operations called on one node, with and without trailer."""

    def setUp(self):
        self.walker = tp.CNodeWalker((3, 12, 1))

    def value_node(self, source):
        node = analyzer().ParseTokenListToNode(list(line_for('x = ' + source).fToks), False)
        self.addCleanup(tp.FinishedWithNode, node)
        return node.GetPostEqualsTestExpr(0)

    def test_rows_with_and_without_trailer(self):
        # A display with items takes the trailer: an item of it.
        items = {'[1, 2]': b'[1,2]', '{k: v}': b'{k: v}', '{x}': b'{x}', '{*x}': b'{*x}', '{**x}': b'{**x}',
                 '{**x, **y}': b'{**x,**y}', '{**x, k: v}': b'{**x,k: v}', '(a, b)': b'(a,b)', '(a,)': b'(a,)',
                 '((1, 2))': b'(1,2)'}
        for value, text in items.items():
            with self.subTest(value=value):
                self.assertEqual(self.walker._TypeEquivForNode(self.value_node(value), b'[][0]'), text + b'[][0]')
        refused = [v for v, want in EQUIVALENCES
                   if want is not None and want.startswith((b':t', b':O')) and v not in items]
        for value in refused:
            with self.subTest(value=value):
                node = self.value_node(value)
                self.assertIsNone(self.walker._TypeEquivForNode(node, b'[0]'))
                self.assertEqual(self.walker._TypeEquivForNode(node, b''), self.walker._TypeEquivForNode(node))
        for value, trailer, want in [('y', b'[]', b'y[]'), ('...', b'[0]', b'...[0]'), ('a.b(c)', b'.d', b'a.b(c).d'), ('(y)', b'[0]', b'y[0]'),
                                     ('f(x)', b'[1]', b'f(x)[1]'), ('a ** 2', b'[0]', None),
                                     # An unparenthesised tuple iterated: the parenthesised display's item;
                                     # unpacked past its items, nothing.
                                     ('a, b', b'[]', b'(a,b)[]'), ('a, b, c', b'[][1]', b'(a,b,c)[][1]'),
                                     ('a,', b'[]', b'(a,)[]'), ('a, b', b'[2]', None),
                                     # A generator expression iterated: the expression with the iteration subscript.
                                     ('(y for y in z)', b'[]', b':O(y for y in z)[]'),
                                     ('(y for y in z)', b'[][0]', None)]:
            with self.subTest(value=value, trailer=trailer):
                self.assertEqual(self.walker._TypeEquivForNode(self.value_node(value), trailer), want)

    def test_settings(self):
        node = self.value_node('42')
        self.walker._fIncludeExprText = 0
        self.assertIs(self.walker._fIncludeExprText, False)
        self.assertEqual(self.walker._TypeEquivForNode(node), INT)
        self.assertEqual(self.walker._TypeEquivForNode(self.value_node('None')), b':tNone|0|: None')
        self.assertEqual(self.walker._InfoBytesForStringLiteral(self.value_node("'s'")), b':tstr|0|:')
        py2 = tp.CNodeWalker((2, 7, 18))
        self.assertIs(py2._fPy3, False)
        self.assertEqual(py2._InfoBytesForStringLiteral(self.value_node("u's'")), b":tunicode|0|: u's'")
        for name in ('_fIncludeExprText', '_fIncludeOperatorExpressions', '_fPy3', '_fMaxOperatorExpressionLength'):
            with self.subTest(name=name), self.assertRaises(NotImplementedError):
                delattr(self.walker, name)
        with self.assertRaises(TypeError):
            self.walker._fMaxOperatorExpressionLength = '120'
        with self.assertRaises(AttributeError):
            self.walker._fToText = None
        self.assertIsInstance(self.walker._fToText, tp.CNodeToTextConverter)

    def test_operator_length_limit_is_inclusive(self):
        self.assertEqual(self.walker._fMaxOperatorExpressionLength, 120)
        for length, recorded in ((120, True), (121, False)):
            source = 'a+' + 'b' * (length - 2)
            with self.subTest(length=length):
                self.assertEqual(len(source), length)
                want = b':O' + source.encode() if recorded else None
                self.assertEqual(self.walker._TypeEquivForNode(self.value_node(source)), want)
        self.walker._fMaxOperatorExpressionLength = 121
        self.assertEqual(self.walker._TypeEquivForNode(self.value_node('a+' + 'b' * 119)), b':Oa+' + b'b' * 119)

    def test_operator_expression_text(self):
        op = self.value_node('a + 1')
        self.assertIsInstance(op, tp.COperatorExpression)
        self.assertEqual(self.walker._TypeEquivForOperatorExpression(op), b'a + 1')
        self.assertEqual(self.walker._TypeEquivForOperatorExpression(self.value_node('not x')), b'not x')
        self.assertIsNone(self.walker._TypeEquivForOperatorExpression(self.value_node('a + (lambda: 0)')))
        self.walker._fIncludeOperatorExpressions = False
        self.assertIsNone(self.walker._TypeEquivForOperatorExpression(op))


class Recording(unittest.TestCase):
    """The recording operations inside a walk (through a Python stand-in for a
    line record that records what it is given) and outside one."""

    def test_append_operations_outside_a_walk(self):
        walker = tp.CNodeWalker((3, 12, 1))
        for call in (lambda: walker._AddTypeEquiv('x', ':g'), lambda: walker._AddNameDefined('x'),
                     lambda: walker._AddArgInfoBytes('x', ':g'), lambda: walker._AddArgNameDefined('x')):
            with self.assertRaises(AttributeError):
                call()

    def test_subscripted_and_info_str_inside_a_walk(self):
        walker = tp.CNodeWalker((3, 12, 1))
        line = line_for('x = a + b')
        node = analyzer().ParseTokenListToNode(list(line.fToks), False)
        self.addCleanup(tp.FinishedWithNode, node)
        target, value = node.GetInitialTestExpr(), node.GetPostEqualsTestExpr(0)
        done = []

        def during(name_node, equiv_node):
            done.append(True)
            walker._AppendSubscriptedEquivNode(target, value, 0)
            walker._AppendSubscriptedEquivNode(target, target, -1)
            walker._AppendSubscriptedEquivNode(target, line_node_42, 3)
            walker._AddNodeInfoStr(target, b'')
            walker._AddNodeInfoStr(target, '')
            walker._AddNodeInfoStr(target, b':Wx')
            walker._AddNameDefined('é')
            walker._AddArgNameDefined(b'a')

        class Line:
            """A line record whose first append runs the calls under test."""
            fTokenCount = line.fTokenCount

            def __init__(self):
                self.got, self.args = [], []

            def AppendTypeEquiv(self, name, info):
                self.got.append((name, info))
                if not done:
                    during(None, None)

            def AppendArgTypeEquiv(self, name, info):
                self.args.append((name, info))

        line_node_42 = analyzer().ParseTokenListToNode(['y', '=', '42'], False)
        self.addCleanup(tp.FinishedWithNode, line_node_42)
        line_node_42 = line_node_42.GetPostEqualsTestExpr(0)
        fake = Line()
        walker.Walk(node, fake)
        # The line's own (x, :n), then what the calls made inside its append.
        self.assertEqual(fake.got[:8], entries(('x', ':n'), ('x', ':n'), ('x', ':O(a+b)[0]'), ('x', ':n'),
                                               ('x', 'x[]'), ('x', ':n'), ('x', ':Wx'), ('é', ':n')))
        self.assertEqual(fake.args, entries(('a', ':n')))


class Limits(unittest.TestCase):
    """Visit and depth limits, re-entry, Walk(None), bad input."""

    def walk_printed(self, walker, source):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            equivs, _ = walk_bare(source, walker)
        return equivs, out.getvalue()

    def walk_padded(self, source, padding):
        """Walk `source` after `padding` extra visits of a number leaf, made from
        the line record's first append; (entries, printed text)."""
        walker = tp.CNodeWalker((3, 12, 1))
        line = line_for(source)
        node = analyzer().ParseTokenListToNode(list(line.fToks), False)
        pad = analyzer().ParseTokenListToNode(['1'], False)
        self.addCleanup(tp.FinishedWithNode, node)
        self.addCleanup(tp.FinishedWithNode, pad)
        state = []

        class Padded:
            fTokenCount = line.fTokenCount

            def AppendTypeEquiv(self, name, info):
                if not state:
                    state.append(True)
                    for _ in range(padding):
                        walker._VisitNode(pad)
                line.AppendTypeEquiv(name, info)

        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            walker.Walk(node, Padded())
        self.assertEqual(walk_bare('y = 1', walker)[0], defines('y', INT + b' 1'))  # idle again
        return line.fTypeEquivs or [], out.getvalue()

    def test_visit_limit(self):
        source = 'x = [a, b, c, d]'
        full, printed = self.walk_padded(source, 0)
        self.assertEqual(printed, '')
        low, high = 0, 10000  # the largest padding that still walks completely
        while low < high:
            mid = (low + high + 1) // 2
            if self.walk_padded(source, mid)[1]:
                high = mid - 1
            else:
                low = mid
        self.assertGreater(low, 9900)
        self.assertEqual(self.walk_padded(source, low), (full, ''))  # exactly 10000 visits
        got, printed = self.walk_padded(source, low + 1)
        self.assertEqual(printed, "RuntimeError raised in CNodeWalker.Walk: "
                                  "RuntimeError('Maximum number of calls to _VisitNode exceeded')\n")
        self.assertEqual([e for e in got if e[1] == b':g'], [])

    def test_depth_limit_is_forty(self):
        for depth, fails in ((38, False), (45, True)):
            source = 'x = ' + '(' * depth + 'a' + ')' * depth
            with self.subTest(depth=depth):
                walker = tp.CNodeWalker((3, 12, 1))
                equivs, printed = self.walk_printed(walker, source)
                if fails:
                    self.assertEqual(printed, "RuntimeError raised in CNodeWalker.Walk: "
                                              "RuntimeError('Maximum recurse count in _VisitNode exceeded')\n")
                    self.assertNotIn((b'a', b':g'), equivs)
                else:
                    self.assertEqual(printed, '')
                    self.assertIn((b'a', b':g'), equivs)
                # idle afterwards: the next line walks
                self.assertEqual(walk_bare('y = 1', walker)[0], defines('y', INT + b' 1'))

    def test_walk_none_and_nested_walk(self):
        walker = tp.CNodeWalker((3, 12, 1))
        line = line_for('x = 1')
        self.assertIsNone(walker.Walk(None, line))
        self.assertIsNone(line.fTypeEquivs)
        seen = []

        class Nested:
            def AppendTypeEquiv(self, name, info):
                try:
                    walker.Walk(None, line_for('y = 2'))
                except ValueError as e:
                    seen.append(str(e))
                if len(seen) == 1:
                    raise KeyError('stop')

        node = analyzer().ParseTokenListToNode(['x', '=', '1'], False)
        self.addCleanup(tp.FinishedWithNode, node)
        with self.assertRaises(KeyError):
            walker.Walk(node, Nested())
        self.assertEqual(seen, ['Only one logical may be walked at a time'])
        self.assertEqual(walk_bare('x = y', walker)[0], defines('x', 'y') + loads('y'))

    def test_deep_calls_and_wide_display(self):
        deep = 'r = f1(f2(f3(f4(f5(a, b), c), d), e), g)'
        equivs, _ = walk_analyzed(deep)
        self.assertEqual([n for n, i in equivs if i == b':g'],
                         [n.encode() for n in ('f1', 'f2', 'f3', 'f4', 'f5', 'a', 'b', 'c', 'd', 'e', 'g')])
        names = ['n%d' % i for i in range(200)]
        equivs, _ = walk_analyzed('t = [%s]' % ', '.join(names))
        self.assertEqual([n for n, i in equivs if i == b':g'], [n.encode() for n in names])

    def test_unparenthesized_generator_among_arguments(self):
        walker = tp.CNodeWalker((3, 12, 1))
        with self.assertRaises(SyntaxError) as caught:
            walk_bare('f(x for x in y, 1)', walker)
        self.assertEqual(caught.exception.args[0], 'Generator expression must be parenthesized if not sole argument')
        self.assertEqual(walk_bare('f(x for x in y)', walker)[0],
                         entries(('x', ':h4'), ('x', 'y[]'), ('f', ':C(x for x in y)'), ('f', ':Xf(x for x in y)'))
                         + loads('f', 'x', 'y'))

    def test_wrong_node_class(self):
        walker = tp.CNodeWalker((3, 12, 1))
        node = analyzer().ParseTokenListToNode(['x', '=', '1'], False)
        self.addCleanup(tp.FinishedWithNode, node)
        for call in (lambda: walker._VisitImportNames(node), lambda: walker._VisitForStmt(node),
                     lambda: walker.Walk('x = 1', line_for('x = 1')),
                     lambda: walker._TypeEquivForNode(node, 'str trailer'),
                     lambda: walker._VisitAtomPlusTrailers(node, (1, 2))):
            with self.assertRaises(TypeError):
                call()
        with self.assertRaisesRegex(TypeError, r"^Node is not a <class 'duderuro.treeprobe.CImportNamesStmt'>: "):
            walker._VisitImportNames(node)
        with self.assertRaisesRegex(ValueError, r"^Node is not a <class 'int'>: "):
            walker._RaiseIfNotInstance(node, int)
        self.assertIsNone(walker._RaiseIfNotInstance(node, (int, tp.CNode)))

    def test_other_exception_leaves_walker_ready(self):
        walker = tp.CNodeWalker((3, 12, 1))
        node = analyzer().ParseTokenListToNode(['x', '=', 'y'], False)
        self.addCleanup(tp.FinishedWithNode, node)
        with self.assertRaises(AttributeError):
            walker.Walk(node, object())
        self.assertEqual(walk_bare('x = y', walker)[0], defines('x', 'y') + loads('y'))


if __name__ == '__main__':
    unittest.main()
