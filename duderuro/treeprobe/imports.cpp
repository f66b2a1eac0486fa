// The import statement nodes, CImportNamesStmt and CFromImportStmt, and the
// module functions that list their imported names.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyObject* ImportNamesStmtGetAsNameList(Node*) { return NotYet("CImportNamesStmt.GetAsNameList"); }

PyMethodDef kImportNamesStmtMethods[] = {
    kit::Def<"GetAsNameList", ImportNamesStmtGetAsNameList>::Method(),
    kit::kEnd,
};

PyObject* FromImportStmtGetFromString(Node*) { return NotYet("CFromImportStmt.GetFromString"); }
PyObject* FromImportStmtGetImportStar(Node*) { return NotYet("CFromImportStmt.GetImportStar"); }
PyObject* FromImportStmtGetAsNameList(Node*) { return NotYet("CFromImportStmt.GetAsNameList"); }
PyObject* FromImportStmtGetImportIndex(Node*) { return NotYet("CFromImportStmt._GetImportIndex"); }

PyMethodDef kFromImportStmtMethods[] = {
    kit::Def<"GetFromString", FromImportStmtGetFromString>::Method(),
    kit::Def<"GetImportStar", FromImportStmtGetImportStar>::Method(),
    kit::Def<"GetAsNameList", FromImportStmtGetAsNameList>::Method(),
    kit::Def<"_GetImportIndex", FromImportStmtGetImportIndex>::Method(),
    kit::kEnd,
};

PyObject* ProcessAsNamesList(PyObject*) { return NotYet("_ProcessAsNamesList"); }
PyObject* ProcessSingleModuleNameAs(PyObject*) { return NotYet("_ProcessSingleModuleNameAs"); }
PyObject* TextForImportName(PyObject*) { return NotYet("_TextForImportName"); }

}  // namespace

PyMethodDef kImportFunctions[] = {
    kit::Def<"_ProcessAsNamesList", ProcessAsNamesList, "node">::Function(),
    kit::Def<"_ProcessSingleModuleNameAs", ProcessSingleModuleNameAs, "node">::Function(),
    kit::Def<"_TextForImportName", TextForImportName, "node_list">::Function(),
    kit::kEnd,
};

bool MakeImportNamesStmtClass(PyObject* m) {
  kit::Inherit(gImportNamesStmtVTable, gNodeVTable);
  return MakeNode<&gImportNamesStmtVTable>(m, {.name = "duderuro.treeprobe.CImportNamesStmt", .base = gNodeType, .methods = kImportNamesStmtMethods}, &gImportNamesStmtType);
}

bool MakeFromImportStmtClass(PyObject* m) {
  kit::Inherit(gFromImportStmtVTable, gNodeVTable);
  return MakeNode<&gFromImportStmtVTable>(m, {.name = "duderuro.treeprobe.CFromImportStmt", .base = gNodeType, .methods = kFromImportStmtMethods}, &gFromImportStmtType);
}

}  // namespace treeprobe
