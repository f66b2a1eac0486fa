// duderuro.reasonloops set-up: the end value and the factories are published
// before anything is bound, so the other inference modules can import it
// while they are themselves loading.
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/reasonloops/internal.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/textkit/textkit.h"
#include "quickpath/quickpath.h"

namespace reasonloops {

// Sets up the duderuro.reasonloops extension module: it holds the sentinels, filters and import
// tables that the iterator sources share, wraps their C++ factories as Python functions, and
// supplies the set-up steps that kit::Module runs. Publish offers the factories to other C++
// modules, MakeClasses creates the iterator types, Bind fills the import tables, and Body creates
// the Python-visible values. Body depends on Bind, because its filters are built from prefixes
// read through gNamefacts.
PyObject* gExhaustedIterValue = nullptr;
// A different object from the end value, so that "not begun" and "finished" can be told apart by
// identity. Body does not add it to the Python module.
PyObject* gNotStartedIterValue = nullptr;
PyObject* gClassAndFunctionKindFilter = nullptr;
PyObject* gFromImportOnly = nullptr;

// Bind fills these tables; their pointers, such as those behind gNamefacts.api, must not be
// followed before that.
namefacts::Imports gNamefacts;
reasonframe::Imports gReasonframe;
textkit::Imports gTextkit;
quickpath::Imports gQuickpath;
sitememo::Imports gSiteMemo;
nestfacts::Imports gNestfacts;

namespace {

using kit::Ref;

using namefacts::Api;
using NamefactsVariables = namefacts::VariablesTable::Pick<
    &Api::scopenameops, &Api::kPrefixLen, &Api::kModuleScopeName, &Api::kWildcardScope, &Api::kClassPrefix,
    &Api::kFunctionPrefix, &Api::kFromImportPrefix, &Api::kClassKind, &Api::kFunctionKind, &Api::kMethodKind,
    &Api::kUnboundMethodKind, &Api::kTypeHintKind, &Api::kSpecificUrlKind, &Api::kSpecificScopeKind,
    &Api::kConditionalKind, &Api::kBuiltinModuleKind, &Api::kTypingModuleKind, &Api::kPlainEquivKind>;
using NamefactsRecords = namefacts::RecordsTable::Pick<&Api::Scope, &Api::FullyScopedName, &Api::IsInstanceScope>;
using NamefactsFunctions =
    namefacts::FunctionsTable::Pick<&Api::NonNestedFindBytes, &Api::ParentScopeName, &Api::GetSpecializedClassName,
                                    &Api::SplitScopeNameFromSuffixes, &Api::AppendScopeSuffixes,
                                    &Api::GetInstanceNameForClass>;
using TextkitUsed =
    textkit::ApiTable::Pick<&textkit::Api::AsStr, &textkit::Api::GetOneByte, &textkit::Api::IsSequenceOfStrings>;
using QuickpathUsed = quickpath::ApiTable::Pick<&quickpath::Api::GetTokenEnd>;
using NestfactsUsed = nestfacts::ApiTable::Pick<>;

// Python faces of the factories.
PyObject* PyInfoBytesIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
                          PyObject* ctx, kit::Opt<PyObject*> prefix_filter) {
  // The factory's new reference, or its null with an exception set, passes through the cast
  // unchanged. A missing filter becomes None, which accepts every kind.
  return reinterpret_cast<PyObject*>(
      InfoBytesIter(compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter.or_(Py_None)));
}
PyObject* PyClearedSingleResolvedIter() { return reinterpret_cast<PyObject*>(ClearedSingleResolvedIter()); }
PyObject* PySingleResolvedIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                               PyObject* engine, PyObject* ctx, kit::Opt<PyObject*> prefix_filter) {
  return reinterpret_cast<PyObject*>(
      SingleResolvedIter(compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter.or_(Py_None)));
}
PyObject* PySingleResolvedIterForLookupResults(PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                                               kit::Opt<PyObject*> prefix_filter) {
  return reinterpret_cast<PyObject*>(
      SingleResolvedIterForLookupResults(lookup_results, engine, ctx, prefix_filter.or_(Py_None)));
}
PyObject* PyNestFactsIter(PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx, bool include_builtins,
                          bool attrib_resolution, kit::Opt<bool> leaf_only, kit::Opt<bool> skip_import_star,
                          kit::Opt<PyObject*> fallback_leaf_loc) {
  // Only the last three arguments may be left out, giving false, false and None; include_builtins
  // and attrib_resolution have to be passed.
  return reinterpret_cast<PyObject*>(NestFactsIter(loc, scope, engine, ctx, include_builtins, attrib_resolution,
                                                   leaf_only.or_(false), skip_import_star.or_(false),
                                                   fallback_leaf_loc.or_(Py_None)));
}

// The names in each entry stand in the order of the wrapped function's parameters, so a changed
// signature needs the same change here. PyModule_AddFunctions reads up to the closing kEnd entry.
PyMethodDef kFunctions[] = {
    kit::Def<"InfoBytesIter", PyInfoBytesIter, "compound_ibytes", "default_loc", "default_scope", "engine", "ctx",
             "prefix_filter">::Function(),
    kit::Def<"ClearedSingleResolvedIter", PyClearedSingleResolvedIter>::Function(),
    kit::Def<"SingleResolvedIter", PySingleResolvedIter, "compound_ibytes", "default_loc", "default_scope", "engine",
             "ctx", "prefix_filter">::Function(),
    kit::Def<"SingleResolvedIterForLookupResults", PySingleResolvedIterForLookupResults, "lookup_results", "engine",
             "ctx", "prefix_filter">::Function(),
    kit::Def<"NestFactsIter", PyNestFactsIter, "loc", "scope", "engine", "ctx", "include_builtins", "attrib_resolution",
             "leaf_only", "skip_import_star", "fallback_leaf_loc">::Function(),
    kit::kEnd,
};

struct SetUp {
  // The table gets the address of gExhaustedIterValue, not its value: the variable is still null
  // when this runs first, and users see the object once Body has stored it. Code that reads it
  // earlier finds null.
  static bool Publish(kit::Publisher& p) {
    return p.Table<ApiTable>({.kExhaustedIterValue = &gExhaustedIterValue,
                              .InfoBytesIter = InfoBytesIter,
                              .ClearedSingleResolvedIter = ClearedSingleResolvedIter,
                              .SingleResolvedIter = SingleResolvedIter,
                              .SingleResolvedIterForLookupResults = SingleResolvedIterForLookupResults,
                              .NestFactsIter = NestFactsIter});
  }

  // The chain stops at the first class that fails, leaving that exception to be reported.
  static bool MakeClasses(PyObject* m) {
    return MakeInfoBytesIter(m) && MakeSingleResolvedIter(m) && MakeNestFactsIter(m);
  }

  // The Pick lists above name the members that this module asks for, so code that starts using
  // another member of those tables needs an entry there. A failed import ends the chain.
  static bool Bind(kit::Binder& b) {
    return gNamefacts.Import<NamefactsVariables, NamefactsRecords, NamefactsFunctions>(b) &&
           gTextkit.Import<TextkitUsed>(b) && gQuickpath.Import<QuickpathUsed>(b) && gSiteMemo.Import(b) &&
           gNestfacts.Import<NestfactsUsed>(b) && gReasonframe.Import(b);
  }

  static bool Body(PyObject* m) {
    // The engine and constfold bind this module while they load, the engine
    // before it makes its classes, which constfold binds: importing either
    // here would load the whole cycle from its binding phase. Both are found
    // when first read, whatever module was imported first.
    if (!kit::ImportModules(m, {{"typing", "typing"}}) ||
        !kit::LateImports(m, {{"duderuro.deducer", "deducer"}, {"duderuro.constfold", "constfold"}}) ||
        !kit::ImportModules(m, {{"duderuro.reasonframe", "reasonframe"},
                                {"duderuro.reasonnotes", "reasonnotes"},
                                {"duderuro.nestfacts", "nestfacts"},
                                {"duderuro.namefacts", "namefacts"},
                                {"duderuro.textkit", "textkit"},
                                {"duderuro._quickpath", "_quickpath"},
                                {"trelbase.location", "location"}}))
      return false;
    // A plain object() serves as the sentinel because it is compared by identity alone. The null
    // test keeps the existing object if the body runs again, so comparisons with values already
    // handed out still hold.
    if (!gExhaustedIterValue &&
        !(gExhaustedIterValue = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type))))
      return false;
    if (!gNotStartedIterValue &&
        !(gNotStartedIterValue = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type))))
      return false;
    const Api& nf = gNamefacts.api;
    // Built from two prefixes, so that one filter lets through both class and function infos. It
    // is kept on a second run, like the sentinels.
    if (!gClassAndFunctionKindFilter &&
        !(gClassAndFunctionKindFilter = gNamefacts.NewKindFilter({*nf.kClassPrefix, *nf.kFunctionPrefix})))
      return false;
    // Stays internal to the C++ sources: unlike the filter above, it is not added to the module
    // below.
    if (!gFromImportOnly && !(gFromImportOnly = gNamefacts.NewKindFilter({*nf.kFromImportPrefix}))) return false;
    // PyModule_AddObjectRef takes its own reference, so the globals keep theirs and stay valid
    // even if the Python attribute is deleted. The functions are added last, when the values they
    // rely on exist.
    return PyModule_AddObjectRef(m, "kExhaustedIterValue", gExhaustedIterValue) == 0 &&
           PyModule_AddObjectRef(m, "_kClassAndFunctionKindFilter", gClassAndFunctionKindFilter) == 0 &&
           PyModule_AddFunctions(m, kFunctions) == 0;
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.reasonloops", SetUp>;

}  // namespace reasonloops

// The import system finds this symbol by name: it must be PyInit_ followed by the last part of the
// module's dotted name.
PyMODINIT_FUNC PyInit_reasonloops() { return reasonloops::ThisModule::Init(); }
