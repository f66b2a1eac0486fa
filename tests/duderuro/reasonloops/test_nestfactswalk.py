"""CNestFactsIter's walk from a leaf scope outward: the leaf, the enclosing
scopes that have records, the pending extras, the module scope and the
builtins module, with the flags that say which names and type parameters of
each step count."""
import unittest

from duderuro import reasonloops as rl
from reasonloops_support import END, FakeEngine, FakeMemo, loc, new_context, record, walk

F = loc('f.py')
FALLBACK = loc('f.pyi')
BUILTINS = loc('builtins.pyi')
PKG = loc('pkg/__init__.py')


def engine(records, **kw):
    kw.setdefault('memo', FakeMemo(builtins=BUILTINS))
    return FakeEngine({(r.loc, r.key.for_scope): r for r in records}, **kw)


def scopes(steps):
    """(scope name or None, names, type parameters, def-line def) per step."""
    return [(None if r is None else r.key.for_scope, n, t, d) for r, n, t, d in steps]


class WalkOrderTest(unittest.TestCase):
    def test_method_class_module_builtins(self):
        e = engine([record(F, ''), record(F, 'C|0|', kind='c'), record(F, 'C|0|.m|0|', kind='m'),
                    record(BUILTINS, '')])
        got = walk(rl.NestFactsIter(F, 'C|0|.m|0|', e, None, True, False))
        self.assertEqual(scopes(got), [('C|0|.m|0|', True, True, False), ('C|0|', False, True, False),
                                       ('', True, False, False), ('', True, False, False)])
        self.assertIs(got[3][0].loc, BUILTINS)

    def test_nested_classes_keep_their_names(self):
        e = engine([record(F, ''), record(F, 'C|0|', kind='c'), record(F, 'C|0|.D|0|', kind='c')])
        got = walk(rl.NestFactsIter(F, 'C|0|.D|0|', e, None, False, False))
        self.assertEqual(scopes(got), [('C|0|.D|0|', True, True, False), ('C|0|', True, True, False),
                                       ('', True, False, False)])

    def test_def_seen_on_the_way_hides_outer_class_names(self):
        # a class inside a def inside a class: the def is met one step
        # before it is yielded, so the outer class contributes no names
        e = engine([record(F, ''), record(F, 'C|0|', kind='c'), record(F, 'C|0|.f|0|'),
                    record(F, 'C|0|.f|0|.D|0|', kind='c')], defs={'C|0|.f|0|'})
        got = walk(rl.NestFactsIter(F, 'C|0|.f|0|.D|0|', e, None, False, False))
        self.assertEqual(scopes(got), [('C|0|.f|0|.D|0|', True, True, False), ('C|0|.f|0|', True, True, False),
                                       ('C|0|', False, True, False), ('', True, False, False)])

    def test_enclosing_scopes_without_records_are_passed_over(self):
        e = engine([record(F, ''), record(F, 'f|0|.g|0|.h|0|', kind='d')])
        got = walk(rl.NestFactsIter(F, 'f|0|.g|0|.h|0|', e, None, False, False))
        self.assertEqual(scopes(got), [('f|0|.g|0|.h|0|', True, True, False), ('', True, False, False)])
        self.assertIn(('GetNestFacts', F, 'f|0|.g|0|'), e.asked)
        self.assertIn(('GetNestFacts', F, 'f|0|'), e.asked)

    def test_leaf_without_record(self):
        e = engine([record(F, ''), record(BUILTINS, '')])
        it = rl.NestFactsIter(F, 'C|0|.m|0|', e, None, True, False)
        self.assertIsNone(it.GetNext())
        self.assertEqual((it.fCurrIncludeNames, it.fCurrIncludeTypeParams), (True, False))
        self.assertIs(it.GetNext(), END)
        self.assertEqual([a[2] for a in e.asked if a[0] == 'GetNestFacts'], ['C|0|.m|0|'])
        it.Done()

    def test_def_line_leaf(self):
        leaf = 'C|0|.<def-line-m>|0|'
        e = engine([record(F, ''), record(F, 'C|0|', kind='c'), record(F, leaf)])
        it = rl.NestFactsIter(F, leaf, e, None, False, False)
        self.assertTrue(it.fLeafIsDefLine)
        self.assertFalse(it.fLeafIsClass)
        self.assertEqual(scopes(walk(it)), [(leaf, True, True, False), ('C|0|', True, True, False),
                                            ('', True, False, False)])

    def test_leaf_without_index_walks_every_definition(self):
        e = engine([record(F, ''), record(F, 'C|0|', kind='c'), record(F, 'C|0|.f|0|', kind='m'),
                    record(F, 'C|0|.f|1|', kind='m')])
        got = walk(rl.NestFactsIter(F, 'C|0|.f', e, None, False, False))
        self.assertEqual(scopes(got), [('C|0|.f|0|', True, True, False), ('C|0|', False, True, False),
                                       ('C|0|.f|1|', True, False, False), ('', True, False, False)])

    def test_fallback_location(self):
        e = engine([record(FALLBACK, 'g|0|', kind='d'), record(FALLBACK, ''), record(FALLBACK, 'f|0|', kind='d')])
        got = walk(rl.NestFactsIter(F, 'f|0|.g|0|', e, None, False, False, fallback_leaf_loc=FALLBACK))
        # the leaf is not in the fallback; the enclosing f is looked up in F only
        self.assertEqual(scopes(got), [(None, True, False, False)])
        got = walk(rl.NestFactsIter(F, 'g|0|', e, None, False, False, fallback_leaf_loc=FALLBACK))
        self.assertEqual(scopes(got), [('g|0|', True, True, False), ('', True, False, False)])
        self.assertTrue(all(r.loc is FALLBACK for r, _, _, _ in got))
        e2 = engine([record(FALLBACK, 'f|0|.g|0|', kind='d'), record(FALLBACK, 'f|0|', kind='d')])
        got = walk(rl.NestFactsIter(F, 'f|0|.g|0|', e2, None, False, False, fallback_leaf_loc=FALLBACK))
        self.assertEqual(scopes(got), [('f|0|.g|0|', True, True, False), (None, False, False, False)])

    def test_leaf_only_and_builtins_switches(self):
        star = record(F, 'f|0|', {'*': b':fmissing *'}, kind='d')
        e = engine([record(F, ''), star, record(BUILTINS, '')])
        ctx = new_context()
        self.assertEqual(scopes(walk(rl.NestFactsIter(F, 'f|0|', e, ctx, True, False, True))),
                         [('f|0|', True, True, False), (None, True, False, False)])
        # the leaf in the builtins module: no builtins step after its module
        e = engine([record(BUILTINS, ''), record(BUILTINS, 'len|0|', kind='d')])
        self.assertEqual(scopes(walk(rl.NestFactsIter(BUILTINS, 'len|0|', e, None, True, False))),
                         [('len|0|', True, True, False), ('', True, False, False)])

    def test_module_of_init_file_without_record(self):
        pkg_record = record(PKG, '<dir>', {'mod': b':M'})
        e = engine([record(BUILTINS, '')], memo=FakeMemo(builtins=BUILTINS, packages={PKG: pkg_record}))
        got = walk(rl.NestFactsIter(PKG, '', e, None, True, False))
        self.assertEqual([r for r, _, _, _ in got[:2]], [pkg_record, None])
        self.assertEqual(got[2][0].loc, BUILTINS)
        self.assertEqual(len(got), 3)

    def test_after_the_end(self):
        e = engine([record(F, '')])
        it = rl.NestFactsIter(F, '', e, None, False, False)
        self.assertEqual(len(list(it)), 1)
        for _ in range(2):
            self.assertIs(it.GetNext(), END)
            self.assertIsNone(it.fCurrNestFacts)
            self.assertEqual((it.fCurrIncludeNames, it.fCurrIncludeTypeParams, it.fCurrIsDefLineScope),
                             (False, False, False))
            self.assertIsNone(it.fLeafLoc)
        it.Done()


class ReentryTest(unittest.TestCase):
    """An engine that hands the iterator back while the iterator is asking
    it something: the walk goes on over the reset fields or raises, and
    nothing it was using is freed under it."""

    def test_done_from_inside_the_engine(self):
        class HandingBack(FakeEngine):
            def GetNestFacts(self, where, scope_name, ctx=None, primary_only=False):
                if self.walk is not None and scope_name != 'C|0|.m|0|':
                    walk, self.walk = self.walk, None
                    walk.Done()
                return super().GetNestFacts(where, scope_name, ctx, primary_only)

        records = [record(F, ''), record(F, 'C|0|', {'*': b':fb *'}, kind='c'), record(F, 'C|0|.m|0|', kind='m')]
        e = HandingBack({(r.loc, r.key.for_scope): r for r in records}, memo=FakeMemo(builtins=BUILTINS))
        for leaf in ('C|0|.m|0|', 'C|0|.m'):
            with self.subTest(leaf=leaf):
                e.walk = None
                it = rl.NestFactsIter(F, leaf, e, new_context(), True, False)
                e.walk = it
                steps = []
                try:
                    for _ in range(10):
                        r = it.GetNext()
                        if r is END:
                            break
                        steps.append(r)
                except (AttributeError, TypeError):
                    pass
                self.assertLessEqual(len(steps), 4)
                rl.NestFactsIter(None, None, None, None, False, False)  # the pooled one back out

    def test_done_from_inside_the_record_maker(self):
        from reasonloops_support import FakeTypingSupport

        class HandingBack(FakeEngine):
            def _SingleResolvedInfo(self, ibytes, where, scope_name, condition=None, pop_leading=True):
                if self.it is not None:
                    it, self.it = self.it, None
                    it.Done()
                return super()._SingleResolvedInfo(ibytes, where, scope_name, condition, pop_leading)

        e = HandingBack(memo=FakeMemo(), typing_support=FakeTypingSupport({}))
        it = rl.SingleResolvedIter(b'a;b;c', F, 'S', e, None)
        e.it = it
        first = it.GetNext()
        self.assertEqual(first.ibytes, b'a')
        self.assertIs(it.GetNext(), END)  # handed back: cleared
        self.assertIs(rl.ClearedSingleResolvedIter(), it)


class OperationsTest(unittest.TestCase):
    def test_is_def_scope(self):
        e = engine([], defs={'g|0|'})
        it = rl.NestFactsIter(None, None, e, None, False, False)
        it._Init(F, 'x', e, None, False, False, False, False, None)
        # (record, expected)
        cases = [(record(F, 'f|0|', kind='d'), True), (record(F, 'C|0|', kind='c'), False),
                 (record(F, 'C|0|.m|0|', kind='U'), True), (record(F, 'g|0|'), True), (record(F, 'h|0|'), False)]
        for r, expected in cases:
            with self.subTest(scope=r.key.for_scope):
                self.assertIs(it._IsDefScope(r), expected)
        with self.assertRaises(TypeError):
            it._IsDefScope('f|0|')
        it.Done()

    def test_next_scope(self):
        e = engine([record(F, 'a|0|', kind='c')], memo=FakeMemo(builtins=BUILTINS))
        it = rl.NestFactsIter(F, 'a|0|.b|0|.c|0|', e, None, True, False)
        self.assertEqual(it._GetNextScope('a|0|.b|0|.c|0|', None)[0], 'a|0|')
        self.assertEqual(it._GetNextScope('a|0|', None), ('', None))
        self.assertEqual(it._GetNextScope('', None), ('<builtins>', None))
        self.assertEqual(it._GetNextScope('<builtins>', None), (None, None))
        for bad in ((), ('a',), ('a', None, None)):
            with self.subTest(args=bad), self.assertRaises(TypeError):
                it._GetNextScope(*bad)
        it.Done()

    def test_engine_and_context_classes(self):
        for engine_arg, ctx in ((object(), None), (None, object())):
            with self.subTest(engine=engine_arg, ctx=ctx), self.assertRaises(TypeError):
                rl.NestFactsIter(F, '', engine_arg, ctx, False, False)


if __name__ == '__main__':
    unittest.main()
