"""Line records out of the cyclic collector's lists: which records leave
them, what brings them back, cycles through records still collected, and
the reuse of released records."""
import copy
import gc
import pickle
import unittest
import weakref

from duderuro import stmtspan as ss


class Probe:
    pass


def Line(text):
    return ss.LogicalsForText(text)[0]


class UntrackedRecordsTest(unittest.TestCase):

    def test_which_records_leave_the_collectors_lists(self):
        cases = [
            # (line, out of the lists)
            ('x = 1\n', True),
            ('import os\n', True),
            ('def f(a, b=2):\n', True),
            ('x: "int" = 1\n', False),  # a sub-expression line
            ('x = f"{a}"\n', False),
            ('a.b = c(d)[1]  # type: int\n', False),
        ]
        for text, out in cases:
            with self.subTest(text=text):
                r = Line(text)
                self.assertEqual(gc.is_tracked(r), not out)
        # The token tuples leave with the record, the position pairs too, and
        # stay out when the record comes back.
        r = Line('x = (1,\n     2)\n')
        for value in (r.fToks, r.fTokTypes, r.fPositions, r.fPositions[0], r.fEndPosition):
            self.assertFalse(gc.is_tracked(value))

    def test_python_access_brings_a_record_back(self):
        actions = [
            ('a field read', lambda r: r.fFirstLine),
            ('a method', lambda r: r.GetTokenString(0)),
            ('a missing attribute', lambda r: getattr(r, 'nothing', None)),
            ('pickling', pickle.dumps),
            ('a deep copy', copy.deepcopy),
        ]
        for name, action in actions:
            with self.subTest(name):
                r = Line('x = 1\n')
                self.assertFalse(gc.is_tracked(r))
                action(r)
                self.assertTrue(gc.is_tracked(r))
        # A list of type equivalences comes back with its record.
        r = Line('x = 1\n')
        r.AppendTypeEquiv(b'x', b':n')
        self.assertTrue(gc.is_tracked(r.fTypeEquivs))

    def test_cycles_through_a_record_are_collected(self):
        def ThroughAppendedList(r, p):
            r.AppendTypeEquiv(b'x', b':n')
            r.fTypeEquivs.append(p)

        def ThroughArgumentList(r, p):
            r.AppendArgTypeEquiv(b'x', b':n')
            r.fArgTypeEquivs.append(p)

        for make in (ThroughAppendedList, ThroughArgumentList):
            with self.subTest(make.__name__):
                gc.collect()
                r = Line('x = 1\n')
                p = Probe()
                p.record = r
                make(r, p)
                alive = weakref.ref(p)
                del r, p
                gc.collect()
                self.assertIsNone(alive())

    def test_released_records_are_reused_and_live_ones_never(self):
        kept = [Line('x = %d\n' % i) for i in range(50)]
        released = Line('y = 1\n')
        address = id(released)
        del released
        again = Line('z = 2\n')
        self.assertEqual(id(again), address)
        self.assertEqual(again.fToks, ('z', '=', '2'))
        self.assertFalse(gc.is_tracked(Line('w = 3\n')))
        # Many released and made again: no made record is a live one.
        live = {id(r) for r in kept}
        for _ in range(3):
            made = [Line('v = 4\n') for _ in range(200)]
            self.assertTrue(live.isdisjoint(id(r) for r in made))
            self.assertEqual(len({id(r) for r in made}), len(made))
            del made
        self.assertEqual([r.fToks[2] for r in kept], [str(i) for i in range(50)])


if __name__ == '__main__':
    unittest.main()
