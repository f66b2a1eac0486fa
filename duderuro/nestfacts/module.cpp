// Set-up of duderuro.nestfacts: the native table first, then the classes in
// their set-up order (those over CDestroyable once it is bound), then the
// neighbours' classes, variables and functions, then the module body.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;

using TextkitUsed = textkit::ApiTable::Pick<&textkit::Api::AsUtf8, &textkit::Api::AsStr, &textkit::Api::GetOneByte,
                                            &textkit::Api::Utf8Concat5, &textkit::Api::IsUtf8LeadByte,
                                            &textkit::Api::NonInlineUcs4CharAtUtf8Pos, &textkit::Api::Intern>;
using QuickpathVariables = quickpath::ApiTable::Pick<&quickpath::Api::TimeFunc>;
using QuickpathFunctions = quickpath::ApiTable::Pick<&quickpath::Api::FindStringEndNonNested>;
using NamefactsFunctions =
    kit::Table<namefacts::Api,  //
               kit::Entry<"EncodeUrl", &namefacts::Api::EncodeUrl>,
               kit::Entry<"PrefixWithLocationAndScope", &namefacts::Api::PrefixWithLocationAndScope>,
               kit::Entry<"ParentScopeName", &namefacts::Api::ParentScopeName>,
               kit::Entry<"ParentAndLeafScopeNames", &namefacts::Api::ParentAndLeafScopeNames>,
               kit::Entry<"IsInstanceScope", &namefacts::Api::IsInstanceScope>,
               kit::Entry<"RemoveAllScopeIndicies", &namefacts::Api::RemoveAllScopeIndicies>,
               kit::Entry<"RemoveAllScopeNameSubscripts", &namefacts::Api::RemoveAllScopeNameSubscripts>,
               kit::Entry<"GetInstanceNameForClass", &namefacts::Api::GetInstanceNameForClass>,
               kit::Entry<"GetClassForInstanceName", &namefacts::Api::GetClassForInstanceName>,
               kit::Entry<"NonNestedSplit", &namefacts::Api::NonNestedSplit>,
               kit::Entry<"FullyScopedNameWithScope", &namefacts::Api::FullyScopedNameWithScope>,
               kit::Entry<"JoinInfoBytes", &namefacts::Api::JoinInfoBytes>,
               kit::Entry<"_NonInlineNextNonNestedUtf8PtrIndex", &namefacts::Api::NonInlineNextNonNestedUtf8PtrIndex>,
               kit::Entry<"PrefixExprWithLocationAndScope", &namefacts::Api::PrefixExprWithLocationAndScope>>;

// `import dotted` kept as the module attribute `attr`.
bool ImportAs(PyObject* m, const char* dotted, const char* attr) {
  Ref mod = Ref::steal(PyImport_ImportModule(dotted));
  return mod && PyModule_AddObjectRef(m, attr, mod.get()) == 0;
}

// The classes of the neighbours, sizes compared, in binding order.
bool BindClasses(const kit::Binder& b) {
  return gOctetpool.ImportClasses(b) && gTextkit.ImportClasses(b) && gQuickpath.ImportClasses(b) &&
         gSrctools.ImportClasses(b) && gDestroyable.ImportClasses(b) && gNamefacts.ImportClasses(b) &&
         b.Class(gSiteMemo.siteMemo, sitememo::kModuleName, "CSiteMemo") &&
         (gRecencymap.item = b.Class(recencymap::kModuleName, "_CRecencyMapItem", sizeof(recencymap::ItemObject))) &&
         b.Class(gRecencymap.iter, recencymap::kModuleName, "_CRecencyMapIter") &&
         b.Class(gRecencymap.map, recencymap::kModuleName, "CRecencyMap");
}

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    kit::Assign(gEmptyFrozenset, Py_NewRef(Py_None));
    return p.Table<ApiTable>(
        {.kEmptyFrozenset = &gEmptyFrozenset, .NestFactsKey = NestFactsKey, .MergeNestFactsSeq = MergeNestFactsSeq});
  }

  static bool MakeClasses(PyObject* m) {
    return MakeKeyClass(m) && MakeNestFactsClass(m) && MakeScopeDependantCacheClass(m);
  }

  // CDestroyable first, for the classes over it; then every neighbour.
  static bool Bind(kit::Binder& b) {
    gModule = b.module();
    if (!b.Class(gDestroyable.destroyable, destroyable::kModuleName, "CDestroyable")) return false;
    if (!(MakeInfoCacheClass(gModule) && MakeSerializerClass(gModule) && MakeSerializedRecordClass(gModule) &&
          MakeKeyedUsageDictClass(gModule) && MakeSerializedRecordStoreClass(gModule) &&
          MakeCrossFileDataClass(gModule) && MakePerFileEntryClass(gModule) && MakeInfoCacheImplClass(gModule) &&
          MakeCapturedOwnerClasses(gModule)))
      return false;
    return kit::CheckRuntimeClasses() && BindClasses(b) &&
           b.Table<QuickpathVariables>(quickpath::kModuleName, gQuickpath.api) &&
           b.Table<destroyable::VariablesTable>(destroyable::kModuleName, gDestroyable.api) &&
           b.Table<namefacts::VariablesTable>(namefacts::kModuleName, gNamefacts.api) &&
           b.Table<TextkitUsed>(textkit::kModuleName, textkit::gApi) &&
           b.Table<QuickpathFunctions>(quickpath::kModuleName, gQuickpath.api) &&
           b.Table<NamefactsFunctions>(namefacts::kModuleName, gNamefacts.api);
  }

  static bool Body(PyObject* m) {
    for (auto [dotted, attr] : {std::pair{"sys", "sys"},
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
                                {"trelbase", "trelbase"}}) {
      if (!ImportAs(m, dotted, attr)) return false;
    }
    Ref invoketools = Ref::steal(PyImport_ImportModule("trelutils.invoketools"));
    Ref log_exceptions = invoketools ? Ref::steal(PyObject_GetAttrString(invoketools.get(), "log_exceptions")) : Ref();
    if (!log_exceptions) return false;
    kit::Assign(gLogExceptionsWrapper, PyObject_CallOneArg(log_exceptions.get(), Py_False));
    if (!gLogExceptionsWrapper) return false;
    return AddConstants(m) && AddKeyFunctions(m) && AddRecordFunctions(m) && AddMergeFunctions(m) &&
           AddKeyedUsageDictBody(m) && AddSerializedRecordStoreBody(m) && AddInfoCacheBody(m) &&
           AddInfoCacheImplBody(m) && AddInfoCacheFunctions(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace nestfacts

PyMODINIT_FUNC PyInit_nestfacts() { return nestfacts::ThisModule::Init(); }
