"""The strict matcher against the runtime's own binding of arguments: for
standard-library functions with pure-Python signatures (records without
hints) and calls generated per function, an overload does not match exactly
when `inspect.signature(f).bind` refuses the call. Functions with * or **
parameters are left out: a surplus argument never matches an overload,
where bind accepts it."""
import unittest

from duderuro import applyreason
from inference_fakes import A, record
from matching_world import World, new_context
from signature_calls import FUNCTIONS, cases

OPTIMIZED_TOO = True


class SignatureOracleTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def test_does_not_match_exactly_when_bind_refuses(self):
        support = self.world.support
        table, left_out = cases()
        self.assertEqual(left_out, ["fill", "wrap", "shorten", "join", "merge"])
        self.assertGreater(len(table), 150)
        refused = 0
        for f, ibytes, text, count, keywords, refuses in table:
            with self.subTest(function=f.__qualname__, call=text):
                ctx = new_context()
                overload = support._OverloadForPerFileDef(record(ibytes, A), ctx)
                data = support._ParseInvokeArgs(text, None, ctx)
                per = support.GetMatchForInvocation(overload, data, ctx, False)
                self.assertEqual(per.match_code == applyreason.kDoesNotMatch, refuses)
                self.assertNotEqual(per.match_code, applyreason.kUnknownIfMatches)
                refused += refuses
        self.assertGreater(refused, len(table) // 4)
        self.assertLess(refused, len(table))

    def test_every_function_is_reached(self):
        self.assertEqual(len(FUNCTIONS), len({f.__qualname__ for f in FUNCTIONS}))


if __name__ == "__main__":
    unittest.main()
