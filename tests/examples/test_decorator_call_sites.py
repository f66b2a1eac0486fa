"""A decorator written as a name is a call of it with the function: with
call sites scanned (the sample's set-up), the decorator's parameter takes
the decorated function, and what a wrapper gets by calling it is what the
function returns. Against the runtime: the sample runs under the sample's
trace function, and the engine is asked, in a child process, the type of
each recorded parameter and local of the decorators at its line."""

import importlib.util
import json
import os
import sys
import tempfile
import unittest

from sample_support import Recorder, agrees, run_child

SOURCE = '''\
import functools


def logged(func):
    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        result = func(*args, **kwargs)
        return result
    return wrapper


def counted(func):
    func.count = 0
    return func


class Store:
    @logged
    def save(self, text: str) -> int:
        return len(text)


@logged
def name() -> str:
    return 'name'


@property
@counted
def half(n: int) -> float:
    return n / 2


def run():
    Store().save('abc')
    name()
'''

# The decorators' names the runtime and the engine are compared on.
NAMES = ('func', 'result')


class DecoratorCallSitesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.project = os.path.realpath(os.path.join(cls.tmp.name, 'project'))
        os.makedirs(cls.project)
        path = os.path.join(cls.project, 'decorated.py')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(SOURCE)
        recorder = Recorder(cls.project)
        spec = importlib.util.spec_from_file_location('decorated_sample', path)
        module = importlib.util.module_from_spec(spec)
        # The decorators run when the module body runs.
        sys.settrace(recorder.global_trace)
        try:
            spec.loader.exec_module(module)
            module.run()
        finally:
            sys.settrace(None)
        rows = sorted((key, sorted(kinds)) for key, kinds in recorder.records.items() if key[2] in NAMES)
        cls.questions = [list(q) for q, _ in rows]
        cls.runtime = [set(kinds) for _, kinds in rows]
        cls.bases = {name: sorted(names) for name, names in recorder.bases.items()}
        questions = os.path.join(cls.tmp.name, 'questions.json')
        with open(questions, 'w', encoding='utf-8') as f:
            json.dump(cls.questions, f)
        cls.answers = run_child(['ask', cls.project, os.path.join(cls.tmp.name, 'db.sqlite'), questions])['settled']

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_runtime_called_each_decorator(self):
        lines = {(name, line) for _, line, name in self.questions}
        # func in logged (three functions) and in counted, result in wrapper.
        self.assertEqual({name for name, _ in lines}, set(NAMES))
        self.assertIn(('func', 13), lines)

    def test_the_answers_agree_with_the_runtime(self):
        for (rel, line, name), want, (kinds, incomplete) in zip(self.questions, self.runtime, self.answers):
            with self.subTest(line=line, name=name, runtime=sorted(want)):
                self.assertTrue(agrees(want, {tuple(k) for k in kinds}, self.bases), kinds)
                self.assertEqual(incomplete, '')


if __name__ == '__main__':
    unittest.main()
