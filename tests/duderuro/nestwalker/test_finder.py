"""_CScopeBodyFinder: bodies by indentation, held-back comment and blank
lines, single-scope and top-scope-only walks, and the finder after destroy."""
import gc
import unittest

from duderuro import nestwalker as nw
from nestwalker_support import first_text, records, walk

# The worked example: class C, a comment in C, def m, a statement of m, a
# comment in m, a comment at the margin, a module statement.
EXAMPLE = """\
class C:
    # c1
    def m(self):
        x = 1
        # c4
# c5
y = 2
"""


class WorkedExample(unittest.TestCase):

    def setUp(self):
        self.lst = records(EXAMPLE)
        self.assertEqual([first_text(r) for r in self.lst],
                         ['class C :', '# c1', 'def m ( self ) :', 'x = 1', '# c4', '# c5', 'y = 2'])

    def test_whole_file(self):
        bodies, returned = walk(self.lst)
        self.assertEqual(bodies, [('C|0|.m|0|', [3, 4]), ('C|0|', [1, 2]), ('', [0, 5, 6])])
        self.assertEqual(returned, list(range(7)))

    def test_top_scope_only(self):
        bodies, returned = walk(self.lst, -1, True)
        self.assertEqual(bodies, [('', [0, 5, 6])])
        self.assertEqual(returned, list(range(7)))

    def test_single_scopes(self):
        cases = [
            (0, False, [('C|0|.m|0|', [3, 4]), ('C|0|', [1, 2])]),
            (0, True, [('C|0|', [1, 2])]),
            (2, False, [('C|0|.m|0|', [3, 4])]),
        ]
        for scope_def_i, top_only, want in cases:
            with self.subTest(scope_def_i=scope_def_i, top_only=top_only):
                bodies, returned = walk(self.lst, scope_def_i, top_only)
                self.assertEqual(bodies, want)
                # The line that ends the bottom scope is consumed and not returned.
                self.assertEqual(returned, list(range(scope_def_i + 1, 6)))


class Edges(unittest.TestCase):

    def test_empty_list(self):
        finder = nw._CScopeBodyFinder([], -1, False)
        self.assertIsNone(finder.ProcessNextLogical())
        self.assertEqual(len(finder.fCompletedScopeList), 1)
        self.assertEqual(finder.PopCompletedScopeBody(), [])
        self.assertIsNone(finder.PopCompletedScopeBody())
        self.assertIsNone(finder.ProcessNextLogical())

    def test_out_of_range_start_walks_the_module(self):
        lst = records(EXAMPLE)
        whole, _ = walk(lst)
        for start in (-5, -1, len(lst), len(lst) + 3):
            with self.subTest(start=start):
                self.assertEqual(walk(lst, start)[0], whole)

    def test_start_on_a_statement_is_refused(self):
        lst = records(EXAMPLE)
        for i in (1, 3, 6):
            with self.subTest(i=i):
                with self.assertRaises(ValueError) as cm:
                    nw._CScopeBodyFinder(lst, i, False)
                self.assertTrue(str(cm.exception).startswith('Logical at [%d] does not start scope: ' % i),
                                str(cm.exception))
                self.assertIn(repr(lst[i]), str(cm.exception))

    def test_refused_start_takes_no_item(self):
        lst = records(EXAMPLE)
        nw._CScopeBodyFinder([], -1, False).destroy()
        before = nw._NewStackItem()
        nw._DelStackItem(before)
        with self.assertRaises(ValueError):
            nw._CScopeBodyFinder(lst, 1, False)
        self.assertIs(nw._NewStackItem(), before)

    def test_bodies(self):
        cases = [
            ('header followed by a statement as deep', 'def f():\n    pass\ndef g(): pass\nx = 1\n',
             [('f|0|', [1]), ('g|0|', []), ('', [0, 2, 3])]),
            ('decorators belong to the enclosing body', 'class C:\n    @dec\n    # note\n    @other(1)\n'
             '    def f(self):\n        return 1\n',
             [('C|0|.f|0|', [5]), ('C|0|', [1, 2, 3, 4]), ('', [0])]),
            ('trailing comments shared out innermost first', 'class C:\n    def f(self):\n        pass\n'
             '        # in f\n    # in C\n# module\n',
             [('C|0|.f|0|', [2, 3]), ('C|0|', [1, 4]), ('', [0, 5])]),
            ('a deeper comment takes every earlier one with it', 'def f():\n    pass\n# margin\n    # deep\n'
             'x = 1\n', [('f|0|', [1, 2, 3]), ('', [0, 4])]),
            ('async def', 'async def f():\n    await g()\n', [('f|0|', [1]), ('', [0])]),
        ]
        for what, text, want in cases:
            with self.subTest(what):
                self.assertEqual(walk(records(text))[0], want)

    def test_top_scope_only_leaves_nested_scopes_out(self):
        text = ('class C:\n    x = 1\n    # before m\n    def m(self):\n        # inside m\n        y = 2\n'
                '        class D:\n            z = 3\n    # after m\n    w = 4\n')
        lst = records(text)
        self.assertEqual(walk(lst, 0, True)[0], [('C|0|', [1, 2, 3, 8, 9])])
        self.assertEqual(walk(lst, -1, True)[0], [('', [0])])

    def test_stack_item_of_a_header(self):
        lst = records('@dec\n# between\n@other\nasync def f():\n    pass\n')
        finder = nw._CScopeBodyFinder(lst, 3, False)
        item = finder._fScopeStack[0]
        self.assertEqual(item.scope_name, 'f|0|')
        self.assertIs(finder.ProcessNextLogical(), lst[4])
        self.assertIsNone(finder.ProcessNextLogical())
        self.assertEqual(finder.PopCompletedScopeBody(), [lst[4]])
        finder.destroy()

    def test_wrong_arguments(self):
        lst = records(EXAMPLE)
        cases = [((tuple(lst), -1, False), TypeError), ((lst, 'x', False), TypeError), ((lst,), TypeError),
                 (([1, 2], 0, False), AttributeError)]
        for args, error in cases:
            with self.subTest(args=args[1:]):
                self.assertRaises(error, nw._CScopeBodyFinder, *args)
        finder = nw._CScopeBodyFinder(lst, -1, False)
        with self.assertRaises(TypeError) as cm:
            finder._MaybeEndNestedScope(5, lst[0])
        self.assertIn("'current'", str(cm.exception))
        finder.destroy()

    def test_find_prior_scope_def_index(self):
        lst = records(EXAMPLE)
        finder = nw._CScopeBodyFinder(lst, -1, False)
        cases = [(0, -1), (1, 0), (3, 2), (4, 2), (6, -1), (5, -1), (7, -1), (-1, -1)]
        for pos, want in cases:
            with self.subTest(pos=pos):
                self.assertEqual(finder._FindPriorScopeDefIndex(pos), want)
        finder.destroy()


class BlankLines(unittest.TestCase):
    """A blank line carries the indentation of the line before it; it is held
    back like a comment line, so it never closes a scope."""

    def test_blank_after_header_does_not_close_the_scope(self):
        text = 'class C:\n\n    x = 1\n\n    def f(self):\n\n        return 1\n\ny = 2\n'
        lst = records(text)
        kinds = [r.fType for r in lst]
        self.assertIn('blank line', kinds)
        bodies, returned = walk(lst)
        names = dict(bodies)
        self.assertIn(lst.index(next(r for r in lst if first_text(r) == 'x = 1')), names['C|0|'])
        self.assertIn(lst.index(next(r for r in lst if first_text(r) == 'return 1')), names['C|0|.f|0|'])
        self.assertIn(lst.index(next(r for r in lst if first_text(r) == 'y = 2')), names[''])
        self.assertEqual(returned, list(range(len(lst))))
        in_bodies = sorted(i for _, body in bodies for i in body)
        self.assertEqual(in_bodies, list(range(len(lst))))


class Destroyed(unittest.TestCase):

    def test_destroyed_finder_is_exhausted_and_leaves_released_items_alone(self):
        lst = records(EXAMPLE)
        finder = nw._CScopeBodyFinder(lst, -1, False)
        for _ in range(4):
            finder.ProcessNextLogical()
        stack = list(finder._fScopeStack)
        self.assertEqual(len(stack), 3)
        finder.destroy()
        # The items went back to the free list, the last released first out.
        taken = [nw._NewStackItem() for _ in stack]
        self.assertEqual([id(i) for i in taken], [id(i) for i in reversed(stack)])
        taken[0].scope_name = 'reused'
        self.assertIsNone(finder.ProcessNextLogical())
        self.assertIsNone(finder.ProcessUntilEnd())
        self.assertEqual(taken[0].scope_name, 'reused')
        for item in taken:
            nw._DelStackItem(item)

    def test_dropped_finder_releases_its_items(self):
        lst = records(EXAMPLE)
        finder = nw._CScopeBodyFinder(lst, -1, False)
        finder.ProcessNextLogical()
        item = finder._fScopeStack[-1]
        del finder
        gc.collect()
        self.assertIs(nw._NewStackItem(), item)
        nw._DelStackItem(item)


class Overrides(unittest.TestCase):

    def test_operations_reached_through_the_table(self):
        calls = []

        class Finder(nw._CScopeBodyFinder):
            def _CompleteScope(self):
                calls.append(self._fScopeStack[-1].scope_name)
                return super()._CompleteScope()

        lst = records(EXAMPLE)
        finder = Finder(lst, -1, False)
        finder.ProcessUntilEnd()
        self.assertEqual(calls, ['C|0|.m|0|', 'C|0|', ''])
        finder.destroy()


if __name__ == '__main__':
    unittest.main()
