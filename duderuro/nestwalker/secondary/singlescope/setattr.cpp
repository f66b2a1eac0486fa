// Assignments to attributes of other objects (o.a = v): the terms of the
// assigned name go to the scopes of what the object resolves to, the
// instance scope of its class, the class itself or the module.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

namespace {

// Carries the terms recorded for a dotted name such as o.a over to the scopes that hold the
// attribute. ScanForSetAttr cuts the name into object and attribute, resolves the object, keeps
// the members that TargetKind accepts, and adds each term in the scope that ReceivingScope names.
// A member's kind is kept beside it, since it decides both the scope and whether the name goes in
// as an instance attribute. The scan gives 1 when the object resolves to None, -1 with an error,
// and 0 otherwise.
enum class Target { Instance, Class, Module };

// Whether the member is a target, and of which kind (1 yes, 0 no, -1 error).
int TargetKind(Self* self, PyObject* member, Target& kind) {
  Ref instance = kit::CallMethod<"IsInstance">(member, Py_False);
  const int is_instance = instance ? PyObject_IsTrue(instance.get()) : -1;
  if (is_instance < 0) return -1;
  int is_target = is_instance;
  kind = Target::Instance;
  if (!is_target) {
    Ref cls = kit::CallMethod<"IsClass">(member);
    is_target = cls ? PyObject_IsTrue(cls.get()) : -1;
    kind = Target::Class;
  }
  // Only a plain "no" goes on to the module question; an error from IsClass (-1) skips it and is
  // returned below.
  if (is_target == 0) {
    Ref module = kit::CallMethod<"IsModule">(member);
    is_target = module ? PyObject_IsTrue(module.get()) : -1;
    kind = Target::Module;
  }
  if (is_target <= 0) return is_target;
  // The right kind is not enough: AddDerivedFor has the last word on the member's location, and
  // its 0 or -1 becomes the answer here.
  Ref loc = kit::Attr<"loc">(member);
  return loc ? Table(self)->AddDerivedFor(self, loc.get()) : -1;
}

// The receiving scope name of a target and whether it takes instance
// attributes; None when there is none.
Ref ReceivingScope(PyObject* member, Target kind, bool& inst) {
  inst = kind == Target::Instance;
  if (kind == Target::Module) return NamefactsValue<"kModuleScopeName">();
  Ref name = kind == Target::Instance ? kit::CallMethod<"GetClassNameOfInstance">(member)
                                      : kit::CallMethod<"GetDefinedScopeName">(member);
  // A class's own scope name is final, while an instance needs one more step, from the class name
  // to the name of its instance scope. None must leave here, before it is passed on as a class
  // name.
  if (!name || name.get() == Py_None || kind == Target::Class) return name;
  return CallNamefacts<"GetInstanceNameForClass">(name.get());
}

}  // namespace

int ScanForSetAttr(Self* self, PyObject* name, PyObject*, PyObject* parent_ctx) {
  if (kit::gAssertions) {
    const bool dotted = PyUnicode_Check(name) && PyUnicode_FindChar(name, '.', 0, PyUnicode_GET_LENGTH(name), 1) >= 0;
    Ref arg_name = dotted ? CallNamefacts<"IsIndexedArgName">(name) : Ref::borrow(Py_True);
    const int is_arg = arg_name ? PyObject_IsTrue(arg_name.get()) : -1;
    if (is_arg < 0 || !kit::Check(dotted && !is_arg)) return -1;
  }
  // For a.b.c the parts are a, b and c: the attribute is c and the object text, joined again
  // below, is a.b. Dots inside brackets or strings do not split.
  Ref parts = Split(name, ".");
  if (!parts) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(parts.get());
  if (n < 2) return 0;
  Ref attribute = Ref::borrow(PyList_GET_ITEM(parts.get(), n - 1));
  Ref head = Ref::steal(PyList_GetSlice(parts.get(), 0, n - 1));
  Ref dot = head ? Ref::steal(PyUnicode_FromString(".")) : Ref();
  Ref object_text = dot ? Ref::steal(PyUnicode_Join(dot.get(), head.get())) : Ref();
  Ref single = object_text ? CallNamefacts<"IsSingleNameToken">(attribute.get()) : Ref();
  const int is_single = single ? PyObject_IsTrue(single.get()) : -1;
  // A last part that is not a single name token ends the scan with 0, before the cost of resolving
  // the object.
  if (is_single <= 0) return is_single;
  Ref ctx = kit::CallMethod<"SubContext">(parent_ctx);
  Ref resolved = ctx ? Ref::steal(Table(self)->ResolveInThisScope(self, object_text.get(), 1, ctx.get())) : Ref();
  if (!resolved) return -1;
  if (resolved.get() == Py_None) return 1;
  Ref targets = Ref::steal(PyList_New(0));
  if (!targets) return -1;
  // Runs parallel to targets: kinds[i] belongs to item i of the list, so both must grow together.
  // A failed append ends the whole scan, so the two are not read out of step.
  std::vector<Target> kinds;
  const bool listed = kit::ForEach(resolved.get(), [&](PyObject* member) {
    Target kind;
    const int is = TargetKind(self, member, kind);
    if (is < 0) return false;
    if (is) {
      kinds.push_back(kind);
      return PyList_Append(targets.get(), member) == 0;
    }
    return true;
  });
  if (!listed) return -1;
  if (kinds.empty()) return 0;
  Ref names = kit::Attr<"type_equivs">(self->fPrimaryInfo);
  if (!names) return -1;
  // The terms are looked up under the full dotted name, not the attribute alone. A name without an
  // entry is no error: the KeyError is cleared and nothing is added.
  Ref own = Ref::steal(PyObject_GetItem(names.get(), name));
  if (!own) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return 0;
  }
  Ref terms = Split(own.get(), ";");
  if (!terms) return -1;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    PyObject* member = PyList_GET_ITEM(targets.get(), static_cast<Py_ssize_t>(i));
    bool inst = false;
    Ref scope_name = ReceivingScope(member, kinds[i], inst);
    if (!scope_name) return -1;
    // A member without a receiving scope is passed over; the other targets still get the terms.
    if (scope_name.get() == Py_None) continue;
    Ref loc = kit::Attr<"loc">(member);
    Ref scope = loc ? CallNamefacts<"FullyScopedForScopeName">(loc.get(), scope_name.get()) : Ref();
    Ref pair = scope ? Ref::steal(Table(self)->DerivedInfo_(self, scope.get(), ctx.get())) : Ref();
    if (!pair) return -1;
    // Only the first item of a two-item tuple is used; any other result counts as None and skips
    // this target. The pointer is borrowed from pair, which has to outlive the loop below.
    PyObject* derived =
        PyTuple_Check(pair.get()) && PyTuple_GET_SIZE(pair.get()) == 2 ? PyTuple_GET_ITEM(pair.get(), 0) : Py_None;
    if (derived == Py_None) continue;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(terms.get()); ++k) {
      Ref added = Ref::steal(
          Table(self)->AddDerivedInfoForName(self, derived, inst, attribute.get(), PyList_GET_ITEM(terms.get(), k)));
      if (!added) return -1;
    }
  }
  return 0;
}

}  // namespace nestwalker::secondaryscan
