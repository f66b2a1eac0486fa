// The fronts through which inference modules turn what they found into
// resolved symbols: iterators over compound info bytes and over lookup
// results, and the reduction of a resolved set.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

// Whether an entry of the lookup results names where the name is defined;
// an entry is a tuple (None gives the runtime's subscript error).
int Defined(PyObject* entry) {
  if (entry != Py_None && !kit::ExpectType(entry, &PyTuple_Type, false, kit::Match::Subclass)) return -1;
  Ref key = Ref::steal(PyLong_FromLong(0));
  // An empty tuple fails here with the runtime's IndexError, so the answer is -1 and not 0.
  Ref first = key ? Ref::steal(PyObject_GetItem(entry, key.get())) : Ref();
  if (!first) return -1;
  return first.get() != Py_None ? 1 : 0;
}

}  // namespace

PyObject* SingleResolvedIter(DeducerObject* base, PyObject* compound_ibytes, PyObject* default_loc,
                             PyObject* default_scope, const SingleResolvedIterArgs* opt) {
  Self* self = Engine(base);
  // Gives a context made for this call an owner; ctx is a bare pointer, so hold has to stay in
  // scope until the return.
  Ref hold;
  PyObject* ctx = ContextOrNew(self, kit::OptionalOr<1>(opt, Py_None), hold);
  if (!ctx) return nullptr;
  // Text and bytes are both brought to UTF-8 bytes here, and a failed conversion returns null
  // before the iterator is built.
  Ref ibytes = Ref::steal(textkit::gApi.AsUtf8(compound_ibytes, nullptr));
  if (!ibytes) return nullptr;
  return reinterpret_cast<PyObject*>(gReasonloops.api.SingleResolvedIter(ibytes.get(), default_loc, default_scope,
                                                                         reinterpret_cast<PyObject*>(self), ctx,
                                                                         kit::OptionalOr<0>(opt, Py_None)));
}

PyObject* SingleIterFromLookupResults(DeducerObject* base, PyObject* lookup_results, const IterFromLookupArgs* opt) {
  Self* self = Engine(base);
  Ref hold;
  PyObject* ctx = ContextOrNew(self, kit::OptionalOr<1>(opt, Py_None), hold);
  if (!ctx) return nullptr;
  // With the check on, which is the default, lookup_results is walked here and handed on again
  // below, so it must bear being iterated twice.
  if (kit::OptionalOr<2>(opt, true)) {
    bool any = false;
    const bool walked = kit::ForEach(lookup_results, [&](PyObject* entry) {
      const int defined = Defined(entry);
      any = defined == 1;
      // Goes on only past undefined entries: answers 0, 0, 1 stop at the third with any set, and
      // -1 stops with any clear.
      return defined == 0;
    });
    // A walk cut short by a defined entry also counts as not walked; only a pending exception
    // tells a failure apart.
    if (!walked && PyErr_Occurred()) return nullptr;
    // Empty results end here too, as no entry ever set any.
    if (!any) return reinterpret_cast<PyObject*>(gReasonloops.api.ClearedSingleResolvedIter());
  }
  Ref filter = Ref::borrow(kit::OptionalOr<0>(opt, Py_None));
  // None and a ready filter pass unchanged; any other value is spread into constructor arguments,
  // so ('C', 'N') becomes a call with two arguments.
  if (filter.get() != Py_None && !PyObject_TypeCheck(filter.get(), gNamefacts.kindFilter.type)) {
    Ref kinds = Ref::steal(PySequence_Tuple(filter.get()));
    if (!kinds) return nullptr;
    filter = Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(gNamefacts.kindFilter.type), kinds.get(), nullptr));
    if (!filter) return nullptr;
  }
  return reinterpret_cast<PyObject*>(gReasonloops.api.SingleResolvedIterForLookupResults(
      lookup_results, reinterpret_cast<PyObject*>(self), ctx, filter.get()));
}

PyObject* ReduceResolved(DeducerObject* base, PyObject* resolved, const ReduceResolvedArgs* opt) {
  Self* self = Engine(base);
  Ref hold;
  PyObject* ctx = ContextOrNew(self, kit::OptionalOr<2>(opt, Py_None), hold);
  if (!ctx) return nullptr;
  const bool keep_any = kit::OptionalOr<0>(opt, false);
  const bool keep_hints = kit::OptionalOr<1>(opt, false);
  // The callee takes keep_hints before keep_any, the reverse of their order in opt; both are
  // bools, so the compiler would accept a swap silently.
  return gCanonicalize.ReduceResolved(reinterpret_cast<PyObject*>(self), keep_hints, keep_any, resolved, ctx);
}

}  // namespace deducer::engine
