// What the info-bytes term codecs share (packedops.cpp, definfo.cpp,
// classinfo.cpp, decltypeparam.cpp): the bytes a term is read from, the
// pieces a writer joins, slices decoded to str, the non-nested search over
// bytes and the pooled buffer of the writers that assemble many pieces.
#pragma once

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "duderuro/namefacts/internal.h"
#include "duderuro/namefacts/terms_core.h"

namespace namefacts {
namespace layout = core::layout;
}  // namespace namefacts

namespace namefacts::terms {

using core::Pos;
using core::Range;

// The bytes of an exact bytes object; TypeError "expected bytes, X found"
// for anything else, None included.
inline bool BytesOf(PyObject* o, std::string_view& out) {
  if (!PyBytes_CheckExact(o)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(o)->tp_name);
    return false;
  }
  out = kit::BytesView(o);
  return true;
}

// One piece of a term being written; absent pieces add nothing.
struct Piece {
  std::string_view text;
  bool present = false;
};

// A writer's part as the text layer's concatenation takes it: str as UTF-8,
// bytes (subclasses too) as they are, None absent; other types raise the
// runtime's TypeError.
inline bool EncodedPiece(PyObject* o, Piece& out) {
  out = {};
  if (o == Py_None) return true;
  Py_ssize_t n = 0;
  const char* p = textkit::GetUtf8PtrAndSize(o, &n);
  if (!p) return false;
  out = {std::string_view(p, static_cast<std::size_t>(n)), true};
  return true;
}

// A part taken with the text layer's AsUtf8: str as UTF-8, exact bytes as
// they are, None absent; other types raise ValueError "Not bytes or
// unicode: ...". `hold` keeps a converted object alive.
inline bool Utf8Piece(PyObject* o, Piece& out, kit::Ref& hold) {
  out = {};
  if (o == Py_None) return true;
  if (Utf8Of(o, out.text)) {
    out.present = true;
    return true;
  }
  if (PyErr_Occurred()) return false;
  hold = kit::Ref::steal(textkit::gApi.AsUtf8(o, nullptr));
  if (!hold) return false;
  if (hold.get() == Py_None) return true;
  if (!Utf8Of(hold.get(), out.text)) {
    if (!PyErr_Occurred()) kit::ExpectType(hold.get(), &PyBytes_Type, false);
    return false;
  }
  out.present = true;
  return true;
}

// The runtime's error for appending None to bytes.
inline PyObject* RaiseConcatNone() {
  PyErr_SetString(PyExc_TypeError, "can't concat NoneType to bytes");
  return nullptr;
}

// One new bytes object holding the pieces in order.
inline PyObject* Join(std::initializer_list<std::string_view> pieces) {
  Py_ssize_t size = 0;
  for (std::string_view p : pieces) size += static_cast<Py_ssize_t>(p.size());
  PyObject* out = PyBytes_FromStringAndSize(nullptr, size);
  if (!out) return nullptr;
  char* w = PyBytes_AS_STRING(out);
  for (std::string_view p : pieces) {
    if (!p.empty()) std::memcpy(w, p.data(), p.size());
    w += p.size();
  }
  return out;
}

// Decimal digits of a signed size value, "-" first when negative.
struct Digits {
  char buffer[24];
  std::string_view text;
  explicit Digits(Py_ssize_t i) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, i);
    text = std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer));
  }
};

// The str of bytes [start, end) of `b` (empty when start >= end), decoded
// from UTF-8 as the text layer decodes.
inline PyObject* Str(std::string_view b, Pos start, Pos end) {
  if (start >= end) return PyUnicode_New(0, 0);
  return textkit::gApi.AsStrFromPtr(b.data(), start, end);
}
inline PyObject* Str(std::string_view b, Range r) { return Str(b, r.begin, r.end); }
inline PyObject* Str(std::string_view b, const layout::OptRange& r) { return r ? Str(b, *r) : kit::NewNone(); }

// A position by the slice rules against `length`.
inline Pos Clamp(Pos pos, Pos length) { return textkit::AdjustPosArg(pos, length); }

// The non-nested search over the whole bytes `b` (NUL-terminated), from
// `start` to `end`; -2 with the error set.
inline Pos Find(std::string_view b, std::string_view find, Pos start, Pos end, bool last = false) {
  StateSearch search;
  return core::Find(search, b, find, start, end, last);
}

// The integer of the decimal digits in [start, end) of the bytes object `b`,
// read by the text layer (an empty range gives 0; ValueError "Invalid
// integer", OverflowError past the signed 64-bit range); -1 with the error set.
inline Py_ssize_t Integer(PyObject* b, Pos start, Pos end) {
  if (start >= end) return 0;
  const textkit::Range range{2, {start, end}};
  return textkit::gApi.IntegerForBytes(b, &range);
}

// A field of an unpacked record: read-only from Python, visited by the
// collector.
template <kit::FixedString Name, auto Member>
using RecordField = kit::Field<Name, Member, kit::kReadOnly | kit::kVisited>;

// A new instance of the kit class `Cls`, its fields set by `fill(layout)`;
// null with the error set when either fails.
template <class Cls, class Fill>
auto NewRecord(Fill&& fill) -> decltype(Cls::Of(nullptr)) {
  kit::Ref o = kit::Ref::steal(Cls::New(Cls::type, nullptr, nullptr));
  if (!o || !fill(Cls::Of(o.get()))) return nullptr;
  return Cls::Of(o.release());
}

// A buffer of the octetpool pool for the length of one writer's call: every
// path hands it back, and a failed hand-back is raised unless an earlier
// error is already on its way.
class PooledBuffer {
 public:
  PooledBuffer() : buffer_(kit::Ref::steal(gOctetpool.Obtain())) {}
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() {
    if (buffer_) HandBack();
  }

  explicit operator bool() const { return static_cast<bool>(buffer_); }
  bool Bytes(PyObject* b) { return octetpool::Imports::WriteBytes(buffer_.get(), b) == 0; }
  bool Str(PyObject* s) { return octetpool::Imports::WriteStr(buffer_.get(), s) == 0; }
  bool Object(PyObject* o) { return octetpool::Imports::WriteObject(buffer_.get(), o) == 0; }
  bool Text(std::string_view t) {
    return octetpool::Imports::WriteUtf8(buffer_.get(), t.data(), static_cast<Py_ssize_t>(t.size())) == 0;
  }

  // The bytes written, with the buffer handed back; null with the error set.
  PyObject* Finish() {
    kit::Ref out = kit::Ref::steal(octetpool::Imports::ToBytes(buffer_.get()));
    if (!HandBack()) return nullptr;
    return out.release();
  }

 private:
  bool HandBack() {
    kit::Ref buffer = std::move(buffer_);
    if (PyErr_Occurred()) {
      // Keep the error already raised; the buffer goes back all the same.
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      if (gOctetpool.Release(buffer.get()) < 0) PyErr_Clear();
      PyErr_Restore(type, value, tb);
      return false;
    }
    return gOctetpool.Release(buffer.get()) == 0;
  }

  kit::Ref buffer_;
};

}  // namespace namefacts::terms
