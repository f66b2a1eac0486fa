// duderuro.recencymap: the module's set-up phases. It binds nothing and
// publishes no functions, only its classes.
#include "duderuro/recencymap/internal.h"

namespace recencymap {
namespace {

struct SetUp {
  static bool MakeClasses(PyObject* m) { return recencymap::MakeClasses(m); }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace recencymap

PyMODINIT_FUNC PyInit_recencymap() { return recencymap::ThisModule::Init(); }
