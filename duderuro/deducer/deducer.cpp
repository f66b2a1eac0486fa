// CDeducer, the engine interface: six fields the inference modules read and
// fourteen operations, each of which calls an override written in a Python
// subclass (found on the object, given every argument with defaults filled
// in) or raises NotImplementedError.
#include "duderuro/deducer/engineops.h"
#include "kit/op.hpp"

namespace deducer {
namespace {

using Self = DeducerObject;

DeducerVTable gVTable{};

using DeducerOps =
    kit::Operations<kit::Engine<&gDeducerType>, NewContextOp, ResolveOp, GetNestFactsOp,
                    GetLocForNameInImportNamespaceOp, GetInstanceScopeListOp, SingleResolvedInfoOp,
                    PopPrefixesFromWithinTypeHintOp, ReduceResolvedOp, TypeHintForResolvedOp, ReplaceTypingConstructsOp,
                    LookupNameOp, SingleResolvedIterOp, SingleIterFromLookupResultsOp, IsNameBuiltinOp>;
static_assert(DeducerOps::size() == 14);

using DeducerFields =
    kit::Fields<Self, kit::Field<"_fLocCache", &Self::_fLocCache, kObjectField>,
                kit::Field<"_fSimpleConditionEvaluator", &Self::_fSimpleConditionEvaluator, kObjectField>,
                kit::Field<"_fTypingGenericSupport", &Self::_fTypingGenericSupport, kObjectField>,
                kit::Field<"_fCallableSupport", &Self::_fCallableSupport, kObjectField>,
                kit::Field<"_fDetailsStore", &Self::_fDetailsStore, kObjectField>,
                kit::Field<"fLog", &Self::fLog, kObjectField>>;
using Deducer = kit::Class<Self, DeducerFields>;

}  // namespace

// Made once CDestroyable is bound: its table starts with a copy of
// CDestroyable's three operations.
bool MakeDeducer(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  DeducerOps::Fill(gVTable);
  if (!Deducer::Make(m, {.name = "duderuro.deducer.CDeducer",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = DeducerOps::Methods(),
                         .vtable = &gVTable,
                         .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gDeducerType = Deducer::type;
  return true;
}

}  // namespace deducer
