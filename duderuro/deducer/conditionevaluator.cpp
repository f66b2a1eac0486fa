// CSimpleConditionEvaluator: decides the version and hasattr conditions of
// conditional info items for the result iterators, with a cache per
// location, scope and condition.
#include "duderuro/deducer/internal.h"

namespace deducer {
namespace {

using Self = ConditionEvaluatorObject;
using CT = ConditionEvaluatorVTable;

ConditionEvaluatorVTable gVTable{};

// The evaluator's part of destroy(): its cache goes.
PyObject* DestroyImpl(Self* self) {
  if (self->_fEvaluationCache == Py_None) {
    kit::NoneHasNo("destroy");
    return nullptr;
  }
  return destroyable::Imports::Destroy(self->_fEvaluationCache);
}

using EvaluatorOps = kit::Operations<
    destroyable::Lookup<&gConditionEvaluatorType>, kit::Op<"_destroy_impl", &CT::DestroyImpl, DestroyImpl>,
    kit::Op<"EvaluateSimpleCondition", &CT::EvaluateSimpleCondition, kPending<&CT::EvaluateSimpleCondition>, "loc",
            "scope_name", "condition", "ctx">,
    kit::Op<"_EvaluateSimpleConditionImpl", &CT::EvaluateSimpleConditionImpl,
            kPending<&CT::EvaluateSimpleConditionImpl>, "loc", "scope_name", "condition", "ctx">,
    kit::Op<"_EvalHasattr", &CT::EvalHasattr, kPending<&CT::EvalHasattr>, "hasattr_toks", "loc", "scope_name", "ctx">>;

// CSimpleConditionEvaluator(engine): the engine (a CDeducer or None) and a
// new cache of the evaluations.
int Init(Self* self, PyObject* engine) {
  if (!kit::ArgType(engine, gDeducerType, "engine", true, kit::Match::Subclass)) return -1;
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  if (gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0) return -1;
  kit::Ref cache = kit::Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(gReasonframe.contextAwareCache.type),
                                                 gTables.evaluationCacheArgs, nullptr));
  if (!cache) return -1;
  kit::Assign(self->_fEngine, Py_NewRef(engine));
  kit::Assign(self->_fEvaluationCache, cache.release());
  return 0;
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
