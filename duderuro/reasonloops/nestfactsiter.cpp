// CNestFactsIter: the scope records in which a name may be defined. Made only
// by the factory; its constructor refuses.
#include "duderuro/reasonloops/internal.h"

namespace reasonloops {

PyTypeObject* gNestFactsIterType = nullptr;

namespace {

using Self = NestFactsIterObject;
using VT = NestFactsIterVTable;
NestFactsIterVTable gVTable{};

PyObject* Init(Self* self, PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx, bool include_builtins,
               bool attrib_resolution, bool leaf_only, bool skip_import_star, PyObject* fallback_leaf_loc) {
  if (!kit::ConvertType(scope, &PyUnicode_Type) || !CheckContext(ctx)) return nullptr;
  kit::Assign(self->fLeafLoc, Py_NewRef(loc));
  kit::Assign(self->fFallbackLeafLoc, Py_NewRef(fallback_leaf_loc));
  kit::Assign(self->fLeafScope, Py_NewRef(scope));
  self->fLeafIsClass = self->fLeafIsInstance = self->fLeafIsDefLine = false;
  self->fIncludeBuiltins = include_builtins && !attrib_resolution;
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fCtx, Py_NewRef(ctx));
  kit::Assign(self->fNextScope, Py_NewRef(scope));
  kit::Assign(self->fInfoForNextScope, Py_NewRef(Py_None));
  kit::Assign(self->fPendingNextInfoList, Py_NewRef(Py_None));
  self->fAttribResolution = attrib_resolution;
  kit::Assign(self->fRemainingClassScopeList, Py_NewRef(Py_None));
  self->fLeafOnly = leaf_only;
  self->fSkipImportStar = skip_import_star;
  kit::Assign(self->fPairsSeen, Py_NewRef(Py_None));
  self->fLexicalDefSeen = false;
  kit::Assign(self->fCurrNestFacts, Py_NewRef(Py_None));
  self->fCurrIncludeNames = self->fCurrIncludeTypeParams = self->fCurrIsDefLineScope = false;
  if (loc != Py_None && scope != Py_None) return self->vtab->InitNonBlank(self);
  Py_RETURN_NONE;
}

PyObject* Done(Self* self) {
  if (!Succeeded(self->vtab->Init(self, Py_None, Py_None, Py_None, Py_None, false, false, false, false, Py_None)))
    return nullptr;
  if (!gNestFactsPool.Give(reinterpret_cast<PyObject*>(self))) return nullptr;
  Py_RETURN_NONE;
}

using Policy = kit::ByClass<&gNestFactsIterType>;
template <class... A>
constexpr auto kLater = Pending<PyObject*, nullptr, Self*, A...>;
struct IsDefScopeOp : kit::Op<"_IsDefScope", &VT::IsDefScope, Pending<int, -1, Self*, PyObject*>, "scope_info"> {};
using Ops = kit::Operations<
    Policy, kit::Op<"Done", &VT::Done, Done>,
    kit::Op<"_Init", &VT::Init, Init, "loc", "scope", "engine", "ctx", "include_builtins", "attrib_resolution",
            "leaf_only", "skip_import_star", "fallback_leaf_loc">,
    kit::Op<"_InitNonBlank", &VT::InitNonBlank, kLater<>>,
    kit::Op<"_AddInstanceScopesToExtraList", &VT::AddInstanceScopesToExtraList, kLater<PyObject*, PyObject*, PyObject*>,
            "loc", "leaf_scope", "fallback_leaf_loc">,
    kit::Op<"_InitForClassAttribResolution", &VT::InitForClassAttribResolution, kLater<PyObject*>, "maybe_leaf_info">,
    kit::Op<"GetNext", &VT::GetNext, kLater<>>, IsDefScopeOp,
    kit::Op<"_GetNextScope", &VT::GetNextScope, kLater<PyObject*, PyObject*>, "scope", "scope_info">,
    kit::Op<"_AddNonInstanceScopeBasesToExtraList", &VT::AddNonInstanceScopeBasesToExtraList, kLater<bool>, "is_def">,
    kit::Op<"_FetchScope", &VT::FetchScope, kLater<PyObject*, PyObject*, bool>, "loc", "scope", "add_extra">,
    kit::Op<"_FetchNonGlobalNoIndexScope", &VT::FetchNonGlobalNoIndexScope, kLater<PyObject*, PyObject*, bool>, "loc",
            "scope", "add_extra">,
    kit::Op<"_AddToPendingList", &VT::AddToPendingList, kLater<PyObject*, bool>, "info", "add_extra">,
    kit::Op<"_AddExtraToPendingList", &VT::AddExtraToPendingList, kLater<PyObject*>, "info">,
    kit::Op<"_FetchBuiltins", &VT::FetchBuiltins, kLater<>>,
    kit::Op<"_AddImportStarInfoToExtraList", &VT::AddImportStarInfoToExtraList, kLater<PyObject*>, "info">,
    kit::Op<"_GetNestFactsForImportStar", &VT::GetNestFactsForImportStar, kLater<PyObject*, PyObject*>, "imp_loc",
            "info">,
    kit::Op<"_AddImplicitPackageInfoToExtraList", &VT::AddImplicitPackageInfoToExtraList, kLater<PyObject*, PyObject*>,
            "init_loc", "init_info">>;

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
constexpr unsigned kFlag = kit::kReadOnly;
using FieldsT = kit::Fields<
    Self, kit::Field<"_fEngine", &Self::fEngine, kRead>, kit::Field<"_fCtx", &Self::fCtx, kRead>,
    kit::Field<"fLeafLoc", &Self::fLeafLoc, kRead>, kit::Field<"fLeafScope", &Self::fLeafScope, kRead>,
    kit::Field<"fLeafIsInstance", &Self::fLeafIsInstance, kFlag>,
    kit::Field<"fLeafIsClass", &Self::fLeafIsClass, kFlag>, kit::Field<"fLeafIsDefLine", &Self::fLeafIsDefLine, kFlag>,
    kit::Field<"fFallbackLeafLoc", &Self::fFallbackLeafLoc, kRead>,
    kit::Field<"_fIncludeBuiltins", &Self::fIncludeBuiltins, kFlag>,
    kit::Field<"_fNextScope", &Self::fNextScope, kRead>,
    kit::Field<"_fInfoForNextScope", &Self::fInfoForNextScope, kRead>,
    kit::Field<"_fPendingNextInfoList", &Self::fPendingNextInfoList, kRead>,
    kit::Field<"_fAttribResolution", &Self::fAttribResolution, kFlag>,
    kit::Field<"_fRemainingClassScopeList", &Self::fRemainingClassScopeList, kRead>,
    kit::Field<"_fLeafOnly", &Self::fLeafOnly, kFlag>, kit::Field<"_fSkipImportStar", &Self::fSkipImportStar, kFlag>,
    kit::Field<"_fLexicalDefSeen", &Self::fLexicalDefSeen, kFlag>, kit::Field<"_fPairsSeen", &Self::fPairsSeen, kRead>,
    kit::Field<"fCurrNestFacts", &Self::fCurrNestFacts, kRead>,
    kit::Field<"fCurrIncludeNames", &Self::fCurrIncludeNames, kFlag>,
    kit::Field<"fCurrIncludeTypeParams", &Self::fCurrIncludeTypeParams, kFlag>,
    kit::Field<"fCurrIsDefLineScope", &Self::fCurrIsDefLineScope, kFlag>>;
using Cls = kit::Class<Self, FieldsT>;

// Any positional arguments; keywords are refused first.
int RefuseInit(PyObject*, PyObject*, PyObject* kwds) {
  if (kwds && PyDict_GET_SIZE(kwds) != 0) {
    PyErr_SetString(PyExc_TypeError, "CNestFactsIter() takes no keyword arguments");
    return -1;
  }
  PyErr_SetString(PyExc_NotImplementedError, "Use _NestFactsIter() function");
  return -1;
}

PyMethodDef kExtra[] = {NextDef<Self>()};

}  // namespace

bool MakeNestFactsIter(PyObject* m) {
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.reasonloops.CNestFactsIter",
                     .methods = Ops::Methods({kExtra[0]}),
                     .init = RefuseInit,
                     .vtable = &gVTable,
                     .slots = kIterSlots<Self>}))
    return false;
  gNestFactsIterType = Cls::type;
  return true;
}

NestFactsIterObject* NestFactsIter(PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx,
                                   bool include_builtins, bool attrib_resolution, bool leaf_only, bool skip_import_star,
                                   PyObject* fallback_leaf_loc) {
  kit::Ref o = kit::Ref::steal(gNestFactsPool.Take());
  if (!o) {
    if (PyErr_Occurred()) return nullptr;
    o = kit::Ref::steal(Cls::New(gNestFactsIterType, nullptr, nullptr));
    if (!o) return nullptr;
  }
  auto* it = reinterpret_cast<Self*>(o.get());
  if (!Succeeded(it->vtab->Init(it, loc, scope, engine, ctx, include_builtins, attrib_resolution, leaf_only,
                                skip_import_star, fallback_leaf_loc)))
    return nullptr;
  return reinterpret_cast<Self*>(o.release());
}

}  // namespace reasonloops
