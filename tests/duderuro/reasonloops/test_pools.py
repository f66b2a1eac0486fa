"""The iterator pools of reasonloops: last handed back, first handed out, at
most 100 kept, a second hand-back refused, and each factory's state."""
import unittest

from duderuro import reasonloops as rl

LIMIT = 100


def blank_nest():
    return rl.NestFactsIter(None, None, None, None, False, False)


# (name, factory making a fresh or pooled iterator, class)
FACTORIES = [
    ("cleared", rl.ClearedSingleResolvedIter, rl.CSingleResolvedIter),
    ("nest", blank_nest, rl.CNestFactsIter),
    ("infobytes", lambda: rl.InfoBytesIter(b"", None, None, None, None), rl.CInfoBytesIter),
]

def empty_pool(factory, keep):
    """Takes more iterators than a pool can hold, keeping them alive: the pool is then empty."""
    keep.extend(factory() for _ in range(LIMIT + 1))


class PoolOrderTest(unittest.TestCase):
    def setUp(self):
        self.keep = []

    def test_last_in_first_out(self):
        for name, factory, cls in FACTORIES[:2]:
            with self.subTest(name):
                empty_pool(factory, self.keep)
                a, b, c = factory(), factory(), factory()
                for it in (a, b, c):
                    it.Done()
                got = [factory() for _ in range(3)]
                self.assertEqual([id(x) for x in got], [id(c), id(b), id(a)])
                fourth = factory()
                self.assertIsInstance(fourth, cls)
                self.assertNotIn(id(fourth), {id(a), id(b), id(c)})
                self.keep.extend(got + [fourth])

    def test_pool_keeps_at_most_the_limit(self):
        for name, factory, cls in FACTORIES[:2]:
            with self.subTest(name):
                empty_pool(factory, self.keep)
                its = [factory() for _ in range(LIMIT + 1)]
                self.assertEqual(len({id(x) for x in its}), LIMIT + 1)
                for it in its:
                    it.Done()
                back = [factory() for _ in range(LIMIT)]
                self.assertEqual([id(x) for x in back], [id(x) for x in reversed(its[:LIMIT])])
                extra = factory()
                self.assertNotIn(id(extra), {id(x) for x in its})
                self.keep.extend(its + back + [extra])

    def test_second_done_is_refused_and_not_pooled_twice(self):
        for name, factory, cls in FACTORIES[:2]:
            with self.subTest(name):
                empty_pool(factory, self.keep)
                it = factory()
                it.Done()
                with self.assertRaises(RuntimeError):
                    it.Done()
                first, second = factory(), factory()
                self.keep.extend([first, second])
                self.assertIs(first, it)
                self.assertIsNot(second, it)


class FailedInitialisationTest(unittest.TestCase):
    def test_iterator_taken_for_a_failed_call_is_not_put_back(self):
        # (factory taking from the pool and failing, pool it takes from)
        cases = [
            ("single", lambda: rl.SingleResolvedIter(b"x", None, "s", object(), None), rl.ClearedSingleResolvedIter),
            ("lookup", lambda: rl.SingleResolvedIterForLookupResults([None], None, None),
             rl.ClearedSingleResolvedIter),
            ("nest", lambda: rl.NestFactsIter(None, "s", None, object(), False, False), blank_nest),
        ]
        keep = []
        for name, failing, take in cases:
            with self.subTest(name):
                empty_pool(take, keep)
                pooled = take()
                pooled.Done()
                with self.assertRaises(TypeError):
                    failing()
                after = take()
                keep.append(after)
                self.assertIsNot(after, pooled)


class ClearedStateTest(unittest.TestCase):
    FIELDS = ["_fInfoBytesIter", "_fSpecializedClsDetails", "_fPendingSingleList", "_fRemainingLookupResults",
              "_fEngine", "_fCtx", "_fPrefixFilter", "_fPyiClassForMismatchTransform"]

    def check_cleared(self, it):
        self.assertIsInstance(it, rl.CSingleResolvedIter)
        for f in self.FIELDS:
            self.assertIsNone(getattr(it, f), f)
        self.assertIs(it._fTransformSingles, True)

    def test_cleared_from_empty_and_from_pool(self):
        fresh = rl.ClearedSingleResolvedIter()
        self.check_cleared(fresh)
        fresh.Done()
        again = rl.ClearedSingleResolvedIter()
        self.assertIs(again, fresh)
        self.check_cleared(again)

    def test_fields_are_read_only(self):
        it = rl.ClearedSingleResolvedIter()
        for f in self.FIELDS + ["_fTransformSingles"]:
            with self.subTest(f), self.assertRaises(AttributeError):
                setattr(it, f, None)


class NestFactsTest(unittest.TestCase):
    def test_constructor_refuses_whatever_the_arguments(self):
        for args in [(), (1,), (None, "x", None, None, True, False), tuple(range(12))]:
            with self.subTest(args=args):
                with self.assertRaises(NotImplementedError) as cm:
                    rl.CNestFactsIter(*args)
                self.assertEqual(str(cm.exception), "Use _NestFactsIter() function")
        with self.assertRaises(TypeError):
            rl.CNestFactsIter(loc=None)

    def test_blank_init_state(self):
        # (include_builtins, attrib_resolution, leaf_only, skip_import_star) -> stored flags
        cases = [
            ((True, False, False, False), dict(_fIncludeBuiltins=True, _fAttribResolution=False)),
            ((True, True, False, False), dict(_fIncludeBuiltins=False, _fAttribResolution=True)),
            ((False, False, True, True), dict(_fIncludeBuiltins=False, _fLeafOnly=True, _fSkipImportStar=True)),
        ]
        for flags, expected in cases:
            with self.subTest(flags=flags):
                it = rl.NestFactsIter(None, "a.b", None, None, *flags)
                self.assertEqual(it.fLeafScope, "a.b")
                self.assertEqual(it._fNextScope, "a.b")
                for name, value in expected.items():
                    self.assertIs(getattr(it, name), value, name)
                for name in ["fLeafIsInstance", "fLeafIsClass", "fLeafIsDefLine", "_fLexicalDefSeen",
                             "fCurrIncludeNames", "fCurrIncludeTypeParams", "fCurrIsDefLineScope"]:
                    self.assertIs(getattr(it, name), False, name)
                it.Done()
                for name in ["fLeafScope", "_fNextScope", "fLeafLoc", "_fEngine", "_fCtx", "fCurrNestFacts"]:
                    self.assertIsNone(getattr(it, name), name)
                self.assertIs(it._fLeafOnly, False)
                rl.NestFactsIter(None, None, None, None, False, False)  # takes it back out

    def test_wrong_scope_type_raises_and_keeps_nothing(self):
        for scope, ctx in [(5, None), ("x", object()), (b"x", object())]:
            with self.subTest(scope=scope, ctx=ctx), self.assertRaises(TypeError):
                rl.NestFactsIter(None, scope, None, ctx, False, False)

    def test_scope_bytes_are_stored_as_text(self):
        it = rl.NestFactsIter(None, "a.b".encode(), None, None, False, False)
        self.assertEqual(it.fLeafScope, "a.b")
        self.assertEqual(it._fNextScope, "a.b")
        it.Done()


class InfoBytesTest(unittest.TestCase):
    def test_construction_stores_and_starts_unstarted(self):
        from duderuro import deducer
        kf = rl._kClassAndFunctionKindFilter
        loc, engine, ctx = object(), deducer.CDeducer(), None
        for ctor in (rl.CInfoBytesIter, rl.InfoBytesIter):
            with self.subTest(ctor.__name__):
                it = ctor(b"a;b", loc, "s", engine, ctx, kf)
                self.assertEqual(it._fCompoundInfoBytes, b"a;b")
                self.assertIs(it._fDefaultLoc, loc)
                self.assertEqual(it._fDefaultScope, "s")
                self.assertIs(it._fEngine, engine)
                self.assertIs(it._fCtx, ctx)
                self.assertIs(it._fPrefixFilter, kf)
                self.assertEqual(it._fNextPosition, 0)
                self.assertIsNot(it._fCurrentTriple, rl.kExhaustedIterValue)
                self.assertIsNotNone(it._fCurrentTriple)

    def test_typed_arguments(self):
        # (compound, scope, filter) each of a wrong class
        cases = [("text", "s", None, None), (b"x", b"s", None, None), (b"x", "s", object(), None),
                 (b"x", "s", None, object())]
        for compound, scope, kf, ctx in cases:
            with self.subTest(compound=compound, scope=scope, kf=kf, ctx=ctx):
                with self.assertRaises((TypeError, AssertionError)):
                    rl.CInfoBytesIter(compound, None, scope, None, ctx, kf)

    def test_operations_are_not_python_methods(self):
        for name in ["Done", "_Init", "GetNext", "AdvanceToNext", "GetCurrentKind"]:
            with self.subTest(name):
                self.assertFalse(hasattr(rl.CInfoBytesIter, name))


class KindFilterTest(unittest.TestCase):
    def test_class_and_function_filter(self):
        from duderuro import namefacts as nf
        kf = rl._kClassAndFunctionKindFilter
        self.assertIsInstance(kf, nf.CKindFilter)
        # (kind, accepted)
        for kind, accepted in [(nf.kClassKind, True), (nf.kFunctionKind, True), (nf.kFromImportKind, False),
                               (nf.kPlainEquivKind, False)]:
            with self.subTest(kind=kind):
                self.assertEqual(bool(kf.KindMatches(kind)), accepted)


class EndValueTest(unittest.TestCase):
    def test_end_value(self):
        e = rl.kExhaustedIterValue
        self.assertIsNotNone(e)
        self.assertIs(type(e), object)
        self.assertIs(rl.kExhaustedIterValue, e)
        self.assertIsNot(e, object())

    def test_classes_are_final(self):
        for cls in (rl.CInfoBytesIter, rl.CSingleResolvedIter, rl.CNestFactsIter):
            with self.subTest(cls.__name__), self.assertRaises(TypeError):
                type("Sub", (cls,), {})


if __name__ == "__main__":
    unittest.main()
