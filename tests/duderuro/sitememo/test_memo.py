"""CSiteMemo's life cycle (construction, Clear, the import-resolution signal,
destroy) and the live memo of GetLocCache, against the analysis fakes."""
import unittest

import singleton
from analysis_fakes import FakeAnalysisManager, FakeFactory, FakeRegistry
from duderuro import sitememo
from duderuro.sitememo import CSiteMemo
from trelbase.destroyable import CDestroyable
from viewtools.panelkit import NoArgCallback

VISIBLE_CACHES = ["_fImportNameForLoc", "_fPrimaryLocForImportName", "_fImportNamesInPackageCache",
                  "_fImplicitPackageInfoCache", "_fPrimarySiteMemo", "_fSecondaryLocationsCache",
                  "_fBuiltinTypeInstanceSingleResolvedCache"]
RECORDS = ["fBytesSingleResolved", "fStrSingleResolved", "fUnicodeSingleResolved", "fBaseStringSingleResolved",
           "fNoneTypedLiteralSingle", "fNoneInstanceSingle", "fNoneClassSingle", "_fPythonVersionTriple",
           "_fPropertyClassScopes"]
HIDDEN = ["fAnalysisFactory", "_fBuiltinLoc", "_fAllBuiltinLocs", "_fTypesLoc", "_fAllTypesLocs", "_fTypingLoc",
          "_fAllTypingLocs", "_fPyiTypingLocs", "_fIsPyiSiteMemo", "_fIsStdlibModuleCache",
          "_fIsSitePackagesModuleCache"]


def state(memo):
    """The visible containers of a memo (identity matters)."""
    return {name: getattr(memo, name) for name in VISIBLE_CACHES + ["fAllStringSingleResolveds"]}


class MemoTest(unittest.TestCase):

    def assert_empty(self, memo):
        for name in VISIBLE_CACHES:
            self.assertEqual(type(getattr(memo, name)), dict, name)
            self.assertEqual(getattr(memo, name), {}, name)
        self.assertEqual(memo.fAllStringSingleResolveds, set())
        for name in RECORDS:
            self.assertIsNone(getattr(memo, name), name)

    def test_construction(self):
        for ana_mgr in (None, FakeAnalysisManager()):
            with self.subTest(bound=ana_mgr is not None):
                memo = CSiteMemo(ana_mgr)
                self.assertIsInstance(memo, CDestroyable)
                self.assert_empty(memo)
                self.assertFalse(memo.destroyed())
        self.assert_empty(CSiteMemo(ana_mgr=None))
        for args, kwargs in (((), {}), ((None, None), {}), ((), {"mgr": None})):
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError):
                    CSiteMemo(*args, **kwargs)

    def test_fields_are_read_only_and_partly_hidden(self):
        memo = CSiteMemo(None)
        for name in VISIBLE_CACHES + RECORDS + ["fAllStringSingleResolveds"]:
            with self.subTest(name=name):
                with self.assertRaises(AttributeError):
                    setattr(memo, name, None)
        self.assertEqual(len(VISIBLE_CACHES + RECORDS + ["fAllStringSingleResolveds"]), 17)
        for name in HIDDEN:
            with self.subTest(name=name):
                self.assertFalse(hasattr(memo, name))

    def test_connects_to_the_factory_once_for_its_lifetime(self):
        mgr = FakeAnalysisManager()
        memo = CSiteMemo(mgr)
        factory = mgr.fAnalysisFactory
        self.assertEqual(factory.calls["connect_while_alive"], 1)
        signal_name, proc, alive_obj, extra = factory.connections[0]
        self.assertEqual(signal_name, "import-resolution-changed")
        self.assertIsInstance(proc, NoArgCallback)
        self.assertIs(alive_obj, memo)
        self.assertEqual(extra, ())
        self.assertEqual(sum(factory.calls.values()), 1)  # nothing asked yet

    def test_only_signal_is_destroy(self):
        memo = CSiteMemo(None)
        self.assertEqual(set(memo.signals()), {"destroy"})
        with self.assertRaises(Exception):
            memo.connect("import-resolution-changed", print)

    def test_clear_replaces_the_containers(self):
        memo = CSiteMemo(FakeAnalysisManager())
        before = state(memo)
        before["_fImportNameForLoc"]["held"] = "by a caller"
        self.assertIsNone(memo.Clear())
        after = state(memo)
        for name, container in before.items():
            with self.subTest(name=name):
                self.assertIsNot(after[name], container)
        self.assertEqual(before["_fImportNameForLoc"], {"held": "by a caller"})
        self.assert_empty(memo)
        with self.assertRaises(TypeError):
            memo.Clear(1)

    def test_import_resolution_changed_clears(self):
        mgr = FakeAnalysisManager()
        memo = CSiteMemo(mgr)
        factory = mgr.fAnalysisFactory
        for args in ((), ("ignored", 1)):
            with self.subTest(args=args):
                before = state(memo)
                self.assertEqual(factory.emit("import-resolution-changed", *args), 1)
                after = state(memo)
                self.assertTrue(all(after[n] is not before[n] for n in before))
                self.assert_empty(memo)
        before = state(memo)
        memo._CB_ImportResolutionChanged()
        self.assertIsNot(state(memo)["_fPrimarySiteMemo"], before["_fPrimarySiteMemo"])

    def test_signal_and_destroy_reach_a_subclass_clear(self):
        seen = []

        class Memo(CSiteMemo):
            def Clear(self):
                seen.append("clear")
                return CSiteMemo.Clear(self)

        mgr = FakeAnalysisManager()
        memo = Memo(mgr)
        self.assertEqual(seen, ["clear"])
        mgr.fAnalysisFactory.emit("import-resolution-changed")
        memo.destroy()
        self.assertEqual(seen, ["clear"] * 3)

    def test_destroy_unbinds_and_clears(self):
        mgr = FakeAnalysisManager()
        memo = CSiteMemo(mgr)
        factory = mgr.fAnalysisFactory
        before = state(memo)
        destroyed = []
        memo.connect("destroy", destroyed.append)
        memo.destroy()
        self.assertTrue(memo.destroyed())
        self.assertEqual(destroyed, [memo])
        self.assertIsNot(state(memo)["_fImportNameForLoc"], before["_fImportNameForLoc"])
        self.assert_empty(memo)
        # The connection ended with the memo.
        self.assertEqual(factory.emit("import-resolution-changed"), 0)

    def test_destroy_impl_directly(self):
        memo = CSiteMemo(FakeAnalysisManager())
        before = state(memo)
        self.assertIsNone(memo._destroy_impl())
        self.assertIsNot(state(memo)["_fImplicitPackageInfoCache"], before["_fImplicitPackageInfoCache"])

    def test_a_factory_without_the_signal_fails_construction(self):
        class Manager:
            fAnalysisFactory = object()

        with self.assertRaises(AttributeError):
            CSiteMemo(Manager())
        with self.assertRaises(AttributeError):
            CSiteMemo(object())


class LocCacheTest(unittest.TestCase):

    def setUp(self):
        self.saved = singleton.GetSingletons

    def tearDown(self):
        singleton.GetSingletons = lambda check=True: None
        sitememo._InvalidateLocCache(sitememo.GetLocCache())
        singleton.GetSingletons = self.saved

    def use(self, registry):
        singleton.GetSingletons = registry.GetSingletons if registry is not None else (lambda check=True: None)

    def test_unbound_memos_before_the_environment_is_ready(self):
        mgr_without_memo = FakeAnalysisManager()
        for registry in (None, FakeRegistry(), FakeRegistry(mgr_without_memo)):
            with self.subTest(registry=registry):
                self.use(registry)
                a, b = sitememo.GetLocCache(), sitememo.GetLocCache()
                self.assertIs(type(a), CSiteMemo)
                self.assertIsNot(a, b)
                # Unbound: never connected to a factory.
                self.assertEqual(mgr_without_memo.fAnalysisFactory.calls["connect_while_alive"], 0)

    def test_the_managers_memo_is_kept(self):
        mgr = FakeAnalysisManager()
        mgr.fLocCache = CSiteMemo(mgr)
        registry = FakeRegistry(mgr)
        self.use(registry)
        self.assertIs(sitememo.GetLocCache(), mgr.fLocCache)
        mgr.fLocCache = CSiteMemo(mgr)  # the manager changes memos: the live one stays
        first = sitememo.GetLocCache()
        self.assertIsNot(first, mgr.fLocCache)
        self.assertEqual(registry.get_calls, [((), {"check": False})])

    def test_singletons_read_from_the_module_at_each_call(self):
        registries = [FakeRegistry(), FakeRegistry()]
        for registry in registries:
            self.use(registry)
            sitememo.GetLocCache()
        self.assertEqual([len(r.get_calls) for r in registries], [1, 1])

    def test_destroying_the_live_memo_forgets_it(self):
        mgr = FakeAnalysisManager()
        old = mgr.fLocCache = CSiteMemo(mgr)
        self.use(FakeRegistry(mgr))
        self.assertIs(sitememo.GetLocCache(), old)
        new = mgr.fLocCache = CSiteMemo(mgr)
        old.destroy()
        self.assertIs(sitememo.GetLocCache(), new)

    def test_invalidate_only_the_live_memo(self):
        mgr = FakeAnalysisManager()
        live = mgr.fLocCache = CSiteMemo(mgr)
        self.use(FakeRegistry(mgr))
        self.assertIs(sitememo.GetLocCache(), live)
        mgr.fLocCache = None
        for other in (None, CSiteMemo(None), "x", 3):
            with self.subTest(other=other):
                self.assertIsNone(sitememo._InvalidateLocCache(other))
                self.assertIs(sitememo.GetLocCache(), live)
        sitememo._InvalidateLocCache(live)
        self.assertIsNot(sitememo.GetLocCache(), live)
        with self.assertRaises(TypeError):
            sitememo._InvalidateLocCache()

    def test_a_memo_that_is_no_memo(self):
        mgr = FakeAnalysisManager()
        mgr.fLocCache = "not a memo"
        self.use(FakeRegistry(mgr))
        with self.assertRaises(TypeError):
            sitememo.GetLocCache()
        mgr.fLocCache = CSiteMemo(mgr)
        self.assertIs(sitememo.GetLocCache(), mgr.fLocCache)

    def test_errors_of_the_registry_propagate(self):
        def broken(check=True):
            raise RuntimeError("no registry")

        singleton.GetSingletons = broken
        with self.assertRaisesRegex(RuntimeError, "no registry"):
            sitememo.GetLocCache()

        class Registry:
            pass  # no fAnalysisMgr at all

        singleton.GetSingletons = lambda check=True: Registry()
        with self.assertRaises(AttributeError):
            sitememo.GetLocCache()

    def test_stand_in_registry(self):
        singleton.GetSingletons = self.saved
        self.assertIsNone(singleton.GetSingletons(check=False).fAnalysisMgr)
        self.assertIs(type(sitememo.GetLocCache()), CSiteMemo)


if __name__ == "__main__":
    unittest.main()
