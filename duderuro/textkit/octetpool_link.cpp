// textkit's use of duderuro.octetpool.
#include "duderuro/textkit/octetpool_link.h"

#include "duderuro/textkit/textkit.h"
#include "octetpool/octetpool.h"

namespace textkit {
namespace {

kit::ImportedClass<octetpool::WritableOctetPoolObject, octetpool::WritableOctetPoolVTable> gWritablePool;
// Bound with the writer, as every module binds the buffer classes; not used.
kit::ImportedClass<octetpool::EncodedOctetPoolReaderObject, octetpool::EncodedOctetPoolReaderVTable> gPoolReader;

}  // namespace

bool BindOctetPool() {
  return gWritablePool.Import(octetpool::kModuleName, "CWritableOctetPool") &&
         gPoolReader.Import(octetpool::kModuleName, "CEncodedOctetPoolReader");
}

PyObject* ConcatThroughPool(PyObject* const (&parts)[5]) {
  kit::Ref pool_ref = kit::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gWritablePool.type)));
  if (!pool_ref) return nullptr;
  auto* pool = reinterpret_cast<octetpool::WritableOctetPoolObject*>(pool_ref.get());
  for (PyObject* part : parts) {
    if (part == Py_None) continue;
    Py_ssize_t size;
    const char* data = GetUtf8PtrAndSize(part, &size);
    if (!data) return nullptr;
    // The whole piece, NUL bytes included.
    kit::Ref piece = PyBytes_CheckExact(part) ? kit::Ref::borrow(part)
                                              : kit::Ref::steal(PyBytes_FromStringAndSize(data, size));
    if (!piece || pool->vtab->WriteBytes(pool, piece.get()) < 0) return nullptr;
  }
  kit::Ref result = kit::Ref::steal(pool->vtab->ToBytes(pool));
  if (!result || !kit::ExpectType(result.get(), &PyBytes_Type, false)) return nullptr;
  return result.release();
}

}  // namespace textkit
