"""CValueFinderImpl over the real engine and the records of small sources:
construction and entry points, the replay of a name's definitions, calls
and the operation table, expressions, displays, trailers and subscripts,
operators and result tuples, the bounds of folded values, copies for
mutating calls, deep input, the deadline and bad input."""
import contextlib
import io
import unittest

from duderuro import constfold as cf
from duderuro import namefacts as nf
from duderuro import reasonframe as rf

from value_world import FakeMemo, RecordingLogger, World, table_engine

OPTIMIZED_TOO = True


class WorldCase(unittest.TestCase):
    source = 'pass\n'

    def setUp(self):
        self.logger = RecordingLogger()
        self.world = World(self.source, logger=self.logger)
        self.addCleanup(self.world.close)
        self.finder = self.world.finder()
        self.addCleanup(self.finder.destroy)
        self.ctx = self.world.engine.NewContext()
        self.scope = self.world.scope()

    def fold(self, text):
        return self.finder._FromExprText(text, self.scope, self.ctx)


class DefinitionsTest(unittest.TestCase):
    def test_replay_in_source_order(self):
        cases = [
            ('x = 1\nx += 2\n', (3,)),
            ("x = 'a'\nx += 'b'\n", ('ab',)),
            ("x = 'a'\nx += x\n", ('aa',)),
            ('x = x + 1\n', ()),
            ("x = 1\nx += 'b'\n", ()),
            ('x = [1]\nx.append(2)\n', ([1, 2],)),
            ("x = 'a'\nx.upper()\n", ()),
            ('x = [1, 2]\nx[0] = 5\n', ([5, 2],)),
            ('x = [[1, 2]]\nx[0][1] = 5\n', ()),
            ('if c:\n    x = 1\nelse:\n    x = 2\n', (2,)),
            ('x = 1\nclass x:\n    pass\n', ()),
            ('x = y\ny = x\n', ()),
            ('x = [1]\nx.sort()\n', ([1],)),
            ('x = [1]\nx.append()\n', ([1],)),
            ('x = {1: 2}\nx[3] = 4\n', ({1: 2, 3: 4},)),
            ('x = [1]\ny.append(2)\n', ([1],)),
            ('x = [1]\nx.y.append(2)\n', ()),
            ('x = [1]\nx.insert(0, 9)\n', ([9, 1],)),
            ('x = [1]\nx.extend((2, 3))\n', ([1, 2, 3],)),
            ("x = ['a']\nx += ['b']\nx.extend(['c'])\n", (['a', 'b', 'c'],)),
            ('import os\nx = os\n', ()),
            ('def f():\n    pass\nx = f\n', ()),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                world = World(source)
                try:
                    self.assertEqual(world.values('x'), expected)
                finally:
                    world.close()

    def test_keywords_and_builtin_classes(self):
        world = World('x = None\ny = (True, False)\nz = x\n')
        self.addCleanup(world.close)
        finder = world.finder()
        for name, expected in [('None', (None,)), ('True', (True,)), ('False', (False,)), ('x', (None,)),
                               ('y', ((True, False),)), ('z', (None,))]:
            with self.subTest(name=name):
                first = finder.FindValues(world.term(name), None)
                self.assertEqual(first, expected)
                self.assertIs(finder.FindValues(world.term(name), None), first)

    def test_builtin_classes(self):
        world = World('a = list\nb = int("12")\nlist2 = list\nc = str(5)\nd = tuple([1])\nlist = 3\ne = list\n',
                      builtins_source='class list: pass\nclass int: pass\nclass str: pass\nclass tuple: pass\n')
        self.addCleanup(world.close)
        for name, expected in [('a', (3,)), ('b', (12,)), ('c', ('5',)), ('d', ((1,),)), ('e', (3,))]:
            with self.subTest(name=name):
                self.assertEqual(world.values(name), expected)
        world2 = World('a = list\nb = int("12")\nc = float\n', builtins_source='class list: pass\nclass int: pass\n')
        self.addCleanup(world2.close)
        self.assertEqual([world2.values(n) for n in 'abc'], [(list,), (12,), ()])
        finder, ctx = world2.finder(), world2.engine.NewContext()
        records = [nf.CreateSingleResolvedForClass(world2.env.builtins_loc, cls) for cls in ('dict|0|', 'float|0|')]
        elsewhere = nf.CreateSingleResolvedForClass(world2.loc, 'dict|0|')
        for given, expected in [(records, (dict,)), (records[1:], (float,)), ([elsewhere], ()), ([], ())]:
            with self.subTest(given=given):
                self.assertEqual(finder._TryGetBuiltin(world2.term('x'), given, ctx), expected)

    def test_literals_only(self):
        cases = [('x = y\nx = 1\ny = 2\n', ()), ('y = 2\nx = 1\nx = y\n', (2,))]
        for source, expected in cases:
            with self.subTest(source=source):
                world = World(source)
                try:
                    self.assertEqual(world.values('x', literals_only=True), expected)
                    self.assertEqual(world.values('x', single_value_only=True), world.values('x'))
                finally:
                    world.close()


class MemoAndLogTest(WorldCase):
    source = 'x = 1\n'

    def test_memo_answers_the_second_time(self):
        term = self.world.term('x')
        first = self.finder.FindValues(term, self.ctx)
        self.assertEqual(first, (1,))
        self.assertEqual(self.finder._fAlreadyFound[term], (1,))
        del self.logger.lines[:]
        self.assertIs(self.finder.FindValues(term, self.ctx), first)
        self.assertEqual(self.logger.lines, ['_FromTerm(): returning existing_val = (1,)'])
        other = self.world.finder()
        self.assertEqual(other._fAlreadyFound, {})
        self.assertEqual(other.FindValues(term, None), (1,))

    def test_undefined_name(self):
        term = self.world.term('nope')
        self.assertEqual(self.finder.FindValues(term, self.ctx), ())
        self.assertIn('_FromTerm(): returning () because single_list == []; term = %r' % (term,), self.logger.lines)

    def test_single_value(self):
        world = World('a = 1\nb = [1, 2][c]\n')
        self.addCleanup(world.close)
        finder = world.finder()
        self.assertEqual(finder.FindSingleValue(world.term('a'), None), 1)
        self.assertIsNone(finder.FindSingleValue(world.term('b'), None))
        self.assertEqual(finder.FindSingleValue(world.term('b'), None, 'd'), 'd')
        self.assertEqual(finder._FindSortedSingles(world.term('a'), self.ctx)[0].logical_i, 0)


class ConstructionTest(WorldCase):
    def test_fields_and_options(self):
        f = self.finder
        self.assertIs(f._fEngine, self.world.engine)
        self.assertEqual(f.kMaxValueCount, 5)
        self.assertIs(type(f._kNoValue), object)
        self.assertIsNot(f._kNoValue, self.world.finder()._kNoValue)
        self.assertIs(f._LogF, self.world.env.literals._LogF)
        self.assertIsInstance(f._fToText, cf.treeprobe.CNodeToTextConverter)
        for options, flags in [({}, (False, False, False)), ({'literals_only': 1}, (True, False, False)),
                               ({'single_value_only': 'yes'}, (False, True, False)),
                               ({'ignore_secondary_files': []}, (False, False, False))]:
            with self.subTest(options=options):
                g = self.world.finder(**options)
                self.assertEqual((g._fLiteralsOnly, g._fSingleValueOnly, g._fIgnoreSecondaryFiles), flags)
        g = cf.CreateValueFinder(self.world.engine, ignore_secondary_files=True)
        self.assertEqual((g._fLiteralsOnly, g._fSingleValueOnly, g._fIgnoreSecondaryFiles), (False, False, True))
        with self.assertRaises(AttributeError):
            f._fLiteralsOnly = True

    def test_bad_construction_and_bare_interface(self):
        with self.assertRaises(TypeError):
            cf.CValueFinderImpl('engine')
        with self.assertRaises(AttributeError):
            cf.CValueFinderImpl(None)
        with self.assertRaises(TypeError):
            cf.CValueFinderImpl()
        bare = cf.CValueFinder()
        for call in (lambda: bare.FindValues(self.world.term('x'), None),
                     lambda: bare.FindValuesFromNode(None, self.scope, None),
                     lambda: bare.FindSingleValue(self.world.term('x'), None)):
            with self.assertRaises(NotImplementedError):
                call()
        self.assertEqual(cf._GetLogicalIndex(nf.SingleResolvedInfo(b':tint|0|: 1', self.world.loc, '', None)), -10)

    def test_bad_arguments(self):
        f, s, c = self.finder, self.scope, self.ctx
        calls = [lambda: f.FindValues('x', c), lambda: f.FindValues(self.world.term('x'), 'ctx'),
                 lambda: f._FromNode('node', s, c), lambda: f._FromExprText(5, s, c),
                 lambda: f._AddToResultTuple(1, [2]), lambda: f._ApplyBinaryOperator(1, 2, 3),
                 lambda: f._EvaluateCall([], [], s, c), lambda: f._DoMethodCall((), 1, [], s, c),
                 lambda: f._GetSeqOfSingleValueArgLists(((1,),)), lambda: f._DeepCopyValuesTuple([1]),
                 lambda: f._FromAtomNode(None, s, c), lambda: f._AfterListMethodCallSingleValues(5, '.append', [1]),
                 lambda: f._FromTerm(self.world.term('x'), c, 1)]
        for i, call in enumerate(calls):
            with self.subTest(i=i), self.assertRaises(TypeError):
                call()

    def test_deadline_passed(self):
        late = self.world.engine.NewContext(1.0)
        self.assertEqual(self.finder._FromExprText('1', self.scope, late), ())
        self.assertTrue(late.OutOfTime())
        self.assertEqual(self.finder.FindValues(self.world.term('x'), late), ())


class ExpressionsTest(WorldCase):
    source = 'a = [1]\nb = (1, 2)\nk = 2\n'

    def test_expressions(self):
        cases = [
            ('-5', (-5,)), ('~5', (-6,)), ('+5', (5,)), ('-2.5', (-2.5,)), ('~2.5', ()), ('-k', ()),
            ("'a'", ('a',)), ("f'a{k}'", ()), ('x[]', ()), ('lambda: 1', ()),
            ('[1, 2]', ([1, 2],)), ('(1, 2)', ((1, 2),)), ('(1,)', ((1,),)), ('[]', ([],)), ('()', ((),)),
            ('{}', ({},)), ('{1, 2}', ({1, 2},)), ("{1: 'a', 1: 'b'}", ({1: 'b'},)),
            ('{1, True}', ({1},)), ('[k, 1]', ([2, 1],)), ('[1, nope]', ()), ('[x for x in y]', ()),
            ('{**d}', ()), ('{[1], 2}', ()), ("'a' 'b'", ()),
            ('[10, 20, 30][1]', (20,)), ("'abc'[1:]", ('bc',)), ("'abc'[0][0]", ('a',)),
            ("'abcdef'[1:5:2]", ()), ("{'k': 1}['k']", ()), ('[1, 2][True]', (2,)), ('[1, 2][k - 1]', ()), ('b[-1]', (2,)),
            ('a.append', None), ("'abc'.upper", ()), ('a.append(2)', (None,)), ('(1 + 2)', (3,)),
            ('([1, 2])', ([1, 2],)), ('("name")', ('name',)),
            ('1 + 2', (3,)), ("'a' + 'b'", ('ab',)), ('(1,) + (2,)', ((1, 2),)), ('[1] + [2]', ([1, 2],)),
            ("b'a' + b'b'", ()), ('True + True', (2,)), ('1 + 2.0', ()), ('1 + True', ()),
            ('1.5 + 2.5', ()), ('3 | 5', (7,)), ('{1} | {2}', ({1, 2},)), ('True | False', (True,)),
            ("'a' | 'b'", ()), ('2 * 3', ()), ('5 - 1', ()), ('1 < 2', ()), ('1 or 2', ()),
            ('not 0', (True,)), ("not 'x'", (False,)), ('not 0.0', ()), ('not None', ()), ('not {}', ()),
            ("1 + 2 + 'a'", ()), ('k + 1', (3,)),
            ('True', (True,)), ('None', (None,)), ('a', ([1],)),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                got = self.fold(text)
                if expected is None:
                    self.assertEqual(len(got), 1)
                    self.assertEqual(type(got[0]).__name__, '_CBoundOperation')
                else:
                    self.assertEqual(got, expected)
                    self.assertEqual([type(v) for v in got], [type(v) for v in expected])

    def test_logged_lines(self):
        cases = [
            ('1 + 2.0', ['Could not apply \'+\' because types do not match', '  first_value: 1',
                         '  second_value: 2.0']),
            ('1.5 + 2.5', ['Cannot apply + to first_value = 1.5 and second_value = 2.5']),
            ('2 * 3', ["Could not apply '*' because no clause executed", '  first_value: 2', '  second_value: 3']),
            ("'abc'.upper", ["Exception from getattr: attrib_name = 'upper'; obj = 'abc'"]),
        ]
        for text, lines in cases:
            with self.subTest(text=text):
                del self.logger.lines[:]
                self.fold(text)
                for line in lines:
                    self.assertIn(line, self.logger.lines)

    def test_unexpected_node_report(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(self.fold('lambda: 1'), ())
        self.assertEqual(out.getvalue().startswith('Unexpected node: '), __debug__)
        self.assertTrue(any(line.startswith('_FromNode() returning (): node = ') for line in self.logger.lines))

    def test_from_node_keeps_the_callers_tree(self):
        node = cf.ParseTextToNode('[1, (2, 3)]')
        try:
            self.assertEqual(self.finder.FindValuesFromNode(node, self.scope, None), ([1, (2, 3)],))
            self.assertEqual(self.finder.FindValuesFromNode(node, self.scope, self.ctx), ([1, (2, 3)],))
        finally:
            cf.treeprobe.FinishedWithNode(node)

    def test_subscript_text(self):
        f = self.finder
        cases = [('[2]', [(2,)]), ('[1:3]', [(slice(1, 3),)]), ('[:k]', [(slice(None, 2),)]),
                 ('[1:]', [(slice(1, None),)]), ('[1:5:]', [(slice(1, 5),)]), ('[::2]', []), ('[:]', []),
                 ('[-1]', [(-1,)]), ('[1, 2]', []), ("['a']", []), ('[1:2:3]', []), ('[(', []), (None, [])]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(f._GetArgValueTupleListForSubscriptText(text, self.scope, self.ctx), expected)


class RecordsTest(WorldCase):
    def test_texts_of_records(self):
        f, loc, c = self.finder, self.world.loc, self.ctx
        cases = [(b':tint|0|: 7', (7,)), (b':tint|0|:', ()), (b":tstr|0|: 'a'", ('a',)), (b'[1, 2]', ([1, 2],)),
                 (b':O(1,)+(2,)', ((1, 2),)), (b':cC|0|', ()), (b':d f|0|', ())]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(f._FromSingleResolved(nf.SingleResolvedInfo(ibytes, loc, '', None), c), expected)

    def test_typed_literal_records_only(self):
        f, loc, c = self.finder, self.world.loc, self.ctx
        term = self.world.term('x')
        self.assertEqual(f._ProcessTypedLiteralSingle(term, nf.SingleResolvedInfo(b':tint|0|: 7', loc, '', None), c),
                         (7,))
        plain = nf.SingleResolvedInfo(b'7', loc, '', None)
        if __debug__:
            with self.assertRaises(AssertionError):
                f._ProcessTypedLiteralSingle(term, plain, c)
        else:
            self.assertEqual(f._ProcessTypedLiteralSingle(term, plain, c), ())
        for op in (f._FromAugAssignSingle, f._FromDiscardCallResultStatementSingle, f._AfterSetTrailersSingle):
            with self.subTest(op=op.__name__):
                self.assertEqual(op(term, plain, c), ())


class OperatorsTest(WorldCase):
    def test_result_tuples(self):
        f = self.finder
        cases = [((1, (True,)), (True,)), (('b', ('a',)), ('a', 'b')), ((5, (1, 2, 3, 4)), (1, 2, 3, 4)),
                 ((4, (1, 2, 3)), (1, 2, 3, 4)), ((1.0, (1,)), (1,)), (((1,), ([1],)), ([1], (1,))),
                 ((None, ()), (None,))]
        for (value, existing), expected in cases:
            with self.subTest(value=value, existing=existing):
                self.assertEqual(f._AddToResultTuple(value, existing), expected)
        self.assertEqual(f._AddToResultTuple(3), (3,))

    def test_unary_and_binary(self):
        f, no = self.finder, self.finder._kNoValue
        for op, value, expected in [('not', [], True), ('not', 'x', False), ('not', 0.0, no), ('-', True, -1),
                                    ('-', 2.0, no), ('~', 1, no), ('not', {}, no)]:
            with self.subTest(op=op, value=value):
                got = f._ApplyUnaryOperator(op, value)
                self.assertIs(got, expected) if expected is no else self.assertEqual(got, expected)
        for a, op, b, expected in [(1, '+', 2, 3), ([1], '+', [2], [1, 2]), (b'a', '+', b'b', b'ab'), (1, '+', True, no), ({1}, '|', {2}, {1, 2}),
                                   ('a', '|', 'b', no), (1, '-', 1, no), (None, '+', None, no), (list, '+', list, no),
                                   (9 * 10 ** 4299, '+', 10 ** 4299, no), (10 ** 4299, '+', 1, 10 ** 4299 + 1),
                                   ([0] * 600000, '+', [0] * 600000, no), ('a' * 500000, '+', 'b' * 500000,
                                                                          'a' * 500000 + 'b' * 500000),
                                   (True, '|', False, True)]:
            with self.subTest(a=a, op=op, b=b):
                got = f._ApplyBinaryOperator(a, op, b)
                self.assertIs(got, expected) if expected is no else self.assertEqual(got, expected)

    def test_every_operator_within_the_size_bound(self):
        # Results past the bound (a million items, 4,300 digits) count as no
        # value, whichever operator made them. Labels, not values: a too long
        # int has no repr.
        f, no = self.finder, self.finder._kNoValue
        unary = [('huge int', '-', 10 ** 4400, no), ('largest int', '-', -10 ** 4299, 10 ** 4299)]
        for label, op, value, expected in unary:
            with self.subTest(label, op=op):
                got = f._ApplyUnaryOperator(op, value)
                self.assertIs(got, expected) if expected is no else self.assertEqual(got, expected)
        binary = [('sets over the bound', set(range(600000)), '|', set(range(600000, 1200000)), no),
                  ('sets within it', set(range(600000)), '|', set(range(600000)), set(range(600000))),
                  ('huge int', 10 ** 4400, '|', 1, no), ('largest int', 10 ** 4299, '|', 1, 10 ** 4299 | 1),
                  ('lists over the bound', [0] * 600000, '+', [0] * 600000, no)]
        for label, a, op, b, expected in binary:
            with self.subTest(label, op=op):
                got = f._ApplyBinaryOperator(a, op, b)
                self.assertIs(got, expected) if expected is no else self.assertEqual(got, expected)


class CallsTest(WorldCase):
    source = 'x = [1]\ny = x.append(2)\nz = x\n'

    def test_constructors_and_calls(self):
        f, s, c, no = self.finder, self.scope, self.ctx, self.finder._kNoValue
        cases = [((int,), [('12',)], (12,)), ((int,), [('x',)], ()), ((str,), [(5,)], ('5',)),
                 ((int,), [(1, 2)], ()), ((int,), [()], ()), ((int, float), [('2',)], (2, 2.0)),
                 ((1, 'a'), [()], ()), ((), [(1,)], ()), ((list,), [('ab',)], (['a', 'b'],)),
                 ((bytes,), [(10 ** 12,)], ()), ((bytes,), [(3,)], (b'\0\0\0',)), ((str,), [(10 ** 5000,)], ()), ((str,), [(10 ** 4000,)], (str(10 ** 4000),))]
        for callees, args, expected in cases:
            with self.subTest(callees=callees, args=args):
                self.assertEqual(f._EvaluateCall(callees, args, s, c), expected)
        self.assertEqual(f._DoMethodCall(('ab', 'cd'), '__getitem__', [(0,)], s, c), ('a',))
        self.assertEqual(f._DoMethodCall(('ab',), 'upper', [], s, c), ())
        self.assertEqual(f._DoMethodCall((), '__getitem__', [(0,)], s, c), ())
        self.assertEqual(f._GetSeqOfSingleValueArgLists([(1,), ()]), [[1, no]])
        self.assertIsNone(f._GetSeqOfSingleValueArgLists([(1, 2)]))
        self.assertEqual(f._GetValueTupleListFromAllArgsText('(1, x, nope)', s, c), [(1,), ([1],), ()])
        self.assertEqual(f._GetValueTupleListFromAllArgsText('1, 2', s, c), [])

    def test_copies(self):
        f, s, c, no = self.finder, self.scope, self.ctx, self.finder._kNoValue
        given = ((1, 2), [3], {4: 5}, {6})
        copies = f._DeepCopyValuesTuple(given)
        self.assertEqual(copies, ([3], {4: 5}, {6}))
        for made, original in zip(copies, given[1:]):
            self.assertIsNot(made, original)
        self.assertEqual(f._AfterMutatingMethodCall(([1], [2]), 'append', '(3)', s, c), ([1, 3], [2]))
        self.assertEqual(f._AfterMutatingMethodCall(('a', [1]), 'append', '(2)', s, c), ([1, 2],))
        self.assertEqual(f._AfterMutatingMethodCall(([1],), '', '(2)', s, c), ())
        for existing, name, args, expected in [((1, 2), '.append', [3], [1, 2, 3]), ((1, 2), '.insert', [0, 9], [9, 1, 2]),
                                               ((1, 2), '.insert', ['a', 9], no), ((1, 2), '.pop', [], no),
                                               ((1,), '.extend', ['ab'], [1, 'a', 'b']), ((1,), '.append', [no], no)]:
            with self.subTest(name=name, args=args):
                got = f._AfterListMethodCallSingleValues(existing, name, args)
                self.assertIs(got, expected) if expected is no else self.assertEqual(got, expected)

    def test_a_bound_mutation_leaves_the_receiver(self):
        self.assertEqual(self.finder.FindValues(self.world.term('y'), self.ctx), (None,))
        self.assertEqual(self.finder.FindValues(self.world.term('x'), self.ctx), ([1],))
        self.assertEqual(self.finder.FindValues(self.world.term('z'), self.ctx), ([1],))


class BoundsAndDepthTest(unittest.TestCase):
    def check(self, source, name, expected):
        world = World(source)
        try:
            self.assertEqual(world.values(name), expected)
        finally:
            world.close()

    def test_growth_is_bounded(self):
        self.check("x = 'ab'\n" + 'x += x\n' * 40, 'x', ())
        self.check("x = 'ab'\n" + 'x += x\n' * 5, 'x', ('ab' * 32,))
        self.check('x = [1]\n' + 'x.extend(x)\n' * 40, 'x', ([1] * 2 ** 19,))
        self.check('x = bytes(1000000000000)\n', 'x', ())
        self.check('x = 10\n' + ''.join('x += x\n' for _ in range(30)), 'x', (10 * 2 ** 30,))

    def test_deep_input_raises_or_gives_nothing(self):
        for text in ['(' * 3000 + '1' + ')' * 3000, '-' * 3000 + '1', '[' * 2000 + ']' * 2000]:
            with self.subTest(n=len(text)):
                world = World('pass\n')
                try:
                    f = world.finder()
                    try:
                        got = f._FromExprText(text, world.scope(), world.engine.NewContext())
                    except RecursionError:
                        continue
                    self.assertIn(got, [(), (1,), (-1,)])
                finally:
                    world.close()
        chain = 'x0 = 1\n' + ''.join('x%d = x%d\n' % (i + 1, i) for i in range(1500))
        world = World(chain)
        try:
            try:
                got = world.values('x1500')
            except RecursionError:
                got = None
            self.assertIn(got, [None, (), (1,)])
            self.assertEqual(world.values('x100'), (1,))
        finally:
            world.close()


class SecondaryFilesTest(unittest.TestCase):
    def test_stub_records_win(self):
        from trelbase import location
        world = World('pass\n')  # the parser's manager
        self.addCleanup(world.close)
        a, b, pyi = (location.CreateFromName('/work/fake/' + n) for n in ('a.py', 'b.py', 'b.pyi'))
        items = [(b':tint|0|: 1 :L2', a), (b':tint|0|: 2 :L5', b), (b':tint|0|: 3 :L1', pyi),
                 (b':tint|0|: 4 :L0', pyi), (b':Ox :L9', a)]
        ctx = rf.CInferContext(logger=cf._quickpath.CLogger())
        # The last record replayed decides; x = x meets the values so far.
        cases = [({}, FakeMemo(stubs={pyi}), [4, 3], (3,)), ({}, FakeMemo(), [2], (2,)),
                 ({'ignore_secondary_files': True}, FakeMemo(stubs={pyi}), [1, None], (1,))]
        for options, memo, expected, values in cases:
            with self.subTest(options=options):
                engine = table_engine(a, items, memo, world.engine)
                finder = cf.CValueFinderImpl(engine, **options)
                singles = finder._FindSortedSingles(nf.FullyScopedName(a, '', 'x'), ctx)
                got = [int(s.ibytes[-1:]) if s.kind == ord('t') else None for s in singles]
                self.assertEqual(got, expected)
                self.assertEqual(engine.looked_up, [('x', True)])
                self.assertEqual(finder.FindValues(nf.FullyScopedName(a, '', 'x'), ctx), values)


if __name__ == '__main__':
    unittest.main()
