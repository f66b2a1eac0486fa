// Merging records: the Python faces of Copy, Merge and MergeScopesSeen, and
// the module functions MergeNestFactsSeq and CreateImplicitImportsInfo. The
// operations themselves are in mergerecords.cpp.
#include "duderuro/nestfacts/internal.h"
#include "duderuro/nestfacts/mergerecords.h"

namespace nestfacts {
namespace {

PyMethodDef kFunctions[] = {
    kit::Def<"MergeNestFactsSeq", merging::MergeNestFactsSeqFunction, "primary_info", "other_info_seq",
             "inst_info_seq">::Function("Merges the records of both lists into primary_info and returns it."),
    kit::Def<"CreateImplicitImportsInfo", merging::CreateImplicitImportsInfo, "mod_loc", "pair_list">::Function(
        "The record of a module's implicit import names."),
    kit::kEnd,
};

}  // namespace

PyMethodDef kMergeMethods[] = {
    kit::Def<"Copy", merging::Copy, "inst_only", "keep_key", "from_import_star", "import_all_set",
             "specialized_scope_name">::Method("A new record with this one's contents."),
    kit::Def<"Merge", merging::Merge, "to_merge", "inst_only", "add_to_merge_list">::Method(
        "Merges another record into this one."),
    kit::Def<"MergeScopesSeen", merging::MergeScopesSeen, "scopes_seen">::Method(
        "Adds (location, scope name) -> modification time entries to scope_seen_dict."),
    kit::kEnd,
};

bool AddMergeFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestfacts
