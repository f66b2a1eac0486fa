"""CInfoBytesIter walked from Python: the items of compound info bytes with
their leading location, scope, condition and module terms, brackets and
string literals keeping their ";", the kind filter, conditions, and
malformed bytes that raise instead of looping or reading past the end."""
import unittest

from duderuro import namefacts as nf
from duderuro import reasonloops as rl
from reasonloops_support import END, FakeEngine, FakeEvaluator, FakeMemo, loc, url_term

L = loc('default.py')
OTHER = loc('other.py')
BUILTINS = loc('builtins.pyi')
TYPING = loc('typing.pyi')


def items(compound, engine=None, kind_filter=None, scope='S'):
    return [(where, scope_name, info) for where, scope_name, info in
            rl.InfoBytesIter(compound, L, scope, engine, None, kind_filter)]


def engine_with(**memo):
    return FakeEngine(memo=FakeMemo(builtins=BUILTINS, typing=TYPING, **memo), evaluator=FakeEvaluator(default=True))


class SplittingTest(unittest.TestCase):
    def test_items_of_plain_strings(self):
        # (compound, expected info bytes in order)
        cases = [
            (b'', []),
            (b'a;b', [b'a', b'b']),
            (b'f(a;b);c', [b'f(a;b)', b'c']),
            (b"'a;b';c", [b"'a;b'", b'c']),
            (b'"x;[";y', [b'"x;["', b'y']),
            (b'x);y', [b'x);y']),
            (b'(x;y', [b'(x;y']),
            (b'[a;{b};c];d', [b'[a;{b};c]', b'd']),
            (b';;', [b'', b'']),
            (b'a;', [b'a']),
            (b'a;;b', [b'a', b'', b'b']),
            (b"'abc;d", [b"'abc;d"]),
            (b"a;'", [b'a', b"'"]),
            (b"'''x;'y''';z", [b"'''x;'y'''", b'z']),
        ]
        for compound, expected in cases:
            with self.subTest(compound=compound):
                got = items(compound)
                self.assertEqual([info for _, _, info in got], expected)
                self.assertTrue(all(w is L and s == 'S' for w, s, _ in got))

    def test_leading_terms(self):
        other_scope = b':sCls|0|.meth|0| '
        # (compound, expected (location, scope name, info) items)
        cases = [
            (url_term(OTHER) + other_scope + b':cK', [(OTHER, 'Cls|0|.meth|0|', b':cK')]),
            (other_scope + url_term(OTHER) + b'x', [(OTHER, 'Cls|0|.meth|0|', b'x')]),
            (b':s :cK', [(L, '', b':cK')]),
            (b':u :cK', [(L, 'S', b':cK')]),
            (b':sA :sB x', [(L, 'B', b'x')]),
            (b':sA;x;' + url_term(OTHER) + b'y', [(L, 'A;x;:u' + nf.EncodeUrl(OTHER.fUrl).decode(), b'y')]),
            (b':s(;) a;b', [(L, '(;)', b'a'), (L, 'S', b'b')]),
            (b':zq;:', [(L, 'S', b':zq'), (L, 'S', b':')]),
        ]
        for compound, expected in cases:
            with self.subTest(compound=compound):
                self.assertEqual(items(compound), expected)

    def test_unterminated_terms_skip_their_item(self):
        # (compound, expected info bytes)
        cases = [
            (b':sA;b', [b'b']),
            (b':uX;b', [b'b']),
            (b'a;:I', [b'a']),
            (b'a;:I(x', [b'a']),
            (b':sA ', []),
            (b'a;:B', [b'a']),
            (b':I(a b);c', [b'c']),
        ]
        for compound, expected in cases:
            with self.subTest(compound=compound):
                self.assertEqual([info for _, _, info in items(compound)], expected)

    def test_term_prefix_ending_the_bytes_raises(self):
        for compound in (b'a;:u', b':s', b'x;:sA :u'):
            with self.subTest(compound=compound):
                it = rl.InfoBytesIter(compound, L, 'S', None, None)
                with self.assertRaises(ValueError) as cm:
                    list(it)
                self.assertEqual(str(cm.exception), 'Invalid start')

    def test_malformed_bytes_never_loop_or_crash(self):
        # every prefix of a compound string with every kind of term, quotes
        # and brackets: each walk ends, with items or with ValueError
        full = url_term(OTHER) + b":sA|0| :I(x == ';') :Bx;'q;\"';(a;[b;{c}]);\"\\\";\";:T:cY"
        for n in range(len(full) + 1):
            compound = full[:n]
            with self.subTest(n=n):
                try:
                    got = items(compound, engine_with())
                except ValueError as e:
                    self.assertEqual(str(e), 'Invalid start')
                else:
                    self.assertLessEqual(len(got), compound.count(b';') + 1)
                    for _, _, info in got:
                        self.assertIn(info, compound)


class ModuleTermsTest(unittest.TestCase):
    def test_builtins_and_typing_terms(self):
        # (compound, expected (location, scope name, info))
        cases = [
            (b':B:cint', (BUILTINS, '', b':cint')),
            (b':T:cList', (TYPING, '', b':cList')),
            (b':B:T:cList', (TYPING, '', b':cList')),
            (b':T:B:cint', (BUILTINS, '', b':cint')),
            (url_term(OTHER) + b':B:cint', (BUILTINS, '', b':cint')),
            (b':B' + url_term(OTHER) + b':cint', (OTHER, '', b':cint')),
            (b':sX :Bx', (BUILTINS, '', b'x')),
            (b':B:sX x', (BUILTINS, 'X', b'x')),
        ]
        for compound, expected in cases:
            with self.subTest(compound=compound):
                self.assertEqual(items(compound, engine_with()), [expected])

    def test_missing_engine_parts_name_themselves(self):
        # (engine, compound, missing member)
        no_memo = FakeEngine()
        cases = [
            (None, b':B:cint', '_fLocCache'),
            (no_memo, b':B:cint', 'GetBuiltinLoc'),
            (no_memo, b':T:cint', 'GetTypingLoc'),
            (None, b':I(x) y', '_fSimpleConditionEvaluator'),
            (no_memo, b':I(x) y', 'EvaluateSimpleCondition'),
        ]
        for engine, compound, missing in cases:
            with self.subTest(compound=compound, engine=engine):
                with self.assertRaises(AttributeError) as cm:
                    items(compound, engine)
                self.assertIn(missing, str(cm.exception))

    def test_builtins_from_a_real_memo(self):
        from analysis_fakes import FakeBuiltinModule, bound_memo
        memo, factory = bound_memo(builtin_mod=FakeBuiltinModule(BUILTINS))
        try:
            engine = FakeEngine(memo=memo)
            self.assertEqual(items(b'x;:B:cint', engine), [(L, 'S', b'x'), (BUILTINS, '', b':cint')])
            self.assertEqual(factory.calls['FindBuiltinMod'], 1)
        finally:
            memo.destroy()


class FilterAndConditionTest(unittest.TestCase):
    def test_kind_filter(self):
        classes = nf.CKindFilter(nf.kClassPrefix)
        plain = nf.CKindFilter(nf.kPlainEquivSpec)
        # (filter, compound, expected info bytes)
        cases = [
            (classes, b':cA;:dB;x;' + url_term(OTHER) + b':cC', [b':cA', b':cC']),
            (plain, b':cA;x;(y);:', [b'x', b'(y)']),
            (classes, b':sQ :dB', []),
            (rl._kClassAndFunctionKindFilter, b':mA;:dB;:cC', [b':dB', b':cC']),
        ]
        for kind_filter, compound, expected in cases:
            with self.subTest(compound=compound):
                self.assertEqual([i for _, _, i in items(compound, kind_filter=kind_filter)], expected)

    def test_conditions(self):
        evaluator = FakeEvaluator({b'(yes)': True, b"(x == ';')": True})
        engine = FakeEngine(memo=FakeMemo(builtins=BUILTINS), evaluator=evaluator)
        compound = (b':I(no) :cA;:I(yes) :cB;:I(no) :I(yes) :cC;:I(yes) :I(no) :dD;:I(x == \';\') :cE;' +
                    url_term(OTHER) + b':sM :I(yes) :cF;:I(no) :dG')
        got = items(compound, engine, nf.CKindFilter(nf.kClassPrefix))
        self.assertEqual(got, [(L, 'S', b':cB'), (L, 'S', b':cC'), (L, 'S', b':cE'), (OTHER, 'M', b':cF')])
        # the filter decides first: the function items are never evaluated
        self.assertEqual(evaluator.asked, [(L, 'S', b'(no)'), (L, 'S', b'(yes)'), (L, 'S', b'(yes)'),
                                           (L, 'S', b"(x == ';')"), (OTHER, 'M', b'(yes)')])

    def test_empty_condition_is_not_evaluated(self):
        evaluator = FakeEvaluator()
        self.assertEqual(items(b':I :cA', FakeEngine(evaluator=evaluator)), [(L, 'S', b':cA')])
        self.assertEqual(evaluator.asked, [])


class StateTest(unittest.TestCase):
    def test_exhausted_stays_exhausted_and_done_resets(self):
        it = rl.InfoBytesIter(b'a;b', L, 'S', None, None)
        self.assertEqual([x[2] for x in it], [b'a', b'b'])
        self.assertIs(it._fCurrentTriple, END)
        self.assertEqual(list(it), [])
        with self.assertRaises(StopIteration):
            it.__next__()
        it2 = rl.InfoBytesIter(b'x', L, 'S', None, None)
        self.assertIsNot(it2, it)  # iteration never hands an iterator back
        self.assertEqual(it._fNextPosition, 3)

    def test_position_and_current_item_follow_the_walk(self):
        it = rl.CInfoBytesIter(b':sA a;(;);' + url_term(OTHER) + b'z', L, 'S', None, None)
        first = next(it)
        self.assertEqual(first, (L, 'A', b'a'))
        self.assertIs(it._fCurrentTriple, first)
        self.assertEqual(it._fNextPosition, 6)
        self.assertEqual(next(it), (L, 'S', b'(;)'))
        self.assertEqual(it._fNextPosition, 10)
        self.assertEqual(next(it), (OTHER, 'S', b'z'))

    def test_engine_must_be_an_engine(self):
        from duderuro import deducer
        for engine in (object(), 'engine', deducer.CSimpleConditionEvaluator):
            with self.subTest(engine=engine), self.assertRaises(TypeError):
                rl.InfoBytesIter(b'a', L, 'S', engine, None)


if __name__ == '__main__':
    unittest.main()
