// Public declarations of duderuro.srctools: scanning source text at bracket
// level 0 outside string literals, comma-separated items, the argument text
// record CArgTextInfo and the parsers of parameter, argument and
// type-parameter lists. Other modules bind the native table below and import
// CNonNestedScanner and CArgTextInfo with these layouts.
//
// The shared inline helpers every analysis module compiles in (logger
// entries, clock and time budget, byte tests, non-nested byte search) are in
// duderuro/srctools/helpers.h, included here.
#pragma once

#include <Python.h>

#include <cstdint>

#include "duderuro/srctools/helpers.h"
#include "kit/kit.hpp"

namespace srctools {

inline constexpr const char kModuleName[] = "duderuro.srctools";

// --- Scan state ------------------------------------------------------------

// A scan of a str from one stop char at bracket level 0 to the next. The
// stop chars are kept in the three storage widths of str so each character
// is compared in the width the text stores it in.
struct tNonNestedScanStruct {
  Py_ssize_t length;          // characters of the scanned str
  std::uint32_t kind;         // 1, 2 or 4 bytes per character
  const std::uint8_t* data1;  // the characters of the one kind in use
  const std::uint16_t* data2;
  const std::uint32_t* data4;
  Py_ssize_t start;
  Py_ssize_t end;
  Py_ssize_t index;           // current character; start - 1 before the first step
  std::uint32_t curr_char;    // 0 before the first step and at the end
  Py_ssize_t nesting;
  std::uint8_t stop_chars1[8];
  std::uint16_t stop_chars2[8];
  std::uint32_t stop_chars4[8];
};

// --- CNonNestedScanner ----------------------------------------------------------

using ScanRange = kit::Optional<Py_ssize_t, Py_ssize_t>;  // start, end

struct CNonNestedScanner;

// Error values: -2 with the exception set.
struct CNonNestedScannerVTable {
  int (*InitWith)(CNonNestedScanner* self, PyObject* to_scan, PyObject* to_find, const ScanRange* opt);
  int (*Clear)(CNonNestedScanner* self);
  int (*Next)(CNonNestedScanner* self);  // 1 at a stop, 0 when finished
  int (*Done)(CNonNestedScanner* self);
  int (*Release)(CNonNestedScanner* self);
};

struct CNonNestedScanner {
  PyObject_HEAD
  const CNonNestedScannerVTable* vtab;
  tNonNestedScanStruct _fNonNestedScanStruct;
  PyObject* fToScan;       // str or None
  Py_ssize_t fCurrIndex;   // last stop reached; -1 after InitWith and Clear
  std::uint32_t fCurrChar; // its character; 0 at the end of the range
};

// --- CCommaSeperatedItemsScanner -----------------------------------------------------

struct CCommaSeperatedItemsScanner;

struct CCommaSeperatedItemsScannerVTable {
  int (*Clear)(CCommaSeperatedItemsScanner* self);  // 0, or -2
  int (*InitWith)(CCommaSeperatedItemsScanner* self, PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i);  // 0, -2
  Py_ssize_t (*GetInternalSepCount)(CCommaSeperatedItemsScanner* self);
  int (*_ResetInternalSepAttribs)(CCommaSeperatedItemsScanner* self);
  int (*Next)(CCommaSeperatedItemsScanner* self);  // 1, 0, or -1 with the exception set
  int (*Release)(CCommaSeperatedItemsScanner* self);
  int (*Done)(CCommaSeperatedItemsScanner* self);
  PyObject* (*GetSlice)(CCommaSeperatedItemsScanner* self, Py_ssize_t start_i, Py_ssize_t end_i, int strip);
  PyObject* (*GetItemAsStrOrList)(CCommaSeperatedItemsScanner* self, int strip);
};

struct CCommaSeperatedItemsScanner {
  PyObject_HEAD
  const CCommaSeperatedItemsScannerVTable* vtab;
  tNonNestedScanStruct _fNonNestedScanStruct;
  PyObject* fToScan;                // str or None
  Py_ssize_t fItemStart;            // -1 when there is no current item
  Py_ssize_t fItemEnd;
  PyObject* _fInternalSepInfoList;  // list of (separator, index) or None
};

// --- CArgTextInfo -------------------------------------------------------------------

struct CArgTextInfo;

struct CArgTextInfoVTable {
  Py_hash_t (*_CalcHashValue)(CArgTextInfo* self);  // -1 with the exception set
  int (*_ResetHashValue)(CArgTextInfo* self);
  // 0, or -2 with the exception set. Text arguments are str or None.
  int (*InitWith)(CArgTextInfo* self, PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint,
                  PyObject* value, int pos_only, int kw_only, PyObject* pre_walrus, PyObject* slice_value);
  // A new record; a null argument keeps this record's field.
  PyObject* (*_replace)(CArgTextInfo* self, PyObject* name, PyObject* pos_index, PyObject* prefix,
                        PyObject* type_hint, PyObject* value, PyObject* pos_only, PyObject* kw_only,
                        PyObject* pre_walrus, PyObject* slice_value);
  PyObject* (*_replace_pos_only)(CArgTextInfo* self, int pos_only);
  PyObject* (*_replace_pos_index)(CArgTextInfo* self, Py_ssize_t pos_index);
  PyObject* (*ToDeclString)(CArgTextInfo* self);
};

// One parameter, call argument or type parameter as source text. Never
// changed after InitWith; a native caller that writes a field calls
// _ResetHashValue.
struct CArgTextInfo {
  PyObject_HEAD
  const CArgTextInfoVTable* vtab;
  PyObject* name;         // str or None
  Py_ssize_t pos_index;   // -1 for none
  PyObject* prefix;       // "*", "**", "/" or None
  PyObject* type_hint;
  PyObject* value;
  int pos_only;
  int kw_only;
  PyObject* pre_walrus;
  PyObject* slice_value;
  Py_hash_t _hash_value;  // -1 until computed
};

// --- The native table ------------------------------------------------------------------

using CommaSepOptions = kit::Optional<Py_ssize_t, Py_ssize_t, bool>;          // start_i, end_i, strip
using DefArgsOptions = kit::Optional<Py_ssize_t, Py_ssize_t, bool, bool>;     // + from_pyi_file, all_pos_only_args
// name, start, end, allow_prefix, allow_slice_value, raise_if_parse_error
using SingleArgOptions = kit::Optional<PyObject*, Py_ssize_t, Py_ssize_t, bool, bool, bool>;

struct Api {
  PyObject* (*AcquireNonNestedScanner)(PyObject* to_scan, PyObject* to_find, const ScanRange* opt);
  PyObject* (*GetItemListFromCommaSep)(PyObject* s, const CommaSepOptions* opt);
  PyObject* (*ParseInvokeArgs)(PyObject* args_text, const ScanRange* opt);
  PyObject* (*ParseDefArgs)(PyObject* args_text, const DefArgsOptions* opt);
  PyObject* (*ParseSingleInvokeArg)(PyObject* args_text, Py_ssize_t pos_index, const SingleArgOptions* opt);
  PyObject* (*ParseDefSubscripts)(PyObject* args_text, const ScanRange* opt);
  int (*IsStringStart)(PyObject* s, const ScanRange* opt);  // 1, 0, or -2 with the exception set
  PyObject* (*GetStringPrefix)(PyObject* s, const ScanRange* opt);
};

using ApiTable = kit::Table<Api,                                                              //
                            kit::Entry<"AcquireNonNestedScanner", &Api::AcquireNonNestedScanner>,  //
                            kit::Entry<"GetItemListFromCommaSep", &Api::GetItemListFromCommaSep>,
                            kit::Entry<"ParseInvokeArgs", &Api::ParseInvokeArgs>,
                            kit::Entry<"ParseDefArgs", &Api::ParseDefArgs>,
                            kit::Entry<"ParseSingleInvokeArg", &Api::ParseSingleInvokeArg>,
                            kit::Entry<"ParseDefSubscripts", &Api::ParseDefSubscripts>,
                            kit::Entry<"IsStringStart", &Api::IsStringStart>,
                            kit::Entry<"GetStringPrefix", &Api::GetStringPrefix>>;

}  // namespace srctools
