// Set-up of duderuro.sitememo. It binds namefacts, which binds it back: the
// table is published first and CSiteMemo is made as soon as its base is
// bound, before namefacts is, so namefacts finds both in either import order.
#include "duderuro/sitememo/internal.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/textkit/textkit.h"
#include "octetpool/octetpool.h"
#include "quickpath/quickpath.h"

namespace sitememo {
namespace {

using kit::Ref;

using NamefactsVariables =
    namefacts::VariablesTable::Pick<&namefacts::Api::kTypedLiteralPrefix, &namefacts::Api::kClassInstanceSuffix,
                                    &namefacts::Api::kModuleScopeName>;
using NamefactsFunctions =
    namefacts::FunctionsTable::Pick<&namefacts::Api::EnsureScopeNameIndicies, &namefacts::Api::NonNestedFind>;
using NamefactsRecords = namefacts::RecordsTable::Pick<&namefacts::Api::Scope, &namefacts::Api::BuildLiteralInfo>;
using NamefactsResolved = namefacts::ResolvedTable::Pick<&namefacts::Api::SingleResolvedInfo,
                                                         &namefacts::Api::CreateSingleResolvedForInstance,
                                                         &namefacts::Api::CreateSingleResolvedForClass>;
using TextkitUsed = textkit::ApiTable::Pick<&textkit::Api::AsStr>;

// Three steps bring the module up, each giving false when something fails. Publish fills the
// shared memo slot with None and hands out the native table; Bind fetches classes and tables of
// other modules into the import globals here and makes CSiteMemo on the way; Body imports modules
// at the Python level and adds the module's functions. The code in the rest of the namespace calls
// other modules through these globals, so it depends on Bind having succeeded.
textkit::Imports gTextkit;
octetpool::Imports gOctetpool;
kit::ImportedClass<srctools::CNonNestedScanner, srctools::CNonNestedScannerVTable> gScannerClass;
kit::ImportedClass<srctools::CArgTextInfo, srctools::CArgTextInfoVTable> gArgTextInfoClass;
quickpath::Imports gQuickpath;

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    // The slot takes over the reference it is given, hence the new one to None. It is filled
    // before the table goes out, so a module that calls in during the import cycle does not meet a
    // null slot.
    kit::Assign(gLocCache, Py_NewRef(Py_None));
    return p.Table<ApiTable>({.GetLocCache = GetLocCache});
  }

  static bool Bind(kit::Binder& b) {
    gModule = b.module();
    // The chain stops at the first failure, and its order matters: CDestroyable is the base
    // MakeSiteMemo needs, and namefacts must stay last because binding it can lead back into this
    // module.
    return gDestroyable.Import(b) && MakeSiteMemo(b.module()) && gTextkit.Import<TextkitUsed>(b) &&
           b.Class(gScannerClass, srctools::kModuleName, "CNonNestedScanner") &&
           b.Class(gArgTextInfoClass, srctools::kModuleName, "CArgTextInfo") && gQuickpath.Import(b) &&
           gOctetpool.Import(b) &&
           gNamefacts.Import<NamefactsVariables, NamefactsFunctions, NamefactsRecords, NamefactsResolved>(b);
  }

  static bool Body(PyObject* m) {
    // The functions are added after the imports have succeeded, so a failed import leaves them
    // out.
    return kit::ImportModules(m, {{"duderuro._quickpath", "_quickpath"},
                                  {"duderuro.octetpool", "octetpool"},
                                  {"duderuro.textkit", "textkit"},
                                  {"duderuro.namefacts", "namefacts"},
                                  {"viewtools.panelkit", "panelkit"},
                                  {"duderuro", "duderuro"},
                                  {"trelbase.location", "location"},
                                  {"trelbase.objtools", "objtools"},
                                  {"trelbase", "trelbase"},
                                  {"singleton", "singleton"}}) &&
           PyModule_AddFunctions(m, kLocCacheFunctions) == 0;
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.sitememo", SetUp>;

}  // namespace sitememo

PyMODINIT_FUNC PyInit_sitememo() { return sitememo::ThisModule::Init(); }
