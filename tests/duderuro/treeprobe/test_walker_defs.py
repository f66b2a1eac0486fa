"""CNodeWalker: what def, lambda, global, nonlocal and with-item lines,
except clauses, named expressions, match and case headers, type parameters
and type aliases record, as tables of source line -> entries, run through the
line analyzer (and through a bare walker where the grammar alone parses the
line); the except-clause syntax error; argument checks of the list
operations."""
import unittest

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import Analyzer as analyzer, Entries as entries, LineFor as line_for, Loads as loads
from treeprobe_support import WalkAnalyzed as walk_analyzed, WalkBare as walk_bare

OPTIMIZED_TOO = True

INT = ':tint|0|:'
TUPLE = tp.kTupleInstanceName
DICT = tp.kDictInstanceName
NONE = b':tNone|0|: None'


def within(name, source):
    """The within-expression entry of the first token `name` of a source line."""
    return (name, ':h%d' % list(line_for(source).fToks).index(name))


# Source line -> (fTypeEquivs, fArgTypeEquivs); loads come last in fTypeEquivs.
DEFS = [
    ('def f(a, b=1, *args, c: int = 2, **kw) -> str: pass',
     entries(('f', ':n')) + loads('int', 'str'),
     entries(('a', ':n'), ('b', ':n'), ('b', INT + ' 1'), ('args', ':n'), ('args', TUPLE), ('c', ':n'),
             ('c', INT + ' 2'), ('kw', ':n'), ('kw', DICT))),
    ('def f(*, key=None): pass', entries(('f', ':n')), entries(('key', ':n'), ('key', NONE))),
    ('def f(a, /, b): pass', entries(('f', ':n')), entries(('a', ':n'), ('b', ':n'))),
    # A lambda default has no equivalence; the lambda is walked.
    ('def f(cb=lambda: 0): pass', entries(('f', ':n')), entries(('cb', ':n'))),
    ('def f(x=g(y)): pass', entries(('f', ':n'), ('g', ':C(y)')) + loads('g', 'y'),
     entries(('x', ':n'), ('x', 'g(y)'))),
    ('async def f(): pass', entries(('f', ':n')), []),
    ('z = lambda x, y=0: x + y',
     entries(('z', ':n'), within('x', 'z = lambda x, y=0: x + y'), within('y', 'z = lambda x, y=0: x + y'))
     + loads('x', 'y'), []),
    ('global a, b', entries(('a', ':G'), ('b', ':G')), []),
    ('nonlocal n', entries(('n', ':o')), []),
    # A with-item target is what entering the context gives: its __enter__
    # call, __aenter__ on an async line; a sequence target unpacks it.
    ('with open(p) as fh: pass',
     entries(('fh', ':n'), ('fh', 'open(p).__enter__()'), ('open', ':C(p)')) + loads('open', 'p'), []),
    ('with lock as (x, y): pass',
     entries(('x', ':n'), ('x', 'lock.__enter__()[0]'), ('y', ':n'), ('y', 'lock.__enter__()[1]')) + loads('lock'),
     []),
    ('with a as x, b: pass', entries(('x', ':n'), ('x', 'a.__enter__()')) + loads('a', 'b'), []),
    ('with a.b(c) as self.x, d as e: pass',
     entries(('self.x', ':n'), ('self', ':N.x a.b(c).__enter__()'), ('self.x', 'a.b(c).__enter__()'),
             ('a', ':C.b(c)'), ('e', ':n'), ('e', 'd.__enter__()')) + loads('a', 'a.b', 'c', 'd'), []),
    ('with 1 as one, "a" as two, None as three: pass', entries(('one', ':n'), ('two', ':n'), ('three', ':n')), []),
    ('async with a as x, b() as y: pass',
     entries(('x', ':n'), ('x', 'a.__aenter__()'), ('y', ':n'), ('y', 'b().__aenter__()'))
     + loads('a', 'b'), []),
]

# The Python 2 form of tuple parameters: a nested list, walked depth first.
PY2_DEFS = [
    ('def f((a, b), z): pass', entries(('f', ':n')), entries(('a', ':n'), ('b', ':n'), ('z', ':n'))),
]

EXCEPT = [
    ('except: pass', [], []),
    ('except ValueError: pass', loads('ValueError'), []),
    ('except ValueError as e: pass', entries(('e', ':n'), ('e', 'ValueError:')) + loads('ValueError'), []),
    ('except (ValueError) as e: pass', entries(('e', ':n'), ('e', 'ValueError:')) + loads('ValueError'), []),
    ('except m.Err as e: pass', entries(('e', ':n'), ('e', 'm.Err:')) + loads('m', 'm.Err'), []),
    ('except (A, m.B) as e: pass', entries(('e', ':n'), ('e', 'A:'), ('e', 'm.B:')) + loads('A', 'm', 'm.B'), []),
    ('except (A, f()) as e: pass', entries(('e', ':n'), ('e', 'A:')) + loads('A', 'f'), []),
    ('except errors() as e: pass', entries(('e', ':n')) + loads('errors'), []),
]

MATCH = [
    ('if (n := len(a)) > 10: pass',
     entries(('n', ':n'), ('n', 'len(a)'), ('len', ':C(a)')) + loads('len', 'a'), []),
    ('match cmd.split():', loads('cmd', 'cmd.split'), []),
    ('case [x, y]:', entries(('x', ':n'), ('y', ':n')), []),
    ('case (x):', entries(('x', ':n')), []),
    ('case [1, *rest]:', entries(('rest', ':n')), []),
    ('case [*_]:', [], []),
    ('case {0: v, **rest}:', entries(('v', ':n'), ('rest', ':n')), []),
    ('case Point(x=px, y=0):', entries(('px', ':n')) + loads('Point'), []),
    ('case Point(px, py) if px > py:', entries(('px', ':n'), ('py', ':n')) + loads('Point', 'px', 'py'), []),
    ('case [Color.RED, c]:', entries(('c', ':n')) + loads('Color', 'RED'), []),
    ('case str() | bytes() as s:', entries(('s', ':n')) + loads('str', 'bytes'), []),
    ('case [x] | (x, 0):', entries(('x', ':n'), ('x', ':n')), []),
    # A pattern without a pseudo-node: a bare capture binds, the wildcard
    # does not, a dotted value is read.
    ('case x:', entries(('x', ':n')), []),
    ('case _:', [], []),
    ('case Color.RED:', loads('Color', 'RED'), []),
    ('case 0: y = 1', entries(('y', ':n'), ('y', INT + ' 1')), []),
    ('class C[T: Base]: pass', entries(('C', ':n')) + loads('Base'), entries(('T', ':PBase'))),
    ('class C[T]: pass', entries(('C', ':n')), entries(('T', ':P'))),
    ('class C[T = int]: pass', entries(('C', ':n')) + loads('int'), entries(('T', ':P=int'))),
    ('class C[T: int = bool]: pass', entries(('C', ':n')) + loads('int', 'bool'), entries(('T', ':Pint=bool'))),
    ('def f[*Ts, **P](): pass', entries(('f', ':n')), entries(('Ts', ':P*'), ('P', ':P**'))),
    ('type A = int', entries(('A', ':n'), ('A', ':EA=int')) + loads('int'), []),
    ('type Vec[T: float] = list[T]',
     entries(within('T', 'type Vec[T: float] = list[T]'), ('Vec', ':n'), ('Vec', ':EVec[T: float]=list[T]'))
     + loads('list', 'T'), []),
    ('type P[K, V = int] = dict[K, V]',
     entries(within('K', 'type P[K, V = int] = dict[K, V]'), within('V', 'type P[K, V = int] = dict[K, V]'),
             ('P', ':n'), ('P', ':EP[K,V]=dict[K,V]')) + loads('dict', 'K', 'V'), []),
    ('type T[*Ts, **P] = f', entries(within('Ts', 'type T[*Ts, **P] = f'), within('P', 'type T[*Ts, **P] = f'),
                                     ('T', ':n'), ('T', ':ET[*Ts,**P]=f')) + loads('f'), []),
]


class Tables(unittest.TestCase):

    def check(self, table, bare=True):
        for source, type_equivs, arg_equivs in table:
            with self.subTest(source=source):
                # The analyzer's type-hint walker adds hint entries (":y"),
                # which test_hintwalker covers.
                self.assertEqual(tuple([e for e in seq if not e[1].startswith(b':y')]
                                       for seq in walk_analyzed(source)), (type_equivs, arg_equivs))
                if bare:
                    self.assertEqual(walk_bare(source), (type_equivs, arg_equivs))

    def test_definitions(self):
        self.check(DEFS)

    def test_python2_tuple_parameters(self):
        a = tp.CPGenAnalyzerImpl((2, 7, 18), 'Python-Grammar-2.7', None, False)
        for source, type_equivs, arg_equivs in PY2_DEFS:
            line = line_for(source)
            self.assertIsNone(a.AnalyzeSingleLogical(line, False))
            self.assertEqual((line.fTypeEquivs, line.fArgTypeEquivs), (type_equivs, arg_equivs))

    def test_except_clauses(self):
        self.check(EXCEPT, bare=False)

    def test_named_expressions_match_and_type_parameters(self):
        self.check(MATCH, bare=False)

    def test_named_argument_through_bare_walker(self):
        self.assertEqual(walk_bare('f(y := 1)')[0][:2], entries(('y', ':n'), ('y', INT + ' 1')))


class ExceptSyntaxError(unittest.TestCase):

    def test_python2_tuple_target(self):
        a = tp.CPGenAnalyzerImpl((2, 7, 18), 'Python-Grammar-2.7', None, False)
        line = line_for('except E, (a, b): pass')
        error = a.AnalyzeSingleLogical(line, False)
        self.assertIsInstance(error, SyntaxError)
        self.assertEqual(error.msg, 'Name in except clause must be a simple name')
        toks = list(line.fToks)
        self.assertEqual((error.lineno, error.offset), (1, line.fPositions[toks.index('(')][1] + 1))

    def test_walker_idle_afterwards(self):
        a = tp.CPGenAnalyzerImpl((2, 7, 18), 'Python-Grammar-2.7', None, False)
        self.assertIsInstance(a.AnalyzeSingleLogical(line_for('except E, (a, b): pass'), False), SyntaxError)
        line = line_for('except E, e: pass')
        self.assertIsNone(a.AnalyzeSingleLogical(line, False))
        self.assertEqual(line.fTypeEquivs, entries(('e', ':n'), ('e', 'E:')) + loads('E'))


class GeneratorArgumentSyntaxError(unittest.TestCase):

    def test_unparenthesized_generator_among_arguments(self):
        for source, at in (('f(x for x in y, 1)', 'x'), ('g(1, z for z in w)', 'z')):
            with self.subTest(source=source):
                line = line_for(source)
                error = analyzer().AnalyzeSingleLogical(line, False)
                self.assertIsInstance(error, SyntaxError)
                self.assertEqual(error.msg, 'Generator expression must be parenthesized if not sole argument')
                self.assertEqual((error.lineno, error.offset), (1, source.index(at) + 1))
        # A sole generator argument is walked (its target x, token 4, bound
        # inside it) before the called entry.
        equivs = walk_analyzed('f(x for x in y)')[0]
        self.assertEqual(equivs[:2], entries(('x', ':h4'), ('f', ':C(x for x in y)')))


class ListArguments(unittest.TestCase):

    def test_items_must_be_records_or_lists(self):
        walker = tp.CNodeWalker((3, 12, 1))

        class Sub(list):
            pass

        for op in (walker._ProcessDefiningArgList, walker._ProcessLambdaDefiningArgList):
            with self.subTest(op=op.__name__):
                with self.assertRaises(TypeError):
                    op(None)
                with self.assertRaises(TypeError):
                    op([Sub()])
                with self.assertRaises(AssertionError if __debug__ else TypeError):
                    op([1])
                self.assertIsNone(op([[], []]))


if __name__ == '__main__':
    unittest.main()
