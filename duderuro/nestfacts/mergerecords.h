// The merging operations that CNestFacts and the module offer to Python:
// Copy, MergeScopesSeen and the module functions MergeNestFactsSeq and
// CreateImplicitImportsInfo (the table entries are declared in internal.h).
#pragma once

#include <Python.h>

#include "duderuro/nestfacts/nestfacts.h"
#include "kit/kit.hpp"

namespace nestfacts::merging {

PyObject* Copy(NestFactsObject* self, kit::Opt<bool> inst_only, kit::Opt<bool> keep_key,
               kit::Opt<bool> from_import_star, kit::Opt<PyObject*> import_all_set,
               kit::Opt<PyObject*> specialized_scope_name);
PyObject* Merge(NestFactsObject* self, PyObject* to_merge, bool inst_only, kit::Opt<bool> add_to_merge_list);
PyObject* MergeScopesSeen(NestFactsObject* self, PyObject* scopes_seen);

PyObject* MergeNestFactsSeqFunction(PyObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq);
PyObject* CreateImplicitImportsInfo(PyObject* mod_loc, PyObject* pair_list);

}  // namespace nestfacts::merging
