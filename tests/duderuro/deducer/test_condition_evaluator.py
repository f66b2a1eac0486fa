"""CSimpleConditionEvaluator on a real engine: version conditions against
the configured interpreter, hasattr conditions decided by resolving the
attribute (Resolve stood in for), the lines written for conditions it cannot
decide, the cache per (location, scope name, condition), and bad input."""
import contextlib
import io
import unittest

from deducer_support import EngineEnvironment
from duderuro import deducer
from duderuro import namefacts as nf


class EvaluatorCase(unittest.TestCase):
    version = (3, 12, 1)

    def setUp(self):
        self.env = EngineEnvironment(version_triple=self.version)
        self.addCleanup(self.env.close)
        self.evaluator = self.env.engine._fSimpleConditionEvaluator
        self.resolved = []  # (loc, scope name, text) of each Resolve
        self.defined = {'os.fork', 'os.getpid'}

        def resolve(engine, term, ctx=None):
            self.resolved.append((term.loc, term.scope_name, term.name))
            if term.name in self.defined:
                return {nf.SingleResolvedInfo(b':d', self.env.loc, '', None)}
            return set()

        self.env.stub('Resolve', resolve)

    def evaluate(self, condition, scope_name='', ctx=None):
        """(result, stdout) of one evaluation under a fresh context."""
        own = ctx is None
        ctx = self.env.engine.NewContext() if own else ctx
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = self.evaluator.EvaluateSimpleCondition(self.env.loc, scope_name, condition, ctx)
        if own:
            ctx.Done()
        return result, out.getvalue()


class VersionConditionTest(EvaluatorCase):
    def test_conditions_on_the_configured_version(self):
        bad = 'Bad conditional: {}\n'
        cases = [
            (b'sys.version_info >= (3, 8)', True, ''),
            (b'sys.version_info < (3,)', False, ''),
            (b'not sys.version_info >= (3, 8)', False, ''),
            (b'sys.version_info >= (3, 8) and sys.version_info < (3, 12)', False, ''),
            (b'sys.version_info[0] == 3', True, ''),
            (b'sys.version_info[:2] >= (3, 12)', True, ''),
            (b"sys.version_info >= (3, 12, 1, 'final')", False, ''),
            (b'sys.version_info == [3, 12, 1]', False, ''),
            (b'sys.version_info >= [3, 8]', False, bad.format('sys.version_info >= [3, 8]')),
            (b'sys.version_info >= (3,) and len(x) > 1', False,
             bad.format('sys.version_info >= (3,) and len(x) > 1')),
            (b"sys.version_info >= (3,) or '\xc3\xa9' == 1", True, ''),
            (b'sys.version_info > (3, \xff)', False, bad.format('sys.version_info > (3, \\xff)')),
        ]
        for condition, expected, out in cases:
            with self.subTest(condition=condition):
                result = self.evaluate(condition)
                self.assertIs(result[0], expected)
                self.assertEqual(result[1], out)
        self.assertEqual(self.resolved, [])

    def test_the_version_is_read_from_the_location_memo(self):
        for version, expected in (((3, 7, 0), False), ((3, 8, 0), True), ((2, 7, 18), False)):
            with self.subTest(version=version):
                env = EngineEnvironment(version_triple=version)
                self.addCleanup(env.close)
                ev = env.engine._fSimpleConditionEvaluator
                ctx = env.engine.NewContext()
                self.assertIs(ev.EvaluateSimpleCondition(env.loc, '', b'sys.version_info >= (3, 8)', ctx), expected)
                ctx.Done()


class PlatformConditionTest(EvaluatorCase):
    def test_conditions_on_the_configured_platform(self):
        bad = 'Bad conditional: {}\n'
        cases = [
            (b"sys.platform == 'linux'", True, ''),
            (b'sys.platform != "win32"', True, ''),
            (b'sys.platform == "win32"', False, ''),
            (b'not sys.platform == "win32"', True, ''),
            (b"sys.platform == 'linux' and sys.version_info >= (3, 9)", True, ''),
            (b"sys.platform == 'linux' and sys.version_info >= (3, 13)", False, ''),
            (b"sys.platform.startswith('linux')", False, bad.format("sys.platform.startswith('linux')")),
            (b"sys.platform < 'm'", True, ''),
        ]
        for platform in ('linux', None):
            self.env.factory.fPyConfig.platform = platform
            self.evaluator._fEvaluationCache.Clear()
            for condition, expected, out in cases:
                with self.subTest(platform=platform, condition=condition):
                    if platform is None:
                        # Without a platform it is the absent value: never equal, not ordered.
                        expected, out = {b'sys.platform != "win32"': (True, ''),
                                         b'not sys.platform == "win32"': (True, ''),
                                         b"sys.platform < 'm'": (False, bad.format("sys.platform < 'm'")),
                                         }.get(condition, (False, out))
                    self.assertEqual(self.evaluate(condition), (expected, out))
        self.assertEqual(self.resolved, [])


class NoVersionTest(EvaluatorCase):
    version = None

    def test_without_a_configured_version(self):
        cases = [
            (b'sys.version_info >= (3,)', False, 'Bad conditional: sys.version_info >= (3,)\n'),
            (b'sys.version_info != (3,)', True, ''),
            (b'sys.version_info != (2,) or sys.version_info < (3,)', True, ''),
        ]
        for condition, expected, out in cases:
            with self.subTest(condition=condition):
                self.assertEqual(self.evaluate(condition), (expected, out))


class HasattrConditionTest(EvaluatorCase):
    def test_decided_by_resolving_the_attribute(self):
        cases = [
            (b"hasattr(os, 'fork')", True, 'os.fork'),
            (b'hasattr(os, "getpid")', True, 'os.getpid'),
            (b"hasattr(os, 'spawn')", False, 'os.spawn'),
            (b"(hasattr(os, 'fork'))", True, 'os.fork'),
            (b"not hasattr(os, 'fork')", False, 'os.fork'),
            (b"not hasattr(os, 'spawn')", True, 'os.spawn'),
            (b"(not hasattr(sys, 'fork'))", True, 'sys.fork'),
        ]
        for condition, expected, text in cases:
            with self.subTest(condition=condition):
                del self.resolved[:]
                self.assertEqual(self.evaluate(condition, 'C|0|'), (expected, ''))
                self.assertEqual(self.resolved, [(self.env.loc, 'C|0|', text)])

    def test_undecided_tests_are_false_with_a_line(self):
        # An undecided inner test counts as false after a `not` as well.
        for condition in (b"hasattr(os.path, 'x')", b'hasattr(os, name)', b'hasattr(os)', b"hasattr(os, b'fork')",
                          b"not hasattr(os.path, 'x')", b'not hasattr(os)', b"hasattr(os, 'fork') and x",
                          b"x or hasattr(os, 'fork')"):
            with self.subTest(condition=condition):
                self.assertEqual(self.evaluate(condition),
                                 (False, 'Unsupported hasattr condition: {!r}\n'.format(condition)))
        self.assertEqual(self.resolved, [])

    def test_other_conditions_are_unsupported(self):
        for condition in (b'TYPE_CHECKING', b"os.name == 'nt'", b''):
            with self.subTest(condition=condition):
                self.assertEqual(self.evaluate(condition), (False, 'Unsupported condition: {!r}\n'.format(condition)))

    def test_eval_hasattr_on_tokens(self):
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        loc = self.env.loc
        cases = [
            (['hasattr', '(', 'os', ',', "'fork'", ')'], True),
            (['hasattr', '(', 'os', ',', "'nofork'", ')'], False),
            (['hasattr', '(', 'os', ',', 'name', ')'], None),
            (['hasattr', '(', 'os', ')'], None),
            (['hasattr', 'os', 'os', ',', "'fork'", ')'], None),
            (['hasattr', '(', 'os', ',', "'fork'", ']'], None),
            (['getattr', '(', 'os', ',', "'fork'", ')'], None),
            (['hasattr', '(', 1, ',', "'fork'", ')'], None),
        ]
        for toks, expected in cases:
            with self.subTest(toks=toks):
                self.assertIs(self.evaluator._EvalHasattr(toks, loc, '', ctx), expected)


class CacheTest(EvaluatorCase):
    def test_one_evaluation_per_location_scope_and_condition(self):
        self.assertEqual(self.evaluate(b"hasattr(os, 'fork')", 'f|0|'), (True, ''))
        self.assertEqual(self.evaluate(b"hasattr(os, 'fork')", 'f|0|'), (True, ''))
        self.assertEqual(len(self.resolved), 1)
        self.assertEqual(self.evaluate(b"hasattr(os, 'fork')", 'g|0|'), (True, ''))
        self.assertEqual(len(self.resolved), 2)
        self.assertEqual(self.evaluate(b"not hasattr(os, 'fork')", 'g|0|'), (False, ''))
        self.assertEqual(len(self.resolved), 3)
        # A bad condition's false is kept too: its line is written once.
        first = self.evaluate(b'sys.version_info >= [3]')
        second = self.evaluate(b'sys.version_info >= [3]')
        self.assertEqual((first[1], second[1]), ('Bad conditional: sys.version_info >= [3]\n', ''))
        self.assertEqual((first[0], second[0]), (False, False))

    def test_the_uncached_evaluation_asks_every_time(self):
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        for _ in range(2):
            self.assertIs(self.evaluator._EvaluateSimpleConditionImpl(self.env.loc, '', b"hasattr(os, 'fork')", ctx),
                          True)
        self.assertEqual(len(self.resolved), 2)


class ConditionalItemsTest(EvaluatorCase):
    def test_the_result_iterator_skips_items_whose_condition_is_false(self):
        compound = (b':I(sys.version_info >= (3, 8)) :cA|0|;:I(sys.version_info < (3,)) :cB|0|;'
                    b':I(not sys.version_info < (3,)) :dC|0|;:I(hasattr(os, \'fork\')) :cD|0|;'
                    b':I(hasattr(os, \'spawn\')) :cE|0|;:I(TYPE_CHECKING) :cF|0|;:cG|0|')
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            it = self.env.engine.SingleResolvedIter(compound, self.env.loc, 'S|0|', None, ctx)
            found = [s.ibytes for s in it]
            it.Done()
        self.assertEqual(found, [b':cA|0|', b':dC|0|', b':cD|0|', b':cG|0|'])
        self.assertEqual(out.getvalue(), "Unsupported condition: b'(TYPE_CHECKING)'\n")
        self.assertEqual(sorted(text for _, _, text in self.resolved), ['os.fork', 'os.spawn'])


class BadInputTest(EvaluatorCase):
    def test_wrong_argument_types(self):
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        loc = self.env.loc
        ev = self.evaluator
        for call in (lambda: ev.EvaluateSimpleCondition(loc, 1, b'x', ctx),
                     lambda: ev.EvaluateSimpleCondition(loc, '', 'sys.version_info', ctx),
                     lambda: ev.EvaluateSimpleCondition(loc, '', b'x', object()),
                     lambda: ev._EvaluateSimpleConditionImpl(loc, b'', b'x', ctx),
                     lambda: ev._EvalHasattr(('hasattr',), loc, '', ctx),
                     lambda: ev._EvalHasattr([], loc, 3, ctx)):
            with self.assertRaises(TypeError):
                call()
        with self.assertRaises(TypeError):
            ev.EvaluateSimpleCondition(loc, '', b'x')
        with self.assertRaises(AttributeError):
            ev.EvaluateSimpleCondition(loc, '', b'x', None)

    def test_an_evaluator_without_an_engine(self):
        ev = deducer.CSimpleConditionEvaluator(None)
        self.addCleanup(ev.destroy)
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        with contextlib.redirect_stdout(io.StringIO()) as out:
            self.assertIs(ev.EvaluateSimpleCondition(self.env.loc, '', b'TYPE_CHECKING', ctx), False)
        self.assertEqual(out.getvalue(), "Unsupported condition: b'TYPE_CHECKING'\n")
        for condition in (b'sys.version_info >= (3,)', b"hasattr(os, 'fork')"):
            with self.assertRaises(AttributeError):
                ev._EvaluateSimpleConditionImpl(self.env.loc, '', condition, ctx)

    def test_an_error_hands_the_sub_context_back(self):
        def failing(engine, term, ctx=None):
            raise KeyError('resolution failed')

        self.env.stub('Resolve', failing)
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        with self.assertRaises(KeyError):
            self.evaluator.EvaluateSimpleCondition(self.env.loc, '', b"hasattr(os, 'fork')", ctx)
        # The context is usable afterwards and the failure was not cached.
        self.env.stub('Resolve', lambda engine, term, ctx=None: set())
        self.assertEqual(self.evaluate(b"hasattr(os, 'fork')", ctx=ctx), (False, ''))


if __name__ == '__main__':
    unittest.main()
