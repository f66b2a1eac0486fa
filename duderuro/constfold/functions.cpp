// The module functions of duderuro.constfold.
#include "duderuro/constfold/internal.h"

namespace constfold {

namespace {

using kit::Ref;
using treeprobe::NodeObject;

// Every inference started afterwards gets a day's budget: reasonframe's
// switch changes the published maximum that every binder reads.
void DbgDisableTimeChecks() {
  Ref f = kit::ImportAttr<reasonframe::kModuleName, "_DbgDisableTimeChecks">();
  if (f) Ref::steal(PyObject_CallNoArgs(f.get()));
}

PyObject* GetLogicalIndex(PyObject* single) {
  if (!kit::ArgType(single, gNamefacts.singleResolvedInfo.type, "single", true, kit::Match::Subclass)) return nullptr;
  if (single == Py_None) {
    kit::NoneHasNo("logical_i");
    return nullptr;
  }
  return PyLong_FromSsize_t(reinterpret_cast<namefacts::SingleResolvedInfoObject*>(single)->logical_i);
}

// Whether `o` is the str `bracket`.
bool IsBracket(PyObject* o, const char* bracket) {
  return PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, bracket) == 0;
}

PyObject* GetLiteralStringSeqFromParseNode(PyObject* node) {
  if (!PyObject_TypeCheck(node, gTree.atom.type)) Py_RETURN_NONE;
  auto* atom = reinterpret_cast<NodeObject*>(node);
  const auto* vt = static_cast<const treeprobe::AtomVTable*>(atom->vtab);
  Ref bracket = Ref::steal(vt->GetInitialBracket(atom));
  if (!bracket) return nullptr;
  if (!IsBracket(bracket.get(), "[") && !IsBracket(bracket.get(), "(")) Py_RETURN_NONE;
  const Py_ssize_t n = vt->GetSubExprCount(atom);
  if (n < 0 && PyErr_Occurred()) return nullptr;
  if (n == 0) {
    // No items: an empty display has only its two brackets; a parenthesised
    // expression or a comprehension is no display of strings.
    const Py_ssize_t children = vt->GetChildCount(atom);
    if (children < 0 && PyErr_Occurred()) return nullptr;
    if (children != 2) Py_RETURN_NONE;
  }
  Ref string_cls = kit::ImportAttr<treeprobe::kModuleName, "CStringLiteral">();
  if (!string_cls) return nullptr;
  Ref values = Ref::steal(PyList_New(0));
  if (!values) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(vt->GetSubExpr(atom, i));
    if (!item) return nullptr;
    const int is_string = PyObject_IsInstance(item.get(), string_cls.get());
    if (is_string < 0) return nullptr;
    // The token text is read from the node's layout: only a node has one.
    if (!is_string || !PyObject_TypeCheck(item.get(), gTree.probe.node.type)) Py_RETURN_NONE;
    PyObject* text = reinterpret_cast<NodeObject*>(item.get())->fText;
    Ref decoded = Ref::steal(gNamefacts.api.DecodeStringLiteral(text));
    if (!decoded) return nullptr;
    Ref value = Ref::steal(gNamefacts.api.ObjectForStringLiteral(decoded.get()));
    if (!value || PyList_Append(values.get(), value.get()) < 0) return nullptr;
  }
  bracket = Ref::steal(vt->GetInitialBracket(atom));
  if (!bracket) return nullptr;
  if (IsBracket(bracket.get(), "(")) return PyList_AsTuple(values.get());
  return values.release();
}

// The engine module's parser, as the engine's own operations reach it.
PyObject* ParseTextToNode(PyObject* text) {
  Ref f = kit::ImportAttr<"duderuro.deducer", "ParseTextToNode">();
  return f ? PyObject_CallOneArg(f.get(), text) : nullptr;
}

PyObject* CreateValueFinder(PyObject* engine, kit::Opt<bool> ignore_secondary_files) {
  Ref args = Ref::steal(PyTuple_Pack(1, engine));
  Ref kwargs = Ref::steal(
      Py_BuildValue("{sO}", "ignore_secondary_files", ignore_secondary_files.or_(false) ? Py_True : Py_False));
  if (!args || !kwargs) return nullptr;
  return PyObject_Call(reinterpret_cast<PyObject*>(gValueFinderImplType), args.get(), kwargs.get());
}

}  // namespace

PyMethodDef kFunctions[] = {
    kit::Def<"_DbgDisableTimeChecks", DbgDisableTimeChecks>::Function(),
    kit::Def<"_GetLogicalIndex", GetLogicalIndex, "single">::Function(),
    kit::Def<"GetLiteralStringSeqFromParseNode", GetLiteralStringSeqFromParseNode, "node">::Function(),
    kit::Def<"ParseTextToNode", ParseTextToNode, "text">::Function(),
    kit::Def<"CreateValueFinder", CreateValueFinder, "engine", "ignore_secondary_files">::Function(),
    kit::kEnd,
};

}  // namespace constfold
