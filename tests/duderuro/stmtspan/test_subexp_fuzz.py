"""Deeply nested f-strings under a seeded fuzz: random mixes of nested
f-strings, format specs and sibling fields, some nested past the limit, built
in a thread with a small stack. Each field up to the limit gets its line,
none deeper, and the line itself is always built."""
import random
import unittest

from duderuro import stmtspan as ss
from stmtspan_support import MAX_FIELD_NESTING, in_small_stack, sub_lines

OPTIMIZED_TOO = True


def random_fstring(rng, depth, level=1):
    """An f-string nested `depth` times, and the nesting level of each of its
    fields."""
    if depth == 0:
        return rng.choice(['x', 'a.b', 'c[1]', '(d + 2)']), []
    q = rng.choice(["'", '"'])
    lit = rng.choice(['', 'ab', ' ', '{{', '}}'])
    if rng.randrange(3):
        inner, levels = random_fstring(rng, depth - 1, level + 1)
        text = 'f%s%s{%s%s}' % (q, lit, inner, rng.choice(['', '!r', ':>4', '!s:^3']))
        levels = [level] + levels
    else:
        inner, levels = random_fstring(rng, depth - 1, level + 2)
        text = 'f%s%s{y:{%s}}' % (q, lit, inner)
        levels = [level, level + 1] + levels
    if rng.randrange(4) == 0:
        text += '{s}'
        levels.append(level)
    return text + lit + q, levels


class DeepFstringFuzz(unittest.TestCase):

    def test_random_nesting(self):
        rng = random.Random(31415)

        def build_all():
            results = []
            for _ in range(30):
                depth = rng.choice([rng.randrange(1, 40), rng.randrange(100, 200), rng.randrange(200, 500)])
                source, levels = random_fstring(rng, depth)
                r = ss.SingleLogicalForText('v = ' + source + '\n', 7)
                results.append((source, levels, r))
            return results

        for source, levels, r in in_small_stack(build_all):
            with self.subTest(source=source[:60], depth=max(levels)):
                self.assertEqual(r.fToks, ('v', '=', source))
                lines = sub_lines(r)
                self.assertEqual(len(lines), sum(1 for level in levels if level <= MAX_FIELD_NESTING))
                for line in lines:
                    self.assertEqual(line.fFirstLine, 7)


if __name__ == '__main__':
    unittest.main()
