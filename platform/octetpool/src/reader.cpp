// CEncodedOctetPoolReader: reads the Ints, Strs and Dicts of one encoded byte
// string.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "octetpool/encoding.hpp"
#include "recentobjects.h"

namespace octetpool {
namespace {

using Self = EncodedOctetPoolReaderObject;

bool DecodeFailed(const Decoder& d) {
  PyErr_Format(PyExc_ValueError, "%s at byte %zd", d.ErrorText(), static_cast<Py_ssize_t>(d.pos()));
  return false;
}

bool HasData(Self* self) {
  if (self->fData != Py_None && self->_fDecoder) return true;
  PyErr_SetString(PyExc_ValueError, "the reader has no bytes (InitWithBytes)");
  return false;
}

// The readers inside a Dict read, which runs Python code (a key's __eq__):
// they refuse to start again until it ends, so the decoder never reads a
// buffer that is gone.
std::vector<const Self*>& Reading() {
  static std::vector<const Self*> reading;
  return reading;
}

bool IsReading(const Self* self) { return std::ranges::find(Reading(), self) != Reading().end(); }

class ReadingScope {
 public:
  explicit ReadingScope(const Self* self) : self_(self) { Reading().push_back(self); }
  ~ReadingScope() { Reading().erase(std::ranges::find(Reading(), self_)); }
  ReadingScope(const ReadingScope&) = delete;
  ReadingScope& operator=(const ReadingScope&) = delete;

 private:
  const Self* self_;
};

// None is no byte string to read: ValueError, as for bytes that do not decode.
int InitWithBytes(Self* self, PyObject* data) {
  if (IsReading(self)) {
    PyErr_SetString(PyExc_RuntimeError, "the reader cannot start again while it reads a Dict");
    return -1;
  }
  if (data == Py_None) {
    PyErr_SetString(PyExc_ValueError, "no bytes to read (None)");
    return -1;
  }
  if (!kit::ExpectType(data, &PyBytes_Type, false)) return -1;
  kit::Assign(self->fData, Py_NewRef(data));
  if (!self->_fDecoder) self->_fDecoder = new Decoder();
  const std::string_view view(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
  if (!self->_fDecoder->Start(view)) {
    DecodeFailed(*self->_fDecoder);
    kit::Assign(self->fData, Py_NewRef(Py_None));  // nothing to read until the next start
    return -1;
  }
  return 0;
}

unsigned long long ReadInt(Self* self) {
  if (!HasData(self)) return static_cast<unsigned long long>(-1);
  const auto v = self->_fDecoder->ReadInt();
  if (!v) {
    DecodeFailed(*self->_fDecoder);
    return static_cast<unsigned long long>(-1);
  }
  return *v;
}

// Scratch for Strs of several tokens (one reader at a time runs).
std::string& Scratch() {
  static std::string scratch;
  return scratch;
}

PyObject* ReadTokenizedBytes(Self* self) {
  if (!HasData(self)) return nullptr;
  std::string_view out;
  if (!self->_fDecoder->ReadStrView(out, Scratch())) {
    DecodeFailed(*self->_fDecoder);
    return nullptr;
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// The keys and bytes values read lately: names and info bytes recur from
// one record to the next.
RecentObjects& RecentKeys() {
  static RecentObjects& keys = *new RecentObjects(RecentObjects::Kind::kText);
  return keys;
}

// A count is refused when the bytes left cannot hold that many pairs (each
// takes at least two bytes), so nothing is sized by a count read from the data.
int ReadPairsInto(Decoder& dec, std::uint64_t count, PyObject* d, int values_as_bytes) {
  std::string& scratch = Scratch();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string_view view;
    if (!dec.ReadStrView(view, scratch)) return DecodeFailed(dec), -1;
    kit::Ref k = kit::Ref::steal(RecentKeys().Get(view));
    if (!k) return -1;  // UnicodeDecodeError, a ValueError
    if (!dec.ReadStrView(view, scratch)) return DecodeFailed(dec), -1;
    kit::Ref v = kit::Ref::steal(
        values_as_bytes ? PyBytes_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size()))
                        : PyUnicode_DecodeUTF8(view.data(), static_cast<Py_ssize_t>(view.size()), "strict"));
    if (!v || PyDict_SetItem(d, k.get(), v.get()) < 0) return -1;
  }
  return 0;
}

int ReadStrDictInto(Self* self, PyObject* d, int values_as_bytes) {
  if (!kit::ExpectType(d, &PyDict_Type, false, kit::Match::Subclass) || !HasData(self)) return -1;
  Decoder& dec = *self->_fDecoder;
  const auto count = dec.ReadCount(2);
  if (!count) return DecodeFailed(dec), -1;
  ReadingScope reading(self);
  return ReadPairsInto(dec, *count, d, values_as_bytes);
}

PyObject* ReadStrDict(Self* self, int values_as_bytes) {
  if (!HasData(self)) return nullptr;
  Decoder& dec = *self->_fDecoder;
  const auto count = dec.ReadCount(2);
  if (!count) return DecodeFailed(dec), nullptr;
  if (*count == 0) Py_RETURN_NONE;
  kit::Ref d = kit::Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(*count)));
  if (!d || ReadPairsInto(dec, *count, d.get(), values_as_bytes) < 0) return nullptr;
  return d.release();
}

long long ReadDictCount(Self* self) {
  if (!HasData(self)) return -1;
  const auto count = self->_fDecoder->ReadCount(2);
  if (!count) return DecodeFailed(*self->_fDecoder), -1;
  return static_cast<long long>(*count);
}

// `count` pairs of the Dict whose count was read: a count past what is left
// fails at the end of the bytes, as any read does.
int ReadDictPairs(Self* self, PyObject* d, unsigned long long count, int values_as_bytes) {
  if (!kit::ExpectType(d, &PyDict_Type, false, kit::Match::Subclass) || !HasData(self)) return -1;
  ReadingScope reading(self);
  return ReadPairsInto(*self->_fDecoder, count, d, values_as_bytes);
}

const EncodedOctetPoolReaderVTable kVTable = {
    .InitWithBytes = InitWithBytes,
    .ReadInt = ReadInt,
    .ReadTokenizedBytes = ReadTokenizedBytes,
    .ReadStrDictInto = ReadStrDictInto,
    .ReadStrDict = ReadStrDict,
    .ReadDictCount = ReadDictCount,
    .ReadDictPairs = ReadDictPairs,
};

// The decoder is C++ state the object owns: deleted with the object.
using BaseFields = kit::Fields<Self,  //
                               kit::Field<"fData", &Self::fData, kit::kHidden>,
                               kit::Field<"_fDecoder", &Self::_fDecoder, kit::kHidden>>;
struct Fields : BaseFields {
  static void Release(Self* self) {
    BaseFields::Release(self);
    delete self->_fDecoder;
    self->_fDecoder = nullptr;
  }
};
using Reader = kit::Class<Self, Fields>;

// --- Python-visible methods ----------------------------------------------------

void InitWithBytesMethod(Self* self, PyObject* data) { InitWithBytes(self, data); }

void ReadStrDictIntoMethod(Self* self, PyObject* d, kit::Opt<bool> values_as_bytes) {
  ReadStrDictInto(self, d, values_as_bytes.or_(true) ? 1 : 0);
}

PyObject* ReadStrDictMethod(Self* self, kit::Opt<bool> values_as_bytes) {
  return ReadStrDict(self, values_as_bytes.or_(true) ? 1 : 0);
}

// Refuses every argument.
int Init(Self*) { return 0; }

PyMethodDef kMethods[] = {
    kit::Def<"InitWithBytes", InitWithBytesMethod, "data">::Method(
        "Starts reading a byte string: reads its token table."),
    kit::Def<"ReadInt", ReadInt>::Method("Reads one Int."),
    kit::Def<"ReadTokenizedBytes", ReadTokenizedBytes>::Method("Reads one Str as bytes."),
    kit::Def<"ReadStrDictInto", ReadStrDictIntoMethod, "d", "values_as_bytes">::Method("Reads one Dict into d."),
    kit::Def<"ReadStrDict", ReadStrDictMethod, "values_as_bytes">::Method(
        "Reads one Dict: a new dict, or None when it has no pair."),
    kit::kEnd,
};

}  // namespace

bool MakeReaderClass(PyObject* module) {
  return Reader::Make(module, {.name = "duderuro.octetpool.CEncodedOctetPoolReader",
                               .flags = Py_TPFLAGS_BASETYPE,
                               .methods = kMethods,
                               .init = kit::Def<"CEncodedOctetPoolReader", Init>::Init(),
                               .vtable = &kVTable});
}

}  // namespace octetpool
