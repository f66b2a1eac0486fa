// Set-up of duderuro.nestfacts: the native table first, then its own classes,
// the neighbours' classes, variables and functions, the classes over
// CDestroyable (and those made with them) in their set-up order, then the
// module body.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;

using TextkitUsed = textkit::ApiTable::Pick<&textkit::Api::AsUtf8, &textkit::Api::AsStr, &textkit::Api::GetOneByte,
                                            &textkit::Api::Utf8Concat5, &textkit::Api::IsUtf8LeadByte,
                                            &textkit::Api::NonInlineUcs4CharAtUtf8Pos, &textkit::Api::Intern>;
using QuickpathVariables = quickpath::ApiTable::Pick<&quickpath::Api::TimeFunc>;
using QuickpathFunctions = quickpath::ApiTable::Pick<&quickpath::Api::FindStringEndNonNested>;
using DestroyableFunctions = destroyable::ApiTable::Pick<&destroyable::Api::Emit>;
using NamefactsFunctions = namefacts::FunctionsTable::Pick<
    &namefacts::Api::JoinInfoBytes, &namefacts::Api::ParentScopeName, &namefacts::Api::ParentAndLeafScopeNames,
    &namefacts::Api::RemoveAllScopeIndicies, &namefacts::Api::RemoveAllScopeNameSubscripts,
    &namefacts::Api::GetInstanceNameForClass, &namefacts::Api::GetClassForInstanceName, &namefacts::Api::NonNestedSplit,
    &namefacts::Api::NonInlineNextNonNestedUtf8PtrIndex>;
using NamefactsRecordFunctions =
    namefacts::RecordsTable::Pick<&namefacts::Api::EncodeUrl, &namefacts::Api::PrefixWithLocationAndScope,
                                  &namefacts::Api::IsInstanceScope, &namefacts::Api::FullyScopedNameWithScope,
                                  &namefacts::Api::PrefixExprWithLocationAndScope>;

// The classes of the neighbours, sizes compared, in binding order.
bool BindClasses(const kit::Binder& b) {
  // The chain runs left to right and stops at the first import that fails. The later globals are
  // then left unbound, and Bind returns false before it asks for any table.
  return gOctetpool.ImportClasses(b) && gTextkit.ImportClasses(b) && gQuickpath.ImportClasses(b) &&
         gSrctools.ImportClasses(b) && gDestroyable.ImportClasses(b) && gNamefacts.ImportClasses(b) &&
         gSiteMemo.Import(b) && gRecencymap.Import(b);
}

// Five static steps given to kit::Module as a template argument; no step calls another. Each
// returns false to report failure, and results that outlive a step are kept in globals such as
// gModule, gEmptyFrozenset and gLogExceptionsWrapper.
struct SetUp {
  static bool Publish(kit::Publisher& p) {
    // The slot must hold a real object before its address is published: EmptyFrozenset()
    // dereferences it without a null check, so an early reader gets None rather than a null
    // pointer.
    kit::Assign(gEmptyFrozenset, Py_NewRef(Py_None));
    // The first entry is the address of the global, not its value, so a module that binds early
    // still sees the object put there later. A new entry has to be added to Api, to ApiTable and
    // here, in the order of Api's members; one left out here would be published as a null pointer.
    return p.Table<ApiTable>({.kEmptyFrozenset = &gEmptyFrozenset,
                              .NestFactsKey = NestFactsKey,
                              .MergeNestFactsSeq = MergeNestFactsSeq,
                              .BeginSliceWrites = BeginSliceWrites,
                              .EndSliceWrites = EndSliceWrites,
                              .NewSteppedWrite = NewSteppedWrite,
                              .SteppedWriteStep = SteppedWriteStep,
                              .NewSteppedRead = NewSteppedRead,
                              .SteppedReadStep = SteppedReadStep});
  }

  // The object structs of these three classes start at PyObject_HEAD and not at DestroyableObject,
  // so they can be made before Bind has imported CDestroyable.
  static bool MakeClasses(PyObject* m) {
    return MakeKeyClass(m) && MakeNestFactsClass(m) && MakeScopeDependantCacheClass(m);
  }

  static bool Bind(kit::Binder& b) {
    gModule = b.module();
    // Classes are bound before any table. quickpath and namefacts appear more than once because
    // their variables and functions are picked separately, and each pick fills its own members of
    // the same api struct. A neighbour's function that this module starts to use must also be
    // added to the matching Pick list.
    return kit::CheckRuntimeClasses() && BindClasses(b) &&
           b.Table<QuickpathVariables>(quickpath::kModuleName, gQuickpath.api) &&
           b.Table<destroyable::VariablesTable>(destroyable::kModuleName, gDestroyable.api) &&
           b.Table<DestroyableFunctions>(destroyable::kModuleName, gDestroyable.api) &&
           b.Table<namefacts::VariablesTable>(namefacts::kModuleName, gNamefacts.api) &&
           b.Table<TextkitUsed>(textkit::kModuleName, textkit::gApi) &&
           b.Table<QuickpathFunctions>(quickpath::kModuleName, gQuickpath.api) &&
           b.Table<NamefactsRecordFunctions>(namefacts::kModuleName, gNamefacts.api) &&
           b.Table<NamefactsFunctions>(namefacts::kModuleName, gNamefacts.api);
  }

  // The info cache and the classes over CDestroyable, with those made with them.
  static bool MakeDerived(PyObject* m) {
    // CInfoCache has to exist before CInfoCacheImpl, whose object struct extends InfoCacheObject.
    return MakeInfoCacheClass(m) && MakeSerializerClass(m) && MakeSerializedRecordClass(m) &&
           MakeKeyedUsageDictClass(m) && MakeSerializedRecordStoreClass(m) && MakeCrossFileDataClass(m) &&
           MakePerFileEntryClass(m) && MakeInfoCacheImplClass(m) && MakeCapturedOwnerClasses(m);
  }

  static bool Body(PyObject* m) {
    // Each pair is the full module name and the attribute of `m` that holds it:
    // "trelutils.invoketools" is stored as `invoketools`, which is how the lookup below finds it.
    if (!kit::ImportModules(m, {{"sys", "sys"},
                                {"typing", "typing"},
                                {"collections", "collections"},
                                {"itertools", "itertools"},
                                {"singleton", "singleton"},
                                {"viewtools.panelkit", "panelkit"},
                                {"trelutils.invoketools", "invoketools"},
                                {"trelbase.location", "location"},
                                {"trelbase.destroyable", "destroyable"},
                                {"duderuro.factvault", "factvault"},
                                {"duderuro.recencymap", "recencymap"},
                                {"duderuro.octetpool", "octetpool"},
                                {"duderuro.sitememo", "sitememo"},
                                {"duderuro.namefacts", "namefacts"},
                                {"duderuro._quickpath", "_quickpath"},
                                {"duderuro.textkit", "textkit"},
                                {"trelbase.objtools", "objtools"},
                                {"trelutils.reflect", "reflect"},
                                {"trelutils", "trelutils"},
                                {"trelbase", "trelbase"}}))
      return false;
    // A failed first lookup leaves an empty Ref and skips the second, so the single test of
    // log_exceptions covers both.
    Ref invoketools = kit::Attr<"invoketools">(m);
    Ref log_exceptions = invoketools ? kit::Attr<"log_exceptions">(invoketools.get()) : Ref();
    if (!log_exceptions) return false;
    // log_exceptions is called once, with False, and what it returns is kept for later use instead
    // of the function itself.
    kit::Assign(gLogExceptionsWrapper, PyObject_CallOneArg(log_exceptions.get(), Py_False));
    if (!gLogExceptionsWrapper) return false;
    // Until these steps have run, gEmptyFrozenset may still hold the None from Publish.
    return AddConstants(m) && AddKeyFunctions(m) && AddRecordFunctions(m) && AddMergeFunctions(m) &&
           AddKeyedUsageDictBody(m) && AddSerializedRecordStoreBody(m) && AddInfoCacheBody(m) &&
           AddInfoCacheImplBody(m) && AddInfoCacheFunctions(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace nestfacts

// CPython finds this function by name, PyInit_ plus the last part of the dotted module name, so it
// must change together with kModuleName.
PyMODINIT_FUNC PyInit_nestfacts() { return nestfacts::ThisModule::Init(); }
