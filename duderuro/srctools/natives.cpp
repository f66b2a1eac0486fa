// The exported natives: the table's optional arguments with their defaults,
// over the module's own functions.
#include "internal.h"

namespace srctools {
namespace {

// Start and end sit at positions 0 and 1 of ScanRange, CommaSepOptions and DefArgsOptions alike,
// so one pair of templates serves them all. SingleArgOptions begins with the name and must not go
// through these.
Py_ssize_t Start(const auto* opt) { return kit::OptionalOr<0>(opt, Py_ssize_t{0}); }
Py_ssize_t End(const auto* opt) { return kit::OptionalOr<1>(opt, kLargestIndex); }

PyObject* AcquireNonNestedScannerNative(PyObject* to_scan, PyObject* to_find, const ScanRange* opt) {
  return AcquireNonNestedScanner(to_scan, to_find, Start(opt), End(opt));
}

// Strip is the one flag in these natives that defaults to true.
PyObject* GetItemListFromCommaSepNative(PyObject* s, const CommaSepOptions* opt) {
  return GetItemListFromCommaSep(s, Start(opt), End(opt), kit::OptionalOr<2>(opt, true));
}

PyObject* ParseInvokeArgsNative(PyObject* args_text, const ScanRange* opt) {
  return ParseInvokeArgs(args_text, Start(opt), End(opt));
}

// Positions 2 and 3 are from_pyi_file and all_pos_only_args. The template index alone picks the
// option, so it must follow the struct's field order.
PyObject* ParseDefArgsNative(PyObject* args_text, const DefArgsOptions* opt) {
  return ParseDefArgs(args_text, Start(opt), End(opt), kit::OptionalOr<2>(opt, false), kit::OptionalOr<3>(opt, false));
}

// The name takes position 0, which moves start to 1 and end to 2. A null name becomes None, so
// ParseSingleInvokeArg sees the same value whether the name was omitted or given as null.
PyObject* ParseSingleInvokeArgNative(PyObject* args_text, Py_ssize_t pos_index, const SingleArgOptions* opt) {
  PyObject* name = kit::OptionalOr<0>(opt, Py_None);
  return ParseSingleInvokeArg(args_text, pos_index, name ? name : Py_None, kit::OptionalOr<1>(opt, Py_ssize_t{0}),
                              kit::OptionalOr<2>(opt, kLargestIndex), kit::OptionalOr<3>(opt, false),
                              kit::OptionalOr<4>(opt, false), kit::OptionalOr<5>(opt, false));
}

PyObject* ParseDefSubscriptsNative(PyObject* args_text, const ScanRange* opt) {
  return ParseDefSubscripts(args_text, Start(opt), End(opt));
}

int IsStringStartNative(PyObject* s, const ScanRange* opt) { return IsStringStart(s, Start(opt), End(opt)); }

PyObject* GetStringPrefixNative(PyObject* s, const ScanRange* opt) { return GetStringPrefix(s, Start(opt), End(opt)); }

}  // namespace

// SetUp::Publish hands this table to other modules. Designated initializers must keep the order in
// which Api declares its members.
const Api kApi = {
    .AcquireNonNestedScanner = AcquireNonNestedScannerNative,
    .GetItemListFromCommaSep = GetItemListFromCommaSepNative,
    .ParseInvokeArgs = ParseInvokeArgsNative,
    .ParseDefArgs = ParseDefArgsNative,
    .ParseSingleInvokeArg = ParseSingleInvokeArgNative,
    .ParseDefSubscripts = ParseDefSubscriptsNative,
    .IsStringStart = IsStringStartNative,
    .GetStringPrefix = GetStringPrefixNative,
};

}  // namespace srctools
