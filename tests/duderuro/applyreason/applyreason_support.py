"""What the applyreason suites share: the classes' fields as the module lays
them out, and a fresh interpreter for import-time behaviour."""
import inspect
import os
import subprocess
import sys

# Every class's own fields in layout order: (name, kind), kind one of
# "object", "flag", "size".
FIELDS = {
    "_COverloadGroup": [("overload_list", "object")],
    "_COverload": [
        ("def_single", "object"),
        ("def_unpacked", "object"),
        ("pos_arg_list", "object"),
        ("kw_arg_dict", "object"),
        ("has_kw_arg", "flag"),
        ("has_varargs_arg", "flag"),
        ("bound_self_arg", "object"),
        ("typevar_names_in_return_hint", "object"),
        ("type_hint_count", "size"),
        ("all_arg_typevar_names", "object"),
        ("any_slice_hint", "flag"),
        ("min_arg_count", "size"),
        ("max_arg_count", "size"),
        ("all_arg_list", "object"),
    ],
    "_CHintInfo": [
        ("term", "object"),
        ("resolved", "object"),
        ("is_slice", "flag"),
        ("typevar_names", "object"),
        ("details_set", "object"),
    ],
    "_CSingleOverloadArgData": [("arg_info", "object"), ("hint_info", "object")],
    "_CCallableMatchData": [
        ("_fCallableSupport", "object"),
        ("invoke_arg_list", "object"),
        ("invoke_kw_dict", "object"),
        ("invoke_args_unparsable", "flag"),
        ("value_list_for_invoke_arg", "object"),
        ("resolved_for_invoke_arg", "object"),
        ("per_overload_dict", "object"),
    ],
    "_CPerOverloadMatchData": [
        ("overload", "object"),
        ("find_overload_data", "object"),
        ("match_code", "size"),
        ("typevar_binding_dict", "object"),
    ],
    "CCallableSupport": [
        ("_fEngine", "object"),
        ("_fTypingSupportImpl", "object"),
        ("_fDetailsStore", "object"),
        ("_fLocCache", "object"),
        ("_fOverloadGroupCache", "object"),
        ("_fUnpackedDefInfoCache", "object"),
    ],
}

RECORDS = [name for name in FIELDS if name != "CCallableSupport"]
CLASSES = list(FIELDS)

# What a field of each kind reads before any initialiser ran.
BLANK = {"object": None, "flag": False, "size": 0}


def object_fields(name):
    return [field for field, kind in FIELDS[name] if kind == "object"]


def run_python(code, *flags, timeout=120):
    """Runs `code` in a fresh interpreter; the completed process."""
    return subprocess.run([sys.executable, *flags, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ), timeout=timeout)


def spelled(method):
    """A method's parameters after self, "=" marking a default and its value."""
    out = []
    for p in list(inspect.signature(method).parameters.values())[1:]:
        out.append(p.name if p.default is inspect.Parameter.empty else f"{p.name}={p.default!r}")
    return out


def details_store(callable_details=None, details=None):
    """A details store (a Python subclass of reasonnotes' CDetailsStore)
    answering GetCallableDetails and GetDetails from tables."""
    from duderuro import reasonnotes

    class Store(reasonnotes.CDetailsStore):
        def GetCallableDetails(self, def_single, ctx):
            return (callable_details or {}).get(def_single)

        def GetDetails(self, obj, ctx):
            return (details or {}).get(obj)

    return Store()


def callable_support(engine, store):
    """A CCallableSupport over `engine`, a typing support of its own (over an
    analysis manager whose factory only records connections) and `store`."""
    from analysis_fakes import FakeFactory
    from duderuro import applyreason, hintreason

    class Manager:
        fAnalysisFactory = FakeFactory()
        fInfoCache = None

    typing_support = hintreason.CTypingGenericSupport(engine, Manager())
    return applyreason.CCallableSupport(engine, typing_support, store)


def overload_of(def_single):
    """An overload standing for `def_single`."""
    from duderuro import applyreason, namefacts

    return applyreason._COverload(def_single, namefacts.UnpackDefInfoStr(def_single.ibytes), [], {}, False, False,
                                  None, None)
