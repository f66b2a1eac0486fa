// CTypingGenericSupport, subscripts: what base[part] denotes for a generic
// class or type alias, a typing special form, the builtin type and the
// typing module's NamedTuple.
#include <algorithm>

#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// self._PrefixSubscripts(trailer, to_scope, ctx, in_literal=...) through the
// object's Python face.
const VT* Ops(Self* self) { return static_cast<const VT*>(self->vtab); }

Ref PrefixByName(Self* self, PyObject* trailer, PyObject* to_scope, PyObject* ctx, bool in_literal) {
  // A vectorcall takes keyword values after the positional ones and their names in a tuple. The
  // count of 4 covers self and three arguments, and the fifth entry of argv is the value for
  // in_literal.
  Ref names = Ref::steal(Py_BuildValue("(s)", "in_literal"));
  if (!names) return {};
  PyObject* argv[] = {reinterpret_cast<PyObject*>(self), trailer, to_scope, ctx, in_literal ? Py_True : Py_False};
  return Ref::steal(PyObject_VectorcallMethod(kit::Interned<"_PrefixSubscripts">(), argv, 4, names.get()));
}

// The special form's class record in the typing module, its prefixed
// subscripts in its scope name.
Ref FormClassRecord(Self* self, PyObject* name, PyObject* trailer, PyObject* ctx) {
  // The memo supplies the typing module's location, which serves twice: for the scope the
  // subscripts are prefixed to, and as the home of the new class record.
  sitememo::SiteMemoObject* memo = LocMemo(self, "GetTypingLoc");
  Ref loc = memo ? Ref::steal(sitememo::VTableOf(memo)->GetTypingLoc(memo)) : Ref();
  if (!loc) return {};
  Ref typing_scope = Ref::steal(
      reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc.get(), *gNamefacts.api.kModuleScopeName, nullptr)));
  if (!typing_scope) return {};
  // The name is compared with its index, so the caller must pass it in that form, as
  // ResolveGetItemForSpecialForm does. Literal's subscripts are values, not types, which the flag
  // passes on to the prefixing.
  const bool literal = PyUnicode_CompareWithASCIIString(name, "Literal|0|") == 0;
  Ref prefixed = CheckedText(PrefixByName(self, trailer, typing_scope.get(), ctx, literal).release());
  Ref full = prefixed ? Ref::steal(PyUnicode_Concat(name, prefixed.get())) : Ref();
  if (!full) return {};
  // The option struct borrows `full`, which lives until the function returns.
  const namefacts::ObjectOption second{1, {full.get()}};
  return Ref::steal(gNamefacts.api.CreateSingleResolvedForClass(loc.get(), &second));
}

// Adds the members of `resolved` (a new reference, or null) to `result`.
bool AddAll(PyObject* result, PyObject* resolved) {
  // Ownership is taken at once, so the set is released on failure too. A null gives false, which
  // lets callers nest the resolving call directly and still pass its exception on.
  Ref hold = Ref::steal(resolved);
  return hold && kit::ForEachMember(hold.get(), [&](PyObject* single) { return PySet_Add(result, single) == 0; });
}

// A details record's attribute that must be a str (or None when allowed).
Ref TextAttr(PyObject* details, PyObject* name, bool none_ok = false) {
  // A null result means either that the attribute lookup failed or that the value has the wrong
  // type. With none_ok, None comes back as a value and the caller must test for it.
  Ref value = Ref::steal(PyObject_GetAttr(details, name));
  if (value && !kit::ExpectType(value.get(), &PyUnicode_Type, none_ok)) return {};
  return value;
}

// Whether a scope's name equals `text`.
int ScopeNamed(PyObject* scope_obj, const char* text) {
  ScopeT* scope = AsScope(scope_obj, "name");
  if (!scope) return -1;
  // The comparison below requires a str, so the type is checked first. The name is matched whole,
  // index included: Tuple|0| is not equal to Tuple.
  if (!kit::ExpectType(scope->name, &PyUnicode_Type, false)) return -1;
  return PyUnicode_CompareWithASCIIString(scope->name, text) == 0;
}

// The details classes of the store, looked up in reasonnotes at the call;
// its special forms' details but Generic's and Protocol's (bases, never a
// value), so that Optional[int] or Callable[..., T] as a value (an alias)
// is what the form gives for its subscripts.
int IsDetailsRecord(PyObject* details, bool& is_class, bool& is_form) {
  // Returns 1 for a record that can be subscripted, 0 for one to pass over and -1 on error. An
  // alias gives 1 with neither flag set, and the caller must not read the flags unless the result
  // is 1.
  PyObject* notes = ModuleGlobal(kit::Interned<"reasonnotes">());
  if (!notes) return -1;
  Ref cls = kit::Attr<"CClassDetails">(notes);
  Ref alias = cls ? kit::Attr<"CTypeAliasDetails">(notes) : Ref();
  Ref form = alias ? kit::Attr<"CSpecialFormDetails">(notes) : Ref();
  // Each class is fetched just if the one before it was, so this single test covers a failure of
  // any of the three.
  if (!form) return -1;
  const int c = PyObject_IsInstance(details, cls.get());
  if (c != 0) {
    is_class = c > 0;
    return c;
  }
  const int a = PyObject_IsInstance(details, alias.get());
  if (a != 0) return a;
  const int f = PyObject_IsInstance(details, form.get());
  if (f <= 0) return f;
  Ref name = kit::Attr<"fSpecialFormName">(details);
  if (!name) return -1;
  // The flag is set before the name is looked at, but for Generic and Protocol the result is 0, so
  // the caller passes over them without reading it.
  is_form = true;
  return PyUnicode_Check(name.get()) && PyUnicode_CompareWithASCIIString(name.get(), "Generic") != 0 &&
         PyUnicode_CompareWithASCIIString(name.get(), "Protocol") != 0;
}

// The special forms the typing module defines as functions decorated with
// _SpecialForm among the records, in a new set of their names.
Ref DecoratedFormNames(Self* self, PyObject* base_resolved) {
  Ref names = Ref::steal(PySet_New(nullptr));
  if (!names) return {};
  const bool ok = kit::ForEachMember(base_resolved, [&](PyObject* member) {
    SingleT* single = AsSingle(member, "IsDef");
    if (!single) return false;
    const int def = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(single));
    // Returning `def == 0` goes on to the next record on 0 and stops on -1. The same pattern is
    // used throughout the callbacks here.
    if (def <= 0) return def == 0;
    const int typing = TypingLocTest(self, single->loc);
    if (typing <= 0) return typing == 0;
    // Unpacking the bytes waits until the record is known to be a def in typing.
    Ref info = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.UnpackDefInfoStr(single->ibytes, nullptr)));
    if (!info) return false;
    auto* def_info = reinterpret_cast<namefacts::DefInfoObject*>(info.get());
    // An undecorated def may have None for its decorators, which PySequence_Contains would reject
    // with an exception.
    const int decorated = def_info->decorators == Py_None
                              ? 0
                              : PySequence_Contains(def_info->decorators, kit::Interned<"_SpecialForm">());
    if (decorated <= 0) return decorated == 0;
    // Names go into a set, so several records of one form lead to a single resolution.
    return PySet_Add(names.get(), def_info->scope_name) == 0;
  });
  return ok ? names : Ref();
}

// Whether `item` is held by `texts` (None holds nothing).
int Holds(PyObject* texts, PyObject* item) { return texts == Py_None ? 0 : PySequence_Contains(texts, item); }

}  // namespace

// Gives 1 when each subscript is a TypeVar still free to be filled in, 0 at the first that is not,
// and -1 on error. For a class subscripted with [K, V] both must be free; [K, int] gives 0 because
// of int.
int AreAllSubscriptsUnboundTypeVars(Self* self, PyObject* get_item_trailer, PyObject* non_typevars,
                                    PyObject* bound_typevars, PyObject* ctx, const ScopeOption* opt) {
  // A missing scope option and an explicit None mean the same: the default scope of the context.
  Ref scope = Ref::borrow(kit::OptionalOr<0>(opt, Py_None));
  if (scope.get() == Py_None) scope = DefaultScope(ctx);
  if (!scope) return -1;
  // The bounds 1 and -1 leave out the outer brackets, so that the commas of [K, V] are not
  // themselves nested. A comma inside an inner bracket does not split.
  const namefacts::SplitOptions inside{3, {1, -1, 1}};
  Ref items = Ref::steal(gNamefacts.api.NonNestedSplit(get_item_trailer, kit::Interned<",">(), &inside));
  if (!items) return -1;
  int answer = 1;
  const bool ok = kit::ForEachMember(items.get(), [&](PyObject* item) {
    // Texts already known to be something other than a TypeVar, or a bound one, settle the answer
    // without asking the engine.
    for (PyObject* texts : {non_typevars, bound_typevars}) {
      const int held = Holds(texts, item);
      if (held != 0) {
        answer = held < 0 ? -1 : 0;
        return false;
      }
    }
    Ref expr = Ref::steal(ExprIn(scope.get(), item));
    Ref term = expr ? kit::CallMethod<"_UnwrapTermAndPopPrefixes">(self->fEngine, expr.get()) : Ref();
    const int type_var = term ? Truth(Ops(self)->IsTypeVar(self, term.get(), ctx, nullptr)) : -1;
    if (type_var <= 0) {
      answer = type_var;
      return false;
    }
    Ref binding = kit::CallMethod<"_ResolveKnownTypeVarBinding">(self->fEngine, term.get(), Py_False, ctx);
    // None means that no binding is known, so the variable is free. Another value counts as a
    // binding when it is true, and a failed call gives -1.
    const int bound = !binding ? -1 : binding.get() == Py_None ? 0 : PyObject_IsTrue(binding.get());
    if (bound != 0) {
      answer = bound < 0 ? -1 : 0;
      return false;
    }
    return true;
  });
  // The callback changes `answer` on its planned stops. If the loop ended early with `answer`
  // still 1, a call failed before an answer was reached, which must not be reported as yes.
  if (!ok && answer > 0) return -1;
  return answer;
}

// Returns None when the subscript is a slice, or when there are neither details nor decorated
// forms to go by. Otherwise it returns a new set, which may be empty, and null means an exception
// is set.
PyObject* ResolveTypingGetItem(Self* self, PyObject* base_resolved, PyObject* part_obj, PyObject* ctx) {
  Ref part = Ref::borrow(part_obj);
  // These preconditions are tested just when assertions are on: `part` must keep its brackets and
  // must not be the marker used for iteration.
  if (kit::gAssertions) {
    if (!kit::ExpectType(part.get(), &PyUnicode_Type, false)) return nullptr;
    PyObject* namefacts_module = ModuleGlobal(kit::Interned<"namefacts">());
    Ref iteration = namefacts_module ? kit::Attr<"kIterationSubscriptStr">(namefacts_module) : Ref();
    if (!iteration) return nullptr;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(part.get());
    const bool bracketed =
        n > 0 && PyUnicode_READ_CHAR(part.get(), 0) == '[' && PyUnicode_READ_CHAR(part.get(), n - 1) == ']';
    const int iterating = PyObject_RichCompareBool(part.get(), iteration.get(), Py_EQ);
    if (iterating < 0 || !kit::Check(bracketed && !iterating)) return nullptr;
  }
  const namefacts::FindOptions inside{2, {1, -1, 0}};
  // A result of -1 means no colon, and anything lower means an error, so the two need separate
  // tests. In [1:2] the colon marks a slice and gives None, while the colon in [{a: b}] is nested
  // and is ignored.
  const Py_ssize_t colon = gNamefacts.api.NonNestedFind(part.get(), kit::Interned<":">(), &inside);
  if (colon < -1) return nullptr;
  if (colon >= 0) return kit::NewNone();
  if (self->fEngine == Py_None) {
    kit::NoneHasNo("_fDetailsStore");
    return nullptr;
  }
  // Typed literals are values, not classes: [1, 2][0] or ('a', 1)[0] is no
  // specialisation, and their details (a literal's) are left out.
  Ref classes = Ref::borrow(base_resolved);
  if (PyAnySet_Check(base_resolved)) {
    // The filtered records go into a new set so that the caller's set is not changed.
    classes = Ref::steal(PySet_New(nullptr));
    if (!classes || !kit::ForEach(base_resolved, [&](PyObject* o) {
          // The type test must precede the cast, since `kind` can be read just from a single
          // record.
          const bool literal = PyObject_TypeCheck(o, gNamefacts.singleResolvedInfo.type) &&
                               reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o)->kind == 't';
          return literal || PySet_Add(classes.get(), o) == 0;
        }))
      return nullptr;
  }
  Ref details = AskStore<"GetDetailsSet">(self->fEngine, classes.get(), ctx);
  if (!details) return nullptr;
  // None has no length, so it is counted as -1 and given its exception on the next line. The test
  // after that then serves both cases.
  const Py_ssize_t count = details.get() == Py_None ? -1 : PyObject_Length(details.get());
  if (details.get() == Py_None) kit::NoLen(Py_None);
  if (count < 0) return nullptr;
  Ref default_scope;
  // The default scope is worked out at the first use and kept for later records. The pointer is
  // borrowed from default_scope, and null means failure, so callers test it before going on.
  const auto scope_of_ctx = [&]() -> PyObject* {
    if (!default_scope) default_scope = DefaultScope(ctx);
    return default_scope.get();
  };
  // Forms that typing writes as decorated functions may have no details in the store, so they are
  // recognised from their records instead. The result stays None until a first name turns up,
  // which separates no form at all from a form that gave nothing.
  if (count == 0) {
    Ref names = DecoratedFormNames(self, base_resolved);
    if (!names) return nullptr;
    Ref result = Ref::borrow(Py_None);
    const bool ok = kit::ForEachMember(names.get(), [&](PyObject* name) {
      if (result.get() == Py_None) result = Ref::steal(PySet_New(nullptr));
      PyObject* scope = result ? scope_of_ctx() : nullptr;
      return scope && AddAll(result.get(), Ops(self)->ResolveGetItemForSpecialForm(self, name, part.get(), scope, ctx));
    });
    return ok ? result.release() : nullptr;
  }
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  sitememo::SiteMemoObject* memo = LocMemo(self, "IsTypingLoc");
  if (!memo) return nullptr;
  const bool ok = kit::ForEachMember(details.get(), [&](PyObject* record) {
    bool is_class = false, is_form = false;
    const int fits = IsDetailsRecord(record, is_class, is_form);
    // A record that cannot be subscripted is passed over, and the others still add to the result.
    if (fits <= 0) return fits == 0;
    Ref defined = kit::Attr<"fDefinedScope">(record);
    ScopeT* scope = defined ? AsScope(defined.get(), "loc") : nullptr;
    if (!scope) return false;
    const int typing = TypingLocTest(self, scope->loc);
    if (typing < 0) return false;
    Ref plain_scope = kit::Attr<"fNoSubscriptsDefinedScope">(record);
    if (!plain_scope) return false;
    if (typing) {
      const int form = Truth(Ops(self)->IsSpecialFormName(self, scope->loc, scope->name));
      const int tuple = form > 0 ? ScopeNamed(plain_scope.get(), "Tuple|0|") : 0;
      if (form < 0 || tuple < 0) return false;
      // Special forms have their own resolver. Tuple is left out and goes on, to be specialised
      // like a generic class further down.
      if (form && !tuple) {
        // The prebuilt None class is fetched first: an alias of Optional[...]
        // may be the first value to need it.
        if (sitememo::VTableOf(memo)->FetchSingleResolveds(memo) < 0) return false;
        Ref name = TextAttr(record, kit::Interned<"fDefinedScopeName">());
        PyObject* where = name ? scope_of_ctx() : nullptr;
        return where &&
               AddAll(result.get(), Ops(self)->ResolveGetItemForSpecialForm(self, name.get(), part.get(), where, ctx));
      }
    }
    // Form details not dealt with above have no class to specialise and add nothing.
    if (is_form) return true;
    const int builtin = Truth(sitememo::VTableOf(memo)->IsBuiltinLoc(memo, scope->loc));
    // The builtin type[C] is handled as the special form Type, so both spellings give the same
    // kind of record.
    const int type = builtin > 0 ? Truth(namefacts::Imports::Call<&namefacts::ScopeVTable::NameMatches>(
                                       scope, kit::Interned<"type">(), 1, 0))
                                 : builtin;
    if (type < 0) return false;
    if (type) {
      PyObject* where = scope_of_ctx();
      return where && AddAll(result.get(), Ops(self)->ResolveGetItemForSpecialForm(self, kit::Interned<"Type">(),
                                                                                   part.get(), where, ctx));
    }
    if (typing) {
      const int named_tuple = ScopeNamed(plain_scope.get(), "NamedTuple|0|");
      if (named_tuple < 0) return false;
      if (named_tuple) {
        // NamedTuple gets a class record at the location given by GetTypingPyiLoc, named by its
        // plain name followed by the subscript text as it stands.
        Ref plain_name = TextAttr(record, kit::Interned<"fNoSubscriptsDefinedScopeName">());
        Ref pyi = plain_name ? Ref::steal(sitememo::VTableOf(memo)->GetTypingPyiLoc(memo)) : Ref();
        Ref name = pyi ? Ref::steal(PyUnicode_Concat(plain_name.get(), part.get())) : Ref();
        if (!name) return false;
        const namefacts::ObjectOption second{1, {name.get()}};
        Ref single = Ref::steal(gNamefacts.api.CreateSingleResolvedForClass(pyi.get(), &second));
        return single && PySet_Add(result.get(), single.get()) == 0;
      }
    }
    // Subscripting a class that is not generic gives nothing, so int[str] adds no record. Aliases
    // skip this test.
    if (is_class) {
      Ref generic = kit::Attr<"fIsGenericSubClass">(record);
      const int yes = generic ? PyObject_IsTrue(generic.get()) : -1;
      if (yes <= 0) return yes == 0;
    }
    Ref subscripts = TextAttr(record, kit::Interned<"fSubscripts">(), true);
    if (!subscripts) return false;
    // A record that already has subscripts can take new ones just while its own are free TypeVars.
    // An alias of List[T] can still be given [int], but List[int] is finished and is passed over.
    if (subscripts.get() != Py_None) {
      const int unbound =
          Truth(Ops(self)->AreAllSubscriptsUnboundTypeVars(self, subscripts.get(), Py_None, Py_None, ctx, nullptr));
      if (unbound <= 0) return unbound == 0;
    }
    // The subscripts are prefixed relative to the scope of the record's primary single. Its type
    // is checked here because PrefixSubscripts is called through the table with a raw pointer.
    Ref primary = kit::Attr<"fPrimarySingle">(record);
    SingleT* primary_single = primary ? AsSingle(primary.get(), "scope") : nullptr;
    if (!primary_single || !kit::ArgType(primary_single->scope, gScopeType, "to_scope", true, kit::Match::Subclass))
      return false;
    part = CheckedText(Ops(self)->PrefixSubscripts(self, part.get(), primary_single->scope, ctx, nullptr));
    if (!part) return false;
    Ref specialized = kit::CallMethod<"Specialize">(record, part.get(), ctx);
    if (!specialized) return false;
    // None from Specialize means there is no specialisation. It is skipped so that it does not
    // enter the result, where the check after the loop would refuse it.
    return specialized.get() == Py_None || PySet_Add(result.get(), specialized.get()) == 0;
  });
  if (!ok) return nullptr;
  // The contains call can fail with -1, so that is tested before the value is used as a truth.
  const int holds_none = PySet_Contains(result.get(), Py_None);
  if (holds_none < 0 || !kit::Check(!holds_none)) return nullptr;
  return result.release();
}

// Forms fall into three groups. Optional, Final and Annotated stand for their first subscript,
// Union for all of them, and any other form becomes a class record of its own. Optional[int] gives
// int and the None class, Annotated[int, x] gives int, and Union[int, str] gives both.
PyObject* ResolveGetItemForSpecialForm(Self* self, PyObject* special_form_name, PyObject* getitem_trailer,
                                       PyObject* scope, PyObject* ctx) {
  // Callers pass names with or without an index, such as the plain Type from ResolveTypingGetItem.
  // Adding it here lets the comparisons below use one spelling.
  Ref name = CheckedText(gNamefacts.api.EnsureScopeNameIndicies(special_form_name));
  if (!name) return nullptr;
  const auto is = [&](const char* text) { return PyUnicode_CompareWithASCIIString(name.get(), text) == 0; };
  const bool optional = is("Optional|0|");
  const bool every = is("Union|0|");
  const bool first = optional || is("Final|0|") || is("Annotated|0|");
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  if (first || every) {
    if (!kit::ConvertType(ctx, gInferContextType)) return nullptr;
    Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(getitem_trailer, nullptr));
    if (!items || !kit::ExpectType(items.get(), &PyList_Type, false, kit::Match::Subclass)) return nullptr;
    // The minimum with 1 drops the metadata of Annotated, and also keeps an empty list from being
    // indexed.
    const Py_ssize_t n = first ? std::min<Py_ssize_t>(PyList_GET_SIZE(items.get()), 1) : PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      // Each subscript is resolved in the scope handed in, where its names have their meaning. The
      // set then merges equal records, so Union[int, int] gives int once.
      Ref term = Ref::steal(ExprIn(scope, PyList_GET_ITEM(items.get(), i)));
      Ref resolved = term ? EngineResolve(self->fEngine, term.get(), ctx) : Ref();
      if (!resolved) return nullptr;
      if (resolved.get() == Py_None) {
        kit::NotIterable(Py_None);
        return nullptr;
      }
      if (!kit::ForEachMember(resolved.get(), [&](PyObject* single) { return PySet_Add(result.get(), single) == 0; }))
        return nullptr;
    }
  } else {
    // The form's subscripts are not resolved on this path. They are prefixed and kept in the
    // record's scope name.
    Ref record = FormClassRecord(self, name.get(), getitem_trailer, ctx);
    if (!record || PySet_Add(result.get(), record.get()) < 0) return nullptr;
  }
  if (optional) {
    sitememo::SiteMemoObject* memo = LocMemo(self, "fNoneClassSingle");
    if (!memo) return nullptr;
    // The field is None until the memo has fetched its records, and is then left out so that None
    // itself never enters the set from here.
    if (memo->fNoneClassSingle != Py_None && PySet_Add(result.get(), memo->fNoneClassSingle) < 0) return nullptr;
  }
  return result.release();
}

}  // namespace hintreason
