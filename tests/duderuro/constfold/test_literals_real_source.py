"""The literal support over the standard library: the class of every item of
a tuple or dict display made of literals is that of the value ast reads, and
the tuple and dict hints list those classes."""
import ast
import unittest

from constfold_support import LibraryFiles, WorldCase, literal_displays

STEP = 3


class LiteralDisplaysTest(WorldCase):
    @classmethod
    def setUpClass(cls):
        cls.tuples, cls.dicts = literal_displays(LibraryFiles(STEP))

    def element_hint(self, item):
        from duderuro import namefacts

        text, cls, one_token = item
        if cls is None:
            return namefacts.kTypingModuleSymbolDotAnyStr
        if one_token and cls in ("str|0|", "bytes|0|", "int|0|", "None|0|"):
            return namefacts.kTypingModuleSymbolDotStr + "Literal[" + text + "]"
        return cls

    def test_item_classes_are_those_of_the_values(self):
        items = [i for _, elts in self.tuples for i in elts]
        items += [i for _, keys, values in self.dicts for i in keys + values]
        self.assertGreater(len(items), 1000)
        for text, cls, _ in items:
            value = ast.literal_eval("(" + text + "\n)")
            if cls is None:  # a signed number: its first token is no literal
                expected = None
            elif value is None:
                expected = "None|0|"
            else:
                expected = type(value).__name__ + "|0|"
            actual = self.support._ClassNameForLiteral(text)
            if actual != expected:
                self.fail("%r: %r, expected %r" % (text, actual, expected))

    def test_tuple_hints_list_the_item_classes(self):
        from duderuro import namefacts

        self.assertGreater(len(self.tuples), 300)
        any_hint = namefacts.kTypingModuleSymbolDotAnyStr
        for text, items in self.tuples:
            hints = [self.element_hint(i) for i in items]
            expected = None if all(h == any_hint for h in hints) else "[" + ",".join(hints) + "]"
            actual = self.support._GetLiteralTupleSubscripts(text, self.scope, None)
            if actual != expected:
                self.fail("%r: %r, expected %r" % (text, actual, expected))

    def test_dict_hints_merge_the_single_token_classes(self):
        from duderuro import namefacts

        self.assertGreater(len(self.dicts), 100)
        any_hint = namefacts.kTypingModuleSymbolDotAnyStr

        def merged(items):
            classes = {cls for _, cls, one in items if one and cls is not None}
            return " | ".join(sorted(classes)) if classes else any_hint

        for text, keys, values in self.dicts:
            key_hint, value_hint = merged(keys), merged(values)
            expected = None if key_hint == value_hint == any_hint else "dict|0|[%s, %s]" % (key_hint, value_hint)
            single = self.support._InferredHintForDict(text, self.scope, None)
            actual = None if single is None else single.ibytes[len(namefacts.kInferredTypeHintPrefix):].decode()
            if actual != expected:
                self.fail("%r: %r, expected %r" % (text, actual, expected))


if __name__ == "__main__":
    unittest.main()
