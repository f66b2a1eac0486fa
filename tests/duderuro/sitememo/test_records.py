"""The memo's prebuilt records of the builtins module, the records of builtin
type instances by name, the known property classes and the builtins-scope
test, against the analysis fakes."""
import unittest

from analysis_fakes import FakeBuiltinModule, bound_memo
from duderuro.namefacts import (CreateSingleResolvedForClass, CreateSingleResolvedForInstance, CSingleResolvedInfo,
                                Scope, SingleResolvedInfo)
from duderuro.sitememo import CSiteMemo
from trelbase.location import CResourceLocation

BUILTINS = CResourceLocation("file:///py/builtins.pyi")
TYPING = CResourceLocation("file:///py/typing.py")
TYPES = CResourceLocation("file:///py/types.py")
FUNCTOOLS = CResourceLocation("file:///py/functools.py")
USER = CResourceLocation("file:///proj/user.py")

RECORDS = ["fBytesSingleResolved", "fStrSingleResolved", "fUnicodeSingleResolved", "fBaseStringSingleResolved",
           "fNoneTypedLiteralSingle", "fNoneInstanceSingle", "fNoneClassSingle"]


def known_memo(version=(3, 12, 1), **tables):
    """A memo whose factory knows the builtins and typing modules."""
    tables.setdefault("builtin_mod", FakeBuiltinModule(BUILTINS))
    tables.setdefault("typing_locs", [TYPING])
    return bound_memo(version_triple=version, **tables)


class FetchSingleResolvedsTest(unittest.TestCase):

    def test_nothing_known(self):
        for memo in (CSiteMemo(None), bound_memo()[0], bound_memo(builtin_mod=FakeBuiltinModule(BUILTINS))[0],
                     bound_memo(typing_locs=[TYPING])[0]):
            with self.subTest(memo=memo):
                self.assertFalse(memo.FetchSingleResolveds())
                for name in RECORDS:
                    self.assertIsNone(getattr(memo, name), name)
                self.assertEqual(memo.fAllStringSingleResolveds, set())

    def test_version_3(self):
        memo, _ = known_memo()
        self.assertTrue(memo.FetchSingleResolveds())
        expected = {"fBytesSingleResolved": b":tbytes|0|:", "fStrSingleResolved": b":tstr|0|:",
                    "fUnicodeSingleResolved": b":tunicode|0|:", "fNoneTypedLiteralSingle": b":tNone|0|:"}
        for name, ibytes in expected.items():
            with self.subTest(name=name):
                r = getattr(memo, name)
                self.assertIs(type(r), CSingleResolvedInfo)
                self.assertEqual((r.ibytes, r.loc, r.scope_name, r.conditional), (ibytes, BUILTINS, "", None))
        self.assertEqual(memo.fAllStringSingleResolveds,
                         {memo.fBytesSingleResolved, memo.fStrSingleResolved, memo.fUnicodeSingleResolved})
        self.assertIsNone(memo.fBaseStringSingleResolved)
        self.assertEqual(memo.fNoneInstanceSingle, CreateSingleResolvedForInstance(BUILTINS, "None|0|"))
        self.assertEqual(memo.fNoneClassSingle, CreateSingleResolvedForClass(BUILTINS, "None|0|"))

    def test_version_2(self):
        memo, _ = known_memo(version=(2, 7, 18))
        self.assertTrue(memo.FetchSingleResolveds())
        self.assertEqual(memo.fBaseStringSingleResolved, CreateSingleResolvedForInstance(BUILTINS, "basestring|0|"))
        self.assertNotIn(memo.fBaseStringSingleResolved, memo.fAllStringSingleResolveds)
        self.assertEqual(len(memo.fAllStringSingleResolveds), 3)

    def test_second_call_builds_nothing(self):
        memo, _ = known_memo()
        self.assertTrue(memo.FetchSingleResolveds())
        before = [getattr(memo, name) for name in RECORDS]
        strings = memo.fAllStringSingleResolveds
        self.assertTrue(memo.FetchSingleResolveds())
        for name, record in zip(RECORDS, before):
            self.assertIs(getattr(memo, name), record, name)
        self.assertIs(memo.fAllStringSingleResolveds, strings)

    def test_cleared_with_the_memo(self):
        memo, _ = known_memo()
        memo.FetchSingleResolveds()
        memo.Clear()
        for name in RECORDS:
            self.assertIsNone(getattr(memo, name), name)


class BuiltinTypeInstanceTest(unittest.TestCase):

    def test_one_record_per_normalised_name(self):
        memo, _ = known_memo()
        r = memo.GetBuiltinTypeInstanceSingleResolved("int")
        self.assertIs(memo.GetBuiltinTypeInstanceSingleResolved("int|0|"), r)
        self.assertIs(memo.GetBuiltinTypeInstanceSingleResolved(b"int"), r)
        self.assertIs(memo.GetBuiltinTypeInstanceSingleResolved(name="int"), r)
        self.assertEqual((r.ibytes, r.loc, r.scope_name, r.conditional), (b":tint|0|:", BUILTINS, "", None))
        self.assertEqual(memo._fBuiltinTypeInstanceSingleResolvedCache, {"int|0|": r})
        self.assertEqual(memo.GetBuiltinTypeInstanceSingleResolved("os.PathLike").ibytes, b":tos|0|.PathLike|0|:")

    def test_equal_to_the_prebuilt_record(self):
        memo, _ = known_memo()
        memo.FetchSingleResolveds()
        r = memo.GetBuiltinTypeInstanceSingleResolved("str")
        self.assertEqual(r, memo.fStrSingleResolved)
        self.assertIsNot(r, memo.fStrSingleResolved)

    def test_without_builtins(self):
        memo, _ = bound_memo()
        self.assertIsNone(memo.GetBuiltinTypeInstanceSingleResolved("int"))
        self.assertEqual(memo._fBuiltinTypeInstanceSingleResolvedCache, {})


class PropertyClassesTest(unittest.TestCase):

    def test_all_found(self):
        memo, factory = known_memo(locs_for_name={"types": [TYPES], "functools": [FUNCTOOLS]})
        scopes = memo.GetKnownPropertyClassScopes()
        self.assertEqual(scopes, {Scope(BUILTINS, "property"), Scope(TYPES, "DynamicClassAttribute"),
                                  Scope(FUNCTOOLS, "cached_property")})
        self.assertIs(memo.GetKnownPropertyClassScopes(), scopes)

    def test_kept_until_cleared(self):
        memo, factory = known_memo()
        self.assertEqual(memo.GetKnownPropertyClassScopes(), {Scope(BUILTINS, "property")})
        factory.locs_for_name.update({"types": [TYPES], "functools": [FUNCTOOLS]})
        self.assertEqual(memo.GetKnownPropertyClassScopes(), {Scope(BUILTINS, "property")})
        memo.Clear()
        self.assertEqual(len(memo.GetKnownPropertyClassScopes()), 3)

    def test_without_builtins(self):
        memo, _ = bound_memo()
        first = memo.GetKnownPropertyClassScopes()
        self.assertEqual(first, set())
        self.assertIsNot(memo.GetKnownPropertyClassScopes(), first)
        self.assertIsNone(memo._fPropertyClassScopes)


class IsBuiltinScopeTest(unittest.TestCase):

    def test_names(self):
        memo, _ = known_memo()
        cases = [(Scope(BUILTINS, "int"), None, True), (Scope(BUILTINS, "int|0|"), "int", True),
                 (Scope(BUILTINS, "int|2|"), "int", True), (Scope(BUILTINS, "int|2|"), "int|0|", False),
                 (Scope(BUILTINS, "list|0|[int]"), "list", True), (Scope(BUILTINS, "list|0|[int]"), "list[str]", False),
                 (Scope(BUILTINS, "str"), "int", False), (Scope(USER, "int"), "int", False),
                 (Scope(USER, "int"), None, False)]
        for scope, name, expected in cases:
            with self.subTest(scope=scope, name=name):
                self.assertIs(memo.IsBuiltinScope(scope, name), expected)

    def test_argument_types(self):
        memo, _ = known_memo()
        with self.assertRaises(AttributeError):
            memo.IsBuiltinScope(None, "int")

        class Name(str):
            pass

        for scope, name in ((BUILTINS, "int"), (Scope(BUILTINS, "int"), b"int"), (Scope(BUILTINS, "int"), Name("int"))):
            with self.subTest(scope=scope, name=name), self.assertRaises(TypeError):
                memo.IsBuiltinScope(scope, name)


if __name__ == "__main__":
    unittest.main()
