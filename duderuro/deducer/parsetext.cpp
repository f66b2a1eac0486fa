// ParseTextToNode(text): an expression or simple statement held as text,
// parsed into a tree with the parser the environment uses for stub files.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer {
namespace {

using kit::Ref;

// Whether `text` holds the iteration subscript "[]" at nesting level 0,
// a leading empty list display aside; -1 with an exception set.
int HasIterationSubscript(PyObject* text) {
  PyObject* subscript = *gNamefacts.api.kIterationSubscript;
  Py_ssize_t at = gNamefacts.api.NonNestedFind(text, subscript, nullptr);
  if (at == 0) {
    const namefacts::FindOptions from_second{1, {2, 0, 0}};
    at = gNamefacts.api.NonNestedFind(text, subscript, &from_second);
  }
  if (at < -1 || (at == -1 && PyErr_Occurred())) return -1;
  return at >= 0 ? 1 : 0;
}

}  // namespace

PyObject* ParseText(PyObject* text) {
  const int has_subscript = HasIterationSubscript(text);
  if (has_subscript < 0) return nullptr;
  if (has_subscript) Py_RETURN_NONE;
  Ref tokens = Ref::steal(gQuickpath.api.Tokenize(text, nullptr));
  if (!tokens) return nullptr;
  if (PyObject_Length(tokens.get()) == 0) Py_RETURN_NONE;
  Ref manager = engine::AnalysisManager();
  if (!manager) return nullptr;
  Ref analyzer = kit::Attr<"fPyiLogicalAnalyzer">(manager.get());
  Ref tree;
  if (analyzer) tree = kit::CallMethod<"ParseTokenListToNode">(analyzer.get(), tokens.get(), Py_False);
  if (!tree) {
    // A text the parser rejects is no tree, whatever the parser raised.
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return tree.release();
}

namespace {

PyObject* ParseTextToNode(kit::Typed<&PyUnicode_Type, false> text) { return ParseText(text); }

}  // namespace

PyMethodDef ParseTextToNodeDef() { return kit::Def<"ParseTextToNode", ParseTextToNode, "text">::Function(); }

}  // namespace deducer
