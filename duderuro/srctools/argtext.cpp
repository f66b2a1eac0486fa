// CArgTextInfo: one parameter, call argument or type parameter as text; a
// value object compared and hashed field by field.
#include <utility>

#include "internal.h"

namespace srctools {

// Null until MakeArgTextInfoClass stores the finished type here. NewArgTextInfo builds its records
// from it and RichCompare checks the other operand against it, so the class must be made before
// either one runs.
PyTypeObject* gArgTextInfoType = nullptr;
// A plain object() that is recognised by identity alone. _replace needs such a marker because None
// is itself a valid field value and so cannot also mean "keep what the record has".
PyObject* gNotGiven = nullptr;

namespace {

using Self = ArgTextInfoObject;

// A text field's value must be a str or None; the error names the argument.
bool TextArg(PyObject* obj, const char* name) { return kit::ArgType(obj, &PyUnicode_Type, name); }

// Sets every field of a record, whether it is new or already in use. It returns 0, or -2 with an
// exception set. All checks come before the first assignment, so a rejected call leaves the record
// as it was.
int InitWith(Self* self, PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint, PyObject* value,
             int pos_only, int kw_only, PyObject* pre_walrus, PyObject* slice_value) {
  if (!TextArg(name, "name") || !TextArg(prefix, "prefix") || !TextArg(type_hint, "type_hint") ||
      !TextArg(value, "value") || !TextArg(pre_walrus, "pre_walrus") || !TextArg(slice_value, "slice_value"))
    return -2;
  // With assertions on, a value such as "*args" is refused: stars belong in prefix. The length
  // test comes before the character read, so an empty str passes without reading index 0.
  if (kit::gAssertions && value != Py_None && PyUnicode_GET_LENGTH(value) > 0 && PyUnicode_READ_CHAR(value, 0) == '*') {
    PyErr_Format(PyExc_AssertionError, "value=%R", value);
    return -2;
  }
  // Each field owns a reference of its own, so a new one is taken for every argument passed in.
  kit::Assign(self->name, Py_NewRef(name));
  self->pos_index = pos_index;
  kit::Assign(self->prefix, Py_NewRef(prefix));
  kit::Assign(self->type_hint, Py_NewRef(type_hint));
  kit::Assign(self->value, Py_NewRef(value));
  // Flags are stored as exactly 0 or 1, whatever nonzero number came in.
  self->pos_only = pos_only != 0;
  self->kw_only = kw_only != 0;
  kit::Assign(self->pre_walrus, Py_NewRef(pre_walrus));
  kit::Assign(self->slice_value, Py_NewRef(slice_value));
  // InitWith can be called again on a record that was already hashed, so the cached hash has to go
  // along with the old fields.
  self->_hash_value = -1;
  return 0;
}

// Hashes a tuple of the same nine fields that FieldsEqual compares, so equal records hash alike. A
// field added to one of the two must be added to the other. The flags go in as True or False, and
// a failure gives -1 with the exception set.
Py_hash_t CalcHashValue(Self* self) {
  kit::Ref key = kit::Ref::steal(Py_BuildValue(
      "(OnOOOOOOO)", self->name, self->pos_index, self->prefix, self->type_hint, self->value,
      self->pos_only ? Py_True : Py_False, self->kw_only ? Py_True : Py_False, self->pre_walrus, self->slice_value));
  return key ? PyObject_Hash(key.get()) : -1;
}

// -1 can stand for "not computed" because Python never uses it as a valid hash. The next Hash call
// then computes the value again.
int ResetHashValue(Self* self) {
  self->_hash_value = -1;
  return 0;
}

// A copy as CArgTextInfo itself; null arguments keep this record's fields.
PyObject* Replace(Self* self, PyObject* name, PyObject* pos_index, PyObject* prefix, PyObject* type_hint,
                  PyObject* value, PyObject* pos_only, PyObject* kw_only, PyObject* pre_walrus, PyObject* slice_value) {
  // A null pointer is the only sign of "not given" here; None counts as given and replaces the
  // field.
  auto pick = [](PyObject* given, PyObject* own) { return given ? given : own; };
  PyObject* texts[] = {
      pick(name, self->name),   pick(prefix, self->prefix),         pick(type_hint, self->type_hint),
      pick(value, self->value), pick(pre_walrus, self->pre_walrus), pick(slice_value, self->slice_value)};
  for (PyObject* t : texts) {
    if (!kit::ExpectType(t, &PyUnicode_Type)) return nullptr;
  }
  // The numeric and boolean fields start from the record's own values and are converted only when
  // an argument was given. A failed conversion ends the call before any new record exists.
  Py_ssize_t index = self->pos_index;
  if (pos_index && !kit::ToSsize(pos_index, index)) return nullptr;
  bool po = self->pos_only != 0, ko = self->kw_only != 0;
  if ((pos_only && !kit::ToBool(pos_only, po)) || (kw_only && !kit::ToBool(kw_only, ko))) return nullptr;
  // texts holds name, prefix, type_hint, value, pre_walrus and slice_value in that order, so the
  // indexes here must follow any change to the array. Building through NewArgTextInfo repeats
  // InitWith's checks and starts with no cached hash.
  return NewArgTextInfo(texts[0], index, texts[1], texts[2], texts[3], po, ko, texts[4], texts[5]);
}

// When the flag already has the wanted truth value, the result is this same object with one more
// reference, not a copy. For a subclass instance that keeps the subclass, while a changed flag
// yields a plain CArgTextInfo.
PyObject* ReplacePosOnly(Self* self, int pos_only) {
  if ((pos_only != 0) == (self->pos_only != 0)) return Py_NewRef(reinterpret_cast<PyObject*>(self));
  return NewArgTextInfo(self->name, self->pos_index, self->prefix, self->type_hint, self->value, pos_only != 0,
                        self->kw_only != 0, self->pre_walrus, self->slice_value);
}

// Works like ReplacePosOnly: an unchanged index returns the record itself, so callers must not
// count on getting a distinct object.
PyObject* ReplacePosIndex(Self* self, Py_ssize_t pos_index) {
  if (pos_index == self->pos_index) return Py_NewRef(reinterpret_cast<PyObject*>(self));
  return NewArgTextInfo(self->name, pos_index, self->prefix, self->type_hint, self->value, self->pos_only != 0,
                        self->kw_only != 0, self->pre_walrus, self->slice_value);
}

// Joins prefix, name, type hint and value as they would stand in a signature. Prefix "*", name
// "args" and hint "int" give "*args: int"; name "x", hint "int" and value "3" give "x: int=3". The
// position, the flags, pre_walrus and slice_value do not show.
PyObject* ToDeclString(Self* self) {
  // Without a name the prefix alone is the declaration, as for a bare "*" or "/". If the prefix is
  // None too, the result is None and not a str.
  if (self->name == Py_None) return Py_NewRef(self->prefix);
  kit::Ref out = kit::Ref::borrow(self->name);
  // Replaces out by the longer string and drops the old one. After a failure out is null, so the
  // caller has to return at once.
  auto concat = [&out](PyObject* piece) {
    PyObject* joined = PyUnicode_Concat(out.get(), piece);
    out = kit::Ref::steal(joined);
    return joined != nullptr;
  };
  if (self->prefix != Py_None) {
    out = kit::Ref::steal(PyUnicode_Concat(self->prefix, self->name));
    if (!out) return nullptr;
  }
  if (self->type_hint != Py_None) {
    kit::Ref sep = kit::Ref::steal(PyUnicode_FromString(": "));
    if (!sep || !concat(sep.get()) || !concat(self->type_hint)) return nullptr;
  }
  if (self->value != Py_None) {
    kit::Ref sep = kit::Ref::steal(PyUnicode_FromString("="));
    if (!sep || !concat(sep.get()) || !concat(self->value)) return nullptr;
  }
  return out.release();
}

// A new record has no text, no position and no hash yet.
using BaseFields = kit::Fields<
    Self,  //
    kit::Field<"name", &Self::name, kit::kReadOnly>, kit::Field<"pos_index", &Self::pos_index, kit::kReadOnly>,
    kit::Field<"prefix", &Self::prefix, kit::kReadOnly>, kit::Field<"type_hint", &Self::type_hint, kit::kReadOnly>,
    kit::Field<"value", &Self::value, kit::kReadOnly>, kit::Field<"pre_walrus", &Self::pre_walrus, kit::kReadOnly>,
    kit::Field<"slice_value", &Self::slice_value, kit::kReadOnly>>;
// Adds to the common field setup the two numbers whose empty state is -1.
struct Fields : BaseFields {
  static void Init(Self* self) {
    BaseFields::Init(self);
    // -1 means no position, and Repr leaves it out. Position 0 is a real one, so zero could not
    // serve here.
    self->pos_index = -1;
    self->_hash_value = -1;
  }
};
using ArgTextInfo = kit::Class<Self, Fields>;

// The constructor hands its arguments to InitWith as found on the object, so
// a subclass's InitWith is the one called.
int Init(PyObject* self, PyObject* args, PyObject* kwds) {
  // The lookup goes through the Python attribute and not the native table, which is what lets an
  // override written in Python take part.
  kit::Ref init = kit::Ref::steal(PyObject_GetAttrString(self, "InitWith"));
  if (!init) return -1;
  // Only success or failure counts; the object that InitWith returns is dropped.
  kit::Ref r = kit::Ref::steal(PyObject_Call(init.get(), args, kwds));
  return r ? 0 : -1;
}

// Text fields are equal when both are None or both are equal str.
int TextEqual(PyObject* a, PyObject* b) {
  // Identity settles the case of both being None, as well as shared str objects, without comparing
  // characters. Past the next line neither side is None.
  if (a == b) return 1;
  if (a == Py_None || b == Py_None) return 0;
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

// 1 when equal, 0 when not, -1 with the exception set.
int FieldsEqual(Self* a, Self* b) {
  int r;
  // The test for <= 0 passes on both "different" (0) and "failed" (-1) at once, so a later
  // comparison never runs with an exception pending.
  if ((r = TextEqual(a->name, b->name)) <= 0) return r;
  if (a->pos_index != b->pos_index) return 0;
  if ((r = TextEqual(a->prefix, b->prefix)) <= 0) return r;
  if ((r = TextEqual(a->type_hint, b->type_hint)) <= 0) return r;
  if ((r = TextEqual(a->value, b->value)) <= 0) return r;
  // Flags are compared by truth value, matching how CalcHashValue feeds them into the hash.
  if ((a->pos_only != 0) != (b->pos_only != 0) || (a->kw_only != 0) != (b->kw_only != 0)) return 0;
  if ((r = TextEqual(a->pre_walrus, b->pre_walrus)) <= 0) return r;
  return TextEqual(a->slice_value, b->slice_value);
}

PyObject* RichCompare(PyObject* self, PyObject* other, int op) {
  // Records have no order. NotImplemented lets Python try the other operand and then raise its
  // usual TypeError for "<" and the like.
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  // An operand that fails this check raises instead of comparing unequal. None is handled on the
  // next line: it is simply never equal to a record.
  if (!kit::ArgType(other, gArgTextInfoType, "other", true, kit::Match::Subclass)) return nullptr;
  int equal = other == Py_None ? 0 : FieldsEqual(ArgTextInfo::Of(self), ArgTextInfo::Of(other));
  if (equal < 0) return nullptr;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t Hash(PyObject* self) {
  Self* info = ArgTextInfo::Of(self);
  // Computed on first use and then kept until InitWith or ResetHashValue clears it. The call goes
  // through the table, so a type with its own CalcHashValue entry gets that one. A failure leaves
  // -1 in the cache, and the next call tries again.
  if (info->_hash_value == -1) info->_hash_value = info->vtab->CalcHashValue(info);
  return info->_hash_value;
}

// Shows the name in every case and the other fields only when they differ from their empty state.
// Name "x", position 0 and hint "int" give CArgTextInfo('x', pos_index=0, type_hint='int').
PyObject* Repr(PyObject* self) {
  Self* info = ArgTextInfo::Of(self);
  kit::Ref parts = kit::Ref::steal(PyList_New(0));
  if (!parts) return nullptr;
  // Takes over the reference to piece and accepts null, so the result of a call that may fail can
  // be passed in directly.
  auto add = [&parts](PyObject* piece) {
    kit::Ref owned = kit::Ref::steal(piece);
    return owned && PyList_Append(parts.get(), owned.get()) == 0;
  };
  if (!add(PyObject_Repr(info->name))) return nullptr;
  if (info->pos_index != -1 && !add(PyUnicode_FromFormat("pos_index=%zd", info->pos_index))) return nullptr;
  const std::pair<const char*, PyObject*> texts[] = {{"prefix", info->prefix},
                                                     {"type_hint", info->type_hint},
                                                     {"value", info->value},
                                                     {"pre_walrus", info->pre_walrus},
                                                     {"slice_value", info->slice_value}};
  for (const auto& [label, field] : texts) {
    if (field != Py_None && !add(PyUnicode_FromFormat("%s=%R", label, field))) return nullptr;
  }
  if (info->pos_only && !add(PyUnicode_FromString("pos_only=True"))) return nullptr;
  if (info->kw_only && !add(PyUnicode_FromString("kw_only=True"))) return nullptr;
  kit::Ref sep = kit::Ref::steal(PyUnicode_FromString(", "));
  if (!sep) return nullptr;
  kit::Ref body = kit::Ref::steal(PyUnicode_Join(sep.get(), parts.get()));
  if (!body) return nullptr;
  return PyUnicode_FromFormat("CArgTextInfo(%U)", body.get());
}

// Hash must stay beside RichCompare: a type that defines comparison without a hash is made
// unhashable by Python.
const PyType_Slot kSlots[] = {
    {Py_tp_richcompare, reinterpret_cast<void*>(RichCompare)},
    {Py_tp_hash, reinterpret_cast<void*>(Hash)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {0, nullptr},
};

// --- The table and the Python face ---------------------------------------------
//
// Table calls reach the implementations.

using VT = ArgTextInfoVTable;

// _replace's arguments given as _kNotGiven are taken as not given (null).
struct NotGivenOmitted : kit::Conversions {
  template <class T>
  static bool FromArg(PyObject* v, T& out) {
    // Compares by identity with the marker that the module exports as _kNotGiven. The null it
    // yields is what Replace's pick reads as "keep the own field".
    out = v == gNotGiven ? nullptr : v;
    return true;
  }
};

// Text arguments default to None; the native InitWith checks them.
using InitWithOp = kit::Flags<kit::Op<"InitWith", &VT::InitWith, InitWith, "name=...None", "pos_index=...-1",
                                      "prefix=...None", "type_hint=...None", "value=...None", "pos_only=...False",
                                      "kw_only=...False", "pre_walrus=...None", "slice_value=...None">,
                              5, 6>;
// Arguments not given, or given as _kNotGiven, keep the record's field.
struct ReplaceOp
    : kit::Op<"_replace", &VT::_replace, Replace, "name=...", "pos_index=...", "prefix=...", "type_hint=...",
              "value=...", "pos_only=...", "kw_only=...", "pre_walrus=...", "slice_value=..."> {
  using conversions = NotGivenOmitted;
};

using ArgTextInfoOps =
    kit::Operations<kit::NoLookup<>, InitWithOp, ReplaceOp,
                    kit::Flags<kit::Op<"_replace_pos_only", &VT::_replace_pos_only, ReplacePosOnly, "pos_only">, 0>,
                    kit::Op<"_replace_pos_index", &VT::_replace_pos_index, ReplacePosIndex, "pos_index">,
                    kit::Op<"ToDeclString", &VT::ToDeclString, ToDeclString>,
                    kit::TableSlot<&VT::CalcHashValue, CalcHashValue>,
                    kit::TableSlot<&VT::ResetHashValue, ResetHashValue>>;
// Five Python operations and two table-only slots; NoLookup is not counted. Adding or removing an
// entry means changing this number as well.
static_assert(ArgTextInfoOps::size() == 7);

// Empty until MakeArgTextInfoClass fills it, which happens before the type that points to it is
// created.
ArgTextInfoVTable gVTable{};

// pos_only and kw_only are plain ints in the record, so getters turn them into Python bools.
PyObject* PosOnlyGetter(PyObject* self, void*) { return PyBool_FromLong(ArgTextInfo::Of(self)->pos_only); }
PyObject* KwOnlyGetter(PyObject* self, void*) { return PyBool_FromLong(ArgTextInfo::Of(self)->kw_only); }

// The null setters make both attributes read-only from Python, and the all-null entry ends the
// table.
PyGetSetDef kGetSets[] = {
    {"pos_only", PosOnlyGetter, nullptr, nullptr, nullptr},
    {"kw_only", KwOnlyGetter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Native way to make a record. It calls the InitWith above directly, without the attribute lookup
// the constructor does. Returns a new reference, or null with the exception set, in which case the
// half-made record is freed.
PyObject* NewArgTextInfo(PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint, PyObject* value,
                         bool pos_only, bool kw_only, PyObject* pre_walrus, PyObject* slice_value) {
  kit::Ref info = kit::Ref::steal(ArgTextInfo::New(gArgTextInfoType, nullptr, nullptr));
  if (!info || InitWith(ArgTextInfo::Of(info.get()), name, pos_index, prefix, type_hint, value, pos_only, kw_only,
                        pre_walrus, slice_value) < 0)
    return nullptr;
  return info.release();
}

bool MakeArgTextInfoClass(PyObject* m) {
  // The table has to be filled before Make, which is given its address.
  ArgTextInfoOps::Fill(gVTable);
  if (!ArgTextInfo::Make(m, {.name = "duderuro.srctools.CArgTextInfo",
                             .flags = Py_TPFLAGS_BASETYPE,
                             .methods = ArgTextInfoOps::Methods(),
                             .getsets = kGetSets,
                             .init = Init,
                             .vtable = &gVTable,
                             .slots = kSlots}))
    return false;
  gArgTextInfoType = ArgTextInfo::type;
  // The marker is created once and kept if this runs again, so a _kNotGiven fetched earlier still
  // compares identical. The module gets its own reference to it.
  if (!gNotGiven) gNotGiven = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  return gNotGiven && PyModule_AddObjectRef(m, "_kNotGiven", gNotGiven) == 0;
}

}  // namespace srctools
