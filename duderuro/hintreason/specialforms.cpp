// CTypingGenericSupport, special forms: the constructs the typing module
// defines as _SpecialForm instances, recognised only at the typing module's
// scope, named, made into class, instance and scope records, and expanded.
#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// The object's own table: a Python subclass's redefinition is what it runs.
const VT* Ops(Self* self) { return static_cast<const VT*>(self->vtab); }

// The plain name of a scope name: without its index and subscripts.
Ref PlainName(PyObject* scope_name, Ref* subscripts = nullptr) {
  Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(scope_name));
  if (!parts) return {};
  // The tuple macros below check neither type nor size, so both are tested here first.
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) < 1) {
    PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes gave no tuple");
    return {};
  }
  // For a name such as "Optional|0|[int]" the third item is the subscript text; a shorter tuple is
  // reported as having none.
  if (subscripts)
    *subscripts = Ref::borrow(PyTuple_GET_SIZE(parts.get()) > 2 ? PyTuple_GET_ITEM(parts.get(), 2) : Py_None);
  // The item is given its own reference, because the tuple that holds it is released on return.
  return Ref::borrow(PyTuple_GET_ITEM(parts.get(), 0));
}

// The common test: the name as found when it names a form at module scope.
PyObject* NameIfForm(Self* self, PyObject* loc, PyObject* scope_name, PyObject* name) {
  // A name nested in some scope is turned away here, before the location or the name is examined.
  if (!kit::IsEmptyStr(scope_name)) return kit::NewNone();
  const int form = Truth(Ops(self)->IsSpecialFormName(self, loc, name));
  if (form <= 0) return form < 0 ? nullptr : kit::NewNone();
  // The name goes back as it came in, with its index and subscripts; callers that want the plain
  // form strip it themselves.
  return Py_NewRef(name);
}

// Finds the pair of scope name and name that NameIfForm tests, by the kind of the record. Classes
// and functions give their own defined name, and any other record must be an instance, whose class
// name is used.
PyObject* NameOfSingle(Self* self, SingleT* single) {
  const char kind = static_cast<char>(single->kind);
  const auto& nf = gNamefacts.api;
  Ref name, scope_name;
  if (kind == *nf.kClassKind) {
    name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
    scope_name = Ref::borrow(single->scope_name);
  } else if (kind == *nf.kFunctionKind || kind == *nf.kMethodKind || kind == *nf.kUnboundMethodKind) {
    name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
    // Checked here and not left to the common test below, because HasDecorator must not be called
    // with an exception pending.
    if (!name) return nullptr;
    // A function counts only when it carries the _SpecialForm decorator; an ordinary function of
    // the typing module that shares a form's name gives None.
    Ref decorated =
        kit::CallMethod<"HasDecorator">(reinterpret_cast<PyObject*>(single), kit::Interned<"_SpecialForm">());
    const int yes = decorated ? PyObject_IsTrue(decorated.get()) : -1;
    if (yes <= 0) return yes < 0 ? nullptr : kit::NewNone();
    scope_name = Ref::borrow(single->scope_name);
  } else {
    const int instance =
        Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(single, 0, Py_None));
    if (instance <= 0) return instance < 0 ? nullptr : kit::NewNone();
    Ref cls =
        Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(single));
    // The class name is split so that its parent part becomes the scope name. An instance of a
    // nested class thus fails the module scope test in NameIfForm.
    Ref pair = cls ? Ref::steal(gNamefacts.api.ParentAndLeafScopeNames(cls.get())) : Ref();
    if (!pair || !kit::Unpack(pair.get(), kit::Unpacking::Compiled, scope_name, name)) return nullptr;
  }
  if (!name) return nullptr;
  return NameIfForm(self, single->loc, scope_name.get(), name.get());
}

// Adds the members of a resolved set (None adds nothing).
bool AddMembers(PyObject* result, PyObject* resolved) {
  // A resolve may answer None instead of a set, so None counts as no members and not as an error.
  if (resolved == Py_None) return true;
  if (!kit::ExpectType(resolved, &PySet_Type, false, kit::Match::Subclass)) return false;
  return kit::ForEachMember(resolved, [&](PyObject* single) { return PySet_Add(result, single) == 0; });
}

// namefacts' AppendScopeIndex(name, 0), looked up at the call.
Ref AppendIndexZero(PyObject* name) {
  Ref zero = Ref::steal(PyLong_FromLong(0));
  return zero ? CallNamefacts<"AppendScopeIndex">(name, zero.get()) : Ref();
}

}  // namespace

// Answers 1, 0, or -1 with an exception set. The location is tested first, so the same name
// defined in another module is 0 without being taken apart.
int IsSpecialFormName(Self* self, PyObject* loc, PyObject* name) {
  const int typing = TypingLocTest(self, loc);
  if (typing <= 0) return typing;
  Ref cls = Ref::borrow(name);
  const int instance = gNamefacts.api.IsInstanceScope(name);
  if (instance < 0) return -1;
  // An instance name is turned into its class name first, since the set of form names is searched
  // by plain name.
  if (instance) {
    cls = Ref::steal(gNamefacts.api.GetClassForInstanceName(name));
    if (!cls) return -1;
  }
  Ref plain = PlainName(cls.get());
  if (!plain) return -1;
  // Index and subscripts are gone by now: "Optional|0|[int]" is looked up as "Optional".
  return PySet_Contains(self->fSpecialFormNames, plain.get());
}

// One entry for several shapes of question: a scoped term, a scope, a record, a set of records, or
// a location in arg0 with the name in arg1. The answer is the form's name as found, None when
// there is no form, or null on error.
PyObject* IsSpecialFormReturnsName(Self* self, PyObject* arg0, const Arg1Option* opt) {
  PyObject* arg1 = kit::OptionalOr<0>(opt, Py_None);
  if (PyObject_TypeCheck(arg0, gFullyScopedNameType)) {
    // A term carries its own location and name, so a second argument does not fit and the answer
    // is None.
    if (arg1 != Py_None) return kit::NewNone();
    auto* term = reinterpret_cast<NameT*>(arg0);
    return NameIfForm(self, term->loc, term->scope_name, term->name);
  }
  if (PyObject_TypeCheck(arg0, gScopeType)) {
    if (arg1 != Py_None) return kit::NewNone();
    auto* scope = reinterpret_cast<ScopeT*>(arg0);
    // A scope object has no separate scope name to test, so the module scope's name is passed and
    // the decision rests on the location and the scope's own name.
    return NameIfForm(self, scope->loc, *gNamefacts.api.kModuleScopeName, scope->name);
  }
  if (PyObject_TypeCheck(arg0, gSingleResolvedType)) {
    // For a record a second argument counts as a broken precondition: None is answered only if
    // kit::Check lets it pass, otherwise the call fails.
    if (arg1 != Py_None) return kit::Check(false) ? kit::NewNone() : nullptr;
    return NameOfSingle(self, reinterpret_cast<SingleT*>(arg0));
  }
  if (PySet_Check(arg0)) {
    if (!kit::ExpectType(arg0, &PySet_Type, false)) return nullptr;
    Ref found = Ref::borrow(Py_None);
    const bool ok = kit::ForEachMember(arg0, [&](PyObject* member) {
      if (!kit::ArgType(member, gSingleResolvedType, "arg0", false, kit::Match::Subclass)) return false;
      // Each member goes back through the table, so an override also decides for the members of a
      // set.
      found = Ref::steal(Ops(self)->IsSpecialFormReturnsName(self, member, nullptr));
      // False stops the walk at the first form as well as on an error. With several forms in the
      // set, the one returned depends on the set's iteration order.
      return found && (found.get() == Py_None);
    });
    // A stopped walk is ambiguous, so the order of tests matters: null is a failed member call, a
    // name is the answer, and None with a stopped walk is a failure of the walk itself or of a
    // member's type.
    if (!found) return nullptr;
    if (found.get() != Py_None) return found.release();
    return ok ? kit::NewNone() : nullptr;
  }
  if (arg1 == Py_None) return kit::NewNone();
  if (!kit::ExpectType(arg1, &PyUnicode_Type, false)) return nullptr;
  return NameIfForm(self, arg0, *gNamefacts.api.kModuleScopeName, arg1);
}

// Only turns the name question into 1, 0 or -1. It asks through the table, so overriding
// IsSpecialFormReturnsName changes this answer as well.
int IsSpecialForm(Self* self, PyObject* arg0, const Arg1Option* opt) {
  Ref name = Ref::steal(Ops(self)->IsSpecialFormReturnsName(self, arg0, opt));
  if (!name) return -1;
  return name.get() != Py_None;
}

// Recognises a record by its stored bytes, not by the set of form names: past a prefix of fixed
// length they must begin with "_SpecialForm". Only type hints and classes located in the typing
// module are considered.
int IsSpecialFormHintSingle(Self* self, PyObject* single_obj) {
  SingleT* single = AsSingle(single_obj, "kind");
  if (!single) return -1;
  const char kind = static_cast<char>(single->kind);
  if (kind != *gNamefacts.api.kTypeHintKind && kind != *gNamefacts.api.kClassKind) return 0;
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing;
  if (single->ibytes == Py_None) {
    kit::NoneHasNo("startswith");
    return -1;
  }
  if (!kit::ExpectType(single->ibytes, &PyBytes_Type, false)) return -1;
  constexpr std::string_view kForm = "_SpecialForm";
  const std::string_view ibytes(PyBytes_AS_STRING(single->ibytes),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(single->ibytes)));
  const auto at = static_cast<std::size_t>(*gNamefacts.api.kPrefixLen);
  // The size test must come first, because substr throws when the start lies beyond the end.
  // Whatever follows "_SpecialForm" is accepted, an index included.
  return ibytes.size() >= at && ibytes.substr(at).starts_with(kForm);
}

// Resolves the term and answers the name of the first record that is a special form, without scope
// indices. None means that no record is one.
PyObject* GetSpecialFormCanonicalName(Self* self, PyObject* term, PyObject* ctx) {
  if (!kit::ConvertType(ctx, gInferContextType)) return nullptr;
  Ref resolved = EngineResolve(self->fEngine, term, ctx);
  if (!resolved) return nullptr;
  Ref answer = Ref::borrow(Py_None);
  const bool ok = kit::ForEachMember(resolved.get(), [&](PyObject* single) {
    Ref name = Ref::steal(Ops(self)->IsSpecialFormReturnsName(self, single, nullptr));
    if (!name) return false;
    if (name.get() == Py_None) return true;
    answer = Ref::steal(gNamefacts.api.RemoveAllScopeIndicies(name.get(), nullptr));
    // Ends the walk both when the name was found and when removing the indices failed; the null
    // test on the answer below tells the two apart.
    return false;
  });
  if (!answer) return nullptr;
  if (answer.get() != Py_None) return answer.release();
  return ok ? kit::NewNone() : nullptr;
}

// Answers a list with one resolve result for each subscript, in written order. For "[int,str]" the
// bounds 1 and -1 drop the brackets, and "int" and "str" are resolved separately. An entry may be
// None where the engine answered None.
PyObject* ResolveEachSubscript(Self* self, PyObject* subscripts, PyObject* scope, bool hint, PyObject* ctx,
                               const MaxCountOption* opt) {
  if (!kit::ArgType(subscripts, &PyUnicode_Type, "subscripts", true, kit::Match::Subclass)) return nullptr;
  if (subscripts == Py_None) return kit::Check(false) ? PyList_New(0) : nullptr;
  if (!kit::ConvertType(ctx, gInferContextType)) return nullptr;
  const Py_ssize_t max_count = kit::OptionalOr<0>(opt, PY_SSIZE_T_MAX);
  const namefacts::SplitOptions inside{3, {1, -1, 1}};
  Ref items = Ref::steal(gNamefacts.api.NonNestedSplit(subscripts, kit::Interned<",">(), &inside));
  Ref result = items ? Ref::steal(PyList_New(0)) : Ref();
  if (!result) return nullptr;
  const bool ok = kit::ForEachMember(items.get(), [&](PyObject* item) {
    // Items beyond the limit are passed over without being resolved. Returning true matters, since
    // false would turn the whole call into a failure.
    if (PyList_GET_SIZE(result.get()) >= max_count) return true;
    Ref term = Ref::steal(ExprIn(scope, item, hint ? 1 : 0));
    Ref resolved = term ? EngineResolve(self->fEngine, term.get(), ctx) : Ref();
    return resolved && PyList_Append(result.get(), resolved.get()) == 0;
  });
  return ok ? result.release() : nullptr;
}

// Answers the set of records a subscripted form stands for. None is given for a record that is no
// form and for forms not expanded here, while a subscripted form without a rule of its own gives
// an empty set.
PyObject* ExpandSpecialForm(Self* self, PyObject* single_obj, PyObject* ctx) {
  // Checked before IsSpecialForm, whose answer an override may give for anything.
  if (!kit::ArgType(single_obj, gSingleResolvedType, "single", false, kit::Match::Subclass)) return nullptr;
  const int form = Truth(Ops(self)->IsSpecialForm(self, single_obj, nullptr));
  if (form <= 0) return form < 0 ? nullptr : kit::NewNone();
  auto* single = reinterpret_cast<SingleT*>(single_obj);
  Ref cls_scope = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassScope>(single));
  if (!cls_scope) return nullptr;
  ScopeT* scope = AsScope(cls_scope.get(), "name");
  if (!scope) return nullptr;
  Ref subscripts;
  Ref plain = PlainName(scope->name, &subscripts);
  if (!plain) return nullptr;
  const auto is = [&](const char* text) { return PyUnicode_CompareWithASCIIString(plain.get(), text) == 0; };
  // Without subscripts there is nothing to expand, and Tuple and TypeVar are left alone even when
  // they have them.
  if (!PyUnicode_Check(plain.get()) || is("Tuple") || is("TypeVar") || subscripts.get() == Py_None)
    return kit::NewNone();
  Ref result = Ref::steal(PySet_New(nullptr));
  // The scope enclosing the form's class scope is the one in which the subscript texts are read.
  Ref parent = result ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::Parent>(scope, 0)) : Ref();
  if (!parent) return nullptr;
  const bool optional = is("Optional");
  if (!optional && !is("Union") && !is("Type")) return result.release();
  // Union takes all its subscripts, Optional and Type only the first: Union[int, str] resolves two
  // items, Optional[int] one.
  const MaxCountOption one{1, {1}};
  Ref list = Ref::steal(
      Ops(self)->ResolveEachSubscript(self, subscripts.get(), parent.get(), false, ctx, is("Union") ? nullptr : &one));
  if (!list || !kit::ExpectType(list.get(), &PyList_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(list.get());
  // The list comes from a call that can be overridden, so its length is tested again. For Optional
  // and Type, a list of any length but one adds nothing.
  if (is("Union") || n == 1) {
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!AddMembers(result.get(), PyList_GET_ITEM(list.get(), i))) return nullptr;
  }
  // Optional[X] means X or None, so the record of the None class joins those of X. It is read only
  // after FetchSingleResolveds has answered 1; on 0 the set is returned without it.
  if (optional) {
    sitememo::SiteMemoObject* memo = LocMemo(self, "FetchSingleResolveds");
    const int fetched = memo ? Truth(sitememo::VTableOf(memo)->FetchSingleResolveds(memo)) : -1;
    if (fetched < 0) return nullptr;
    if (fetched && PySet_Add(result.get(), memo->fNoneClassSingle) < 0) return nullptr;
  }
  return result.release();
}

// Builds a facts record for a form by hand, from a key of location and name, empty bytes and the
// location's modification time. A name that is no form gives None before the location is asked for
// its time.
PyObject* GetSpecialFormInfo(Self* self, PyObject* loc, PyObject* name) {
  const int form = Truth(Ops(self)->IsSpecialFormName(self, loc, name));
  if (form <= 0) return form < 0 ? nullptr : kit::NewNone();
  Ref mtime = kit::CallMethod<"GetLastModificationTime">(loc);
  if (!mtime) return nullptr;
  Ref key = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.key.type), loc, name,
                                                    Py_None, loc, name, nullptr));
  Ref empty = key ? Ref::steal(PyBytes_FromStringAndSize("", 0)) : Ref();
  Ref record = empty ? Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.nestFacts.type),
                                                               key.get(), empty.get(), mtime.get(), Py_False, nullptr))
                     : Ref();
  if (!record || !kit::ExpectType(record.get(), gNestfacts.nestFacts.type, false, kit::Match::Subclass)) return nullptr;
  return record.release();
}

// Makes the class or instance record of a form, with the given arguments written into its name as
// subscripts. Each argument is first rewritten to be readable from the module in which the record
// is placed.
PyObject* GetSingleForSpecialFormName(Self* self, PyObject* name, bool instance, PyObject* ctx,
                                      const SubListOptions* opt) {
  if (!kit::ArgType(name, &PyUnicode_Type, "name", false, kit::Match::Subclass)) return nullptr;
  Ref has_index = CallNamefacts<"LeafScopeNameHasIndex">(name);
  const int indexed = has_index ? PyObject_IsTrue(has_index.get()) : -1;
  if (indexed < 0) return nullptr;
  // A name may come with or without its index, and is brought to the indexed form, so that
  // "Optional" and "Optional|0|" lead to the same record.
  Ref form_name = indexed ? Ref::borrow(name) : AppendIndexZero(name);
  if (!form_name) return nullptr;
  sitememo::SiteMemoObject* memo = LocMemo(self, "GetTypingLoc");
  Ref loc = memo ? Ref::steal(sitememo::VTableOf(memo)->GetTypingLoc(memo)) : Ref();
  if (!loc) return nullptr;
  if (loc.get() == Py_None) return loc.release();
  namefacts::ScopeNameOpsObject* ops = gNamefacts.ScopeNameOps();
  const int tuple = Truth(namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::NamesMatch>(
      ops, form_name.get(), kit::Interned<"Tuple">(), 1, 1));
  if (tuple < 0) return nullptr;
  // Tuple is represented by the builtin class. Its five characters are replaced and the rest is
  // kept, "Tuple|0|" becoming "tuple|0|", and the location moves to the builtin module along with
  // the name.
  if (tuple) {
    loc = Ref::steal(sitememo::Imports::GetBuiltinLoc(memo));
    if (!loc) return nullptr;
    if (loc.get() == Py_None) return loc.release();
    Ref rest = Ref::steal(PyUnicode_Substring(form_name.get(), 5, PY_SSIZE_T_MAX));
    form_name = rest ? Ref::steal(PyUnicode_Concat(kit::Interned<"tuple">(), rest.get())) : Ref();
    if (!form_name) return nullptr;
  }
  // Has to follow the Tuple step: the arguments are prefixed relative to this scope, which must be
  // built on the final location.
  Ref target = Ref::steal(
      reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc.get(), *gNamefacts.api.kModuleScopeName, nullptr)));
  if (!target) return nullptr;
  PyObject* pos_sub_list = kit::OptionalOr<0>(opt, Py_None);
  PyObject* kw_sub_list = kit::OptionalOr<1>(opt, Py_None);
  const InLiteralOption plain{1, {false}};
  const auto prefixed = [&](PyObject* sub) {
    if (!kit::ArgType(sub, gFullyScopedNameType, "sub", false, kit::Match::Subclass)) return Ref();
    return Ref::steal(Ops(self)->PrefixSingleExpr(self, sub, target.get(), ctx, &plain));
  };
  Ref items;
  const auto append = [&](PyObject* item) {
    // The list is made with the first argument only, so a form without arguments keeps its bare
    // name and gets no empty brackets.
    if (!items) items = Ref::steal(PyList_New(0));
    return items && PyList_Append(items.get(), item) == 0;
  };
  if (pos_sub_list != Py_None && !kit::ForEachMember(pos_sub_list, [&](PyObject* sub) {
        Ref text = prefixed(sub);
        return text && append(text.get());
      }))
    return nullptr;
  // Keyword arguments come after the positional ones, each written as keyword=text; the value is
  // prefixed and the keyword is left as it is.
  if (kw_sub_list != Py_None && !kit::ForEachMember(kw_sub_list, [&](PyObject* pair) {
        Ref keyword, sub;
        if (!kit::Unpack(pair, kit::Unpacking::Runtime, keyword, sub)) return false;
        Ref text = prefixed(sub.get());
        if (!text) return false;
        Ref item = Ref::steal(PyUnicode_FromFormat("%S=%S", keyword.get(), text.get()));
        return item && append(item.get());
      }))
    return nullptr;
  // With "Optional|0|" and the single text "int" the name becomes "Optional|0|[int]", the shape
  // PlainName takes apart again.
  if (items) {
    Ref subscripts = Ref::steal(Bracketed(items.get()));
    form_name = subscripts ? Ref::steal(PyUnicode_Concat(form_name.get(), subscripts.get())) : Ref();
    if (!form_name) return nullptr;
  }
  // Holds a plain pointer to the name, so form_name must stay alive and unchanged until the record
  // has been created.
  const namefacts::ObjectOption second{1, {form_name.get()}};
  Ref record = Ref::steal(instance ? gNamefacts.api.CreateSingleResolvedForInstance(loc.get(), &second)
                                   : gNamefacts.api.CreateSingleResolvedForClass(loc.get(), &second));
  if (!record || !kit::ExpectType(record.get(), gSingleResolvedType, true, kit::Match::Subclass)) return nullptr;
  return record.release();
}

}  // namespace hintreason
