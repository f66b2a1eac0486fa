// Owning and borrowed references to Python objects.
#pragma once

#include <Python.h>

#include <utility>

namespace kit {

// Owns one reference. Null means "no object" (usually: an error is set).
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}

  // Takes over a new reference (the result of most API calls).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed object.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  PyObject* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Hands the reference to the caller (for returning new references).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  // A new reference for the caller, keeping ours.
  PyObject* newref() const noexcept {
    Py_XINCREF(p_);
    return p_;
  }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// Py_None as a new reference.
inline PyObject* NewNone() noexcept { return Py_NewRef(Py_None); }

// Replaces the object a slot owns, releasing the old one last (safe when the
// old object's destructor looks at the slot).
inline void Assign(PyObject*& slot, PyObject* new_ref) noexcept {
  PyObject* old = slot;
  slot = new_ref;
  Py_XDECREF(old);
}

}  // namespace kit
