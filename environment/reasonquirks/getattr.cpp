// Names made by __getattr__: an attribute an instance or a module lacks is
// what its __getattr__ returns for the name.
#include "environment/reasonquirks/internal.h"

namespace reasonquirks {
namespace {

// Whether the engine's lookup finds the name in the single's scope or its
// bases, whatever its value: the runtime calls __getattr__ only for names
// it does not find. -1 on an error.
int DefinedInScopeOf(Self* self, namefacts::SingleResolvedInfoObject* s, PyObject* what, PyObject* ctx) {
  Ref term = TermInScopeOf(s, what);
  Ref found = term ? kit::CallMethod<"LookupName">(self->fEngine, term.get(), ctx, Py_True) : Ref();
  if (!found) return -1;
  const Py_ssize_t n = PyObject_Length(found.get());
  return n < 0 ? -1 : n > 0;
}

}  // namespace

// obj.name for an instance or a module that does not define the name but
// has a __getattr__: what that returns when called with the name as a
// string, Any left out. None when the single is no such.
PyObject* GetAttrFallback(Self* self, namefacts::SingleResolvedInfoObject* s, std::string_view name, PyObject* trailer,
                          PyObject* ctx) {
  if (s->kind != 'i' && s->kind != 'M') Py_RETURN_NONE;
  Ref result = Ref::borrow(Py_None);
  const bool ok = [&] {
    // The own lookup runs in a child context: when it is left incomplete for
    // a reason that leaves the name possibly defined (out of time, a scope
    // not scanned, a base class or a star import unknown), __getattr__ is
    // not asked. A spent term budget or a recursion says nothing of that.
    Ref child = ctx == Py_None ? Ref::borrow(Py_None) : kit::CallMethod<"SubContext">(ctx, Py_False);
    if (!child) return false;
    Ref own = Ref::steal(ResolveInScopeOf(self, s, trailer, child.get()));
    if (!own) return false;
    Ref reason = child.get() == Py_None ? Ref::borrow(Py_None) : kit::Attr<"fReasonIncomplete">(child.get());
    if (!reason || (child.get() != Py_None && !kit::CallMethod<"Done">(child.get()))) return false;
    const bool may_be_defined = PyUnicode_Check(reason.get()) &&
                                PyUnicode_CompareWithASCIIString(reason.get(), "too-many-terms") != 0 &&
                                PyUnicode_CompareWithASCIIString(reason.get(), "recursive-inference") != 0;
    if (may_be_defined || !PyAnySet_Check(own.get()) || PySet_GET_SIZE(own.get()) != 0) return true;
    Ref hooks = Ref::steal(ResolveInScopeOf(self, s, kit::Interned<".__getattr__">(), ctx));
    if (!hooks) return false;
    if (!PyAnySet_Check(hooks.get()) || PySet_GET_SIZE(hooks.get()) == 0) return true;
    // A name defined with a value the engine cannot tell is no missing name.
    // A lookup cut short by a recursion or the budget tells nothing of that:
    // the record merges what every instance is given (`Token.Number = ...`),
    // and another instance may lack it.
    if (reason.get() == Py_None) {
      const int defined = DefinedInScopeOf(self, s, trailer, ctx);
      if (defined != 0) return defined > 0;
    }
    Ref call = Ref::steal(PyUnicode_FromFormat("('%.*s')", static_cast<int>(name.size()), name.data()));
    if (!call) return false;
    Ref values = kit::CallMethod<"_ResolveCall">(self->fEngine, hooks.get(), call.get(), ctx);
    if (!values) return false;
    if (result.get() == Py_None && !(result = Ref::steal(PySet_New(nullptr)))) return false;
    return kit::ForEach(values.get(), [&](PyObject* v) {
      // An Any (a __getattr__ that forwards to getattr(), as typing's
      // aliases do) says nothing of the attribute.
      Ref any = kit::CallMethod<"IsSingleResolvedAny">(self->fTypingSupport, v, Py_False, ctx);
      if (!any) return false;
      const int is_any = PyObject_IsTrue(any.get());
      return is_any >= 0 && (is_any || PySet_Add(result.get(), v) == 0);
    });
  }();
  return ok ? result.release() : nullptr;
}

}  // namespace reasonquirks
