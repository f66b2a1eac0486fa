// The import statement nodes, CImportNamesStmt and CFromImportStmt, and the
// module functions that list their imported names.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodeparts.h"

namespace treeprobe {
namespace {

PyMethodDef kImportNamesStmtMethods[] = {
    kit::Def<"GetAsNameList", ImportNamesStmtGetAsNameList>::Method(),
    kit::kEnd,
};

PyMethodDef kFromImportStmtMethods[] = {
    kit::Def<"GetFromString", FromImportStmtGetFromString>::Method(),
    kit::Def<"GetImportStar", FromImportStmtGetImportStar>::Method(),
    kit::Def<"GetAsNameList", FromImportStmtGetAsNameList>::Method(),
    kit::Def<"_GetImportIndex", FromImportStmtGetImportIndex>::Method(),
    kit::kEnd,
};

}  // namespace

PyMethodDef kImportFunctions[] = {
    kit::Def<"_ProcessAsNamesList", ProcessAsNamesListFunction, "node">::Function(),
    kit::Def<"_ProcessSingleModuleNameAs", ProcessSingleModuleNameAsFunction, "node">::Function(),
    kit::Def<"_TextForImportName", TextForImportName, "node_list">::Function(),
    kit::kEnd,
};

bool MakeImportNamesStmtClass(PyObject* m) {
  kit::Inherit(gImportNamesStmtVTable, gNodeVTable);
  return MakeNode<&gImportNamesStmtVTable>(
      m, {.name = "duderuro.treeprobe.CImportNamesStmt", .base = gNodeType, .methods = kImportNamesStmtMethods},
      &gImportNamesStmtType);
}

bool MakeFromImportStmtClass(PyObject* m) {
  kit::Inherit(gFromImportStmtVTable, gNodeVTable);
  return MakeNode<&gFromImportStmtVTable>(
      m, {.name = "duderuro.treeprobe.CFromImportStmt", .base = gNodeType, .methods = kFromImportStmtMethods},
      &gFromImportStmtType);
}

}  // namespace treeprobe
