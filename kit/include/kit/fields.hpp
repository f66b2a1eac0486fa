// One field table per class. From it the kit builds the member definitions,
// the object protocol (new, traverse, clear, dealloc) and the pickled state,
// so that a class is its field table plus its operations.
//
//   using InfoFields = kit::Fields<EmbeddedExpInfoObject,
//       kit::Field<"fAllToks", &EmbeddedExpInfoObject::fAllToks, kit::kData | kit::kVisited, &PyTuple_Type>,
//       ...>;
//
// A field: its Python name, its member, its flags (kReadOnly, kVisited: the
// collector visits it and clear resets it to None, kPickled: part of the
// state, kHidden: no Python attribute) and, for object fields, the class it
// holds (checked when set from Python or restored; None always passes).
// Object fields start as None.
//
// The pickled state is the tuple of the pickled fields in the byte order of
// their names, restored field by field with the same checks.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "kit/convert.hpp"
#include "kit/errors.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"

namespace kit {

enum FieldFlags : unsigned {
  kReadOnly = 1u << 0,
  kVisited = 1u << 1,
  kPickled = 1u << 2,
  kHidden = 1u << 3,
};
// The usual field: read-only from Python and pickled.
inline constexpr unsigned kData = kReadOnly | kPickled;

template <class T>
struct FieldTraits;
template <class Owner, class V>
struct FieldTraits<V Owner::*> {
  using owner = Owner;
  using value = V;
};

// The class an object field holds: nullptr (any object), a class, or where a
// class made at set-up is kept.
template <auto Type>
PyTypeObject* FieldClass() {
  if constexpr (std::is_same_v<decltype(Type), std::nullptr_t>) {
    return nullptr;
  } else if constexpr (std::is_same_v<decltype(Type), PyTypeObject*>) {
    return Type;
  } else {
    return *Type;
  }
}

template <class V>
constexpr int MemberType() {
  if constexpr (std::is_same_v<V, PyObject*>)
    return Py_T_OBJECT_EX;
  else if constexpr (std::is_same_v<V, bool>)
    return Py_T_BOOL;
  else if constexpr (std::is_same_v<V, signed char>)
    return Py_T_BYTE;
  else if constexpr (std::is_same_v<V, unsigned char>)
    return Py_T_UBYTE;
  else if constexpr (std::is_same_v<V, short>)
    return Py_T_SHORT;
  else if constexpr (std::is_same_v<V, unsigned short>)
    return Py_T_USHORT;
  else if constexpr (std::is_same_v<V, int>)
    return Py_T_INT;
  else if constexpr (std::is_same_v<V, unsigned int>)
    return Py_T_UINT;
  else if constexpr (std::is_same_v<V, Py_ssize_t>)
    return Py_T_PYSSIZET;
  else if constexpr (std::is_same_v<V, long long>)
    return Py_T_LONGLONG;
  else if constexpr (std::is_same_v<V, unsigned long long>)
    return Py_T_ULONGLONG;
  else if constexpr (std::is_same_v<V, double>)
    return Py_T_DOUBLE;
  else
    static_assert(sizeof(V) == 0, "no member type for this field");
}

template <FixedString Name, auto Member, unsigned Flags = kData, auto Type = nullptr>
struct Field {
  using owner = typename FieldTraits<decltype(Member)>::owner;
  using value = typename FieldTraits<decltype(Member)>::value;
  static constexpr bool kObject = std::is_same_v<value, PyObject*>;
  static constexpr unsigned kFlags = Flags;
  static_assert(kObject || !(Flags & kVisited), "only object fields are visited");
  static_assert(kObject || std::is_same_v<decltype(Type), std::nullptr_t>, "only object fields hold a class");

  static constexpr const char* name() { return Name.c_str(); }
  static value& of(void* self) { return static_cast<owner*>(self)->*Member; }
  static PyTypeObject* cls() { return FieldClass<Type>(); }
  // A typed object field set from Python needs a setter for its check.
  static constexpr bool kNeedsSetter =
      kObject && !(Flags & (kReadOnly | kHidden)) && !std::is_same_v<decltype(Type), std::nullptr_t>;

  static std::size_t offset() {
    alignas(owner) static char probe[sizeof(owner)];
    auto* o = reinterpret_cast<owner*>(probe);
    return static_cast<std::size_t>(reinterpret_cast<char*>(&(o->*Member)) - probe);
  }

  // Stores `v` with the checks of a set from Python.
  static bool Set(void* self, PyObject* v) {
    if constexpr (kObject) {
      if (!ConvertType(v, cls())) return false;
      Assign(of(self), Py_NewRef(v));
      return true;
    } else {
      return Convert<value>::FromPy(v, of(self));
    }
  }

  static PyObject* Get(void* self) {
    if constexpr (kObject) {
      return Py_NewRef(of(self));
    } else {
      return Convert<value>::ToPy(of(self));
    }
  }

  // Restoring from a state checks the class with "Expected %s, got %.200s".
  static bool Restore(void* self, PyObject* v) {
    if constexpr (kObject) {
      if (cls() && !ExpectType(v, cls())) return false;
      Assign(of(self), Py_NewRef(v));
      return true;
    } else {
      return Convert<value>::FromPy(v, of(self));
    }
  }
};

template <class Owner, class... F>
struct Fields {
  static constexpr std::size_t kCount = sizeof...(F);

  // Object fields to None (a new instance).
  static void Init([[maybe_unused]] Owner* self) {
    (
        [&] {
          if constexpr (F::kObject) F::of(self) = Py_NewRef(Py_None);
        }(),
        ...);
  }

  static int Traverse([[maybe_unused]] Owner* self, [[maybe_unused]] visitproc visit, [[maybe_unused]] void* arg) {
    int r = 0;
    (
        [&] {
          if constexpr (F::kFlags & kVisited) {
            if (!r && F::of(self)) r = visit(F::of(self), arg);
          }
        }(),
        ...);
    return r;
  }

  static void Clear([[maybe_unused]] Owner* self) {
    (
        [&] {
          if constexpr (F::kFlags & kVisited) Assign(F::of(self), Py_NewRef(Py_None));
        }(),
        ...);
  }

  // Releases every object field (dealloc).
  static void Release([[maybe_unused]] Owner* self) {
    (
        [&] {
          if constexpr (F::kObject) Py_CLEAR(F::of(self));
        }(),
        ...);
  }

  static PyMemberDef* Members() {
    static PyMemberDef defs[kCount + 1] = {};
    static bool made = false;
    if (!made) {
      [[maybe_unused]] std::size_t n = 0;
      (
          [&] {
            if constexpr (!(F::kFlags & kHidden) && !F::kNeedsSetter) {
              defs[n++] = {F::name(), MemberType<typename F::value>(), static_cast<Py_ssize_t>(F::offset()),
                           (F::kFlags & kReadOnly) ? Py_READONLY : 0, nullptr};
            }
          }(),
          ...);
      made = true;
    }
    return defs;
  }

  static PyGetSetDef* GetSets() {
    static PyGetSetDef defs[kCount + 1] = {};
    static bool made = false;
    if (!made) {
      [[maybe_unused]] std::size_t n = 0;
      (
          [&] {
            if constexpr (F::kNeedsSetter) {
              defs[n++] = {F::name(), &GetField<F>, &SetField<F>, nullptr, nullptr};
            }
          }(),
          ...);
      made = true;
    }
    return defs;
  }

  static constexpr bool kHasGetSets = (F::kNeedsSetter || ...);
  static constexpr std::size_t kVisitedCount = ((F::kFlags & kVisited ? 1 : 0) + ... + 0);

  // --- The pickled state --------------------------------------------------------

  static constexpr std::size_t kPickledCount = ((F::kFlags & kPickled ? 1 : 0) + ... + 0);

  struct StateSlot {
    const char* name;
    PyObject* (*get)(void*);
    bool (*restore)(void*, PyObject*);
  };

  // The pickled fields in the byte order of their names.
  static const std::array<StateSlot, kPickledCount>& StateOrder() {
    static const std::array<StateSlot, kPickledCount> order = [] {
      std::array<StateSlot, kPickledCount> slots{};
      [[maybe_unused]] std::size_t n = 0;
      (
          [&] {
            if constexpr (F::kFlags & kPickled) slots[n++] = {F::name(), &F::Get, &F::Restore};
          }(),
          ...);
      std::sort(slots.begin(), slots.end(),
                [](const StateSlot& a, const StateSlot& b) { return std::strcmp(a.name, b.name) < 0; });
      return slots;
    }();
    return order;
  }

  static PyObject* State(Owner* self) {
    const auto& order = StateOrder();
    Ref state = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(order.size())));
    if (!state) return nullptr;
    for (std::size_t k = 0; k < order.size(); ++k) {
      PyObject* v = order[k].get(self);
      if (!v) return nullptr;
      PyTuple_SET_ITEM(state.get(), static_cast<Py_ssize_t>(k), v);
    }
    return state.release();
  }

  static bool Restore(Owner* self, PyObject* state) {
    const auto& order = StateOrder();
    if (!ExpectType(state, &PyTuple_Type, false)) return false;
    if (PyTuple_GET_SIZE(state) != static_cast<Py_ssize_t>(order.size())) {
      PyErr_Format(PyExc_ValueError, "a state of %zd fields was expected, got %zd",
                   static_cast<Py_ssize_t>(order.size()), PyTuple_GET_SIZE(state));
      return false;
    }
    Ref hold = Ref::borrow(state);  // a field's restore may run code that drops the caller's reference
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (!order[k].restore(self, PyTuple_GET_ITEM(state, static_cast<Py_ssize_t>(k)))) return false;
    }
    return true;
  }

 private:
  template <class Fd>
  static PyObject* GetField(PyObject* self, void*) {
    return Fd::Get(self);
  }
  template <class Fd>
  static int SetField(PyObject* self, PyObject* v, void*) {
    return Fd::Set(self, v ? v : Py_None) ? 0 : -1;
  }
};

}  // namespace kit
