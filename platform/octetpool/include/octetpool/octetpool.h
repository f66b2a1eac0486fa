// Public declarations of duderuro.octetpool: growable byte buffers, the
// reader of token-table encoded byte strings, the pool of buffers, and the
// binder with which other modules import all of it.
//
// Encoded byte strings (as the record serializer writes them): an Int is one
// byte 0x80 + v for v below 128, else 6-bit groups, least significant first,
// written 0x40 + g with the last (most significant) written 0xC0 + g. A Str
// is one or more Ints 2n (2n + 1 for the last) naming tokens n of the token
// table, concatenated. A Dict is Int(0), or Int(count) and count pairs of Str
// key and Str value. A byte string starts with its token table: Int(count),
// then for each token Int(length) and its bytes.
#pragma once

#include <Python.h>

#include <cstdint>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/table.hpp"

namespace octetpool {

struct WritableOctetPoolObject;

struct WritableOctetPoolVTable {
  // Each write returns 0, or -1 with an exception set (nothing written then).
  int (*WriteSingleByte)(WritableOctetPoolObject* self, int byte);
  int (*WriteBytes)(WritableOctetPoolObject* self, PyObject* data);  // bytes
  int (*WriteStr)(WritableOctetPoolObject* self, PyObject* text);    // str, as UTF-8
  int (*WriteObject)(WritableOctetPoolObject* self, PyObject* obj);  // str as UTF-8, bytes as they are
  int (*WriteUtf8)(WritableOctetPoolObject* self, const char* data, Py_ssize_t len);
  PyObject* (*ToBytes)(WritableOctetPoolObject* self);  // everything since the last Reset
  void (*Reset)(WritableOctetPoolObject* self);
};

struct WritableOctetPoolObject {
  PyObject_HEAD const WritableOctetPoolVTable* vtab;
  char* fData;  // PyMem-allocated, fCapacity bytes
  Py_ssize_t fSize;
  Py_ssize_t fCapacity;
};

struct EncodedOctetPoolReaderObject;

struct EncodedOctetPoolReaderVTable {
  // Starts on a byte string: reads its token table. 0, or -1 with an
  // exception set.
  int (*InitWithBytes)(EncodedOctetPoolReaderObject* self, PyObject* data);
  // One Int, all 64 bits kept; (unsigned long long)-1 with an exception set
  // on failure.
  unsigned long long (*ReadInt)(EncodedOctetPoolReaderObject* self);
  // One Str: the bytes it stands for, or null with an exception set.
  PyObject* (*ReadTokenizedBytes)(EncodedOctetPoolReaderObject* self);
  // One Dict into `d`: keys as str (UTF-8), values as bytes (with
  // values_as_bytes 0: as str). 0, or -1 with an exception set.
  int (*ReadStrDictInto)(EncodedOctetPoolReaderObject* self, PyObject* d, int values_as_bytes);
  // One Dict as a new dict, or None when it has no pair (nothing made then);
  // null with an exception set.
  PyObject* (*ReadStrDict)(EncodedOctetPoolReaderObject* self, int values_as_bytes);
  // One Dict read in parts: its count of pairs (-1 with an exception set),
  // then its pairs, `count` at a time, into `d` as ReadStrDictInto reads
  // them. 0, or -1 with an exception set.
  long long (*ReadDictCount)(EncodedOctetPoolReaderObject* self);
  int (*ReadDictPairs)(EncodedOctetPoolReaderObject* self, PyObject* d, unsigned long long count, int values_as_bytes);
};

class Decoder;

struct EncodedOctetPoolReaderObject {
  PyObject_HEAD const EncodedOctetPoolReaderVTable* vtab;
  PyObject* fData;     // the bytes being read, or None
  Decoder* _fDecoder;  // owned: the read position and token table
};

struct Api {
  // A buffer from the pool, empty and ready for writing (a new reference).
  PyObject* (*ObtainWritableOctetPool)();
  // Hands a buffer back: it is emptied and kept for the next Obtain. 0, or -1
  // with TypeError for an object that is not a CWritableOctetPool.
  int (*ReleaseWritableOctetPool)(PyObject* pool);
};

using ApiTable = kit::Table<Api,  //
                            kit::Entry<"ObtainWritableOctetPool", &Api::ObtainWritableOctetPool>,
                            kit::Entry<"ReleaseWritableOctetPool", &Api::ReleaseWritableOctetPool>>;

inline constexpr const char kModuleName[] = "duderuro.octetpool";

// What a module that uses the buffers binds at import: both classes (sizes
// compared, each with its table) and the entries of `Picked` (none by
// default; ApiTable for the pool). The calls below go through the tables.
struct Imports {
  kit::ImportedClass<WritableOctetPoolObject, WritableOctetPoolVTable> writable;
  kit::ImportedClass<EncodedOctetPoolReaderObject, EncodedOctetPoolReaderVTable> reader;
  Api api{};

  template <class Picked = ApiTable::Pick<>>
  bool Import(const kit::Binder& b) {
    return ImportClasses(b) && b.Table<Picked>(kModuleName, api);
  }

  bool ImportClasses(const kit::Binder& b) {
    return b.Class(writable, kModuleName, "CWritableOctetPool") &&
           b.Class(reader, kModuleName, "CEncodedOctetPoolReader");
  }

  // New objects of the two classes (a new reference, null with an error set).
  PyObject* NewWritable() const { return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(writable.type)); }
  PyObject* NewReader() const { return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(reader.type)); }
  // The pool (needs ApiTable bound).
  PyObject* Obtain() const { return api.ObtainWritableOctetPool(); }
  int Release(PyObject* pool) const { return api.ReleaseWritableOctetPool(pool); }

  // On a CWritableOctetPool (or subclass) instance.
  static WritableOctetPoolObject* AsWritable(PyObject* o) { return reinterpret_cast<WritableOctetPoolObject*>(o); }
  static int WriteSingleByte(PyObject* pool, int byte) {
    return WriterOps(pool)->WriteSingleByte(AsWritable(pool), byte);
  }
  static int WriteBytes(PyObject* pool, PyObject* data) { return WriterOps(pool)->WriteBytes(AsWritable(pool), data); }
  static int WriteStr(PyObject* pool, PyObject* text) { return WriterOps(pool)->WriteStr(AsWritable(pool), text); }
  static int WriteObject(PyObject* pool, PyObject* obj) { return WriterOps(pool)->WriteObject(AsWritable(pool), obj); }
  static int WriteUtf8(PyObject* pool, const char* data, Py_ssize_t len) {
    return WriterOps(pool)->WriteUtf8(AsWritable(pool), data, len);
  }
  static PyObject* ToBytes(PyObject* pool) { return WriterOps(pool)->ToBytes(AsWritable(pool)); }
  static void Reset(PyObject* pool) { WriterOps(pool)->Reset(AsWritable(pool)); }

  // On a CEncodedOctetPoolReader (or subclass) instance.
  static EncodedOctetPoolReaderObject* AsReader(PyObject* o) {
    return reinterpret_cast<EncodedOctetPoolReaderObject*>(o);
  }
  static int InitWithBytes(PyObject* r, PyObject* data) { return ReaderOps(r)->InitWithBytes(AsReader(r), data); }
  static unsigned long long ReadInt(PyObject* r) { return ReaderOps(r)->ReadInt(AsReader(r)); }
  static PyObject* ReadTokenizedBytes(PyObject* r) { return ReaderOps(r)->ReadTokenizedBytes(AsReader(r)); }
  static int ReadStrDictInto(PyObject* r, PyObject* d, int values_as_bytes) {
    return ReaderOps(r)->ReadStrDictInto(AsReader(r), d, values_as_bytes);
  }
  static PyObject* ReadStrDict(PyObject* r, int values_as_bytes) {
    return ReaderOps(r)->ReadStrDict(AsReader(r), values_as_bytes);
  }
  static long long ReadDictCount(PyObject* r) { return ReaderOps(r)->ReadDictCount(AsReader(r)); }
  static int ReadDictPairs(PyObject* r, PyObject* d, unsigned long long count, int values_as_bytes) {
    return ReaderOps(r)->ReadDictPairs(AsReader(r), d, count, values_as_bytes);
  }

 private:
  static const WritableOctetPoolVTable* WriterOps(PyObject* pool) { return AsWritable(pool)->vtab; }
  static const EncodedOctetPoolReaderVTable* ReaderOps(PyObject* r) { return AsReader(r)->vtab; }
};

}  // namespace octetpool
