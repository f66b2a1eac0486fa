// duderuro.textkit: the module's set-up phases.
#include "duderuro/textkit/internal.h"

namespace textkit {
namespace {

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    // Filled here directly rather than through textkit::Imports: the inline helpers compiled into
    // this module call through gApi too, so it must hold the natives before they run.
    gApi = MakeApi();
    return p.Table<ApiTable>(gApi);
  }

  static bool MakeClasses(PyObject* m) { return MakeTextPosInfoClass(m); }

  static bool Bind(kit::Binder& b) { return BindOctetPool(b); }

  static bool Body(PyObject* m) { return AddFunctions(m) && LoadSys(); }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace textkit

PyMODINIT_FUNC PyInit_textkit() { return textkit::ThisModule::Init(); }
