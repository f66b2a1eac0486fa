// textkit's use of duderuro.octetpool: the writable byte buffer that joins
// concatenations too long for the stack buffer.
#include "duderuro/textkit/internal.h"
#include "octetpool/octetpool.h"

namespace textkit {
namespace {

// Both buffer classes are bound, as every module binds them; only the
// writable one is used.
octetpool::Imports gOctetPool;

}  // namespace

bool BindOctetPool(const kit::Binder& b) { return gOctetPool.Import(b); }

PyObject* ConcatThroughPool(PyObject* const (&parts)[5]) {
  kit::Ref pool = kit::Ref::steal(gOctetPool.NewWritable());
  if (!pool) return nullptr;
  for (PyObject* part : parts) {
    if (part == Py_None) continue;
    Py_ssize_t size;
    const char* data = GetUtf8PtrAndSize(part, &size);
    if (!data) return nullptr;
    // The whole piece, NUL bytes included.
    kit::Ref piece =
        PyBytes_CheckExact(part) ? kit::Ref::borrow(part) : kit::Ref::steal(PyBytes_FromStringAndSize(data, size));
    if (!piece || octetpool::Imports::WriteBytes(pool.get(), piece.get()) < 0) return nullptr;
  }
  kit::Ref result = kit::Ref::steal(octetpool::Imports::ToBytes(pool.get()));
  if (!result || !kit::ExpectType(result.get(), &PyBytes_Type, false)) return nullptr;
  return result.release();
}

}  // namespace textkit
