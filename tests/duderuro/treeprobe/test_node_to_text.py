"""CNodeToTextConverter as a table of (construction flags, call options,
source) -> rendered bytes or None, over lines parsed by the front; the depth
limit, the argument checks, and the depth counter back at 0 after every call,
failed ones included."""
import contextlib
import io
import types
import unittest

from duderuro import treeprobe as tp
from treeprobe_support import ParseSource

OPTIMIZED_TOO = True

parse = ParseSource


@contextlib.contextmanager
def parsed(source):
    node = parse(source)
    try:
        yield node
    finally:
        with contextlib.redirect_stdout(io.StringIO()):  # a very deep tree is cut short
            tp.FinishedWithNode(node)


OFF = (False, False, False)
ON = (True, True, True)
ARGS_ONLY = (False, False, True)
HINT = 'hint'  # TextForHintNode

CASES = [
    # flags (bracket text, string contents, arg text), TextForNode options or HINT, source, rendering
    (OFF, {}, 'foo.bar.baz', b'foo.bar.baz'),
    (OFF, {}, 'foo(1)', b'foo()'),
    (OFF, {}, 'foo[1]', b'foo[]'),
    (OFF, {}, 'a.b(c)[d]', b'a.b()[]'),
    (OFF, {}, '[1, 2]', b'[]'),
    (OFF, {}, '{1: 2}', b'{}'),
    (OFF, {}, '{1}', b'{}'),
    (OFF, {}, '()', None),
    (OFF, {}, '(1, 2)', None),
    (OFF, {}, '((x))', b'x'),
    (OFF, {'discard_simple_parens': False}, '((x))', None),
    (OFF, {}, 'a + b', None),
    (OFF, {}, '-x', None),
    (OFF, {}, 'not x', None),
    (OFF, {}, 'a if b else c', None),
    (OFF, {}, 'lambda: 0', None),
    (OFF, {}, "'abc'", b"''"),
    (OFF, {}, "b'x'", b"b''"),
    (OFF, {}, "f'x{y}'", b"f''"),
    (OFF, {}, "'a' 'b'", b"''"),
    (OFF, {}, 'await foo()', b'foo()'),
    (OFF, {}, 'x ** 2', b'x'),
    (OFF, {}, 'None', b'None'),
    (OFF, {}, '12', b'12'),
    (OFF, {}, '(a or b).c', None),
    (OFF, {'dotted_name_only': True}, 'foo.bar', b'foo.bar'),
    (OFF, {'dotted_name_only': True}, 'foo().bar', None),
    (OFF, {'dotted_name_only': True}, 'foo[0]', None),
    (OFF, {'dotted_name_only': True}, '1', None),
    (OFF, {'dotted_name_only': True}, "'x'", None),
    (OFF, {'dotted_name_only': True}, 'a + b', None),
    (OFF, {'literal_only': True}, 'a.b', b'a.b'),  # no effect on atoms with trailers
    (ON, {}, 'f(x, y)', b'f(x,y)'),
    (ON, {}, 'd[k]', b'd[k]'),
    (ON, {}, '[1, 2]', b'[1,2]'),
    (ON, {}, '{1: 2}', b'{1: 2}'),
    (ON, {}, '()', b'( )'),
    (ON, {}, '(1, 2)', b'(1,2)'),
    (ON, {}, 'a + b', b'a+b'),
    (ON, {'add_parens_if_operator': True}, 'a + b', b'(a+b)'),
    (ON, {'add_parens_if_operator': True}, 'a', b'a'),
    (ON, {'add_parens_if_operator': True}, 'f(x)', b'f(x)'),
    (ON, {}, 'lambda x: x', b'lambda x: x'),
    (ON, {}, 'not x', b'not x'),
    (ON, {}, 'x if c else y', b'x if c else y'),
    (ON, {}, "'abc def 1'", b"'abc def 1'"),
    (ON, {}, "u'a.b_c, \"d\"'", b"u'a.b_c, \"d\"'"),
    (ON, {}, "'caf\u00e9'", "'caf\u00e9'".encode()),
    (ON, {}, "'a-b'", b"''"),
    (ON, {}, "'a:b'", b"''"),
    (ON, {}, "rb'a\\n'", b"rb''"),
    (ON, {}, "'ab' 'cd'", b"'ab'"),
    (ON, {}, '(a or b).c', b'(a or b).c'),
    (ON, {}, '((a))', b'a'),
    (ON, {}, '((a)) + b', b'((a))+b'),
    (ON, {}, 'await f(x) ** 2', b'f(x)'),
    (ON, HINT, "'Foo'", b'Foo'),
    (ON, HINT, "List['Foo']", b'List[Foo]'),
    (ON, HINT, "Dict[str, 'Foo']", b'Dict[str,Foo]'),
    (ON, HINT, "Optional['a.B']", b'Optional[a.B]'),
    (ON, HINT, "typing.Literal['a']", b"typing.Literal['a']"),
    (ON, HINT, "Literal['a', 'b']", b"Literal['a','b']"),
    (ON, HINT, "Annotated['int', 'meta']", b"Annotated[int,'meta']"),
    (ON, HINT, "Annotated['int', 'meta',]", b"Annotated[int,'meta']"),
    (ON, HINT, "typing.Annotated['int', 'meta']", b"typing.Annotated[int,'meta']"),
    (ON, HINT, "Annotated['a', 'b', 'c']", b'Annotated[a,b,c]'),
    (ON, HINT, "Annotated['int']", b'Annotated[int]'),
    (ON, HINT, "'ab' 'cd'", b'abcd'),
    (ON, HINT, "Callable[['Foo'], 'Bar']", b'Callable[[Foo],Bar]'),
    ((False, True, True), HINT, "Literal['a']", b'Literal[]'),  # no bracket text: no special case
    (ARGS_ONLY, {}, 'f(x)', b'f(x)'),
    (ARGS_ONLY, {}, 'f(x, y)', None),
    (ARGS_ONLY, {}, 'f(g(x))', b'f(g(x))'),
    (ARGS_ONLY, {}, 'f((x))', b'f(x)'),
    ((True, False, False), {}, 'f(x)[y]', b'f()[y]'),
    ((True, False, False), {}, "['a-b', 'c']", b"['','']"),
    (ON, {}, '\u00e9 + x', b'\xc3\xa9+x'),
    (ON, {}, 'f(\u00e9, y).\u00e9[z]', b'f(\xc3\xa9,y).\xc3\xa9[z]'),
    ((True, False, False), {}, 'f(\u00e9, y).\u00e9[z]', b'f().\xc3\xa9[z]'),
    (ON, {}, 'x[a:b]', b'x[a: b]'),
    (ON, {}, 'x[::2]', b'x[::2 ]'),
    (ON, {}, 'lambda *a, k=1: (a, k)', b'lambda*a,k=1: (a,k)'),
    # Renderings of more pieces than a rendering keeps in place.
    (ON, {}, 'f(%s)' % ', '.join('a%d' % i for i in range(20)), b'f(%s)' % b','.join(b'a%d' % i for i in range(20))),
    (ON, {}, 'a' + ''.join('.\u00e9%d' % i for i in range(20)),
     b'a' + b''.join(b'.\xc3\xa9%d' % i for i in range(20))),
    (ON, {}, 'x[%s]' % ' + '.join("'s%d'" % i for i in range(12)),
     b'x[%s]' % b'+'.join(b"'s%d'" % i for i in range(12))),
]

# Sources whose renderings join tokens and nested pieces of every kind:
# names that need a blank between them, colons first and later, non-ASCII
# names, strings, and unpackings.
JOINED = ['\u00e9 + x', 'a.\u00e9', 'f(\u00e9, y).\u00e9[z]', 'x[:b]', 'x[a:b]', 'x[a:]', 'x[::2]', '{a: b, **c}',
          'lambda: 0', 'lambda *a, k=1: (a, k)', 'not x and y', 'x if not y else z', '[i for i in xs if i]',
          'a < b <= c', 'f(*a, **k)', 'x.y(z=1).w', '-a ** -b', "f('a', b'c:d', 'e;f')", '~x | y & z',
          "Literal['a', 'b'][0]", "Annotated['int', 'meta']"]


class Rendering(unittest.TestCase):

    def test_table(self):
        for flags, options, source, want in CASES:
            with self.subTest(flags=flags, options=options, source=source):
                conv = tp.CNodeToTextConverter(*flags)
                with parsed(source) as node:
                    got = conv.TextForHintNode(node) if options == HINT else conv.TextForNode(node, **options)
                self.assertEqual(got, want)
                self.assertEqual(conv._fRecursionDepth, 0)

    def test_depth_limit(self):
        conv = tp.CNodeToTextConverter(True)
        # 100 nested "not" nodes and the name: 101 levels, the most rendered.
        with parsed('not ' * 100 + 'x') as node:
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(conv.TextForNode(node), b'not ' * 100 + b'x')
            self.assertEqual(out.getvalue(), '')
        with parsed('not ' * 101 + 'x') as node:
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertIsNone(conv.TextForNode(node))
            self.assertEqual(out.getvalue(), 'Exceeded max depth in TextForNode()\n')
        self.assertEqual((conv._fRecursionDepth, conv._fMaxDepth), (0, 100))

    def test_trailer_lists(self):
        conv = tp.CNodeToTextConverter(True, True, True)
        with parsed('a.x(y)[z]') as node:
            dot, call, sub = node.GetTrailers()
            self.assertIsNone(conv.BytesForTrailerList([dot], literal_only=True))
            self.assertEqual(conv.BytesForTrailerList([call, sub], literal_only=True), b'(y)[z]')
            self.assertEqual(conv.BytesForTrailerList([], prepend=b'p'), b'p')
            self.assertEqual(conv.BytesForTrailerList([dot, call], False, False, b'a'), b'a.x(y)')
            self.assertIsNone(conv.BytesForTrailerList([dot, call], dotted_name_only=True))
            self.assertEqual(conv.BytesForAtomPlusTrailers(node.GetAtom(), [dot]), b'a.x')
            self.assertEqual(conv.BytesForAtomPlusTrailers(node.GetAtom(), []), b'a')
            with self.assertRaisesRegex(TypeError, "^'NoneType' object is not iterable$"):
                conv.BytesForTrailerList(None)
            with self.assertRaisesRegex(TypeError, "^object of type 'NoneType' has no len\\(\\)$"):
                conv.BytesForAtomPlusTrailers(node.GetAtom(), None)
            with self.assertRaisesRegex(TypeError, '^Cannot convert duderuro.treeprobe.CNameLiteral to '
                                                   'duderuro.treeprobe.CTrailer$'):
                conv.BytesForTrailerList([node.GetAtom()])
            with self.assertRaisesRegex(AttributeError, 'GetInitialToken'):
                conv.BytesForTrailerList([None])
            self.assertIsNone(conv._SpecialCaseUnstringifySubscripts(b'List', sub, False))
        with parsed("Literal['a']") as node:
            (sub,) = node.GetTrailers()
            self.assertEqual(conv._SpecialCaseUnstringifySubscripts(b'Literal', sub, False), b"['a']")
            self.assertIsNone(conv._SpecialCaseUnstringifySubscripts(b'Annotated', sub, False))
        self.assertEqual(conv._fRecursionDepth, 0)

    def test_string_literals(self):
        plain, full = tp.CNodeToTextConverter(), tp.CNodeToTextConverter(False, True)
        for source, without, with_contents in [("'ab c'", b"''", b"'ab c'"), ("Rb'x'", b"Rb''", b"Rb'x'"),
                                               ("'x/y'", b"''", b"''"), ("f'{x}'", b"f''", b"f''")]:
            with self.subTest(source=source), parsed(source) as node:
                self.assertEqual((plain._BytesForStringLiteral(node), full._BytesForStringLiteral(node)),
                                 (without, with_contents))
        with parsed('x') as node:
            with self.assertRaisesRegex(TypeError, '^Cannot convert duderuro.treeprobe.CNameLiteral to '
                                                   'duderuro.treeprobe.CStringLiteral$'):
                plain._BytesForStringLiteral(node)

    def test_outside_functions_are_looked_up_at_each_call(self):
        # namefacts.JoinTokens and srctools.GetStringPrefix as they stand when
        # a rendering asks for them, not as they were at import.
        from duderuro import namefacts, srctools
        conv = tp.CNodeToTextConverter(True, True, True)
        joined, prefixes = [], []
        join, prefix = namefacts.JoinTokens, srctools.GetStringPrefix
        with parsed('a + b') as node:
            self.assertEqual(conv.TextForNode(node), b'a+b')
            try:
                namefacts.JoinTokens = lambda toks: joined.append(list(toks)) or b'<joined>'
                self.assertEqual(conv.TextForNode(node), b'<joined>')
            finally:
                namefacts.JoinTokens = join
            self.assertEqual(conv.TextForNode(node), b'a+b')
        self.assertEqual(joined, [[b'a', b'+', b'b']])
        with parsed("Rb'x'") as node:
            try:
                srctools.GetStringPrefix = lambda text: prefixes.append(text) or 'u'
                self.assertEqual(node.GetStringPrefix(), 'u')
            finally:
                srctools.GetStringPrefix = prefix
            self.assertEqual(node.GetStringPrefix(), 'Rb')
        self.assertEqual(prefixes, ["Rb'x'"])

    def test_another_srctools_function_under_the_prefix_name_is_called(self):
        # srctools' own GetStringPrefix may be done without a call; another of
        # srctools' functions put under its name is called, as any other is.
        from duderuro import srctools
        prefix = srctools.GetStringPrefix
        conv = tp.CNodeToTextConverter()
        with parsed("Rb'x'") as node:
            try:
                srctools.GetStringPrefix = srctools.GetStringNonRawPrefixChar
                self.assertEqual((node.GetStringPrefix(), conv.TextForNode(node)), ('b', b"b''"))
            finally:
                srctools.GetStringPrefix = prefix
            self.assertEqual((node.GetStringPrefix(), conv.TextForNode(node)), ('Rb', b"Rb''"))

    def test_the_joining_module_is_what_the_module_holds_now(self):
        # The module's `namefacts` and its JoinTokens as they stand at each
        # rendering: replaced by a module or another object, or changed in it.
        conv = tp.CNodeToTextConverter(True, True, True)
        original = tp.namefacts
        stand_in = types.ModuleType('stand_in')
        stand_in.JoinTokens = lambda toks: b'|'.join(toks)
        other = types.SimpleNamespace(JoinTokens=lambda toks: b'<%d>' % len(toks))
        steps = [
            (lambda: None, b'a+b'),
            (lambda: setattr(tp, 'namefacts', stand_in), b'a|+|b'),
            (lambda: setattr(stand_in, 'JoinTokens', lambda toks: b'/'.join(toks)), b'a/+/b'),
            (lambda: setattr(tp, 'namefacts', other), b'<3>'),
            (lambda: setattr(other, 'JoinTokens', lambda toks: b'<%d pieces>' % len(toks)), b'<3 pieces>'),
            (lambda: setattr(tp, 'namefacts', original), b'a+b'),
        ]
        with parsed('a + b') as node:
            try:
                for change, expected in steps:
                    change()
                    for _ in range(2):
                        self.assertEqual(conv.TextForNode(node), expected)
            finally:
                tp.namefacts = original
            self.assertEqual(conv.TextForNode(node), b'a+b')

    def test_namefacts_join_gives_what_a_python_join_gives(self):
        # The converter joins with namefacts' own joiner while JoinTokens is
        # namefacts' function; any other function gets the pieces as bytes.
        from duderuro import namefacts
        join = namefacts.JoinTokens
        given = []
        for flags in (ON, (True, False, False)):
            conv = tp.CNodeToTextConverter(*flags)
            for source in JOINED:
                with self.subTest(flags=flags, source=source), parsed(source) as node:
                    renderings = [conv.TextForNode(node), conv.TextForHintNode(node),
                                  conv.TextForNode(node, discard_simple_parens=False, add_parens_if_operator=True)]
                    try:
                        namefacts.JoinTokens = lambda toks: given.extend(toks) or join(toks)
                        through_python = [conv.TextForNode(node), conv.TextForHintNode(node),
                                          conv.TextForNode(node, discard_simple_parens=False,
                                                           add_parens_if_operator=True)]
                    finally:
                        namefacts.JoinTokens = join
                    self.assertEqual(renderings, through_python)
        self.assertTrue(given)
        self.assertEqual({type(piece) for piece in given}, {bytes})

    def test_errors_leave_the_counter_at_zero(self):
        conv = tp.CNodeToTextConverter(True)
        with self.assertRaises(AttributeError):
            conv.TextForNode(None)
        with self.assertRaisesRegex(TypeError, "^object of type 'NoneType' has no len\\(\\)$"):
            conv.TextForNode(tp.CAtom())
        with self.assertRaisesRegex(TypeError, "^'NoneType' object is not iterable$"):
            conv.TextForNode(tp.COperatorExpression())
        with self.assertRaisesRegex(ValueError, '^Trailer node with no children$'):
            conv.BytesForTrailerList([tp.CTrailer()])
        self.assertEqual(conv._fRecursionDepth, 0)

    def test_arguments(self):
        conv = tp.CNodeToTextConverter(include_arg_text=1)
        self.assertEqual((conv._fIncludeBracketText, conv._fIncludeStringContents, conv._fIncludeArgText),
                         (False, False, True))
        with self.assertRaisesRegex(TypeError, r'takes at most 3 positional arguments \(4 given\)'):
            tp.CNodeToTextConverter(1, 2, 3, 4)
        with self.assertRaisesRegex(TypeError, r"^Argument 'node' has incorrect type \(expected "
                                               r"duderuro.treeprobe.CNode, got int\)$"):
            conv.TextForNode(1)
        with self.assertRaisesRegex(TypeError, "^Argument 'trailer_list' has incorrect type"):
            conv.BytesForTrailerList(())
        with self.assertRaisesRegex(TypeError, "^Argument 'prepend' has incorrect type"):
            conv.BytesForTrailerList([], prepend='p')
        with self.assertRaisesRegex(TypeError, "^Argument 'trailer' has incorrect type"):
            conv._SpecialCaseUnstringifySubscripts(b'Literal', tp.CNode(), False)
        with self.assertRaises(TypeError):
            conv._SpecialCaseUnstringifySubscripts(b'Literal', None)
        for name in ('_fIncludeBracketText', '_fRecursionDepth', '_fMaxDepth'):
            with self.assertRaises(AttributeError):
                setattr(conv, name, 1)
        with self.assertRaises(TypeError):
            type('Sub', (tp.CNodeToTextConverter,), {})


if __name__ == '__main__':
    unittest.main()
