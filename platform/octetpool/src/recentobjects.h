// RecentObjects: the str keys and bytes values the reader made lately, by
// their bytes, so that the same bytes read again give the same immutable
// object back without decoding, allocating or hashing it again.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "octetpool/encoding.hpp"

namespace octetpool {

// One object kept per slot (the latest made for the slot's hash), for bytes
// of at most kMaxBytes. Only exact str of ASCII text and exact bytes are kept:
// for those the object's own data are the bytes read, so a match is exact.
class RecentObjects {
 public:
  enum class Kind { kText, kBytes };
  static constexpr std::size_t kMaxBytes = 64;

  explicit RecentObjects(Kind kind) : kind_(kind) {}
  RecentObjects(const RecentObjects&) = delete;
  RecentObjects& operator=(const RecentObjects&) = delete;
  // Kept for the life of the process: the objects are not let go at exit,
  // after the runtime has ended.

  // A new reference to the object of these bytes (str decoded strictly as
  // UTF-8, or bytes); null with an exception set on failure.
  PyObject* Get(std::string_view bytes) {
    if (bytes.size() > kMaxBytes) return Make(bytes);
    const std::uint64_t hash = HashBytes(bytes);
    Slot& slot = slots_[hash & (kSlots - 1)];
    if (slot.object && slot.hash == hash && SameBytes(DataOf(slot.object), bytes)) return Py_NewRef(slot.object);
    PyObject* made = Make(bytes);
    if (made && Keepable(made)) {
      Py_XSETREF(slot.object, Py_NewRef(made));
      slot.hash = hash;
    }
    return made;
  }

 private:
  static constexpr std::size_t kSlots = 4096;

  struct Slot {
    PyObject* object = nullptr;
    std::uint64_t hash = 0;
  };

  PyObject* Make(std::string_view bytes) const {
    const auto n = static_cast<Py_ssize_t>(bytes.size());
    return kind_ == Kind::kText ? PyUnicode_DecodeUTF8(bytes.data(), n, "strict")
                                : PyBytes_FromStringAndSize(bytes.data(), n);
  }

  bool Keepable(PyObject* o) const {
    return kind_ == Kind::kText ? PyUnicode_CheckExact(o) && PyUnicode_IS_COMPACT_ASCII(o) : PyBytes_CheckExact(o);
  }

  std::string_view DataOf(PyObject* o) const {
    if (kind_ == Kind::kText)
      return {static_cast<const char*>(PyUnicode_DATA(o)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))};
    return {PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))};
  }

  Kind kind_;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace octetpool
