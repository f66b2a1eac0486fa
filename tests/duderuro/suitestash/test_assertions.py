"""What the checks written as assertions do with the runtime's assertions on
and off (this file also runs under python -O)."""
import unittest

from duderuro import suitestash as st
from suitestash_support import named, records

OPTIMIZED_TOO = True


class Checks(unittest.TestCase):

    def test_full_name_of_a_def_without_leaf(self):
        lst, _, _ = named('class C:\n    def f(self):\n        pass\n')
        method = lst[1]
        method.SetLocalScopeName(None)
        if __debug__:
            with self.assertRaises(AssertionError):
                st.GetFullNameForScopeDef(method)
        else:
            self.assertEqual(st.GetFullNameForScopeDef(method), 'C|0|')

    def test_full_name_of_a_plain_line(self):
        lst, _, _ = named('class C:\n    x = 1\n')
        if __debug__:
            with self.assertRaises(AssertionError):
                st.GetFullNameForScopeDef(lst[1])
        else:
            self.assertEqual(st.GetFullNameForScopeDef(lst[1]), 'C|0|')

    def test_region_that_would_not_grow(self):
        lst, finder, _ = named('def f():\n    pass\ndef g():\n    pass\n')
        finder._PrepareForFind()
        finder._UpdateScopesSeen(3)
        if __debug__:
            with self.assertRaises(AssertionError):
                finder._UpdateScopesSeen(2)
        else:
            finder._UpdateScopesSeen(2)
        self.assertEqual(finder._fEndIndexForScopesSeen, 3)
        finder._Clear()

    def test_containing_scope_past_the_next_change(self):
        lst, finder, _ = named('def f():\n    pass\n')
        finder._PrepareForFind()
        if __debug__:
            with self.assertRaises(AssertionError):
                finder._FindScopeNameContainingLogical(1)
        else:
            self.assertEqual(finder._FindScopeNameContainingLogical(1), 'f|0|')
        finder._Clear()

    def test_containing_scopes_asked_directly(self):
        # Without assertions the scope of any line can be asked for outside
        # the region before the next queued change.
        lst, finder, _ = named('def f():\n    x = 1\n# after\n    # deeper\nclass C:\n    if y:\n'
                               '        z = 2\n')
        fresh = records('w = 0\n')[0]
        finder._PrepareForFind()
        try:
            if __debug__:
                with self.assertRaises(AssertionError):
                    finder._FindScopeNameContainingLogical(2)
                return
            cases = [(0, ''), (1, 'f|0|'), (2, 'f|0|'), (3, 'f|0|'), (4, ''), (5, 'C|0|'), (6, 'C|0|')]
            for i, want in cases:
                with self.subTest(i=i):
                    self.assertEqual(finder._FindScopeNameContainingLogical(i), want)
            lst.insert(5, fresh)    # an unnamed code line between the if line and the class line
            self.assertIsNone(finder._FindScopeNameContainingLogical(6))
            self.assertEqual(finder._FindScopeNameContainingLogical(7), 'C|0|')
        finally:
            finder._Clear()

    def test_added_record_outside_the_list_in_both_modes(self):
        lst, finder, _ = named('x = 1\ny = 2\n')
        stranger = records('z = 3\n')[0]
        with self.assertRaises(ValueError) as cm:
            finder.FindChanges([stranger], [])
        self.assertIn('added logical is not in logical list', str(cm.exception))
        self.assertIsNone(finder._fCurrentContentsChanges)
        self.assertEqual(finder._fNextChangeIndex, -1)
        self.assertEqual(finder.FindChanges([lst[1]], []), (set(), set(), set()))


if __name__ == '__main__':
    unittest.main()
