// Specialised generics at call sites: a call of a method of a generic class
// on an object binds the class's type variables from the call's arguments,
// and the scanned scope's derived record says that the object has the class
// specialised with them as an inferred type hint.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

#include <string>

namespace nestwalker::secondaryscan {

namespace {

// Turns the -1, 0, 1 convention into a Python result: null with the error set, False or True.
PyObject* Answer(int truth) { return truth < 0 ? nullptr : PyBool_FromLong(truth != 0); }

int ContextOutOfTime(PyObject* ctx) { return Truth(kit::CallMethod<"OutOfTime">(ctx)); }

// The set of records the engine's iterator yields for an argument's info
// bytes, read as seen from the scanned scope, in a context of its own.
Ref ArgumentValues(Self* self, SharedObjectsObject* shared, PyObject* ibytes) {
  Ref key = kit::Attr<"key">(self->fPrimaryInfo);
  Ref loc = key ? kit::Attr<"for_loc">(key.get()) : Ref();
  Ref scope = loc ? kit::Attr<"for_scope">(self->fPrimaryInfo) : Ref();
  Ref iter = scope ? kit::CallMethod<"SingleResolvedIter">(shared->fDeducer, ibytes, loc.get(), scope.get()) : Ref();
  // Building the set runs the iterator to its end and drops duplicates; an error raised on the way
  // gives an empty Ref.
  return iter ? Ref::steal(PySet_New(iter.get())) : Ref();
}

// The class text of the specialised hint: the object's class, with the
// typing module's symbol in front when the class lies in the typing module.
bool ClassText(SharedObjectsObject* shared, PyObject* details, std::string& out) {
  Ref name = kit::Attr<"fDefinedScopeName">(details);
  Ref name_bytes = name ? Ref::steal(singlescope::AsUtf8(name.get())) : Ref();
  Ref primary = name_bytes ? kit::Attr<"fPrimarySingle">(details) : Ref();
  Ref loc = primary ? kit::Attr<"loc">(primary.get()) : Ref();
  // A missing name or location also becomes -1 here, so the test below reports each earlier
  // failure of the chain.
  const int typing = loc ? Truth(kit::CallMethod<"IsTypingLoc">(shared->fLocCache, loc.get())) : -1;
  if (typing < 0 || !kit::ExpectType(name_bytes.get(), &PyBytes_Type, false)) return false;
  if (typing) {
    Ref dot = NamefactsValue<"kTypingModuleSymbolDot">();
    if (!dot || !kit::ExpectType(dot.get(), &PyBytes_Type, false)) return false;
    out = BytesView(dot.get());
  }
  // The name is appended, so outside the typing module the caller must pass in an empty string.
  out += BytesView(name_bytes.get());
  return true;
}

}  // namespace

// Returns True when the work was cut short or the object could not be resolved yet, and False when
// it is finished, also if nothing was added. With the parts "box", ".items" and ".append", the
// last one is the method and "box.items" is the object whose type is refined.
PyObject* AddInfoForSpecializedGenerics(Self* self, PyObject* name, PyObject* callable_resolved,
                                        PyObject* arg_ibytes_list, PyObject* ctx) {
  Ref parts = CallNamefacts<"SplitTrailers">(name);
  if (!parts) return nullptr;
  if (parts.get() == Py_None) return PyBool_FromLong(0);
  const Py_ssize_t n = PyObject_Length(parts.get());
  if (n < 0) return nullptr;
  // A method call needs at least an object and one trailer.
  if (n < 2) return PyBool_FromLong(0);
  Ref last = Ref::steal(PySequence_GetItem(parts.get(), n - 1));
  if (!last || !kit::ExpectType(last.get(), &PyUnicode_Type, false)) return nullptr;
  // Only an attribute access names a method; a last trailer of another kind, such as a subscript,
  // gives no object to specialise.
  if (PyUnicode_GET_LENGTH(last.get()) == 0 || PyUnicode_READ_CHAR(last.get(), 0) != '.') return PyBool_FromLong(0);
  Ref primary_loc = kit::Attr<"loc">(self->fPrimaryInfo);
  // The hint is stored in the scanned scope's own derived record, so it is the scanned file that
  // must want derived facts.
  const int wanted = primary_loc ? Table(self)->AddDerivedFor(self, primary_loc.get()) : -1;
  if (wanted <= 0) return Answer(wanted);
  const Py_ssize_t n_methods = PyObject_Length(callable_resolved);
  if (n_methods <= 0) return n_methods < 0 ? nullptr : PyBool_FromLong(0);
  const int late = ContextOutOfTime(ctx);
  if (late != 0) return Answer(late);
  Ref head = Ref::steal(PySequence_GetSlice(parts.get(), 0, n - 1));
  Ref empty = head ? Ref::steal(PyUnicode_FromStringAndSize(nullptr, 0)) : Ref();
  Ref object_text = empty ? Ref::steal(PyUnicode_Join(empty.get(), head.get())) : Ref();
  Ref resolved = object_text ? Ref::steal(Table(self)->ResolveInThisScope(self, object_text.get(), 1, ctx)) : Ref();
  if (!resolved) return nullptr;
  if (resolved.get() == Py_None) return PyBool_FromLong(1);
  Ref details = DetailsOfInstances(self, resolved.get(), ctx);
  if (!details) return nullptr;
  // Missing details are worth another try only if time ran out; otherwise there is nothing to add.
  if (details.get() == Py_None) return Answer(ContextOutOfTime(ctx));
  bool cut_short = false;
  const bool walked = kit::ForEach(callable_resolved, [&](PyObject* method) {
    const int r = Truth(Ref::steal(Table(self)->ProcessSingleCalledTypevarMethod(self, object_text.get(), details.get(),
                                                                                 method, arg_ibytes_list, ctx)));
    // Both a cut-short method and an error end the walk. The flag keeps them apart, since only the
    // error leaves an exception set.
    if (r > 0) cut_short = true;
    return r == 0;
  });
  if (cut_short) return PyBool_FromLong(1);
  return walked ? PyBool_FromLong(0) : nullptr;
}

// Returns True only when time ran out. Example: the class has the type variables K and V, and the
// one parameter is hinted K. An argument whose hint text is "int" gives the binding K to "int", V
// has none, and the subscripts become "[int," followed by the typing Any and "]".
PyObject* ProcessSingleCalledTypevarMethod(Self* self, PyObject* obj_name, PyObject* obj_cls_details,
                                           PyObject* single_method, PyObject* arg_ibytes_list, PyObject* ctx) {
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return nullptr;
  const int method = Truth(kit::CallMethod<"IsMethod">(single_method));
  if (method <= 0) return Answer(method);
  Ref ibytes = kit::Attr<"ibytes">(single_method);
  Ref def_info = ibytes ? CallNamefacts<"UnpackDefInfoStr">(ibytes.get()) : Ref();
  Ref scope_name = def_info ? kit::Attr<"scope_name">(def_info.get()) : Ref();
  // The class is found from the method: it is the scope that encloses the def.
  Ref class_name = scope_name ? CallNamefacts<"ParentScopeName">(scope_name.get()) : Ref();
  Ref loc = class_name ? kit::Attr<"loc">(single_method) : Ref();
  Ref class_record = loc ? CallNamefacts<"CreateSingleResolvedForClass">(loc.get(), class_name.get()) : Ref();
  Ref classes = class_record ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!classes || PySet_Add(classes.get(), class_record.get()) < 0) return nullptr;
  Ref details = DetailsOfClasses(self, classes.get(), ctx);
  if (!details) return nullptr;
  if (details.get() == Py_None) return PyBool_FromLong(0);
  Ref type_vars = OrderedTypeVars(details.get(), loc.get());
  if (!type_vars) return nullptr;
  // Without type variables the class is not generic and there is nothing to bind.
  if (PyList_GET_SIZE(type_vars.get()) == 0) return PyBool_FromLong(0);
  const int late = ContextOutOfTime(ctx);
  if (late != 0) return Answer(late);
  Ref params = ParamsAfterFirst(def_info.get());
  if (!params) return nullptr;
  if (params.get() == Py_None) return PyBool_FromLong(0);
  Ref args = Ref::steal(PySequence_List(arg_ibytes_list));
  if (!args) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(args.get());
  // Arguments and parameters are paired by index, so the counts must agree; a call that leaves out
  // a defaulted parameter adds nothing. A failed length call also differs from n, hence the look
  // at the error state.
  if (PyObject_Length(params.get()) != n) return PyErr_Occurred() ? nullptr : PyBool_FromLong(0);
  Ref bindings = Ref::steal(PyDict_New());
  if (!bindings) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* entry = PyList_GET_ITEM(args.get(), i);
    Ref param = Ref::steal(PySequence_GetItem(params.get(), i));
    Ref hint = param ? kit::Attr<"type_hint">(param.get()) : Ref();
    if (!hint) return nullptr;
    // A parameter without a hint, or an argument without info, neither binds a variable nor speaks
    // against the method.
    if (hint.get() == Py_None || entry == Py_None) continue;
    Ref values = ArgumentValues(self, shared, entry);
    // Only a hint that is exactly a type variable's name binds it. A hint such as "List[T]" is not
    // in the list and is checked by OneArgMatches instead.
    const int bound = values ? PySequence_Contains(type_vars.get(), hint.get()) : -1;
    if (bound < 0) return nullptr;
    if (bound) {
      Ref text = Ref::steal(Table(self)->GetHintFromResolved(self, values.get()));
      // If two parameters share one type variable, the later argument's text replaces the earlier
      // one.
      if (!text || PyDict_SetItem(bindings.get(), hint.get(), text.get()) < 0) return nullptr;
      continue;
    }
    const int fits = Table(self)->OneArgMatches(self, single_method, param.get(), values.get(), ctx);
    if (fits < 0) return nullptr;
    // One argument that does not fit rules out the method. Nothing has been written to the derived
    // record by then, so no partial binding remains.
    if (!fits) return PyBool_FromLong(0);
  }
  if (PyDict_GET_SIZE(bindings.get()) == 0) return PyBool_FromLong(0);
  Ref any = NamefactsValue<"kTypingModuleSymbolDotAny">();
  if (!any || !kit::ExpectType(any.get(), &PyBytes_Type, false)) return nullptr;
  std::string subscripts = "[";
  bool all_any = true;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(type_vars.get()); ++i) {
    // The subscripts follow the class's order of type variables, not the order of the arguments,
    // and an unbound variable is filled with Any to keep the later ones in position.
    PyObject* bound = PyDict_GetItemWithError(bindings.get(), PyList_GET_ITEM(type_vars.get(), i));
    if (!bound && PyErr_Occurred()) return nullptr;
    Ref text = bound ? Ref::steal(singlescope::AsUtf8(bound)) : Ref::borrow(any.get());
    if (!text || !kit::ExpectType(text.get(), &PyBytes_Type, false)) return nullptr;
    if (bound && BytesView(text.get()) != BytesView(any.get())) all_any = false;
    if (i > 0) subscripts += ',';
    subscripts += BytesView(text.get());
  }
  // A hint with Any in every position would say no more than the bare class, so none is stored.
  if (all_any) return PyBool_FromLong(0);
  subscripts += ']';
  std::string class_text;
  if (!ClassText(shared, obj_cls_details, class_text)) return nullptr;
  Ref primary_loc = kit::Attr<"loc">(self->fPrimaryInfo);
  Ref primary_scope = primary_loc ? kit::Attr<"for_scope">(self->fPrimaryInfo) : Ref();
  Ref target = primary_scope ? CallNamefacts<"FullyScopedForScopeName">(primary_loc.get(), primary_scope.get()) : Ref();
  Ref pair = target ? Ref::steal(Table(self)->DerivedInfo_(self, target.get(), ctx)) : Ref();
  Ref derived = pair ? Ref::steal(PySequence_GetItem(pair.get(), 0)) : Ref();
  if (!derived) return nullptr;
  // A refused record is final for this call, so the answer is False and not a request for another
  // try.
  if (derived.get() == Py_None) return PyBool_FromLong(0);
  Ref prefix = NamefactsValue<"kInferredTypeHintPrefix">();
  if (!prefix || !kit::ExpectType(prefix.get(), &PyBytes_Type, false)) return nullptr;
  Ref hint = Ref::steal(JoinBytes({BytesView(prefix.get()), class_text, subscripts}));
  Ref names = hint ? kit::Attr<"type_equivs">(derived.get()) : Ref();
  // This replaces the name's entry, where AddDerivedInfoForName would join to it, so the last
  // matching method of a walk decides. The text goes in without a prefix because the record
  // belongs to the scanned scope.
  if (!names || PyObject_SetItem(names.get(), obj_name, hint.get()) < 0) return nullptr;
  return PyBool_FromLong(0);
}

}  // namespace nestwalker::secondaryscan
