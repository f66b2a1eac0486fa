"""The records of single-scope primary scans over the real analyzer and
info cache: the values of type_equivs, inst_type_equivs and _domains byte
for byte, the descriptions of scope definitions, the defining line's
parameters, decorators and first parameter, type comments and the standard
names of a module."""
import symtable
import unittest

from duderuro import namefacts
from duderuro import nestwalker as nw
from nestwalker_support import ScanEnvironment, records

MODULE = """\
import os
y = os.sep
print(y)
"""

DEFS = """\
import functools
@functools.wraps(g)
@staticmethod
def f(a: int, b=1, *args, **kw) -> int:
    return a
def d(a, b=c):
    pass
class C(B):
    x: int = 3
    @classmethod
    def make(cls, v):
        cls.y = v
    def __new__(cls):
        pass
    def m(self, x):
        # type: (int) -> str
        self.a = x
        self.a.b = 1
        self.c[x.y] = 2
        q[0] = 1
        q[0].z = 2
    @staticmethod
    def s(x):
        # type: (int) -> str
        pass
    @tools.staticmethod
    def t(this):
        pass
    def bare():
        pass
async def g():
    await h()
def tp[T](x: T) -> T:
    return x
class K[T](B):
    pass
class Plain:
    pass
def outer():
    def inner(z):
        return z
    return inner
"""


class Records(unittest.TestCase):

    def setUp(self):
        self.env = ScanEnvironment(real=True)

    def tearDown(self):
        self.env.close()

    def record(self, text, scope, name='mod.py'):
        loc, _ = self.env.source(text, name)
        scanner = self.env.scan(loc, scope)
        self.addCleanup(scanner.destroy)
        self.assertIs(scanner.fScanState, nw.kFinishedScanning)
        return scanner.fInfo

    def test_module_values(self):
        info = self.record(MODULE, '')
        self.assertEqual(info.type_equivs['os'], b':pos :L0;:n0;:g1')
        self.assertEqual(info.type_equivs['y'], b'os.sep :L1;:n1;:g2')
        self.assertEqual(info.type_equivs['print'], b':C(y) :L2;:Xprint(y) :L2;:g2')
        self.assertEqual(info.type_equivs['os.sep'], b':g1')
        self.assertEqual(info._domains, {'os': b'imported'})
        self.assertEqual(info.scope_ibytes, b'')
        self.assertFalse(info.incomplete)
        self.assertFalse(info.does_not_exist)

    def test_every_name_of_a_long_body_is_filed_under_its_own_text(self):
        # Thousands of short names, many sharing a prefix or a length, and
        # names outside ASCII: each is filed under its own text with its
        # own line, in a first scan and in one after it.
        names = ['n%d' % i for i in range(3000)] + ['x' * k for k in range(1, 41)] + \
            ['_%s_' % chr(0x61 + i % 26) * (1 + i // 26) for i in range(60)] + ['ñame', 'größe', 'név1']
        text = ''.join('%s = %d\n' % (name, i) for i, name in enumerate(names))
        table = symtable.symtable(text, 'mod.py', 'exec')
        assigned = {s.get_name() for s in table.get_symbols() if s.is_assigned()}
        self.assertEqual(assigned, set(names))
        for round_name in ('first', 'again'):
            with self.subTest(scan=round_name):
                info = self.record(text, '', name='mod_%s.py' % round_name)
                self.assertEqual({k for k in info.type_equivs if not k.startswith('__')}, assigned)
                for line, name in enumerate(names):
                    self.assertIn(b':L%d' % line, info.type_equivs[name].split(b';')[0], name)

    def test_standard_module_names(self):
        info = self.record('__doc__ = "x"\nprint(__name__)\n', '')
        cases = [('__name__', b':tstr|0|:;:g1'), ('__builtins__', b':tdict|0|:'), ('__file__', b':tstr|0|:'),
                 ('__package__', b':tstr|0|:')]
        for name, want in cases:
            with self.subTest(name=name):
                self.assertEqual(info.type_equivs[name], want)
                self.assertEqual(info.inst_type_equivs[name], b':n-1')
        # A module that binds the name keeps only its own facts for it.
        self.assertNotIn('__doc__', info.inst_type_equivs)
        self.assertFalse(info.type_equivs['__doc__'].startswith(b':tstr|0|:;'))
        self.assertTrue(info.type_equivs['__doc__'].endswith(b':L0;:n0'))

    def test_descriptions_of_definitions_in_the_module(self):
        # decorator lines are body lines too: f stands at logical index 3
        info = self.record(DEFS, '')
        cases = [
            ('f', b':df|0|(a: int,b=1,*args,**kw)->int @staticmethod @functools.wraps;:n3'),
            ('d', b':dd|0|(a,b=c);:n4'),
            ('C', b':cC|0|(B);:n5'),
            ('g', b':dg|0|();:n6;:g1'),  # async: its name stands at position 2; read by a decorator
            ('tp', b':dtp|0|([T],x: T)->T;:n7'),
            ('K', b':cK|0|([T],B);:n8'),
            ('Plain', b':cPlain|0|();:n9'),
            ('outer', b':douter|0|();:n10'),
        ]
        for name, want in cases:
            with self.subTest(name=name):
                self.assertEqual(info.type_equivs[name], want)

    def test_descriptions_in_a_class_are_unbound_methods(self):
        info = self.record(DEFS, 'C')
        cases = [('make', b':UC|0|.make|0|(cls,v) @classmethod;:n2'), ('__new__', b':UC|0|.__new__|0|(cls);:n3'),
                 ('m', b':UC|0|.m|0|(self,x);:n4'), ('s', b':UC|0|.s|0|(x) @staticmethod;:n6'),
                 ('bare', b':UC|0|.bare|0|();:n9')]
        for name, want in cases:
            with self.subTest(name=name):
                self.assertEqual(info.type_equivs[name], want)
        self.assertEqual(info.type_equivs['return'], b':i')
        self.assertEqual(info.type_equivs['x'], b':tint|0|: 3 :L0;:yint :L0;:n0;:H0')

    def test_nested_def_is_a_function(self):
        info = self.record(DEFS, 'outer')
        self.assertEqual(info.type_equivs['inner'], b':douter|0|.inner|0|(z);:n0;:g1')
        self.assertEqual(info.scope_ibytes, b':douter|0|()')

    def test_parameters_of_the_defining_line(self):
        cases = [
            ('d', 'a', b':a0;:n-1', b'argument'),
            ('d', 'b', b':a1;:s c;:n-1', b'argument'),
            ('f', 'a', b':a0;:s<def-line-f>|0| :yint;:n-1;:g0', b'argument'),
            # the default's equivalence sits between the pairs of b and args
            ('f', 'args', b':a3;:ttuple|0|:;:n-1', b'argument'),
            ('f', 'kw', b':a5;:tdict|0|:;:n-1', b'argument'),
        ]
        for scope, name, want, domain in cases:
            with self.subTest(scope=scope, name=name):
                info = self.record(DEFS, scope, name='%s_%s.py' % (scope, name))
                self.assertEqual(info.type_equivs[name], want)
                self.assertEqual(info._domains[name], domain)
        f = self.record(DEFS, 'f', name='f.py')
        self.assertEqual(f.type_equivs[''], b':@0 functools.wraps;:@1 staticmethod')
        self.assertEqual(f.type_equivs['return'], b':s<def-line-f>|0| :yint;a :L0')

    def test_first_parameter_of_methods(self):
        cases = [
            # scope, first parameter, its value, the instance-attribute table
            # the instance parameter holds the self kind besides its argument info
            ('C.m', 'self', b':N.a x :L1;:N.a.b 1 :L2;:N.c[x.y] 2 :L3;:a0;:l;:n-1;:g1', {'a': b':sC|0|.m|0| x :L1;:n1'}),
            ('C.make', 'cls', b':N.y v :L0;:a0;C|0|;:n-1;:g0', {}),
            ('C.__new__', 'cls', b':a0;C|0|;:n-1', {}),
            ('C.s', 'x', b':a0;:n-1', {}),
            ('C.t', 'this', b':a0;:l;:n-1', {}),  # a dotted staticmethod is not recognised
        ]
        for scope, name, want, inst in cases:
            with self.subTest(scope=scope):
                info = self.record(DEFS, scope, name=scope.replace('.', '_') + '.py')
                self.assertEqual(info.type_equivs[name], want)
                self.assertEqual(info.inst_type_equivs, inst)
        m = self.record(DEFS, 'C.m', name='m2.py')
        # no entry for the attribute prefix itself
        self.assertNotIn('self.', m.type_equivs)
        self.assertEqual(m.type_equivs['self.a'], b'x :L1;:g2')
        # a subscripted name is filed under itself and its generic form; one
        # with a further trailer is not filed at all
        self.assertEqual(m.type_equivs['q[0]'], b':tint|0|: 1 :L4')
        self.assertEqual(m.type_equivs['q[]'], b':tint|0|: 1 :L4')
        self.assertEqual(m.type_equivs['self.c[]'], b':tint|0|: 2 :L3')
        self.assertNotIn('q[0].z', m.type_equivs)

    def test_type_comments(self):
        m = self.record(DEFS, 'C.m', name='m.py')
        # the method's own description counts the instance parameter
        self.assertEqual(m.scope_ibytes, b':UC|0|.m|0|(self: int,x)->str')
        self.assertEqual(m.type_equivs[':a1'], b':sC|0|.<def-line-m>|0| :yint :L0')
        self.assertEqual(m.type_equivs['return'], b':sC|0|.<def-line-m>|0| :ystr :L0')
        s = self.record(DEFS, 'C.s', name='s.py')
        self.assertEqual(s.scope_ibytes, b':UC|0|.s|0|(x: int)->str @staticmethod')
        self.assertEqual(s.type_equivs[':a0'], b':sC|0|.<def-line-s>|0| :yint :L0')

    def test_a_scope_not_found(self):
        loc, _ = self.env.source(DEFS)
        scanner = self.env.scan(loc, 'Nope')
        self.addCleanup(scanner.destroy)
        info = scanner.fInfo
        self.assertTrue(info.does_not_exist)
        self.assertFalse(info.incomplete)
        self.assertEqual(info.scope_ibytes, b'')
        self.assertEqual(info.type_equivs, {})
        self.assertTrue(scanner._fNotFound)
        self.assertTrue(scanner.fEntireScopeScanned)
        self.assertTrue(scanner.SaveToInfoCache())


# Def lines whose parameter text is joined from tokens: a non-ASCII name, a
# hint with a colon, defaults, stars and a comment token.
SIGNATURES = [
    ('def f(\u00e9, b: int = 1, *a, **k) -> None:\n    pass\n', {'\u00e9': 'str'}, '(\u00e9: str,b: int=1,*a,**k)'),
    ('def g(x, y):\n    pass\n', {'x': 'List[int]', 'y': 'a:b'}, '(x: List[int],y: a:b)'),
    ('def h(a, # c\n  b):\n    pass\n', {'b': 'int'}, '(a, b)'),
]


class JoinedSignatures(unittest.TestCase):

    def test_namefacts_join_gives_what_a_python_join_gives(self):
        # While JoinTokens is namefacts' own function the scanner joins with
        # namefacts' joiner; any other function is called with the tokens.
        env = ScanEnvironment(real=True)
        self.addCleanup(env.close)
        loc, _ = env.source('x = 1\n', name='m.py')
        scanner = nw.CSingleScopePrimaryScanner(loc, '')
        self.addCleanup(scanner.destroy)
        join = namefacts.JoinTokens
        given = []
        for source, hints, want in SIGNATURES:
            with self.subTest(source=source):
                toks = list(records(source)[0].fToks)
                lpar, rpar = toks.index('('), len(toks) - 1 - toks[::-1].index(')')
                self.assertEqual(scanner._GetFunctionDefArgsDeclWithHints(toks, lpar, rpar, hints), want)
                try:
                    namefacts.JoinTokens = lambda toks: given.append(list(toks)) or join(toks)
                    self.assertEqual(scanner._GetFunctionDefArgsDeclWithHints(toks, lpar, rpar, hints), want)
                finally:
                    namefacts.JoinTokens = join
        self.assertEqual(len(given), len(SIGNATURES))


if __name__ == '__main__':
    unittest.main()
