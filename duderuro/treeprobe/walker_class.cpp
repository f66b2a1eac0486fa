// The class CNodeWalker: construction, its settings as properties, its table
// and the Python face of every operation in the table, each checking its node
// arguments before the operation runs.
#include "duderuro/treeprobe/walker_more.h"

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
  return Check<&gNodeType>(node) && Check<&gBytesArg>(t) ? self->vtab->_TypeEquivForNode(self, node, t) : nullptr;
}

PyObject* StoreContextMethod(W* self, PyObject* node, kit::Opt<PyObject*> within_sub_expr) {
  if (!Check<&gNodeType>(node)) return nullptr;
  const int within = within_sub_expr.given ? PyObject_IsTrue(within_sub_expr.value) : 0;
  return within < 0 ? nullptr : self->vtab->_VisitStoreContextNode(self, node, within);
}

PyObject* NameLiteralMethod(W* self, PyObject* node, PyObject* atom_node, PyObject* all_trailers,
                            std::int32_t trailer_i) {
  return Check<&gNameLiteralType>(node) && Check<&gNodeType>(atom_node) && Check<&gListArg>(all_trailers)
             ? self->vtab->_VisitNameLiteral(self, node, atom_node, all_trailers, trailer_i)
             : nullptr;
}

PyObject* SubscriptedMethod(W* self, PyObject* name_node, PyObject* equiv_node, std::int32_t subscript) {
  return Check<&gNodeType>(name_node) && Check<&gNodeType>(equiv_node)
             ? self->vtab->_AppendSubscriptedEquivNode(self, name_node, equiv_node, subscript)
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
    ._ProcessNamesFound = walker::ProcessNamesFound,
    ._VisitChildren = walker::VisitChildren,
    ._RaiseIfNotInstance = walker::RaiseIfNotInstance,
    ._VisitNode = walker::VisitNode,
    ._VisitStoreContextNode = walker::VisitStoreContextNode,
    ._VisitLoadContextNode = walker::VisitLoadContextNode,
    ._VisitCompForNode = walker::VisitCompForNode,
    ._VisitNameLiteral = walker::VisitNameLiteral,
    ._VisitDottedName = walker::VisitDottedName,
    ._ProcessLoadName = walker::ProcessLoadName,
    ._VisitImportNames = walker::VisitImportNames,
    ._VisitFromImport = walker::VisitFromImport,
    ._VisitExprStmt = walker::VisitExprStmt,
    ._VisitWithItem = walker::VisitWithItem,
    ._VisitFuncdef = walker::VisitFuncdef,
    ._VisitLambdaExpr = walker::VisitLambdaExpr,
    ._ProcessLambdaDefiningArgList = walker::ProcessLambdaDefiningArgList,
    ._VisitGlobalStmt = walker::VisitGlobalStmt,
    ._VisitNonlocalStmt = walker::VisitNonlocalStmt,
    ._VisitParameters = walker::VisitParameters,
    ._ProcessDefiningArgList = walker::ProcessDefiningArgList,
    ._VisitAssignment = walker::VisitAssignment,
    ._VisitForStmt = walker::VisitForStmt,
    ._ProcessTargets = walker::ProcessTargets,
    ._VisitAugAssign = walker::VisitAugAssign,
    ._VisitAnnotatedAssign = walker::VisitAnnotatedAssign,
    ._VisitReturn = walker::VisitReturn,
    ._VisitYield = walker::VisitYield,
    ._VisitPossibleDiscardCallResultStatement = walker::VisitPossibleDiscardCallResultStatement,
    ._VisitPower = walker::VisitPower,
    ._VisitAtomExpr = walker::VisitAtomExpr,
    ._VisitAtomPlusTrailers = walker::VisitAtomPlusTrailers,
    ._VisitCall = walker::VisitCall,
    ._ProcessFunctionCall = walker::ProcessFunctionCall,
    ._VisitSingleDecorator = walker::VisitSingleDecorator,
    ._ProcessIsInstanceCall = walker::ProcessIsInstanceCall,
    ._VisitClassdef = walker::VisitClassdef,
    ._VisitExceptClause = walker::VisitExceptClause,
    ._AppendEquivNode = walker::AppendEquivNode,
    ._AppendSubscriptedEquivNode = walker::AppendSubscriptedEquivNode,
    ._AddNodeInfoStr = walker::AddNodeInfoStr,
    ._TypeEquivForNode = walker::TypeEquivForNode,
    ._InfoBytesForStringLiteral = walker::InfoBytesForStringLiteral,
    ._TypeEquivForOperatorExpression = walker::TypeEquivForOperatorExpression,
    ._VisitNamedExpr = walker::VisitNamedExpr,
    ._VisitCaseStmt = walker::VisitCaseStmt,
    ._VisitMatchStmt = walker::VisitMatchStmt,
    ._VisitPatternNode = walker::VisitPatternNode,
    ._VisitTypeParameter = walker::VisitTypeParameter,
    ._VisitTypeAliasStmt = walker::VisitTypeAliasStmt,
    ._AddNameDefined = walker::AddNameDefined,
    ._AddArgNameDefined = walker::AddArgNameDefined,
    ._AddTypeEquiv = walker::AddTypeEquiv,
    ._AddArgInfoBytes = walker::AddArgInfoBytes,
};

// --- The Python face ------------------------------------------------------------------------

template <kit::FixedString Name, auto Slot, PyTypeObject** A, kit::FixedString Arg = "node">
constexpr PyMethodDef Visit() {
  return kit::Def<Name, Call1<Slot, A>, Arg>::Method();
}

PyMethodDef kMethods[] = {
    kit::Def<"Walk", Call2<&VT::Walk, &gNodeType, &gAnyArg>, "node", "logical">::Method(),
    Visit<"_ProcessNamesFound", &VT::_ProcessNamesFound, &gNodeType>(),
    Visit<"_VisitChildren", &VT::_VisitChildren, &gNodeType>(),
    kit::Def<"_RaiseIfNotInstance", Call2<&VT::_RaiseIfNotInstance, &gAnyArg, &gAnyArg>, "node", "cls">::Method(),
    Visit<"_VisitNode", &VT::_VisitNode, &gNodeType>(),
    kit::Def<"_VisitStoreContextNode", StoreContextMethod, "node", "within_sub_expr">::Method(),
    Visit<"_VisitLoadContextNode", &VT::_VisitLoadContextNode, &gNodeType>(),
    Visit<"_VisitCompForNode", &VT::_VisitCompForNode, &gCompForType>(),
    kit::Def<"_VisitNameLiteral", NameLiteralMethod, "node", "atom_node", "all_trailers", "trailer_i">::Method(),
    Visit<"_VisitDottedName", &VT::_VisitDottedName, &gDottedNameType>(),
    Visit<"_ProcessLoadName", &VT::_ProcessLoadName, &gStrArg, "name">(),
    Visit<"_VisitImportNames", &VT::_VisitImportNames, &gImportNamesStmtType>(),
    Visit<"_VisitFromImport", &VT::_VisitFromImport, &gFromImportStmtType>(),
    Visit<"_VisitExprStmt", &VT::_VisitExprStmt, &gExprStmtType>(),
    Visit<"_VisitWithItem", &VT::_VisitWithItem, &gWithItemType>(),
    Visit<"_VisitFuncdef", &VT::_VisitFuncdef, &gFuncdefStmtType>(),
    Visit<"_VisitLambdaExpr", &VT::_VisitLambdaExpr, &gLambdaExprType>(),
    Visit<"_ProcessLambdaDefiningArgList", &VT::_ProcessLambdaDefiningArgList, &gListArg, "arg_list">(),
    Visit<"_VisitGlobalStmt", &VT::_VisitGlobalStmt, &gGlobalStmtType>(),
    Visit<"_VisitNonlocalStmt", &VT::_VisitNonlocalStmt, &gNonlocalStmtType>(),
    Visit<"_VisitParameters", &VT::_VisitParameters, &gParametersType>(),
    Visit<"_ProcessDefiningArgList", &VT::_ProcessDefiningArgList, &gListArg, "arg_list">(),
    Visit<"_VisitAssignment", &VT::_VisitAssignment, &gExprStmtType>(),
    Visit<"_VisitForStmt", &VT::_VisitForStmt, &gForStmtType>(),
    kit::Def<"_ProcessTargets", CallTrailer<&VT::_ProcessTargets, &gNodeType, &gNodeType>, "lhs", "rhs",
             "extra_trailer">::Method(),
    Visit<"_VisitAugAssign", &VT::_VisitAugAssign, &gExprStmtType>(),
    Visit<"_VisitAnnotatedAssign", &VT::_VisitAnnotatedAssign, &gExprStmtType>(),
    Visit<"_VisitReturn", &VT::_VisitReturn, &gAnyArg, "return_stmt">(),
    Visit<"_VisitYield", &VT::_VisitYield, &gAnyArg, "yield_expr">(),
    kit::Def<"_VisitPossibleDiscardCallResultStatement",
             Call2<&VT::_VisitPossibleDiscardCallResultStatement, &gNodeType, &gListArg>, "atom",
             "all_trailers">::Method(),
    Visit<"_VisitPower", &VT::_VisitPower, &gPowerType>(),
    Visit<"_VisitAtomExpr", &VT::_VisitAtomExpr, &gAtomExprType>(),
    kit::Def<"_VisitAtomPlusTrailers", Call2<&VT::_VisitAtomPlusTrailers, &gNodeType, &gListArg>, "atom_node",
             "all_trailers">::Method(),
    kit::Def<"_VisitCall", Call3<&VT::_VisitCall, &gExpressionType, &gAnyArg, &gNodeType>, "atom", "prev_trailers",
             "arglist">::Method(),
    kit::Def<"_ProcessFunctionCall", Call3<&VT::_ProcessFunctionCall, &gAnyArg, &gBytesArg, &gListArg>, "initial_expr",
             "trailer_bytes", "arg_list">::Method(),
    Visit<"_VisitSingleDecorator", &VT::_VisitSingleDecorator, &gSingleDecoratorType>(),
    Visit<"_ProcessIsInstanceCall", &VT::_ProcessIsInstanceCall, &gListArg, "arg_list">(),
    Visit<"_VisitClassdef", &VT::_VisitClassdef, &gClassdefStmtType, "classdef_node">(),
    Visit<"_VisitExceptClause", &VT::_VisitExceptClause, &gExceptClauseType, "exc_clause">(),
    kit::Def<"_AppendEquivNode", CallTrailer<&VT::_AppendEquivNode, &gNodeType, &gNodeType>, "name_node", "equiv_node",
             "extra_trailer">::Method(),
    kit::Def<"_AppendSubscriptedEquivNode", SubscriptedMethod, "name_node", "equiv_node", "subscript">::Method(),
    kit::Def<"_AddNodeInfoStr", Call2<&VT::_AddNodeInfoStr, &gNodeType, &gAnyArg>, "name_node", "istr">::Method(),
    kit::Def<"_TypeEquivForNode", TypeEquivForNodeMethod, "node", "extra_trailer">::Method(),
    Visit<"_InfoBytesForStringLiteral", &VT::_InfoBytesForStringLiteral, &gStringLiteralType, "string_literal">(),
    Visit<"_TypeEquivForOperatorExpression", &VT::_TypeEquivForOperatorExpression, &gOperatorExpressionType,
          "op_expr">(),
    Visit<"_VisitNamedExpr", &VT::_VisitNamedExpr, &gNodeType>(),
    Visit<"_VisitCaseStmt", &VT::_VisitCaseStmt, &gCaseStmtType, "case_stmt">(),
    Visit<"_VisitMatchStmt", &VT::_VisitMatchStmt, &gMatchStmtType, "match_stmt">(),
    Visit<"_VisitPatternNode", &VT::_VisitPatternNode, &gPatternType, "pattern_node">(),
    Visit<"_VisitTypeParameter", &VT::_VisitTypeParameter, &gTypeParameterType, "type_param">(),
    Visit<"_VisitTypeAliasStmt", &VT::_VisitTypeAliasStmt, &gTypeAliasStmtType, "type_alias_stmt">(),
    Visit<"_AddNameDefined", &VT::_AddNameDefined, &gAnyArg, "name">(),
    Visit<"_AddArgNameDefined", &VT::_AddArgNameDefined, &gAnyArg, "name">(),
    kit::Def<"_AddTypeEquiv", Call2<&VT::_AddTypeEquiv, &gAnyArg, &gAnyArg>, "name", "equiv">::Method(),
    kit::Def<"_AddArgInfoBytes", Call2<&VT::_AddArgInfoBytes, &gAnyArg, &gAnyArg>, "name", "ibytes">::Method(),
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
