// The module's kind filter of class, function, method and unbound-method
// infos, made from namefacts' prefixes.
#include <iterator>

#include "duderuro/applyreason/internal.h"

namespace applyreason {

PyObject* NewClassOrDefInfoOnly() {
  const namefacts::Api& nf = gNamefacts.api;
  PyObject* prefixes[] = {*nf.kClassPrefix, *nf.kFunctionPrefix, *nf.kMethodPrefix, *nf.kUnboundMethodPrefix};
  kit::Ref args = kit::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(std::size(prefixes))));
  if (!args) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args.get()); ++i) PyTuple_SET_ITEM(args.get(), i, Py_NewRef(prefixes[i]));
  return PyObject_Call(reinterpret_cast<PyObject*>(gNamefacts.kindFilter.type), args.get(), nullptr);
}

}  // namespace applyreason
