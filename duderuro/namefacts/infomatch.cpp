// Quick questions about info bytes and ";"-joined info lists, answered by
// plain substring tests without unpacking anything: whether a kind prefix
// occurs, whether an info defines a scope, whether it carries more than
// set, get, nonlocal and within-expression markers, and which infos of a
// list begin with given prefixes (the generator MatchingInfo, in
// matchinginfo.py).
#include "duderuro/namefacts/internal.h"
#include "embedded/kMatchingInfoSource.h"

namespace namefacts {

using kit::Ref;

namespace {

// The tuple of the prefixes named, as the module's variables hold them now.
PyObject* PrefixGroup(std::initializer_list<PyObject* const*> prefixes) {
  Ref group = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(prefixes.size())));
  if (!group) return nullptr;
  Py_ssize_t i = 0;
  for (PyObject* const* p : prefixes) PyTuple_SET_ITEM(group.get(), i++, Py_NewRef(*p));
  return group.release();
}

using kit::BytesView;

int Contains(PyObject* ibytes, PyObject* kind) {
  // bytes.__contains__ tries an int first, at the cost of an exception.
  if (PyBytes_CheckExact(ibytes) && PyBytes_CheckExact(kind))
    return BytesView(ibytes).find(BytesView(kind)) != std::string_view::npos;
  const int r = PySequence_Contains(ibytes, kind);
  return r < 0 ? -2 : r;
}

kit::Truth PyInfoContains(PyObject* ibytes, PyObject* kinds) { return TruthOf(InfoContains(ibytes, kinds)); }
kit::Truth PyInfoDefinesScope(PyObject* ibytes) { return TruthOf(InfoDefinesScope(ibytes)); }

kit::Truth InfoContainsEquiv(PyObject* ibytes) {
  const Api& v = Variables();
  Ref group = Ref::steal(PrefixGroup({v.kSetPrefix, v.kGetPrefix, v.kNonlocalPrefix, v.kWithinExprPrefix}));
  const int r = group ? InfoContains(ibytes, group.get()) : -2;
  return {r < 0 ? -1 : !r};
}

PyMethodDef kFunctions[] = {
    kit::Def<"InfoContains", PyInfoContains, "ibytes", "kinds">::Function(
        "Whether ibytes contains a kind prefix; kinds is one bytes prefix or an iterable of them"),
    kit::Def<"InfoDefinesScope", PyInfoDefinesScope, "ibytes">::Function(),
    kit::Def<"InfoContainsEquiv", InfoContainsEquiv, "ibytes">::Function(),
    kit::kEnd,
};

}  // namespace

int InfoContains(PyObject* ibytes, PyObject* kinds) {
  if (PyBytes_Check(kinds)) return Contains(ibytes, kinds);
  Ref it = Ref::steal(PyObject_GetIter(kinds));
  if (!it) return -2;
  while (Ref kind = Ref::steal(PyIter_Next(it.get()))) {
    const int r = Contains(ibytes, kind.get());
    if (r != 0) return r;
  }
  return PyErr_Occurred() ? -2 : 0;
}

int InfoDefinesScope(PyObject* ibytes) {
  const Api& v = Variables();
  Ref group = Ref::steal(PrefixGroup({v.kClassPrefix, v.kFunctionPrefix, v.kMethodPrefix, v.kUnboundMethodPrefix}));
  return group ? InfoContains(ibytes, group.get()) : -2;
}

bool AddInfoMatchFunctions(PyObject* m) {
  if (PyModule_AddFunctions(m, kFunctions) < 0) return false;
  return kit::RunSource(m, kMatchingInfoSource, kMatchingInfoSourceFile);
}

}  // namespace namefacts
