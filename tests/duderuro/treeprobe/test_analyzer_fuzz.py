"""The line analyzer under a seeded fuzz: library lines and lines with type
comments, mutated (characters dropped, inserted, replaced, lines cut), are
each analysed to None or a SyntaxError record, never a crash or another
exception, and the analyzer keeps nothing of them."""
import os
import random
import sys
import unittest

from duderuro import stmtspan as ss
from treeprobe_support import Analyzer, ReadSource

SEED_LINES = [
    'def f(a, b=1):  # type: (int, str) -> None',
    'x = [a, b]  # type: List[int]',
    'for i, j in pairs:  # type: int, str',
    'with open(p) as f:  # type: TextIO',
    'y: Dict[str, "List[int]"] = {"k": [i]}',
    'return f"{x!r:>{width}} {y}"',
    'class C(Base, metaclass=M):',
    'match point:',
    'case Point(x=0, y=[1, *rest]) if rest:',
    'type Alias[T] = list[T]',
    'lambda x, *a, **k: (x, a, k)',
    'async def g[T](x: T) -> T: return await h(x)',
]

ALPHABET = '()[]{}:,.=+-*/@#\'"\\ fxyz01_ \t'


def LibraryLines(limit=150):
    root = os.path.dirname(os.__file__)
    source = ReadSource(os.path.join(root, 'typing.py'))
    lines = [l for l in source[0].splitlines() if l.strip()] if source else []
    return lines[:limit]


def Mutated(rng, line):
    chars = list(line)
    for _ in range(rng.randrange(1, 4)):
        op, i = rng.randrange(4), rng.randrange(len(chars) + 1)
        if op == 0 and chars:
            del chars[min(i, len(chars) - 1)]
        elif op == 1:
            chars.insert(i, rng.choice(ALPHABET))
        elif op == 2 and chars:
            chars[min(i, len(chars) - 1)] = rng.choice(ALPHABET)
        else:
            del chars[i:]
    return ''.join(chars)


class AnalyzerFuzz(unittest.TestCase):

    def test_mutated_lines(self):
        rng = random.Random(2718)
        analyzer = Analyzer()
        lines = SEED_LINES + LibraryLines()
        errors = 0
        for _ in range(1500):
            text = Mutated(rng, rng.choice(lines)) + '\n'
            for rec in ss.LogicalsForText(text):
                if not rec.fToks:
                    continue
                parts = (rec.fToks, rec.fTokTypes, rec.fPositions)
                counts = [sys.getrefcount(p) for p in parts]
                with self.subTest(text=text):
                    result = analyzer.AnalyzeSingleLogical(rec, False)
                    self.assertTrue(result is None or isinstance(result, SyntaxError), result)
                    errors += result is not None
                    for after, before in zip([sys.getrefcount(p) for p in parts], counts):
                        self.assertLessEqual(after, before)
        self.assertGreater(errors, 100)  # the fuzz reaches the error paths


if __name__ == '__main__':
    unittest.main()
