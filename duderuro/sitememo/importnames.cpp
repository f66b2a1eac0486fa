// The memo's questions about import names: a location's import name, the
// primary location of a module name, and the module names a package makes
// importable without an import statement (those the factory lists beside
// the package's __init__ file), with the scope record nestfacts builds of
// them.
#include "duderuro/sitememo/internal.h"

namespace sitememo {

using kit::Ref;

namespace memo {

namespace {

// Appends (init_loc, name) for every module name the factory lists in the
// directory of `init_loc`, "__init__" left out.
bool AppendPairs(Memo* self, PyObject* init_loc, PyObject* pairs) {
  Ref dir = Ref::steal(PyObject_CallMethodOneArg(init_loc, kit::Interned<"GetParentDir">(), Py_True));
  if (!dir) return false;
  if (dir.get() == Py_None) return true;
  Ref listed = Ref::steal(
      PyObject_CallMethodOneArg(self->fAnalysisFactory, kit::Interned<"ListAllModuleNamesInDir">(), dir.get()));
  Ref listed_sets[2];
  if (!listed || !kit::Unpack(listed.get(), listed_sets, kit::Unpacking::Runtime)) return false;
  Ref names =
      Ref::steal(PyObject_CallMethodOneArg(listed_sets[0].get(), kit::Interned<"union">(), listed_sets[1].get()));
  if (!names || !kit::ExpectType(names.get(), &PySet_Type, false, kit::Match::Subclass) ||
      PySet_Discard(names.get(), kit::Interned<"__init__">()) < 0)
    return false;
  Ref iter = Ref::steal(PyObject_GetIter(names.get()));
  if (!iter) return false;
  while (PyObject* item = PyIter_Next(iter.get())) {
    Ref name = Ref::steal(item);
    Ref pair = Ref::steal(PyTuple_Pack(2, init_loc, name.get()));
    if (!pair || PyList_Append(pairs, pair.get()) < 0) return false;
  }
  return !PyErr_Occurred();
}

}  // namespace

PyObject* GetImportNameForLoc(Memo* self, PyObject* loc) {
  Ref cached = Ref::steal(Cached(self->_fImportNameForLoc, loc));
  if (!cached || cached.get() != Py_None) return cached.release();
  if (!HasFactory(self)) return PyUnicode_FromString("");
  Ref name =
      Ref::steal(PyObject_CallMethodOneArg(self->fAnalysisFactory, kit::Interned<"GetImportNameForLocation">(), loc));
  if (!name || !Store(self->_fImportNameForLoc, loc, name.get())) return nullptr;
  return name.release();
}

// Nothing is kept while the factory knows no location for the name.
PyObject* GetPrimaryLocForImportName(Memo* self, PyObject* name) {
  Ref cached = Ref::steal(Cached(self->_fPrimaryLocForImportName, name));
  if (!cached || cached.get() != Py_None) return cached.release();
  if (!HasFactory(self)) return kit::NewNone();
  Ref locs = Ref::steal(PyObject_CallMethodObjArgs(self->fAnalysisFactory, kit::Interned<"GetAllLocsForName">(), name,
                                                   Py_None, Py_False, nullptr));
  const Py_ssize_t count = locs ? PyObject_Length(locs.get()) : -1;
  if (count <= 0) return count < 0 ? nullptr : kit::NewNone();
  Ref first = Ref::steal(PySequence_GetItem(locs.get(), 0));
  if (!first || !Store(self->_fPrimaryLocForImportName, name, first.get())) return nullptr;
  return first.release();
}

PyObject* GetImplicitImportPairs(Memo* self, PyObject* mod_loc) {
  Ref cached = Ref::steal(Cached(self->_fImportNamesInPackageCache, mod_loc));
  if (!cached || cached.get() != Py_None) return cached.release();
  if (!HasFactory(self)) return PyList_New(0);
  Ref secondary = Ref::steal(VTableOf(self)->GetSecondaryLocations(self, mod_loc));
  Ref candidates = secondary ? Ref::steal(PySequence_List(secondary.get())) : Ref();
  if (!candidates || PyList_Insert(candidates.get(), 0, mod_loc) < 0) return nullptr;
  Ref pairs = Ref::steal(PyList_New(0));
  if (!pairs) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(candidates.get()); ++i) {
    Ref candidate = Ref::borrow(PyList_GET_ITEM(candidates.get(), i));
    const int init = VTableOf(self)->IsInitFile(self, candidate.get());
    if (init < 0 || (init && !AppendPairs(self, candidate.get(), pairs.get()))) return nullptr;
  }
  if (!Store(self->_fImportNamesInPackageCache, mod_loc, pairs.get())) return nullptr;
  return pairs.release();
}

// The last part of the URL is "__init__", a dot and one extension.
int IsInitFile(Memo*, PyObject* loc) {
  Ref url = Ref::steal(UrlOf(loc, "rfind"));
  if (!url) return -2;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(url.get());
  const Py_ssize_t dot = PyUnicode_FindChar(url.get(), '.', 0, n, -1);
  const Py_ssize_t slash = dot < 0 ? dot : PyUnicode_FindChar(url.get(), '/', 0, n, -1);
  if (dot == -2 || slash == -2) return -2;
  if (dot < 0 || slash < 0 || dot - slash - 1 != 8) return 0;
  static PyObject* init = PyUnicode_InternFromString("__init__");
  const Py_ssize_t r = init ? PyUnicode_Tailmatch(url.get(), init, slash + 1, slash + 9, -1) : -1;
  return r < 0 ? -2 : static_cast<int>(r);
}

// The scope record of the module's implicit imports, built by nestfacts
// (reached through the package at each call) and kept.
PyObject* GetImplicitPackageInfo(Memo* self, PyObject* mod_loc) {
  Ref pairs = Ref::steal(VTableOf(self)->GetImplicitImportPairs(self, mod_loc));
  const Py_ssize_t count = pairs ? PyObject_Length(pairs.get()) : -1;
  if (count <= 0) return count < 0 ? nullptr : kit::NewNone();
  Ref cached = Ref::steal(Cached(self->_fImplicitPackageInfoCache, mod_loc));
  if (!cached || cached.get() != Py_None) return cached.release();
  Ref package = Ref::steal(PyObject_GetAttrString(gModule, "duderuro"));
  Ref nestfacts = package ? Ref::steal(PyObject_GetAttrString(package.get(), "nestfacts")) : Ref();
  Ref info = nestfacts
                 ? Ref::steal(PyObject_CallMethodObjArgs(nestfacts.get(), kit::Interned<"CreateImplicitImportsInfo">(),
                                                         mod_loc, pairs.get(), nullptr))
                 : Ref();
  if (!info || !Store(self->_fImplicitPackageInfoCache, mod_loc, info.get())) return nullptr;
  return info.release();
}

}  // namespace memo

}  // namespace sitememo
