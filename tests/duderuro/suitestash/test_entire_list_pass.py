"""CEntireListPass: a change finder's FindChanges of its whole list run in
timed steps names every record and answers as the one call does; the
finder is busy until the last step, and a pass given wrong arguments, made
half, dropped, or whose finder goes away raises or lets the finder go."""
import gc
import time
import unittest

from duderuro import stmtspan as ss
from duderuro import suitestash as st
from library_sample import stdlib_sample, read_source
from suitestash_support import named, records, scope_names

OPTIMIZED_TOO = True


def idle(finder):
    return finder._fCurrentContentsChanges is None and finder._fScopesSeen is None


def stepped(lst, end_time):
    """(finder, result, steps) of a pass over lst stepped with end_time()."""
    finder = st.CChangeFinder(lst)
    p = st.CEntireListPass(finder)
    steps = 1
    while not p.Step(end_time()):
        steps += 1
        if steps > 10 * len(lst) + 10:
            raise AssertionError('the pass does not end')
    return finder, p.fResult, steps


def nested(depth):
    out = []
    for d in range(depth):
        out.append('    ' * d + 'class K%d:' % (d % 3))
        out.append('    ' * (d + 1) + 'x = %d' % d)
        out.append('# at the margin')
    for d in reversed(range(depth)):
        out.append('    ' * (d + 1) + 'def m(self): pass')
        out.append('    ' * (d + 1) + 'def m(self): pass')
        out.append('')
    return '\n'.join(out) + '\n'


TEXTS = [
    ('empty', ''),
    ('comments only', '# a\n\n   # b\n'),
    ('two defs of one name and a class', 'def f():\n    pass\ndef f():\n    pass\nclass C:\n    def m(self):\n'
     '        pass\n'),
    ('dedented comment runs', 'class C:\n    def a(self):\n        z = 2\n        # at a\n# margin\n\n'
     '    def b(self):\n        pass\n    w = 3\n# the end\n\n\n'),
    ('a def without a body', 'class C:\n    def\nx = 1\n'),
    ('deep nesting', nested(150)),
    ('a flat module of many lines', ''.join('def f%d(a):\n    return a\n\nv%d = f%d(1)\n' % (i % 7, i, i % 7)
                                            for i in range(2000))),
]


class SameAsOneCall(unittest.TestCase):

    def test_names_and_result_of_find_changes(self):
        texts = TEXTS + [(path, read_source(path)[0]) for path in stdlib_sample(40)]
        clocks = [('the time always up', lambda: 0.0), ('time enough', lambda: time.time() + 60.0)]
        for name, text in texts:
            if text is None:
                continue
            want_lst, _, want = named(text)
            for clock, end_time in clocks:
                with self.subTest(text=name, clock=clock):
                    lst = records(text)
                    finder, result, steps = stepped(lst, end_time)
                    self.assertEqual(scope_names(lst), scope_names(want_lst))
                    self.assertEqual(result, want)
                    self.assertTrue(idle(finder))
                    if clock == 'time enough':
                        self.assertEqual(steps, 1)
                    else:
                        # A step whose time is up names 64 lines at least.
                        self.assertGreaterEqual(steps, len(lst) // 65)
                        self.assertLessEqual(steps, max(1, len(lst) // 64 + 1))

    def test_names_already_written_are_numbered_again(self):
        lst, finder, _ = named('def f():\n    pass\n' * 200)
        lst[6].SetLocalScopeName('f|70|')
        p = st.CEntireListPass(finder)
        while not p.Step(0.0):
            pass
        self.assertEqual([r.fLocalScopeName for r in lst[::2]], ['f|%d|' % i for i in range(200)])
        self.assertEqual(p.fResult[2], {'f|%d|' % i for i in range(200)})
        self.assertIsNone(p.fFinder)
        # Once done, a step answers done.
        self.assertTrue(p.Step(0.0))


class BusyFinder(unittest.TestCase):

    def setUp(self):
        self.lst = records('def f():\n    pass\n' * 300)
        self.finder = st.CChangeFinder(self.lst)
        self.p = st.CEntireListPass(self.finder)
        self.assertFalse(self.p.Step(0.0))

    def test_the_finder_is_in_its_call_until_the_last_step(self):
        self.assertIs(self.p.fFinder, self.finder)
        self.assertIsNone(self.p.fResult)
        for start in (lambda: self.finder.FindChanges([], []), lambda: st.CEntireListPass(self.finder)):
            with self.assertRaisesRegex(ValueError, '^FindChanges cannot be called recursively$'):
                start()
        while not self.p.Step(0.0):
            pass
        self.assertTrue(idle(self.finder))
        self.assertEqual(self.finder.FindChanges(list(self.lst), []), self.p.fResult)

    def test_a_pass_let_go_before_its_end_ends_the_call(self):
        del self.p
        gc.collect()
        self.assertTrue(idle(self.finder))
        self.assertEqual(len(self.finder.FindChanges(list(self.lst), [])[2]), 300)
        # Made again over another finder, a pass ends its former call.
        other = st.CChangeFinder(records('x = 1\n'))
        p = st.CEntireListPass(other)
        p.__init__(self.finder)
        self.assertTrue(idle(other))
        while not p.Step(0.0):
            pass
        self.assertEqual(len(p.fResult[2]), 300)

    def test_a_call_ended_from_outside_stops_the_pass(self):
        for end in ('destroy', '_Clear'):
            with self.subTest(end=end):
                self.setUp()
                getattr(self.finder, end)()
                with self.assertRaisesRegex(RuntimeError, 'ended before the pass'):
                    self.p.Step(0.0)
                with self.assertRaisesRegex(RuntimeError, 'earlier step'):
                    self.p.Step(0.0)
                if end == '_Clear':
                    # The finder is the caller's again.
                    self.assertEqual(len(self.finder.FindChanges(list(self.lst), [])[2]), 300)

    def test_a_step_that_raises_leaves_the_finder_idle(self):
        self.lst.append(1)
        with self.assertRaises(TypeError):
            while not self.p.Step(0.0):
                pass
        self.assertTrue(idle(self.finder))
        self.assertIsNone(self.p.fFinder)
        with self.assertRaisesRegex(RuntimeError, 'earlier step'):
            self.p.Step(0.0)
        # The names written stay, as after a FindChanges that raised.
        self.assertEqual(self.lst[-2].fScopeName, 'f|299|')

    def test_a_step_from_inside_a_step_is_refused(self):
        original = ss.IsScopeStartLogical
        errors = []

        def reenter(logical):
            if not errors:
                for again in (lambda: self.p.Step(0.0), lambda: self.p.__init__(self.finder)):
                    try:
                        again()
                    except RuntimeError as e:
                        errors.append(str(e))
            return original(logical)
        ss.IsScopeStartLogical = reenter
        try:
            while not self.p.Step(0.0):
                pass
        finally:
            ss.IsScopeStartLogical = original
        self.assertEqual(errors, ['the pass is in a step'] * 2)
        self.assertEqual([r.fLocalScopeName for r in self.lst[::2]], ['f|%d|' % i for i in range(300)])
        self.assertTrue(idle(self.finder))


class Arguments(unittest.TestCase):

    def test_wrong_finders_raise(self):
        destroyed = st.CChangeFinder([])
        destroyed.destroy()
        cases = [None, [], 'finder', st.CSuiteStash([]), st.CChangeFinder(None), destroyed,
                 st.CChangeFinder.__new__(st.CChangeFinder)]
        for finder in cases:
            with self.subTest(finder=finder):
                with self.assertRaises(TypeError):
                    st.CEntireListPass(finder)
                if isinstance(finder, st.CChangeFinder):
                    self.assertTrue(idle(finder))
        for args in ((), (st.CChangeFinder([]), 1)):
            with self.assertRaises(TypeError):
                st.CEntireListPass(*args)
        with self.assertRaises(TypeError):
            type('Sub', (st.CEntireListPass,), {})

    def test_half_made_passes_raise(self):
        bare = st.CEntireListPass.__new__(st.CEntireListPass)
        self.assertEqual((bare.fFinder, bare.fResult), (None, None))
        failed = st.CEntireListPass(st.CChangeFinder([]))
        with self.assertRaises(TypeError):
            failed.__init__(st.CChangeFinder(None))
        for p in (bare, failed):
            with self.assertRaisesRegex(RuntimeError, 'not under way'):
                p.Step(0.0)
        p = st.CEntireListPass(st.CChangeFinder(records('x = 1\n')))
        for args in (('soon',), (), (1.0, 2.0)):
            with self.assertRaises(TypeError):
                p.Step(*args)
        self.assertTrue(p.Step(0.0))
        self.assertEqual(p.fResult, ({''}, set(), set()))


class CollectorLists(unittest.TestCase):
    """The sets of changed names hold a name for each class and def of the
    file; a full pass of the collector visits every item of every set in its
    lists."""

    def test_the_sets_of_changed_names_stay_out_of_the_collector_s_lists(self):
        text = ''.join('class C%d:\n    def m(self):\n        pass\ndef f%d():\n    pass\n' % (i, i)
                       for i in range(400))
        for name, run in [('a pass', lambda f: stepped_sets(f)),
                          ('one call', lambda f: [f.FindChanges(list(f._fLogicalList), [])])]:
            with self.subTest(name):
                finder = st.CChangeFinder(records(text))
                results = run(finder)
                result = results[-1]
                self.assertEqual([len(names) for names in result], [1201, 400, 800])
                tracked = [gc.is_tracked(names) for sets in results for names in sets]
                self.assertEqual(tracked, [False] * len(tracked))
                self.assertEqual(result, named(text)[2])


def stepped_sets(finder):
    """The finder's three sets after each step of a pass, then the result."""
    p = st.CEntireListPass(finder)
    seen = []
    while not p.Step(0.0):
        seen.append((finder._fCurrentContentsChanges, finder._fCurrentClassChanges,
                     finder._fCurrentFunctionChanges))
    if len(seen) < 5:
        raise AssertionError('too few steps')
    return seen + [p.fResult]


if __name__ == '__main__':
    unittest.main()
