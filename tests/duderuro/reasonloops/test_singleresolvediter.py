"""CSingleResolvedIter over compound info bytes and name-lookup results: the
records the engine makes of each item, the kind filter, special forms, the
specialised-class rewrite, the stub-class rewrite of function records, the
pending singles, and the errors of malformed lookup results."""
import unittest

from duderuro import namefacts as nf
from duderuro import nestfacts
from duderuro import reasonloops as rl
from reasonloops_support import (END, FakeDetails, FakeDetailsStore, FakeEngine, FakeMemo, FakeTypingSupport, drain,
                                 loc, new_context, url_term)

MOD = loc('mod.py')
STUB = loc('mod.pyi')
OTHER = loc('other.py')
TYPING = loc('typing.pyi')

CLASSES = nf.CKindFilter(nf.kClassPrefix)
INSTANCES = nf.CKindFilter(nf.kInstancePrefix)


def engine(**kw):
    kw.setdefault('memo', FakeMemo(stubs=[STUB]))
    kw.setdefault('typing_support', FakeTypingSupport({}))
    return FakeEngine(**kw)


def singles(it):
    return [(s.ibytes, s.loc, s.scope_name) for s in drain(it)]


def lookup_result(where, scope_name, name, equivs):
    key = nestfacts.NestFactsKey(where, scope_name, ':primary', where, scope_name)
    return (nf.FullyScopedName(where, scope_name, name), key, equivs)


class CompoundBytesTest(unittest.TestCase):
    def test_records_of_the_items(self):
        e = engine()
        it = rl.SingleResolvedIter(b':cA;' + url_term(OTHER) + b':sB|0| :dF;x', MOD, 'S', e, None)
        self.assertEqual(singles(it), [(b':cA', MOD, 'S|0|'), (b':dF', OTHER, 'B|0|'), (b'x', MOD, 'S|0|')])
        # made with the leading terms already taken off
        self.assertEqual([a[4] for a in e.asked if a[0] == '_SingleResolvedInfo'], [False] * 3)

    def test_kind_filter_and_no_bytes(self):
        e = engine()
        self.assertEqual(singles(rl.SingleResolvedIter(b':cA;:dB;:cC', MOD, 'S', e, None, CLASSES)),
                         [(b':cA', MOD, 'S|0|'), (b':cC', MOD, 'S|0|')])
        it = rl.SingleResolvedIter(None, MOD, 'S', e, None)
        self.assertIsNone(it._fInfoBytesIter)
        self.assertIs(it.GetNext(), END)
        self.assertIs(it.GetNext(), END)

    def test_end_and_python_iteration(self):
        it = rl.SingleResolvedIter(b'a;b', MOD, 'S', engine(), None)
        self.assertEqual([s.ibytes for s in it], [b'a', b'b'])
        self.assertIsNone(it._fInfoBytesIter)  # the inner iterator went back when it ran dry
        self.assertIs(it.GetNext(), END)
        self.assertIsNot(rl.ClearedSingleResolvedIter(), it)
        it.Done()

    def test_transform_off_gives_the_engine_records(self):
        store = FakeDetailsStore({(MOD, 'List|0|[int]'): FakeDetails()})
        compound = url_term(STUB) + b':cF(B);:dF'
        for transform, expected in ((False, [b':cF(B)', b':dF']), (True, [b':cF(B)[int]', b':cF[int]'])):
            with self.subTest(transform=transform):
                it = rl.ClearedSingleResolvedIter()
                it._Init(compound, MOD, 'List|0|[int].pop|0|', engine(details=store), new_context(), None, transform)
                self.assertEqual([s.ibytes for s in drain(it)], expected)


class StubClassTest(unittest.TestCase):
    def rewritten(self, compound, kind_filter=None, memo=None):
        e = engine(memo=memo or FakeMemo(stubs=[STUB]))
        it = rl.SingleResolvedIter(compound, MOD, 'S', e, None, kind_filter)
        pyi = it._fPyiClassForMismatchTransform
        return pyi, [(s.ibytes, s.kind) for s in drain(it)], e._fLocCache

    def test_function_records_become_the_stub_class(self):
        compound = url_term(STUB) + b':cF[T](Base, metaclass=M);:dF;:mF;:UF'
        pyi, got, _ = self.rewritten(compound)
        self.assertEqual(pyi, b':cF[T]')
        self.assertEqual(got, [(b':cF[T](Base, metaclass=M)', ord('c')), (b':cF[T]', ord('c')), (b':mF', ord('m')),
                               (b':UF', ord('U'))])

    def test_no_rewrite(self):
        ordinary = FakeMemo()
        # (why, compound, kind filter, memo)
        cases = [
            ('class outside stubs', url_term(STUB) + b':cF;:dF', None, ordinary),
            ('no function outside stubs', url_term(STUB) + b':cF;' + url_term(STUB) + b':dF', None, None),
            ('no function at all', url_term(STUB) + b':cF(B)', None, None),
            ('instances only', url_term(STUB) + b':cF;:dF', INSTANCES, None),
        ]
        for why, compound, kind_filter, memo in cases:
            with self.subTest(why):
                pyi, got, _ = self.rewritten(compound, kind_filter, memo)
                self.assertIsNone(pyi)
                self.assertNotIn(b':cF', [i for i, _ in got if i.startswith(b':d')])

    def test_without_pyi_in_the_bytes_nothing_is_scanned(self):
        memo = FakeMemo(stubs=[OTHER, MOD])
        pyi, got, memo = self.rewritten(url_term(OTHER) + b':cF;:dF', memo=memo)
        self.assertIsNone(pyi)
        self.assertEqual(got, [(b':cF', ord('c')), (b':dF', ord('d'))])
        self.assertEqual([c for c in memo.calls if c[0] == 'IsPyiLocation'], [])

    def test_last_stub_class_wins(self):
        pyi, got, _ = self.rewritten(url_term(STUB) + b':cA(X);:dF;' + url_term(STUB) + b':cB(Y)')
        self.assertEqual(pyi, b':cB')
        self.assertEqual(got[1], (b':cB', ord('c')))


class LookupResultsTest(unittest.TestCase):
    def test_each_result_in_its_own_file_and_scope(self):
        results = [lookup_result(MOD, 'C|0|', 'x', b':cA;:dB'), (None, None, b':cIgnored'),
                   lookup_result(OTHER, '', 'x', b''), lookup_result(OTHER, 'f|0|', 'x', b'y')]
        it = rl.SingleResolvedIterForLookupResults(results, engine(), None)
        self.assertEqual(len(it._fRemainingLookupResults), 3)
        self.assertEqual(singles(it), [(b':cA', MOD, 'C|0|'), (b':dB', MOD, 'C|0|'), (b'y', OTHER, 'f|0|')])

    def test_nothing_to_walk(self):
        for results in ([], [(None, 1, b':cA')], iter([(None, None, None)])):
            with self.subTest(results=results):
                it = rl.SingleResolvedIterForLookupResults(results, engine(), None)
                self.assertIsNone(it._fRemainingLookupResults)
                self.assertIs(it.GetNext(), END)

    def test_only_the_first_named_result_decides_the_stub_rewrite(self):
        stub_first = [lookup_result(MOD, '', 'F', url_term(STUB) + b':cF(B);:dF'), lookup_result(OTHER, '', 'F', b':dG')]
        stub_second = [lookup_result(OTHER, '', 'F', b':dG'), lookup_result(MOD, '', 'F', url_term(STUB) + b':cF(B);:dF')]
        # (results, expected info bytes)
        cases = [(stub_first, [b':cF(B)', b':cF', b':cF']), (stub_second, [b':dG', b':cF(B)', b':dF'])]
        for results, expected in cases:
            with self.subTest(first=results[0][0].loc):
                it = rl.SingleResolvedIterForLookupResults(results, engine(), None)
                self.assertEqual([s.ibytes for s in drain(it)], expected)

    def test_special_forms(self):
        form = nf.SingleResolvedInfo(b':cUnion', TYPING, '', None)
        results = [lookup_result(MOD, '', '.Union', b':cNotRead'), lookup_result(MOD, '', 'Union', b':cNotRead'),
                   lookup_result(MOD, '', 'x', b':cX')]
        # (kind filter, expected info bytes)
        for kind_filter, expected in ((None, [b':cUnion', b':cUnion', b':cX']), (INSTANCES, [])):
            with self.subTest(kind_filter=kind_filter):
                support = FakeTypingSupport({'Union': form})
                it = rl.SingleResolvedIterForLookupResults(results, engine(typing_support=support), None,
                                                           kind_filter)
                self.assertEqual([s.ibytes for s in drain(it)], expected)
                asked = [a for a in support.asked if a[0] == 'GetSingleForSpecialFormName']
                self.assertEqual(asked, [('GetSingleForSpecialFormName', 'Union', False)] * 2)

    def test_specialised_class_scope(self):
        ctx = new_context()
        details = FakeDetails(specialize=lambda s: s.ReplaceInfoBytes(b':yList[int]') if s.ibytes == b'h' else s)
        store = FakeDetailsStore({(MOD, 'List|0|[int]'): details})
        e = engine(details=store)
        results = [lookup_result(MOD, 'List|0|[int].pop|0|', 'x', b'h;:cK'), lookup_result(MOD, 'g|0|', 'x', b'z')]
        it = rl.SingleResolvedIterForLookupResults(results, e, ctx)
        got = [s.ibytes for s in drain(it)]
        self.assertEqual(got, [b':yList[int]#popped', b':cK', b'z'])
        self.assertEqual(details.specialized, [b'h', b':cK'])
        self.assertEqual(store.asked, [(MOD, 'List|0|[int]')])

    def test_malformed_lookup_results(self):
        good = lookup_result(MOD, '', 'x', b':cA')
        # (results, error, message start)
        cases = [
            ([None], TypeError, "'NoneType' object is not subscriptable"),
            ([['name', 1, b'']], TypeError, 'Expected tuple, got list'),
            ([good[:2] + (b'', b'')], ValueError, 'too many values to unpack'),
            ([good[:2]], ValueError, 'need more than 2 values to unpack'),
            ([(good[0], good[1], 'text')], TypeError, 'Expected bytes, got str'),
            ([('name', good[1], b'')], TypeError, 'Cannot convert str'),
        ]
        for results, error, text in cases:
            with self.subTest(results=results):
                with self.assertRaises(error) as cm:
                    drain(rl.SingleResolvedIterForLookupResults(results, engine(), None))
                self.assertTrue(str(cm.exception).startswith(text), cm.exception)


class MethodsTest(unittest.TestCase):
    def test_typed_arguments(self):
        it = rl.SingleResolvedIter(b'a', MOD, 'S', engine(), None)
        single = nf.SingleResolvedInfo(b':dF', MOD, '', None)
        # (method, arguments, argument named)
        cases = [
            (it._GetSingleForInfoBytes, ('scope', b'a'), 'scope'),
            (it._GetSingleForInfoBytes, (nf.Scope(MOD, ''), 'a'), 'ibytes'),
            (it._TransformClassMismatch, (b':dF',), 'single'),
            (it._InitSpecializedClsInfo, (MOD, 'S', object(), None), 'engine'),
        ]
        for method, args, name in cases:
            with self.subTest(name=name), self.assertRaises(TypeError) as cm:
                method(*args)
            self.assertIn("Argument '%s' has incorrect type" % name, str(cm.exception))
        for bad in ((), (1, 2)):
            with self.subTest(args=bad), self.assertRaises(TypeError):
                it._TransformClassMismatch(*bad)
        self.assertIs(it._TransformClassMismatch(single), single)
        it.Done()

    def test_single_without_inner_iterator(self):
        it = rl.ClearedSingleResolvedIter()
        with self.assertRaises(AttributeError) as cm:
            it._GetSingleForInfoBytes(nf.Scope(MOD, ''), b'a')
        self.assertIn('_fEngine', str(cm.exception))
        it.Done()

    def test_done_hands_back_the_inner_iterator(self):
        it = rl.SingleResolvedIter(b'a;b', MOD, 'S', engine(), None)
        inner = it._fInfoBytesIter
        self.assertIsInstance(inner, rl.CInfoBytesIter)
        it.Done()
        self.assertIsNone(inner._fCompoundInfoBytes)
        again = rl.SingleResolvedIter(b'c', MOD, 'S', engine(), None)
        self.assertIs(again, it)
        self.assertIs(again._fInfoBytesIter, inner)
        again.Done()


if __name__ == '__main__':
    unittest.main()
