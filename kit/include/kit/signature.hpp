// Signature strings of exported functions and variables, spelled from their
// C++ types, so that an exporter and its importers agree by construction and
// differ exactly when their declarations differ.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

namespace kit {

// A string usable as a template argument.
template <std::size_t N>
struct FixedString {
  char text[N]{};
  constexpr FixedString(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr const char* c_str() const { return text; }
};

// The record of optional arguments of a native entry: how many are given,
// then their values in declaration order. A null pointer means none given.
template <class... T>
struct Optional {
  int count = 0;
  std::tuple<T...> values{};
};

// The I-th optional value, or the default when fewer were given.
template <std::size_t I, class... T, class D>
auto OptionalOr(const Optional<T...>* opt, D dflt) -> std::tuple_element_t<I, std::tuple<T...>> {
  if (opt && opt->count > static_cast<int>(I)) return std::get<I>(opt->values);
  return dflt;
}

// TypeName<T>::get() spells T. Structures name themselves with a static
// `kTypeName` member; other types need a specialisation here.
template <class T>
struct TypeName;

template <class T>
concept SelfNamed = requires {
  T::kTypeName;
};

template <SelfNamed T>
struct TypeName<T> {
  static std::string get() { return T::kTypeName; }
};

template <FixedString Name>
struct Named {
  static std::string get() { return Name.c_str(); }
};

template <>
struct TypeName<void> : Named<"void"> {};
template <>
struct TypeName<bool> : Named<"bool"> {};
template <>
struct TypeName<char> : Named<"char"> {};
template <>
struct TypeName<signed char> : Named<"signed char"> {};
template <>
struct TypeName<unsigned char> : Named<"unsigned char"> {};
template <>
struct TypeName<short> : Named<"short"> {};
template <>
struct TypeName<unsigned short> : Named<"unsigned short"> {};
template <>
struct TypeName<int> : Named<"int"> {};
template <>
struct TypeName<unsigned int> : Named<"unsigned int"> {};
template <>
struct TypeName<long> : Named<"long"> {};
template <>
struct TypeName<unsigned long> : Named<"unsigned long"> {};
template <>
struct TypeName<long long> : Named<"long long"> {};
template <>
struct TypeName<unsigned long long> : Named<"unsigned long long"> {};
template <>
struct TypeName<float> : Named<"float"> {};
template <>
struct TypeName<double> : Named<"double"> {};
template <>
struct TypeName<PyObject> : Named<"PyObject"> {};
template <>
struct TypeName<PyTypeObject> : Named<"PyTypeObject"> {};

template <class T>
struct TypeName<const T> {
  static std::string get() { return TypeName<T>::get() + " const"; }
};

template <class T>
struct TypeName<T*> {
  static std::string get() { return TypeName<T>::get() + " *"; }
};

template <class... T>
std::string JoinTypeNames() {
  std::string out;
  ((out += (out.empty() ? "" : ", "), out += TypeName<T>::get()), ...);
  return out;
}

template <class... T>
struct TypeName<Optional<T...>> {
  static std::string get() { return "Optional<" + JoinTypeNames<T...>() + ">"; }
};

template <class R, class... A>
struct TypeName<R(A...)> {
  static std::string get() { return TypeName<R>::get() + " (" + JoinTypeNames<A...>() + ")"; }
};

template <class R, class... A>
struct TypeName<R(A...) noexcept> : TypeName<R(A...)> {};

}  // namespace kit
