// CTypingGenericSupport, type variables: recognising them (bracket-syntax
// type parameters and TypeVar instances), collecting their names from hint
// text, describing them (bound, constraints, default) and resolving an
// unbound one; the typing module's generic classes and stub placeholders.
#include <array>

#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// _Protocol needs its own entry because a prefix test for Protocol does not match a name with a
// leading underscore.
constexpr std::array<std::string_view, 6> kGenericClassNames = {"Generic",  "Tuple",    "Callable",
                                                                "Optional", "Protocol", "_Protocol"};

// Whether a str equals one of the generic class names (`whole`) or begins
// with one.
bool IsGenericName(PyObject* name, bool whole) {
  // A failed conversion also gives false, so callers look at PyErr_Occurred before they take false
  // as a plain no.
  const std::optional<std::string_view> text = kit::Utf8View(name);
  if (!text) return false;
  for (std::string_view g : kGenericClassNames)
    if (whole ? *text == g : text->starts_with(g)) return true;
  return false;
}

// A record of the set, checked: "Cannot convert", or AttributeError "kind"
// for None.
SingleT* Member(PyObject* item) { return AsSingle(item, "kind"); }

// A type-parameter record's bound, constraints and default. Returns false
// with an error set, or with `starred` for a "*" or "**" parameter.
bool ReadTypeParameter(SingleT* single, Ref& upper_bound, Ref& constraints, Ref& dflt, bool& starred) {
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  Ref param =
      Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypeParameter>(ops, single->ibytes));
  if (!param) return false;
  auto* p = reinterpret_cast<namefacts::UnpackedDeclTypeParamObject*>(param.get());
  // A prefix ends the reading with false but without an exception. The caller has to look at
  // starred before it treats false as an error.
  if (p->prefix != Py_None) {
    starred = true;
    return false;
  }
  // A tuple becomes the constraints and a bare identifier the bound; other expressions set
  // neither. So (int, str) gives the constraints int and str, int gives the bound int, and
  // list[int] leaves both as they were.
  if (p->expr != Py_None) {
    const int tuple = gNamefacts.api.IsTupleLiteral(p->expr);
    if (tuple < 0) return false;
    if (tuple) {
      // The range from 1 to -1 leaves out the opening and closing parenthesis, so the split sees
      // just the items between them.
      const namefacts::SplitOptions inner{3, {1, -1, 1}};
      Ref items = Ref::steal(gNamefacts.api.NonNestedSplit(p->expr, kit::Interned<",">(), &inner));
      if (!items) return false;
      constraints = std::move(items);
    } else {
      const int ident = PyUnicode_Check(p->expr) ? PyUnicode_IsIdentifier(p->expr) : 0;
      if (ident < 0) return false;
      if (ident) {
        upper_bound = kit::CallMethod<"strip">(p->expr);
        if (!upper_bound) return false;
      }
    }
  }
  // This takes a reference of its own, because the unpacked parameter that holds the default is
  // released on return.
  dflt = Ref::borrow(p->default_);
  return true;
}

// A TypeVar instance's bound, constraints and default from the subscripts
// of its class scope: TypeVar['T', int], TypeVar['T', int, str],
// TypeVar['T', bound=int, default=str]. `defined` tells whether the record
// defines the type variable.
bool ReadTypeVarInstance(SingleT* single, Ref& upper_bound, Ref& constraints, Ref& dflt, bool& defined) {
  Ref cls_scope = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassScope>(single));
  if (!cls_scope) return false;
  ScopeT* scope = AsScope(cls_scope.get(), "LeafSubscripts");
  if (!scope) return false;
  defined = true;
  Ref subscripts = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::LeafSubscripts>(scope));
  if (!subscripts) return false;
  // A class scope without subscripts is not an error: the bound, constraints and default keep the
  // values the caller gave them.
  if (subscripts.get() == Py_None) return true;
  PyObject* srctools = ModuleGlobal(kit::Interned<"srctools">());
  Ref items = srctools ? kit::CallMethod<"SplitSubscripts2">(srctools, subscripts.get()) : Ref();
  if (!items || !kit::ExpectType(items.get(), &PyList_Type, true, kit::Match::Subclass)) return false;
  if (items.get() == Py_None) return true;
  // Collects the positional subscripts. Keyword ones arrive as lists of key, separator and value
  // and are handled inside the loop, so they do not count towards the length tested after it.
  Ref texts = Ref::steal(PyList_New(0));
  if (!texts) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (PyUnicode_Check(item)) {
      if (PyList_Append(texts.get(), item) < 0) return false;
      continue;
    }
    if (!PyList_Check(item) || PyList_GET_SIZE(item) != 3) continue;
    PyObject* key = PyList_GET_ITEM(item, 0);
    PyObject* sep = PyList_GET_ITEM(item, 1);
    const bool keyword = PyUnicode_Check(sep) && PyUnicode_CompareWithASCIIString(sep, "=") == 0;
    const bool is_default = keyword && PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "default") == 0;
    const bool is_bound = keyword && PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "bound") == 0;
    // Other keywords, for example covariant=True, are dropped here and do not reach the record.
    if (!is_default && !is_bound) continue;
    PyObject* value = PyList_GET_ITEM(item, 2);
    if (!kit::ExpectType(value, &PyUnicode_Type, false)) return false;
    (is_default ? dflt : upper_bound) = Ref::borrow(value);
  }
  // The first positional text is the variable's own name, so types start at index 1. 'T', int
  // leaves 2 texts and makes int the bound; 'T', int, str leaves 3 and makes both types
  // constraints; 'T', bound=int leaves 1, and the bound was already set in the loop.
  const Py_ssize_t left = PyList_GET_SIZE(texts.get());
  if (left == 2) {
    upper_bound = Ref::borrow(PyList_GET_ITEM(texts.get(), 1));
  } else if (left >= 3) {
    constraints = Ref::steal(PyList_GetSlice(texts.get(), 1, left));
    if (!constraints) return false;
  }
  return true;
}

// The term of IsTypeVar: no type-hint flag, prefixes popped, read in the
// unspecialised scope.
Ref TypeVarTerm(PyObject* arg) {
  // The cast is unchecked: the caller must already have tested that the argument is a fully scoped
  // name, as IsTypeVar does.
  auto* name = reinterpret_cast<NameT*>(arg);
  Ref plain = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(name, 0));
  if (!plain) return {};
  auto* p = reinterpret_cast<NameT*>(plain.get());
  Ref term = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::UnwrapAndPopPrefixes>(p));
  if (!term || !kit::ConvertType(term.get(), gFullyScopedNameType, false)) return {};
  auto* t = reinterpret_cast<NameT*>(term.get());
  ScopeT* scope = AsScope(t->scope, "IsSpecialized");
  const int specialized = scope ? Truth(namefacts::Imports::Call<&namefacts::ScopeVTable::IsSpecialized>(scope)) : -1;
  // Zero means the scope is not specialised and the term can be used as it is. A positive answer
  // goes on to rebuild the same name and hint flag in the unspecialised scope, and a negative one
  // is an error.
  if (specialized <= 0) return specialized < 0 ? Ref() : term;
  Ref unspecialized = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::Unspecialized>(scope));
  return unspecialized ? Ref::steal(ExprIn(unspecialized.get(), t->name, t->type_hint)) : Ref();
}

}  // namespace

// Narrows in steps: a prefix test on the name, then the location, then the exact name, and last
// the name without its suffixes. Generic[T] passes the prefix test, fails the exact one and
// succeeds once split to Generic, while TupleLike passes the prefix test but matches no entry
// whole and gives 0.
int IsGenericClass(Self* self, PyObject* cls_single) {
  SingleT* single = AsSingle(cls_single, "GetDefinedScopeName");
  if (!single) return -1;
  Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
  if (!name) return -1;
  if (name.get() == Py_None) {
    kit::NoneHasNo("startswith");
    return -1;
  }
  if (!kit::ExpectType(name.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return -1;
  if (!IsGenericName(name.get(), false)) return PyErr_Occurred() ? -1 : 0;
  const int typing = TypingLocTest(self, single->loc);
  // Both "no" (0) and an error (negative) are returned unchanged, a pattern the other tests here
  // share.
  if (typing <= 0) return typing;
  if (IsGenericName(name.get(), true)) return 1;
  Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(name.get()));
  Ref base, index, subscripts;
  if (!parts || !kit::Unpack(parts.get(), kit::Unpacking::Compiled, base, index, subscripts)) return -1;
  if (!kit::ExpectType(base.get(), &PyUnicode_Type, false)) return -1;
  return IsGenericName(base.get(), true) ? 1 : (PyErr_Occurred() ? -1 : 0);
}

// Answers 1 for a name in a typing location other than the primary one, with an empty scope name,
// whose info entries are all mere placeholders. The checks on the name itself come first, so the
// iterator is opened just for names that pass them.
int IsTypingPyiDummyVariable(Self* self, PyObject* resolved_name, PyObject* compound_ibytes, PyObject* ctx) {
  NameT* name = AsName(resolved_name, "loc");
  if (!name) return -1;
  const int typing = TypingLocTest(self, name->loc);
  if (typing <= 0) return typing;
  auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(self->fLocCache);
  Ref primary = Ref::steal(sitememo::VTableOf(memo)->GetTypingLoc(memo));
  if (!primary) return -1;
  // Identity settles the common case without a comparison. A name in the primary typing location
  // gives 0, and a failed comparison gives -1.
  const int is_primary = primary.get() == name->loc ? 1 : PyObject_RichCompareBool(name->loc, primary.get(), Py_EQ);
  if (is_primary != 0) return is_primary < 0 ? -1 : 0;
  if (!PyUnicode_Check(name->scope_name) || PyUnicode_GET_LENGTH(name->scope_name) != 0) return 0;
  Ref iter = Ref::steal(reinterpret_cast<PyObject*>(
      gReasonloops.api.InfoBytesIter(compound_ibytes, name->loc, name->scope_name, self->fEngine, ctx, Py_None)));
  if (!iter) return -1;
  // The answer starts as yes and can only be lowered, so a name with no entries, or with None
  // entries alone, counts as a placeholder.
  int answer = 1;
  Ref items = Ref::steal(PyObject_GetIter(iter.get()));
  if (!items) answer = -1;
  while (answer == 1) {
    Ref item = Ref::steal(PyIter_Next(items.get()));
    if (!item) {
      if (PyErr_Occurred()) answer = -1;
      break;
    }
    PyObject *loc, *scope, *ibytes;
    if (!kit::UnpackTuple(item.get(), loc, scope, ibytes) || !kit::ExpectType(ibytes, &PyBytes_Type)) {
      answer = -1;
      break;
    }
    if (ibytes == Py_None) continue;
    const std::string_view bytes(PyBytes_AS_STRING(ibytes), static_cast<std::size_t>(PyBytes_GET_SIZE(ibytes)));
    // One entry of another form sets 0, which also ends the loop. The text object() must match in
    // full, whereas :g and :n are tested as prefixes.
    if (!bytes.starts_with(":g") && !bytes.starts_with(":n") && bytes != "object()") answer = 0;
  }
  // The pooled iterator goes back whatever happened.
  PyObject *type, *value, *traceback;
  // An error from the loop is set aside so that Done does not run with an exception pending. If
  // Done fails, its own error replaces the saved one, whose three references are then dropped.
  PyErr_Fetch(&type, &value, &traceback);
  auto* it = reinterpret_cast<reasonloops::InfoBytesIterObject*>(iter.get());
  Ref done = Ref::steal(reasonloops::Imports::Call<&reasonloops::InfoBytesIterVTable::Done>(it));
  if (!done) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return -1;
  }
  // Restore takes over the three references, so they must not be released here. With no saved
  // error it simply leaves none set.
  PyErr_Restore(type, value, traceback);
  return answer;
}

// Returns a pair of name and subscript list. For Dict[str,List[int]] the "[" is at 4 and its
// matching "]" at 18, so the name is Dict and the range 5 to 18 splits at the outer comma into str
// and List[int].
PyObject* SplitHintNameFromPossibleSubscripts(Self* self, PyObject* hint) {
  // With assertions on, a hint that is still a union of the X | Y kind is refused. Callers split
  // unions first, as AddTypeVarNames does.
  if (kit::gAssertions) {
    Ref parts = Ref::steal(Imports::Call<&VT::SplitPossibleVbarUnion>(reinterpret_cast<PyObject*>(self), hint,
                                                                      static_cast<const VbarUnionOptions*>(nullptr)));
    if (!parts || !kit::Check(parts.get() == Py_None)) return nullptr;
  }
  if (hint == Py_None) {
    kit::NoLen(hint);
    return nullptr;
  }
  const Py_ssize_t i = gNamefacts.Find(hint, kit::Interned<"[">());
  if (i < -1) return nullptr;
  // A hint without "[" still gives a pair, with None in second place, so callers can unpack both
  // cases alike.
  if (i == -1) return Py_BuildValue("(OO)", hint, Py_None);
  Ref name = Ref::steal(PyUnicode_Substring(hint, 0, i));
  const namefacts::FindOptions after{1, {i + 1, PY_SSIZE_T_MAX, 0}};
  // The search begins behind the opening bracket, so brackets nested inside pair off among
  // themselves. A failed name is turned into -2 to share the error exit below.
  Py_ssize_t j = name ? gNamefacts.api.NonNestedFind(hint, kit::Interned<"]">(), &after) : -2;
  if (j < -1) return nullptr;
  // With no closing bracket the subscripts run to the end of the text: List[int gives int.
  if (j == -1) j = PyUnicode_GET_LENGTH(hint);
  const namefacts::SplitOptions inside{3, {i + 1, j, 1}};
  Ref subscripts = Ref::steal(gNamefacts.api.NonNestedSplit(hint, kit::Interned<",">(), &inside));
  return subscripts ? PyTuple_Pack(2, name.get(), subscripts.get()) : nullptr;
}

namespace {

PyObject* AddTypeVarNames(Self* self, PyObject* hint, PyObject* parent_scope, PyObject* ordered_names,
                          PyObject* seen_names, PyObject* ctx);

}  // namespace

// Each nesting level of the hint is one recursion, bounded by the runtime's
// recursion limit.
PyObject* AddTypeVarNamesFromTypeExpr(Self* self, PyObject* hint, PyObject* parent_scope, PyObject* ordered_names,
                                      PyObject* seen_names, PyObject* ctx) {
  if (Py_EnterRecursiveCall(" while collecting type-variable names")) return nullptr;
  PyObject* result = AddTypeVarNames(self, hint, parent_scope, ordered_names, seen_names, ctx);
  // Runs after success and failure alike; every successful enter needs its leave, or the
  // interpreter's depth count would drift upwards.
  Py_LeaveRecursiveCall();
  return result;
}

namespace {

// Goes through the hint depth first and left to right, so ordered_names ends up in order of first
// appearance. Dict[K, List[V]] marks Dict, K, List and V as seen and appends K and V.
PyObject* AddTypeVarNames(Self* self, PyObject* hint, PyObject* parent_scope, PyObject* ordered_names,
                          PyObject* seen_names, PyObject* ctx) {
  PyObject* support = reinterpret_cast<PyObject*>(self);
  if (hint == Py_None) {
    kit::NoLen(hint);
    return nullptr;
  }
  // An empty hint, or one containing a colon and a space, adds no names and still counts as
  // success.
  if (PyUnicode_GET_LENGTH(hint) == 0) return kit::NewNone();
  const int annotated = PySequence_Contains(hint, kit::Interned<": ">());
  if (annotated != 0) return annotated < 0 ? nullptr : kit::NewNone();
  Ref parts = Ref::steal(
      Imports::Call<&VT::SplitPossibleVbarUnion>(support, hint, static_cast<const VbarUnionOptions*>(nullptr)));
  if (!parts) return nullptr;
  // The parts share the two collections with the caller, so T in T | List[T] is tested and
  // appended once.
  if (parts.get() != Py_None) {
    const bool ok = kit::ForEachMember(parts.get(), [&](PyObject* part) {
      return Ref::steal(Imports::Call<&VT::AddTypeVarNamesFromTypeExpr>(support, part, parent_scope, ordered_names,
                                                                        seen_names, ctx))
                 .get() != nullptr;
    });
    return ok ? kit::NewNone() : nullptr;
  }
  Ref split = Ref::steal(Imports::Call<&VT::SplitHintNameFromPossibleSubscripts>(support, hint));
  Ref name, subscripts;
  if (!split || !kit::Unpack(split.get(), kit::Unpacking::Compiled, name, subscripts)) return nullptr;
  if (seen_names == Py_None) {
    kit::NotIterable(seen_names);
    return nullptr;
  }
  const int seen = PySequence_Contains(seen_names, name.get());
  if (seen < 0) return nullptr;
  // seen_names holds each name tested, type variable or not, so that a repeated name is not
  // resolved again. The name is added after the test has succeeded, so a failed test leaves it
  // unmarked.
  if (!seen) {
    Ref term = Ref::steal(ExprIn(parent_scope, name.get()));
    if (!term) return nullptr;
    const int is_type_var =
        Imports::Call<&VT::IsTypeVar>(support, term.get(), ctx, static_cast<const ResolvedOption*>(nullptr));
    if (is_type_var < 0) return nullptr;
    if (is_type_var && !kit::CallMethod<"append">(ordered_names, name.get())) return nullptr;
    if (!kit::CallMethod<"add">(seen_names, name.get())) return nullptr;
  }
  // Subscripts are visited even when the name was seen before; otherwise the B of List[B] would be
  // lost after an earlier List[A].
  if (subscripts.get() == Py_None) return kit::NewNone();
  const bool ok = kit::ForEachMember(subscripts.get(), [&](PyObject* sub) {
    if (!kit::ExpectType(sub, &PyUnicode_Type, false, kit::Match::Subclass)) return false;
    // Skips empty subscripts and those with a colon anywhere, which is stricter than the colon and
    // space test on the hint itself.
    if (PyUnicode_GET_LENGTH(sub) == 0 || PyUnicode_FindChar(sub, ':', 0, PyUnicode_GET_LENGTH(sub), 1) >= 0)
      return true;
    return Ref::steal(Imports::Call<&VT::AddTypeVarNamesFromTypeExpr>(support, sub, parent_scope, ordered_names,
                                                                      seen_names, ctx))
               .get() != nullptr;
  });
  return ok ? kit::NewNone() : nullptr;
}

}  // namespace

// Accepts a name, a set of records or a single record. A name is resolved by the engine unless the
// caller passes the resolved records, a set is used directly, and a single record goes straight to
// IsSingleTypeVar.
int IsTypeVar(Self* self, PyObject* arg, PyObject* ctx, const ResolvedOption* opt) {
  PyObject* support = reinterpret_cast<PyObject*>(self);
  Ref resolved = Ref::borrow(kit::OptionalOr<0>(opt, Py_None));
  if (PyObject_TypeCheck(arg, gFullyScopedNameType)) {
    Ref term = TypeVarTerm(arg);
    if (!term) return -1;
    // A context is needed just when the engine has to be asked; with resolved records at hand,
    // None is accepted for it.
    if (resolved.get() == Py_None) {
      if (ctx == Py_None) {
        kit::NoneHasNo("SubContext");
        return -1;
      }
      if (!kit::ConvertType(ctx, gInferContextType, false)) return -1;
      Ref sub = Ref::steal(reinterpret_cast<PyObject*>(
          reasonframe::Imports::SubContext(reinterpret_cast<reasonframe::InferContextObject*>(ctx))));
      resolved = sub ? EngineResolve(self->fEngine, term.get(), sub.get()) : Ref();
      if (!resolved) return -1;
    }
  } else if (PyAnySet_Check(arg)) {
    resolved = Ref::borrow(arg);
  } else if (PyObject_TypeCheck(arg, gSingleResolvedType)) {
    return Imports::Call<&VT::IsSingleTypeVar>(support, arg);
  }
  int answer = 0;
  const bool ok = kit::ForEachMember(resolved.get(), [&](PyObject* item) {
    if (!Member(item)) return false;
    answer = Imports::Call<&VT::IsSingleTypeVar>(support, item);
    // Stops at the first answer that is not 0, so one type variable among the records is enough.
    return answer == 0;
  });
  // A yes also ends the loop early and leaves ok false, so the answer has to be tested before ok
  // is read as an error.
  return answer == 1 ? 1 : (ok ? 0 : -1);
}

// The checks run in a fixed order: bracket-syntax parameters are accepted by their kind wherever
// they are defined, while the remaining records must lie in a typing location before their class
// or hint text is examined.
int IsSingleTypeVar(Self* self, PyObject* single_obj) {
  SingleT* single = Member(single_obj);
  if (!single) return -1;
  if (single->kind == *gNamefacts.api.kTypeParameterKind) return 1;
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing;
  PyObject* type_var = kit::Interned<"TypeVar">();
  const int instance =
      Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(single, 0, type_var));
  // Nonzero covers both yes and error. For an instance the class name decides alone, and the hint
  // test below is not reached.
  if (instance)
    return instance < 0 ? -1
                        : Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(
                              single, type_var, 0));
  const int hint = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsTypeHint>(single));
  if (hint <= 0) return hint;
  // The text is read from behind the fixed-length prefix of the info bytes, so the comparison
  // below starts at the class name.
  const textkit::Range from{1, {*gNamefacts.api.kPrefixLen, PY_SSIZE_T_MAX}};
  Ref text = Ref::steal(textkit::gApi.AsStr(single->ibytes, &from));
  if (!text) return -1;
  return text.get() != Py_None && PyUnicode_Check(text.get()) && StartsWith(text.get(), "TypeVar|0|");
}

// Goes through all the records and skips those that are not type variables. The loop continues
// after a match, so the last matching record is the one reported as defining.
PyObject* GetTypeVarInfo(Self* self, PyObject* type_var_term, PyObject* resolved, PyObject* ctx) {
  (void)ctx;
  PyObject* support = reinterpret_cast<PyObject*>(self);
  Ref upper_bound = Ref::borrow(Py_None), constraints = Ref::borrow(Py_None), dflt = Ref::borrow(Py_None);
  Ref defining;
  bool starred = false;
  const bool ok = kit::ForEachMember(resolved, [&](PyObject* item) {
    SingleT* single = Member(item);
    if (!single) return false;
    const int is_type_var = Imports::Call<&VT::IsSingleTypeVar>(support, item);
    // Zero becomes true to move on to the next record; a negative answer becomes false and ends
    // the loop with its error.
    if (is_type_var <= 0) return is_type_var == 0;
    if (single->kind == *gNamefacts.api.kTypeParameterKind) {
      defining = Ref::borrow(item);
      return ReadTypeParameter(single, upper_bound, constraints, dflt, starred);
    }
    const int instance =
        Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(single, 1, Py_None));
    if (instance <= 0) return instance == 0;
    defining = Ref::borrow(item);
    bool defined = false;
    return ReadTypeVarInstance(single, upper_bound, constraints, dflt, defined);
  });
  // Must come before the test of ok: a starred parameter also makes ok false, but with no
  // exception set, and returning null then would itself be an error in Python.
  if (starred) return kit::NewNone();
  if (!ok) return nullptr;
  if (!defining) return kit::NewNone();
  // The arguments follow the order of the record's __init__. Variance is passed as None, and the
  // null marks the end of the argument list.
  return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gTypeVarInfoType), type_var_term, defining.get(),
                                      upper_bound.get(), constraints.get(), Py_None, dflt.get(), nullptr);
}

// Falls back on the default, then the bound, then the constraints, and returns the union of what
// the chosen texts resolve to. A variable with bound=int and default=str yields the records of str
// alone; one with the constraints int and str yields those of both.
PyObject* ResolveUnboundTypeVar(Self* self, PyObject* type_var_term, PyObject* single, PyObject* ctx) {
  // GetTypeVarInfo expects a collection of records, so the single one is wrapped in a set.
  Ref one = Ref::steal(PySet_New(nullptr));
  if (!one || PySet_Add(one.get(), single) < 0) return nullptr;
  Ref info =
      Ref::steal(Imports::Call<&VT::GetTypeVarInfo>(reinterpret_cast<PyObject*>(self), type_var_term, one.get(), ctx));
  if (!info) return nullptr;
  // With no description, as for a starred parameter, the result is an empty set and not None, so
  // the caller gets a set on each successful path.
  if (info.get() == Py_None) return PySet_New(nullptr);
  if (!kit::ConvertType(info.get(), gTypeVarInfoType, false)) return nullptr;
  auto* record = reinterpret_cast<TypeVarInfoObject*>(info.get());
  Ref texts = Ref::steal(PyList_New(0));
  if (!texts) return nullptr;
  if (record->dflt != Py_None || record->upper_bound != Py_None) {
    if (PyList_Append(texts.get(), record->dflt != Py_None ? record->dflt : record->upper_bound) < 0) return nullptr;
  } else if (record->constraint_list != Py_None) {
    texts = Ref::steal(PySequence_List(record->constraint_list));
    if (!texts) return nullptr;
  }
  // A variable with no default, bound or constraints leaves texts empty, skips the loop and
  // returns this set empty.
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts.get()); ++i) {
    PyObject* text = PyList_GET_ITEM(texts.get(), i);
    if (!kit::ExpectType(text, &PyUnicode_Type, false)) return nullptr;
    SingleT* defining = AsSingle(single, "scope");
    // The text was written where the variable is defined, so it is read in the scope of the
    // defining record and not in that of the term being resolved.
    Ref term = defining ? Ref::steal(ExprIn(defining->scope, text)) : Ref();
    Ref values = term ? EngineResolve(self->fEngine, term.get(), ctx) : Ref();
    if (!values) return nullptr;
    // A text that resolves to None adds nothing, and the remaining texts are still tried. Records
    // found through more than one text are kept once, since the result is a set.
    if (values.get() != Py_None &&
        !kit::ForEachMember(values.get(), [&](PyObject* value) { return PySet_Add(result.get(), value) == 0; }))
      return nullptr;
  }
  return result.release();
}

}  // namespace hintreason
