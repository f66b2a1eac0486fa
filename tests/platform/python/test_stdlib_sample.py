"""The tokenizer and the splitter on real source, a sample of the standard
library's files: every statement that the runtime's ast finds starts a
logical line (or follows a ";" or a compound header's ":" inside one), every
logical line with code starts a statement (or is an else, finally or case
header), and the tokens are the runtime tokenizer's, number for number."""

import os
import unittest

import stdlib_lines
from duderuro import _quickpath
from syntaxkit import stmtspan

# Files whose syntax is varied: f-strings, match, decorators, odd layouts.
_CHOSEN = [
    'ast.py', 'dataclasses.py', 'inspect.py', 'tokenize.py', 'typing.py', 'turtle.py', 'cgitb.py', 'pydoc.py',
    'test/test_grammar.py', 'test/test_fstring.py', 'test/test_patma.py', 'test/test_typing.py',
    'wsgiref/types.py', 'test/test_inspect/inspect_fodder.py', 'test/test_unittest/testmock/testmock.py',
]


def Sample():
    root = stdlib_lines.StdlibDir()
    files = stdlib_lines.StdlibFiles(root)
    return [p for p in [os.path.join(root, p) for p in _CHOSEN] + files[::40] if os.path.exists(p)]


class StdlibSampleTest(unittest.TestCase):

    def test_logical_lines_agree_with_ast(self):
        sample = Sample()
        self.assertGreater(len(sample), 50)
        problems = [p for p in (stdlib_lines.CompareFile(stmtspan, f) for f in sample) if p]
        self.assertEqual(problems, [])

    def test_tokens_agree_with_the_runtime_tokenizer(self):
        problems = [p for p in (stdlib_lines.CompareTokens(_quickpath, f) for f in Sample()) if p]
        self.assertEqual(problems, [])


if __name__ == '__main__':
    unittest.main()
