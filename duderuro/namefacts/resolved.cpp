// CSingleResolvedInfo: one resolved meaning of a name or expression, its info
// bytes read in an interned scope, a small immutable value that is hashed,
// compared and ordered by (ibytes, scope, conditional). Here: the class with
// its table of virtual operations and methods, its identity, the replacing
// operations and the factories; the answers about the record are in
// resolvedquery.cpp.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using Self = SingleResolvedInfoObject;
using BytesArg = kit::Typed<&PyBytes_Type>;
using ScopeArg = kit::Typed<&gScopeType, true, kit::Match::Subclass>;

using ResolvedFields =
    kit::Fields<Self,  //
                kit::Field<"kind", &Self::kind>, kit::Field<"ibytes", &Self::ibytes, kit::kData, &PyBytes_Type>,
                kit::Field<"scope", &Self::scope, kit::kData | kit::kVisited, &gScopeType>,
                kit::Field<"loc", &Self::loc, kit::kData | kit::kVisited>,
                kit::Field<"scope_name", &Self::scope_name, kit::kData, &PyUnicode_Type>,
                kit::Field<"conditional", &Self::conditional, kit::kData, &PyBytes_Type>,
                kit::Field<"logical_i", &Self::logical_i>>;
using ResolvedClass = kit::Class<Self, ResolvedFields>;

Self* AsResolved(PyObject* o) { return reinterpret_cast<Self*>(o); }
Py_ssize_t UnknownLogicalIndex() { return *Variables().kUnknownLogicalIndex; }

// --- Identity ---------------------------------------------------------------------------------

PyObject* AsTupleImpl(Self* self) { return PyTuple_Pack(3, self->ibytes, self->scope, self->conditional); }

Py_hash_t Hash(PyObject* o) {
  Ref key = Ref::steal(AsTupleImpl(AsResolved(o)));
  return key ? PyObject_Hash(key.get()) : -1;
}

PyObject* RichCompare(PyObject* a, PyObject* b, int op) {
  if (op != Py_EQ && op != Py_NE && op != Py_LT) Py_RETURN_NOTIMPLEMENTED;
  if (!PyObject_TypeCheck(b, gSingleResolvedInfoType)) return PyBool_FromLong(op == Py_NE);
  Ref mine = Ref::steal(AsTupleImpl(AsResolved(a)));
  Ref theirs = mine ? Ref::steal(AsTupleImpl(AsResolved(b))) : Ref();
  return theirs ? PyObject_RichCompare(mine.get(), theirs.get(), op) : nullptr;
}

PyObject* Repr(PyObject* o) {
  Self* self = AsResolved(o);
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  return name ? PyUnicode_FromFormat("%U(%R, %R, %R, %R)", name.get(), self->ibytes, self->loc, self->scope_name,
                                     self->conditional)
              : nullptr;
}

// --- Filling and replacing -----------------------------------------------------------------------

// Whether a scope's name is None or text: a str at once, anything else as
// objtools.isbasestring answers (-1 with an exception set).
int IsBaseString(PyObject* name) {
  if (name == Py_None || PyUnicode_Check(name)) return 1;
  Ref objtools = Ref::steal(PyObject_GetAttrString(gModule, "objtools"));
  Ref answer =
      objtools ? Ref::steal(PyObject_CallMethodOneArg(objtools.get(), kit::Interned<"isbasestring">(), name)) : Ref();
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

PyObject* InitImpl(Self* self, PyObject* ibytes, PyObject* scope, PyObject* conditional, Py_ssize_t logical_i) {
  const bool is_scope = PyObject_TypeCheck(scope, gScopeType);
  if (Checks()) {
    if (!kit::Check(PyBytes_Check(ibytes))) return nullptr;
    if (scope == Py_None) {
      kit::NoneHasNo("name");
      return nullptr;
    }
    // Read as attributes, so that a stand-in scope is checked too.
    Ref name = is_scope ? Ref::borrow(AsScope(scope)->name) : Ref::steal(PyObject_GetAttrString(scope, "name"));
    if (!name) return nullptr;
    const int text = IsBaseString(name.get());
    if (text < 0) return nullptr;
    if (!text) {
      PyErr_Format(PyExc_AssertionError, "Invalid scope: scope=%R", scope);
      return nullptr;
    }
    Ref loc = is_scope ? Ref::borrow(AsScope(scope)->loc) : Ref::steal(PyObject_GetAttrString(scope, "loc"));
    if (!loc || !kit::Check(loc.get() != Py_None)) return nullptr;
    auto* packed = reinterpret_cast<PackedOpsObject*>(gPackedOps);
    const Py_ssize_t suffix = packed->vtab->FindLogicalIndexSuffixStart(packed, ibytes);
    if ((suffix == -2 && PyErr_Occurred()) || !kit::Check(suffix == -1)) return nullptr;
  }
  if (!PyBytes_Check(ibytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(ibytes)->tp_name);
    return nullptr;
  }
  if (scope == Py_None) {
    kit::NoneHasNo("loc");
    return nullptr;
  }
  if (!kit::ExpectType(scope, gScopeType, false, kit::Match::Subclass)) return nullptr;
  self->kind = static_cast<signed char>(GetInfoBytesKind(PyBytes_AS_STRING(ibytes)));
  kit::Assign(self->ibytes, Py_NewRef(ibytes));
  kit::Assign(self->scope, Py_NewRef(scope));
  kit::Assign(self->loc, Py_NewRef(AsScope(scope)->loc));
  kit::Assign(self->scope_name, Py_NewRef(AsScope(scope)->name));
  if (!kit::ExpectType(conditional, &PyBytes_Type, true, kit::Match::Subclass)) return nullptr;
  kit::Assign(self->conditional, Py_NewRef(conditional));
  self->logical_i = logical_i;
  return kit::NewNone();
}

PyObject* ReplaceImpl(Self* self, PyObject* ibytes, PyObject* scope) {
  const ResolvedOptions opt{1, {self->conditional, 0}};
  return AsObject(SingleResolvedInfoWithScope(ibytes == Py_None ? self->ibytes : ibytes,
                                              scope == Py_None ? self->scope : scope, &opt));
}

PyObject* ReplaceInfoBytesImpl(Self* self, PyObject* ibytes) { return self->vtab->Replace(self, ibytes, Py_None); }

PyObject* ReplaceScopeImpl(Self* self, PyObject* scope) {
  const int same = PyObject_RichCompareBool(scope, self->scope, Py_EQ);
  if (same < 0) return nullptr;
  if (same) return Py_NewRef(AsObject(self));
  const ResolvedOptions opt{1, {self->conditional, 0}};
  return AsObject(SingleResolvedInfoWithScope(self->ibytes, scope, &opt));
}

PyObject* PrefixImpl(Self* self) {
  std::string_view p;
  if (!resolved::PrefixView(self, p)) return nullptr;
  return PyBytes_FromStringAndSize(p.data(), static_cast<Py_ssize_t>(p.size()));
}

int HasPrefixImpl(Self* self, PyObject* prefixes) {
  Ref r = Ref::steal(PyObject_CallMethodOneArg(self->ibytes, kit::Interned<"startswith">(), prefixes));
  if (!r) return -2;
  const int t = PyObject_IsTrue(r.get());
  return t < 0 ? -2 : t;
}

// --- The table of virtual operations -----------------------------------------------------------------

namespace r = resolved;

// _Init and _AsTuple have no Python method; the faces that check a bytes or
// scope argument, take flags by their truth or carry a docstring are
// declared apart (below).
using Ops = kit::Operations<
    Lookup<&gSingleResolvedInfoType>,  //
    FaceApart<
        kit::Op<"_Init", &SingleResolvedInfoVTable::Init, InitImpl, "ibytes", "scope", "conditional", "logical_i">>,
    FaceApart<kit::Op<"Replace", &SingleResolvedInfoVTable::Replace, ReplaceImpl, "ibytes", "scope">>,
    FaceApart<kit::Op<"ReplaceInfoBytes", &SingleResolvedInfoVTable::ReplaceInfoBytes, ReplaceInfoBytesImpl, "ibytes">>,
    FaceApart<kit::Op<"ReplaceScope", &SingleResolvedInfoVTable::ReplaceScope, ReplaceScopeImpl, "scope">>,
    FaceApart<kit::Op<"_AsTuple", &SingleResolvedInfoVTable::AsTuple, AsTupleImpl>>,
    kit::Op<"Prefix", &SingleResolvedInfoVTable::Prefix, PrefixImpl>,
    kit::Op<"_HasPrefix", &SingleResolvedInfoVTable::HasPrefix, HasPrefixImpl, "prefixes">,
    kit::Op<"IsDef", &SingleResolvedInfoVTable::IsDef, r::IsDef>,
    FaceApart<kit::Op<"IsClass", &SingleResolvedInfoVTable::IsClass, r::IsClass, "cls_name", "need_exact_subscripts">>,
    kit::Op<"IsMethod", &SingleResolvedInfoVTable::IsMethod, r::IsMethod>,
    kit::Op<"IsBoundMethod", &SingleResolvedInfoVTable::IsBoundMethod, r::IsBoundMethod>,
    kit::Op<"IsUnboundMethod", &SingleResolvedInfoVTable::IsUnboundMethod, r::IsUnboundMethod>,
    kit::Op<"IsFunction", &SingleResolvedInfoVTable::IsFunction, r::IsFunction>,
    kit::Op<"IsDefLineScope", &SingleResolvedInfoVTable::IsDefLineScope, r::IsDefLineScope>,
    FaceApart<
        kit::Op<"IsInstance", &SingleResolvedInfoVTable::IsInstance, r::IsInstance, "include_literals", "cls_name">>,
    kit::Op<"IsInstanceWithName", &SingleResolvedInfoVTable::IsInstanceWithName, r::IsInstanceWithName, "cls_name">,
    kit::Op<"IsModule", &SingleResolvedInfoVTable::IsModule, r::IsModule>,
    kit::Op<"IsLiteral", &SingleResolvedInfoVTable::IsLiteral, r::IsLiteral, "cls_name=None">,
    kit::Op<"IsTypeHint", &SingleResolvedInfoVTable::IsTypeHint, r::IsTypeHint>,
    kit::Op<"IsPlainEquiv", &SingleResolvedInfoVTable::IsPlainEquiv, r::IsPlainEquiv>,
    kit::Op<"IsDecorator", &SingleResolvedInfoVTable::IsDecorator, r::IsDecorator>,
    kit::Op<"IsImportInfo", &SingleResolvedInfoVTable::IsImportInfo, r::IsImportInfo>,
    FaceApart<kit::Op<"ClassNameMatches", &SingleResolvedInfoVTable::ClassNameMatches, r::ClassNameMatches, "cls_name",
                      "need_exact_subscripts">>,
    FaceApart<kit::Op<"_SingleClassNameMatches", &SingleResolvedInfoVTable::SingleClassNameMatches,
                      r::SingleClassNameMatches, "cls_name", "need_exact_subscripts">>,
    kit::Op<"GetImportName", &SingleResolvedInfoVTable::GetImportName, r::GetImportName>,
    kit::Op<"GetClassNameOfInstance", &SingleResolvedInfoVTable::GetClassNameOfInstance, r::GetClassNameOfInstance>,
    kit::Op<"GetInstanceName", &SingleResolvedInfoVTable::GetInstanceName, r::GetInstanceName>,
    kit::Op<"GetDefinedScopeName", &SingleResolvedInfoVTable::GetDefinedScopeName, r::GetDefinedScopeName>,
    kit::Op<"GetDefinedScope", &SingleResolvedInfoVTable::GetDefinedScope, r::GetDefinedScope>,
    FaceApart<kit::Op<"GetClassScope", &SingleResolvedInfoVTable::GetClassScope, r::GetClassScope>>,
    kit::Op<"GetTypeHintBytes", &SingleResolvedInfoVTable::GetTypeHintBytes, r::GetTypeHintBytes>,
    FaceApart<kit::Op<"IsClassHint", &SingleResolvedInfoVTable::IsClassHint, r::IsClassHint>>,
    kit::Op<"GetInstanceHintFromClassHint", &SingleResolvedInfoVTable::GetInstanceHintFromClassHint,
            r::GetInstanceHintFromClassHint>,
    kit::Op<"GetPlainEquivBytes", &SingleResolvedInfoVTable::GetPlainEquivBytes, r::GetPlainEquivBytes>,
    FaceApart<kit::Op<"UnpackSetInfo", &SingleResolvedInfoVTable::UnpackSetInfo, r::UnpackSetInfo>>,
    kit::Op<"UnpackDecoratorInfo", &SingleResolvedInfoVTable::UnpackDecoratorInfo, r::UnpackDecoratorInfo>,
    kit::Op<"GetNamedTupleName", &SingleResolvedInfoVTable::GetNamedTupleName, r::GetNamedTupleName, "loc_cache=None">,
    kit::Op<"GetDefinitionFullyScoped", &SingleResolvedInfoVTable::GetDefinitionFullyScoped,
            r::GetDefinitionFullyScoped, "loc_cache=None">,
    kit::Op<"HasSubscripts", &SingleResolvedInfoVTable::HasSubscripts, r::HasSubscripts>,
    kit::Op<"GetFullyScopedSubscripts", &SingleResolvedInfoVTable::GetFullyScopedSubscripts,
            r::GetFullyScopedSubscripts>,
    FaceApart<kit::Op<"DefinedNameMatches", &SingleResolvedInfoVTable::DefinedNameMatches, r::DefinedNameMatches,
                      "name", "ignore_subscripts", "ignore_indicies">>,
    kit::Op<"GetClassAsScopedExpr", &SingleResolvedInfoVTable::GetClassAsScopedExpr, r::GetClassAsScopedExpr>>;

SingleResolvedInfoVTable gVTable{};

// --- Python faces --------------------------------------------------------------------------------------

// A truth-valued operation as a method: its implementation, boxed as bool.
template <auto Impl>
struct TruthFace;

template <class... A, int (*Impl)(Self*, A...)>
struct TruthFace<Impl> {
  static kit::Truth Call(Self* self, A... args) { return TruthOf(Impl(self, args...)); }
};

template <auto Impl>
constexpr auto T = &TruthFace<Impl>::Call;

// CSingleResolvedInfo(...) is no way to make records: with the checks on it
// is refused; under -O it gives a record through Scope and _Init.
int Init(Self* self, BytesArg ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional) {
  if (Checks()) {
    PyErr_SetNone(PyExc_AssertionError);
    return -1;
  }
  Ref scope = Ref::steal(ScopeOf(loc, scope_name));
  Ref done =
      scope ? Ref::steal(self->vtab->Init(self, ibytes, scope.get(), conditional, UnknownLogicalIndex())) : Ref();
  return done ? 0 : -1;
}

PyObject* PyReplace(Self* self, BytesArg ibytes, kit::Opt<ScopeArg> scope) {
  return ReplaceImpl(self, ibytes, scope.given ? scope.value.get() : Py_None);
}
PyObject* PyReplaceInfoBytes(Self* self, BytesArg ibytes) { return ReplaceImpl(self, ibytes, Py_None); }
PyObject* PyReplaceScope(Self* self, kit::Typed<&gScopeType, false, kit::Match::Subclass> scope) {
  return ReplaceScopeImpl(self, scope);
}

kit::Truth PyIsClass(Self* self, kit::Opt<PyObject*> cls_name, kit::Opt<bool> need_exact_subscripts) {
  return TruthOf(r::IsClass(self, cls_name.or_(Py_None), need_exact_subscripts.or_(false)));
}
kit::Truth PyIsInstance(Self* self, kit::Opt<bool> include_literals, kit::Opt<PyObject*> cls_name) {
  return TruthOf(r::IsInstance(self, include_literals.or_(true), cls_name.or_(Py_None)));
}
kit::Truth PyClassNameMatches(Self* self, PyObject* cls_name, kit::Opt<bool> need_exact_subscripts) {
  return TruthOf(r::ClassNameMatches(self, cls_name, need_exact_subscripts.or_(false)));
}
kit::Truth PySingleClassNameMatches(Self* self, kit::Typed<&PyUnicode_Type, false, kit::Match::Subclass> cls_name,
                                    kit::Opt<bool> need_exact_subscripts) {
  return TruthOf(r::SingleClassNameMatches(self, cls_name, need_exact_subscripts.or_(false)));
}
kit::Truth PyDefinedNameMatches(Self* self, PyObject* name, kit::Opt<bool> ignore_subscripts,
                                kit::Opt<bool> ignore_indicies) {
  return TruthOf(r::DefinedNameMatches(self, name, ignore_subscripts.or_(false), ignore_indicies.or_(false)));
}

// _replace(ibytes=, loc=, scope_name=, conditional=): the record with the
// given fields changed (None given is taken as None).
PyObject* PyUnderReplace(Self* self, kit::Opt<PyObject*> ibytes, kit::Opt<PyObject*> loc,
                         kit::Opt<PyObject*> scope_name, kit::Opt<PyObject*> conditional) {
  return AsObject(SingleResolvedInfo(ibytes.or_(self->ibytes), loc.or_(self->loc), scope_name.or_(self->scope_name),
                                     conditional.or_(self->conditional), nullptr));
}

PyMethodDef kMethods[] = {
    kit::Def<"Replace", PyReplace, "ibytes", "scope">::Method(),
    kit::Def<"ReplaceInfoBytes", PyReplaceInfoBytes, "ibytes">::Method(),
    kit::Def<"ReplaceScope", PyReplaceScope, "scope">::Method(),
    kit::Def<"IsClass", PyIsClass, "cls_name", "need_exact_subscripts">::Method(),
    kit::Def<"IsInstance", PyIsInstance, "include_literals", "cls_name">::Method(),
    kit::Def<"ClassNameMatches", PyClassNameMatches, "cls_name", "need_exact_subscripts">::Method(
        "Whether the class name matches cls_name, a str or tuple of str, just like startswith"),
    kit::Def<"_SingleClassNameMatches", PySingleClassNameMatches, "cls_name", "need_exact_subscripts">::Method(),
    kit::Def<"GetClassScope", r::GetClassScope>::Method(
        "Returns the CScope instance if self is a class or an instance"),
    kit::Def<"IsClassHint", T<r::IsClassHint>>::Method("Returns whether self is a Type[ ] expression type hint"),
    kit::Def<"UnpackSetInfo", r::UnpackSetInfo>::Method(
        "Returns index from a set as a python int or None if not a set"),
    kit::Def<"DefinedNameMatches", PyDefinedNameMatches, "name", "ignore_subscripts", "ignore_indicies">::Method(
        "Returns whether class or method name matches the given name"),
    kit::Def<"_replace", PyUnderReplace, "ibytes", "loc", "scope_name", "conditional">::Method(),
    kit::Def<"HasDecorator", T<r::HasDecorator>, "decorator_name">::Method(),
    kit::kEnd,
};

// --- Factories ---------------------------------------------------------------------------------------

// The factories' argument checks: bytes or None.
bool BytesOrNone(PyObject* o, const char* name) { return kit::ArgType(o, &PyBytes_Type, name, true); }

PyObject* PySingleResolvedInfo(PyObject* ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional,
                               kit::Opt<Py_ssize_t> logical_i) {
  const LogicalIndexOption opt{1, {logical_i.or_(UnknownLogicalIndex())}};
  return AsObject(SingleResolvedInfo(ibytes, loc, scope_name, conditional, &opt));
}

PyObject* PySingleResolvedInfoWithScope(PyObject* ibytes, PyObject* scope, kit::Opt<PyObject*> conditional,
                                        kit::Opt<Py_ssize_t> logical_i) {
  const ResolvedOptions opt{2, {conditional.or_(Py_None), logical_i.or_(UnknownLogicalIndex())}};
  return AsObject(SingleResolvedInfoWithScope(ibytes, scope, &opt));
}

PyObject* PyCreateForInstance(PyObject* arg0, kit::Opt<PyObject*> arg1) {
  const ObjectOption opt{1, {arg1.or_(Py_None)}};
  return CreateSingleResolvedForInstance(arg0, &opt);
}

PyObject* PyCreateForClass(PyObject* arg0, kit::Opt<PyObject*> arg1) {
  const ObjectOption opt{1, {arg1.or_(Py_None)}};
  return CreateSingleResolvedForClass(arg0, &opt);
}

}  // namespace

SingleResolvedInfoObject* SingleResolvedInfoWithScope(PyObject* ibytes, PyObject* scope, const ResolvedOptions* opt) {
  PyObject* conditional = kit::OptionalOr<0>(opt, Py_None);
  if (!BytesOrNone(ibytes, "ibytes") || !BytesOrNone(conditional, "conditional") ||
      !kit::ArgType(scope, gScopeType, "scope", true, kit::Match::Subclass))
    return nullptr;
  Ref record = Ref::steal(ResolvedClass::New(gSingleResolvedInfoType, nullptr, nullptr));
  if (!record) return nullptr;
  Self* self = AsResolved(record.get());
  Ref done =
      Ref::steal(self->vtab->Init(self, ibytes, scope, conditional, kit::OptionalOr<1>(opt, UnknownLogicalIndex())));
  return done ? AsResolved(record.release()) : nullptr;
}

SingleResolvedInfoObject* SingleResolvedInfo(PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                             PyObject* conditional, const LogicalIndexOption* opt) {
  if (!BytesOrNone(ibytes, "ibytes") || !BytesOrNone(conditional, "conditional")) return nullptr;
  Ref scope = Ref::steal(ScopeOf(loc, scope_name));
  if (!scope) return nullptr;
  const ResolvedOptions with{2, {conditional, kit::OptionalOr<0>(opt, UnknownLogicalIndex())}};
  return SingleResolvedInfoWithScope(ibytes, scope.get(), &with);
}

PyObject* CreateSingleResolvedForInstance(PyObject* arg0, const ObjectOption* arg1) {
  Ref scope = PyObject_TypeCheck(arg0, gScopeType) ? Ref::borrow(arg0)
                                                   : Ref::steal(ScopeOf(arg0, kit::OptionalOr<0>(arg1, Py_None)));
  if (!scope) return nullptr;
  if (Checks()) {
    ScopeObject* s = AsScope(scope.get());
    const int top = s->vtab->IsTopLevelModule(s);
    const int instance = top == 0 ? s->vtab->IsInstance(s) : 0;
    if (top < 0 || instance < 0 || !kit::Check(top == 0 && instance == 0)) return nullptr;
  }
  return AsObject(SingleResolvedInfoWithScope(*Variables().kInstancePrefix, scope.get(), nullptr));
}

PyObject* CreateSingleResolvedForClass(PyObject* arg0, const ObjectOption* arg1) {
  const bool is_scope = PyObject_TypeCheck(arg0, gScopeType);
  PyObject* loc = is_scope ? AsScope(arg0)->loc : arg0;
  PyObject* name = is_scope ? AsScope(arg0)->name : kit::OptionalOr<0>(arg1, Py_None);
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(name, nullptr));
  Ref info = utf8 ? Ref::steal(PyNumber_Add(*Variables().kClassPrefix, utf8.get())) : Ref();
  Ref parent = info ? Ref::steal(ParentScopeName(name, nullptr)) : Ref();
  return parent ? AsObject(SingleResolvedInfo(info.get(), loc, parent.get(), Py_None, nullptr)) : nullptr;
}

PyObject* CreateSingleResolvedForModule(PyObject* loc) {
  return AsObject(SingleResolvedInfo(*Variables().kModulePrefix, loc, *Variables().kModuleScopeName, Py_None, nullptr));
}

PyMethodDef kResolvedFunctions[] = {
    kit::Def<"SingleResolvedInfo", PySingleResolvedInfo, "ibytes", "loc", "scope_name", "conditional",
             "logical_i">::Function(),
    kit::Def<"SingleResolvedInfoWithScope", PySingleResolvedInfoWithScope, "ibytes", "scope", "conditional",
             "logical_i">::Function(),
    kit::Def<"CreateSingleResolvedForInstance", PyCreateForInstance, "arg0", "arg1">::Function(),
    kit::Def<"CreateSingleResolvedForClass", PyCreateForClass, "arg0", "arg1">::Function(),
    kit::Def<"CreateSingleResolvedForModule", CreateSingleResolvedForModule, "loc">::Function(),
    kit::kEnd,
};

bool MakeSingleResolvedInfoClass(PyObject* m) {
  Ops::Fill(gVTable);
  if (!ResolvedClass::Make(m, {.name = "duderuro.namefacts.CSingleResolvedInfo",
                               .flags = Py_TPFLAGS_BASETYPE,
                               .methods = Ops::Methods(kMethods),
                               .init = kit::Def<"__init__", Init, "ibytes", "loc", "scope_name", "conditional">::Init(),
                               .vtable = &gVTable,
                               .slots = kIdentitySlots<Hash, RichCompare, Repr>,
                               .pickled = true}))
    return false;
  gSingleResolvedInfoType = ResolvedClass::type;
  return true;
}

}  // namespace namefacts
