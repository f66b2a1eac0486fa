// duderuro.octetpool: growable byte buffers with a pool, and the reader of
// encoded byte strings.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "octetpool/encoding.hpp"
#include "octetpool/octetpool.h"

namespace octetpool {
namespace {

PyTypeObject* gPoolType = nullptr;
PyTypeObject* gReaderType = nullptr;
PyObject* gFreePools = nullptr;  // list of released buffers
constexpr Py_ssize_t kMaxFreePools = 32;

// --- CWritableOctetPool ------------------------------------------------------------

int PoolWriteUtf8(WritableOctetPoolObject* self, const char* data, Py_ssize_t len) {
  if (len < 0) {
    PyErr_SetString(PyExc_ValueError, "negative length");
    return -1;
  }
  if (self->fSize + len > self->fCapacity) {
    Py_ssize_t cap = self->fCapacity ? self->fCapacity : 64;
    while (cap < self->fSize + len) cap *= 2;
    char* grown = static_cast<char*>(PyMem_Realloc(self->fData, static_cast<std::size_t>(cap)));
    if (!grown) {
      PyErr_NoMemory();
      return -1;
    }
    self->fData = grown;
    self->fCapacity = cap;
  }
  if (len) std::memcpy(self->fData + self->fSize, data, static_cast<std::size_t>(len));
  self->fSize += len;
  return 0;
}

int PoolWriteSingleByte(WritableOctetPoolObject* self, int byte) {
  if (byte < 0 || byte > 255) {
    PyErr_SetString(PyExc_ValueError, "byte must be in range(0, 256)");
    return -1;
  }
  const char c = static_cast<char>(byte);
  return PoolWriteUtf8(self, &c, 1);
}

int PoolWriteBytes(WritableOctetPoolObject* self, PyObject* data) {
  if (!kit::ExpectType(data, &PyBytes_Type, false)) return -1;
  return PoolWriteUtf8(self, PyBytes_AS_STRING(data), PyBytes_GET_SIZE(data));
}

int PoolWriteStr(WritableOctetPoolObject* self, PyObject* text) {
  if (!kit::ExpectType(text, &PyUnicode_Type, false)) return -1;
  Py_ssize_t len = 0;
  const char* p = PyUnicode_AsUTF8AndSize(text, &len);
  if (!p) return -1;
  return PoolWriteUtf8(self, p, len);
}

int PoolWriteObject(WritableOctetPoolObject* self, PyObject* obj) {
  if (PyUnicode_Check(obj)) return PoolWriteStr(self, obj);
  if (PyBytes_Check(obj)) return PoolWriteUtf8(self, PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj));
  PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str or bytes", Py_TYPE(obj)->tp_name);
  return -1;
}

PyObject* PoolToBytes(WritableOctetPoolObject* self) {
  return PyBytes_FromStringAndSize(self->fData ? self->fData : "", self->fSize);
}

void PoolReset(WritableOctetPoolObject* self) { self->fSize = 0; }

const WritableOctetPoolVTable kPoolVTable = {
    .WriteSingleByte = PoolWriteSingleByte,
    .WriteBytes = PoolWriteBytes,
    .WriteStr = PoolWriteStr,
    .WriteObject = PoolWriteObject,
    .WriteUtf8 = PoolWriteUtf8,
    .ToBytes = PoolToBytes,
    .Reset = PoolReset,
};

PyObject* Pool_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
    kit::RaiseArgCount("CWritableOctetPool", 0, 0, PyTuple_GET_SIZE(args));
    return nullptr;
  }
  PyObject* obj = type->tp_alloc(type, 0);
  if (obj) reinterpret_cast<WritableOctetPoolObject*>(obj)->vtab = &kPoolVTable;
  return obj;
}

void Pool_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<WritableOctetPoolObject*>(obj);
  PyMem_Free(self->fData);
  self->fData = nullptr;
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

template <int (*Op)(WritableOctetPoolObject*, PyObject*)>
PyObject* Pool_Write(PyObject* obj, PyObject* arg) {
  auto* self = reinterpret_cast<WritableOctetPoolObject*>(obj);
  if (Op(self, arg) < 0) return nullptr;
  return kit::NewNone();
}

PyObject* Pool_WriteSingleByte(PyObject* obj, PyObject* arg) {
  const long v = PyLong_AsLong(arg);
  if (v == -1 && PyErr_Occurred()) return nullptr;
  auto* self = reinterpret_cast<WritableOctetPoolObject*>(obj);
  if (self->vtab->WriteSingleByte(self, v < 0 || v > 255 ? -1 : static_cast<int>(v)) < 0) return nullptr;
  return kit::NewNone();
}

PyObject* Pool_ToBytes(PyObject* obj, PyObject*) {
  auto* self = reinterpret_cast<WritableOctetPoolObject*>(obj);
  return self->vtab->ToBytes(self);
}

PyObject* Pool_Reset(PyObject* obj, PyObject*) {
  auto* self = reinterpret_cast<WritableOctetPoolObject*>(obj);
  self->vtab->Reset(self);
  return kit::NewNone();
}

PyMethodDef kPoolMethods[] = {
    {"WriteSingleByte", Pool_WriteSingleByte, METH_O, "Appends one byte (0 to 255)."},
    {"WriteBytes", Pool_Write<PoolWriteBytes>, METH_O, "Appends the bytes as they are."},
    {"WriteStr", Pool_Write<PoolWriteStr>, METH_O, "Appends the UTF-8 form of a str."},
    {"WriteObject", Pool_Write<PoolWriteObject>, METH_O, "Appends a str as UTF-8 or bytes as they are."},
    {"ToBytes", Pool_ToBytes, METH_NOARGS, "Everything written since the last Reset."},
    {"Reset", Pool_Reset, METH_NOARGS, "Empties the buffer."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kPoolSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Pool_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Pool_dealloc)},
    {Py_tp_methods, kPoolMethods},
    {0, nullptr},
};

PyType_Spec kPoolSpec = {"duderuro.octetpool.CWritableOctetPool", sizeof(WritableOctetPoolObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kPoolSlots};

// --- the pool ---------------------------------------------------------------------------

PyObject* ObtainWritableOctetPool() {
  const Py_ssize_t n = PyList_GET_SIZE(gFreePools);
  if (n > 0) {
    PyObject* pool = Py_NewRef(PyList_GET_ITEM(gFreePools, n - 1));
    if (PyList_SetSlice(gFreePools, n - 1, n, nullptr) < 0) {
      Py_DECREF(pool);
      return nullptr;
    }
    return pool;
  }
  return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gPoolType));
}

int ReleaseWritableOctetPool(PyObject* pool) {
  if (!kit::ExpectType(pool, gPoolType, false, kit::Match::Subclass)) return -1;
  auto* self = reinterpret_cast<WritableOctetPoolObject*>(pool);
  // Whatever a failed write left behind goes now.
  self->vtab->Reset(self);
  if (PyList_GET_SIZE(gFreePools) >= kMaxFreePools) return 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(gFreePools); ++i) {
    if (PyList_GET_ITEM(gFreePools, i) == pool) return 0;
  }
  return PyList_Append(gFreePools, pool);
}

// --- CEncodedOctetPoolReader -----------------------------------------------------------

bool DecodeFailed(const Decoder& d) {
  PyErr_Format(PyExc_ValueError, "%s at byte %zd", d.ErrorText(), static_cast<Py_ssize_t>(d.pos()));
  return false;
}

bool HasData(EncodedOctetPoolReaderObject* self) {
  if (self->fData != Py_None && self->_fDecoder) return true;
  PyErr_SetString(PyExc_ValueError, "the reader has no bytes (InitWithBytes)");
  return false;
}

int ReaderInitWithBytes(EncodedOctetPoolReaderObject* self, PyObject* data) {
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

unsigned long long ReaderReadInt(EncodedOctetPoolReaderObject* self) {
  if (!HasData(self)) return static_cast<unsigned long long>(-1);
  const auto v = self->_fDecoder->ReadInt();
  if (!v) {
    DecodeFailed(*self->_fDecoder);
    return static_cast<unsigned long long>(-1);
  }
  return *v;
}

PyObject* ReaderReadTokenizedBytes(EncodedOctetPoolReaderObject* self) {
  if (!HasData(self)) return nullptr;
  std::string out;
  if (!self->_fDecoder->ReadStr(out)) {
    DecodeFailed(*self->_fDecoder);
    return nullptr;
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

int ReaderReadStrDictInto(EncodedOctetPoolReaderObject* self, PyObject* d, int values_as_bytes) {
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

const EncodedOctetPoolReaderVTable kReaderVTable = {
    .InitWithBytes = ReaderInitWithBytes,
    .ReadInt = ReaderReadInt,
    .ReadTokenizedBytes = ReaderReadTokenizedBytes,
    .ReadStrDictInto = ReaderReadStrDictInto,
};

PyObject* Reader_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
    kit::RaiseArgCount("CEncodedOctetPoolReader", 0, 0, PyTuple_GET_SIZE(args));
    return nullptr;
  }
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* self = reinterpret_cast<EncodedOctetPoolReaderObject*>(obj);
  self->vtab = &kReaderVTable;
  self->fData = kit::NewNone();
  self->_fDecoder = nullptr;
  return obj;
}

void Reader_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<EncodedOctetPoolReaderObject*>(obj);
  delete self->_fDecoder;
  self->_fDecoder = nullptr;
  Py_CLEAR(self->fData);
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

PyObject* Reader_InitWithBytes(PyObject* obj, PyObject* arg) {
  auto* self = reinterpret_cast<EncodedOctetPoolReaderObject*>(obj);
  if (self->vtab->InitWithBytes(self, arg) < 0) return nullptr;
  return kit::NewNone();
}

PyObject* Reader_ReadInt(PyObject* obj, PyObject*) {
  auto* self = reinterpret_cast<EncodedOctetPoolReaderObject*>(obj);
  const unsigned long long v = self->vtab->ReadInt(self);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return PyLong_FromUnsignedLongLong(v);
}

PyObject* Reader_ReadTokenizedBytes(PyObject* obj, PyObject*) {
  auto* self = reinterpret_cast<EncodedOctetPoolReaderObject*>(obj);
  return self->vtab->ReadTokenizedBytes(self);
}

PyObject* Reader_ReadStrDictInto(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"ReadStrDictInto", {"d", "values_as_bytes"}, 1};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  bool as_bytes = true;
  if (a[1] && !kit::ToBool(a[1], as_bytes)) return nullptr;
  auto* self = reinterpret_cast<EncodedOctetPoolReaderObject*>(obj);
  if (self->vtab->ReadStrDictInto(self, a[0], as_bytes ? 1 : 0) < 0) return nullptr;
  return kit::NewNone();
}

PyMethodDef kReaderMethods[] = {
    {"InitWithBytes", Reader_InitWithBytes, METH_O, "Starts reading a byte string: reads its token table."},
    {"ReadInt", Reader_ReadInt, METH_NOARGS, "Reads one Int."},
    {"ReadTokenizedBytes", Reader_ReadTokenizedBytes, METH_NOARGS, "Reads one Str as bytes."},
    {"ReadStrDictInto", kit::CFunc(Reader_ReadStrDictInto), METH_FASTCALL | METH_KEYWORDS,
     "Reads one Dict into d."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kReaderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Reader_dealloc)},
    {Py_tp_methods, kReaderMethods},
    {0, nullptr},
};

PyType_Spec kReaderSpec = {"duderuro.octetpool.CEncodedOctetPoolReader", sizeof(EncodedOctetPoolReaderObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kReaderSlots};

// --- module -------------------------------------------------------------------------------

PyObject* Py_Obtain(PyObject*, PyObject*) { return ObtainWritableOctetPool(); }

PyObject* Py_Release(PyObject*, PyObject* pool) {
  if (ReleaseWritableOctetPool(pool) < 0) return nullptr;
  return kit::NewNone();
}

PyMethodDef kFunctions[] = {
    {"ObtainWritableOctetPool", Py_Obtain, METH_NOARGS, "An empty buffer from the pool."},
    {"ReleaseWritableOctetPool", Py_Release, METH_O, "Hands a buffer back to the pool, emptied."},
    {nullptr, nullptr, 0, nullptr},
};

int Body(PyObject* m) {
  kit::Assign(gFreePools, PyList_New(0));
  if (!gFreePools) return -1;
  const Api api{.ObtainWritableOctetPool = ObtainWritableOctetPool,
                .ReleaseWritableOctetPool = ReleaseWritableOctetPool};
  if (!kit::Publish<ApiTable>(m, api)) return -1;
  gPoolType = kit::MakeClass(m, kPoolSpec, nullptr, &kPoolVTable);
  if (!gPoolType) return -1;
  gReaderType = kit::MakeClass(m, kReaderSpec, nullptr, &kReaderVTable);
  if (!gReaderType) return -1;
  return PyModule_AddFunctions(m, kFunctions);
}

}  // namespace

using ThisModule = kit::LegacyModule<"duderuro.octetpool", Body>;

}  // namespace octetpool

PyMODINIT_FUNC PyInit_octetpool() { return octetpool::ThisModule::Init(); }
