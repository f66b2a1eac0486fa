"""GetLiteralStringSeqFromParseNode over the atoms of parsed displays and over
other nodes: the values of a list or tuple display made only of string
literals, kept as list or tuple; None for anything else, never a partial
result."""
import unittest

from duderuro import constfold as cf
from duderuro import treeprobe as tp

from constfold_support import Outermost, Parse

# (source, expected) for the outermost atom of the parsed source.
ATOMS = [
    ('["a", "b"]', ['a', 'b']),
    ('("a", "b")', ('a', 'b')),
    ('[]', []),
    ('()', ()),
    ('["a"]', ['a']),
    ('("a",)', ('a',)),
    ('["a", "b",]', ['a', 'b']),
    ("['x', \"y\", '''z''', r'\\d']", ['x', 'y', 'z', '\\d']),
    # A bytes literal or an f-string is a string literal that namefacts
    # reads as no value.
    ('[b"raw", "text"]', [None, 'text']),
    ('["a", f"b"]', ['a', None]),
    ('["a\\x3ab", "c\\x3bd"]', ['a:b', 'c;d']),
    ('["a", 1]', None),
    ('[1, "a"]', None),
    ('["a", x]', None),
    ('["a", ("b",)]', None),
    ('["a", "b" "c"]', None),
    ('["a", "b" + "c"]', None),
    ('{"a", "b"}', None),
    ('{"a": "b"}', None),
    ('"a" "b"', None),
    ('("a")', None),
    ('[s for s in "ab"]', None),
    ('(s for s in "ab")', None),
]

# (source, node class) for nodes that are no atom.
OTHER_NODES = [
    ('x', tp.CNode),
    ('12', tp.CNumberLiteral),
    ('"a"', tp.CStringLiteral),
    ('f(["a"])', tp.CAtomExpr),
]


class LiteralStringSeqTest(unittest.TestCase):
    def check(self, source, cls):
        tree = Parse(source)
        self.assertIsNotNone(tree, source)
        try:
            node = Outermost(tree, cls)
            self.assertIsNotNone(node, source)
            return cf.GetLiteralStringSeqFromParseNode(node), cf.GetLiteralStringSeqFromParseNode(node=node)
        finally:
            tp.FinishedWithNode(tree)

    def test_atoms(self):
        for source, expected in ATOMS:
            with self.subTest(source=source):
                by_position, by_name = self.check(source, tp.CAtom)
                self.assertEqual(by_position, expected)
                self.assertIs(type(by_position), type(expected))
                self.assertEqual(by_name, by_position)

    def test_other_nodes(self):
        for source, cls in OTHER_NODES:
            with self.subTest(source=source):
                self.assertEqual(self.check(source, cls), (None, None))

    def test_values_that_are_no_node(self):
        for value in (None, 1, '["a"]', ['a'], tp.CAtom):
            with self.subTest(value=value):
                self.assertIsNone(cf.GetLiteralStringSeqFromParseNode(value))

    def test_argument_count(self):
        for args, kwargs in [((), {}), ((None, None), {}), ((), {'text': None})]:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError):
                    cf.GetLiteralStringSeqFromParseNode(*args, **kwargs)

    def test_string_class_looked_up_at_the_call(self):
        tree = Parse('["a", "b"]')
        try:
            atom = Outermost(tree, tp.CAtom)
            own = tp.CStringLiteral
            tp.CStringLiteral = tp.CNumberLiteral
            try:
                self.assertIsNone(cf.GetLiteralStringSeqFromParseNode(atom))
            finally:
                tp.CStringLiteral = own
            self.assertEqual(cf.GetLiteralStringSeqFromParseNode(atom), ['a', 'b'])
        finally:
            tp.FinishedWithNode(tree)

    def test_errors_of_the_atom_pass_to_the_caller(self):
        atom = tp.CAtom.__new__(tp.CAtom)
        with self.assertRaises(Exception) as own:
            atom.GetInitialBracket()
        with self.assertRaises(type(own.exception)) as caught:
            cf.GetLiteralStringSeqFromParseNode(atom)
        self.assertEqual(str(caught.exception), str(own.exception))


if __name__ == '__main__':
    unittest.main()
