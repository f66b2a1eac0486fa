// Whether the values of an argument fit the hint of a parameter that is no
// type variable, and the hint text a type variable is bound to by the
// values of its argument.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

namespace {

// Compares argument values with parameter hints by way of class identity, and turns a set of
// values into one hint text. OneArgMatches resolves the parameter's hint, gathers the accepted
// classes as (file, name) pairs and looks up the class of each instance value among them until one
// fits. GetHintFromResolved asks HintOf for the text of each value and keeps the result when the
// values agree on a single text. Files are reduced to their primary location on both sides, so
// that two locations with the same primary one compare equal. An empty Ref or a negative number
// means that a Python call failed.
Ref PrimaryLocation(SharedObjectsObject* shared, PyObject* loc) {
  return kit::CallMethod<"GetPrimaryLocation">(shared->fLocCache, loc);
}

// The file in which the class of an instance value is defined: the builtins
// for a typed literal, else the primary location of the record's own file.
Ref ValueClassFile(SharedObjectsObject* shared, PyObject* value) {
  const int literal = Truth(kit::CallMethod<"IsLiteral">(value));
  if (literal < 0) return Ref();
  if (literal) return kit::CallMethod<"GetBuiltinLoc">(shared->fLocCache);
  Ref loc = kit::Attr<"loc">(value);
  return loc ? PrimaryLocation(shared, loc.get()) : Ref();
}

// Adds (file, name) to `allowed` when `name` is not None.
bool Allow(PyObject* allowed, PyObject* file, const Ref& name) {
  // A null name is a failure of the call that produced it and is passed on. None is a valid answer
  // that leaves the set unchanged.
  if (!name) return false;
  if (name.get() == Py_None) return true;
  Ref pair = Ref::steal(PyTuple_Pack(2, file, name.get()));
  return pair && PySet_Add(allowed, pair.get()) == 0;
}

// The hint text of one value record, None when it gives none.
Ref HintOf(Self* self, SharedObjectsObject* shared, PyObject* value) {
  // The kinds are tried in order: literal, instance, plain equivalent. A literal returns its bare
  // class name, while the other two are located and wrapped in parentheses.
  const int literal = Truth(kit::CallMethod<"IsLiteral">(value));
  if (literal < 0) return Ref();
  if (literal) {
    Ref name = kit::CallMethod<"GetClassNameOfInstance">(value);
    return name ? Ref::steal(singlescope::AsUtf8(name.get())) : Ref();
  }
  const int instance = Truth(kit::CallMethod<"IsInstance">(value, Py_False));
  if (instance < 0) return Ref();
  Ref inner;
  // For an inner text X the result is "(X)" for an instance and "type(X)" for a plain equivalent.
  const char* open = "(";
  if (instance) {
    Ref name = kit::CallMethod<"GetClassNameOfInstance">(value);
    // The name is split so that the leaf becomes the text and the parent scope goes into the
    // prefix. Each step of this chain runs only if the one before gave an object, so the first
    // error reaches the null check on inner.
    Ref split = name ? CallNamefacts<"ParentAndLeafScopeNames">(name.get()) : Ref();
    Ref parent = split ? Ref::steal(PySequence_GetItem(split.get(), 0)) : Ref();
    Ref leaf = parent ? Ref::steal(PySequence_GetItem(split.get(), 1)) : Ref();
    Ref leaf_bytes = leaf ? Ref::steal(singlescope::AsUtf8(leaf.get())) : Ref();
    Ref loc = leaf_bytes ? kit::Attr<"loc">(value) : Ref();
    Ref file = loc ? PrimaryLocation(shared, loc.get()) : Ref();
    inner = file ? CallNamefacts<"PrefixWithLocationAndScope">(leaf_bytes.get(), file.get(), parent.get()) : Ref();
  } else {
    const int plain = Truth(kit::CallMethod<"IsPlainEquiv">(value));
    if (plain <= 0) return plain < 0 ? Ref() : Ref::borrow(Py_None);
    Ref text = kit::CallMethod<"GetPlainEquivBytes">(value);
    if (!text) return Ref();
    if (text.get() == Py_None) return text;
    if (!kit::ExpectType(text.get(), &PyBytes_Type, false)) return Ref();
    // A plain equivalent is prefixed with the location and scope of the primary info being
    // scanned, whereas an instance above uses the location of the value itself.
    Ref loc = kit::Attr<"loc">(self->fPrimaryInfo);
    Ref scope = loc ? kit::Attr<"for_scope">(self->fPrimaryInfo) : Ref();
    inner = scope ? CallNamefacts<"PrefixWithLocationAndScope">(text.get(), loc.get(), scope.get()) : Ref();
    open = "type(";
  }
  if (!inner) return Ref();
  if (!kit::ExpectType(inner.get(), &PyBytes_Type, false)) return Ref();
  return Ref::steal(JoinBytes({open, BytesView(inner.get()), ")"}));
}

}  // namespace

// Answers 1 for a fit, 0 for no fit and -1 for an error. A context is required, since the hint has
// to be resolved.
int OneArgMatches(Self* self, PyObject* callable_single, PyObject* arg_def, PyObject* value_resolved, PyObject* ctx) {
  if (!kit::Check(ctx != Py_None)) return -1;
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return -1;
  Ref loc = kit::Attr<"loc">(callable_single);
  Ref scope_name = loc ? kit::Attr<"scope_name">(callable_single) : Ref();
  // The hint is looked up in the scope around the callable: for a method "C.f" that is "C", where
  // the names in its signature are visible.
  Ref parent = scope_name ? CallNamefacts<"ParentScopeName">(scope_name.get()) : Ref();
  Ref hint = parent ? kit::Attr<"type_hint">(arg_def) : Ref();
  Ref term = hint ? CallNamefacts<"FullyScopedName">(loc.get(), parent.get(), hint.get()) : Ref();
  Ref hint_set = term ? kit::CallMethod<"Resolve">(shared->fDeducer, term.get(), ctx) : Ref();
  if (!hint_set) return -1;
  const Py_ssize_t n_hints = PyObject_Length(hint_set.get());
  // A hint that resolves to nothing rules nothing out, so any argument is accepted.
  if (n_hints <= 0) return n_hints < 0 ? -1 : 1;
  Ref allowed = Ref::steal(PySet_New(nullptr));
  if (!allowed) return -1;
  const bool built = kit::ForEach(hint_set.get(), [&](PyObject* record) {
    Ref record_loc = kit::Attr<"loc">(record);
    Ref file = record_loc ? PrimaryLocation(shared, record_loc.get()) : Ref();
    const int is_hint = file ? Truth(kit::CallMethod<"IsTypeHint">(record)) : -1;
    if (is_hint < 0 || (is_hint && !Allow(allowed.get(), file.get(), kit::CallMethod<"GetTypeHintBytes">(record))))
      return false;
    // Tested for type hints as well, so a record that answers yes to both questions can add two
    // pairs.
    const int is_class = Truth(kit::CallMethod<"IsClass">(record));
    return is_class == 0 ||
           (is_class > 0 && Allow(allowed.get(), file.get(), kit::CallMethod<"GetDefinedScopeName">(record)));
  });
  if (!built) return -1;
  // Values that are not instances leave this at 1, so a set without instances fits. One instance
  // of another class turns it to 0, and a later instance that fits still makes the result 1.
  int answer = 1;
  bool matched = false;
  const bool walked = kit::ForEach(value_resolved, [&](PyObject* value) {
    const int instance = Truth(kit::CallMethod<"IsInstance">(value));
    if (instance <= 0) return instance == 0;
    Ref file = ValueClassFile(shared, value);
    Ref name = file ? kit::CallMethod<"GetClassNameOfInstance">(value) : Ref();
    // The file is part of the key, so classes of the same name in two files stay distinct.
    Ref pair = name ? Ref::steal(PyTuple_Pack(2, file.get(), name.get())) : Ref();
    const int fits = pair ? PySet_Contains(allowed.get(), pair.get()) : -1;
    if (fits < 0) return false;
    if (fits) {
      matched = true;
      // False ends the walk early here, although nothing failed; matched tells this stop from an
      // error.
      return false;
    }
    answer = 0;
    return true;
  });
  // Must come before the test of walked, which is false after a match too and would turn a fit
  // into -1.
  if (matched) return 1;
  return walked ? answer : -1;
}

// Equal texts merge in the set, so two values with the same hint still give that hint. With no
// text at all, or with two or more different ones, the answer is the typing module's Any symbol.
PyObject* GetHintFromResolved(Self* self, PyObject* resolved) {
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return nullptr;
  Ref texts = Ref::steal(PySet_New(nullptr));
  if (!texts) return nullptr;
  const bool walked = kit::ForEach(resolved, [&](PyObject* value) {
    Ref hint = HintOf(self, shared, value);
    return hint && (hint.get() == Py_None || PySet_Add(texts.get(), hint.get()) == 0);
  });
  if (!walked) return nullptr;
  if (PySet_GET_SIZE(texts.get()) == 1) return PySet_Pop(texts.get());
  Ref any = NamefactsValue<"kTypingModuleSymbolDotAny">();
  return any.release();
}

}  // namespace nestwalker::secondaryscan
