"""The extra scopes of CNestFactsIter: modules imported with `*` (filtered by
their __all__, cycles ended, missing modules marking the inference), package
modules, and the walks of attribute resolutions on instances, classes,
modules and defs with their implicit base types."""
import subprocess
import sys
import unittest

from duderuro import namefacts as nf
from duderuro import reasonloops as rl
from trelbase import location
from reasonloops_support import (FakeDetails, FakeDetailsStore, FakeEngine, FakeMemo, FakeValueFinder, ValueFinders,
                                 loc, new_context, record, walk)

A, B, C = loc('a.py'), loc('b.py'), loc('c.py')
PKG = loc('pkg/__init__.py')
P, S = loc('p.py'), loc('s.py')
TYPES, BUILTINS = loc('types.pyi'), loc('builtins.pyi')


def star(*modules):
    return {'*': b';'.join(b':f%s *' % m.encode() for m in modules)}


def engine(records, imports=None, **kw):
    kw.setdefault('memo', FakeMemo(builtins=BUILTINS, types=TYPES))
    return FakeEngine({(r.loc, r.key.for_scope): r for r in records}, imports=imports, **kw)


IMPORTS = {'a': A, 'b': B, 'c': C, 'pkg': PKG}


class ImportStarTest(unittest.TestCase):
    def module_walk(self, records, all_values, **kw):
        e = engine(records, IMPORTS)
        ctx = new_context()
        with ValueFinders(all_values):
            steps = walk(rl.NestFactsIter(A, '', e, ctx, False, False, **kw))
            self.assertTrue(all(f.destroyed for f in FakeValueFinder.made))
        return [r for r, _, _, _ in steps], ctx

    def test_all_filters_the_copy(self):
        a, b = record(A, '', star('b')), record(B, '', {'x': b'1', '_y': b'2'})
        # (__all__ values of b, expected import_all_set of b's copy)
        cases = [
            ({B: [['x', '_y']]}, {'x', '_y'}),
            ({}, None),
            ({B: [5]}, None),
            ({B: [('x',), ['_y']]}, {'x'}),
            ({B: [[b'x', 'z']]}, {b'x', 'z'}),
        ]
        for all_values, expected in cases:
            with self.subTest(all_values=all_values):
                got, _ = self.module_walk([a, b], all_values)
                self.assertEqual(len(got), 2)
                self.assertIs(got[0], a)
                copy = got[1]
                self.assertIsNot(copy, b)
                self.assertIs(copy.key, b.key)
                self.assertTrue(copy.from_import_star)
                self.assertEqual(copy.import_all_set, expected)
                self.assertFalse(b.from_import_star)  # the engine's record is left alone

    def test_finder_error_passes_on_and_the_finder_is_destroyed(self):
        records = [record(A, '', star('b')), record(B, '')]
        e = engine(records, IMPORTS)
        with ValueFinders({B: LookupError('no values')}), self.assertRaises(LookupError):
            walk(rl.NestFactsIter(A, '', e, new_context(), False, False))
        self.assertEqual([f.destroyed for f in FakeValueFinder.made], [True])

    def test_chain_of_star_imports(self):
        records = [record(A, '', star('b')), record(B, '', star('c')), record(C, '')]
        # (__all__ of b and c, expected import_all_set of b's and c's copies)
        cases = [
            ({B: [['x', 'y']]}, {'x', 'y'}, {'x', 'y'}),
            ({B: [['x', 'y']], C: [['y', 'z']]}, {'x', 'y'}, {'y'}),
            ({C: [['z']]}, None, {'z'}),
        ]
        for all_values, b_names, c_names in cases:
            with self.subTest(all_values=all_values):
                got, _ = self.module_walk(records, all_values)
                self.assertEqual([r.loc for r in got], [A, B, C])
                self.assertEqual((got[1].import_all_set, got[2].import_all_set), (b_names, c_names))

    def test_cycles_and_repeats_join_once(self):
        records = [record(A, '', star('b', 'c', 'b')), record(B, '', star('a', 'c')), record(C, '', star('b'))]
        got, _ = self.module_walk(records, {})
        self.assertEqual([r.loc for r in got], [A, B, C])

    def test_a_module_reached_through_a_narrower_filter_joins_again(self):
        # a imports * from p and s, p imports * from s; the walk takes p's
        # copy first whatever the order of the statements.
        s_all = {S: [['Scanner', 'ScannerError']]}
        cases = [
            # (a's star imports, __all__ values, (module, import_all_set) of the walk after a)
            (('p', 's'), {P: [['Parser']], **s_all}, [(P, {'Parser'}), (S, set()), (S, {'Scanner', 'ScannerError'})]),
            (('s', 'p'), {P: [['Parser']], **s_all}, [(S, {'Scanner', 'ScannerError'}), (P, {'Parser'})]),
            (('p', 's'), {P: [['x']]}, [(P, {'x'}), (S, {'x'}), (S, None)]),
            (('s', 'p'), {P: [['x']]}, [(S, None), (P, {'x'})]),
            (('p', 's'), {P: [['x', 'Scanner']], S: [['Scanner']]}, [(P, {'x', 'Scanner'}), (S, {'Scanner'})]),
        ]
        for stars, all_values, expected in cases:
            with self.subTest(stars=stars, all_values=all_values):
                records = [record(A, '', star(*stars)), record(P, '', star('s')), record(S, '')]
                e = engine(records, dict(IMPORTS, p=P, s=S))
                with ValueFinders(all_values):
                    got = [r for r, _, _, _ in walk(rl.NestFactsIter(A, '', e, new_context(), False, False))]
                self.assertIs(got[0], records[0])
                self.assertEqual([(r.loc, r.import_all_set) for r in got[1:]], expected)

    def test_an_all_read_again_while_it_is_being_read_has_no_values(self):
        # Reading a module's __all__ walks the modules it star-imports, as the
        # value finder's lookups do: b's reads c's, c's reads a's, a's b's.
        records = [record(A, '', star('b')), record(B, '', star('c')), record(C, '', star('a'))]
        e = engine(records, IMPORTS)
        reads, reading = [], []

        def read(term, ctx):
            self.assertNotIn(term.loc, reading)
            reads.append(term.loc)
            reading.append(term.loc)
            self.assertEqual(len(walk(rl.NestFactsIter(term.loc, '', e, ctx, False, False))), 3)
            reading.pop()
            return [[term.loc.GetPath()]]

        ctx = new_context()
        with ValueFinders({A: read, B: read, C: read}):
            got = [r for r, _, _, _ in walk(rl.NestFactsIter(A, '', e, ctx, False, False))]
        self.assertEqual(reads[:3], [B, C, A])
        # c's copy joins through b's, whose filter it takes.
        self.assertEqual([(r.loc, r.import_all_set) for r in got], [(A, None), (B, {B.GetPath()}), (C, set())])
        self.assertFalse(ctx.fIncomplete)
        self.assertEqual(ctx.fTermsLookedFor, set())

    def test_missing_modules(self):
        records = [record(A, '', star('missing', 'b', 'posix')), record(B, '')]
        got, ctx = self.module_walk(records, {})
        self.assertEqual([None if r is None else r.loc for r in got], [A, None, B, None])
        self.assertTrue(ctx.fIncomplete)
        self.assertEqual(ctx.fReasonIncomplete, 'missing-import-star')
        e = engine(records, IMPORTS, memo=FakeMemo(stdlib=[A]))
        ctx = new_context()
        records[0] = record(A, '', star('posix', 'nt'))
        e.records[(A, '')] = records[0]
        self.assertEqual([r for r, _, _, _ in walk(rl.NestFactsIter(A, '', e, ctx, False, False))], [records[0]])
        self.assertFalse(ctx.fIncomplete)

    def test_located_module_without_record(self):
        got, ctx = self.module_walk([record(A, '', star('b'))], {})
        self.assertEqual([None if r is None else r.loc for r in got], [A, None])
        self.assertFalse(ctx.fIncomplete)

    def test_skip_import_star_keeps_package_records(self):
        pkg_names = record(PKG, '<dir>', {'sub': b':M'})
        a = record(A, '', star('b'))
        e = engine([a, record(B, '')], IMPORTS, memo=FakeMemo(packages={A: pkg_names}))
        self.assertEqual([r for r, _, _, _ in walk(rl.NestFactsIter(A, '', e, None, False, False, False, True))],
                         [a, pkg_names])

    def test_package_module_record_once(self):
        pkg_names = record(PKG, '<dir>', {'sub': b':M'})
        init = record(PKG, '', star('b'))
        e = engine([init, record(B, '', star('pkg'))], IMPORTS, memo=FakeMemo(packages={PKG: pkg_names}))
        with ValueFinders({}):
            got = walk(rl.NestFactsIter(PKG, '', e, new_context(), False, False))
        self.assertEqual([r.loc for r, _, _, _ in got], [PKG, B, PKG])
        self.assertIs(got[2][0], pkg_names)
        # the extras after the module are searched by name
        self.assertTrue(all(n for _, n, _, _ in got))

    def test_module_without_record_of_a_package_by_its_urls_last_part(self):
        # (URL, whether the package's names join the pending list); the last
        # part is read by its characters, a lone surrogate among them too
        cases = [
            ('file:///work/fake/q/__init__.py', True),
            ('file:///work/fake/q\udcff/__init__.py', True),
            ('file:///work/fake/__init__\udcff/m.py', False),
            ('file:///work/fake/q/\udcff__init__.py', False),
            ('__init__.py', True),
        ]
        for url, joins in cases:
            with self.subTest(url=url):
                pkg = location.CResourceLocation(url)
                pkg_names = record(pkg, '<dir>', {'sub': b':M'})
                it = rl.NestFactsIter(A, '', engine([record(A, '')], memo=FakeMemo(packages={pkg: pkg_names})),
                                      new_context(), False, False)
                self.assertIsNone(it._FetchScope(pkg, '', True))
                self.assertEqual(pkg_names in (it._fPendingNextInfoList or []), joins)
                it.Done()

    def test_deep_chain_of_star_imports_raises_recursion_error(self):
        n = 20000
        locs = [loc('m%d.py' % i) for i in range(n)]
        records = [record(locs[i], '', star('m%d' % (i + 1))) for i in range(n - 1)] + [record(locs[-1], '')]
        e = engine(records, {'m%d' % i: locs[i] for i in range(n)})
        with ValueFinders({}), self.assertRaises(RecursionError):
            walk(rl.NestFactsIter(locs[0], '', e, new_context(), False, False))

    def test_consistency_checks(self):
        it = rl.NestFactsIter(A, '', engine([], memo=FakeMemo(packages={PKG: None})), None, False, False)
        with self.assertRaises(AssertionError):
            it._AddImportStarInfoToExtraList(record(A, ''))
        with self.assertRaises(AssertionError) as cm:
            it._AddImplicitPackageInfoToExtraList(PKG, None)
        self.assertEqual(cm.exception.args, (PKG,))
        it.Done()

    def test_consistency_checks_pass_over_when_optimised(self):
        code = ('import sys; sys.path[:0] = %r\n'
                'from reasonloops_support import FakeEngine, FakeMemo, loc, record\n'
                'from duderuro import reasonloops as rl\n'
                'A, PKG = loc("a.py"), loc("pkg/__init__.py")\n'
                'e = FakeEngine(memo=FakeMemo(packages={PKG: None}))\n'
                'it = rl.NestFactsIter(A, "", e, None, False, False)\n'
                'print(it._AddImportStarInfoToExtraList(record(A, "")), '
                'it._AddImplicitPackageInfoToExtraList(PKG, None), it._fPendingNextInfoList)\n') % (sys.path,)
        r = subprocess.run([sys.executable, '-O', '-c', code], capture_output=True, text=True, timeout=120)
        # nothing joins the pending list but the placeholder of the leaf without record
        self.assertEqual((r.returncode, r.stdout.strip()), (0, 'None None [None]'), r.stderr)


class AttributeWalkTest(unittest.TestCase):
    def test_instance_leaf(self):
        inst, base = record(A, 'C|0|:'), record(A, 'B|0|:')
        shared = [inst, base]
        e = engine([], instance_lists={(A, 'C|0|:'): shared})
        # (leaf_only, expected records)
        for leaf_only, expected in ((True, [inst]), (False, [inst, base]), (True, [inst])):
            with self.subTest(leaf_only=leaf_only):
                it = rl.NestFactsIter(A, 'C|0|:', e, None, True, True, leaf_only)
                self.assertTrue(it.fLeafIsInstance)
                self.assertEqual([r for r, _, _, _ in walk(it)], expected)
        self.assertEqual(shared, [inst, base])

    def class_walk(self, version, bases, leaf_only=False, primary_loc=A):
        cls = record(A, 'C|0|', kind='c')
        base_records = [record(B, 'B%d|0|' % i, kind='c') for i in range(len(bases))]
        details = FakeDetails(nf.SingleResolvedInfo(b':cC', primary_loc, '', None), 'C|0|',
                              [None if b is None else FakeDetails(nf.SingleResolvedInfo(b':cB', B, '', None), name)
                               for b, name in zip(bases, ['B%d|0|' % i for i in range(len(bases))])])
        type_inst = record(BUILTINS, 'type|0|:')
        class_type_inst = record(TYPES, 'ClassType|0|:')
        e = engine([cls] + base_records + [record(primary_loc, 'C|0|', kind='c')],
                   memo=FakeMemo(builtins=BUILTINS, types=TYPES, major=version),
                   details=FakeDetailsStore({(A, 'C|0|'): details}),
                   instance_lists={(BUILTINS, 'type|0|:'): [type_inst], (TYPES, 'ClassType|0|:'): [class_type_inst]})
        got = walk(rl.NestFactsIter(A, 'C|0|', e, None, True, True, leaf_only))
        return [(r.loc, r.key.for_scope) for r, _, _, _ in got]

    def test_class_leaf(self):
        # (version, bases, leaf_only, expected)
        cases = [
            (3, ['B0', 'B1'], False, [(A, 'C|0|'), (B, 'B0|0|'), (B, 'B1|0|'), (BUILTINS, 'type|0|:')]),
            (2, ['B0'], False, [(A, 'C|0|'), (B, 'B0|0|'), (TYPES, 'ClassType|0|:'), (BUILTINS, 'type|0|:')]),
            (3, ['B0'], True, [(A, 'C|0|')]),
            (3, [None, 'B1'], False, [(A, 'C|0|'), (B, 'B1|0|'), (BUILTINS, 'type|0|:')]),
        ]
        for version, bases, leaf_only, expected in cases:
            with self.subTest(version=version, bases=bases, leaf_only=leaf_only):
                self.assertEqual(self.class_walk(version, bases, leaf_only), expected)

    def test_class_leaf_that_is_not_the_primary_definition(self):
        self.assertEqual(self.class_walk(3, [], primary_loc=C), [(C, 'C|0|'), (BUILTINS, 'type|0|:')])

    def test_class_without_details(self):
        # only the pending list: the extras of the class's record
        e = engine([record(A, 'C|0|', {'*': b':fb *'}, kind='c'), record(B, '')], IMPORTS,
                   details=FakeDetailsStore())
        with ValueFinders({}):
            got = walk(rl.NestFactsIter(A, 'C|0|', e, new_context(), True, True))
        self.assertEqual([(r.loc, r.from_import_star) for r, _, _, _ in got], [(B, True)])

    def test_module_leaf(self):
        a, b = record(A, '', star('b')), record(B, '')
        module_type = record(TYPES, 'ModuleType|0|:')
        e = engine([a, b], IMPORTS, instance_lists={(TYPES, 'ModuleType|0|:'): [module_type]})
        with ValueFinders({}):
            got = [r for r, _, _, _ in walk(rl.NestFactsIter(A, '', e, new_context(), True, True))]
            leaf_only = [r for r, _, _, _ in walk(rl.NestFactsIter(A, '', e, new_context(), True, True, True))]
        self.assertEqual([r.loc for r in got], [A, B, TYPES])
        self.assertIs(got[2], module_type)
        self.assertEqual([r.loc for r in leaf_only], [A, B])

    def test_def_leaf_yields_the_function_type(self):
        function_type, type_inst = record(TYPES, 'FunctionType|0|:'), record(BUILTINS, 'type|0|:')
        lists = {(TYPES, 'FunctionType|0|:'): [function_type], (BUILTINS, 'type|0|:'): [type_inst]}
        for leaf in ('f|0|', '<def-line-f>|0|'):
            with self.subTest(leaf=leaf):
                e = engine([record(A, leaf, kind='d')], instance_lists=lists)
                self.assertEqual([r for r, _, _, _ in walk(rl.NestFactsIter(A, leaf, e, None, True, True))],
                                 [function_type])


if __name__ == '__main__':
    unittest.main()
