// What import lines bind: a set entry and an import entry per name, and an
// alias entry for a name bound with `as`.
#include "duderuro/treeprobe/nodereaders.h"
#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

namespace {

// An accessor of an import node: the class's own for a node of this module,
// the Python method (a subclass's override) otherwise.
PyObject* Ask(PyObject* node, const char* name, PyObject* (*own)(Node*)) {
  // The None check takes the accessor's name, and it has to pass before AsNode looks at the node.
  // A native node then gets a direct C++ call, while any other node goes through Python attribute
  // lookup, so an override in a subclass takes effect.
  if (!NotNone(node, name)) return nullptr;
  if (IsNativeNode(AsNode(node))) return own(AsNode(node));
  return PyObject_CallMethod(node, name, nullptr);
}

// Any node that is not a from-import is handled as a plain import, so callers must pass one of
// these two statement kinds.
PyObject* AsNameList(PyObject* node) {
  return Ask(
      node, "GetAsNameList",
      PyObject_TypeCheck(node, gFromImportStmtType) ? FromImportStmtGetAsNameList : ImportNamesStmtGetAsNameList);
}

// Turns the three-way Truth into a Python bool so that the function fits the signature Ask
// expects. A negative value means failure and becomes nullptr.
PyObject* ImportStar(Node* n) {
  const kit::Truth t = FromImportStmtGetImportStar(n);
  return t.value < 0 ? nullptr : PyBool_FromLong(t.value);
}

// The fields of one CAsName item as UTF-8 (as_name may be None).
bool ReadItem(PyObject* item, Ref& module, Ref& as) {
  if (!NotNone(item, "as_name")) return false;
  if (!kit::ExpectType(item, gAsNameType, false, kit::Match::Subclass)) return false;
  auto* a = reinterpret_cast<AsNameObject*>(item);
  module = Ref::steal(Utf8(a->module_name));
  if (!module) return false;
  as = Ref::steal(Utf8(a->as_name));
  return static_cast<bool>(as);
}

}  // namespace

PyObject* VisitImportNames(W* w, PyObject* node) {
  Ref items = Ref::steal(AsNameList(node));
  if (!items) return nullptr;
  Ref iter = Ref::steal(PyObject_GetIter(items.get()));
  if (!iter) return nullptr;
  // PyIter_Next returns null both at the end and on an error, so the loop stops for either and the
  // PyErr_Occurred test after it tells them apart.
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    Ref module, as;
    if (!ReadItem(item.get(), module, as)) return nullptr;
    // This pointer is borrowed from `as` or `module`, which both live until the end of the
    // iteration.
    PyObject* name_source = as.get() != Py_None ? as.get() : module.get();
    Ref name;
    Ref term;
    const char* text = PyBytes_AS_STRING(name_source);
    // A dotted import binds only its first part: `import a.b.c` defines a, with a term built from
    // a alone. With `import a.b as c` the source is c, which has no dot, so c is defined and its
    // term keeps the full a.b.
    if (const char* dot = std::strchr(text, '.')) {
      name = Ref::steal(PyBytes_FromStringAndSize(text, dot - text));
      term = Ref::steal(Concat({KImport(), name.get()}));
    } else {
      name = Ref::borrow(name_source);
      term = Ref::steal(Concat({KImport(), module.get()}));
    }
    if (!term || !Ok(w->vtab->AddNameDefined(w, name.get())) || !Ok(w->vtab->AddTypeEquiv(w, name.get(), term.get())))
      return nullptr;
    // The alias entry is a second equivalence under the same name, added after the import term, so
    // c in `import a.b as c` ends up with both.
    if (as.get() != Py_None) {
      Ref alias = Ref::steal(Concat({KImportAsName(), as.get()}));
      if (!alias || !Ok(w->vtab->AddTypeEquiv(w, name.get(), alias.get()))) return nullptr;
    }
  }
  return PyErr_Occurred() ? nullptr : kit::NewNone();
}

PyObject* VisitFromImport(W* w, PyObject* node) {
  Ref from = Ref::steal(Ask(node, "GetFromString", FromImportStmtGetFromString));
  // A failed GetFromString leaves `module` null as well, so the one test below covers both steps.
  Ref module = Ref::steal(from ? Utf8(from.get()) : nullptr);
  if (!module) return nullptr;
  Ref star = Ref::steal(Ask(node, "GetImportStar", ImportStar));
  if (!star) return nullptr;
  const int is_star = PyObject_IsTrue(star.get());
  if (is_star < 0) return nullptr;
  // A star import adds no defined name, because the names it binds are not listed in the
  // statement. `from os import *` is instead recorded under the key "*", with a term that ends in
  // "os *".
  if (is_star) {
    Ref star_text = Ref::steal(Bytes("*"));
    Ref tail = Ref::steal(Bytes(" *"));
    Ref term = Ref::steal(Concat({KFromImport(), module.get(), tail.get()}));
    return term ? w->vtab->AddTypeEquiv(w, star_text.get(), term.get()) : nullptr;
  }
  Ref items = Ref::steal(AsNameList(node));
  Ref iter = Ref::steal(items ? PyObject_GetIter(items.get()) : nullptr);
  if (!iter) return nullptr;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    Ref imported, as;
    if (!ReadItem(item.get(), imported, as)) return nullptr;
    PyObject* name = as.get() != Py_None ? as.get() : imported.get();
    // The term holds the name as it is spelled in the source module, while the key is the name
    // bound here: `from a import b as c` packs a and b under c.
    Ref term = Ref::steal(PackOps().PackFromImport(Packed(), module.get(), imported.get()));
    if (!term || !Ok(w->vtab->AddNameDefined(w, name)) || !Ok(w->vtab->AddTypeEquiv(w, name, term.get())))
      return nullptr;
    if (as.get() != Py_None) {
      Ref alias = Ref::steal(Concat({KImportAsName(), name}));
      if (!alias || !Ok(w->vtab->AddTypeEquiv(w, name, alias.get()))) return nullptr;
    }
  }
  return PyErr_Occurred() ? nullptr : kit::NewNone();
}

}  // namespace treeprobe::walker
