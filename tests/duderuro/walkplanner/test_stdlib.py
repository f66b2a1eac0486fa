"""Every (file, scope) pair of a library sample queued once and drained
again comes out once each, in the order sorted() gives."""

import random
import symtable
import unittest

from duderuro import namefacts
from trelbase import location
from walkplanner_support import CScanItem, QueueCase, StdlibSample

OPTIMIZED_TOO = True


def ScopeNames(path):
    """The module scope and the dotted names of every class and function of
    a file, each part indexed."""
    with open(path, encoding='utf-8', errors='replace') as f:
        source = f.read()
    try:
        top = symtable.symtable(source, path, 'exec')
    except (SyntaxError, ValueError):
        return []
    names = {''}
    stack = [(child, child.get_name()) for child in top.get_children()]
    while stack:
        table, name = stack.pop()
        names.add(namefacts.EnsureScopeNameIndicies(name))
        stack.extend((child, name + '.' + child.get_name()) for child in table.get_children())
    return sorted(names)


class LibrarySampleTest(QueueCase):

    def test_drain_in_sorted_order(self):
        rng = random.Random(20261218)
        orders = {'p': 0, 'd': 1}
        self.q.SetScansToOrder(orders)
        files = StdlibSample(40)
        rng.shuffle(files)
        first_filing = {}
        expected = []
        for path in files:
            loc = location.CreateFromName(path)
            scopes = ScopeNames(path)
            rng.shuffle(scopes)
            for scope in scopes:
                priority, scan_name = rng.randrange(3), rng.choice('pd')
                first_filing.setdefault((priority, scan_name, loc), len(first_filing))
                self.q.AddScanPairs([(loc, scope)], scan_name, priority)
                expected.append((priority, orders[scan_name], first_filing[priority, scan_name, loc], scope,
                                 CScanItem(loc, scope, scan_name, priority)))
        self.assertGreater(len(expected), 200)
        got = self.Drain()
        self.assertEqual(got, [e[-1] for e in sorted(expected)])
        self.assertTrue(self.q.Empty())
        for item in got:
            self.assertEqual(self.q.GetScanCount(item), 1)


if __name__ == '__main__':
    unittest.main()
