// CValueFinderImpl: the value finder, a closed evaluator of constant
// expressions over the engine's records.
#include "duderuro/constfold/internal.h"

namespace constfold {

PyTypeObject* gValueFinderImplType = nullptr;

namespace {

using Self = ValueFinderImplObject;
using VT = ValueFinderImplVTable;
ValueFinderImplVTable gVTable{};

using Obj = PyObject*;
constexpr auto kLater1 = Pending<Obj, nullptr, Self*, Obj>;
constexpr auto kLater2 = Pending<Obj, nullptr, Self*, Obj, Obj>;
constexpr auto kLater3 = Pending<Obj, nullptr, Self*, Obj, Obj, Obj>;
constexpr auto kLater4 = Pending<Obj, nullptr, Self*, Obj, Obj, Obj, Obj>;
constexpr auto kLater5 = Pending<Obj, nullptr, Self*, Obj, Obj, Obj, Obj, Obj>;

using Ops = kit::Operations<
    kit::ByClass<&gValueFinderImplType>,  //
    kit::Op<"FindValues", &VT::FindValues, kLater2, "fully_scoped", "ctx">,
    kit::Op<"FindValuesFromNode", &VT::FindValuesFromNode, kLater3, "node", "scope", "ctx">,
    kit::Op<"_FindSortedSingles", &VT::FindSortedSingles, kLater2, "term", "ctx">,
    kit::Op<"_FromTerm", &VT::FromTerm, kLater2, "term", "ctx">,
    kit::Op<"_TryGetBuiltin", &VT::TryGetBuiltin, kLater3, "term", "single_list", "ctx">,
    kit::Op<"_FromAugAssignSingle", &VT::FromAugAssignSingle, kLater3, "term", "single_r", "ctx">,
    kit::Op<"_FromDiscardCallResultStatementSingle", &VT::FromDiscardCallResultStatementSingle, kLater3, "term",
            "single", "ctx">,
    kit::Op<"_AfterSetTrailersSingle", &VT::AfterSetTrailersSingle, kLater3, "term", "single", "ctx">,
    kit::Op<"_GetValueTupleListFromAllArgsText", &VT::GetValueTupleListFromAllArgsText, kLater3, "all_args_text",
            "scope", "ctx">,
    kit::Op<"_AfterListMethodCallSingleValues", &VT::AfterListMethodCallSingleValues, kLater3, "existing_list",
            "method_name", "single_arg_list">,
    kit::Op<"_GetSeqOfSingleValueArgLists", &VT::GetSeqOfSingleValueArgLists, kLater1, "value_tuple_list">,
    kit::Op<"_EvaluateCall", &VT::EvaluateCall, kLater4, "obj_value_tuple", "arg_value_tuple_list", "scope", "ctx">,
    kit::Op<"_DoMethodCall", &VT::DoMethodCall, kLater5, "obj_value_tuple", "method_name", "arg_value_tuple_list",
            "scope", "ctx">,
    kit::Op<"_AfterMutatingMethodCall", &VT::AfterMutatingMethodCall, kLater5, "obj_value_tuple", "method_name",
            "all_args_text", "scope", "ctx">,
    kit::Op<"_DeepCopyValuesTuple", &VT::DeepCopyValuesTuple, kLater1, "obj_value_tuple">,
    kit::Op<"_ProcessTypedLiteralSingle", &VT::ProcessTypedLiteralSingle, kLater3, "term", "single_r", "ctx">,
    kit::Op<"_FromSingleResolved", &VT::FromSingleResolved, kLater2, "single_r", "ctx">,
    kit::Op<"_FromExprText", &VT::FromExprText, kLater3, "expr_text", "scope", "ctx">,
    kit::Op<"_FromNode", &VT::FromNode, kLater3, "node", "scope", "ctx">,
    kit::Op<"_FromAtomNode", &VT::FromAtomNode, kLater3, "node", "scope", "ctx">,
    kit::Op<"_GetArgValueTupleListForSubscriptText", &VT::GetArgValueTupleListForSubscriptText, kLater3, "trailer_text",
            "scope", "ctx">,
    kit::Op<"_GetArgValueTupleListForSubscriptTrailer", &VT::GetArgValueTupleListForSubscriptTrailer, kLater3,
            "trailer", "scope", "ctx">,
    kit::Op<"_DoGetItem", &VT::DoGetItem, kLater4, "obj_value_tuple", "trailer", "scope", "ctx">,
    kit::Op<"_FromAtomExprNode", &VT::FromAtomExprNode, kLater3, "atom_expr", "scope", "ctx">,
    kit::Op<"_EvaluateSingleTrailer", &VT::EvaluateSingleTrailer, kLater4, "value_tuple", "trailer", "scope", "ctx">,
    kit::Op<"_FromOperatorExpressionNode", &VT::FromOperatorExpressionNode, kLater3, "node", "scope", "ctx">,
    kit::Op<"_AddToResultTuple", &VT::AddToResultTuple, kLater2, "value", "existing_results=()">,
    kit::Op<"_ApplyUnaryOperator", &VT::ApplyUnaryOperator, kLater2, "op_str", "value">,
    kit::Op<"_ApplyBinaryOperator", &VT::ApplyBinaryOperator, kLater3, "first_value", "op", "second_value">>;
static_assert(Ops::size() == 29);

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"_fEngine", &Self::fEngine, kRead>,
                            kit::Field<"kMaxValueCount", &Self::kMaxValueCount, kit::kReadOnly>,
                            kit::Field<"_kNoValue", &Self::kNoValue, kRead>,
                            kit::Field<"_fLiteralsOnly", &Self::fLiteralsOnly, kit::kReadOnly>,
                            kit::Field<"_fSingleValueOnly", &Self::fSingleValueOnly, kit::kReadOnly>,
                            kit::Field<"_fAlreadyFound", &Self::fAlreadyFound, kRead>,
                            kit::Field<"_fIgnoreSecondaryFiles", &Self::fIgnoreSecondaryFiles, kit::kReadOnly>,
                            kit::Field<"_LogF", &Self::LogF, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

int Init(Self*, PyObject*, kit::Opt<bool>, kit::Opt<bool>, kit::Opt<bool>) { return Pending<int, -1>(); }

}  // namespace

bool MakeValueFinderImpl(PyObject* m) {
  const ValueFinderVTable* base = kit::GetVTable<ValueFinderVTable>(gValueFinderType);
  if (!base) return false;
  kit::Inherit<ValueFinderVTable>(gVTable, *base);
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.constfold.CValueFinderImpl",
                     .flags = Py_TPFLAGS_BASETYPE,
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "engine", "literals_only", "single_value_only",
                                      "ignore_secondary_files">::Init(),
                     .vtable = &gVTable,
                     .base = reinterpret_cast<PyObject*>(gValueFinderType)}))
    return false;
  gValueFinderImplType = Cls::type;
  return true;
}

}  // namespace constfold
