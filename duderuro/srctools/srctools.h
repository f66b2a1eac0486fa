// Public declarations of duderuro.srctools (its ABI): scanning source text at
// bracket level 0 outside string literals, comma-separated items, the
// argument text record CArgTextInfo and the parsers of parameter, argument
// and type-parameter lists. Other modules bind the native table and the
// classes CNonNestedScanner and CArgTextInfo through Imports, below. Layouts
// are shared with other modules: never change them.
//
// The shared inline helpers every analysis module compiles in (logger
// entries, clock and time budget, byte tests, non-nested byte search) are in
// duderuro/srctools/helpers.h.
#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"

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
  Py_ssize_t index;         // current character; start - 1 before the first step
  std::uint32_t curr_char;  // 0 before the first step and at the end
  Py_ssize_t nesting;
  std::uint8_t stop_chars1[8];
  std::uint16_t stop_chars2[8];
  std::uint32_t stop_chars4[8];
};

// --- CNonNestedScanner ----------------------------------------------------------

using ScanRange = kit::Optional<Py_ssize_t, Py_ssize_t>;  // start, end

struct NonNestedScannerObject;

// Error values: -2 with the exception set.
struct NonNestedScannerVTable {
  int (*InitWith)(NonNestedScannerObject* self, PyObject* to_scan, PyObject* to_find, const ScanRange* opt);
  int (*Clear)(NonNestedScannerObject* self);
  int (*Next)(NonNestedScannerObject* self);  // 1 at a stop, 0 when finished
  int (*Done)(NonNestedScannerObject* self);
  int (*Release)(NonNestedScannerObject* self);
};

struct NonNestedScannerObject {
  PyObject_HEAD const NonNestedScannerVTable* vtab;
  tNonNestedScanStruct _fNonNestedScanStruct;
  PyObject* fToScan;        // str or None
  Py_ssize_t fCurrIndex;    // last stop reached; -1 after InitWith and Clear
  std::uint32_t fCurrChar;  // its character; 0 at the end of the range
};

// --- CCommaSeperatedItemsScanner -----------------------------------------------------

struct CommaSeperatedItemsScannerObject;

struct CommaSeperatedItemsScannerVTable {
  // Empties the scanner: 0, or -2 with the exception set.
  int (*Clear)(CommaSeperatedItemsScannerObject* self);
  // Starts scanning s[start_i:end_i]: 0, or -2 with the exception set.
  int (*InitWith)(CommaSeperatedItemsScannerObject* self, PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i);
  Py_ssize_t (*GetInternalSepCount)(CommaSeperatedItemsScannerObject* self);
  int (*ResetInternalSepAttribs)(CommaSeperatedItemsScannerObject* self);
  int (*Next)(CommaSeperatedItemsScannerObject* self);  // 1: an item found, 0: no more, -1 with the exception set
  int (*Release)(CommaSeperatedItemsScannerObject* self);
  int (*Done)(CommaSeperatedItemsScannerObject* self);
  PyObject* (*GetSlice)(CommaSeperatedItemsScannerObject* self, Py_ssize_t start_i, Py_ssize_t end_i, int strip);
  PyObject* (*GetItemAsStrOrList)(CommaSeperatedItemsScannerObject* self, int strip);
};

struct CommaSeperatedItemsScannerObject {
  PyObject_HEAD const CommaSeperatedItemsScannerVTable* vtab;
  tNonNestedScanStruct _fNonNestedScanStruct;
  PyObject* fToScan;      // str or None
  Py_ssize_t fItemStart;  // -1 when there is no current item
  Py_ssize_t fItemEnd;
  PyObject* _fInternalSepInfoList;  // list of (separator, index) or None
};

// --- CArgTextInfo -------------------------------------------------------------------

struct ArgTextInfoObject;

struct ArgTextInfoVTable {
  Py_hash_t (*CalcHashValue)(ArgTextInfoObject* self);  // -1 with the exception set
  int (*ResetHashValue)(ArgTextInfoObject* self);
  // 0, or -2 with the exception set. Text arguments are str or None.
  int (*InitWith)(ArgTextInfoObject* self, PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint,
                  PyObject* value, int pos_only, int kw_only, PyObject* pre_walrus, PyObject* slice_value);
  // A new record; a null argument keeps this record's field.
  PyObject* (*_replace)(ArgTextInfoObject* self, PyObject* name, PyObject* pos_index, PyObject* prefix,
                        PyObject* type_hint, PyObject* value, PyObject* pos_only, PyObject* kw_only,
                        PyObject* pre_walrus, PyObject* slice_value);
  PyObject* (*_replace_pos_only)(ArgTextInfoObject* self, int pos_only);
  PyObject* (*_replace_pos_index)(ArgTextInfoObject* self, Py_ssize_t pos_index);
  PyObject* (*ToDeclString)(ArgTextInfoObject* self);
};

// One parameter, call argument or type parameter as source text. Never
// changed after InitWith; a native caller that writes a field calls
// ResetHashValue.
struct ArgTextInfoObject {
  PyObject_HEAD const ArgTextInfoVTable* vtab;
  PyObject* name;        // str or None
  Py_ssize_t pos_index;  // -1 for none
  PyObject* prefix;      // "*", "**", "/" or None
  PyObject* type_hint;
  PyObject* value;
  int pos_only;
  int kw_only;
  PyObject* pre_walrus;
  PyObject* slice_value;
  Py_hash_t _hash_value;  // -1 until computed
};

// Former names of the layouts, kept while the modules that bind by them move
// to the ones above.
using CNonNestedScanner = NonNestedScannerObject;
using CNonNestedScannerVTable = NonNestedScannerVTable;
using CArgTextInfo = ArgTextInfoObject;
using CArgTextInfoVTable = ArgTextInfoVTable;

// --- The native table ------------------------------------------------------------------

using CommaSepOptions = kit::Optional<Py_ssize_t, Py_ssize_t, bool>;       // start_i, end_i, strip
using DefArgsOptions = kit::Optional<Py_ssize_t, Py_ssize_t, bool, bool>;  // + from_pyi_file, all_pos_only_args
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

using ApiTable =
    kit::Table<Api,                                                                   //
               kit::Entry<"AcquireNonNestedScanner", &Api::AcquireNonNestedScanner>,  //
               kit::Entry<"GetItemListFromCommaSep", &Api::GetItemListFromCommaSep>,
               kit::Entry<"ParseInvokeArgs", &Api::ParseInvokeArgs>, kit::Entry<"ParseDefArgs", &Api::ParseDefArgs>,
               kit::Entry<"ParseSingleInvokeArg", &Api::ParseSingleInvokeArg>,
               kit::Entry<"ParseDefSubscripts", &Api::ParseDefSubscripts>,
               kit::Entry<"IsStringStart", &Api::IsStringStart>, kit::Entry<"GetStringPrefix", &Api::GetStringPrefix>>;

// --- Binding srctools -----------------------------------------------------------------

// What a module that uses srctools binds in its bind phase: CNonNestedScanner
// and CArgTextInfo (instance sizes compared, each with its table) and the
// entries of `Picked`, picked by member (none by default):
//
//   srctools::Imports gSrctools;
//   using Used = srctools::ApiTable::Pick<&srctools::Api::ParseDefArgs>;
//   static bool Bind(kit::Binder& b) { return gSrctools.Import<Used>(b); }
//
// The calls below go through the table: call only entries that were picked.
// Optional arguments not given take the defaults of the table.
struct Imports {
  kit::ImportedClass<NonNestedScannerObject, NonNestedScannerVTable> nonNestedScanner;
  kit::ImportedClass<ArgTextInfoObject, ArgTextInfoVTable> argTextInfo;
  Api api{};

  template <class Picked = ApiTable::Pick<>>
  bool Import(const kit::Binder& b) {
    return ImportClasses(b) && b.Table<Picked>(kModuleName, api);
  }

  bool ImportClasses(const kit::Binder& b) {
    return b.Class(nonNestedScanner, kModuleName, "CNonNestedScanner") &&
           b.Class(argTextInfo, kModuleName, "CArgTextInfo");
  }

  PyObject* AcquireNonNestedScanner(PyObject* to_scan, PyObject* to_find, const ScanRange* opt = nullptr) const {
    return api.AcquireNonNestedScanner(to_scan, to_find, opt);
  }
  PyObject* GetItemListFromCommaSep(PyObject* s, const CommaSepOptions* opt = nullptr) const {
    return api.GetItemListFromCommaSep(s, opt);
  }
  PyObject* ParseInvokeArgs(PyObject* args_text, const ScanRange* opt = nullptr) const {
    return api.ParseInvokeArgs(args_text, opt);
  }
  PyObject* ParseDefArgs(PyObject* args_text, const DefArgsOptions* opt = nullptr) const {
    return api.ParseDefArgs(args_text, opt);
  }
  PyObject* ParseSingleInvokeArg(PyObject* args_text, Py_ssize_t pos_index,
                                 const SingleArgOptions* opt = nullptr) const {
    return api.ParseSingleInvokeArg(args_text, pos_index, opt);
  }
  PyObject* ParseDefSubscripts(PyObject* args_text, const ScanRange* opt = nullptr) const {
    return api.ParseDefSubscripts(args_text, opt);
  }
  int IsStringStart(PyObject* s, const ScanRange* opt = nullptr) const { return api.IsStringStart(s, opt); }
  PyObject* GetStringPrefix(PyObject* s, const ScanRange* opt = nullptr) const { return api.GetStringPrefix(s, opt); }

  // On a CNonNestedScanner (or subclass) instance, through its table: 1 at a
  // stop, 0 when finished, -2 with the exception set; Release parks it.
  static NonNestedScannerObject* AsScanner(PyObject* o) { return reinterpret_cast<NonNestedScannerObject*>(o); }
  static int Next(PyObject* scanner) { return AsScanner(scanner)->vtab->Next(AsScanner(scanner)); }
  static int Release(PyObject* scanner) { return AsScanner(scanner)->vtab->Release(AsScanner(scanner)); }

  // On a CArgTextInfo (or subclass) instance, through its table.
  static ArgTextInfoObject* AsArgTextInfo(PyObject* o) { return reinterpret_cast<ArgTextInfoObject*>(o); }
  static PyObject* ToDeclString(PyObject* info) { return AsArgTextInfo(info)->vtab->ToDeclString(AsArgTextInfo(info)); }

  // An operation of one of srctools's classes through its table:
  //   srctools::Imports::Call<&srctools::NonNestedScannerVTable::Name>(obj, args...)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }
};

}  // namespace srctools
