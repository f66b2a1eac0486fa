"""The C++ engine against lib2to3's own engine on real source: the token
streams of the logical lines of a sample of the standard library (comments
and continuation backslashes left out, then NEWLINE and the end marker) give
the same raw tree, or fail at the same token with the same message. The
whole library is compared by the benchmark (bench/platform/bench_fastgrammar.py
--check)."""

import os
import unittest

import grammar_support as gs

# Files with varied syntax, besides every 12th file of the library.
_CHOSEN = [
    'test/test_grammar.py', 'test/test_positional_only_arg.py', 'test/test_named_expressions.py',
    'test/test_coroutines.py', 'test/test_patma.py', 'test/test_unparse.py', 'typing.py', 'dataclasses.py',
    'asyncio/tasks.py', 'ast.py', 'test/test_lib2to3/data/py3_test_grammar.py',
]
_PY2_CHOSEN = ['test/test_lib2to3/data/py2_test_grammar.py', 'test/test_lib2to3/data/py3_test_grammar.py']


def Sample(chosen, step):
    root = os.path.dirname(os.__file__)
    files = gs.StdlibFiles()
    return [p for p in [os.path.join(root, c) for c in chosen] if os.path.exists(p)] + (files[::step] if step else [])


def Compare(grammar_name, files):
    """(lines, trees, mismatches) over every logical line of the files."""
    fast, reference = gs.Parsers(gs.Grammar(grammar_name))
    lines = trees = 0
    mismatches = []
    for path in files:
        for stream in gs.StreamsForFile(path):
            want = gs.RunReference(reference, stream)
            got = gs.RunFast(fast, stream)
            lines += 1
            trees += want[0] == 'tree'
            if got != want and len(mismatches) < 5:
                mismatches.append((path, [v for _, v, _ in stream], want, got))
    return lines, trees, mismatches


class DifferentialTest(unittest.TestCase):

    def test_python_38_grammar_on_a_library_sample(self):
        lines, trees, mismatches = Compare('Python-Grammar-3.8', Sample(_CHOSEN, 12))
        self.assertEqual(mismatches, [])
        self.assertGreater(lines, 20000)
        # Headers without their bodies fail; most other lines are trees.
        self.assertGreater(trees, lines // 2)
        self.assertLess(trees, lines)

    def test_python_27_grammar_on_python_2_source(self):
        lines, trees, mismatches = Compare('Python-Grammar-2.7', Sample(_PY2_CHOSEN, 0))
        self.assertEqual(mismatches, [])
        self.assertGreater(lines, 500)
        self.assertGreater(trees, lines // 3)


if __name__ == '__main__':
    unittest.main()
