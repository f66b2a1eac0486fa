// What transliterated Python code needs of the runtime, one home each: the
// interpreter's own error texts, attribute access and method calls by
// interned name, module imports, private-name mangling, iteration and
// unpacking. Results follow the error-sentinel rule: null or false with the
// exception set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kit/convert.hpp"
#include "kit/errors.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"
#include "kit/virtual.hpp"

namespace kit {

// --- The interpreter's own error texts ------------------------------------------------
//
// Each raises and returns false, so `return NotIterable(o);` ends a bool
// function and `NotIterable(o); return nullptr;` any other.

// TypeError "'%.200s' object is not iterable".
inline bool NotIterable(PyObject* obj) noexcept {
  PyErr_Format(PyExc_TypeError, "'%.200s' object is not iterable", Py_TYPE(obj)->tp_name);
  return false;
}

// TypeError "argument of type '%.200s' is not iterable" (`x in obj`).
inline bool NotAContainer(PyObject* obj) noexcept {
  PyErr_Format(PyExc_TypeError, "argument of type '%.200s' is not iterable", Py_TYPE(obj)->tp_name);
  return false;
}

// TypeError "object of type '%.200s' has no len()".
inline bool NoLen(PyObject* obj) noexcept {
  PyErr_Format(PyExc_TypeError, "object of type '%.200s' has no len()", Py_TYPE(obj)->tp_name);
  return false;
}

// TypeError "'%.200s' object is not subscriptable".
inline bool NotSubscriptable(PyObject* obj) noexcept {
  PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(obj)->tp_name);
  return false;
}

// IndexError "<what> index out of range" ("tuple", "list", "string"), or
// "index out of range" for an empty `what`.
inline bool IndexOutOfRange(std::string_view what = {}) noexcept {
  if (what.empty()) {
    PyErr_SetString(PyExc_IndexError, "index out of range");
  } else {
    PyErr_Format(PyExc_IndexError, "%.*s index out of range", static_cast<int>(what.size()), what.data());
  }
  return false;
}

// AttributeError "'%.50s' object has no attribute '%U'" (the name as given).
inline bool NoAttribute(PyObject* obj, const char* name) noexcept {
  PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute '%s'", Py_TYPE(obj)->tp_name, name);
  return false;
}

// The same for None, the object transliterated code most often meets.
inline bool NoneHasNo(const char* name) noexcept { return NoAttribute(Py_None, name); }

// `obj` as a record of `type` (a subclass passes), or null: the runtime's
// AttributeError naming `member` for None, "Cannot convert" for another class.
template <class T>
T* AsRecord(PyObject* obj, PyTypeObject* type, const char* member) {
  if (obj == Py_None) {
    NoneHasNo(member);
    return nullptr;
  }
  return ConvertType(obj, type, false) ? reinterpret_cast<T*>(obj) : nullptr;
}

// Checks a value inside an operation against a class described by `what`
// (a class of another module, named as the system names it): TypeError
// "Expected %s, got %.200s"; subclasses pass, None does not.
inline bool ExpectType(PyObject* obj, PyTypeObject* type, const char* what) noexcept {
  if (PyObject_TypeCheck(obj, type)) return true;
  PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", what, Py_TYPE(obj)->tp_name);
  return false;
}

// TypeError "only single character unicode strings can be converted to
// Py_UCS4, got %.200s": a value that is no str of length one where a
// character is wanted. Returns false.
inline bool NotOneChar(PyObject* obj) noexcept {
  PyErr_Format(PyExc_TypeError, "only single character unicode strings can be converted to Py_UCS4, got %.200s",
               Py_TYPE(obj)->tp_name);
  return false;
}

// --- The cyclic collector's lists -------------------------------------------------------

// Puts a container into the collector's lists, or takes it out; nothing when
// it is there (or out) already, as the runtime itself refuses to track twice.
inline void Track(PyObject* o) noexcept {
  if (!PyObject_GC_IsTracked(o)) PyObject_GC_Track(o);
}
inline void Untrack(PyObject* o) noexcept {
  if (PyObject_GC_IsTracked(o)) PyObject_GC_UnTrack(o);
}

// --- Sets grown ahead -------------------------------------------------------------------

// A set near its next growth (the add that fills it past three fifths of its
// slots rehashes every item) grown now, in place, at a time the caller
// chooses: from nine sixteenths full and `from` items on, and without dummies,
// the set is updated by a set of as many of its own items as that growth
// wants (an update sizes the table for both first), which adds none. The
// table is then the one the add would have made for a set of over 50,000
// items. False with an error set.
inline bool GrowSetAhead(PyObject* set, Py_ssize_t from) {
  if (!PySet_CheckExact(set)) return true;
  const auto* so = reinterpret_cast<PySetObject*>(set);
  if (so->used < from || so->fill != so->used || 16 * so->fill < 9 * (so->mask + 1)) return true;
  const Py_ssize_t want = (3 * so->mask + 4) / 5 - so->fill;
  PyObject* some = PySet_New(nullptr);
  PyObject* items = some ? PyObject_GetIter(set) : nullptr;
  for (Py_ssize_t i = 0; items && i < want; ++i) {
    PyObject* item = PyIter_Next(items);
    const bool added = item && PySet_Add(some, item) == 0;
    Py_XDECREF(item);
    if (!added) Py_CLEAR(items);
  }
  PyObject* same = items ? PyNumber_InPlaceOr(set, some) : nullptr;
  Py_XDECREF(items);
  Py_XDECREF(some);
  Py_XDECREF(same);
  return same != nullptr;
}

// --- Unpacking -----------------------------------------------------------------------

// The two wordings of a wrong count: the runtime's ("too many values to
// unpack (expected %zd)", "not enough values to unpack (expected %zd, got
// %zd)") and the older one of compiled code ("need more than %zd value%.1s
// to unpack").
enum class Unpacking { Runtime, Compiled };

// ValueError for an unpacking into `expected` names that found `got` values.
inline bool UnpackCountError(Py_ssize_t got, Py_ssize_t expected, Unpacking wording) noexcept {
  if (wording == Unpacking::Compiled) return UnpackCountError(got, expected);
  if (got > expected) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
  } else {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", expected, got);
  }
  return false;
}

// Unpacks exactly N values as `a, b = obj` does (stops after N + 1 values);
// a non-iterable gives "cannot unpack non-iterable %.200s object" in the
// runtime's wording.
template <std::size_t N>
bool Unpack(PyObject* obj, Ref (&out)[N], Unpacking wording) {
  if (PyTuple_CheckExact(obj) && PyTuple_GET_SIZE(obj) == static_cast<Py_ssize_t>(N)) {
    for (std::size_t i = 0; i < N; ++i) out[i] = Ref::borrow(PyTuple_GET_ITEM(obj, i));
    return true;
  }
  Ref it = Ref::steal(PyObject_GetIter(obj));
  if (!it) {
    if (wording == Unpacking::Runtime && PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(obj)->tp_name);
    }
    return false;
  }
  Ref extra;
  Py_ssize_t got = 0;
  for (; got <= static_cast<Py_ssize_t>(N); ++got) {
    Ref& slot = got < static_cast<Py_ssize_t>(N) ? out[got] : extra;
    slot = Ref::steal(PyIter_Next(it.get()));
    if (!slot) break;
  }
  if (PyErr_Occurred()) return false;
  return got == static_cast<Py_ssize_t>(N) || UnpackCountError(got, static_cast<Py_ssize_t>(N), wording);
}

// The items of a tuple of exactly N, borrowed: TypeError "Expected tuple, got
// %.200s" for another type, the runtime's unpacking error for another size.
template <std::size_t N>
bool UnpackTuple(PyObject* tuple, PyObject* (&out)[N]) {
  if (!kit::ExpectType(tuple, &PyTuple_Type, false, Match::Subclass)) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
  if (n != static_cast<Py_ssize_t>(N)) return UnpackCountError(n, static_cast<Py_ssize_t>(N), Unpacking::Runtime);
  for (std::size_t i = 0; i < N; ++i) out[i] = PyTuple_GET_ITEM(tuple, i);
  return true;
}

// --- Iteration -----------------------------------------------------------------------

// Calls f(item) (a borrowed item) for each item of `obj`, as `for item in
// obj` does; f returns false to fail (with the exception set). None gives
// the runtime's "'NoneType' object is not iterable".
template <class F>
bool ForEach(PyObject* obj, F&& f) {
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    Ref hold = Ref::borrow(obj);
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(obj); ++i) {
      Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(obj, i));
      if (!f(item.get())) return false;
    }
    return true;
  }
  if (PyFrozenSet_CheckExact(obj)) {
    // Walked in place, in the order its iterator gives: it cannot change, and
    // holding it keeps every item alive.
    Ref hold = Ref::borrow(obj);
    Py_ssize_t pos = 0;
    PyObject* item;
    Py_hash_t hash;
    while (_PySet_NextEntry(obj, &pos, &item, &hash)) {
      if (!f(item)) return false;
    }
    return true;
  }
  Ref it = Ref::steal(PyObject_GetIter(obj));
  if (!it) return false;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    if (!f(item.get())) return false;
  }
  return !PyErr_Occurred();
}

// As ForEach, with the system's text for a set changed while it is walked:
// RuntimeError "set changed size during iteration" (the runtime's iterator
// says "Set changed ...").
template <class F>
bool ForEachMember(PyObject* obj, F&& f) {
  if (!PySet_Check(obj)) return ForEach(obj, std::forward<F>(f));
  Ref it = Ref::steal(PyObject_GetIter(obj));
  if (!it) return false;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    if (!f(item.get())) return false;
  }
  if (Py_IS_TYPE(it.get(), &PySetIter_Type) && PyErr_ExceptionMatches(PyExc_RuntimeError))
    PyErr_SetString(PyExc_RuntimeError, "set changed size during iteration");
  return !PyErr_Occurred();
}

// Whether pred(item) (a borrowed item) holds for every item of an exact
// tuple, set or frozenset, walked in place; false for any other object.
// pred must run no Python code: a set could change under the walk.
template <class P>
bool AllItems(PyObject* obj, P&& pred) {
  if (PyTuple_CheckExact(obj)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) {
      if (!pred(PyTuple_GET_ITEM(obj, i))) return false;
    }
    return true;
  }
  if (!PyAnySet_CheckExact(obj)) return false;
  Py_ssize_t pos = 0;
  PyObject* item;
  Py_hash_t hash;
  while (_PySet_NextEntry(obj, &pos, &item, &hash)) {
    if (!pred(item)) return false;
  }
  return true;
}

// --- Attributes and methods by interned name --------------------------------------------

// obj.Name (a new reference).
template <FixedString Name>
Ref Attr(PyObject* obj) {
  return Ref::steal(PyObject_GetAttr(obj, Interned<Name>()));
}

// obj.Name = value.
template <FixedString Name>
bool SetAttr(PyObject* obj, PyObject* value) {
  return PyObject_SetAttr(obj, Interned<Name>(), value) == 0;
}

// obj.Name(args...) (a new reference).
template <FixedString Name, class... A>
Ref CallMethod(PyObject* obj, A... args) {
  PyObject* argv[] = {obj, args...};
  return Ref::steal(PyObject_VectorcallMethod(Interned<Name>(), argv, 1 + sizeof...(A), nullptr));
}

// --- Dict watchers ---------------------------------------------------------------------

// A dict watcher registered at its first use and kept for the process. An
// interpreter has few to spare: without one, Watch answers false and its
// user looks things up each time.
class DictWatcher {
 public:
  explicit constexpr DictWatcher(PyDict_WatchCallback callback) : callback_(callback) {}

  // Whether the watcher is registered, registering it now if need be; no
  // error is left set.
  bool Ready() {
    if (id_ == kNotYet) {
      id_ = PyDict_AddWatcher(callback_);
      if (id_ < 0) {
        PyErr_Clear();
        id_ = kNone;
      }
    }
    return id_ >= 0;
  }
  bool ready() const { return id_ >= 0; }

  // Watches `dict`; false, with no error set, when it cannot.
  bool Watch(PyObject* dict) {
    if (Ready() && PyDict_Watch(id_, dict) == 0) return true;
    PyErr_Clear();
    return false;
  }

 private:
  static constexpr int kNotYet = -1;
  static constexpr int kNone = -2;
  PyDict_WatchCallback callback_;
  int id_ = kNotYet;
};

// --- Dict items kept while their dicts are unchanged --------------------------------

// What dict[key] found, kept while no dict whose items it keeps changes or
// goes: a dict watcher forgets every kept item on any event of a watched
// dict. Keys are exact str objects told apart by identity (interned names;
// a kept key is held); other keys, and absent ones, are looked up each time.
// One cache per extension module (WatchedItems()); without a watcher to
// spare, every call looks up.
class WatchedItemCache {
 public:
  // dict[key] as a borrowed reference; null when absent, or with the error
  // set. `dict` must be a dict.
  PyObject* Get(PyObject* dict, PyObject* key) {
    if (!PyUnicode_CheckExact(key) || !watcher_.Ready()) return PyDict_GetItemWithError(dict, key);
    const auto at = (reinterpret_cast<std::uintptr_t>(dict) ^ reinterpret_cast<std::uintptr_t>(key)) >> 4;
    // Two slots a set, the one used last first: two items that fall in one
    // set are both kept.
    Slot* set = &slots_[(at % kSets) * 2];
    if (set[0].dict == dict && set[0].key == key) return set[0].value;
    if (set[1].dict == dict && set[1].key == key) {
      std::swap(set[0], set[1]);
      return set[0].value;
    }
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (!value) return nullptr;
    if (!watcher_.Watch(dict)) return value;
    PyObject* old_key = set[1].key;
    set[1] = set[0];
    set[0] = {dict, Py_NewRef(key), value};
    Py_XDECREF(old_key);  // a str: letting it go runs no code
    return value;
  }

 private:
  struct Slot {
    PyObject* dict = nullptr;
    PyObject* key = nullptr;    // held
    PyObject* value = nullptr;  // borrowed: the unchanged dict holds it
  };
  static constexpr std::size_t kSets = 64;
  static constexpr std::size_t kSlots = 2 * kSets;

  static int Forget(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*);

  DictWatcher watcher_{&Forget};
  Slot slots_[kSlots] = {};
};

// The module's cache, for the process: its watcher stays registered.
inline WatchedItemCache& WatchedItems() {
  static WatchedItemCache* const cache = new WatchedItemCache;
  return *cache;
}

inline int WatchedItemCache::Forget(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
  for (Slot& slot : WatchedItems().slots_) {
    PyObject* key = slot.key;
    slot = {};
    Py_XDECREF(key);
  }
  return 0;
}

// --- Imports -------------------------------------------------------------------------

// The module of dotted name `Name` as sys.modules holds it, imported only
// when it is not there (a new reference).
template <FixedString Name>
Ref LoadedModule() {
  PyObject* found = PyImport_GetModule(Interned<Name>());
  if (found || PyErr_Occurred()) return Ref::steal(found);
  return Ref::steal(PyImport_Import(Interned<Name>()));
}

// The attribute Name of the module of dotted name `Module`, the module found
// as LoadedModule finds it (a new reference).
template <FixedString Module, FixedString Name>
Ref ImportAttr() {
  Ref mod = LoadedModule<Module>();
  return mod ? Attr<Name>(mod.get()) : Ref();
}

// obj.name as the attribute look-up finds it, taken from the namespace of an
// exact module that holds it (kept by WatchedItems while that namespace is
// unchanged): for a name neither the module class nor object defines (no
// dunder), the namespace's value is what the look-up finds.
inline Ref ModuleAttr(PyObject* obj, PyObject* name) {
  if (Py_IS_TYPE(obj, &PyModule_Type)) {
    PyObject* ns = PyModule_GetDict(obj);
    if (PyObject* found = ns ? WatchedItems().Get(ns, name) : nullptr) return Ref::borrow(found);
    if (PyErr_Occurred()) return Ref();
  }
  return Ref::steal(PyObject_GetAttr(obj, name));
}

template <FixedString Name>
Ref ModuleAttr(PyObject* obj) {
  static_assert(!(Name.c_str()[0] == '_' && Name.c_str()[1] == '_'), "a dunder name may be the module class's");
  return ModuleAttr(obj, Interned<Name>());
}

// The attribute Name of what `module` holds as `As` (a module it imported
// under that name, see ImportModules), read now (a new reference).
template <FixedString As, FixedString Name>
Ref ImportedAttr(PyObject* module) {
  Ref imported = ModuleAttr<As>(module);
  return imported ? ModuleAttr<Name>(imported.get()) : Ref();
}

// Whether f is the built-in function `name` of `module` itself: one of the
// module's own functions, found under its own name (a caller may then do
// what that function does without calling it).
inline bool IsModuleFunction(PyObject* f, PyObject* module, std::string_view name) {
  if (!PyCFunction_Check(f) || PyCFunction_GET_SELF(f) != module) return false;
  const char* own = reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name;
  return own && std::string_view(own) == name;
}

// `import dotted as attr` into the module, for each pair.
struct ImportSpec {
  const char* module;
  const char* as;
};

namespace detail {

// True while the module's own import is under way (a member of an import
// cycle whose set-up has not finished).
inline bool StillLoading(PyObject* mod) {
  Ref spec = Ref::steal(PyObject_GetAttrString(mod, "__spec__"));
  Ref flag = spec ? Ref::steal(PyObject_GetAttrString(spec.get(), "_initializing")) : Ref();
  PyErr_Clear();
  return flag && PyObject_IsTrue(flag.get()) > 0;
}

// The module __getattr__ that finds late imports. `self` is (module name,
// {attr: dotted name}, the module's globals).
inline PyObject* LateImport(PyObject* self, PyObject* name) {
  PyObject* dotted = PyDict_GetItemWithError(PyTuple_GET_ITEM(self, 1), name);
  if (dotted) return PyImport_Import(dotted);
  if (!PyErr_Occurred())
    PyErr_Format(PyExc_AttributeError, "module '%U' has no attribute '%S'", PyTuple_GET_ITEM(self, 0), name);
  return nullptr;
}

inline PyMethodDef kLateImportDef = {"__getattr__", LateImport, METH_O, nullptr};

// The module __dir__ that lists late imports beside the module's globals.
// `self` is (module name, {attr: dotted name}, the module's globals).
inline PyObject* LateDir(PyObject* self, PyObject*) {
  Ref names = Ref::steal(PyDict_Keys(PyTuple_GET_ITEM(self, 2)));
  Ref late = names ? Ref::steal(PyDict_Keys(PyTuple_GET_ITEM(self, 1))) : Ref();
  if (!late || PyList_SetSlice(names.get(), PyList_GET_SIZE(names.get()), PyList_GET_SIZE(names.get()), late.get()) < 0)
    return nullptr;
  return names.release();
}

inline PyMethodDef kLateDirDef = {"__dir__", LateDir, METH_NOARGS, nullptr};

// Records `attr` as a late import of `m`, installing the module's
// __getattr__ on the first one.
inline bool AddLateImport(PyObject* m, const ImportSpec& i) {
  PyObject* globals = PyModule_GetDict(m);
  PyObject* hook = globals ? PyDict_GetItemString(globals, "__getattr__") : nullptr;
  Ref self;
  if (hook && PyCFunction_Check(hook) && PyCFunction_GET_FUNCTION(hook) == LateImport) {
    self = Ref::borrow(PyCFunction_GET_SELF(hook));
  } else {
    Ref name = Ref::steal(PyModule_GetNameObject(m));
    Ref late = Ref::steal(PyDict_New());
    self = name && late && globals ? Ref::steal(PyTuple_Pack(3, name.get(), late.get(), globals)) : Ref();
    Ref fn = self ? Ref::steal(PyCFunction_NewEx(&kLateImportDef, self.get(), nullptr)) : Ref();
    if (!fn || PyModule_AddObjectRef(m, "__getattr__", fn.get()) < 0) return false;
    Ref dir = Ref::steal(PyCFunction_NewEx(&kLateDirDef, self.get(), nullptr));
    if (!dir || PyModule_AddObjectRef(m, "__dir__", dir.get()) < 0) return false;
  }
  Ref dotted = Ref::steal(PyUnicode_FromString(i.module));
  return dotted && PyDict_SetItemString(PyTuple_GET_ITEM(self.get(), 1), i.as, dotted.get()) == 0;
}

}  // namespace detail

// A module still loading (a member of an import cycle) is not kept as an
// attribute: its import may yet fail and be retried with a new module
// object. The module's __getattr__ finds it as it is loaded now.
inline bool ImportModules(PyObject* m, std::span<const ImportSpec> imports) {
  for (const ImportSpec& i : imports) {
    Ref mod = Ref::steal(PyImport_ImportModule(i.module));
    if (!mod) return false;
    if (detail::StillLoading(mod.get()) ? !detail::AddLateImport(m, i) : PyModule_AddObjectRef(m, i.as, mod.get()) < 0)
      return false;
  }
  return true;
}

inline bool ImportModules(PyObject* m, std::initializer_list<ImportSpec> imports) {
  return ImportModules(m, std::span<const ImportSpec>(imports.begin(), imports.size()));
}

// Attributes of the module imported when first read, through its
// __getattr__: for a module that cannot be imported yet (a member of an
// import cycle that another member loads later).
inline bool LateImports(PyObject* m, std::initializer_list<ImportSpec> imports) {
  for (const ImportSpec& i : imports)
    if (!detail::AddLateImport(m, i)) return false;
  return true;
}

// `from package import name` into the module; ImportError "cannot import
// name '%s' from '%s'" when the package lacks it.
inline bool ImportFrom(PyObject* m, const char* package, const char* name) {
  Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
  Ref pkg = Ref::steal(fromlist ? PyImport_ImportModuleLevel(package, nullptr, nullptr, fromlist.get(), 0) : nullptr);
  if (!pkg) return false;
  Ref value = Ref::steal(PyObject_GetAttrString(pkg.get(), name));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, package);
    return false;
  }
  return PyModule_AddObjectRef(m, name, value.get()) == 0;
}

// --- Comparisons -------------------------------------------------------------------

// a == b as Python compares them: 1, 0, or -1 with an error. The same object
// is equal to itself; exact str are compared directly.
inline int Equal(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b))
    return PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_Compare(a, b) == 0;
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

// Whether `obj` is a str (a subclass too) of length 0.
inline bool IsEmptyStr(PyObject* obj) noexcept { return PyUnicode_Check(obj) && PyUnicode_GET_LENGTH(obj) == 0; }

// --- Private names -------------------------------------------------------------------

// The name Python gives `name` written inside class `cls`: "__x" becomes
// "_Cls__x" (leading underscores of the class name dropped); names ending in
// "__", dotted names and names of a class of underscores only stay.
inline std::string Mangle(std::string_view cls, std::string_view name) {
  if (!name.starts_with("__") || name.ends_with("__") || name.find('.') != std::string_view::npos)
    return std::string(name);
  while (!cls.empty() && cls.front() == '_') cls.remove_prefix(1);
  if (cls.empty()) return std::string(name);
  return "_" + std::string(cls) + std::string(name);
}

// --- Values of several accepted classes --------------------------------------------------

// TypeError "Expected %s, got %.200s" for a value that none of the accepted
// classes matched (`what` names them, as in "str or bytes").
inline bool UnexpectedType(PyObject* obj, const char* what) noexcept {
  PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", what, Py_TYPE(obj)->tp_name);
  return false;
}

// --- Unpacking into named variables -------------------------------------------------

// UnpackTuple into named variables: `PyObject *a, *b; UnpackTuple(t, a, b)`.
template <class... Out>
requires(sizeof...(Out) > 1 && (std::is_same_v<Out, PyObject*> && ...)) bool UnpackTuple(PyObject* tuple, Out&... out) {
  PyObject* items[sizeof...(Out)] = {};
  if (!UnpackTuple(tuple, items)) return false;
  std::size_t i = 0;
  ((out = items[i++]), ...);
  return true;
}

// Unpack into named owners: `Ref a, b; Unpack(obj, Unpacking::Runtime, a, b)`.
template <class... Out>
requires(sizeof...(Out) > 1 && (std::is_same_v<Out, Ref> && ...)) bool Unpack(PyObject* obj, Unpacking wording,
                                                                              Out&... out) {
  Ref items[sizeof...(Out)];
  if (!Unpack(obj, items, wording)) return false;
  std::size_t i = 0;
  ((out = std::move(items[i++])), ...);
  return true;
}

// Unpack into C++ values, each converted by kit::Convert in order:
// `Py_ssize_t row, col; UnpackAs(obj, Unpacking::Compiled, row, col)`.
template <class... Out>
requires(sizeof...(Out) > 1) bool UnpackAs(PyObject* obj, Unpacking wording, Out&... out) {
  Ref items[sizeof...(Out)];
  if (!Unpack(obj, items, wording)) return false;
  std::size_t i = 0;
  return (Convert<Out>::FromPy(items[i++].get(), out) && ...);
}

}  // namespace kit
