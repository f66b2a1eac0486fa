// duderuro._quickpath: the package tokenizer, the logger, the clock and the
// non-nested byte search, as the analysis modules bind them.
#include "internal.h"

namespace quickpath {
namespace {

struct SetUp {
  static bool Publish(kit::Publisher& p) { return StartClock() && p.Table<ApiTable>(kApi); }
  static bool MakeClasses(PyObject* m) {
    return MakeStringTokenizerClass(m) && MakeLoggerClass(m) && MakeNonNestedSearchClass(m);
  }
  static bool Body(PyObject* m) { return AddFunctions(m) && AddClockFunctions(m); }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace quickpath

PyMODINIT_FUNC PyInit__quickpath() { return quickpath::ThisModule::Init(); }
