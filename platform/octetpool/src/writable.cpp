// CWritableOctetPool: a growable byte buffer.
#include <cstring>
#include <utility>

#include "internal.h"

namespace octetpool {
namespace {

using Self = WritableOctetPoolObject;

// The other writes all end here. The bytes are copied without checking that they are UTF-8. data
// must not point into this buffer, because growing may move it.
int WriteUtf8(Self* self, const char* data, Py_ssize_t len) {
  if (len < 0) {
    PyErr_SetString(PyExc_ValueError, "negative length");
    return -1;
  }
  if (self->fSize + len > self->fCapacity) {
    // Capacity doubles from 64, so many small writes cause few reallocations: with 60 bytes held
    // and 100 more to add, 160 are needed and 64 goes to 128, then 256.
    Py_ssize_t cap = self->fCapacity ? self->fCapacity : 64;
    while (cap < self->fSize + len) cap *= 2;
    // Kept in a local first: when the realloc fails, fData still owns the old block and its
    // contents stay as they were.
    char* grown = static_cast<char*>(PyMem_Realloc(self->fData, static_cast<std::size_t>(cap)));
    if (!grown) {
      PyErr_NoMemory();
      return -1;
    }
    self->fData = grown;
    self->fCapacity = cap;
  }
  // With len 0 both pointers may be null, which memcpy does not allow.
  if (len) std::memcpy(self->fData + self->fSize, data, static_cast<std::size_t>(len));
  self->fSize += len;
  return 0;
}

int WriteSingleByte(Self* self, int byte) {
  // Checked before the cast, which would turn 256 into 0.
  if (byte < 0 || byte > 255) {
    PyErr_SetString(PyExc_ValueError, "byte must be in range(0, 256)");
    return -1;
  }
  const char c = static_cast<char>(byte);
  return WriteUtf8(self, &c, 1);
}

int WriteBytes(Self* self, PyObject* data) {
  if (!kit::ExpectType(data, &PyBytes_Type, false)) return -1;
  return WriteUtf8(self, PyBytes_AS_STRING(data), PyBytes_GET_SIZE(data));
}

int WriteStr(Self* self, PyObject* text) {
  if (!kit::ExpectType(text, &PyUnicode_Type, false)) return -1;
  const std::optional<std::string_view> utf8 = kit::Utf8View(text);
  // An empty optional is the failure; an empty str gives a view of length 0 and writes nothing.
  if (!utf8) return -1;
  return WriteUtf8(self, utf8->data(), std::ssize(*utf8));
}

// A str still passes through WriteStr's own type check, while bytes, subclasses included, go
// straight to the copy.
int WriteObject(Self* self, PyObject* obj) {
  if (PyUnicode_Check(obj)) return WriteStr(self, obj);
  if (PyBytes_Check(obj)) return WriteUtf8(self, PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj));
  kit::UnexpectedType(obj, "str or bytes");
  return -1;
}

// fData is null until the first write that needs room, and a null pointer would ask Python for
// uninitialised contents, hence the "". The result is a copy, so later writes or a Reset do not
// change it.
PyObject* ToBytes(Self* self) { return PyBytes_FromStringAndSize(self->fData ? self->fData : "", self->fSize); }

// Memory and capacity stay, so a buffer reused from the pool allocates again only when it outgrows
// them.
void Reset(Self* self) { self->fSize = 0; }

const WritableOctetPoolVTable kVTable = {
    .WriteSingleByte = WriteSingleByte,
    .WriteBytes = WriteBytes,
    .WriteStr = WriteStr,
    .WriteObject = WriteObject,
    .WriteUtf8 = WriteUtf8,
    .ToBytes = ToBytes,
    .Reset = Reset,
};

// The buffer is PyMem memory the object owns: released with the object.
struct Fields
    : kit::Fields<Self,  //
                  kit::Field<"fData", &Self::fData, kit::kHidden>, kit::Field<"fSize", &Self::fSize, kit::kHidden>,
                  kit::Field<"fCapacity", &Self::fCapacity, kit::kHidden>> {
  static void Release(Self* self) { PyMem_Free(std::exchange(self->fData, nullptr)); }
};
using Writable = kit::Class<Self, Fields>;

// --- Python-visible methods ----------------------------------------------------

// Any int is taken; one outside 0 to 255 is refused by the write.
void WriteSingleByteMethod(Self* self, PyObject* byte) {
  const long v = PyLong_AsLong(byte);
  // -1 is also a valid int value, so only a set exception marks a failed conversion.
  if (v == -1 && PyErr_Occurred()) return;
  // Folded to -1 before narrowing: with a 64-bit long, 4294967361 would otherwise become 65 and
  // pass the range check.
  WriteSingleByte(self, v < 0 || v > 255 ? -1 : static_cast<int>(v));
}

// The int result is dropped in these three wrappers; a failure is left as the exception that was
// set.
void WriteBytesMethod(Self* self, PyObject* data) { WriteBytes(self, data); }
void WriteStrMethod(Self* self, PyObject* text) { WriteStr(self, text); }
void WriteObjectMethod(Self* self, PyObject* obj) { WriteObject(self, obj); }

// Refuses every argument.
int Init(Self*) { return 0; }

PyMethodDef kMethods[] = {
    kit::Def<"WriteSingleByte", WriteSingleByteMethod, "byte">::Method("Appends one byte (0 to 255)."),
    kit::Def<"WriteBytes", WriteBytesMethod, "data">::Method("Appends the bytes as they are."),
    kit::Def<"WriteStr", WriteStrMethod, "text">::Method("Appends the UTF-8 form of a str."),
    kit::Def<"WriteObject", WriteObjectMethod, "obj">::Method("Appends a str as UTF-8 or bytes as they are."),
    kit::Def<"ToBytes", ToBytes>::Method("Everything written since the last Reset."),
    kit::Def<"Reset", Reset>::Method("Empties the buffer."),
    kit::kEnd,
};

}  // namespace

bool MakeWritableClass(PyObject* module) {
  return Writable::Make(module, {.name = "duderuro.octetpool.CWritableOctetPool",
                                 .flags = Py_TPFLAGS_BASETYPE,
                                 .methods = kMethods,
                                 .init = kit::Def<"CWritableOctetPool", Init>::Init(),
                                 .vtable = &kVTable});
}

// pool.cpp uses this type to make new buffers and to check those handed back.
PyTypeObject* WritableClass() { return Writable::type; }

}  // namespace octetpool
