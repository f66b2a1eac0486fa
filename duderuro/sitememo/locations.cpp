// The memo's questions about single locations: where the builtins, typing
// and types modules live and whether a file belongs to one of them; primary
// and secondary locations; stubs, the standard library and site-packages;
// and the configured interpreter's version. Each answer of the analysis
// factory is kept until the memo is cleared, except where a question is
// asked again by rule (no module found yet, a None answer).
#include "duderuro/sitememo/internal.h"

namespace sitememo {

using kit::Ref;

namespace memo {

// --- Shared helpers -------------------------------------------------------------------------

bool HasFactory(Memo* self) { return self->fAnalysisFactory != Py_None; }

PyObject* Cached(PyObject* cache, PyObject* key) {
  if (!kit::ExpectType(cache, &PyDict_Type, false)) return nullptr;
  PyObject* value = PyDict_GetItemWithError(cache, key);
  if (value) return Py_NewRef(value);
  return PyErr_Occurred() ? nullptr : kit::NewNone();
}

bool Store(PyObject* cache, PyObject* key, PyObject* value) {
  return kit::ExpectType(cache, &PyDict_Type, false) && PyDict_SetItem(cache, key, value) == 0;
}

// The location's URL, a str ("endswith" and the like are asked of it).
PyObject* UrlOf(PyObject* loc, const char* method) {
  Ref url = Ref::steal(PyObject_GetAttr(loc, kit::Interned<"fUrl">()));
  if (!url) return nullptr;
  if (url.get() == Py_None) {
    kit::NoneHasNo(method);
    return nullptr;
  }
  return kit::ExpectType(url.get(), &PyUnicode_Type, false) ? url.release() : nullptr;
}

namespace {

int UrlEndsWith(PyObject* loc, PyObject* suffix) {
  Ref url = Ref::steal(UrlOf(loc, "endswith"));
  if (!url) return -2;
  const Py_ssize_t r = PyUnicode_Tailmatch(url.get(), suffix, 0, PY_SSIZE_T_MAX, 1);
  return r < 0 ? -2 : static_cast<int>(r);
}

PyObject* Suffix(const char* text) { return PyUnicode_InternFromString(text); }

// `loc` in the set `*field`, fetched first while it is None; false while
// the factory knows none.
int IsMember(Memo* self, PyObject* Memo::*field, PyObject* (*fetch)(Memo*), PyObject* loc) {
  if (self->*field == Py_None) {
    Ref done = Ref::steal(fetch(self));
    if (!done) return -2;
  }
  PyObject* set = self->*field;
  if (set == Py_None) return 0;
  if (!kit::ExpectType(set, &PySet_Type, false)) return -2;
  const int r = PySet_Contains(set, loc);
  return r < 0 ? -2 : r;
}

// `*field`, fetched first while it is None.
PyObject* Fetched(Memo* self, PyObject* Memo::*field, PyObject* (*fetch)(Memo*)) {
  if (self->*field == Py_None) {
    Ref done = Ref::steal(fetch(self));
    if (!done) return nullptr;
  }
  return Py_NewRef(self->*field);
}

// The locations a factory answer holds: how many (the answer must have a
// length), the first, and all of them as a set.
struct Located {
  Py_ssize_t count = 0;
  Ref first;
  Ref all;
};

bool Locate(PyObject* answer, Located& out) {
  out.count = answer ? PyObject_Length(answer) : -1;
  if (out.count <= 0) return out.count == 0;
  out.first = Ref::steal(PySequence_GetItem(answer, 0));
  out.all = out.first ? Ref::steal(PySet_New(answer)) : Ref();
  return static_cast<bool>(out.all);
}

PyObject* FetchBuiltin(Memo* self) { return VTableOf(self)->FetchBuiltinLocs(self); }
PyObject* FetchTyping(Memo* self) { return VTableOf(self)->FetchTypingLocs(self); }
PyObject* FetchTypes(Memo* self) { return VTableOf(self)->FetchTypesLocs(self); }

// The truth of the factory's answer to `question` about `loc`, kept in
// `cache`; false without a factory (nothing kept).
int AskedTruth(Memo* self, PyObject* cache, PyObject* question, PyObject* loc) {
  Ref cached = Ref::steal(Cached(cache, loc));
  if (!cached) return -2;
  if (cached.get() != Py_None) {
    const int r = PyObject_IsTrue(cached.get());
    return r < 0 ? -2 : r;
  }
  if (!HasFactory(self)) return 0;
  Ref answer = Ref::steal(PyObject_CallMethodOneArg(self->fAnalysisFactory, question, loc));
  const int truth = answer ? PyObject_IsTrue(answer.get()) : -1;
  if (truth < 0 || !Store(cache, loc, truth ? Py_True : Py_False)) return -2;
  return truth;
}

}  // namespace

// --- The builtins module ------------------------------------------------------------------------

PyObject* FetchBuiltinLocs(Memo* self) {
  if (!HasFactory(self)) return kit::NewNone();
  Ref module = Ref::steal(PyObject_CallMethodNoArgs(self->fAnalysisFactory, kit::Interned<"FindBuiltinMod">()));
  if (!module) return nullptr;
  if (module.get() == Py_None) return kit::NewNone();
  Ref loc = Ref::steal(PyObject_GetAttrString(module.get(), "fLocation"));
  Ref name = loc ? Ref::steal(PyObject_GetAttrString(module.get(), "fLocalName")) : Ref();
  Ref locs = name ? Ref::steal(PyObject_CallMethodObjArgs(self->fAnalysisFactory, kit::Interned<"GetAllLocsForName">(),
                                                          name.get(), Py_None, Py_False, nullptr))
                  : Ref();
  Ref all = locs ? Ref::steal(PySet_New(locs.get())) : Ref();
  if (!all || PySet_Add(all.get(), loc.get()) < 0) return nullptr;
  kit::Assign(self->_fBuiltinLoc, loc.release());
  kit::Assign(self->_fAllBuiltinLocs, all.release());
  return kit::NewNone();
}

PyObject* GetBuiltinLoc(Memo* self) { return Imports::GetBuiltinLoc(self); }

int IsBuiltinLoc(Memo* self, PyObject* loc) { return IsMember(self, &Memo::_fAllBuiltinLocs, FetchBuiltin, loc); }

// --- The typing module ----------------------------------------------------------------------------

PyObject* FetchTypingLocs(Memo* self) {
  if (!HasFactory(self)) return kit::NewNone();
  Ref locs = Ref::steal(PyObject_CallMethodNoArgs(self->fAnalysisFactory, kit::Interned<"GetTypingLocations">()));
  Located found;
  if (!Locate(locs.get(), found)) return nullptr;
  if (found.count == 0) {
    for (PyObject* Memo::*field : {&Memo::_fTypingLoc, &Memo::_fAllTypingLocs, &Memo::_fPyiTypingLocs}) {
      kit::Assign(self->*field, kit::NewNone());
    }
    return kit::NewNone();
  }
  static PyObject* pyi = Suffix(".pyi");
  Ref stubs = Ref::steal(PySet_New(nullptr));
  Ref iter = stubs && pyi ? Ref::steal(PyObject_GetIter(locs.get())) : Ref();
  if (!iter) return nullptr;
  while (PyObject* item = PyIter_Next(iter.get())) {
    Ref loc = Ref::steal(item);
    const int is_stub = UrlEndsWith(loc.get(), pyi);
    if (is_stub < 0 || (is_stub && PySet_Add(stubs.get(), loc.get()) < 0)) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  kit::Assign(self->_fTypingLoc, found.first.release());
  kit::Assign(self->_fAllTypingLocs, found.all.release());
  kit::Assign(self->_fPyiTypingLocs, stubs.release());
  return kit::NewNone();
}

PyObject* GetTypingLoc(Memo* self) { return Fetched(self, &Memo::_fTypingLoc, FetchTyping); }

PyObject* GetTypingPyiLoc(Memo* self) {
  Ref typing = Ref::steal(GetTypingLoc(self));
  if (!typing) return nullptr;
  PyObject* stubs = self->_fPyiTypingLocs;
  if (stubs == Py_None) return kit::NewNone();
  Ref iter = Ref::steal(PyObject_GetIter(stubs));
  if (!iter) return nullptr;
  PyObject* first = PyIter_Next(iter.get());
  if (first || PyErr_Occurred()) return first;
  return kit::NewNone();
}

int IsTypingLoc(Memo* self, PyObject* loc) { return IsMember(self, &Memo::_fAllTypingLocs, FetchTyping, loc); }
int IsTypingPyiLoc(Memo* self, PyObject* loc) { return IsMember(self, &Memo::_fPyiTypingLocs, FetchTyping, loc); }

// --- The types module ------------------------------------------------------------------------------

PyObject* FetchTypesLocs(Memo* self) {
  if (!HasFactory(self)) return kit::NewNone();
  Ref name = Ref::steal(PyUnicode_FromString("types"));
  Ref locs = name ? Ref::steal(PyObject_CallMethodObjArgs(self->fAnalysisFactory, kit::Interned<"GetAllLocsForName">(),
                                                          name.get(), Py_None, Py_False, nullptr))
                  : Ref();
  Located found;
  if (!Locate(locs.get(), found)) return nullptr;
  kit::Assign(self->_fTypesLoc, found.count ? found.first.release() : kit::NewNone());
  kit::Assign(self->_fAllTypesLocs, found.count ? found.all.release() : kit::NewNone());
  return kit::NewNone();
}

PyObject* GetTypesLoc(Memo* self) { return Fetched(self, &Memo::_fTypesLoc, FetchTypes); }
int IsTypesLoc(Memo* self, PyObject* loc) { return IsMember(self, &Memo::_fAllTypesLocs, FetchTypes, loc); }

// --- Primary and secondary locations -------------------------------------------------------------------

PyObject* GetPrimaryLocation(Memo* self, PyObject* loc) {
  if (!HasFactory(self)) return Py_NewRef(loc);
  Ref cached = Ref::steal(Cached(self->_fPrimarySiteMemo, loc));
  if (!cached || cached.get() != Py_None) return cached.release();
  Ref primary =
      Ref::steal(PyObject_CallMethodOneArg(self->fAnalysisFactory, kit::Interned<"GetPrimaryLocation">(), loc));
  if (!primary || !Store(self->_fPrimarySiteMemo, loc, primary.get())) return nullptr;
  return primary.release();
}

PyObject* GetSecondaryLocations(Memo* self, PyObject* primary_loc) {
  Ref cached = Ref::steal(Cached(self->_fSecondaryLocationsCache, primary_loc));
  if (!cached || cached.get() != Py_None) return cached.release();
  if (!HasFactory(self)) return PyList_New(0);
  Ref answer = Ref::steal(
      PyObject_CallMethodOneArg(self->fAnalysisFactory, kit::Interned<"GetSecondaryLocations">(), primary_loc));
  if (answer && !PyList_Check(answer.get())) answer = Ref::steal(PySequence_List(answer.get()));
  if (!answer || !Store(self->_fSecondaryLocationsCache, primary_loc, answer.get())) return nullptr;
  return answer.release();
}

// The very same primary location (identity, not equality).
int ArePrimaryLocsEquivalent(Memo* self, PyObject* loc1, PyObject* loc2) {
  Ref a = Ref::steal(VTableOf(self)->GetPrimaryLocation(self, loc1));
  Ref b = a ? Ref::steal(VTableOf(self)->GetPrimaryLocation(self, loc2)) : Ref();
  if (!b) return -2;
  return a.get() == b.get() ? 1 : 0;
}

// --- Kinds of file --------------------------------------------------------------------------------------

// A stub: a ".pyi" file, or a ".py" file in the factory's interface or stub
// directories. Kept in every case, the factory or not.
int IsPyiLocation(Memo* self, PyObject* loc) {
  Ref cached = Ref::steal(Cached(self->_fIsPyiSiteMemo, loc));
  if (!cached) return -2;
  if (cached.get() != Py_None) {
    const int r = PyObject_IsTrue(cached.get());
    return r < 0 ? -2 : r;
  }
  static PyObject* pyi = Suffix(".pyi");
  static PyObject* py = Suffix(".py");
  int stub = UrlEndsWith(loc, pyi);
  if (stub == 0 && HasFactory(self)) {
    stub = UrlEndsWith(loc, py);
    if (stub == 1) {
      Ref under = Ref::steal(
          PyObject_CallMethodOneArg(self->fAnalysisFactory, kit::Interned<"UnderInterfaceOrStubsDir">(), loc));
      stub = under ? PyObject_IsTrue(under.get()) : -1;
      if (stub < 0) stub = -2;
    }
  }
  if (stub < 0 || !Store(self->_fIsPyiSiteMemo, loc, stub ? Py_True : Py_False)) return -2;
  return stub;
}

int IsStdlibModule(Memo* self, PyObject* loc) {
  return AskedTruth(self, self->_fIsStdlibModuleCache, kit::Interned<"IsStdlibModule">(), loc);
}

int IsSitePackagesModule(Memo* self, PyObject* loc) {
  return AskedTruth(self, self->_fIsSitePackagesModuleCache, kit::Interned<"IsSitePackagesModule">(), loc);
}

// Derived information only for files that are no stub, not of the builtins
// module or the standard library and not in site-packages.
int WantDerivedInfo(Memo* self, PyObject* loc) {
  const SiteMemoVTable* v = VTableOf(self);
  const int stub = v->IsPyiLocation(self, loc);
  if (stub != 0) return stub < 0 ? -2 : 0;
  if (!HasFactory(self)) return 0;
  for (auto test : {v->IsBuiltinLoc, v->IsStdlibModule}) {
    const int r = test(self, loc);
    if (r != 0) return r < 0 ? -2 : 0;
  }
  const int site = v->IsSitePackagesModule(self, loc);
  return site < 0 ? -2 : !site;
}

// --- The interpreter version ------------------------------------------------------------------------------

PyObject* GetPythonVersionTriple(Memo* self) {
  if (self->_fPythonVersionTriple == Py_None && HasFactory(self)) {
    Ref config = Ref::steal(PyObject_GetAttrString(self->fAnalysisFactory, "fPyConfig"));
    Ref triple = config ? Ref::steal(PyObject_GetAttrString(config.get(), "version_triple")) : Ref();
    if (!triple || !kit::ExpectType(triple.get(), &PyTuple_Type)) return nullptr;
    kit::Assign(self->_fPythonVersionTriple, triple.release());
  }
  return Py_NewRef(self->_fPythonVersionTriple);
}

long long GetPythonMajorVersion(Memo* self) {
  if (self->_fPythonVersionTriple == Py_None) {
    Ref triple = Ref::steal(VTableOf(self)->GetPythonVersionTriple(self));
    if (!triple) return -1;
  }
  PyObject* triple = self->_fPythonVersionTriple;
  if (triple == Py_None) return 0;
  Ref major = Ref::steal(PySequence_GetItem(triple, 0));
  return major ? PyLong_AsLongLong(major.get()) : -1;
}

}  // namespace memo

}  // namespace sitememo
