// CNestFactsKey: the five-part key of a record, with interned texts and
// equality by identity of its fields; and NestFactsKey, its fast maker.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = NestFactsKeyObject;

// An attribute of an outside module, looked up at its first use and kept
// (the checks of every key use it).
PyObject* KeptAttr(PyObject*& kept, const char* module, const char* name) {
  if (kept) return kept;
  Ref mod = Ref::steal(PyImport_ImportModule(module));
  if (mod) kept = PyObject_GetAttrString(mod.get(), name);
  return kept;
}

// trelbase.objtools.isbasestring(obj): whether obj is a str (of any class),
// so an exact str needs no call.
int IsBaseString(PyObject* obj) {
  if (PyUnicode_CheckExact(obj)) return 1;
  static PyObject* func = nullptr;
  Ref r = KeptAttr(func, "trelbase.objtools", "isbasestring") ? Ref::steal(PyObject_CallOneArg(func, obj)) : Ref();
  return r ? PyObject_IsTrue(r.get()) : -1;
}

// 1 when the text of `name` starts with ":", 0 otherwise, -1 on error.
int TextStartsWithColon(PyObject* name) {
  Ref text = Ref::steal(textkit::gApi.AsStr(name, nullptr));
  if (!text) return -1;
  if (!PyUnicode_Check(text.get())) return 0;
  return PyUnicode_GET_LENGTH(text.get()) > 0 && PyUnicode_READ_CHAR(text.get(), 0) == ':';
}

// The checks of _Init under assertions: 1 when they hold, 0 with
// AssertionError set, -1 with another error set.
int InitChecksHold(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                   PyObject* scanned_scope) {
  int r;
  if ((r = IsResourceLocation(for_loc)) <= 0) return r;
  if ((r = IsBaseString(for_scope)) <= 0) return r;
  if (scan_name != Py_None && (r = IsBaseString(scan_name)) <= 0) return r;
  if (scanned_loc != Py_None && (r = IsResourceLocation(scanned_loc)) <= 0) return r;
  if (scanned_scope != Py_None && (r = IsBaseString(scanned_scope)) <= 0) return r;
  if (scan_name != Py_None && (r = TextStartsWithColon(scan_name)) <= 0) return r;
  if ((r = TextStartsWithColon(for_scope)) != 0) return r < 0 ? -1 : 0;
  return 1;
}

// Intern(AsStr(s)); None stays None when `none_ok`.
PyObject* InternedText(PyObject* s, bool none_ok) {
  if (none_ok && s == Py_None) return Py_NewRef(Py_None);
  // A str already interned is its own text and its own interned form.
  if (PyUnicode_CheckExact(s) && PyUnicode_CHECK_INTERNED(s)) return Py_NewRef(s);
  Ref text = Ref::steal(textkit::gApi.AsStr(s, nullptr));
  return text ? textkit::gApi.Intern(text.get()) : nullptr;
}

PyObject* InitImpl(Self* self, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                   PyObject* scanned_scope) {
  if (Checks()) {
    const int r = InitChecksHold(for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
    if (r < 0) return nullptr;
    if (r == 0) {
      PyErr_SetNone(PyExc_AssertionError);
      return nullptr;
    }
  }
  Ref scope = Ref::steal(InternedText(for_scope, false));
  if (!scope) return nullptr;
  Ref scanned = Ref::steal(InternedText(scanned_scope, true));
  if (!scanned) return nullptr;
  Ref scan = Ref::steal(InternedText(scan_name, true));
  if (!scan) return nullptr;
  kit::Assign(self->for_loc, Py_NewRef(for_loc));
  kit::Assign(self->for_scope, scope.release());
  kit::Assign(self->scan_name, scan.release());
  kit::Assign(self->scanned_loc, Py_NewRef(scanned_loc));
  kit::Assign(self->scanned_scope, scanned.release());
  self->hash = 0;
  Py_RETURN_NONE;
}

// _Init is reached through the table only.
using KeyOps = kit::Operations<kit::NoLookup<>, kit::TableSlot<&NestFactsKeyVTable::Init, InitImpl>>;

NestFactsKeyVTable gVTable{};

// The constructor: the three texts checked ("Expected str, got ..."), then _Init.
void Init(Self* self, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
          PyObject* scanned_scope) {
  for (PyObject* text : {for_scope, scan_name, scanned_scope}) {
    if (!kit::ExpectType(text, &PyUnicode_Type, true, kit::Match::Subclass)) return;
  }
  Ref done = Ref::steal(self->vtab->Init(self, for_loc, for_scope, scan_name, scanned_loc, scanned_scope));
}

PyObject* Repr(PyObject* o) {
  Self* self = AsKey(o);
  return PyUnicode_FromFormat("CNestFactsKey(%R, %R, %R, %R, %R)", self->for_loc, self->for_scope, self->scan_name,
                              self->scanned_loc, self->scanned_scope);
}

PyObject* gLocationClass = nullptr;  // trelbase.location.CResourceLocation, once looked up

// Whether the hash of each field is fixed and runs no code: exact texts (or
// None) and base-class locations (or None), which hash by identity.
bool FieldHashesFixed(const Self* self) {
  const auto fixed_loc = [](PyObject* loc) {
    return loc == Py_None || (gLocationClass && reinterpret_cast<PyObject*>(Py_TYPE(loc)) == gLocationClass);
  };
  const auto fixed_text = [](PyObject* s) { return s == Py_None || PyUnicode_CheckExact(s); };
  return fixed_loc(self->for_loc) && fixed_loc(self->scanned_loc) && fixed_text(self->for_scope) &&
         fixed_text(self->scan_name) && fixed_text(self->scanned_scope);
}

// The hash of the tuple of the five fields, computed as the runtime's tuple
// hash does (xxHash lanes) without making the tuple: keys are hashed on every
// lookup of the stores' dicts, so a hash whose fields hash without running
// code is kept until _Init fills the fields again.
Py_hash_t Hash(PyObject* o) {
  Self* self = AsKey(o);
  if (self->hash != 0) return self->hash;
  static_assert(sizeof(Py_uhash_t) == 8);
  constexpr Py_uhash_t kPrime1 = 11400714785074694791ULL;
  constexpr Py_uhash_t kPrime2 = 14029467366897019727ULL;
  constexpr Py_uhash_t kPrime5 = 2870177450012600261ULL;
  Py_uhash_t acc = kPrime5;
  for (PyObject* item : {self->for_loc, self->for_scope, self->scan_name, self->scanned_loc, self->scanned_scope}) {
    const Py_hash_t lane = PyObject_Hash(item);
    if (lane == -1) return -1;
    acc += static_cast<Py_uhash_t>(lane) * kPrime2;
    acc = (acc << 31) | (acc >> 33);
    acc *= kPrime1;
  }
  acc += Py_uhash_t{5} ^ (kPrime5 ^ 3527539UL);
  const Py_hash_t hash = acc == static_cast<Py_uhash_t>(-1) ? 1546275796 : static_cast<Py_hash_t>(acc);
  if (FieldHashesFixed(self)) self->hash = hash;
  return hash;
}

bool SameFields(const Self* a, const Self* b) {
  return a->for_loc == b->for_loc && a->for_scope == b->for_scope && a->scan_name == b->scan_name &&
         a->scanned_loc == b->scanned_loc && a->scanned_scope == b->scanned_scope;
}

// == and != by identity of the five fields; no ordering.
PyObject* RichCompare(PyObject* a, PyObject* b, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  const bool equal = IsKey(b) && (a == b || SameFields(AsKey(a), AsKey(b)));
  return PyBool_FromLong((op == Py_EQ) == equal);
}

using KeyFields = kit::Fields<Self,  //
                              kit::Field<"for_loc", &Self::for_loc, kit::kReadOnly>,
                              kit::Field<"for_scope", &Self::for_scope, kit::kReadOnly>,
                              kit::Field<"scan_name", &Self::scan_name, kit::kReadOnly>,
                              kit::Field<"scanned_loc", &Self::scanned_loc, kit::kReadOnly>,
                              kit::Field<"scanned_scope", &Self::scanned_scope, kit::kReadOnly>>;
using Key = kit::Class<Self, KeyFields>;

const PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_hash, reinterpret_cast<void*>(Hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(RichCompare)},
    {0, nullptr},
};

// --- NestFactsKey -------------------------------------------------------------------------

using Text = kit::Typed<&PyUnicode_Type, true, kit::Match::Subclass>;

PyObject* NestFactsKeyFunction(PyObject* for_loc, Text for_scope, Text scan_name, PyObject* scanned_loc,
                               Text scanned_scope) {
  return NestFactsKey(for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
}

PyMethodDef kFunctions[] = {
    kit::Def<"NestFactsKey", NestFactsKeyFunction, "for_loc", "for_scope", "scan_name", "scanned_loc",
             "scanned_scope">::Function("A new CNestFactsKey without the constructor's argument handling."),
    kit::kEnd,
};

// No cycle passes through `item`: it is no container (as the collector's own
// rule for tuples has it), an untracked tuple, or a base-class location.
}  // namespace

bool HoldsNoCycle(PyObject* item) {
  if (!PyObject_IS_GC(item)) return true;
  if (PyTuple_CheckExact(item)) return !PyObject_GC_IsTracked(item);
  return reinterpret_cast<PyObject*>(Py_TYPE(item)) == gLocationClass;
}

bool IsBaseLocation(PyObject* obj) {
  return gLocationClass && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == gLocationClass;
}

int IsResourceLocation(PyObject* obj) {
  return KeptAttr(gLocationClass, "trelbase.location", "CResourceLocation") ? PyObject_IsInstance(obj, gLocationClass)
                                                                            : -1;
}

int UntrackAcyclic(PyObject* o) {
  if ((!PyTuple_CheckExact(o) && !PyFrozenSet_CheckExact(o)) || !PyObject_GC_IsTracked(o)) return 0;
  if (!KeptAttr(gLocationClass, "trelbase.location", "CResourceLocation")) return -1;
  if (!kit::AllItems(o, HoldsNoCycle)) return 0;
  PyObject_GC_UnTrack(o);
  return 1;
}

PyObject* NestFactsKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                       PyObject* scanned_scope) {
  Ref key = Ref::steal(gKeyType->tp_alloc(gKeyType, 0));
  if (!key) return nullptr;
  Self* self = AsKey(key.get());
  self->vtab = &gVTable;
  KeyFields::Init(self);
  Ref done = Ref::steal(self->vtab->Init(self, for_loc, for_scope, scan_name, scanned_loc, scanned_scope));
  return done ? key.release() : nullptr;
}

bool MakeKeyClass(PyObject* m) {
  KeyOps::Fill(gVTable);
  if (!Key::Make(
          m,
          {.name = "duderuro.nestfacts.CNestFactsKey",
           .flags = Py_TPFLAGS_BASETYPE,
           .init =
               kit::Def<"__init__", Init, "for_loc", "for_scope", "scan_name", "scanned_loc", "scanned_scope">::Init(),
           .vtable = &gVTable,
           .slots = kSlots}))
    return false;
  gKeyType = Key::type;
  return true;
}

bool AddKeyFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestfacts
