"""The instance-scope list of a class (its own instance record, then its
bases' in the details store's order), its cache keyed by file and instance
scope, the recursion guard, the messages about incomplete lists, and the two
small fronts AllBasesResolved and NestFactsIter. The details store is stood
in for by a small fake that answers from a table of class details."""
import contextlib
import io
import unittest

import dcprobe
from deducer_support import EngineEnvironment, RecordingCache, recording_logger, record
from duderuro import namefacts as nf
from duderuro import nestfacts, reasonloops
from trelbase import location

OTHER_URL = 'file:///src/pkg/other.py'
OPTIMIZED_TOO = True


class Details:
    """Class details as the store gives them."""

    def __init__(self, loc, scope_name, bases=(), all_resolved=True):
        self.fDefinedScopeName = scope_name
        self.fPrimarySingle = nf.SingleResolvedInfo(b':c' + scope_name.encode(), loc, '', None)
        self.fAllBaseDetailsList = tuple(bases)
        self.fAllBasesResolved = all_resolved


class DetailsStore:
    """Answers GetClassDetails and GetDetails by (loc, scope name); `hook`,
    when set, runs on each question before it is answered."""

    def __init__(self):
        self.table = {}
        self.calls = []
        self.hook = None

    def answer(self, question, x, ctx):
        self.calls.append((question, x, ctx))
        if self.hook:
            self.hook(x, ctx)
        key = (x.loc, x.name) if isinstance(x, nf.CScope) else x
        return self.table.get(key)

    def GetClassDetails(self, x, ctx):
        return self.answer('GetClassDetails', x, ctx)

    def GetDetails(self, x, ctx):
        return self.answer('GetDetails', x, ctx)

    def destroy(self):
        pass


class InstanceScopeListTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        self.other_loc = location.CreateFromUrl(OTHER_URL)
        self.store = DetailsStore()
        dcprobe.SetField(env.engine, '_fDetailsStore', self.store)
        self.records = env.manager.fInfoCache.records
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def inst_record(self, loc, cls_name):
        rec = record(loc, cls_name + ':', b'')
        self.records[(loc, cls_name + ':')] = rec
        return rec

    def cls(self, loc, name, bases=(), with_record=True):
        details = Details(loc, name, bases)
        self.store.table[(loc, name)] = details
        return details, (self.inst_record(loc, name) if with_record else None)

    def build(self, name, fallback=None, ctx=None):
        return self.env.engine._BuildInstanceScopeList(self.env.loc, name, fallback, ctx or self.ctx)

    def test_lists_by_shape(self):
        env, other = self.env, self.other_loc
        b1, r1 = self.cls(other, 'B1|0|')
        b3, r3 = self.cls(env.loc, 'B3|0|')
        nb, _ = self.cls(other, 'NoRec|0|', with_record=False)
        _, plain = self.cls(env.loc, 'Plain|0|')
        self.cls(env.loc, 'Bare|0|', with_record=False)
        _, mixed = self.cls(env.loc, 'Mixed|0|', bases=(b1, None, b3, nb))
        cases = [
            ('Plain|0|:', [plain]),
            ('Bare|0|:', [None]),
            ('Mixed|0|:', [mixed, r1, None, r3, None]),
            ('Unknown|0|:', []),
        ]
        self.env.stub('Resolve', lambda engine, term, ctx=None: set())
        for name, expected in cases:
            with self.subTest(name=name):
                got = self.build(name)
                self.assertEqual(len(got), len(expected))
                for g, e in zip(got, expected):
                    self.assertIs(g, e)

    def test_fallback_location_gives_the_details(self):
        _, rec = self.cls(self.other_loc, 'F|0|')
        self.env.stub('Resolve', lambda engine, term, ctx=None: set())
        self.assertEqual(self.build('F|0|:', fallback=self.other_loc), [rec])
        questions = [(q, x.loc, x.name) for q, x, _ in self.store.calls]
        self.assertEqual(questions, [('GetClassDetails', self.env.loc, 'F|0|'),
                                     ('GetDetails', self.other_loc, 'F|0|')])

    def test_an_imported_class_is_resolved_by_name(self):
        _, rec = self.cls(self.other_loc, 'Imp|0|')
        asked = []

        def resolve(engine, term, ctx=None):
            asked.append((term.loc, term.scope_name, term.name))
            return {nf.SingleResolvedInfo(b':tint|0|', self.other_loc, '', None),
                    nf.SingleResolvedInfo(b':cImp|0|', self.other_loc, '', None)}

        self.env.stub('Resolve', resolve)
        self.assertEqual(self.build('Imp|0|:'), [rec])
        self.assertEqual(len(asked), 1)
        self.assertEqual(asked[0][0], self.env.loc)
        self.assertEqual(nf.FullyScopedForScopeName(self.env.loc, 'Imp'),
                         nf.FullyScopedName(asked[0][0], asked[0][1], asked[0][2]))

    def test_a_leaf_that_is_no_instance_scope(self):
        # Refused with assertions on; without them the list is built anyway.
        self.env.stub('Resolve', lambda engine, term, ctx=None: set())
        for name in ('C|0|', ':'):
            with self.subTest(name=name):
                if __debug__:
                    with self.assertRaises(AssertionError):
                        self.build(name)
                else:
                    self.assertIsInstance(self.build(name), list)

    def test_cached_by_file_and_scope_whatever_the_fallback(self):
        _, rec = self.cls(self.env.loc, 'C|0|')
        engine = self.env.engine
        first = engine._GetInstanceScopeList(self.env.loc, 'C|0|:', None, self.ctx)
        again = engine._GetInstanceScopeList(self.env.loc, 'C|0|:', self.other_loc, self.ctx)
        self.assertEqual(first, [rec])
        self.assertIs(again[0], rec)
        self.assertEqual(len(self.store.calls), 1)
        # An ignoring context builds anew.
        ignoring = engine.NewContext()
        ignoring.fIgnoreCache = True
        engine._GetInstanceScopeList(self.env.loc, 'C|0|:', None, ignoring)
        ignoring.Done()
        self.assertEqual(len(self.store.calls), 2)

    def test_merged_records_are_dependencies(self):
        env = self.env
        base, base_rec = self.cls(self.other_loc, 'B|0|')
        _, rec = self.cls(env.loc, 'C|0|', bases=(base,))
        part = record(self.other_loc, 'Mix|0|:', b'')
        nestfacts.MergeNestFactsSeq(base_rec, [part], [])
        engine = env.engine
        engine._GetInstanceScopeList(env.loc, 'C|0|:', None, self.ctx)
        term = nf.FullyScopedForScopeName(env.loc, 'C|0|:')
        scopes = engine._fInstanceScopeListCache._fScopeDependentCache.LookupInCache(term)[1]
        for key in rec.merged_keys | base_rec.merged_keys:
            self.assertIn((key.for_loc, key.for_scope), scopes)
        self.assertIn((self.other_loc, 'Mix|0|:'), scopes)
        # A change to the merged record drops the list.
        engine._fInstanceScopeListCache._fScopeDependentCache.InvalidateScopes(self.other_loc, {'Mix|0|:'}, set())
        engine._GetInstanceScopeList(env.loc, 'C|0|:', None, self.ctx)
        self.assertEqual(sum(1 for q, x, _ in self.store.calls if x.name == 'C|0|'), 2)

    def test_a_nested_request_for_the_same_scope_is_recursive(self):
        _, rec = self.cls(self.env.loc, 'C|0|')
        engine = self.env.engine
        inner = []

        def hook(x, ctx):
            if not inner:
                nested = ctx.SubContext()
                inner.append(engine._GetInstanceScopeList(self.env.loc, 'C|0|:', None, nested))
                inner.append(nested.fReasonIncomplete)
                inner.append(ctx.fIncomplete)
                nested.Done()

        self.store.hook = hook
        got = engine._GetInstanceScopeList(self.env.loc, 'C|0|:', None, self.ctx)
        self.assertEqual(got, [rec])
        # The inner context is marked; the building one, which resolves the
        # term, is not, and neither is the caller.
        self.assertEqual(inner, [None, 'recursive-inference', False])
        self.assertFalse(self.ctx.fIncomplete)

    def test_incomplete_build_is_isolated_from_the_caller(self):
        _, rec = self.cls(self.env.loc, 'C|0|')
        self.store.hook = lambda x, ctx: ctx.MarkAsIncomplete('unresolved-base-class')
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            got = self.env.engine._GetInstanceScopeList(self.env.loc, 'C|0|:', None, self.ctx)
        self.assertEqual(got, [rec])
        self.assertFalse(self.ctx.fIncomplete)
        expected = ['  Returned info_list for C|0|: is incomplete unresolved-base-class', '    needs_scan_dict: None']
        self.assertEqual(out.getvalue().splitlines(), expected if __debug__ else [])
        # Kept with its reason: a hit hands the reason on.
        self.env.engine._GetInstanceScopeList(self.env.loc, 'C|0|:', None, self.ctx)
        self.assertEqual(self.ctx.fReasonIncomplete, 'unresolved-base-class')
        self.assertEqual(len(self.store.calls), 1)

    def test_empty_list_line(self):
        self.env.stub('Resolve', lambda engine, term, ctx=None: set())
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(self.env.engine._GetInstanceScopeList(self.env.loc, 'Gone|0|:', None, self.ctx), [])
        self.assertEqual(out.getvalue(), '  Empty info list for Gone|0|:\n' if __debug__ else '')

    def test_incomplete_messages_through_the_logger(self):
        engine = self.env.engine
        self.cls(self.env.loc, 'C|0|')
        cases = [
            ('out-of-time', None, ['  info_list for C|0|: is incomplete because time ran out']),
            ('cannot-scan', {('x', 'y')}, ['  info_list for C|0|: is incomplete cannot scan and the following need '
                                           "to be scanned\n    ('x', 'y')"]),
            ('unresolved-base-class', None, []),
        ]
        for reason, needs, expected in cases:
            for logger in (recording_logger(), None):
                with self.subTest(reason=reason, logger=logger):
                    self.store.calls.clear()

                    def hook(x, ctx, reason=reason, needs=needs):
                        if needs:
                            ctx.fNeedsScan = set(needs)
                        ctx.MarkAsIncomplete(reason)

                    self.store.hook = hook
                    dcprobe.SetField(engine, 'fLog', logger)
                    ctx = engine.NewContext()
                    ctx.fIgnoreCache = True
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        engine._GetInstanceScopeList(self.env.loc, 'C|0|:', None, ctx)
                    ctx.Done()
                    if logger is not None:
                        self.assertEqual(logger.lines, expected)
                    printed = out.getvalue().splitlines()
                    for text in expected:
                        self.assertEqual(__debug__, all(line in printed for line in text.split('\n')))

    def test_bad_arguments(self):
        engine = self.env.engine
        for args in [(self.env.loc, b'C|0|:', None, self.ctx), (self.env.loc, 'C|0|:', None, 'ctx')]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    engine._BuildInstanceScopeList(*args)
                with self.assertRaises(TypeError):
                    engine._GetInstanceScopeList(*args)


class FrontsTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        self.store = DetailsStore()
        dcprobe.SetField(self.env.engine, '_fDetailsStore', self.store)

    def test_all_bases_resolved(self):
        engine, loc = self.env.engine, self.env.loc
        self.store.table['whole'] = Details(loc, 'A|0|')
        self.store.table['partial'] = Details(loc, 'B|0|', all_resolved=False)
        for asked, expected in [('whole', True), ('partial', False), ('missing', False)]:
            with self.subTest(asked=asked):
                self.assertIs(engine.AllBasesResolved(asked), expected)
                ctx = engine.NewContext()
                self.assertIs(engine.AllBasesResolved(asked, ctx), expected)
                self.assertIs(self.store.calls[-1][2], ctx)
                ctx.Done()

    def test_nest_facts_iter(self):
        env = self.env
        records = env.manager.fInfoCache.records
        module = records[(env.loc, '')] = record(env.loc, '', b'')
        builtins = records[(env.builtins_loc, '')] = record(env.builtins_loc, '', b'')
        func = records[(env.loc, 'f|0|')] = record(env.loc, 'f|0|', b':df|0|()')

        def walk(*args, **kwargs):
            it = env.engine.NestFactsIter(*args, **kwargs)
            self.assertIsInstance(it, reasonloops.CNestFactsIter)
            seen = []
            while True:
                rec = it.GetNext()
                if rec is reasonloops.kExhaustedIterValue:
                    break
                if rec is not None:
                    seen.append(rec)
            it.Done()
            return seen

        self.assertEqual(walk(env.loc, 'f|0|', False), [func, module, builtins])
        self.assertEqual(walk(env.loc, 'f|0|', False, include_builtins=False), [func, module])
        self.assertEqual(walk(env.loc, 'f|0|', False, True), [func])
        ctx = env.engine.NewContext()
        self.assertEqual(walk(env.loc, '', 0, ctx=ctx), [module, builtins])
        ctx.Done()
        with self.assertRaises(TypeError):
            env.engine.NestFactsIter(env.loc, 'f|0|', False, False, True, 'ctx')


if __name__ == '__main__':
    unittest.main()
