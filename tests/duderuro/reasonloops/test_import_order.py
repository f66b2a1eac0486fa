"""The inference modules import in any order: each first in a fresh
interpreter, every pair in both orders, with and without -O."""
import itertools
import os
import subprocess
import sys
import unittest

MEMBERS = ["reasonframe", "reasonloops"]

CHECK = """
import importlib, sys
names = {names!r}
mods = [importlib.import_module("duderuro." + n) for n in names]
from duderuro import reasonloops
it = reasonloops.ClearedSingleResolvedIter()
it.Done()
assert reasonloops.ClearedSingleResolvedIter() is it
assert reasonloops.kExhaustedIterValue is not None
print("ok")
"""


def run(names, optimize):
    flags = ["-O"] if optimize else []
    return subprocess.run([sys.executable, *flags, "-c", CHECK.format(names=names)], capture_output=True,
                          text=True, env=dict(os.environ), timeout=60)


class ImportOrderTest(unittest.TestCase):
    def check(self, names):
        for optimize in (False, True):
            with self.subTest(names=names, optimize=optimize):
                r = run(names, optimize)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)

    def test_each_member_first(self):
        for name in MEMBERS:
            self.check([name])

    def test_every_pair_both_orders(self):
        for pair in itertools.permutations(MEMBERS, 2):
            self.check(list(pair))

    def test_failed_import_can_be_retried(self):
        code = (
            "import sys\n"
            "sys.modules['duderuro.namefacts'] = None\n"
            "try:\n"
            "    import duderuro.reasonloops\n"
            "except ImportError as e:\n"
            "    first = str(e)\n"
            "else:\n"
            "    raise SystemExit('imported without namefacts')\n"
            "del sys.modules['duderuro.namefacts']\n"
            "import duderuro.reasonloops as r\n"
            "assert r.ClearedSingleResolvedIter() is not None\n"
            "print('ok')\n")
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ),
                           timeout=60)
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)


if __name__ == "__main__":
    unittest.main()
