"""CNonNestedSearch.InitWith from Python refusing a text or positions: the
search is left cleared, so that FindNext neither reads the text it held
before (freed since) nor past the end of the new one."""

import unittest

from duderuro import _quickpath as qp

OPTIMIZED_TOO = True

# Positions outside the text: the runtime's assertion check refuses them,
# and without it the Python face does.
POSITION_ERROR = AssertionError if __debug__ else IndexError


class RefusalTest(unittest.TestCase):

    def test_a_refused_search_finds_nothing(self):
        cases = [
            ('end past the bytes', (b'ab;c', b';', 0, 5), POSITION_ERROR),
            ('end far past a str', ('x;y', b';', 0, 2 ** 40), POSITION_ERROR),
            ('negative start', (b'ab;c', b';', -5000, 3), POSITION_ERROR),
            ('start past the end', (b'ab;c', b';', 5, 2), POSITION_ERROR),
            ('a lone surrogate', ('\ud800;', b';', 0, 1), UnicodeEncodeError),
            ('a bytes subclass', (type('B', (bytes,), {})(b'a;'), b';', 0, 2), TypeError),
        ]
        for label, args, error in cases:
            with self.subTest(label):
                search = qp.CNonNestedSearch()
                # The text searched before goes away with the new call.
                search.InitWith(bytes(b'a' * 5000 + b';'), b';', 0, 5001)
                with self.assertRaises(error):
                    search.InitWith(*args)
                self.assertEqual(search.FindNext(), -1)

    def test_positions_inside_the_text_are_kept(self):
        cases = [
            ((b'ab;c', b';', 0, 4), 2),
            ((b'ab;c', b';', 3, 4), -1),
            (('\u00e9;x', b';', 0, 4), 2),
            ((None, b';', -1, 99), -1),
        ]
        for args, found in cases:
            with self.subTest(args=args):
                search = qp.CNonNestedSearch()
                search.InitWith(*args)
                self.assertEqual(search.FindNext(), found)


if __name__ == '__main__':
    unittest.main()
