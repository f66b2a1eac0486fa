// Stands in for each member of the inference cycle: one entry point per
// member's name, each a module whose cycle phase fails without setting an
// error. The tests load it under a member's name in place of the member.
#include "kit/kit.hpp"

namespace silentmember {
namespace {

struct SetUp {
  static bool BindCycle(kit::Binder&) { return false; }
};

template <kit::FixedString Name>
PyObject* Init() {
  return kit::Module<Name, SetUp>::Init();
}

}  // namespace
}  // namespace silentmember

PyMODINIT_FUNC PyInit_deducer() { return silentmember::Init<"duderuro.deducer">(); }
PyMODINIT_FUNC PyInit_applyreason() { return silentmember::Init<"duderuro.applyreason">(); }
PyMODINIT_FUNC PyInit_hintreason() { return silentmember::Init<"duderuro.hintreason">(); }
PyMODINIT_FUNC PyInit_constfold() { return silentmember::Init<"duderuro.constfold">(); }
PyMODINIT_FUNC PyInit_reasonloops() { return silentmember::Init<"duderuro.reasonloops">(); }
PyMODINIT_FUNC PyInit_reasonframe() { return silentmember::Init<"duderuro.reasonframe">(); }
