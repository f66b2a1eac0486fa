"""CTypingGenericSupport's typing primitive calls and literal matching: the
argument texts and the name of a TypeVar(...) call spelled by a type-hint
record of the typing module, the value of a call of _SpecialGenericAlias,
and the literal values of Literal[...] hints."""
import contextlib
import io
import unittest

from analysis_fakes import live_memo
from hintreason_support import A, B, BUILTINS, TYPING, fake_engine, memo_factory, record, scope, support_for
from inference_fakes import assert_each_raises

OPTIMIZED_TOO = True


def cls(loc, name):
    from duderuro import namefacts

    return namefacts.CreateSingleResolvedForClass(loc, name)


class ConstructorHintTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.support = support_for(fake_engine(memo))

    def test_arguments(self):
        cases = [
            (b":yTypeVar|0|('T', bound=int)", TYPING, ["'T'", " bound=int"]),
            (b":yTypeVar|0|('T',, 'U')", TYPING, ["'T'", "", " 'U'"]),
            (b":yTypeVar|0|('T', d[1, 2])", TYPING, ["'T'", " d[1, 2]"]),
            (b":yTypeVar|0|('a,b')", TYPING, ["'a,b'"]),
            (b":yTypeVar|0|('T',)", TYPING, ["'T'"]),
            (b":yTypeVar|0|()", TYPING, []),
            (b":YTypeVar|0|('T')", TYPING, None),
            (b":yTypeVar|0|('T')", A, None),
            (b":yTypeVar|0|('T'", TYPING, None),
            (b":yTypeVar|0|", TYPING, None),
            (b":yTypeVarX|0|('T')", TYPING, None),
            (b":cTypeVar|0|", TYPING, None),
        ]
        for ibytes, loc, expected in cases:
            with self.subTest(ibytes=ibytes, loc=loc):
                got = self.support._GetTypeVarCanstructorGeneratedHintArgs(record(ibytes, loc))
                self.assertEqual(got, expected)

    def test_names(self):
        cases = [
            (b":yTypeVar|0|('T', bound=int)", TYPING, "T"),
            (b':yTypeVar|0|("T")', TYPING, "T"),
            (b":yTypeVar|0|('')", TYPING, ""),
            (b":yTypeVar|0|('T' 'U')", TYPING, "T"),
            (b":yTypeVar|0|(r'\\T')", TYPING, "\\T"),
            (b":yTypeVar|0|('a\\'b')", TYPING, "a'b"),
            (b":yTypeVar|0|(T)", TYPING, None),
            (b":yTypeVar|0|()", TYPING, None),
            (b":yTypeVar|0|(, 'T')", TYPING, None),
            (b":YTypeVar|0|('T')", TYPING, None),
            (b":yTypeVar|0|('T')", A, None),
        ]
        for ibytes, loc, expected in cases:
            with self.subTest(ibytes=ibytes, loc=loc):
                self.assertEqual(self.support._GetNameFromTypeVarConstructorHint(record(ibytes, loc)), expected)

    def test_the_name_reads_the_arguments_through_the_table(self):
        from duderuro.hintreason import CTypingGenericSupport
        from hintreason_support import Manager

        answers = [["'X'", "bound=int"], None, [], [3], ["'a' + 'b'"]]

        class Support(CTypingGenericSupport):
            def _GetTypeVarCanstructorGeneratedHintArgs(self, single_r):
                return answers.pop(0)

        support = Support(self.support._fEngine, Manager())
        got = [support._GetNameFromTypeVarConstructorHint(record(b":cA", A)) for _ in range(5)]
        self.assertEqual(got, ["X", None, None, None, "a"])

    def test_bad_input_raises(self):
        s = self.support
        cases = [
            (lambda: s._GetTypeVarCanstructorGeneratedHintArgs("TypeVar|0|('T')"), TypeError, "incorrect type"),
            (lambda: s._GetTypeVarCanstructorGeneratedHintArgs(None), AttributeError, "'NoneType' object has no"),
            (lambda: s._GetNameFromTypeVarConstructorHint("x"), TypeError, "incorrect type"),
            (lambda: s._GetNameFromTypeVarConstructorHint(None), AttributeError, "'NoneType' object has no"),
        ]
        assert_each_raises(self, cases)


INT_CLS = cls(BUILTINS, "int|0|")
LIST_CLS = cls(BUILTINS, "list|0|")


class PrimitiveCallTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.where = scope(TYPING, "")
        self.engine = fake_engine(memo, resolve={(self.where, "list"): {LIST_CLS}, (scope(A, "f"), "list"): {INT_CLS}})
        self.support = support_for(self.engine)

    def test_special_generic_alias_calls(self):
        alias = cls(TYPING, "_SpecialGenericAlias|0|")
        init = record(b":m_SpecialGenericAlias|0|.__init__|0|(self, origin, nparams)", TYPING, "_SpecialGenericAlias|0|")
        new = record(b":m_SpecialGenericAlias|0|.__new__|0|(cls)", TYPING, "_SpecialGenericAlias|0|")
        cases = [
            (alias, "(list, 1, inst=False, name='List')", TYPING, "", {LIST_CLS}, ["list"]),
            (init, "( list ,1)", TYPING, "", {LIST_CLS}, ["list"]),
            (new, "(list)", A, "f", {INT_CLS}, ["list"]),
            (alias, "(unknown)", TYPING, "", set(), ["unknown"]),
            (alias, "()", TYPING, "", None, []),
            (alias, "(  )", TYPING, "", None, []),
            (cls(TYPING, "TypeVar|0|"), "('T')", TYPING, "", None, []),
            (cls(TYPING, "Optional|0|"), "(int)", TYPING, "", None, []),
            (record(b":dUnion(self, p) @_SpecialForm", TYPING), "(int)", TYPING, "", None, []),
            (cls(TYPING, "Literal|0|"), "('a')", TYPING, "", None, []),
            (cls(A, "_SpecialGenericAlias|0|"), "(list)", TYPING, "", None, []),
        ]
        for call_info, trailer, loc, scope_name, expected, asked in cases:
            with self.subTest(call_info=call_info, trailer=trailer):
                before = len(self.engine.resolved)
                got = self.support.GetResolvedForTypingPrimitiveCall(call_info, trailer, loc, scope_name, None)
                self.assertEqual(got, expected)
                terms = self.engine.resolved[before:]
                self.assertEqual([(t.loc, t.scope_name, t.name) for t in terms], [(loc, scope(loc, scope_name).name, n) for n in asked])

    def test_bad_input_raises(self):
        s = self.support
        alias = cls(TYPING, "_SpecialGenericAlias|0|")
        cases = [
            (lambda: s.GetResolvedForTypingPrimitiveCall("x", "(list)", TYPING, "", None), TypeError,
             "incorrect type"),
            (lambda: s.GetResolvedForTypingPrimitiveCall(alias, b"(list)", TYPING, "", None), TypeError,
             "incorrect type"),
            (lambda: s.GetResolvedForTypingPrimitiveCall(alias, "(list)", TYPING, "", 1), TypeError, "incorrect type"),
            (lambda: s.GetResolvedForTypingPrimitiveCall(None, "(list)", TYPING, "", None), AttributeError,
             "'NoneType' object has no"),
            (lambda: s.GetResolvedForTypingPrimitiveCall(record(b":i", TYPING, "x"), "(list)", TYPING, "", None),
             AttributeError, "'NoneType' object has no attribute 'endswith'"),
        ]
        assert_each_raises(self, cases)


class MatchingLiteralsTest(unittest.TestCase):
    def setUp(self):
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        memo = stack.enter_context(live_memo(memo_factory()))
        self.f = scope(A, "f")
        self.resolve = {}
        self.engine = fake_engine(memo, resolve=self.resolve)
        self.support = support_for(self.engine)

    def matching(self, *records):
        self.resolve[(self.f, "h")] = set(records)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            got = self.support.GetMatchingLiterals(self.f.ExprIn("h"), None)
        return got, out.getvalue()

    def test_literal_values(self):
        cases = [
            ((record(b":yLiteral|0|['a', 1, None]", A),), {"a", 1, None}),
            ((record(b":YLiteral|0|[b'x', -2, True]", A),), {b"x", -2, True}),
            ((record(b":yLiteral|0|['a', , 'b']", A),), {"a", "b"}),
            ((record(b":yLiteral|0|['a,b', 'c']", A),), {"a,b", "c"}),
            ((record(b":yLiteral|0|[]", A),), None),
            ((record(b":yLiteral|0|[ , ]", A),), None),
            ((record(b":yLiteral|0|[Foo]", A),), set()),
            ((record(b":yLiteral|0|['a']", A), record(b":yLiteral|0|['b', 2]", B)), {"a", "b", 2}),
            ((cls(TYPING, "Literal|0|[ 'a', 'b' ]"),), {"a", "b"}),
            ((cls(TYPING, "Literal|0|"),), None),
            ((cls(A, "Literal|0|['a']"),), None),
            ((cls(TYPING, "Optional|0|['a']"),), None),
            ((record(b":yOptional|0|['a']", A),), None),
            ((record(b":yLiteral|0|['a'", A),), None),
            ((record(b":i", TYPING, "Literal|0|['a']"),), None),
            ((), None),
        ]
        for records, expected in cases:
            with self.subTest(records=records):
                got, _ = self.matching(*records)
                self.assertEqual(got, expected)

    def test_refused_pieces_are_reported_with_assertions_on(self):
        got, printed = self.matching(record(b":yLiteral|0|[Foo, 'a', x.y]", A))
        self.assertEqual(got, {"a"})
        if __debug__:
            self.assertEqual(printed, "SyntaxError in GetMatchingLiterals(): 'Foo'\n"
                             "SyntaxError in GetMatchingLiterals(): 'x.y'\n")
        else:
            self.assertEqual(printed, "")

    def test_bad_input_raises(self):
        s = self.support

        class Listing(type(self.engine)):
            def Resolve(self, fully_scoped, ctx=None):
                return [record(b":yLiteral|0|['a']", A)]

        import dcprobe

        listing = Listing.__new__(Listing)
        dcprobe.SetField(listing, "_fLocCache", self.engine._fLocCache)
        cases = [
            (lambda: s.GetMatchingLiterals("h", None), TypeError, "incorrect type"),
            (lambda: s.GetMatchingLiterals(self.f.ExprIn("h"), 1), TypeError, "incorrect type"),
            (lambda: s.GetMatchingLiterals(self.f.ExprIn("h")), TypeError, "argument"),
            (lambda: support_for(listing).GetMatchingLiterals(self.f.ExprIn("h"), None), TypeError,
             "Expected set, got list"),
        ]
        assert_each_raises(self, cases)



if __name__ == "__main__":
    unittest.main()
