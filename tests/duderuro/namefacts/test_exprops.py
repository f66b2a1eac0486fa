"""exprops: dotted names, slot names, subscript terms as fully scoped names,
and the location and member scope of a dotted from-import text (asked of the
running environment's memo)."""
import unittest

from analysis_fakes import FakeFactory, live_memo
from duderuro import namefacts as nf
from duderuro.namefacts import CFullyScopedName, Scope
from trelbase.location import CResourceLocation

ops = nf.exprops
LOC = CResourceLocation("file:///proj/exprs.py")
OS = CResourceLocation("file:///py/os/__init__.py")
OS_PATH = CResourceLocation("file:///py/posixpath.py")
PKG = CResourceLocation("file:///proj/pkg/__init__.py")


class SingletonTest(unittest.TestCase):

    def test_one_instance(self):
        self.assertIs(type(ops), nf._CExprOps)
        self.assertIsNot(nf._CExprOps(), ops)
        with self.assertRaises(TypeError):
            nf._CExprOps(1)


class DottedAndSlotNamesTest(unittest.TestCase):

    def test_dotted_names(self):
        true = ["a", "a.b", "a1.b_2", "_x.y", "a.", "é.ü", "a.b.c."]
        false = ["", ".a", "a..b", "1a", "a.1", "a-b", "a b", "..", "a.b-"]
        for expr in true + false:
            with self.subTest(expr=expr):
                self.assertIs(ops.IsDottedName(expr), expr in true)
        self.assertTrue(ops.IsDottedName("x.a.b", 2))
        self.assertTrue(ops.IsDottedName("1a.b", start=1))
        self.assertFalse(ops.IsDottedName("a.b", 3))  # empty range
        self.assertTrue(ops.IsDottedName("a.b-c", 0, -2))
        self.assertTrue(ops.IsDottedName("a.b", -1))

    def test_slot_names(self):
        cases = {"__init__": True, "_____": True, "____": False, "__x_": False, "__x": False, "x__y__": False,
                 "": False}
        for expr, slot in cases.items():
            with self.subTest(expr=expr):
                self.assertIs(ops.IsSlotName(expr), slot)
        self.assertTrue(ops.IsSlotName("a.__len__", 2))
        self.assertTrue(ops.IsSlotName("__len__()", end=-2))

    def test_arguments(self):
        for call in (ops.IsDottedName, ops.IsSlotName, ops.GetLocAndScopeFromDotImportStr):
            with self.subTest(call=call.__name__):
                with self.assertRaisesRegex(TypeError, "has no len"):
                    call(None)
                with self.assertRaisesRegex(TypeError, "Argument 'expr'|Argument 's'"):
                    call(b"a.b")


class SubscriptTermsTest(unittest.TestCase):

    def names(self, terms):
        return [t.name for t in terms]

    def test_terms(self):
        scope = Scope(LOC, "m")
        cases = [("[int, str]", ["int", "str"]), ("[]", []), ("int", []), ("[int", []), ("[int,]", ["int"]),
                 ("[,int]", ["", "int"]), ("[Dict[str, int], x]", ["Dict[str, int]", "x"]), ("[(a)]", ["a"]),
                 ("['a,b', (c, d)]", ["'a,b'", "(c, d)"])]
        for s, names in cases:
            with self.subTest(s=s):
                terms = ops.SplitSubscriptsIntoTerms(s, scope)
                self.assertEqual(self.names(terms), names)
                for t in terms:
                    self.assertIsInstance(t, CFullyScopedName)
                    self.assertIs(t.scope, scope)
                    self.assertFalse(t.type_hint)

    def test_strip_and_range(self):
        scope = Scope(LOC, "m")
        self.assertEqual(self.names(ops.SplitSubscriptsIntoTerms("[int, str]", scope, strip=False)), ["int", " str"])
        self.assertEqual(self.names(ops.SplitSubscriptsIntoTerms("List[a, b]", scope, 4)), ["a", "b"])
        self.assertEqual(self.names(ops.SplitSubscriptsIntoTerms("[a, b]()", scope, 0, -2)), ["a", "b"])

    def test_terms_read_their_leading_terms(self):
        scope = Scope(LOC, "m")
        with live_memo():
            terms = ops.SplitSubscriptsIntoTerms("[:sOther x, y]", scope)
        self.assertEqual([(t.scope_name, t.name) for t in terms], [("Other|0|", "x"), ("m|0|", "y")])

    def test_scope_none(self):
        self.assertEqual(ops.SplitSubscriptsIntoTerms("[]", None), [])
        with self.assertRaisesRegex(AttributeError, "ExprIn"):
            ops.SplitSubscriptsIntoTerms("[a]", None)
        with self.assertRaises(TypeError):
            ops.SplitSubscriptsIntoTerms("[a]", "m")


class DotImportTest(unittest.TestCase):

    def setUp(self):
        self.factory = FakeFactory(locs_for_name={"os.path": [OS_PATH], "os": [OS], ".pkg": [PKG], ".": [PKG]})

    def asked(self):
        return [args[0] for args in self.factory.args["GetAllLocsForName"]]

    def test_table(self):
        cases = [
            ("from.os.path.import.join", (OS_PATH, "join"), ["os.path"]),
            ("from|0|.os|0|.path|0|.import|0|.join", (OS_PATH, "join"), []),  # the memo keeps os.path
            ("from.os.import", (OS, ""), ["os"]),
            ("from.os.import.a.b", (OS, "a.b"), []),
            ("from.os.import a b", (OS, " a b"), []),
            ("from..pkg.import.x", (PKG, "x"), [".pkg"]),
            ("from...import.x", (PKG, "x"), ["."]),
            ("from.unknown.import.x", (None, "x"), ["unknown"]),
            ("from.unknown.import.y", (None, "y"), ["unknown"]),  # asked again: none known
            ("from.os.importx", (None, None), []),
            ("from.os", (None, None), []),
            ("import.os", (None, None), []),
            ("from.pkg.important.import.x", (None, None), []),
            ("from.", (None, None), []),
            ("", (None, None), []),
        ]
        with live_memo(self.factory):
            for s, result, asked in cases:
                with self.subTest(s=s):
                    before = len(self.asked())
                    self.assertEqual(ops.GetLocAndScopeFromDotImportStr(s), result)
                    self.assertEqual(self.asked()[before:], asked)

    def test_ranges(self):
        with live_memo(self.factory):
            s = "from.os.import.join"
            self.assertEqual(ops.GetLocAndScopeFromDotImportStr(s, 0, 10), (None, None))  # ".import" cut in two
            self.assertEqual(ops.GetLocAndScopeFromDotImportStr(s, 0, 14), (OS, ""))
            self.assertEqual(ops.GetLocAndScopeFromDotImportStr(s, 0, -2), (OS, "jo"))
            self.assertEqual(ops.GetLocAndScopeFromDotImportStr("x = from.os.import.a", 4), (OS, "a"))
            self.assertEqual(ops.GetLocAndScopeFromDotImportStr(s, 0, 5), (None, None))

    def test_without_an_environment(self):
        # A memo of its own, knowing no module.
        self.assertEqual(ops.GetLocAndScopeFromDotImportStr("from.os.import.join"), (None, "join"))


if __name__ == "__main__":
    unittest.main()
