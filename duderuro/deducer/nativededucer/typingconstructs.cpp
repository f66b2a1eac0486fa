// Typing constructs in a resolved set replaced, in place, by what they stand
// for (hints, generic aliases, unbounded type parameters, expandable special
// forms); the class name of a class or instance record; the two string
// types added where the Python 2 string base stands.
#include <vector>

#include "duderuro/deducer/nativededucer/recordcasts.h"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

int NameMatches(Single* s, PyObject* names) {
  return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(s, names, 0);
}

PyObject* AsText(PyObject* o) {
  // Bytes that are not valid UTF-8 raise an error instead of being patched. A str comes back as a
  // new reference, so the caller owns the result either way.
  if (PyBytes_Check(o)) return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o), "strict");
  if (!kit::ExpectType(o, &PyUnicode_Type, "str")) return nullptr;
  return Py_NewRef(o);
}

// The generic-alias records being expanded (the engine runs on one
// thread): an alias met again while its own definition is resolved is a
// cycle (`type A = A`, or A = B with B = A), even when the inner steps come
// from the result cache.
std::vector<Ref> gOpenAliases;

int IsOpen(PyObject* alias) {
  for (const Ref& open : gOpenAliases) {
    // Compared by value, because the same alias can come back as a different record object. A
    // nonzero answer is returned as it is: 1 for a match, -1 for a failed comparison.
    const int same = PyObject_RichCompareBool(open.get(), alias, Py_EQ);
    if (same != 0) return same;
  }
  return 0;
}

// The replacement of a generic alias: its definition resolved as an
// expression in the alias's own scope, with the constructs there replaced.
PyObject* ExpandAlias(Self* self, Single* s, PyObject* ctx) {
  // With `type A = B` and `type B = A`, expanding A opens A and resolves to B, expanding B opens B
  // and resolves to A, and A is found open. That innermost step gives an empty set, so the chain
  // ends and both expansions come out empty instead of recursing without end.
  PyObject* record = reinterpret_cast<PyObject*>(s);
  const int open = IsOpen(record);
  if (open < 0) return nullptr;
  if (open) {
    // The empty set below is a cut-off and not a real result, so the context is told that this
    // inference is incomplete because of recursion. Without a context there is nobody to tell.
    if (ctx != Py_None && IsContext(ctx)) {
      if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::MarkIncompleteForRecursiveInference>(
              AsContext(ctx), reinterpret_cast<PyObject*>(s)) < 0)
        return nullptr;
    }
    return PySet_New(nullptr);
  }
  auto* packed = gNamefacts.PackedOps();
  Ref parts =
      Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypeAlias>(packed, s->ibytes, nullptr));
  if (!parts) return nullptr;
  // Items 0 and 2 are read below without further checks, so the length has to be settled here.
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) < 3) {
    PyErr_SetString(PyExc_TypeError, "Expected a triple from UnpackTypeAlias");
    return nullptr;
  }
  Ref alias = Ref::steal(AsText(PyTuple_GET_ITEM(parts.get(), 0)));
  Ref definition = alias ? Ref::steal(AsText(PyTuple_GET_ITEM(parts.get(), 2))) : Ref();
  if (!definition || !kit::ConvertType(s->scope, gNamefacts.scope.type)) return nullptr;
  namefacts::ScopeObject* scope = AsScope(s->scope);
  Ref own = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::ChildTypeAliasScope>(scope, alias.get()));
  if (!own || !kit::ConvertType(own.get(), gNamefacts.scope.type)) return nullptr;
  Ref term = Ref::steal(gNamefacts.ExprIn(AsScope(own.get()), definition.get()));
  if (!term) return nullptr;
  // Pushed after the last early return, so that no path can leave the alias open. Nested
  // expansions push and pop above this entry, which keeps the list a stack.
  gOpenAliases.push_back(Ref::borrow(record));
  Ref values = Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx)));
  bool ok = static_cast<bool>(values);
  if (ok) {
    // Must run while the alias is still open: resolving the definition may hand back the alias's
    // own record, and this nested replacement is where it would be expanded again.
    Ref done = Ref::steal(Table(self)->ReplaceTypingConstructs(self, values.get(), ctx));
    ok = static_cast<bool>(done);
  }
  // Reached on failure as well. An entry left behind would make later, unrelated expansions of the
  // alias look like cycles.
  gOpenAliases.pop_back();
  return ok ? values.release() : nullptr;
}

// The class Any of the typing module, as a one-record set.
PyObject* AnyClassSet(Self* self) {
  Ref typing = Ref::steal(TypingLoc(self));
  Ref any = typing ? Ref::steal(PyUnicode_FromString("Any")) : Ref();
  if (!any) return nullptr;
  // The leading 1 counts the optional arguments that are given, here just the class name.
  const namefacts::ObjectOption name{1, {any.get()}};
  return SetOf(NF().CreateSingleResolvedForClass(typing.get(), &name));
}

// The replacement of one record (null: none) and whether it leaves.
bool Replacement(Self* self, PyObject* o, PyObject* ctx, Ref& replacement, bool& remove) {
  // False means an error. On true, `remove` unset keeps the record; `remove` set swaps it for
  // `replacement`, and an empty replacement simply drops it. The order of the tests matters, since
  // a record is handled by the first that fits.
  if (!IsSingle(o)) return false;
  Single* s = AsSingle(o);
  remove = false;
  const int hint = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsTypeHint>(s);
  if (hint < 0) return false;
  if (hint) {
    remove = true;
    Ref bytes = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetTypeHintBytes>(s));
    Ref text = bytes ? Ref::steal(AsText(bytes.get())) : Ref();
    // The hint's text is read in the location and scope of the record itself, because its names
    // mean what they mean there and not where the value is used.
    Ref term =
        text ? Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, s->scope_name, text.get(), nullptr)))
             : Ref();
    if (!term) return false;
    replacement = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, term.get(), ctx, nullptr)));
    return static_cast<bool>(replacement);
  }
  if (s->kind == *NF().kGenericTypeAliasKind) {
    remove = true;
    replacement = Ref::steal(ExpandAlias(self, s, ctx));
    return static_cast<bool>(replacement);
  }
  if (s->kind == *NF().kTypeParameterKind) {
    auto* packed = gNamefacts.PackedOps();
    Ref param =
        Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypeParameter>(packed, s->ibytes));
    if (!param) return false;
    Ref expr = Ref::steal(PyObject_GetAttrString(param.get(), "expr"));
    if (!expr) return false;
    // A parameter that has an expression stays in the set for later steps. One without it says
    // nothing about its type, so Any takes its place.
    if (expr.get() != Py_None) return true;
    remove = true;
    replacement = Ref::steal(AnyClassSet(self));
    return static_cast<bool>(replacement);
  }
  if (!FieldOf(self->_fTypingSupportImpl, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "IsSpecialForm"))
    return false;
  PyObject* support = self->_fTypingSupportImpl;
  const int form = HR::Call<&HT::IsSpecialForm>(support, o, nullptr);
  // Folds two exits: 0, not a special form, returns true and keeps the record, while a negative
  // answer returns false as an error.
  if (form <= 0) return form == 0;
  Ref type_var = Ref::steal(PyUnicode_FromString("TypeVar"));
  const int is_type_var = type_var ? NameMatches(s, type_var.get()) : -1;
  if (is_type_var < 0) return false;
  if (is_type_var) {
    const int subscripted = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::HasSubscripts>(s);
    if (subscripted < 0) return false;
    // A bare TypeVar stays as it is; one with subscripts goes on to the expansion below.
    if (!subscripted) return true;
  } else {
    // These forms keep their meaning as records of their own, so they leave before the expansion
    // is tried.
    for (PyObject* kept : {kit::Interned<"Any">(), kit::Interned<"Literal">(), gTables.genericOrProtocol}) {
      const int matches = NameMatches(s, kept);
      if (matches < 0) return false;
      if (matches) return true;
    }
  }
  Ref expanded = Ref::steal(CheckedSet(HR::Call<&HT::ExpandSpecialForm>(support, o, ctx), true));
  if (!expanded) return false;
  // None says the form has no expansion. The record then stays, since dropping it would lose the
  // value altogether.
  if (expanded.get() == Py_None) return true;
  remove = true;
  replacement = std::move(expanded);
  return true;
}

}  // namespace

// Works in two phases because a set must not change size while it is walked: the walk collects
// what to add and what to drop, and the changes follow. For {hint h, class C}, with h standing for
// D, the walk collects add {D} and drop [h], and the set ends as {C, D}.
PyObject* ReplaceTypingConstructs(DeducerObject* base, PyObject* resolved, PyObject* ctx) {
  Self* self = Engine(base);
  if (!kit::ExpectType(resolved, &PySet_Type, false, kit::Match::Subclass)) return nullptr;
  Ref add, drop;
  const bool walked = kit::ForEach(resolved, [&](PyObject* o) {
    Ref replacement;
    bool remove = false;
    if (!Replacement(self, o, ctx, replacement, remove)) return false;
    if (replacement && PySet_GET_SIZE(replacement.get()) > 0) {
      // Both collections are made on first need, so a set without constructs costs no allocation.
      if (!add && !(add = Ref::steal(PySet_New(nullptr)))) return false;
      if (!AddAll(add.get(), replacement.get())) return false;
    }
    if (remove) {
      if (!drop && !(drop = Ref::steal(PyList_New(0)))) return false;
      if (PyList_Append(drop.get(), o) < 0) return false;
    }
    return true;
  });
  if (!walked) return nullptr;
  if (drop) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(drop.get()); ++i) {
      if (PySet_Discard(resolved, PyList_GET_ITEM(drop.get(), i)) < 0) return nullptr;
    }
  }
  // Added after the drops, so a record that is dropped in one place but is also a replacement for
  // another stays in the final set.
  if (add && !AddAll(resolved, add.get())) return nullptr;
  // No optional argument is given, so the string types are added just when the string base is
  // already in the set. This runs even if nothing was replaced above.
  const FlagArg no_flag{0, {false}};
  Ref expanded = Ref::steal(Table(self)->ExpandBaseStrInResolved(self, resolved, ctx, &no_flag));
  if (!expanded) return nullptr;
  Py_RETURN_NONE;
}

// A class gives its full name, built from the scope it stands in and the scope it defines; an
// instance gives the name of its class. Records of other kinds give None, which is no error.
PyObject* GetClassNameOfClassOrInstance(Self*, PyObject* single) {
  if (!IsSingle(single)) return nullptr;
  Single* s = AsSingle(single);
  const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
  if (is_class < 0) return nullptr;
  if (is_class) {
    Ref defined = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s));
    return defined ? NF().JoinTwoScopeNames(s->scope_name, defined.get()) : nullptr;
  }
  const int inst = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(s, 1, Py_None);
  if (inst < 0) return nullptr;
  if (inst) return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s);
  Py_RETURN_NONE;
}

PyObject* ExpandBaseStrInResolved(Self* self, PyObject* resolved, PyObject*, const FlagArg* opt) {
  const bool always_add = kit::OptionalOr<0>(opt, false);
  auto* memo = LocCache(self, "GetPythonMajorVersion");
  if (!memo) return nullptr;
  const long long major = sitememo::VTableOf(memo)->GetPythonMajorVersion(memo);
  if (major < 0) return nullptr;
  // Python 3 has no common base of str and unicode, so for other versions the set is left as it
  // is.
  if (major != 2) Py_RETURN_NONE;
  const int fetched = sitememo::VTableOf(memo)->FetchSingleResolveds(memo);
  if (fetched < 0) return nullptr;
  // The string records could not be fetched but no error was raised, so the set stays unexpanded.
  if (!fetched) Py_RETURN_NONE;
  if (!always_add) {
    if (memo->fBaseStringSingleResolved == Py_None) Py_RETURN_NONE;
    // Membership is by value. The base record is not removed: a set holding just the base ends
    // with three members, the base, str and unicode. With `always_add` this test is skipped and
    // the two are added regardless.
    const int has = PySequence_Contains(resolved, memo->fBaseStringSingleResolved);
    if (has < 0) return nullptr;
    if (!has) Py_RETURN_NONE;
  }
  if (PySet_Add(resolved, memo->fStrSingleResolved) < 0 || PySet_Add(resolved, memo->fUnicodeSingleResolved) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

}  // namespace deducer::engine
