// CSiteMemo: the memo of the analysis factory's answers about module
// locations, with its life cycle (construction, Clear, the import-resolution
// signal, destroy), its table of virtual operations and its methods. The
// questions are answered in locations.cpp, importnames.cpp and records.cpp.
#include <type_traits>

#include "duderuro/sitememo/internal.h"

namespace sitememo {
namespace {

using kit::Ref;
using Memo = SiteMemoObject;

template <kit::FixedString Name, auto Member>
using Hidden = kit::Field<Name, Member, kit::kHidden | kit::kVisited>;
template <kit::FixedString Name, auto Member>
using Shown = kit::Field<Name, Member, kit::kReadOnly | kit::kVisited>;

using MemoFields = kit::Fields<
    Memo,  //
    Hidden<"fAnalysisFactory", &Memo::fAnalysisFactory>, Hidden<"_fBuiltinLoc", &Memo::_fBuiltinLoc>,
    Hidden<"_fAllBuiltinLocs", &Memo::_fAllBuiltinLocs>, Hidden<"_fTypesLoc", &Memo::_fTypesLoc>,
    Hidden<"_fAllTypesLocs", &Memo::_fAllTypesLocs>, Hidden<"_fTypingLoc", &Memo::_fTypingLoc>,
    Hidden<"_fAllTypingLocs", &Memo::_fAllTypingLocs>, Hidden<"_fPyiTypingLocs", &Memo::_fPyiTypingLocs>,
    Hidden<"_fIsPyiSiteMemo", &Memo::_fIsPyiSiteMemo>, Hidden<"_fIsStdlibModuleCache", &Memo::_fIsStdlibModuleCache>,
    Hidden<"_fIsSitePackagesModuleCache", &Memo::_fIsSitePackagesModuleCache>,
    Shown<"_fImportNameForLoc", &Memo::_fImportNameForLoc>,
    Shown<"_fPrimaryLocForImportName", &Memo::_fPrimaryLocForImportName>,
    Shown<"_fImportNamesInPackageCache", &Memo::_fImportNamesInPackageCache>,
    Shown<"_fImplicitPackageInfoCache", &Memo::_fImplicitPackageInfoCache>,
    Shown<"_fPrimarySiteMemo", &Memo::_fPrimarySiteMemo>,
    Shown<"_fSecondaryLocationsCache", &Memo::_fSecondaryLocationsCache>,
    Shown<"_fBuiltinTypeInstanceSingleResolvedCache", &Memo::_fBuiltinTypeInstanceSingleResolvedCache>,
    Shown<"fBytesSingleResolved", &Memo::fBytesSingleResolved>, Shown<"fStrSingleResolved", &Memo::fStrSingleResolved>,
    Shown<"fUnicodeSingleResolved", &Memo::fUnicodeSingleResolved>,
    Shown<"fBaseStringSingleResolved", &Memo::fBaseStringSingleResolved>,
    Shown<"fAllStringSingleResolveds", &Memo::fAllStringSingleResolveds>,
    Shown<"fNoneTypedLiteralSingle", &Memo::fNoneTypedLiteralSingle>,
    Shown<"fNoneInstanceSingle", &Memo::fNoneInstanceSingle>, Shown<"fNoneClassSingle", &Memo::fNoneClassSingle>,
    Shown<"_fPythonVersionTriple", &Memo::_fPythonVersionTriple>,
    Shown<"_fPropertyClassScopes", &Memo::_fPropertyClassScopes>>;

using MemoClass = kit::Class<Memo, MemoFields>;

SiteMemoVTable gVTable;

// --- Clear ---------------------------------------------------------------------------

using Slot = PyObject* Memo::*;

// Forgets every answer. Containers are replaced, never emptied, so those
// handed out before stay as they were.
PyObject* ClearImpl(Memo* self) {
  static constexpr Slot kLocations[] = {&Memo::_fBuiltinLoc,    &Memo::_fAllBuiltinLocs, &Memo::_fTypingLoc,
                                        &Memo::_fAllTypingLocs, &Memo::_fPyiTypingLocs,  &Memo::_fTypesLoc,
                                        &Memo::_fAllTypesLocs};
  static constexpr Slot kDicts[] = {&Memo::_fIsPyiSiteMemo,
                                    &Memo::_fImportNameForLoc,
                                    &Memo::_fPrimaryLocForImportName,
                                    &Memo::_fImportNamesInPackageCache,
                                    &Memo::_fImplicitPackageInfoCache,
                                    &Memo::_fPrimarySiteMemo,
                                    &Memo::_fSecondaryLocationsCache,
                                    &Memo::_fIsStdlibModuleCache,
                                    &Memo::_fIsSitePackagesModuleCache,
                                    &Memo::_fBuiltinTypeInstanceSingleResolvedCache};
  static constexpr Slot kStringRecords[] = {&Memo::fBytesSingleResolved, &Memo::fStrSingleResolved,
                                            &Memo::fUnicodeSingleResolved, &Memo::fBaseStringSingleResolved};
  static constexpr Slot kNoneRecords[] = {&Memo::fNoneTypedLiteralSingle, &Memo::fNoneInstanceSingle,
                                          &Memo::fNoneClassSingle, &Memo::_fPythonVersionTriple,
                                          &Memo::_fPropertyClassScopes};
  for (Slot s : kLocations) kit::Assign(self->*s, Py_NewRef(Py_None));
  for (Slot s : kDicts) {
    PyObject* d = PyDict_New();
    if (!d) return nullptr;
    kit::Assign(self->*s, d);
  }
  for (Slot s : kStringRecords) kit::Assign(self->*s, Py_NewRef(Py_None));
  PyObject* records = PySet_New(nullptr);
  if (!records) return nullptr;
  kit::Assign(self->fAllStringSingleResolveds, records);
  for (Slot s : kNoneRecords) kit::Assign(self->*s, Py_NewRef(Py_None));
  return kit::NewNone();
}

// Clear through the table (a Python subclass's Clear included).
PyObject* DispatchClear(Memo* self) { return VTableOf(self)->Clear(self); }

template <class R>
constexpr R ErrorOf() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_same_v<R, int>) {
    return -2;
  } else {
    return -1;
  }
}

// Overrides are looked up on the class; the questions fail with ErrorOf.
struct Lookup : kit::ByClass<&gSiteMemoType> {
  template <class R>
  static constexpr R Error() {
    return ErrorOf<R>();
  }
};

// --- The questions built -------------------------------------------------------------------

template <kit::FixedString Name, auto Impl, kit::FixedString... P>
constexpr auto Question() {
  return kit::SlotEntry<kit::SlotOnly<Name, Impl, P...>, Lookup>();
}

void FillQuestions(SiteMemoVTable& v) {
  v.FetchBuiltinLocs = Question<"_FetchBuiltinLocs", memo::FetchBuiltinLocs>();
  v.IsBuiltinLoc = Question<"IsBuiltinLoc", memo::IsBuiltinLoc, "loc">();
  v.GetBuiltinLoc = Question<"GetBuiltinLoc", memo::GetBuiltinLoc>();
  v.FetchTypesLocs = Question<"_FetchTypesLocs", memo::FetchTypesLocs>();
  v.IsTypesLoc = Question<"IsTypesLoc", memo::IsTypesLoc, "loc">();
  v.GetTypesLoc = Question<"GetTypesLoc", memo::GetTypesLoc>();
  v.FetchTypingLocs = Question<"_FetchTypingLocs", memo::FetchTypingLocs>();
  v.IsTypingLoc = Question<"IsTypingLoc", memo::IsTypingLoc, "loc">();
  v.GetTypingLoc = Question<"GetTypingLoc", memo::GetTypingLoc>();
  v.GetTypingPyiLoc = Question<"GetTypingPyiLoc", memo::GetTypingPyiLoc>();
  v.IsPyiLocation = Question<"IsPyiLocation", memo::IsPyiLocation, "loc">();
  v.IsStdlibModule = Question<"IsStdlibModule", memo::IsStdlibModule, "loc">();
  v.IsSitePackagesModule = Question<"IsSitePackagesModule", memo::IsSitePackagesModule, "loc">();
  v.WantDerivedInfo = Question<"WantDerivedInfo", memo::WantDerivedInfo, "loc">();
  v.GetPythonMajorVersion = Question<"GetPythonMajorVersion", memo::GetPythonMajorVersion>();
  v.GetPythonVersionTriple = Question<"GetPythonVersionTriple", memo::GetPythonVersionTriple>();
  v.GetImportNameForLoc = Question<"GetImportNameForLoc", memo::GetImportNameForLoc, "loc">();
  v.GetPrimaryLocForImportName = Question<"GetPrimaryLocForImportName", memo::GetPrimaryLocForImportName, "name">();
  v.GetImplicitImportPairs = Question<"GetImplicitImportPairs", memo::GetImplicitImportPairs, "mod_loc">();
  v.IsInitFile = Question<"IsInitFile", memo::IsInitFile, "loc">();
  v.GetImplicitPackageInfo = Question<"GetImplicitPackageInfo", memo::GetImplicitPackageInfo, "mod_loc">();
  v.GetPrimaryLocation = Question<"GetPrimaryLocation", memo::GetPrimaryLocation, "loc">();
  v.GetSecondaryLocations = Question<"GetSecondaryLocations", memo::GetSecondaryLocations, "primary_loc">();
  v.ArePrimaryLocsEquivalent = Question<"ArePrimaryLocsEquivalent", memo::ArePrimaryLocsEquivalent, "loc1", "loc2">();
  v.GetKnownPropertyClassScopes = Question<"GetKnownPropertyClassScopes", memo::GetKnownPropertyClassScopes>();
  v.GetBuiltinTypeInstanceSingleResolved =
      Question<"GetBuiltinTypeInstanceSingleResolved", memo::GetBuiltinTypeInstanceSingleResolved, "name">();
  v.FetchSingleResolveds = Question<"FetchSingleResolveds", memo::FetchSingleResolveds>();
  v.IsBuiltinScope = Question<"IsBuiltinScope", memo::IsBuiltinScope, "scope", "name">();
}

// A truth-valued question as a Python method: 1, 0, or -2 with the error set.
template <auto Impl>
struct TruthMethod;

template <class... A, int (*Impl)(Memo*, A...)>
struct TruthMethod<Impl> {
  static kit::Truth Call(Memo* self, A... args) {
    const int r = Impl(self, args...);
    return {r == -2 ? -1 : r};
  }
};

// --- Construction and the life cycle ------------------------------------------------------

// CSiteMemo(ana_mgr): a memo bound to the manager's analysis factory (which
// tells it when import resolution changes), or unbound for None.
int Init(Memo* self, PyObject* ana_mgr) {
  Ref no_signals = Ref::steal(Py_BuildValue("([])"));
  if (!no_signals ||
      gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals.get(), nullptr) < 0)
    return -1;
  if (ana_mgr == Py_None) {
    kit::Assign(self->fAnalysisFactory, Py_NewRef(Py_None));
  } else {
    PyObject* factory = PyObject_GetAttrString(ana_mgr, "fAnalysisFactory");
    if (!factory) return -1;
    kit::Assign(self->fAnalysisFactory, factory);
    Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
    Ref handler = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), "_CB_ImportResolutionChanged"));
    Ref callback = panelkit && handler
                       ? Ref::steal(PyObject_CallMethod(panelkit.get(), "NoArgCallback", "O", handler.get()))
                       : Ref();
    Ref connected = callback ? Ref::steal(PyObject_CallMethod(factory, "connect_while_alive", "sOO",
                                                              "import-resolution-changed", callback.get(), self))
                             : Ref();
    if (!connected) return -1;
  }
  Ref cleared = Ref::steal(DispatchClear(self));
  return cleared ? 0 : -1;
}

PyObject* DestroyImpl(Memo* self) {
  kit::Assign(self->fAnalysisFactory, Py_NewRef(Py_None));
  return DispatchClear(self);
}

PyObject* ImportResolutionChanged(Memo* self) { return DispatchClear(self); }

PyMethodDef kMethods[] = {
    kit::Def<"Clear", ClearImpl>::Method("Forgets every answer."),
    kit::Def<"_destroy_impl", DestroyImpl>::Method(),
    kit::Def<"_CB_ImportResolutionChanged", ImportResolutionChanged>::Method(),
    kit::Def<"_FetchBuiltinLocs", memo::FetchBuiltinLocs>::Method(),
    kit::Def<"IsBuiltinLoc", TruthMethod<memo::IsBuiltinLoc>::Call, "loc">::Method(),
    kit::Def<"GetBuiltinLoc", memo::GetBuiltinLoc>::Method(),
    kit::Def<"_NonInlineGetBuiltinLoc", memo::GetBuiltinLoc>::Method(),
    kit::Def<"_FetchTypesLocs", memo::FetchTypesLocs>::Method(),
    kit::Def<"IsTypesLoc", TruthMethod<memo::IsTypesLoc>::Call, "loc">::Method(),
    kit::Def<"GetTypesLoc", memo::GetTypesLoc>::Method(),
    kit::Def<"_FetchTypingLocs", memo::FetchTypingLocs>::Method(),
    kit::Def<"IsTypingLoc", TruthMethod<memo::IsTypingLoc>::Call, "loc">::Method(),
    kit::Def<"IsTypingPyiLoc", TruthMethod<memo::IsTypingPyiLoc>::Call, "loc">::Method(),
    kit::Def<"GetTypingLoc", memo::GetTypingLoc>::Method(),
    kit::Def<"GetTypingPyiLoc", memo::GetTypingPyiLoc>::Method(),
    kit::Def<"IsPyiLocation", TruthMethod<memo::IsPyiLocation>::Call, "loc">::Method(),
    kit::Def<"IsStdlibModule", TruthMethod<memo::IsStdlibModule>::Call, "loc">::Method(),
    kit::Def<"IsSitePackagesModule", TruthMethod<memo::IsSitePackagesModule>::Call, "loc">::Method(),
    kit::Def<"WantDerivedInfo", TruthMethod<memo::WantDerivedInfo>::Call, "loc">::Method(),
    kit::Def<"GetPythonMajorVersion", memo::GetPythonMajorVersion>::Method(),
    kit::Def<"GetPythonVersionTriple", memo::GetPythonVersionTriple>::Method(),
    kit::Def<"GetImportNameForLoc", memo::GetImportNameForLoc, "loc">::Method(),
    kit::Def<"GetPrimaryLocForImportName", memo::GetPrimaryLocForImportName, "name">::Method(),
    kit::Def<"GetImplicitImportPairs", memo::GetImplicitImportPairs, "mod_loc">::Method(),
    kit::Def<"IsInitFile", TruthMethod<memo::IsInitFile>::Call, "loc">::Method(),
    kit::Def<"GetImplicitPackageInfo", memo::GetImplicitPackageInfo, "mod_loc">::Method(),
    kit::Def<"GetPrimaryLocation", memo::GetPrimaryLocation, "loc">::Method(),
    kit::Def<"GetSecondaryLocations", memo::GetSecondaryLocations, "primary_loc">::Method(),
    kit::Def<"ArePrimaryLocsEquivalent", TruthMethod<memo::ArePrimaryLocsEquivalent>::Call, "loc1", "loc2">::Method(),
    kit::Def<"FetchSingleResolveds", TruthMethod<memo::FetchSingleResolveds>::Call>::Method(),
    kit::Def<"GetBuiltinTypeInstanceSingleResolved", memo::GetBuiltinTypeInstanceSingleResolved, "name">::Method(),
    kit::Def<"GetKnownPropertyClassScopes", memo::GetKnownPropertyClassScopes>::Method(),
    kit::Def<"IsBuiltinScope", TruthMethod<memo::IsBuiltinScope>::Call, "scope", "name">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeSiteMemo(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  gVTable.Clear = kit::SlotEntry<kit::SlotOnly<"Clear", ClearImpl>, Lookup>();
  FillQuestions(gVTable);
  if (!MemoClass::Make(m, {.name = "duderuro.sitememo.CSiteMemo",
                           .flags = Py_TPFLAGS_BASETYPE,
                           .methods = kMethods,
                           .init = kit::Def<"__init__", Init, "ana_mgr">::Init(),
                           .vtable = &gVTable,
                           .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gSiteMemoType = MemoClass::type;
  return true;
}

}  // namespace sitememo
