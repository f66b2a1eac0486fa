"""The first questions asked of a fresh project about values of the builtins
and the standard library: the project's scan scans the builtins interface,
so an attribute of a str answers at once; a question whose scans use up its
time is marked out of time and its empty answer is not kept as a complete
one; the scans it needed wait in the scan queues and the question answers
once the idle loop ran them. The script's answers are compared with the
runtime's values of the same module."""

import io
import os
import runpy
import tempfile
import time
import types
import unittest

import singleton
from example_support import SCRIPT, ScriptRunner, load_script, value_kinds
from viewtools import panelkit

SOURCE = '''\
import json
import os

s = "abc"
u = s.upper
p = os.path.join("a", "b")
'''
# (name asked, line asked at)
QUESTIONS = (('s', 4), ('s.upper', 5), ('u', 5), ('p', 6))


def runtime_value(namespace, name):
    value = namespace[name.split('.')[0]]
    for part in name.split('.')[1:]:
        value = getattr(value, part)
    return value


def runtime_expectation(value):
    """(kind, name) of the value line the answer must hold for a runtime value."""
    if isinstance(value, type):
        return 'class', value.__name__
    if isinstance(value, (types.FunctionType, types.BuiltinFunctionType, types.MethodType)):
        return 'function', value.__name__
    return 'instance', type(value).__name__



class ScriptAnswersTest(unittest.TestCase):
    """The script on a fresh project, against the runtime."""

    def setUp(self):
        self.runner = ScriptRunner()
        self.addCleanup(self.runner.cleanup)
        self.project = self.runner.path('project')
        os.makedirs(self.project)
        with open(os.path.join(self.project, 'm.py'), 'w', encoding='utf-8') as f:
            f.write(SOURCE)

    def test_builtins_and_library_values_agree_with_the_runtime(self):
        namespace = runpy.run_path(os.path.join(self.project, 'm.py'))
        args = [self.project, '--db', ':memory:']
        for name, line in QUESTIONS:
            args += ['--type', 'm.py:%d:%s' % (line, name)]
        out = self.runner.run_script(args)
        self.assertEqual(out.returncode, 0, out.stderr)
        answers = out.types()
        for name, line in QUESTIONS:
            with self.subTest(name=name):
                hint, values, incomplete = answers[(name, 'm.py', line)]
                self.assertFalse(incomplete)
                self.assertIn(runtime_expectation(runtime_value(namespace, name)), value_kinds(values), values)


class PlannerProxy:
    """The project's scan scheduler, but for the scans of the classes of
    `slow_loc` asked for on request: those are handed to the queues and
    take until after the deadline, as they did when every scope scan read
    the whole file again."""

    def __init__(self, planner, slow_loc):
        self._fPlanner = planner
        self._fSlowLoc = slow_loc
        self.asked = []
        self.slowed = []

    def __getattr__(self, name):
        return getattr(self._fPlanner, name)

    def TryToScanDictNow(self, for_loc, for_scope, needs_scan_set, end_time):
        self.asked.append(set(needs_scan_set))
        slow = {t for t in needs_scan_set if t[0] == self._fSlowLoc and t[1] not in ('', '*')}
        rest = set(needs_scan_set) - slow
        if not slow:
            return self._fPlanner.TryToScanDictNow(for_loc, for_scope, rest, end_time)
        self.slowed.append(slow)
        self._fPlanner.AddNeedsScanSetToQueues(slow)
        while time.time() <= end_time:
            time.sleep(0.01)
        return False


class FirstQuestionsTest(unittest.TestCase):
    """The engine asked through the script's own set-up."""

    def setUp(self):
        panelkit.reset()
        singleton.ResetSingletons()
        self.addCleanup(singleton.ResetSingletons)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.project_dir = os.path.join(self.tmp.name, 'project')
        os.makedirs(self.project_dir)
        self.path = os.path.join(self.project_dir, 'm.py')
        with open(self.path, 'w', encoding='utf-8') as f:
            f.write(SOURCE)
        self.script = load_script()
        self.project = self.script.Project(self.project_dir, ':memory:', out=io.StringIO())
        self.addCleanup(self.project.Close)
        self.mgr = self.project.fMgr
        self.engine = self.project.fEngine
        self.planner = self.mgr.fWalkPlanner
        self.builtins_loc = self.mgr.fAnalysisFactory.FindBuiltinMod().fLocation

    def ask(self, name, line):
        """(values as (kind, name) pairs, incomplete reason or None, seconds) of a
        question as the script asks it."""
        start = time.perf_counter()
        _, _, resolved, mark = self.project.Type(self.path, line, name)
        seconds = time.perf_counter() - start
        kinds = value_kinds(self.project.Describe(s) for s in resolved)
        return kinds, mark, seconds

    def upper_expected(self):
        return runtime_expectation("abc".upper)

    def test_the_project_scan_scans_the_builtins_interface(self):
        self.project.Scan(self.script.ProjectFiles(self.project_dir))
        info_cache = self.mgr.fInfoCache
        for scope in ('', 'str|0|', 'str|0|:'):
            with self.subTest(scope=scope):
                needed = set()
                self.assertIsNotNone(info_cache.GetNestFacts(self.builtins_loc, scope, True, needed))
                self.assertEqual(needed, set())
        proxy = PlannerProxy(self.planner, self.builtins_loc)
        self.mgr.fWalkPlanner = proxy
        self.addCleanup(setattr, self.mgr, 'fWalkPlanner', self.planner)
        for name, line in (('s.upper', 5), ('u', 5)):
            with self.subTest(name=name):
                kinds, mark, seconds = self.ask(name, line)
                self.assertEqual((kinds, mark), ({self.upper_expected()}, None))
                self.assertLess(seconds, 0.5)
        self.assertEqual([t for asked in proxy.asked for t in asked if t[0] == self.builtins_loc], [])

    def test_a_question_out_of_time_is_marked_and_not_kept_then_answers_after_the_scans(self):
        # No scan of the project: every record is scanned on request, and
        # those of the builtins' classes take the rest of the budget.
        proxy = PlannerProxy(self.planner, self.builtins_loc)
        self.mgr.fWalkPlanner = proxy
        self.addCleanup(setattr, self.mgr, 'fWalkPlanner', self.planner)
        kinds, mark, _ = self.ask('s.upper', 5)
        self.assertEqual((kinds, mark), (set(), 'out-of-time'))
        self.assertTrue(proxy.slowed)
        # Asked again, or through another name, the empty answer is not
        # given as a complete one.
        for name, line in (('s.upper', 5), ('u', 5)):
            with self.subTest(name=name):
                kinds, mark, _ = self.ask(name, line)
                self.assertTrue(mark or kinds == {self.upper_expected()}, (kinds, mark))
        self.mgr.fWalkPlanner = self.planner
        self.assertTrue(panelkit.run_until(lambda: self.planner.QueuesEmpty(), 120))
        for name, line in (('s.upper', 5), ('u', 5)):
            with self.subTest(name=name, after='idle'):
                self.assertEqual(self.ask(name, line)[:2], ({self.upper_expected()}, None))

    def test_a_short_deadline_hands_the_scans_to_the_queues(self):
        # The real scheduler, with a deadline shorter than the scans the
        # question needs (the builtins module's scope alone takes longer):
        # what it could not scan waits in the queues.
        ctx = self.engine.NewContext(end_time=time.time() + 0.05)
        from duderuro import namefacts
        from trelbase import location
        term = namefacts.FullyScopedName(location.CreateFromName(self.path), '', 's.upper')
        try:
            self.assertEqual(self.engine.Resolve(term, ctx), set())
            self.assertEqual(ctx.fReasonIncomplete, ctx.kOutOfTime)
        finally:
            ctx.Done()
        self.assertFalse(self.planner.QueuesEmpty())
        self.assertTrue(panelkit.run_until(lambda: self.planner.QueuesEmpty(), 120))
        self.assertEqual(self.ask('s.upper', 5)[:2], ({self.upper_expected()}, None))


if __name__ == '__main__':
    unittest.main()
