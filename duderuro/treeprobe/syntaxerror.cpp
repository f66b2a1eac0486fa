// CreateSyntaxError: the SyntaxError record of a parse error in a logical line.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyObject* CreateSyntaxError(PyObject*, PyObject*, PyObject*, kit::Opt<PyObject*>) {
  return NotYet("CreateSyntaxError");
}

}  // namespace

PyMethodDef kSyntaxErrorFunctions[] = {
    kit::Def<"CreateSyntaxError", CreateSyntaxError, "msg", "logical", "context", "pos_info_in_tok">::Function(),
    kit::kEnd,
};

}  // namespace treeprobe
