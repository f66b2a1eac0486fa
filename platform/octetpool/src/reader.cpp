// CEncodedOctetPoolReader: reads the Ints, Strs and Dicts of one encoded byte
// string.
#include <string>
#include <string_view>

#include "internal.h"
#include "octetpool/encoding.hpp"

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

int InitWithBytes(Self* self, PyObject* data) {
  if (!kit::ExpectType(data, &PyBytes_Type, false)) return -1;
  kit::Assign(self->fData, Py_NewRef(data));
  if (!self->_fDecoder) self->_fDecoder = new Decoder();
  const std::string_view view(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
  if (!self->_fDecoder->Start(view)) {
    DecodeFailed(*self->_fDecoder);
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

PyObject* ReadTokenizedBytes(Self* self) {
  if (!HasData(self)) return nullptr;
  std::string out;
  if (!self->_fDecoder->ReadStr(out)) {
    DecodeFailed(*self->_fDecoder);
    return nullptr;
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

int ReadStrDictInto(Self* self, PyObject* d, int values_as_bytes) {
  if (!kit::ExpectType(d, &PyDict_Type, false, kit::Match::Subclass) || !HasData(self)) return -1;
  const auto count = self->_fDecoder->ReadInt();
  if (!count) return DecodeFailed(*self->_fDecoder), -1;
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::string key;
    std::string value;
    if (!self->_fDecoder->ReadStr(key) || !self->_fDecoder->ReadStr(value)) {
      DecodeFailed(*self->_fDecoder);
      return -1;
    }
    kit::Ref k = kit::Ref::steal(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "strict"));
    kit::Ref v = kit::Ref::steal(
        values_as_bytes ? PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()))
                        : PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "strict"));
    if (!k || !v || PyDict_SetItem(d, k.get(), v.get()) < 0) return -1;
  }
  return 0;
}

const EncodedOctetPoolReaderVTable kVTable = {
    .InitWithBytes = InitWithBytes,
    .ReadInt = ReadInt,
    .ReadTokenizedBytes = ReadTokenizedBytes,
    .ReadStrDictInto = ReadStrDictInto,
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

// Refuses every argument.
int Init(Self*) { return 0; }

PyMethodDef kMethods[] = {
    kit::Def<"InitWithBytes", InitWithBytesMethod, "data">::Method(
        "Starts reading a byte string: reads its token table."),
    kit::Def<"ReadInt", ReadInt>::Method("Reads one Int."),
    kit::Def<"ReadTokenizedBytes", ReadTokenizedBytes>::Method("Reads one Str as bytes."),
    kit::Def<"ReadStrDictInto", ReadStrDictIntoMethod, "d", "values_as_bytes">::Method("Reads one Dict into d."),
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
