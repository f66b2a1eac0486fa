// Set-up of duderuro.srctools: its published table, classes, bindings and
// Python-visible functions.
#include "duderuro/srctools/core.h"
#include "octetpool/octetpool.h"

namespace srctools {

bool MakeParseConstants();

namespace {

// Imported for their size checks only.
kit::ImportedClass<octetpool::WritableOctetPoolObject, octetpool::WritableOctetPoolVTable> gWritablePoolClass;
kit::ImportedClass<octetpool::EncodedOctetPoolReaderObject, octetpool::EncodedOctetPoolReaderVTable> gPoolReaderClass;
kit::ImportedClass<textkit::TextPosInfoObject, textkit::TextPosInfoVTable> gTextPosInfoClass;
kit::ImportedClass<quickpath::StringTokenizerObject, quickpath::StringTokenizerVTable> gStringTokenizerClass;

// --- The exported natives: optional arguments with their defaults -------------------

Py_ssize_t Start(const auto* opt) { return kit::OptionalOr<0>(opt, Py_ssize_t{0}); }
// Slot 1 is the end in ScanRange, CommaSepOptions and DefArgsOptions alike, so one template serves
// all three. SingleArgOptions puts the name first, which moves start and end to slots 1 and 2, so
// it must not be passed here.
Py_ssize_t End(const auto* opt) { return kit::OptionalOr<1>(opt, kLargestIndex); }

PyObject* Native_AcquireNonNestedScanner(PyObject* to_scan, PyObject* to_find, const ScanRange* opt) {
  return AcquireNonNestedScanner(to_scan, to_find, Start(opt), End(opt));
}

PyObject* Native_GetItemListFromCommaSep(PyObject* s, const CommaSepOptions* opt) {
  // Slot 2 is strip here, on by default; in DefArgsOptions the same slot is from_pyi_file, off by
  // default.
  return GetItemListFromCommaSep(s, Start(opt), End(opt), kit::OptionalOr<2>(opt, true));
}

PyObject* Native_ParseInvokeArgs(PyObject* args_text, const ScanRange* opt) {
  return ParseInvokeArgs(args_text, Start(opt), End(opt));
}

PyObject* Native_ParseDefArgs(PyObject* args_text, const DefArgsOptions* opt) {
  return ParseDefArgs(args_text, Start(opt), End(opt), kit::OptionalOr<2>(opt, false), kit::OptionalOr<3>(opt, false));
}

PyObject* Native_ParseSingleInvokeArg(PyObject* args_text, Py_ssize_t pos_index, const SingleArgOptions* opt) {
  PyObject* name = kit::OptionalOr<0>(opt, Py_None);
  // The default covers only a name that was not given. A name given as a null pointer becomes None
  // here too, so ParseSingleInvokeArg gets an object in both cases.
  return ParseSingleInvokeArg(args_text, pos_index, name ? name : Py_None, kit::OptionalOr<1>(opt, Py_ssize_t{0}),
                              kit::OptionalOr<2>(opt, kLargestIndex), kit::OptionalOr<3>(opt, false),
                              kit::OptionalOr<4>(opt, false), kit::OptionalOr<5>(opt, false));
}

PyObject* Native_ParseDefSubscripts(PyObject* args_text, const ScanRange* opt) {
  return ParseDefSubscripts(args_text, Start(opt), End(opt));
}

int Native_IsStringStart(PyObject* s, const ScanRange* opt) { return IsStringStart(s, Start(opt), End(opt)); }

PyObject* Native_GetStringPrefix(PyObject* s, const ScanRange* opt) {
  return GetStringPrefix(s, Start(opt), End(opt));
}

// Designated initializers must follow the order of Api's members, and one left out would be a null
// pointer. A new entry needs a member in Api, a kit::Entry in ApiTable and a line here.
const Api kApi = {
    .AcquireNonNestedScanner = Native_AcquireNonNestedScanner,
    .GetItemListFromCommaSep = Native_GetItemListFromCommaSep,
    .ParseInvokeArgs = Native_ParseInvokeArgs,
    .ParseDefArgs = Native_ParseDefArgs,
    .ParseSingleInvokeArg = Native_ParseSingleInvokeArg,
    .ParseDefSubscripts = Native_ParseDefSubscripts,
    .IsStringStart = Native_IsStringStart,
    .GetStringPrefix = Native_GetStringPrefix,
};

bool ImportModuleAttr(PyObject* m, const char* attr, const char* module_name) {
  return kit::AddObject(m, attr, PyImport_ImportModule(module_name));
}

}  // namespace

// Returns 0, or -1 at the first step that fails; later steps are then not run and earlier ones not
// undone. gModule is set as a plain pointer, without taking a reference to m.
int SetUp(PyObject* m) {
  gModule = m;
  // The native table and this module's own classes are made before the first class of another
  // module is looked up.
  if (!MakeParseConstants() || !kit::Publish<ApiTable>(m, kApi)) return -1;
  if (!MakeNonNestedScannerClass(m) || !MakeArgTextInfoClass(m) || !MakeCommaSepScannerClass(m)) return -1;

  // What this module uses of the modules below it.
  if (!kit::CheckRuntimeClasses() || !gWritablePoolClass.Import(octetpool::kModuleName, "CWritableOctetPool") ||
      !gPoolReaderClass.Import(octetpool::kModuleName, "CEncodedOctetPoolReader") ||
      !gTextPosInfoClass.Import(textkit::kModuleName, "_CTextPosInfo") ||
      !gStringTokenizerClass.Import(quickpath::kModuleName, "CStringTokenizer") || !BindHelpers() ||
      !kit::Bind<QuickpathTable>(quickpath::kModuleName, gQuickpath) || !textkit::BindApi())
    return -1;

  // The parsing and prefix functions are added last, once the tables are bound: IsStringStart, for
  // one, calls through gQuickpath. PyModule_AddFunctions reports failure as -1 where the other
  // steps give a bool, hence the tests against 0.
  if (!textkit::InstallHelperFaces(m) || !InstallHelperFaces(m) || !ImportModuleAttr(m, "sys", "sys") ||
      !ImportModuleAttr(m, "_quickpath", quickpath::kModuleName) ||
      !ImportModuleAttr(m, "textkit", textkit::kModuleName) || PyModule_AddFunctions(m, kParseFunctions) < 0 ||
      PyModule_AddFunctions(m, kStringPrefixFunctions) < 0)
    return -1;
  return 0;
}

}  // namespace srctools
