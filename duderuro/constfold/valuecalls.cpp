// CValueFinderImpl, calls: argument values from call text, the one argument
// list a call is tried with, constructor values and bound operations
// applied, the fixed operation table and the container statements that work
// on copies of a name's values.
#include <algorithm>
#include <array>

#include "duderuro/constfold/valueops.h"

namespace constfold::values {

namespace {

using kit::Ref;

// --- Bound operations: a receiver with the name of an entry of the table

struct BoundOperationObject {
  // Works out what calls give when the callee and the arguments are known values. Argument text
  // becomes one tuple of values per argument, which is then reduced to a single argument list or
  // None; EvaluateCall and DoMethodCall apply constructors and table operations to that list.
  // Throughout, null without an exception means that an application has no result, while null with
  // one is a real error that ends the evaluation. ApplyOperation changes its receiver in place, so
  // code that must keep the old value copies it first.
  static constexpr const char* kTypeName = "_CBoundOperation";
  // The receiver itself, not a copy: EvaluateCall copies it before an operation that would change
  // it.
  PyObject_HEAD PyObject* fReceiver;
  // Looked up in kTable at each use; a name that has no entry there gives no result.
  PyObject* fName;
};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using BoundFields = kit::Fields<BoundOperationObject, kit::Field<"fReceiver", &BoundOperationObject::fReceiver, kRead>,
                                kit::Field<"fName", &BoundOperationObject::fName, kRead>>;
using BoundCls = kit::Class<BoundOperationObject, BoundFields>;

// Tests for the exact type, and is false while the class has not been made; AsBound's cast relies
// on this test.
bool IsBound(PyObject* o) { return BoundCls::type && Py_IS_TYPE(o, BoundCls::type); }
BoundOperationObject* AsBound(PyObject* o) { return reinterpret_cast<BoundOperationObject*>(o); }

// Equal when the receivers are the same value and the names are equal.
PyObject* BoundCompare(PyObject* a, PyObject* b, int op) {
  // Ordering comparisons and other types are left to the runtime's fallback.
  if ((op != Py_EQ && op != Py_NE) || !IsBound(a) || !IsBound(b)) Py_RETURN_NOTIMPLEMENTED;
  // Names are compared first, and the receivers only if the names match. A comparison that raises
  // gives -1, which is passed on as an error.
  int same = PyObject_RichCompareBool(AsBound(a)->fName, AsBound(b)->fName, Py_EQ);
  if (same > 0) same = PyObject_RichCompareBool(AsBound(a)->fReceiver, AsBound(b)->fReceiver, Py_EQ);
  if (same < 0) return nullptr;
  return PyBool_FromLong(op == Py_EQ ? same : !same);
}

PyObject* BoundRepr(PyObject* o) {
  return PyUnicode_FromFormat("<bound operation %R of %R>", AsBound(o)->fName, AsBound(o)->fReceiver);
}

// Equality goes by the receiver's value, and a receiver may be a changeable list or dict, so no
// stable hash exists: these objects cannot be dict keys or set members.
const PyType_Slot kBoundSlots[] = {{Py_tp_richcompare, reinterpret_cast<void*>(&BoundCompare)},
                                   {Py_tp_repr, reinterpret_cast<void*>(&BoundRepr)},
                                   {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
                                   {0, nullptr}};

// --- The operation table

enum class Operation { kGetItem, kSetItem, kAppend, kExtend, kInsert };

// The types indexed by position. ApplyOperation accepts only ints and slices as their keys, while
// a dict takes other keys too.
bool IsSequence(PyObject* v) { return PyUnicode_Check(v) || PyBytes_Check(v) || PyTuple_Check(v) || PyList_Check(v); }
bool GetItemReceiver(PyObject* v) { return IsSequence(v) || PyDict_Check(v); }
bool SetItemReceiver(PyObject* v) { return PyList_Check(v) || PyDict_Check(v); }
bool ListReceiver(PyObject* v) { return PyList_Check(v); }

// One row of the table: a method name, the case it runs in ApplyOperation and the receivers it
// accepts.
struct Entry {
  const char* name;
  Operation op;
  // Whether the name counts when looked up as an attribute; "__setitem__" does not, but
  // DoMethodCall can still reach it by passing false.
  bool from_attribute;
  // ApplyOperation tests this before its switch, whose cases then use list and dict macros that
  // check nothing themselves.
  bool (*receives)(PyObject*);
};

// A new entry needs the array size raised and, for a new Operation, a case in ApplyOperation's
// switch.
constexpr std::array<Entry, 5> kTable{{
    {"__getitem__", Operation::kGetItem, true, GetItemReceiver},
    {"__setitem__", Operation::kSetItem, false, SetItemReceiver},
    {"append", Operation::kAppend, true, ListReceiver},
    {"extend", Operation::kExtend, true, ListReceiver},
    {"insert", Operation::kInsert, true, ListReceiver},
}};

const Entry* Find(PyObject* name) {
  if (!PyUnicode_Check(name)) return nullptr;
  for (const Entry& e : kTable)
    if (PyUnicode_CompareWithASCIIString(name, e.name) == 0) return &e;
  return nullptr;
}

// The argument list's values, when there are `n` and none is the marker.
bool Arguments(Self* self, PyObject* args, Py_ssize_t n) {
  // The count must match exactly, so optional arguments are not supported. kNoValue is recognised
  // by identity, not by equality.
  if (!PyList_Check(args) || PyList_GET_SIZE(args) != n) return false;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (PyList_GET_ITEM(args, i) == self->kNoValue) return false;
  return true;
}

// Whether a list grown by `more` items stays within the bounds.
bool Grows(PyObject* list, Py_ssize_t more) { return PyList_GET_SIZE(list) + more <= kMaxItems; }

// `r` for a call of the runtime that either succeeded or failed as an
// application: null without an error for the failure.
PyObject* Applied(PyObject* r) {
  // Both ways out of a failure give null. They differ in the exception: one that
  // ClearFailedApplication accepts is cleared, another stays set and stops the caller.
  if (r || !ClearFailedApplication()) return r;
  return nullptr;
}
// Turns a status code into a value: success gives None, which is what append, extend and insert
// return in Python.
PyObject* AppliedStatus(int status) { return status < 0 ? Applied(nullptr) : kit::NewNone(); }

// --- Constructor values

constexpr std::array<PyTypeObject*, 8> kConstructors{&PyList_Type,    &PyTuple_Type, &PyDict_Type, &PySet_Type,
                                                     &PyUnicode_Type, &PyBytes_Type, &PyLong_Type, &PyFloat_Type};

// Compares addresses only, so `v` may be any object, and a subclass of list is not taken for list.
bool IsConstructor(PyObject* v) {
  return std::find(kConstructors.begin(), kConstructors.end(), reinterpret_cast<PyTypeObject*>(v)) !=
         kConstructors.end();
}

// A constructor applied as its builtin: the result within the bounds, null
// without an error when it does not apply.
PyObject* Construct(Self* self, PyObject* cls, PyObject* args) {
  // `args` must be a list. An argument of unknown value, or one that is a bound operation, leaves
  // the call without a result.
  const Py_ssize_t n = PyList_GET_SIZE(args);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* a = PyList_GET_ITEM(args, i);
    if (a == self->kNoValue || IsBound(a)) return nullptr;
  }
  // bytes(n) makes n bytes: refused beyond the bounds before it is made.
  if (cls == reinterpret_cast<PyObject*>(&PyBytes_Type) && n >= 1 && PyLong_Check(PyList_GET_ITEM(args, 0))) {
    // An int too large for long long sets `overflow` without raising, so bytes(2**70) is refused
    // here. A negative size passes, and the bytes call itself then raises.
    int overflow = 0;
    const long long size = PyLong_AsLongLongAndOverflow(PyList_GET_ITEM(args, 0), &overflow);
    if (size == -1 && PyErr_Occurred()) return nullptr;
    if (overflow || size > kMaxItems) return nullptr;
  }
  Ref tuple = Ref::steal(PyList_AsTuple(args));
  if (!tuple) return nullptr;
  PyObject* r = Applied(PyObject_Call(cls, tuple.get(), nullptr));
  if (!r) return nullptr;
  // Positive means within the bounds, zero outside them, negative an error. Apart from bytes(n),
  // the result already exists when it is measured.
  const int within = WithinBounds(r);
  if (within > 0) return r;
  Py_DECREF(r);
  return within < 0 ? nullptr : Applied(nullptr);
}

// A one-level copy of a list, dict or set; null without an error for any
// other value.
PyObject* ShallowCopy(PyObject* v) {
  // Items inside are shared with the original: changing a nested list through the copy changes
  // both. A frozenset is not copied, as PySet_Check does not accept it.
  if (PyList_Check(v)) return PyList_GetSlice(v, 0, PyList_GET_SIZE(v));
  if (PyDict_Check(v)) return PyDict_Copy(v);
  if (PySet_Check(v)) return PySet_New(v);
  return nullptr;
}

// Appends an application's result; a failed application adds nothing.
// False with an error set.
bool Collect(PyObject* results, PyObject* result) {
  // Takes over `result`. Null alone is no failure; only a pending exception makes it one.
  if (!result) return !PyErr_Occurred();
  Ref owned = Ref::steal(result);
  return PyList_Append(results, result) == 0;
}

}  // namespace

// Needs MakeBoundOperationClass to have run, since it allocates from that type. The object holds
// its own references to both values.
PyObject* NewBoundOperation(PyObject* receiver, PyObject* name) {
  PyObject* o = PyType_GenericAlloc(BoundCls::type, 0);
  if (!o) return nullptr;
  kit::Assign(AsBound(o)->fReceiver, Py_NewRef(receiver));
  kit::Assign(AsBound(o)->fName, Py_NewRef(name));
  return o;
}

bool MakeBoundOperationClass(PyObject* m) {
  return BoundCls::Make(m, {.name = "duderuro.constfold._CBoundOperation", .slots = kBoundSlots, .hidden = true});
}

// For "__setitem__" and a dict this gives 1, or 0 when `from_attribute` is set; "append" on a dict
// gives 0 either way.
int OffersOperation(PyObject* name, PyObject* receiver, bool from_attribute) {
  const Entry* e = Find(name);
  if (!e || (from_attribute && !e->from_attribute)) return 0;
  return e->receives(receiver) ? 1 : 0;
}

// Returns the operation's value: the item for "__getitem__", None for the others, which change
// `receiver` in place. Null without an exception covers an unknown name, a wrong receiver,
// unsuitable arguments and a failed application.
PyObject* ApplyOperation(Self* self, PyObject* name, PyObject* receiver, PyObject* args) {
  const Entry* e = Find(name);
  if (!e || !e->receives(receiver)) return nullptr;
  switch (e->op) {
    case Operation::kGetItem: {
      if (!Arguments(self, args, 1)) return nullptr;
      PyObject* key = PyList_GET_ITEM(args, 0);
      // Other keys, even objects with an __index__ method, are refused for sequences before the
      // runtime is asked.
      if (IsSequence(receiver) && !PyLong_Check(key) && !PySlice_Check(key)) return nullptr;
      return Applied(PyObject_GetItem(receiver, key));
    }
    case Operation::kSetItem: {
      if (!Arguments(self, args, 2)) return nullptr;
      PyObject* key = PyList_GET_ITEM(args, 0);
      PyObject* value = PyList_GET_ITEM(args, 1);
      if (PyList_Check(receiver)) {
        if (!PyLong_Check(key) && !PySlice_Check(key)) return nullptr;
        // Assigning to a slice can lengthen the list. The bound counts all new items and ignores
        // those replaced: putting two items over two of a list of three is counted as five, though
        // three remain.
        if (PySlice_Check(key)) {
          const Py_ssize_t more = PyObject_Length(value);
          if (more < 0) return Applied(nullptr);
          if (!Grows(receiver, more)) return nullptr;
        }
      } else if (PyDict_GET_SIZE(receiver) + 1 > kMaxItems) {
        // Counted as if the key were new, so a dict that is already full is refused even when the
        // key exists.
        return nullptr;
      }
      return AppliedStatus(PyObject_SetItem(receiver, key, value));
    }
    case Operation::kAppend:
      if (!Arguments(self, args, 1) || !Grows(receiver, 1)) return nullptr;
      return AppliedStatus(PyList_Append(receiver, PyList_GET_ITEM(args, 0)));
    case Operation::kExtend: {
      if (!Arguments(self, args, 1)) return nullptr;
      PyObject* items = PyList_GET_ITEM(args, 0);
      // Only containers with a known length are accepted; a generator is refused, so it is never
      // consumed. A str adds its characters and a dict its keys.
      if (!IsSequence(items) && !PyDict_Check(items) && !PyAnySet_Check(items)) return nullptr;
      const Py_ssize_t more = PyObject_Length(items);
      if (more < 0) return Applied(nullptr);
      if (!Grows(receiver, more)) return nullptr;
      // Both positions are clamped to the list's length, so the empty slice at the end is replaced
      // and the items are appended.
      return AppliedStatus(PyList_SetSlice(receiver, PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, items));
    }
    case Operation::kInsert: {
      if (!Arguments(self, args, 2) || !PyLong_Check(PyList_GET_ITEM(args, 0)) || !Grows(receiver, 1)) return nullptr;
      // An index that does not fit Py_ssize_t raises; -1 is a valid index, hence the test for an
      // exception. PyList_Insert counts negative indexes from the end, so inserting at -1 in [1,
      // 2] places the item before 2.
      const Py_ssize_t at = PyLong_AsSsize_t(PyList_GET_ITEM(args, 0));
      if (at == -1 && PyErr_Occurred()) return Applied(nullptr);
      return AppliedStatus(PyList_Insert(receiver, at, PyList_GET_ITEM(args, 1)));
    }
  }
  return nullptr;
}

// Gives a list with one entry per argument, each holding the values FindValues found for it.
Obj GetValueTupleListFromAllArgsText(Self* self, Obj all_args_text, Obj scope, Obj ctx) {
  if (!CheckStr(all_args_text, "all_args_text") || !CheckScope(scope) || !CheckContext(ctx)) return nullptr;
  Ref items = Ref::steal(gNamefacts.api.SplitArguments(all_args_text, nullptr));
  if (!items || !kit::ExpectType(items.get(), &PyList_Type, "list")) return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    // Checked inside the loop, so None is accepted as scope when there are no arguments to read.
    if (scope == Py_None) {
      kit::NoneHasNo("ExprIn");
      return nullptr;
    }
    Ref item = Ref::steal(textkit::gApi.AsStr(PyList_GET_ITEM(items.get(), i), nullptr));
    // Each step runs only if the one before succeeded, so the single test of `values` below
    // catches a failure in any of them.
    Ref term =
        item ? Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(scope), item.get())) : Ref();
    Ref values = term ? Ref::steal(Call<&VT::FindValues>(self, term.get(), ctx)) : Ref();
    if (!values || PyList_Append(result.get(), values.get()) < 0) return nullptr;
  }
  return result.release();
}

// Gives the list as it stands after the call, not the call's own result: [1] with ".append" and
// [2] gives [1, 2]. Here the method name carries its leading dot, unlike in DoMethodCall.
Obj AfterListMethodCallSingleValues(Self* self, Obj existing_list, Obj method_name, Obj single_arg_list) {
  if (!CheckList(single_arg_list, "single_arg_list")) return nullptr;
  // The operation changes this new list, so `existing_list` keeps its items.
  Ref copy = Ref::steal(PySequence_List(existing_list));
  if (!copy) return nullptr;
  if (!PyUnicode_Check(method_name) || PyUnicode_GET_LENGTH(method_name) < 2 ||
      PyUnicode_READ_CHAR(method_name, 0) != '.')
    return Py_NewRef(self->kNoValue);
  Ref name = Ref::steal(PyUnicode_Substring(method_name, 1, PyUnicode_GET_LENGTH(method_name)));
  if (!name) return nullptr;
  const Entry* e = Find(name.get());
  // Only append, extend and insert are left; item access gives kNoValue here.
  if (!e || e->op == Operation::kGetItem || e->op == Operation::kSetItem) return Py_NewRef(self->kNoValue);
  Ref done = Ref::steal(ApplyOperation(self, name.get(), copy.get(), single_arg_list));
  if (!done) return PyErr_Occurred() ? nullptr : Py_NewRef(self->kNoValue);
  return copy.release();
}

// Turns values per argument into argument lists: [(1,), ()] gives [[1, kNoValue]], and no
// arguments at all give [[]], a call without arguments.
Obj GetSeqOfSingleValueArgLists(Self* self, Obj value_tuple_list) {
  if (!CheckList(value_tuple_list, "value_tuple_list")) return nullptr;
  Ref args = Ref::steal(PyList_New(0));
  if (!args) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value_tuple_list); ++i) {
    PyObject* values = PyList_GET_ITEM(value_tuple_list, i);
    if (!kit::ExpectType(values, &PyTuple_Type, "tuple")) return nullptr;
    const Py_ssize_t n = PyTuple_GET_SIZE(values);
    // An argument with several possible values makes the whole answer None; no combinations are
    // tried.
    if (n >= 2) Py_RETURN_NONE;
    if (PyList_Append(args.get(), n == 0 ? self->kNoValue : PyTuple_GET_ITEM(values, 0)) < 0) return nullptr;
  }
  return ListOf({args.get()});
}

Obj EvaluateCall(Self* self, Obj obj_value_tuple, Obj arg_value_tuple_list, Obj scope, Obj ctx) {
  if (!CheckTuple(obj_value_tuple, "obj_value_tuple") || !CheckList(arg_value_tuple_list, "arg_value_tuple_list") ||
      !CheckScope(scope) || !CheckContext(ctx))
    return nullptr;
  // Without a callee value there is nothing to call, so the argument lists are not even asked for.
  if (PyTuple_GET_SIZE(obj_value_tuple) == 0) return Empty();
  Ref lists = Ref::steal(Call<&VT::GetSeqOfSingleValueArgLists>(self, arg_value_tuple_list));
  if (!lists) return nullptr;
  if (lists.get() == Py_None) return Empty();
  // The call above goes through the object's table and may reach a Python redefinition, so any
  // sequence is accepted here and each entry is checked to be a list.
  Ref seq = Ref::steal(PySequence_Fast(lists.get(), "argument lists"));
  Ref results = Ref::steal(PyList_New(0));
  if (!seq || !results) return nullptr;
  // Results come in the order of the callees; a callee that does not apply adds nothing, so the
  // tuple can be shorter than the input.
  for (Py_ssize_t v = 0; v < PyTuple_GET_SIZE(obj_value_tuple); ++v) {
    PyObject* callee = PyTuple_GET_ITEM(obj_value_tuple, v);
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
      PyObject* args = PySequence_Fast_GET_ITEM(seq.get(), i);
      if (!kit::ExpectType(args, &PyList_Type, "list")) return nullptr;
      PyObject* r = nullptr;
      if (IsConstructor(callee)) {
        r = Construct(self, callee, args);
      } else if (IsBound(callee)) {
        // A mutating entry works on a copy: values found before never change.
        PyObject* receiver = AsBound(callee)->fReceiver;
        const Entry* entry = Find(AsBound(callee)->fName);
        Ref target = Ref::borrow(receiver);
        // If the copy fails, `target` is null, the operation is skipped, and Collect tells a real
        // error from a receiver that cannot be copied. The changed copy is dropped afterwards;
        // only the operation's return value is kept.
        if (entry && entry->op != Operation::kGetItem) target = Ref::steal(ShallowCopy(receiver));
        if (entry && target) r = ApplyOperation(self, AsBound(callee)->fName, target.get(), args);
      }
      if (!Collect(results.get(), r)) return nullptr;
    }
  }
  return PyList_AsTuple(results.get());
}

// Applies the method to the receiver itself, without a copy: AfterMutatingMethodCall relies on
// seeing the change in the tuple it passed.
Obj DoMethodCall(Self* self, Obj obj_value_tuple, Obj method_name, Obj arg_value_tuple_list, Obj scope, Obj ctx) {
  if (!CheckTuple(obj_value_tuple, "obj_value_tuple") || !CheckStr(method_name, "method_name") ||
      !CheckList(arg_value_tuple_list, "arg_value_tuple_list") || !CheckScope(scope) || !CheckContext(ctx))
    return nullptr;
  if (PyTuple_GET_SIZE(obj_value_tuple) == 0 || PyUnicode_GET_LENGTH(method_name) == 0) return Empty();
  Ref lists = Ref::steal(Call<&VT::GetSeqOfSingleValueArgLists>(self, arg_value_tuple_list));
  if (!lists) return nullptr;
  PyObject* receiver = nullptr;
  // Takes the first value that offers the operation; later ones are left untouched even if they
  // offer it too.
  for (Py_ssize_t v = 0; v < PyTuple_GET_SIZE(obj_value_tuple) && !receiver; ++v)
    if (OffersOperation(method_name, PyTuple_GET_ITEM(obj_value_tuple, v), false) > 0)
      receiver = PyTuple_GET_ITEM(obj_value_tuple, v);
  if (!receiver || lists.get() == Py_None) return Empty();
  Ref seq = Ref::steal(PySequence_Fast(lists.get(), "argument lists"));
  Ref results = Ref::steal(PyList_New(0));
  if (!seq || !results) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    // Several argument lists would act on the same receiver one after another, each seeing the
    // changes of those before it.
    if (!Collect(results.get(), ApplyOperation(self, method_name, receiver, PySequence_Fast_GET_ITEM(seq.get(), i))))
      return nullptr;
  }
  return PyList_AsTuple(results.get());
}

// Gives the receiver's possible values as they stand after the call. With ([1],), "append" and
// argument text whose one value is 2, the result is ([1, 2],).
Obj AfterMutatingMethodCall(Self* self, Obj obj_value_tuple, Obj method_name, Obj all_args_text, Obj scope, Obj ctx) {
  if (!CheckTuple(obj_value_tuple, "obj_value_tuple") || !CheckStr(method_name, "method_name") ||
      !CheckStr(all_args_text, "all_args_text") || !CheckScope(scope) || !CheckContext(ctx))
    return nullptr;
  if (PyUnicode_GET_LENGTH(method_name) == 0) return Empty();
  // Made before the method runs, so the values passed in are not the ones changed; nested items
  // are still shared.
  Ref copies = Ref::steal(Call<&VT::DeepCopyValuesTuple>(self, obj_value_tuple));
  if (!copies) return nullptr;
  Ref args = Ref::steal(Call<&VT::GetValueTupleListFromAllArgsText>(self, all_args_text, scope, ctx));
  if (!args) return nullptr;
  // The call's return value is not needed: its effect is in `copies`. When the operation does not
  // apply, the copies come back unchanged.
  Ref dropped = Ref::steal(Call<&VT::DoMethodCall>(self, copies.get(), method_name, args.get(), scope, ctx));
  if (!dropped) return nullptr;
  return copies.release();
}

// Copies one level only, despite its name. Values other than lists, dicts and sets are left out:
// ([1], 5) gives ([1],), so positions may shift against the input.
Obj DeepCopyValuesTuple(Self*, Obj obj_value_tuple) {
  if (!CheckTuple(obj_value_tuple, "obj_value_tuple")) return nullptr;
  Ref copies = Ref::steal(PyList_New(0));
  if (!copies) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj_value_tuple); ++i) {
    Ref copy = Ref::steal(ShallowCopy(PyTuple_GET_ITEM(obj_value_tuple, i)));
    if (!copy) {
      // Null from ShallowCopy has two meanings: with an exception the copy failed, without one the
      // value is of a kind that is skipped.
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    if (PyList_Append(copies.get(), copy.get()) < 0) return nullptr;
  }
  return PyList_AsTuple(copies.get());
}

}  // namespace constfold::values
