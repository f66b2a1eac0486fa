// _CPerOverloadMatchData: the state of matching one call against one
// overload, and the folding of the arguments' verdicts into its match code.
#include <algorithm>
#include <vector>

#include "duderuro/applyreason/internal.h"

namespace applyreason {

// Set by MakePerOverloadMatchData once the class exists.
PyTypeObject* gPerOverloadMatchDataType = nullptr;

namespace {

using Self = PerOverloadMatchDataObject;
using VT = PerOverloadMatchDataVTable;

// Filled by Ops::Fill before the class is made, because the class is handed its address.
VT gVTable{};

// The overload's code moves only towards kDoesNotMatch: the larger of the
// two codes; kUnknownIfMatches changes nothing.
PyObject* AddArgMatchCode(Self* self, Py_ssize_t match_code, PyObject* overload_arg, PyObject* invoke_arg) {
  // The two records are checked for type but do not affect the result; the code alone decides it.
  if (!CheckArg(overload_arg, gSingleOverloadArgDataType, "overload_arg") ||
      !CheckArg(invoke_arg, gArgTextInfoType, "invoke_arg"))
    return nullptr;
  // A code outside the range raises ValueError and leaves the stored code unchanged.
  if (match_code < kUnknownIfMatches || match_code > kDoesNotMatch) {
    PyErr_Format(PyExc_ValueError, "Unknown match code value: match_code=%zd", match_code);
    return nullptr;
  }
  // Taking the maximum makes the result independent of the order in which the arguments are
  // judged, provided the codes stay numbered from the weakest verdict to the strongest.
  if (match_code > self->match_code) self->match_code = match_code;
  Py_RETURN_NONE;
}

// Each parameter with the argument bound to it (None when it has none), in
// parameter order, then the surplus positional and keyword arguments.
// Arguments count by identity. An argument text that did not parse has no
// arguments to pair.
PyObject* GetArgPairs(Self* self) {
  // For parameters (a, b, *, c) and a call (x, y, z, c=w) the pairs are (a, x), (b, y), (c, w) and
  // then (None, z). Nothing is stored in the object; each call builds a new list.
  auto* overload = kit::AsRecord<OverloadObject>(self->overload, gOverloadType, "all_arg_list");
  auto* data = overload ? kit::AsRecord<CallableMatchDataObject>(self->find_overload_data, gCallableMatchDataType,
                                                                 "invoke_arg_list")
                        : nullptr;
  if (!data) return nullptr;
  const kit::Ref hold_overload = kit::Ref::borrow(self->overload),
                 hold_data = kit::Ref::borrow(self->find_overload_data);
  // Each of these may be None, which the code below treats as having no arguments of that sort.
  const kit::Ref positional = kit::Ref::borrow(data->invoke_arg_list), keyword = kit::Ref::borrow(data->invoke_kw_dict);
  const kit::Ref params = kit::Ref::borrow(overload->all_arg_list);
  kit::Ref pairs = kit::Ref::steal(PyList_New(0));
  if (!pairs) return nullptr;
  if ((positional.get() != Py_None && !kit::ConvertType(positional.get(), &PyList_Type, false)) ||
      (keyword.get() != Py_None && !kit::ConvertType(keyword.get(), &PyDict_Type, false)) ||
      !kit::ConvertType(params.get(), &PyList_Type, false))
    return nullptr;
  const Py_ssize_t n_pos = positional.get() == Py_None ? 0 : PyList_GET_SIZE(positional.get());
  // Holds bare pointers that are compared and never followed, so equal but distinct arguments stay
  // apart.
  std::vector<PyObject*> used;  // by identity; the lists are short
  auto pair = [&](PyObject* param, PyObject* arg) {
    // None stands for a missing argument and is not recorded as used.
    if (arg != Py_None) used.push_back(arg);
    kit::Ref two = kit::Ref::steal(PyTuple_Pack(2, param, arg));
    return two && PyList_Append(pairs.get(), two.get()) == 0;
  };
  auto is_used = [&](PyObject* arg) { return std::find(used.begin(), used.end(), arg) != used.end() ? 1 : 0; };
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params.get()); ++i) {
    kit::Ref param = kit::Ref::borrow(PyList_GET_ITEM(params.get(), i));
    auto* p = kit::AsRecord<SingleOverloadArgDataObject>(param.get(), gSingleOverloadArgDataType, "arg_info");
    auto* text = p ? kit::AsRecord<srctools::ArgTextInfoObject>(p->arg_info, gArgTextInfoType, "kw_only") : nullptr;
    if (!text) return nullptr;
    PyObject* arg = Py_None;
    // Position is tried first. With parameter a and the call (x, a=y), a takes x, and y later
    // comes out as surplus (None, y). A parameter whose index lies past the positional arguments
    // falls through to its name.
    if (!text->kw_only && text->pos_index >= 0 && text->pos_index < n_pos) {
      arg = PyList_GET_ITEM(positional.get(), text->pos_index);
    } else if (!text->pos_only && keyword.get() != Py_None && text->name != Py_None) {
      // A null result means either an absent key or a failed lookup; PyErr_Occurred tells them
      // apart, and absence becomes None.
      arg = PyDict_GetItemWithError(keyword.get(), text->name);
      if (!arg) {
        if (PyErr_Occurred()) return nullptr;
        arg = Py_None;
      }
    }
    // The list and the dict lend their items, so the argument is held while the pair is built.
    const kit::Ref hold_arg = kit::Ref::borrow(arg);
    if (!pair(param.get(), arg)) return nullptr;
  }
  // Runs after the parameters, since `used` must be complete before an argument can be called
  // surplus.
  for (Py_ssize_t i = 0; i < n_pos; ++i) {
    kit::Ref arg = kit::Ref::borrow(PyList_GET_ITEM(positional.get(), i));
    const int seen = is_used(arg.get());
    if (seen < 0 || (!seen && !pair(Py_None, arg.get()))) return nullptr;
  }
  if (keyword.get() != Py_None) {
    // The values are taken as a separate list, in the dict's insertion order, so the loop does not
    // walk the dict itself.
    kit::Ref values = kit::Ref::steal(PyDict_Values(keyword.get()));
    if (!values) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
      PyObject* arg = PyList_GET_ITEM(values.get(), i);
      const int seen = is_used(arg);
      if (seen < 0 || (!seen && !pair(Py_None, arg))) return nullptr;
    }
  }
  return pairs.release();
}

using Ops = kit::Operations<
    kit::ByClass<&gPerOverloadMatchDataType>, kit::Op<"GetArgPairs", &VT::GetArgPairs, GetArgPairs>,
    kit::Op<"AddArgMatchCode", &VT::AddArgMatchCode, AddArgMatchCode, "match_code", "overload_arg", "invoke_arg">>;

// Starts a match with no verdict and no bindings.
int Init(Self* self, PyObject* overload, PyObject* find_overload_data) {
  if (!CheckArg(overload, gOverloadType, "overload") ||
      !CheckArg(find_overload_data, gCallableMatchDataType, "find_overload_data"))
    return -1;
  // The dict is made before any field is assigned, so a failed allocation leaves the object as it
  // was.
  kit::Ref bindings = kit::Ref::steal(PyDict_New());
  if (!bindings) return -1;
  kit::Assign(self->overload, Py_NewRef(overload));
  kit::Assign(self->find_overload_data, Py_NewRef(find_overload_data));
  // The lowest code, so that any verdict passed to AddArgMatchCode can raise it.
  self->match_code = kUnknownIfMatches;
  kit::Assign(self->typevar_binding_dict, bindings.release());
  return 0;
}

// The object fields carry kVisited as well; match_code is a plain number and goes without it.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"overload", &Self::overload, kRead>,
                            kit::Field<"find_overload_data", &Self::find_overload_data, kRead>,
                            kit::Field<"match_code", &Self::match_code, kit::kReadOnly>,
                            kit::Field<"typevar_binding_dict", &Self::typevar_binding_dict, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

}  // namespace

bool MakePerOverloadMatchData(PyObject* m) {
  // The table is filled first, so the class never exists with an empty one.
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
