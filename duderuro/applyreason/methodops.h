// The implementations of CCallableSupport's specialisation and bound-method
// operations (specialization.cpp, boundmethods.cpp) and the reads they
// share; the rows in callablesupport.cpp name them.
#pragma once

#include <algorithm>

#include "duderuro/applyreason/internal.h"
#include "duderuro/hintreason/hintreason.h"
#include "duderuro/textkit/textkit.h"

namespace applyreason {

using Self = CallableSupportObject;
using VT = CallableSupportVTable;
using ScopeT = namefacts::ScopeObject;
using SingleT = namefacts::SingleResolvedInfoObject;

using kit::AsRecord;
inline SingleT* AsSingle(PyObject* obj, const char* member) {
  return AsRecord<SingleT>(obj, gSingleResolvedInfoType, member);
}
inline ScopeT* AsScope(PyObject* obj, const char* member) {
  return AsRecord<ScopeT>(obj, gNamefacts.scope.type, member);
}

// The typing support's _PrefixSingleExpr of `value` for `to_scope` (not in a
// literal), through its table: a str, or null with an exception set.
inline kit::Ref PrefixForScope(Self* self, PyObject* value, PyObject* to_scope, PyObject* ctx) {
  if (self->fTypingSupportImpl == Py_None) {
    kit::NoneHasNo("_PrefixSingleExpr");
    return {};
  }
  if (!kit::ConvertType(ctx, gReasonframe.inferContext.type)) return {};
  const hintreason::InLiteralOption plain{1, {false}};
  kit::Ref text = kit::Ref::steal(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::PrefixSingleExpr>(
      self->fTypingSupportImpl, value, to_scope, ctx, &plain));
  if (text && !kit::ExpectType(text.get(), &PyUnicode_Type, false)) return {};
  return text;
}

// Specialisation (specialization.cpp).
PyObject* SpecializeDefSingle(Self* self, PyObject* single, PyObject* leaf_subscripts);
PyObject* SpecializeOverload(Self* self, PyObject* overload, PyObject* typevar_bindings, PyObject* ctx);
PyObject* GetTypeHintForScope(Self* self, PyObject* type_as_scope, PyObject* def_scope);

// Bound methods (boundmethods.cpp).
PyObject* BuildBoundMethodInfoBytes(Self* self, PyObject* unbound_ibytes, PyObject* leaf_subscripts);
PyObject* GetBuiltinMethodDecorator(Self* self, PyObject* single, PyObject* ctx);
PyObject* MakeBoundMethod(Self* self, PyObject* single, PyObject* before_scope, PyObject* ctx);

}  // namespace applyreason
