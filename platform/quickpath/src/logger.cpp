// CLogger: writes messages of three details to a logging channel.
#include <algorithm>

#include "internal.h"

namespace quickpath {
namespace {

using Self = LoggerObject;

PyObject* gDefaultName = nullptr;  // "duderuro"

int IsEnabled(Self* self, int level) { return level >= 1 && level <= self->fLevel; }

// Writes a finished message at detail `level` to the logging channel.
PyObject* Emit(Self* self, int level, PyObject* message) {
  kit::Ref logging = kit::Ref::steal(PyImport_ImportModule("logging"));
  if (!logging) return nullptr;
  kit::Ref logger = kit::Ref::steal(PyObject_CallMethod(logging.get(), "getLogger", "O", self->fName));
  if (!logger) return nullptr;
  // Detail 1 is information, 2 and 3 are ever finer debugging.
  static constexpr int kLevels[] = {20, 10, 5};
  kit::Ref done = kit::Ref::steal(PyObject_CallMethod(logger.get(), "log", "iO", kLevels[level - 1], message));
  if (!done) return nullptr;
  return kit::NewNone();
}

PyObject* Write(Self* self, int level, PyObject* s, PyObject* args) {
  if (!kit::ExpectType(s, &PyUnicode_Type) || !kit::ExpectType(args, &PyTuple_Type)) return nullptr;
  if (!self->vtab->IsEnabled(self, level) || s == Py_None) return kit::NewNone();
  kit::Ref message = (args && args != Py_None && PyTuple_GET_SIZE(args) > 0)
                         ? kit::Ref::steal(PyUnicode_Format(s, args))
                         : kit::Ref::borrow(s);
  if (!message) return nullptr;
  return Emit(self, level, message.get());
}

// Calling a logger, or its `log`: one line at detail 1, `text % args` (the
// text as it is without arguments), or `text.format(*args)` for a logger made
// with use_format. Nothing is formatted when nothing is written.
PyObject* Say(PyObject* obj, PyObject* text, PyObject* args) {
  auto* self = reinterpret_cast<Self*>(obj);
  if (!kit::ExpectType(text, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  if (!self->vtab->IsEnabled(self, 1)) return kit::NewNone();
  kit::Ref message;
  if (self->fUseFormat) {
    kit::Ref format = kit::Ref::steal(PyObject_GetAttrString(text, "format"));
    if (!format) return nullptr;
    message = kit::Ref::steal(PyObject_Call(format.get(), args, nullptr));
  } else {
    message = PyTuple_GET_SIZE(args) > 0 ? kit::Ref::steal(PyUnicode_Format(text, args)) : kit::Ref::borrow(text);
  }
  if (!message) return nullptr;
  return Emit(self, 1, message.get());
}

PyObject* Call(PyObject* obj, PyObject* args, PyObject* kwargs) {
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyErr_SetString(PyExc_TypeError, "CLogger() takes no keyword arguments");
    return nullptr;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n == 0) {
    kit::RaiseArgCount("CLogger", 1, PY_SSIZE_T_MAX, 0);
    return nullptr;
  }
  kit::Ref rest = kit::Ref::steal(PyTuple_GetSlice(args, 1, n));
  return rest ? Say(obj, PyTuple_GET_ITEM(args, 0), rest.get()) : nullptr;
}

template <int Level>
PyObject* Log(Self* self, PyObject* s, PyObject* args) {
  return Write(self, Level, s, args);
}

const LoggerVTable kVTable = {
    .IsEnabled = IsEnabled,
    .Log1 = Log<1>,
    .Log2 = Log<2>,
    .Log3 = Log<3>,
};

// A new logger writes nothing, to the channel "duderuro".
using BaseFields =
    kit::Fields<Self,  //
                kit::Field<"fName", &Self::fName, kit::kReadOnly>, kit::Field<"fLevel", &Self::fLevel, 0>>;
struct Fields : BaseFields {
  static void Init(Self* self) {
    BaseFields::Init(self);
    kit::Assign(self->fName, Py_NewRef(gDefaultName));
  }
};
using Logger = kit::Class<Self, Fields>;

// --- Python-visible methods ----------------------------------------------------

int Init(Self* self, kit::Opt<kit::Typed<&PyUnicode_Type>> name, kit::Opt<long long> level, kit::Opt<bool> use_format) {
  if (name.given && name.value.get() != Py_None) kit::Assign(self->fName, Py_NewRef(name.value.get()));
  if (level.given) self->fLevel = static_cast<std::int32_t>(std::clamp<long long>(level.value, 0, 3));
  self->fUseFormat = use_format.value ? 1 : 0;
  return 0;
}

// Log1..Log3 call the logger's own operation of the table, whatever a Python
// subclass overrides.
template <PyObject* (*LoggerVTable::*Op)(Self*, PyObject*, PyObject*)>
PyObject* LogMethod(Self* self, kit::Typed<&PyUnicode_Type> s, kit::Opt<kit::Typed<&PyTuple_Type>> args) {
  static PyObject* const empty = PyTuple_New(0);
  if (!empty) return nullptr;
  return (self->vtab->*Op)(self, s, args.given ? args.value.get() : empty);
}

bool IsEnabledMethod(Self* self, int level) { return self->vtab->IsEnabled(self, level); }

PyMethodDef kMethods[] = {
    kit::Def<"Log1", LogMethod<&LoggerVTable::Log1>, "s", "args">::Method(),
    kit::Def<"Log2", LogMethod<&LoggerVTable::Log2>, "s", "args">::Method(),
    kit::Def<"Log3", LogMethod<&LoggerVTable::Log3>, "s", "args">::Method(),
    kit::Def<"IsEnabled", IsEnabledMethod, "level">::Method(),
    kit::Def<"log", Say, "text", "*args">::Method(),
    kit::kEnd,
};

// The file the logger writes to: standard error (where its logging channel
// ends by default) while it writes at detail 1; None while it writes nothing.
PyObject* GetOutputFile(PyObject* obj, void*) {
  auto* self = reinterpret_cast<Self*>(obj);
  if (!self->vtab->IsEnabled(self, 1)) return kit::NewNone();
  PyObject* err = PySys_GetObject("stderr");
  return Py_NewRef(err ? err : Py_None);
}

PyGetSetDef kGetSets[] = {
    {"fOutputFile", GetOutputFile, nullptr, "The file written to; None while none is written.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const PyType_Slot kSlots[] = {{Py_tp_call, reinterpret_cast<void*>(&Call)}, {0, nullptr}};

}  // namespace

bool MakeLoggerClass(PyObject* module) {
  if (!gDefaultName) gDefaultName = PyUnicode_InternFromString("duderuro");
  return gDefaultName && Logger::Make(module, {.name = "duderuro._quickpath.CLogger",
                                               .flags = Py_TPFLAGS_BASETYPE,
                                               .methods = kMethods,
                                               .getsets = kGetSets,
                                               .init = kit::Def<"CLogger", Init, "name", "level", "use_format">::Init(),
                                               .vtable = &kVTable,
                                               .slots = kSlots});
}

}  // namespace quickpath
