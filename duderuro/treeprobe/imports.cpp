// The import statement nodes, CImportNamesStmt and CFromImportStmt (one
// CAsName record per imported name, the module text after from), and the
// module functions that list their imported names.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

PyObject* TextForImportName(PyObject* node_list);
PyObject* ProcessSingleModuleNameAs(PyObject* node);
PyObject* ProcessAsNamesList(PyObject* node);

namespace {

// Appends the token texts under node to pieces, in order.
bool CollectTexts(PyObject* node, PyObject* pieces) {
  if (node == Py_None) {
    kit::NoneHasNo("fText");
    return false;
  }
  if (!kit::ConvertType(node, gNodeType, false)) return false;
  Node* n = AsNode(node);
  // A node with text is a leaf here: its text is taken and its children are not visited. A node
  // with neither text nor children adds nothing and is no error. The tree for a.b gives the pieces
  // "a", "." and "b".
  if (n->fText != Py_None) return PyList_Append(pieces, n->fText) == 0;
  if (n->fChildren == Py_None) return true;
  if (Py_EnterRecursiveCall(" in _TextForImportName")) return false;
  Ref children = Ref::borrow(n->fChildren);
  bool ok = true;
  // The loop ends through `ok` and not by returning, so that Py_LeaveRecursiveCall is reached
  // after a failure as well.
  for (Py_ssize_t k = 0; ok && k < PyList_GET_SIZE(children.get()); ++k) {
    ok = CollectTexts(PyList_GET_ITEM(children.get(), k), pieces);
  }
  Py_LeaveRecursiveCall();
  return ok;
}

PyObject* NewAsName() { return PyObject_CallNoArgs(AsObject(gAsNameType)); }

AsNameObject* AsAsName(PyObject* o) { return reinterpret_cast<AsNameObject*>(o); }

// TextForImportName of the one node.
PyObject* TextOfOne(PyObject* node) {
  Ref pieces = Ref::steal(PyList_New(0));
  if (!pieces || !CollectTexts(node, pieces.get())) return nullptr;
  return PyUnicode_Join(Ref::steal(PyUnicode_New(0, 0)).get(), pieces.get());
}

// Refuses only None; the class is not checked, so the caller must already know that it has a node.
Node* CheckedNode(PyObject* node, const char* attr) {
  if (node == Py_None) {
    kit::NoneHasNo(attr);
    return nullptr;
  }
  return AsNode(node);
}

// The import keyword's position through the Python-level method (an
// override applies).
bool ImportIndexOf(Node* self, Py_ssize_t& out) {
  Ref r = Ref::steal(PyObject_CallMethodNoArgs(AsObject(self), kit::Interned<"_GetImportIndex">()));
  if (!r) return false;
  // An index too large for Py_ssize_t raises OverflowError instead of being clipped. A plain -1
  // without an error is passed on as a valid result.
  out = PyNumber_AsSsize_t(r.get(), PyExc_OverflowError);
  return !(out == -1 && PyErr_Occurred());
}

}  // namespace

PyObject* ImportNamesStmtGetAsNameList(Node* self) {
  // Child 0 is the import keyword, and child 1 holds the single name or the whole comma list.
  Ref names = Ref::steal(ChildItem(self, 1));
  if (!names || !kit::ConvertType(names.get(), gNodeType)) return nullptr;
  return ProcessAsNamesList(names.get());
}

Py_ssize_t FromImportStmtGetImportIndex(Node* self) {
  static PyObject* import_text = PyUnicode_InternFromString("import");
  // An error arrives as -2 and is turned into -1, while a plain -1 passes through unchanged.
  // Callers therefore need a pending error to tell the two apart.
  const Py_ssize_t i = GetMatchingChildToken(AsObject(self), import_text);
  return i == -2 ? -1 : i;  // -1 with the error set
}

PyObject* FromImportStmtGetFromString(Node* self) {
  Py_ssize_t pos = 0;
  if (!ImportIndexOf(self, pos)) return nullptr;
  // Below 2 there is no child between "from" at 0 and the import keyword, so there is no module
  // text.
  if (pos < 2) return kit::NewNone();
  if (self->fChildren == Py_None) {
    kit::NotSubscriptable(Py_None);
    return nullptr;
  }
  // Takes the children from 1 up to but not including the import keyword. In "from a.b import c"
  // the keyword is child 2, so the slice is the one node a.b; leading dots are children of their
  // own and are joined in front of the name.
  Ref part = Ref::steal(PyList_GetSlice(self->fChildren, 1, pos));
  if (!part) return nullptr;
  return TextForImportName(part.get());
}

kit::Truth FromImportStmtGetImportStar(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return {-1};
  // The star is looked for in the last child only, and a statement with fewer than three children
  // is answered with 0 before that child is read.
  if (n < 3) return {0};
  Ref last = Ref::steal(ChildItem(self, -1));
  if (!last || !kit::ConvertType(last.get(), gNodeType, false)) return {-1};
  return {TextIs(AsNode(last.get())->fText, "*")};
}

PyObject* FromImportStmtGetAsNameList(Node* self) {
  Py_ssize_t pos = 0;
  if (!ImportIndexOf(self, pos)) return nullptr;
  Ref names = Ref::steal(ChildItem(self, pos + 1));
  if (!names || !kit::ConvertType(names.get(), gNodeType)) return nullptr;
  // With parentheses the names come one child later. In "from m import (a, b)" the keyword is
  // child 2 and "(" is child 3, so the list is child 4. The None test is needed before fText is
  // read; ProcessAsNamesList raises for None itself.
  if (names.get() != Py_None && TextIs(AsNode(names.get())->fText, "(")) {
    names = Ref::steal(ChildItem(self, pos + 2));
    if (!names || !kit::ConvertType(names.get(), gNodeType)) return nullptr;
  }
  return ProcessAsNamesList(names.get());
}

// These two wrappers give Python callers an argument check; the C code calls the plain functions
// directly.
PyObject* ProcessAsNamesListFunction(NodeArg node) { return ProcessAsNamesList(node.get()); }
PyObject* ProcessSingleModuleNameAsFunction(NodeArg node) { return ProcessSingleModuleNameAs(node.get()); }

// Takes any iterable of nodes and joins all their token texts without separators. A null from the
// iterator means the end or an error, so a pending error is checked after the loop.
PyObject* TextForImportName(PyObject* node_list) {
  Ref pieces = Ref::steal(PyList_New(0));
  Ref it = Ref::steal(PyObject_GetIter(node_list));
  if (!pieces || !it) return nullptr;
  while (Ref node = Ref::steal(PyIter_Next(it.get()))) {
    if (!CollectTexts(node.get(), pieces.get())) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  Ref empty = Ref::steal(PyUnicode_New(0, 0));
  if (!empty) return nullptr;
  return PyUnicode_Join(empty.get(), pieces.get());
}

PyObject* ProcessSingleModuleNameAs(PyObject* node) {
  Ref rec = Ref::steal(NewAsName());
  if (!rec) return nullptr;
  Node* n = CheckedNode(node, "GetChildCount");
  if (!n) return nullptr;
  const Py_ssize_t count = CountOf(n);
  if (count < 0) return nullptr;
  int alias = 0;
  // An alias needs exactly three children with "as" in the middle. "numpy as np" gives module_name
  // "numpy" and as_name "np"; "a.b" may also have three children, but its middle one is ".", so
  // the whole node is joined to "a.b" and as_name is None.
  if (count == 3 && (alias = ChildTextIs(n, 1, "as")) < 0) return nullptr;
  Ref module_name, as_name;
  if (alias) {
    Ref first = Ref::steal(ChildOf(n, 0));
    if (!first) return nullptr;
    module_name = Ref::steal(TextOfOne(first.get()));
    as_name = Ref::steal(ChildTextOf(n, 2));
    if (as_name && !kit::ExpectType(as_name.get(), &PyUnicode_Type)) return nullptr;
  } else {
    module_name = Ref::steal(TextOfOne(node));
    as_name = Ref::borrow(Py_None);
  }
  if (!module_name || !as_name) return nullptr;
  // The record is filled only after both texts are ready, so a failure never hands out a
  // half-filled one.
  kit::Assign(AsAsName(rec.get())->module_name, module_name.release());
  kit::Assign(AsAsName(rec.get())->as_name, as_name.release());
  return rec.release();
}

PyObject* ProcessAsNamesList(PyObject* node) {
  Node* n = CheckedNode(node, "GetChildCount");
  if (!n) return nullptr;
  const Py_ssize_t count = CountOf(n);
  if (count < 0) return nullptr;
  int list = 0;
  // A comma as child 1 marks a list. Two children are enough, so "a," counts as a list of one
  // name, while "a as b" and "a.b" have another token there and become a single record.
  if (count >= 2 && (list = ChildTextIs(n, 1, ",")) < 0) return nullptr;
  if (!list) {
    Ref one = Ref::steal(ProcessSingleModuleNameAs(node));
    if (!one) return nullptr;
    return Py_BuildValue("[O]", one.get());
  }
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  Ref children = Ref::borrow(n->fChildren);
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(children.get()); ++k) {
    PyObject* child = PyList_GET_ITEM(children.get(), k);
    if (!NodeHas(child, "fText")) return nullptr;
    // Commas are skipped and every other child becomes one record, in source order: "a as b, c"
    // has children 0, 1 and 2 and gives two records.
    if (TextIs(AsNode(child)->fText, ",")) continue;
    Ref one = Ref::steal(ProcessSingleModuleNameAs(child));
    if (!one || PyList_Append(out.get(), one.get()) < 0) return nullptr;
  }
  return out.release();
}

PyMethodDef kImportFunctions[] = {
    kit::Def<"_ProcessAsNamesList", ProcessAsNamesListFunction, "node">::Function(),
    kit::Def<"_ProcessSingleModuleNameAs", ProcessSingleModuleNameAsFunction, "node">::Function(),
    kit::Def<"_TextForImportName", TextForImportName, "node_list">::Function(),
    kit::kEnd,
};

PyMethodDef kImportNamesStmtMethods[] = {
    kit::Def<"GetAsNameList", ImportNamesStmtGetAsNameList>::Method(),
    kit::kEnd,
};

// ImportIndexOf looks up _GetImportIndex by this name, so GetFromString and GetAsNameList depend
// on the entry being here.
PyMethodDef kFromImportStmtMethods[] = {
    kit::Def<"GetFromString", FromImportStmtGetFromString>::Method(),
    kit::Def<"GetImportStar", FromImportStmtGetImportStar>::Method(),
    kit::Def<"GetAsNameList", FromImportStmtGetAsNameList>::Method(),
    kit::Def<"_GetImportIndex", FromImportStmtGetImportIndex>::Method(),
    kit::kEnd,
};

// gNodeType and gNodeVTable serve as the base, so the node class must be made before this one and
// CFromImportStmt.
bool MakeImportNamesStmtClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gImportNamesStmtVTable>(
      m, {.name = "duderuro.treeprobe.CImportNamesStmt", .base = gNodeType}, gNodeVTable, &gImportNamesStmtType,
      kImportNamesStmtMethods);
}

bool MakeFromImportStmtClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gFromImportStmtVTable>(m,
                                                     {.name = "duderuro.treeprobe.CFromImportStmt", .base = gNodeType},
                                                     gNodeVTable, &gFromImportStmtType, kFromImportStmtMethods);
}

}  // namespace treeprobe
