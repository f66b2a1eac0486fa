// What the facets of CSingleScopeSecondaryScanner share: the implementations
// of its operations and of its holder's construction, and small helpers.
#pragma once

#include "duderuro/nestwalker/namefactscalls.h"

namespace nestwalker::secondaryscan {

using Self = SingleScopeSecondaryScannerObject;
using VT = SingleScopeSecondaryScannerVTable;

inline const VT* Table(Self* self) { return static_cast<const VT*>(self->vtab); }
inline PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }
// The holder, null with AttributeError on a scanner not constructed.
SharedObjectsObject* Shared(Self* self);
// The kind letter of one info term: the byte after a leading ':', else '!'.
char KindOf(std::string_view term);
// Whether a bytes value holds the byte ';'.
bool HasSemicolon(PyObject* ibytes);
// The parts of bytes or text split at `sep` outside brackets and strings.
Ref Split(PyObject* text, const char* sep);

// The holder's __init__ and ParentScope.
int InitShared(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* ParentScope(PyObject* name);
int Init(PyObject* self, PyObject* args, PyObject* kwargs);

PyObject* Scan(ScannerObject* self, double end_time);
PyObject* ExpandInfoPairList(Self* self, PyObject* item_list);
int AddDerivedFor(Self* self, PyObject* loc);
PyObject* DerivedInfo(Self* self, PyObject* for_scope, PyObject* ctx);
PyObject* AddDerivedInfoForName(Self* self, PyObject* derived, int inst, PyObject* name, PyObject* term);
PyObject* ResolveInThisScope(Self* self, PyObject* expr_text, int reduce_resolved, PyObject* ctx);
PyObject* PrefixInfoBytes(Self* self, PyObject* ibytes, PyObject* derived);
PyObject* AddInfoForGlobal(Self* self, PyObject* name, PyObject* ctx);
PyObject* AddInfoForNonlocal(Self* self, PyObject* name, PyObject* ctx);
int ScanForSetAttr(Self* self, PyObject* name, PyObject* set_ibytes, PyObject* parent_ctx);
PyObject* SaveDerivedInfoDict(Self* self);

}  // namespace nestwalker::secondaryscan

namespace nestwalker {

// Adds ParentScope to the module.
bool AddSecondaryScanFunctions(PyObject* m);

}  // namespace nestwalker
