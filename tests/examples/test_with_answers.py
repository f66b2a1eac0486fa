"""Targets of with-statements, through the example script's set-up, against
the runtime's type() of the same names: a target is what the context's
__enter__ returns (a file object for open(), another class's instance, the
object itself, the stub's bool of a lock, a sequence target unpacking it,
an attribute target), and what __aenter__ returns awaited on an async
line, asked inside the coroutine."""

import asyncio
import importlib.util
import os
import unittest

from example_support import SampleAnswersCase, ScriptRunner, instance_classes

CLASSES = '''\
import threading
from typing import Tuple


class Opened:
    pass


class Shut:
    pass


class Door:
    def __enter__(self) -> Opened:
        return Opened()

    def __exit__(self, *args):
        return False


class Gate:
    def __enter__(self):
        return Shut()

    def __exit__(self, *args):
        return False


class Pair:
    def __enter__(self) -> Tuple[Opened, Shut]:
        return Opened(), Shut()

    def __exit__(self, *args):
        return False


class Same:
    def __enter__(self):
        return self

    def __exit__(self, *args):
        return False


class Holder:
    def __init__(self):
        with Gate() as self.held:
            pass


'''

SAMPLE = CLASSES + '''\
with open(__file__) as text:
    pass
with Door() as door, Gate() as gate:
    pass
with Pair() as (first, second):
    pass
with Same() as same:
    pass
with threading.Lock() as locked:
    pass
held = Holder().held
'''

ASYNC_SAMPLE = CLASSES + '''\
class Hatch:
    async def __aenter__(self) -> Opened:
        return Opened()

    async def __aexit__(self, *args):
        return False


async def refused():
    async with Door() as door:
        return door


async def enter():
    async with Hatch() as hatch:
        return hatch
'''


class WithAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('text', 'door', 'gate', 'first', 'second', 'same', 'locked', 'held')
    # An item of a tuple hint also reads the tuple's own __getitem__.
    WITH_ANY = ('first', 'second')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


class AsyncWithAnswersTest(unittest.TestCase):
    """`hatch` is what Hatch.__aenter__ returns awaited; `door` on an
    async line is not what Door.__enter__ returns (the runtime refuses a
    plain context manager there), so it has no answer."""

    def test_the_answers_agree_with_the_runtime(self):
        runner = ScriptRunner()
        self.addCleanup(runner.cleanup)
        project = runner.path('project')
        os.makedirs(project)
        sample = os.path.join(project, 'sample.py')
        with open(sample, 'w', encoding='utf-8') as f:
            f.write(ASYNC_SAMPLE)
        line = ASYNC_SAMPLE.count('\n')
        door_line = ASYNC_SAMPLE.splitlines().index('        return door') + 1
        out = runner.run_script([project, '--db', ':memory:', '--type', 'sample.py:%d:hatch' % line,
                                 '--type', 'sample.py:%d:door' % door_line])
        self.assertEqual(out.returncode, 0, out.stderr)
        spec = importlib.util.spec_from_file_location('sample', sample)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        hatch = asyncio.run(module.enter())
        answers = out.types()
        _, values, reason = answers[('hatch', 'sample.py', line)]
        self.assertEqual(instance_classes(values), {type(hatch).__name__}, values)
        self.assertIsNone(reason)
        with self.assertRaises(TypeError):
            asyncio.run(module.refused())
        _, values, _ = answers[('door', 'sample.py', door_line)]
        self.assertEqual(instance_classes(values), set(), values)


if __name__ == '__main__':
    unittest.main()
