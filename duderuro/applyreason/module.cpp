// duderuro.applyreason set-up: the six records are made before anything is
// bound, CCallableSupport once CDestroyable is, and the other members of the
// inference cycle are bound last, so the cycle imports in any order.
#include "duderuro/applyreason/internal.h"

namespace applyreason {

PyObject* gClassOrDefInfoOnly = nullptr;

namespace {

// Members of the import cycle still loading when the body imports them:
// attribute name -> dotted name. Such a module is no attribute, since its
// import may yet fail and be retried with a new module object; the module's
// __getattr__ finds the one loaded now.
PyObject* gLateMembers = nullptr;

bool StillLoading(PyObject* mod) {
  kit::Ref spec = kit::Ref::steal(PyObject_GetAttrString(mod, "__spec__"));
  kit::Ref flag = spec ? kit::Ref::steal(PyObject_GetAttrString(spec.get(), "_initializing")) : kit::Ref();
  PyErr_Clear();
  return flag && PyObject_IsTrue(flag.get()) > 0;
}

// `import dotted` as the module attribute `as`, or as a late member.
bool ImportMember(PyObject* m, const kit::ImportSpec& spec) {
  kit::Ref mod = kit::Ref::steal(PyImport_ImportModule(spec.module));
  if (!mod) return false;
  if (!StillLoading(mod.get())) return PyModule_AddObjectRef(m, spec.as, mod.get()) == 0;
  if (!gLateMembers && !(gLateMembers = PyDict_New())) return false;
  kit::Ref dotted = kit::Ref::steal(PyUnicode_FromString(spec.module));
  return dotted && PyDict_SetItemString(gLateMembers, spec.as, dotted.get()) == 0;
}

// The module's __getattr__: a late member as loaded now.
PyObject* LateMember(PyObject* name) {
  if (!kit::ArgType(name, &PyUnicode_Type, "name", false)) return nullptr;
  PyObject* dotted = gLateMembers ? PyDict_GetItemWithError(gLateMembers, name) : nullptr;
  if (dotted) return PyImport_Import(dotted);
  if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%U'", kModuleName, name);
  return nullptr;
}

PyMethodDef kModuleFunctions[] = {kit::Def<"__getattr__", LateMember, "name">::Function(), kit::kEnd};

constexpr kit::ImportSpec kImports[] = {{"typing", "typing"},
                                        {"sys", "sys"},
                                        {"singleton", "singleton"},
                                        {"duderuro.srctools", "srctools"},
                                        {"duderuro.recencymap", "recencymap"},
                                        {"trelbase.destroyable", "destroyable"},
                                        {"duderuro._quickpath", "_quickpath"},
                                        {"duderuro.canonicalize", "canonicalize"},
                                        {"duderuro.reasondefs", "reasondefs"},
                                        {"duderuro.hintreason", "hintreason"},
                                        {"duderuro.reasonloops", "reasonloops"},
                                        {"duderuro.deducer", "deducer"},
                                        {"duderuro.reasonframe", "reasonframe"},
                                        {"duderuro.reasonquirks", "reasonquirks"},
                                        {"duderuro.reasonnotes", "reasonnotes"},
                                        {"duderuro.constfold", "constfold"},
                                        {"duderuro.sitememo", "sitememo"},
                                        {"duderuro.textkit", "textkit"},
                                        {"duderuro.namefacts", "namefacts"},
                                        {"duderuro.treeprobe", "treeprobe"},
                                        {"duderuro.nestfacts", "nestfacts"}};

struct SetUp {
  static bool MakeClasses(PyObject* m) {
    if (!gClassOrDefInfoOnly) gClassOrDefInfoOnly = Py_NewRef(Py_None);
    return MakeOverloadGroup(m) && MakeOverload(m) && MakeHintInfo(m) && MakeSingleOverloadArgData(m) &&
           MakeCallableMatchData(m) && MakePerOverloadMatchData(m);
  }

  static bool Bind(kit::Binder& b) { return BindOutside(b); }

  static bool MakeDerived(PyObject* m) { return MakeCallableSupport(m); }

  static bool BindCycle(kit::Binder& b) { return BindCycleMembers(b); }

  static bool Body(PyObject* m) {
    for (const kit::ImportSpec& spec : kImports)
      if (!ImportMember(m, spec)) return false;
    if (PyModule_AddFunctions(m, kModuleFunctions) < 0) return false;
    kit::Ref filter = kit::Ref::steal(NewClassOrDefInfoOnly());
    if (!filter) return false;
    kit::Assign(gClassOrDefInfoOnly, filter.release());
    static constexpr std::pair<const char*, Py_ssize_t> kMatchCodes[] = {
        {"kUnknownIfMatches", kUnknownIfMatches},
        {"kMatches", kMatches},
        {"kCouldMatches", kCouldMatches},
        {"kDoesNotMatch", kDoesNotMatch},
    };
    for (auto [name, code] : kMatchCodes)
      if (!kit::AddObject(m, name, PyLong_FromSsize_t(code))) return false;
    return true;
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.applyreason", SetUp>;

}  // namespace applyreason

PyMODINIT_FUNC PyInit_applyreason() { return applyreason::ThisModule::Init(); }
