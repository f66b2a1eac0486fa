"""The memo's location questions: the builtins, typing and types modules,
primary and secondary locations, kinds of file and the interpreter version;
each asked of the analysis factory once between two clearings, except where
a question is asked again by rule."""
import unittest

from analysis_fakes import FakeAnalysisManager, FakeBuiltinModule, FakeFactory, bound_memo
from duderuro.sitememo import CSiteMemo
from trelbase.location import CResourceLocation


def L(path):
    return CResourceLocation("file://" + path)


BUILTINS = L("/py/builtins.pyi")
BUILTINS2 = L("/py/stubs/builtins.pyi")
TYPING_PY = L("/py/typing.py")
TYPING_PYI = L("/py/stubs/typing.pyi")
TYPES = L("/py/types.py")
TYPES2 = L("/py/stubs/types.pyi")
MOD = L("/proj/mod.py")
MOD_PRIMARY = L("/proj/mod.pyi")
SITE = L("/py/site-packages/lib.py")
STDLIB = L("/py/json/__init__.py")
STUB_PY = L("/py/interfaces/api.py")


class WellKnownModulesTest(unittest.TestCase):

    def test_builtins(self):
        memo, factory = bound_memo(builtin_mod=FakeBuiltinModule(BUILTINS, "builtins"),
                                locs_for_name={"builtins": [BUILTINS2]})
        for _ in range(2):
            self.assertIs(memo.GetBuiltinLoc(), BUILTINS)
            self.assertIs(memo._NonInlineGetBuiltinLoc(), BUILTINS)
        self.assertTrue(memo.IsBuiltinLoc(BUILTINS))
        self.assertTrue(memo.IsBuiltinLoc(BUILTINS2))
        self.assertFalse(memo.IsBuiltinLoc(MOD))
        self.assertEqual(factory.calls["FindBuiltinMod"], 1)
        self.assertEqual(factory.args["GetAllLocsForName"], [("builtins", None, False)])
        memo._FetchBuiltinLocs()  # each fetch asks anew
        self.assertEqual(factory.calls["FindBuiltinMod"], 2)

    def test_no_builtins_module_asks_again(self):
        memo, factory = bound_memo()
        for n in range(1, 4):
            self.assertIsNone(memo.GetBuiltinLoc())
            self.assertFalse(memo.IsBuiltinLoc(BUILTINS))
        self.assertEqual(factory.calls["FindBuiltinMod"], 6)
        factory.builtin_mod = FakeBuiltinModule(BUILTINS)
        self.assertIs(memo.GetBuiltinLoc(), BUILTINS)
        self.assertTrue(memo.IsBuiltinLoc(BUILTINS))
        self.assertEqual(factory.calls["FindBuiltinMod"], 7)

    def test_typing(self):
        memo, factory = bound_memo(typing_locs=[TYPING_PY, TYPING_PYI])
        self.assertIs(memo.GetTypingLoc(), TYPING_PY)
        self.assertTrue(memo.IsTypingLoc(TYPING_PY))
        self.assertTrue(memo.IsTypingLoc(TYPING_PYI))
        self.assertFalse(memo.IsTypingLoc(MOD))
        self.assertIs(memo.GetTypingPyiLoc(), TYPING_PYI)
        self.assertTrue(memo.IsTypingPyiLoc(TYPING_PYI))
        self.assertFalse(memo.IsTypingPyiLoc(TYPING_PY))
        self.assertEqual(factory.calls["GetTypingLocations"], 1)

    def test_typing_without_a_stub(self):
        memo, factory = bound_memo(typing_locs=[TYPING_PY])
        self.assertIsNone(memo.GetTypingPyiLoc())
        self.assertFalse(memo.IsTypingPyiLoc(TYPING_PY))
        self.assertEqual(factory.calls["GetTypingLocations"], 1)

    def test_typing_unknown_asks_again(self):
        memo, factory = bound_memo()
        for _ in range(2):
            self.assertIsNone(memo.GetTypingLoc())
            self.assertIsNone(memo.GetTypingPyiLoc())
            self.assertFalse(memo.IsTypingLoc(TYPING_PY))
        self.assertEqual(factory.calls["GetTypingLocations"], 6)

    def test_types(self):
        memo, factory = bound_memo(locs_for_name={"types": [TYPES, TYPES2]})
        self.assertIs(memo.GetTypesLoc(), TYPES)
        self.assertTrue(memo.IsTypesLoc(TYPES2))
        self.assertFalse(memo.IsTypesLoc(MOD))
        self.assertEqual(factory.args["GetAllLocsForName"], [("types", None, False)])
        unknown, factory = bound_memo()
        self.assertIsNone(unknown.GetTypesLoc())
        self.assertFalse(unknown.IsTypesLoc(TYPES))
        self.assertEqual(factory.calls["GetAllLocsForName"], 2)

    def test_unbound(self):
        memo = CSiteMemo(None)
        self.assertIsNone(memo.GetBuiltinLoc())
        self.assertIsNone(memo.GetTypingLoc())
        self.assertIsNone(memo.GetTypingPyiLoc())
        self.assertIsNone(memo.GetTypesLoc())
        for question in (memo.IsBuiltinLoc, memo.IsTypingLoc, memo.IsTypingPyiLoc, memo.IsTypesLoc):
            self.assertFalse(question(BUILTINS))

    def test_answers_without_a_length(self):
        memo, factory = bound_memo(builtin_mod=FakeBuiltinModule(BUILTINS), typing_locs=[TYPING_PY])
        good_typing = factory.GetTypingLocations
        factory.GetTypingLocations = lambda: 3
        with self.assertRaises(TypeError):
            memo.GetTypingLoc()
        factory.GetTypingLocations = good_typing
        self.assertIs(memo.GetTypingLoc(), TYPING_PY)
        factory.GetAllLocsForName = lambda name, scope, flag: iter([TYPES])
        with self.assertRaises(TypeError):
            memo.GetTypesLoc()
        factory.GetAllLocsForName = lambda name, scope, flag: 7
        with self.assertRaises(TypeError):
            memo.GetBuiltinLoc()
        factory.GetAllLocsForName = lambda name, scope, flag: [BUILTINS2]
        self.assertIs(memo.GetBuiltinLoc(), BUILTINS)  # the failed fetch stored nothing
        self.assertTrue(memo.IsBuiltinLoc(BUILTINS2))


class PrimaryAndSecondaryTest(unittest.TestCase):

    def test_primary(self):
        memo, factory = bound_memo(primary={MOD: MOD_PRIMARY})
        for _ in range(2):
            self.assertIs(memo.GetPrimaryLocation(MOD), MOD_PRIMARY)
        self.assertEqual(factory.calls["GetPrimaryLocation"], 1)
        self.assertEqual(memo._fPrimarySiteMemo, {MOD: MOD_PRIMARY})

    def test_none_primary_asks_again(self):
        memo, factory = bound_memo(primary={MOD: None})
        for n in (1, 2):
            self.assertIsNone(memo.GetPrimaryLocation(MOD))
            self.assertEqual(factory.calls["GetPrimaryLocation"], n)
        self.assertEqual(memo._fPrimarySiteMemo, {MOD: None})

    def test_secondary(self):
        memo, factory = bound_memo(secondary={MOD_PRIMARY: (MOD, SITE)})
        first = memo.GetSecondaryLocations(MOD_PRIMARY)
        self.assertEqual(first, [MOD, SITE])
        self.assertIs(type(first), list)
        self.assertIs(memo.GetSecondaryLocations(MOD_PRIMARY), first)
        empty = memo.GetSecondaryLocations(MOD)
        self.assertEqual(empty, [])
        self.assertIs(memo.GetSecondaryLocations(MOD), empty)  # an empty list is an answer
        self.assertEqual(factory.calls["GetSecondaryLocations"], 2)

        class Locs(list):
            pass

        kept = Locs([MOD])
        memo, factory = bound_memo(secondary={MOD_PRIMARY: kept})
        self.assertIs(memo.GetSecondaryLocations(MOD_PRIMARY), kept)
        factory.GetSecondaryLocations = lambda loc: 5
        with self.assertRaises(TypeError):
            memo.GetSecondaryLocations(MOD)
        self.assertNotIn(MOD, memo._fSecondaryLocationsCache)

    def test_equivalent_primaries_by_identity(self):
        memo, factory = bound_memo(primary={MOD: MOD_PRIMARY, SITE: MOD_PRIMARY})
        self.assertTrue(memo.ArePrimaryLocsEquivalent(MOD, SITE))
        self.assertFalse(memo.ArePrimaryLocsEquivalent(MOD, STDLIB))

        class Equal(CResourceLocation):
            pass

        twin = Equal(MOD.fUrl)
        unbound = CSiteMemo(None)
        self.assertEqual(twin, MOD)
        self.assertFalse(unbound.ArePrimaryLocsEquivalent(MOD, twin))
        self.assertTrue(unbound.ArePrimaryLocsEquivalent(MOD, MOD))

    def test_unbound(self):
        memo = CSiteMemo(None)
        self.assertIs(memo.GetPrimaryLocation(MOD), MOD)
        a, b = memo.GetSecondaryLocations(MOD), memo.GetSecondaryLocations(MOD)
        self.assertEqual((a, b), ([], []))
        self.assertIsNot(a, b)
        self.assertEqual((memo._fPrimarySiteMemo, memo._fSecondaryLocationsCache), ({}, {}))


class KindsOfFileTest(unittest.TestCase):

    def test_pyi(self):
        memo, factory = bound_memo(stub_dirs=[STUB_PY])
        cases = [(BUILTINS, True, 0), (STUB_PY, True, 1), (MOD, False, 1), (L("/x/a.txt"), False, 0),
                 (L("/x/a.pyc"), False, 0)]
        for loc, stub, asked in cases:
            with self.subTest(loc=loc):
                before = factory.calls["UnderInterfaceOrStubsDir"]
                self.assertIs(memo.IsPyiLocation(loc), stub)
                self.assertIs(memo.IsPyiLocation(loc), stub)  # kept
                self.assertEqual(factory.calls["UnderInterfaceOrStubsDir"] - before, asked)

    def test_unbound_stores_no_other_answer(self):
        memo = CSiteMemo(None)
        self.assertTrue(memo.IsPyiLocation(BUILTINS))
        self.assertFalse(memo.IsPyiLocation(STUB_PY))
        memo.GetPrimaryLocation(MOD)
        memo.GetSecondaryLocations(MOD)
        memo.GetImportNameForLoc(MOD)
        memo.GetPrimaryLocForImportName("os")
        memo.GetImplicitImportPairs(MOD)
        for name in ("_fImportNameForLoc", "_fPrimaryLocForImportName", "_fImportNamesInPackageCache",
                     "_fImplicitPackageInfoCache", "_fPrimarySiteMemo", "_fSecondaryLocationsCache"):
            with self.subTest(name=name):
                self.assertEqual(getattr(memo, name), {})

    def test_url_that_is_no_str(self):
        class Loc:
            __hash__ = object.__hash__

            def __init__(self, url):
                self.fUrl = url

        memo, factory = bound_memo()
        with self.assertRaises(TypeError):
            memo.IsPyiLocation(Loc(b"a.pyi"))
        with self.assertRaisesRegex(AttributeError, "endswith"):
            memo.IsPyiLocation(Loc(None))

    def test_stdlib_and_site_packages(self):
        memo, factory = bound_memo(stdlib=[STDLIB], site_packages=[SITE])
        for loc in (STDLIB, SITE, MOD):
            for _ in range(2):
                self.assertIs(memo.IsStdlibModule(loc), loc == STDLIB)
                self.assertIs(memo.IsSitePackagesModule(loc), loc == SITE)
        self.assertEqual(factory.calls["IsStdlibModule"], 3)
        self.assertEqual(factory.calls["IsSitePackagesModule"], 3)
        factory.IsStdlibModule = lambda loc: [1]  # read for its truth
        self.assertIs(memo.IsStdlibModule(BUILTINS), True)
        unbound = CSiteMemo(None)
        self.assertFalse(unbound.IsStdlibModule(STDLIB))
        self.assertFalse(unbound.IsSitePackagesModule(SITE))

    def test_want_derived_info(self):
        memo, factory = bound_memo(builtin_mod=FakeBuiltinModule(BUILTINS), locs_for_name={"builtins": [BUILTINS2]},
                                stdlib=[STDLIB], site_packages=[SITE], stub_dirs=[STUB_PY])
        cases = [(MOD, True), (STUB_PY, False), (BUILTINS2, False), (STDLIB, False), (SITE, False),
                 (L("/proj/readme.txt"), True)]
        for loc, wanted in cases:
            with self.subTest(loc=loc):
                self.assertIs(memo.WantDerivedInfo(loc), wanted)
        self.assertFalse(CSiteMemo(None).WantDerivedInfo(MOD))


class VersionTest(unittest.TestCase):

    def test_version(self):
        memo, factory = bound_memo(version_triple=(3, 12, 1))
        self.assertEqual(memo.GetPythonVersionTriple(), (3, 12, 1))
        self.assertEqual(memo.GetPythonMajorVersion(), 3)
        self.assertEqual(memo._fPythonVersionTriple, (3, 12, 1))

    def test_no_version_asks_again(self):
        memo, factory = bound_memo()
        self.assertIsNone(memo.GetPythonVersionTriple())
        self.assertEqual(memo.GetPythonMajorVersion(), 0)
        factory.fPyConfig.version_triple = (2, 7, 18)
        self.assertEqual(memo.GetPythonMajorVersion(), 2)
        self.assertEqual(CSiteMemo(None).GetPythonMajorVersion(), 0)

    def test_version_that_is_no_tuple(self):
        memo, factory = bound_memo(version_triple=[3, 12, 1])
        with self.assertRaises(TypeError):
            memo.GetPythonVersionTriple()
        self.assertIsNone(memo._fPythonVersionTriple)


class ClearTest(unittest.TestCase):

    def test_answers_asked_again_after_the_signal(self):
        memo, factory = bound_memo(builtin_mod=FakeBuiltinModule(BUILTINS), typing_locs=[TYPING_PY],
                                primary={MOD: MOD_PRIMARY}, stdlib=[STDLIB])
        for _ in range(2):
            memo.GetBuiltinLoc()
            memo.GetTypingLoc()
            memo.GetPrimaryLocation(MOD)
            memo.IsStdlibModule(STDLIB)
            factory.emit("import-resolution-changed")
        for name in ("FindBuiltinMod", "GetTypingLocations", "GetPrimaryLocation", "IsStdlibModule"):
            self.assertEqual(factory.calls[name], 2, name)

    def test_subclass_overrides_reach_the_derived_questions(self):
        class Memo(CSiteMemo):
            def IsPyiLocation(self, loc):
                return True

        memo = Memo(FakeAnalysisManager(FakeFactory()))
        self.assertFalse(memo.WantDerivedInfo(MOD))  # through the table: the override
        self.assertFalse(CSiteMemo.IsPyiLocation(memo, MOD))


if __name__ == "__main__":
    unittest.main()
