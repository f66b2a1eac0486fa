// CCallableSupport, structural matching of Protocol hints: a value's class
// that does not derive from a hint's Protocol class fits it when the class
// has each method the protocol declares; the protocol's type variables bind
// from what the class's methods return, and the hint's subscripts are
// matched against those bindings position by position (subscripts that are
// all Any ask for the methods only).
#include <string>
#include <string_view>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;
using ClassT = reasonnotes::ClassDetailsObject;

// How many protocol tests may be open inside one another (a protocol's
// method returning a value that is matched against another protocol).
inline constexpr int kProtocolDepth = 3;
int gOpenProtocolTests = 0;  // the engine runs on one thread
using DepthGuard = NestingGuard<gOpenProtocolTests, kProtocolDepth>;

// Whether a base text names Protocol (`Protocol`, `typing.Protocol[T]`).
bool NamesProtocol(std::string_view base) {
  base = base.substr(0, base.find('['));
  if (const size_t dot = base.rfind('.'); dot != std::string_view::npos) base.remove_prefix(dot + 1);
  return base == "Protocol";
}

ClassT* AsProtocolClass(PyObject* details) {
  if (!PyObject_TypeCheck(details, gReasonnotes.classDetails.type)) return nullptr;
  auto* cls = reinterpret_cast<ClassT*>(details);
  PyObject* bases = cls->fImmediateBaseList;
  if (!PyTuple_Check(bases)) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
    PyObject* base = PyTuple_GET_ITEM(bases, i);
    if (PyTuple_Check(base) && PyTuple_GET_SIZE(base) > 0 && NamesProtocol(StrText(PyTuple_GET_ITEM(base, 0))))
      return cls;
  }
  return nullptr;
}

// The class machinery every class has: not what a protocol asks for.
bool IsRequiredMember(std::string_view name) {
  for (const std::string_view own :
       {"__init__", "__new__", "__init_subclass__", "__subclasshook__", "__class_getitem__", "__slots__"})
    if (name == own) return false;
  return true;
}

// The names of the methods the protocol's class record defines: a new
// list, or null.
Ref MemberNames(Self* self, ClassT* protocol, PyObject* ctx) {
  PyObject* engine = EngineFor(self, "GetNestFacts");
  ScopeT* scope = engine ? AsScope(protocol->fNoSubscriptsDefinedScope, "loc") : nullptr;
  if (!scope) return {};
  const Ref hold = Ref::borrow(engine);
  Ref record = Ref::steal(deducer::Imports::GetNestFacts(engine, scope->loc, scope->name, ctx));
  if (!record) return {};
  Ref names = Ref::steal(PyList_New(0));
  if (!names || record.get() == Py_None) return names;
  Ref equivs = kit::Attr<"type_equivs">(record.get());
  if (!equivs) return {};
  if (!PyDict_Check(equivs.get())) return names;
  PyObject *key, *value;
  Py_ssize_t at = 0;
  while (PyDict_Next(equivs.get(), &at, &key, &value)) {
    if (!PyUnicode_Check(key) || !PyBytes_Check(value) || !IsRequiredMember(StrText(key))) continue;
    if (!namefacts::IsDefKind(namefacts::GetInfoBytesKind(PyBytes_AS_STRING(value)))) continue;
    if (PyList_Append(names.get(), key) < 0) return {};
  }
  return names;
}

// The engine's values of a term: a set, else TypeError.
Ref ResolvedSet(Self* self, PyObject* term, PyObject* ctx) {
  Ref values = Ref::steal(ResolveTerm(self, term, ctx));
  if (values && !kit::ExpectType(values.get(), &PySet_Type, false, kit::Match::Subclass)) return {};
  return values;
}

// The values of `expr` read in the instance scope of the class `cls` (a
// CScope): an attribute of an instance (".name") or its call (".name()").
Ref InstanceValues(Self* self, ScopeT* cls, PyObject* expr, PyObject* ctx) {
  Ref inst = Ref::steal(gNamefacts.api.GetInstanceNameForClass(cls->name));
  Ref term =
      inst
          ? Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(cls->loc, inst.get(), expr, nullptr)))
          : Ref();
  return term ? ResolvedSet(self, term.get(), ctx) : Ref();
}

// The overload of the protocol's method `name` (None when it has none).
Ref ProtocolMethod(Self* self, ScopeT* protocol, PyObject* name, PyObject* ctx) {
  Ref term = Ref::steal(
      reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(protocol->loc, protocol->name, name, nullptr)));
  Ref defs = term ? ResolvedSet(self, term.get(), ctx) : Ref();
  Ref groups = defs ? Ref::steal(Op<&VT::FindOverloadGroups>(self, defs.get(), ctx)) : Ref();
  if (!groups || !kit::ConvertType(groups.get(), &PyList_Type, false)) return {};
  if (PyList_GET_SIZE(groups.get()) == 0) return Ref::borrow(Py_None);
  auto* group = AsRecord<OverloadGroupObject>(PyList_GET_ITEM(groups.get(), 0), gOverloadGroupType, "overload_list");
  if (!group) return {};
  PyObject* list = group->overload_list;
  if (!PyList_Check(list) || PyList_GET_SIZE(list) == 0) return Ref::borrow(Py_None);
  return Ref::borrow(PyList_GET_ITEM(list, 0));
}

// What the value's methods `methods` return when called with values of the
// protocol method's parameter hints: the return hint of the first of their
// definitions that takes them, read where that definition stands; an
// empty set when none does.
Ref ReturnForProtocolArguments(Self* self, PyObject* methods, OverloadObject* protocol_method, Py_ssize_t skip,
                               PyObject* ctx) {
  Ref none = Ref::steal(PySet_New(nullptr));
  if (!none || !PyList_Check(protocol_method->all_arg_list)) return none;
  PyObject* params = protocol_method->all_arg_list;
  const Py_ssize_t n = PyList_GET_SIZE(params) - skip;
  std::string text = "(";
  for (Py_ssize_t i = 0; i < n; ++i) text += (i ? ",_" : "_") + std::to_string(i);
  text += ")";
  Ref args = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  Ref data = args ? Ref::steal(Op<&VT::ParseInvokeArgs>(self, args.get(), Py_None, ctx)) : Ref();
  auto* match =
      data ? AsRecord<CallableMatchDataObject>(data.get(), gCallableMatchDataType, "invoke_arg_list") : nullptr;
  if (!match) return {};
  if (!PyList_Check(match->invoke_arg_list) || PyList_GET_SIZE(match->invoke_arg_list) != n) return none;
  // Each argument's values are those its parameter's hint admits.
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto* param = AsRecord<SingleOverloadArgDataObject>(PyList_GET_ITEM(params, i + skip), gSingleOverloadArgDataType,
                                                        "hint_info");
    if (!param) return {};
    if (param->hint_info == Py_None) return none;
    PyObject* term = reinterpret_cast<HintInfoObject*>(param->hint_info)->term;
    if (!PyObject_TypeCheck(term, gFullyScopedNameType)) return none;
    Ref as_hint = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(
        reinterpret_cast<namefacts::FullyScopedNameObject*>(term), 1));
    Ref values = as_hint ? ResolvedSet(self, as_hint.get(), ctx) : Ref();
    if (!values) return {};
    if (PySet_GET_SIZE(values.get()) == 0) return none;
    if (PyDict_SetItem(match->resolved_for_invoke_arg, PyList_GET_ITEM(match->invoke_arg_list, i), values.get()) < 0)
      return {};
  }
  Ref groups = Ref::steal(Op<&VT::FindOverloadGroups>(self, methods, ctx));
  if (!groups || !kit::ConvertType(groups.get(), &PyList_Type, false)) return {};
  for (Py_ssize_t g = 0; g < PyList_GET_SIZE(groups.get()); ++g) {
    auto* group = AsRecord<OverloadGroupObject>(PyList_GET_ITEM(groups.get(), g), gOverloadGroupType, "overload_list");
    if (!group) return {};
    if (!PyList_Check(group->overload_list)) continue;
    const Ref list = Ref::borrow(group->overload_list);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
      PyObject* o = PyList_GET_ITEM(list.get(), i);
      const Py_ssize_t verdict = Op<&VT::ArgListMatchOverload>(self, o, data.get(), true, ctx);
      if (verdict == kFailed) return {};
      if (verdict != kArgFits) continue;
      auto* chosen = reinterpret_cast<OverloadObject*>(o);
      if (!kit::ConvertType(chosen->def_unpacked, gDefInfoType, false)) return {};
      PyObject* hint = reinterpret_cast<namefacts::DefInfoObject*>(chosen->def_unpacked)->return_hint;
      if (hint == Py_None) return none;
      Ref def_line = Ref::steal(DefLineScope(chosen->def_single));
      Ref term = def_line ? Ref::steal(ExprInScope(def_line.get(), hint)) : Ref();
      Ref as_hint = term ? Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(
                               reinterpret_cast<namefacts::FullyScopedNameObject*>(term.get()), 1))
                         : Ref();
      return as_hint ? ResolvedSet(self, as_hint.get(), ctx) : Ref();
    }
  }
  return none;
}

// Binds the protocol's type variables (by their names in the file of the
// method's definition) from what the value's class returns for the
// protocol's method `name`; `loc_used` takes that file. 1 when bound or
// nothing to bind, -1 on error.
int BindFromMethod(Self* self, ScopeT* value_cls, ScopeT* protocol, PyObject* name, PyObject* proto_bindings,
                   Ref& loc_used, PyObject* ctx) {
  Ref overload_ref = ProtocolMethod(self, protocol, name, ctx);
  if (!overload_ref) return -1;
  if (overload_ref.get() == Py_None) return 1;
  auto* overload = AsRecord<OverloadObject>(overload_ref.get(), gOverloadType, "def_unpacked");
  if (!overload || !kit::ConvertType(overload->def_unpacked, gDefInfoType, false) ||
      !AsSingle(overload->def_single, "loc"))
    return -1;
  if (overload->typevar_names_in_return_hint == Py_None) return 1;
  PyObject* return_hint = reinterpret_cast<namefacts::DefInfoObject*>(overload->def_unpacked)->return_hint;
  if (return_hint == Py_None) return 1;
  Ref attr = Ref::steal(PyUnicode_FromFormat(".%U", name));
  Ref methods = attr ? InstanceValues(self, value_cls, attr.get(), ctx) : Ref();
  if (!methods) return -1;
  // A method of several definitions is called with the protocol method's
  // arguments, so that the definition that takes them answers. (An unbound
  // method's list holds its self.)
  const Py_ssize_t skip = KindOf(reinterpret_cast<SingleT*>(overload->def_single)) == 'U' ? 1 : 0;
  const Py_ssize_t params = PyObject_Length(overload->all_arg_list);
  if (params < 0) return -1;
  Ref returned;
  if (params > skip && PySet_GET_SIZE(methods.get()) > 1) {
    returned = ReturnForProtocolArguments(self, methods.get(), overload, skip, ctx);
  } else {
    Ref call = Ref::steal(PyUnicode_FromFormat(".%U()", name));
    returned = call ? InstanceValues(self, value_cls, call.get(), ctx) : Ref();
  }
  if (!returned) return -1;
  if (PySet_GET_SIZE(returned.get()) == 0) return 1;
  Ref def_line = Ref::steal(DefLineScope(overload->def_single));
  Ref term = def_line ? Ref::steal(ExprInScope(def_line.get(), return_hint)) : Ref();
  Ref hint = term ? Ref::steal(Op<&VT::CreateHintInfo>(self, term.get(), true, ctx)) : Ref();
  if (!hint) return -1;
  if (hint.get() == Py_None) return 1;
  if (Op<&VT::IsCompatible>(self, returned.get(), hint.get(), proto_bindings, ctx) < 0) return -1;
  loc_used = Ref::borrow(reinterpret_cast<SingleT*>(overload->def_single)->loc);
  return 1;
}

// What the value's class is as the protocol: None when it lacks one of the
// protocol's methods, else a tuple of (position of a type variable among
// the protocol's, frozenset of the values its methods bind it to).
Ref ComputeView(Self* self, ScopeT* value_cls, ClassT* protocol, ScopeT* proto_cls, PyObject* ctx) {
  Ref names = MemberNames(self, protocol, ctx);
  if (!names) return {};
  if (PyList_GET_SIZE(names.get()) == 0) return Ref::borrow(Py_None);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    Ref attr = Ref::steal(PyUnicode_FromFormat(".%U", PyList_GET_ITEM(names.get(), i)));
    Ref found = attr ? InstanceValues(self, value_cls, attr.get(), ctx) : Ref();
    if (!found) return {};
    if (PySet_GET_SIZE(found.get()) == 0) return Ref::borrow(Py_None);
  }
  Ref positions = Ref::steal(PyList_New(0));
  if (!positions) return {};
  if (protocol->fTypeVarNames != Py_None && PyObject_IsTrue(protocol->fTypeVarNames) > 0) {
    // The protocol's type variables from the value's methods.
    Ref proto_bindings = Ref::steal(PyDict_New());
    if (!proto_bindings) return {};
    Ref loc_used;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
      if (BindFromMethod(self, value_cls, proto_cls, PyList_GET_ITEM(names.get(), i), proto_bindings.get(), loc_used,
                         ctx) < 0)
        return {};
    }
    Ref order = loc_used ? kit::CallMethod<"GetOrderedTypeVars">(reinterpret_cast<PyObject*>(protocol), loc_used.get())
                         : Ref::steal(PyTuple_New(0));
    if (!order || !kit::ConvertType(order.get(), &PyTuple_Type, false)) return {};
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(order.get()); ++i) {
      PyObject* bound = PyDict_GetItemWithError(proto_bindings.get(), PyTuple_GET_ITEM(order.get(), i));
      if (!bound) {
        if (PyErr_Occurred()) return {};
        continue;
      }
      if (!PyObject_TypeCheck(bound, gFullyScopedNameType)) continue;
      Ref as_hint = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(
          reinterpret_cast<namefacts::FullyScopedNameObject*>(bound), 1));
      Ref values = as_hint ? ResolvedSet(self, as_hint.get(), ctx) : Ref();
      if (!values) return {};
      if (PySet_GET_SIZE(values.get()) == 0) continue;
      Ref frozen = Ref::steal(PyFrozenSet_New(values.get()));
      Ref item = frozen ? Ref::steal(Py_BuildValue("(nO)", i, frozen.get())) : Ref();
      if (!item || PyList_Append(positions.get(), item.get()) < 0) return {};
    }
  }
  return Ref::steal(PyList_AsTuple(positions.get()));
}

// The view above, kept in the front's overload-group cache under a key of
// its own kind (the value's class, the protocol's class), with the scopes
// its working-out saw.
Ref View(Self* self, ClassT* value, ClassT* protocol, PyObject* ctx) {
  ScopeT* value_cls = AsScope(value->fDefinedScope, "name");
  ScopeT* proto_cls = value_cls ? AsScope(protocol->fNoSubscriptsDefinedScope, "name") : nullptr;
  if (!proto_cls) return {};
  static PyObject* const kKind = PyUnicode_InternFromString("protocol view");
  Ref key = Ref::steal(PyTuple_Pack(3, kKind, value->fDefinedScope, protocol->fNoSubscriptsDefinedScope));
  if (!key) return {};
  auto* cache = reinterpret_cast<reasonframe::ContextAwareCacheObject*>(self->fOverloadGroupCache);
  const Ref hold_cache = Ref::borrow(self->fOverloadGroupCache);
  Ref hit = Ref::steal(reasonframe::Imports::FindCachedResult(cache, key.get(), ctx));
  if (!hit) return {};
  if (hit.get() != Py_None)
    return PyTuple_Check(hit.get()) && PyTuple_GET_SIZE(hit.get()) == 1 ? Ref::borrow(PyTuple_GET_ITEM(hit.get(), 0))
                                                                        : Ref::borrow(Py_None);
  ChildContext child(ctx);
  if (!child) return {};
  Ref view = ComputeView(self, value_cls, protocol, proto_cls, child.obj());
  Ref stored = view ? Ref::steal(PyTuple_Pack(1, view.get())) : Ref();
  if (!stored || reasonframe::Imports::StoreCachedResult(cache, key.get(), stored.get(), child.get()) < 0 ||
      child.Finish() < 0)
    return {};
  return view;
}

// Whether every hint term of `terms` (a list) is Any (1, 0, -1): each names
// the Any form and nothing else.
int AllAny(Self* self, PyObject* terms, PyObject* ctx) {
  if (PyList_GET_SIZE(terms) == 0) return 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terms); ++i) {
    Ref hint = Ref::steal(Op<&VT::CreateHintInfo>(self, PyList_GET_ITEM(terms, i), true, ctx));
    if (!hint) return -1;
    if (hint.get() == Py_None) return 0;
    auto* info = AsRecord<HintInfoObject>(hint.get(), gHintInfoType, "GetDetailsSet");
    if (!info) return -1;
    Ref details = Ref::steal(Imports::Call<&HintInfoVTable::GetDetailsSet>(info, self->fDetailsStore, ctx));
    if (!details) return -1;
    if (!PyAnySet_Check(details.get()) || PySet_GET_SIZE(details.get()) == 0) return 0;
    bool any = true;
    kit::ForEach(details.get(), [&](PyObject* d) {
      if (!PyObject_TypeCheck(d, gReasonnotes.specialFormDetails.type)) return any = false;
      PyObject* form = reinterpret_cast<reasonnotes::SpecialFormDetailsObject*>(d)->fSpecialFormName;
      return any = PyUnicode_Check(form) && PyUnicode_CompareWithASCIIString(form, "Any") == 0;
    });
    if (!any) return 0;
  }
  return 1;
}

// Whether the value's class has the protocol's methods and the hint's
// subscripts fit what they bind (1, 0, -1); `bindings` takes the hint's
// type variables on success.
int Conforms(Self* self, PyObject* value_details, ClassT* protocol, PyObject* bindings, PyObject* ctx) {
  const Ref hold_value = Ref::borrow(value_details), hold_protocol = Ref::borrow(reinterpret_cast<PyObject*>(protocol));
  Ref view = View(self, reinterpret_cast<ClassT*>(value_details), protocol, ctx);
  if (!view) return -1;
  if (view.get() == Py_None) return 0;
  if (protocol->fSubscripts == Py_None) return 1;
  ScopeT* hint_scope = AsScope(protocol->fDefinedScope, "LeafSubTermList");
  Ref subterms =
      hint_scope ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::LeafSubTermList>(hint_scope)) : Ref();
  if (!subterms || !kit::ConvertType(subterms.get(), &PyList_Type, false)) return -1;
  // Subscripts that are all Any ask nothing of the methods
  // (`SupportsDunderLT[Any]`): the methods decide, as for the bare protocol.
  const int any = AllAny(self, subterms.get(), ctx);
  if (any != 0) return any;
  // Methods that tell nothing of the type variables prove nothing: another
  // of the value's classes (its stub's) may tell.
  if (!PyTuple_Check(view.get()) || PyTuple_GET_SIZE(view.get()) == 0) return 0;
  // The hint's subscripts against the bindings, in a trial copy of the
  // caller's bindings kept only when every one fits.
  Ref trial = Ref::steal(PyDict_Copy(bindings));
  if (!trial) return -1;
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(view.get()); ++k) {
    PyObject* item = PyTuple_GET_ITEM(view.get(), k);
    PyObject* two[2];
    if (!PyTuple_Check(item) || !kit::UnpackTuple(item, two)) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a protocol view item must be a 2-tuple");
      return -1;
    }
    const Py_ssize_t i = PyLong_AsSsize_t(two[0]);
    if (i == -1 && PyErr_Occurred()) return -1;
    PyObject* frozen = two[1];
    if (i < 0 || i >= PyList_GET_SIZE(subterms.get())) continue;
    Ref values = Ref::steal(PySet_New(frozen));
    Ref hint =
        values ? Ref::steal(Op<&VT::CreateHintInfo>(self, PyList_GET_ITEM(subterms.get(), i), true, ctx)) : Ref();
    if (!hint) return -1;
    if (hint.get() == Py_None) continue;
    const int fits = Op<&VT::IsCompatible>(self, values.get(), hint.get(), trial.get(), ctx);
    if (fits <= 0) return fits;
  }
  if (PyDict_Update(bindings, trial.get()) < 0) return -1;
  return 1;
}

}  // namespace

int FitsAProtocol(Self* self, PyObject* value_details, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx) {
  if (!PyObject_TypeCheck(value_details, gReasonnotes.classDetails.type)) return 0;
  auto* hint = AsRecord<HintInfoObject>(hint_info, gHintInfoType, "GetDetailsSet");
  if (!hint) return -1;
  const Ref hold = Ref::borrow(hint_info);
  Ref hint_details = Ref::steal(Imports::Call<&HintInfoVTable::GetDetailsSet>(hint, self->fDetailsStore, ctx));
  if (!hint_details) return -1;
  if (!PyAnySet_Check(hint_details.get())) return 0;
  int fits = 0;
  const bool ok = kit::ForEach(hint_details.get(), [&](PyObject* item) {
    ClassT* protocol = AsProtocolClass(item);
    if (!protocol) return true;
    const DepthGuard open;
    if (!open) return true;
    fits = Conforms(self, value_details, protocol, binding_dict, ctx);
    return fits == 0;
  });
  if (!ok && fits == 0) return -1;
  return fits;
}

}  // namespace applyreason
