"""CTypingGenericSupport built: its construction from the engine and the
analysis manager (fields set in order, a failure stopping where it happens),
the reload of the builtin names on import-resolution-changed, its teardown
and its collection."""
import gc
import types
import unittest

import duderuro.hintreason as hintreason
import singleton
from analysis_fakes import FakeFactory
from duderuro import deducer, nestfacts, reasonframe, sitememo
from duderuro import manager as environment
from hintreason_support import SPECIAL_FORM_NAMES, Manager, Registry, engine_with, signalling_factory

Support = hintreason.CTypingGenericSupport
FIELDS = ("_fLocCache", "_fEngine", "_fAnalysisFactory", "_fInfoCache", "_fBuiltinNames", "_fSpecialFormNames",
          "_fClassDetailsCache")


def new_memo():
    return sitememo.CSiteMemo.__new__(sitememo.CSiteMemo)


def new_info_cache():
    return nestfacts.CInfoCache.__new__(nestfacts.CInfoCache)


class registered:
    """hintreason's `singleton` replaced by a registry of `manager` for a with
    block."""

    def __init__(self, manager):
        self.registry = Registry(manager)

    def __enter__(self):
        self.saved = hintreason.singleton
        hintreason.singleton = self.registry
        return self.registry

    def __exit__(self, *exc):
        hintreason.singleton = self.saved


class ConstructionTest(unittest.TestCase):
    def test_fields(self):
        memo, info_cache = new_memo(), new_info_cache()
        engine = engine_with(memo)
        mgr = Manager(info_cache=info_cache)
        for support in (Support(engine, mgr), Support(ana_mgr=mgr, engine=engine)):
            with self.subTest(support=support):
                self.assertIs(support._fLocCache, memo)
                self.assertIs(support._fEngine, engine)
                self.assertIs(support._fAnalysisFactory, mgr.fAnalysisFactory)
                self.assertIs(support._fInfoCache, info_cache)
                self.assertIs(type(support._fBuiltinNames), frozenset)
                self.assertEqual(support._fBuiltinNames, frozenset())
                self.assertIs(type(support._fSpecialFormNames), set)
                self.assertEqual(support._fSpecialFormNames, SPECIAL_FORM_NAMES)
                cache = support._fClassDetailsCache
                self.assertIs(type(cache), reasonframe.CContextAwareCache)
                self.assertFalse(cache.destroyed())
                self.assertFalse(support.destroyed())

    def test_each_support_has_its_own_sets_and_cache(self):
        mgr = Manager()
        a, b = Support(engine_with(None), mgr), Support(engine_with(None), mgr)
        self.assertIsNot(a._fSpecialFormNames, b._fSpecialFormNames)
        self.assertIsNot(a._fClassDetailsCache, b._fClassDetailsCache)

    def test_engine_and_memo_may_be_none_or_subclasses(self):
        class Memo(sitememo.CSiteMemo):
            pass

        memo = Memo.__new__(Memo)
        self.assertIs(Support(engine_with(memo), Manager())._fLocCache, memo)
        plain = deducer.CDeducer.__new__(deducer.CDeducer)
        self.assertIsNone(Support(plain, Manager())._fLocCache)
        self.assertIs(Support(plain, Manager())._fEngine, plain)

    def test_connects_once_while_alive(self):
        factory = FakeFactory()
        support = Support(engine_with(None), Manager(factory))
        self.assertEqual(factory.calls["connect_while_alive"], 1)
        ((signal, handler, alive),) = factory.args["connect_while_alive"]
        self.assertEqual(signal, "import-resolution-changed")
        self.assertIs(alive, support)
        self.assertTrue(callable(handler))

    def test_a_failure_stops_where_it_happens(self):
        memo = new_memo()

        def no_connect():
            mgr = Manager()
            mgr.fAnalysisFactory = object()
            return mgr

        def failing_connect():
            factory = FakeFactory()

            def connect(*args):
                raise RuntimeError("refused")
            factory.connect_while_alive = connect
            return Manager(factory)

        without_factory = Manager()
        del without_factory.fAnalysisFactory
        without_info_cache = Manager()
        del without_info_cache.fInfoCache
        # (engine, manager, error, text or None, fields set before it)
        cases = [
            (engine_with("memo"), Manager(), TypeError, "Cannot convert str to duderuro.sitememo.CSiteMemo", 0),
            (object(), Manager(), AttributeError, None, 0),
            (types.SimpleNamespace(_fLocCache=memo), Manager(), TypeError,
             "Cannot convert types.SimpleNamespace to duderuro.deducer.CDeducer", 1),
            (engine_with(memo), without_factory, AttributeError, None, 2),
            (engine_with(memo), without_info_cache, AttributeError, None, 3),
            (engine_with(memo), Manager(info_cache=[]), TypeError,
             "Cannot convert list to duderuro.nestfacts.CInfoCache", 3),
            (engine_with(memo), Manager(info_cache=deducer.CDeducer.__new__(deducer.CDeducer)), TypeError,
             "Cannot convert duderuro.deducer.CDeducer to duderuro.nestfacts.CInfoCache", 3),
            (engine_with(memo), no_connect(), AttributeError, "'object' object has no attribute 'connect_while_alive'",
             7),
            (engine_with(memo), failing_connect(), RuntimeError, "refused", 7),
        ]
        for engine, mgr, error, text, set_before in cases:
            with self.subTest(error=error, text=text, set_before=set_before):
                support = Support.__new__(Support)
                with self.assertRaises(error) as cm:
                    support.__init__(engine, mgr)
                if text is not None:
                    self.assertEqual(str(cm.exception), text)
                for name in FIELDS[set_before:]:
                    self.assertIsNone(getattr(support, name), name)
                if set_before >= 1:
                    self.assertIs(support._fLocCache, memo)
                if set_before >= 2:
                    self.assertIs(support._fEngine, engine)
                if set_before == 7:
                    self.assertEqual(support._fBuiltinNames, frozenset())
                    self.assertEqual(support._fSpecialFormNames, SPECIAL_FORM_NAMES)
                    self.assertIs(support._fAnalysisFactory, mgr.fAnalysisFactory)
                    self.assertIsInstance(support._fClassDetailsCache, reasonframe.CContextAwareCache)


class ReloadTest(unittest.TestCase):
    def setUp(self):
        self.factory = signalling_factory()
        self.support = Support(engine_with(None), Manager(self.factory))

    def tearDown(self):
        self.support.destroy()
        self.factory.destroy()

    def test_each_emission_reloads_from_the_current_manager(self):
        # The emission's arguments are not used: the names come from the
        # manager registered at the time of the emission.
        cases = [
            ((), frozenset({"len", "int"})),
            ((self.factory,), frozenset()),
            ((1, 2, 3), frozenset({"print"})),
            (("other",), None),
            ((), frozenset({"x"})),
        ]
        for args, names in cases:
            with self.subTest(args=args, names=names):
                with registered(Manager(builtins_set=names)) as registry:
                    self.factory.changed(*args)
                self.assertEqual(registry.calls, 1)
                self.assertIs(self.support._fBuiltinNames, names)

    def test_a_value_of_another_type_is_logged_and_the_old_names_stay(self):
        kept = frozenset({"len"})
        with registered(Manager(builtins_set=kept)):
            self.factory.changed()
        for value, type_name in (([], "list"), ({"len"}, "set"), ((), "tuple"), ("len", "str")):
            with self.subTest(type_name=type_name):
                with registered(Manager(builtins_set=value)):
                    with self.assertLogs(level="ERROR") as logs:
                        self.factory.changed()
                self.assertIn("TypeError: Expected frozenset, got %s" % type_name, "\n".join(logs.output))
                self.assertIs(self.support._fBuiltinNames, kept)

    def test_the_handler_called_directly(self):
        factory = FakeFactory()
        support = Support(engine_with(None), Manager(factory))
        ((_, handler, _),) = factory.args["connect_while_alive"]
        with registered(Manager(builtins_set=[])):
            with self.assertRaises(TypeError) as cm:
                handler()
        self.assertEqual(str(cm.exception), "Expected frozenset, got list")
        with self.assertRaises(TypeError) as cm:
            handler(1, names=frozenset())
        self.assertEqual(str(cm.exception), "on_import_resolution_changed() got an unexpected keyword argument 'names'")
        names = frozenset({"a"})
        with registered(Manager(builtins_set=names)):
            self.assertIsNone(handler("a", "b"))
        self.assertIs(support._fBuiltinNames, names)

    def test_singleton_is_looked_up_in_the_module_at_each_call(self):
        saved = hintreason.singleton
        try:
            del hintreason.singleton
            with self.assertLogs(level="ERROR") as logs:
                self.factory.changed()
            self.assertIn("NameError: name 'singleton' is not defined", "\n".join(logs.output))
        finally:
            hintreason.singleton = saved
        self.assertEqual(self.support._fBuiltinNames, frozenset())
        # The environment's own registry and configuration.
        names = frozenset({"open"})
        registry = singleton.GetSingletons()
        saved_mgr = registry.__dict__.get("fAnalysisMgr")
        registry.fAnalysisMgr = types.SimpleNamespace(fPyConfig=environment.CPyConfig(builtins_set=names))
        try:
            self.factory.changed()
        finally:
            registry.fAnalysisMgr = saved_mgr
        self.assertEqual(self.support._fBuiltinNames, names)
        self.assertIs(type(self.support._fBuiltinNames), frozenset)

    def test_the_environments_factory(self):
        factory = environment.CAnalysisFactory()
        support = Support(engine_with(None), Manager(factory))
        try:
            with registered(types.SimpleNamespace(fPyConfig=factory.fPyConfig)):
                factory.ImportResolutionChanged()
            self.assertEqual(support._fBuiltinNames, frozenset(factory.fPyConfig.builtins_set))
            # The names of the builtins module, not those of built-in modules.
            self.assertLessEqual({"int", "len", "property"}, support._fBuiltinNames)
            self.assertNotIn("sys", support._fBuiltinNames)
        finally:
            support.destroy()
            factory.destroy()


class TeardownTest(unittest.TestCase):
    def test_destroy_destroys_the_cache_once_and_disconnects(self):
        factory = signalling_factory()
        support = Support(engine_with(None), Manager(factory))
        cache = support._fClassDetailsCache
        destroyed = []
        cache.connect("destroy", lambda *args: destroyed.append(args))
        support.destroy()
        support.destroy()
        self.assertTrue(support.destroyed())
        self.assertTrue(cache.destroyed())
        self.assertEqual(len(destroyed), 1)
        # The fields stay as they were.
        self.assertIs(support._fClassDetailsCache, cache)
        self.assertEqual(support._fSpecialFormNames, SPECIAL_FORM_NAMES)
        with registered(Manager(builtins_set=frozenset({"late"}))) as registry:
            factory.changed()
        self.assertEqual(registry.calls, 0)
        self.assertEqual(support._fBuiltinNames, frozenset())

    def test_destroy_impl(self):
        support = Support(engine_with(None), Manager())
        self.assertIsNone(support._destroy_impl())
        self.assertTrue(support._fClassDetailsCache.destroyed())
        self.assertFalse(support.destroyed())
        with self.assertRaises(AttributeError) as cm:
            Support.__new__(Support)._destroy_impl()
        self.assertEqual(str(cm.exception), "'NoneType' object has no attribute 'destroy'")


class CollectionTest(unittest.TestCase):
    def count(self):
        gc.collect()
        return sum(1 for o in gc.get_objects() if type(o) is Support)

    def test_dropped_supports_are_collected(self):
        before = self.count()
        for destroy in (False, True):
            factory = signalling_factory()
            engine = engine_with(None)
            support = Support(engine, Manager(factory, info_cache=None))
            engine.support = support  # the engine holds its support, which holds it
            if destroy:
                support.destroy()
            del factory, engine, support
        self.assertEqual(self.count(), before)


if __name__ == "__main__":
    unittest.main()
