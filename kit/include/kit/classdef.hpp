// A class of a module, made from its layout, its field table and its
// operations: the kit writes the object protocol and pickling.
//
//   using Info = kit::Class<EmbeddedExpInfoObject, InfoFields>;
//   Info::Make(module, {.name = "duderuro.stmtspan._CEmbeddedExpInfo",
//                       .methods = kInfoMethods, .init = ..., .vtable = &kInfoVTable});
//
// New instances get the class's table of virtual operations (when the layout
// has a `vtab`) and None in every object field. A class derived from another
// module's class (`base` given to Make) chains new, traverse, clear and
// dealloc to that class's own, so its instances are a complete base object
// plus the fields of the derived layout.
//
// Pickling, one way for every class: `__reduce__` gives (module._Restore<Name>,
// (state,)) and `__setstate__(state)` sets the state of an existing object. A
// container that may hold itself pickles its state after the object
// (`state_after_new`: (module._Restore<Name>, (), state)), so pickle's memo
// breaks the cycle.
// The state is the field table's (see fields.hpp) unless the class gives its
// own pair of state functions.
#pragma once

#include <Python.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kit/args.hpp"
#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/fields.hpp"
#include "kit/ref.hpp"

namespace kit {

// A class's own state functions, for state that is not a list of fields.
struct StateFunctions {
  PyObject* (*get)(PyObject* self) = nullptr;              // a new tuple
  bool (*set)(PyObject* self, PyObject* state) = nullptr;  // state already checked to be a tuple
};

struct ClassSpec {
  const char* name;                // dotted: "duderuro.stmtspan.CStmtSpan"
  unsigned long flags = 0;         // added to Py_TPFLAGS_DEFAULT (e.g. Py_TPFLAGS_BASETYPE)
  PyMethodDef* methods = nullptr;  // ends with kit::kEnd
  PyGetSetDef* getsets = nullptr;  // computed attributes, ends with a null entry
  initproc init = nullptr;
  const void* vtable = nullptr;        // stored in the class and in every instance
  const PyType_Slot* slots = nullptr;  // further slots (number, mapping, ...), ends with {0, nullptr}
  PyObject* base = nullptr;            // another module's class, or null
  bool pickled = false;                // __reduce__, __setstate__ and module._Restore<Name>
  bool state_after_new = false;        // pickle the state after the object, for containers that may hold themselves
  StateFunctions state{};              // instead of the field table's state
  std::size_t free_list = 0;           // released instances of the class itself kept for reuse, at most this many
  bool hidden = false;                 // not a module attribute: reached only through the module's own makers
};

template <class Layout>
concept HasVTab = requires(Layout* o) {
  o->vtab;
};

// `Tag` tells apart classes of one layout and field table (each keeps its
// own class, table and free list).
template <class Layout, class FieldsT, class Tag = void>
struct Class {
  static inline PyTypeObject* type = nullptr;  // made by Make, kept for the process
  static inline PyTypeObject* base = nullptr;  // another module's class this one derives from
  static inline const void* vtable = nullptr;
  static inline StateFunctions state{};
  static inline PyObject* restorer = nullptr;  // module._Restore<Name>
  static inline bool state_after_new = false;
  static inline std::size_t free_limit = 0;  // bounded free list of released instances of `type` itself
  static inline std::vector<PyObject*> free_objects;

  static std::size_t free_count() { return free_objects.size(); }

  static Layout* Of(PyObject* o) { return reinterpret_cast<Layout*>(o); }

  static PyObject* New(PyTypeObject* t, PyObject* args, PyObject* kwds) {
    PyObject* o = Reuse(t);
    if (!o) o = base ? base->tp_new(t, args, kwds) : t->tp_alloc(t, 0);
    if (!o) return nullptr;
    Layout* self = Of(o);
    if constexpr (HasVTab<Layout>) {
      self->vtab = static_cast<decltype(self->vtab)>(vtable);
    }
    FieldsT::Init(self);
    return o;
  }

  static int Traverse(PyObject* o, visitproc visit, void* arg) {
    if (base) {
      if (base->tp_traverse) {
        if (int r = base->tp_traverse(o, visit, arg)) return r;
      }
    } else {
      Py_VISIT(Py_TYPE(o));
    }
    return FieldsT::Traverse(Of(o), visit, arg);
  }

  static int Clear(PyObject* o) {
    if (base && base->tp_clear) base->tp_clear(o);
    FieldsT::Clear(Of(o));
    return 0;
  }

  static void Dealloc(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    if (t->tp_finalize && PyObject_CallFinalizerFromDealloc(o) < 0) return;  // resurrected
    if (PyType_IS_GC(t)) PyObject_GC_UnTrack(o);
    if (t->tp_weaklistoffset) PyObject_ClearWeakRefs(o);
    FieldsT::Release(Of(o));
    if (base) {
      base->tp_dealloc(o);
      return;
    }
    if (t == type && free_objects.size() < free_limit) {
      free_objects.push_back(o);
    } else {
      t->tp_free(o);
    }
    Py_DECREF(t);
  }

  // A released instance of the class itself, zeroed and made new (tracked
  // when the class is collected); null when there is none.
  static PyObject* Reuse(PyTypeObject* t) {
    if (t != type || free_objects.empty()) return nullptr;
    PyObject* o = free_objects.back();
    free_objects.pop_back();
    std::memset(reinterpret_cast<char*>(o) + sizeof(PyObject), 0, sizeof(Layout) - sizeof(PyObject));
    PyObject_Init(o, t);
    if (PyType_IS_GC(t)) PyObject_GC_Track(o);
    return o;
  }

  // --- Pickling -------------------------------------------------------------------

  static PyObject* GetState(PyObject* o) { return state.get ? state.get(o) : FieldsT::State(Of(o)); }

  static bool SetState(PyObject* o, PyObject* s) {
    if (!state.set) return FieldsT::Restore(Of(o), s);
    if (!ExpectType(s, &PyTuple_Type, false)) return false;
    Ref hold = Ref::borrow(s);
    return state.set(o, s);
  }

  static PyObject* Reduce(PyObject* o, PyObject*) {
    Ref s = Ref::steal(GetState(o));
    if (!s) return nullptr;
    if (state_after_new) return Py_BuildValue("(O()O)", restorer, s.get());
    return Py_BuildValue("(O(O))", restorer, s.get());
  }

  static PyObject* SetStateMethod(PyObject* o, PyObject* s) {
    if (!SetState(o, s)) return nullptr;
    Py_RETURN_NONE;
  }

  // _Restore<Name>(state): a restored object; _Restore<Name>(): an empty one,
  // whose state pickle sets afterwards.
  static PyObject* Restore(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs > 1) {
      RaiseArgCount(restorer_name().c_str(), 0, 1, nargs);
      return nullptr;
    }
    Ref o = Ref::steal(type->tp_new(type, EmptyTuple(), nullptr));
    if (!o || (nargs == 1 && !SetState(o.get(), args[0]))) return nullptr;
    return o.release();
  }

  // Makes the class, adds it (and its restore function) to the module.
  static bool Make(PyObject* module, const ClassSpec& spec) {
    base = spec.base ? reinterpret_cast<PyTypeObject*>(spec.base) : nullptr;
    vtable = spec.vtable;
    state = spec.state;
    state_after_new = spec.state_after_new;
    free_limit = spec.base ? 0 : spec.free_list;  // a derived instance's memory belongs to its base

    static std::vector<PyMethodDef> methods;
    methods.clear();
    for (PyMethodDef* m = spec.methods; m && m->ml_name; ++m) methods.push_back(*m);
    if (spec.pickled) {
      methods.push_back({"__reduce__", &Reduce, METH_NOARGS, nullptr});
      methods.push_back({"__setstate__", &SetStateMethod, METH_O, nullptr});
    }
    methods.push_back({nullptr, nullptr, 0, nullptr});

    const bool gc = base ? PyType_IS_GC(base) : hasVisited();
    std::vector<PyType_Slot> slots = {
        {Py_tp_new, reinterpret_cast<void*>(&New)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&Dealloc)},
        {Py_tp_methods, methods.data()},
        {Py_tp_members, FieldsT::Members()},
    };
    if (gc) {
      slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&Traverse)});
      slots.push_back({Py_tp_clear, reinterpret_cast<void*>(&Clear)});
    }
    if (spec.init) slots.push_back({Py_tp_init, reinterpret_cast<void*>(spec.init)});
    if (spec.getsets) {
      slots.push_back({Py_tp_getset, spec.getsets});
    } else if constexpr (FieldsT::kHasGetSets) {
      slots.push_back({Py_tp_getset, FieldsT::GetSets()});
    }
    for (const PyType_Slot* s = spec.slots; s && s->slot; ++s) slots.push_back(*s);
    slots.push_back({0, nullptr});

    PyType_Spec ts = {spec.name, static_cast<int>(sizeof(Layout)), 0,
                      static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | spec.flags | (gc ? Py_TPFLAGS_HAVE_GC : 0)),
                      slots.data()};
    type = spec.hidden ? MakeHiddenClass(module, ts, spec.base, spec.vtable)
                       : MakeClass(module, ts, spec.base, spec.vtable);
    if (!type) return false;
    return !spec.pickled || MakeRestorer(module, spec.name);
  }

 private:
  static constexpr bool hasVisited() { return FieldsT::kVisitedCount > 0; }

  static PyObject* EmptyTuple() {
    static PyObject* empty = PyTuple_New(0);
    return empty;
  }

  static std::string& restorer_name() {
    static std::string name;
    return name;
  }

  static bool MakeRestorer(PyObject* module, std::string_view dotted) {
    std::string_view short_name = dotted.substr(dotted.rfind('.') + 1);
    while (!short_name.empty() && short_name.front() == '_') short_name.remove_prefix(1);
    restorer_name() = "_Restore" + std::string(short_name);
    static PyMethodDef def = {nullptr, CFunc(&Restore), METH_FASTCALL, nullptr};
    def.ml_name = restorer_name().c_str();
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return false;
    Ref f = Ref::steal(PyCFunction_NewEx(&def, nullptr, module_name.get()));
    if (!f || PyModule_AddObjectRef(module, def.ml_name, f.get()) < 0) return false;
    Assign(restorer, f.release());
    return true;
  }
};

}  // namespace kit
