// CSiteMemo: the memo of the analysis factory's answers about module
// locations, with its life cycle (construction, Clear, the import-resolution
// signal, destroy). The questions fill their slots of the table as they are
// built; until then a slot raises NotImplementedError.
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

using MemoFields = kit::Fields<Memo,  //
    Hidden<"fAnalysisFactory", &Memo::fAnalysisFactory>,
    Hidden<"_fBuiltinLoc", &Memo::_fBuiltinLoc>,
    Hidden<"_fAllBuiltinLocs", &Memo::_fAllBuiltinLocs>,
    Hidden<"_fTypesLoc", &Memo::_fTypesLoc>,
    Hidden<"_fAllTypesLocs", &Memo::_fAllTypesLocs>,
    Hidden<"_fTypingLoc", &Memo::_fTypingLoc>,
    Hidden<"_fAllTypingLocs", &Memo::_fAllTypingLocs>,
    Hidden<"_fPyiTypingLocs", &Memo::_fPyiTypingLocs>,
    Hidden<"_fIsPyiSiteMemo", &Memo::_fIsPyiSiteMemo>,
    Hidden<"_fIsStdlibModuleCache", &Memo::_fIsStdlibModuleCache>,
    Hidden<"_fIsSitePackagesModuleCache", &Memo::_fIsSitePackagesModuleCache>,
    Shown<"_fImportNameForLoc", &Memo::_fImportNameForLoc>,
    Shown<"_fPrimaryLocForImportName", &Memo::_fPrimaryLocForImportName>,
    Shown<"_fImportNamesInPackageCache", &Memo::_fImportNamesInPackageCache>,
    Shown<"_fImplicitPackageInfoCache", &Memo::_fImplicitPackageInfoCache>,
    Shown<"_fPrimarySiteMemo", &Memo::_fPrimarySiteMemo>,
    Shown<"_fSecondaryLocationsCache", &Memo::_fSecondaryLocationsCache>,
    Shown<"_fBuiltinTypeInstanceSingleResolvedCache", &Memo::_fBuiltinTypeInstanceSingleResolvedCache>,
    Shown<"fBytesSingleResolved", &Memo::fBytesSingleResolved>,
    Shown<"fStrSingleResolved", &Memo::fStrSingleResolved>,
    Shown<"fUnicodeSingleResolved", &Memo::fUnicodeSingleResolved>,
    Shown<"fBaseStringSingleResolved", &Memo::fBaseStringSingleResolved>,
    Shown<"fAllStringSingleResolveds", &Memo::fAllStringSingleResolveds>,
    Shown<"fNoneTypedLiteralSingle", &Memo::fNoneTypedLiteralSingle>,
    Shown<"fNoneInstanceSingle", &Memo::fNoneInstanceSingle>,
    Shown<"fNoneClassSingle", &Memo::fNoneClassSingle>,
    Shown<"_fPythonVersionTriple", &Memo::_fPythonVersionTriple>,
    Shown<"_fPropertyClassScopes", &Memo::_fPropertyClassScopes>>;

using MemoClass = kit::Class<Memo, MemoFields>;

SiteMemoVTable gVTable;

// --- Clear ---------------------------------------------------------------------------

using Slot = PyObject* Memo::*;

// Forgets every answer. Containers are replaced, never emptied, so those
// handed out before stay as they were.
PyObject* ClearImpl(Memo* self) {
  static constexpr Slot kLocations[] = {&Memo::_fBuiltinLoc, &Memo::_fAllBuiltinLocs, &Memo::_fTypingLoc,
                                        &Memo::_fAllTypingLocs, &Memo::_fPyiTypingLocs, &Memo::_fTypesLoc,
                                        &Memo::_fAllTypesLocs};
  static constexpr Slot kDicts[] = {&Memo::_fIsPyiSiteMemo, &Memo::_fImportNameForLoc,
                                    &Memo::_fPrimaryLocForImportName, &Memo::_fImportNamesInPackageCache,
                                    &Memo::_fImplicitPackageInfoCache, &Memo::_fPrimarySiteMemo,
                                    &Memo::_fSecondaryLocationsCache, &Memo::_fIsStdlibModuleCache,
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

// --- The questions not built yet --------------------------------------------------------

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

template <kit::FixedString Name, class R, class... A>
R Pending(Memo*, A...) {
  PyErr_Format(PyExc_NotImplementedError, "CSiteMemo.%s", Name.c_str());
  return ErrorOf<R>();
}

template <kit::FixedString Name, class R, class... A>
void SetPending(kit::Virtual<R(Memo*, A...)>& slot) {
  slot = kit::Overridable<Name, &Pending<Name, R, A...>, &gSiteMemoType, ErrorOf<R>()>();
}

void FillPending(SiteMemoVTable& v) {
  SetPending<"_FetchBuiltinLocs">(v._FetchBuiltinLocs);
  SetPending<"IsBuiltinLoc">(v.IsBuiltinLoc);
  SetPending<"GetBuiltinLoc">(v.GetBuiltinLoc);
  SetPending<"_FetchTypesLocs">(v._FetchTypesLocs);
  SetPending<"IsTypesLoc">(v.IsTypesLoc);
  SetPending<"GetTypesLoc">(v.GetTypesLoc);
  SetPending<"_FetchTypingLocs">(v._FetchTypingLocs);
  SetPending<"IsTypingLoc">(v.IsTypingLoc);
  SetPending<"GetTypingLoc">(v.GetTypingLoc);
  SetPending<"GetTypingPyiLoc">(v.GetTypingPyiLoc);
  SetPending<"IsPyiLocation">(v.IsPyiLocation);
  SetPending<"IsStdlibModule">(v.IsStdlibModule);
  SetPending<"IsSitePackagesModule">(v.IsSitePackagesModule);
  SetPending<"WantDerivedInfo">(v.WantDerivedInfo);
  SetPending<"GetPythonMajorVersion">(v.GetPythonMajorVersion);
  SetPending<"GetPythonVersionTriple">(v.GetPythonVersionTriple);
  SetPending<"GetImportNameForLoc">(v.GetImportNameForLoc);
  SetPending<"GetPrimaryLocForImportName">(v.GetPrimaryLocForImportName);
  SetPending<"GetImplicitImportPairs">(v.GetImplicitImportPairs);
  SetPending<"IsInitFile">(v.IsInitFile);
  SetPending<"GetImplicitPackageInfo">(v.GetImplicitPackageInfo);
  SetPending<"GetPrimaryLocation">(v.GetPrimaryLocation);
  SetPending<"GetSecondaryLocations">(v.GetSecondaryLocations);
  SetPending<"ArePrimaryLocsEquivalent">(v.ArePrimaryLocsEquivalent);
  SetPending<"GetKnownPropertyClassScopes">(v.GetKnownPropertyClassScopes);
  SetPending<"GetBuiltinTypeInstanceSingleResolved">(v.GetBuiltinTypeInstanceSingleResolved);
  SetPending<"FetchSingleResolveds">(v.FetchSingleResolveds);
  SetPending<"IsBuiltinScope">(v.IsBuiltinScope);
}

// --- Construction and the life cycle ------------------------------------------------------

// CSiteMemo(ana_mgr): a memo bound to the manager's analysis factory (which
// tells it when import resolution changes), or unbound for None.
int Init(Memo* self, PyObject* ana_mgr) {
  Ref no_signals = Ref::steal(Py_BuildValue("([])"));
  if (!no_signals || gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals.get(),
                                                            nullptr) < 0)
    return -1;
  if (ana_mgr == Py_None) {
    kit::Assign(self->fAnalysisFactory, Py_NewRef(Py_None));
  } else {
    PyObject* factory = PyObject_GetAttrString(ana_mgr, "fAnalysisFactory");
    if (!factory) return -1;
    kit::Assign(self->fAnalysisFactory, factory);
    Ref panelkit = Ref::steal(PyImport_ImportModule("viewtools.panelkit"));
    Ref handler = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), "_CB_ImportResolutionChanged"));
    Ref callback = panelkit && handler ? Ref::steal(PyObject_CallMethod(panelkit.get(), "NoArgCallback", "O",
                                                                        handler.get()))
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
    kit::kEnd,
};

}  // namespace

bool MakeSiteMemo(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  gVTable.Clear = kit::Overridable<"Clear", ClearImpl, &gSiteMemoType, nullptr>();
  FillPending(gVTable);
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
