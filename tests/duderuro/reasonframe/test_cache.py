"""CContextAwareCache: which results are kept, what a hit hands on to the
receiving context, and the cache's life as a CDestroyable."""
import unittest

import rfprobe
from duderuro import reasonframe as rf
from duderuro.nestfacts import CScopeDependantCache
from trelbase.destroyable import CDestroyable

from reasonframe_support import LOGGER_KINDS, chain, context, fake_clock, states, term

OPTIMIZED_TOO = True

SCOPES = {('loc', 'a|0|'), ('loc', 'b|0|')}


def computed(kind, reason=None, scopes=SCOPES, start=100.0):
    """A sub-context that saw `scopes`, recorded one step and is incomplete
    for `reason` (complete for None)."""
    with fake_clock(start):
        ctx = context(kind, whole_expr=term('k'))
    for loc, name in scopes:
        ctx.AddScopeSeen(loc, name)
    ctx.AddResolutionStep(term('k'), {'r'})
    if reason:
        ctx.MarkAsIncomplete(reason)
    return ctx


class KeepAndDropTest(unittest.TestCase):
    def test_rules(self):
        budget = rf.kMaxInferenceTime
        cases = [
            # (reason, seconds since the sub-context started, kept)
            (None, 0.0, True),
            ('too-many-terms', 0.0, True),
            ('missing-import-star', 0.0, True),
            ('unresolved-base-class', 0.0, True),
            ('a caller reason', 0.0, True),
            ('recursive-inference', 0.0, False),
            ('cannot-scan', 0.0, False),
            ('out-of-time', 0.4 * budget, False),
            ('out-of-time', 0.5 * budget, True),
            ('out-of-time', 0.6 * budget, True),
        ]
        for kind in LOGGER_KINDS:
            for reason, elapsed, kept in cases:
                with self.subTest(kind=kind, reason=reason, elapsed=elapsed):
                    cache = rf.CContextAwareCache('test', 10)
                    cache.StoreCachedResult('key', 'older', computed(kind))
                    sub = computed(kind, reason)
                    with fake_clock(100.0 + elapsed):
                        cache.StoreCachedResult('key', {'r'}, sub)
                    found = cache.FindCachedResult('key', None, 'missing')
                    self.assertEqual(found, {'r'} if kept else 'missing')

    def test_stored_entry(self):
        cache = rf.CContextAwareCache('test', 10)
        sub = computed('off', 'too-many-terms')
        cache.StoreCachedResult('key', {'r'}, sub)
        value, scopes = cache._fScopeDependentCache.LookupInCache('key')
        # the last item: the terms along the computing context's chain
        self.assertEqual(value, ({'r'}, ((term('k'), {'r'}, ()),), 'too-many-terms', 1))
        self.assertEqual(scopes, frozenset(SCOPES))
        cache.StoreCachedResult('other', 1, sub, ignore_scopes_seen=True)
        self.assertEqual(cache._fScopeDependentCache.LookupInCache('other')[1], frozenset())

    def test_out_of_time_rule_reads_the_budget(self):
        # With a budget of 0.5 s: 0.2 s is dropped, 0.3 s kept, and a hit
        # marks the receiver out of time without abandoning it.
        self.assertEqual(rf.kMaxInferenceTime, 0.5)
        cache = rf.CContextAwareCache('test', 10)
        for key, elapsed in (('short', 0.2), ('long', 0.3)):
            sub = computed('off', 'out-of-time')
            with fake_clock(100.0 + elapsed):
                cache.StoreCachedResult(key, key, sub)
        receiver = context('off')
        self.assertEqual([cache.FindCachedResult(k, receiver) for k in ('short', 'long')], [None, 'long'])
        self.assertEqual(states(receiver), [(True, 'out-of-time')])
        self.assertFalse(receiver.abandoned)

    def test_finished_context_cannot_be_stored(self):
        cache = rf.CContextAwareCache('test', 10)
        sub = computed('off')
        sub.Done()
        with self.assertRaises(TypeError):
            cache.StoreCachedResult('key', 1, sub)
        self.assertIsNone(cache.FindCachedResult('key', None))


class FindTest(unittest.TestCase):
    def test_hit_hands_on_scopes_and_reason(self):
        for kind in LOGGER_KINDS:
            with self.subTest(kind):
                cache = rf.CContextAwareCache('test', 10)
                cache.StoreCachedResult('done', 'D', computed(kind))
                cache.StoreCachedResult('many', 'M', computed(kind, 'too-many-terms'))
                top, middle, child = chain(kind)
                self.assertEqual(cache.FindCachedResult('done', child), 'D')
                self.assertEqual([c.fScopesSeen for c in (top, middle, child)], [SCOPES] * 3)
                self.assertEqual(states(top, middle, child), [(False, None)] * 3)
                middle.StartIsolating('too-many-terms')
                self.assertEqual(cache.FindCachedResult('many', child), 'M')
                self.assertEqual(states(top, middle, child), [(False, None)] + [(True, 'too-many-terms')] * 2)

    def test_receiver_keeps_its_own_reason(self):
        cache = rf.CContextAwareCache('test', 10)
        cache.StoreCachedResult('many', 'M', computed('off', 'too-many-terms'))
        top, child = context('off'), None
        child = top.SubContext()
        child.MarkAsIncomplete('cannot-scan')
        top.fIncomplete, top.fReasonIncomplete = False, None
        self.assertEqual(cache.FindCachedResult('many', child), 'M')
        self.assertEqual(states(top, child), [(False, None), (True, 'cannot-scan')])

    def test_a_result_cut_by_the_term_budget_serves_no_shallower_chain(self):
        # Stored by a context holding three terms: a receiver whose child
        # would hold fewer has more budget left and computes it again.
        for reason, depths_served in (('too-many-terms', (2, 3)), (None, (0, 1, 2, 3)),
                                      ('missing-import-star', (0, 1, 2, 3))):
            with self.subTest(reason=reason):
                cache = rf.CContextAwareCache('test', 10)
                sub = context('off', fTermsLookedFor=[term('a'), term('b')], whole_expr=term('k'))
                if reason:
                    sub.MarkAsIncomplete(reason)
                cache.StoreCachedResult('key', 'R', sub)
                served = []
                for held in range(4):
                    receiver = context('off', fTermsLookedFor=[term('t%d' % i) for i in range(held)])
                    if cache.FindCachedResult('key', receiver, 'miss') == 'R':
                        served.append(held)
                    else:
                        self.assertEqual(states(receiver), [(False, None)])
                self.assertEqual(tuple(served), depths_served)
                fresh = cache.FindCachedResult('key', None, 'miss')
                self.assertEqual(fresh, 'miss' if reason == 'too-many-terms' else 'R')

    def test_misses_and_no_receiver(self):
        cache = rf.CContextAwareCache('test', 10)
        cache.StoreCachedResult('key', 'R', computed('off', 'too-many-terms'))
        ctx = context('off')
        self.assertEqual(cache.FindCachedResult('key', None), 'R')
        self.assertIsNone(cache.FindCachedResult('nothing', ctx))
        self.assertEqual(cache.FindCachedResult('nothing', ctx, default='d'), 'd')
        self.assertEqual((ctx.fScopesSeen, states(ctx)), (set(), [(False, None)]))

    def test_ignored_scopes_add_nothing(self):
        cache = rf.CContextAwareCache('test', 10)
        cache.StoreCachedResult('key', 'R', computed('off'), True)
        ctx = context('off')
        cache.FindCachedResult('key', ctx)
        self.assertEqual(ctx.fScopesSeen, set())

    def test_through_the_table(self):
        cache = rf.CContextAwareCache('test', 10)
        rfprobe.Store(cache, 'key', 'R', computed('off'))
        ctx = context('off')
        self.assertEqual(rfprobe.Find(cache, 'key', ctx), 'R')
        self.assertEqual(ctx.fScopesSeen, SCOPES)
        self.assertIsNone(rfprobe.Find(cache, 'other', None))

    def test_wrong_contexts(self):
        cache = rf.CContextAwareCache('test', 10)
        with self.assertRaisesRegex(TypeError, "parent_ctx"):
            cache.FindCachedResult('key', 'ctx')
        with self.assertRaisesRegex(TypeError, "sub_ctx"):
            cache.StoreCachedResult('key', 1, None)
        with self.assertRaises(TypeError):
            cache.FindCachedResult(['unhashable'], None)


class LifeTest(unittest.TestCase):
    def test_class(self):
        self.assertIs(rf.CContextAwareCache.__base__, CDestroyable)
        self.assertIn('__vtable__', rf.CContextAwareCache.__dict__)
        with self.assertRaises(TypeError):
            type('Sub', (rf.CContextAwareCache,), {})
        with self.assertRaises(TypeError):
            rf.CContextAwareCache('only a name')

    def test_clear_and_destroy(self):
        cache = rf.CContextAwareCache('test', 10)
        inner = cache._fScopeDependentCache
        self.assertIsInstance(inner, CScopeDependantCache)
        self.assertEqual(inner.fName, 'test')
        cache.StoreCachedResult('key', 'R', computed('off'))
        cache.Clear()
        self.assertIsNone(cache.FindCachedResult('key', None))
        seen = []
        cache.connect('destroy', lambda obj: seen.append(obj))
        cache.destroy()
        self.assertEqual((cache.destroyed(), seen), (True, [cache]))
        self.assertIs(cache._fScopeDependentCache, inner)
        with self.assertRaises(AttributeError):
            cache._fScopeDependentCache = None

    def test_capacity(self):
        cache = rf.CContextAwareCache('small', 2)
        for key in 'abcd':
            cache.StoreCachedResult(key, key, computed('off'))
        cache._fScopeDependentCache.Trim(0)
        self.assertLessEqual(sum(cache.FindCachedResult(k, None) is not None for k in 'abcd'), 2)


if __name__ == '__main__':
    unittest.main()
