"""_CKeyedUsageDictByLocScope: groups by (location, scope) in order of use,
the index of scope names with counts that follow the keys actually held
(repeated sets and discards leave them alone), and the loc-added and
loc-removed events."""
import contextlib
import gc
import inspect
import random
import unittest
import weakref

from duderuro import nestfacts as nf
from nestfacts_support import key, loc, subclass_loc

OPTIMIZED_TOO = True

A = loc('/src/a.py')
B = loc('/src/b.py')


def k(for_scope='C', scan=':primary', for_loc=A):
    return key(for_scope, scan, for_loc=for_loc)


class KeyedTestCase(unittest.TestCase):
    def container(self):
        d = nf._CKeyedUsageDictByLocScope()
        self.events = []
        d.connect('loc-added', lambda o, l: self.events.append(('added', o, l)))
        d.connect('loc-removed', lambda o, l: self.events.append(('removed', o, l)))
        self.addCleanup(d.destroy)
        return d


class EventsTest(KeyedTestCase):
    def test_signals_declared(self):
        self.assertEqual(nf._CKeyedUsageDictByLocScope.kSignals, ['loc-added', 'loc-removed'])
        d = nf._CKeyedUsageDictByLocScope()
        with self.assertRaises(TypeError):
            d.connect('loc-changed', print)
        with self.assertRaises(TypeError):
            nf._CKeyedUsageDictByLocScope(1)

    def test_loc_added_once_per_location(self):
        d = self.container()
        self.assertIsNone(d.SetValue(k('C'), 1))
        d.SetValue(k('D'), 2)
        d.SetValue(k('C', for_loc=B), 3)
        self.assertEqual(self.events, [('added', d, A), ('added', d, B)])
        self.assertEqual(d._fScopesForLoc, {A: {'C': 1, 'D': 1}, B: {'C': 1}})

    def test_counts_follow_real_inserts_and_removals(self):
        d = self.container()
        one, two = k('C', ':primary'), k('C', ':derived')
        self.assertIsNone(d.SetValue(one, 'a'))
        self.assertEqual(d.SetValue(one, 'b'), 'a')
        self.assertEqual(d._fScopesForLoc, {A: {'C': 1}})
        self.assertIsNone(d.DiscardValueForKey(two))
        self.assertEqual(d._fScopesForLoc, {A: {'C': 1}})
        d.SetValue(two, 'c')
        self.assertEqual(d._fScopesForLoc, {A: {'C': 2}})
        self.assertEqual(d.DiscardValueForKey(one), 'b')
        self.assertIsNone(d.DiscardValueForKey(one))
        self.assertEqual(d._fScopesForLoc, {A: {'C': 1}})
        self.assertEqual([e[0] for e in self.events], ['added'])
        self.assertEqual(d.DiscardValueForKey(two), 'c')
        self.assertEqual(self.events[1:], [('removed', d, A)])
        self.assertEqual((d._fScopesForLoc, d.Length()), ({}, 0))

    def test_loc_removed_sees_the_value_still_stored(self):
        d = self.container()
        seen = []
        one = k('C')
        d.connect('loc-removed', lambda o, l: seen.append(o.GetValueForKey(one, False)))
        d.SetValue(one, 'v')
        d.DiscardValueForKey(one)
        self.assertEqual(seen, ['v'])
        self.assertIsNone(d.GetValueDictForScope(A, 'C'))

    def test_an_empty_containers_look_up_still_hashes_what_may_run_code(self):
        hashed = []

        class Scope(str):
            def __hash__(self):
                hashed.append(str(self))
                return str.__hash__(self)

        class Loc(type(A)):
            def __hash__(self):
                hashed.append('loc')
                return super().__hash__()

        d = self.container()
        # (location, scope, what hashing them ran)
        cases = [(A, 'C', []), (A, Scope('C'), ['C']), (Loc('file:///src/a.py'), 'C', ['loc'])]
        for for_loc, scope, ran in cases:
            with self.subTest(scope=scope, ran=ran):
                hashed.clear()
                self.assertIsNone(d.GetValueDictForScope(for_loc, scope))
                self.assertEqual(hashed, ran)
        with self.assertRaises(TypeError):
            d.GetValueDictForScope(A, ['C'])

    def test_a_loc_added_handler_storing_in_the_group_being_made(self):
        # The handler runs between the test of the key and the group update;
        # a subclass (the path through the table) is the oracle.
        class Sub(nf._CKeyedUsageDictByLocScope):
            pass

        for label, other in (('another key', k('C', ':derived')), ('the same key', k('C'))):
            outcomes = []
            for cls in (nf._CKeyedUsageDictByLocScope, Sub):
                with self.subTest(label, container=cls.__name__):
                    d = cls()
                    self.addCleanup(d.destroy)
                    d.connect('loc-added', lambda o, l, other=other: o.SetValue(other, 'h'))
                    result = d.SetValue(k('C'), 'v')
                    outcomes.append((result, d.GetValueDictForScope(A, 'C'), d._fScopesForLoc, d.Length()))
            self.assertEqual(outcomes[0], outcomes[1], label)
            self.assertEqual(outcomes[0][1][k('C')], 'v')
            self.assertEqual(outcomes[0][1][other], 'v' if other == k('C') else 'h')

    def test_a_loc_removed_handler_changing_the_group_being_emptied(self):
        # The handler runs between the test of the key and the group update;
        # a subclass (the path through the table) is the oracle.
        class Sub(nf._CKeyedUsageDictByLocScope):
            pass

        other = k('C', ':derived')
        handlers = [('clear', lambda o: o.Clear()), ('another key', lambda o: o.SetValue(other, 'h')),
                    ('the same key', lambda o: o.SetValue(k('C'), 'h')),
                    ('the same key again', lambda o: o.DiscardValueForKey(k('C')))]
        for label, handler in handlers:
            outcomes = []
            for cls in (nf._CKeyedUsageDictByLocScope, Sub):
                with self.subTest(label, container=cls.__name__):
                    d = cls()
                    self.addCleanup(d.destroy)
                    d.connect('loc-removed', lambda o, l, handler=handler: handler(o))
                    d.SetValue(k('C'), 'v')
                    result = d.DiscardValueForKey(k('C'))
                    outcomes.append((result, d.GetValueDictForScope(A, 'C'), d._fScopesForLoc, d.Length()))
            self.assertEqual(outcomes[0], outcomes[1], label)

    def test_random_sets_and_discards_match_a_model(self):
        d = self.container()
        rnd = random.Random(3)
        keys = [k(s, scan, for_loc=l) for l in (A, B) for s in ('C', 'D') for scan in (':p', ':q', None)]
        held = {}
        expected_events = []
        for _ in range(500):
            which = rnd.choice(keys)
            locs_before = {x.for_loc for x in held}
            if rnd.random() < 0.55:
                self.assertEqual(d.SetValue(which, 1), held.get(which))
                held[which] = 1
            else:
                self.assertEqual(d.DiscardValueForKey(which), held.pop(which, None))
            locs_after = {x.for_loc for x in held}
            expected_events += [('added', l) for l in locs_after - locs_before]
            expected_events += [('removed', l) for l in locs_before - locs_after]
            counts = {}
            for x in held:
                counts.setdefault(x.for_loc, {}).setdefault(x.for_scope, 0)
                counts[x.for_loc][x.for_scope] += 1
            self.assertEqual(d._fScopesForLoc, counts)
            self.assertEqual(d.Length(), len({(x.for_loc, x.for_scope) for x in held}))
            for l in (A, B):
                self.assertEqual(d.GetValueCount(l), sum(counts.get(l, {}).values()))
        self.assertEqual([(e[0], e[2]) for e in self.events], expected_events)


class GroupsTest(KeyedTestCase):
    def test_new_group_at_the_least_recently_used_end(self):
        d = self.container()
        d.SetValue(k('C'), 1)
        d.SetValue(k('D'), 2)
        d.GetValueForKey(k('C'))
        d.SetValue(k('E'), 3)
        item = d.PopLastItem()
        self.assertEqual(item, ((A, 'E'), {k('E'): 3}))
        self.assertEqual(self.events[-1], ('added', d, A))
        self.assertEqual(d._fScopesForLoc, {A: {'C': 1, 'D': 1}})

    def test_reads_and_order(self):
        d = self.container()
        d.SetValue(k('C'), 1)
        d.SetValue(k('D'), 2)
        order = d._fRecencyMap.keys()
        self.assertEqual(d.GetValueForKey(k('C'), False), 1)
        self.assertEqual(d._fRecencyMap.keys(), order)
        self.assertIsNone(d.GetValueForKey(k('C', ':other')))
        self.assertEqual(d._fRecencyMap.keys()[0], (A, 'C'))
        self.assertIsNone(d.GetValueForKey(k('X')))
        group = d.GetValueDictForScope(A, 'D')
        self.assertIs(group, d.GetValueDictForScope(A, 'D'))
        self.assertEqual(d._fRecencyMap.keys()[0], (A, 'D'))

    def test_defaults_as_the_methods_show_them(self):
        D = nf._CKeyedUsageDictByLocScope
        cases = [
            (D.GetValueForKey, '(self, /, key, move_to_first=True)'),
            (D.GetValueCount, '(self, /, loc, scope=None)'),
            (D.GetScopesForLoc, '(self, /, loc, include_trimmed=False)'),
        ]
        for method, text in cases:
            with self.subTest(method=method.__name__):
                self.assertEqual(str(inspect.signature(method)), text)
        d = self.container()
        d.SetValue(k('C'), 1)
        d.SetValue(k('D'), 2)
        d.SetValue(k('C', ':other'), 3)
        self.assertEqual((d.GetValueCount(A), d.GetValueCount(A, None), d.GetValueCount(A, 'C')), (3, 3, 2))
        self.assertEqual(d._fRecencyMap.keys()[0], (A, 'C'))
        self.assertEqual(d.GetValueForKey(k('D'), move_to_first=False), 2)
        self.assertEqual(d._fRecencyMap.keys()[0], (A, 'C'))
        self.assertEqual(d.GetValueForKey(k('D')), 2)
        self.assertEqual(d._fRecencyMap.keys()[0], (A, 'D'))

    def test_one_group_for_keys_of_one_scope(self):
        d = self.container()
        for scan in (':a', ':b'):
            d.SetValue(key('C', scan, for_loc=A, scanned_loc=B, scanned_scope='X' + scan), scan)
        self.assertEqual((d.Length(), d.GetValueCount(A, 'C'), d.GetValueCount(A)), (1, 2, 2))
        self.assertEqual((d.GetValueCount(B), d.GetValueCount(A, 'D')), (0, 0))

    def test_pop_last_group_of_a_location(self):
        d = self.container()
        d.SetValue(k('C'), 1)
        d.SetValue(k('C', for_loc=B), 2)
        self.assertEqual(d.PopLastItem(), ((B, 'C'), {k('C', for_loc=B): 2}))
        self.assertEqual(self.events[-1], ('removed', d, B))
        self.assertEqual(d.PopLastItem(), ((A, 'C'), {k('C'): 1}))
        self.assertIsNone(d.PopLastItem())

    def test_remove_values_for_loc(self):
        d = self.container()
        d.RemoveValuesForLoc(A)
        self.assertEqual(self.events, [])
        d.SetValue(k('C'), 1)
        d.SetValue(k('D'), 2)
        d.SetValue(k('C', for_loc=B), 3)
        del self.events[:]
        d.RemoveValuesForLoc(A)
        self.assertEqual(self.events, [('removed', d, A)])
        self.assertEqual((d.Length(), d._fScopesForLoc), (1, {B: {'C': 1}}))

    def test_pop_value_dict_for_scope(self):
        d = self.container()
        d.SetValue(k('C'), 1)
        del self.events[:]
        self.assertEqual(d.PopValueDictForScope(A, 'C'), {k('C'): 1})
        self.assertEqual((d._fScopesForLoc, self.events), ({}, []))
        self.assertIsNone(d.PopValueDictForScope(A, 'C'))

    def test_scope_queries(self):
        d = self.container()
        self.assertEqual((d.GetValueCount(A), d.GetScopesForLoc(A), d.GetScopeDictForLoc(A)), (0, set(), None))
        d.SetValue(k('C'), 1)
        scopes = d.GetScopesForLoc(A, True)
        scopes.add('other')
        self.assertEqual(d.GetScopesForLoc(A), {'C'})
        self.assertIs(d.GetScopeDictForLoc(A), d._fScopesForLoc[A])

    def test_clear(self):
        d = self.container()
        d.SetValue(k('C'), 1)
        del self.events[:]
        d.Clear()
        self.assertEqual((d.Length(), d._fScopesForLoc, self.events), (0, {}, []))

    def test_none_is_no_value(self):
        d = self.container()
        d.SetValue(k('C'), 1)
        if __debug__:
            with self.assertRaises(AssertionError):
                d.SetValue(k('C'), None)
            self.assertEqual(d._fScopesForLoc, {A: {'C': 1}})
        else:
            self.assertEqual(d.SetValue(k('C'), None), 1)
            self.assertEqual((d.Length(), d._fScopesForLoc), (0, {}))
        with self.assertRaises(AssertionError) if __debug__ else contextlib.nullcontext():
            d.SetValue(k('D'), None)
        self.assertNotIn('D', d._fScopesForLoc.get(A, {}))

    def test_group_update_function(self):
        m = nf.recencymap.CRecencyMap()
        m.Set('first', 0)
        self.assertIsNone(nf._SetInLocScopeKeyedDict(m, k('C'), 1))
        self.assertEqual(m.keys(), ['first', (A, 'C')])
        self.assertEqual(nf._SetInLocScopeKeyedDict(m, k('C'), 2), 1)
        self.assertIsNone(nf._SetInLocScopeKeyedDict(m, k('D'), None))
        self.assertEqual(nf._SetInLocScopeKeyedDict(m, k('C'), None), 2)
        self.assertEqual(m.keys(), ['first'])
        with self.assertRaises(TypeError):
            nf._SetInLocScopeKeyedDict({}, k('C'), 1)


class CollectorTest(KeyedTestCase):
    def test_a_groups_location_and_scope_are_out_of_the_collectors_way(self):
        sub = subclass_loc()
        d = self.container()
        for for_loc, scope, tracked in [(A, 'C', False), (B, 'C.f', False), (sub, 'C', True)]:
            with self.subTest(loc=for_loc, scope=scope):
                d.SetValue(k(scope, for_loc=for_loc), [for_loc])
                pair, = [p for p in d._fRecencyMap.keys() if p == (for_loc, scope)]
                self.assertIs(gc.is_tracked(pair), tracked)
                # The group itself holds the values, which may form cycles.
                self.assertTrue(gc.is_tracked(d.GetValueDictForScope(for_loc, scope)))

    def test_a_cycle_through_a_stored_value_is_still_collected(self):
        class Marker:
            pass

        d = nf._CKeyedUsageDictByLocScope()
        marker = Marker()
        d.SetValue(k('C'), [d, marker])
        ref = weakref.ref(marker)
        del d, marker
        gc.collect()
        self.assertIsNone(ref())


class KeyKindsTest(KeyedTestCase):
    """Keys of the class, of a subclass and plain objects that only carry the
    two attributes are grouped, counted and removed alike."""

    def test_every_kind_of_key_is_grouped_alike(self):
        class SubKey(nf.CNestFactsKey):
            pass

        class Plain:
            def __init__(self, for_loc, for_scope):
                self.for_loc, self.for_scope = for_loc, for_scope

            def __hash__(self):
                return hash((self.for_loc, self.for_scope))

            def __eq__(self, other):
                return isinstance(other, Plain) and (self.for_loc, self.for_scope) == (other.for_loc, other.for_scope)

        makers = [('key', lambda scope, for_loc: k(scope, for_loc=for_loc)),
                  ('subclass key', lambda scope, for_loc: SubKey(for_loc, scope, ':primary', None, None)),
                  ('plain object', lambda scope, for_loc: Plain(for_loc, scope))]
        for label, make in makers:
            with self.subTest(label):
                d = self.container()
                c, c_b, e = make('C', A), make('C', B), make('E', A)
                self.assertEqual([d.SetValue(c, 1), d.SetValue(c, 2), d.SetValue(c_b, 3), d.SetValue(e, 4)],
                                 [None, 1, None, None])
                self.assertEqual((d.GetValueDictForScope(A, 'C'), d._fScopesForLoc), ({c: 2}, {A: {'C': 1, 'E': 1},
                                                                                          B: {'C': 1}}))
                self.assertEqual([d.DiscardValueForKey(c), d.DiscardValueForKey(c), d.DiscardValueForKey(c_b)],
                                 [2, None, 3])
                self.assertIsNone(d.GetValueDictForScope(A, 'C'))
                self.assertEqual(d._fScopesForLoc, {A: {'E': 1}})
                self.assertEqual([event[0] for event in self.events], ['added', 'added', 'removed'])


if __name__ == '__main__':
    unittest.main()
