"""NodeConverter subclassed in C as the tree builder does (the test module
fgcconverter): the parser calls the subclass's convert through its table,
a Python subclass of it may override convert again, a Parser is driven
through its table from C, and the C subclass is collected in cycles."""

import gc
import unittest
import weakref

import fgcconverter
import grammar_support as gs
from duderuro import fastgrammar as fg


class CSubclassTest(unittest.TestCase):

    def setUp(self):
        self.grammar = gs.Grammar()

    def test_c_convert_makes_the_nodes(self):
        conv = fgcconverter.CountingConverter()
        self.assertIsInstance(conv, fg.NodeConverter)
        raw = fg.CreateParser(self.grammar, None)
        parser = fg.CreateParser(self.grammar, conv)
        for text in ('x = f(a, *b, c=1)', 'def f(x, /, *, y) -> int: pass', 'y @= z[1:2]'):
            with self.subTest(text=text):
                stream = gs.StreamForText(text)
                before = fgcconverter.Converted()
                root = fgcconverter.Parse(parser, stream)
                self.assertEqual(root, gs.RunFast(raw, stream)[1])
                self.assertGreater(fgcconverter.Converted() - before, len(stream))

    def test_python_override_of_the_c_convert(self):
        class Tagged(fgcconverter.CountingConverter):
            def convert(self, grammar, type, value, context, children):
                return ('tag', type, value)
        parser = fg.CreateParser(self.grammar, Tagged())
        before = fgcconverter.Converted()
        root = fgcconverter.Parse(parser, gs.StreamForText('x'))
        self.assertEqual(root[:2], ('tag', self.grammar.symbol2number['file_input']))
        self.assertEqual(fgcconverter.Converted(), before)

    def test_parse_errors_reach_the_c_caller(self):
        parser = fg.CreateParser(self.grammar, fgcconverter.CountingConverter())
        with self.assertRaises(fg.ParseError) as cm:
            fgcconverter.Parse(parser, gs.StreamForText('x -> 1'))
        self.assertEqual((cm.exception.value, cm.exception.context), ('->', 1))
        with self.assertRaises(TypeError):
            fgcconverter.Parse(object(), [])

    def test_collected_in_a_cycle_with_its_parser(self):
        class Holder(fgcconverter.CountingConverter):
            pass
        conv = Holder()
        conv.parser = fg.CreateParser(self.grammar, conv)
        ref = weakref.ref(conv)
        del conv
        gc.collect()
        self.assertIsNone(ref())


if __name__ == '__main__':
    unittest.main()
