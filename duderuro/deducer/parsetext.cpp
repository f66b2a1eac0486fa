// ParseTextToNode(text): an expression or simple statement held as text,
// parsed into a tree with the parser the environment uses for stub files.
#include "duderuro/deducer/internal.h"

namespace deducer {
namespace {

PyObject* ParseTextToNode(PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
  return nullptr;
}

}  // namespace

PyMethodDef ParseTextToNodeDef() { return kit::Def<"ParseTextToNode", ParseTextToNode, "text">::Function(); }

}  // namespace deducer
