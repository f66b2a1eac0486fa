// The class CNodeWalker: construction, its settings as properties, its table
// and the Python face of every operation in the table, each checking its node
// arguments before the operation runs.
#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe {
namespace {

using walker::W;
using VT = NodeWalkerVTable;

// --- Argument checks of the Python face ------------------------------------------------------

inline PyTypeObject* gAnyArg = nullptr;          // not tested
inline PyTypeObject* gListArg = &PyList_Type;    // a list or None
inline PyTypeObject* gBytesArg = &PyBytes_Type;  // bytes or None
inline PyTypeObject* gStrArg = &PyUnicode_Type;  // str or None

template <PyTypeObject** T>
bool Check(PyObject* o) {
  if constexpr (T == &gAnyArg) {
    return true;
  } else if constexpr (T == &gListArg || T == &gBytesArg || T == &gStrArg) {
    return kit::ExpectType(o, *T);
  } else {
    return walker::CheckNode(o, *T);
  }
}

template <auto Slot, PyTypeObject** A>
PyObject* Call1(W* self, PyObject* a) {
  return Check<A>(a) ? (self->vtab->*Slot)(self, a) : nullptr;
}

template <auto Slot, PyTypeObject** A, PyTypeObject** B>
PyObject* Call2(W* self, PyObject* a, PyObject* b) {
  return Check<A>(a) && Check<B>(b) ? (self->vtab->*Slot)(self, a, b) : nullptr;
}

template <auto Slot, PyTypeObject** A, PyTypeObject** B, PyTypeObject** C>
PyObject* Call3(W* self, PyObject* a, PyObject* b, PyObject* c) {
  return Check<A>(a) && Check<B>(b) && Check<C>(c) ? (self->vtab->*Slot)(self, a, b, c) : nullptr;
}

// (a, b, extra_trailer=None)
template <auto Slot, PyTypeObject** A, PyTypeObject** B>
PyObject* CallTrailer(W* self, PyObject* a, PyObject* b, kit::Opt<PyObject*> extra_trailer) {
  PyObject* t = extra_trailer.or_(Py_None);
  return Check<A>(a) && Check<B>(b) && Check<&gBytesArg>(t) ? (self->vtab->*Slot)(self, a, b, t) : nullptr;
}

PyObject* TypeEquivForNodeMethod(W* self, PyObject* node, kit::Opt<PyObject*> extra_trailer) {
  PyObject* t = extra_trailer.or_(Py_None);
  return Check<&gNodeType>(node) && Check<&gBytesArg>(t) ? self->vtab->TypeEquivForNode(self, node, t) : nullptr;
}

PyObject* StoreContextMethod(W* self, PyObject* node, kit::Opt<PyObject*> within_sub_expr) {
  if (!Check<&gNodeType>(node)) return nullptr;
  const int within = within_sub_expr.given ? PyObject_IsTrue(within_sub_expr.value) : 0;
  return within < 0 ? nullptr : self->vtab->VisitStoreContextNode(self, node, within);
}

PyObject* NameLiteralMethod(W* self, PyObject* node, PyObject* atom_node, PyObject* all_trailers,
                            std::int32_t trailer_i) {
  return Check<&gNameLiteralType>(node) && Check<&gNodeType>(atom_node) && Check<&gListArg>(all_trailers)
             ? self->vtab->VisitNameLiteral(self, node, atom_node, all_trailers, trailer_i)
             : nullptr;
}

PyObject* SubscriptedMethod(W* self, PyObject* name_node, PyObject* equiv_node, std::int32_t subscript) {
  return Check<&gNodeType>(name_node) && Check<&gNodeType>(equiv_node)
             ? self->vtab->AppendSubscriptedEquivNode(self, name_node, equiv_node, subscript)
             : nullptr;
}

// --- Construction and settings --------------------------------------------------------------

using Fields = kit::Fields<W, kit::Field<"_fLogical", &W::_fLogical, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fLoadedNames", &W::_fLoadedNames, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fToText", &W::_fToText, kit::kHidden | kit::kVisited>>;
using NodeWalkerClass = kit::Class<W, Fields>;

int Init(W* self, PyObject* version_triple) {
  Ref three = Ref::steal(Py_BuildValue("(ii)", 3, 0));
  const int py3 = three ? PyObject_RichCompareBool(version_triple, three.get(), Py_GE) : -1;
  if (py3 < 0) return -1;
  Ref kwargs = Ref::steal(Py_BuildValue("{sOsOsO}", "include_string_contents", Py_True, "include_bracket_text", Py_True,
                                        "include_arg_text", Py_True));
  Ref empty = Ref::steal(PyTuple_New(0));
  Ref converter =
      Ref::steal(kwargs && empty ? PyObject_Call(AsObject(gConverterType), empty.get(), kwargs.get()) : nullptr);
  Ref loaded = Ref::steal(PyDict_New());
  if (!converter || !loaded) return -1;
  kit::Assign(self->_fLogical, kit::NewNone());
  kit::Assign(self->_fLoadedNames, loaded.release());
  kit::Assign(self->_fToText, converter.release());
  self->_fLoadNameContext = 1;
  self->_fStoreWithinSubExpr = 0;
  self->_fVisitCount = 0;
  self->_fRecurseCount = 0;
  self->_fMaxVisits = 10000;
  self->_fMaxRecurseCount = 40;
  self->_fIncludeExprText = 1;
  self->_fIncludeOperatorExpressions = 1;
  self->_fMaxOperatorExpressionLength = 120;
  self->_fPy3 = py3;
  return 0;
}

W* Self(PyObject* o) { return reinterpret_cast<W*>(o); }

PyObject* GetToText(PyObject* o, void*) { return Py_NewRef(Self(o)->_fToText); }

bool Undeletable(PyObject* value, const char* name) {
  if (value) return true;
  PyErr_Format(PyExc_NotImplementedError, "Cannot delete %s", name);
  return false;
}

template <int W::*Flag>
PyObject* GetFlag(PyObject* o, void*) {
  return PyBool_FromLong(Self(o)->*Flag);
}

template <int W::*Flag>
int SetFlag(PyObject* o, PyObject* value, void* name) {
  if (!Undeletable(value, static_cast<const char*>(name))) return -1;
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  Self(o)->*Flag = truth;
  return 0;
}

PyObject* GetMaxLength(PyObject* o, void*) { return PyLong_FromSsize_t(Self(o)->_fMaxOperatorExpressionLength); }

int SetMaxLength(PyObject* o, PyObject* value, void* name) {
  if (!Undeletable(value, static_cast<const char*>(name))) return -1;
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(value)->tp_name);
    return -1;
  }
  const Py_ssize_t n = PyLong_AsSsize_t(value);
  if (n == -1 && PyErr_Occurred()) return -1;
  Self(o)->_fMaxOperatorExpressionLength = n;
  return 0;
}

char kIncludeExprText[] = "_fIncludeExprText";
char kIncludeOperatorExpressions[] = "_fIncludeOperatorExpressions";
char kMaxLength[] = "_fMaxOperatorExpressionLength";
char kPy3[] = "_fPy3";

PyGetSetDef kGetSets[] = {
    {"_fToText", GetToText, nullptr, nullptr, nullptr},
    {kIncludeExprText, GetFlag<&W::_fIncludeExprText>, SetFlag<&W::_fIncludeExprText>, nullptr, kIncludeExprText},
    {kIncludeOperatorExpressions, GetFlag<&W::_fIncludeOperatorExpressions>, SetFlag<&W::_fIncludeOperatorExpressions>,
     nullptr, kIncludeOperatorExpressions},
    {kMaxLength, GetMaxLength, SetMaxLength, nullptr, kMaxLength},
    {kPy3, GetFlag<&W::_fPy3>, SetFlag<&W::_fPy3>, nullptr, kPy3},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- The table ------------------------------------------------------------------------------

const NodeWalkerVTable kNodeWalkerVTable = {
    .Walk = walker::Walk,
    .ProcessNamesFound = walker::ProcessNamesFound,
    .VisitChildren = walker::VisitChildren,
    .RaiseIfNotInstance = walker::RaiseIfNotInstance,
    .VisitNode = walker::VisitNode,
    .VisitStoreContextNode = walker::VisitStoreContextNode,
    .VisitLoadContextNode = walker::VisitLoadContextNode,
    .VisitCompForNode = walker::VisitCompForNode,
    .VisitNameLiteral = walker::VisitNameLiteral,
    .VisitDottedName = walker::VisitDottedName,
    .ProcessLoadName = walker::ProcessLoadName,
    .VisitImportNames = walker::VisitImportNames,
    .VisitFromImport = walker::VisitFromImport,
    .VisitExprStmt = walker::VisitExprStmt,
    .VisitWithItem = walker::VisitWithItem,
    .VisitFuncdef = walker::VisitFuncdef,
    .VisitLambdaExpr = walker::VisitLambdaExpr,
    .ProcessLambdaDefiningArgList = walker::ProcessLambdaDefiningArgList,
    .VisitGlobalStmt = walker::VisitGlobalStmt,
    .VisitNonlocalStmt = walker::VisitNonlocalStmt,
    .VisitParameters = walker::VisitParameters,
    .ProcessDefiningArgList = walker::ProcessDefiningArgList,
    .VisitAssignment = walker::VisitAssignment,
    .VisitForStmt = walker::VisitForStmt,
    .ProcessTargets = walker::ProcessTargets,
    .VisitAugAssign = walker::VisitAugAssign,
    .VisitAnnotatedAssign = walker::VisitAnnotatedAssign,
    .VisitReturn = walker::VisitReturn,
    .VisitYield = walker::VisitYield,
    .VisitPossibleDiscardCallResultStatement = walker::VisitPossibleDiscardCallResultStatement,
    .VisitPower = walker::VisitPower,
    .VisitAtomExpr = walker::VisitAtomExpr,
    .VisitAtomPlusTrailers = walker::VisitAtomPlusTrailers,
    .VisitCall = walker::VisitCall,
    .ProcessFunctionCall = walker::ProcessFunctionCall,
    .VisitSingleDecorator = walker::VisitSingleDecorator,
    .ProcessIsInstanceCall = walker::ProcessIsInstanceCall,
    .VisitClassdef = walker::VisitClassdef,
    .VisitExceptClause = walker::VisitExceptClause,
    .AppendEquivNode = walker::AppendEquivNode,
    .AppendSubscriptedEquivNode = walker::AppendSubscriptedEquivNode,
    .AddNodeInfoStr = walker::AddNodeInfoStr,
    .TypeEquivForNode = walker::TypeEquivForNode,
    .InfoBytesForStringLiteral = walker::InfoBytesForStringLiteral,
    .TypeEquivForOperatorExpression = walker::TypeEquivForOperatorExpression,
    .VisitNamedExpr = walker::VisitNamedExpr,
    .VisitCaseStmt = walker::VisitCaseStmt,
    .VisitMatchStmt = walker::VisitMatchStmt,
    .VisitPatternNode = walker::VisitPatternNode,
    .VisitTypeParameter = walker::VisitTypeParameter,
    .VisitTypeAliasStmt = walker::VisitTypeAliasStmt,
    .AddNameDefined = walker::AddNameDefined,
    .AddArgNameDefined = walker::AddArgNameDefined,
    .AddTypeEquiv = walker::AddTypeEquiv,
    .AddArgInfoBytes = walker::AddArgInfoBytes,
};

// --- The Python face ------------------------------------------------------------------------

template <kit::FixedString Name, auto Slot, PyTypeObject** A, kit::FixedString Arg = "node">
constexpr PyMethodDef Visit() {
  return kit::Def<Name, Call1<Slot, A>, Arg>::Method();
}

PyMethodDef kMethods[] = {
    kit::Def<"Walk", Call2<&VT::Walk, &gNodeType, &gAnyArg>, "node", "logical">::Method(),
    Visit<"_ProcessNamesFound", &VT::ProcessNamesFound, &gNodeType>(),
    Visit<"_VisitChildren", &VT::VisitChildren, &gNodeType>(),
    kit::Def<"_RaiseIfNotInstance", Call2<&VT::RaiseIfNotInstance, &gAnyArg, &gAnyArg>, "node", "cls">::Method(),
    Visit<"_VisitNode", &VT::VisitNode, &gNodeType>(),
    kit::Def<"_VisitStoreContextNode", StoreContextMethod, "node", "within_sub_expr">::Method(),
    Visit<"_VisitLoadContextNode", &VT::VisitLoadContextNode, &gNodeType>(),
    Visit<"_VisitCompForNode", &VT::VisitCompForNode, &gCompForType>(),
    kit::Def<"_VisitNameLiteral", NameLiteralMethod, "node", "atom_node", "all_trailers", "trailer_i">::Method(),
    Visit<"_VisitDottedName", &VT::VisitDottedName, &gDottedNameType>(),
    Visit<"_ProcessLoadName", &VT::ProcessLoadName, &gStrArg, "name">(),
    Visit<"_VisitImportNames", &VT::VisitImportNames, &gImportNamesStmtType>(),
    Visit<"_VisitFromImport", &VT::VisitFromImport, &gFromImportStmtType>(),
    Visit<"_VisitExprStmt", &VT::VisitExprStmt, &gExprStmtType>(),
    Visit<"_VisitWithItem", &VT::VisitWithItem, &gWithItemType>(),
    Visit<"_VisitFuncdef", &VT::VisitFuncdef, &gFuncdefStmtType>(),
    Visit<"_VisitLambdaExpr", &VT::VisitLambdaExpr, &gLambdaExprType>(),
    Visit<"_ProcessLambdaDefiningArgList", &VT::ProcessLambdaDefiningArgList, &gListArg, "arg_list">(),
    Visit<"_VisitGlobalStmt", &VT::VisitGlobalStmt, &gGlobalStmtType>(),
    Visit<"_VisitNonlocalStmt", &VT::VisitNonlocalStmt, &gNonlocalStmtType>(),
    Visit<"_VisitParameters", &VT::VisitParameters, &gParametersType>(),
    Visit<"_ProcessDefiningArgList", &VT::ProcessDefiningArgList, &gListArg, "arg_list">(),
    Visit<"_VisitAssignment", &VT::VisitAssignment, &gExprStmtType>(),
    Visit<"_VisitForStmt", &VT::VisitForStmt, &gForStmtType>(),
    kit::Def<"_ProcessTargets", CallTrailer<&VT::ProcessTargets, &gNodeType, &gNodeType>, "lhs", "rhs",
             "extra_trailer">::Method(),
    Visit<"_VisitAugAssign", &VT::VisitAugAssign, &gExprStmtType>(),
    Visit<"_VisitAnnotatedAssign", &VT::VisitAnnotatedAssign, &gExprStmtType>(),
    Visit<"_VisitReturn", &VT::VisitReturn, &gAnyArg, "return_stmt">(),
    Visit<"_VisitYield", &VT::VisitYield, &gAnyArg, "yield_expr">(),
    kit::Def<"_VisitPossibleDiscardCallResultStatement",
             Call2<&VT::VisitPossibleDiscardCallResultStatement, &gNodeType, &gListArg>, "atom",
             "all_trailers">::Method(),
    Visit<"_VisitPower", &VT::VisitPower, &gPowerType>(),
    Visit<"_VisitAtomExpr", &VT::VisitAtomExpr, &gAtomExprType>(),
    kit::Def<"_VisitAtomPlusTrailers", Call2<&VT::VisitAtomPlusTrailers, &gNodeType, &gListArg>, "atom_node",
             "all_trailers">::Method(),
    kit::Def<"_VisitCall", Call3<&VT::VisitCall, &gExpressionType, &gAnyArg, &gNodeType>, "atom", "prev_trailers",
             "arglist">::Method(),
    kit::Def<"_ProcessFunctionCall", Call3<&VT::ProcessFunctionCall, &gAnyArg, &gBytesArg, &gListArg>, "initial_expr",
             "trailer_bytes", "arg_list">::Method(),
    Visit<"_VisitSingleDecorator", &VT::VisitSingleDecorator, &gSingleDecoratorType>(),
    Visit<"_ProcessIsInstanceCall", &VT::ProcessIsInstanceCall, &gListArg, "arg_list">(),
    Visit<"_VisitClassdef", &VT::VisitClassdef, &gClassdefStmtType, "classdef_node">(),
    Visit<"_VisitExceptClause", &VT::VisitExceptClause, &gExceptClauseType, "exc_clause">(),
    kit::Def<"_AppendEquivNode", CallTrailer<&VT::AppendEquivNode, &gNodeType, &gNodeType>, "name_node", "equiv_node",
             "extra_trailer">::Method(),
    kit::Def<"_AppendSubscriptedEquivNode", SubscriptedMethod, "name_node", "equiv_node", "subscript">::Method(),
    kit::Def<"_AddNodeInfoStr", Call2<&VT::AddNodeInfoStr, &gNodeType, &gAnyArg>, "name_node", "istr">::Method(),
    kit::Def<"_TypeEquivForNode", TypeEquivForNodeMethod, "node", "extra_trailer">::Method(),
    Visit<"_InfoBytesForStringLiteral", &VT::InfoBytesForStringLiteral, &gStringLiteralType, "string_literal">(),
    Visit<"_TypeEquivForOperatorExpression", &VT::TypeEquivForOperatorExpression, &gOperatorExpressionType,
          "op_expr">(),
    Visit<"_VisitNamedExpr", &VT::VisitNamedExpr, &gNodeType>(),
    Visit<"_VisitCaseStmt", &VT::VisitCaseStmt, &gCaseStmtType, "case_stmt">(),
    Visit<"_VisitMatchStmt", &VT::VisitMatchStmt, &gMatchStmtType, "match_stmt">(),
    Visit<"_VisitPatternNode", &VT::VisitPatternNode, &gPatternType, "pattern_node">(),
    Visit<"_VisitTypeParameter", &VT::VisitTypeParameter, &gTypeParameterType, "type_param">(),
    Visit<"_VisitTypeAliasStmt", &VT::VisitTypeAliasStmt, &gTypeAliasStmtType, "type_alias_stmt">(),
    Visit<"_AddNameDefined", &VT::AddNameDefined, &gAnyArg, "name">(),
    Visit<"_AddArgNameDefined", &VT::AddArgNameDefined, &gAnyArg, "name">(),
    kit::Def<"_AddTypeEquiv", Call2<&VT::AddTypeEquiv, &gAnyArg, &gAnyArg>, "name", "equiv">::Method(),
    kit::Def<"_AddArgInfoBytes", Call2<&VT::AddArgInfoBytes, &gAnyArg, &gAnyArg>, "name", "ibytes">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeNodeWalkerClass(PyObject* m) {
  static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>("Records the names a logical line defines and loads.")},
                                {0, nullptr}};
  if (!NodeWalkerClass::Make(m, {.name = "duderuro.treeprobe.CNodeWalker",
                                 .methods = kMethods,
                                 .getsets = kGetSets,
                                 .init = kit::Def<"__init__", Init, "version_triple">::Init(),
                                 .vtable = &kNodeWalkerVTable,
                                 .slots = slots}))
    return false;
  gNodeWalkerType = NodeWalkerClass::type;
  return true;
}

}  // namespace treeprobe
