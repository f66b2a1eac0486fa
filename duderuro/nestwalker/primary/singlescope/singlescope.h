// What the facets of CSingleScopePrimaryScanner share: the implementations
// of its operations (named after their slots), the bound terms and kinds it
// reads, and small helpers over line records and info bytes.
#pragma once

#include "duderuro/nestwalker/internal.h"

namespace nestwalker::singlescope {

using Self = SingleScopePrimaryScannerObject;
using VT = SingleScopePrimaryScannerVTable;

inline const VT* Table(Self* self) { return static_cast<const VT*>(self->vtab); }
// The per-file context, null with AttributeError on a scanner whose
// construction did not run.
inline PerFileInfoObject* PerFile(Self* self) {
  PyObject* pfi = self->fPerFileInfo;
  if (PyObject_TypeCheck(pfi, gPerFileInfoType)) return reinterpret_cast<PerFileInfoObject*>(pfi);
  kit::NoAttribute(pfi, "fInfoCache");
  return nullptr;
}
inline PyObject* AsObject(Self* self) { return reinterpret_cast<PyObject*>(self); }

// The kind letter of an info: its second byte after a leading ":", else
// the plain-equivalent kind. `ibytes` must be bytes.
inline char KindOf(PyObject* ibytes) {
  const char* s = PyBytes_AS_STRING(ibytes);
  return PyBytes_GET_SIZE(ibytes) >= 2 && s[0] == ':' ? s[1] : '!';
}
// KindOf after a check that `ibytes` is bytes ('\0' with TypeError).
char CheckedKind(PyObject* ibytes);

// Bound terms and kinds, read at the time of use (borrowed).
PyObject* SetPrefix();
PyObject* GetPrefix();
PyObject* SetTypeHintPrefix();
PyObject* TypeHintPrefix();
PyObject* SelfPrefix();
PyObject* InstancePrefix();
PyObject* FunctionPrefix();
PyObject* UnboundMethodPrefix();
char SetKind();
char GetKind();
char TypeHintKind();
char PlainEquivKind();

// Kind strings of line records (borrowed).
PyObject* ImportKind();
PyObject* FromImportKind();
PyObject* IfKind();
PyObject* ElifKind();
PyObject* ElseKind();
// Whether the line's kind is `kind`: 1, 0, -1 with an error.
int LineIs(StmtSpanObject* line, PyObject* kind);

// textkit's AsStr and BytesForInteger; namefacts' module attributes called
// by name; packedops' suffix and hint codec.
PyObject* AsStr(PyObject* s);
PyObject* AsUtf8(PyObject* s);
PyObject* BytesForInteger(Py_ssize_t i);
// BytesForInteger keeps the digits of the indexes below this.
inline constexpr Py_ssize_t kKeptDigits = 4096;
// The namefacts module (borrowed), kept by the module body.
PyObject* NamefactsModule();
// When func is namefacts' own JoinTokens and toks an exact list of exact
// bytes and ASCII str tokens: true, with out what that function gives, joined
// here by namefacts' token joiner. False, with nothing set, for any other call.
bool JoinInPlace(PyObject* func, PyObject* module, PyObject* toks, Ref& out);

// A new CNestFactsKey of these fields (see helpers.cpp).
PyObject* NewKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope);

// Whether `func` is the namefacts module's own function `name`, not an
// object put in its place on the module.
bool OwnNamefactsFunction(PyObject* func, PyObject* module, const char* name);

// A function of the namefacts module called by name.
template <kit::FixedString Name, class... A>
Ref CallNamefacts(A... args) {
  PyObject* module = NamefactsModule();
  if (!module) return Ref();
  Ref func = kit::ModuleAttr<Name>(module);
  if (!func) return Ref();
  if constexpr (sizeof...(A) == 1 && std::string_view(Name.c_str()) == std::string_view("JoinTokens")) {
    Ref joined;
    if (JoinInPlace(func.get(), module, args..., joined)) return joined;
  }
  PyObject* argv[] = {nullptr, args...};
  return Ref::steal(PyObject_Vectorcall(func.get(), argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// CallNamefacts<Name>(args...), but answered by `native(args...)` when the
// module holds its own function under the name: native gives what that
// function returns, through namefacts' table without the call and its
// argument handling, or null with no error set to leave the call to the
// function (arguments it does not take as they are).
template <kit::FixedString Name, class Native, class... A>
Ref CallNamefactsNatively(Native native, A... args) {
  PyObject* module = NamefactsModule();
  if (!module) return Ref();
  Ref func = kit::ModuleAttr<Name>(module);
  if (!func) return Ref();
  if (OwnNamefactsFunction(func.get(), module, Name.c_str())) {
    Ref answer = native(args...);
    if (answer || PyErr_Occurred()) return answer;
  }
  PyObject* argv[] = {nullptr, args...};
  return Ref::steal(PyObject_Vectorcall(func.get(), argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// namefacts' functions answered through its table when the module holds its
// own: InfoDefinesScope(ibytes), ScopeNameDefinedByInfo(ibytes),
// NonNestedSplit(text, sep), NonNestedFind(text, to_find) and
// NonNestedFindBytes(text_bytes, s_bytes).
Ref NamefactsInfoDefinesScope(PyObject* ibytes);
Ref NamefactsScopeNameDefinedByInfo(PyObject* ibytes);
Ref NamefactsNonNestedSplit(PyObject* text, PyObject* sep);
Ref NamefactsNonNestedFind(PyObject* text, PyObject* to_find);
Ref NamefactsNonNestedFindBytes(PyObject* text_bytes, PyObject* s_bytes);
PyObject* AppendLogicalIndex(PyObject* ibytes, PyObject* logical_i_bytes);
PyObject* UnpackTypeHint(PyObject* ibytes);
PyObject* PrefixWithScope(PyObject* ibytes, PyObject* scope_name);  // checked to give bytes
// 1 when the clock has reached end_time, 0 before, -1 with an error.
int OutOfTime(double end_time);

// The tokens of a line as a new list (fToks is a tuple).
PyObject* TokenList(StmtSpanObject* line);
// Whether `obj` is a str equal to the ASCII text `text`.
bool IsText(PyObject* obj, const char* text);

// --- The implementations, in table order ---------------------------------------------

PyObject* Scan(ScannerObject* self, double end_time);
int GetAnalysis(Self* self, double end_time);
PyObject* CBLogicalCacheModified(Self* self, PyObject* lline_cache, PyObject* delta);
int GetScopeDef(Self* self, double end_time);
PyObject* FindDecoratorLogicalsOfScope(Self* self);
int GetBody(Self* self, double end_time);
PyObject* GetBodyOfNamedScope(Self* self, PyObject* scope_name);
int ScanDefiningScopeDef(Self* self, double end_time);
PyObject* ProcessSingleInfoStr(Self* self, PyObject* name, PyObject* ibytes, PyObject* logical_i_bytes);
PyObject* GetInstAttribName(Self* self, PyObject* name);
PyObject* AddPerName(Self* self, PyObject* name_dict, PyObject* name, PyObject* ibytes);
PyObject* FinalizeNameDict(Self* self, PyObject* name_dict, PyObject* first_set, PyObject* first_get,
                           PyObject* first_type_hint_set);
// FinalizeNameDict from the dict position pos until end_time: 1 when the
// table is done, 0 when the time ran out first (pos is where to go on), -1
// with an error.
int FinalizeNameDictUntil(PyObject* name_dict, PyObject* first_set, PyObject* first_get, PyObject* first_type_hint_set,
                          Py_ssize_t& pos, double end_time);
PyObject* TryAnalyzeSingleLogical(Self* self, PyObject* logical);
int ScanBodyLogicals(Self* self, double end_time);
PyObject* UpdateSimpleConditional(Self* self, PyObject* logical);
int IsSimpleConditionParsable(Self* self, PyObject* tok_list);
int IsSimpleCondition(Self* self, PyObject* tok_list);
PyObject* ScanSingleScopeDefInBody(Self* self, PyObject* logical, Py_ssize_t logical_i);
PyObject* GetFirstLogicalFromBodyOfLogical(Self* self, PyObject* logical);
PyObject* GetInfoBytesForScopeDef(Self* self, PyObject* logical, PyObject* full_name, int in_cls,
                                  PyObject* decorator_logicals, PyObject* body0);
PyObject* GetFunctionDefArgsDeclWithHints(Self* self, PyObject* tok_seq, Py_ssize_t lpar_i, Py_ssize_t rpar_i,
                                          PyObject* hint_dict);
PyObject* GetHintsFromFunctionDef(Self* self, PyObject* logical, PyObject* body0);
PyObject* GetScopeDefInfoBytes(Self* self);
PyObject* RewriteCommentInfo(Self* self, PyObject* logical, PyObject* name, PyObject* istr);
PyObject* RewriteCommentInfoForMethod(Self* self, PyObject* logical, PyObject* name, PyObject* istr);
PyObject* AddStandardModuleNames(Self* self);
PyObject* AddToFirstDict(Self* self, PyObject* name, PyObject* first_dict);
PyObject* FindDecoratorDottedName(Self* self, PyObject* logical);
int SaveToInfoCache(Self* self, int can_write);

}  // namespace nestwalker::singlescope
