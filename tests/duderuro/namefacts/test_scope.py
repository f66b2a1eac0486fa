"""Interned scopes: one record per location and normalised scope name, held
weakly by the module's cache; identity, ordering and the scopes derived by
rewriting the name."""
import gc
import unittest
import weakref

from duderuro import namefacts as nf
from duderuro.namefacts import CFullyScopedName, CScope, Scope
from trelbase.location import CResourceLocation

LOC = CResourceLocation("file:///proj/pkg/mod.py")
OTHER = CResourceLocation("file:///proj/pkg/other.py")


class EqualLocation(CResourceLocation):
    """A second location object equal to (and hashing like) the one of the
    same URL."""


def cache():
    return nf._TestHookScopeCache()


def entries(key):
    """Whether `key` stands in each of the cache's two dicts."""
    c = cache()
    in_weak = any(k == key for k in c._fWeakRefDict.values())
    return key in c._fScopeDict, in_weak


class InterningTest(unittest.TestCase):

    def test_module_scope(self):
        s = Scope(LOC, "")
        self.assertEqual(s.name, "")
        self.assertTrue(s.IsTopLevelModule())
        self.assertIsNone(s.Parent())
        self.assertIsNone(s.ParentName())
        self.assertEqual(s.ParentAndLeaf(), (None, ""))
        self.assertIs(s.loc, LOC)

    def test_names_with_and_without_indices_intern_to_one_record(self):
        cases = [("a", "a|0|"), ("A.f", "A|0|.f|0|"), ("A|1|.f", "A|1|.f|0|"), ("List[int].pop", "List|0|[int].pop|0|"),
                 ("C:", "C|0|:")]
        for given, normalised in cases:
            with self.subTest(given=given):
                s = Scope(LOC, given)
                self.assertEqual(s.name, normalised)
                self.assertIs(Scope(LOC, normalised), s)
                self.assertIs(Scope(loc=LOC, scope_name=given), s)
                self.assertIsNot(Scope(OTHER, given), s)

    def test_equal_location_object_finds_the_first_record(self):
        s = Scope(LOC, "Shared")
        other = EqualLocation(LOC.fUrl)
        self.assertIsNot(other, LOC)
        self.assertEqual(other, LOC)
        self.assertIs(Scope(other, "Shared"), s)
        self.assertIs(Scope(other, "Shared").loc, LOC)

    def test_unspecialized_name_only_when_created(self):
        s = Scope(LOC, "List|0|[int]")
        self.assertIsNone(s._unspecialized_name)
        self.assertIs(Scope(LOC, "List|0|[int]", unspecialized_name="whatever"), s)
        self.assertIsNone(s._unspecialized_name)
        self.assertEqual(s.UnspecializedName(), "List|0|")
        self.assertEqual(s._unspecialized_name, "List|0|")

    def test_none_is_a_location(self):
        s = Scope(None, "x")
        self.assertIsNone(s.loc)
        self.assertIs(Scope(None, "x|0|"), s)

    def test_names_are_str(self):
        with self.assertRaises(TypeError):
            Scope(LOC, b"Bytes.f")

    def test_argument_errors(self):
        with self.assertRaises(TypeError):
            Scope(LOC)
        with self.assertRaises(TypeError):
            Scope(LOC, "a", None, None)
        with self.assertRaises(TypeError):
            Scope(LOC, 3)  # no length
        with self.assertRaises(TypeError):
            Scope([], "a")  # the key must hash


class DeathTest(unittest.TestCase):

    def test_dropping_the_last_reference_removes_both_entries(self):
        key = (LOC, "Dying|0|")
        s = Scope(LOC, "Dying")
        self.assertEqual(entries(key), (True, True))
        del s
        self.assertEqual(entries(key), (False, False))
        again = Scope(LOC, "Dying")
        self.assertEqual(entries(key), (True, True))
        self.assertEqual(hash(again), hash(key))

    def test_collected_cycle(self):
        key = (LOC, "InCycle|0|")
        holder = [Scope(LOC, "InCycle")]
        holder.append(holder)
        del holder
        self.assertEqual(entries(key), (True, True))
        gc.collect()
        self.assertEqual(entries(key), (False, False))

    def test_a_recycled_record_keeps_its_new_entries(self):
        old_key, new_key = (LOC, "Old|0|"), (LOC, "New|0|")
        old = Scope(LOC, "Old")
        del old
        new = Scope(LOC, "New")  # may well reuse the old record's storage
        self.assertEqual(entries(old_key), (False, False))
        self.assertEqual(entries(new_key), (True, True))
        self.assertIs(cache()._fScopeDict[new_key](), new)

    def test_a_late_callback_leaves_a_newer_record_alone(self):
        # Another weak reference's callback runs first, while the cache still
        # holds the dead reference: Get drops it and makes a new record; the
        # cache's own callback, late, must not remove the new entries.
        key = (LOC, "Late|0|")
        made = []

        def asks_again(_):
            made.append(entries(key))
            made.append(Scope(LOC, "Late"))

        s = Scope(LOC, "Late")
        watcher = weakref.ref(s, asks_again)
        del s
        self.assertIsNone(watcher())
        self.assertEqual(made[0], (True, True))  # asked before the cache's callback ran
        self.assertEqual(entries(key), (True, True))
        self.assertIs(cache()._fScopeDict[key](), made[1])
        self.assertIs(Scope(LOC, "Late"), made[1])

    def test_remove(self):
        c = cache()
        s = Scope(LOC, "Removed")
        key = (LOC, "Removed|0|")
        ref = c._fScopeDict[key]
        c._Remove(None, key)  # key only: the reference stays
        self.assertEqual(entries(key), (False, True))
        c._Remove(ref, None)  # the key comes from the reference
        self.assertEqual(entries(key), (False, False))
        self.assertIsNone(c._Remove(ref, None))  # absent: nothing
        self.assertIsNone(c._Remove(None, None))
        del s

    def test_a_cache_of_its_own(self):
        c = nf._CScopeCache()
        self.assertEqual((c._fScopeDict, c._fWeakRefDict), ({}, {}))
        s = c.Get(LOC, "Own")
        self.assertEqual(s.name, "Own|0|")
        self.assertIs(c.Get(LOC, "Own|0|"), s)
        self.assertIsNot(Scope(LOC, "Own"), s)
        self.assertEqual(len(c._fScopeDict), 1)
        del s
        self.assertEqual((c._fScopeDict, c._fWeakRefDict), ({}, {}))
        with self.assertRaises(AttributeError):
            c._fScopeDict = {}
        with self.assertRaises(TypeError):
            nf._CScopeCache(1)

    def test_no_python_name_for_the_cache(self):
        self.assertNotIn(cache(), vars(nf).values())
        self.assertIs(type(cache()), nf._CScopeCache)


class IdentityTest(unittest.TestCase):

    def test_hash(self):
        s = Scope(LOC, "Hashed.f")
        self.assertEqual(hash(s), hash((LOC, "Hashed|0|.f|0|")))
        self.assertEqual(hash(s), hash(s))
        self.assertEqual({s: 1}[Scope(LOC, "Hashed.f")], 1)

    def test_equality(self):
        a, b = Scope(LOC, "a"), Scope(LOC, "b")
        cases = [(a, a, True), (a, b, False), (a, Scope(OTHER, "a"), False), (a, "a|0|", False), (a, None, False),
                 (a, (LOC, "a|0|"), False)]
        for x, y, equal in cases:
            with self.subTest(x=x, y=y):
                self.assertIs(x == y, equal)
                self.assertIs(x != y, not equal)
                self.assertIs(y == x, equal)

    def test_order_needs_both_location_and_name_before(self):
        first, second = CResourceLocation("file:///a.py"), CResourceLocation("file:///b.py")
        cases = [
            (Scope(first, "a"), Scope(second, "b"), True),
            (Scope(first, "b"), Scope(second, "a"), False),  # the name does not order before
            (Scope(second, "a"), Scope(first, "b"), False),  # the location does not
            (Scope(first, "a"), Scope(first, "b"), False),  # one location: never before
            (Scope(first, "b"), Scope(first, "a"), False),
        ]
        for x, y, less in cases:
            with self.subTest(x=x, y=y):
                self.assertIs(x < y, less)
                self.assertIs(y > x, less)  # through y's "<"
        a = Scope(first, "a")
        self.assertIs(a < a, False)
        self.assertIs(a < "z", False)
        for op in ("__le__", "__ge__"):
            self.assertIs(getattr(a, op)(a), NotImplemented)
        with self.assertRaises(TypeError):
            a <= Scope(second, "b")
        with self.assertRaises(TypeError):
            Scope(None, "a") < Scope(None, "b")  # None has no order

    def test_order_gives_the_locations_false_value(self):
        class Loc:
            def __init__(self, less):
                self.less = less

            def __lt__(self, other):
                return self.less

            __hash__ = object.__hash__

        falsy = []
        s = Scope(Loc(falsy), "a")
        self.assertIs(s < Scope(Loc(True), "b"), falsy)
        self.assertIs(Scope(Loc(1), "a") < Scope(Loc(1), "b"), True)

    def test_repr(self):
        self.assertEqual(repr(Scope(LOC, "A.f")), "CScope(file:///proj/pkg/mod.py, 'A|0|.f|0|')")
        self.assertEqual(repr(Scope(None, "")), "CScope(None, '')")

    def test_read_only_fields(self):
        s = Scope(LOC, "a")
        for name in ("loc", "name", "_unspecialized_name"):
            with self.subTest(name=name):
                with self.assertRaises(AttributeError):
                    setattr(s, name, None)
        self.assertFalse(hasattr(s, "_cached_hash_value"))


class DerivedScopesTest(unittest.TestCase):

    def test_parent_chain(self):
        s = Scope(LOC, "A.B.f")
        chain = []
        while s is not None:
            chain.append(s.name)
            s = s.Parent()
        self.assertEqual(chain, ["A|0|.B|0|.f|0|", "A|0|.B|0|", "A|0|", ""])
        self.assertIs(Scope(LOC, "A.B").Parent(False), Scope(LOC, "A"))
        self.assertIs(Scope(LOC, "A.B").Parent(special_case_def_line=True), Scope(LOC, "A"))

    def test_children(self):
        cls = Scope(LOC, "C")
        cases = [
            (cls.ChildScope("m"), "C|0|.m|0|"),
            (cls.ChildScope(""), "C|0|"),
            (Scope(LOC, "").ChildScope("f"), "f|0|"),
            (cls.ChildTypeAliasScope("Alias"), "C|0|.<type-Alias>|0|"),
            (cls.ChildTypeAliasScope("Alias|2|[T]"), "C|0|.<type-Alias>|2|[T]"),
            (cls.ChildDefLineScope("f"), "C|0|.<def-line-f>|0|"),
        ]
        for child, name in cases:
            with self.subTest(name=name):
                self.assertEqual(child.name, name)
                self.assertIs(child.loc, LOC)
                self.assertIs(Scope(LOC, name), child)
        # A def-line child is a child like any other.
        self.assertIs(cls.ChildDefLineScope("f").Parent(), cls)
        for call in (cls.ChildScope, cls.ChildTypeAliasScope, cls.ChildDefLineScope, cls.SpecializedScope):
            with self.subTest(call=call.__name__):
                with self.assertRaises(TypeError):
                    call(3)
                with self.assertRaises(TypeError):
                    call(b"x")

    def test_specialisation(self):
        plain = Scope(LOC, "Plain.f")
        self.assertFalse(plain.IsSpecialized())
        self.assertFalse(plain.IsLeafSpecialized())
        self.assertIs(plain.Unspecialized(), plain)
        self.assertIs(plain.UnspecializedName(), plain.name)
        self.assertIs(plain.UnspecializedLeaf(), plain)

        method = Scope(LOC, "List|0|[int].pop")
        self.assertTrue(method.IsSpecialized())
        self.assertFalse(method.IsLeafSpecialized())
        self.assertIs(method.Unspecialized(), Scope(LOC, "List|0|.pop"))
        self.assertIs(method.UnspecializedLeaf(), method)

        lst = Scope(LOC, "List|0|")
        specialized = lst.SpecializedScope("[int]")
        self.assertEqual(specialized.name, "List|0|[int]")
        self.assertTrue(specialized.IsLeafSpecialized())
        self.assertEqual(specialized.UnspecializedName(), "List|0|")
        self.assertIs(specialized.Unspecialized(), lst)
        self.assertIs(specialized.UnspecializedLeaf(), lst)
        self.assertIs(Scope(LOC, "m.Dict[str, int]").UnspecializedLeaf(), Scope(LOC, "m.Dict"))

    def test_specialized_scope_shares_the_unspecialised_name(self):
        base = Scope(LOC, "Shared|0|")
        base.UnspecializedName()
        specialized = base.SpecializedScope("[T]")
        self.assertIs(specialized._unspecialized_name, base.name)
        fresh = Scope(LOC, "Fresh|0|")
        self.assertIsNone(fresh.SpecializedScope("[T]")._unspecialized_name)

    def test_instances_and_classes(self):
        cases = [("C:", True, "C|0|"), ("m.C|1|:", True, "m|0|.C|1|"), ("C", False, None)]
        for name, instance, cls in cases:
            with self.subTest(name=name):
                s = Scope(LOC, name)
                self.assertIs(s.IsInstance(), instance)
                if cls is not None:
                    self.assertIs(s.ClassForInstance(), Scope(LOC, cls))

    def test_leaf_name(self):
        s = Scope(LOC, "a.List|2|[int]")
        self.assertEqual(s.LeafName(True, True), "List|2|[int]")
        self.assertEqual(s.LeafName(), "List")
        self.assertEqual(s.LeafName(include_index=True), "List|2|")
        self.assertEqual(s.LeafName(include_subscripts=True), "List[int]")
        self.assertEqual(Scope(LOC, "").LeafName(), "")
        self.assertEqual(s.LeafSubscripts(), "[int]")
        self.assertIsNone(Scope(LOC, "a.b").LeafSubscripts())

    def test_leaf_sub_term_list(self):
        s = Scope(LOC, "m.Dict|0|[str, (int)]")
        terms = s.LeafSubTermList()
        parent = Scope(LOC, "m")
        self.assertEqual(terms, [CFullyScopedName(LOC, parent.name, "str"), CFullyScopedName(LOC, parent.name, "int")])
        self.assertTrue(all(t.scope is parent for t in terms))
        self.assertIsNone(Scope(LOC, "m.Dict").LeafSubTermList())

    def test_name_matches(self):
        s = Scope(LOC, "a.List|1|[int]")
        cases = [("a|0|.List|1|[int]", False, False, True),
                 ("a|0|.List|2|[int]", False, False, False), ("a|0|.List|2|[int]", True, False, True),
                 ("a|0|.List|1|[str]", False, True, True), ("a|0|.List|1|", False, False, False)]
        for to_match, ignore_index, ignore_subscripts, expected in cases:
            with self.subTest(to_match=to_match, ignore_index=ignore_index, ignore_subscripts=ignore_subscripts):
                self.assertIs(s.NameMatches(to_match, ignore_index, ignore_subscripts), expected)

    def test_expressions(self):
        s = Scope(LOC, "A.f")
        e = s.ExprIn("x.y")
        self.assertIsInstance(e, CFullyScopedName)
        self.assertIs(e.scope, s)
        self.assertEqual((e.name, e.type_hint), ("x.y", False))
        self.assertTrue(s.ExprIn("T", type_hint=True).type_hint)
        self.assertEqual(s.AsExpr(), CFullyScopedName(LOC, "A|0|", "f|0|"))
        self.assertEqual(Scope(LOC, "").AsExpr(), CFullyScopedName(LOC, "", ""))
        with self.assertRaises(TypeError):
            s.ExprIn(1)


class SubclassTest(unittest.TestCase):

    def test_the_table_calls_python_overrides(self):
        class Tagged(CScope):
            def __init__(self):
                pass  # no record of its own: only its operations

            def IsTopLevelModule(self):
                return False

            def ParentName(self):
                return "Elsewhere"

        t = Tagged()
        self.assertIsNone(t.name)
        self.assertIs(t.Parent(False), Scope(None, "Elsewhere"))
        # The Python-visible operation is the C one (super() does not loop).
        self.assertEqual(CScope.ParentName(Scope(LOC, "a.b")), "a|0|")

    def test_yes_no_overrides_count_by_truth_value(self):
        def parent(value):
            cls = type("Top", (CScope,), {"__init__": lambda self: None, "IsTopLevelModule": lambda self: value,
                                          "ParentName": lambda self: "Elsewhere"})
            try:
                return cls().Parent(False)
            except Exception as e:
                return type(e)

        self.assertNotEqual(parent(True), parent(False))
        for true_value, false_value in [(-2, 0), (-1, None), ([0], []), ("yes", "")]:
            with self.subTest(value=true_value):
                self.assertEqual(parent(true_value), parent(True))
                self.assertEqual(parent(false_value), parent(False))


if __name__ == "__main__":
    unittest.main()
