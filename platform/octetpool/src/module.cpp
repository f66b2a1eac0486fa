// duderuro.octetpool: growable byte buffers with a pool, and the reader of
// encoded byte strings.
#include "internal.h"

namespace octetpool {
namespace {

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    return StartPool() && p.Table<ApiTable>({.ObtainWritableOctetPool = ObtainWritableOctetPool,
                                             .ReleaseWritableOctetPool = ReleaseWritableOctetPool});
  }
  static bool MakeClasses(PyObject* m) { return MakeWritableClass(m) && MakeReaderClass(m); }
  static bool Body(PyObject* m) { return AddPoolFunctions(m); }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace octetpool

PyMODINIT_FUNC PyInit_octetpool() { return octetpool::ThisModule::Init(); }
