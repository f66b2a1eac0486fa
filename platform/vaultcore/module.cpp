// duderuro._vaultcore: the analysis database's hot paths on the SQLite C API.
#include "internal.h"

namespace vaultcore {
namespace {

struct SetUp {
  static bool Body(PyObject* m) {
    return BindConnectionClass() && AddStatementFunctions(m) && AddReadFunctions(m) && AddScopeNameFunctions(m) &&
           AddScansDoneFunctions(m) && AddSaveFunctions(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace vaultcore

PyMODINIT_FUNC PyInit__vaultcore() { return vaultcore::ThisModule::Init(); }
