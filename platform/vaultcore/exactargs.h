// The arguments of the reads taken as they are when they are of exactly the
// usual types: no check of them can run code of the caller's, so a read of
// such arguments answers as the checked read would. Any other argument
// leaves the read to the vault's own checks (which raise its errors).
#pragma once

#include <Python.h>

#include <string_view>
#include <vector>

#include "kit/kit.hpp"

namespace vaultcore {

// One item of a list of names: None, or a str and its UTF-8 text.
struct NameItem {
  kit::Ref obj;
  bool none;
  std::string_view utf8;
};

// The URL (borrowed) of a location of exactly `location_class` whose URL is
// exactly a str that SQLite can hold, and its UTF-8 text in `utf8`; null,
// with no error set, otherwise.
PyObject* ExactUrl(PyObject* loc, PyObject* location_class, std::string_view& utf8);

// The items of exactly a list of exact str (UTF-8 encodable) or None, each
// once, in order of first appearance; false, with no error set, for anything else.
bool ExactNames(PyObject* list, std::vector<NameItem>& out);

// The value of exactly a float.
inline bool ExactTime(PyObject* value, double& out) {
  if (!PyFloat_CheckExact(value)) return false;
  out = PyFloat_AS_DOUBLE(value);
  return true;
}

// The UTF-8 text of an exact str; false, with no error set, when it has none.
bool ExactUtf8(PyObject* text, std::string_view& out);

}  // namespace vaultcore
