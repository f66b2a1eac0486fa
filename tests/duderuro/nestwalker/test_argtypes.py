"""The types of call arguments: literal infos from the first token of an
argument text, under each interpreter major version, the reduced answers of
names in the scanned scope, the argument info list of a call in call order,
and the info bytes of reduced sets."""
import unittest

from duderuro import namefacts as nf
from duderuro import nestfacts
from callsite_support import CallSiteEnvironment, scripted_engine

SOURCE = """\
import other
class C:
    def m(self):
        pass
c = C()
o = other.K()
def f(a, b):
    pass
"""

OTHER = """\
class K:
    pass
"""

# (text, expected info) whatever the interpreter version.
LITERALS = [
    ('None', b':tNone|0|:'),
    ('True', b':tbool|0|:'),
    ('False', b':tbool|0|:'),
    ('3', b':tint|0|:'),
    ('-3', b':tint|0|:'),
    ('+3', b':tint|0|:'),
    ('0x1F', b':tint|0|:'),
    ('1_000', b':tint|0|:'),
    ('-1_0', b':tint|0|:'),
    ('1.5', b':tfloat|0|:'),
    ('-.5', b':tfloat|0|:'),
    ('+.5', b':tfloat|0|:'),
    ('1e3', b':tfloat|0|:'),
    ('1j', b':tcomplex|0|:'),
    ('1.5J', b':tcomplex|0|:'),
    ('-1e3j', b':tcomplex|0|:'),
    ('1j.real', None),
    ("'x'", b':tstr|0|:'),
    ('"x"', b':tstr|0|:'),
    ("f'x'", b':tstr|0|:'),
    ("r'x'", b':tstr|0|:'),
    ("F'{a}'", b':tstr|0|:'),
    ("b'x'", b':tbytes|0|:'),
    ("B'x'", b':tbytes|0|:'),
    ("rb'x'", b':tbytes|0|:'),
    ("Rb'x'", b':tbytes|0|:'),
    ("br'x'", b':tbytes|0|:'),
    ("'x'.join(y)", b':tstr|0|:'),
    ('(x)', b':ttuple|0|:'),
    ('()', b':ttuple|0|:'),
    ('(1, 2)', b':ttuple|0|:'),
    ('[]', b':tlist|0|:'),
    ('[1, [2]]', b':tlist|0|:'),
    ('{}', b':tdict|0|:'),
    ('{a: 1}', b':tdict|0|:'),
    ('{**a, b: {1}}', b':tdict|0|:'),
    ('{1, 2}', b':tset|0|:'),
    ('{a[1:2]}', b':tset|0|:'),
    ('{f(x=1)}', b':tset|0|:'),
    ('[1][0]', None),
    ('(x).y', None),
    ('{}.keys()', None),
    ('1.5.hex()', None),
    ('-3 .real', None),
    ('3 .real', None),
    ('-(1)', None),
    ('-x', None),
    ('...', None),
    ('*a', None),
    ('', None),
]

# u strings follow the configured interpreter's major version.
UNICODE = [(3, b':tstr|0|:'), (2, b':tunicode|0|:'), (None, b':tunicode|0|:')]


class TwoFiles:
    """mod.py importing other.py, both scanned, and a scanner of mod.py's
    module scope."""

    def setUp(self):
        self.env = CallSiteEnvironment()
        self.addCleanup(self.env.close)
        self.typing = self.env.write('typing.pyi', 'class List: pass\n')
        self.other = self.env.write('other.py', OTHER)
        self.loc = self.env.write('mod.py', SOURCE)
        self.env.primary(self.typing, self.other, self.loc)
        self.s = self.env.scanner(self.loc, '')
        self.addCleanup(self.s.destroy)


class Literals(TwoFiles, unittest.TestCase):

    def test_the_literal_table(self):
        ctx = self.env.context()
        for text, want in LITERALS:
            with self.subTest(text=text):
                self.assertEqual(self.s._GetInfoBytesForResolvedArgText(text, ctx), want)
                self.assertEqual(self.s._GetInfoBytesForResolvedArgText(text, None), want)

    def test_names_resolve_in_the_scanned_scope(self):
        ctx = self.env.context()
        cases = [
            ('c', nf.PrefixWithLocationAndScope(b'C|0|:', self.loc, '')),
            ('o', nf.PrefixWithLocationAndScope(b'K|0|:', self.other, '')),
            ('f', b':df|0|(a,b)'),
            ('C', b':cC|0|()'),
            ('int', b':B:cint|0|()'),
            ('nothing_here', None),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(self.s._GetInfoBytesForResolvedArgText(text, ctx), want)
        self.assertEqual(self.s._GetInfoBytesForResolvedArgText('c', None), cases[0][1])

    def test_a_withheld_answer_gives_none_until_the_final_try(self):
        inst = nf.CreateSingleResolvedForInstance(self.loc, 'C|0|')
        real = self.env.holder._fNativeEngine
        self.env.holder._fNativeEngine = scripted_engine(real, {'c': [inst]}, {'c': 'out-of-time'})
        s = self.env.scanner(self.loc, '')
        self.addCleanup(s.destroy)
        self.assertIsNone(s._GetInfoBytesForResolvedArgText('c', real.NewContext(-1.0, True)))

    def test_bad_arguments(self):
        ctx = self.env.context()
        message = "Argument '%s' has incorrect type (expected %s, got %s)"
        cases = [
            ((b'3', ctx), message % ('arg_text', 'str', 'bytes')),
            ((3, ctx), message % ('arg_text', 'str', 'int')),
            (('3', 'ctx'), message % ('ctx', 'duderuro.reasonframe.CInferContext', 'str')),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaises(TypeError) as caught:
                    self.s._GetInfoBytesForResolvedArgText(*args)
                self.assertEqual(str(caught.exception), text)
        with self.assertRaises(TypeError):
            self.s._GetInfoBytesForResolvedArgText(None, ctx)
        with self.assertRaises(TypeError) as caught:
            self.s._GetArgInfoBytesList('(1)', ctx)
        self.assertEqual(str(caught.exception), message % ('called_ibytes', 'bytes', 'str'))
        with self.assertRaises(TypeError) as caught:
            self.s._GetInfoBytesForReducedResolved([])
        self.assertEqual(str(caught.exception), message % ('resolved', 'set', 'list'))


class MajorVersions(unittest.TestCase):

    def test_u_strings(self):
        for major, want in UNICODE:
            with self.subTest(major=major):
                env = CallSiteEnvironment(major=major)
                try:
                    loc = env.write('mod.py', 'x = 1\n')
                    env.primary(loc)
                    s = env.scanner(loc, '')
                    try:
                        self.assertEqual(s._GetInfoBytesForResolvedArgText("u'x'", None), want)
                        self.assertEqual(s._GetInfoBytesForResolvedArgText("U'x'", None), want)
                        self.assertEqual(s._GetInfoBytesForResolvedArgText("b'x'", None), b':tbytes|0|:')
                    finally:
                        s.destroy()
                finally:
                    env.close()


class ArgumentLists(unittest.TestCase):

    def setUp(self):
        self.env = CallSiteEnvironment()
        self.addCleanup(self.env.close)
        self.loc = self.env.write('mod.py', SOURCE.replace('import other\n', '').replace('o = other.K()\n', ''))
        self.env.primary(self.loc)
        self.s = self.env.scanner(self.loc, '')
        self.addCleanup(self.s.destroy)

    def test_one_entry_per_argument_in_call_order(self):
        ctx = self.env.context()
        cases = [
            (b':C(-3)', [b':tint|0|:']),
            (b':C(1, x=2, *a, "s")', [b':tint|0|:', None, None, b':tstr|0|:']),
            (b':C(1, **k, c)', [b':tint|0|:', None, nf.PrefixWithLocationAndScope(b'C|0|:', self.loc, '')]),
            (b':C(a + 1, (1, 2), [c])', [None, b':ttuple|0|:', b':tlist|0|:']),
            (b':C()', []),
            (b':C.append(None, {})', [b':tNone|0|:', b':tdict|0|:']),
            (b':C[0](1.5) :L3', [b':tfloat|0|:']),
        ]
        for called, want in cases:
            with self.subTest(called=called):
                self.assertEqual(self.s._GetArgInfoBytesList(called, ctx), want)


class ReducedSets(TwoFiles, unittest.TestCase):

    def test_terms_by_where_a_member_lives(self):
        s = self.env.scanner(self.loc, 'f|0|')
        self.addCleanup(s.destroy)
        memo = self.env.holder._fNativeEngine._fLocCache
        own = nf.CreateSingleResolvedForClass(self.loc, 'f|0|.D|0|')
        sibling = nf.CreateSingleResolvedForClass(self.loc, 'C|0|.E|0|')
        module = nf.CreateSingleResolvedForClass(self.loc, 'C|0|')
        foreign = nf.CreateSingleResolvedForClass(self.other, 'K|0|')
        builtin = nf.CreateSingleResolvedForClass(memo.GetBuiltinLoc(), 'int|0|')
        literal = nf.SingleResolvedInfo(b':tint|0|: 1', self.loc, 'C|0|', None, -10)
        typing = nf.CreateSingleResolvedForClass(self.typing, 'List|0|')
        typing_inner = nf.CreateSingleResolvedForClass(self.typing, 'List|0|.X|0|')
        inst = nf.CreateSingleResolvedForInstance(self.other, 'K|0|')
        cases = [
            ({own}, own.ibytes),
            ({sibling}, nf.PrefixWithLocationAndScope(sibling.ibytes, None, 'C|0|')),
            ({module}, nf.PrefixWithLocationAndScope(module.ibytes, None, '')),
            ({foreign}, nf.PrefixWithLocationAndScope(foreign.ibytes, self.other, '')),
            ({builtin}, b':B' + builtin.ibytes),
            ({inst}, nf.PrefixWithLocationAndScope(b'K|0|:', self.other, '')),
            (set(), None),
        ]
        both = sorted([nf.PrefixWithLocationAndScope(foreign.ibytes, self.other, ''), own.ibytes])
        cases.append(({own, foreign}, b';'.join(both)))
        cases.append(({literal}, b':tint|0|: 1'))
        cases.append(({typing}, b':T' + typing.ibytes))
        cases.append(({typing_inner}, nf.PrefixWithLocationAndScope(typing_inner.ibytes, self.typing, 'List|0|')))
        for resolved, want in cases:
            with self.subTest(resolved=resolved):
                self.assertEqual(s._GetInfoBytesForReducedResolved(resolved), want)

    def test_own_scope_of_a_record_for_the_module(self):
        module = nf.CreateSingleResolvedForClass(self.loc, 'C|0|')
        self.assertEqual(self.s._GetInfoBytesForReducedResolved({module}), module.ibytes)


if __name__ == '__main__':
    unittest.main()
