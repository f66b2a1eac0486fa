// CNonNestedSearch: a byte search at bracket level 0 outside string literals
// over bytes or the UTF-8 form of a str (the search itself is in
// quickpath.h).
#include "internal.h"

namespace quickpath {
namespace {

using Self = NonNestedSearchObject;

tNonNestedStruct* GetState(Self* self) { return &self->fState; }

const NonNestedSearchVTable kVTable = {.GetState = GetState};

// A new search searches nothing.
using BaseFields =
    kit::Fields<Self,  //
                kit::Field<"fBytes", &Self::fBytes, kit::kHidden>, kit::Field<"fStr", &Self::fStr, kit::kHidden>>;
struct Fields : BaseFields {
  static void Init(Self* self) {
    BaseFields::Init(self);
    self->fState = tNonNestedStruct{nullptr, "", 0, 0, 0, 0, 0};
  }
};
using Search = kit::Class<Self, Fields>;

// Takes no arguments.
PyObject* New(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
    kit::RaiseArgCount("CNonNestedSearch", 0, 0, PyTuple_GET_SIZE(args));
    return nullptr;
  }
  return Search::New(type, args, kwds);
}

const PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(New)},
    {0, nullptr},
};

// --- Python-visible methods ----------------------------------------------------

// Whether [start, end] lies in the searched bytes (or UTF-8 form); true when
// nothing is searched, false with an error set when the form cannot be had.
bool InSearchedText(Self* self, Py_ssize_t start, Py_ssize_t end) {
  Py_ssize_t size = 0;
  if (self->fBytes != Py_None) {
    size = PyBytes_GET_SIZE(self->fBytes);
  } else if (self->fStr != Py_None) {
    const std::optional<std::string_view> text = kit::Utf8View(self->fStr);
    if (!text) return false;
    size = static_cast<Py_ssize_t>(text->size());
  } else {
    return true;
  }
  return start >= 0 && start <= size && end >= 0 && end <= size;
}

// The native face trusts its positions when assertions are off and leaves the
// state of a failed call pointing into the text it held before. From Python a
// refused call, or positions outside the text, leave the search cleared.
int InitWithMethod(Self* self, PyObject* to_search, kit::Typed<&PyBytes_Type> to_find_bytes, Py_ssize_t start,
                   Py_ssize_t end) {
  const bool made = NonNestedSearchInitWith(self, to_search, to_find_bytes, start, end) == 0;
  if (made && InSearchedText(self, start, end)) return 0;
  if (made && !PyErr_Occurred()) kit::IndexOutOfRange();
  PyObject* exc = PyErr_GetRaisedException();
  NonNestedSearchClear(self);
  PyErr_SetRaisedException(exc);
  return -1;
}

// -1 (nothing more found) is a result; a failure (-2) becomes -1 with the
// exception set.
Py_ssize_t FindNextMethod(Self* self) {
  const Py_ssize_t r = NonNestedSearchFindNext(self, FindStringEndNonNested);
  return r == -2 ? -1 : r;
}

void ClearMethod(Self* self) { NonNestedSearchClear(self); }

PyMethodDef kMethods[] = {
    kit::Def<"InitWith", InitWithMethod, "to_search", "to_find_bytes", "start", "end">::Method(),
    kit::Def<"FindNext", FindNextMethod>::Method(),
    kit::Def<"Clear", ClearMethod>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeNonNestedSearchClass(PyObject* module) {
  return Search::Make(module, {.name = "duderuro._quickpath.CNonNestedSearch",
                               .flags = Py_TPFLAGS_BASETYPE,
                               .methods = kMethods,
                               .vtable = &kVTable,
                               .slots = kSlots});
}

}  // namespace quickpath
