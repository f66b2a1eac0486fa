// CValueFinderImpl: the value finder, a closed evaluator of constant
// expressions over the engine's records.
#include "duderuro/constfold/valueops.h"

namespace constfold {

// Builds the Python type that folds constant expressions into tuples of candidate values, and
// holds its two public entry points. The operation list ties Python method names to table slots
// and to the functions in namespace values. A search checks its arguments, settles on a context,
// then goes through a slot of the object's table: a term to FromTerm, a parse node to FromNode.
// MakeValueFinderImpl needs gValueFinderType to be set already, because it starts from that type's
// table. Init fills the state that the folding code reads later, such as the renderer, the memo
// dictionary and the logger.
PyTypeObject* gValueFinderImplType = nullptr;

namespace {

ValueFinderImplVTable gVTable{};

using namespace values;

using Ops = kit::Operations<
    kit::ByClass<&gValueFinderImplType>,  //
    kit::Op<"FindValues", &VT::FindValues, FindValues, "fully_scoped", "ctx">,
    kit::Op<"FindValuesFromNode", &VT::FindValuesFromNode, FindValuesFromNode, "node", "scope", "ctx">,
    kit::Op<"_FindSortedSingles", &VT::FindSortedSingles, FindSortedSingles, "term", "ctx">,
    kit::Op<"_FromTerm", &VT::FromTerm, FromTerm, "term", "ctx">,
    kit::Op<"_TryGetBuiltin", &VT::TryGetBuiltin, TryGetBuiltin, "term", "single_list", "ctx">,
    kit::Op<"_FromAugAssignSingle", &VT::FromAugAssignSingle, FromAugAssignSingle, "term", "single_r", "ctx">,
    kit::Op<"_FromDiscardCallResultStatementSingle", &VT::FromDiscardCallResultStatementSingle,
            FromDiscardCallResultStatementSingle, "term", "single", "ctx">,
    kit::Op<"_AfterSetTrailersSingle", &VT::AfterSetTrailersSingle, AfterSetTrailersSingle, "term", "single", "ctx">,
    kit::Op<"_GetValueTupleListFromAllArgsText", &VT::GetValueTupleListFromAllArgsText,
            GetValueTupleListFromAllArgsText, "all_args_text", "scope", "ctx">,
    kit::Op<"_AfterListMethodCallSingleValues", &VT::AfterListMethodCallSingleValues, AfterListMethodCallSingleValues,
            "existing_list", "method_name", "single_arg_list">,
    kit::Op<"_GetSeqOfSingleValueArgLists", &VT::GetSeqOfSingleValueArgLists, GetSeqOfSingleValueArgLists,
            "value_tuple_list">,
    kit::Op<"_EvaluateCall", &VT::EvaluateCall, EvaluateCall, "obj_value_tuple", "arg_value_tuple_list", "scope",
            "ctx">,
    kit::Op<"_DoMethodCall", &VT::DoMethodCall, DoMethodCall, "obj_value_tuple", "method_name", "arg_value_tuple_list",
            "scope", "ctx">,
    kit::Op<"_AfterMutatingMethodCall", &VT::AfterMutatingMethodCall, AfterMutatingMethodCall, "obj_value_tuple",
            "method_name", "all_args_text", "scope", "ctx">,
    kit::Op<"_DeepCopyValuesTuple", &VT::DeepCopyValuesTuple, DeepCopyValuesTuple, "obj_value_tuple">,
    kit::Op<"_ProcessTypedLiteralSingle", &VT::ProcessTypedLiteralSingle, ProcessTypedLiteralSingle, "term", "single_r",
            "ctx">,
    kit::Op<"_FromSingleResolved", &VT::FromSingleResolved, FromSingleResolved, "single_r", "ctx">,
    kit::Op<"_FromExprText", &VT::FromExprText, FromExprText, "expr_text", "scope", "ctx">,
    kit::Op<"_FromNode", &VT::FromNode, FromNode, "node", "scope", "ctx">,
    kit::Op<"_FromAtomNode", &VT::FromAtomNode, FromAtomNode, "node", "scope", "ctx">,
    kit::Op<"_GetArgValueTupleListForSubscriptText", &VT::GetArgValueTupleListForSubscriptText,
            GetArgValueTupleListForSubscriptText, "trailer_text", "scope", "ctx">,
    kit::Op<"_GetArgValueTupleListForSubscriptTrailer", &VT::GetArgValueTupleListForSubscriptTrailer,
            GetArgValueTupleListForSubscriptTrailer, "trailer", "scope", "ctx">,
    kit::Op<"_DoGetItem", &VT::DoGetItem, DoGetItem, "obj_value_tuple", "trailer", "scope", "ctx">,
    kit::Op<"_FromAtomExprNode", &VT::FromAtomExprNode, FromAtomExprNode, "atom_expr", "scope", "ctx">,
    kit::Op<"_EvaluateSingleTrailer", &VT::EvaluateSingleTrailer, EvaluateSingleTrailer, "value_tuple", "trailer",
            "scope", "ctx">,
    kit::Op<"_FromOperatorExpressionNode", &VT::FromOperatorExpressionNode, FromOperatorExpressionNode, "node", "scope",
            "ctx">,
    kit::Op<"_AddToResultTuple", &VT::AddToResultTuple, AddToResultTuple, "value", "existing_results=()">,
    kit::Op<"_ApplyUnaryOperator", &VT::ApplyUnaryOperator, ApplyUnaryOperator, "op_str", "value">,
    kit::Op<"_ApplyBinaryOperator", &VT::ApplyBinaryOperator, ApplyBinaryOperator, "first_value", "op",
            "second_value">>;
// Adding or removing an operation above stops the build until this number is changed with it.
static_assert(Ops::size() == 29);

// Fields that hold object references take both flags; the count and the boolean fields hold no
// object, so they take kReadOnly alone.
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

using kit::Ref;

// The renderer's keywords: everything nested is rendered.
PyObject* AllIncluded() {
  // Built on the first call and kept, so callers get a borrowed reference and must not release it.
  static PyObject* const kwargs = Py_BuildValue("{sOsOsO}", "include_arg_text", Py_True, "include_bracket_text",
                                                Py_True, "include_string_contents", Py_True);
  return kwargs;
}

// CValueFinderImpl(engine, literals_only, single_value_only,
// ignore_secondary_files): CValueFinder's constructor does nothing and
// CDestroyable's is not run; the logger is the engine's literal support's.
int Init(Self* self, PyObject* engine, kit::Opt<bool> literals_only, kit::Opt<bool> single_value_only,
         kit::Opt<bool> ignore_secondary_files) {
  if (!kit::ArgType(engine, gDeducer.deducer.type, "engine", true, kit::Match::Subclass)) return -1;
  // Assign takes over the reference it is given, so the borrowed argument gets one of its own
  // first; the freshly made objects below are passed as they are.
  kit::Assign(self->fEngine, Py_NewRef(engine));
  self->kMaxValueCount = 5;
  // A new bare object() is identical to nothing else, so the marker cannot be confused with a
  // folded value, not even with None.
  PyObject* marker = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  if (!marker) return -1;
  kit::Assign(self->kNoValue, marker);
  // Tested before the call because a null keyword dictionary means "no keywords" there: the
  // renderer would be built with its default options while an error is pending.
  if (!AllIncluded()) return -1;
  PyObject* to_text =
      PyObject_VectorcallDict(reinterpret_cast<PyObject*>(gTree.toText.type), nullptr, 0, AllIncluded());
  if (!to_text) return -1;
  kit::Assign(self->fToText, to_text);
  self->fLiteralsOnly = literals_only.or_(false);
  self->fSingleValueOnly = single_value_only.or_(false);
  // Each run of __init__ puts in an empty dictionary, so results of an earlier initialisation are
  // not carried over.
  PyObject* memo = PyDict_New();
  if (!memo) return -1;
  kit::Assign(self->fAlreadyFound, memo);
  self->fIgnoreSecondaryFiles = ignore_secondary_files.or_(false);
  // If the first lookup fails, the second is skipped and the error already raised reaches the
  // caller through the test on log.
  Ref support = kit::Attr<"_fLiteralSupport">(engine);
  Ref log = support ? kit::Attr<"_LogF">(support.get()) : Ref();
  if (!log) return -1;
  kit::Assign(self->LogF, log.release());
  return 0;
}

}  // namespace

namespace values {

// The context of a search: the one given, or a fresh one of the engine.
Ref SearchContext(Self* self, PyObject* ctx) {
  // A caller's context is used as it is, so nested searches can share one. A null Ref makes both
  // callers return null.
  if (ctx != Py_None) return Ref::borrow(ctx);
  if (!HasEngine(self, "NewContext")) return Ref();
  return Ref::steal(deducer::Imports::NewContext(self->fEngine));
}

// The arguments are checked before a context is made, so a bad term or context costs no call to
// the engine.
Obj FindValues(Self* self, Obj fully_scoped, Obj ctx) {
  if (!CheckTerm(fully_scoped) || !CheckContext(ctx)) return nullptr;
  Ref c = SearchContext(self, ctx);
  // The Ref in c keeps a fresh context alive until the call has returned.
  return c ? Call<&VT::FromTerm>(self, fully_scoped, c.get()) : nullptr;
}

// Unlike a term, a parse node comes with a separate scope, which is where the names met during the
// fold are resolved.
Obj FindValuesFromNode(Self* self, Obj node, Obj scope, Obj ctx) {
  if (!CheckNode(node) || !CheckScope(scope) || !CheckContext(ctx)) return nullptr;
  Ref c = SearchContext(self, ctx);
  return c ? Call<&VT::FromNode>(self, node, scope, c.get()) : nullptr;
}

}  // namespace values

namespace {}  // namespace

// The order matters: Inherit first copies the base's slots, which include FindSingleValue, an
// operation not listed in Ops, and Fill then puts this class's functions over the rest. The other
// way round, the base's searches, which just raise NotImplementedError, would replace the real
// ones.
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
  // Set after Make has succeeded, so a failed set-up leaves the pointer as it was.
  gValueFinderImplType = Cls::type;
  return true;
}

}  // namespace constfold
