"""The memo's import-name questions: a location's import name, the primary
location of a module name, the implicit imports of a package and the scope
record nestfacts builds of them (reached through the package at each call)."""
import sys
import types
import unittest

import duderuro
from analysis_fakes import bound_memo
from duderuro.sitememo import CSiteMemo
from trelbase.location import CResourceLocation


def L(path):
    return CResourceLocation("file://" + path)


PKG_DIR = L("/proj/pkg")
PKG_INIT = L("/proj/pkg/__init__.py")
PKG_STUB = L("/proj/pkg/__init__.pyi")
MOD = L("/proj/pkg/mod.py")
OS = L("/py/os.py")


class FakeNestfacts(types.ModuleType):
    """Stands in for duderuro.nestfacts (a later module): records each call."""

    def __init__(self, result=None):
        super().__init__("duderuro.nestfacts")
        self.calls = []
        self.result = result

    def CreateImplicitImportsInfo(self, mod_loc, pair_list):
        self.calls.append((mod_loc, list(pair_list)))
        return self.result if self.result is not None else ("record", mod_loc)


class ImportNameTest(unittest.TestCase):

    def test_import_name(self):
        memo, factory = bound_memo(import_names={MOD: "pkg.mod"})
        for _ in range(2):
            self.assertEqual(memo.GetImportNameForLoc(MOD), "pkg.mod")
        self.assertEqual(factory.calls["GetImportNameForLocation"], 1)
        self.assertEqual(memo._fImportNameForLoc, {MOD: "pkg.mod"})

    def test_none_answer_asks_again(self):
        memo, factory = bound_memo()
        for n in (1, 2):
            self.assertIsNone(memo.GetImportNameForLoc(OS))
            self.assertEqual(factory.calls["GetImportNameForLocation"], n)
        self.assertEqual(memo._fImportNameForLoc, {OS: None})

    def test_primary_location_for_a_name(self):
        memo, factory = bound_memo(locs_for_name={"os": [OS, MOD]})
        for _ in range(2):
            self.assertIs(memo.GetPrimaryLocForImportName("os"), OS)
        self.assertEqual(factory.args["GetAllLocsForName"], [("os", None, False)])
        self.assertEqual(memo._fPrimaryLocForImportName, {"os": OS})

    def test_unknown_name_asks_again_and_stores_nothing(self):
        memo, factory = bound_memo()
        for n in (1, 2):
            self.assertIsNone(memo.GetPrimaryLocForImportName("nowhere"))
            self.assertEqual(factory.calls["GetAllLocsForName"], n)
        self.assertEqual(memo._fPrimaryLocForImportName, {})
        factory.GetAllLocsForName = lambda name, scope, flag: object()
        with self.assertRaises(TypeError):
            memo.GetPrimaryLocForImportName("nowhere")

    def test_unbound(self):
        memo = CSiteMemo(None)
        self.assertEqual(memo.GetImportNameForLoc(MOD), "")
        self.assertIsNone(memo.GetPrimaryLocForImportName("os"))
        a, b = memo.GetImplicitImportPairs(PKG_INIT), memo.GetImplicitImportPairs(PKG_INIT)
        self.assertEqual((a, b), ([], []))
        self.assertIsNot(a, b)
        self.assertIsNone(memo.GetImplicitPackageInfo(PKG_INIT))
        self.assertEqual((memo._fImportNameForLoc, memo._fPrimaryLocForImportName,
                          memo._fImportNamesInPackageCache), ({}, {}, {}))


class InitFileTest(unittest.TestCase):

    def test_table(self):
        cases = {"file:///p/__init__.py": True, "file:///p/__init__.pyi": True, "file:///p/__init__.so": True,
                 "file:///p/__init__": False, "file:///p/__init__.cpython.so": False, "file:///p/x__init__.py": False,
                 "file:///p.d/__init__": False, "__init__.py": False, "file:///__init__.py": True,
                 "file:///p/__init_.py": False}
        memo = CSiteMemo(None)
        for url, init in cases.items():
            with self.subTest(url=url):
                self.assertIs(memo.IsInitFile(CResourceLocation(url)), init)

    def test_url_that_is_no_str(self):
        class Loc:
            def __init__(self, url):
                self.fUrl = url

        memo = CSiteMemo(None)
        with self.assertRaises(TypeError):
            memo.IsInitFile(Loc(b"/p/__init__.py"))
        with self.assertRaisesRegex(AttributeError, "rfind"):
            memo.IsInitFile(Loc(None))


class ImplicitImportsTest(unittest.TestCase):

    def setUp(self):
        self.saved = sys.modules.get("duderuro.nestfacts")
        self.had_attr = hasattr(duderuro, "nestfacts")

    def tearDown(self):
        if hasattr(duderuro, "nestfacts"):
            del duderuro.nestfacts
        if self.had_attr:
            duderuro.nestfacts = self.saved

    def install(self, fake):
        duderuro.nestfacts = fake
        return fake

    def test_package_pairs(self):
        memo, factory = bound_memo(dir_modules={PKG_DIR: ({"mod", "util", "__init__"}, ["sub"])})
        pairs = memo.GetImplicitImportPairs(PKG_INIT)
        self.assertEqual(sorted(pairs), [(PKG_INIT, "mod"), (PKG_INIT, "sub"), (PKG_INIT, "util")])
        self.assertIs(memo.GetImplicitImportPairs(PKG_INIT), pairs)
        self.assertEqual(factory.calls["ListAllModuleNamesInDir"], 1)
        self.assertEqual(factory.args["ListAllModuleNamesInDir"], [(PKG_DIR,)])

    def test_primary_and_secondary_init_files(self):
        memo, factory = bound_memo(secondary={PKG_INIT: [PKG_STUB, MOD]},
                                dir_modules={PKG_DIR: ({"a"}, ["b"])})
        pairs = memo.GetImplicitImportPairs(PKG_INIT)
        self.assertEqual(sorted(pairs), sorted([(PKG_INIT, "a"), (PKG_INIT, "b"), (PKG_STUB, "a"), (PKG_STUB, "b")]))
        self.assertEqual([p[0] for p in pairs], [PKG_INIT, PKG_INIT, PKG_STUB, PKG_STUB])  # in location order

    def test_no_init_file(self):
        memo, factory = bound_memo(secondary={MOD: [OS]})
        fake = self.install(FakeNestfacts())
        pairs = memo.GetImplicitImportPairs(MOD)
        self.assertEqual(pairs, [])
        self.assertIs(memo.GetImplicitImportPairs(MOD), pairs)  # kept: an empty list is an answer
        self.assertIsNone(memo.GetImplicitPackageInfo(MOD))
        self.assertEqual(fake.calls, [])
        self.assertEqual(memo._fImplicitPackageInfoCache, {})
        self.assertEqual(factory.calls["ListAllModuleNamesInDir"], 0)

    def test_package_info(self):
        memo, factory = bound_memo(dir_modules={PKG_DIR: ({"mod"}, [])})
        fake = self.install(FakeNestfacts())
        info = memo.GetImplicitPackageInfo(PKG_INIT)
        self.assertEqual(info, ("record", PKG_INIT))
        self.assertIs(memo.GetImplicitPackageInfo(PKG_INIT), info)
        self.assertEqual(fake.calls, [(PKG_INIT, [(PKG_INIT, "mod")])])
        # Reached through the package at each call: a new stand-in is used
        # once the kept record is gone.
        other = self.install(FakeNestfacts(result="other record"))
        memo.Clear()
        self.assertEqual(memo.GetImplicitPackageInfo(PKG_INIT), "other record")
        self.assertEqual(len(other.calls), 1)

    def test_none_record_asks_again(self):
        memo, factory = bound_memo(dir_modules={PKG_DIR: ({"mod"}, [])})
        fake = self.install(FakeNestfacts())
        fake.CreateImplicitImportsInfo = lambda mod_loc, pairs: fake.calls.append(mod_loc)
        for n in (1, 2):
            self.assertIsNone(memo.GetImplicitPackageInfo(PKG_INIT))
            self.assertEqual(len(fake.calls), n)
        self.assertEqual(memo._fImplicitPackageInfoCache, {PKG_INIT: None})
        self.assertEqual(factory.calls["ListAllModuleNamesInDir"], 1)  # the pairs are kept

    def test_package_info_without_nestfacts(self):
        memo, factory = bound_memo(dir_modules={PKG_DIR: ({"mod"}, [])})
        if hasattr(duderuro, "nestfacts"):
            del duderuro.nestfacts
        with self.assertRaises(AttributeError):
            memo.GetImplicitPackageInfo(PKG_INIT)
        self.assertEqual(memo._fImplicitPackageInfoCache, {})

    def test_bad_directory_listings(self):
        cases = [(({"a"},), ValueError), (({"a"}, [], []), ValueError), (3, TypeError), (([], ["a"]), AttributeError)]
        for answer, error in cases:
            with self.subTest(answer=answer):
                memo, factory = bound_memo()
                factory.ListAllModuleNamesInDir = lambda dir_loc, answer=answer: answer
                with self.assertRaises(error):
                    memo.GetImplicitImportPairs(PKG_INIT)
                self.assertEqual(memo._fImportNamesInPackageCache, {})

    def test_no_parent_directory(self):
        class Init:
            fUrl = "file:///__init__.py"

            def GetParentDir(self, as_dir):
                return None

        memo, factory = bound_memo()
        self.assertEqual(memo.GetImplicitImportPairs(Init()), [])
        self.assertEqual(factory.calls["ListAllModuleNamesInDir"], 0)

    def test_cleared_lists_stay_with_their_holders(self):
        memo, factory = bound_memo(dir_modules={PKG_DIR: ({"mod"}, [])})
        before = memo.GetImplicitImportPairs(PKG_INIT)
        factory.dir_modules[PKG_DIR] = ({"other"}, [])
        factory.emit("import-resolution-changed")
        after = memo.GetImplicitImportPairs(PKG_INIT)
        self.assertEqual(before, [(PKG_INIT, "mod")])
        self.assertEqual(after, [(PKG_INIT, "other")])
        self.assertEqual(factory.calls["ListAllModuleNamesInDir"], 2)


if __name__ == "__main__":
    unittest.main()
