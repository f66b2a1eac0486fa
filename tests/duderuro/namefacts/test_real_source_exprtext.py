"""Expression text on real source: the constants that ast finds in a sample
of standard-library modules, read back from their source text, and the
attribute, call and subscript chains there, cut into their links."""
import ast
import unittest

from duderuro import namefacts as nf
import namefacts_support

# Besides the common sample, modules rich in escapes, prefixes and bytes.
LITERAL_RICH = ["html/entities.py", "encodings/cp1252.py", "tokenize.py", "re/_parser.py", "json/decoder.py",
                "pydoc.py", "shlex.py", "base64.py", "email/_encoded_words.py"]


def sample_sources():
    yield from namefacts_support.sample_sources()
    yield from namefacts_support.sample_sources(LITERAL_RICH)

CHAIN = (ast.Attribute, ast.Call, ast.Subscript)


def segments(source, nodes):
    """(node, source text) of the nodes written on one line."""
    lines = source.splitlines()
    for node in nodes:
        if node.lineno == node.end_lineno:
            line = lines[node.lineno - 1].encode()
            yield node, line[node.col_offset:node.end_col_offset].decode()


def in_fstrings(tree):
    """The nodes inside formatted string literals."""
    inside = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.JoinedStr):
            inside.update(id(n) for n in ast.walk(node))
    return inside


def chain_links(node):
    """How many attribute, call and subscript links make up the chain that
    ends in `node`; None when a link inside it is in parentheses of its own
    (they make it one piece of text)."""
    links = 0
    while isinstance(node, CHAIN):
        links += 1
        inner = node.func if isinstance(node, ast.Call) else node.value
        if isinstance(inner, CHAIN) and (inner.lineno, inner.col_offset) != (node.lineno, node.col_offset):
            return None
        node = inner
    return links


class RealSourceTest(unittest.TestCase):

    def test_constants_read_back_from_their_text(self):
        checked = strings = 0
        for file_name, source in sample_sources():
            tree = ast.parse(source)
            skip = in_fstrings(tree)
            constants = [n for n in ast.walk(tree) if isinstance(n, ast.Constant) and id(n) not in skip]
            for node, text in segments(source, constants):
                value = node.value
                with self.subTest(file=file_name, text=text):
                    got = nf.ObjectForConstantLiteral(text)
                    self.assertEqual(got, value)
                    self.assertIs(type(got), type(value))
                    if isinstance(value, str):
                        self.assertEqual(nf.ObjectForStringLiteral(text), value)
                        self.assertEqual(nf.ObjectForStringLiteral(text.encode()), value)
                        strings += 1
                    elif isinstance(value, bytes):
                        self.assertIsNone(nf.ObjectForStringLiteral(text))
                checked += 1
        self.assertGreater(checked, 12000)
        self.assertGreater(strings, 8000)

    def test_chains_split_into_their_links(self):
        checked = 0
        for file_name, source in sample_sources():
            tree = ast.parse(source)
            for node, text in segments(source, [n for n in ast.walk(tree) if isinstance(n, CHAIN)]):
                links = chain_links(node)
                if links is None:
                    continue
                with self.subTest(file=file_name, text=text):
                    trailers = nf.SplitTrailers(text)
                    self.assertIsNotNone(trailers)
                    self.assertEqual(len(trailers), links + 1)
                    self.assertTrue(all(t[0] in ".([" for t in trailers[1:]), trailers)
                    self.assertTrue(nf.IsAtomExpr(text) or not trailers[0].isidentifier())
                checked += 1
        self.assertGreater(checked, 15000)


if __name__ == "__main__":
    unittest.main()
