"""Half-made objects given to the Python faces: each call raises the error
of what it lacks, never a SystemError. Each case runs in a fresh interpreter,
so that no earlier call has filled the module's caches."""

import os
import subprocess
import sys
import unittest

PROBE = '''
import sys
from duderuro import treeprobe as tp
{setup}
try:
    {call}
except Exception as e:
    print(type(e).__name__)
'''


def raised(setup, call):
    """The name of the exception the call raised in a fresh interpreter, or
    the way the interpreter ended."""
    run = subprocess.run([sys.executable, '-c', PROBE.format(setup=setup, call=call)], capture_output=True,
                         text=True, env=dict(os.environ), timeout=120)
    if run.returncode != 0:
        return 'status %d: %s' % (run.returncode, run.stderr[-300:])
    return run.stdout.strip()


class HalfMadeParserTest(unittest.TestCase):

    def test_class_table_without_a_grammar(self):
        cases = [
            ('__new__ only', '', 'tp.CPGenParserImpl.__new__(tp.CPGenParserImpl)._BuildClsForStateList()'),
            ('a subclass whose __init__ never ran',
             'class P(tp.CPGenParserImpl):\n    def __init__(self):\n        pass', 'P()._BuildClsForStateList()'),
        ]
        for label, setup, call in cases:
            with self.subTest(label):
                self.assertEqual(raised(setup, call), 'AttributeError')


if __name__ == '__main__':
    unittest.main()
