"""How long one main-loop callback runs while large files scan: a module of
80,000 lines and ones whose single line is a 1 MB literal (a dict, a list
of ints, a list of strs). Every callback stays near the idle slice: the
text is cut into lines in slices, the lines named in slices too, a huge
line's record is made and its parse done across calls; the records stored
are those of a scan that cuts each file in one step."""

import collections
import contextlib
import gc
import glob
import os
import sys
import sysconfig
import time
import unittest
import weakref

from duderuro import factvault, manager, nestwalker, spanmemo, stmtspan
from duderuro.factvault import CFactVault
from trelbase import location
from viewtools import panelkit

from mainloop_support import MainLoopCase

# The planner's idle slice. One callback may take twice the slice, or, on a
# busy machine, 0.6 times the time that cutting the file into lines
# in one step takes at the moment. The longest callback of the 80,000-line
# module took 0.25 to 0.48 s before the work was cut in slices (more than
# that one step, 0.19 s, which one callback did); now 0.08 to 0.09 s.
kSlice = 0.05


def big_module(lines):
    out = []
    i = 0
    while len(out) < lines:
        out += ['class C%d:' % i, '    def f(self, a):', '        b = a + %d' % i, '        return b', '',
                'def g%d(x):' % i, '    return C%d().f(x)' % i, '', 'v%d = g%d(%d)' % (i, i, i), '']
        i += 1
    return '\n'.join(out) + '\n'


def one_line_dict(size):
    items, n = [], 0
    while n < size:
        items.append("'k%d': %d, " % (len(items), len(items)))
        n += len(items[-1])
    return 'D = {' + ''.join(items) + '}\n'


def one_line_list(size, item):
    """A one-line list of `size` characters or a little over, of item(i)."""
    items, n = [], 0
    while n < size:
        items.append(item(len(items)) + ', ')
        n += len(items[-1])
    return 'D = [' + ''.join(items) + ']\n'


def record_key(record):
    """A record's fields as values that compare equal for equal records."""
    def norm(v):
        if isinstance(v, (tuple, list)):
            return tuple(norm(x) for x in v)
        if v is None or isinstance(v, (int, str, float, bytes)):
            return v
        return type(v).__name__, norm(v.__reduce__()[1])
    return norm(record.__reduce__()[1])


def sliced_cut(text, piece_lines):
    old = spanmemo.kFirstPieceLines
    spanmemo.kFirstPieceLines = piece_lines
    try:
        cut = spanmemo._CSlicedCut(text)
        while not cut.Step(time.perf_counter() + 10):
            pass
        return cut.fLines
    finally:
        spanmemo.kFirstPieceLines = old


class SlicedCutTest(unittest.TestCase):
    kTexts = [
        ('blank and comment lines in blocks', 'x = 1\n\n\n   \n# c\n  # d\nif x:\n    y = 2\n\n    # e\n\n    z = 3\n' * 50),
        ('triple-quoted strings', 's = """\nabc\n\ndef\n"""\n' * 40),
        ('\\r\\n ends', 'x = 1\r\ny = (\r\n2)\r\n' * 60),
        ('\\r ends', 'x = 1\ry = 2\r' * 60),
        ('tabs', 'def f():\n\tif x:\n\t\treturn 1\n\n\n' * 30),
        ('an unclosed bracket', 'x = (\n' + '1,\n' * 500),
        ('continuation lines', 'a = 1 \\\n + 2\n' * 70),
        ('f-strings over lines', 'f"{x\n}"\n' * 40),
        ('a list of many lines', 'x = [\n' + '1,\n' * 300 + ']\n' + 'y = 2\n' * 50),
        ('a BOM', '\ufeffx = 1\n' + 'y = 2\n' * 30),
        ('a BOM inside', 'x = 1\n\ufeffy = 2\n' * 30),
        ('no last line end', 'x = 1\n' * 40 + 'y = (1,'),
    ]

    def test_pieces_are_cut_as_the_whole_text_is_cut(self):
        lib = sysconfig.get_paths()['stdlib']
        files = sorted(glob.glob(os.path.join(lib, '*.py')))[::8]
        texts = self.kTexts + [(f, spanmemo.DecodeSource(spanmemo.ReadSourceFile(f))) for f in files]
        for name, text in texts:
            whole = [record_key(r) for r in stmtspan.LogicalsForText(text, 1)]
            for piece_lines in (1, 3, 17):
                with self.subTest(name=name, piece_lines=piece_lines):
                    self.assertEqual([record_key(r) for r in sliced_cut(text, piece_lines)], whole)


class ExpandTest(unittest.TestCase):

    def Expand(self, pairs):
        cls = nestwalker.CSingleScopeSecondaryScanner
        cls.ExpandInfoPairList(cls.__new__(cls), pairs)
        return pairs

    def test_compound_values_expand_in_place_in_linear_time(self):
        pairs = [('a', b'x;y'), ('b', b'z'), ('c', b'[1;2];q;"s;t"'), ('d', b'')]
        same = pairs
        self.assertIs(self.Expand(pairs), same)
        self.assertEqual(pairs, [('a', b'x'), ('a', b'y'), ('b', b'z'), ('c', b'[1;2]'), ('c', b'q'),
                                 ('c', b'"s;t"'), ('d', b'')])

        def Time(n):
            best = None
            for _ in range(3):
                pairs = [('n%d' % i, b'i1;i2') for i in range(n)]
                start = time.perf_counter()
                self.Expand(pairs)
                best = min(best or 1e9, time.perf_counter() - start)
                self.assertEqual(len(pairs), 2 * n)
            return best
        # Each pair's parts were inserted into the list: 10 times the pairs
        # took some 100 times as long.
        self.assertLess(Time(100000), 30 * Time(10000) + 0.05)

    def test_a_bad_pair_leaves_the_pairs_before_it_expanded(self):
        pairs = [('a', b'x;y'), ('b', 'text'), ('c', b'u;v')]
        with self.assertRaises(TypeError):
            self.Expand(pairs)
        self.assertEqual(pairs, [('a', b'x'), ('a', b'y'), ('b', 'text'), ('c', b'u;v')])


class ScanCase(MainLoopCase):

    def ScanSmallCounted(self, calls):
        """Scans a small module, counting the main loop's callbacks into
        calls[0] for the rest of the test; the records stored and the
        module's path."""
        dispatch = panelkit._Dispatch

        def Counted(source):
            calls[0] += 1
            return dispatch(source)
        panelkit._Dispatch = Counted
        self.addCleanup(setattr, panelkit, '_Dispatch', dispatch)
        project, paths = self.Project('small', [('small.py', 'import os\n\nclass C:\n    def f(self):\n        return 1\n')])
        return self.Scan(project, paths, os.path.join(self.tmp, 'small.db'))[1], paths[0]

    def Project(self, name, files):
        project = os.path.join(self.tmp, name)
        os.makedirs(project)
        paths = []
        for file_name, text in files:
            paths.append(os.path.join(project, file_name))
            with open(paths[-1], 'w', encoding='utf-8') as f:
                f.write(text)
            os.utime(paths[-1], (1.7e9, 1.7e9))
        return project, paths

    @contextlib.contextmanager
    def Timed(self, durations):
        """Appends the CPU time and the callback's name of each main-loop
        callback run inside the block to durations."""
        dispatch = panelkit._Dispatch

        # A callback's own time is its thread's CPU time: on a busy machine
        # its wall time also holds what other processes ran meanwhile.
        def Timed(source):
            name = getattr(source.callback, '__name__', type(source.callback).__name__)
            start = time.thread_time()
            try:
                return dispatch(source)
            finally:
                durations.append((time.thread_time() - start, name))
        panelkit._Dispatch = Timed
        # The objects of earlier tests in the process stay out of the
        # collector's passes during the scan.
        gc.freeze()
        try:
            yield
        finally:
            panelkit._Dispatch = dispatch
            gc.unfreeze()

    def Scan(self, project, paths, db):
        """Scans the files; the CPU time and the callback of each main-loop
        callback, and the records stored of each file."""
        durations = []
        with self.Timed(durations):
            mgr = manager.OpenProject([project], db, library_dir=project)
            try:
                ended = []
                mgr.fWalkPlanner.connect('end', lambda *args: ended.append(True))
                locs = [location.CreateFromName(p) for p in paths]
                mgr.fWalkPlanner.AddParseablesToQueue(locs)
                self.assertTrue(panelkit.run_until(lambda: ended and mgr.fWalkPlanner.QueuesEmpty(), 240))
                scans = [mgr.fPrimaryScanName, mgr.fDerivedScanName]
                # The last idle write.
                panelkit.run_until(lambda: mgr.fWalkPlanner._fIdleToWriteToDatabase is None, 30)
            finally:
                manager.CloseProject(mgr)
        vault = CFactVault(db)
        try:
            records = {}
            for loc in locs:
                rows = vault.ReadScopeDataRecords(loc, scans, ['*'], loc.GetLastModificationTime())
                records[loc.fUrl] = sorted(repr(tuple(getattr(v, 'fUrl', v) for v in row)) for row in rows)
        finally:
            vault.destroy()
        return durations, records

    def OneStepCut(self, path):
        """The time of cutting the file into lines in one step."""
        old = getattr(spanmemo, 'kSlicedCutSize', None)
        spanmemo.kSlicedCutSize = 1 << 60
        cache = spanmemo.CStmtSpanCache(None, location.CreateFromName(path), 300)
        try:
            start = time.thread_time()
            self.assertTrue(cache.Update())
            return time.thread_time() - start
        finally:
            if old is None:
                del spanmemo.kSlicedCutSize
            else:
                spanmemo.kSlicedCutSize = old
            cache.destroy()
            panelkit.reset()

    def Longest(self, durations, count=1):
        return sorted(durations, reverse=True)[:count]


class LongFileTest(ScanCase):

    def test_no_callback_overruns_while_a_long_module_scans(self):
        project, paths = self.Project('long', [('long.py', big_module(80000))])
        for attempt in range(2):
            # A second scan, when the machine was busy for a moment.
            before = self.OneStepCut(paths[0])
            durations, records = self.Scan(project, paths, os.path.join(self.tmp, 'sliced%d.db' % attempt))
            bound = max(2 * kSlice, 0.6 * max(before, self.OneStepCut(paths[0])))
            longest = self.Longest(durations, 3)
            if longest[0][0] <= bound:
                break
        self.assertLessEqual(longest[0][0], bound, longest)
        self.assertGreater(len(records[location.CreateFromName(paths[0]).fUrl]), 30000)

        # The records are those of a scan that cuts the file in one step.
        old = spanmemo.kSlicedCutSize
        spanmemo.kSlicedCutSize = 1 << 60
        self.addCleanup(setattr, spanmemo, 'kSlicedCutSize', old)
        panelkit.reset()
        _, whole = self.Scan(project, paths, os.path.join(self.tmp, 'whole.db'))
        self.assertEqual(records, whole)


class BigModuleCutTest(ScanCase):
    """The cut alone of a module of some MB, in a cache of its own: the
    lines are named (a change finder's pass over all of them, 0.3 s for
    300,000 lines in one step) across callbacks as well."""

    def Cache(self, path):
        cache = spanmemo.CStmtSpanCache(None, location.CreateFromName(path), 300)
        self.addCleanup(cache.destroy)
        deltas = []
        cache.connect('modified', lambda c, delta: deltas.append((list(delta.added), list(delta.removed))))
        return cache, deltas

    def SlicedCut(self, path):
        """The callbacks' times, the cache and the deltas "modified" gave of
        a sliced cut of the file."""
        cache, deltas = self.Cache(path)
        durations = []
        with self.Timed(durations):
            start = time.thread_time()
            self.assertFalse(cache.Update())
            self.fUpdateTime = time.thread_time() - start
            self.assertTrue(panelkit.run_until(lambda: deltas, 120))
        self.assertTrue(cache.Update())
        return durations, cache, deltas

    def OneStep(self, path):
        old = spanmemo.kSlicedCutSize
        spanmemo.kSlicedCutSize = 1 << 60
        try:
            cache, _ = self.Cache(path)
            self.assertTrue(cache.Update())
        finally:
            spanmemo.kSlicedCutSize = old
        return cache

    def Same(self, sliced, whole):
        # The records' fields (the lines of big_module hold plain values
        # only: any other object would compare unequal).
        def Fields(cache):
            return [r.__reduce__()[1] for r in cache._fLogicalList]
        self.assertEqual(Fields(sliced), Fields(whole))
        self.assertIs(sliced._fChangeFinder._fLogicalList, sliced._fLogicalList)
        self.assertIs(sliced._fSuiteStash._fLogicalList, sliced._fLogicalList)
        self.assertIsNone(sliced._fChangeFinder._fCurrentContentsChanges)
        for name in ('C7', 'C7.f', 'g3'):
            self.assertEqual(record_key(sliced.GetScopeDef(name)), record_key(whole.GetScopeDef(name)), name)
        self.assertEqual(sliced.fMatchedDiskMTime, whole.fMatchedDiskMTime)

    def test_no_cut_callback_overruns_and_the_lines_are_those_of_one_step(self):
        project, paths = self.Project('big', [('big.py', big_module(300000))])
        for attempt in range(2):
            # A second cut, when the machine was busy for a moment.
            durations, cache, deltas = self.SlicedCut(paths[0])
            longest = self.Longest(durations, 3)
            if longest[0][0] <= 2 * kSlice:
                break
        self.assertLessEqual(longest[0][0], 2 * kSlice, longest)
        # The cut and the naming took several slices.
        self.assertGreater(sum(name == '_CB_CutSlice' for _, name in durations), 10)
        # The update that starts the cut (in the caller's callback) reads and
        # decodes the bytes; the lines are found by the slices.
        self.assertLess(self.fUpdateTime, 0.05 * sum(t for t, _ in durations), (self.fUpdateTime, len(durations)))
        whole = self.OneStep(paths[0])
        self.assertGreater(len(whole._fLogicalList), 200000)
        self.Same(cache, whole)
        # "modified" once, with every line added.
        self.assertEqual(len(deltas), 1)
        self.assertEqual(deltas[0][0], cache._fLogicalList)
        self.assertEqual(deltas[0][1], [])

        # The file changes: it is cut again over the list kept, whose old
        # records are let go in slices too (they were let go in the callback
        # that announces the new ones: 0.4 s for 300,000 lines).
        lst = cache._fLogicalList
        del deltas[:]
        with open(paths[0], 'a', encoding='utf-8') as f:
            f.write('class Late:\n    pass\n')
        durations = []
        with self.Timed(durations):
            self.assertFalse(cache.Update())
            self.assertTrue(panelkit.run_until(lambda: deltas, 120))
        longest = self.Longest(durations, 3)
        self.assertLessEqual(longest[0][0], 2 * kSlice, longest)
        cuts = [t for t, name in durations if name == '_CB_CutSlice']
        # The callback that announces the lines copies the lists only.
        self.assertLess(cuts[-1], 0.05 * sum(cuts), (cuts[-1], len(cuts)))
        self.assertIs(cache._fLogicalList, lst)
        self.Same(cache, self.OneStep(paths[0]))
        self.assertEqual((len(deltas[0][0]), len(deltas[0][1])), (len(lst), len(lst) - 2))

    def test_a_set_is_let_go_in_slices(self):
        class Names(set):
            pass
        names = Names('n%d' % i for i in range(100000))
        probe = weakref.ref(names)
        calls = []
        dispatch = panelkit._Dispatch
        panelkit._Dispatch = lambda source: calls.append(len(probe() or ())) or dispatch(source)
        self.addCleanup(setattr, panelkit, '_Dispatch', dispatch)
        # A clock on which a slice has time for one piece of items.
        clock = iter(range(0, 10 ** 9, 1))

        class Time:
            @staticmethod
            def perf_counter():
                return next(clock) * spanmemo.kSliceSeconds * 0.6
        self.addCleanup(setattr, spanmemo, 'time', spanmemo.time)
        spanmemo.time = Time
        spanmemo._FreeSliced(names)
        del names
        self.assertTrue(panelkit.run_until(lambda: probe() is None, 30))
        self.assertEqual(len(calls), 100000 // spanmemo.kFirstPieceLines)
        self.assertEqual(calls[:3], [100000, 100000 - spanmemo.kFirstPieceLines,
                                     100000 - 2 * spanmemo.kFirstPieceLines])

    def test_a_cut_again_or_stopped_while_its_lines_are_named(self):
        # A file of a few slices: its lines are named in several callbacks
        # (slices of a millisecond, however fast the naming is).
        self.addCleanup(setattr, spanmemo, 'kSliceSeconds', spanmemo.kSliceSeconds)
        spanmemo.kSliceSeconds = 0.001
        project, paths = self.Project('twice', [('m.py', big_module(40000))])
        cache, deltas = self.Cache(paths[0])
        self.assertFalse(cache.Update())
        self.assertTrue(panelkit.run_until(lambda: cache._fSlicedCut[0].fNaming, 60))
        naming = cache._fSlicedCut[0].fNaming
        # The file changes while the lines are named: that cut stops, its
        # change finder is let go and the new text is cut.
        with open(paths[0], 'a', encoding='utf-8') as f:
            f.write('class Late:\n    pass\n')
        self.assertFalse(cache.Update())
        self.assertTrue(naming[0].destroyed())
        with self.assertRaisesRegex(RuntimeError, 'ended before the pass'):
            naming[1].Step(0.0)
        self.assertTrue(panelkit.run_until(lambda: deltas, 60))
        lst = cache._fLogicalList
        self.Same(cache, self.OneStep(paths[0]))
        self.assertEqual(cache.GetScopeDef('Late').fToks, ('class', 'Late', ':'))
        # Cut again over the list kept: the same list object, its records
        # replaced and named.
        with open(paths[0], 'a', encoding='utf-8') as f:
            f.write('def Later():\n    pass\n')
        self.assertFalse(cache.Update())
        self.assertTrue(panelkit.run_until(lambda: len(deltas) == 2, 60))
        self.assertIs(cache._fLogicalList, lst)
        self.Same(cache, self.OneStep(paths[0]))
        self.assertEqual(len(deltas[1][1]), len(deltas[0][0]))
        self.assertEqual(cache.GetScopeDef('Later').fToks[:2], ('def', 'Later'))


class CollectorListsTest(ScanCase):
    """A sliced cut's list of lines, the sets of names its naming gives, the
    copies "modified" hands over and what is let go in slices grow with the
    file; a full pass of the collector visits every item of every container
    in its lists, in whichever callback allocates. None of them is there."""

    def test_a_cut_s_lines_names_and_deltas_stay_out_of_the_collector_s_lists(self):
        for name, value in [('kSlicedCutSize', 2000), ('kFirstPieceLines', 100), ('kSliceSeconds', 0.0005)]:
            self.addCleanup(setattr, spanmemo, name, getattr(spanmemo, name))
            setattr(spanmemo, name, value)
        freed = []
        free = spanmemo._FreeSliced
        self.addCleanup(setattr, spanmemo, '_FreeSliced', free)
        spanmemo._FreeSliced = lambda items, *args: (freed.append((type(items), len(items), gc.is_tracked(items))),
                                                     free(items, *args))
        _, paths = self.Project('mod', [('mod.py', big_module(3000))])
        cache = spanmemo.CStmtSpanCache(None, location.CreateFromName(paths[0]), 300)
        self.addCleanup(cache.destroy)
        deltas = []
        cache.connect('modified', lambda c, d: deltas.append(
            (len(d.added), len(d.removed), gc.is_tracked(d.added), gc.is_tracked(d.removed))))
        seen = []

        def Watch():
            if cache._fSlicedCut is not None:
                cut = cache._fSlicedCut[0]
                seen.append(('lines', gc.is_tracked(cut.fLines)))
                if cut.fNaming is not None:
                    finder = cut.fNaming[0]
                    for names in (finder._fCurrentContentsChanges, finder._fCurrentClassChanges,
                                  finder._fCurrentFunctionChanges):
                        seen.append(('names', names is not None and gc.is_tracked(names)))
            return bool(deltas)
        for edit in range(2):
            if edit:
                with open(paths[0], 'a', encoding='utf-8') as f:
                    f.write('class Late:\n    pass\n')
            del deltas[:]
            self.assertFalse(cache.Update())
            self.assertTrue(panelkit.run_until(Watch, 60))
        n = len(cache._fLogicalList)
        self.assertGreater(n, 2500)
        self.assertFalse(gc.is_tracked(cache._fLogicalList))
        self.assertIs(cache._fChangeFinder._fLogicalList, cache._fLogicalList)
        self.assertEqual(deltas, [(n, n - 2, False, False)])
        self.assertGreaterEqual(sum(kind == 'names' for kind, _ in seen), 6)
        self.assertGreater(sum(kind == 'lines' for kind, _ in seen), 10)
        self.assertEqual([kind for kind, tracked in seen if tracked], [])
        # The sets of names of both cuts and the copies of the lines.
        self.assertEqual(sorted((t.__name__, size) for t, size, _ in freed),
                         [('list', 3000), ('list', 3000), ('list', 3002), ('set', 300), ('set', 301), ('set', 600),
                          ('set', 600), ('set', 901), ('set', 902)])
        self.assertEqual([item for item in freed if item[2]], [])
        self.assertEqual(cache.GetScopeDef('C7.f').fLineText.strip(), 'def f(self, a):')


class HugeLineTest(ScanCase):
    kLiterals = [
        ('a dict of str to int', one_line_dict),
        ('a list of ints', lambda size: one_line_list(size, str)),
        ('a list of strs', lambda size: one_line_list(size, lambda i: "'s%d'" % i)),
    ]

    def test_no_callback_overruns_while_a_huge_line_scans(self):
        # The line is cut into its record and parsed across calls: every
        # callback keeps to twice the slice.
        for name, literal in self.kLiterals:
            with self.subTest(literal=name):
                text = literal(1000000)
                folder = name.replace(' ', '_')
                project, paths = self.Project(folder, [('lit.py', text), ('small.py', 'import lit\nx = lit.D\n')])
                for attempt in range(2):
                    # A second scan, when the machine was busy for a moment.
                    durations, records = self.Scan(project, paths, os.path.join(self.tmp, '%s%d.db' % (folder, attempt)))
                    longest = self.Longest(durations, 3)
                    if longest[0][0] <= 2 * kSlice:
                        break
                    panelkit.reset()
                self.assertLessEqual(longest[0][0], 2 * kSlice, longest)
                self.assertTrue(all(records.values()), records.keys())
                # The literal's value is stored whole.
                self.assertGreater(len(records[location.CreateFromName(paths[0]).fUrl][0]), len(text))
                # The records are those of a scan that cuts the file in one step.
                old = spanmemo.kSlicedCutSize
                spanmemo.kSlicedCutSize = 1 << 60
                try:
                    panelkit.reset()
                    _, whole = self.Scan(project, paths, os.path.join(self.tmp, folder + '-whole.db'))
                finally:
                    spanmemo.kSlicedCutSize = old
                self.assertEqual(records, whole)
                panelkit.reset()


class ModuleRecordReadTest(ScanCase):
    """The reads of a module's nested scopes from the database while the
    record store is trimmed every few hundred reads."""

    def test_the_module_scope_is_not_read_again_with_each_trim(self):
        # 3,000 classes: 9,000 scopes read back one by one for the secondary
        # scan, the store trimmed each time it holds 2,000. Before, each trim
        # dropped the module scope, and the next read moved its record (8 MB
        # for a 10 MB module) along with the scope it was for.
        reads = []
        read = CFactVault.ReadScopeDataRecords

        def Counted(vault, loc, scan_names, scope_names, disk_mtime):
            reads.append(list(scope_names))
            return read(vault, loc, scan_names, scope_names, disk_mtime)
        CFactVault.ReadScopeDataRecords = Counted
        self.addCleanup(setattr, CFactVault, 'ReadScopeDataRecords', read)
        project, paths = self.Project('classes', [('classes.py', big_module(30000))])
        _, records = self.Scan(project, paths, os.path.join(self.tmp, 'classes.db'))
        self.assertGreater(len(records[location.CreateFromName(paths[0]).fUrl]), 9000)
        self.assertGreater(len(reads), 9000)
        along = [names for names in reads if '' in names and len(names) > 1]
        self.assertLessEqual(len(along), 1, along[:3])


class SteppedReleaseTest(ScanCase):
    """A scanner done with a huge file lets go of what only it holds over
    several idle calls: the scope names of the whole-file scan, the name
    tables of a scope. Here the scanners hold sets of weakly named tokens in
    their place; before, each set was freed in the one call that dropped
    its scanner."""

    kTokens = 60000

    class Token:
        __slots__ = ('__weakref__',)

    def test_the_scanners_huge_sets_are_freed_over_several_calls(self):
        freed = collections.Counter()
        calls = [0]
        refs = []
        token_cls = self.Token

        def Tokens(tag):
            tokens = {token_cls() for _ in range(self.kTokens)}
            refs.extend(weakref.ref(t, lambda _, tag=tag: freed.update([(tag, calls[0])])) for t in tokens)
            return tokens

        class WholeFile(nestwalker.CWholeFilePrimaryScanner):
            __slots__ = ('fProbe',)

            def __init__(self, loc, *args, **kwargs):
                super().__init__(loc, *args, **kwargs)
                self.fProbe = Tokens('file') if loc.fUrl.endswith('/small.py') else set()

        class SingleScope(nestwalker.CSingleScopePrimaryScanner):
            __slots__ = ('fProbe',)

            def __init__(self, loc, scope_name, *args, **kwargs):
                super().__init__(loc, scope_name, *args, **kwargs)
                ours = scope_name == '' and loc.fUrl.endswith('/small.py')
                self.fProbe = Tokens('module') if ours else set()

        for name, cls in (('CWholeFilePrimaryScanner', WholeFile), ('CSingleScopePrimaryScanner', SingleScope)):
            self.addCleanup(setattr, nestwalker, name, getattr(nestwalker, name))
            setattr(nestwalker, name, cls)
        records, path = self.ScanSmallCounted(calls)
        self.assertTrue(panelkit.run_until(lambda: len(refs) == sum(freed.values()), 30))
        self.assertTrue(records[location.CreateFromName(path).fUrl])
        for tag in ('file', 'module'):
            per_call = [n for (t, _), n in freed.items() if t == tag]
            self.assertEqual(sum(per_call), self.kTokens, tag)
            # The release queue empties at most 20,000 items an idle call
            # (kStepItems in release.cpp), so the 60,000 tokens die in three
            # calls or more, none of them in more than a third.
            self.assertGreaterEqual(len(per_call), 3, (tag, per_call))
            self.assertLessEqual(max(per_call), self.kTokens // 3, (tag, per_call))


class ScopeNameSetTest(ScanCase):
    """The info cache's set of the scope names a file has in the database
    grows with each save of the file's records, at the end of an idle
    call; each growth rehashes every name (some 0.05 s for a million). It
    grows at the start of the next call instead, before the call's scans
    read the clock."""

    def test_the_set_of_a_file_s_scope_names_grows_before_a_call_s_scans_read_the_clock(self):
        from duderuro import _quickpath
        project, paths = self.Project('names', [('names.py', big_module(60000))])
        loc = location.CreateFromName(paths[0])
        found = {}
        calls = []

        def Size():
            entry = found.get('entry')
            return sys.getsizeof(entry.all_db_scope_names) if entry is not None else 0

        # The set's size (its table's) at the start of each idle call, at
        # the call's last reading of the clock, at its end, and its names then.
        def Clock():
            if calls:
                calls[-1][1] = Size()
            return time.time()
        dispatch = panelkit._Dispatch

        def Watched(source):
            if getattr(source.callback, '__name__', '') != '_CB_DoIdleAnalysis':
                return dispatch(source)
            if 'entry' not in found and found.get('cache') is not None:
                entry = found['cache']._GetPerFile(loc, False)
                if entry is not None:
                    found['entry'] = entry
            calls.append([Size(), None, None, 0])
            try:
                return dispatch(source)
            finally:
                entry = found.get('entry')
                calls[-1][2:] = [Size(), len(entry.all_db_scope_names) if entry is not None else 0]
        open_project = manager.OpenProject

        def Open(*args, **kwargs):
            mgr = open_project(*args, **kwargs)
            found['cache'] = mgr.fInfoCache
            return mgr
        self.addCleanup(setattr, manager, 'OpenProject', open_project)
        manager.OpenProject = Open
        previous = _quickpath._SetTimeFunc(Clock)
        self.addCleanup(_quickpath._SetTimeFunc, previous)
        self.addCleanup(setattr, panelkit, '_Dispatch', dispatch)
        panelkit._Dispatch = Watched
        _, records = self.Scan(project, paths, os.path.join(self.tmp, 'names.db'))
        self.assertGreater(len(records[loc.fUrl]), 20000)
        self.assertIn('entry', found)
        names = len(found['entry'].all_db_scope_names)
        self.assertGreater(names, 20000)
        # The calls in which the set, of 16,384 names or more, grew after the
        # call's scans read the clock for the last time: before, the save of
        # the 19,661st name grew it at the end of a call. The planner reads
        # the clock at the start of each call too, before the set grows.
        late = [call for call in calls if call[1] is not None and call[1] != call[2] and call[3] > 16384]
        self.assertEqual(late, [])
        grown = [call for call in calls if call[0] != call[2] and call[3] > 16384]
        self.assertGreaterEqual(len(grown), 1)


class SteppedSecondaryReleaseTest(ScanCase):
    """The whole-file secondary scan of a huge file, done, lets go of the
    counts of its scopes' scans over several idle calls too. Here the
    scanner holds a set of weakly named tokens in their place; before, the
    set was freed in the one call that dropped the scanner."""

    kTokens = 60000

    def test_the_secondary_scanner_s_huge_set_is_freed_over_several_calls(self):
        freed = collections.Counter()
        calls = [0]
        refs = []
        token_cls = SteppedReleaseTest.Token

        class WholeFile(nestwalker.CWholeFileSecondaryScanner):
            __slots__ = ('fProbe',)

            def __init__(self, loc, *args, **kwargs):
                super().__init__(loc, *args, **kwargs)
                self.fProbe = {token_cls() for _ in range(SteppedSecondaryReleaseTest.kTokens)}
                refs.extend(weakref.ref(t, lambda _: freed.update([calls[0]])) for t in self.fProbe)

        self.addCleanup(setattr, nestwalker, 'CWholeFileSecondaryScanner', nestwalker.CWholeFileSecondaryScanner)
        nestwalker.CWholeFileSecondaryScanner = WholeFile
        records, path = self.ScanSmallCounted(calls)
        self.assertTrue(panelkit.run_until(lambda: refs and len(refs) == sum(freed.values()), 30))
        self.assertTrue(records[location.CreateFromName(path).fUrl])
        self.assertEqual(len(refs), self.kTokens)
        # The same queue's 20,000 items a call: the 60,000 tokens die in
        # three calls or more, none of them in more than a third.
        self.assertGreaterEqual(len(freed), 3, freed)
        self.assertLessEqual(max(freed.values()), self.kTokens // 3, freed)


class HugeModuleTest(ScanCase):
    """The per-file steps of a module of 250,000 lines (3.4 MB, 75,000 names
    in its module scope): its name tables finalised, its record written,
    its nested scopes queued and its items expanded, each across idle calls.
    Before, one idle-analysis call took 0.12 to 0.22 s for its module scope's
    record and 0.1 to 0.15 s for its secondary scan's first and last steps."""

    kLines = 250000

    def IdleAnalysisCalls(self, project, paths, db):
        """Scans the files; the thread time of each _CB_DoIdleAnalysis call,
        without that of the text cut's first step (the line starts of the
        whole text, which the cut's own slicing is left to), and the records."""
        calls = []
        cut = [0.0]
        dispatch = panelkit._Dispatch
        sliced_cut = spanmemo._CSlicedCut
        first_step = sliced_cut.__init__

        def FirstStep(*args, **kwargs):
            start = time.thread_time()
            try:
                return first_step(*args, **kwargs)
            finally:
                cut[0] += time.thread_time() - start

        def Timed(source):
            if getattr(source.callback, '__name__', '') != '_CB_DoIdleAnalysis':
                return dispatch(source)
            start, cut[0] = time.thread_time(), 0.0
            try:
                return dispatch(source)
            finally:
                calls.append(time.thread_time() - start - cut[0])
        panelkit._Dispatch = Timed
        sliced_cut.__init__ = FirstStep
        try:
            _, records = self.Scan(project, paths, db)
        finally:
            panelkit._Dispatch = dispatch
            sliced_cut.__init__ = first_step
        return sorted(calls, reverse=True), records

    def test_no_idle_analysis_call_overruns_while_a_huge_module_scans(self):
        project, paths = self.Project('huge', [('huge.py', big_module(self.kLines))])
        for attempt in range(2):
            # A second scan, when the machine was busy for a moment.
            longest, records = self.IdleAnalysisCalls(project, paths, os.path.join(self.tmp, 'sliced%d.db' % attempt))
            if longest[0] <= 2 * kSlice:
                break
            panelkit.reset()
        self.assertLessEqual(longest[0], 2 * kSlice, longest[:5])
        url = location.CreateFromName(paths[0]).fUrl
        self.assertGreater(len(records[url]), 100000)

        # The records, their bytes too, are those of a scan whose
        # single-scope primary scanners are of a subclass, which finalises
        # its name tables and writes its record bytes each in one step.
        class OneStep(nestwalker.CSingleScopePrimaryScanner):
            pass
        old = nestwalker.CSingleScopePrimaryScanner
        nestwalker.CSingleScopePrimaryScanner = OneStep
        try:
            panelkit.reset()
            _, whole = self.Scan(project, paths, os.path.join(self.tmp, 'whole.db'))
        finally:
            nestwalker.CSingleScopePrimaryScanner = old
        self.assertEqual(records, whole)


class LongRecordSaveTest(ScanCase):
    """A module scope's record longer than a few of the database's parts is
    written over idle calls, a part per write, the write time-out writing
    on after the scans; the records stored are those of one-step saves."""

    kLines = 20000

    def Saves(self, project, paths, part_bytes):
        """Scans with parts of part_bytes: the records stored, each save of
        the module's file as (answer, whether the project was closing, its
        longest value), and the parts each burst wrote."""
        old = factvault.kPartBytes
        factvault.kPartBytes = part_bytes
        self.addCleanup(setattr, factvault, 'kPartBytes', old)
        vault_class = CFactVault
        saves, parts, closing = [], [], []
        url = location.CreateFromName(paths[0]).fUrl

        def Count(vault):
            return vault._fConn.execute('SELECT count(*) FROM parts').fetchone()[0]

        def Begin(vault, begin=vault_class.BeginWriteBurst):
            opened = begin(vault)
            vault._fPartsAtBegin = Count(vault)
            return opened

        def End(vault, end=vault_class.EndWriteBurst):
            parts.append(Count(vault) - vault._fPartsAtBegin)
            return end(vault)

        def Save(vault, loc, *args, save=vault_class.SaveDataForFile):
            answer = save(vault, loc, *args)
            if loc.fUrl == url:
                saves.append((answer, bool(closing), max([len(t[8] or b'') for t in args[0]] or [0])))
            return answer

        def Close(mgr, close=manager.CloseProject):
            # The write time-out writes on once the scans are done.
            panelkit.run_until(lambda: saves and saves[-1][0], 30)
            closing.append(True)
            return close(mgr)

        for name, fn in [('BeginWriteBurst', Begin), ('EndWriteBurst', End), ('SaveDataForFile', Save)]:
            self.addCleanup(setattr, vault_class, name, getattr(vault_class, name))
            setattr(vault_class, name, fn)
        self.addCleanup(setattr, manager, 'CloseProject', manager.CloseProject)
        manager.CloseProject = Close
        _, records = self.Scan(project, paths, os.path.join(self.tmp, 'parts%d.db' % part_bytes))
        return records, saves, parts

    def test_a_long_record_is_written_a_part_per_idle_write(self):
        project, paths = self.Project('long', [('long.py', big_module(self.kLines))])
        whole, one_step, _ = self.Saves(project, paths, 1 << 60)
        part = max(longest for _, _, longest in one_step) // 5
        panelkit.reset()
        records, saves, parts = self.Saves(project, paths, part)
        self.assertEqual(records, whole)
        # The file's saves waited for its record's parts, then stored it
        # before the project closed; no burst wrote more than one part.
        answers = [answer for answer, _, _ in saves]
        self.assertGreaterEqual(answers.count(False), 4, saves)
        self.assertIn((True, False), [save[:2] for save in saves[answers.index(False):]])
        self.assertLessEqual(max(parts), 1, parts)


if __name__ == '__main__':
    unittest.main()
