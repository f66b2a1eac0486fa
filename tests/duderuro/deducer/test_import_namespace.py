"""The import namespace: the memo of module locations by name and importing
file (with its log lines), and dotted import names resolved to modules or
to attributes of modules."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment, recording_logger, returning
from duderuro import namefacts as nf
from trelbase import location

OS = location.CreateFromUrl('file:///lib/os/__init__.py')
OS_PATH = location.CreateFromUrl('file:///lib/os/path.py')
PKG_INIT = location.CreateFromUrl('file:///src/pkg/__init__.py')
PKG_MOD = location.CreateFromUrl('file:///src/pkg/sub.py')
STUB = location.CreateFromUrl('file:///src/pkg/api.pyi')
PARENT = location.CreateFromUrl('file:///src/pkg')


def module(loc):
    return nf.SingleResolvedInfo(b':M', loc, '', None)


class ImportNamespaceTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(locs_for_name={'os': [OS], 'os.path': [OS_PATH, OS], '.': [PKG_MOD],
                                                    '..': [PKG_INIT], 'sub': [PKG_MOD]})
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.factory = self.env.factory

    def asked(self):
        return self.factory.args['GetAllLocsForName']

    def test_memo(self):
        # (name, from_loc) -> (answer, factory arguments)
        cases = [
            ('os', None, OS, ('os', None, False, False)),
            ('os.path', self.env.loc, OS_PATH, ('os.path', PARENT, False, False)),
            ('os', STUB, OS, ('os', PARENT, False, True)),
            ('missing', self.env.loc, None, ('missing', PARENT, False, False)),
        ]
        for name, from_loc, answer, args in cases:
            with self.subTest(name=name, from_loc=from_loc):
                before = len(self.asked())
                for how in ('face', 'table', 'face'):
                    if how == 'face':
                        got = self.engine.GetLocForNameInImportNamespace(name, from_loc)
                    else:
                        got = dcprobe.GetLocForNameInImportNamespace(self.engine, name, from_loc)
                    self.assertIs(got, answer)
                self.assertEqual(self.asked()[before:], [args])
                self.assertIs(self.engine._fPrimaryLocForImportName[(name, from_loc)], answer)
        self.engine.ClearAllCaches()
        self.engine.GetLocForNameInImportNamespace('os', None)
        self.assertEqual(len(self.asked()), len(cases) + 1)

    def test_log_lines(self):
        logger = recording_logger()
        ctx = self.engine.NewContext()
        ctx.fLog = logger
        ctx.fLoggingEnabled = True
        self.engine.GetLocForNameInImportNamespace('os', None, ctx)
        self.engine.GetLocForNameInImportNamespace('os', None, ctx)
        self.assertEqual(logger.lines, [
            'Getting loc for mod name: os from_loc=None', 'Returning loc: %r' % (OS,),
            'Getting loc for mod name: os from_loc=None', 'Returning cached loc: %r' % (OS,)])

    def test_bad_input(self):
        cases = [((b'os', None), "Argument 'mod_name' has incorrect type"),
                 (('os', None, 'ctx'), "Argument 'ctx' has incorrect type"),
                 (('os',), '')]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(TypeError, text):
                    self.engine.GetLocForNameInImportNamespace(*args)
        self.factory.GetAllLocsForName = None
        with self.assertRaises(TypeError):
            self.engine.GetLocForNameInImportNamespace('new', None)

    def test_modules(self):
        # (importing loc, dotted name) -> module location
        cases = [(self.env.loc, 'os', OS), (self.env.loc, 'os.path', OS_PATH), (self.env.loc, b'os.path', OS_PATH),
                 (self.env.loc, '.', PKG_MOD), (PKG_INIT, '.', PKG_INIT), (PKG_MOD, '..', PKG_INIT)]
        for loc, name, expected in cases:
            with self.subTest(loc=loc, name=name):
                ctx = self.engine.NewContext()
                self.assertEqual(self.engine.ResolveInImportNamespace(loc, name, False, ctx), {module(expected)})
                self.assertIn((expected, ''), ctx.fScopesSeen)
        self.assertEqual(self.engine.ResolveInImportNamespace(self.env.loc, 'os', False), {module(OS)})

    def test_attributes(self):
        lookup = returning({'attribute'})
        self.env.stub('_ResolveUsingLookupName', lookup)
        # (dotted name) -> (module asked, attribute term's loc and name)
        cases = [('os.path', 'os', (OS, '.path')), ('..x', '..', (PKG_INIT, '.x')), ('.x', '.', (PKG_MOD, '.x')),
                 ('os', 'os', None)]
        for name, asked, term in cases:
            with self.subTest(name=name):
                lookup.calls.clear()
                before = len(self.asked())
                result = self.engine.ResolveInImportNamespace(PKG_MOD, name, True)
                if before < len(self.asked()):
                    self.assertIn(asked, [args[0] for args in self.asked()[before:]])
                if term is None:
                    self.assertEqual(result, {module(OS)})
                    self.assertEqual(lookup.calls, [])
                else:
                    self.assertEqual(result, {'attribute'})
                    (_, looked_up, _), = lookup.calls
                    self.assertEqual((looked_up.loc, looked_up.scope_name, looked_up.name), (term[0], '', term[1]))

    def test_missing_module(self):
        logger = recording_logger()
        ctx = self.engine.NewContext()
        ctx.fLog = logger
        ctx.fLoggingEnabled = True
        self.assertEqual(self.engine.ResolveInImportNamespace(self.env.loc, 'nowhere.x', True, ctx), set())
        self.assertEqual(logger.lines[0], 'Resolving import name: nowhere.x in %r' % (self.env.loc,))
        self.assertEqual(logger.lines[-2:], ['No primary loc for: nowhere', 'Returning import resolved: set()'])
        self.assertEqual(ctx.fScopesSeen, set())

    def test_submodule_of_an_init_resolving_itself(self):
        self.factory.dir_modules = {PARENT: ({'sub'}, [])}
        self.factory.import_names = {PKG_INIT: 'pkg'}
        lookup = returning({'looked up'})
        self.env.stub('_ResolveUsingLookupName', lookup)
        term = nf.FullyScopedName(PKG_INIT, '', '.sub')
        ctx = self.engine.NewContext(terms_looked_for=[term])
        self.factory.locs_for_name['.sub'] = [PKG_MOD]
        self.assertTrue(self.env.memo.GetImplicitImportPairs(PKG_INIT))
        self.assertEqual(self.engine.ResolveInImportNamespace(PKG_MOD, '..sub', True, ctx), {module(PKG_MOD)})
        self.assertEqual(lookup.calls, [])
        self.assertEqual(self.asked()[-1][:2], ('.sub', PARENT))
        # not recursing: the attribute is resolved
        self.assertEqual(self.engine.ResolveInImportNamespace(PKG_MOD, '..sub', True), {'looked up'})

    def test_a_from_import_of_the_package_in_its_own_init_takes_the_submodule(self):
        # `from . import sub` in pkg/__init__: the runtime imports the
        # submodule, the package having no such attribute at the import
        # line, so the lookup (which may come back to this very line) is
        # not asked. Without a submodule of that name, from another module
        # of the package, or for a module import, as before.
        lookup = returning({'looked up'})
        self.env.stub('_ResolveUsingLookupName', lookup)
        self.factory.locs_for_name['.sub'] = [PKG_MOD]
        self.factory.locs_for_name['.same'] = [PKG_INIT]
        cases = [
            (PKG_INIT, '.sub', True, {module(PKG_MOD)}, []),
            (PKG_INIT, '.other', True, {'looked up'}, [(PKG_INIT, '.other')]),
            (PKG_INIT, '.same', True, {'looked up'}, [(PKG_INIT, '.same')]),
            (PKG_MOD, '.sub', True, {'looked up'}, [(PKG_MOD, '.sub')]),
            (PKG_INIT, '.', False, {module(PKG_INIT)}, []),
        ]
        for loc, name, last, expected, looked_up in cases:
            with self.subTest(loc=loc, name=name):
                lookup.calls.clear()
                self.assertEqual(self.engine.ResolveInImportNamespace(loc, name, last), expected)
                self.assertEqual([(t.loc, t.name) for _, t, _ in lookup.calls], looked_up)

    def test_resolve_arguments(self):
        cases = [((self.env.loc, 'os', False, 'ctx'), "Argument 'ctx' has incorrect type"),
                 ((self.env.loc, 'os'), ''),
                 ((self.env.loc, 3, False), '')]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex((TypeError, ValueError), text):
                    self.engine.ResolveInImportNamespace(*args)


if __name__ == '__main__':
    unittest.main()
