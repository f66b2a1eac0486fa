// DropSimpleParens: the expression inside redundant parentheses.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodeparts.h"

namespace treeprobe {
PyMethodDef kParensFunctions[] = {
    kit::Def<"DropSimpleParens", DropSimpleParensFunction, "node">::Function(),
    kit::kEnd,
};

}  // namespace treeprobe
