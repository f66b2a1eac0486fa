// _COverload: one def of a callable prepared for matching.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

PyTypeObject* gOverloadType = nullptr;

namespace {

using Self = OverloadObject;

int Init(Self*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "not implemented yet");
  return -1;
}

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<
    Self, kit::Field<"def_single", &Self::def_single, kRead>, kit::Field<"def_unpacked", &Self::def_unpacked, kRead>,
    kit::Field<"pos_arg_list", &Self::pos_arg_list, kRead>, kit::Field<"kw_arg_dict", &Self::kw_arg_dict, kRead>,
    kit::Field<"has_kw_arg", &Self::has_kw_arg, kit::kReadOnly>,
    kit::Field<"has_varargs_arg", &Self::has_varargs_arg, kit::kReadOnly>,
    kit::Field<"bound_self_arg", &Self::bound_self_arg, kRead>,
    kit::Field<"typevar_names_in_return_hint", &Self::typevar_names_in_return_hint, kRead>,
    kit::Field<"type_hint_count", &Self::type_hint_count, kit::kReadOnly>,
    kit::Field<"all_arg_typevar_names", &Self::all_arg_typevar_names, kRead>,
    kit::Field<"any_slice_hint", &Self::any_slice_hint, kit::kReadOnly>,
    kit::Field<"min_arg_count", &Self::min_arg_count, kit::kReadOnly>,
    kit::Field<"max_arg_count", &Self::max_arg_count, kit::kReadOnly>,
    kit::Field<"all_arg_list", &Self::all_arg_list, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

bool MakeOverload(PyObject* m) {
  if (!Cls::Make(
          m, {.name = "duderuro.applyreason._COverload",
              .init =
                  kit::Def<"__init__", Init, "def_single", "def_unpacked", "pos_arg_list", "kw_arg_dict",
                           "has_varargs_arg", "has_kw_arg", "bound_self_arg", "typevar_names_in_return_hint">::Init()}))
    return false;
  gOverloadType = Cls::type;
  return true;
}

}  // namespace applyreason
