// _COverload: one def of a callable prepared for matching. The initialiser
// stores its eight arguments and works out the parameter list, the counts and
// the type-variable names with plain loops.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

// Turns the parameters of one def into a read-only record with the totals an argument matcher
// needs: how few and how many arguments fit, how many hints there are, and which type variables
// they use. Init first validates its input and snapshots the two parameter containers, then
// gathers the parameters into one list and lets CountParameter add each to a Counts. The object's
// fields are written only after every check has passed, so a failed call leaves them as they were.
// MakeOverload registers the type and publishes it through this pointer.
PyTypeObject* gOverloadType = nullptr;

namespace {

using kit::Ref;
using Self = OverloadObject;

// Adds the names to `names`, made as a new set when it is still None.
bool UpdatePossiblyNoneSet(Ref& names, PyObject* values) {
  // The set is created here instead of borrowing `values`, so merging more names later does not
  // alter a hint's own set. An empty `values` still leaves an empty set behind, not null.
  if (!names && !(names = Ref::steal(PySet_New(nullptr)))) return false;
  Ref it = Ref::steal(PyObject_GetIter(values));
  if (!it) return false;
  while (Ref v = Ref::steal(PyIter_Next(it.get())))
    if (PySet_Add(names.get(), v.get()) < 0) return false;
  // PyIter_Next returns null both at the end and on an error, and only the pending exception tells
  // the two apart.
  return !PyErr_Occurred();
}

// A parameter record of the lists (None already left out).
SingleOverloadArgDataObject* AsArg(PyObject* o) {
  if (!kit::ConvertType(o, gSingleOverloadArgDataType, false)) return nullptr;
  return reinterpret_cast<SingleOverloadArgDataObject*>(o);
}

// The parameter's text record; AttributeError `attr` on None.
srctools::ArgTextInfoObject* TextOf(SingleOverloadArgDataObject* arg, const char* attr) {
  if (arg->arg_info == Py_None) {
    kit::NoneHasNo(attr);
    return nullptr;
  }
  return reinterpret_cast<srctools::ArgTextInfoObject*>(arg->arg_info);
}

// Null here means that the parameter has no hint and sets no exception, whereas null from TextOf
// is a failure.
HintInfoObject* HintOf(SingleOverloadArgDataObject* arg) {
  return arg->hint_info == Py_None ? nullptr : reinterpret_cast<HintInfoObject*>(arg->hint_info);
}

// A None entry: AssertionError with assertions on, naming the def and the
// container; without assertions None entries are skipped.
bool RefuseNoneEntry(PyObject* items, PyObject* def_single, PyObject* container, const char* name) {
  // `items` is the snapshot that is walked, while `container` is the caller's own object and
  // serves only for the message.
  if (!kit::gAssertions) return true;
  const Py_ssize_t n = PyList_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyList_GET_ITEM(items, i) != Py_None) continue;
    PyErr_Format(PyExc_AssertionError, "def_single=%R %s=%R", def_single, name, container);
    return false;
  }
  return true;
}

// Holds the results while Init can still fail; they move into the object at the end.
struct Counts {
  Ref all_args;
  Ref typevar_names;  // null while no hint uses a type variable
  Py_ssize_t type_hint_count = 0;
  Py_ssize_t min_arg_count = 0;
  Py_ssize_t max_arg_count = 0;
  bool any_slice_hint = false;
};

// Adds one parameter to the totals. For a, b: int = 1 and a keyword-only c: str, three calls give
// max_arg_count 3, min_arg_count 2 (b has a value, so it may be left out) and type_hint_count 2.
bool CountParameter(Counts& c, SingleOverloadArgDataObject* arg) {
  srctools::ArgTextInfoObject* text = TextOf(arg, "type_hint");
  if (!text) return false;
  if (text->type_hint != Py_None) ++c.type_hint_count;
  if (HintInfoObject* hint = HintOf(arg)) {
    if (hint->is_slice) c.any_slice_hint = true;
    if (hint->typevar_names != Py_None && !UpdatePossiblyNoneSet(c.typevar_names, hint->typevar_names)) return false;
  }
  ++c.max_arg_count;
  if (text->value == Py_None) ++c.min_arg_count;
  return true;
}

int Init(Self* self, PyObject* def_single, PyObject* def_unpacked, kit::Typed<&PyList_Type> pos_arg_list,
         kit::Typed<&PyDict_Type> kw_arg_dict, bool has_varargs_arg, bool has_kw_arg, PyObject* bound_self_arg,
         kit::Typed<&PySet_Type> typevar_names_in_return_hint) {
  if (!CheckArg(def_single, gSingleResolvedInfoType, "def_single") ||
      !CheckArg(def_unpacked, gDefInfoType, "def_unpacked") ||
      !CheckArg(bound_self_arg, gSingleOverloadArgDataType, "bound_self_arg"))
    return -1;
  if (pos_arg_list.get() == Py_None || kw_arg_dict.get() == Py_None) {
    kit::NotIterable(Py_None);
    return -1;
  }
  // Snapshots: code run by the checks below cannot change what is walked.
  Ref positional = Ref::steal(PyList_GetSlice(pos_arg_list, 0, PY_SSIZE_T_MAX));
  Ref keyword = Ref::steal(PyDict_Values(kw_arg_dict));
  if (!positional || !keyword) return -1;
  if (!RefuseNoneEntry(positional.get(), def_single, pos_arg_list, "pos_arg_list") ||
      !RefuseNoneEntry(keyword.get(), def_single, kw_arg_dict, "kw_arg_dict"))
    return -1;

  Counts c;
  // The bound self parameter contributes only its type-variable names. It is not put in all_args,
  // so it affects neither the argument counts nor the hint count.
  if (bound_self_arg != Py_None) {
    HintInfoObject* hint = HintOf(reinterpret_cast<SingleOverloadArgDataObject*>(bound_self_arg));
    if (hint && hint->typevar_names != Py_None && !UpdatePossiblyNoneSet(c.typevar_names, hint->typevar_names))
      return -1;
  }
  c.all_args = Ref::steal(PyList_New(0));
  if (!c.all_args) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(positional.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(positional.get(), i);
    if (item == Py_None) continue;
    if (!AsArg(item) || PyList_Append(c.all_args.get(), item) < 0) return -1;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keyword.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(keyword.get(), i);
    if (item == Py_None) continue;
    SingleOverloadArgDataObject* arg = AsArg(item);
    srctools::ArgTextInfoObject* text = arg ? TextOf(arg, "kw_only") : nullptr;
    if (!text) return -1;
    // An entry that is not keyword-only is left out, so a parameter held in both containers is
    // counted once, through pos_arg_list. Keyword-only ones follow the positional ones, in dict
    // order.
    if (text->kw_only && PyList_Append(c.all_args.get(), item) < 0) return -1;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(c.all_args.get()); ++i) {
    // The cast needs no check because AsArg has accepted each item before it was appended.
    auto* arg = reinterpret_cast<SingleOverloadArgDataObject*>(PyList_GET_ITEM(c.all_args.get(), i));
    if (!CountParameter(c, arg)) return -1;
  }
  // Either catch-all parameter removes the upper bound, and the largest Py_ssize_t stands for no
  // limit. min_arg_count stays as counted.
  if (has_kw_arg || has_varargs_arg) c.max_arg_count = PY_SSIZE_T_MAX;
  if (def_unpacked == Py_None) {
    kit::NoneHasNo("return_hint");
    return -1;
  }
  // The return hint counts as well, so type_hint_count can exceed the number of parameters by one.
  if (reinterpret_cast<namefacts::DefInfoObject*>(def_unpacked)->return_hint != Py_None) ++c.type_hint_count;

  kit::Assign(self->def_single, Py_NewRef(def_single));
  kit::Assign(self->def_unpacked, Py_NewRef(def_unpacked));
  // The caller's list and dict are kept themselves, not the snapshots. Changing them later does
  // not update the counts or all_arg_list, which were worked out above.
  kit::Assign(self->pos_arg_list, Py_NewRef(pos_arg_list.get()));
  kit::Assign(self->kw_arg_dict, Py_NewRef(kw_arg_dict.get()));
  self->has_kw_arg = has_kw_arg;
  self->has_varargs_arg = has_varargs_arg;
  kit::Assign(self->bound_self_arg, Py_NewRef(bound_self_arg));
  kit::Assign(self->typevar_names_in_return_hint, Py_NewRef(typevar_names_in_return_hint.get()));
  self->type_hint_count = c.type_hint_count;
  // Null becomes None here, so Python readers see None when no name set was built.
  kit::Assign(self->all_arg_typevar_names, c.typevar_names ? c.typevar_names.release() : Py_NewRef(Py_None));
  self->any_slice_hint = c.any_slice_hint;
  self->min_arg_count = c.min_arg_count;
  self->max_arg_count = c.max_arg_count;
  kit::Assign(self->all_arg_list, c.all_args.release());
  return 0;
}

PyObject* Repr(PyObject* o) { return PyUnicode_FromFormat("_COverload(%R)", reinterpret_cast<Self*>(o)->def_single); }

PyType_Slot kSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(Repr)}, {0, nullptr}};

// Fields holding object references carry kVisited as well as kReadOnly; the flags and counts hold
// no reference and take kReadOnly alone. A new object field belongs in the first group.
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

// The argument names given to kit::Def must stay in the order of Init's parameters.
// has_varargs_arg comes before has_kw_arg there, the reverse of the field list, and since both are
// bool the compiler would not notice a swap. gOverloadType is set only once the type has been
// made.
bool MakeOverload(PyObject* m) {
  if (!Cls::Make(
          m,
          {.name = "duderuro.applyreason._COverload",
           .init = kit::Def<"__init__", Init, "def_single", "def_unpacked", "pos_arg_list", "kw_arg_dict",
                            "has_varargs_arg", "has_kw_arg", "bound_self_arg", "typevar_names_in_return_hint">::Init(),
           .slots = kSlots}))
    return false;
  gOverloadType = Cls::type;
  return true;
}

}  // namespace applyreason
