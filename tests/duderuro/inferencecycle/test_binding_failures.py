"""A member of the inference cycle whose binding of a neighbour is broken
fails to import with the binding's own error text and the traceback entry
"init duderuro.<member>", and imports once the binding is mended: then the
whole cycle is complete, no member holding the failed one. The
neighbours are reasonloops and reasonframe, the members the others bind
(they bind no member themselves); each case breaks one class or one entry
of their native tables in a fresh interpreter."""
import json
import unittest

from inferencecycle_support import BREAK_HELPERS, CLASSES, MEMBERS, complete_cycle_check, run_python

RUN_CASE = """
import importlib, json, sys, traceback, warnings
import duderuro.reasonloops as loops
import duderuro.reasonframe as frame
member = {member!r}
{setup}
result = {{"error": None, "text": None, "init_entries": [], "expected": expected}}
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    try:
        importlib.import_module("duderuro." + member)
    except Exception as e:
        result["error"] = type(e).__name__
        result["text"] = str(e)
        result["init_entries"] = [f.name for f in traceback.extract_tb(e.__traceback__) if f.name.startswith("init ")]
        result["left_registered"] = "duderuro." + member in sys.modules
result["warnings"] = [(w.category.__name__, str(w.message)) for w in caught if "size changed" in str(w.message)]
{restore}
{check}
result["retried"] = True
print(json.dumps(result))
"""

# Each case: the members whose import binds the broken name (by the names
# each member's set-up lists), the code that breaks it (setting `expected`,
# the text of the failure), the code that mends it, and the error class.
CASES = {
    "class_is_not_a_type": dict(
        members=("deducer", "applyreason", "hintreason"),
        setup="saved = loops.CNestFactsIter\n"
              "loops.CNestFactsIter = saved.Done\n"
              "expected = 'duderuro.reasonloops.CNestFactsIter is not a type object'",
        restore="loops.CNestFactsIter = saved",
        error="TypeError"),
    "context_class_is_not_a_type": dict(
        members=("deducer", "applyreason", "hintreason", "constfold"),
        setup="saved = frame.CInferContext\n"
              "frame.CInferContext = 'CInferContext'\n"
              "expected = 'duderuro.reasonframe.CInferContext is not a type object'",
        restore="frame.CInferContext = saved",
        error="TypeError"),
    "class_without_table": dict(
        members=("deducer", "applyreason", "hintreason"),
        setup="saved = loops.CInfoBytesIter\n"
              "loops.CInfoBytesIter = stand_in_class('CInfoBytesIter', saved.__basicsize__)\n"
              "expected = 'invalid vtable found for imported type'",
        restore="loops.CInfoBytesIter = saved",
        error="RuntimeError"),
    "context_class_without_table": dict(
        members=("constfold",),
        setup="saved = frame.CInferContext\n"
              "frame.CInferContext = stand_in_class('CInferContext', saved.__basicsize__)\n"
              "expected = 'invalid vtable found for imported type'",
        restore="frame.CInferContext = saved",
        error="RuntimeError"),
    "class_smaller_than_declared": dict(
        members=("deducer", "applyreason", "hintreason"),
        setup="saved = loops.CSingleResolvedIter\n"
              "loops.CSingleResolvedIter = stand_in_class('CSingleResolvedIter', saved.__basicsize__ - 8, saved)\n"
              "expected = size_text('duderuro.reasonloops', 'CSingleResolvedIter', saved.__basicsize__,"
              " saved.__basicsize__ - 8)",
        restore="loops.CSingleResolvedIter = saved",
        error="ValueError"),
    "context_class_smaller_than_declared": dict(
        members=("constfold",),
        setup="saved = frame.CInferContext\n"
              "frame.CInferContext = stand_in_class('CInferContext', 24, saved)\n"
              "expected = size_text('duderuro.reasonframe', 'CInferContext', saved.__basicsize__, 24)",
        restore="frame.CInferContext = saved",
        error="ValueError"),
    "missing_function": dict(
        members=("hintreason",),
        setup="saved = loops.__native_table__.pop('InfoBytesIter')\n"
              "expected = 'duderuro.reasonloops does not export expected C function InfoBytesIter'",
        restore="loops.__native_table__['InfoBytesIter'] = saved",
        error="ImportError"),
    "missing_factory": dict(
        members=("deducer",),
        setup="saved = loops.__native_table__.pop('ClearedSingleResolvedIter')\n"
              "expected = 'duderuro.reasonloops does not export expected C function ClearedSingleResolvedIter'",
        restore="loops.__native_table__['ClearedSingleResolvedIter'] = saved",
        error="ImportError"),
    "missing_end_value": dict(
        members=("deducer", "applyreason", "hintreason"),
        setup="saved = loops.__native_table__.pop('kExhaustedIterValue')\n"
              "expected = 'duderuro.reasonloops does not export expected C variable kExhaustedIterValue'",
        restore="loops.__native_table__['kExhaustedIterValue'] = saved",
        error="ImportError"),
    "missing_variable": dict(
        members=("deducer", "applyreason", "hintreason"),
        setup="saved = frame.__native_table__.pop('kMaxInferenceTime')\n"
              "expected = 'duderuro.reasonframe does not export expected C variable kMaxInferenceTime'",
        restore="frame.__native_table__['kMaxInferenceTime'] = saved",
        error="ImportError"),
    "function_signature": dict(
        members=("hintreason",),
        setup="table = loops.__native_table__\n"
              "saved = table['InfoBytesIter']\n"
              "table['InfoBytesIter'] = table['NestFactsIter']\n"
              "expected = ('C function duderuro.reasonloops.InfoBytesIter has wrong signature (expected %s, got %s)'"
              " % (signature(saved), signature(table['NestFactsIter'])))",
        restore="table['InfoBytesIter'] = saved",
        error="TypeError"),
    "factory_signature": dict(
        members=("deducer",),
        setup="table = loops.__native_table__\n"
              "saved = table['SingleResolvedIter']\n"
              "table['SingleResolvedIter'] = table['ClearedSingleResolvedIter']\n"
              "expected = ('C function duderuro.reasonloops.SingleResolvedIter has wrong signature"
              " (expected %s, got %s)' % (signature(saved), signature(table['ClearedSingleResolvedIter'])))",
        restore="table['SingleResolvedIter'] = saved",
        error="TypeError"),
    "variable_signature": dict(
        members=("deducer", "applyreason", "hintreason"),
        setup="table = frame.__native_table__\n"
              "saved = table['kLogIndent']\n"
              "table['kLogIndent'] = table['kMaxInferenceTime']\n"
              "expected = ('C variable duderuro.reasonframe.kLogIndent has wrong signature (expected %s, got %s)'"
              " % (signature(saved), signature(table['kMaxInferenceTime'])))",
        restore="table['kLogIndent'] = saved",
        error="TypeError"),
}


# A class larger than its importer declares is only warned about: the
# member imports with it.
LARGER_CLASS = dict(
    reasonloops=("deducer", "applyreason", "hintreason"),
    reasonframe=("constfold",),
)
LARGER_SETUP = {
    "reasonloops": "saved = loops.CNestFactsIter\n"
                   "loops.CNestFactsIter = stand_in_class('CNestFactsIter', saved.__basicsize__ + 8, saved)\n"
                   "expected = size_text('duderuro.reasonloops', 'CNestFactsIter', saved.__basicsize__,"
                   " saved.__basicsize__ + 8)",
    "reasonframe": "saved = frame.CInferContext\n"
                   "frame.CInferContext = stand_in_class('CInferContext', saved.__basicsize__ + 16, saved)\n"
                   "expected = size_text('duderuro.reasonframe', 'CInferContext', saved.__basicsize__,"
                   " saved.__basicsize__ + 16)",
}
LARGER_RESTORE = {"reasonloops": "loops.CNestFactsIter = saved", "reasonframe": "frame.CInferContext = saved"}

# A neighbour that cannot be imported fails the member's import, which goes
# through once the neighbour can be imported again.
MISSING_NEIGHBOUR = """
import importlib, json, sys, traceback
member = {member!r}
sys.modules["duderuro.namefacts"] = None
result = {{"error": None}}
try:
    importlib.import_module("duderuro." + member)
except ImportError as e:
    result["error"] = str(e)
    result["init_entries"] = [f.name for f in traceback.extract_tb(e.__traceback__) if f.name.startswith("init ")]
    result["left_registered"] = [name for name in sys.modules if name.startswith("duderuro.") and
                                 getattr(sys.modules[name], "__spec__", None) is not None and
                                 getattr(sys.modules[name].__spec__, "_initializing", False)]
del sys.modules["duderuro.namefacts"]
{check}
print(json.dumps(result))
"""

# A second module object of a loaded member is refused; the first stays.
SECOND_MODULE_OBJECT = """
import importlib, json, sys
result = {}
for member in %r:
    name = "duderuro." + member
    first = importlib.import_module(name)
    del sys.modules[name]
    try:
        importlib.import_module(name)
    except RuntimeError as e:
        result[member] = str(e)
    else:
        result[member] = None
    sys.modules[name] = first
    assert importlib.import_module(name) is first
print(json.dumps(result))
"""

# The stand-in for every member whose set-up fails without an error, loaded
# under the member's name.
SILENT_MEMBER = """
import importlib, importlib.util, json, sys
member = {member!r}
origin = importlib.util.find_spec("silentmember").origin

class StandIn:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name == "duderuro." + member:
            return importlib.util.spec_from_file_location(name, origin)
        return None

sys.meta_path.insert(0, StandIn)
result = {{"error": None}}
try:
    importlib.import_module("duderuro." + member)
except Exception as e:
    result["error"] = type(e).__name__
    result["text"] = str(e)
    result["chained"] = e.__cause__ is not None or e.__context__ is not None
    result["left_registered"] = "duderuro." + member in sys.modules
sys.meta_path.remove(StandIn)
{check}
print(json.dumps(result))
"""


# The typing support's module replaced by a stand-in whose CTypeVarInfo is a
# class of the right size and whose CTypingGenericSupport is no class: the
# members that bind the support fail, in either of their phases, and import
# once the real module is back.
STAND_IN_MEMBER = """
import importlib, json, sys, traceback, types
member = {member!r}
stand_in = types.ModuleType("duderuro.hintreason")
stand_in.CTypeVarInfo = stand_in_class("CTypeVarInfo", {typevarinfo_size})
stand_in.CTypingGenericSupport = stand_in_class
sys.modules["duderuro.hintreason"] = stand_in
result = {{"error": None}}
try:
    importlib.import_module("duderuro." + member)
except Exception as e:
    result["error"] = type(e).__name__
    result["text"] = str(e)
    result["init_entries"] = [f.name for f in traceback.extract_tb(e.__traceback__) if f.name.startswith("init ")]
    result["holding_stand_in"] = [name for name, module in sys.modules.items()
                                  if name.startswith("duderuro.") and getattr(module, "hintreason", None) is stand_in]
del sys.modules["duderuro.hintreason"]
{check}
print(json.dumps(result))
"""

# The members whose set-up binds the typing support.
SUPPORT_BINDERS = ("deducer", "applyreason", "constfold")


def class_sizes():
    """The instance size of every member's classes, read in an interpreter
    that imported the whole cycle."""
    r = run_python("import importlib, json\n"
                   "members = %r\n"
                   "print(json.dumps({m + '.' + c: getattr(importlib.import_module('duderuro.' + m), c).__basicsize__"
                   " for m, names in members.items() for c in names}))" % (CLASSES,))
    if r.returncode:
        raise AssertionError(r.stderr)
    return json.loads(r.stdout)


def run_case(name, member):
    case = CASES[name]
    code = BREAK_HELPERS + RUN_CASE.format(member=member, setup=case["setup"], restore=case["restore"],
                                           check=complete_cycle_check())
    return run_python(code)


class BindingFailureTest(unittest.TestCase):
    def check(self, name):
        case = CASES[name]
        for member in case["members"]:
            with self.subTest(case=name, member=member):
                r = run_case(name, member)
                self.assertEqual(r.returncode, 0, r.stderr)
                result = json.loads(r.stdout)
                self.assertEqual((result["error"], result["text"]), (case["error"], result["expected"]))
                # The failure passed through the member's own set-up, which
                # left nothing registered, and the mended import went through.
                self.assertIn("init duderuro." + member, result["init_entries"])
                self.assertFalse(result["left_registered"])
                self.assertTrue(result["retried"])

    def test_class_is_not_a_type(self):
        self.check("class_is_not_a_type")
        self.check("context_class_is_not_a_type")

    def test_class_without_table(self):
        self.check("class_without_table")
        self.check("context_class_without_table")

    def test_class_smaller_than_declared(self):
        self.check("class_smaller_than_declared")
        self.check("context_class_smaller_than_declared")

    def test_missing_entries(self):
        for name in ("missing_function", "missing_factory", "missing_end_value", "missing_variable"):
            self.check(name)

    def test_wrong_signatures(self):
        for name in ("function_signature", "factory_signature", "variable_signature"):
            self.check(name)


    def test_member_replaced_by_a_stand_in(self):
        size = class_sizes()["hintreason.CTypeVarInfo"]
        for member in SUPPORT_BINDERS:
            with self.subTest(member=member):
                code = STAND_IN_MEMBER.format(member=member, typevarinfo_size=size,
                                              check=complete_cycle_check())
                r = run_python(BREAK_HELPERS + code)
                self.assertEqual(r.returncode, 0, r.stderr)
                result = json.loads(r.stdout)
                self.assertEqual((result["error"], result["text"]),
                                 ("TypeError", "duderuro.hintreason.CTypingGenericSupport is not a type object"))
                self.assertIn("init duderuro." + member, result["init_entries"])
                self.assertEqual(result["holding_stand_in"], [])

    def test_larger_class_warns_and_binds(self):
        for neighbour, members in LARGER_CLASS.items():
            for member in members:
                with self.subTest(neighbour=neighbour, member=member):
                    code = BREAK_HELPERS + RUN_CASE.format(member=member, setup=LARGER_SETUP[neighbour],
                                                           restore=LARGER_RESTORE[neighbour],
                                                           check=complete_cycle_check())
                    r = run_python(code)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    result = json.loads(r.stdout)
                    self.assertIsNone(result["error"], result["text"])
                    # Each member that binds the class warns once it is loaded.
                    self.assertTrue(result["warnings"])
                    self.assertEqual({tuple(w) for w in result["warnings"]}, {("RuntimeWarning", result["expected"])})

    def test_failed_import_can_be_retried(self):
        for member in MEMBERS:
            with self.subTest(member=member):
                r = run_python(MISSING_NEIGHBOUR.format(member=member, check=complete_cycle_check()))
                self.assertEqual(r.returncode, 0, r.stderr)
                result = json.loads(r.stdout)
                self.assertEqual(result["error"], "import of duderuro.namefacts halted; None in sys.modules")
                self.assertIn("init duderuro." + member, result["init_entries"])
                self.assertEqual(result["left_registered"], [])

    def test_second_module_object_is_refused(self):
        r = run_python(SECOND_MODULE_OBJECT % (MEMBERS,))
        self.assertEqual(r.returncode, 0, r.stderr)
        texts = json.loads(r.stdout)
        self.assertEqual(texts, {
            member: "Module '%s' has already been imported. Re-initialisation is not supported." % member
            for member in MEMBERS})

    def test_set_up_failing_without_an_error(self):
        for member in MEMBERS:
            with self.subTest(member=member):
                r = run_python(SILENT_MEMBER.format(member=member, check=complete_cycle_check()))
                self.assertEqual(r.returncode, 0, r.stderr)
                result = json.loads(r.stdout)
                self.assertEqual((result["error"], result["text"]), ("ImportError", "init duderuro." + member))
                self.assertFalse(result["chained"])
                self.assertFalse(result["left_registered"])


if __name__ == "__main__":
    unittest.main()
