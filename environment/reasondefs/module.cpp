// duderuro.reasondefs: the is-defined support of the engine. It binds the
// record classes below the inference modules and nothing of them.
#include "environment/reasondefs/internal.h"

namespace reasondefs {
namespace {

struct SetUp {
  static bool MakeClasses(PyObject* m) { return MakeIsDefinedSupportClass(m); }

  static bool Bind(kit::Binder& b) {
    if (!gNamefacts.ImportClasses(b) || !gNestfacts.Import<nestfacts::ApiTable::Pick<>>(b) || !gSiteMemo.Import(b))
      return false;
    gFullyScopedNameType = gNamefacts.fullyScopedName.type;
    gNestFactsType = gNestfacts.nestFacts.type;
    return true;
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.reasondefs", SetUp>;

}  // namespace reasondefs

PyMODINIT_FUNC PyInit_reasondefs() { return reasondefs::ThisModule::Init(); }
