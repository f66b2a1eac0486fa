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
// The check templates take the address of a type pointer, so the built-in types need pointer
// variables of their own.
inline PyTypeObject* gListArg = &PyList_Type;    // a list or None
inline PyTypeObject* gBytesArg = &PyBytes_Type;  // bytes or None
inline PyTypeObject* gStrArg = &PyUnicode_Type;  // str or None

// T is the address of a global type pointer, not the type itself. Classes made at module start
// have no address known at compile time, so the pointer is read through T only when a check runs.
template <PyTypeObject** T>
bool CheckArg(PyObject* o) {
  // Compares which variable was named, not what it holds, so the null in gAnyArg is never used as
  // a type.
  if constexpr (T == &gAnyArg) {
    return true;
  } else if constexpr (T == &gListArg || T == &gBytesArg || T == &gStrArg) {
    // Without a third argument None is accepted; callers that must refuse it pass false.
    return kit::ExpectType(o, *T);
  } else {
    return walker::CheckNode(o, *T);
  }
}

// A row whose Python method checks its parameters in order, the i-th as the
// i-th of T says; an omitted one is left to its default.
template <class Row, PyTypeObject**... T>
struct Checked : Row {
  // The fold stops at the first failing argument, so the error raised is the one for the leftmost
  // bad argument. A null entry is an omitted argument and passes. T may name fewer classes than
  // the row has parameters; the rest go unchecked, as `istr` does in _AddNodeInfoStr.
  static bool CheckArgs(PyObject* const* vals, const kit::CallSignature&) {
    return [vals]<std::size_t... I>(std::index_sequence<I...>) { return ((!vals[I] || CheckArg<T>(vals[I])) && ...); }
    (std::make_index_sequence<sizeof...(T)>{});
  }
};

// The same for a row whose parameter N is an integer converted before the
// classes are checked: its conversion error comes before a class error.
template <class Row, std::size_t N, PyTypeObject**... T>
struct CheckedAfterInt : Checked<Row, T...> {
  static bool CheckArgs(PyObject* const* vals, const kit::CallSignature& sig) {
    // Only a class failure needs more work, because the question of which error to report arises
    // only then.
    if (Checked<Row, T...>::CheckArgs(vals, sig)) return true;
    // The class error is set aside so that the conversion starts with no exception pending. If the
    // integer is bad as well, its error stands and the saved one is dropped; otherwise the saved
    // one is put back. A call to _VisitNameLiteral with a wrong node and "x" as trailer_i thus
    // reports the integer.
    Ref error = Ref::steal(PyErr_GetRaisedException());
    std::int32_t n;
    // vals[N] is read without a null test, so parameter N must be a required one, as trailer_i and
    // subscript are. The number itself is thrown away.
    if (!kit::Convert<std::int32_t>::FromPy(vals[N], n)) return false;
    // PyErr_SetRaisedException takes over the reference, hence release().
    PyErr_SetRaisedException(error.release());
    return false;
  }
};

// --- Construction and settings --------------------------------------------------------------

using Fields = kit::Fields<W, kit::Field<"_fLogical", &W::_fLogical, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fLoadedNames", &W::_fLoadedNames, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fToText", &W::_fToText, kit::kHidden | kit::kVisited>>;
using NodeWalkerClass = kit::Class<W, Fields>;

int Init(W* self, PyObject* version_triple) {
  Ref three = Ref::steal(Py_BuildValue("(ii)", 3, 0));
  // Tuples compare element by element: (2, 7, 18) gives 0 and (3, 12, 1) gives 1. An argument that
  // cannot be ordered against a tuple, such as None, gives -1 with TypeError set, and construction
  // fails.
  const int py3 = three ? PyObject_RichCompareBool(version_triple, three.get(), Py_GE) : -1;
  if (py3 < 0) return -1;
  Ref kwargs = Ref::steal(Py_BuildValue("{sOsOsO}", "include_string_contents", Py_True, "include_bracket_text", Py_True,
                                        "include_arg_text", Py_True));
  Ref empty = Ref::steal(PyTuple_New(0));
  // The converter takes its settings as keywords, so the call needs an empty positional tuple
  // beside them.
  Ref converter =
      Ref::steal(kwargs && empty ? PyObject_Call(AsObject(gConverterType), empty.get(), kwargs.get()) : nullptr);
  Ref loaded = Ref::steal(PyDict_New());
  // Whatever can fail is built before the first field is assigned, so a failing __init__ leaves
  // the fields as they were.
  if (!converter || !loaded) return -1;
  kit::Assign(self->_fLogical, kit::NewNone());
  // release() hands the new reference over to the field; the local Ref must not drop it
  // afterwards.
  kit::Assign(self->_fLoadedNames, loaded.release());
  kit::Assign(self->_fToText, converter.release());
  self->_fLoadNameContext = 1;
  self->_fStoreWithinSubExpr = 0;
  // Calling __init__ again resets the counters and puts every setting below back to its default.
  self->_fVisitCount = 0;
  self->_fRecurseCount = 0;
  // This limit and the next have no entry in kGetSets, so no property changes them. The settings
  // from _fIncludeExprText on can be altered after construction.
  self->_fMaxVisits = 10000;
  self->_fMaxRecurseCount = 40;
  self->_fIncludeExprText = 1;
  self->_fIncludeOperatorExpressions = 1;
  self->_fMaxOperatorExpressionLength = 120;
  // Already 0 or 1 here, since the failure value -1 returned early.
  self->_fPy3 = py3;
  return 0;
}

// A bare cast. It is enough for the accessors because Python's getset descriptors check the
// object's type before calling them.
W* Self(PyObject* o) { return reinterpret_cast<W*>(o); }

// The caller receives a new reference. The property has no setter in kGetSets, so assigning to it
// raises AttributeError.
PyObject* GetToText(PyObject* o, void*) { return Py_NewRef(Self(o)->_fToText); }

// Python reports `del obj.attr` by calling the setter with a null value. Each setter has to run
// this first, because the conversions after it would read through that null.
bool Undeletable(PyObject* value, const char* name) {
  if (value) return true;
  PyErr_Format(PyExc_NotImplementedError, "Cannot delete %s", name);
  return false;
}

// The field is a template argument, so every flag gets a function of its own with the plain getter
// signature and needs no lookup at run time.
template <int W::*Flag>
PyObject* GetFlag(PyObject* o, void*) {
  return PyBool_FromLong(Self(o)->*Flag);
}

template <int W::*Flag>
int SetFlag(PyObject* o, PyObject* value, void* name) {
  if (!Undeletable(value, static_cast<const char*>(name))) return -1;
  // Any object is accepted and reduced to 0 or 1, so 5 is stored as 1 and an empty list as 0. If
  // its truth test raises, the flag keeps its old value.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  Self(o)->*Flag = truth;
  return 0;
}

PyObject* GetMaxLength(PyObject* o, void*) { return PyLong_FromSsize_t(Self(o)->_fMaxOperatorExpressionLength); }

int SetMaxLength(PyObject* o, PyObject* value, void* name) {
  if (!Undeletable(value, static_cast<const char*>(name))) return -1;
  // Refuses floats and strings, but lets True and False through, since bool is a subclass of int.
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)", Py_TYPE(value)->tp_name);
    return -1;
  }
  const Py_ssize_t n = PyLong_AsSsize_t(value);
  // -1 is also a legitimate input, so only a pending exception marks a failure, for example a
  // number too large for Py_ssize_t. The old length is then kept; negative lengths are stored as
  // given.
  if (n == -1 && PyErr_Occurred()) return -1;
  Self(o)->_fMaxOperatorExpressionLength = n;
  return 0;
}

// Each array serves both as the property's name and as the closure handed to its setter, which
// puts it into the "Cannot delete" message. They are not const because the closure field is a
// plain void pointer.
char kIncludeExprText[] = "_fIncludeExprText";
char kIncludeOperatorExpressions[] = "_fIncludeOperatorExpressions";
char kMaxLength[] = "_fMaxOperatorExpressionLength";
char kPy3[] = "_fPy3";

// Python reads this array up to the entry whose name is null, so new properties go before that
// entry.
PyGetSetDef kGetSets[] = {
    {"_fToText", GetToText, nullptr, nullptr, nullptr},
    {kIncludeExprText, GetFlag<&W::_fIncludeExprText>, SetFlag<&W::_fIncludeExprText>, nullptr, kIncludeExprText},
    {kIncludeOperatorExpressions, GetFlag<&W::_fIncludeOperatorExpressions>, SetFlag<&W::_fIncludeOperatorExpressions>,
     nullptr, kIncludeOperatorExpressions},
    {kMaxLength, GetMaxLength, SetMaxLength, nullptr, kMaxLength},
    {kPy3, GetFlag<&W::_fPy3>, SetFlag<&W::_fPy3>, nullptr, kPy3},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- The table and the Python face ----------------------------------------------------------
//
// Table calls reach the implementations; the Python methods check their node
// arguments first.

template <kit::FixedString Name, auto Member, auto Impl, PyTypeObject** A, kit::FixedString Arg = "node">
using Visit = Checked<kit::Op<Name, Member, Impl, Arg>, A>;

using NodeWalkerOps = kit::Operations<
    kit::NoLookup<>, Checked<kit::Op<"Walk", &VT::Walk, walker::Walk, "node", "logical">, &gNodeType>,
    Visit<"_ProcessNamesFound", &VT::ProcessNamesFound, walker::ProcessNamesFound, &gNodeType>,
    Visit<"_VisitChildren", &VT::VisitChildren, walker::VisitChildren, &gNodeType>,
    kit::Op<"_RaiseIfNotInstance", &VT::RaiseIfNotInstance, walker::RaiseIfNotInstance, "node", "cls">,
    Visit<"_VisitNode", &VT::VisitNode, walker::VisitNode, &gNodeType>,
    Checked<kit::Flags<kit::Op<"_VisitStoreContextNode", &VT::VisitStoreContextNode, walker::VisitStoreContextNode,
                               "node", "within_sub_expr=...False">,
                       1>,
            &gNodeType>,
    Visit<"_VisitLoadContextNode", &VT::VisitLoadContextNode, walker::VisitLoadContextNode, &gNodeType>,
    Visit<"_VisitCompForNode", &VT::VisitCompForNode, walker::VisitCompForNode, &gCompForType>,
    CheckedAfterInt<kit::Op<"_VisitNameLiteral", &VT::VisitNameLiteral, walker::VisitNameLiteral, "node", "atom_node",
                            "all_trailers", "trailer_i">,
                    3, &gNameLiteralType, &gNodeType, &gListArg>,
    Visit<"_VisitDottedName", &VT::VisitDottedName, walker::VisitDottedName, &gDottedNameType>,
    Visit<"_ProcessLoadName", &VT::ProcessLoadName, walker::ProcessLoadName, &gStrArg, "name">,
    Visit<"_VisitImportNames", &VT::VisitImportNames, walker::VisitImportNames, &gImportNamesStmtType>,
    Visit<"_VisitFromImport", &VT::VisitFromImport, walker::VisitFromImport, &gFromImportStmtType>,
    Visit<"_VisitExprStmt", &VT::VisitExprStmt, walker::VisitExprStmt, &gExprStmtType>,
    Visit<"_VisitWithItem", &VT::VisitWithItem, walker::VisitWithItem, &gWithItemType>,
    Visit<"_VisitFuncdef", &VT::VisitFuncdef, walker::VisitFuncdef, &gFuncdefStmtType>,
    Visit<"_VisitLambdaExpr", &VT::VisitLambdaExpr, walker::VisitLambdaExpr, &gLambdaExprType>,
    Visit<"_ProcessLambdaDefiningArgList", &VT::ProcessLambdaDefiningArgList, walker::ProcessLambdaDefiningArgList,
          &gListArg, "arg_list">,
    Visit<"_VisitGlobalStmt", &VT::VisitGlobalStmt, walker::VisitGlobalStmt, &gGlobalStmtType>,
    Visit<"_VisitNonlocalStmt", &VT::VisitNonlocalStmt, walker::VisitNonlocalStmt, &gNonlocalStmtType>,
    Visit<"_VisitParameters", &VT::VisitParameters, walker::VisitParameters, &gParametersType>,
    Visit<"_ProcessDefiningArgList", &VT::ProcessDefiningArgList, walker::ProcessDefiningArgList, &gListArg,
          "arg_list">,
    Visit<"_VisitAssignment", &VT::VisitAssignment, walker::VisitAssignment, &gExprStmtType>,
    Visit<"_VisitForStmt", &VT::VisitForStmt, walker::VisitForStmt, &gForStmtType>,
    Checked<
        kit::Op<"_ProcessTargets", &VT::ProcessTargets, walker::ProcessTargets, "lhs", "rhs", "extra_trailer=...None">,
        &gNodeType, &gNodeType, &gBytesArg>,
    Visit<"_VisitAugAssign", &VT::VisitAugAssign, walker::VisitAugAssign, &gExprStmtType>,
    Visit<"_VisitAnnotatedAssign", &VT::VisitAnnotatedAssign, walker::VisitAnnotatedAssign, &gExprStmtType>,
    kit::Op<"_VisitReturn", &VT::VisitReturn, walker::VisitReturn, "return_stmt">,
    kit::Op<"_VisitYield", &VT::VisitYield, walker::VisitYield, "yield_expr">,
    Checked<kit::Op<"_VisitPossibleDiscardCallResultStatement", &VT::VisitPossibleDiscardCallResultStatement,
                    walker::VisitPossibleDiscardCallResultStatement, "atom", "all_trailers">,
            &gNodeType, &gListArg>,
    Visit<"_VisitPower", &VT::VisitPower, walker::VisitPower, &gPowerType>,
    Visit<"_VisitAtomExpr", &VT::VisitAtomExpr, walker::VisitAtomExpr, &gAtomExprType>,
    Checked<kit::Op<"_VisitAtomPlusTrailers", &VT::VisitAtomPlusTrailers, walker::VisitAtomPlusTrailers, "atom_node",
                    "all_trailers">,
            &gNodeType, &gListArg>,
    Checked<kit::Op<"_VisitCall", &VT::VisitCall, walker::VisitCall, "atom", "prev_trailers", "arglist">,
            &gExpressionType, &gAnyArg, &gNodeType>,
    Checked<kit::Op<"_ProcessFunctionCall", &VT::ProcessFunctionCall, walker::ProcessFunctionCall, "initial_expr",
                    "trailer_bytes", "arg_list">,
            &gAnyArg, &gBytesArg, &gListArg>,
    Visit<"_VisitSingleDecorator", &VT::VisitSingleDecorator, walker::VisitSingleDecorator, &gSingleDecoratorType>,
    Visit<"_ProcessIsInstanceCall", &VT::ProcessIsInstanceCall, walker::ProcessIsInstanceCall, &gListArg, "arg_list">,
    Visit<"_VisitClassdef", &VT::VisitClassdef, walker::VisitClassdef, &gClassdefStmtType, "classdef_node">,
    Visit<"_VisitExceptClause", &VT::VisitExceptClause, walker::VisitExceptClause, &gExceptClauseType, "exc_clause">,
    Checked<kit::Op<"_AppendEquivNode", &VT::AppendEquivNode, walker::AppendEquivNode, "name_node", "equiv_node",
                    "extra_trailer=...None">,
            &gNodeType, &gNodeType, &gBytesArg>,
    CheckedAfterInt<kit::Op<"_AppendSubscriptedEquivNode", &VT::AppendSubscriptedEquivNode,
                            walker::AppendSubscriptedEquivNode, "name_node", "equiv_node", "subscript">,
                    2, &gNodeType, &gNodeType>,
    Checked<kit::Op<"_AddNodeInfoStr", &VT::AddNodeInfoStr, walker::AddNodeInfoStr, "name_node", "istr">, &gNodeType>,
    Checked<
        kit::Op<"_TypeEquivForNode", &VT::TypeEquivForNode, walker::TypeEquivForNode, "node", "extra_trailer=...None">,
        &gNodeType, &gBytesArg>,
    Visit<"_InfoBytesForStringLiteral", &VT::InfoBytesForStringLiteral, walker::InfoBytesForStringLiteral,
          &gStringLiteralType, "string_literal">,
    Visit<"_TypeEquivForOperatorExpression", &VT::TypeEquivForOperatorExpression,
          walker::TypeEquivForOperatorExpression, &gOperatorExpressionType, "op_expr">,
    Visit<"_VisitNamedExpr", &VT::VisitNamedExpr, walker::VisitNamedExpr, &gNodeType>,
    Visit<"_VisitCaseStmt", &VT::VisitCaseStmt, walker::VisitCaseStmt, &gCaseStmtType, "case_stmt">,
    Visit<"_VisitMatchStmt", &VT::VisitMatchStmt, walker::VisitMatchStmt, &gMatchStmtType, "match_stmt">,
    Visit<"_VisitPatternNode", &VT::VisitPatternNode, walker::VisitPatternNode, &gPatternType, "pattern_node">,
    Visit<"_VisitTypeParameter", &VT::VisitTypeParameter, walker::VisitTypeParameter, &gTypeParameterType,
          "type_param">,
    Visit<"_VisitTypeAliasStmt", &VT::VisitTypeAliasStmt, walker::VisitTypeAliasStmt, &gTypeAliasStmtType,
          "type_alias_stmt">,
    kit::Op<"_AddNameDefined", &VT::AddNameDefined, walker::AddNameDefined, "name">,
    kit::Op<"_AddArgNameDefined", &VT::AddArgNameDefined, walker::AddArgNameDefined, "name">,
    kit::Op<"_AddTypeEquiv", &VT::AddTypeEquiv, walker::AddTypeEquiv, "name", "equiv">,
    kit::Op<"_AddArgInfoBytes", &VT::AddArgInfoBytes, walker::AddArgInfoBytes, "name", "ibytes">>;
// Adding or dropping a row stops the build until this number is changed too. Rows that are a bare
// kit::Op, such as _VisitReturn, _VisitYield and _AddTypeEquiv, have no class check, so their
// implementations must cope with any object.
static_assert(NodeWalkerOps::size() == 55);

// Static because the class is given its address and instances go on using it. Its slots are null
// until Fill has run.
NodeWalkerVTable gVTable{};

}  // namespace

bool MakeNodeWalkerClass(PyObject* m) {
  // Slot values are untyped, writable pointers in the C API, which is why the literal's const is
  // cast away.
  static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>("Records the names a logical line defines and loads.")},
                                {0, nullptr}};
  // The table is filled before the class is made, so no instance can exist while its slots are
  // still null.
  NodeWalkerOps::Fill(gVTable);
  if (!NodeWalkerClass::Make(m, {.name = "duderuro.treeprobe.CNodeWalker",
                                 .methods = NodeWalkerOps::Methods(),
                                 .getsets = kGetSets,
                                 .init = kit::Def<"__init__", Init, "version_triple">::Init(),
                                 .vtable = &gVTable,
                                 .slots = slots}))
    return false;
  // Set only after the class was made, so a failed start leaves the global pointer untouched.
  gNodeWalkerType = NodeWalkerClass::type;
  return true;
}

}  // namespace treeprobe
