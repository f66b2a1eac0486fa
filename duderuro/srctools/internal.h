// What the sources of duderuro.srctools share, and what its C++ tests call
// directly: the scan state, the classes' natives, the parsers and the set-up
// phases. Natives follow the module's error conventions: an error value with
// the runtime's exception set.
#pragma once

#include <Python.h>

#include "duderuro/srctools/helper_faces.h"
#include "duderuro/srctools/helpers.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"

namespace srctools {

inline constexpr Py_ssize_t kLargestIndex = PY_SSIZE_T_MAX;

// The set-up phases of the module (module.cpp).
struct SetUp {
  static bool Publish(kit::Publisher& p);
  static bool MakeClasses(PyObject* m);
  static bool Bind(kit::Binder& b);
  static bool Body(PyObject* m);
};

// The module object (borrowed) once set up: ParseDefSubscripts looks its
// parser up there.
extern PyObject* gModule;

// The exported natives (natives.cpp).
extern const Api kApi;

// Raises the runtime's TypeError for len(None).
PyObject* RaiseNoneHasNoLen();

// A str argument of a Python-visible function: None is refused as len(None)
// refuses it, another type with "Argument '<Name>' has incorrect type".
template <kit::FixedString Name>
struct Text {
  PyObject* obj = nullptr;
  operator PyObject*() const { return obj; }
};

// A row's Python method showing its int result as a bool.
template <class Row>
struct TruthOp : Row {
  using conversions = kit::TruthConversions;
};

// The same check for a row's parameter I (kit::ArgClasses).
template <std::size_t I>
struct TextAt {
  static bool Check(PyObject* const* vals, const kit::CallSignature& sig) {
    PyObject* v = vals[I];
    if (v == Py_None) {
      RaiseNoneHasNoLen();
      return false;
    }
    return !v || kit::ArgType(v, &PyUnicode_Type, sig.names[I].c_str(), false);
  }
};

// --- Scan state (scan.cpp) ----------------------------------------------------

void ClearNonNestedScan(tNonNestedScanStruct* scan);
// 0, or -1 with the exception set. `start` and `end` are already adjusted.
int InitNonNestedScan(tNonNestedScanStruct* scan, PyObject* s, Py_ssize_t start, Py_ssize_t end, PyObject* to_find);
// 0, or -1 with the exception set.
int SetNonNestedStopChar(tNonNestedScanStruct* scan, Py_ssize_t i, PyObject* s);
// What the scan stands on: 0 nothing of interest (or the end), 1 a stop
// character, 2 a quote, 3 a bracket.
int NonNestedScanCharKind(const tNonNestedScanStruct* scan, std::uint32_t c);
// Moves to the next stop character, quote or bracket and answers its kind (0
// at the end); -2 with the exception set.
int NonNestedScanAdvanceToNextNestingOrStopChar(tNonNestedScanStruct* scan);
// Steps over the current quote (the whole literal) or bracket (counting the
// nesting) and answers the kind of what comes next; -1 with the exception set.
int NonNestedScanAdvance(PyObject* to_scan, tNonNestedScanStruct* scan);
// Moves to the next stop character at nesting level 0, or to the end: 1 when
// it moved, 0 when it was already at the end, -1 with the exception set.
int NonNestedScanNext(PyObject* to_scan, tNonNestedScanStruct* scan);

// --- CNonNestedScanner (scanner.cpp) -------------------------------------------

bool MakeNonNestedScannerClass(PyObject* m);  // the class and a parked scanner
int NonNestedScannerInitWith(NonNestedScannerObject* self, PyObject* to_scan, PyObject* to_find, Py_ssize_t start,
                             Py_ssize_t end);
PyObject* AcquireNonNestedScanner(PyObject* to_scan, PyObject* to_find, Py_ssize_t start, Py_ssize_t end);
PyObject* ParkedNonNestedScanner();  // borrowed, or null when the park is empty
extern PyMethodDef kScannerFunctions[];

// --- Comma-separated items (commasep.cpp) ---------------------------------------------

bool MakeCommaSepConstants();
bool MakeCommaSepScannerClass(PyObject* m);  // the class and a parked scanner
PyObject* AcquireCommaSeperatedItemsScanner(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* GetItemListFromCommaSep(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i, bool strip);
// The text of `s` from start_i to end_i, white space stripped when `strip`.
PyObject* StrSlice(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i, bool strip);
PyObject* GetStrippedSlice(PyObject* orig, Py_ssize_t start_i, Py_ssize_t end_i);
// SplitArguments2 (open "(") and SplitSubscripts2 (open "[").
PyObject* SplitBracketed(PyObject* s, Py_UCS4 open, Py_UCS4 close, Py_ssize_t start, Py_ssize_t end, bool strip,
                         bool single_str_only);
extern PyMethodDef kCommaSepFunctions[];

// --- CArgTextInfo (argtext.cpp) ----------------------------------------------------

extern PyTypeObject* gArgTextInfoType;
extern PyObject* gNotGiven;              // the _kNotGiven marker
bool MakeArgTextInfoClass(PyObject* m);  // the class and _kNotGiven
// A new CArgTextInfo made through the native InitWith.
PyObject* NewArgTextInfo(PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint, PyObject* value,
                         bool pos_only, bool kw_only, PyObject* pre_walrus, PyObject* slice_value);

// --- Parsing (argparse.cpp) --------------------------------------------------------------

struct tArgOffsets {
  Py_ssize_t start;
  Py_ssize_t end;
  Py_ssize_t colon_pos;
  Py_ssize_t equal_pos;
  Py_ssize_t walrus_pos;
  Py_ssize_t star_pos;
  Py_ssize_t slash_pos;
  Py_ssize_t pos_index;
  int kw_only;
  int pos_only;
};

bool MakeParseConstants();
void InitArgOffsets(tArgOffsets* offsets, Py_ssize_t start, Py_ssize_t pos_index, bool kw_only, bool pos_only);
int ArgPartSepCount(const tArgOffsets* offsets);
Py_UCS4 SafeCharAt(PyObject* s, Py_ssize_t i);
void UpdateArgOffsets(tArgOffsets* offsets, PyObject* args_text, Py_UCS4 ch, Py_ssize_t i);
PyObject* CreateArgFromOffsets(bool defining, PyObject* args_text, const tArgOffsets* offsets, bool from_pyi_file);
bool SurroundedBy(PyObject* s, Py_UCS4 begin_c, Py_UCS4 end_c, Py_ssize_t start, Py_ssize_t end);
PyObject* ParseArgOrSubscriptItems(bool defining, PyObject* args_text, Py_ssize_t start, Py_ssize_t end,
                                   bool from_pyi_file, bool all_pos_only_args, bool are_subscripts);
PyObject* ParseDefArgs(PyObject* args_text, Py_ssize_t start, Py_ssize_t end, bool from_pyi_file,
                       bool all_pos_only_args);
PyObject* ParseInvokeArgs(PyObject* args_text, Py_ssize_t start, Py_ssize_t end);
PyObject* ParseDefSubscripts(PyObject* args_text, Py_ssize_t start, Py_ssize_t end);
PyObject* ParseSingleInvokeArg(PyObject* args_text, Py_ssize_t pos_index, PyObject* name, Py_ssize_t start,
                               Py_ssize_t end, bool allow_prefix, bool allow_slice_value, bool raise_if_parse_error);
PyObject* ParseOneArg(PyObject* arg_text, Py_ssize_t pos_index, bool defining);
PyObject* InvokeArgTextInfo(PyObject* value, Py_ssize_t pos_index, PyObject* name, PyObject* pre_walrus,
                            PyObject* slice_value, PyObject* prefix);
extern PyMethodDef kParseFunctions[];

// --- String-literal prefixes (strprefix.cpp) -------------------------------------------------

int IsStringStart(PyObject* s, Py_ssize_t start, Py_ssize_t end);  // 1, 0, -2
PyObject* GetStringPrefix(PyObject* s, Py_ssize_t start, Py_ssize_t end);
PyObject* GetStringNonRawPrefixChar(PyObject* s, Py_ssize_t start, Py_ssize_t end);
extern PyMethodDef kStringPrefixFunctions[];

}  // namespace srctools

// Text<Name> arguments convert through the kit like any other parameter type.
template <kit::FixedString Name>
struct kit::Convert<srctools::Text<Name>> {
  static bool FromPy(PyObject* o, srctools::Text<Name>& out) {
    out.obj = o;
    if (o == Py_None) {
      srctools::RaiseNoneHasNoLen();
      return false;
    }
    return kit::ArgType(o, &PyUnicode_Type, Name.c_str(), false);
  }
};
