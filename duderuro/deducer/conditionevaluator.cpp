// CSimpleConditionEvaluator: decides the version and hasattr conditions of
// conditional info items for the result iterators, with a cache per
// location, scope and condition.
#include "duderuro/deducer/internal.h"

namespace deducer {
namespace {

using Self = ConditionEvaluatorObject;
using CT = ConditionEvaluatorVTable;

ConditionEvaluatorVTable gVTable{};

using EvaluatorOps = kit::Operations<
    destroyable::Lookup<&gConditionEvaluatorType>,
    kit::Op<"_destroy_impl", &CT::DestroyImpl, kPending<&CT::DestroyImpl>>,
    kit::Op<"EvaluateSimpleCondition", &CT::EvaluateSimpleCondition, kPending<&CT::EvaluateSimpleCondition>, "loc",
            "scope_name", "condition", "ctx">,
    kit::Op<"_EvaluateSimpleConditionImpl", &CT::EvaluateSimpleConditionImpl,
            kPending<&CT::EvaluateSimpleConditionImpl>, "loc", "scope_name", "condition", "ctx">,
    kit::Op<"_EvalHasattr", &CT::EvalHasattr, kPending<&CT::EvalHasattr>, "hasattr_toks", "loc", "scope_name", "ctx">>;

int Init(Self*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
  return -1;
}

using EvaluatorFields = kit::Fields<Self, kit::Field<"_fEngine", &Self::_fEngine, kObjectField>,
                                    kit::Field<"_fEvaluationCache", &Self::_fEvaluationCache, kObjectField>>;
using Evaluator = kit::Class<Self, EvaluatorFields>;

}  // namespace

// Made once CDestroyable is bound: its table starts with a copy of
// CDestroyable's three operations.
bool MakeConditionEvaluator(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  EvaluatorOps::Fill(gVTable);
  if (!Evaluator::Make(m, {.name = "duderuro.deducer.CSimpleConditionEvaluator",
                           .methods = EvaluatorOps::Methods(),
                           .init = kit::Def<"__init__", Init, "engine">::Init(),
                           .vtable = &gVTable,
                           .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gConditionEvaluatorType = Evaluator::type;
  return true;
}

}  // namespace deducer
