"""The assertion switch follows the runtime's __debug__, read at load."""
import unittest

import kitdemo

OPTIMIZED_TOO = True


class AssertionSwitchTest(unittest.TestCase):
    def test_switch_matches_debug_flag(self):
        self.assertEqual(kitdemo.AssertionsOn(), __debug__)

    def test_failed_check(self):
        if __debug__:
            with self.assertRaises(AssertionError) as cm:
                kitdemo.CheckPositive(-1)
            self.assertEqual(str(cm.exception), "")
        else:
            self.assertEqual(kitdemo.CheckPositive(-1), -1)
        self.assertEqual(kitdemo.CheckPositive(5), 5)


if __name__ == "__main__":
    unittest.main()
