"""The environment stand-ins around the info cache: one location object per
URL, the analysis manager and factory, the source analysis, savables and the
savable manager, the cache manager, log_exceptions, and the singletons."""

import copy
import gc
import os
import pickle
import tempfile
import unittest

import singleton
from duderuro import analysis, factvault, manager
from trelbase import location
from trelbase.destroyable import CDestroyable
from trelutils import invoketools, savable, textcache
from viewtools import panelkit


class SubLocation(location.CResourceLocation):
    __slots__ = ()


class LocationTest(unittest.TestCase):

    def test_one_object_per_url_by_every_road(self):
        path = '/tmp/one object.py'
        loc = location.CreateFromName(path)
        same = [location.CreateFromUrl(loc.fUrl), location.CreateFromUrl(loc.fUrl.encode('utf-8')),
                location.CResourceLocation(loc.fUrl), location.CreateFromName(path),
                pickle.loads(pickle.dumps(loc)), copy.copy(loc), copy.deepcopy(loc)]
        for other in same:
            self.assertIs(other, loc)
        self.assertIsNot(location.CreateFromUrl('file:///tmp/other.py'), loc)

    def test_equality_hash_and_order_stay_by_url(self):
        a = location.CreateFromUrl('file:///a.py')
        sub = SubLocation('file:///a.py')
        self.assertIsNot(sub, a)
        self.assertIs(SubLocation('file:///a.py'), sub)
        self.assertEqual(sub, a)
        self.assertEqual(hash(sub), hash(a))
        self.assertIs(pickle.loads(pickle.dumps(sub)), sub)
        b = location.CreateFromUrl('file:///b.py')
        self.assertEqual(sorted([b, a]), [a, b])

    def test_the_registry_lets_unused_locations_go(self):
        url = 'file:///tmp/transient-%d.py' % id(self)
        loc = location.CreateFromUrl(url)
        loc.fInspectTime = 12.5
        del loc
        gc.collect()
        self.assertEqual(location.CreateFromUrl(url).fInspectTime, 0)

    def test_inspect_time_is_the_one_writable_field(self):
        loc = location.CreateFromUrl('file:///c.py')
        self.assertEqual(loc.fInspectTime, 0)
        loc.fInspectTime = 1700000000.5
        self.assertEqual(location.CreateFromUrl('file:///c.py').fInspectTime, 1700000000.5)
        with self.assertRaises(TypeError):
            loc.fInspectTime = 'now'
        with self.assertRaises(AttributeError):
            loc.fUrl = 'file:///d.py'
        with self.assertRaises(AttributeError):
            loc.fOther = 1

    def test_file_names_of_locations_of_every_class(self):
        class Remote(location.CResourceLocation):
            __slots__ = ()

            @property
            def scheme(self):
                return 'remote'

        class Tagged(location.CResourceLocation):
            __slots__ = ()

            def IsLocalFile(self):
                return self.fUrl.startswith('tag:') or super().IsLocalFile()

        cases = [
            ('file:///tmp/with%20space/%C3%A9.py', '/tmp/with space/\u00e9.py'),
            ('file://host/share/a.py', '/share/a.py'),
            ('file:///', '/'),
            ('http://host/x.py', None),
            ('tag:/a/b.py', None),
        ]
        for cls in (location.CResourceLocation, SubLocation, Remote, Tagged):
            for url, path in cases:
                if cls is Remote:
                    path = None
                elif cls is Tagged and url.startswith('tag:'):
                    path = '/a/b.py'
                loc = cls(url)
                with self.subTest(cls=cls.__name__, url=url):
                    # Asked twice: the second answer is the first's.
                    self.assertEqual((loc.GetPath(), loc.GetPath()), (path, path))
                    # Of these only the root is on disk.
                    self.assertEqual(loc.DoesResourceExist(), path == '/')
        for cls in (location.CResourceLocation, SubLocation):
            loc = cls('file://[bad/x.py')
            for _ in range(2):
                with self.subTest(cls=cls.__name__), self.assertRaisesRegex(ValueError, 'IPv6'):
                    loc.GetPath()

    def test_does_resource_exist_and_async_inspection(self):
        with tempfile.TemporaryDirectory() as tmp:
            there = location.CreateFromName(os.path.join(tmp, 'there.py'))
            open(there.GetPath(), 'w').close()
            self.assertIs(there.DoesResourceExist(), True)
            self.assertIs(location.CreateFromName(os.path.join(tmp, 'not-there.py')).DoesResourceExist(), False)
        self.assertIs(location.CreateFromUrl('http://host/x.py').DoesResourceExist(), False)
        self.assertIs(location.IsAsyncInspectLocation(there), False)
        location.SetAsyncInspectLocation(there)
        try:
            self.assertIs(location.IsAsyncInspectLocation(there), True)
        finally:
            location.SetAsyncInspectLocation(there, False)
        self.assertIs(location.IsAsyncInspectLocation(there), False)


class SignalsTest(unittest.TestCase):
    """The outside classes carry class-wide signals that live as long as a tie."""

    def setUp(self):
        self.heard = []
        self.tie = CDestroyable()
        self.addCleanup(self.tie.destroy)

    def listen(self, cls, signal):
        cls.class_connect_while_alive(signal, lambda *args: self.heard.append((signal,) + args), self.tie)

    def test_each_class_signal_reaches_class_wide_handlers_until_the_tie_goes(self):
        loc = location.CreateFromUrl('file:///src/m.py')
        factory = manager.CAnalysisFactory()
        ana = analysis.CDuDeruroAnalysis(loc, 1700000000.0)
        sav = savable.CSavable(loc, last_known_mtime=1700000001.0)
        for cls, signal in ((manager.CAnalysisFactory, 'import-resolution-changed'),
                            (analysis.CDuDeruroAnalysis, 'scope-logicals-modified'),
                            (savable.CSavable, 'save-point')):
            self.listen(cls, signal)
        factory.ImportResolutionChanged()
        ana.LogicalsModified(['A', 'A.f'])
        sav.SavePoint(1)
        self.assertEqual(self.heard, [('import-resolution-changed', factory),
                                      ('scope-logicals-modified', ana, {'A', 'A.f'}),
                                      ('save-point', sav, True)])
        self.tie.destroy()
        factory.ImportResolutionChanged()
        ana.LogicalsModified(['*'])
        sav.SavePoint(False)
        self.assertEqual(len(self.heard), 3)
        self.assertEqual((ana.fLocation, ana.fLogicalCache.fMatchedDiskMTime), (loc, 1700000000.0))
        self.assertEqual(analysis.CDuDeruroAnalysis(loc).fLogicalCache.fMatchedDiskMTime, analysis.kNotMatchedMTime)
        self.assertEqual((sav.fLocation, sav._GetInitialReadCompleted(), sav._GetLastKnownModTime()),
                         (loc, True, 1700000001.0))
        for obj in (factory, ana, sav):
            self.assertIsInstance(obj, CDestroyable)

    def test_the_stub_beside_a_source_is_looked_for_at_each_call(self):
        factory = manager.CAnalysisFactory()
        with tempfile.TemporaryDirectory() as tmp:
            source = location.CreateFromName(os.path.join(tmp, 'm.py'))
            sub = SubLocation(source.fUrl)
            stub = location.CreateFromName(os.path.join(tmp, 'm.pyi'))
            for loc in (source, sub):
                with self.subTest(cls=type(loc).__name__):
                    self.assertEqual(factory.GetSecondaryLocations(loc), ())
                    open(stub.GetPath(), 'w').close()
                    self.assertEqual(factory.GetSecondaryLocations(loc), (stub,))
                    os.remove(stub.GetPath())
                    os.mkdir(stub.GetPath())
                    self.assertEqual(factory.GetSecondaryLocations(loc), ())
                    os.rmdir(stub.GetPath())
        with self.assertRaisesRegex(TypeError, 'loc must be a location, not str'):
            factory.GetSecondaryLocations(source.fUrl)

    def test_secondary_locations_are_empty_unless_set(self):
        factory = manager.CAnalysisFactory()
        a, b, c = (location.CreateFromUrl('file:///src/%s.py' % n) for n in 'abc')
        self.assertEqual(factory.GetSecondaryLocations(a), ())
        factory.SetSecondaryLocations(a, [b, c])
        self.assertEqual(factory.GetSecondaryLocations(a), (b, c))
        self.assertEqual(factory.GetSecondaryLocations(b), ())


class SavableMgrTest(unittest.TestCase):

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.loc = location.CreateFromName(os.path.join(tmp.name, 'w.py'))
        self.missing = location.CreateFromName(os.path.join(tmp.name, 'missing.py'))
        with open(self.loc.GetPath(), 'w') as f:
            f.write('x = 1\n')
        os.utime(self.loc.GetPath(), (1700000000.5, 1700000000.5))
        self.mgr = savable.CSavableMgr()
        self.addCleanup(self.mgr.destroy)

    def test_times_come_from_the_file_system(self):
        self.assertEqual(self.mgr.GetLastModTimes([self.loc, self.missing], True), [1700000000.5, 0])
        self.assertEqual(self.mgr.GetLastModTimes([location.CreateFromUrl('http://h/x.py')], True), [0])
        sav = savable.CSavable(self.loc, initial_read_completed=False)
        self.assertEqual((sav._GetInitialReadCompleted(), sav._GetLastKnownModTime()), (False, 1700000000.5))

    def test_times_of_locations_of_every_class(self):
        # A base-class location's file name is kept by URL; a subclass's own
        # GetPath is asked every time.
        other = os.path.join(os.path.dirname(self.loc.GetPath()), 'other.py')
        with open(other, 'w'):
            pass
        os.utime(other, (1700000077.0, 1700000077.0))

        class Elsewhere(location.CResourceLocation):
            __slots__ = ()

            def GetPath(self):
                return other

        cases = [(self.loc, 1700000000.5), (self.missing, 0), (SubLocation(self.loc.fUrl), 1700000000.5),
                 (Elsewhere(self.loc.fUrl), 1700000077.0), (location.CreateFromUrl('http://h/y.py'), 0)]
        for loc, expected in cases + cases:
            with self.subTest(loc=loc, cls=type(loc).__name__):
                self.assertEqual(savable.GetFileModTime(loc), expected)
        os.utime(self.loc.GetPath(), (1700000011.0, 1700000011.0))
        self.assertEqual(self.mgr.GetLastModTimes([self.loc, SubLocation(self.loc.fUrl)]), [1700000011.0] * 2)

    def test_watching_and_external_changes(self):
        heard = []
        tie = CDestroyable()
        self.addCleanup(tie.destroy)
        self.mgr.connect_while_alive('external-files-changed', lambda m, changed: heard.append((m, changed)), tie)
        self.mgr.AddFileLocToWatch(self.loc)
        self.mgr.AddFileLocToWatch(self.missing)
        self.assertEqual(self.mgr.CheckForChanges(), {})
        os.utime(self.loc.GetPath(), (1700000099.0, 1700000099.0))
        with open(self.missing.GetPath(), 'w'):
            pass
        os.utime(self.missing.GetPath(), (1700000042.0, 1700000042.0))
        changed = {self.loc: (1700000000.5, 1700000099.0), self.missing: (0, 1700000042.0)}
        self.assertEqual(self.mgr.CheckForChanges(), changed)
        os.remove(self.loc.GetPath())
        self.assertEqual(self.mgr.CheckForChanges(), {self.loc: (1700000099.0, 0)})
        self.assertEqual(heard, [(self.mgr, changed), (self.mgr, {self.loc: (1700000099.0, 0)})])
        self.mgr.RemoveFileLocsToWatch([self.loc])
        self.assertIs(self.mgr.RemoveLocToWatch(self.missing), True)
        self.assertIs(self.mgr.RemoveLocToWatch(self.missing), False)
        self.assertEqual(self.mgr.GetWatchedLocs(), [])


class CacheMgrTest(unittest.TestCase):

    def test_buffers_exist_only_once_opened(self):
        mgr = textcache.CCacheMgr()
        loc = location.CreateFromUrl('file:///src/buf.py')
        self.assertIsNone(mgr.DoesCacheBufferExist(loc, True))
        buf = mgr.OpenBuffer(loc, modified=True, last_known_mtime=1700000003.0)
        self.assertIs(mgr.DoesCacheBufferExist(loc, True), buf)
        self.assertEqual((buf.IsModified(), buf._GetLastKnownModTime()), (True, 1700000003.0))
        buf.fModified = False
        self.assertIs(buf.IsModified(), False)
        mgr.CloseBuffer(loc)
        self.assertIsNone(mgr.DoesCacheBufferExist(loc, True))


class LogExceptionsTest(unittest.TestCase):

    def test_logs_and_returns_none_or_reraises(self):
        def fails(x):
            raise KeyError(x)

        quiet = invoketools.log_exceptions(False)(fails)
        self.assertEqual(quiet.__name__, 'fails')
        with self.assertLogs('trelbase', level='ERROR') as cm:
            self.assertIsNone(quiet('k'))
        self.assertIn("KeyError: 'k'", cm.output[0])
        self.assertEqual(invoketools.log_exceptions(False)(lambda x: x * 2)(21), 42)
        loud = invoketools.log_exceptions(True)(fails)
        with self.assertLogs('trelbase', level='ERROR'):
            with self.assertRaises(KeyError):
                loud('k')
        with self.assertRaises(TypeError):
            invoketools.log_exceptions(False)(None)

    def test_wraps_methods(self):
        class Owner:
            def __init__(self):
                self.calls = 0

            @invoketools.log_exceptions(False)
            def Idle(self):
                self.calls += 1
                raise RuntimeError('in idle')

        owner = Owner()
        with self.assertLogs('trelbase', level='ERROR'):
            self.assertIsNone(owner.Idle())
        self.assertEqual(owner.calls, 1)


class AnalysisMgrTest(unittest.TestCase):

    def setUp(self):
        panelkit.reset()
        self.addCleanup(manager.RemoveEnvironment)

    def test_install_environment_registers_every_piece(self):
        ana_mgr = manager.InstallEnvironment()
        singletons = singleton.GetSingletons()
        self.assertIs(singletons.fAnalysisMgr, ana_mgr)
        self.assertIsInstance(singletons.fSavableMgr, savable.CSavableMgr)
        self.assertIsInstance(singletons.fCacheMgr, textcache.CCacheMgr)
        self.assertIsInstance(ana_mgr.fFactVault, factvault.CFactVault)
        self.assertIsNone(ana_mgr.fFactVault.fDbPath)
        self.assertIsInstance(ana_mgr.fAnalysisFactory, manager.CAnalysisFactory)
        self.assertIsNone(ana_mgr.fInfoCache)
        self.assertEqual(ana_mgr.fPrimaryScanName, ana_mgr.fScanNames[0])
        names = ana_mgr.GetScanNames()
        self.assertGreaterEqual(len(names), 2)
        for a in names:
            self.assertTrue(a.startswith(':'))
            for b in names:
                if a is not b:
                    self.assertNotIn(a, b)
        vault = ana_mgr.fFactVault
        manager.RemoveEnvironment()
        self.assertIsNone(singletons.fAnalysisMgr)
        self.assertIsNone(singletons.fSavableMgr)
        self.assertTrue(ana_mgr.destroyed())
        self.assertFalse(vault.IsOpen())

    def test_the_info_cache_is_destroyed_before_the_database(self):
        order = []

        class InfoCache(CDestroyable):
            def _destroy_impl(self):
                order.append(('info cache', vault.IsOpen()))

        with tempfile.TemporaryDirectory() as tmp:
            ana_mgr = manager.InstallEnvironment(os.path.join(tmp, 'f.db'))
            vault = ana_mgr.fFactVault
            ana_mgr.fInfoCache = InfoCache()
            self.assertEqual(len(panelkit.pending_timeouts()), 1)
            manager.RemoveEnvironment()
        self.assertEqual(order, [('info cache', True)])
        self.assertFalse(vault.IsOpen())
        self.assertEqual(panelkit.pending_timeouts(), [])

    def test_a_later_environment_finds_its_own_memo(self):
        from duderuro import sitememo
        # The memo module keeps the live memo until it is destroyed: the
        # environment's removal destroys it, so the next environment's memo
        # is the one found (not the last one, whose factory is destroyed).
        memos = []
        for _ in range(2):
            ana_mgr = manager.InstallEnvironment()
            ana_mgr.fLocCache = sitememo.CSiteMemo(ana_mgr)
            memos.append(ana_mgr.fLocCache)
            self.assertIs(sitememo.GetLocCache(), ana_mgr.fLocCache)
            manager.RemoveEnvironment()
        self.assertIsNot(memos[0], memos[1])

    def test_scan_names_are_checked(self):
        for names in ([':only'], ['primary', ':derived'], [':p', 5]):
            with self.subTest(names=names):
                with self.assertRaises(ValueError):
                    manager.CAnalysisMgr(scan_names=names)


if __name__ == '__main__':
    unittest.main()
