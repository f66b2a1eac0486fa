// What the sources of duderuro.namefacts share: the bound neighbours, module
// state, the search the core runs on, text helpers and the entry points each
// file gives the others.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/namefacts/scopename_core.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/srctools/helpers.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "octetpool/octetpool.h"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace namefacts {

// --- Bound neighbours ------------------------------------------------------------------
// textkit::gApi is the textkit helpers' own copy; this module binds it.

inline destroyable::Imports gDestroyable;
inline sitememo::Imports gSiteMemo;
inline quickpath::Imports gQuickpath;
inline octetpool::Imports gOctetpool;
inline srctools::Api gSrctools{};

// --- Module state -----------------------------------------------------------------------

inline PyObject* gModule = nullptr;                  // this module (borrowed; it lives for the process)
inline PyObject* gUnusedNonNestedSearch = nullptr;   // one spare CNonNestedSearch, or None
inline PyObject* gSpareTokenizer = nullptr;          // one spare CStringTokenizer, or None
inline PyTypeObject* gScopeNameOpsType = nullptr;
inline PyTypeObject* gBuiltinTypeNamesType = nullptr;
inline PyObject* gScopeNameOps = nullptr;            // scopenameops
inline PyObject* gBuiltinTypeNames = nullptr;        // builtintypenames

// The precondition checks run with the runtime's assertions.
inline bool Checks() { return kit::gAssertions; }

// --- The search the core runs on ---------------------------------------------------------

// A non-nested search in a search state of its own (_quickpath's string-end
// routine skips the literals).
struct StateSearch {
  quickpath::tNonNestedStruct state{};
  bool Start(std::string_view text, std::string_view find, core::Pos start, core::Pos end) {
    return quickpath::InitNonNestedStruct(&state, text.data(), find.data(), static_cast<Py_ssize_t>(find.size()),
                                          start, end) == 0;
  }
  core::Pos Next() { return gQuickpath.FindNextNonNestedStruct(&state); }
};

// Raises what a core status stands for (an error is already set); false
// unless kOk.
bool StatusOk(core::Status st, PyObject* check_message = nullptr);

// --- Text helpers ---------------------------------------------------------------------------

// The UTF-8 bytes of an exact str or bytes; false for anything else (no error
// set).
inline bool Utf8Of(PyObject* o, std::string_view& out) {
  if (PyUnicode_CheckExact(o)) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(o, &n);
    if (!p) return false;
    out = std::string_view(p, static_cast<std::size_t>(n));
    return true;
  }
  if (PyBytes_CheckExact(o)) {
    out = std::string_view(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
    return true;
  }
  return false;
}

// A scope name given as str or bytes, as UTF-8. None raises TypeError (it has
// no length); other values ValueError "Not bytes or unicode: ..." from
// textkit. `hold` keeps converted bytes alive.
bool NameText(PyObject* o, std::string_view& out, kit::Ref& hold);

// A str from UTF-8 (strict: the texts come from str or valid names).
inline PyObject* NewStr(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}
PyObject* NewInternedStr(std::string_view s);

// Character position of a str (normalised like a slice bound) as a byte
// offset of its UTF-8 form, and back.
Py_ssize_t ByteOffsetOfChar(PyObject* text, std::string_view utf8, Py_ssize_t pos);
Py_ssize_t CharOffsetOfByte(PyObject* text, std::string_view utf8, Py_ssize_t offset);

// Makes the one instance of `type` into `slot` and the module attribute `name`.
inline bool MakeSingleton(PyObject* m, PyTypeObject* type, PyObject*& slot, const char* name) {
  kit::Assign(slot, PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
  return slot && PyModule_AddObjectRef(m, name, slot) == 0;
}

// --- Entry points of the files -------------------------------------------------------------

// nonnested.cpp
Py_ssize_t NonNestedFind(PyObject* text_obj, PyObject* to_find, const FindOptions* opt);
Py_ssize_t NonNestedFindBytes(PyObject* text_bytes, PyObject* s_bytes, const FindOptions* opt);
PyObject* NonNestedSplit(PyObject* text, PyObject* sep, const SplitOptions* opt);
PyObject* NonNestedSplitBytes(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip);
PyObject* NonNestedSplitUnicode(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip);
Py_ssize_t NextNonNestedUtf8PtrIndex(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos);
// NonNestedFind with char positions for a str text (Python positions).
Py_ssize_t FindInText(PyObject* text, std::string_view find, Py_ssize_t start, Py_ssize_t end, bool last);
extern PyMethodDef kNonNestedFunctions[];

// scopenames.cpp
PyObject* JoinTwoScopeNames(PyObject* first, PyObject* second);
PyObject* LeafScopeName(PyObject* scope_name);
PyObject* ParentAndLeafScopeNames(PyObject* scope_name);
PyObject* SplitScopeNameFromSuffixes(PyObject* scope_name);
PyObject* SplitScopeNames(PyObject* scope_name);
PyObject* EnsureScopeNameIndicies(PyObject* scope_name);
PyObject* StripSubscriptsFromLeafScopeName(PyObject* scope_name);
PyObject* GetInstanceNameForClass(PyObject* cls_name);
PyObject* GetClassForInstanceName(PyObject* inst_name);
int IsSingleScopeName(PyObject* s);
PyObject* ParentScopeName(PyObject* scope_name, const FlagOption* opt);
PyObject* RemoveAllScopeSuffixes(PyObject* scope_name, const FlagOption* opt);
PyObject* RemoveAllScopeIndicies(PyObject* scope_name, const FlagOption* opt);
PyObject* AppendScopeSuffixes(PyObject* scope_name, PyObject* index, PyObject* subscripts);
// The (name, index, subscripts) triple's pieces for the last part, the
// index as an int (0 when none; an invalid one is reported and taken as 0).
struct SplitName {
  core::Suffixes parts;
  kit::Ref index;  // int
};
bool SplitWithIndex(PyObject* scope_name, std::string_view name, SplitName& out);
// AppendScopeSuffixes(name, index, subscripts) with the name's pieces given.
PyObject* AppendSuffixesStr(std::string_view name, PyObject* index, std::optional<std::string_view> subscripts,
                            PyObject* scope_name_for_message);
extern PyMethodDef kScopeNameFunctions[];

// scopenameops.cpp
bool MakeScopeNameOps(PyObject* m);
extern PyMethodDef kScopeNameOpsFunctions[];

// builtintypenames.cpp
bool MakeBuiltinTypeNames(PyObject* m);

// constants.cpp
bool SetConstants(PyObject* m);
void SetVariablesToNone();
void FillVariables(Api& api);

}  // namespace namefacts
