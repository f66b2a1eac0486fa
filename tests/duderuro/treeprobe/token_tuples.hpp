// Token tuples for the native tests of the parser front: a token given as
// nullopt stands as None, as a removed token does in a line's tuple.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/ref.hpp"

namespace treeprobe_test {

using Tok = std::optional<std::string>;

inline kit::Ref Toks(const std::vector<Tok>& toks) {
  kit::Ref t = kit::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(toks.size())));
  for (std::size_t i = 0; i < toks.size(); ++i) {
    PyObject* item = toks[i] ? PyUnicode_FromString(toks[i]->c_str()) : Py_NewRef(Py_None);
    PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), item);
  }
  return t;
}

}  // namespace treeprobe_test
