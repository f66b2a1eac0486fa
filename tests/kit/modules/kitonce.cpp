// A module kept once per process: importing it again, also after it was
// removed from sys.modules, gives back the module already set up. A failed
// set-up (asked for through the environment) lets go of its module object.
#include <cstdlib>

#include "kit/kit.hpp"

namespace kitonce {
namespace {

int gSetUps = 0;  // how many times the body ran

PyObject* SetUps() { return PyLong_FromLong(gSetUps); }

PyMethodDef kFunctions[] = {kit::Def<"SetUps", SetUps>::Function(), kit::kEnd};

struct SetUp {
  static constexpr bool kOnePerProcess = true;

  static bool Body(PyObject* m) {
    if (std::getenv("KITONCE_FAIL")) {
      PyErr_SetString(PyExc_ValueError, "asked to fail");
      return false;
    }
    ++gSetUps;
    return PyModule_AddFunctions(m, kFunctions) == 0 && kit::AddObject(m, "marker", PyList_New(0));
  }
};

}  // namespace

using ThisModule = kit::Module<"kitonce", SetUp>;

}  // namespace kitonce

PyMODINIT_FUNC PyInit_kitonce() { return kitonce::ThisModule::Init(); }
