// The module's constants: the info-bytes kind prefixes and kinds, the
// scope-name constants and the typing-module symbols, kept in the variables
// the native table publishes by address and in the module's namespace.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

// The enumerator names are part of the contract with variables.def: SetConstants pastes an entry's
// form after "Form::".
enum class Form { Bytes, Str };

// Where the published variables are kept.
struct Variables {
// The same list is included several times, each time with only the macros of interest defined.
// They are redefined below without an #undef, so the list itself has to supply empty defaults and
// undefine them at its end.
#define NAMEFACTS_KIND(prefix, kind, c) \
  PyObject* prefix = nullptr;           \
  signed char kind = 0;
#define NAMEFACTS_OBJECT(entry, member, form, value) PyObject* member = nullptr;
// Sizes get their value here, at initialization. SetConstants only reads them.
#define NAMEFACTS_SIZE(member, value) Py_ssize_t member = value;
#include "duderuro/namefacts/variables.def"
};
// FillVariables hands out addresses inside this object, so it has to stay in place for as long as
// the table is used.
Variables gVariables;

// Constants of the namespace only.
struct ModuleConstant {
  const char* name;
  const char* value;
  Form form;
};
// These have no variable behind them, so they are reachable by name in the module but not through
// the table.
constexpr ModuleConstant kModuleOnly[] = {
    {"kArgPrefixStr", ":a", Form::Str},
    {"kIterationSubscriptStr", "[]", Form::Str},
    {"kPackageDirScope", "<dir>", Form::Str},
    {"kAugAssignPrefix", ":W", Form::Bytes},
    {"kClassInstanceSuffixAsStr", ":", Form::Str},
    {"kScopeNameSep", ".", Form::Str},
};
// Must stay the second character of kAugAssignPrefix above.
constexpr char kAugAssignKind = 'W';

// Returns a new reference, or null with the error set. Strings are interned, bytes are not.
PyObject* MakeValue(Form form, const char* value) {
  return form == Form::Bytes ? PyBytes_FromString(value) : PyUnicode_InternFromString(value);
}

// The array has no terminating zero, so the length is passed: 'c' gives b":c".
PyObject* Prefix(char kind) {
  const char prefix[] = {':', kind};
  return PyBytes_FromStringAndSize(prefix, 2);
}

// Accepts null, so a constructor's result can be passed on untested. The dict takes its own
// reference and the caller keeps its one.
bool Put(PyObject* dict, const char* name, PyObject* value) {
  return value && PyDict_SetItemString(dict, name, value) == 0;
}

// Takes over new_ref and drops it after the dict has its own, also when the insertion fails.
bool PutNew(PyObject* dict, const char* name, PyObject* new_ref) {
  Ref value = Ref::steal(new_ref);
  return Put(dict, name, value.get());
}

}  // namespace

// Gives every object variable and singleton global a valid object, so that a reader going through
// the table finds None instead of null. Kinds and sizes are plain numbers and are left alone.
void SetVariablesToNone() {
#define NAMEFACTS_KIND(prefix, kind, c) kit::Assign(gVariables.prefix, Py_NewRef(Py_None));
#define NAMEFACTS_OBJECT(entry, member, form, value) kit::Assign(gVariables.member, Py_NewRef(Py_None));
#define NAMEFACTS_SINGLETON(member, global) kit::Assign(global, Py_NewRef(Py_None));
#include "duderuro/namefacts/variables.def"
}

// The module's constants in the order: kinds (prefix, then kind), objects,
// sizes, then those of the namespace only.
bool SetConstants(PyObject* m) {
  // Values are collected in a separate dict, so a failure on the way leaves the module's namespace
  // untouched. The variables themselves may already have changed by then.
  Ref update = Ref::steal(PyDict_New());
  if (!update) return false;
  PyObject* dict = update.get();
  bool ok = true;
// The Python names are the variable names turned into text. Objects differ: their name comes from
// the separate entry argument.
#define NAMEFACTS_KIND(prefix, kind, c)          \
  kit::Assign(gVariables.prefix, Prefix(c));     \
  gVariables.kind = static_cast<signed char>(c); \
  ok = ok && Put(dict, #prefix, gVariables.prefix) && PutNew(dict, #kind, PyLong_FromLong(c));
#include "duderuro/namefacts/variables.def"
#define NAMEFACTS_OBJECT(entry, member, form, value)            \
  kit::Assign(gVariables.member, MakeValue(Form::form, value)); \
  ok = ok && Put(dict, entry, gVariables.member);
#include "duderuro/namefacts/variables.def"
#define NAMEFACTS_SIZE(member, value) ok = ok && PutNew(dict, #member, PyLong_FromSsize_t(gVariables.member));
#include "duderuro/namefacts/variables.def"
  // One test covers the three passes, because ok stays false after the first failure and skips
  // later insertions.
  if (!ok) return false;
  for (const ModuleConstant& c : kModuleOnly) {
    if (!PutNew(dict, c.name, MakeValue(c.form, c.value))) return false;
  }
  if (!PutNew(dict, "kAugAssignKind", PyLong_FromLong(kAugAssignKind))) return false;
  // A dict keeps insertion order, so names new to the module appear in the order collected.
  return PyDict_Update(PyModule_GetDict(m), dict) == 0;
}

// Stores addresses, not values, so whatever SetVariablesToNone or SetConstants assigns later is
// seen through the table without filling it again. Singletons point at their own globals, outside
// gVariables.
void FillVariables(Api& api) {
#define NAMEFACTS_KIND(prefix, kind, c) \
  api.prefix = &gVariables.prefix;      \
  api.kind = &gVariables.kind;
#define NAMEFACTS_OBJECT(entry, member, form, value) api.member = &gVariables.member;
#define NAMEFACTS_SIZE(member, value) api.member = &gVariables.member;
#define NAMEFACTS_SINGLETON(member, global) api.member = &global;
#include "duderuro/namefacts/variables.def"
}

}  // namespace namefacts
