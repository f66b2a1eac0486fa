"""The analysis factory over directories, the analysis manager's fields and
the location and objtools additions the inference uses."""
import os
import sys
import tempfile
import unittest
from unittest import mock

import config
from duderuro import manager, treeprobe
from factory_support import Loc, MakeTree
from trelbase import location, objtools

FILES = ['one/a.py', 'one/a.pyi', 'one/pkg/__init__.py', 'one/pkg/sub.py', 'one/pkg/sub.pyi',
         'one/ns/inner.py', 'one/onlystub.pyi', 'one/builtins.pyi', 'one/typing.py', 'one/data.txt',
         'one/not-a-name.py', 'one/empty/',
         'two/a.py', 'two/b.py', 'two/pkg2/__init__.pyi', 'two/ns/other.py', 'two/pkg/extra.py',
         'outside/c.py']


class FactoryTest(unittest.TestCase):

    def setUp(self):
        self.root = MakeTree(self, FILES)
        self.factory = manager.CAnalysisFactory([os.path.join(self.root, 'one'), Loc(self.root, 'two')])
        self.addCleanup(self.factory.destroy)

    def loc(self, rel):
        return Loc(self.root, rel)

    def test_absolute_names_are_found_in_the_directories_in_order(self):
        cases = [
            ('a', False, ['one/a.py', 'one/a.pyi']),
            ('a', True, ['one/a.pyi', 'one/a.py']),
            ('b', False, ['two/b.py']),
            ('pkg', False, ['one/pkg/__init__.py']),
            ('pkg.sub', True, ['one/pkg/sub.pyi', 'one/pkg/sub.py']),
            ('pkg.extra', False, []),        # a regular package is searched in its own folder only
            ('pkg2', False, ['two/pkg2/__init__.pyi']),
            ('onlystub', False, ['one/onlystub.pyi']),
            ('ns.inner', False, ['one/ns/inner.py']),
            ('ns.other', False, ['two/ns/other.py']),  # namespace portions span the directories
            ('ns', False, []),
            ('a.x', False, []),
            ('missing', False, []),
            ('data', False, []),
            ('empty', False, []),
            ('', False, []),
            ('not-a-name', False, []),
            ('c', False, []),
        ]
        for name, is_pyi, expected in cases:
            with self.subTest(name=name, is_pyi=is_pyi):
                self.assertEqual(self.factory.GetAllLocsForName(name, None, False, is_pyi),
                                 [self.loc(r) for r in expected])
        self.assertEqual(self.factory.GetAllLocsForName('a', None, False), [self.loc('one/a.py'), self.loc('one/a.pyi')])
        self.assertIs(self.factory.GetAllLocsForName('b', None, False)[0], self.loc('two/b.py'))

    def test_relative_names_start_from_the_importing_files_directory(self):
        pkg = self.loc('one/pkg')
        cases = [
            ('.sub', pkg, ['one/pkg/sub.py', 'one/pkg/sub.pyi']),
            ('.', pkg, ['one/pkg/__init__.py']),
            ('..a', pkg, ['one/a.py', 'one/a.pyi']),
            ('..pkg.sub', pkg, ['one/pkg/sub.py', 'one/pkg/sub.pyi']),
            ('.missing', pkg, []),
            ('.sub', None, []),
            ('b', self.loc('two'), ['two/b.py']),
            ('sub', pkg, []),   # absolute names do not search the importing directory
        ]
        for name, parent, expected in cases:
            with self.subTest(name=name, parent=parent):
                self.assertEqual(self.factory.GetAllLocsForName(name, parent, False),
                                 [self.loc(r) for r in expected])

    def test_module_names_of_locations(self):
        cases = [
            ('one/pkg/sub.py', 'pkg.sub'),
            ('one/pkg/sub.pyi', 'pkg.sub'),
            ('one/pkg/__init__.py', 'pkg'),
            ('one/ns/inner.py', 'ns.inner'),
            ('two/b.py', 'b'),
            ('two/a.py', 'a'),
            ('outside/c.py', None),
            ('one/data.txt', None),
            ('one/not-a-name.py', None),
        ]
        for rel, expected in cases:
            with self.subTest(rel):
                self.assertEqual(self.factory._GetFullModuleName(self.loc(rel)), expected)
                self.assertEqual(self.factory.GetImportNameForLocation(self.loc(rel)), expected)
        remote = location.CreateFromUrl('https://example.invalid/a.py')
        self.assertIsNone(self.factory._GetFullModuleName(remote))

    def test_locations_for_one_module(self):
        cases = [
            ('one/a.py', 'one/a.pyi', True),
            ('one/a.py', 'one/a.py', True),
            ('one/pkg/__init__.py', 'one/pkg/__init__.py', True),
            ('one/a.py', 'two/b.py', False),
            ('outside/c.py', 'one/a.py', False),
            ('one/pkg/sub.pyi', 'one/pkg/sub.py', True),
        ]
        for a, b, same in cases:
            with self.subTest(a=a, b=b):
                self.assertIs(self.factory.LocationsForSameModule(self.loc(a), self.loc(b)), same)

    def test_what_the_location_memo_asks(self):
        f = self.factory
        self.assertEqual(f.FindBuiltinMod().fLocation, self.loc('one/builtins.pyi'))
        self.assertEqual(f.FindBuiltinMod().fLocalName, 'builtins')
        self.assertEqual(list(f.GetTypingLocations()), [self.loc('one/typing.py')])
        self.assertIs(f.GetPrimaryLocation(self.loc('one/a.pyi')), self.loc('one/a.py'))
        self.assertIs(f.GetPrimaryLocation(self.loc('one/onlystub.pyi')), self.loc('one/onlystub.pyi'))
        self.assertEqual(f.GetSecondaryLocations(self.loc('one/a.py')), (self.loc('one/a.pyi'),))
        self.assertEqual(f.GetSecondaryLocations(self.loc('two/b.py')), ())
        modules, packages = f.ListAllModuleNamesInDir(self.loc('one'))
        self.assertEqual(modules, {'a', 'onlystub', 'builtins', 'typing'})
        self.assertEqual(packages, ['pkg'])
        self.assertIs(f.fPyConfig.version_triple, f.fPyConfig.version_triple)
        self.assertEqual(f.fPyConfig.version_triple, tuple(sys.version_info[:3]))

    def test_stub_and_package_folders(self):
        f = self.factory
        cases = [
            ('file:///x/typeshed/stdlib/os.pyi', True, False),
            ('file:///x/foo-stubs/m.pyi', True, False),
            ('file:///x/lib/site-packages/m.py', False, True),
            ('file:///x/lib/dist-packages/p/m.py', False, True),
            ('file:///x/stubs.py', False, False),
        ]
        for url, stubs, site in cases:
            with self.subTest(url):
                loc = location.CreateFromUrl(url)
                self.assertIs(f.UnderInterfaceOrStubsDir(loc), stubs)
                self.assertIs(f.IsSitePackagesModule(loc), site)

    def test_directories_that_cannot_be_read_hold_nothing(self):
        factory = manager.CAnalysisFactory([os.path.join(self.root, 'missing'),
                                            os.path.join(self.root, 'one', 'a.py')])
        self.addCleanup(factory.destroy)
        self.assertEqual(factory.GetAllLocsForName('a', None, False), [])
        self.assertEqual(factory.ListAllModuleNamesInDir(self.loc('missing')), (set(), []))
        with mock.patch.dict(os.environ, {config.kHomeVariable: os.path.join(self.root, 'missing')}):
            self.assertIsNone(factory.FindBuiltinMod())  # nor an install directory with one
        self.assertEqual(list(factory.GetTypingLocations()), [])

    def test_wrong_argument_types_raise_type_error(self):
        f = self.factory
        bad = [
            ('name', lambda: f.GetAllLocsForName(3, None, False)),
            ('parent_dir', lambda: f.GetAllLocsForName('a', '/one', False)),
            ('too few', lambda: f.GetAllLocsForName('a', None)),
            ('module name', lambda: f._GetFullModuleName('one/a.py')),
            ('same module', lambda: f.LocationsForSameModule(self.loc('one/a.py'), None)),
            ('dir', lambda: f.ListAllModuleNamesInDir(None)),
            ('python path', lambda: manager.CAnalysisFactory([3])),
        ]
        for what, call in bad:
            with self.subTest(what):
                self.assertRaises(TypeError, call)


class ListingTest(unittest.TestCase):
    """Module questions are answered from one listing of each directory,
    kept until the next main-loop pass, import-resolution-changed or the
    file watcher's external-files-changed."""

    def setUp(self):
        from viewtools import panelkit
        self.panelkit = panelkit
        panelkit.reset()
        self.addCleanup(panelkit.reset)
        self.root = MakeTree(self, ['lib/a.py', 'lib/pkg/__init__.py'])
        self.factory = manager.CAnalysisFactory([os.path.join(self.root, 'lib')])
        self.addCleanup(self.factory.destroy)

    def add(self, rel):
        path = os.path.join(self.root, 'lib', *rel.split('/'))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'w').close()
        return Loc(self.root, 'lib/' + rel)

    def names(self, *names):
        return [self.factory.GetAllLocsForName(n, None, False) for n in names]

    def test_each_directory_is_listed_once_a_pass(self):
        with mock.patch('os.stat', side_effect=AssertionError('stat')), \
                mock.patch('os.scandir', wraps=os.scandir) as scandir:
            for _ in range(3):
                self.assertEqual(self.names('a', 'pkg', 'pkg.x', 'b'),
                                 [[Loc(self.root, 'lib/a.py')], [Loc(self.root, 'lib/pkg/__init__.py')], [], []])
        self.assertEqual(sorted(c.args[0] for c in scandir.call_args_list),
                         [os.path.join(self.root, 'lib'), os.path.join(self.root, 'lib', 'pkg')])

    def test_a_new_file_is_found_after_what_drops_the_listings(self):
        from trelutils import savable
        watcher = savable.CSavableMgr()
        self.addCleanup(watcher.destroy)
        watcher.connect('external-files-changed', self.factory.ForgetListings)
        watched = Loc(self.root, 'lib/a.py')
        watcher.AddFileLocToWatch(watched)
        steps = [
            ('the next main-loop pass', lambda: self.assertEqual(self.panelkit.run_idle(), 1)),
            ('import-resolution-changed', self.factory.ImportResolutionChanged),
            ('external-files-changed', lambda: (os.utime(watched.GetPath(), (1, 1)), watcher.CheckForChanges())),
        ]
        for n, (what, drop) in enumerate(steps):
            with self.subTest(what=what):
                self.assertEqual(self.names('b%d' % n, 'pkg.s%d' % n), [[], []])
                made = [self.add('b%d.py' % n), self.add('pkg/s%d.py' % n)]
                self.assertEqual(self.names('b%d' % n, 'pkg.s%d' % n), [[], []])
                drop()
                self.assertEqual(self.names('b%d' % n, 'pkg.s%d' % n), [[loc] for loc in made])
                self.assertEqual(self.panelkit.pending_idle()[1:], [])

    def test_a_files_module_name_follows_the_listings_and_the_directories(self):
        # lib/x/m.py is x.m from lib, and m from lib/x once lib/x.py hides
        # the namespace package x.
        lib = os.path.join(self.root, 'lib')
        factory = manager.CAnalysisFactory([lib, os.path.join(lib, 'x')])
        self.addCleanup(factory.destroy)
        module = self.add('x/m.py')
        self.assertEqual(factory._GetFullModuleName(module), 'x.m')
        self.add('x.py')
        self.assertEqual(factory._GetFullModuleName(module), 'x.m')
        factory.ForgetListings()
        self.assertEqual(factory._GetFullModuleName(module), 'm')
        self.assertEqual(factory.GetImportNameForLocation(module), 'm')
        factory.fPyConfig.python_path_locs = [Loc(self.root, 'lib')]
        self.assertEqual(factory._GetFullModuleName(module), 'x.m')

    def test_the_librarys_directory_follows_the_listings_and_the_directories(self):
        lib = os.path.join(self.root, 'lib')
        factory = manager.CAnalysisFactory([lib])
        self.addCleanup(factory.destroy)
        module = Loc(self.root, 'lib/a.py')
        self.assertFalse(factory.IsStdlibModule(module))
        self.add('os.py')
        self.assertFalse(factory.IsStdlibModule(module))
        factory.ForgetListings()
        self.assertTrue(factory.IsStdlibModule(module))
        factory.fPyConfig.python_path_locs = [Loc(self.root, 'lib/pkg')]
        self.assertFalse(factory.IsStdlibModule(module))

    def test_a_scan_under_way_keeps_the_listings_until_its_end(self):
        from trelbase.destroyable import CDestroyable

        class Planner(CDestroyable):
            queued = True

            def QueuesEmpty(self):
                return not self.queued

        planner = Planner(['end'])
        self.addCleanup(planner.destroy)
        self.factory.KeepListingsWhileScanning(planner)
        self.assertEqual(self.names('b'), [[]])
        made = self.add('b.py')
        self.panelkit.run_idle()
        self.assertEqual(self.names('b'), [[]])
        planner.emit('end')
        self.assertEqual(self.names('b'), [[made]])
        made = self.add('c.py')
        planner.queued = False
        self.panelkit.run_idle()
        self.assertEqual(self.names('c'), [[made]])

    def test_destroy_leaves_no_main_loop_callback(self):
        self.names('a')
        self.assertEqual(len(self.panelkit.pending_idle()), 1)
        self.factory.destroy()
        self.assertEqual(self.panelkit.pending_idle(), [])


class MemoOverFactoryTest(unittest.TestCase):
    """The location memo asks the factory its questions and gets answers it
    can use."""

    def test_the_memos_questions(self):
        from duderuro import sitememo
        root = MakeTree(self, ['lib/builtins.pyi', 'lib/typing.py', 'lib/typing.pyi', 'lib/a.py', 'lib/a.pyi',
                               'lib/pkg/__init__.py'])
        config = manager.CPyConfig(version_triple=(3, 11, 2), python_path_locs=[os.path.join(root, 'lib')])
        factory = manager.CAnalysisFactory(py_config=config)
        self.assertRaises(ValueError, manager.CAnalysisFactory, [root], config)
        mgr = manager.CAnalysisMgr(analysis_factory=factory)
        self.addCleanup(mgr.destroy)
        memo = mgr.fLocCache = sitememo.CSiteMemo(mgr)
        self.addCleanup(memo.destroy)
        loc = lambda rel: Loc(root, 'lib/' + rel)
        self.assertIs(memo.GetBuiltinLoc(), loc('builtins.pyi'))
        self.assertTrue(memo.IsBuiltinLoc(loc('builtins.pyi')))
        self.assertIs(memo.GetTypingLoc(), loc('typing.py'))
        self.assertIs(memo.GetPrimaryLocation(loc('a.pyi')), loc('a.py'))
        self.assertEqual(list(memo.GetSecondaryLocations(loc('a.py'))), [loc('a.pyi')])
        self.assertEqual((memo.IsPyiLocation(loc('a.pyi')), memo.IsPyiLocation(loc('a.py'))), (True, False))
        self.assertEqual(memo.GetImportNameForLoc(loc('pkg/__init__.py')), 'pkg')
        self.assertIs(memo.GetPrimaryLocForImportName('pkg'), loc('pkg/__init__.py'))
        self.assertEqual((memo.GetPythonVersionTriple(), memo.GetPythonMajorVersion()), ((3, 11, 2), 3))


class ManagerTest(unittest.TestCase):

    def test_the_manager_holds_the_engine_memo_scheduler_and_configuration(self):
        mgr = manager.CAnalysisMgr()
        self.addCleanup(mgr.destroy)
        self.assertEqual((mgr.fDeducer, mgr.fLocCache, mgr.fWalkPlanner), (None, None, None))
        self.assertIs(mgr.fPyConfig, mgr.fAnalysisFactory.fPyConfig)
        marker = object()
        for field in ('fDeducer', 'fLocCache', 'fWalkPlanner', 'fPyiLogicalAnalyzer'):
            setattr(mgr, field, marker)
            self.assertIs(getattr(mgr, field), marker)

    def test_the_stub_line_analyser_is_made_on_first_use_for_the_configured_version(self):
        config = manager.CPyConfig(version_triple=(3, 11, 4))
        mgr = manager.CAnalysisMgr(py_config=config)
        self.addCleanup(mgr.destroy)
        self.assertIs(mgr.fPyConfig, config)
        self.assertIsNone(mgr.__dict__['_fPyiLogicalAnalyzer'])
        made = []
        real = treeprobe.CPGenAnalyzerImpl

        def recording(version_triple):
            made.append(version_triple)
            return real(version_triple)

        treeprobe.CPGenAnalyzerImpl = recording
        self.addCleanup(setattr, treeprobe, 'CPGenAnalyzerImpl', real)
        analyzer = mgr.fPyiLogicalAnalyzer
        self.assertIs(mgr.fPyiLogicalAnalyzer, analyzer)
        self.assertIsInstance(analyzer, real)
        self.assertEqual(made, [(3, 11, 4)])

    def test_destroy_ends_what_the_manager_owns(self):
        class Owned:
            def __init__(self):
                self.ended = False

            def destroy(self):
                self.ended = True

        mgr = manager.CAnalysisMgr()
        planner, engine = Owned(), Owned()
        mgr.fWalkPlanner, mgr.fDeducer = planner, engine
        mgr.destroy()
        self.assertEqual((planner.ended, engine.ended), (True, True))


class LocationAndObjtoolsTest(unittest.TestCase):

    def test_modification_time_of_a_location(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'w.py')
            with open(path, 'w') as f:
                f.write('x = 1\n')
            os.utime(path, (1700000000.5, 1700000000.5))
            cases = [
                (location.CreateFromName(path), 1700000000.5),
                (location.CreateFromName(os.path.join(tmp, 'missing.py')), 0.0),
                (location.CreateFromUrl('https://example.invalid/w.py'), 0.0),
            ]
            for loc, expected in cases:
                with self.subTest(loc):
                    self.assertEqual(loc.GetLastModificationTime(), expected)
                    self.assertIs(type(loc.GetLastModificationTime()), float)

    def test_long_is_int(self):
        self.assertIs(objtools.long, int)


if __name__ == '__main__':
    unittest.main()
