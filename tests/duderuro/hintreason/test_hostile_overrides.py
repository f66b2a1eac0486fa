"""Python subclasses of CTypingGenericSupport whose overrides answer values
of the wrong type: every entry point, called with wrong-type arguments in a
forked child, raises or answers, and never trusts an answer for a cast."""
import unittest

import halfmade
from analysis_fakes import live_memo
from hintreason_support import A, OPERATIONS, PYTHON_ONLY, TYPING, Manager, fake_engine, memo_factory

ANSWERS = (True, 1, [1], "x")
ARGUMENTS = (None, False, "", 0, [], object())


def hostile_class(answer):
    import duderuro.hintreason as hintreason

    overrides = {name: (lambda self, *args, **kwargs: answer) for name, _, _ in OPERATIONS}
    return type("Hostile", (hintreason.CTypingGenericSupport,), overrides)


class HostileOverridesTest(unittest.TestCase):
    def test_wrong_answers_and_wrong_arguments(self):
        import duderuro.hintreason as hintreason

        base = hintreason.CTypingGenericSupport
        with live_memo(memo_factory()) as memo:
            engine = fake_engine(memo)
            entries = [(name, len(params)) for name, params, python in OPERATIONS if python]
            entries += [(name, len(params)) for name, params in PYTHON_ONLY]
            faults = []
            for answer in ANSWERS:
                support = hostile_class(answer)(engine, Manager())
                for name, count in entries:
                    method = getattr(base, name)
                    for value in ARGUMENTS:
                        fault = halfmade.forked(lambda: method(support, *([value] * count)))
                        if fault:
                            faults.append((answer, name, value, fault))
        self.assertEqual(faults, [])

    def test_expand_refuses_what_is_no_record(self):
        import duderuro.hintreason as hintreason

        with live_memo(memo_factory()) as memo:
            engine = fake_engine(memo)
            for op in ("IsSpecialForm", "IsSpecialFormReturnsName"):
                for answer in ANSWERS:
                    cls = type("Hostile", (hintreason.CTypingGenericSupport,), {op: lambda self, *a: answer})
                    support = cls(engine, Manager())
                    for value in (False, "", [], A, TYPING):
                        with self.subTest(op=op, answer=answer, value=value):
                            with self.assertRaisesRegex(TypeError, "^Argument 'single' has incorrect type"):
                                hintreason.CTypingGenericSupport.ExpandSpecialForm(support, value, None)


if __name__ == "__main__":
    unittest.main()
