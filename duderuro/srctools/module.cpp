// duderuro.srctools: scanning Python source text without a parse. The set-up
// phases (declared in internal.h, where the C++ tests find them).
#include "internal.h"
#include "octetpool/octetpool.h"

namespace srctools {
namespace {

// Imported for their size checks only.
octetpool::Imports gOctetpool;
textkit::Imports gTextkit;
kit::ImportedClass<quickpath::StringTokenizerObject, quickpath::StringTokenizerVTable> gStringTokenizerClass;

using TextkitUsed = textkit::ApiTable::Pick<&textkit::Api::AsStr, &textkit::Api::Utf8Concat5,
                                            &textkit::Api::IsUtf8LeadByte, &textkit::Api::NonInlineUcs4CharAtUtf8Pos>;
// Besides the helpers' entries.
using QuickpathUsed = quickpath::ApiTable::Pick<&quickpath::Api::GetTokenType, &quickpath::Api::GetTokenEnd>;

bool AddFunctions(PyObject* m, PyMethodDef* functions) { return PyModule_AddFunctions(m, functions) == 0; }

}  // namespace

bool SetUp::Publish(kit::Publisher& p) {
  gModule = p.module();
  return MakeParseConstants() && MakeCommaSepConstants() && p.Table<ApiTable>(kApi);
}

bool SetUp::MakeClasses(PyObject* m) {
  return MakeNonNestedScannerClass(m) && MakeArgTextInfoClass(m) && MakeCommaSepScannerClass(m);
}

// What this module uses of the modules below it.
bool SetUp::Bind(kit::Binder& b) {
  return kit::CheckRuntimeClasses() && gOctetpool.Import(b) && gTextkit.Import<TextkitUsed>(b) &&
         b.Class(gStringTokenizerClass, quickpath::kModuleName, "CStringTokenizer") && BindHelpers(b) &&
         b.Table<QuickpathUsed>(quickpath::kModuleName, gQuickpath);
}

bool SetUp::Body(PyObject* m) {
  return textkit::InstallHelperFaces(m) && InstallHelperFaces(m) &&
         kit::ImportModules(
             m, {{"sys", "sys"}, {quickpath::kModuleName, "_quickpath"}, {textkit::kModuleName, "textkit"}}) &&
         AddFunctions(m, kScannerFunctions) && AddFunctions(m, kCommaSepFunctions) &&
         AddFunctions(m, kParseFunctions) && AddFunctions(m, kStringPrefixFunctions);
}

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace srctools

PyMODINIT_FUNC PyInit_srctools() { return srctools::ThisModule::Init(); }
