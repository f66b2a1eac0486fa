"""_CScopeStackItem and the free list of _NewStackItem and _DelStackItem."""
import unittest

from duderuro import nestwalker as nw
from nestwalker_support import records


class Items(unittest.TestCase):

    def test_a_new_item_is_cleared(self):
        item = nw._CScopeStackItem()
        self.assertEqual(item.scope_name, '')
        self.assertRaises(TypeError, nw._CScopeStackItem, 1)
        self.assertRaises(TypeError, nw._CScopeStackItem, x=1)

    def test_free_list_is_last_in_first_out(self):
        a, b = nw._CScopeStackItem(), nw._CScopeStackItem()
        nw._DelStackItem(a)
        nw._DelStackItem(b)
        self.assertIs(nw._NewStackItem(), b)
        self.assertIs(nw._NewStackItem(), a)
        third = nw._NewStackItem()
        self.assertIsNot(third, a)
        self.assertIsNot(third, b)

    def test_release_empties_the_body_in_place(self):
        lst = records('def f():\n    x = 1\n    y = 2\n')
        finder = nw._CScopeBodyFinder(lst, 0, False)
        item = finder._fScopeStack[0]
        finder.ProcessUntilEnd()
        self.assertIs(finder.fCompletedScopeList[-1], item)
        body = finder.PopCompletedScopeBody()
        self.assertEqual(body, lst[1:])
        # The item went back to the free list: taken again, its name is cleared.
        again = nw._NewStackItem()
        self.assertIs(again, item)
        self.assertEqual(again.scope_name, '')
        nw._DelStackItem(again)
        finder.destroy()

    def test_scope_name_setter(self):
        item = nw._CScopeStackItem()
        item.scope_name = 'C|0|'
        self.assertEqual(item.scope_name, 'C|0|')
        item.scope_name = None
        self.assertIsNone(item.scope_name)
        with self.assertRaises(TypeError) as cm:
            item.scope_name = 5
        self.assertIn('int', str(cm.exception))
        self.assertIn('str', str(cm.exception))
        item.scope_name = 'x'
        del item.scope_name
        self.assertIsNone(item.scope_name)
        self.assertFalse(hasattr(item, 'body'))

    def test_bad_release_changes_nothing(self):
        probe = nw._CScopeStackItem()
        nw._DelStackItem(probe)
        with self.assertRaises(AttributeError):
            nw._DelStackItem(None)
        with self.assertRaises(TypeError) as cm:
            nw._DelStackItem('item')
        self.assertIn("'item'", str(cm.exception))
        self.assertIs(nw._NewStackItem(), probe)

    def test_clear_is_overridable_and_reached_by_release(self):
        calls = []

        class Item(nw._CScopeStackItem):
            def Clear(self):
                calls.append(self)
                return super().Clear()

        item = Item()
        calls.clear()
        nw._DelStackItem(item)
        self.assertEqual(calls, [item])
        self.assertIs(nw._NewStackItem(), item)


if __name__ == '__main__':
    unittest.main()
