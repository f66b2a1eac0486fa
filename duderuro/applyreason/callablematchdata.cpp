// _CCallableMatchData: the state of matching one call against the overloads
// of a group.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

PyTypeObject* gCallableMatchDataType = nullptr;

namespace {

using Self = CallableMatchDataObject;
using VT = CallableMatchDataVTable;

VT gVTable{};

using Ops = kit::Operations<kit::ByClass<&gCallableMatchDataType, kit::TruthConversions>,
                            LaterOp<"GetPerOverloadData", &VT::GetPerOverloadData, "overload", "create=True">,
                            LaterOp<"SliceArgsMatch", &VT::SliceArgsMatch, "overload", "ctx">,
                            LaterOp<"_ResolveInvokeArg", &VT::ResolveInvokeArg, "invoke_arg", "ctx">,
                            LaterOp<"_IsInvokeArgSlice", &VT::IsInvokeArgSlice, "invoke_arg", "ctx">>;

int Init(Self* self, PyObject* callable_support) {
  if (!CheckArg(callable_support, gCallableSupportType, "callable_support")) return -1;
  kit::Ref values = kit::Ref::steal(PyDict_New());
  kit::Ref resolved = kit::Ref::steal(PyDict_New());
  kit::Ref per_overload = kit::Ref::steal(PyDict_New());
  if (!values || !resolved || !per_overload) return -1;
  kit::Assign(self->fCallableSupport, Py_NewRef(callable_support));
  kit::Assign(self->invoke_arg_list, Py_NewRef(Py_None));
  kit::Assign(self->invoke_kw_dict, Py_NewRef(Py_None));
  self->invoke_args_unparsable = false;
  kit::Assign(self->value_list_for_invoke_arg, values.release());
  kit::Assign(self->resolved_for_invoke_arg, resolved.release());
  kit::Assign(self->per_overload_dict, per_overload.release());
  return 0;
}

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"_fCallableSupport", &Self::fCallableSupport, kRead>,
                            kit::Field<"invoke_arg_list", &Self::invoke_arg_list, kRead>,
                            kit::Field<"invoke_kw_dict", &Self::invoke_kw_dict, kRead>,
                            kit::Field<"invoke_args_unparsable", &Self::invoke_args_unparsable, kit::kReadOnly>,
                            kit::Field<"value_list_for_invoke_arg", &Self::value_list_for_invoke_arg, kRead>,
                            kit::Field<"resolved_for_invoke_arg", &Self::resolved_for_invoke_arg, kRead>,
                            kit::Field<"per_overload_dict", &Self::per_overload_dict, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

bool MakeCallableMatchData(PyObject* m) {
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.applyreason._CCallableMatchData",
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "callable_support">::Init(),
                     .vtable = &gVTable}))
    return false;
  gCallableMatchDataType = Cls::type;
  return true;
}

}  // namespace applyreason
