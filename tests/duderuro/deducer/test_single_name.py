"""_IsSingleNameToLookup on the engine: the shapes of names looked up in one
scope step, identifiers beyond ASCII, and arguments of a wrong type."""
import unittest

from deducer_support import EngineEnvironment


DECIMAL = set('0123456789')


def single_name_oracle(name):
    """The same rule read through Python's own idea of an identifier."""
    if name.startswith(':a'):
        return set(name[2:]) <= DECIMAL
    body = name[1:] if name.startswith('.') else name
    ident, bar, rest = body.partition('|')
    if not name or not bar:
        return not name or ident.isidentifier()
    index = rest[:-1]
    return ident.isidentifier() and rest.endswith('|') and bool(index) and set(index) <= DECIMAL


class SingleNameTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.engine = self.env.engine

    def test_shapes(self):
        cases = [
            ('', True), (':a', True), (':a07', True), (':a7b', False),
            ('name', True), ('.name', True), ('name|0|', True), ('name|123|', True), ('.n|2|', True),
            ('name|', False), ('name||', False), ('name|x|', False), ('name|1', False),
            ('a.b', False), ('f(x)', False), ('a[0]', False), ('9lives', False), ('.', False),
            ('\u00e9t\u00e9', True), ('\u03c3\u0301|1|', True), ('x\u00b2', False), ('\u2160x', True),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertIs(self.engine._IsSingleNameToLookup(name), expected)
                self.assertIs(single_name_oracle(name), expected)

    def test_wrong_types(self):
        for bad in (None, b'x', 3):
            with self.subTest(bad=bad), self.assertRaises(TypeError):
                self.engine._IsSingleNameToLookup(bad)
        with self.assertRaises(TypeError):
            self.engine._IsSingleNameToLookup()


if __name__ == '__main__':
    unittest.main()
