// One of the pair kitcyclea/kitcycleb, built twice: kThis names this module,
// kOther the one it binds, which binds this one back.
#include "kitcycle.h"

namespace kitcycle {
namespace {

constexpr kit::FixedString kThis = KITCYCLE_THIS;
constexpr kit::FixedString kOther = KITCYCLE_OTHER;
constexpr kit::FixedString kClassName = KITCYCLE_CLASS;

Api gOther{};
PyTypeObject* gOtherClass = nullptr;

PyObject* Name() { return PyUnicode_FromString(kThis.c_str()); }

// The other module's name, through its bound table.
PyObject* PartnerName() { return gOther.Name(); }

// An instance of the other module's class, made through the bound class.
PyObject* MakePartner() { return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gOtherClass)); }

using NodeFields = kit::Fields<NodeObject, kit::Field<"fPartner", &NodeObject::fPartner, kit::kVisited>>;
using Node = kit::Class<NodeObject, NodeFields>;

PyMethodDef kFunctions[] = {
    kit::Def<"PartnerName", PartnerName>::Function(),
    kit::Def<"MakePartner", MakePartner>::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Publish(kit::Publisher& p) { return p.Table<ApiTable>({.Name = Name}); }
  static bool MakeClasses(PyObject* m) { return Node::Make(m, {.name = kClassName.c_str()}); }
  static bool Bind(kit::Binder& b) {
    const char* cls = kOther.c_str()[8] == 'a' ? "CNodeA" : "CNodeB";
    gOtherClass = b.Class(kOther.c_str(), cls, sizeof(NodeObject));
    return gOtherClass && b.Table<ApiTable>(kOther.c_str(), gOther);
  }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<kThis, SetUp>;

}  // namespace kitcycle

PyMODINIT_FUNC KITCYCLE_INIT() { return kitcycle::ThisModule::Init(); }
