"""Number literals and the operations on them, through the example script's
set-up, against the runtime's class of the same module-level names: an
imaginary literal is a complex, alone, signed, in an operation with another
number or as an item of a display; digits grouped by underscores are an int
there too; and the int and float literals beside them keep their classes."""

import unittest

from example_support import SampleAnswersCase

# (name, value text), bound in this order.
VALUES = (
    ('imag', '1j'),
    ('imag_point', '1.5J'),
    ('imag_exponent', '1e3j'),
    ('imag_zero', '0j'),
    ('imag_grouped', '1_0j'),
    ('imag_negative', '-2j'),
    ('imag_positive', '+.5j'),
    ('int_plus_imag', '1+2j'),
    ('int_times_imag', '3*1j'),
    ('imag_times_int', '1j * 2'),
    ('imag_plus_float', '2j + 1.5'),
    ('negated_imag', '-(1j)'),
    ('real_part', '(1j).real'),
    ('magnitude', 'abs(3 + 4j)'),
    ('pair', '(1j, 2)'),
    ('pair_first', 'pair[0]'),
    ('items', '[1j, 2j]'),
    ('item', 'items[0]'),
    ('hex_e', '0xE'),
    ('exponent', '1e3'),
    ('whole', '42'),
    ('grouped', '1_000'),
    ('grouped_pair', '(1_000, 2)'),
    ('grouped_first', 'grouped_pair[0]'),
    ('grouped_item', '[1_000][0]'),
    ('grouped_key', 'list({1_000: 2})[0]'),
    ('point', '1.5'),
)
SAMPLE = ''.join('%s = %s\n' % item for item in VALUES) + 'pass\n'


class NumberLiteralAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = tuple(name for name, _ in VALUES)

    def test_the_answers_agree_with_the_runtime(self):
        self.assertEqual(self.runtime_classes()['imag'], 'complex')
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
