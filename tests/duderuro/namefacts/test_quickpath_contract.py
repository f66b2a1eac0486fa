"""What the scope-name and expression-text functions rely on in the outside
fast-path module _quickpath: its token numbers, the fields of
CStringTokenizer, and its text routines."""
import unittest

from duderuro import _quickpath as qp


def tokens(text, split_fstrings=False):
    """(type, text, start, end, nesting) of every token CStringTokenizer reports."""
    t = qp.CStringTokenizer(text, split_fstrings)
    out = []
    while not t.fDone:
        out.append((t.fType, t.fText, t.fStartPos, t.fEndPos, t.fNesting))
        t.Next()
    return out


class TokenizerContractTest(unittest.TestCase):

    def test_token_numbers(self):
        cases = {"a": 1, "12": 2, "'s'": 3, "(": 7, ")": 8, "[": 9, "]": 10, ":": 11, ",": 12, "+": 14, "-": 15,
                 "|": 18, ".": 23, "{": 26, "}": 27}
        for text, number in cases.items():
            with self.subTest(text=text):
                self.assertEqual([t[0] for t in tokens(text)], [number])
        self.assertEqual([t[0] for t in tokens("a\nb")], [1, 4, 1])
        split = tokens("f'{x}'", split_fstrings=True)
        self.assertEqual((split[0][0], split[-1][0]), (61, 63))

    def test_only_the_texts_own_tokens(self):
        self.assertEqual([t[1] for t in tokens("a + b")], ["a", "+", "b"])
        self.assertEqual(tokens(""), [])
        self.assertEqual(tokens("   "), [])

    def test_positions_are_utf8_byte_offsets(self):
        self.assertEqual([(t[2], t[3]) for t in tokens("é|0|")], [(0, 2), (2, 3), (3, 4), (4, 5)])
        self.assertEqual(qp.CStringTokenizer("é.x")._fSrcBuffer, "é.x".encode())

    def test_nesting_level_in_front_of_each_token(self):
        # An opener at the level outside it, its closer at the level inside.
        got = [(t[1], t[4]) for t in tokens("(a[b]),c")]
        self.assertEqual(got, [("(", 0), ("a", 1), ("[", 1), ("b", 2), ("]", 2), (")", 1), (",", 0), ("c", 0)])

    def test_init_with_none_drops_the_text(self):
        t = qp.CStringTokenizer("a b")
        self.assertFalse(t.fDone)
        t.InitWith(None, False)
        self.assertTrue(t.fDone)
        self.assertIsNone(t._fSrcBuffer)
        t.InitWith(b"x", False)
        self.assertEqual((t.fType, t.fText), (1, "x"))


class RoutinesContractTest(unittest.TestCase):

    def test_token_type_and_tokenize(self):
        self.assertEqual(qp.GetTokenType(b"foo bar"), 1)
        self.assertEqual(qp.GetTokenType(b"'x' y"), 3)
        self.assertEqual(qp.Tokenize(b"a.b"), [b"a", b".", b"b"])
        self.assertEqual([len(t) for t in qp.Tokenize("é x".encode())], [2, 1])

    def test_token_end(self):
        self.assertEqual(qp.GetTokenEnd("x = 'a b' + c", 4, 0), 9)
        self.assertEqual(qp.GetTokenEnd("é = 'é' + c", 4, 0), 7)  # character positions for str
        self.assertEqual(qp.GetTokenEnd('"""a\n"b"""', 0, 0), 10)

    def test_join_sorted_info_bytes(self):
        self.assertEqual(qp.JoinSortedInfoBytes(b":a;:c", b":b"), b":a;:b;:c")
        self.assertEqual(qp.JoinSortedInfoBytes(b"", b":b"), b":b")

    def test_searcher_takes_no_arguments(self):
        self.assertIsInstance(qp.CNonNestedSearch(), qp.CNonNestedSearch)
        with self.assertRaises(TypeError):
            qp.CNonNestedSearch(1)


if __name__ == "__main__":
    unittest.main()
