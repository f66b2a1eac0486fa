// A module's table of native functions and variables.
//
// The exporter's public header declares the table as a struct of pointers and
// names every entry once:
//
//   struct Api {
//     PyObject* (*AsUtf8)(PyObject* s, const kit::Optional<Py_ssize_t, Py_ssize_t>* opt);
//     PyObject** kUnknown;                       // a variable, by address
//   };
//   using ApiTable = kit::Table<Api, kit::Entry<"AsUtf8", &Api::AsUtf8>,
//                                    kit::Entry<"kUnknown", &Api::kUnknown>>;
//
// The exporter fills an Api with its implementations and publishes it in its
// publish phase (kit::Publisher::Table); an importer keeps its own Api and
// binds it in its bind phase (kit::Binder::Table), which matches every entry
// by name and by the signature spelled from its declared type. An importer
// that needs fewer entries picks them by member, so a wrong name does not
// compile: ApiTable::Pick<&Api::AsUtf8>.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "kit/ref.hpp"
#include "kit/signature.hpp"

namespace kit {

// Name of the module attribute that holds the published table: a dict of
// entry name to capsule, whose capsule name is the entry's signature.
inline constexpr const char kTableAttr[] = "__native_table__";

template <class T>
struct MemberTraits;
template <class Api, class T>
struct MemberTraits<T Api::*> {
  using api_type = Api;
  using value_type = T;
};

template <FixedString Name, auto Member>
struct Entry {
  using value_type = typename MemberTraits<decltype(Member)>::value_type;
  static_assert(std::is_pointer_v<value_type>, "a table entry is a function pointer or a variable's address");
  using pointee = std::remove_pointer_t<value_type>;
  static constexpr auto kMember = Member;
  static constexpr bool kIsFunction = std::is_function_v<pointee>;
  static constexpr const char* name() { return Name.c_str(); }
  static constexpr const char* kind() { return kIsFunction ? "function" : "variable"; }

  // Spelled once per process; capsules keep a pointer to it.
  static const char* signature() {
    static const std::string sig = TypeName<pointee>::get();
    return sig.c_str();
  }

  template <class Api>
  static void* address(const Api& api) {
    if constexpr (kIsFunction) {
      return reinterpret_cast<void*>(api.*Member);
    } else {
      return const_cast<void*>(static_cast<const void*>(api.*Member));
    }
  }

  template <class Api>
  static void store(Api& api, void* p) {
    if constexpr (kIsFunction) {
      api.*Member = reinterpret_cast<value_type>(p);
    } else {
      api.*Member = static_cast<value_type>(p);
    }
  }
};

// A group of entries in a table (its functions, its variables): entries are
// picked across groups by member all the same.
template <class... Entries>
struct Group {};

namespace detail {

template <auto M, class E>
constexpr bool IsEntryOf() {
  if constexpr (std::is_same_v<decltype(M), std::remove_cv_t<decltype(E::kMember)>>) {
    return M == E::kMember;
  } else {
    return false;
  }
}

// The position of member M's entry among Entries.
template <auto M, class... Entries>
constexpr std::size_t IndexOf() {
  constexpr bool hits[] = {IsEntryOf<M, Entries>()..., false};
  std::size_t i = 0;
  while (i < sizeof...(Entries) && !hits[i]) ++i;
  return i;
}

template <auto M, class... Entries>
struct EntryFor {
  static constexpr std::size_t kIndex = IndexOf<M, Entries...>();
  static_assert(kIndex < sizeof...(Entries), "this member is not an entry of the table");
  using type = std::tuple_element_t<kIndex, std::tuple<Entries...>>;
};

// The entries of a list of entries and groups, in order.
template <class... Items>
struct Flatten {
  using type = std::tuple<>;
};
template <class Item, class... Rest>
struct Flatten<Item, Rest...> {
  using type =
      decltype(std::tuple_cat(std::declval<std::tuple<Item>>(), std::declval<typename Flatten<Rest...>::type>()));
};
template <class... G, class... Rest>
struct Flatten<Group<G...>, Rest...> {
  using type = decltype(std::tuple_cat(std::declval<typename Flatten<G...>::type>(),
                                       std::declval<typename Flatten<Rest...>::type>()));
};

template <class Api, class Tuple>
struct FlatTable;

}  // namespace detail

template <class Api, class... Items>
struct Table {
  using api_type = Api;
  using entries = typename detail::Flatten<Items...>::type;

  template <class F>
  static bool each(F&& f) {
    return std::apply([&](auto... e) { return (f(e) && ...); }, entries{});
  }

  static constexpr std::size_t size() { return std::tuple_size_v<entries>; }

  // The entries of the given members, with the names this table gives them.
  template <auto... Members>
  using Pick = typename detail::FlatTable<Api, entries>::template Pick<Members...>;
};

namespace detail {

template <class Api, class... Entries>
struct FlatTable<Api, std::tuple<Entries...>> {
  template <auto... Members>
  using Pick = Table<Api, typename EntryFor<Members, Entries...>::type...>;
};

}  // namespace detail

// What an exporter provides for one entry: a function, or a variable's address.
template <auto Member, auto Value>
struct Provide {
  static constexpr auto kMember = Member;
};

namespace detail {

template <auto M, class... P>
constexpr std::size_t CountProvided() {
  return (std::size_t{0} + ... + (IsEntryOf<M, P>() ? 1u : 0u));
}

}  // namespace detail

// The exporter's filled table: every entry provided exactly once (a missing
// or repeated entry does not compile), nothing else.
//
//   p.Table<ApiTable>(kit::Fill<ApiTable, kit::Provide<&Api::AsUtf8, AsUtf8>,
//                                         kit::Provide<&Api::kUnknown, &gUnknown>>());
template <class TableT, class... P>
typename TableT::api_type Fill() {
  using Api = typename TableT::api_type;
  static_assert(sizeof...(P) == TableT::size(), "one Provide per entry of the table");
  TableT::each([](auto e) {
    static_assert(detail::CountProvided<decltype(e)::kMember, P...>() == 1, "an entry is not provided exactly once");
    return true;
  });
  Api api{};
  (
      [&]<auto M, auto V>(Provide<M, V>*) { api.*M = V; }(static_cast<P*>(nullptr)), ...);
  return api;
}

// A module's makers of classes, run in order in its class phase (or derived
// phase); their count is part of the list, for modules that assert it.
template <auto... Maker>
struct Makers {
  static constexpr std::size_t size() { return sizeof...(Maker); }
  static bool Run(PyObject* m) { return (Maker(m) && ...); }
};

// Adds the entries of `api` to the module's table (made on first use).
template <class TableT>
bool PublishTable(PyObject* module, const typename TableT::api_type& api) {
  Ref table = Ref::steal(PyObject_GetAttrString(module, kTableAttr));
  if (!table) {
    PyErr_Clear();
    table = Ref::steal(PyDict_New());
    if (!table || PyObject_SetAttrString(module, kTableAttr, table.get()) < 0) return false;
  }
  return TableT::each([&](auto entry) {
    using E = decltype(entry);
    Ref capsule = Ref::steal(PyCapsule_New(E::address(api), E::signature(), nullptr));
    return capsule && PyDict_SetItemString(table.get(), E::name(), capsule.get()) == 0;
  });
}

// Looks every entry up in the table of the module `module_name` (imported
// here) and stores its address in `api`. Fails with the system's import
// errors on a missing entry or a differing signature.
template <class TableT>
bool BindTable(const char* module_name, typename TableT::api_type& api) {
  Ref module = Ref::steal(PyImport_ImportModule(module_name));
  if (!module) return false;
  Ref table = Ref::steal(PyObject_GetAttrString(module.get(), kTableAttr));
  if (!table) {
    PyErr_Clear();
  } else if (!PyDict_Check(table.get())) {
    table = nullptr;
  }
  return TableT::each([&](auto entry) {
    using E = decltype(entry);
    PyObject* capsule = table ? PyDict_GetItemString(table.get(), E::name()) : nullptr;
    if (!capsule) {
      PyErr_Format(PyExc_ImportError, "%.200s does not export expected C %s %.200s", module_name, E::kind(), E::name());
      return false;
    }
    const char* got = PyCapsule_GetName(capsule);
    if (!got || std::string_view(got) != E::signature()) {
      PyErr_Format(PyExc_TypeError, "C %s %.200s.%.200s has wrong signature (expected %.500s, got %.500s)", E::kind(),
                   module_name, E::name(), E::signature(), got ? got : "");
      return false;
    }
    void* p = PyCapsule_GetPointer(capsule, got);
    if (!p) return false;
    E::store(api, p);
    return true;
  });
}

}  // namespace kit
