// Python-visible functions and methods declared once: the kit parses the
// arguments by name, converts them to the C++ parameter types of the
// implementation, calls it and boxes its result.
//
//   PyObject* GetTokenString(StmtSpanObject* self, int i);
//   Py_ssize_t Advance(TextPosInfoObject* self, kit::Typed<&PyUnicode_Type, false> s);
//
//   PyMethodDef kMethods[] = {
//       kit::Def<"GetTokenString", GetTokenString, "i">::Method(),
//       kit::Def<"Advance", Advance, "s">::Method(),
//       kit::kEnd,
//   };
//
// Parameter types: PyObject* (any object, borrowed), kit::Typed<type,
// none_ok, match> (checked with "Argument '%.200s' has incorrect type
// (expected %.200s, got %.200s)"), any type kit::Convert knows (converted
// with the runtime's errors), and kit::Opt<T> for an optional trailing
// parameter; a last name "*rest" takes the remaining positional arguments
// as a tuple (a PyObject* parameter), and a name "*" makes the later ones
// keyword-only. With either, an optional parameter spells its default in its
// name ("log=..." for an Opt<T> left unset). Results follow the
// error-sentinel rule of kit::Convert: null, -1 with an error set, and so on; `void` is None unless an error is set.
// Every definition carries its text signature, so help() and
// inspect.signature show the parameters.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kit/args.hpp"
#include "kit/convert.hpp"
#include "kit/errors.hpp"
#include "kit/params.hpp"
#include "kit/signature.hpp"

namespace kit {

// An object argument checked against a class: exact type (or a subclass with
// Match::Subclass), None too unless NoneOk is false. `Type` is a class
// (&PyUnicode_Type) or where a class made at set-up is kept (&gMyType).
template <auto Type, bool NoneOk = true, Match M = Match::Exact>
struct Typed {
  PyObject* obj;
  operator PyObject*() const { return obj; }
  PyObject* get() const { return obj; }

  static PyTypeObject* type() {
    if constexpr (std::is_same_v<decltype(Type), PyTypeObject*>) {
      return Type;
    } else {
      return *Type;
    }
  }
};

// An optional trailing parameter: `given` tells whether the caller passed it.
template <class T>
struct Opt {
  bool given = false;
  T value{};
  T or_(T dflt) const { return given ? value : dflt; }
};

// An optional object: null when not given.
template <>
struct Opt<PyObject*> {
  bool given = false;
  PyObject* value = nullptr;
  PyObject* or_(PyObject* dflt) const { return given ? value : dflt; }
};

inline constexpr PyMethodDef kEnd = {nullptr, nullptr, 0, nullptr};

namespace detail {

template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<Opt<T>> : std::true_type {};

template <class T>
struct ArgOf {
  static bool From(PyObject* o, const char*, T& out) { return Convert<T>::FromPy(o, out); }
};

template <>
struct ArgOf<PyObject*> {
  static bool From(PyObject* o, const char*, PyObject*& out) {
    out = o;
    return true;
  }
};

template <auto Type, bool NoneOk, Match M>
struct ArgOf<Typed<Type, NoneOk, M>> {
  static bool From(PyObject* o, const char* name, Typed<Type, NoneOk, M>& out) {
    out.obj = o;
    return ArgType(o, out.type(), name, NoneOk, M);
  }
};

template <class T>
struct ArgOf<Opt<T>> {
  static bool From(PyObject* o, const char* name, Opt<T>& out) {
    out.given = true;
    return ArgOf<T>::From(o, name, out.value);
  }
};

// Holds a converted argument for the call; converted objects are borrowed,
// so nothing needs releasing.
template <class R>
PyObject* Box(R r) {
  if constexpr (std::is_same_v<R, PyObject*>) {
    return r;
  } else if constexpr (std::is_pointer_v<R>) {
    return reinterpret_cast<PyObject*>(r);  // a new reference to an instance
  } else {
    if (Convert<R>::Failed(r)) return nullptr;
    return Convert<R>::ToPy(r);
  }
}

template <class... A>
constexpr std::size_t RequiredCount() {
  constexpr bool opt[] = {IsOpt<A>::value..., false};
  std::size_t n = 0;
  while (n < sizeof...(A) && !opt[n]) ++n;
  for (std::size_t i = n; i < sizeof...(A); ++i) {
    if (!opt[i]) throw "an optional parameter is followed by a required one";
  }
  return n;
}

// "Name($self, a, b=...)\n--\n\n" followed by the doc text.
inline std::string TextSignature(const char* name, bool method, const char* const* args, std::size_t n,
                                 std::size_t required, const char* doc) {
  std::string s = std::string(name) + "(";
  if (method) s += "$self";
  for (std::size_t i = 0; i < n; ++i) {
    if (method || i) s += ", ";
    s += args[i];
    if (i >= required) s += "=...";
  }
  s += ")\n--\n\n";
  if (doc) s += doc;
  return s;
}

template <FixedString Name, auto Impl, class F, FixedString... Args>
struct Caller;

template <FixedString Name, auto Impl, class R, class Self, class... A, FixedString... Args>
struct Caller<Name, Impl, R (*)(Self, A...), Args...> {
  static_assert(sizeof...(A) == sizeof...(Args), "one name per parameter");
  static constexpr std::size_t N = sizeof...(A);
  static constexpr std::size_t kRequired = RequiredCount<A...>();
  static constexpr std::array<const char*, N> kNames{Args.c_str()...};

  static const Params<N>& params() {
    static const Params<N> p{Name.c_str(), kNames, kRequired};
    return p;
  }

  template <std::size_t... I>
  static PyObject* Invoke(Self self, const std::array<PyObject*, N>& a, std::index_sequence<I...>) {
    std::tuple<std::remove_cvref_t<A>...> values;
    const bool ok = ((!a[I] || ArgOf<std::remove_cvref_t<A>>::From(a[I], kNames[I], std::get<I>(values))) && ...);
    if (!ok) return nullptr;
    if constexpr (std::is_void_v<R>) {
      Impl(self, std::get<I>(values)...);
      if (PyErr_Occurred()) return nullptr;
      Py_RETURN_NONE;
    } else {
      return Box<R>(Impl(self, std::get<I>(values)...));
    }
  }

  static PyObject* Call(Self self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if constexpr (N == 0) {
      if (!NoArgs(Name.c_str(), nargs, kwnames)) return nullptr;
      return Invoke(self, {}, std::index_sequence<>{});
    } else {
      std::array<PyObject*, N> a;
      if (!ParseArgs(params(), args, nargs, kwnames, a)) return nullptr;
      return Invoke(self, a, std::index_sequence_for<A...>{});
    }
  }

  static PyObject* AsMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Call(reinterpret_cast<Self>(self), args, nargs, kwnames);
  }

  static int AsInit(PyObject* self, PyObject* args, PyObject* kwds) {
    std::array<PyObject*, N> a{};
    if (!ParseArgs(params(), args, kwds, a)) return -1;
    PyObject* r = Invoke(reinterpret_cast<Self>(self), a, std::index_sequence_for<A...>{});
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
  }
};

// Whether the parameter list needs a CallSignature: a keyword-only marker
// "*" or a last "*rest".
template <FixedString... Args>
constexpr bool UsesSignature() {
  return ((Args.c_str()[0] == '*') || ... || false);
}

// A function whose parameters are matched by a CallSignature: keyword-only
// parameters after "*", defaults spelled in the names ("a=...", left to the
// implementation's Opt<T>), and a last "*rest" given to the implementation as
// a tuple.
template <FixedString Name, auto Impl, class F, FixedString... Args>
struct SigCaller;

template <FixedString Name, auto Impl, class R, class Self, class... A, FixedString... Args>
struct SigCaller<Name, Impl, R (*)(Self, A...), Args...> {
  using params = ParamList<Args...>;
  static_assert(sizeof...(A) == params::kCount, "one name per parameter");
  static constexpr std::size_t N = params::kCount;
  static constexpr bool kRest = params::HasRest();
  static_assert(!kRest || params::kSpecs[N - 1].rest, "*rest comes last");

  static CallSignature& Sig() {
    static CallSignature sig(Name.c_str(), params::kSpecs.data(), N, params::Positional(), params::RequiredPositional(),
                             kRest);
    return sig;
  }

  template <std::size_t... I>
  static PyObject* Invoke(Self self, PyObject** a, PyObject* rest, std::index_sequence<I...>) {
    std::tuple<std::remove_cvref_t<A>...> values;
    const bool ok = (((kRest && I + 1 == N) || !a[I] ||
                      ArgOf<std::remove_cvref_t<A>>::From(a[I], Sig().names[I].c_str(), std::get<I>(values))) &&
                     ...);
    if (!ok) return nullptr;
    if constexpr (kRest) std::get<N - 1>(values) = rest;
    return Box<R>(Impl(self, std::get<I>(values)...));
  }

  static PyObject* AsMethod(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, N> a{};
    Ref rest;
    if (!Sig().Match(args, nargs, kwnames, a.data(), rest)) return nullptr;
    return Invoke(reinterpret_cast<Self>(self), a.data(), rest.get(), std::index_sequence_for<A...>{});
  }

  // The tuple and dict of tp_init laid out as a vectorcall's arguments.
  static int AsInit(PyObject* self, PyObject* args, PyObject* kwds) {
    VectorArgs v;
    if (!v.Lay(args, kwds)) return -1;
    std::array<PyObject*, N> a{};
    Ref rest;
    if (!Sig().Match(v.argv.data(), v.nargs, v.kwnames.get(), a.data(), rest)) return -1;
    PyObject* r = Invoke(reinterpret_cast<Self>(self), a.data(), rest.get(), std::index_sequence_for<A...>{});
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
  }
};

// A module function: the implementation takes no self; the module object is
// dropped.
template <auto Impl>
struct NoSelf;

template <class R, class... A, R (*Impl)(A...)>
struct NoSelf<Impl> {
  static R Call(PyObject*, A... args) { return Impl(args...); }
};

}  // namespace detail

// A Python-visible method or function of implementation `Impl`, named `Name`
// for Python and in messages, with parameter names `Args`.
template <FixedString Name, auto Impl, FixedString... Args>
struct Def {
  // The C function of Method(), for telling the method from a Python override.
  static constexpr auto MethodFunction() {
    if constexpr (detail::UsesSignature<Args...>()) {
      return &detail::SigCaller<Name, Impl, decltype(Impl), Args...>::AsMethod;
    } else {
      return &detail::Caller<Name, Impl, decltype(Impl), Args...>::AsMethod;
    }
  }

  // Impl(Self* self, A...): a method of the class whose instances Self lays out.
  static PyMethodDef Method(const char* doc = nullptr) {
    if constexpr (detail::UsesSignature<Args...>()) {
      using C = detail::SigCaller<Name, Impl, decltype(Impl), Args...>;
      static const std::string text = C::Sig().Text(true, doc);
      return {Name.c_str(), CFunc(&C::AsMethod), METH_FASTCALL | METH_KEYWORDS, text.c_str()};
    } else {
      using C = detail::Caller<Name, Impl, decltype(Impl), Args...>;
      static const std::string text =
          detail::TextSignature(Name.c_str(), true, C::kNames.data(), C::N, C::kRequired, doc);
      return {Name.c_str(), CFunc(&C::AsMethod), METH_FASTCALL | METH_KEYWORDS, text.c_str()};
    }
  }

  // Impl(A...): a module function (taking *rest too).
  static PyMethodDef Function(const char* doc = nullptr) {
    using Call = decltype(&detail::NoSelf<Impl>::Call);
    if constexpr (detail::UsesSignature<Args...>()) {
      using C = detail::SigCaller<Name, &detail::NoSelf<Impl>::Call, Call, Args...>;
      static const std::string text = C::Sig().Text(false, doc);
      return {Name.c_str(), CFunc(&C::AsMethod), METH_FASTCALL | METH_KEYWORDS, text.c_str()};
    } else {
      using C = detail::Caller<Name, &detail::NoSelf<Impl>::Call, Call, Args...>;
      static const std::string text =
          detail::TextSignature(Name.c_str(), false, C::kNames.data(), C::N, C::kRequired, doc);
      return {Name.c_str(), CFunc(&C::AsMethod), METH_FASTCALL | METH_KEYWORDS, text.c_str()};
    }
  }

  // Impl(Self* self, A...) as tp_init (messages name "__init__" when Name is
  // "__init__"); the result's value is dropped, null or -1 with an error
  // set fails.
  static constexpr auto Init() {
    if constexpr (detail::UsesSignature<Args...>()) {
      return &detail::SigCaller<Name, Impl, decltype(Impl), Args...>::AsInit;
    } else {
      return &detail::Caller<Name, Impl, decltype(Impl), Args...>::AsInit;
    }
  }
};

// The same definition as a class method (the class comes first).
inline PyMethodDef ClassMethod(PyMethodDef def) {
  def.ml_flags |= METH_CLASS;
  return def;
}

}  // namespace kit
