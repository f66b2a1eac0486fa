"""What srctools does with the runtime's assertion checks on and off: the
checks that a value never starts with "*" and that search ranges lie inside
the text."""
import unittest

from duderuro import _quickpath, srctools
from duderuro.srctools import CArgTextInfo

OPTIMIZED_TOO = True


class AssertionSwitchTest(unittest.TestCase):
    def test_starred_value(self):
        if __debug__:
            with self.assertRaisesRegex(AssertionError, r"^value='\*y'$"):
                srctools.ParseInvokeArgs("(x=*y)")
            with self.assertRaisesRegex(AssertionError, r"^value='\*a'$"):
                CArgTextInfo(value="*a")
        else:
            self.assertEqual(srctools.ParseInvokeArgs("(x=*y)"), [CArgTextInfo("x", 0, value="*y")])
            self.assertEqual(CArgTextInfo(value="*a").value, "*a")

    def test_search_range(self):
        search = _quickpath.CNonNestedSearch()
        if __debug__:
            with self.assertRaises(AssertionError):
                search.InitWith(b"abc", b"c", 1, 9)
        else:
            self.assertEqual(search.InitWith(b"abc", b"c", 1, 3), 0)
            self.assertEqual(search.FindNext(), 2)


if __name__ == "__main__":
    unittest.main()
