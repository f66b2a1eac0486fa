// One of the pair kitringa/kitringb, built twice: it makes its own class in
// the class phase and, in the cycle phase, binds the other member and
// derives a class from the other's class.
#include "kitring.h"

namespace kitring {
namespace {

constexpr kit::FixedString kThis = KITRING_THIS;
constexpr kit::FixedString kOther = KITRING_OTHER;
constexpr kit::FixedString kBaseName = KITRING_BASE;         // this module's class
constexpr kit::FixedString kOtherBase = KITRING_OTHER_BASE;  // the other's, as it names it
constexpr kit::FixedString kDerivedName = KITRING_DERIVED;   // this module's class over the other's

Api gOther{};
kit::ImportedClass<BaseObject, BaseVTable> gOtherBase;
PyTypeObject* gBaseType = nullptr;
BaseVTable gBaseVTable{};
BaseVTable gDerivedVTable{};

PyObject* Name() { return PyUnicode_FromString(kThis.c_str()); }

// Who made the object's class: "<module>" for the own class, "<module> over
// <other>" for the derived one.
PyObject* Who(BaseObject*) { return PyUnicode_FromString(kThis.c_str()); }
PyObject* DerivedWho(BaseObject*) {
  return PyUnicode_FromFormat("%s over %s", kThis.c_str(), gOther.Name ? kOther.c_str() : "?");
}

using WhoOp = kit::Op<"Who", &BaseVTable::Who, Who>;
using BaseOps = kit::Operations<kit::ByClass<&gBaseType>, WhoOp>;
using DerivedOps = kit::Operations<kit::ByClass<&gOtherBase.type>, kit::Override<WhoOp, DerivedWho>>;

using BaseFields = kit::Fields<BaseObject, kit::Field<"fTag", &BaseObject::fTag, kit::kVisited>>;
struct BaseTag;
struct DerivedTag;
using Base = kit::Class<BaseObject, BaseFields, BaseTag>;
using Derived = kit::Class<BaseObject, kit::Fields<BaseObject>, DerivedTag>;

// Calls the operation through the object's table, as any module would.
PyObject* CallWho(PyObject* o) {
  if (!PyObject_TypeCheck(o, gBaseType) && !(gOtherBase.type && PyObject_TypeCheck(o, gOtherBase.type))) {
    kit::UnexpectedType(o, "CBase");
    return nullptr;
  }
  auto* b = reinterpret_cast<BaseObject*>(o);
  return b->vtab->Who(b);
}

PyObject* OtherName() { return gOther.Name(); }

PyMethodDef kFunctions[] = {
    kit::Def<"CallWho", CallWho, "obj">::Function(),
    kit::Def<"OtherName", OtherName>::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Publish(kit::Publisher& p) { return p.Table<ApiTable>({.Name = Name}); }
  static bool MakeClasses(PyObject* m) {
    BaseOps::Fill(gBaseVTable);
    if (!Base::Make(m, {.name = kBaseName.c_str(),
                        .flags = Py_TPFLAGS_BASETYPE,
                        .methods = BaseOps::Methods(),
                        .vtable = &gBaseVTable}))
      return false;
    gBaseType = Base::type;
    return true;
  }
  // The other member may still be loading: it is published and its own
  // class is made, which is all this phase needs of it.
  static bool BindCycle(kit::Binder& b) {
    if (!b.Table<ApiTable>(kOther.c_str(), gOther) || !b.Class(gOtherBase, kOther.c_str(), kOtherBase.c_str()))
      return false;
    kit::Inherit(gDerivedVTable, *gOtherBase.vtable);
    DerivedOps::Fill(gDerivedVTable);
    return Derived::Make(b.module(), {.name = kDerivedName.c_str(),
                                      .flags = Py_TPFLAGS_BASETYPE,
                                      .methods = DerivedOps::Methods(),
                                      .vtable = &gDerivedVTable,
                                      .base = reinterpret_cast<PyObject*>(gOtherBase.type)});
  }
  // The partner as the module attribute "other": a partner still loading is
  // found through this module's __getattr__.
  static bool Body(PyObject* m) {
    return kit::ImportModules(m, {{kOther.c_str(), "other"}}) && PyModule_AddFunctions(m, kFunctions) == 0;
  }
};

}  // namespace

using ThisModule = kit::Module<kThis, SetUp>;

}  // namespace kitring

PyMODINIT_FUNC KITRING_INIT() { return kitring::ThisModule::Init(); }
