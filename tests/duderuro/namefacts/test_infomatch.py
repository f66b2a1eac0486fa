"""Quick questions about info bytes and info lists: kind prefixes found by a
plain substring search, scope-defining infos, infos beyond plain markers and
the infos of a list that begin with given prefixes."""
import unittest

from duderuro import namefacts as nf
from duderuro.namefacts import InfoContains, InfoContainsEquiv, InfoDefinesScope, MatchingInfo


class InfoContainsTest(unittest.TestCase):

    def test_prefix_forms(self):
        cases = [(b":cA|0|(B)", b":c", True), (b":cA|0|(B)", (b":d", b":m"), False), (b":cA|0|(B)", (), False),
                 (b":n1;:cA", b":c", True), (b":!f(x=':d')", [b":d"], True), (b":n1", {b":n", b":g"}, True),
                 (b":n1", (p for p in [b":x", b":n"]), True), (b"", [b":n"], False)]
        for ibytes, kinds, expected in cases:
            with self.subTest(ibytes=ibytes, kinds=kinds):
                self.assertIs(InfoContains(ibytes, kinds), expected)

    def test_stops_at_the_first_hit(self):
        seen = []

        def kinds():
            for k in (b":x", b":c", b":d"):
                seen.append(k)
                yield k

        self.assertTrue(InfoContains(b":cA", kinds()))
        self.assertEqual(seen, [b":x", b":c"])

    def test_errors(self):
        for kinds in (3, [":c"], None):
            with self.subTest(kinds=kinds), self.assertRaises(TypeError):
                InfoContains(b":cA", kinds)

    def test_defines_scope(self):
        for ibytes, expected in [(b":cA", True), (b":df()", True), (b":mA.f()", True), (b":UA.f()", True),
                                 (b":n1", False), (b"", False)]:
            with self.subTest(ibytes=ibytes):
                self.assertIs(InfoDefinesScope(ibytes), expected)

    def test_contains_equiv(self):
        for ibytes, expected in [(b":n1", False), (b"a.b:g", False), (b":ox", False), (b"x:h", False),
                                 (b"a.b", True), (b"", True), (b":cA", True)]:
            with self.subTest(ibytes=ibytes):
                self.assertIs(InfoContainsEquiv(ibytes), expected)


class MatchingInfoTest(unittest.TestCase):

    def test_matching_pieces(self):
        text = ":cA;:nB;:cD"
        self.assertEqual(list(MatchingInfo(text, ":c")), [":cA", ":cD"])
        self.assertEqual(list(MatchingInfo(text, ":x")), [])
        self.assertEqual(list(MatchingInfo(text)), [])
        self.assertEqual(list(MatchingInfo(text, ":x", ":n")), [":nB"])
        self.assertEqual(list(MatchingInfo(equivs=":cA;:cA", *[])), [])
        self.assertEqual(list(MatchingInfo(":cA;:cA", ":c")), [":cA", ":cA"])

    def test_prefix_only_in_the_middle(self):
        self.assertEqual(list(MatchingInfo("x:cA;:cB", ":c")), [":cB"])
        self.assertEqual(list(MatchingInfo("x:cA;y", ":c")), [])

    def test_lazy_errors(self):
        gen = MatchingInfo(b":cA", ":c")
        with self.assertRaises(TypeError):
            next(gen)
        gen = MatchingInfo(b":cA", b":c")
        with self.assertRaises(TypeError):
            next(gen)
        with self.assertRaises(TypeError):
            MatchingInfo()


if __name__ == "__main__":
    unittest.main()
