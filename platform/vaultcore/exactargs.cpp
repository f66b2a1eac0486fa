// The read arguments of exactly the usual types.
#include "exactargs.h"

#include <unordered_set>

namespace vaultcore {

bool ExactUtf8(PyObject* text, std::string_view& out) {
  if (!PyUnicode_CheckExact(text)) return false;
  const std::optional<std::string_view> utf8 = kit::Utf8View(text);
  if (!utf8) {
    // A lone surrogate: the vault's checks name it.
    PyErr_Clear();
    return false;
  }
  out = *utf8;
  return true;
}

PyObject* ExactUrl(PyObject* loc, PyObject* location_class, std::string_view& utf8) {
  if (reinterpret_cast<PyObject*>(Py_TYPE(loc)) != location_class) return nullptr;
  // The class's own slot: reading it runs no code.
  kit::Ref url = kit::Attr<"fUrl">(loc);
  if (!url) {
    PyErr_Clear();
    return nullptr;
  }
  // The location holds its URL for as long as the caller holds the location.
  return ExactUtf8(url.get(), utf8) ? url.get() : nullptr;
}

bool ExactNames(PyObject* list, std::vector<NameItem>& out) {
  out.clear();
  if (!PyList_CheckExact(list)) return false;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  bool none = false;
  // Short lists are searched; long ones hashed.
  std::unordered_set<std::string_view> seen;
  const bool hashed = n > 8;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    if (item == Py_None) {
      if (!none) out.push_back({kit::Ref::borrow(item), true, {}});
      none = true;
      continue;
    }
    std::string_view text;
    if (!ExactUtf8(item, text)) return false;
    bool repeated = false;
    if (hashed) {
      repeated = !seen.insert(text).second;
    } else {
      for (const NameItem& known : out) repeated = repeated || (!known.none && known.utf8 == text);
    }
    if (!repeated) out.push_back({kit::Ref::borrow(item), false, text});
  }
  return true;
}

}  // namespace vaultcore
