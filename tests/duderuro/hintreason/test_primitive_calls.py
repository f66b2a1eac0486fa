"""CTypingGenericSupport's constructor hints: the argument texts of a
TypeVar(...) call spelled by a type-hint record of the typing module."""
import contextlib
import unittest

from analysis_fakes import live_memo
from hintreason_support import A, TYPING, fake_engine, memo_factory, record, support_for


class ConstructorHintTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.support = support_for(fake_engine(memo))

    def test_arguments(self):
        cases = [
            (b":yTypeVar|0|('T', bound=int)", TYPING, ["'T'", " bound=int"]),
            (b":yTypeVar|0|('T',, 'U')", TYPING, ["'T'", "", " 'U'"]),
            (b":yTypeVar|0|('T', d[1, 2])", TYPING, ["'T'", " d[1, 2]"]),
            (b":yTypeVar|0|('a,b')", TYPING, ["'a,b'"]),
            (b":yTypeVar|0|('T',)", TYPING, ["'T'"]),
            (b":yTypeVar|0|()", TYPING, []),
            (b":YTypeVar|0|('T')", TYPING, None),
            (b":yTypeVar|0|('T')", A, None),
            (b":yTypeVar|0|('T'", TYPING, None),
            (b":yTypeVar|0|", TYPING, None),
            (b":yTypeVarX|0|('T')", TYPING, None),
            (b":cTypeVar|0|", TYPING, None),
        ]
        for ibytes, loc, expected in cases:
            with self.subTest(ibytes=ibytes, loc=loc):
                got = self.support._GetTypeVarCanstructorGeneratedHintArgs(record(ibytes, loc))
                self.assertEqual(got, expected)

    def test_bad_input_raises(self):
        with self.assertRaises(TypeError):
            self.support._GetTypeVarCanstructorGeneratedHintArgs("TypeVar|0|('T')")
        with self.assertRaisesRegex(AttributeError, "'NoneType' object has no attribute"):
            self.support._GetTypeVarCanstructorGeneratedHintArgs(None)


if __name__ == "__main__":
    unittest.main()
