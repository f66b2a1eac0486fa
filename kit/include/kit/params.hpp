// Parameter lists spelled as Python spells them ("a", "b=0", "*", "*rest"),
// parsed at compile time, and their matching at call time with the system's
// texts: the parameters of operation rows (op.hpp) and of kit::Def
// functions that take *args (method.hpp).
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kit/args.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"

namespace kit {

struct ParamSpec {
  std::string_view name;
  std::string_view dflt;  // the default's Python text, empty when none
  bool kw_only = false;
  bool rest = false;  // *args
  constexpr bool has_default() const { return !dflt.empty(); }
  // "name=...": optional, its default the implementation's own (a value of
  // an optional block left uncounted, or null for an object), shown as `...`.
  constexpr bool open_default() const { return dflt == "..."; }
  // "name=...V": optional, shown as `...`, the Python literal V when omitted.
  constexpr bool hidden_default() const { return dflt.size() > 3 && dflt.starts_with("..."); }
  constexpr std::string_view shown_default() const { return hidden_default() ? dflt.substr(0, 3) : dflt; }
  constexpr std::string_view default_value() const { return hidden_default() ? dflt.substr(3) : dflt; }
};

namespace detail {

// text.find(c) as a plain loop: the library's, instrumented by
// -fsanitize=undefined, is no constant expression under gcc 12.
constexpr std::size_t FindChar(std::string_view text, char c) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == c) return i;
  return std::string_view::npos;
}

constexpr ParamSpec ParseParam(std::string_view text, bool kw_only) {
  ParamSpec p;
  if (text.starts_with('*')) {
    p.name = text.substr(1);
    p.rest = true;
    return p;
  }
  const std::size_t eq = FindChar(text, '=');
  p.name = text.substr(0, eq);
  if (eq != std::string_view::npos) p.dflt = text.substr(eq + 1);
  p.kw_only = kw_only;
  return p;
}

}  // namespace detail

// A parameter list spelled as strings, parsed at compile time.
template <FixedString... P>
struct ParamList {
  static constexpr std::array<std::string_view, sizeof...(P)> kRaw{std::string_view(P.c_str())...};
  static constexpr std::size_t Count() {
    std::size_t n = 0;
    for (std::string_view r : kRaw) n += r != "*";
    return n;
  }
  static constexpr std::size_t kCount = Count();

  static constexpr std::array<ParamSpec, kCount> Parse() {
    std::array<ParamSpec, kCount> out{};
    bool kw_only = false;
    std::size_t n = 0;
    bool dflt_seen = false;
    for (std::string_view r : kRaw) {
      if (r == "*") {
        if (kw_only) throw "a second keyword-only marker";
        kw_only = true;
        continue;
      }
      out[n] = detail::ParseParam(r, kw_only);
      if (out[n].rest) {
        if (kw_only) throw "*args after the keyword-only marker";
        kw_only = true;
      } else if (!out[n].kw_only) {
        if (dflt_seen && !out[n].has_default()) throw "a required parameter follows one with a default";
        dflt_seen = dflt_seen || out[n].has_default();
      }
      ++n;
    }
    return out;
  }
  static constexpr std::array<ParamSpec, kCount> kSpecs = Parse();

  static constexpr std::size_t Positional() {
    std::size_t n = 0;
    for (const ParamSpec& p : kSpecs) n += !p.kw_only && !p.rest;
    return n;
  }
  static constexpr std::size_t RequiredPositional() {
    std::size_t n = 0;
    for (const ParamSpec& p : kSpecs) n += !p.kw_only && !p.rest && !p.has_default();
    return n;
  }
  static constexpr bool HasRest() {
    for (const ParamSpec& p : kSpecs)
      if (p.rest) return true;
    return false;
  }
};

// What a parameter list needs when called: names as C strings and interned
// str, defaults as objects (each made once, kept for the process).
struct CallSignature {
  std::string func;
  std::vector<ParamSpec> specs;
  std::vector<std::string> names;
  std::vector<PyObject*> keys;      // interned names
  std::vector<PyObject*> defaults;  // evaluated defaults, null when none
  std::size_t positional = 0;
  std::size_t required = 0;
  bool rest = false;

  CallSignature(const char* name, const ParamSpec* p, std::size_t n, std::size_t npos, std::size_t nreq, bool has_rest)
      : func(name), specs(p, p + n), positional(npos), required(nreq), rest(has_rest) {
    for (const ParamSpec& s : specs) names.emplace_back(s.name);
    keys.assign(n, nullptr);
    defaults.assign(n, nullptr);
  }

  PyObject* Key(std::size_t i) {
    if (!keys[i]) keys[i] = PyUnicode_InternFromString(names[i].c_str());
    return keys[i];
  }

  // The default of parameter i (borrowed), evaluated on first use; null
  // without an error for an open default ("name=...").
  PyObject* Default(std::size_t i) {
    if (defaults[i] || !specs[i].has_default() || specs[i].open_default()) return defaults[i];
    std::string text(specs[i].default_value());
    Ref globals = Ref::steal(PyDict_New());
    if (!globals || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0) return nullptr;
    defaults[i] = PyRun_String(text.c_str(), Py_eval_input, globals.get(), globals.get());
    return defaults[i];
  }

  // The index of keyword `key` among the named parameters, size() when none.
  std::size_t Find(PyObject* key) {
    const std::size_t n = specs.size();
    for (std::size_t i = 0; i < n; ++i)
      if (!specs[i].rest && key == Key(i)) return i;
    if (!PyUnicode_Check(key)) return n;
    for (std::size_t i = 0; i < n; ++i)
      if (!specs[i].rest && PyUnicode_CompareWithASCIIString(key, names[i].c_str()) == 0) return i;
    return n;
  }

  // "Name($self, a, b=0, *args, c=None)\n--\n\n".
  std::string Text(bool method, const char* doc) const {
    std::string s = func + "(";
    bool first = true;
    auto sep = [&] {
      if (!first) s += ", ";
      first = false;
    };
    if (method) {
      sep();
      s += "$self";
    }
    bool star = false;
    for (const ParamSpec& p : specs) {
      if (p.kw_only && !star) {
        sep();
        s += "*";
        star = true;
      }
      sep();
      if (p.rest) {
        s += "*";
        star = true;
      }
      s += p.name;
      if (p.has_default()) s += "=" + std::string(p.shown_default());
    }
    s += ")\n--\n\n";
    if (doc) s += doc;
    return s;
  }

  // Matches a vectorcall's arguments: out[i] the borrowed argument of
  // parameter i (null when omitted), `rest` the tuple of *args. False with
  // TypeError set as the system words it.
  bool Match(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out, Ref& rest_out) {
    const std::size_t n = specs.size();
    for (std::size_t i = 0; i < n; ++i) out[i] = nullptr;
    const auto npos = static_cast<Py_ssize_t>(positional);
    if (nargs > npos && !rest) {
      RaiseArgCount(func.c_str(), static_cast<Py_ssize_t>(required), npos, nargs);
      return false;
    }
    const Py_ssize_t taken = nargs < npos ? nargs : npos;
    for (Py_ssize_t i = 0, k = 0; k < taken; ++i) {
      if (specs[i].rest || specs[i].kw_only) continue;
      out[i] = args[k++];
    }
    if (rest) {
      rest_out = Ref::steal(PyTuple_New(nargs - taken));
      if (!rest_out) return false;
      for (Py_ssize_t i = taken; i < nargs; ++i) PyTuple_SET_ITEM(rest_out.get(), i - taken, Py_NewRef(args[i]));
    }
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const std::size_t i = Find(key);
      if (i == n) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func.c_str(), key);
        return false;
      }
      if (out[i]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", func.c_str(), key);
        return false;
      }
      out[i] = args[nargs + k];
    }
    for (std::size_t i = 0, k = 0; i < n; ++i) {
      const ParamSpec& p = specs[i];
      if (p.rest) continue;
      if (!out[i] && !p.has_default()) {
        if (p.kw_only) {
          PyErr_Format(PyExc_TypeError, "%s() needs keyword-only argument %s", func.c_str(), names[i].c_str());
        } else {
          RaiseArgCount(func.c_str(), static_cast<Py_ssize_t>(required), rest ? PY_SSIZE_T_MAX : npos,
                        rest ? taken : static_cast<Py_ssize_t>(k));
        }
        return false;
      }
      if (!p.kw_only) ++k;
    }
    return true;
  }
};

}  // namespace kit
