"""f-strings of every shape the language allows (nesting, conversions,
debug "=", format specs with fields, raw prefixes, escapes, all quotes): the
package tokenizer's split tokens are the runtime tokenizer's, number for
number, on generated sources that the runtime accepts."""

import ast
import random
import unittest
import warnings

import stdlib_lines
from duderuro import _quickpath

_ATOMS = ['a', 'b.c', '1', "'s'", '"t"', 'x[1:2]', '{1: 2}', '(a, b)', 'f(x=1)', 'a if b else c', 'lambda: 1',
          "f'{a}'", 'f"{b!r}"', "'''q'''", '[i for i in y]', 'a != b', 'x == y', '(y := 2)']


class Generator:

    def __init__(self, seed):
        self.rng = random.Random(seed)

    def Field(self, depth):
        rng = self.rng
        expr = rng.choice(_ATOMS) if depth > 1 or rng.random() < 0.5 else self.Fstring(depth + 1)
        text = '{' + rng.choice(['', ' ']) + expr + rng.choice(['', ' ', '=', '!r', '!s', '=!a'])
        if rng.random() < 0.4:
            text += ':' + rng.choice(['', '>10', '.{p}f', '{w}', '{w}.{p}', '%Y-%m', '#x'])
        return text + '}'

    def Fstring(self, depth=0):
        rng = self.rng
        quote = rng.choice(["'", '"', "'''", '"""'])
        parts = [rng.choice(['lit', 'x{{y}}', ' ', '\\n', '\\N{DASH}', 'é', '\\{', self.Field(depth)])
                 for _ in range(rng.randint(0, 4))]
        return rng.choice(['f', 'F', 'rf', 'fR']) + quote + ''.join(parts) + quote


class FstringDifferentialTest(unittest.TestCase):

    def test_generated_fstrings(self):
        gen = Generator(20261217)
        checked = 0
        for _ in range(3000):
            src = 'v = ' + gen.Fstring() + ' + ' + gen.Fstring() + '\n'
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter('ignore')
                    ast.parse(src)
            except SyntaxError:
                continue
            checked += 1
            self.assertEqual(stdlib_lines.PackageTokens(_quickpath, src), stdlib_lines.RuntimeTokens(src), src)
        self.assertGreater(checked, 1000)


if __name__ == '__main__':
    unittest.main()
