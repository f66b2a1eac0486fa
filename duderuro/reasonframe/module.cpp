// duderuro.reasonframe: the inference context, the context-aware result
// cache, the time and term budgets, the log indentation and the reuse list of
// finished contexts.
#include "internal.h"

namespace reasonframe {
namespace {

// Holds addresses rather than values, so an importer that reads through the table sees later
// changes, such as the time budget going from 0.5 to 86400.
const Api kApi = {
    .kMaxInferenceTime = &gMaxInferenceTime,
    .kMaxTriplesToLookFor = &gMaxTriplesToLookFor,
    .kLogIndent = &gLogIndent,
    .gUnusedInferContextImpl = &gUnusedContexts,
};

PyObject* gModule = nullptr;  // borrowed: the module lives as long as the process

// Raises the time budget of every later inference to a day.
PyObject* DbgDisableTimeChecks() {
  // The C++ variable and the module attribute are separate copies: native callers read the first,
  // Python code the second, so both have to be set.
  gMaxInferenceTime = 86400.0;
  if (PyObject_SetAttrString(gModule, "kMaxInferenceTime", kit::Ref::steal(PyFloat_FromDouble(86400.0)).get()) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kFunctions[] = {
    kit::Def<"_DbgDisableTimeChecks", DbgDisableTimeChecks>::Function(
        "Raises the inference time budget to a day for every later context."),
    kit::kEnd,
};

// 2.5 s while the environment's debugger runs when the module loads.
bool DebuggerActive(bool& active) {
  active = false;
  PyObject* sys = PyImport_AddModule("sys");  // borrowed
  if (!sys) return false;
  kit::Ref debugger = kit::Ref::steal(PyObject_GetAttrString(sys, "_trel_debugger"));
  // A missing `_trel_debugger` is the normal case and counts as success with `active` false; a
  // different exception is left pending and fails the load.
  if (!debugger) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  kit::Ref r = kit::Ref::steal(PyObject_CallMethodNoArgs(debugger.get(), kit::Interned<"DebugActive">()));
  if (!r) return false;
  const int truth = PyObject_IsTrue(r.get());
  active = truth > 0;
  return truth >= 0;
}

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    // None stands here until Body assigns the real values; TakeUnused treats whatever is not a
    // list as an empty reuse list.
    gLogIndent = Py_NewRef(Py_None);
    gUnusedContexts = Py_NewRef(Py_None);
    return p.Table<ApiTable>(kApi);
  }

  static bool MakeClasses(PyObject* m) { return MakeReasons() && MakeInferContextClass(m); }

  static bool Bind(kit::Binder& b) {
    return gDestroyable.Import<destroyable::ApiTable::Pick<>>(b) && srctools::BindHelpers(b) &&
           gNamefacts.Import<namefacts::FunctionsTable::Pick<&namefacts::Api::RemoveAllScopeNameSubscripts>>(b) &&
           gNestfacts.Import<nestfacts::ApiTable::Pick<>>(b);
  }

  static bool MakeDerived(PyObject* m) { return MakeContextAwareCacheClass(m); }

  static bool Body(PyObject* m) {
    gModule = m;
    for (const char* name : {"duderuro.nestfacts", "duderuro.namefacts", "duderuro._quickpath", "trelbase.destroyable",
                             "sys", "singleton"}) {
      kit::Ref mod = kit::Ref::steal(PyImport_ImportModule(name));
      if (!mod) return false;
    }
    kit::Ref time = kit::Ref::steal(PyImport_ImportModule("time"));
    if (!time) return false;
    // NowTime compares the clock callable with this object by identity. A replaced clock no longer
    // matches, and the time then comes from srctools::GetNowTime.
    kit::Assign(gTimeTime, PyObject_GetAttrString(time.get(), "time"));
    if (!gTimeTime) return false;
    gMaxInferenceTime = 0.5;
    gMaxTriplesToLookFor.value = kDefaultMaxTerms;
    kit::Assign(gLogIndent, PyUnicode_InternFromString("  "));
    if (!gLogIndent) return false;
    bool debugging = false;
    // The debugger has to be asked before kMaxInferenceTime is added below: the attribute is a
    // float object of its own and would keep 0.5 if the variable became 2.5 afterwards.
    if (!DebuggerActive(debugging)) return false;
    if (debugging) gMaxInferenceTime = 2.5;
    if (!kit::AddObject(m, "kMaxInferenceTime", PyFloat_FromDouble(gMaxInferenceTime))) return false;
    if (PyModule_AddFunctions(m, kFunctions) < 0) return false;
    // Replaces the None from Publish; from here on finished contexts can be kept and handed out
    // again.
    kit::Assign(gUnusedContexts, PyList_New(0));
    if (!gUnusedContexts) return false;
    return SetContextClassAttributes();
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace reasonframe

PyMODINIT_FUNC PyInit_reasonframe() { return reasonframe::ThisModule::Init(); }
