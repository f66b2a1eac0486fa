"""CDeducer as the other inference modules call it: through its table (the
dcprobe module, built against the public header, stands for them). A Python
subclass's method is reached with every argument, defaults filled in; its
result is checked for the slots that have a result type; without one the
operation raises NotImplementedError with no text."""
import unittest

import dcprobe
from duderuro import deducer as d
from duderuro import namefacts as nmf
from duderuro import reasonloops as rl

A, B, C, D = object(), object(), object(), object()

# (operation, probe arguments after the engine, arguments the override
# receives). Optional values not given reach the override at their defaults.
CALLS = [
    ('NewContext', (), (-1.0, False, ())),
    ('NewContext', (2.5,), (2.5, False, ())),
    ('NewContext', (3.0, True, ('t',)), (3.0, True, ('t',))),
    ('Resolve', (A,), (A, None)),
    ('Resolve', (A, B), (A, B)),
    ('GetNestFacts', (A, B), (A, B, None, False)),
    ('GetNestFacts', (A, B, C, True), (A, B, C, True)),
    ('GetLocForNameInImportNamespace', ('m', A), ('m', A, None)),
    ('GetLocForNameInImportNamespace', ('m', A, B), ('m', A, B)),
    ('_GetInstanceScopeList', (A, B, C, D), (A, B, C, D)),
    ('_SingleResolvedInfo', (b'x', A, 's'), (b'x', A, 's', None, True)),
    ('_SingleResolvedInfo', (b'x', A, 's', B, False), (b'x', A, 's', B, False)),
    ('_PopPrefixesFromWithinTypeHint', (A, B), (A, B)),
    ('ReduceResolved', (A,), (A, False, False, None)),
    ('ReduceResolved', (A, True), (A, True, False, None)),
    ('ReduceResolved', (A, False, True, B), (A, False, True, B)),
    ('_TypeHintForResolved', (A, B, 's', C), (A, B, 's', C)),
    ('_ReplaceTypingConstructs', (A, B), (A, B)),
    ('LookupName', (A,), (A, None, False, True, False)),
    ('LookupName', (A, B, True), (A, B, True, True, False)),
    ('LookupName', (A, B, False, False, True), (A, B, False, False, True)),
    ('SingleResolvedIter', (b'i', A, 's'), (b'i', A, 's', None, None)),
    ('SingleResolvedIter', (b'i', A, 's', B, C), (b'i', A, 's', B, C)),
    ('SingleIterFromLookupResults', ([],), ([], None, None, True)),
    ('SingleIterFromLookupResults', ([], A, B, False), ([], A, B, False)),
    ('IsNameBuiltin', (A, B), (A, B)),
]

OPERATIONS = sorted({name for name, _, _ in CALLS})


def Recorder(name, calls, result=None):
    def method(self, *args):
        calls.append((name, args))
        return result
    method.__name__ = name
    return method


def EngineClass(calls, results=None):
    """A CDeducer subclass whose every engine operation records its
    arguments and returns its entry of `results` (None by default)."""
    results = results or {}
    body = {name: Recorder(name, calls, results.get(name)) for name in OPERATIONS}
    return type('RecordingEngine', (d.CDeducer,), body)


class AbstractTest(unittest.TestCase):
    def test_every_operation_raises_without_text(self):
        engine = d.CDeducer()
        for name, args, _ in CALLS:
            # None passes the faces' class checks (NewContext's numbers are converted).
            face_args = args if name == 'NewContext' else [None] * len(args)
            for how, call in (('table', lambda: getattr(dcprobe, name)(engine, *args)),
                              ('face', lambda: getattr(engine, name)(*face_args))):
                with self.subTest(name, how=how, args=args):
                    with self.assertRaises(NotImplementedError) as cm:
                        call()
                    self.assertEqual(cm.exception.args, ())

    def test_override_of_one_operation_leaves_the_others_abstract(self):
        seen = []

        class OnlyLookup(d.CDeducer):
            LookupName = Recorder('LookupName', seen, [])

        engine = OnlyLookup()
        self.assertEqual(dcprobe.LookupName(engine, A), [])
        self.assertEqual(seen, [('LookupName', (A, None, False, True, False))])
        with self.assertRaises(NotImplementedError):
            dcprobe.Resolve(engine, A)

    def test_python_face_checks_the_argument_count(self):
        cases = [
            ('Resolve', (), 'Resolve() takes at least 1 positional argument (0 given)'),
            ('Resolve', (A, B, C), 'Resolve() takes at most 2 positional arguments (3 given)'),
            ('_GetInstanceScopeList', (A,), '_GetInstanceScopeList() takes exactly 4 positional arguments (1 given)'),
            ('IsNameBuiltin', (A, B, C), 'IsNameBuiltin() takes exactly 2 positional arguments (3 given)'),
        ]
        for name, args, text in cases:
            with self.subTest(name, args=len(args)):
                with self.assertRaises(TypeError) as cm:
                    getattr(d.CDeducer(), name)(*args)
                self.assertEqual(str(cm.exception), text)


class FaceArgumentTest(unittest.TestCase):
    def test_argument_classes(self):
        e = d.CDeducer()
        ctx_cls = 'duderuro.reasonframe.CInferContext'
        fs_cls = 'duderuro.namefacts.CFullyScopedName'
        # (operation, arguments, parameter, expected class, given class)
        cases = [
            ('Resolve', ('x',), 'fully_scoped', fs_cls, 'str'),
            ('Resolve', (None, 3), 'ctx', ctx_cls, 'int'),
            ('GetNestFacts', (A, B, 'c'), 'ctx', ctx_cls, 'str'),
            ('GetLocForNameInImportNamespace', (b'os', A), 'mod_name', 'str', 'bytes'),
            ('_GetInstanceScopeList', (A, B, C, D), 'ctx', ctx_cls, 'object'),
            ('_SingleResolvedInfo', ('x', A, 's'), 'ibytes', 'bytes', 'str'),
            ('_PopPrefixesFromWithinTypeHint', (A, None), 'single', 'duderuro.namefacts.CSingleResolvedInfo',
             'object'),
            ('ReduceResolved', ([],), 'resolved', 'set', 'list'),
            ('ReduceResolved', (frozenset(),), 'resolved', 'set', 'frozenset'),
            ('_TypeHintForResolved', (set(), A, b's', None), 'scope', 'str', 'bytes'),
            ('_ReplaceTypingConstructs', ({1}, A), 'ctx', ctx_cls, 'object'),
            ('LookupName', (None, None, False, True, False), None, None, None),
            ('LookupName', (A,), 'fully_scoped', fs_cls, 'object'),
            ('SingleResolvedIter', (b'', A, 's', 'filter'), 'kind_filter', 'duderuro.namefacts.CKindFilter', 'str'),
            ('SingleResolvedIter', (bytearray(), A, 's'), 'compound_ibytes', 'bytes', 'bytearray'),
            ('SingleIterFromLookupResults', ((),), 'lookup_results', 'list', 'tuple'),
            ('SingleIterFromLookupResults', ([], 'any kind'), None, None, None),
            ('IsNameBuiltin', (1, None), 'term', fs_cls, 'int'),
        ]
        for name, args, param, expected, given in cases:
            with self.subTest(name, args=args):
                if param is None:
                    with self.assertRaises(NotImplementedError):
                        getattr(e, name)(*args)
                    continue
                with self.assertRaises(TypeError) as cm:
                    getattr(e, name)(*args)
                self.assertEqual(str(cm.exception), "Argument '%s' has incorrect type (expected %s, got %s)"
                                 % (param, expected, given))

    def test_subclasses_of_system_classes_pass(self):
        class Name(nmf.CFullyScopedName):
            pass

        class Filter(nmf.CKindFilter):
            pass

        name = Name.__new__(Name)
        for call in (lambda: d.CDeducer().Resolve(name), lambda: d.CDeducer().IsNameBuiltin(name, 'any'),
                     lambda: d.CDeducer().SingleResolvedIter(b'', A, 's', Filter.__new__(Filter))):
            with self.assertRaises(NotImplementedError):
                call()


class OverrideTest(unittest.TestCase):
    def test_override_gets_every_argument_with_defaults(self):
        for name, args, expected in CALLS:
            with self.subTest(name, args=args):
                calls = []
                engine = EngineClass(calls)()
                getattr(dcprobe, name)(engine, *args)
                self.assertEqual(calls, [(name, expected)])
                for got, want in zip(calls[0][1], expected):
                    self.assertIs(type(got), type(want))

    def test_override_on_the_instance_is_found(self):
        class Plain(d.CDeducer):
            pass

        engine = Plain()
        seen = []
        engine.Resolve = lambda *args: seen.append(args) or {1}
        self.assertEqual(dcprobe.Resolve(engine, A), {1})
        self.assertEqual(seen, [(A, None)])

    def test_slotted_subclass_is_found(self):
        class Slotted(d.CDeducer):
            __slots__ = ()

            def Resolve(self, fully_scoped, ctx):
                return {fully_scoped}

        self.assertEqual(dcprobe.Resolve(Slotted(), 'x'), {'x'})

    def test_super_call_raises_instead_of_recursing(self):
        class Chained(d.CDeducer):
            def Resolve(self, fully_scoped, ctx=None):
                return super().Resolve(fully_scoped, ctx)

        with self.assertRaises(NotImplementedError):
            dcprobe.Resolve(Chained(), None)

    def test_override_errors_reach_the_caller(self):
        class Failing(d.CDeducer):
            def Resolve(self, fully_scoped, ctx):
                raise KeyError(fully_scoped)

        with self.assertRaises(KeyError):
            dcprobe.Resolve(Failing(), 'x')


class ResultTest(unittest.TestCase):
    def Call(self, name, result):
        engine = EngineClass([], {name: result})()
        args = next(args for n, args, _ in CALLS if n == name)
        return getattr(dcprobe, name)(engine, *args)

    def test_checked_results(self):
        single = f'{nmf.CSingleResolvedInfo.__module__}.{nmf.CSingleResolvedInfo.__name__}'
        iterator = f'{rl.CSingleResolvedIter.__module__}.{rl.CSingleResolvedIter.__name__}'
        cases = [
            ('LookupName', (1,), 'Expected list, got tuple'),
            ('LookupName', {1}, 'Expected list, got set'),
            ('_GetInstanceScopeList', {}, 'Expected list, got dict'),
            ('ReduceResolved', [1], 'Expected set, got list'),
            ('ReduceResolved', frozenset(), 'Expected set, got frozenset'),
            ('_PopPrefixesFromWithinTypeHint', 3, 'Cannot convert int to ' + single),
            ('SingleResolvedIter', 'x', 'Cannot convert str to ' + iterator),
            ('SingleIterFromLookupResults', [], 'Cannot convert list to ' + iterator),
        ]
        for name, result, text in cases:
            with self.subTest(name, result=result):
                with self.assertRaises(TypeError) as cm:
                    self.Call(name, result)
                self.assertEqual(str(cm.exception), text)

    def test_accepted_results_pass_through(self):
        class ListChild(list):
            pass

        cases = [
            ('LookupName', None), ('LookupName', [1, 2]), ('_GetInstanceScopeList', []),
            ('ReduceResolved', None), ('ReduceResolved', {3}), ('_PopPrefixesFromWithinTypeHint', None),
            ('SingleResolvedIter', None), ('Resolve', (1,)), ('_TypeHintForResolved', b'int'),
            ('GetNestFacts', 'anything'),
        ]
        for name, result in cases:
            with self.subTest(name, result=result):
                self.assertIs(self.Call(name, result), result)
        with self.assertRaises(TypeError):
            self.Call('LookupName', ListChild())

    def test_builtin_test_takes_the_truth_value(self):
        class Bad:
            def __bool__(self):
                raise ZeroDivisionError

        for result, expected in (([1], True), ([], False), (None, False), ('x', True), (0, False)):
            with self.subTest(result=result):
                self.assertIs(self.Call('IsNameBuiltin', result), expected)
        with self.assertRaises(ZeroDivisionError):
            self.Call('IsNameBuiltin', Bad())


if __name__ == '__main__':
    unittest.main()
