// What calling one resolved callable yields (a Type[X] value, the builtins
// object.__new__, super and type, a declared return hint, the recorded
// returns, a generator's iterator, the typing primitives), and the
// definitions a call of resolved callees runs.
#include <algorithm>
#include <string>

#include "duderuro/deducer/nativededucer/recordcasts.h"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

PyObject* Str(const char* s) { return PyUnicode_FromString(s); }

// The cast checks nothing by itself, so each caller runs FieldOf on this field with the
// CCallableSupport type first and gives up when that fails.
applyreason::CallableSupportObject* Support(Self* self) {
  return reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport);
}

// The context's whole expression (a term), else the runtime's AttributeError.
Term* WholeExpr(PyObject* ctx) {
  // The term returned is borrowed from the context and needs no release; it stays good only as
  // long as the context keeps its whole expression.
  Ctx* c = RequireContext(ctx, "fWholeExpr");
  if (!c) return nullptr;
  if (c->fWholeExpr == Py_None) {
    kit::NoneHasNo("scope");
    return nullptr;
  }
  if (!kit::ExpectType(c->fWholeExpr, gNamefacts.fullyScopedName.type, false, kit::Match::Subclass)) return nullptr;
  return AsTerm(c->fWholeExpr);
}

// A function of the srctools module, looked up at the call.
PyObject* Srctools(const char* name) {
  Ref module = Ref::steal(PyImport_ImportModule("duderuro.srctools"));
  return module ? PyObject_GetAttrString(module.get(), name) : nullptr;
}

// The value text of the first positional argument, None when there is none.
PyObject* FirstArgValue(PyObject* trailer) {
  Ref parse = Ref::steal(Srctools("ParseSingleInvokeArg"));
  Ref zero = parse ? Ref::steal(PyLong_FromLong(0)) : Ref();
  // Each step runs only if the one before it gave an object, so the single null test below catches
  // a failure of any of the three.
  Ref arg = zero ? Ref::steal(PyObject_CallFunctionObjArgs(parse.get(), trailer, zero.get(), nullptr)) : Ref();
  if (!arg) return nullptr;
  // None is an answer here and null a failure; ObjectNew and TypeOf turn the None into an empty
  // set.
  if (arg.get() == Py_None) Py_RETURN_NONE;
  return kit::Attr<"value">(arg.get()).release();
}

// The values of `text` where the whole expression stands.
PyObject* ValuesWhereCalled(Self* self, PyObject* text, PyObject* ctx) {
  // The text is read in the scope of the whole expression, not in that of the callee, because an
  // argument means what its names mean at the place of the call.
  Term* whole = WholeExpr(ctx);
  if (!whole) return nullptr;
  Ref term = Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(whole->scope), text));
  return term ? CheckedSet(ResolveTerm(self, term.get(), ctx)) : nullptr;
}

// Resolves a scope name itself as a term. Super uses it twice: for the scope the call stands in,
// and for the parent scope of each method found there.
PyObject* ValuesOfScope(Self* self, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedForScopeName(loc, scope_name)));
  return term ? CheckedSet(ResolveTerm(self, term.get(), ctx)) : nullptr;
}

// Type[X] called: a value hinted X under the same prefix; an empty set when
// no part is Type with a subscript after it.
PyObject* CallOfTypeHint(Single* s) {
  if (!kit::ExpectType(s->ibytes, &PyBytes_Type, "bytes")) return nullptr;
  const Py_ssize_t start = *NF().kPrefixLen;
  const Py_ssize_t size = PyBytes_GET_SIZE(s->ibytes);
  // Both the offset and the length are clamped, so bytes shorter than the prefix give an empty
  // text instead of a read past the end. With a start of 4 and a size of 3, the offset is 3 and
  // the length 0.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(s->ibytes) + std::min(start, size),
                                             size - std::min(start, size), "strict"));
  Ref parts = text ? Ref::steal(NF().SplitTrailers(text.get())) : Ref();
  if (!parts) return nullptr;
  if (parts.get() == Py_None) return PySet_New(nullptr);
  Ref seq = Ref::steal(PySequence_List(parts.get()));
  if (!seq) return nullptr;
  PyObject* target = nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(seq.get());
  // Each part is looked at together with its successor, so the last one is never tested as the
  // name. With the parts `typing`, `.Type`, `[X]`, the match comes at i = 1 and `target` becomes
  // `[X]`. The loop has no break: a later match replaces an earlier one. `target` is borrowed from
  // `seq`, which must outlive its use below.
  for (Py_ssize_t i = 0; i + 1 < n; ++i) {
    PyObject* part = PyList_GET_ITEM(seq.get(), i);
    PyObject* next = PyList_GET_ITEM(seq.get(), i + 1);
    if (!PyUnicode_Check(part) || !PyUnicode_Check(next)) continue;
    if (PyUnicode_CompareWithASCIIString(part, "Type") != 0 && PyUnicode_CompareWithASCIIString(part, ".Type") != 0)
      continue;
    const std::string_view t = Utf8(next);
    // The size test keeps front() and back() off an empty view, and keeps a lone bracket from
    // counting as a pair.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') target = next;
  }
  if (!target) return PySet_New(nullptr);
  const std::string_view t = Utf8(target);
  Ref prefix = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::Prefix>(s));
  if (!prefix || !kit::ExpectType(prefix.get(), &PyBytes_Type, "bytes")) return nullptr;
  std::string bytes(PyBytes_AS_STRING(prefix.get()), PyBytes_GET_SIZE(prefix.get()));
  // Only the two outer brackets are cut off: `[int]` has size 5, so substr(1, 3) appends `int`.
  // Brackets further in, as in `[List[int]]`, stay. The string is built with an explicit length,
  // so a zero byte in the prefix would not end it.
  bytes.append(t.substr(1, t.size() - 2));
  Ref ibytes = Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
  Ref single = ibytes ? Ref::steal(reinterpret_cast<PyObject*>(
                            NF().SingleResolvedInfo(ibytes.get(), s->loc, s->scope_name, s->conditional, nullptr)))
                      : Ref();
  // A hit comes back as a list of one item, while the misses above return an empty set, so a
  // caller must take the result as something to iterate and not count on a set.
  Ref list = single ? Ref::steal(PyList_New(1)) : Ref();
  if (!list) return nullptr;
  PyList_SET_ITEM(list.get(), 0, single.release());
  return list.release();
}

// Yields an instance of each class that the first argument resolves to. Values that are not
// classes are passed over, and a call without a first argument gives an empty set.
PyObject* ObjectNew(Self* self, PyObject* trailer, PyObject* ctx) {
  Ref value = Ref::steal(FirstArgValue(trailer));
  if (!value) return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  // One return serves two cases: if the set could not be made, release() hands on null as the
  // failure; otherwise it hands on the empty set.
  if (!result || value.get() == Py_None) return result.release();
  Ref classes = Ref::steal(ValuesWhereCalled(self, value.get(), ctx));
  if (!classes) return nullptr;
  const bool walked = kit::ForEach(classes.get(), [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    Single* c = AsSingle(o);
    const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(c, Py_None, 0);
    // The answer has three states. Zero returns true, which skips this value and goes on; a
    // negative one returns false, which ends the walk and makes the whole method return null. The
    // other walks here use the same form.
    if (is_class <= 0) return is_class == 0;
    Ref info = Ref::steal(reinterpret_cast<PyObject*>(NF().UnpackClassInfo(c->ibytes)));
    Ref name = info ? kit::Attr<"scope_name">(info.get()) : Ref();
    Ref bare = name ? Ref::steal(NF().StripSubscriptsFromLeafScopeName(name.get())) : Ref();
    // The option holds a bare pointer, not a reference, so `bare` has to live until the instance
    // is made. When `bare` is null the option is still built, but the next line does not use it.
    const namefacts::ObjectOption named{1, {bare.get()}};
    Ref inst = bare ? Ref::steal(NF().CreateSingleResolvedForInstance(c->loc, &named)) : Ref();
    return inst && PySet_Add(result.get(), inst.get()) == 0;
  });
  return walked ? result.release() : nullptr;
}

// Works in two stages: first it collects the classes whose bases are wanted, from the enclosing
// method when there is no argument and from the first argument otherwise; then it asks for the
// details of those classes together and yields their immediate bases. Calls it cannot interpret
// give an empty set, and null is kept for failures.
PyObject* Super(Self* self, PyObject* trailer, PyObject* ctx) {
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  Ref args = Ref::steal(ParsedInvokeArgs(trailer));
  if (!args) return nullptr;
  // None means that the arguments could not be parsed, which is no failure of the call's
  // resolution.
  if (args.get() == Py_None) return result.release();
  const Py_ssize_t nargs = PyObject_Length(args.get());
  if (nargs < 0) return nullptr;
  if (nargs >= 3) return result.release();
  Term* whole = WholeExpr(ctx);
  if (!whole) return nullptr;
  Ref classes;
  if (nargs == 0) {
    auto* memo = LocCache(self, "GetPythonMajorVersion");
    if (!memo) return nullptr;
    const long long major = sitememo::VTableOf(memo)->GetPythonMajorVersion(memo);
    if (major < 0) return nullptr;
    const int top = namefacts::IsTopLevelModuleScope(whole->scope_name);
    if (top < 0) return nullptr;
    Ref dot = Ref::steal(Str("."));
    const int dotted = dot ? PySequence_Contains(whole->scope_name, dot.get()) : -1;
    if (dotted < 0) return nullptr;
    // A call without arguments needs Python 3 and a scope inside a class. The dot stands in for
    // the second condition: a scope `A.f` has one and goes on, a plain function `f` has none and
    // yields nothing.
    if (major < 3 || top || !dotted) return result.release();
    Ref methods = Ref::steal(ValuesOfScope(self, whole->loc, whole->scope_name, ctx));
    classes = methods ? Ref::steal(PySet_New(nullptr)) : Ref();
    if (!classes) return nullptr;
    const bool walked = kit::ForEach(methods.get(), [&](PyObject* o) {
      if (!IsSingle(o)) return false;
      Single* m = AsSingle(o);
      // The scope may resolve to several values, and only methods lead to a class. For each, the
      // parent of its defined scope name is resolved, so `A.f` leads to the values of `A`, and the
      // owners of all of them are gathered in `classes`.
      if (m->kind != *NF().kMethodKind && m->kind != *NF().kUnboundMethodKind) return true;
      Ref defined = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(m));
      Ref parent = defined ? Ref::steal(NF().ParentScopeName(defined.get(), nullptr)) : Ref();
      Ref owners = parent ? Ref::steal(ValuesOfScope(self, m->loc, parent.get(), ctx)) : Ref();
      return owners && AddAll(classes.get(), owners.get());
    });
    if (!walked) return nullptr;
  } else {
    // Only the first argument is resolved. A second one matters solely through the count:
    // `super(A, self)` takes the bases of `A` and never looks up `self`.
    Ref first = Ref::steal(PySequence_GetItem(args.get(), 0));
    Ref value = first ? kit::Attr<"value">(first.get()) : Ref();
    if (!value) return nullptr;
    Ref term = Ref::steal(
        reinterpret_cast<PyObject*>(NF().FullyScopedName(whole->loc, whole->scope_name, value.get(), nullptr)));
    classes = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
    if (!classes) return nullptr;
  }
  // With zero or two arguments the bases are yielded as instances, since super() and super(A,
  // self) are bound to an object. With exactly one, as in super(A), the bases' own primary values
  // are yielded.
  const bool bound = nargs != 1;
  Ref details = Ref::steal(AskDetailsStore(self, "GetDetails", classes.get(), ctx));
  if (!details) return nullptr;
  if (details.get() == Py_None) return result.release();
  // Only a class's details list its bases: a special form of the typing
  // module (Generic, Any ...) has details of another kind.
  if (PyObject_TypeCheck(details.get(), gReasonnotes.reasonNotes.type) &&
      !PyObject_TypeCheck(details.get(), gReasonnotes.classDetails.type))
    return result.release();
  Ref bases = kit::Attr<"fImmediateBaseList">(details.get());
  if (!bases) return nullptr;
  const bool walked = kit::ForEach(bases.get(), [&](PyObject* pair) {
    Ref base = Ref::steal(PySequence_GetItem(pair, 1));
    if (!base) return false;
    // None at the second place of a pair stands for a base that was not resolved. It adds nothing
    // to the result but marks the context incomplete, so that the answer is not taken for the full
    // one; the walk then goes on with the next base.
    if (base.get() == Py_None) {
      Ctx* c = RequireContext(ctx, "MarkIncompleteForUnresolvedBaseClass");
      return c &&
             reasonframe::Imports::Call<&reasonframe::InferContextVTable::MarkIncompleteForUnresolvedBaseClass>(c) >= 0;
    }
    Ref primary = kit::Attr<"fPrimarySingle">(base.get());
    if (!primary) return false;
    if (!bound) return PySet_Add(result.get(), primary.get()) == 0;
    // The instance takes its name from the base's details but its location from the primary value,
    // so both have to be read before it can be made.
    Ref name = kit::Attr<"fDefinedScopeName">(base.get());
    Ref loc = name ? kit::Attr<"loc">(primary.get()) : Ref();
    const namefacts::ObjectOption named{1, {name.get()}};
    Ref inst = loc ? Ref::steal(NF().CreateSingleResolvedForInstance(loc.get(), &named)) : Ref();
    return inst && PySet_Add(result.get(), inst.get()) == 0;
  });
  return walked ? result.release() : nullptr;
}

// Yields the class of each instance that the first argument resolves to. Values that are not
// instances add nothing, and several instances of one class collapse into one entry when the
// classes compare equal.
PyObject* TypeOf(Self* self, PyObject* trailer, PyObject* ctx) {
  Ref value = Ref::steal(FirstArgValue(trailer));
  if (!value) return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result || value.get() == Py_None) return result.release();
  Ref values = Ref::steal(ValuesWhereCalled(self, value.get(), ctx));
  if (!values) return nullptr;
  const bool walked = kit::ForEach(values.get(), [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    Single* s = AsSingle(o);
    const int inst = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(s, 1, Py_None);
    if (inst <= 0) return inst == 0;
    Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
    const namefacts::ObjectOption named{1, {name.get()}};
    Ref cls = name ? Ref::steal(NF().CreateSingleResolvedForClass(s->loc, &named)) : Ref();
    return cls && PySet_Add(result.get(), cls.get()) == 0;
  });
  return walked ? result.release() : nullptr;
}

// The special case of a builtin callable by its name; `handled` false when
// none applies.
PyObject* BuiltinCall(Self* self, Single* s, PyObject* trailer, PyObject* ctx, bool& handled) {
  // Set before anything can fail, so that null with `handled` true means an error, or the failure
  // of the case that was run. Only after all names have been tried without a match does it turn
  // false, and then null is no error.
  handled = true;
  struct Case {
    const char* name;
    PyObject* (*run)(Self*, PyObject*, PyObject*);
  };
  // The names are tried in this order and the first match decides; its result is returned even
  // when it is an empty set.
  for (const Case& c : {Case{"object.__new__", ObjectNew}, Case{"super", Super}, Case{"type", TypeOf}}) {
    Ref name = Ref::steal(Str(c.name));
    const int matches =
        name ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::DefinedNameMatches>(s, name.get(), 1, 1)
             : -1;
    if (matches < 0) return nullptr;
    if (matches) return c.run(self, trailer, ctx);
  }
  handled = false;
  return nullptr;
}

// Whether the last step of the open part resolved `term` to `values`.
int LastStepIs(PyObject* ctx, PyObject* term, PyObject* values) {
  // Returns 1, 0 or -1 for a failure. A step is read as a sequence with the term at place 0 and
  // the values at place 1. Both are compared by equality, not identity, and a part without steps
  // answers 0.
  Ctx* c = RequireContext(ctx, "GetCurrentPartStepList");
  if (!c) return -1;
  Ref steps = Ref::steal(reasonframe::Imports::Call<&reasonframe::InferContextVTable::GetCurrentPartStepList>(c));
  if (!steps) return -1;
  const Py_ssize_t n = PyObject_Length(steps.get());
  if (n < 0) return -1;
  if (n == 0) return 0;
  Ref last = Ref::steal(PySequence_GetItem(steps.get(), n - 1));
  Ref first = last ? Ref::steal(PySequence_GetItem(last.get(), 0)) : Ref();
  Ref second = first ? Ref::steal(PySequence_GetItem(last.get(), 1)) : Ref();
  if (!second) return -1;
  const int same_term = PyObject_RichCompareBool(first.get(), term, Py_EQ);
  // Covers both a different term (0) and a failed comparison (-1), so the values are compared only
  // when the term is the same.
  if (same_term <= 0) return same_term;
  return PyObject_RichCompareBool(second.get(), values, Py_EQ);
}

// Maps every definition of the overload groups of `def` to `callee`.
bool MapOverloads(Self* self, PyObject* def, PyObject* callee, PyObject* ctx, PyObject* out) {
  if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "FindOverloadGroups"))
    return false;
  // FindOverloadGroups works on a set of definitions, so the single one is wrapped in a set of its
  // own.
  Ref alone = Ref::steal(SetOf(Py_NewRef(def)));
  Ref groups = alone ? Ref::steal(AR::Call<&AT::FindOverloadGroups>(Support(self), alone.get(), ctx)) : Ref();
  if (!groups) return false;
  return kit::ForEach(groups.get(), [&](PyObject* group) {
    Ref overloads = kit::Attr<"overload_list">(group);
    return overloads && kit::ForEach(overloads.get(), [&](PyObject* overload) {
             Ref defined = kit::Attr<"def_single">(overload);
             // Setting an entry replaces an earlier one: if two callees reach the same definition,
             // the one walked last stays as its value.
             return defined && PyDict_SetItem(out, defined.get(), callee) == 0;
           });
  });
}

}  // namespace

// Gives None when the parser raises an ordinary exception, so callers can treat unreadable
// arguments as "nothing known". What does not derive from Exception, such as KeyboardInterrupt,
// stays set and comes back as null.
PyObject* ParsedInvokeArgs(PyObject* trailer) {
  Ref parse = Ref::steal(Srctools("ParseInvokeArgs"));
  if (!parse) return nullptr;
  Ref args = Ref::steal(PyObject_CallOneArg(parse.get(), trailer));
  if (args || !PyErr_ExceptionMatches(PyExc_Exception)) return args.release();
  PyErr_Clear();
  Py_RETURN_NONE;
}

// Goes through the sources from the most to the least specific, and several of them end the
// method: a type hint, a builtin special case, a declared return hint, recorded returns that are
// hints only, and yields. Only what passes all of these reaches the constructor and typing
// primitive steps, which add to the same `result`. Null means a failure; an empty collection means
// that nothing is known.
PyObject* ResolveSingleCallable(Self* self, PyObject* call_info, PyObject* trailer, PyObject* ctx) {
  if (!IsSingle(call_info)) return nullptr;
  Single* s = AsSingle(call_info);
  const int hint = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsTypeHint>(s);
  if (hint < 0) return nullptr;
  if (hint) return CallOfTypeHint(s);
  const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
  // IsDef is asked only when the value is surely not a class. If IsClass failed, `is_def` stays 0
  // and the test below still returns null through `is_class`.
  const int is_def = is_class == 0 ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(s) : 0;
  if (is_class < 0 || is_def < 0) return nullptr;
  if (!is_class && !is_def) return PySet_New(nullptr);
  Ref scope_name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s));
  Ref result = scope_name ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!result) return nullptr;
  auto* memo = LocCache(self, "IsBuiltinLoc");
  if (!memo) return nullptr;
  const int builtin = sitememo::VTableOf(memo)->IsBuiltinLoc(memo, s->loc);
  if (builtin < 0) return nullptr;
  // The special names are compared only for callables at a builtin location, so a class named
  // `super` in a user's module takes the ordinary way.
  if (builtin) {
    bool handled = false;
    Ref special = Ref::steal(BuiltinCall(self, s, trailer, ctx, handled));
    if (handled) return special.release();
    if (PyErr_Occurred()) return nullptr;
  }
  if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "GetUnpackedDefInfo"))
    return nullptr;
  Ref def_info = Ref::steal(AR::Call<&AT::GetUnpackedDefInfo>(Support(self), call_info));
  if (!def_info) return nullptr;
  if (def_info.get() != Py_None) {
    Ref return_hint = kit::Attr<"return_hint">(def_info.get());
    if (!return_hint) return nullptr;
    // A declared hint settles the call by itself: the recorded returns and yields of the body are
    // not consulted, even when the hint resolves to an empty set. The hint is resolved in the
    // scope that DefLineScope gives for the callable, not in the scope of its body.
    if (return_hint.get() != Py_None) {
      Ref def_line = kit::ImportedAttr<"namefacts", "DefLineScope">(gModule);
      Ref line_scope = def_line ? Ref::steal(PyObject_CallOneArg(def_line.get(), scope_name.get())) : Ref();
      Ref term = line_scope ? Ref::steal(reinterpret_cast<PyObject*>(
                                  NF().FullyScopedName(s->loc, line_scope.get(), return_hint.get(), nullptr)))
                            : Ref();
      return term ? CheckedSet(Table(self)->ResolveHint(self, term.get(), ctx, nullptr)) : nullptr;
    }
  }
  // The returns are found by resolving the name `return` inside the callable's own scope; `yield`
  // is looked up the same way further down. Both are Python keywords, so no variable of the
  // program can clash with them.
  Ref return_name = Ref::steal(Str("return"));
  Ref return_term = return_name ? Ref::steal(reinterpret_cast<PyObject*>(
                                      NF().FullyScopedName(s->loc, scope_name.get(), return_name.get(), nullptr)))
                                : Ref();
  Ref returned = return_term ? Ref::steal(CheckedSet(ResolveTerm(self, return_term.get(), ctx))) : Ref();
  if (!returned) return nullptr;
  if (PySet_GET_SIZE(returned.get()) > 0) {
    bool hints_only = true;
    const bool walked = kit::ForEach(returned.get(), [&](PyObject* o) {
      if (!IsSingle(o)) return false;
      // A single value of another kind is enough to clear the flag. The walk still goes on, so
      // every value is checked to be a single.
      if (AsSingle(o)->kind != *NF().kTypeHintKind) hints_only = false;
      return true;
    });
    if (!walked) return nullptr;
    if (hints_only) {
      // Hints count only if resolving `return_term` to them was the very last step recorded. The
      // question must therefore follow the ResolveTerm above directly: a resolution in between
      // that recorded a step of its own would change the answer to 0.
      const int last = LastStepIs(ctx, return_term.get(), returned.get());
      if (last < 0) return nullptr;
      hints_only = last != 0;
    }
    Ref replaced = Ref::steal(Table(self)->ReplaceTypingConstructs(self, returned.get(), ctx));
    if (!replaced) return nullptr;
    if (hints_only) {
      if (!AddAll(result.get(), returned.get())) return nullptr;
      return result.release();
    }
  }
  // Only functions and methods are asked for yields; a class goes straight on to the constructor
  // step.
  if (namefacts::IsDefKind(s->kind)) {
    Ref yield_name = Ref::steal(Str("yield"));
    Ref yield_term = yield_name ? Ref::steal(reinterpret_cast<PyObject*>(
                                      NF().FullyScopedName(s->loc, scope_name.get(), yield_name.get(), nullptr)))
                                : Ref();
    Ref yielded = yield_term ? Ref::steal(CheckedSet(ResolveTerm(self, yield_term.get(), ctx))) : Ref();
    if (!yielded) return nullptr;
    // Any yield makes the call a generator, so the iterator is the whole answer and the recorded
    // returns are left out: a body with both `yield 1` and `return 2` gives just the iterator.
    if (PySet_GET_SIZE(yielded.get()) > 0) {
      std::string bytes = InferredTypingHint("Iterator");
      bytes += "[";
      // Appends the hint text of the yielded values between the brackets, so that values of type
      // int would give a text ending in `Iterator[int]`. The closing bracket must follow only
      // after this has succeeded.
      if (!AppendHintText(self, yielded.get(), s->loc, scope_name.get(), ctx, bytes)) return nullptr;
      bytes += "]";
      Ref ibytes = Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
      Ref iterator = ibytes ? Ref::steal(reinterpret_cast<PyObject*>(
                                  NF().SingleResolvedInfo(ibytes.get(), s->loc, scope_name.get(), Py_None, nullptr)))
                            : Ref();
      if (!iterator || PySet_Add(result.get(), iterator.get()) < 0) return nullptr;
      return result.release();
    }
  }
  if (!AddAll(result.get(), returned.get())) return nullptr;
  // Runs after the recorded returns were added, because it is handed `result` itself and works on
  // what the set holds by then.
  if (is_class && !SpecialiseConstructed(self, s, scope_name.get(), trailer, ctx, result.get())) return nullptr;
  // Each call that gets this far needs a whole expression in its context, even if no typing
  // primitive is involved; without one the method fails here and `result` is dropped.
  Term* whole = WholeExpr(ctx);
  if (!whole) return nullptr;
  if (!FieldOf(self->_fTypingSupportImpl, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "GetResolvedForTypingPrimitiveCall"))
    return nullptr;
  Ref primitive = Ref::steal(
      CheckedSet(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::GetResolvedForTypingPrimitiveCall>(
                     self->_fTypingSupportImpl, call_info, trailer, whole->loc, whole->scope_name, ctx),
                 true));
  if (!primitive) return nullptr;
  // None says that the call is no typing primitive and leaves `result` as it is; otherwise the
  // values join those already found.
  if (primitive.get() != Py_None && !AddAll(result.get(), primitive.get())) return nullptr;
  return result.release();
}

// Returns a dict from each definition that a call would run to the callee it was reached through.
// A function is its own callee, while the constructor methods of a class map to the class. What is
// neither is skipped.
PyObject* GetDefsInvokedWhenCalled(Self* self, PyObject* obj_resolved, const DefsInvokedArgs* opt) {
  const bool include_base_object = kit::OptionalOr<0>(opt, false);
  // Owns a context made here when the caller passed none; `ctx` is only a borrowed pointer, so
  // this must live until the end of the method.
  kit::Ref hold;
  PyObject* ctx = ContextOrNew(self, kit::OptionalOr<1>(opt, Py_None), hold);
  if (!ctx) return nullptr;
  Ref out = Ref::steal(PyDict_New());
  if (!out) return nullptr;
  const bool walked = kit::ForEach(obj_resolved, [&](PyObject* obj) {
    Ref is_def = kit::CallMethod<"IsDef">(obj);
    const int def = is_def ? PyObject_IsTrue(is_def.get()) : -1;
    if (def < 0) return false;
    if (def) return MapOverloads(self, obj, obj, ctx, out.get());
    Ref is_class = kit::CallMethod<"IsClass">(obj);
    const int cls = is_class ? PyObject_IsTrue(is_class.get()) : -1;
    if (cls <= 0) return cls == 0;
    Ref defined = kit::CallMethod<"GetDefinedScopeName">(obj);
    // Constructor methods are looked up under the name of an instance of the class, not under the
    // class name, and at the location of the class.
    Ref inst = defined ? Ref::steal(NF().GetInstanceNameForClass(defined.get())) : Ref();
    Ref loc = inst ? kit::Attr<"loc">(obj) : Ref();
    if (!loc) return false;
    // All terms of the table are tried, without stopping at the first that resolves, so one class
    // can contribute several definitions.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(gTables.constructorTerms); ++i) {
      Ref term = Ref::steal(reinterpret_cast<PyObject*>(
          NF().FullyScopedName(loc.get(), inst.get(), PyTuple_GET_ITEM(gTables.constructorTerms, i), nullptr)));
      Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
      if (!values) return false;
      const bool mapped = kit::ForEach(values.get(), [&](PyObject* v) {
        if (!IsSingle(v)) return false;
        Single* d = AsSingle(v);
        const int vdef = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(d);
        if (vdef <= 0) return vdef == 0;
        if (!include_base_object) {
          auto* memo = LocCache(self, "IsBuiltinLoc");
          if (!memo) return false;
          const int builtin = sitememo::VTableOf(memo)->IsBuiltinLoc(memo, d->loc);
          if (builtin < 0) return false;
          // Unless the caller asks for them, definitions at a builtin location whose scope name
          // starts with `object|` are left out. Both conditions are needed: the same scope name in
          // a user's module is kept.
          if (builtin && StartsWith(d->scope_name, "object|")) return true;
        }
        // The value is `obj`, the class that was called, and not `v`, so a caller can tell from
        // the entry which callee led to the method.
        return MapOverloads(self, v, obj, ctx, out.get());
      });
      if (!mapped) return false;
    }
    return true;
  });
  return walked ? out.release() : nullptr;
}

}  // namespace deducer::engine
