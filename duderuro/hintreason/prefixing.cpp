// CTypingGenericSupport, hint prefixing: expression text written in one scope
// rewritten so that it keeps its meaning when read in another (names wrapped
// in location and scope terms, prefixes already there simplified).
#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// `text` with location and scope terms, wrapped in parentheses.
PyObject* Prefixed(PyObject* text, PyObject* loc, PyObject* scope_name) {
  const namefacts::FlagOption wrap{1, {1}};
  return CheckedText(gNamefacts.api.PrefixExprWithLocationAndScope(text, loc, scope_name, &wrap)).release();
}

// exprops.IsDottedName(text, start): 1, 0, or -1 with an exception set.
int IsDottedName(PyObject* text, Py_ssize_t start = 0) {
  namefacts::ExprOpsObject* ops = gNamefacts.ExprOps();
  const namefacts::RangeOptions range{start ? 1 : 0, {start, PY_SSIZE_T_MAX}};
  const int r = namefacts::Imports::Call<&namefacts::ExprOpsVTable::IsDottedName>(ops, text, &range);
  return r < 0 ? -1 : r;
}

// A name inside a Literal subscript: a value stays, a dotted name whose
// parent is a class is read from the class's own scope.
PyObject* PrefixLiteralName(Self* self, NameT* scoped, PyObject* to_scope, PyObject* ctx) {
  const int dotted = IsDottedName(scoped->name);
  if (dotted <= 0) return dotted < 0 ? nullptr : Py_NewRef(scoped->name);
  Ref parent, leaf;
  Ref split = Ref::steal(gNamefacts.api.ParentAndLeafScopeNames(scoped->name));
  if (!split || !kit::Unpack(split.get(), kit::Unpacking::Compiled, parent, leaf)) return nullptr;
  if (!kit::ExpectType(parent.get(), &PyUnicode_Type, false)) return nullptr;
  Ref details = Ref::borrow(Py_None);
  if (PyUnicode_GET_LENGTH(parent.get()) > 0) {
    Ref term = Ref::steal(ExprIn(scoped->scope, parent.get()));
    Ref resolved = term ? EngineResolve(self->fEngine, term.get(), ctx) : Ref();
    details = resolved ? AskStore<"GetClassDetails">(self->fEngine, resolved.get(), ctx) : Ref();
    if (!details) return nullptr;
  }
  const InLiteralOption plain{1, {false}};
  if (details.get() == Py_None)
    return PrefixSingleExpr(self, reinterpret_cast<PyObject*>(scoped), to_scope, ctx, &plain);
  Ref defined = kit::Attr<"fDefinedScope">(details.get());
  Ref term = defined ? Ref::steal(ExprIn(defined.get(), leaf.get())) : Ref();
  return term ? PrefixSingleExpr(self, term.get(), to_scope, ctx, &plain) : nullptr;
}

// Text already prefixed ("(:u… :s… text)"), read back: the answer, or an
// empty Ref with no error when the prefix says nothing (then `done` stays
// false).
PyObject* SimplifyPrefixed(Self* self, PyObject* name, ScopeT* from, ScopeT* to, bool same_file, bool& done) {
  const namefacts::ExplicitOptions range{3, {1, -1, self->fLocCache}};
  Ref found = Ref::steal(gNamefacts.api.FindExplicitLocationAndScope(name, &range));
  Ref loc, scope_name, rest;
  if (!found || !kit::Unpack(found.get(), kit::Unpacking::Compiled, loc, scope_name, rest)) return nullptr;
  if (rest.get() == Py_None || (loc.get() == Py_None && scope_name.get() == Py_None)) return nullptr;
  done = true;
  if (!kit::ExpectType(rest.get(), &PyUnicode_Type, false) || !kit::ExpectType(scope_name.get(), &PyUnicode_Type))
    return nullptr;
  if (loc.get() != Py_None) {
    const int same_loc = kit::Equal(loc.get(), to->loc);
    if (same_loc < 0) return nullptr;
    if (!same_loc) return Py_NewRef(name);
    const int same_scope = kit::Equal(scope_name.get(), to->name);
    if (same_scope < 0) return nullptr;
    return same_scope ? rest.release() : Prefixed(rest.get(), Py_None, scope_name.get());
  }
  if (same_file) {
    const int same_scope = kit::Equal(scope_name.get(), to->name);
    if (same_scope < 0) return nullptr;
    return Py_NewRef(same_scope ? rest.get() : name);
  }
  return Prefixed(rest.get(), from->loc, scope_name.get());
}

// A bare name, or a name with one subscript trailer, that is the same
// builtin from both scopes stays bare (its subscripts rewritten); null with
// no error when that is not the case.
PyObject* KeepBuiltin(Self* self, NameT* scoped, PyObject* to_scope, PyObject* ctx) {
  Ref trailers = Ref::steal(gNamefacts.api.SplitTrailers(scoped->name));
  if (!trailers) return nullptr;
  if (trailers.get() == Py_None) return nullptr;
  if (!kit::ExpectType(trailers.get(), &PyList_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(trailers.get());
  Ref base, subscripts;
  if (n == 1) {
    base = Ref::borrow(reinterpret_cast<PyObject*>(scoped));
  } else if (n == 2) {
    PyObject* second = PyList_GET_ITEM(trailers.get(), 1);
    Ref surrounded = CallNamefacts<"IsSurrounded">(second, kit::Interned<"[">(), kit::Interned<"]">());
    const int yes = surrounded ? PyObject_IsTrue(surrounded.get()) : -1;
    if (yes <= 0) return nullptr;
    base = Ref::steal(ExprIn(scoped->scope, PyList_GET_ITEM(trailers.get(), 0)));
    if (!base) return nullptr;
    subscripts = Ref::borrow(second);
  } else {
    return nullptr;
  }
  const int here = EngineIsNameBuiltin(self->fEngine, base.get(), ctx);
  if (here <= 0) return nullptr;
  PyObject* base_name = reinterpret_cast<NameT*>(base.get())->name;
  Ref there_term = Ref::steal(ExprIn(to_scope, base_name));
  const int there = there_term ? EngineIsNameBuiltin(self->fEngine, there_term.get(), ctx) : -1;
  if (there <= 0) return nullptr;
  if (!subscripts) return Py_NewRef(base_name);
  const PrefixSubscriptsOptions from{2, {scoped->scope, false}};
  Ref rewritten = CheckedText(
      Imports::Call<&VT::PrefixSubscripts>(reinterpret_cast<PyObject*>(self), subscripts.get(), to_scope, ctx, &from));
  return rewritten ? PyUnicode_Concat(base_name, rewritten.get()) : nullptr;
}

}  // namespace

namespace {

PyObject* PrefixSingle(Self* self, PyObject* scoped_expr, PyObject* to_scope, PyObject* ctx,
                       const InLiteralOption* opt);

// The members of a "|" union at nesting level 0, each prefixed and joined
// again; null with `handled` false when the text is no such union.
PyObject* PrefixUnionMembers(Self* self, NameT* scoped, PyObject* to_scope, PyObject* ctx, const InLiteralOption* opt,
                             bool& handled) {
  PyObject* name = scoped->name;
  // -1: no bar at all; -2: an error, set.
  if (PyUnicode_FindChar(name, '|', 0, PyUnicode_GET_LENGTH(name), 1) < 0) return nullptr;
  Ref members = Ref::steal(gNamefacts.api.NonNestedSplit(name, kit::Interned<"|">(), nullptr));
  if (!members) return nullptr;
  Ref list = Ref::steal(PySequence_List(members.get()));
  if (!list) return nullptr;
  if (PyList_GET_SIZE(list.get()) < 2) return nullptr;
  handled = true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    // A member written with blanks around its bar ("A | B") is prefixed
    // without them, so that a prefixed member stays wrapped.
    Ref bare = kit::CallMethod<"strip">(PyList_GET_ITEM(list.get(), i));
    if (!bare || !kit::ExpectType(bare.get(), &PyUnicode_Type, false)) return nullptr;
    Ref member =
        Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceName>(scoped, bare.get()));
    Ref text = member ? Ref::steal(PrefixSingle(self, member.get(), to_scope, ctx, opt)) : Ref();
    if (!text || PyList_SetItem(list.get(), i, text.release()) < 0) return nullptr;
  }
  return PyUnicode_Join(kit::Interned<"|">(), list.get());
}

}  // namespace

// Nested subscripts recurse once per level, bounded by the runtime's
// recursion limit.
PyObject* PrefixSingleExpr(Self* self, PyObject* scoped_expr, PyObject* to_scope, PyObject* ctx,
                           const InLiteralOption* opt) {
  if (Py_EnterRecursiveCall(" while prefixing hint text")) return nullptr;
  PyObject* result = PrefixSingle(self, scoped_expr, to_scope, ctx, opt);
  Py_LeaveRecursiveCall();
  return result;
}

namespace {

PyObject* PrefixSingle(Self* self, PyObject* scoped_expr, PyObject* to_scope, PyObject* ctx,
                       const InLiteralOption* opt) {
  NameT* scoped = AsName(scoped_expr, "name");
  if (!scoped) return nullptr;
  PyObject* name = scoped->name;
  if (name == Py_None) {
    kit::NoLen(name);
    return nullptr;
  }
  if (!kit::ExpectType(name, &PyUnicode_Type, false)) return nullptr;
  if (PyUnicode_GET_LENGTH(name) == 0) return Py_NewRef(name);
  const int never = PySet_Contains(gNeverPrefixNames, name);
  if (never != 0) return never < 0 ? nullptr : Py_NewRef(name);
  if (kit::OptionalOr<0>(opt, false)) return PrefixLiteralName(self, scoped, to_scope, ctx);
  if (StartsWith(name, "().")) {
    const int member = IsDottedName(name, 3);
    if (member != 0) return member < 0 ? nullptr : Py_NewRef(name);
  }
  const int same_scope = kit::Equal(to_scope, scoped->scope);
  if (same_scope != 0) return same_scope < 0 ? nullptr : Py_NewRef(name);
  ScopeT* to = AsScope(to_scope, "loc");
  ScopeT* from = to ? AsScope(scoped->scope, "loc") : nullptr;
  if (!from) return nullptr;
  const int same_file = kit::Equal(to->loc, from->loc);
  if (same_file < 0) return nullptr;
  const int wrapped = gNamefacts.api.IsWrappedInParens(name);
  if (wrapped < 0) return nullptr;
  if (wrapped) {
    // A union of prefixed terms, "(:u… :s… A)|(:u… :s… B)", is wrapped by
    // its outer characters only: each member is prefixed on its own.
    bool handled = false;
    PyObject* members = PrefixUnionMembers(self, scoped, to_scope, ctx, opt, handled);
    if (members || handled || PyErr_Occurred()) return members;
  }
  if (wrapped && PyUnicode_GET_LENGTH(name) > 1 && PyUnicode_READ_CHAR(name, 1) == ':') {
    bool done = false;
    PyObject* simplified = SimplifyPrefixed(self, name, from, to, same_file, done);
    if (simplified || done || PyErr_Occurred()) return simplified;
  }
  PyObject* kept = KeepBuiltin(self, scoped, to_scope, ctx);
  if (kept || PyErr_Occurred()) return kept;
  return Prefixed(name, same_file ? Py_None : from->loc, from->name);
}

}  // namespace

PyObject* PrefixSubscripts(Self* self, PyObject* trailer, PyObject* to_scope, PyObject* ctx,
                           const PrefixSubscriptsOptions* opt) {
  Ref from_scope = Ref::borrow(kit::OptionalOr<0>(opt, Py_None));
  if (from_scope.get() == Py_None) {
    from_scope = DefaultScope(ctx);
    if (!from_scope) return nullptr;
  }
  const int same = kit::Equal(to_scope, from_scope.get());
  if (same != 0) return same < 0 ? nullptr : Py_NewRef(trailer);
  Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(trailer, nullptr));
  if (!items || !kit::ExpectType(items.get(), &PyList_Type, false, kit::Match::Subclass)) return nullptr;
  const InLiteralOption literal{1, {kit::OptionalOr<1>(opt, false)}};
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (!kit::ExpectType(item, &PyUnicode_Type, false)) return nullptr;
    Ref rewritten;
    if (PyUnicode_GET_LENGTH(item) == 0) {
      rewritten = Ref::borrow(item);
    } else {
      Ref term = Ref::steal(ExprIn(from_scope.get(), item));
      rewritten = term ? CheckedText(Imports::Call<&VT::PrefixSingleExpr>(reinterpret_cast<PyObject*>(self), term.get(),
                                                                          to_scope, ctx, &literal))
                       : Ref();
    }
    if (!rewritten || PyList_Append(out.get(), rewritten.get()) < 0) return nullptr;
  }
  return Bracketed(out.get());
}

PyObject* PrefixSubExprList(Self* self, PyObject* sub_term_list, PyObject* to_scope, PyObject* ctx,
                            const InLiteralOption* opt) {
  const InLiteralOption literal{1, {kit::OptionalOr<0>(opt, false)}};
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  const bool ok = kit::ForEach(sub_term_list, [&](PyObject* term) {
    NameT* scoped = AsName(term, "name");
    if (!scoped) return false;
    Ref rewritten;
    if (PyUnicode_Check(scoped->name) && PyUnicode_GET_LENGTH(scoped->name) == 0) {
      rewritten = Ref::borrow(scoped->name);
    } else {
      rewritten = CheckedText(
          Imports::Call<&VT::PrefixSingleExpr>(reinterpret_cast<PyObject*>(self), term, to_scope, ctx, &literal));
    }
    return rewritten && PyList_Append(out.get(), rewritten.get()) == 0;
  });
  return ok ? Bracketed(out.get()) : nullptr;
}

}  // namespace hintreason
