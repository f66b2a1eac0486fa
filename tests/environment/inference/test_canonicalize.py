"""CResolvedReducer over a fake engine: which records stay, what hints give
way to, typing's containers as the builtins classes, and bad input."""
import unittest

from duderuro import canonicalize
from inference_support import BUILTINS, SRC, TYPING, EnvironmentTestCase, FakeEngine, cls, inst, single


def reduce(resolved, engine=None, keep_hints=False, keep_any=False, ctx=None):
    reducer = canonicalize.ResolvedReducer(engine or FakeEngine(), keep_hints, keep_any)
    return reducer.ReduceResolved(resolved, ctx)


class KindsTest(EnvironmentTestCase):

    def test_records_stay_or_go_by_kind(self):
        kept = [cls('A|0|'), inst('A|0|'), single(b':dA|0|.f|0|(a)'), single(b':mA|0|.g|0|(self)', scope='A|0|'),
                single(b':UA|0|.h|0|(self)', scope='A|0|'), single(b':DA|0|.<def>'),
                single(b':M'), single(b':tint 3')]
        dropped = [single(b':n0'), single(b':g'), single(b':pos'), single(b':fos.path'), single(b':a0'),
                   single(b':l'), single(b':bint'), single(b':Ox + 1'), single(b':PT'), single(b'x.y'),
                   single(b':G'), single(b':o')]
        for record in kept + dropped:
            with self.subTest(ibytes=record.ibytes):
                self.assertEqual(reduce({record}), {record} if record in kept else set())
        self.assertEqual(reduce(set(kept + dropped)), set(kept))

    def test_the_given_set_is_left_as_it_was(self):
        given = {cls('A|0|'), single(b':n0')}
        before = set(given)
        result = reduce(given)
        self.assertEqual(given, before)
        self.assertIsNot(result, given)
        self.assertIs(type(result), set)

    def test_none_gives_a_new_empty_set(self):
        self.assertEqual(reduce(None), set())


class HintsTest(EnvironmentTestCase):

    def test_a_hint_gives_way_to_what_its_text_resolves_to_as_a_hint(self):
        hint = single(b':yC', scope='A|0|')
        engine = FakeEngine({'C': {inst('C|0|'), single(b':n0')}})
        ctx = object()
        self.assertEqual(reduce({hint}, engine, ctx=ctx), {inst('C|0|')})
        self.assertEqual(engine.calls, [('C', True, SRC, 'A|0|', ctx)])

    def test_hints_resolving_to_nothing_leave_nothing(self):
        for kind in (b':y', b':Y'):
            engine = FakeEngine()
            with self.subTest(kind=kind):
                self.assertEqual(reduce({single(kind + b'Missing')}, engine), set())
                self.assertEqual([c[0] for c in engine.calls], ['Missing'])

    def test_keep_any_keeps_a_hint_that_resolves_to_any(self):
        any_hint, int_hint = single(b':yAny'), single(b':yint')
        any_cls = cls('Any|0|', TYPING)
        engine = FakeEngine({'Any': {any_cls}, 'int': {inst('int|0|', BUILTINS)}})
        cases = [
            (False, {any_hint}, {any_cls}),
            (True, {any_hint}, {any_cls, any_hint}),
            (True, {int_hint}, {inst('int|0|', BUILTINS)}),
        ]
        for keep_any, given, expected in cases:
            with self.subTest(keep_any=keep_any, given=given):
                self.assertEqual(reduce(given, engine, keep_any=keep_any), expected)

    def test_a_class_named_any_outside_typing_is_not_any(self):
        hint = single(b':yAny')
        mine = cls('Any|0|', SRC)
        self.assertEqual(reduce({hint}, FakeEngine({'Any': {mine}}), keep_any=True), {mine})

    def test_keep_hints_is_only_kept(self):
        hint = single(b':yC')
        engine = FakeEngine({'C': {cls('C|0|')}})
        reducer = canonicalize.ResolvedReducer(engine, True, False)
        self.assertEqual((reducer.fKeepHints, reducer.fKeepAny, reducer.fEngine), (True, False, engine))
        self.assertEqual(reducer.ReduceResolved({hint}, None), {cls('C|0|')})
        other = canonicalize.CResolvedReducer(engine, keep_any=True)
        self.assertEqual((other.fKeepHints, other.fKeepAny), (False, True))

    def test_an_error_of_the_engine_propagates(self):
        engine = FakeEngine(error=KeyError('boom'))
        with self.assertRaises(KeyError):
            reduce({single(b':yC')}, engine)


class TypingContainersTest(EnvironmentTestCase):

    def test_typing_containers_come_back_as_the_builtins_classes(self):
        cases = [
            (cls('Dict|0|', TYPING), cls('dict|0|', BUILTINS)),
            (cls('List|0|', TYPING), cls('list|0|', BUILTINS)),
            (cls('Tuple|0|', TYPING), cls('tuple|0|', BUILTINS)),
            (cls('Set|0|', TYPING), cls('set|0|', BUILTINS)),
            (inst('List|0|', TYPING), inst('list|0|', BUILTINS)),
            (cls('Dict|0|[str, int]', TYPING), cls('dict|0|[str, int]', BUILTINS)),
            (cls('List|0|', SRC), cls('List|0|', SRC)),
            (cls('FrozenSet|0|', TYPING), cls('FrozenSet|0|', TYPING)),
            (cls('Outer|0|.List|0|', TYPING), cls('Outer|0|.List|0|', TYPING)),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                self.assertEqual(reduce({given}), {expected})

    def test_a_hint_resolving_to_a_typing_container_gives_the_builtins_one(self):
        engine = FakeEngine({'List[int]': {inst('List|0|[int]', TYPING)}})
        self.assertEqual(reduce({single(b':yList[int]')}, engine), {inst('list|0|[int]', BUILTINS)})


class WithoutEnvironmentTest(unittest.TestCase):

    def test_without_a_memo_records_stay_as_they_are(self):
        given = {cls('List|0|', TYPING), inst('A|0|')}
        self.assertEqual(reduce(given), given)


class BadInputTest(unittest.TestCase):

    def test_wrong_types_raise_type_error(self):
        reducer = canonicalize.ResolvedReducer(FakeEngine(), False, False)
        bad = [
            ('a list', lambda: reducer.ReduceResolved([cls('A|0|')], None)),
            ('a frozenset', lambda: reducer.ReduceResolved(frozenset(), None)),
            ('a member that is no record', lambda: reducer.ReduceResolved({1}, None)),
            ('an answer member that is no record', lambda: canonicalize.ResolvedReducer(
                FakeEngine({'C': {'x'}}), False, False).ReduceResolved({single(b':yC')}, None)),
            ('no engine arguments', lambda: canonicalize.ResolvedReducer()),
        ]
        for what, call in bad:
            with self.subTest(what):
                self.assertRaises(TypeError, call)

    def test_an_answer_that_is_not_iterable_raises_type_error(self):
        class Engine:
            def Resolve(self, term, ctx):
                return 3
        with self.assertRaises(TypeError):
            reduce({single(b':yC')}, Engine())


if __name__ == '__main__':
    unittest.main()
