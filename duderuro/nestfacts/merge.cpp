// Merging records: Copy, Merge and its type-equivalence merge,
// MergeScopesSeen, MergeNestFactsSeq and CreateImplicitImportsInfo.
//
// Set-up seam: the entries below are in place so that the record's table,
// the module's native table and the module functions are complete; their
// bodies are the merging operations to come.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

PyObject* NotYet(const char* what) {
  PyErr_Format(PyExc_NotImplementedError, "%s", what);
  return nullptr;
}

PyObject* Copy(NestFactsObject*) { return NotYet("Copy"); }
PyObject* MergeMethod(NestFactsObject* self, PyObject* to_merge, bool inst_only, kit::Opt<bool>) {
  return MergeImpl(self, to_merge, inst_only, nullptr);
}
PyObject* MergeScopesSeen(NestFactsObject*, PyObject*) { return NotYet("MergeScopesSeen"); }

PyObject* MergeNestFactsSeqFunction(PyObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq) {
  return MergeNestFactsSeq(AsNestFacts(primary_info), other_info_seq, inst_info_seq);
}
PyObject* CreateImplicitImportsInfo(PyObject*, PyObject*) { return NotYet("CreateImplicitImportsInfo"); }

PyMethodDef kFunctions[] = {
    kit::Def<"MergeNestFactsSeq", MergeNestFactsSeqFunction, "primary_info", "other_info_seq",
             "inst_info_seq">::Function(),
    kit::Def<"CreateImplicitImportsInfo", CreateImplicitImportsInfo, "mod_loc", "pair_list">::Function(),
    kit::kEnd,
};

}  // namespace

PyMethodDef kMergeMethods[] = {
    kit::Def<"Copy", Copy>::Method(),
    kit::Def<"Merge", MergeMethod, "to_merge", "inst_only", "add_to_merge_list">::Method(),
    kit::Def<"MergeScopesSeen", MergeScopesSeen, "scopes_seen">::Method(),
    kit::kEnd,
};

PyObject* MergeNestFactsSeq(NestFactsObject*, PyObject*, PyObject*) { return NotYet("MergeNestFactsSeq"); }
PyObject* MergeImpl(NestFactsObject*, PyObject*, bool, const FlagOption*) { return NotYet("Merge"); }
PyObject* MergeTypeEquivsImpl(NestFactsObject*, PyObject*, PyObject*, PyObject*) {
  return NotYet("__MergeTypeEquivs");
}

bool AddMergeFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestfacts
