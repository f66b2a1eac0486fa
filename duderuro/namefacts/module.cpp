// Set-up of duderuro.namefacts. It binds sitememo, which binds it back: both
// publish their tables and ready their classes before binding, so either
// import order works.
#include "duderuro/namefacts/internal.h"

namespace namefacts {
namespace {

using kit::Ref;

using TextkitUsed = textkit::ApiTable::Pick<
    &textkit::Api::AsUtf8, &textkit::Api::AsStr, &textkit::Api::AsStrFromPtr, &textkit::Api::AsUtf8FromPtr,
    &textkit::Api::BytesForInteger, &textkit::Api::IntegerForBytes, &textkit::Api::GetOneByte,
    &textkit::Api::Utf8Concat5, &textkit::Api::Utf8Len, &textkit::Api::IsUtf8LeadByte,
    &textkit::Api::CharOffsetForUtf8Offset, &textkit::Api::NonInlineUcs4CharAtUtf8Pos, &textkit::Api::Intern>;

using QuickpathUsed =
    quickpath::ApiTable::Pick<&quickpath::Api::TimeFunc, &quickpath::Api::GetTokenType,
                              &quickpath::Api::GetTokenTypeFromUtf8Ptr, &quickpath::Api::Tokenize,
                              &quickpath::Api::GetTokenEnd, &quickpath::Api::GetTokenEndUtf8PtrAndLen,
                              &quickpath::Api::FindStringEndNonNested, &quickpath::Api::JoinSortedInfoBytes>;

using SrctoolsUsed = srctools::ApiTable::Pick<&srctools::Api::ParseDefArgs, &srctools::Api::ParseDefSubscripts>;

// The three importers in this block are filled by Bind and read nowhere else in this file.
textkit::Imports gTextkit;
kit::ImportedClass<srctools::CNonNestedScanner, srctools::CNonNestedScannerVTable> gScannerClass;
kit::ImportedClass<srctools::CArgTextInfo, srctools::CArgTextInfoVTable> gArgTextInfoClass;

// The classes, in the order the catalogue lists them.
using ClassMaker = bool (*)(PyObject*);
// Both macros expand to the maker and a trailing comma, so the catalogue turns into the
// initialiser of kClassMakers; the type that the second form carries is dropped here.
#define NAMEFACTS_MAKER(make) make,
#define NAMEFACTS_TYPED_MAKER(make, type) make,
constexpr ClassMaker kClassMakers[] = {NAMEFACTS_CLASSES(NAMEFACTS_MAKER, NAMEFACTS_TYPED_MAKER)};
#undef NAMEFACTS_TYPED_MAKER
#undef NAMEFACTS_MAKER
// Adding or removing a catalogue entry stops the build here until the count is changed with it.
static_assert(std::size(kClassMakers) == 12);

// The set-up steps handed to kit::Module. When namefacts is imported first, binding sitememo leads
// back here before Body has run, so Publish and MakeClasses must already have put in place what
// sitememo looks up.
struct SetUp {
  static bool Publish(kit::Publisher& p) {
    // A module that binds during the import cycle may read a variable before Body sets it; it then
    // finds None instead of a null pointer.
    SetVariablesToNone();
    Api api{};
    // Stores the addresses of the variables, not their values, so importers see what Body assigns
    // later.
    FillVariables(api);
// Each entry of functions.def becomes one assignment, such as api.NonNestedFind = NonNestedFind.
// The field has the declared signature, so an implementation that differs from it does not
// compile.
#define NAMEFACTS_RECORD(name, result, params) api.name = name;
#define NAMEFACTS_RESOLVED NAMEFACTS_RECORD
#define NAMEFACTS_FUNCTION NAMEFACTS_RECORD
// For entries whose implementation has another name than the field; the published entry name plays
// no part in the assignment.
#define NAMEFACTS_FUNCTION_NAMED(entry, name, impl, result, params) api.name = impl;
#include "duderuro/namefacts/functions.def"
    // The order follows the declarations in namefacts.h: variables first, then the three function
    // groups.
    return p.Table<VariablesTable>(api) && p.Table<RecordsTable>(api) && p.Table<ResolvedTable>(api) &&
           p.Table<FunctionsTable>(api);
  }

  static bool MakeClasses(PyObject* m) {
    // Stops at the first maker that fails, leaving the later classes unmade.
    for (ClassMaker make : kClassMakers) {
      if (!make(m)) return false;
    }
    return true;
  }

  // Classes (sizes compared), then the variables and functions, each group
  // from its module.
  static bool Bind(kit::Binder& b) {
    // The chain runs left to right and ends at the first failure, so a later import is not tried
    // once an earlier one has failed.
    return kit::CheckRuntimeClasses() && gOctetpool.Import<octetpool::ApiTable>(b) && gTextkit.Import<TextkitUsed>(b) &&
           gQuickpath.Import<QuickpathUsed>(b) && gDestroyable.Import(b) &&
           b.Class(gSiteMemo.siteMemo, sitememo::kModuleName, "CSiteMemo") &&
           b.Class(gScannerClass, srctools::kModuleName, "CNonNestedScanner") &&
           b.Class(gArgTextInfoClass, srctools::kModuleName, "CArgTextInfo") &&
           b.Table<sitememo::ApiTable>(sitememo::kModuleName, gSiteMemo.api) &&
           b.Table<SrctoolsUsed>(srctools::kModuleName, gSrctools) &&
           // What the shared helpers of srctools use, for their Python faces.
           b.Class(srctools::gLoggerClass, quickpath::kModuleName, "CLogger") &&
           b.Class(srctools::gNonNestedSearchClass, quickpath::kModuleName, "CNonNestedSearch") &&
           b.Table<srctools::HelpersTable>(quickpath::kModuleName, srctools::gQuickpath);
  }

  static bool Body(PyObject* m) {
    gModule = m;
    // Each pair gives the module to import and the name it is bound to here, so
    // "trelbase.location" appears as "location". SetConstants runs only after all these imports
    // have succeeded.
    if (!kit::ImportModules(m, {{"sys", "sys"},
                                {"typing", "typing"},
                                {"weakref", "weakref"},
                                {"ast", "ast"},
                                {"duderuro._quickpath", "_quickpath"},
                                {"duderuro.octetpool", "octetpool"},
                                {"duderuro.sitememo", "sitememo"},
                                {"duderuro.srctools", "srctools"},
                                {"duderuro.textkit", "textkit"},
                                {"viewtools.panelkit", "panelkit"},
                                {"duderuro", "duderuro"},
                                {"trelbase.location", "location"},
                                {"trelbase.objtools", "objtools"},
                                {"trelbase", "trelbase"},
                                {"singleton", "singleton"}}) ||
        !SetConstants(m))
      return false;
    // Each of the three variables is given a reference to None of its own.
    kit::Assign(gUnusedNonNestedSearch, Py_NewRef(Py_None));
    kit::Assign(gSpareTokenizer, Py_NewRef(Py_None));
    kit::Assign(gUnusedStringTokenizer, Py_NewRef(Py_None));
    // PyModule_AddFunctions returns 0 on success and -1 on failure, hence the comparisons, while
    // the other helpers return true on success. It sets attributes one by one, so a later function
    // would replace an earlier one of the same name. The singletons need the types readied by
    // MakeClasses, and importers can use them only once this chain has created them.
    return textkit::InstallHelperFaces(m) && srctools::InstallHelperFaces(m) &&
           PyModule_AddFunctions(m, kNonNestedFunctions) == 0 && PyModule_AddFunctions(m, kScopeNameFunctions) == 0 &&
           MakeSingleton(m, gScopeNameOpsType, gScopeNameOps, "scopenameops") &&
           PyModule_AddFunctions(m, kScopeNameOpsFunctions) == 0 &&
           MakeSingleton(m, gBuiltinTypeNamesType, gBuiltinTypeNames, "builtintypenames") &&
           AddSpecializeFunctions(m) && PyModule_AddFunctions(m, kTrailerFunctions) == 0 &&
           PyModule_AddFunctions(m, kPredicateFunctions) == 0 && PyModule_AddFunctions(m, kLiteralFunctions) == 0 &&
           PyModule_AddFunctions(m, kDefInfoFunctions) == 0 && PyModule_AddFunctions(m, kClassInfoFunctions) == 0 &&
           MakeSingleton(m, gPackedOpsType, gPackedOps, "packedops") && MakeTheScopeCache(m) &&
           PyModule_AddFunctions(m, kScopeFunctions) == 0 && PyModule_AddFunctions(m, kScopeCacheFunctions) == 0 &&
           PyModule_AddFunctions(m, kKindFunctions) == 0 && PyModule_AddFunctions(m, kFullyScopedNameFunctions) == 0 &&
           PyModule_AddFunctions(m, kPrefixFunctions) == 0 && PyModule_AddFunctions(m, kLiteralInfoFunctions) == 0 &&
           MakeSingleton(m, gExprOpsType, gExprOps, "exprops") && AddInfoMatchFunctions(m) &&
           PyModule_AddFunctions(m, kResolvedFunctions) == 0 && PyModule_AddFunctions(m, kDisplayFunctions) == 0;
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.namefacts", SetUp>;

}  // namespace namefacts

// The interpreter finds this symbol by name, PyInit_ followed by the last part of the dotted
// module name, so it has to stay outside the namespace and change together with the module's name.
PyMODINIT_FUNC PyInit_namefacts() { return namefacts::ThisModule::Init(); }
