"""_COverload's construction: the parameter list, the counts and the
type-variable names it works out from the records of one def, the refusal of
bad records, and the representations of the records."""
import sys
import unittest

from duderuro import applyreason as ar
from duderuro import namefacts as nf
from duderuro import srctools

OPTIMIZED_TOO = True

LOC = "file:///m.py"


def def_records(signature, return_hint):
    """The def's resolved record and unpacked info."""
    ibytes = nf.BuildDefInfoStr(nf.kFunctionPrefix, "f|0|", None, signature, return_hint, [])
    return nf.SingleResolvedInfo(ibytes, LOC, "", None), nf.UnpackDefInfoStr(ibytes, True)


def build(signature, return_hint=None, typevars=None, slices=(), bound_self=False):
    """The eight constructor arguments for a def, laid out the way the overload
    builder lays them out: `typevars` maps a parameter to the type variables
    of its hint, `slices` names the parameters hinted with slice, and with
    `bound_self` the first parameter is the bound self."""
    typevars = typevars or {}
    single, unpacked = def_records(signature, return_hint)
    records, has_varargs, has_kw = [], False, False
    for info in srctools.ParseDefArgs(signature):
        if info.prefix == "*":
            has_varargs = has_varargs or bool(info.name)
            continue
        if info.prefix == "**":
            has_kw = True
            continue
        if info.prefix is not None:
            continue
        hint = None
        if info.type_hint:
            names = typevars.get(info.name)
            hint = ar._CHintInfo(None, None, info.name in slices, list(names) if names else None)
        records.append(ar._CSingleOverloadArgData(info, hint))
    self_arg = records.pop(0) if bound_self else None
    pos = [r for r in records if not r.arg_info.kw_only]
    kw = {r.arg_info.name: r for r in records if not r.arg_info.pos_only}
    ret_names = set(typevars.get("return", ())) or None
    return (single, unpacked, pos, kw, has_varargs, has_kw, self_arg, ret_names), records, self_arg


def names(records):
    return [r.arg_info.name for r in records]


# (label, build arguments, expected: all_arg_list names, type_hint_count,
# min_arg_count, max_arg_count, all_arg_typevar_names, any_slice_hint)
CASES = [
    ("no parameters", dict(signature="()"), ([], 0, 0, 0, None, False)),
    ("only **kw", dict(signature="(**kw)"), ([], 0, 0, sys.maxsize, None, False)),
    ("only *args", dict(signature="(*args)"), ([], 0, 0, sys.maxsize, None, False)),
    ("hinted return only", dict(signature="()", return_hint="int"), ([], 1, 0, 0, None, False)),
    ("bound method", dict(signature="(self: S, x)", return_hint="int", typevars={"self": ["S"]}, bound_self=True),
     (["x"], 1, 1, 1, {"S"}, False)),
    ("every kind of parameter",
     dict(signature="(a, b: int = 1, *args, c: T, **kw)", return_hint="T", typevars={"c": ["T"], "return": ["T"]}),
     (["a", "b", "c"], 3, 2, sys.maxsize, {"T"}, False)),
    ("positional-only", dict(signature="(a, /, b)"), (["a", "b"], 0, 2, 2, None, False)),
    ("keyword-only with default", dict(signature="(a, *, k=2)"), (["a", "k"], 0, 1, 2, None, False)),
    ("defaults", dict(signature="(a=1, b=2)"), (["a", "b"], 0, 0, 2, None, False)),
    ("one type variable twice", dict(signature="(a: T, b: List[T])", typevars={"a": ["T"], "b": ["T"]}),
     (["a", "b"], 2, 2, 2, {"T"}, False)),
    ("two type variables", dict(signature="(a: Dict[K, V])", typevars={"a": ["K", "V"]}),
     (["a"], 1, 1, 1, {"K", "V"}, False)),
    ("return type variable only", dict(signature="(a)", return_hint="T", typevars={"return": ["T"]}),
     (["a"], 1, 1, 1, None, False)),
    ("slice hint", dict(signature="(s: slice, n: int)", slices=("s",)), (["s", "n"], 2, 2, 2, None, True)),
    ("bound self with a slice hint", dict(signature="(self: slice, x)", slices=("self",), bound_self=True),
     (["x"], 0, 1, 1, None, False)),
]


class OverloadTest(unittest.TestCase):
    def test_cases(self):
        for label, kwargs, expected in CASES:
            with self.subTest(label):
                args, _, _ = build(**kwargs)
                o = ar._COverload(*args)
                got = (names(o.all_arg_list), o.type_hint_count, o.min_arg_count, o.max_arg_count,
                       o.all_arg_typevar_names, o.any_slice_hint)
                self.assertEqual(got, expected)

    def test_arguments_are_stored(self):
        args, _, self_arg = build("(self, a, b: T = 1, *, c: T, **kw)", "T",
                                  typevars={"b": ["T"], "c": ["T"], "return": ["T"]}, bound_self=True)
        o = ar._COverload(*args)
        single, unpacked, pos, kw, has_varargs, has_kw, bound, ret_names = args
        self.assertIs(o.def_single, single)
        self.assertIs(o.def_unpacked, unpacked)
        self.assertIs(o.pos_arg_list, pos)
        self.assertIs(o.kw_arg_dict, kw)
        self.assertIs(o.has_varargs_arg, False)
        self.assertIs(o.has_kw_arg, True)
        self.assertIs(o.bound_self_arg, self_arg)
        self.assertIs(o.typevar_names_in_return_hint, ret_names)
        self.assertEqual(ret_names, {"T"})

    def test_records_are_shared_not_copied(self):
        args, records, _ = build("(a, /, b, *, c)")
        o = ar._COverload(*args)
        a, b, c = records
        self.assertEqual([id(r) for r in o.all_arg_list], [id(a), id(b), id(c)])
        self.assertIs(o.kw_arg_dict["b"], o.all_arg_list[1])
        self.assertIsNot(o.all_arg_list, o.pos_arg_list)

    def test_hint_name_lists_are_not_changed(self):
        args, records, _ = build("(a: T, b: U)", typevars={"a": ["T"], "b": ["U"]})
        o = ar._COverload(*args)
        self.assertEqual(o.all_arg_typevar_names, {"T", "U"})
        self.assertEqual([r.hint_info.typevar_names for r in records], [["T"], ["U"]])

    def test_flags_by_truth_value(self):
        args, _, _ = build("(a)")
        args = list(args)
        args[4], args[5] = "yes", 0
        o = ar._COverload(*args)
        self.assertIs(o.has_varargs_arg, True)
        self.assertIs(o.has_kw_arg, False)
        self.assertEqual(o.max_arg_count, sys.maxsize)

    def test_keywords(self):
        args, _, _ = build("(a, *rest)")
        keys = ["def_single", "def_unpacked", "pos_arg_list", "kw_arg_dict", "has_varargs_arg", "has_kw_arg",
                "bound_self_arg", "typevar_names_in_return_hint"]
        o = ar._COverload(**dict(zip(keys, args)))
        self.assertIs(o.has_varargs_arg, True)
        self.assertIs(o.has_kw_arg, False)


class BadOverloadTest(unittest.TestCase):
    def test_none_entries_are_refused_or_skipped(self):
        # With assertions on a None entry is refused; without, it is skipped.
        args, records, _ = build("(a, *, k)")
        single = args[0]
        cases = [
            ("pos_arg_list", 2, [None, records[0], None]),
            ("kw_arg_dict", 3, {"a": records[0], "b": None, "k": records[1]}),
        ]
        for name, index, value in cases:
            with self.subTest(name):
                bad = list(args)
                bad[index] = value
                if __debug__:
                    with self.assertRaises(AssertionError) as raised:
                        ar._COverload(*bad)
                    self.assertEqual(str(raised.exception), f"def_single={single!r} {name}={value!r}")
                else:
                    o = ar._COverload(*bad)
                    self.assertEqual(names(o.all_arg_list), ["a", "k"])
                    self.assertEqual((o.min_arg_count, o.max_arg_count), (2, 2))

    def test_wrong_types(self):
        args, records, _ = build("(a)")
        # (argument index, value, exception, start of its text)
        cases = [
            (0, "f", TypeError, "Argument 'def_single' has incorrect type"),
            (1, records[0], TypeError, "Argument 'def_unpacked' has incorrect type"),
            (2, tuple(records), TypeError, "Argument 'pos_arg_list' has incorrect type"),
            (3, list(records), TypeError, "Argument 'kw_arg_dict' has incorrect type"),
            (6, records[0].arg_info, TypeError, "Argument 'bound_self_arg' has incorrect type"),
            (7, frozenset(), TypeError, "Argument 'typevar_names_in_return_hint' has incorrect type"),
            (2, [5], TypeError, "Cannot convert int to duderuro.applyreason._CSingleOverloadArgData"),
            (3, {"a": "a"}, TypeError, "Cannot convert str to duderuro.applyreason._CSingleOverloadArgData"),
            (2, None, TypeError, "'NoneType' object is not iterable"),
            (3, None, TypeError, "'NoneType' object is not iterable"),
            (1, None, AttributeError, "'NoneType' object has no attribute 'return_hint'"),
            (2, [ar._CSingleOverloadArgData(None, None)], AttributeError,
             "'NoneType' object has no attribute 'type_hint'"),
            (3, {"a": ar._CSingleOverloadArgData(None, None)}, AttributeError,
             "'NoneType' object has no attribute 'kw_only'"),
        ]
        for index, value, exc, text in cases:
            with self.subTest(index=index, value=value):
                bad = list(args)
                bad[index] = value
                with self.assertRaises(exc) as raised:
                    ar._COverload(*bad)
                self.assertTrue(str(raised.exception).startswith(text), str(raised.exception))

    def test_failed_construction_leaves_a_blank_record(self):
        args, _, _ = build("(a)")
        bad = list(args)
        bad[2] = [7]
        o = ar._COverload.__new__(ar._COverload)
        with self.assertRaises(TypeError):
            o.__init__(*bad)
        self.assertIsNone(o.def_single)
        self.assertIsNone(o.all_arg_list)
        self.assertEqual(o.max_arg_count, 0)


class ReprTest(unittest.TestCase):
    def test_representations(self):
        args, records, _ = build("(a: int)")
        single = args[0]
        info = records[0].arg_info
        term = nf.FullyScopedName(LOC, "f", "T")
        hint = ar._CHintInfo(term, {single}, True, ["T"])
        cases = [
            (ar._COverloadGroup([]), "_COverloadGroup([])"),
            (ar._COverloadGroup(None), "_COverloadGroup(None)"),
            (ar._COverload(*args), f"_COverload({single!r})"),
            (ar._CHintInfo(None, None, False, None),
             "_CHintInfo(None, resolved=None, is_slice=False, typevar_names=None, details_set=None)"),
            (hint, f"_CHintInfo({term!r}, resolved={{{single!r}}}, is_slice=True, typevar_names=['T'], "
                   "details_set=None)"),
            (ar._CSingleOverloadArgData(info, hint), f"_CSingleOverloadArgData({info!r}, hint_info={hint!r})"),
            (ar._CSingleOverloadArgData(None, None), "_CSingleOverloadArgData(None, hint_info=None)"),
        ]
        for obj, text in cases:
            with self.subTest(text):
                self.assertEqual(repr(obj), text)
        group = ar._COverloadGroup([ar._COverload(*args)])
        self.assertEqual(repr(group), f"_COverloadGroup([_COverload({single!r})])")

    def test_self_holding_record(self):
        group = ar._COverloadGroup([])
        group.overload_list.append(group)
        self.assertEqual(repr(group), "_COverloadGroup([_COverloadGroup([...])])")


if __name__ == "__main__":
    unittest.main()
