"""Whole files checked by modification time before they run, the gathering
of modification times, and the modules that checked or scanned files
import fed to the queue."""

import io
import os
import contextlib

from duderuro import walkplanner
from trelbase import location
from viewtools import panelkit
from planner_support import D, P, WILD, PlannerCase

OPTIMIZED_TOO = True


class ModtimesTest(PlannerCase):

    def test_buffers_then_the_info_cache(self):
        p = self.planner
        cache_mgr = walkplanner.singleton.GetSingletons().fCacheMgr
        saved, dirty, plain = self.File('saved'), self.File('dirty'), self.File('plain')
        gone = self.Loc('gone')
        cache_mgr.OpenBuffer(saved, False, 123.0)
        cache_mgr.OpenBuffer(dirty, True)
        got = p._CWalkPlanner__GetModtimeDict([saved, dirty, plain, gone])
        self.assertEqual(got, {saved: 123.0, dirty: -2, plain: os.stat(plain.GetPath()).st_mtime, gone: 0.0})
        self.assertIs(type(got[dirty]), int)
        self.assertEqual(self.Emitted('modtimes-updated'), [('modtimes-updated', got)])

    def test_asynchronous_form(self):
        p = self.planner
        a = self.File('a')
        location.SetAsyncInspectLocation(a)
        results = []
        try:
            p._CWalkPlanner__GetModtimes([a], results.append, True)
            panelkit.run_idle()
            self.assertEqual((results, self.Emitted('modtimes-updated')), ([], []))
            a.fInspectTime = 5
            panelkit.run_idle()
            self.assertEqual(results, [{a: os.stat(a.GetPath()).st_mtime}])
            self.assertEqual(self.Emitted('modtimes-updated'), [('modtimes-updated', results[0])])
            location.gAbortInspectWaits = True
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                p._CWalkPlanner__GetModtimes([a], results.append, False)
                panelkit.run_idle()
            self.assertEqual(out.getvalue(), 'Skipping modtime processing due to remote agent abort: [%r]\n' % (a,))
            self.assertEqual(len(results), 1)
        finally:
            location.gAbortInspectWaits = False
            location.SetAsyncInspectLocation(a, False)


class CheckWholeFilesTest(PlannerCase):

    def QueueWhole(self, locs, priority=2):
        self.planner.AddPairsToPrimaryQueue([(loc, WILD) for loc in locs], False, priority)

    def Check(self, end_time=1000.0):
        return self.planner._CWalkPlanner__CheckWholeFiles(end_time)

    def test_what_a_check_does_to_each_file(self):
        p = self.planner
        both, primary_only, stub_only, changed = (self.File(n) for n in ('both', 'prim', 'stubonly', 'changed'))
        stub = location.CreateFromName(os.path.join(self.tmp.name, 'stubonly.pyi'))
        with open(stub.GetPath(), 'w') as f:
            f.write('x: int\n')
        gone = self.Loc('gone')
        for loc in (both, primary_only, stub, changed, gone):
            self.QueueWhole([loc], 1)
            p.AddPairsToSecondaryQueue([(loc, 'f')], True, 2)
        self.cache.scans_done = {both: '%s,%s' % (P, D), primary_only: P, stub: P, changed: D}
        self.assertIs(self.Check(), False)
        # file -> (its queued scans afterwards)
        cases = [(both, []), (primary_only, [(WILD, D, 1)]), (stub, []),
                 (changed, [(WILD, P, 1), ('f', D, 2)]), (gone, [])]
        for loc, queued in cases:
            with self.subTest(loc=loc):
                got = [(s, n, self.queue._FindScanPriority(loc, s, n)) for s in (WILD, 'f') for n in (P, D)]
                self.assertEqual([g for g in got if g[2] is not None], queued)
        self.assertEqual(p._fMTimeAtLastWholeFileCheck[gone], 0.0)
        sent = [q[1] for q in self.cache.questions if q[0] == 'GetScansDoneForMultipleFiles']
        self.assertEqual(len(sent), 1)
        self.assertEqual(set(sent[0]), {both, primary_only, stub, changed})
        self.assertIs(self.Check(), False)

    def test_a_modified_buffer_is_sent_as_minus_two(self):
        p = self.planner
        a = self.File('a')
        walkplanner.singleton.GetSingletons().fCacheMgr.OpenBuffer(a, True)
        self.QueueWhole([a])
        self.cache.scans_done = {}
        self.Check()
        self.assertEqual(p._fMTimeAtLastWholeFileCheck[a], -2)
        self.assertEqual(self.cache.questions[0], ('GetScansDoneForMultipleFiles', {a: -2}))
        self.assertEqual(self.queue._FindScanPriority(a, WILD, P), 2)
        self.assertEqual(self.Emitted('modtimes-updated'), [('modtimes-updated', {a: -2})])

    def test_one_question_of_each_kind_per_batch(self):
        locs = [self.File('m%02d' % i) for i in range(40)]
        self.QueueWhole(locs)
        self.cache.scans_done = {loc: P + ',' + D for loc in locs}
        self.cache.imports = []
        self.assertIs(self.Check(), False)
        kinds = [q[0] for q in self.cache.questions]
        self.assertEqual(kinds, ['GetScansDoneForMultipleFiles', 'GetAllImports'] * 2)
        first, second = self.cache.questions[0][1], self.cache.questions[2][1]
        self.assertEqual(len(first) + len(second), len(locs))
        self.assertEqual(set(first) | set(second), set(locs))
        self.assertLessEqual(len(first), 26)
        self.assertEqual(set(self.cache.questions[1][1]), set(first))
        self.assertTrue(self.queue.Empty())

    def test_out_of_time_after_a_whole_batch(self):
        locs = [self.File('m%02d' % i) for i in range(40)]
        self.QueueWhole(locs)
        self.cache.scans_done = {}
        self.assertIs(self.Check(0.0), True)
        self.assertEqual(len([q for q in self.cache.questions if q[0] == 'GetScansDoneForMultipleFiles']), 1)
        self.assertIs(self.Check(0.0), True)
        self.assertIs(self.Check(0.0), False)

    def test_scans_done_must_be_text(self):
        a = self.File('a')
        for bad in (b':primary', 3, None):
            with self.subTest(bad=bad):
                self.planner.FlushQueue()
                self.QueueWhole([a])
                self.cache.scans_done = {a: bad}
                with self.assertRaises(TypeError):
                    self.Check()
        for args in [(), (1.0, 2.0), ('x',)]:
            with self.assertRaises(TypeError):
                self.planner._CWalkPlanner__CheckWholeFiles(*args)

    def test_imports_of_done_files_in_one_set_per_directory(self):
        asked = self.RecordFactory()
        a, b = self.File('pkg/a'), self.File('pkg/b')
        c = self.File('other/c')
        self.File('json')
        self.QueueWhole([a, b], 2)
        self.QueueWhole([c], 1)
        self.cache.scans_done = {a: P, b: P, c: P}
        self.cache.imports = [(a, None, b':pjson'), (b, None, b':fjson x'), (c, None, b':pq')]
        self.Check()
        got = sorted((sorted(names), dirloc.GetPath()) for names, dirloc, _ in asked)
        self.assertEqual(got, [(['json', 'json.x'], os.path.join(self.tmp.name, 'pkg')),
                               (['q'], os.path.join(self.tmp.name, 'other'))])
        self.assertEqual(self.queue._FindScanPriority(self.Loc('json'), WILD, P), 2)


class ImportTermsTest(PlannerCase):

    def Feed(self, equivs, priority=2, dirloc=None):
        dirloc = dirloc or location.CreateFromName(self.tmp.name)
        self.planner._CWalkPlanner__AddImportEquivsToQueue(equivs, dirloc, priority)

    def test_names_of_the_terms(self):
        cases = [
            ([b':pa.b.c;:fa.b c', b':fx *', b':f. c', b':f.. *', b':gq r'], {'a.b.c', 'a.b', 'a', 'x', '.c', '..'}),
            ([b':pos :L0', b':fa.b c :L0', b':fy * :L3'], {'os', 'a.b.c', 'a.b', 'a', 'y'}),
            ([b':f.. c'], {'..c'}), ([b':fabc'], set()), ([b':f'], set()), ([b':fa b c'], set()),
            ([b':f b'], set()), ([b'plain;:n'], set()), ([b':p'], {''}),
            # Damaged stored bytes name no module; the other terms still do.
            ([b':p\xff', b':fa\xed\xa0\x80 b;:pos'], {'os'}),
        ]
        for equivs, names in cases:
            with self.subTest(equivs=equivs):
                asked = self.RecordFactory()
                self.Feed(equivs)
                self.assertEqual([a[0] for a in asked], [names] if names else [])

    def test_nothing_when_imports_are_not_followed(self):
        asked = self.RecordFactory()
        self.planner._fAnalyzeFoundImports = False
        self.Feed([b':pos'])
        self.assertEqual(asked, [])
        self.planner._fAnalyzeFoundImports = True
        self.Feed([b':pos'])
        self.assertEqual(len(asked), 1)

    def test_bad_terms_raise(self):
        for equivs, error in [([':pos'], TypeError), (5, TypeError)]:
            with self.subTest(equivs=equivs), self.assertRaises(error):
                self.Feed(equivs)
        self.assertTrue(self.queue.Empty())

    def test_which_modules_are_queued(self):
        p = self.planner
        mod = self.File('mod')
        mtime = os.stat(mod.GetPath()).st_mtime
        # (recorded time, queued at first) -> priority afterwards, feeding at priority 1
        cases = [((None, None), 1), ((mtime, None), None), ((mtime - 1, None), 1), ((None, 1), 1),
                 ((None, 2), 1), ((None, 0), 0)]
        for (recorded, queued), priority in cases:
            with self.subTest(recorded=recorded, queued=queued):
                p.FlushQueue()
                if recorded is not None:
                    p._fMTimeAtLastWholeFileCheck[mod] = recorded
                if queued is not None:
                    p.AddPairsToPrimaryQueue([(mod, WILD)], False, queued)
                self.Feed([b':pmod'], 1)
                self.assertEqual(self.queue._FindScanPriority(mod, WILD, P), priority)
        p.FlushQueue()
        self.Feed([b':pmod'], 2)
        self.Feed([b':pmod'], 2)
        self.assertEqual(self.queue._FindScanPriority(mod, WILD, P), 2)
        self.assertIn(mod, self.queue._fWholeFilesToCheck)

    def test_relative_names_from_the_directory(self):
        inner = self.File('pkg/inner')
        self.File('pkg/__init__')
        self.Feed([b':f. inner'], 1, dirloc=location.CreateFromName(os.path.join(self.tmp.name, 'pkg')))
        self.assertEqual(self.queue._FindScanPriority(inner, WILD, P), 1)


if __name__ == '__main__':
    import unittest
    unittest.main()
