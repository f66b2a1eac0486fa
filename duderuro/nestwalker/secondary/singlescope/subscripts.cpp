// Item assignments x[k] = v taken as calls x.__setitem__(k, v): the
// __setitem__ methods of a generic container bind its type variables from
// the index and the value.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

// Binds the type variables of a generic container from an item assignment, by treating x[k] = v as
// a call of x.__setitem__ with the info of k and v. Cheap checks on the text come first, then the
// object, its details and its __setitem__ methods are resolved, and last each method is processed
// with the two argument infos. The result is 0 when done or when there is nothing to bind, 1 when
// a needed resolution gives None or the details are missing because time ran out, and -1 with an
// error.
int ScanSubscriptTarget(Self* self, PyObject* name, PyObject* compound_ibytes, PyObject* parent_ctx) {
  if (kit::gAssertions) {
    const Py_ssize_t len = PyUnicode_Check(name) ? PyUnicode_GET_LENGTH(name) : 0;
    if (!kit::Check(len > 0 && PyUnicode_READ_CHAR(name, len - 1) == ']')) return -1;
  }
  Ref parts = CallNamefacts<"SplitTrailers">(name);
  if (!parts) return -1;
  if (parts.get() == Py_None) return 0;
  const Py_ssize_t n = PyObject_Length(parts.get());
  if (n < 0) return -1;
  if (n < 2) return 0;
  Ref last = Ref::steal(PySequence_GetItem(parts.get(), n - 1));
  if (!last || !kit::ExpectType(last.get(), &PyUnicode_Type, false)) return -1;
  const Py_ssize_t len = PyUnicode_GET_LENGTH(last.get());
  // The shortest text accepted is three characters, such as [k]; an empty pair of brackets has no
  // index to take a type from.
  if (len < 3 || PyUnicode_READ_CHAR(last.get(), 0) != '[' || PyUnicode_READ_CHAR(last.get(), len - 1) != ']') return 0;
  // Just one trailer after the object is handled, so exactly two parts go on from here.
  if (n > 2) return 0;
  Ref primary_loc = kit::Attr<"loc">(self->fPrimaryInfo);
  const int wanted = primary_loc ? Table(self)->AddDerivedFor(self, primary_loc.get()) : -1;
  if (wanted <= 0) return wanted;
  Ref colon = Ref::steal(PyUnicode_FromString(":"));
  Ref one = colon ? Ref::steal(PyLong_FromLong(1)) : Ref();
  Ref minus_one = one ? Ref::steal(PyLong_FromLong(-1)) : Ref();
  // The search starts at 1, past the opening bracket. In [1:2] the colon is found at 2, which
  // marks a slice and ends the scan with 0.
  Ref at = minus_one ? CallNamefacts<"NonNestedFind">(last.get(), colon.get(), one.get(), minus_one.get()) : Ref();
  // -2 stands for a failed call, because -1 is the normal answer for no colon. PyLong_AsSsize_t
  // also gives -1 on failure, so only the error indicator tells those two apart.
  const Py_ssize_t slice = at ? PyLong_AsSsize_t(at.get()) : -2;
  if (slice == -2 || (slice == -1 && PyErr_Occurred())) return -1;
  if (slice >= 0) return 0;
  Ref ctx = kit::CallMethod<"SubContext">(parent_ctx);
  Ref object_text = ctx ? Ref::steal(PySequence_GetItem(parts.get(), 0)) : Ref();
  Ref object = object_text ? Ref::steal(Table(self)->ResolveInThisScope(self, object_text.get(), 1, ctx.get())) : Ref();
  if (!object) return -1;
  if (object.get() == Py_None) return 1;
  Ref details = DetailsOfInstances(self, object.get(), ctx.get());
  if (!details) return -1;
  // Missing details have two meanings: 1 if the context ran out of time, 0 if the object simply
  // has none.
  if (details.get() == Py_None) return Truth(kit::CallMethod<"OutOfTime">(ctx.get()));
  Ref method_text = Ref::steal(PyUnicode_FromFormat("%U.__setitem__", object_text.get()));
  Ref methods =
      method_text ? Ref::steal(Table(self)->ResolveInThisScope(self, method_text.get(), 0, ctx.get())) : Ref();
  if (!methods) return -1;
  if (methods.get() == Py_None) return 1;
  const Py_ssize_t n_methods = PyObject_Length(methods.get());
  if (n_methods <= 0) return n_methods < 0 ? -1 : 0;
  // The list serves only as a gate: when it is empty no method can bind a type variable and the
  // index need not be resolved. The walk at the end goes over methods, not over this list.
  Ref typevar_methods = Ref::steal(Table(self)->GetTypevarMethodList(self, methods.get(), ctx.get()));
  if (!typevar_methods) return -1;
  const Py_ssize_t n_typevar = PyObject_Length(typevar_methods.get());
  if (n_typevar <= 0) return n_typevar < 0 ? -1 : 0;
  // The primary record's texts may carry blanks inside the brackets.
  Ref inner = Ref::steal(PyUnicode_Substring(last.get(), 1, len - 1));
  Ref index_text = inner ? kit::CallMethod<"strip">(inner.get()) : Ref();
  Ref index_info =
      index_text ? Ref::steal(Table(self)->GetInfoBytesForResolvedArgText(self, index_text.get(), ctx.get())) : Ref();
  if (!index_info) return -1;
  if (index_info.get() == Py_None) return 1;
  Ref arg_infos = Ref::steal(PyList_New(2));
  if (!arg_infos) return -1;
  // The order is that of __setitem__(k, v): index first, value second. PyList_SET_ITEM takes over
  // a reference, so the index info is released into the list, while the caller's compound_ibytes
  // needs a new one.
  PyList_SET_ITEM(arg_infos.get(), 0, index_info.release());
  PyList_SET_ITEM(arg_infos.get(), 1, Py_NewRef(compound_ibytes));
  const bool walked = kit::ForEach(methods.get(), [&](PyObject* method) {
    Ref done = Ref::steal(Table(self)->ProcessSingleCalledTypevarMethod(self, object_text.get(), details.get(), method,
                                                                        arg_infos.get(), ctx.get()));
    // The returned object is dropped; only a null result stops the walk and makes the scan fail.
    return static_cast<bool>(done);
  });
  return walked ? 0 : -1;
}

}  // namespace nestwalker::secondaryscan
