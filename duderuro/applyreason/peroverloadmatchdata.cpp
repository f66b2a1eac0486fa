// _CPerOverloadMatchData: the state of matching one call against one
// overload, and the folding of the arguments' verdicts into its match code.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

PyTypeObject* gPerOverloadMatchDataType = nullptr;

namespace {

using Self = PerOverloadMatchDataObject;
using VT = PerOverloadMatchDataVTable;

VT gVTable{};

// The overload's code moves only towards kDoesNotMatch: the larger of the
// two codes; kUnknownIfMatches changes nothing.
PyObject* AddArgMatchCode(Self* self, Py_ssize_t match_code, PyObject* overload_arg, PyObject* invoke_arg) {
  if (!CheckArg(overload_arg, gSingleOverloadArgDataType, "overload_arg") ||
      !CheckArg(invoke_arg, gArgTextInfoType, "invoke_arg"))
    return nullptr;
  if (match_code < kUnknownIfMatches || match_code > kDoesNotMatch) {
    PyErr_Format(PyExc_ValueError, "Unknown match code value: match_code=%zd", match_code);
    return nullptr;
  }
  if (match_code > self->match_code) self->match_code = match_code;
  Py_RETURN_NONE;
}

using Ops = kit::Operations<
    kit::ByClass<&gPerOverloadMatchDataType>, LaterOp<"GetArgPairs", &VT::GetArgPairs>,
    kit::Op<"AddArgMatchCode", &VT::AddArgMatchCode, AddArgMatchCode, "match_code", "overload_arg", "invoke_arg">>;

int Init(Self* self, PyObject* overload, PyObject* find_overload_data) {
  if (!CheckArg(overload, gOverloadType, "overload") ||
      !CheckArg(find_overload_data, gCallableMatchDataType, "find_overload_data"))
    return -1;
  kit::Ref bindings = kit::Ref::steal(PyDict_New());
  if (!bindings) return -1;
  kit::Assign(self->overload, Py_NewRef(overload));
  kit::Assign(self->find_overload_data, Py_NewRef(find_overload_data));
  self->match_code = kUnknownIfMatches;
  kit::Assign(self->typevar_binding_dict, bindings.release());
  return 0;
}

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"overload", &Self::overload, kRead>,
                            kit::Field<"find_overload_data", &Self::find_overload_data, kRead>,
                            kit::Field<"match_code", &Self::match_code, kit::kReadOnly>,
                            kit::Field<"typevar_binding_dict", &Self::typevar_binding_dict, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

bool MakePerOverloadMatchData(PyObject* m) {
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.applyreason._CPerOverloadMatchData",
                     .methods = Ops::Methods(),
                     .init = kit::Def<"__init__", Init, "overload", "find_overload_data">::Init(),
                     .vtable = &gVTable}))
    return false;
  gPerOverloadMatchDataType = Cls::type;
  return true;
}

}  // namespace applyreason
