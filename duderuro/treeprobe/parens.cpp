// DropSimpleParens: the expression inside redundant parentheses.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyObject* DropSimpleParens(kit::Typed<&gNodeType, true, kit::Match::Subclass>) { return NotYet("DropSimpleParens"); }

}  // namespace

PyMethodDef kParensFunctions[] = {
    kit::Def<"DropSimpleParens", DropSimpleParens, "node">::Function(),
    kit::kEnd,
};

}  // namespace treeprobe
