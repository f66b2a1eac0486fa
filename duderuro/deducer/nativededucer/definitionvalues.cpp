// Definitions, classes and hints found for a name become values: a
// property gives what its getter returns, a method found as an attribute is
// bound, a hint gives what it denotes. Also the property test and the search
// through recorded resolution steps for the term that built an instance.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

// Takes over the reference in `result`. The return value reports only whether the call succeeded
// and the answer itself goes to `out`, so a false answer is not mistaken for an error; a null
// `result` gives false and leaves its exception pending.
bool Truth(PyObject* result, int& out) {
  Ref r = Ref::steal(result);
  if (!r) return false;
  out = PyObject_IsTrue(r.get());
  return out >= 0;
}

// `text` (a str) as a term in `scope` (a CScope).
PyObject* TextIn(PyObject* scope, const char* text) {
  Ref t = Ref::steal(PyUnicode_FromString(text));
  return t ? gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(scope), t.get()) : nullptr;
}

// Adds the values of "return" in the scope `def` defines.
bool AddReturnValues(Self* self, PyObject* resolved, Single* def, PyObject* ctx) {
  // A def's result is found by resolving the name "return" inside the def's own scope. Each step
  // runs only if the one before gave an object, so the first failure falls through to false with
  // its exception still set.
  Ref scope = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScope>(def));
  Ref term = scope ? Ref::steal(TextIn(scope.get(), "return")) : Ref();
  Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
  return values && AddAll(resolved, values.get());
}

// The bytes check matters beyond this test: AddResolvedsForProperty later reads `ibytes` with the
// unchecked PyBytes macros, relying on this having held.
bool StartsWithProperty(Single* s) { return PyBytes_Check(s->ibytes) && StartsWith(s->ibytes, "property("); }

// Whether a decorator text names a property class where it was written.
int DecoratorIsProperty(Self* self, PyObject* decorator, PyObject* parent_scope, PyObject* def_info, PyObject* ctx) {
  // Gives 1 for a property class, 0 for anything else and -1 with an error.
  if (!kit::ExpectType(decorator, &PyUnicode_Type, "str")) return -1;
  Ref text = Ref::borrow(decorator);
  const Py_ssize_t len = PyUnicode_GET_LENGTH(decorator);
  Ref suffix = Ref::steal(PyUnicode_FromString(".getter"));
  if (!suffix) return -1;
  const Py_ssize_t tail = PyUnicode_Tailmatch(decorator, suffix.get(), 0, len, 1);
  if (tail < 0) return -1;
  // `@area.getter` is judged by what `area` is. The 7 is the length of ".getter", so "area.getter"
  // (11 characters) is cut to its first 4, "area". Other endings, such as ".setter", stay in the
  // text.
  if (tail) {
    text = Ref::steal(PyUnicode_Substring(decorator, 0, len - 7));
    if (!text) return -1;
  }
  Ref term = Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(parent_scope), text.get()));
  Ref resolved = term ? Ref::steal(ResolveTerm(self, term.get(), ctx)) : Ref();
  Ref details = resolved ? Ref::steal(AskDetailsStore(self, "GetClassDetails", resolved.get(), ctx)) : Ref();
  if (!details) return -1;
  // Without class details the decorator cannot be matched against the known property classes, so
  // the answer is a plain no, not an error.
  if (details.get() == Py_None) return 0;
  auto* memo = LocCache(self, "GetKnownPropertyClassScopes");
  if (!memo) return -1;
  Ref scopes = Ref::steal(sitememo::VTableOf(memo)->GetKnownPropertyClassScopes(memo));
  Ref match =
      scopes ? kit::CallMethod<"FindMatchingClassDetails">(details.get(), scopes.get(), Py_True, def_info) : Ref();
  if (!match) return -1;
  return match.get() != Py_None;
}

// A property's getter reached through an instance is called bound to it, so
// that a self hinted with a type variable (`def parent(self: Self) -> Self`)
// is the instance's class, a subclass of the defining class too. 1 when the
// getter's values were added, 0 when single is no such getter, -1 with an
// error.
int AddBoundPropertyValues(Self* self, PyObject* resolved, PyObject* single, PyObject* val_loc,
                           PyObject* val_scope_name, PyObject* ctx) {
  // The scope and method tests come first because the property test may have to resolve every
  // decorator of the def. Each test tells "no" (0) from an error (-1), and a 0 lets the caller go
  // on to its other cases.
  if (!PyUnicode_Check(val_scope_name)) return 0;
  const int inst = NF().IsInstanceScope(val_scope_name);
  if (inst != 1) return inst < 0 ? -1 : 0;
  const int unbound = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsUnboundMethod>(AsSingle(single));
  if (unbound != 1) return unbound < 0 ? -1 : 0;
  const int is_property = Table(self)->IsSingleResolvedProperty(self, single, ctx);
  if (is_property != 1) return is_property;
  // The scope is built from the instance the attribute was read on, not from the class that
  // defines the getter; that is what lets a hinted self become the subclass.
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(NF().Scope(val_loc, val_scope_name, nullptr)));
  if (!scope ||
      !FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "MakeBoundMethod"))
    return -1;
  Ref bound = Ref::steal(applyreason::Imports::Call<&applyreason::CallableSupportVTable::MakeBoundMethod>(
      reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport), single, scope.get(), ctx));
  Ref callables = bound ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!callables || PySet_Add(callables.get(), bound.get()) < 0) return -1;
  // The trailer is an empty argument list: self is already supplied by the binding, and reading a
  // property passes nothing else.
  Ref call = Ref::steal(PyUnicode_FromString("()"));
  Ref values = call ? Ref::steal(CheckedSet(Table(self)->ResolveCall(self, callables.get(), call.get(), ctx))) : Ref();
  return values && AddAll(resolved, values.get()) ? 1 : -1;
}

}  // namespace

// Adds to `resolved` in place and returns None, or null with an error. When not `as_attrib`, the
// single goes in as it stands. For an attribute the cases are tried in order: getter bound to an
// instance, other property, unbound method, anything else. A property returns early, so its def
// never lands in the set beside the values it yields.
PyObject* AddResolvedsForDefInfoBytes(Self* self, PyObject* resolved, PyObject* single, bool as_attrib,
                                      PyObject* val_loc, PyObject* val_scope_name, PyObject* ctx) {
  if (!IsSingle(single) || !kit::ExpectType(resolved, &PySet_Type, false, kit::Match::Subclass)) return nullptr;
  Ref value = Ref::borrow(single);
  if (as_attrib) {
    // This must precede AddResolvedsForProperty, which would accept the same getter but reads its
    // "return" without binding self, losing the instance's class.
    const int bound_property = AddBoundPropertyValues(self, resolved, single, val_loc, val_scope_name, ctx);
    if (bound_property < 0) return nullptr;
    if (bound_property) Py_RETURN_NONE;
    int is_property = 0;
    if (!Truth(Table(self)->AddResolvedsForProperty(self, resolved, single, ctx), is_property)) return nullptr;
    if (is_property) Py_RETURN_NONE;
    const int unbound =
        namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsUnboundMethod>(AsSingle(single));
    if (unbound < 0) return nullptr;
    if (unbound) {
      // From here `value` is the method bound to the scope the attribute was read on, and it
      // replaces the unbound single in the set.
      Ref scope = Ref::steal(reinterpret_cast<PyObject*>(NF().Scope(val_loc, val_scope_name, nullptr)));
      if (!scope ||
          !FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "MakeBoundMethod"))
        return nullptr;
      value = Ref::steal(applyreason::Imports::Call<&applyreason::CallableSupportVTable::MakeBoundMethod>(
          reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport), single, scope.get(), ctx));
      if (!value) return nullptr;
    }
  }
  if (PySet_Add(resolved, value.get()) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* AddResolvedsForClassInfoBytes(Self*, PyObject* resolved, PyObject* single, PyObject*) {
  // A class is its own value, so the single goes in unchanged and nothing is resolved.
  if (!IsSingle(single) || !kit::ExpectType(resolved, &PySet_Type, false, kit::Match::Subclass) ||
      PySet_Add(resolved, single) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

PyObject* AddResolvedsForTypeHint(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return nullptr;
  Single* s = AsSingle(single);
  const int hint = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsTypeHint>(s);
  // Callers must pass a type hint; any other single ends in failure, not in an empty result. The
  // error test stands first so that the check is not made with an exception already pending.
  if (hint < 0 || !kit::Check(hint == 1)) return nullptr;
  Ref text = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetTypeHintBytes>(s));
  // The hint's text becomes a term at the single's own location and scope, so its names are looked
  // up where the hint belongs and not where the value is being used.
  Ref term =
      text ? Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, s->scope_name, text.get(), nullptr)))
           : Ref();
  Ref values = term ? Ref::steal(CheckedSet(Table(self)->ResolveHint(self, term.get(), ctx, nullptr))) : Ref();
  if (!values || !AddAll(resolved, values.get())) return nullptr;
  Py_RETURN_NONE;
}

// Searches depth first. A step is (term, results, nested steps), and the one sought has the term
// "return" in the scope of the instance's class. The answer is the term one level above it: if the
// step for `Foo()` holds a nested step for "return" in `Foo`, the result is the term `Foo()`. A
// match at the top level gives the caller's `parent_term`; no match gives None.
PyObject* FindConstructorOfInstance(Self* self, PyObject* inst_r, PyObject* step_seq, PyObject* parent_term) {
  if (!IsSingle(inst_r)) return nullptr;
  Single* inst = AsSingle(inst_r);
  Ref cls_name =
      Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(inst));
  if (!cls_name) return nullptr;
  Ref found = Ref::borrow(Py_None);
  const bool walked = kit::ForEach(step_seq, [&](PyObject* step) {
    Ref parts[3];
    if (!kit::Unpack(step, parts)) return false;
    const int has = PySequence_Contains(parts[1].get(), inst_r);
    // A step whose results lack the instance is skipped together with everything nested in it;
    // only a failed comparison stops the walk.
    if (has <= 0) return has == 0;
    PyObject* term = parts[0].get();
    if (!kit::ExpectType(term, gNamefacts.fullyScopedName.type, false, kit::Match::Subclass)) return false;
    Term* t = reinterpret_cast<Term*>(term);
    // `match` is 1, 0 or -1 throughout, and each comparison runs only if the previous one held.
    // Unequal locations get a second chance, since the analysis factory may still report them as
    // belonging to the same module.
    int match = PyUnicode_Check(t->name) && PyUnicode_CompareWithASCIIString(t->name, "return") == 0;
    if (match) match = PyObject_RichCompareBool(t->scope_name, cls_name.get(), Py_EQ);
    if (match == 1) {
      match = PyObject_RichCompareBool(t->loc, inst->loc, Py_EQ);
      if (match == 0) {
        Ref same = kit::CallMethod<"LocationsForSameModule">(self->_fAnalysisFactory, t->loc, inst->loc);
        match = same ? PyObject_IsTrue(same.get()) : -1;
      }
    }
    if (match < 0) return false;
    if (match) {
      found = Ref::borrow(parent_term);
      return false;
    }
    // The current term becomes the parent for the nested steps. It has passed the type check above
    // and so is not None, which leaves None to mean that nothing was found below.
    Ref deeper = Ref::steal(Table(self)->FindConstructorOfInstance(self, inst_r, parts[2].get(), term));
    if (!deeper) return false;
    if (deeper.get() == Py_None) return true;
    found = std::move(deeper);
    return false;
  });
  // The walk also ends early when the term is found, so only a pending exception marks a failure.
  if (!walked && PyErr_Occurred()) return nullptr;
  return found.release();
}

// True means the single is a property and has been dealt with, even if no value was added; False
// leaves it to the caller to add.
PyObject* AddResolvedsForProperty(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return nullptr;
  Single* s = AsSingle(single);
  const int is_property = Table(self)->IsSingleResolvedProperty(self, single, ctx);
  if (is_property <= 0) return is_property < 0 ? nullptr : Py_NewRef(Py_False);
  const int def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(s);
  if (def < 0) return nullptr;
  if (def) return AddReturnValues(self, resolved, s, ctx) ? Py_NewRef(Py_True) : nullptr;
  const int plain = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsPlainEquiv>(s);
  if (plain <= 0) return plain < 0 ? nullptr : Py_NewRef(Py_False);
  // Dropping 8 characters keeps the bracket: `property(_get, _set)` becomes `(_get, _set)`. The
  // length is sufficient because the property test accepted this text only with "property(" at its
  // start.
  const Py_ssize_t skip = 8;  // "property"
  Ref args = Ref::steal(
      PyUnicode_DecodeUTF8(PyBytes_AS_STRING(s->ibytes) + skip, PyBytes_GET_SIZE(s->ibytes) - skip, "strict"));
  Ref parse = args ? kit::ImportedAttr<"srctools", "ParseSingleInvokeArg">(gModule) : Ref();
  Ref zero = parse ? Ref::steal(PyLong_FromLong(0)) : Ref();
  Ref arg = zero ? Ref::steal(PyObject_CallFunctionObjArgs(parse.get(), args.get(), zero.get(), nullptr)) : Ref();
  if (!arg) return nullptr;
  // With no argument or no value there is no getter to follow, yet the answer stays True so that
  // the caller does not add the property object itself.
  if (arg.get() == Py_None) Py_RETURN_TRUE;
  Ref value = kit::Attr<"value">(arg.get());
  if (!value) return nullptr;
  if (value.get() == Py_None) Py_RETURN_TRUE;
  Ref term = Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(s->scope), value.get()));
  Ref getters = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
  if (!getters) return nullptr;
  // Only getters that are defs contribute values; other singles are passed over without an error.
  const bool added = kit::ForEach(getters.get(), [&](PyObject* g) {
    if (!IsSingle(g)) return false;
    const int is_def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(AsSingle(g));
    if (is_def <= 0) return is_def == 0;
    return AddReturnValues(self, resolved, AsSingle(g), ctx);
  });
  if (!added) return nullptr;
  Py_RETURN_TRUE;
}

// Recognises two forms: a def with a property decorator, and a plain equivalence whose text is a
// `property(...)` call. Gives 1, 0 or -1 with an error.
int IsSingleResolvedProperty(Self* self, PyObject* single, PyObject* ctx) {
  if (!IsSingle(single)) return -1;
  Single* s = AsSingle(single);
  // `hold` owns a context made here, while `ctx` merely points at it, so it has to live until the
  // function returns.
  Ref hold;
  ctx = ContextOrNew(self, ctx, hold);
  if (!ctx) return -1;
  const int def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(s);
  if (def < 0) return -1;
  if (def) {
    if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "GetUnpackedDefInfo"))
      return -1;
    Ref def_info = Ref::steal(applyreason::Imports::Call<&applyreason::CallableSupportVTable::GetUnpackedDefInfo>(
        reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport), single));
    Ref decorators = def_info ? kit::Attr<"decorators">(def_info.get()) : Ref();
    Ref defined = decorators
                      ? Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScope>(s))
                      : Ref();
    if (!defined) return -1;
    auto* defined_scope = reinterpret_cast<namefacts::ScopeObject*>(defined.get());
    // Decorators are evaluated outside the def they decorate, so their names are resolved in the
    // enclosing scope.
    Ref parent = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::Parent>(defined_scope, 0));
    if (!parent) return -1;
    int found = 0;
    const bool walked = kit::ForEach(decorators.get(), [&](PyObject* d) {
      found = DecoratorIsProperty(self, d, parent.get(), def_info.get(), ctx);
      return found == 0;
    });
    // The walk stops at the first decorator that gives 1 or -1. A stopped walk is therefore a
    // success when `found` is 1 and an error otherwise, including when the iteration itself fails
    // with `found` still 0.
    if (!walked && found != 1) return -1;
    return found;
  }
  const int plain = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsPlainEquiv>(s);
  if (plain <= 0) return plain;
  if (!StartsWithProperty(s)) return 0;
  // The text alone proves nothing, as a scope can define its own `property`; the name must also
  // resolve to the builtin from where the call stands.
  Ref term = Ref::steal(TextIn(s->scope, "property"));
  if (!term) return -1;
  return Table(self)->IsNameBuiltin(self, term.get(), ctx);
}

}  // namespace deducer::engine
