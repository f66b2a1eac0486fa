"""CLiteralSupport's item types of list, set and dict displays: the typed
literal of a display is of its class specialised with the union of its
items' types, literal items by their class, nested displays by their own
specialised class, other items by what the engine resolves them to where the
display stands; a display whose items say nothing keeps its plain class, and
huge displays are read in part."""
import unittest

from constfold_support import A, BUILTINS, WorldCase, record, scope, typed_literal

F = scope(A, "f")
C_RECORD = record(b":i", A, "C|0|")
D_RECORD = record(b":i", A, "D|0|")
ANY_RECORD = record(b":i", A, "Any|0|")
CLASS_RECORD = record(b":cC|0|", A)


def class_of(single):
    """The class scope name a typed literal names."""
    return single.GetClassNameOfInstance()


class DisplayItemsTest(WorldCase):
    resolve = {(F, "item"): {C_RECORD}, (F, "other"): {D_RECORD}, (F, "unknown"): {ANY_RECORD},
               (F, "Cls"): {CLASS_RECORD}, (F, "make ( )"): {C_RECORD},
               (F, "text"): {typed_literal("str|0|", "'t'", A, "f")},
               (F, "xs[]"): {C_RECORD}, (F, "ys[]"): {D_RECORD}, (F, "xs[][]"): {C_RECORD},
               (F, "pairs[][0]"): {typed_literal("str|0|", "'t'", A, "f")}, (F, "pairs[][1]"): {C_RECORD},
               (F, "(a + b)[]"): {C_RECORD}, (F, "f ( a ) . b [ 0 ][]"): {C_RECORD}}
    hints = {"item": b"C|0|", "other": b"D|0|", "make ( )": b"C|0|", "text": b"str|0|", "xs[]": b"C|0|",
             "ys[]": b"D|0|", "xs[][]": b"C|0|", "pairs[][0]": b"str|0|", "pairs[][1]": b"C|0|",
             "(a + b)[]": b"C|0|", "f ( a ) . b [ 0 ][]": b"C|0|"}

    def add(self, literal):
        resolved = set()
        self.assertIsNone(self.support._AddResolvedsForLiteral(resolved, None, literal, self.scope, None))
        (single,) = resolved
        self.assertEqual((chr(single.kind), single.loc, single.scope_name), ("t", BUILTINS, ""))
        self.assertEqual(single.ibytes.partition(b": ")[2].decode(), literal)
        return single

    def test_literal_items_give_the_union_of_their_classes(self):
        cases = [
            ("['a', 'b']", "list|0|[str|0|]"),
            ("[1, 'a', None]", "list|0|[None | int|0| | str|0|]"),
            ("{'a', 'b'}", "set|0|[str|0|]"),
            ("{'x': ('m', 1), 'y': ('n', 2)}", "dict|0|[str|0|, tuple|0|[str|0|, int|0|]]"),
            ("{1: 'a', 'b': 2.5}", "dict|0|[int|0| | str|0|, float|0| | str|0|]"),
            ("[True, b'x', -1, +2.5]", "list|0|[bool|0| | bytes|0| | float|0| | int|0|]"),
            ("['a' % x, 1 + y, f'{z}', 'a' 'b', (3)]", "list|0|[int|0| | str|0|]"),
            ("[[1, 2], [], [3]]", "list|0|[list|0|[int|0|]]"),
            ("{'a': ('x',), 'b': ('y', 'z'), 'c': ()}", "dict|0|[str|0|, tuple|0|[str|0|, ...]]"),
            ("{'a': {}, 'b': {'c': 1}}", "dict|0|[str|0|, dict|0|[str|0|, int|0|]]"),
            ("[{1, 2}, {'k': [None]}]", "list|0|[dict|0|[str|0|, list|0|[None]] | set|0|[int|0|]]"),
            ("[[[[[1]]]]]", "list|0|[list|0|[list|0|[list|0|[list|0|]]]]"),
            ("[((1)), ('a')]", "list|0|[int|0| | str|0|]"),
            ("{'a': 1, **more}", "dict|0|[str|0|, int|0|]"),
            ("[*rest, 'a']", "list|0|[str|0|]"),
            ("[\n  'a',  # first\n  'b',\n]", "list|0|[str|0|]"),
        ]
        for literal, cls in cases:
            with self.subTest(literal=literal):
                self.assertEqual(class_of(self.add(literal)), cls)

    def test_other_items_are_resolved_where_the_display_stands(self):
        cases = [
            ("[item, 'a']", "list|0|[C|0| | str|0|]"),
            ("[item, other, item]", "list|0|[C|0| | D|0|]"),
            ("{'k': make()}", "dict|0|[str|0|, C|0|]"),
            ("[Cls, 'a']", "list|0|[str|0|]"),
            ("[nothing, 'a']", "list|0|[str|0|]"),
            ("[(item, 1)]", "list|0|[tuple|0|[C|0|, int|0|]]"),
        ]
        for literal, cls in cases:
            with self.subTest(literal=literal):
                self.engine.resolved.clear()
                self.assertEqual(class_of(self.add(literal)), cls)
                self.assertTrue(all(term.scope == F for term in self.engine.resolved), self.engine.resolved)
        # Each item text is resolved once; its hint is read from the display's
        # scope into the builtins module's.
        self.engine.resolved.clear()
        self.add("[item, item, item]")
        self.assertEqual([t.name for t in self.engine.resolved], ["item"])
        self.assertEqual(self.prefixer.calls[-1][1:4], (scope(BUILTINS), None, F))

    def test_a_comprehension_is_specialised_by_its_element(self):
        # The element (a dict's key and value) is the one item: a target of
        # its clauses is the item of that clause's iterable, other names are
        # resolved where the display stands; conditions are not asked.
        cases = [
            ("[item for item in xs]", "list|0|[C|0|]", ["xs[]"]),
            ("{item for item in xs if item}", "set|0|[C|0|]", ["xs[]"]),
            ("{text: item for text, item in pairs}", "dict|0|[str|0|, C|0|]", ["pairs[][0]", "pairs[][1]"]),
            ("['a' for _ in xs]", "list|0|[str|0|]", []),
            ("[[item] for item in xs]", "list|0|[list|0|[C|0|]]", ["xs[]"]),
            ("[(item, 1) for item, other in pairs]", "list|0|[tuple|0|[str|0|, int|0|]]", ["pairs[][0]"]),
            ("[item async for item in xs]", "list|0|[C|0|]", ["xs[]"]),
            ("[item for ys in xs if ys if item for item in ys]", "list|0|[C|0|]", ["xs[][]"]),
            ("[[x for x in ys] for ys in xs]", "list|0|[list|0|[C|0|]]", ["xs[][]"]),
            ("[{item: other for item in xs} for other in ys]", "list|0|[dict|0|[C|0|, D|0|]]", ["xs[]", "ys[]"]),
            ("[item for other in ys]", "list|0|[C|0|]", ["item"]),
            ("[item for (item, other) in pairs]", "list|0|[C|0|]", ["item"]),
            # An iterable of several tokens in parentheses, one with trailers as it is.
            ("[item for item in a + b]", "list|0|[C|0|]", ["(a + b)[]"]),
            ("[item for item in f ( a ) . b [ 0 ]]", "list|0|[C|0|]", ["f ( a ) . b [ 0 ][]"]),
        ]
        for literal, cls, asked in cases:
            with self.subTest(literal=literal):
                self.engine.resolved.clear()
                self.assertEqual(class_of(self.add(literal)), cls)
                self.assertEqual([t.name for t in self.engine.resolved], asked)
                self.assertTrue(all(term.scope == F for term in self.engine.resolved), self.engine.resolved)

    def test_a_literal_found_for_an_item_counts_as_an_instance_of_its_class(self):
        from duderuro import namefacts

        self.add("[text]")
        ((hinted, loc, scope_name),) = self.engine.hinted
        self.assertEqual(hinted, {namefacts.CreateSingleResolvedForInstance(BUILTINS, "str|0|")})
        self.assertEqual(scope(loc, scope_name), F)

    def test_a_display_whose_items_say_nothing_keeps_its_plain_class(self):
        cases = [("[]", "list|0|"), ("{}", "dict|0|"), ("[x for x in y]", "list|0|"),
                 ("{k: v for k, v in d.items()}", "dict|0|"), ("{x for x in y}", "set|0|"),
                 ("[(x for x in y)]", "list|0|"), ("[nothing]", "list|0|"), ("[unknown, 'a']", "list|0|"),
                 ("['a'] + b", "list|0|"), ("[*rest]", "list|0|"), ("{**more}", "dict|0|"),
                 ("[" + "(" * 1500 + "1" + ")" * 1500 + "]", "list|0|")]
        for literal, cls in cases:
            with self.subTest(literal=literal):
                self.assertEqual(class_of(self.add(literal)), cls)

    def test_a_dict_display_of_known_items_gives_no_inferred_hint_besides(self):
        resolved = set()
        self.support._AddResolvedsForLiteral(resolved, "dict", "{'a': [1]}", self.scope, None)
        self.assertEqual(resolved, {typed_literal("dict|0|[str|0|, list|0|[int|0|]]", "{'a': [1]}", BUILTINS)})

    def test_a_huge_display_is_read_in_part(self):
        cases = [
            # Items far beyond the head of the text are not looked at.
            ("[" + "'a', " * 5000 + "1]", "list|0|[str|0|]"),
            ("{" + "'k': 'v', " * 5000 + "'k': 1}", "dict|0|[str|0|, str|0|]"),
            # Nor items beyond a number of items, nested ones counted.
            ("[" + "(1, 2), " * 500 + "'a']", "list|0|[tuple|0|[int|0|, int|0|]]"),
            # An item left half read says nothing.
            ("[(" + "1, " * 500 + "1)]", "list|0|"),
        ]
        for literal, cls in cases:
            with self.subTest(literal=literal[:20], size=len(literal)):
                self.assertEqual(class_of(self.add(literal)), cls)
        names = ", ".join("n%d" % i for i in range(50))
        self.engine.resolved.clear()
        self.add("[%s]" % names)
        self.assertLess(len(self.engine.resolved), 20)


class DisplayRecordsTest(WorldCase):
    resolve = {(F, "item"): {C_RECORD}}
    hints = {"item": b"C|0|"}

    def test_a_display_found_by_a_lookup_reads_its_items_where_it_stands(self):
        resolved = set()
        self.support._AddResolvedsForLiteralSingle(resolved, typed_literal("list|0|", "[item, 'a']", A, "f"), None)
        self.assertEqual(resolved, {typed_literal("list|0|[C|0| | str|0|]", "[item, 'a']", BUILTINS)})
        self.assertEqual([(t.scope, t.name) for t in self.engine.resolved], [(F, "item")])

    def test_beside_other_results_a_display_gives_an_instance_of_its_specialised_class(self):
        from duderuro import namefacts

        other = namefacts.CreateSingleResolvedForInstance(A, "C|0|")
        resolved = {other}
        self.support._AddResolvedsForLiteralSingle(resolved, typed_literal("dict|0|", "{'a': item}", A, "f"), None)
        self.assertEqual(resolved, {other, namefacts.CreateSingleResolvedForInstance(BUILTINS,
                                                                                      "dict|0|[str|0|, C|0|]")})

    def test_instances_keep_the_item_types_of_their_literals(self):
        from duderuro import namefacts

        cases = [(typed_literal("set|0|", "{item}", A, "f"), "set|0|[C|0|]"),
                 (typed_literal("list|0|[str|0|]", "['a']", BUILTINS), "list|0|[str|0|]"),
                 # In the builtins module a display's literal was given its
                 # item types where it was added: it is not read again.
                 (typed_literal("list|0|", "[item]", BUILTINS), "list|0|")]
        for single, cls in cases:
            with self.subTest(single=single):
                self.engine.resolved.clear()
                inst = self.support._GetInstanceSingleForTypedLiteralSingle(single, None)
                self.assertEqual(inst, namefacts.CreateSingleResolvedForInstance(BUILTINS, cls))
        self.assertEqual(self.engine.resolved, [])
        mixed = {typed_literal("list|0|[str|0|]", "['a']", BUILTINS), C_RECORD}
        self.support._ReplaceTypedLiteralSingles(mixed, None)
        self.assertEqual(mixed, {C_RECORD, namefacts.CreateSingleResolvedForInstance(BUILTINS, "list|0|[str|0|]")})


if __name__ == "__main__":
    unittest.main()
