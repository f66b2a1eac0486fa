"""The analysis factory over a folder of the standard library's stubs: a
stub there is the primary file of a compiled module and the secondary file
of a library module, its VERSIONS file decides for which interpreter
version a module is there, the folder counts as a stub folder and gives the
typing stub and the builtins module; and over the real stubs of Debian's
python3-mypy, against the runtime's own import system."""
import importlib
import importlib.util
import os
import sys
import unittest
from unittest import mock

import config
from duderuro import manager, sitememo
from factory_support import Loc, MakeTree
from trelbase import location

VERSIONS = '''# comment line
builtins: 2.7-
typing: 3.5-
json: 2.7-
math: 2.7-
sys: 2.7-
oldmod: 2.7-3.9  # gone in 3.10
newmod: 3.12-
oldsrc: 2.7-3.9
calendar: 2.7-
asyncio: 3.4-
asyncio.taskgroups: 3.11-
broken line
bad: x.y-
'''

# `stdlib` is the library (it has an os module), `proj` a project folder;
# the stubs lie under a site-packages folder whose names mean nothing else.
FILES = ['proj/calendar.py', 'proj/mine.py',
         'stdlib/os.py', 'stdlib/typing.py', 'stdlib/json/__init__.py', 'stdlib/json/decoder.py',
         'stdlib/oldsrc.py', 'stdlib/calendar.py', 'stdlib/asyncio/__init__.py', 'stdlib/asyncio/taskgroups.py',
         'stdlib/plain.py', 'stdlib/plain.pyi',
         'site/dist-packages/shipped/stdlib/builtins.pyi', 'site/dist-packages/shipped/stdlib/typing.pyi',
         'site/dist-packages/shipped/stdlib/json/__init__.pyi', 'site/dist-packages/shipped/stdlib/json/decoder.pyi',
         'site/dist-packages/shipped/stdlib/math.pyi', 'site/dist-packages/shipped/stdlib/sys/__init__.pyi',
         'site/dist-packages/shipped/stdlib/oldmod.pyi', 'site/dist-packages/shipped/stdlib/newmod.pyi',
         'site/dist-packages/shipped/stdlib/oldsrc.pyi', 'site/dist-packages/shipped/stdlib/calendar.pyi',
         'site/dist-packages/shipped/stdlib/unlisted.pyi', 'site/dist-packages/shipped/stdlib/asyncio/__init__.pyi',
         'site/dist-packages/shipped/stdlib/asyncio/taskgroups.pyi']
STUBS = 'site/dist-packages/shipped/stdlib'


class StubFolderTest(unittest.TestCase):

    def setUp(self):
        self.root = MakeTree(self, FILES)
        with open(os.path.join(self.root, STUBS, 'VERSIONS'), 'w') as f:
            f.write(VERSIONS)

    def factory(self, version=(3, 12, 1), stubs=True):
        config = manager.CPyConfig(version_triple=version,
                                   python_path_locs=[os.path.join(self.root, 'proj'), os.path.join(self.root, 'stdlib')])
        factory = manager.CAnalysisFactory(py_config=config,
                                           stubs_dir=os.path.join(self.root, STUBS) if stubs else None)
        self.addCleanup(factory.destroy)
        return factory

    def loc(self, rel):
        return Loc(self.root, rel.replace('STUBS', STUBS))

    def locs(self, *rels):
        return [self.loc(r) for r in rels]

    def test_a_stub_is_the_primary_file_of_a_module_without_source(self):
        f = self.factory()
        for name, stub in [('math', 'STUBS/math.pyi'), ('sys', 'STUBS/sys/__init__.pyi')]:
            with self.subTest(name):
                for is_pyi in (False, True):
                    self.assertEqual(f.GetAllLocsForName(name, None, False, is_pyi), self.locs(stub))
                self.assertIs(f.GetPrimaryLocation(self.loc(stub)), self.loc(stub))
                self.assertEqual(f.GetSecondaryLocations(self.loc(stub)), ())
                self.assertEqual(f.GetImportNameForLocation(self.loc(stub)), name)
        self.assertEqual(self.factory(stubs=False).GetAllLocsForName('math', None, False), [])

    def test_a_stub_is_a_secondary_file_of_a_library_module(self):
        f = self.factory()
        cases = [
            ('json', 'stdlib/json/__init__.py', 'STUBS/json/__init__.pyi'),
            ('json.decoder', 'stdlib/json/decoder.py', 'STUBS/json/decoder.pyi'),
            ('asyncio.taskgroups', 'stdlib/asyncio/taskgroups.py', 'STUBS/asyncio/taskgroups.pyi'),
        ]
        for name, source, stub in cases:
            with self.subTest(name):
                self.assertEqual(f.GetAllLocsForName(name, None, False), self.locs(source, stub))
                self.assertEqual(f.GetAllLocsForName(name, None, False, True), self.locs(stub, source))
                self.assertEqual(f.GetSecondaryLocations(self.loc(source)), (self.loc(stub),))
                self.assertIs(f.GetPrimaryLocation(self.loc(stub)), self.loc(source))
                self.assertEqual(f.GetImportNameForLocation(self.loc(stub)), name)
                self.assertTrue(f.LocationsForSameModule(self.loc(stub), self.loc(source)))
        # A stub beside the source comes first, before the folder's.
        self.assertEqual(f.GetAllLocsForName('plain', None, False), self.locs('stdlib/plain.py', 'stdlib/plain.pyi'))
        self.assertEqual(f.GetSecondaryLocations(self.loc('stdlib/plain.pyi')), ())

    def test_a_relative_name_in_the_stub_folder_stands_for_its_absolute_name(self):
        f = self.factory()
        pkg = self.loc('STUBS/json')
        cases = [
            ('.decoder', pkg, False, ['stdlib/json/decoder.py', 'STUBS/json/decoder.pyi']),
            ('.decoder', pkg, True, ['STUBS/json/decoder.pyi', 'stdlib/json/decoder.py']),
            ('.', pkg, True, ['STUBS/json/__init__.pyi', 'stdlib/json/__init__.py']),
            ('..math', pkg, False, ['STUBS/math.pyi']),
            ('.missing', pkg, False, []),
            ('.', self.loc('STUBS'), False, []),
        ]
        for name, parent, is_pyi, expected in cases:
            with self.subTest(name=name, is_pyi=is_pyi):
                self.assertEqual(f.GetAllLocsForName(name, parent, False, is_pyi), self.locs(*expected))

    def test_a_project_module_of_a_library_name_takes_no_stub(self):
        f = self.factory()
        self.assertEqual(f.GetAllLocsForName('calendar', None, False), self.locs('proj/calendar.py'))
        self.assertEqual(f.GetSecondaryLocations(self.loc('proj/calendar.py')), ())
        # The library's own file, which the project's hides, is no module's first file either.
        self.assertEqual(f.GetSecondaryLocations(self.loc('stdlib/calendar.py')), ())
        # Nor is the project's module the primary file of the stub, nor a
        # source file whose version has no stub.
        self.assertIs(f.GetPrimaryLocation(self.loc('STUBS/calendar.pyi')), self.loc('STUBS/calendar.pyi'))
        self.assertIs(f.GetPrimaryLocation(self.loc('STUBS/oldsrc.pyi')), self.loc('STUBS/oldsrc.pyi'))
        self.assertEqual(f.GetAllLocsForName('mine', None, False), self.locs('proj/mine.py'))

    def test_versions_decide_which_modules_are_there(self):
        cases = [
            ((3, 12, 1), 'newmod', ['STUBS/newmod.pyi']),
            ((3, 12, 1), 'oldmod', []),
            ((3, 12, 1), 'oldsrc', ['stdlib/oldsrc.py']),
            ((3, 12, 1), 'unlisted', []),
            ((3, 9, 18), 'newmod', []),
            ((3, 9, 18), 'oldmod', ['STUBS/oldmod.pyi']),
            ((3, 9, 18), 'oldsrc', ['stdlib/oldsrc.py', 'STUBS/oldsrc.pyi']),
            ((3, 10, 0), 'oldmod', []),
            ((3, 10, 0), 'asyncio.taskgroups', ['stdlib/asyncio/taskgroups.py']),
            ((3, 10, 0), 'asyncio', ['stdlib/asyncio/__init__.py', 'STUBS/asyncio/__init__.pyi']),
            ((3, 11, 0), 'asyncio.taskgroups', ['stdlib/asyncio/taskgroups.py', 'STUBS/asyncio/taskgroups.pyi']),
            ((3, 3, 0), 'asyncio', ['stdlib/asyncio/__init__.py']),
        ]
        for version, name, expected in cases:
            with self.subTest(version=version, name=name):
                f = self.factory(version)
                self.assertEqual(f.GetAllLocsForName(name, None, False), self.locs(*expected))
                first = self.locs(*expected)[:1]
                if first and first[0].GetPath().endswith('.py'):
                    self.assertEqual(f.GetSecondaryLocations(first[0]), tuple(self.locs(*expected)[1:]))

    def test_the_versions_file(self):
        versions = manager.ReadStubVersions(os.path.join(self.root, STUBS, 'VERSIONS'))
        self.assertEqual(versions['oldmod'], ((2, 7), (3, 9)))
        self.assertEqual(versions['newmod'], ((3, 12), None))
        self.assertEqual(versions['asyncio.taskgroups'], ((3, 11), None))
        self.assertNotIn('bad', versions)
        self.assertNotIn('broken line', versions)
        self.assertIsNone(manager.ReadStubVersions(os.path.join(self.root, 'missing', 'VERSIONS')))
        # Without the file every stub of the folder counts.
        os.remove(os.path.join(self.root, STUBS, 'VERSIONS'))
        self.assertEqual(self.factory().GetAllLocsForName('unlisted', None, False), self.locs('STUBS/unlisted.pyi'))

    def test_the_folder_is_a_stub_folder_and_no_site_packages_folder(self):
        f, without = self.factory(), self.factory(stubs=False)
        for rel in ('STUBS/math.pyi', 'STUBS/json/decoder.pyi'):
            with self.subTest(rel):
                self.assertIs(f.UnderInterfaceOrStubsDir(self.loc(rel)), True)
                self.assertIs(f.IsSitePackagesModule(self.loc(rel)), False)
                self.assertIs(without.UnderInterfaceOrStubsDir(self.loc(rel)), False)
                self.assertIs(without.IsSitePackagesModule(self.loc(rel)), True)
        self.assertIs(f.UnderInterfaceOrStubsDir(self.loc('stdlib/json/decoder.py')), False)
        self.assertIs(f.UnderInterfaceOrStubsDir(location.CreateFromName(os.path.join(self.root, STUBS + 'x', 'a.py'))),
                      False)

    def test_the_location_memo_finds_the_typing_stub_and_the_builtins_module(self):
        f = self.factory()
        mgr = manager.CAnalysisMgr(analysis_factory=f)
        self.addCleanup(mgr.destroy)
        memo = mgr.fLocCache = sitememo.CSiteMemo(mgr)
        self.addCleanup(memo.destroy)
        self.assertEqual(list(f.GetTypingLocations()), self.locs('stdlib/typing.py', 'STUBS/typing.pyi'))
        self.assertIs(memo.GetTypingLoc(), self.loc('stdlib/typing.py'))
        self.assertIs(memo.GetTypingPyiLoc(), self.loc('STUBS/typing.pyi'))
        self.assertIs(memo.GetBuiltinLoc(), self.loc('STUBS/builtins.pyi'))
        self.assertIs(memo.IsPyiLocation(self.loc('STUBS/math.pyi')), True)
        self.assertIs(memo.WantDerivedInfo(self.loc('STUBS/math.pyi')), False)
        self.assertEqual(list(memo.GetSecondaryLocations(self.loc('stdlib/json/decoder.py'))),
                         self.locs('STUBS/json/decoder.pyi'))
        self.assertIs(memo.GetPrimaryLocation(self.loc('STUBS/json/decoder.pyi')), self.loc('stdlib/json/decoder.py'))
        self.assertEqual(self.factory(stubs=False).FindBuiltinMod().fLocation.GetPath(),
                         config.GetTrelFilename('resources/builtins.pi'))

    def test_a_wrong_folder_type_raises_type_error(self):
        self.assertRaises(TypeError, manager.CAnalysisFactory, [], None, 3)


class LocatingTheFolderTest(unittest.TestCase):

    def test_the_setting_then_an_installed_package(self):
        root = MakeTree(self, ['named/', 'pkgs/mypy/typeshed/stdlib/VERSIONS', 'other/mypy/typeshed/stdlib/os.pyi'])
        named, found = os.path.join(root, 'named'), os.path.join(root, 'pkgs', 'mypy', 'typeshed', 'stdlib')
        path = [os.path.join(root, 'other'), os.path.join(root, 'pkgs')]
        with mock.patch.object(sys, 'path', path), \
                mock.patch.object(manager, '_kDebianPackagesDir', os.path.join(root, 'missing')):
            cases = [
                ({manager.kStubsVariable: named}, named),
                ({manager.kStubsVariable: ''}, None),
                ({manager.kStubsVariable: os.path.join(root, 'missing')}, None),
                ({}, found),
            ]
            for environ, expected in cases:
                with self.subTest(environ):
                    self.assertEqual(manager.StdlibStubsDir(environ), expected)
            sys.path[:] = path[:1]
            self.assertIsNone(manager.StdlibStubsDir({}))
        with mock.patch.object(sys, 'path', []), mock.patch.object(manager, '_kDebianPackagesDir', os.path.join(root, 'pkgs')):
            self.assertEqual(manager.StdlibStubsDir({}), found)


@unittest.skipIf(manager.StdlibStubsDir({}) is None, 'no stubs of the standard library are installed')
class InstalledStubsTest(unittest.TestCase):
    """Debian's stubs over the running interpreter's library: a compiled
    module's first file is its stub, a library module's first file is the
    file the runtime imports and its stub is its secondary file."""

    def setUp(self):
        self.stubs = manager.StdlibStubsDir({})
        self.factory = manager.CAnalysisFactory([manager.LibraryDir()], stubs_dir=self.stubs)
        self.addCleanup(self.factory.destroy)

    def test_compiled_modules(self):
        names = ['sys', 'math', 'binascii', 'itertools', 'time', 'marshal', 'errno', '_io']
        for name in names:
            with self.subTest(name):
                spec = importlib.util.find_spec(name)
                self.assertFalse(spec.origin.endswith('.py'))
                locs = self.factory.GetAllLocsForName(name, None, False)
                if name == '_io':
                    self.assertEqual(locs, [])  # typeshed keeps it in io.pyi
                    continue
                self.assertEqual(len(locs), 1)
                self.assertTrue(locs[0].GetPath().startswith(self.stubs + '/'))
                self.assertEqual(self.factory.GetImportNameForLocation(locs[0]), name)

    def test_library_modules(self):
        names = ['re', 'json', 'json.decoder', 'os', 'collections', 'typing', 'dataclasses', 'enum', 'functools',
                 'os.path', 'importlib.util']
        for name in names:
            with self.subTest(name):
                origin = importlib.import_module(name).__file__
                locs = self.factory.GetAllLocsForName(name, None, False)
                if name == 'os.path':
                    # The runtime's os.path is posixpath, set by the os module.
                    self.assertEqual([loc.GetPath() for loc in locs], [os.path.join(self.stubs, 'os', 'path.pyi')])
                    continue
                self.assertIs(locs[0], location.CreateFromName(origin))
                self.assertEqual(len(locs), 2)
                self.assertEqual(self.factory.GetSecondaryLocations(locs[0]), (locs[1],))
                self.assertIs(self.factory.GetPrimaryLocation(locs[1]), locs[0])


if __name__ == '__main__':
    unittest.main()
