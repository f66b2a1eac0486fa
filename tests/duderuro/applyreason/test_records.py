"""The call-resolution classes as runtime objects: the fields of a new object,
read-only properties, finality, no attribute dictionary or weak references,
what the collector visits and collects, and the constructors' argument
checks."""
import gc
import re
import unittest
import weakref

from duderuro import applyreason as ar
from duderuro import deducer, hintreason, namefacts, recencymap, reasonframe, reasonnotes, sitememo, srctools
from trelbase import destroyable

from applyreason_support import BLANK, CLASSES, FIELDS, RECORDS, object_fields, spelled

OPTIMIZED_TOO = True


def blank(name):
    cls = getattr(ar, name)
    return cls.__new__(cls)


class Sentinel:
    """Weakly referenceable: its death shows that a cycle holding it was collected."""


def arg_info(text):
    """The CArgTextInfo of the first parameter of a def's parameter text."""
    return srctools.ParseDefArgs(text)[0]


class BlankObjectTest(unittest.TestCase):
    def test_every_field_reads_its_blank_value(self):
        for name in CLASSES:
            obj = blank(name)
            for field, kind in FIELDS[name]:
                with self.subTest(cls=name, field=field):
                    value = getattr(obj, field)
                    self.assertIs(type(value), type(BLANK[kind]))
                    self.assertEqual(value, BLANK[kind])

    def test_blank_match_code_is_unknown(self):
        self.assertEqual(blank("_CPerOverloadMatchData").match_code, ar.kUnknownIfMatches)

    def test_fields_are_properties_without_doc(self):
        for name in CLASSES:
            cls = getattr(ar, name)
            for field, _ in FIELDS[name]:
                with self.subTest(cls=name, field=field):
                    descr = cls.__dict__[field]
                    self.assertIsNone(descr.__doc__)


class ReadOnlyTest(unittest.TestCase):
    def test_no_field_can_be_assigned_or_deleted(self):
        for name in CLASSES:
            obj = blank(name)
            for field, kind in FIELDS[name]:
                with self.subTest(cls=name, field=field):
                    with self.assertRaises(AttributeError):
                        setattr(obj, field, BLANK[kind])
                    with self.assertRaises(AttributeError):
                        delattr(obj, field)
                    self.assertEqual(getattr(obj, field), BLANK[kind])

    def test_no_other_attribute_can_be_added(self):
        for name in CLASSES:
            with self.subTest(cls=name):
                obj = blank(name)
                with self.assertRaises(AttributeError):
                    obj.extra = 1
                self.assertFalse(hasattr(obj, "__dict__"))

    def test_no_weak_reference(self):
        for name in CLASSES:
            with self.subTest(cls=name):
                with self.assertRaises(TypeError):
                    weakref.ref(blank(name))


class FinalTest(unittest.TestCase):
    def test_no_class_can_be_derived(self):
        for name in CLASSES:
            with self.subTest(cls=name):
                with self.assertRaises(TypeError):
                    type("Derived", (getattr(ar, name),), {})

    def test_callable_support_derives_from_destroyable(self):
        self.assertTrue(issubclass(ar.CCallableSupport, destroyable.CDestroyable))
        for name in RECORDS:
            with self.subTest(cls=name):
                self.assertEqual(getattr(ar, name).__bases__, (object,))


# Records with a cycle through one of their fields, each holding a sentinel:
# (description, builder returning the record).
def group_in_its_list(s):
    g = ar._COverloadGroup([])
    g.overload_list.extend([g, s])
    return g


def hint_in_its_names(s):
    names = []
    h = ar._CHintInfo(None, None, False, names)
    names.extend([h, s])
    return h


def hint_in_its_resolved(s):
    resolved = set()
    h = ar._CHintInfo(None, resolved, True, None)
    resolved.update([h, s])
    return h


def arg_through_its_hint(s):
    names = [s]
    a = ar._CSingleOverloadArgData(None, ar._CHintInfo(None, None, False, names))
    names.append(a)
    return a


def per_overload_in_call_state(s):
    call = ar._CCallableMatchData(None)
    per = ar._CPerOverloadMatchData(None, call)
    call.per_overload_dict[s] = per
    return per


def call_state_in_its_values(s):
    call = ar._CCallableMatchData(None)
    call.value_list_for_invoke_arg["x"] = [call, s]
    call.resolved_for_invoke_arg["y"] = {call}
    return call


def per_overload_in_its_bindings(s):
    per = ar._CPerOverloadMatchData(None, None)
    per.typevar_binding_dict.update(T=per, S=s)
    return per


def support_in_its_cache(s):
    support = ar.CCallableSupport(None, None, None)
    support._fUnpackedDefInfoCache.Set(s, support)
    return support


CYCLES = [
    ("overload group", group_in_its_list),
    ("hint typevar names", hint_in_its_names),
    ("hint resolved set", hint_in_its_resolved),
    ("parameter and its hint", arg_through_its_hint),
    ("per-overload state in the call state", per_overload_in_call_state),
    ("call state in its own dicts", call_state_in_its_values),
    ("per-overload bindings", per_overload_in_its_bindings),
    ("callable support in its definition cache", support_in_its_cache),
]


class CollectionTest(unittest.TestCase):
    def setUp(self):
        gc.collect()
        gc.disable()
        self.addCleanup(gc.enable)

    def test_cycles_through_fields_are_collected(self):
        for label, build in CYCLES:
            with self.subTest(label):
                s = Sentinel()
                alive = weakref.ref(s)
                build(s)
                del s
                self.assertIsNotNone(alive(), "not a cycle: freed without the collector")
                gc.collect()
                self.assertIsNone(alive())

    def test_collector_visits_object_fields_in_order(self):
        call = ar._CCallableMatchData(None)
        hint = ar._CHintInfo(None, set(), True, ["T"])
        made = {
            "_COverloadGroup": ar._COverloadGroup([]),
            "_CHintInfo": hint,
            "_CSingleOverloadArgData": ar._CSingleOverloadArgData(None, hint),
            "_CCallableMatchData": call,
            "_CPerOverloadMatchData": ar._CPerOverloadMatchData(None, call),
        }
        for name in RECORDS:
            for obj in (blank(name), made.get(name)):
                if obj is None:
                    continue
                with self.subTest(cls=name, blank=obj is not made.get(name)):
                    expected = [getattr(obj, f) for f in object_fields(name)]
                    got = gc.get_referents(obj)
                    self.assertEqual([id(x) for x in got], [id(type(obj))] + [id(x) for x in expected])

    def test_callable_support_visits_base_fields_first(self):
        base = destroyable.CDestroyable()
        for label, support in (("made", ar.CCallableSupport(None, None, None)), ("blank", blank("CCallableSupport"))):
            with self.subTest(label):
                fields = [getattr(support, f) for f in object_fields("CCallableSupport")]
                got = gc.get_referents(support)
                self.assertEqual(len(got), len(gc.get_referents(base)) + len(fields))
                self.assertIs(got[0], type(support))
                self.assertEqual([id(x) for x in got[-len(fields):]], [id(x) for x in fields])


class ConstructorTest(unittest.TestCase):
    def test_wrong_argument_types(self):
        # (class, arguments, parameter named in the error)
        cases = [
            ("_COverloadGroup", ("x",), "overload_list"),
            ("_COverloadGroup", ((),), "overload_list"),
            ("_CHintInfo", ("int", None, False, None), "term"),
            ("_CHintInfo", (None, frozenset(), False, None), "resolved"),
            ("_CHintInfo", (None, [], False, None), "resolved"),
            ("_CHintInfo", (None, None, False, ("T",)), "typevar_names"),
            ("_CSingleOverloadArgData", ("a", None), "arg_info"),
            ("_CSingleOverloadArgData", (None, ar._COverloadGroup(None)), "hint_info"),
            ("_CCallableMatchData", (ar._CCallableMatchData(None),), "callable_support"),
            ("_CPerOverloadMatchData", (ar._COverloadGroup(None), None), "overload"),
            ("_CPerOverloadMatchData", (None, ar.CCallableSupport.__new__(ar.CCallableSupport)), "find_overload_data"),
            ("CCallableSupport", (1, None, None), "engine"),
            ("CCallableSupport", (None, "typing", None), "typing_support"),
            ("CCallableSupport", (None, None, {}), "details_store"),
        ]
        for name, args, param in cases:
            with self.subTest(cls=name, param=param):
                with self.assertRaisesRegex(TypeError, rf"^Argument '{param}' has incorrect type \(expected "):
                    getattr(ar, name)(*args)

    def test_argument_counts(self):
        # (class, number of parameters)
        counts = [("_COverloadGroup", 1), ("_COverload", 8), ("_CHintInfo", 4), ("_CSingleOverloadArgData", 2),
                  ("_CCallableMatchData", 1), ("_CPerOverloadMatchData", 2), ("CCallableSupport", 3)]
        for name, n in counts:
            cls = getattr(ar, name)
            for wrong in (n - 1, n + 1):
                with self.subTest(cls=name, given=wrong):
                    with self.assertRaises(TypeError):
                        cls(*([None] * wrong))

    def test_records_store_their_arguments(self):
        term = namefacts.FullyScopedName("file:///m.py", "f", "T")
        resolved, names = set(), ["T"]
        hint = ar._CHintInfo(term, resolved, 1, names)
        self.assertIs(hint.term, term)
        self.assertIs(hint.resolved, resolved)
        self.assertIs(hint.is_slice, True)
        self.assertIs(hint.typevar_names, names)
        self.assertIsNone(hint.details_set)
        self.assertIs(ar._CHintInfo(None, None, "", None).is_slice, False)

        info = arg_info("(a: T)")
        arg = ar._CSingleOverloadArgData(info, hint)
        self.assertIs(arg.arg_info, info)
        self.assertIs(arg.hint_info, hint)

        overloads = []
        self.assertIs(ar._COverloadGroup(overloads).overload_list, overloads)
        self.assertIsNone(ar._COverloadGroup(overload_list=None).overload_list)

    def test_call_state_starts_empty(self):
        support = ar.CCallableSupport(None, None, None)
        call = ar._CCallableMatchData(callable_support=support)
        self.assertIs(call._fCallableSupport, support)
        self.assertIsNone(call.invoke_arg_list)
        self.assertIsNone(call.invoke_kw_dict)
        self.assertIs(call.invoke_args_unparsable, False)
        dicts = [call.value_list_for_invoke_arg, call.resolved_for_invoke_arg, call.per_overload_dict]
        self.assertEqual(dicts, [{}, {}, {}])
        self.assertEqual(len({id(d) for d in dicts}), 3)
        other = ar._CCallableMatchData(None)
        self.assertIsNot(other.per_overload_dict, call.per_overload_dict)

        per = ar._CPerOverloadMatchData(None, call)
        self.assertIsNone(per.overload)
        self.assertIs(per.find_overload_data, call)
        self.assertEqual(per.match_code, ar.kUnknownIfMatches)
        self.assertEqual(per.typevar_binding_dict, {})
        self.assertIsNot(ar._CPerOverloadMatchData(None, call).typevar_binding_dict, per.typevar_binding_dict)

    def test_callable_support_without_engine(self):
        support = ar.CCallableSupport(None, None, None)
        self.assertIsNone(support._fEngine)
        self.assertIsNone(support._fTypingSupportImpl)
        self.assertIsNone(support._fDetailsStore)
        self.assertIsNone(support._fLocCache)
        self.assertIsInstance(support._fOverloadGroupCache, reasonframe.CContextAwareCache)
        self.assertIsInstance(support._fUnpackedDefInfoCache, recencymap.CRecencyMap)
        self.assertEqual(support._fUnpackedDefInfoCache._fMaxLength, 10000)
        self.assertIsNot(ar.CCallableSupport(None, None, None)._fOverloadGroupCache, support._fOverloadGroupCache)

    def test_callable_support_takes_the_engines_memo(self):
        def engine(loc_cache):
            cls = type("Engine", (deducer.CDeducer,), {"_fLocCache": loc_cache})
            return cls.__new__(cls)

        memo = sitememo.CSiteMemo.__new__(sitememo.CSiteMemo)
        typing_support = hintreason.CTypingGenericSupport.__new__(hintreason.CTypingGenericSupport)
        store = reasonnotes.CDetailsStore.__new__(reasonnotes.CDetailsStore)
        with_memo = engine(memo)
        support = ar.CCallableSupport(with_memo, typing_support, details_store=store)
        self.assertIs(support._fEngine, with_memo)
        self.assertIs(support._fLocCache, memo)
        self.assertIs(support._fTypingSupportImpl, typing_support)
        self.assertIs(support._fDetailsStore, store)
        self.assertIsNone(ar.CCallableSupport(engine(None), None, None)._fLocCache)
        self.assertIsNone(ar.CCallableSupport(deducer.CDeducer.__new__(deducer.CDeducer), None, None)._fLocCache)
        with self.assertRaises(TypeError) as raised:
            ar.CCallableSupport(engine("memo"), None, None)
        self.assertEqual(str(raised.exception), "Expected duderuro.sitememo.CSiteMemo, got str")

    def test_destroy_is_the_base_operation(self):
        support = ar.CCallableSupport(None, None, None)
        seen = []
        support.connect("destroy", lambda *args: seen.append(args))
        self.assertFalse(support.destroyed())
        support.destroy()
        self.assertTrue(support.destroyed())
        self.assertEqual(len(seen), 1)

    def test_clear_empties_both_caches(self):
        support = ar.CCallableSupport(None, None, None)
        defs = support._fUnpackedDefInfoCache
        defs.Set("k", 1)
        groups = support._fOverloadGroupCache
        self.assertIsNone(support.Clear())
        self.assertEqual(len(defs), 0)
        self.assertIs(support._fUnpackedDefInfoCache, defs)
        self.assertIs(support._fOverloadGroupCache, groups)

    def test_clear_of_a_blank_support_raises(self):
        with self.assertRaisesRegex(AttributeError, "'NoneType' object has no attribute 'Clear'"):
            blank("CCallableSupport").Clear()


class HintRecordCheckTest(unittest.TestCase):
    """A parameter whose text carries a hint comes with its hint record, when
    assertions are on."""

    def test_hint_text_needs_a_hint_record(self):
        # (parameter text, hint record given, accepted with assertions on)
        cases = [
            ("(a: int)", False, False),
            ("(a: int)", True, True),
            ("(a)", False, True),
            ("(a = 1)", False, True),
        ]
        for text, with_hint, accepted in cases:
            with self.subTest(text=text, with_hint=with_hint):
                hint = ar._CHintInfo(None, None, False, None) if with_hint else None
                if accepted or not __debug__:
                    arg = ar._CSingleOverloadArgData(arg_info(text), hint)
                    self.assertIs(arg.hint_info, hint)
                else:
                    with self.assertRaises(AssertionError) as raised:
                        ar._CSingleOverloadArgData(arg_info(text), hint)
                    self.assertEqual(raised.exception.args, ())


# old code, then the code added: the code that results.
FOLD = {
    0: {0: 0, 1: 1, 2: 2, 3: 3},
    1: {0: 1, 1: 1, 2: 2, 3: 3},
    2: {0: 2, 1: 2, 2: 2, 3: 3},
    3: {0: 3, 1: 3, 2: 3, 3: 3},
}


def per_overload_at(code):
    per = ar._CPerOverloadMatchData(None, None)
    if code:
        per.AddArgMatchCode(code, None, None)
    return per


class MatchCodeTest(unittest.TestCase):
    def test_each_code_folded_into_each_state(self):
        for old, row in FOLD.items():
            for added, expected in row.items():
                with self.subTest(old=old, added=added):
                    per = per_overload_at(old)
                    self.assertEqual(per.match_code, old)
                    self.assertIsNone(per.AddArgMatchCode(added, None, None))
                    self.assertEqual(per.match_code, expected)

    def test_sequences_of_verdicts(self):
        cases = [
            ([ar.kMatches, ar.kCouldMatches, ar.kMatches], ar.kCouldMatches),
            ([ar.kMatches, ar.kCouldMatches, ar.kMatches, ar.kDoesNotMatch, ar.kCouldMatches], ar.kDoesNotMatch),
            ([ar.kUnknownIfMatches] * 3, ar.kUnknownIfMatches),
            ([ar.kUnknownIfMatches, ar.kMatches, ar.kUnknownIfMatches], ar.kMatches),
            ([], ar.kUnknownIfMatches),
        ]
        for codes, expected in cases:
            with self.subTest(codes=codes):
                per = ar._CPerOverloadMatchData(None, None)
                for code in codes:
                    per.AddArgMatchCode(match_code=code, overload_arg=None, invoke_arg=None)
                self.assertEqual(per.match_code, expected)

    def test_unknown_codes_raise_and_change_nothing(self):
        for code in (-1, 4, 7, -2, 1 << 40):
            with self.subTest(code=code):
                per = per_overload_at(ar.kMatches)
                with self.assertRaises(ValueError) as raised:
                    per.AddArgMatchCode(code, None, None)
                self.assertEqual(str(raised.exception), f"Unknown match code value: match_code={code}")
                self.assertEqual(per.match_code, ar.kMatches)

    def test_bad_arguments(self):
        hint = ar._CHintInfo(None, None, False, None)
        arg = ar._CSingleOverloadArgData(None, hint)
        info = srctools.ParseInvokeArgs("(x)")[0]
        cases = [
            ((1 << 70, None, None), OverflowError, None),
            (("1", None, None), TypeError, None),
            ((1, hint, None), TypeError, "overload_arg"),
            ((1, None, arg), TypeError, "invoke_arg"),
        ]
        for args, exc, param in cases:
            with self.subTest(args=args):
                per = ar._CPerOverloadMatchData(None, None)
                with self.assertRaises(exc) as raised:
                    per.AddArgMatchCode(*args)
                if param:
                    self.assertRegex(str(raised.exception), rf"^Argument '{param}' has incorrect type")
                self.assertEqual(per.match_code, ar.kUnknownIfMatches)
        per = ar._CPerOverloadMatchData(None, None)
        per.AddArgMatchCode(ar.kCouldMatches, arg, info)
        self.assertEqual(per.match_code, ar.kCouldMatches)


# Each Python-callable method of the records: its parameters, "=" marking a
# default and its value.
RECORD_METHODS = {
    "_CHintInfo": {"GetDetailsSet": ["details_store", "ctx"]},
    "_CCallableMatchData": {
        "GetPerOverloadData": ["overload", "create=True"],
        "SliceArgsMatch": ["overload", "ctx"],
        "_ResolveInvokeArg": ["invoke_arg", "ctx"],
        "_IsInvokeArgSlice": ["invoke_arg", "ctx"],
    },
    "_CPerOverloadMatchData": {
        "GetArgPairs": [],
        "AddArgMatchCode": ["match_code", "overload_arg", "invoke_arg"],
    },
}


class RecordMethodsTest(unittest.TestCase):
    def test_methods_and_parameters(self):
        for name, methods in RECORD_METHODS.items():
            cls = getattr(ar, name)
            own = sorted(n for n, v in vars(cls).items() if callable(v) and not n.startswith("__"))
            self.assertEqual(own, sorted(methods), name)
            for method, params in methods.items():
                with self.subTest(cls=name, method=method):
                    self.assertEqual(spelled(getattr(cls, method)), params)

    def test_one_argument_too_many_is_refused(self):
        for name, methods in RECORD_METHODS.items():
            obj = blank(name)
            for method, params in methods.items():
                with self.subTest(cls=name, method=method):
                    with self.assertRaisesRegex(TypeError, re.escape(method)):
                        getattr(obj, method)(*([None] * (len(params) + 1)))


if __name__ == "__main__":
    unittest.main()
