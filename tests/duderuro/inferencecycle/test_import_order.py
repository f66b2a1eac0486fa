"""The inference modules import in any order: each first in a fresh
interpreter, every pair in both orders, with and without -O; afterwards
every member is complete and the members hold each other."""
import unittest

from inferencecycle_support import MEMBERS, complete_cycle_check, run_python

IMPORT_THEN_CHECK = """
import importlib
order = {order!r}
for name in order:
    importlib.import_module("duderuro." + name)
{check}
from duderuro import reasonloops
it = reasonloops.ClearedSingleResolvedIter()
it.Done()
assert reasonloops.ClearedSingleResolvedIter() is it
assert reasonloops.kExhaustedIterValue is not None
import sys, typing
for name in ("deducer", "reasonframe", "reasonnotes", "constfold", "nestfacts", "namefacts", "textkit", "_quickpath"):
    assert getattr(reasonloops, name) is sys.modules["duderuro." + name], "reasonloops." + name
assert reasonloops.typing is typing and reasonloops.location is sys.modules["trelbase.location"]
print("ok")
"""


class ImportOrderTest(unittest.TestCase):
    def check(self, order):
        for optimize in (False, True):
            with self.subTest(order=order, optimize=optimize):
                r = run_python(IMPORT_THEN_CHECK.format(order=order, check=complete_cycle_check()), optimize)
                self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)

    def check_pairs_from(self, first):
        self.assertIn(first, MEMBERS)
        for second in MEMBERS:
            if second != first:
                self.check([first, second])

    def test_each_member_first(self):
        for name in MEMBERS:
            self.check([name])

    def test_all_members_forwards_and_backwards(self):
        self.check(list(MEMBERS))
        self.check(list(reversed(MEMBERS)))

    def test_pairs_from_deducer(self):
        self.check_pairs_from("deducer")

    def test_pairs_from_applyreason(self):
        self.check_pairs_from("applyreason")

    def test_pairs_from_hintreason(self):
        self.check_pairs_from("hintreason")

    def test_pairs_from_constfold(self):
        self.check_pairs_from("constfold")

    def test_pairs_from_reasonloops(self):
        self.check_pairs_from("reasonloops")

    def test_pairs_from_reasonframe(self):
        self.check_pairs_from("reasonframe")

    def test_reasonloops_names_its_siblings_when_imported_alone(self):
        r = run_python("import sys\n"
                       "from duderuro import reasonloops as r\n"
                       "for name in ('constfold', 'deducer', 'reasonnotes', 'reasonframe'):\n"
                       "    assert getattr(r, name) is sys.modules['duderuro.' + name], name\n"
                       "print('ok')\n")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "ok"), r.stderr)


if __name__ == "__main__":
    unittest.main()
