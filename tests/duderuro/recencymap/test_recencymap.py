"""duderuro.recencymap seen from Python: CRecencyMap with its items and
iterators. Also run under python -O, where the assertion checks are off."""
import gc
import pickle
import unittest
import weakref

from duderuro.recencymap import CRecencyMap, _CRecencyMapItem, _CRecencyMapIter

OPTIMIZED_TOO = True


def filled(keys, max_length=None):
    m = CRecencyMap(max_length)
    for k in keys:
        m.Set(k, k.upper() if isinstance(k, str) else k)
    return m


class OrderTest(unittest.TestCase):
    def test_max_length_two(self):
        m = filled("abc", 2)
        self.assertEqual(m.keys(), ["c", "b"])
        self.assertEqual(m._fFirst.key, "c")
        self.assertEqual(m._fLast.key, "b")
        self.assertEqual(m.get("b"), "B")
        self.assertEqual(m.keys(), ["b", "c"])
        m.Set("d", "D")
        self.assertEqual(m.keys(), ["d", "b"])
        self.assertEqual(m._fMaxLength, 2)

    def test_limits(self):
        for max_length, want in [(1, ["c"]), (0, ["c", "b", "a"]), (None, ["c", "b", "a"]),
                                 (-3, ["c", "b", "a"])]:
            with self.subTest(max_length=max_length):
                self.assertEqual(filled("abc", max_length).keys(), want)
        self.assertEqual(CRecencyMap()._fMaxLength, -1)
        self.assertEqual(CRecencyMap(max_length=5)._fMaxLength, 5)

    def test_set_at_the_back(self):
        m = filled("ab")
        m.Set("k", 1, first=False)
        self.assertEqual(m.keys(), ["b", "a", "k"])
        m.Set("a", 2, False)
        self.assertEqual(m.keys(), ["b", "a", "k"])
        self.assertEqual(m.get("a", move_to_first=False), 2)
        self.assertEqual(m.PopLastItem(), ("k", 1))

    def test_get_without_moving(self):
        m = filled("abc")
        self.assertEqual(m.get("a", None, False), "A")
        self.assertEqual(m.keys(), ["c", "b", "a"])
        self.assertEqual(m.get("zz", 7), 7)
        self.assertIsNone(m.get("zz"))

    def test_subscript_store_moves_to_front_and_read_is_refused(self):
        m = filled("abc")
        m["a"] = 1
        self.assertEqual(m.keys(), ["a", "c", "b"])
        with self.assertRaises(TypeError):
            m["a"]

    def test_removal(self):
        m = filled("abcd")
        self.assertEqual(m.pop("b", 7), "B")
        self.assertEqual(m.pop("b", 7), 7)
        del m["zz"]
        del m["c"]
        self.assertEqual(m.keys(), ["d", "a"])
        m._DifferenceUpdate(["a", "missing"])
        self.assertEqual(m.keys(), ["d"])
        m2 = filled("abcd")
        m2._DifferenceUpdate(k for k in "bd")
        self.assertEqual(m2.keys(), ["c", "a"])
        self.assertIsNone(CRecencyMap().PopLastItem())
        with self.assertRaises(TypeError):
            m.pop("a")  # both arguments are required

    def test_trim(self):
        m = filled("abc")
        m.Trim(5)
        self.assertEqual(len(m), 3)
        m.Trim(1)
        self.assertEqual(m.keys(), ["c"])
        m.Trim(0)
        self.assertEqual(len(m), 0)
        self.assertIsNone(m._fFirst)
        with self.assertRaises(ValueError) as cm:
            m.Trim(-1)
        self.assertEqual(str(cm.exception), "Count cannot be negative: count=-1")

    def test_clear(self):
        for how in ("Clear", "clear"):
            with self.subTest(how=how):
                m = filled("abc")
                it = m.iteritems()
                self.assertEqual(next(it), ("c", "C"))
                getattr(m, how)()
                self.assertEqual((len(m), m.length()), (0, 0))
                self.assertIsNone(m._fFirst)
                self.assertIsNone(m._fLast)
                self.assertEqual(list(it), [("b", "B"), ("a", "A")])

    def test_membership_and_length(self):
        m = filled("ab")
        self.assertIn("a", m)
        self.assertNotIn("z", m)
        self.assertEqual(len(m), 2)
        self.assertEqual(m.length(), 2)


class IterationTest(unittest.TestCase):
    def test_orders(self):
        m = filled("abc")
        self.assertEqual(list(m), ["c", "b", "a"])
        self.assertEqual(list(m.iterkeys()), ["c", "b", "a"])
        self.assertEqual(list(reversed(m)), ["a", "b", "c"])
        self.assertEqual(m.items(), [("c", "C"), ("b", "B"), ("a", "A")])
        self.assertEqual(list(m.iteritems()), m.items())
        self.assertEqual([k for k, _ in m.items()], m.keys())
        list(m)
        self.assertEqual(m.keys(), ["c", "b", "a"])  # iterating moves nothing

    def test_iterator_class(self):
        m = filled("abc")
        self.assertEqual((_CRecencyMapIter.kKeyIterKind, _CRecencyMapIter.kValueIterKind,
                          _CRecencyMapIter.kItemIterKind), (1, 2, 3))
        it = _CRecencyMapIter(m, False, 2)
        self.assertIs(iter(it), it)
        self.assertEqual(it.__length_hint__(), 3)
        self.assertEqual(it.next(), "C")
        self.assertEqual(it.__length_hint__(), 3)  # the map's length, not what is left
        self.assertEqual(list(it), ["B", "A"])
        with self.assertRaises(StopIteration):
            it.next()
        self.assertEqual(list(_CRecencyMapIter(m, 1, 3)), [("a", "A"), ("b", "B"), ("c", "C")])

    def test_iterator_walks_any_object_with_the_ends(self):
        a, b = _CRecencyMapItem("a", 1), _CRecencyMapItem("b", 2)
        a.next, b.prev = b, a

        class Ends:
            _fFirst = a
            _fLast = b

            def __len__(self):
                return 2

        self.assertEqual(list(_CRecencyMapIter(Ends(), False, 1)), ["a", "b"])
        self.assertEqual(list(_CRecencyMapIter(Ends(), True, 2)), [2, 1])

        class Bad:
            _fFirst = 5

        with self.assertRaises(TypeError) as cm:
            _CRecencyMapIter(Bad(), False, 1)
        self.assertIn("Cannot convert int to", str(cm.exception))

    def test_unknown_kind_fails_the_assertion_check(self):
        it = _CRecencyMapIter(filled("a"), False, 7)
        if __debug__:
            with self.assertRaises(AssertionError):
                next(it)
        else:
            self.assertEqual(next(it), ("a", "A"))

    def test_changes_while_iterating_follow_the_links(self):
        m = filled("abc")
        it = iter(m)
        self.assertEqual(next(it), "c")
        m.pop("b", None)
        self.assertEqual(list(it), ["b", "a"])  # the removed item keeps its links


class ItemTest(unittest.TestCase):
    def test_fields(self):
        item = _CRecencyMapItem("k", "v")
        self.assertEqual((item.key, item.val, item.next, item.prev), ("k", "v", None, None))
        other = _CRecencyMapItem(1, 2)
        item.next = other
        item.val = 5
        self.assertIs(item.next, other)
        self.assertEqual(item.val, 5)
        item.next = None
        self.assertIsNone(item.next)
        with self.assertRaises(TypeError) as cm:
            item.prev = "x"
        self.assertTrue(str(cm.exception).startswith("Cannot convert str to "))
        with self.assertRaises(TypeError):
            _CRecencyMapItem("only key")

    def test_items_of_a_map(self):
        m = filled("ab")
        first = m._fFirst
        self.assertEqual((first.key, first.val), ("b", "B"))
        self.assertIs(first.next, m._fLast)
        self.assertIs(m._fLast.prev, first)
        with self.assertRaises(AttributeError):
            m._fFirst = None


class ListBreaker:
    """A key whose __hash__ or __eq__ empties the list of pairs it was
    unpickled from, releasing the pairs' keys and values."""

    def __init__(self, name, on):
        self.name, self.on, self.pairs = name, on, None

    def _break(self, when):
        if self.on == when and self.pairs:
            self.pairs.clear()
            self.junk = [[i] * 4 for i in range(2000)]  # reuses the freed memory

    def __hash__(self):
        self._break("hash")
        return 7

    def __eq__(self, other):
        self._break("eq")
        return self is other


class CraftedState:
    """Pickles as a CRecencyMap whose state is the given pairs."""

    def __init__(self, pairs):
        self.pairs = pairs

    def __reduce__(self):
        return (CRecencyMap, (), (4, self.pairs))


def breaking_pairs(on):
    """[(a, ["A"]), (b, ["B"])], where key a empties the list from its
    __eq__ or key b from its __hash__; the list is the only owner."""
    a, b = ListBreaker("a", on if on == "eq" else None), ListBreaker("b", on if on == "hash" else None)
    pairs = [(a, ["A"]), (b, ["B"])]
    a.pairs = b.pairs = pairs
    return pairs


class SetStateTest(unittest.TestCase):
    def test_keys_that_change_the_state_while_inserted(self):
        for on in ("hash", "eq"):
            for how in ("direct", "pickle"):
                with self.subTest(on=on, how=how):
                    if how == "direct":
                        m = CRecencyMap()
                        m.__setstate__((4, breaking_pairs(on)))
                    else:
                        m = pickle.loads(pickle.dumps(CraftedState(breaking_pairs(on))))
                    gc.collect()
                    self.assertEqual([(k.name, v) for k, v in m.items()], [("a", ["A"]), ("b", ["B"])])
                    self.assertEqual(m._fMaxLength, 4)

    def test_state_that_is_not_a_tuple(self):
        m = filled("ab")
        cases = [(CRecencyMap(), [None, 4, [4, []], "ab", (4, [["k", "v"]]), (4, ["kv"])]),
                 (m._fFirst, [None, [None, None], "ab"]),
                 (iter(m), [None, [None], "a"])]
        for obj, states in cases:
            for state in states:
                with self.subTest(obj=type(obj).__name__, state=state):
                    with self.assertRaises(TypeError):
                        obj.__setstate__(state)
        self.assertEqual(m.keys(), ["b", "a"])


class ItemStateTest(unittest.TestCase):
    """An item pickles with every item reachable through its links."""

    def test_links_of_any_shape_survive_a_round_trip(self):
        a, b, c, d = (_CRecencyMapItem(k, k.upper()) for k in "abcd")
        a.next, b.next, c.next = b, c, c  # c links to itself
        c.prev, d.prev = a, a  # d is reached from nobody: left out
        back = pickle.loads(pickle.dumps(a))
        b2 = back.next
        c2 = b2.next
        self.assertEqual([(x.key, x.val) for x in (back, b2, c2)], [("a", "A"), ("b", "B"), ("c", "C")])
        self.assertIsNone(back.prev)
        self.assertIsNone(b2.prev)  # links are restored as they were, one-way ones too
        self.assertIs(c2.next, c2)
        self.assertIs(c2.prev, back)

    def test_long_chains_pickle_without_deep_recursion(self):
        m = CRecencyMap()
        for i in range(20000):
            m[i] = i
        back = pickle.loads(pickle.dumps(m._fLast))
        walked, item = [], back
        while item is not None:
            walked.append(item.key)
            item = item.prev
        self.assertEqual(walked, list(range(20000)))

    def test_states_that_do_not_describe_items(self):
        cases = [((), ValueError), ((("k", "v", 1, None),), ValueError), ((("k", "v", -1, None),), ValueError),
                 ((("k", "v", None),), TypeError), ((["k", "v", None, None],), TypeError),
                 ((("k", "v", "x", None),), TypeError), ((("k", "v", None, 2 ** 70),), OverflowError)]
        for state, error in cases:
            with self.subTest(state=state):
                item = _CRecencyMapItem("k0", "v0")
                with self.assertRaises(error):
                    item.__setstate__(state)
                self.assertEqual((item.key, item.val, item.next, item.prev), ("k0", "v0", None, None))


class ClassTest(unittest.TestCase):
    def test_classes_cannot_be_subclassed(self):
        for cls in (CRecencyMap, _CRecencyMapItem, _CRecencyMapIter):
            with self.subTest(cls=cls.__name__):
                with self.assertRaises(TypeError):
                    type("Sub", (cls,), {})

    def test_tables_of_virtual_operations(self):
        self.assertIn("__vtable__", CRecencyMap.__dict__)
        self.assertIn("__vtable__", _CRecencyMapIter.__dict__)
        self.assertNotIn("__vtable__", _CRecencyMapItem.__dict__)

    def test_map_holding_itself_pickles(self):
        m = CRecencyMap()
        m["self"] = m
        m["list"] = [m]
        back = dict(pickle.loads(pickle.dumps(m)).items())
        self.assertIs(back["self"], back["list"][0])
        self.assertIsInstance(back["self"], CRecencyMap)
        self.assertIs(dict(back["self"].items())["self"], back["self"])

    def test_pickle_round_trip(self):
        m = filled("abc", 5)
        m.Set("z", [1, 2], first=False)
        back = pickle.loads(pickle.dumps(m))
        self.assertEqual(back.keys(), m.keys())
        self.assertEqual(back.items(), m.items())
        self.assertEqual(back._fMaxLength, 5)
        item = pickle.loads(pickle.dumps(m._fFirst))
        self.assertEqual((item.key, item.val, item.next.key), ("c", "C", "b"))
        it = iter(m)
        next(it)
        self.assertEqual(list(pickle.loads(pickle.dumps(it))), ["b", "a", "z"])

    def test_cycles_are_collected(self):
        class Value:
            pass

        m = filled("abc")
        value = Value()
        value.owner = m
        m.Set("self", m)
        m.Set("value", value, first=False)
        ref = weakref.ref(value)
        it = iter(m)
        del m, it, value
        gc.collect()
        self.assertIsNone(ref())

    def test_large_maps_are_released(self):
        m = CRecencyMap(1000)
        for i in range(100000):
            m[i] = i
        self.assertEqual(len(m), 1000)
        self.assertEqual(m.keys()[:2], [99999, 99998])
        big = CRecencyMap()
        for i in range(200000):
            big[i] = i
        del big
        gc.collect()


if __name__ == "__main__":
    unittest.main()
