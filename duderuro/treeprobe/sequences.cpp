// Yield expressions, expression lists and comprehension clauses: CYieldExpr,
// CYieldArg, CTestListStarExpr, CCompForNode, CListmakerNode.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

PyMethodDef kYieldExprMethods[] = {
    kit::Def<"GetValue", &OwnCall<&YieldExprVTable::GetValue>::Call>::Method(),
    kit::Def<"IsYieldFrom", &OwnCall<&YieldExprVTable::IsYieldFrom>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kYieldArgMethods[] = {
    kit::Def<"GetValue", &OwnCall<&YieldArgVTable::GetValue>::Call>::Method(),
    kit::Def<"IsYieldFrom", &OwnCall<&YieldArgVTable::IsYieldFrom>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kTestListStarExprMethods[] = {
    kit::Def<"IsTuple", &OwnCall<&TestListStarExprVTable::IsTuple>::Call>::Method(),
    kit::Def<"IsGenExpr", &OwnCall<&TestListStarExprVTable::IsGenExpr>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kCompForMethods[] = {
    kit::Def<"IsAsync", &OwnCall<&CompForVTable::IsAsync>::Call>::Method(),
    kit::Def<"GetTargetNode", &OwnCall<&CompForVTable::GetTargetNode>::Call>::Method(),
    kit::Def<"GetInNode", &OwnCall<&CompForVTable::GetInNode>::Call>::Method(),
    kit::Def<"GetCompIterNode", &OwnCall<&CompForVTable::GetCompIterNode>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kListmakerMethods[] = {
    kit::Def<"GetSubExprCount", &OwnCall<&ListmakerVTable::GetSubExprCount>::Call>::Method(),
    kit::Def<"GetSubExpr", &OwnCall<&ListmakerVTable::GetSubExpr>::Call, "i">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeYieldExprClass(PyObject* m) {
  kit::Inherit(gYieldExprVTable, gExpressionVTable);
  gYieldExprVTable.GetValue = NodeOp<"GetValue", &YieldExprVTable::GetValue, Returns::Node>(YieldExprGetValue);
  gYieldExprVTable.IsYieldFrom = NodeOp<"IsYieldFrom", &YieldExprVTable::IsYieldFrom>(YieldExprIsYieldFrom);
  return MakeNode<&gYieldExprVTable>(
      m, {.name = "duderuro.treeprobe.CYieldExpr", .base = gExpressionType, .methods = kYieldExprMethods},
      &gYieldExprType);
}

bool MakeYieldArgClass(PyObject* m) {
  kit::Inherit(gYieldArgVTable, gNodeVTable);
  gYieldArgVTable.GetValue = NodeOp<"GetValue", &YieldArgVTable::GetValue, Returns::Node>(YieldArgGetValue);
  gYieldArgVTable.IsYieldFrom = NodeOp<"IsYieldFrom", &YieldArgVTable::IsYieldFrom>(YieldArgIsYieldFrom);
  return MakeNode<&gYieldArgVTable>(
      m, {.name = "duderuro.treeprobe.CYieldArg", .base = gNodeType, .methods = kYieldArgMethods}, &gYieldArgType);
}

bool MakeTestListStarExprClass(PyObject* m) {
  kit::Inherit(gTestListStarExprVTable, gExpressionVTable);
  gTestListStarExprVTable.GetSubExpr.impl = TestListGetSubExpr;
  gTestListStarExprVTable.GetSubExprCount.impl = TestListGetSubExprCount;
  gTestListStarExprVTable.IsTuple = NodeOp<"IsTuple", &TestListStarExprVTable::IsTuple>(TestListIsTuple);
  gTestListStarExprVTable.IsGenExpr = NodeOp<"IsGenExpr", &TestListStarExprVTable::IsGenExpr>(TestListIsGenExpr);
  return MakeNode<&gTestListStarExprVTable>(
      m, {.name = "duderuro.treeprobe.CTestListStarExpr", .base = gExpressionType, .methods = kTestListStarExprMethods},
      &gTestListStarExprType);
}

bool MakeCompForClass(PyObject* m) {
  kit::Inherit(gCompForVTable, gNodeVTable);
  gCompForVTable.IsAsync = NodeOp<"IsAsync", &CompForVTable::IsAsync>(CompForIsAsync);
  gCompForVTable.GetTargetNode =
      NodeOp<"GetTargetNode", &CompForVTable::GetTargetNode, Returns::Node>(CompForGetTargetNode);
  gCompForVTable.GetInNode = NodeOp<"GetInNode", &CompForVTable::GetInNode, Returns::Node>(CompForGetInNode);
  gCompForVTable.GetCompIterNode =
      NodeOp<"GetCompIterNode", &CompForVTable::GetCompIterNode, Returns::Node>(CompForGetCompIterNode);
  return MakeNode<&gCompForVTable>(
      m, {.name = "duderuro.treeprobe.CCompForNode", .base = gNodeType, .methods = kCompForMethods}, &gCompForType);
}

bool MakeListmakerClass(PyObject* m) {
  kit::Inherit(gListmakerVTable, gNodeVTable);
  gListmakerVTable.GetSubExprCount =
      NodeOp<"GetSubExprCount", &ListmakerVTable::GetSubExprCount>(ListmakerGetSubExprCount);
  gListmakerVTable.GetSubExpr =
      NodeOp<"GetSubExpr", &ListmakerVTable::GetSubExpr, Returns::Expression>(ListmakerGetSubExpr);
  return MakeNode<&gListmakerVTable>(
      m, {.name = "duderuro.treeprobe.CListmakerNode", .base = gNodeType, .methods = kListmakerMethods},
      &gListmakerType);
}

}  // namespace treeprobe
