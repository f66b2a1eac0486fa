// Virtual operations declared once: one row per operation gives the table
// slot's entry, the dispatch to a Python override, the check and conversion
// of the override's result and the Python-visible method with its text
// signature.
//
//   using ShapeOps = kit::Operations<kit::ByClass<&gShapeType>,
//       kit::Op<"Area", &ShapeVTable::Area, AreaImpl>,
//       kit::Op<"Scale", &ShapeVTable::Scale, ScaleImpl, "factor", "*", "around=None">>;
//
//   ShapeOps::Fill(gShapeVTable);                     // every slot: {dispatch, impl}
//   Shape::Make(m, {.methods = ShapeOps::Methods(), .vtable = &gShapeVTable, ...});
//
// Parameters are spelled as Python spells them: "name", "name=default" (a
// Python literal, evaluated once), "name=..." (a value of an optional block
// whose default is the implementation's own: omitted, it is not counted; an
// object argument omitted is null and is left out of an override's call),
// "name=...V" (shown as `...`, the literal V when omitted), "*" (what
// follows is keyword-only) and "*args" (the rest of the positional
// arguments, a tuple). kit::FlagArgs marks integer arguments that are flags. Each parameter
// maps onto one argument of the slot, except a `const kit::Optional<T...>*`
// block, which takes one parameter per value (its count is the number given,
// omitted ones before a given one are filled with their defaults).
//
// The Python method calls the row's implementation (never the dispatch, so
// super() from an override does not loop back). A call through the table
// looks for an override as the list's policy says (ByClass, ByInstance,
// ForPythonSubclasses, Engine) and calls it with the arguments positionally
// (keyword-only ones by keyword), or calls the implementation.
//
// A derived class's list replaces the implementation of an inherited slot
// with `kit::Override<BaseRow, Impl>`: same name, parameters and checks, and
// the derived class's own Python method over the new implementation. A row that checks its override's result or uses
// another error value is a struct deriving from its kit::Op with a static
// `CheckResult(PyObject*)` or `kError`; such a struct may also give its
// method's `kDoc`, its own `conversions` (a truth result in a list whose
// policy reads numbers, or the reverse) and `CheckArgs(vals, sig)`, which the
// Python method runs on the given arguments before converting any of them
// (kit::ArgClasses and kit::TypedParam check arguments' classes).
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kit/args.hpp"
#include "kit/classes.hpp"
#include "kit/convert.hpp"
#include "kit/params.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"
#include "kit/virtual.hpp"

namespace kit {

// How results and arguments cross between an operation's C types and Python.
// The default: kit::Convert both ways; an int result is a number.
struct Conversions {
  template <class R>
  static bool FromOverride(PyObject* r, R& out) {
    return Convert<R>::FromPy(r, out);
  }
  template <class R>
  static PyObject* Box(R r) {
    if constexpr (std::is_same_v<R, PyObject*>) {
      return r;
    } else if constexpr (std::is_pointer_v<R>) {
      return reinterpret_cast<PyObject*>(r);  // a new reference to an instance
    } else {
      if (Convert<R>::Failed(r)) return nullptr;
      return Convert<R>::ToPy(r);
    }
  }
};

// An int result is a truth value: 1 or 0, -1 (or below) with an error set.
struct TruthConversions : Conversions {
  template <class R>
  static bool FromOverride(PyObject* r, R& out) {
    if constexpr (std::is_same_v<R, int>) {
      out = PyObject_IsTrue(r);
      return out >= 0;
    } else {
      return Conversions::FromOverride<R>(r, out);
    }
  }
  template <class R>
  static PyObject* Box(R r) {
    if constexpr (std::is_same_v<R, int>) {
      if (PyErr_Occurred()) return nullptr;
      return PyBool_FromLong(r);
    } else {
      return Conversions::Box<R>(r);
    }
  }
};

// A truth value shown to Python as a bool, while an override's result for it
// is read as a number (a count of 2 stays 2).
struct BoolShownConversions : Conversions {
  template <class R>
  static PyObject* Box(R r) {
    return TruthConversions::Box<R>(r);
  }
};

// An int result is a status: 0 shown as None, -1 with an error set (as a
// method that gives nothing).
struct StatusConversions : Conversions {
  template <class R>
  static PyObject* Box(R r) {
    if constexpr (std::is_same_v<R, int>) {
      if (PyErr_Occurred()) return nullptr;
      return Py_NewRef(Py_None);
    } else {
      return Conversions::Box<R>(r);
    }
  }
};

// --- Lookup policies ----------------------------------------------------------------
//
// Find(self, name, own) gives the override as a new reference, or null: with
// an error set when the lookup failed, without one when the C operation
// applies. `own` is the C function of the operation's Python method. A
// policy's NotOverridden(self), where it has one, is true when Find would
// give null without an error (so the call skips the look-up).

namespace detail {

// The runtime's deallocator of classes made by class statements, read once
// from such a class made for it (null when that failed).
inline destructor gPythonDealloc = nullptr;
inline bool gPythonDeallocRead = false;

[[gnu::noinline, gnu::cold]] inline destructor ReadPythonDealloc() {
  if (!gPythonDeallocRead) {
    gPythonDeallocRead = true;
    Ref probe =
        Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()N", "probe", PyDict_New()));
    gPythonDealloc = probe ? reinterpret_cast<PyTypeObject*>(probe.get())->tp_dealloc : nullptr;
    PyErr_Clear();
  }
  return gPythonDealloc;
}

}  // namespace detail

// True for a class made by a class statement (its deallocator is the
// runtime's own for such classes), not by a native module.
inline bool IsPythonClass(PyTypeObject* type) {
  destructor python_dealloc = detail::gPythonDealloc;
  if (!python_dealloc) [[unlikely]]
    python_dealloc = detail::ReadPythonDealloc();
  return type->tp_dealloc == python_dealloc;
}

// The override found on the class (not on the instance), ignoring C methods;
// none for instances of `*Exact` itself.
template <PyTypeObject* const* Exact, class Conv = Conversions>
struct ByClass {
  using conversions = Conv;
  static constexpr bool kFillDefaults = false;
  static bool NotOverridden(PyObject* self) { return Py_TYPE(self) == *Exact; }
  static PyObject* Find(PyObject* self, PyObject* name, PyCFunction) { return FindOverride(self, *Exact, name); }
};

// The override found the ordinary way (the instance too): anything but the
// class's own Python method; none for instances of `*Exact` itself.
template <PyTypeObject* const* Exact, class Conv = TruthConversions>
struct ByInstance {
  using conversions = Conv;
  static constexpr bool kFillDefaults = false;
  static bool NotOverridden(PyObject* self) { return Py_TYPE(self) == *Exact; }
  static PyObject* Find(PyObject* self, PyObject* name, PyCFunction own) {
    PyTypeObject* type = Py_TYPE(self);
    if (type == *Exact) return nullptr;
    const bool has_dict = type->tp_dictoffset != 0 || (type->tp_flags & Py_TPFLAGS_MANAGED_DICT);
    if (!has_dict) {
      PyObject* attr = _PyType_Lookup(type, name);
      if (attr && Py_IS_TYPE(attr, &PyMethodDescr_Type) &&
          reinterpret_cast<PyMethodDescrObject*>(attr)->d_method->ml_meth == own)
        return nullptr;
    }
    PyObject* found = PyObject_GetAttr(self, name);
    if (found && PyCFunction_Check(found) && PyCFunction_GET_FUNCTION(found) == own &&
        PyCFunction_GET_SELF(found) == self) {
      Py_DECREF(found);
      return nullptr;
    }
    return found;
  }
};

// The override found on the class, looked for only when the object's class
// is a Python subclass (native classes never override in Python).
template <class Conv = TruthConversions>
struct ForPythonSubclasses {
  using conversions = Conv;
  static constexpr bool kFillDefaults = false;
  static bool NotOverridden(PyObject* self) { return !IsPythonClass(Py_TYPE(self)); }
  static PyObject* Find(PyObject* self, PyObject* name, PyCFunction) {
    if (!IsPythonClass(Py_TYPE(self))) return nullptr;
    return FindOverride(self, nullptr, name);
  }
};

// The inference engine's: found on the instance, called with every argument,
// omitted defaults filled in.
template <PyTypeObject* const* Exact, class Conv = TruthConversions>
struct Engine : ByInstance<Exact, Conv> {
  static constexpr bool kFillDefaults = true;
};

// --- Rows ---------------------------------------------------------------------------

namespace detail {

template <class M>
struct SlotOf;
template <class VT, class R, class Self, class... A>
struct SlotOf<Virtual<R(Self*, A...)> VT::*> {
  using vtable = VT;
  using result = R;
  using self = Self;
  using args = std::tuple<A...>;
  using virtual_type = Virtual<R(Self*, A...)>;
  using function = R (*)(Self*, A...);
};

// A plain function-pointer slot (no dispatch member): its entry is the
// implementation alone.
template <class VT, class R, class Self, class... A>
struct SlotOf<R (*VT::*)(Self*, A...)> : SlotOf<Virtual<R(Self*, A...)> VT::*> {
  static constexpr bool kPlain = true;
};

// A row without a slot member: its types come from the implementation.
template <class R, class Self, class... A>
struct SlotOf<R (*)(Self*, A...)> {
  using vtable = void;
  using result = R;
  using self = Self;
  using args = std::tuple<A...>;
  using virtual_type = Virtual<R(Self*, A...)>;
  using function = R (*)(Self*, A...);
};

template <class T>
struct IsOptionalBlock : std::false_type {};
template <class... T>
struct IsOptionalBlock<const Optional<T...>*> : std::true_type {};

// How many parameters one slot argument takes.
template <class A>
struct ParamsOf {
  static constexpr std::size_t value = 1;
};
template <class... T>
struct ParamsOf<const Optional<T...>*> {
  static constexpr std::size_t value = sizeof...(T);
};

// Whether parameter i of a row is a flag (kit::FlagArgs).
template <class Row>
constexpr bool IsFlag(std::size_t i) {
  if constexpr (requires { Row::IsFlag(i); }) {
    return Row::IsFlag(i);
  } else {
    return false;
  }
}

// A flag's value for an override: the bool of an integer, else as converted.
template <class Row, class A>
PyObject* ArgForOverride(std::size_t i, const A& a) {
  if constexpr (std::is_integral_v<A> && !std::is_same_v<A, bool>) {
    if (IsFlag<Row>(i)) return PyBool_FromLong(a != 0);
  }
  return Convert<A>::ToPy(a);
}

}  // namespace detail

// One operation: its Python name, its slot, its implementation and its
// parameters.
template <FixedString Name, auto Member, auto Impl, FixedString... P>
struct Op {
  using slot = detail::SlotOf<decltype(Member)>;
  using params = ParamList<P...>;
  static constexpr auto kName = Name;
  static constexpr auto kMember = Member;
  static constexpr typename slot::function kImpl = Impl;
  static constexpr bool kHasMethod = true;

  static constexpr std::size_t ArgParams() {
    return []<class... A>(std::tuple<A...>*) {
      return (detail::ParamsOf<A>::value + ... + 0);
    }(static_cast<typename slot::args*>(nullptr));
  }
  static_assert(ArgParams() == params::kCount, "one parameter per slot argument (per value of an optional block)");

  // An open default ("name=...") leaves a value of an optional block
  // uncounted, or gives an object argument null; any other argument needs a
  // value.
  static constexpr bool OpenDefaultsInBlocks() {
    return []<class... A>(std::tuple<A...>*) {
      [[maybe_unused]] std::size_t i = 0;  // unread when the operation takes no arguments
      bool ok = true;
      ((ok = ok &&
             (detail::IsOptionalBlock<A>::value || std::is_same_v<A, PyObject*> || !params::kSpecs[i].open_default()),
        i += detail::ParamsOf<A>::value),
       ...);
      return ok;
    }(static_cast<typename slot::args*>(nullptr));
  }
  static_assert(OpenDefaultsInBlocks(),
                "an open default (name=...) belongs to a value of an optional block or an object argument");
};

// The classes some parameters of a row's Python method must have, checked
// before anything else runs: "Argument '%.200s' has incorrect type (expected
// %.200s, got %.200s)"; None and omitted values pass. A row derives from it:
//   struct ResolveOp : kit::Op<...>, kit::ArgClasses<kit::ArgClass<0, &gNameType, kit::Match::Subclass>> {};
// NoneOk false refuses None too.
template <std::size_t I, PyTypeObject* const* Type, Match M = Match::Exact, bool NoneOk = true>
struct ArgClass {
  static bool Check(PyObject* const* vals, const CallSignature& sig) {
    PyObject* v = vals[I];
    return !v || ArgType(v, *Type, sig.names[I].c_str(), NoneOk, M);
  }
};
// A class of the runtime's own (&PyUnicode_Type), exact unless M says otherwise.
template <std::size_t I, PyTypeObject* Type, Match M = Match::Exact, bool NoneOk = true>
struct BuiltinArgClass {
  static constexpr PyTypeObject* kType = Type;
  static bool Check(PyObject* const* vals, const CallSignature& sig) {
    return ArgClass<I, &kType, M, NoneOk>::Check(vals, sig);
  }
};
// A class of the system: its subclasses pass.
template <std::size_t I, PyTypeObject* const* Type>
using SubclassArg = ArgClass<I, Type, Match::Subclass>;
// The runtime's classes that arguments are most often checked against.
template <std::size_t I>
using StrArg = BuiltinArgClass<I, &PyUnicode_Type>;
template <std::size_t I>
using BytesArg = BuiltinArgClass<I, &PyBytes_Type>;
template <std::size_t I>
using ListArg = BuiltinArgClass<I, &PyList_Type>;
template <std::size_t I>
using DictArg = BuiltinArgClass<I, &PyDict_Type>;
template <std::size_t I>
using SetArg = BuiltinArgClass<I, &PySet_Type>;
template <class... A>
struct ArgClasses {
  static bool CheckArgs(PyObject* const* vals, const CallSignature& sig) { return (A::Check(vals, sig) && ...); }
};

// The parameters of a row that are flags: an integer slot argument that the
// Python method takes by the truth value of any object (as `if flag:`
// would) and that an override receives as a bool. A row derives from it:
//   struct LeafNameOp : kit::Op<..., "include_index=False">, kit::FlagArgs<0> {};
// or wraps itself: kit::Flags<Row, 0, 2>.
template <std::size_t... I>
struct FlagArgs {
  static constexpr bool IsFlag(std::size_t i) { return ((i == I) || ...); }
};
template <class Row, std::size_t... I>
struct Flags : Row, FlagArgs<I...> {
  using FlagArgs<I...>::IsFlag;
};

// A derived class's implementation of an inherited operation.
template <class Row, auto Impl>
struct Override : Row {
  static constexpr typename Row::slot::function kImpl = Impl;
};

// An operation whose Python method is declared apart (kit::Def): its entry
// alone, typed by the implementation, made with kit::SlotEntry<Row, Policy>().
template <FixedString Name, auto Impl, FixedString... P>
struct SlotOnly {
  using slot = detail::SlotOf<decltype(Impl)>;
  using params = ParamList<P...>;
  static constexpr auto kName = Name;
  static constexpr typename slot::function kImpl = Impl;
  static constexpr bool kHasMethod = false;
};

namespace detail {

template <class Row, class Policy>
constexpr auto ErrorOf() {
  using R = typename Row::slot::result;
  if constexpr (requires { Row::kError; }) {
    return static_cast<R>(Row::kError);
  } else if constexpr (requires { Policy::template Error<R>(); }) {
    return Policy::template Error<R>();
  } else if constexpr (std::is_pointer_v<R>) {
    return static_cast<R>(nullptr);
  } else {
    return static_cast<R>(-1);
  }
}

// The Python method of a row: matches the arguments, converts them to the
// slot's types and calls the row's implementation.
template <class Row, class Conv>
struct OpMethod {
  using slot = typename Row::slot;
  using R = typename slot::result;
  using Self = typename slot::self;
  using Args = typename slot::args;
  using params = typename Row::params;
  static constexpr std::size_t N = params::kCount;

  static CallSignature& Sig() {
    static CallSignature sig(Row::kName.c_str(), params::kSpecs.data(), N, params::Positional(),
                             params::RequiredPositional(), params::HasRest());
    return sig;
  }

  // The holder of one converted argument.
  template <class A>
  struct Holder {
    A value{};
    A get() { return value; }
  };
  template <class... T>
  struct Holder<const Optional<T...>*> {
    Optional<T...> block{};
    const Optional<T...>* get() { return &block; }
  };

  template <class A>
  static bool Take(PyObject** vals, const Ref& rest, std::size_t first, Holder<A>& h) {
    CallSignature& sig = Sig();
    if constexpr (IsOptionalBlock<A>::value) {
      return TakeBlock(vals, first, h.block);
    } else {
      PyObject* v = vals[first];
      if (sig.specs[first].rest) v = rest.get();
      if constexpr (std::is_same_v<A, PyObject*>) {
        if (!v && sig.specs[first].open_default()) return true;  // null: not given
      }
      if (!v) v = sig.Default(first);
      if (!v) return false;
      return TakeArg(first, v, h.value);
    }
  }

  // Parameter i's value: a flag by its truth value, else as TakeValue converts it.
  template <class T>
  static bool TakeArg(std::size_t i, PyObject* v, T& out) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (IsFlag<Row>(i)) {
        const int t = PyObject_IsTrue(v);
        out = static_cast<T>(t > 0);
        return t >= 0;
      }
    }
    return TakeValue(v, out);
  }

  // One argument in the slot's type: the row's own argument conversion when
  // its conversions give one (FromArg), else kit::Convert.
  template <class T>
  static bool TakeValue(PyObject* v, T& out) {
    if constexpr (requires { Conv::template FromArg<T>(v, out); }) {
      return Conv::template FromArg<T>(v, out);
    } else if constexpr (std::is_same_v<T, PyObject*>) {
      out = v;
      return true;
    } else if constexpr (std::is_pointer_v<T>) {
      out = reinterpret_cast<T>(v);  // an instance, its class checked by the row's ArgClasses
      return true;
    } else {
      return Convert<T>::FromPy(v, out);
    }
  }

  template <class... T>
  static bool TakeBlock(PyObject** vals, std::size_t first, Optional<T...>& block) {
    constexpr std::size_t k = sizeof...(T);
    int count = 0;
    for (std::size_t i = 0; i < k; ++i)
      if (vals[first + i]) count = static_cast<int>(i) + 1;
    block.count = count;
    bool ok = true;
    std::size_t i = 0;
    std::apply([&](T&... v) { ((ok = ok && (static_cast<int>(i) >= count || TakeOne(vals, first + i, v)), ++i), ...); },
               block.values);
    return ok;
  }

  template <class T>
  static bool TakeOne(PyObject** vals, std::size_t i, T& out) {
    PyObject* v = vals[i] ? vals[i] : Sig().Default(i);
    if (!v) {
      if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "%s() needs argument %s", Sig().func.c_str(), Sig().names[i].c_str());
      return false;
    }
    return TakeArg(i, v, out);
  }

  template <class... A, std::size_t... I>
  static PyObject* Invoke(Self* self, [[maybe_unused]] PyObject** vals, const Ref& rest, std::tuple<A...>*,
                          std::index_sequence<I...>) {
    constexpr std::size_t counts[] = {ParamsOf<A>::value..., 0};
    [[maybe_unused]] constexpr auto firsts = [&] {
      std::array<std::size_t, sizeof...(A) + 1> f{};
      for (std::size_t i = 0; i < sizeof...(A); ++i) f[i + 1] = f[i] + counts[i];
      return f;
    }();
    std::tuple<Holder<A>...> held;
    const bool ok = (Take<A>(vals, rest, firsts[I], std::get<I>(held)) && ...);
    if (!ok) return nullptr;
    R r = Row::kImpl(self, std::get<I>(held).get()...);
    if constexpr (!std::is_pointer_v<R>) {
      if (PyErr_Occurred()) return nullptr;  // whatever the row's error value
    }
    return Conv::template Box<R>(r);
  }

  static PyObject* Call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, N + 1> vals{};
    Ref rest;
    if (!Sig().Match(args, nargs, kwnames, vals.data(), rest)) return nullptr;
    if constexpr (requires { Row::CheckArgs(vals.data(), Sig()); }) {
      if (!Row::CheckArgs(vals.data(), Sig())) return nullptr;
    }
    return Invoke(reinterpret_cast<Self*>(self), vals.data(), rest, static_cast<Args*>(nullptr),
                  std::make_index_sequence<std::tuple_size_v<Args>>{});
  }

  static PyCFunction Function() { return CFunc(&Call); }

  static PyMethodDef Def() {
    const char* doc = nullptr;
    if constexpr (requires { Row::kDoc; }) doc = Row::kDoc;
    static const std::string text = Sig().Text(true, doc);
    return {Row::kName.c_str(), CFunc(&Call), METH_FASTCALL | METH_KEYWORDS, text.c_str()};
  }
};

// Builds the arguments of an override call: positional objects and the
// keyword-only ones by name.
struct OverrideCall {
  std::vector<PyObject*> argv;      // owned
  std::vector<PyObject*> kwvalues;  // owned
  Ref kwnames;

  ~OverrideCall() {
    for (PyObject* o : argv) Py_XDECREF(o);
    for (PyObject* o : kwvalues) Py_XDECREF(o);
  }

  bool Put(CallSignature& sig, std::size_t i, PyObject* new_ref) {
    if (!new_ref) return false;
    if (!sig.specs[i].kw_only) {
      argv.push_back(new_ref);
      return true;
    }
    kwvalues.push_back(new_ref);
    if (!kwnames) kwnames = Ref::steal(PyList_New(0));
    return kwnames && PyList_Append(kwnames.get(), sig.Key(i)) == 0;
  }

  bool PutDefault(CallSignature& sig, std::size_t i) {
    PyObject* d = sig.Default(i);
    return d && Put(sig, i, Py_NewRef(d));
  }

  PyObject* Call(PyObject* method) {
    std::vector<PyObject*> all(argv);
    all.insert(all.end(), kwvalues.begin(), kwvalues.end());
    Ref names;
    if (kwnames) {
      names = Ref::steal(PyList_AsTuple(kwnames.get()));
      if (!names) return nullptr;
    }
    return PyObject_Vectorcall(method, all.data(), argv.size(), names.get());
  }
};

// A row's conversions: its own when it gives them, else its policy's.
template <class Row, class Policy>
struct ConversionsOf {
  using type = typename Policy::conversions;
};
template <class Row, class Policy>
requires requires { typename Row::conversions; }
struct ConversionsOf<Row, Policy> {
  using type = typename Row::conversions;
};

template <class Row, class Policy>
struct OpDispatch {
  using slot = typename Row::slot;
  using R = typename slot::result;
  using Self = typename slot::self;
  using Conv = typename ConversionsOf<Row, Policy>::type;
  using Face = OpMethod<Row, Conv>;
  static constexpr R kError = ErrorOf<Row, Policy>();

  template <class A>
  static bool PutArg(OverrideCall& call, std::size_t& i, A a) {
    CallSignature& sig = Face::Sig();
    if constexpr (IsOptionalBlock<A>::value) {
      return PutBlock(call, i, a);
    } else if constexpr (std::is_same_v<A, PyObject*>) {
      if (sig.specs[i].rest) {
        ++i;
        if (!a) return true;
        const Py_ssize_t n = PyTuple_GET_SIZE(a);
        for (Py_ssize_t k = 0; k < n; ++k) call.argv.push_back(Py_NewRef(PyTuple_GET_ITEM(a, k)));
        return true;
      }
      if (!a && sig.specs[i].open_default()) {  // omitted: not passed on
        ++i;
        return true;
      }
      return call.Put(sig, i++, Convert<PyObject*>::ToPy(a));
    } else {
      const std::size_t at = i++;
      return call.Put(sig, at, ArgForOverride<Row>(at, a));
    }
  }

  template <class... T>
  static bool PutBlock(OverrideCall& call, std::size_t& i, const Optional<T...>* opt) {
    CallSignature& sig = Face::Sig();
    const int given = opt ? opt->count : 0;
    const std::size_t first = i;
    i += sizeof...(T);
    bool ok = true;
    bool open = false;  // an open default omitted: no positional default follows it
    std::size_t k = 0;
    auto one = [&](const auto& v) {
      const std::size_t at = first + k;
      if (static_cast<int>(k) < given) {
        ok = ok && call.Put(sig, at, ArgForOverride<Row>(at, v));
      } else if (Policy::kFillDefaults) {
        open = open || sig.specs[at].open_default();
        if (!sig.specs[at].open_default() && (!open || sig.specs[at].kw_only)) ok = ok && call.PutDefault(sig, at);
      }
      ++k;
    };
    if (opt) {
      std::apply([&](const T&... v) { (one(v), ...); }, opt->values);
    } else {
      const std::tuple<T...> none{};
      std::apply([&](const T&... v) { (one(v), ...); }, none);
    }
    return ok;
  }
};

template <class Row, class Policy, class Args>
struct DispatchCall;

template <class Row, class Policy, class... A>
struct DispatchCall<Row, Policy, std::tuple<A...>> {
  using D = OpDispatch<Row, Policy>;
  using R = typename D::R;
  using Self = typename D::Self;
  using Conv = typename D::Conv;

  // The common case, a class that cannot override, goes straight on to the
  // implementation; the look-up is apart, so that this stays a test and a
  // jump.
  static R Call(Self* self, A... args) {
    if constexpr (requires { Policy::NotOverridden(reinterpret_cast<PyObject*>(self)); }) {
      if (Policy::NotOverridden(reinterpret_cast<PyObject*>(self))) [[likely]]
        return Row::kImpl(self, args...);
    }
    return Looked(self, args...);
  }

  [[gnu::noinline]] static R Looked(Self* self, A... args) {
    auto* obj = reinterpret_cast<PyObject*>(self);
    Ref method = Ref::steal(Policy::Find(obj, Interned<Row::kName>(), D::Face::Function()));
    if (!method) {
      if (PyErr_Occurred()) return D::kError;
      return Row::kImpl(self, args...);
    }
    OverrideCall call;
    [[maybe_unused]] std::size_t i = 0;  // unread when the operation takes no arguments
    if (!(D::template PutArg<A>(call, i, args) && ...)) return D::kError;
    Ref result = Ref::steal(call.Call(method.get()));
    if (!result) return D::kError;
    if constexpr (std::is_same_v<R, PyObject*>) {
      if constexpr (requires { Row::CheckResult(result.get()); }) {
        if (!Row::CheckResult(result.get())) return D::kError;
      } else if constexpr (requires { Policy::CheckResult(result.get()); }) {
        if (!Policy::CheckResult(result.get())) return D::kError;
      }
      return result.release();
    } else {
      R out = D::kError;
      if (!Conv::template FromOverride<R>(result.get(), out)) return D::kError;
      return out;
    }
  }
};

}  // namespace detail

// The table entry of a row under a policy; a row or policy that says
// kNoLookup gives its implementation alone.
template <class Row, class Policy>
constexpr auto SlotEntry() {
  if constexpr (requires { requires Row::slot::kPlain; }) {
    static_assert(
        requires { requires Row::kNoLookup; } || requires { requires Policy::kNoLookup; },
        "a plain function-pointer slot is a kit::TableSlot or in a kit::NoLookup list");
    return Row::kImpl;
  } else if constexpr (
      requires { requires Row::kNoLookup; } || requires { requires Policy::kNoLookup; }) {
    return typename Row::slot::virtual_type{Row::kImpl, Row::kImpl};
  } else {
    using C = detail::DispatchCall<Row, Policy, typename Row::slot::args>;
    return typename Row::slot::virtual_type{&C::Call, Row::kImpl};
  }
}

// A class's operation list under one lookup policy.
template <class Policy, class... Rows>
struct Operations {
  // Fills every slot of the class's table (a struct deriving from each
  // row's table).
  template <class VT>
  static void Fill(VT& vt) {
    (FillSlot<Rows>(vt), ...);
  }

  // The Python methods of the rows that declare one, then `extra`; ends
  // with kit::kEnd. Each call's list is its own, kept for the process (a
  // class's methods point into it), so classes sharing one list of rows
  // keep their own extras.
  static PyMethodDef* Methods(std::initializer_list<PyMethodDef> extra = {}) {
    return Methods(extra.begin(), extra.size());
  }

  // The same with the class's other methods, a table ending with kit::kEnd.
  static PyMethodDef* Methods(const PyMethodDef* extra) {
    std::size_t n = 0;
    while (extra && extra[n].ml_name) ++n;
    return Methods(extra, n);
  }

  static PyMethodDef* Methods(const PyMethodDef* extra, std::size_t n) {
    std::vector<PyMethodDef> defs;
    (AddMethod<Rows>(defs), ...);
    for (std::size_t i = 0; i < n; ++i)
      if (extra[i].ml_name) defs.push_back(extra[i]);
    defs.push_back({nullptr, nullptr, 0, nullptr});
    auto* kept = new PyMethodDef[defs.size()];  // never freed: types refer to it
    std::copy(defs.begin(), defs.end(), kept);
    return kept;
  }

  static constexpr std::size_t size() { return sizeof...(Rows); }

 private:
  template <class Row, class VT>
  static void FillSlot(VT& vt) {
    if constexpr (requires { Row::kMember; }) vt.*Row::kMember = SlotEntry<Row, Policy>();
  }

  template <class Row>
  static void AddMethod(std::vector<PyMethodDef>& defs) {
    if constexpr (requires { Row::Def(); }) {
      defs.push_back(Row::Def());
    } else if constexpr (Row::kHasMethod) {
      defs.push_back(detail::OpMethod<Row, typename detail::ConversionsOf<Row, Policy>::type>::Def());
    }
  }
};

// A Python method declared apart (a kit::Def, no slot) in its place among a
// list's rows: `Doc`, when given, is its doc.
template <class D, FixedString Doc = "">
struct MethodRow {
  static constexpr bool kHasMethod = true;
  static PyMethodDef Def() { return D::Method(Doc.c_str()[0] ? Doc.c_str() : nullptr); }
};

// A row's Python method as the class's tp_init, named `Name` in messages (a
// constructor taking what the method takes); its result is dropped.
template <class Row, FixedString Name, class Conv = Conversions>
struct OpInit {
  struct Named : Row {
    static constexpr auto kName = Name;
  };

  static int Init(PyObject* self, PyObject* args, PyObject* kwds) {
    VectorArgs v;
    if (!v.Lay(args, kwds)) return -1;
    Ref r = Ref::steal(detail::OpMethod<Named, Conv>::Call(self, v.argv.data(), v.nargs, v.kwnames.get()));
    return r ? 0 : -1;
  }
};

// The C function of a row's Python method (for telling it from an override).
template <class Row, class Conv = TruthConversions>
PyCFunction MethodFunction() {
  return detail::OpMethod<Row, Conv>::Function();
}

// A row whose Python method checks the class of its I-th parameter with the
// system's "Argument '%.200s' has incorrect type" text (subclasses pass,
// None only when NoneOk) before the implementation sees it; calls through
// the table are not checked.
template <class Row, std::size_t I, PyTypeObject* const* Type, bool NoneOk = false>
struct TypedParam : Row {
  static bool CheckArgs(PyObject* const* vals, const CallSignature& sig) {
    if constexpr (requires { Row::CheckArgs(vals, sig); }) {
      if (!Row::CheckArgs(vals, sig)) return false;
    }
    PyObject* v = vals[I];
    return !v || ArgType(v, *Type, sig.names[I].c_str(), NoneOk, Match::Subclass);
  }
};

// A row reached through the table (an override found as the list's policy
// says) that gives no Python method.
template <class Row>
struct NoMethod : Row {
  static constexpr bool kHasMethod = false;
};

// A row with the doc of its Python method.
template <class Row, FixedString Text>
struct Doc : Row {
  static constexpr const char* kDoc = Text.c_str();
};

// --- Classes whose table calls look for no override ----------------------------------
//
// A final class, or one whose operations Python subclasses do not replace
// for the table's callers: every slot's entry is its implementation, and
// the rows still give the Python methods (which call the implementation).
template <class Conv = Conversions>
struct NoLookup {
  using conversions = Conv;
  static constexpr bool kFillDefaults = false;
  static constexpr bool kNoLookup = true;
};

// A slot reached through the table only, in any operation list: no Python
// method, no override; its entry is `Impl`. The slot may be a kit::Virtual
// or a plain function pointer.
template <auto Member, auto Impl>
struct TableSlot {
  using slot = detail::SlotOf<decltype(Member)>;
  static constexpr auto kMember = Member;
  static constexpr typename slot::function kImpl = Impl;
  static constexpr bool kHasMethod = false;
  static constexpr bool kNoLookup = true;
};

// Argument conversions in which None stands for `Value` (a method whose
// `count=-1` may also be given as None), the rest as `Base` converts them.
template <auto Value, class Base = Conversions>
struct NoneAs : Base {
  template <class T>
  static bool FromArg(PyObject* v, T& out) {
    if constexpr (std::is_same_v<T, PyObject*>) {
      out = v;
      return true;
    } else {
      if (v != Py_None) return Convert<T>::FromPy(v, out);
      out = static_cast<T>(Value);
      return true;
    }
  }
};

}  // namespace kit
