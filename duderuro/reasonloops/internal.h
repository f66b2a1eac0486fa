// What the sources of duderuro.reasonloops share: the sentinels, the pools
// and the bound classes of other modules.
#pragma once

#include <vector>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "duderuro/reasonloops/reasonloops.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"

namespace reasonloops {

inline constexpr Py_ssize_t kMaxUnusedIterListLength = 100;

// Module-level values (sentinels stored in the module body, after publishing).
extern PyObject* gExhaustedIterValue;
extern PyObject* gNotStartedIterValue;
extern PyObject* gClassAndFunctionKindFilter;
extern PyObject* gFromImportOnly;

extern namefacts::Imports gNamefacts;
extern reasonframe::Imports gReasonframe;
extern textkit::Imports gTextkit;
extern quickpath::Imports gQuickpath;
extern sitememo::Imports gSiteMemo;
extern nestfacts::Imports gNestfacts;

// Finished iterators of one class, reused last in, first out.
class Pool {
 public:
  explicit Pool(PyTypeObject** type) : type_(type) {}
  // The last iterator handed back (a new reference), or null with no error
  // set when the pool is empty.
  PyObject* Take();
  // Keeps a reset iterator while fewer than the limit are kept. An iterator
  // already in the pool raises RuntimeError and is not kept twice.
  bool Give(PyObject* it);
  Py_ssize_t size() const { return static_cast<Py_ssize_t>(items_.size()); }
  bool Holds(PyObject* it) const;
  void Drop();

 private:
  PyTypeObject** type_;
  std::vector<PyObject*> items_;
};

extern Pool gInfoBytesPool;
extern Pool gSingleResolvedPool;
extern Pool gNestFactsPool;

// Typed fields take an object of the class or None: TypeError otherwise.
bool CheckKindFilter(PyObject* o);
bool CheckContext(PyObject* o);

// Python iteration: the next element through GetNext, ending at the end
// value. The classes are final, so GetNext's own implementation is called.
template <class Layout>
PyObject* IterNext(PyObject* o) {
  auto* self = reinterpret_cast<Layout*>(o);
  PyObject* r = self->vtab->GetNext.impl(self);
  if (r == gExhaustedIterValue) {
    Py_DECREF(r);
    return nullptr;
  }
  return r;
}

// The explicit __next__: StopIteration at the end value.
template <class Layout>
PyObject* NextMethod(PyObject* o, PyObject*) {
  PyObject* r = IterNext<Layout>(o);
  if (!r && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
  return r;
}

inline constexpr const char kNextDoc[] =
    "__next__($self, /)\n--\n\nImplement next(self). Calling GetNext() "
    "directly is faster.";

template <class Layout>
constexpr PyMethodDef NextDef() {
  return {"__next__", NextMethod<Layout>, METH_NOARGS | METH_COEXIST, kNextDoc};
}

// The iteration slots of an iterator class.
template <class Layout>
inline PyType_Slot kIterSlots[] = {{Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
                                   {Py_tp_iternext, reinterpret_cast<void*>(IterNext<Layout>)},
                                   {0, nullptr}};

// The None result of an operation called for its effect: released, true;
// false when the operation failed.
inline bool Succeeded(PyObject* result) {
  if (!result) return false;
  Py_DECREF(result);
  return true;
}

// Runs a clean-up (`finish`, false with an error set) after a step that
// gave `ok`, also when the step failed; the step's error is the one kept.
// True when both succeeded.
template <class F>
bool FinishAfter(bool ok, F finish) {
  kit::Ref error = kit::Ref::steal(ok ? nullptr : PyErr_GetRaisedException());
  const bool finished = finish();
  if (ok) return finished;
  if (!finished) PyErr_Clear();
  PyErr_SetRaisedException(error.release());
  return false;
}

extern PyTypeObject* gInfoBytesIterType;
extern PyTypeObject* gSingleResolvedIterType;
extern PyTypeObject* gNestFactsIterType;

// Class set-up and factories, one source per class.
bool MakeInfoBytesIter(PyObject* m);
bool MakeSingleResolvedIter(PyObject* m);
bool MakeNestFactsIter(PyObject* m);

InfoBytesIterObject* InfoBytesIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                   PyObject* engine, PyObject* ctx, PyObject* prefix_filter);
SingleResolvedIterObject* ClearedSingleResolvedIter();
SingleResolvedIterObject* SingleResolvedIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                             PyObject* engine, PyObject* ctx, PyObject* prefix_filter);
SingleResolvedIterObject* SingleResolvedIterForLookupResults(PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                                                             PyObject* prefix_filter);
NestFactsIterObject* NestFactsIter(PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx,
                                   bool include_builtins, bool attrib_resolution, bool leaf_only, bool skip_import_star,
                                   PyObject* fallback_leaf_loc);

}  // namespace reasonloops
