"""IsScopeDef, FindDecoratorLogicals, IsAsyncDef and LogicalContainsLineno."""
import unittest

from duderuro import nestwalker as nw
from nestwalker_support import first_text, records


class ScopeDef(unittest.TestCase):

    def test_kinds(self):
        lst = records('class C:\n    def f(self): pass\nasync def g(): pass\nx = 1\n# note\n\nif x:\n    pass\n')
        want = {'class C :': True, 'def f ( self ) : pass': True, 'async def g ( ) : pass': True, 'x = 1': False,
                '# note': False, '': False, 'if x :': False, 'pass': False}
        for r in lst:
            with self.subTest(first_text(r)):
                self.assertIs(nw.IsScopeDef(r), want[first_text(r)])

    def test_any_object_with_a_kind(self):
        class Line:
            fType = 'class definition'

        self.assertIs(nw.IsScopeDef(Line()), True)
        self.assertRaises(AttributeError, nw.IsScopeDef, None)


class Decorators(unittest.TestCase):

    TEXT = ('x = 1\n@first\n# a comment\n\n@second(1,\n        2)\n\n# another\ndef f():\n    pass\n'
            'class C:\n    pass\n@lonely\ny = 2\ndef g():\n    pass\n')

    def test_table(self):
        lst = records(self.TEXT)
        index = {first_text(r): i for i, r in enumerate(lst)}
        cases = [
            ('def f ( ) :', ['@ first', '@ second ( 1 , 2 )']),
            ('class C :', []),
            ('def g ( ) :', []),
        ]
        for header, want in cases:
            with self.subTest(header):
                found = nw.FindDecoratorLogicals(index[header], lst)
                self.assertEqual([first_text(r) for r in found], want)

    def test_at_the_start_or_without_a_list(self):
        lst = records(self.TEXT)
        for i in (0, -1, -7):
            self.assertEqual(nw.FindDecoratorLogicals(i, lst), [])
            self.assertEqual(nw.FindDecoratorLogicals(i, None), [])
        self.assertRaises(TypeError, nw.FindDecoratorLogicals, 1, None)
        self.assertRaises(IndexError, nw.FindDecoratorLogicals, len(lst) + 2, lst)
        self.assertRaises(TypeError, nw.FindDecoratorLogicals, 1, tuple(lst))
        self.assertRaises(TypeError, nw.FindDecoratorLogicals, 1)


class AsyncDef(unittest.TestCase):

    def test_table(self):
        lst = records('class C:\n    pass\ndef f():\n    pass\ndef async_name():\n    pass\n'
                      'async def g():\n    pass\nx = 1\n')
        want = {'class C :': False, 'def f ( ) :': False, 'def async_name ( ) :': False, 'async def g ( ) :': True,
                'pass': False, 'x = 1': False}
        for r in lst:
            with self.subTest(first_text(r)):
                self.assertIs(nw.IsAsyncDef(r), want[first_text(r)])
        self.assertIs(nw.IsAsyncDef(None), False)


class ContainsLineno(unittest.TestCase):

    def test_table(self):
        lst = records('\n' * 9 + 'x = (1,\n     2,\n     3)\n')
        line = next(r for r in lst if r.fToks)
        self.assertEqual((line.fFirstLine, line.fLineCount), (10, 3))
        for lineno, want in [(9, False), (10, True), (11, True), (12, True), (13, False)]:
            with self.subTest(lineno=lineno):
                self.assertIs(nw.LogicalContainsLineno(line, lineno), want)
        line.SetLineRange(10, 0)
        self.assertIs(nw.LogicalContainsLineno(line, 10), False)

    def test_bad_arguments(self):
        self.assertRaises(AttributeError, nw.LogicalContainsLineno, None, 1)
        self.assertRaises(TypeError, nw.LogicalContainsLineno, 'line', 1)
        self.assertRaises(TypeError, nw.LogicalContainsLineno, records('x\n')[0])


if __name__ == '__main__':
    unittest.main()
