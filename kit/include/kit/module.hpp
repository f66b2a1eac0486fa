// Module set-up shared by every extension module of the system.
//
//   struct SetUp {
//     static bool Publish(kit::Publisher& p);  // publish the native table
//     static bool MakeClasses(PyObject* m);    // make the module's own classes
//     static bool Bind(kit::Binder& b);        // bind other modules' tables and classes
//     static bool MakeDerived(PyObject* m);    // make classes derived from bound ones
//     static bool BindCycle(kit::Binder& b);   // bind the modules of an import cycle, derive from them
//     static bool Body(PyObject* m);           // the module body
//   };
//   using ThisModule = kit::Module<"duderuro.textkit", SetUp>;
//   PyMODINIT_FUNC PyInit_textkit() { return ThisModule::Init(); }
//
// Every phase is optional and they always run in this order. Binding needs
// the kit::Binder that only phase 3 receives, so a module cannot bind before
// it has published its table and made its classes: two modules that bind each
// other import in either order, since each finds the other's table and
// classes ready when it binds.
//
// Modules of an import cycle that derive classes from each other bind one
// another in phase 5, after the classes derived from the modules outside the
// cycle are made: a member still loading is found in sys.modules, published
// and with every class of phases 2 and 4 made, so each member can derive from
// the others' classes there, in either import order.
//
// Executing the module: refuses a second module object ("Module '%s' has
// already been imported. Re-initialisation is not supported."), does nothing
// for the same object, registers the module under its full name in
// sys.modules before the set-up runs, reads the runtime's __debug__ for the
// assertion switch, warns when the runtime is not the version it was built
// for, and on failure adds the traceback entry "init <name>" (or raises
// ImportError "init <name>" when a phase failed without an error). Modules
// keep process-wide state, so sub-interpreters are refused.
//
// A set-up that declares `static constexpr bool kOnePerProcess = true` keeps
// one module object per process: importing it again, also after it was
// removed from sys.modules, gives back the module already set up instead of
// the RuntimeError above.
#pragma once

#include <Python.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"

namespace kit {

template <FixedString FullName, class SetUp>
class Module;

// What the publish phase receives: the module, and where its table goes.
class Publisher {
 public:
  PyObject* module() const { return module_; }

  template <class TableT>
  bool Table(const typename TableT::api_type& api) const {
    return PublishTable<TableT>(module_, api);
  }

 private:
  template <FixedString, class>
  friend class Module;
  explicit Publisher(PyObject* m) : module_(m) {}
  PyObject* module_;
};

// What the bind phases (Bind, BindCycle) receive: the only way to bind
// another module's table or classes.
class Binder {
 public:
  PyObject* module() const { return module_; }

  template <class TableT>
  bool Table(const char* module_name, typename TableT::api_type& api) const {
    return BindTable<TableT>(module_name, api);
  }

  // A class with its instance size checked (a new reference kept by the caller).
  PyTypeObject* Class(const char* module_name, const char* class_name, Py_ssize_t size) const {
    return ImportClass(module_name, class_name, size);
  }

  template <class Layout, class VTable>
  bool Class(ImportedClass<Layout, VTable>& cls, const char* module_name, const char* class_name) const {
    return cls.Import(module_name, class_name);
  }

  // For programs that embed the interpreter (the C++ tests), which bind as a
  // module would but have no set-up phases.
  static Binder ForEmbedding() { return Binder(nullptr); }

 private:
  template <FixedString, class>
  friend class Module;
  explicit Binder(PyObject* m) : module_(m) {}
  PyObject* module_;
};

// Reads builtins.__debug__ (true unless the runtime runs with -O).
inline bool ReadDebugFlag() {
  PyObject* builtins = PyEval_GetBuiltins();
  PyObject* flag = builtins ? PyDict_GetItemString(builtins, "__debug__") : nullptr;
  return flag ? PyObject_IsTrue(flag) > 0 : true;
}

template <FixedString FullName, class SetUp>
class Module {
 public:
  static constexpr const char* full_name() { return FullName.c_str(); }
  static const char* short_name() {
    const char* dot = std::strrchr(full_name(), '.');
    return dot ? dot + 1 : full_name();
  }

  // The module object once executed (borrowed; the runtime keeps it).
  static PyObject* instance() { return instance_; }

  static PyObject* Init() { return PyModuleDef_Init(&def_); }

 private:
  static bool RunPhases(PyObject* m) {
    if constexpr (requires(Publisher & p) { SetUp::Publish(p); }) {
      Publisher p(m);
      if (!SetUp::Publish(p)) return false;
    }
    if constexpr (requires { SetUp::MakeClasses(m); }) {
      if (!SetUp::MakeClasses(m)) return false;
    }
    if constexpr (requires(Binder & b) { SetUp::Bind(b); }) {
      Binder b(m);
      if (!SetUp::Bind(b)) return false;
    }
    if constexpr (requires { SetUp::MakeDerived(m); }) {
      if (!SetUp::MakeDerived(m)) return false;
    }
    if constexpr (requires(Binder & b) { SetUp::BindCycle(b); }) {
      Binder b(m);
      if (!SetUp::BindCycle(b)) return false;
    }
    if constexpr (requires { SetUp::Body(m); }) {
      if (!SetUp::Body(m)) return false;
    }
    return true;
  }

  static int Exec(PyObject* m) {
    if (instance_ == m) return 0;
    if (instance_) {
      PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                   short_name());
      return -1;
    }
    instance_ = m;
    gAssertions = ReadDebugFlag();
    if (CheckVersion() < 0 || Register(m) < 0 || !RunPhases(m)) {
      if (PyErr_Occurred()) {
        _PyTraceback_Add(init_text(), full_name(), 0);
      } else {
        PyErr_SetString(PyExc_ImportError, init_text());
      }
      instance_ = nullptr;
      return -1;
    }
    return 0;
  }

  // A runtime of another major or minor version than the headers' is only
  // warned about.
  static int CheckVersion() {
    if ((Py_Version >> 16) == (PY_VERSION_HEX >> 16)) return 0;
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "module '%s' was built for Python %d.%d, not %d.%d", full_name(),
                            PY_MAJOR_VERSION, PY_MINOR_VERSION, static_cast<int>(Py_Version >> 24),
                            static_cast<int>((Py_Version >> 16) & 0xff));
  }

  static int Register(PyObject* m) {
    PyObject* modules = PyImport_GetModuleDict();
    int has = PyDict_Contains(modules, name_str());
    if (has < 0) return -1;
    return has ? 0 : PyDict_SetItem(modules, name_str(), m);
  }

  // The create slot: the module lives in the process's main interpreter
  // only; a module kept once per process is given back.
  static PyObject* Create(PyObject* spec, PyModuleDef*) {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
      PyErr_SetString(PyExc_ImportError,
                      "Interpreter change detected - this module can only be loaded into one interpreter per process.");
      return nullptr;
    }
    if (one_per_process() && instance_) return Py_NewRef(instance_);
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    return name ? PyModule_NewObject(name.get()) : nullptr;
  }

  static constexpr bool one_per_process() {
    if constexpr (requires { SetUp::kOnePerProcess; }) {
      return SetUp::kOnePerProcess;
    } else {
      return false;
    }
  }

  static PyObject* name_str() {
    static PyObject* s = PyUnicode_InternFromString(full_name());
    return s;
  }

  static const char* init_text() {
    static const std::string text = std::string("init ") + full_name();
    return text.c_str();
  }

  static inline PyObject* instance_ = nullptr;
  // The runtime's own refusal of sub-interpreters is left off: Create
  // refuses them with the system's text.
  static std::array<PyModuleDef_Slot, 4> MakeSlots() {
    return {{
        {Py_mod_create, reinterpret_cast<void*>(&Create)},
        {Py_mod_exec, reinterpret_cast<void*>(&Exec)},
        {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
        {0, nullptr},
    }};
  }

  static inline std::array<PyModuleDef_Slot, 4> slots_ = MakeSlots();
  static inline PyModuleDef def_ = {
      PyModuleDef_HEAD_INIT, FullName.c_str(), nullptr, 0, nullptr, slots_.data(), nullptr, nullptr, nullptr,
  };
};

// Adds a module attribute, taking over the new reference (null: fails).
inline bool AddObject(PyObject* module, const char* name, PyObject* new_ref) {
  Ref ref = Ref::steal(new_ref);
  return ref && PyModule_AddObjectRef(module, name, ref.get()) == 0;
}

}  // namespace kit
