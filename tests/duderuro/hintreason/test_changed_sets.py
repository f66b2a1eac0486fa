"""A set that changes while the typing support walks it raises RuntimeError
"set changed size during iteration"; the support's overrides grow the set
under the walk."""
import unittest

from analysis_fakes import live_memo
from hintreason_support import BUILTINS, Manager, fake_engine, memo_factory, record

TEXT = "^set changed size during iteration$"


class ChangedSetTest(unittest.TestCase):
    def test_walked_sets_that_grow(self):
        import duderuro.hintreason as hintreason

        walked = set()

        def grow():
            walked.add(record(b":cx%d|0|" % len(walked), BUILTINS))

        class Growing(hintreason.CTypingGenericSupport):
            def IsSpecialFormReturnsName(self, arg0, arg1=None):
                if isinstance(arg0, set):
                    return super().IsSpecialFormReturnsName(arg0, arg1)
                grow()
                return None

            def _IsSingleTypeVar(self, single):
                grow()
                return False

        cases = [("IsSpecialFormReturnsName", lambda s: s.IsSpecialFormReturnsName(walked)),
                 ("IsSpecialForm", lambda s: s.IsSpecialForm(walked)),
                 ("GetTypeVarInfo", lambda s: s.GetTypeVarInfo(None, walked, None))]
        with live_memo(memo_factory()) as memo:
            support = Growing(fake_engine(memo), Manager())
            for name, call in cases:
                walked.clear()
                grow()
                grow()
                with self.subTest(name), self.assertRaisesRegex(RuntimeError, TEXT):
                    call(support)


if __name__ == "__main__":
    unittest.main()
