// _CCallableMatchData: the state of matching one call against the overloads
// of a group: its parsed arguments, what each argument resolves to, and one
// per-overload state for each overload tried.
#include <cctype>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

// Keeps the work of matching one call so that trying several overloads does not repeat it. An
// argument is resolved on first request and the resulting set is kept in a dict keyed by the
// argument record; per-overload records are made on demand and kept in the same way.
// SliceArgsMatch joins the two: it takes an overload's record, asks it for parameter and argument
// pairs, and classifies each hinted argument, which may in turn resolve it. Init has to succeed
// first, because it creates the dicts these methods check for.
PyTypeObject* gCallableMatchDataType = nullptr;

namespace {

using kit::Ref;
using Data = CallableMatchDataObject;
using DataVT = CallableMatchDataVTable;
using ArgTextT = srctools::ArgTextInfoObject;

// Filled by MakeCallableMatchData before the class is made. The class is given its address, so it
// needs static storage.
DataVT gVTable{};

// The front that runs the match; AttributeError `op` without one.
CallableSupportObject* Front(Data* self, const char* op) {
  // The pointer is borrowed from the field, so callers that go on to run engine code take their
  // own reference to fCallableSupport first.
  return kit::AsRecord<CallableSupportObject>(self->fCallableSupport, gCallableSupportType, op);
}

// A dict __init__ makes: RuntimeError when it never ran or raised.
bool Made(PyObject* dict) {
  if (PyDict_Check(dict)) return true;
  PyErr_SetString(PyExc_RuntimeError, "the call match data is not initialised");
  return false;
}

// A call's value may be a type hint record (a generator's iterator, a
// function that returns hints only); in `resolved` such records become the
// instances they stand for, as the attribute and call steps take them, so
// that the argument fits by its classes (false with an error).
bool ReplaceHintRecords(CallableSupportObject* front, PyObject* resolved, PyObject* ctx) {
  // A result that is not a set passes through untouched; ResolveInvokeArg checks the type
  // afterwards, before it stores anything.
  if (!PySet_Check(resolved)) return true;
  bool hint = false;
  const bool walked = kit::ForEach(resolved, [&](PyObject* o) {
    if (PyObject_TypeCheck(o, gSingleResolvedInfoType)) {
      // Kinds 'y' and 'Y' are the hint records. The scan comes first so that a set without them
      // needs no engine.
      const char kind = KindOf(reinterpret_cast<SingleT*>(o));
      hint = hint || kind == 'y' || kind == 'Y';
    }
    return true;
  });
  if (!walked) return false;
  if (!hint) return true;
  PyObject* engine = EngineFor(front, "_ReplaceTypingConstructs");
  if (!engine) return false;
  const Ref hold = Ref::borrow(engine);
  // The returned object is dropped and only success is reported, so the caller sees just what the
  // engine changed in `resolved` itself.
  return static_cast<bool>(Ref::steal(deducer::Imports::ReplaceTypingConstructs(engine, resolved, ctx)));
}

// A call argument's top-level colon belongs to a lambda: the parser files
// `lambda x: ...` as the argument's slice text, which is then its value.
bool IsLambdaArg(const ArgTextT* arg) {
  if (arg->value != Py_None) return false;
  const std::string_view text = StrText(arg->slice_value);
  if (!text.starts_with("lambda")) return false;
  // The character after the six letters decides: `lambda: 0` gives ':' and `lambda x: x` gives a
  // space, so both are lambdas, while `lambdas:3` gives 's' and stays a slice. Bytes from 0x80 up
  // belong to a non-ASCII identifier and count as part of a name. The cast matters because isalnum
  // is undefined for negative char values.
  const char next = text.size() > 6 ? text[6] : ' ';
  return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_' || static_cast<unsigned char>(next) >= 0x80);
}

// Gives a new reference to the record kept for `overload`. When there is none, `create` false
// answers None and stores nothing, while true makes one and keeps it, so later calls share the
// same record.
PyObject* GetPerOverloadData(Data* self, PyObject* overload, bool create) {
  if (!CheckArg(overload, gOverloadType, "overload") || !Made(self->per_overload_dict)) return nullptr;
  PyObject* found = PyDict_GetItemWithError(self->per_overload_dict, overload);
  if (found && found != Py_None) return Py_NewRef(found);
  if (PyErr_Occurred()) return nullptr;
  if (!create) return kit::NewNone();
  Ref fresh = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gPerOverloadMatchDataType), overload,
                                                      reinterpret_cast<PyObject*>(self), nullptr));
  if (!fresh || PyDict_SetItem(self->per_overload_dict, overload, fresh.get()) < 0) return nullptr;
  return fresh.release();
}

// The set returned is the cached object itself, not a copy, so a caller that changes it changes
// what later callers get. The key is the argument alone: the `ctx` of the first successful call
// settles the answer for later ones.
PyObject* ResolveInvokeArg(Data* self, PyObject* invoke_arg, PyObject* ctx) {
  if (!CheckArg(invoke_arg, gArgTextInfoType, "invoke_arg") || !CheckArg(ctx, gReasonframe.inferContext.type, "ctx") ||
      !Made(self->resolved_for_invoke_arg))
    return nullptr;
  // Resolving runs engine code that may drop other references to this object; the front, the whole
  // expression and the memo are held below for the same reason.
  const Ref hold_self = Ref::borrow(reinterpret_cast<PyObject*>(self));
  PyObject* known = PyDict_GetItemWithError(self->resolved_for_invoke_arg, invoke_arg);
  if (known && known != Py_None) return Py_NewRef(known);
  if (PyErr_Occurred()) return nullptr;
  if (invoke_arg == Py_None) {
    kit::NoneHasNo("value");
    return nullptr;
  }
  CallableSupportObject* front = Front(self, "_fEngine");
  if (!front) return nullptr;
  const Ref hold_front = Ref::borrow(self->fCallableSupport);
  const auto* arg = reinterpret_cast<ArgTextT*>(invoke_arg);
  PyObject* value = IsLambdaArg(arg) ? arg->slice_value : arg->value;
  Ref result;
  if (value != Py_None) {
    if (ctx == Py_None) return kit::NoneHasNo("fWholeExpr"), nullptr;
    PyObject* whole = reinterpret_cast<reasonframe::InferContextObject*>(ctx)->fWholeExpr;
    if (whole == Py_None) return kit::NoneHasNo("scope"), nullptr;
    const Ref hold_whole = Ref::borrow(whole);
    // The argument is only a text, so its names are looked up in the scope of the whole expression
    // being inferred.
    Ref expr = Ref::steal(ExprInScope(reinterpret_cast<namefacts::FullyScopedNameObject*>(whole)->scope, value));
    if (!expr || !(result = Ref::steal(ResolveTerm(front, expr.get(), ctx)))) return nullptr;
    if (!ReplaceHintRecords(front, result.get(), ctx)) return nullptr;
  } else {
    // With no value text, as for `1:2`, the argument becomes an instance of the builtin slice
    // class and its bounds are not examined. If the builtins have no location, the set stays
    // empty, and that empty set is cached too.
    MemoT* memo = MemoFor(front, "GetBuiltinLoc");
    if (!memo) return nullptr;
    const Ref hold_memo = Ref::borrow(front->fLocCache);
    Ref loc = Ref::steal(sitememo::VTableOf(memo)->GetBuiltinLoc(memo));
    if (!loc || !(result = Ref::steal(PySet_New(nullptr)))) return nullptr;
    if (loc.get() != Py_None) {
      static PyObject* const slice = PyUnicode_InternFromString("slice|0|");
      const namefacts::ObjectOption name{1, {slice}};
      Ref single = Ref::steal(gNamefacts.api.CreateSingleResolvedForInstance(loc.get(), &name));
      if (!single || PySet_Add(result.get(), single.get()) < 0) return nullptr;
    }
  }
  // The type check precedes the store, so the cache holds only sets. An error on any path above
  // leaves no entry, and the next call tries again.
  if (!kit::ConvertType(result.get(), &PySet_Type)) return nullptr;
  if (PyDict_SetItem(self->resolved_for_invoke_arg, invoke_arg, result.get()) < 0) return nullptr;
  return result.release();
}

// Answers 1 for a slice, 0 for anything else and -1 with an error. The cheap tests on the text
// come first; resolving is the last resort.
int IsInvokeArgSlice(Data* self, PyObject* invoke_arg, PyObject* ctx) {
  if (!CheckArg(invoke_arg, gArgTextInfoType, "invoke_arg")) return -1;
  if (invoke_arg == Py_None) return kit::NoneHasNo("slice_value"), -1;
  auto* arg = reinterpret_cast<ArgTextT*>(invoke_arg);
  // Has to precede the slice_value test: `lambda x: x` is also stored as slice text and would
  // otherwise count as a slice.
  if (IsLambdaArg(arg)) return 0;
  if (arg->slice_value != Py_None) return 1;
  if (arg->value == Py_None) return 0;
  const int token = gQuickpath.api.GetTokenType(arg->value, nullptr);
  // Only values below -1 signal an error here; -1 itself is an ordinary answer and leads to 0 on
  // the next test.
  if (token < -1) return -1;
  if (token != 1) return 0;
  Ref resolved = Ref::steal(Imports::Call<&DataVT::ResolveInvokeArg>(self, invoke_arg, ctx));
  CallableSupportObject* front = resolved ? Front(self, "_AnyBuiltinSliceInResolved") : nullptr;
  if (!front) return -1;
  const Ref hold_front = Ref::borrow(self->fCallableSupport);
  return Op<&VT::AnyBuiltinSliceInResolved>(front, resolved.get(), false, true);
}

// Answers 1 when each hinted parameter and its argument agree on being a slice, 0 at the first
// disagreement, -1 with an error. An overload with no pairs to compare therefore matches.
int SliceArgsMatch(Data* self, PyObject* overload, PyObject* ctx) {
  Ref per = Ref::steal(Imports::Call<&DataVT::GetPerOverloadData>(self, overload, true));
  auto* record =
      per ? kit::AsRecord<PerOverloadMatchDataObject>(per.get(), gPerOverloadMatchDataType, "GetArgPairs") : nullptr;
  if (!record) return -1;
  Ref pairs = Ref::steal(Imports::Call<&PerOverloadMatchDataVTable::GetArgPairs>(record));
  if (!pairs || !kit::ConvertType(pairs.get(), &PyList_Type, false)) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
    PyObject* two[2];
    if (!kit::UnpackTuple(PyList_GET_ITEM(pairs.get(), i), two)) return -1;
    // A pair lacking either side, like a parameter without a hint below, says nothing about slices
    // and cannot rule the overload out.
    if (two[0] == Py_None || two[1] == Py_None) continue;
    auto* param = kit::AsRecord<SingleOverloadArgDataObject>(two[0], gSingleOverloadArgDataType, "hint_info");
    if (!param) return -1;
    if (param->hint_info == Py_None) continue;
    const bool hinted_slice = reinterpret_cast<HintInfoObject*>(param->hint_info)->is_slice;
    const int given_slice = Imports::Call<&DataVT::IsInvokeArgSlice>(self, two[1], ctx);
    if (given_slice < 0) return -1;
    // For the argument `1:2`, given_slice is 1: a slice hint gives true against true and the loop
    // goes on, while a hint that is not a slice gives false against true and rejects the overload.
    // Leaving here also spares resolving the remaining arguments.
    if (hinted_slice != static_cast<bool>(given_slice)) return 0;
  }
  return 1;
}

// The default for `create` serves callers from Python; C++ callers such as SliceArgsMatch pass it
// explicitly.
struct GetPerOverloadDataOp
    : kit::Op<"GetPerOverloadData", &DataVT::GetPerOverloadData, GetPerOverloadData, "overload", "create=True">,
      kit::ArgClasses<kit::SubclassArg<0, &gOverloadType>> {};
struct SliceArgsMatchOp : kit::Op<"SliceArgsMatch", &DataVT::SliceArgsMatch, SliceArgsMatch, "overload", "ctx">,
                          kit::ArgClasses<kit::SubclassArg<0, &gOverloadType>> {};

using Ops =
    kit::Operations<kit::ByClass<&gCallableMatchDataType, kit::TruthConversions>, GetPerOverloadDataOp,
                    SliceArgsMatchOp,
                    kit::Op<"_ResolveInvokeArg", &DataVT::ResolveInvokeArg, ResolveInvokeArg, "invoke_arg", "ctx">,
                    kit::Op<"_IsInvokeArgSlice", &DataVT::IsInvokeArgSlice, IsInvokeArgSlice, "invoke_arg", "ctx">>;

int Init(Data* self, PyObject* callable_support) {
  if (!CheckArg(callable_support, gCallableSupportType, "callable_support")) return -1;
  kit::Ref values = kit::Ref::steal(PyDict_New());
  kit::Ref resolved = kit::Ref::steal(PyDict_New());
  kit::Ref per_overload = kit::Ref::steal(PyDict_New());
  // All three dicts exist before any field is assigned, so running out of memory leaves the object
  // as it was. Running __init__ again with success starts with empty caches.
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

// Object fields are read-only from Python and visited by the garbage collector.
// invoke_args_unparsable is a plain bool with no reference to visit, so it takes the read-only
// flag alone.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Data, kit::Field<"_fCallableSupport", &Data::fCallableSupport, kRead>,
                            kit::Field<"invoke_arg_list", &Data::invoke_arg_list, kRead>,
                            kit::Field<"invoke_kw_dict", &Data::invoke_kw_dict, kRead>,
                            kit::Field<"invoke_args_unparsable", &Data::invoke_args_unparsable, kit::kReadOnly>,
                            kit::Field<"value_list_for_invoke_arg", &Data::value_list_for_invoke_arg, kRead>,
                            kit::Field<"resolved_for_invoke_arg", &Data::resolved_for_invoke_arg, kRead>,
                            kit::Field<"per_overload_dict", &Data::per_overload_dict, kRead>>;
using Cls = kit::Class<Data, FieldsT>;

}  // namespace

// The table is filled before Make receives it, and the global type pointer is set only once Make
// succeeds, so a failure leaves it null.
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
