// What the sources of duderuro.stmtspan share: module state, the bound
// neighbours, the token-list adapter over Python sequences and the entry
// points each file gives the others.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>

#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/stmtspan/tokens.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"

namespace stmtspan {

// The objects of this module's classes, from their Python references.
inline StmtSpanObject* AsRecord(PyObject* o) { return reinterpret_cast<StmtSpanObject*>(o); }
inline EmbeddedExpInfoObject* AsInfo(PyObject* o) { return reinterpret_cast<EmbeddedExpInfoObject*>(o); }
inline StmtSpanBuilderObject* AsBuilder(PyObject* o) { return reinterpret_cast<StmtSpanBuilderObject*>(o); }

// --- Module state --------------------------------------------------------------

// The exported strings, in the order of kExportedStrings (published by
// address; None until the module body sets them).
inline std::array<PyObject*, kExportedStringCount> gStrings{};
inline PyObject* KindObject(Kind k) { return gStrings[IndexOf(k)]; }
inline PyObject* ErrorTokenPrefix() { return KindObject(kErrorTokenPrefixKind); }

inline PyObject* gFirstNameLookup = nullptr;        // kFirstNameLookup
inline PyObject* gIgnoreAsyncFrozenset = nullptr;   // _kIgnoreAsyncFrozenset
inline PyObject* gUnusedBuilders = nullptr;         // _gUnusedStmtSpanBuilders
inline PyObject* gUnspecifiedLocalScope = nullptr;  // _gUnspecifiedLocalScope
inline PyObject* gWordSplitPattern = nullptr;       // _gWordSplitRegexpPattern
inline PyObject* gSplitter = nullptr;               // _stmtspan (syntaxkit.stmtspan)
inline PyObject* gBytesIO = nullptr;                // io.BytesIO

inline PyTypeObject* gStmtSpanType = nullptr;
inline PyTypeObject* gEmbeddedExpInfoType = nullptr;
inline PyTypeObject* gBuilderType = nullptr;

// _quickpath's GetTokenType, bound at import.
inline int (*gGetTokenType)(PyObject* text, const quickpath::TokenTypeOptions* opt) = nullptr;
inline kit::ImportedClass<textkit::TextPosInfoObject, textkit::TextPosInfoVTable> gTextPosInfoClass;
inline kit::ImportedClass<quickpath::StringTokenizerObject, quickpath::StringTokenizerVTable> gStringTokenizerClass;

// --- Token lists seen by the core searches --------------------------------------

// A token list given as any sequence: tuples and lists are read in place,
// other sequences item by item. Tokens must be str or None. The length is
// asked for only by the searches that need it.
class PyToks {
 public:
  explicit PyToks(PyObject* seq) : seq_(seq), fast_(PyTuple_CheckExact(seq) || PyList_CheckExact(seq)) {}

  // -1 with the error set when the object has no length.
  std::ptrdiff_t size() {
    if (fast_) return Py_SIZE(seq_);
    if (n_ == kUnknown) n_ = PySequence_Size(seq_);
    return n_;
  }

  bool get(std::ptrdiff_t i, TokView& out) {
    PyObject* item;
    if (fast_ && i >= 0 && i < Py_SIZE(seq_)) {
      item = PyTuple_CheckExact(seq_) ? PyTuple_GET_ITEM(seq_, i) : PyList_GET_ITEM(seq_, i);
    } else if (fast_) {
      PyErr_SetString(PyExc_IndexError,
                      PyTuple_CheckExact(seq_) ? "tuple index out of range" : "list index out of range");
      return false;
    } else {
      held_ = kit::Ref::steal(PySequence_GetItem(seq_, i));
      if (!held_) return false;
      item = held_.get();
    }
    current_ = item;
    if (item == Py_None) {
      out = TokView::None();
      return true;
    }
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(item)->tp_name);
      return false;
    }
    out = View(item);
    return true;
  }

  // The token object of the last successful get (borrowed).
  PyObject* current() const { return current_; }

  static TokView View(PyObject* s) {
    return TokView{PyUnicode_DATA(s), PyUnicode_GET_LENGTH(s), static_cast<int>(PyUnicode_KIND(s))};
  }

 private:
  static constexpr std::ptrdiff_t kUnknown = -2;
  PyObject* seq_;
  bool fast_;
  std::ptrdiff_t n_ = kUnknown;
  kit::Ref held_;
  PyObject* current_ = nullptr;
};

// An extra_ignored frozenset over a PyToks (membership of the token object).
struct PySetExtra {
  static constexpr bool kGiven = true;
  PyObject* set;
  const PyToks* toks;
  int Holds(std::ptrdiff_t, const TokView&) const { return PySet_Contains(set, toks->current()); }
  bool HoldsHash() const;
};

// The sub-expression lines of a record's companion (a new reference), or null
// without an error when the record has none.
inline PyObject* ExpLogicalsOf(StmtSpanObject* record) {
  PyObject* info = record->_fEmbeddedExpInfo;
  if (info == Py_None) return nullptr;
  if (Py_IS_TYPE(info, gEmbeddedExpInfoType)) return Py_NewRef(AsInfo(info)->fExpLogicals);
  return PyObject_GetAttrString(info, "fExpLogicals");
}

// --- Entry points shared between the files -----------------------------------------

// record.cpp
bool MakeRecordClasses(PyObject* module);
// A record allocated without its constructor (every object field None).
StmtSpanObject* NewRecord();
// _Init from objects as the Python face converts them; 0 or -1.
int InitFromObjects(StmtSpanObject* self, PyObject* const* values /* 15 */);
// The functions that restore pickled records, companions and builders.
extern PyMethodDef kRestoreFunctions[];
// __reduce__ of a builder.
PyObject* ReduceBuilder(PyObject* self, PyObject*);
extern const StmtSpanVTable kStmtSpanVTable;
extern const EmbeddedExpInfoVTable kEmbeddedExpInfoVTable;

// builder.cpp
bool MakeBuilderClass(PyObject* module);
extern const StmtSpanBuilderVTable kBuilderVTable;
extern PyMethodDef kBuilderFunctions[];  // _ObtainStmtSpanBuilder, _ReleaseStmtSpanBuilder, CreateLogical

// functions.cpp
extern PyMethodDef kTokenFunctions[];  // the module functions defined after the registration
PyObject* FindMatchOrCaseTypeNative(PyObject* toks, Py_ssize_t start_i, Py_ssize_t end_i);
Py_ssize_t NonNestedFindTokenIndexNative(PyObject* search_tok, PyObject* toks, const IndexRange* opt);
PyObject* StripPyQuotesNative(PyObject* txt, int unterminated_ok);
PyObject* GetWordsFromTextNative(PyObject* txt);
// FindTokenEndPosition(tok, start_pair): a new (row, utf8 column) pair.
PyObject* FindTokenEndPositionNative(PyObject* tok, PyObject* start_pair);
// Unpacks a (row, column) pair as the runtime's unpacking does.
bool UnpackPair(PyObject* pair, Py_ssize_t& row, Py_ssize_t& col);

// builder.cpp: CreateLogical with its fourteen arguments, through a builder
// of the free list.
PyObject* CreateLogicalPooled(const std::array<PyObject*, 14>& a);

// subexp.cpp: the builder's operations on sub-expression lines (slots 3 to
// 18) and their Python faces.
struct SubExpOps {
  int (*FindAllExpLogicals)(StmtSpanBuilderObject*);
  int (*AddToExpLogicals)(StmtSpanBuilderObject*, PyObject*);
  int (*PrepForListChanges)(StmtSpanBuilderObject*);
  int (*IsTypeParamDeclHint)(StmtSpanBuilderObject*, Py_ssize_t, Py_ssize_t);
  Py_ssize_t (*ScanBackForHintPrefixToken)(StmtSpanBuilderObject*, Py_ssize_t, Py_ssize_t, Py_ssize_t, int);
  int (*InTypeHint)(StmtSpanBuilderObject*, Py_ssize_t, Py_ssize_t, Py_ssize_t, Py_ssize_t);
  PyObject* (*FindFstringFields)(StmtSpanBuilderObject*, Py_ssize_t, Py_ssize_t);
  PyObject* (*FindFromSingleFstringField)(StmtSpanBuilderObject*, Py_ssize_t, Py_ssize_t);
  PyObject* (*GetSpacePrefix)(StmtSpanBuilderObject*, Py_ssize_t, Py_ssize_t);
  PyObject* (*GetBytesForRow)(StmtSpanBuilderObject*, Py_ssize_t);
  PyObject* (*GetOrigStrForTokens)(StmtSpanBuilderObject*, Py_ssize_t, Py_ssize_t);
  Py_ssize_t (*FindFstringEnd)(StmtSpanBuilderObject*, PyObject*, Py_ssize_t);
  Py_ssize_t (*FindCommentedTypeHintOffset)(StmtSpanBuilderObject*, PyObject*);
  PyObject* (*CreateCommentedTypeExpLogical)(StmtSpanBuilderObject*, Py_ssize_t);
  PyObject* (*CreateStringifiedTypeHintExpLogical)(StmtSpanBuilderObject*, Py_ssize_t);
  PyObject* (*CreateExpLogicalFromText)(StmtSpanBuilderObject*, PyObject*, PyObject*, Py_ssize_t, Py_ssize_t);
};
extern const SubExpOps kSubExpOps;
bool AddSubExpMethods();

// words.cpp: the record's word lists and counts (slots 11 to 13) and the
// lookup of its sub-expression lines, with their Python faces.
struct WordOps {
  PyObject* (*GetWords)(StmtSpanObject*, int);
  int (*UpdateWordDicts)(StmtSpanObject*, long long, PyObject*, PyObject*, PyObject*);
  int (*UpdateSingleWordDict)(StmtSpanObject*, long long, PyObject*, PyObject*);
};
extern const WordOps kWordOps;
bool AddWordMethods();

// --- Small conversions ----------------------------------------------------------------

// A signed 32-bit integer from an int (TypeError for other types,
// OverflowError outside the range).
inline bool ToInt32(PyObject* obj, std::int32_t& out) {
  long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

// Checks that `obj` is exactly a str or None: "Expected str, got ...".
inline bool ExpectStrOrNone(PyObject* obj) { return kit::ExpectType(obj, &PyUnicode_Type); }

}  // namespace stmtspan
