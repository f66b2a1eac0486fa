// CLogger: writes messages of three details to a logging channel.
#include <algorithm>

#include "internal.h"

namespace quickpath {
namespace {

using Self = LoggerObject;

PyObject* gDefaultName = nullptr;  // "duderuro"

int IsEnabled(Self* self, int level) { return level >= 1 && level <= self->fLevel; }

PyObject* Write(Self* self, int level, PyObject* s, PyObject* args) {
  if (!kit::ExpectType(s, &PyUnicode_Type) || !kit::ExpectType(args, &PyTuple_Type)) return nullptr;
  if (!self->vtab->IsEnabled(self, level) || s == Py_None) return kit::NewNone();
  kit::Ref message = (args && args != Py_None && PyTuple_GET_SIZE(args) > 0)
                         ? kit::Ref::steal(PyUnicode_Format(s, args))
                         : kit::Ref::borrow(s);
  if (!message) return nullptr;
  kit::Ref logging = kit::Ref::steal(PyImport_ImportModule("logging"));
  if (!logging) return nullptr;
  kit::Ref logger = kit::Ref::steal(PyObject_CallMethod(logging.get(), "getLogger", "O", self->fName));
  if (!logger) return nullptr;
  // Detail 1 is information, 2 and 3 are ever finer debugging.
  static constexpr int kLevels[] = {20, 10, 5};
  kit::Ref done = kit::Ref::steal(
      PyObject_CallMethod(logger.get(), "log", "iO", kLevels[level - 1], message.get()));
  if (!done) return nullptr;
  return kit::NewNone();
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
using BaseFields = kit::Fields<Self,  //
                               kit::Field<"fName", &Self::fName, kit::kReadOnly>,
                               kit::Field<"fLevel", &Self::fLevel, 0>>;
struct Fields : BaseFields {
  static void Init(Self* self) {
    BaseFields::Init(self);
    kit::Assign(self->fName, Py_NewRef(gDefaultName));
  }
};
using Logger = kit::Class<Self, Fields>;

// --- Python-visible methods ----------------------------------------------------

int Init(Self* self, kit::Opt<kit::Typed<&PyUnicode_Type>> name, kit::Opt<long long> level) {
  if (name.given && name.value.get() != Py_None) kit::Assign(self->fName, Py_NewRef(name.value.get()));
  if (level.given) self->fLevel = static_cast<std::int32_t>(std::clamp<long long>(level.value, 0, 3));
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
    kit::kEnd,
};

}  // namespace

bool MakeLoggerClass(PyObject* module) {
  if (!gDefaultName) gDefaultName = PyUnicode_InternFromString("duderuro");
  return gDefaultName && Logger::Make(module, {.name = "duderuro._quickpath.CLogger",
                                               .flags = Py_TPFLAGS_BASETYPE,
                                               .methods = kMethods,
                                               .init = kit::Def<"CLogger", Init, "name", "level">::Init(),
                                               .vtable = &kVTable});
}

}  // namespace quickpath
