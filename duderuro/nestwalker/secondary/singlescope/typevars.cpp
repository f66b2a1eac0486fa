// Methods that can bind the type variables of their class: a method with a
// parameter after the first hinted with exactly the name of one of the type
// variables of the class that defines it.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

// Finds the methods whose calls can bind a type variable of their class. GetTypevarMethodList
// filters resolved members through MethodWithTypeVariable, which gets the parameter hints by way
// of ParamsAfterFirst and compares them with the type variables of the defining class. Null or -1
// means that a Python error is set.
Ref ParamsAfterFirst(PyObject* def_info) {
  Ref signature = kit::Attr<"signature">(def_info);
  Ref split = signature ? CallNamefacts<"SplitDefSignature">(signature.get()) : Ref();
  Ref text = split ? Ref::steal(PySequence_GetItem(split.get(), 0)) : Ref();
  if (!text) return Ref();
  if (text.get() == Py_None) return text;
  Ref srctools = kit::Attr<"srctools">(gModule);
  Ref params = srctools ? kit::CallMethod<"ParseDefArgs">(srctools.get(), text.get()) : Ref();
  if (!params || params.get() == Py_None) return params;
  const Py_ssize_t n = PyObject_Length(params.get());
  if (n < 0) return Ref();
  if (n == 0) return Ref::borrow(Py_None);
  // The slice drops the first parameter: self, k, v leaves k and v. A lone parameter leaves an
  // empty list, not None, so callers must handle both.
  return Ref::steal(PySequence_GetSlice(params.get(), 1, n));
}

PyObject* GetTypevarMethodList(Self* self, PyObject* resolved, PyObject* ctx) {
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  const bool walked = kit::ForEach(resolved, [&](PyObject* member) {
    const int is = Table(self)->MethodWithTypeVariable(self, member, ctx);
    // A member that does not qualify is skipped and the walk goes on; an error from the test (-1)
    // or a failed append makes the callback false and ends it. The kept members stay in their
    // resolved order.
    return is == 0 || (is > 0 && PyList_Append(out.get(), member) == 0);
  });
  return walked ? out.release() : nullptr;
}

int MethodWithTypeVariable(Self* self, PyObject* single_method, PyObject* ctx) {
  const int method = Truth(kit::CallMethod<"IsMethod">(single_method));
  if (method <= 0) return method;
  Ref ibytes = kit::Attr<"ibytes">(single_method);
  Ref def_info = ibytes ? CallNamefacts<"UnpackDefInfoStr">(ibytes.get()) : Ref();
  Ref params = def_info ? ParamsAfterFirst(def_info.get()) : Ref();
  if (!params) return -1;
  if (params.get() == Py_None) return 0;
  Ref hints = Ref::steal(PyList_New(0));
  if (!hints) return -1;
  const bool collected = kit::ForEach(params.get(), [&](PyObject* param) {
    Ref hint = kit::Attr<"type_hint">(param);
    return hint && (hint.get() == Py_None || PyList_Append(hints.get(), hint.get()) == 0);
  });
  if (!collected) return -1;
  // Without a hinted parameter nothing can match, so the method is turned down before its class is
  // resolved, which is the costly part.
  if (PyList_GET_SIZE(hints.get()) == 0) return 0;
  SharedObjectsObject* shared = Shared(self);
  Ref scope_name = shared ? kit::Attr<"scope_name">(def_info.get()) : Ref();
  // The class is found from the method's own scope name, by taking the parent scope and resolving
  // it at the method's location. It is therefore the class that defines the method, not the one it
  // was reached through.
  Ref class_name = scope_name ? CallNamefacts<"ParentScopeName">(scope_name.get()) : Ref();
  Ref loc = class_name ? kit::Attr<"loc">(single_method) : Ref();
  Ref class_scope = loc ? CallNamefacts<"FullyScopedForScopeName">(loc.get(), class_name.get()) : Ref();
  Ref classes = class_scope ? kit::CallMethod<"Resolve">(shared->fDeducer, class_scope.get(), ctx) : Ref();
  if (!classes) return -1;
  const Py_ssize_t n_classes = PyObject_Length(classes.get());
  if (n_classes <= 0) return n_classes < 0 ? -1 : 0;
  Ref details = DetailsOfClasses(self, classes.get(), ctx);
  if (!details) return -1;
  if (details.get() == Py_None) return 0;
  Ref names = OrderedTypeVars(details.get(), loc.get());
  if (!names) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hints.get()); ++i) {
    // Hints are compared whole: with a type variable T, the hint T matches but List[T] does not. A
    // nonzero answer is either a match (1) or an error (-1), and both end the search.
    const int found = PySequence_Contains(names.get(), PyList_GET_ITEM(hints.get(), i));
    if (found != 0) return found;
  }
  return 0;
}

}  // namespace nestwalker::secondaryscan
