// CStmtSpan, the record of one logical line, and _CEmbeddedExpInfo, its
// companion holding the sub-expression lines and the tokens as delivered.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "duderuro/stmtspan/internal.h"

namespace stmtspan {
namespace {

using kit::Assign;
using kit::Ref;


// The object fields of a record, for set-up, release and the collector.
constexpr PyObject* StmtSpanObject::*kRecordObjects[] = {
    &StmtSpanObject::fType,           &StmtSpanObject::fToks,           &StmtSpanObject::fTokTypes,
    &StmtSpanObject::fPositions,      &StmtSpanObject::fTypeEquivs,     &StmtSpanObject::fArgTypeEquivs,
    &StmtSpanObject::fLocalScopeName, &StmtSpanObject::fLineText,       &StmtSpanObject::fScopeName,
    &StmtSpanObject::fEndPosition,    &StmtSpanObject::_fEmbeddedExpInfo,
};

// Those the collector visits (the others only ever hold str or None).
constexpr PyObject* StmtSpanObject::*kRecordCycleObjects[] = {
    &StmtSpanObject::fToks,        &StmtSpanObject::fTokTypes,      &StmtSpanObject::fPositions,
    &StmtSpanObject::fTypeEquivs,  &StmtSpanObject::fArgTypeEquivs, &StmtSpanObject::fEndPosition,
    &StmtSpanObject::_fEmbeddedExpInfo,
};

constexpr PyObject* EmbeddedExpInfoObject::*kInfoObjects[] = {
    &EmbeddedExpInfoObject::fAllToks,
    &EmbeddedExpInfoObject::fAllTokTypes,
    &EmbeddedExpInfoObject::fAllPositions,
    &EmbeddedExpInfoObject::fExpLogicals,
};

// A tuple of a sequence (a tuple itself unchanged).
PyObject* AsTuple(PyObject* seq) { return PySequence_Tuple(seq); }

// A signed 8-bit integer from an int: OverflowError outside -128..127.
bool ToInt8(PyObject* obj, std::int8_t& out) {
  long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < -128 || v > 127) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to signed char");
    return false;
  }
  out = static_cast<std::int8_t>(v);
  return true;
}

// 1 or 0 by truth; -1 on error.
int Truth(PyObject* obj) { return PyObject_IsTrue(obj); }

// --- Native operations of CStmtSpan ---------------------------------------------

int InitImpl(StmtSpanObject* self, std::int32_t indent, std::int32_t start_line, std::int32_t line_count,
             PyObject* toks, PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
             PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, PyObject* ltype,
             PyObject* embedded_exp_info, PyObject* end_position, std::int32_t first_col, PyObject* local_scope) {
  // 1. The kind, as text.
  if (ltype == Py_None || PyUnicode_CheckExact(ltype)) {
    Assign(self->fType, Py_NewRef(ltype));
  } else {
    PyObject* text = textkit::gApi.AsStr(ltype, nullptr);
    if (!text) return -1;
    Assign(self->fType, text);
  }
  // 2. The token tuples.
  PyObject* t = AsTuple(toks);
  if (!t) return -1;
  Assign(self->fToks, t);
  if (!(t = AsTuple(ttypes))) return -1;
  Assign(self->fTokTypes, t);
  if (!(t = AsTuple(positions))) return -1;
  Assign(self->fPositions, t);
  // 3, 4. Parsed mark and flags.
  self->fParsed = 0;
  int tabs = Truth(tabs_in_indent);
  if (tabs < 0) return -1;
  self->fTabsInIndent = static_cast<std::int8_t>(tabs);
  int spaces = Truth(spaces_in_indent);
  if (spaces < 0) return -1;
  self->fSpacesInIndent = static_cast<std::int8_t>(spaces);
  int inc = Truth(incomplete);
  if (inc < 0) return -1;
  self->fIncomplete = static_cast<std::int8_t>(inc);
  // 5, 6. Numbers.
  self->fIndentLevel = indent;
  self->fFirstLine = start_line;
  self->fLineCount = line_count;
  self->fTokenCount = static_cast<std::int32_t>(PyTuple_GET_SIZE(self->fToks));
  // 7..11. Derived info dropped, names, text, end, companion.
  Assign(self->fTypeEquivs, Py_NewRef(Py_None));
  Assign(self->fArgTypeEquivs, Py_NewRef(Py_None));
  Assign(self->fLocalScopeName, Py_NewRef(local_scope));
  Assign(self->fLineText, Py_NewRef(line_text));
  Assign(self->fScopeName, Py_NewRef(Py_None));
  Assign(self->fEndPosition, Py_NewRef(end_position));
  self->fFirstCol = first_col;
  Assign(self->_fEmbeddedExpInfo, Py_NewRef(embedded_exp_info));
  return 0;
}

PyObject* EmbeddedCopyImpl(EmbeddedExpInfoObject* self);

// A new list with the elements of `list`, or None for None.
PyObject* CopyList(PyObject* list) {
  if (list == Py_None) return Py_NewRef(Py_None);
  if (PyList_Check(list)) return PyList_GetSlice(list, 0, PyList_GET_SIZE(list));
  return PySequence_List(list);
}

PyObject* CopyImpl(StmtSpanObject* self) {
  Ref info;
  if (self->_fEmbeddedExpInfo == Py_None) {
    info = Ref::borrow(Py_None);
  } else if (Py_IS_TYPE(self->_fEmbeddedExpInfo, gEmbeddedExpInfoType)) {
    info = Ref::steal(EmbeddedCopyImpl(AsInfo(self->_fEmbeddedExpInfo)));
  } else {
    info = Ref::steal(PyObject_CallMethod(self->_fEmbeddedExpInfo, "Copy", nullptr));
  }
  if (!info) return nullptr;
  Ref copy = Ref::steal(reinterpret_cast<PyObject*>(NewRecord()));
  if (!copy) return nullptr;
  StmtSpanObject* c = AsRecord(copy.get());
  // The constructor's checks: the tuples must be tuples.
  for (PyObject* seq : {self->fToks, self->fTokTypes, self->fPositions}) {
    if (!kit::ExpectType(seq, &PyTuple_Type)) return nullptr;
  }
  if (InitImpl(c, self->fIndentLevel, self->fFirstLine, self->fLineCount, self->fToks, self->fTokTypes,
               self->fPositions, self->fSpacesInIndent ? Py_True : Py_False,
               self->fTabsInIndent ? Py_True : Py_False, self->fIncomplete ? Py_True : Py_False, self->fLineText,
               self->fType, info.get(), self->fEndPosition, self->fFirstCol, self->fLocalScopeName) < 0)
    return nullptr;
  Assign(c->fScopeName, Py_NewRef(self->fScopeName));
  Assign(c->fLocalScopeName, Py_NewRef(self->fLocalScopeName));
  c->fParsed = self->fParsed;
  PyObject* equivs = CopyList(self->fTypeEquivs);
  if (!equivs) return nullptr;
  Assign(c->fTypeEquivs, equivs);
  if (!(equivs = CopyList(self->fArgTypeEquivs))) return nullptr;
  Assign(c->fArgTypeEquivs, equivs);
  return copy.release();
}

// Token i of fToks (Python indexing), optionally without the error mark.
PyObject* TokenAt(StmtSpanObject* self, Py_ssize_t i, bool skip_error_prefix) {
  Ref tok = Ref::steal(PySequence_GetItem(self->fToks, i));
  if (!tok) return nullptr;
  PyObject* prefix = ErrorTokenPrefix();
  if (skip_error_prefix && PyUnicode_Check(tok.get()) && prefix && PyUnicode_Check(prefix)) {
    Py_ssize_t hit = PyUnicode_Tailmatch(tok.get(), prefix, 0, PY_SSIZE_T_MAX, -1);
    if (hit < 0) return nullptr;
    if (hit) return PyUnicode_Substring(tok.get(), PyUnicode_GET_LENGTH(prefix), PyUnicode_GET_LENGTH(tok.get()));
  }
  return tok.release();
}

bool SkipFlag(const FlagOption* opt) { return kit::OptionalOr<0>(opt, 0) != 0; }

PyObject* GetTokenStringImpl(StmtSpanObject* self, Py_ssize_t i, const FlagOption* opt) {
  return TokenAt(self, i, SkipFlag(opt));
}

int GetTokenTypeImpl(StmtSpanObject* self, Py_ssize_t i, const FlagOption* opt) {
  Ref tok = Ref::steal(TokenAt(self, i, SkipFlag(opt)));
  if (!tok) return -2;
  return gGetTokenType(tok.get(), nullptr);
}

int AppendTo(PyObject*& list, PyObject* name, PyObject* ibytes) {
  if (list == Py_None) {
    PyObject* fresh = PyList_New(0);
    if (!fresh) return -1;
    Assign(list, fresh);
  }
  Ref pair = Ref::steal(PyTuple_Pack(2, name, ibytes));
  if (!pair) return -1;
  return PyList_Append(list, pair.get());
}

int AppendTypeEquivImpl(StmtSpanObject* self, PyObject* name, PyObject* ibytes) {
  return AppendTo(self->fTypeEquivs, name, ibytes);
}

int AppendArgTypeEquivImpl(StmtSpanObject* self, PyObject* name, PyObject* ibytes) {
  return AppendTo(self->fArgTypeEquivs, name, ibytes);
}

int SetLineRangeImpl(StmtSpanObject* self, std::int32_t first_lineno, std::int32_t line_count) {
  self->fFirstLine = first_lineno;
  self->fLineCount = line_count;
  return 0;
}

int SetParsedImpl(StmtSpanObject* self, std::int8_t parsed) {
  self->fParsed = parsed;
  return 0;
}

int SetScopeNameImpl(StmtSpanObject* self, PyObject* scope_name) {
  if (!ExpectStrOrNone(scope_name)) return -1;
  Assign(self->fScopeName, Py_NewRef(scope_name));
  Ref lines = Ref::steal(ExpLogicalsOf(self));
  if (!lines) return PyErr_Occurred() ? -1 : 0;
  Ref it = Ref::steal(PyObject_GetIter(lines.get()));
  if (!it) return -1;
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    Ref r = Ref::steal(PyObject_CallMethod(line.get(), "SetScopeName", "O", scope_name));
    if (!r) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

int SetLocalScopeNameImpl(StmtSpanObject* self, PyObject* scope_name) {
  if (!ExpectStrOrNone(scope_name)) return -1;
  Assign(self->fLocalScopeName, Py_NewRef(scope_name));
  return 0;
}

int ClearDerivedInfoImpl(StmtSpanObject* self) {
  Assign(self->fTypeEquivs, Py_NewRef(Py_None));
  Assign(self->fArgTypeEquivs, Py_NewRef(Py_None));
  return 0;
}

// --- Python faces of CStmtSpan ------------------------------------------------------

constexpr const char* kInitNames[15] = {
    "indent",       "start_line",     "line_count", "toks",      "ttypes",
    "positions",    "spaces_in_indent", "tabs_in_indent", "incomplete", "line_text",
    "ltype",        "embedded_exp_info", "end_position", "first_col", "local_scope",
};

// Converts the fifteen values as the Python faces do, then runs _Init.
int InitChecked(StmtSpanObject* self, PyObject* const* v, bool make_tuples) {
  std::int32_t indent, start_line, line_count, first_col;
  if (!ToInt32(v[0], indent) || !ToInt32(v[1], start_line) || !ToInt32(v[2], line_count) ||
      !ToInt32(v[13], first_col))
    return -1;
  Ref seqs[3];
  for (int k = 0; k < 3; ++k) {
    PyObject* seq = v[3 + k];
    if (make_tuples) {
      seqs[k] = Ref::steal(AsTuple(seq));
      if (!seqs[k]) return -1;
    } else {
      if (!kit::ExpectType(seq, &PyTuple_Type)) return -1;
      seqs[k] = Ref::borrow(seq);
    }
  }
  for (int k : {9, 10, 14}) {
    if (!ExpectStrOrNone(v[k])) return -1;
  }
  if (!kit::ExpectType(v[12], &PyTuple_Type)) return -1;
  return InitImpl(self, indent, start_line, line_count, seqs[0].get(), seqs[1].get(), seqs[2].get(), v[6], v[7],
                  v[8], v[9], v[10], v[11], v[12], first_col, v[14]);
}

int Record_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static const kit::Params<15> p{"__init__",
                                 {kInitNames[0], kInitNames[1], kInitNames[2], kInitNames[3], kInitNames[4],
                                  kInitNames[5], kInitNames[6], kInitNames[7], kInitNames[8], kInitNames[9],
                                  kInitNames[10], kInitNames[11], kInitNames[12], kInitNames[13], kInitNames[14]},
                                 10};
  std::array<PyObject*, 15> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return -1;
  static PyObject* zero = PyLong_FromLong(0);
  for (int k = 10; k < 15; ++k) {
    if (!a[k]) a[k] = k == 13 ? zero : Py_None;
  }
  return InitChecked(AsRecord(self), a.data(), true);
}

PyObject* Record_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  StmtSpanObject* r = AsRecord(self);
  r->vtab = &kStmtSpanVTable;
  for (auto field : kRecordObjects) r->*field = Py_NewRef(Py_None);
  return self;
}

int Record_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (auto field : kRecordCycleObjects) Py_VISIT(AsRecord(self)->*field);
  return 0;
}

int Record_clear(PyObject* self) {
  for (auto field : kRecordCycleObjects) Assign(AsRecord(self)->*field, Py_NewRef(Py_None));
  return 0;
}

void Record_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  for (auto field : kRecordObjects) Py_CLEAR(AsRecord(self)->*field);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* Record__Init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<15> p{"_Init",
                                 {kInitNames[0], kInitNames[1], kInitNames[2], kInitNames[3], kInitNames[4],
                                  kInitNames[5], kInitNames[6], kInitNames[7], kInitNames[8], kInitNames[9],
                                  kInitNames[10], kInitNames[11], kInitNames[12], kInitNames[13], kInitNames[14]},
                                 15};
  std::array<PyObject*, 15> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  if (InitChecked(AsRecord(self), a.data(), false) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Record_Copy(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Copy", nargs, kwnames)) return nullptr;
  return CopyImpl(AsRecord(self));
}

PyObject* Record_deepcopy(PyObject* self, PyObject*) { return CopyImpl(AsRecord(self)); }

// (i, skip_error_prefix=False) of the two token readers.
bool ParseTokenArgs(const char* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t& i,
                    FlagOption& opt) {
  const kit::Params<2> p{func, {"i", "skip_error_prefix"}, 1};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToSsize(a[0], i)) return false;
  opt.count = 1;
  bool skip = false;
  if (a[1] && !kit::ToBool(a[1], skip)) return false;
  std::get<0>(opt.values) = skip ? 1 : 0;
  return true;
}

PyObject* Record_GetTokenString(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Py_ssize_t i;
  FlagOption opt;
  if (!ParseTokenArgs("GetTokenString", args, nargs, kwnames, i, opt)) return nullptr;
  return GetTokenStringImpl(AsRecord(self), i, &opt);
}

PyObject* Record_GetTokenType(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Py_ssize_t i;
  FlagOption opt;
  if (!ParseTokenArgs("GetTokenType", args, nargs, kwnames, i, opt)) return nullptr;
  int type = GetTokenTypeImpl(AsRecord(self), i, &opt);
  if (type == -2 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLong(type);
}

template <int (*Impl)(StmtSpanObject*, PyObject*, PyObject*)>
PyObject* AppendFace(const char* func, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const kit::Params<2> p{func, {"name", "ibytes"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || Impl(AsRecord(self), a[0], a[1]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Record_AppendTypeEquiv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return AppendFace<AppendTypeEquivImpl>("AppendTypeEquiv", self, args, nargs, kwnames);
}

PyObject* Record_AppendArgTypeEquiv(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return AppendFace<AppendArgTypeEquivImpl>("AppendArgTypeEquiv", self, args, nargs, kwnames);
}

PyObject* Record_SetLineRange(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"SetLineRange", {"first_lineno", "line_count"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  StmtSpanObject* r = AsRecord(self);
  std::int32_t first, count;
  if (!ToInt32(a[0], first)) return nullptr;
  // The first value is stored before the second is converted.
  if (!ToInt32(a[1], count)) {
    r->fFirstLine = first;
    return nullptr;
  }
  SetLineRangeImpl(r, first, count);
  Py_RETURN_NONE;
}

PyObject* Record_SetParsed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"SetParsed", {"parsed"}, 1};
  std::array<PyObject*, 1> a;
  std::int8_t parsed;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToInt8(a[0], parsed)) return nullptr;
  SetParsedImpl(AsRecord(self), parsed);
  Py_RETURN_NONE;
}

template <int (*Impl)(StmtSpanObject*, PyObject*)>
PyObject* ScopeFace(const char* func, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const kit::Params<1> p{func, {"scope_name"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || Impl(AsRecord(self), a[0]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Record_SetScopeName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return ScopeFace<SetScopeNameImpl>("SetScopeName", self, args, nargs, kwnames);
}

PyObject* Record_SetLocalScopeName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return ScopeFace<SetLocalScopeNameImpl>("SetLocalScopeName", self, args, nargs, kwnames);
}

PyObject* Record_ClearDerivedInfo(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("ClearDerivedInfo", nargs, kwnames)) return nullptr;
  ClearDerivedInfoImpl(AsRecord(self));
  Py_RETURN_NONE;
}

PyObject* Record__GetEndPosition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_GetEndPosition", {"token_i"}, 0};
  std::array<PyObject*, 1> a;
  Py_ssize_t token_i = -1;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || (a[0] && !kit::ToSsize(a[0], token_i))) return nullptr;
  StmtSpanObject* r = AsRecord(self);
  if (token_i == -1 && r->fEndPosition != Py_None) return Py_NewRef(r->fEndPosition);
  Py_ssize_t n = PySequence_Size(r->fToks);
  if (n < 0) return nullptr;
  if (token_i < 0 || token_i >= n) token_i = n - 1;
  Ref tok = Ref::steal(PySequence_GetItem(r->fToks, token_i));
  if (!tok) return nullptr;
  Ref pos = Ref::steal(PySequence_GetItem(r->fPositions, token_i));
  if (!pos) return nullptr;
  return FindTokenEndPositionNative(tok.get(), pos.get());
}

// The two methods kept for older callers: they take their arguments and do
// nothing.
PyObject* Record__ConvertTokens(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_ConvertTokens", {"toks"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Record__JoinAndReplaceFstringTokens(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames) {
  static const kit::Params<4> p{"_JoinAndReplaceFstringTokens",
                                {"tok_str_list", "tok_type_list", "positions_list", "line_text"},
                                4};
  std::array<PyObject*, 4> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Record_get_fTokens(PyObject* self, void*) {
  StmtSpanObject* r = AsRecord(self);
  if (!PyTuple_Check(r->fToks) || !PyTuple_Check(r->fPositions)) {
    PyErr_SetString(PyExc_TypeError, "fTokens needs the token and position tuples");
    return nullptr;
  }
  Py_ssize_t n = std::min(PyTuple_GET_SIZE(r->fToks), PyTuple_GET_SIZE(r->fPositions));
  Ref out = Ref::steal(PyTuple_New(n));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyTuple_Pack(2, PyTuple_GET_ITEM(r->fToks, i), PyTuple_GET_ITEM(r->fPositions, i));
    if (!pair) return nullptr;
    PyTuple_SET_ITEM(out.get(), i, pair);
  }
  return out.release();
}

// --- Pickling -----------------------------------------------------------------------

// A field as pickling sees it: its name and its member.
template <class T>
struct FieldDesc {
  const char* name;
  std::variant<PyObject* T::*, std::int8_t T::*, std::int32_t T::*, Py_ssize_t T::*> member;
  PyTypeObject* const* type = nullptr;  // for object fields: the type they hold (or None)
};

// The fields sorted by the byte order of their names.
template <class T>
std::vector<FieldDesc<T>> ByName(std::vector<FieldDesc<T>> fields) {
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  return fields;
}

PyTypeObject* const kText = &PyUnicode_Type;
PyTypeObject* const kTuple = &PyTuple_Type;
PyTypeObject* const kList = &PyList_Type;

using S = StmtSpanObject;
using E = EmbeddedExpInfoObject;
using B = StmtSpanBuilderObject;

const std::vector<FieldDesc<S>>& RecordFields() {
  static const std::vector<FieldDesc<S>> fields = ByName<S>({
      {"fType", &S::fType, &kText},
      {"fToks", &S::fToks, &kTuple},
      {"fTokTypes", &S::fTokTypes, &kTuple},
      {"fPositions", &S::fPositions, &kTuple},
      {"fParsed", &S::fParsed},
      {"fTabsInIndent", &S::fTabsInIndent},
      {"fSpacesInIndent", &S::fSpacesInIndent},
      {"fIncomplete", &S::fIncomplete},
      {"fIndentLevel", &S::fIndentLevel},
      {"fFirstLine", &S::fFirstLine},
      {"fFirstCol", &S::fFirstCol},
      {"fLineCount", &S::fLineCount},
      {"fTokenCount", &S::fTokenCount},
      {"fTypeEquivs", &S::fTypeEquivs, &kList},
      {"fArgTypeEquivs", &S::fArgTypeEquivs, &kList},
      {"fLocalScopeName", &S::fLocalScopeName, &kText},
      {"fLineText", &S::fLineText, &kText},
      {"fScopeName", &S::fScopeName, &kText},
      {"fEndPosition", &S::fEndPosition, &kTuple},
      {"_fEmbeddedExpInfo", &S::_fEmbeddedExpInfo},
  });
  return fields;
}

const std::vector<FieldDesc<B>>& BuilderFields() {
  static const std::vector<FieldDesc<B>> fields = ByName<B>({
      {"fOrigToks", &B::fOrigToks, &kList},
      {"fOrigTokTypes", &B::fOrigTokTypes, &kList},
      {"fOrigPositions", &B::fOrigPositions, &kList},
      {"fToks", &B::fToks, &kList},
      {"fTokTypes", &B::fTokTypes, &kList},
      {"fPositions", &B::fPositions, &kList},
      {"fFirstLine", &B::fFirstLine},
      {"fLineText", &B::fLineText, &kText},
      {"fListOfBytesForLineText", &B::fListOfBytesForLineText, &kList},
      {"fStmtType", &B::fStmtType, &kText},
      {"_fExpLogicals", &B::_fExpLogicals, &kList},
  });
  return fields;
}

const std::vector<FieldDesc<E>>& InfoFields() {
  static const std::vector<FieldDesc<E>> fields = ByName<E>({
      {"fAllToks", &E::fAllToks, &kTuple},
      {"fAllTokTypes", &E::fAllTokTypes, &kTuple},
      {"fAllPositions", &E::fAllPositions, &kTuple},
      {"fExpLogicals", &E::fExpLogicals, &kTuple},
  });
  return fields;
}

// The state tuple: every field, in the byte order of the names.
template <class T>
PyObject* StateOf(T* self, const std::vector<FieldDesc<T>>& fields) {
  Ref state = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(fields.size())));
  if (!state) return nullptr;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    PyObject* v = std::visit(
        [self](auto member) -> PyObject* {
          using V = std::remove_reference_t<decltype(self->*member)>;
          if constexpr (std::is_same_v<V, PyObject*>) {
            return Py_NewRef(self->*member);
          } else {
            return PyLong_FromSsize_t(self->*member);
          }
        },
        fields[k].member);
    if (!v) return nullptr;
    PyTuple_SET_ITEM(state.get(), static_cast<Py_ssize_t>(k), v);
  }
  return state.release();
}

// Sets every field from a state tuple, with the constructor's type checks.
template <class T>
bool RestoreState(T* self, const std::vector<FieldDesc<T>>& fields, PyObject* state) {
  if (!kit::ExpectType(state, &PyTuple_Type, false)) return false;
  if (PyTuple_GET_SIZE(state) != static_cast<Py_ssize_t>(fields.size())) {
    PyErr_Format(PyExc_ValueError, "a state of %zd fields was expected, got %zd",
                 static_cast<Py_ssize_t>(fields.size()), PyTuple_GET_SIZE(state));
    return false;
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    PyObject* v = PyTuple_GET_ITEM(state, static_cast<Py_ssize_t>(k));
    const FieldDesc<T>& f = fields[k];
    const bool ok = std::visit(
        [&](auto member) -> bool {
          using V = std::remove_reference_t<decltype(self->*member)>;
          if constexpr (std::is_same_v<V, PyObject*>) {
            if (f.type && !kit::ExpectType(v, *f.type)) return false;
            Assign(self->*member, Py_NewRef(v));
            return true;
          } else if constexpr (std::is_same_v<V, std::int8_t>) {
            return ToInt8(v, self->*member);
          } else if constexpr (std::is_same_v<V, Py_ssize_t>) {
            return kit::ToSsize(v, self->*member);
          } else {
            return ToInt32(v, self->*member);
          }
        },
        f.member);
    if (!ok) return false;
  }
  return true;
}

template <class T>
PyObject* ReduceWith(PyObject* self, const char* restorer, const std::vector<FieldDesc<T>>& fields) {
  Ref module = Ref::steal(PyImport_ImportModule("duderuro.stmtspan"));
  if (!module) return nullptr;
  Ref func = Ref::steal(PyObject_GetAttrString(module.get(), restorer));
  Ref state = Ref::steal(StateOf(reinterpret_cast<T*>(self), fields));
  if (!func || !state) return nullptr;
  return Py_BuildValue("(O(O))", func.get(), state.get());
}

PyObject* Record_reduce(PyObject* self, PyObject*) { return ReduceWith<S>(self, "_RestoreCStmtSpan", RecordFields()); }

PyMethodDef kRecordMethods[] = {
    {"_Init", kit::CFunc(Record__Init), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"Copy", kit::CFunc(Record_Copy), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"GetTokenString", kit::CFunc(Record_GetTokenString), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"GetTokenType", kit::CFunc(Record_GetTokenType), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"AppendTypeEquiv", kit::CFunc(Record_AppendTypeEquiv), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"AppendArgTypeEquiv", kit::CFunc(Record_AppendArgTypeEquiv), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"SetLineRange", kit::CFunc(Record_SetLineRange), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"SetParsed", kit::CFunc(Record_SetParsed), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"SetScopeName", kit::CFunc(Record_SetScopeName), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"SetLocalScopeName", kit::CFunc(Record_SetLocalScopeName), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"ClearDerivedInfo", kit::CFunc(Record_ClearDerivedInfo), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_GetEndPosition", kit::CFunc(Record__GetEndPosition), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"__deepcopy__", Record_deepcopy, METH_O, nullptr},
    {"_ConvertTokens", kit::CFunc(Record__ConvertTokens), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_JoinAndReplaceFstringTokens", kit::CFunc(Record__JoinAndReplaceFstringTokens), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"__reduce__", Record_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kRecordMembers[] = {
    {"fType", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fType), Py_READONLY, nullptr},
    {"fToks", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fToks), Py_READONLY, nullptr},
    {"fTokTypes", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fTokTypes), Py_READONLY, nullptr},
    {"fPositions", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fPositions), Py_READONLY, nullptr},
    {"fParsed", Py_T_BYTE, offsetof(StmtSpanObject, fParsed), Py_READONLY, nullptr},
    {"fTabsInIndent", Py_T_BYTE, offsetof(StmtSpanObject, fTabsInIndent), Py_READONLY, nullptr},
    {"fSpacesInIndent", Py_T_BYTE, offsetof(StmtSpanObject, fSpacesInIndent), Py_READONLY, nullptr},
    {"fIncomplete", Py_T_BYTE, offsetof(StmtSpanObject, fIncomplete), Py_READONLY, nullptr},
    {"fIndentLevel", Py_T_INT, offsetof(StmtSpanObject, fIndentLevel), Py_READONLY, nullptr},
    {"fFirstLine", Py_T_INT, offsetof(StmtSpanObject, fFirstLine), Py_READONLY, nullptr},
    {"fFirstCol", Py_T_INT, offsetof(StmtSpanObject, fFirstCol), Py_READONLY, nullptr},
    {"fLineCount", Py_T_INT, offsetof(StmtSpanObject, fLineCount), Py_READONLY, nullptr},
    {"fTokenCount", Py_T_INT, offsetof(StmtSpanObject, fTokenCount), Py_READONLY, nullptr},
    {"fTypeEquivs", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fTypeEquivs), Py_READONLY, nullptr},
    {"fArgTypeEquivs", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fArgTypeEquivs), Py_READONLY, nullptr},
    {"fLocalScopeName", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fLocalScopeName), Py_READONLY, nullptr},
    {"fLineText", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fLineText), Py_READONLY, nullptr},
    {"fScopeName", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fScopeName), Py_READONLY, nullptr},
    {"fEndPosition", Py_T_OBJECT_EX, offsetof(StmtSpanObject, fEndPosition), Py_READONLY, nullptr},
    {"_fEmbeddedExpInfo", Py_T_OBJECT_EX, offsetof(StmtSpanObject, _fEmbeddedExpInfo), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kRecordGetSets[] = {
    {"fTokens", Record_get_fTokens, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kRecordSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Record_new)},
    {Py_tp_init, reinterpret_cast<void*>(Record_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Record_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Record_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Record_clear)},
    {Py_tp_methods, kRecordMethods},
    {Py_tp_members, kRecordMembers},
    {Py_tp_getset, kRecordGetSets},
    {0, nullptr},
};

PyType_Spec kRecordSpec = {"duderuro.stmtspan.CStmtSpan", sizeof(StmtSpanObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kRecordSlots};

// --- _CEmbeddedExpInfo ----------------------------------------------------------------

PyObject* NewInfo() {
  PyObject* self = gEmbeddedExpInfoType->tp_alloc(gEmbeddedExpInfoType, 0);
  if (!self) return nullptr;
  EmbeddedExpInfoObject* e = AsInfo(self);
  e->vtab = &kEmbeddedExpInfoVTable;
  for (auto field : kInfoObjects) e->*field = Py_NewRef(Py_None);
  return self;
}

PyObject* EmbeddedCopyImpl(EmbeddedExpInfoObject* self) {
  Ref lines = Ref::steal(PyList_New(0));
  if (!lines) return nullptr;
  if (self->fExpLogicals != Py_None) {
    Ref it = Ref::steal(PyObject_GetIter(self->fExpLogicals));
    if (!it) return nullptr;
    while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
      Ref copy = Py_IS_TYPE(line.get(), gStmtSpanType) ? Ref::steal(CopyImpl(AsRecord(line.get())))
                                                        : Ref::steal(PyObject_CallMethod(line.get(), "Copy", nullptr));
      if (!copy || PyList_Append(lines.get(), copy.get()) < 0) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
  }
  Ref copy = Ref::steal(NewInfo());
  if (!copy) return nullptr;
  EmbeddedExpInfoObject* c = AsInfo(copy.get());
  PyObject* tuple = PyList_AsTuple(lines.get());
  if (!tuple) return nullptr;
  Assign(c->fExpLogicals, tuple);
  Assign(c->fAllToks, Py_NewRef(self->fAllToks));
  Assign(c->fAllTokTypes, Py_NewRef(self->fAllTokTypes));
  Assign(c->fAllPositions, Py_NewRef(self->fAllPositions));
  return copy.release();
}

PyObject* Info_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  AsInfo(self)->vtab = &kEmbeddedExpInfoVTable;
  for (auto field : kInfoObjects) AsInfo(self)->*field = Py_NewRef(Py_None);
  return self;
}

int Info_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static const kit::Params<4> p{"__init__", {"exp_logicals", "toks", "tok_types", "positions"}, 4};
  std::array<PyObject*, 4> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return -1;
  Ref toks = Ref::steal(AsTuple(a[1]));
  if (!toks) return -1;
  Ref types = Ref::steal(AsTuple(a[2]));
  if (!types) return -1;
  Ref positions = Ref::steal(AsTuple(a[3]));
  if (!positions) return -1;
  Ref lines = a[0] == Py_None ? Ref::steal(PyTuple_New(0)) : Ref::steal(AsTuple(a[0]));
  if (!lines) return -1;
  EmbeddedExpInfoObject* e = AsInfo(self);
  Assign(e->fAllToks, toks.release());
  Assign(e->fAllTokTypes, types.release());
  Assign(e->fAllPositions, positions.release());
  Assign(e->fExpLogicals, lines.release());
  return 0;
}

int Info_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (auto field : kInfoObjects) Py_VISIT(AsInfo(self)->*field);
  return 0;
}

int Info_clear(PyObject* self) {
  for (auto field : kInfoObjects) Assign(AsInfo(self)->*field, Py_NewRef(Py_None));
  return 0;
}

void Info_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  for (auto field : kInfoObjects) Py_CLEAR(AsInfo(self)->*field);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* Info_Copy(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Copy", nargs, kwnames)) return nullptr;
  return EmbeddedCopyImpl(AsInfo(self));
}

PyObject* Info_reduce(PyObject* self, PyObject*) { return ReduceWith<E>(self, "_RestoreCEmbeddedExpInfo", InfoFields()); }

PyMethodDef kInfoMethods[] = {
    {"Copy", kit::CFunc(Info_Copy), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"__reduce__", Info_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kInfoMembers[] = {
    {"fAllToks", Py_T_OBJECT_EX, offsetof(EmbeddedExpInfoObject, fAllToks), Py_READONLY, nullptr},
    {"fAllTokTypes", Py_T_OBJECT_EX, offsetof(EmbeddedExpInfoObject, fAllTokTypes), Py_READONLY, nullptr},
    {"fAllPositions", Py_T_OBJECT_EX, offsetof(EmbeddedExpInfoObject, fAllPositions), Py_READONLY, nullptr},
    {"fExpLogicals", Py_T_OBJECT_EX, offsetof(EmbeddedExpInfoObject, fExpLogicals), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kInfoSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Info_new)},
    {Py_tp_init, reinterpret_cast<void*>(Info_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Info_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Info_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Info_clear)},
    {Py_tp_methods, kInfoMethods},
    {Py_tp_members, kInfoMembers},
    {0, nullptr},
};

PyType_Spec kInfoSpec = {"duderuro.stmtspan._CEmbeddedExpInfo", sizeof(EmbeddedExpInfoObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kInfoSlots};

// --- Restoring pickled records -------------------------------------------------------

template <class T, PyTypeObject** Type, const std::vector<FieldDesc<T>>& (*Fields)()>
PyObject* Restore(PyObject*, PyObject* state) {
  Ref self = Ref::steal((*Type)->tp_new(*Type, nullptr, nullptr));
  if (!self || !RestoreState(reinterpret_cast<T*>(self.get()), Fields(), state)) return nullptr;
  return self.release();
}

}  // namespace

const StmtSpanVTable kStmtSpanVTable = {
    ._Init = InitImpl,
    .Copy = CopyImpl,
    .GetTokenString = GetTokenStringImpl,
    .GetTokenType = GetTokenTypeImpl,
    .AppendTypeEquiv = AppendTypeEquivImpl,
    .AppendArgTypeEquiv = AppendArgTypeEquivImpl,
    .SetLineRange = SetLineRangeImpl,
    .SetParsed = SetParsedImpl,
    .SetScopeName = SetScopeNameImpl,
    .SetLocalScopeName = SetLocalScopeNameImpl,
    .ClearDerivedInfo = ClearDerivedInfoImpl,
    ._GetWords = kWordOps.GetWords,
    .UpdateWordDicts = kWordOps.UpdateWordDicts,
    ._UpdateSingleWordDict = kWordOps.UpdateSingleWordDict,
};

const EmbeddedExpInfoVTable kEmbeddedExpInfoVTable = {.Copy = EmbeddedCopyImpl};

StmtSpanObject* NewRecord() {
  return AsRecord(Record_new(gStmtSpanType, nullptr, nullptr));
}

int InitFromObjects(StmtSpanObject* self, PyObject* const* values) { return InitChecked(self, values, false); }

PyObject* ReduceBuilder(PyObject* self, PyObject*) {
  return ReduceWith<B>(self, "_RestoreCStmtSpanBuilder", BuilderFields());
}

PyMethodDef kRestoreFunctions[] = {
    {"_RestoreCStmtSpan", Restore<S, &gStmtSpanType, RecordFields>, METH_O, nullptr},
    {"_RestoreCEmbeddedExpInfo", Restore<E, &gEmbeddedExpInfoType, InfoFields>, METH_O, nullptr},
    {"_RestoreCStmtSpanBuilder", Restore<B, &gBuilderType, BuilderFields>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

bool MakeRecordClasses(PyObject* module) {
  gStmtSpanType = kit::MakeClass(module, kRecordSpec, nullptr, &kStmtSpanVTable);
  if (!gStmtSpanType || !AddWordMethods()) return false;
  gEmbeddedExpInfoType = kit::MakeClass(module, kInfoSpec, nullptr, &kEmbeddedExpInfoVTable);
  return gEmbeddedExpInfoType != nullptr;
}

}  // namespace stmtspan
