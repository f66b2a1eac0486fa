"""A module built against a namefacts declaration with one changed signature
does not import, and says which entry differs and how."""
import sys
import traceback
import unittest


class MismatchTest(unittest.TestCase):

    def test_import_fails_on_the_changed_entry(self):
        for attempt in range(2):  # a failed set-up may be tried again, and fails the same way
            with self.subTest(attempt=attempt):
                try:
                    import namefacts_mismatch  # noqa: F401
                except TypeError as e:
                    error = e
                else:
                    self.fail("namefacts_mismatch imported")
                self.assertEqual(
                    str(error),
                    "C function duderuro.namefacts.SingleResolvedInfoWithScope has wrong signature (expected "
                    "CSingleResolvedInfo * (PyObject *, PyObject *, Optional<PyObject *> const *), got "
                    "CSingleResolvedInfo * (PyObject *, PyObject *, Optional<PyObject *, long> const *))")
                self.assertIn("init namefacts_mismatch", "".join(traceback.format_tb(error.__traceback__)))
                self.assertNotIn("namefacts_mismatch", sys.modules)
        import duderuro.namefacts
        self.assertIn("SingleResolvedInfoWithScope", duderuro.namefacts.__native_table__)


if __name__ == "__main__":
    unittest.main()
