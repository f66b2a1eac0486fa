// CArgTextInfo: one parameter, call argument or type parameter as text; a
// value object compared and hashed field by field.
#include <array>
#include <string>

#include "duderuro/srctools/core.h"

namespace srctools {

PyTypeObject* gArgTextInfoType = nullptr;
PyObject* gNotGiven = nullptr;

namespace {

CArgTextInfo* AsInfo(PyObject* o) { return reinterpret_cast<CArgTextInfo*>(o); }

// A text field's value must be a str or None; the error names the argument.
bool TextArg(PyObject* obj, const char* name) { return kit::ArgType(obj, &PyUnicode_Type, name); }

int InitWith(CArgTextInfo* self, PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint,
             PyObject* value, int pos_only, int kw_only, PyObject* pre_walrus, PyObject* slice_value) {
  if (!TextArg(name, "name") || !TextArg(prefix, "prefix") || !TextArg(type_hint, "type_hint") ||
      !TextArg(value, "value") || !TextArg(pre_walrus, "pre_walrus") || !TextArg(slice_value, "slice_value"))
    return -2;
  if (kit::gAssertions && value != Py_None && PyUnicode_GET_LENGTH(value) > 0 &&
      PyUnicode_READ_CHAR(value, 0) == '*') {
    PyErr_Format(PyExc_AssertionError, "value=%R", value);
    return -2;
  }
  kit::Assign(self->name, Py_NewRef(name));
  self->pos_index = pos_index;
  kit::Assign(self->prefix, Py_NewRef(prefix));
  kit::Assign(self->type_hint, Py_NewRef(type_hint));
  kit::Assign(self->value, Py_NewRef(value));
  self->pos_only = pos_only != 0;
  self->kw_only = kw_only != 0;
  kit::Assign(self->pre_walrus, Py_NewRef(pre_walrus));
  kit::Assign(self->slice_value, Py_NewRef(slice_value));
  self->_hash_value = -1;
  return 0;
}

Py_hash_t CalcHashValue(CArgTextInfo* self) {
  kit::Ref key = kit::Ref::steal(Py_BuildValue("(OnOOOOOOO)", self->name, self->pos_index, self->prefix,
                                               self->type_hint, self->value, self->pos_only ? Py_True : Py_False,
                                               self->kw_only ? Py_True : Py_False, self->pre_walrus,
                                               self->slice_value));
  return key ? PyObject_Hash(key.get()) : -1;
}

int ResetHashValue(CArgTextInfo* self) {
  self->_hash_value = -1;
  return 0;
}

PyObject* Alloc(PyTypeObject* type);

// A copy as CArgTextInfo itself; null arguments keep this record's fields.
PyObject* Replace(CArgTextInfo* self, PyObject* name, PyObject* pos_index, PyObject* prefix, PyObject* type_hint,
                  PyObject* value, PyObject* pos_only, PyObject* kw_only, PyObject* pre_walrus,
                  PyObject* slice_value) {
  auto pick = [](PyObject* given, PyObject* own) { return given ? given : own; };
  PyObject* texts[] = {pick(name, self->name),           pick(prefix, self->prefix),
                       pick(type_hint, self->type_hint), pick(value, self->value),
                       pick(pre_walrus, self->pre_walrus), pick(slice_value, self->slice_value)};
  for (PyObject* t : texts) {
    if (!kit::ExpectType(t, &PyUnicode_Type)) return nullptr;
  }
  Py_ssize_t index = self->pos_index;
  if (pos_index && !kit::ToSsize(pos_index, index)) return nullptr;
  bool po = self->pos_only != 0, ko = self->kw_only != 0;
  if ((pos_only && !kit::ToBool(pos_only, po)) || (kw_only && !kit::ToBool(kw_only, ko))) return nullptr;
  return NewArgTextInfo(texts[0], index, texts[1], texts[2], texts[3], po, ko, texts[4], texts[5]);
}

PyObject* ReplacePosOnly(CArgTextInfo* self, int pos_only) {
  if ((pos_only != 0) == (self->pos_only != 0)) return Py_NewRef(reinterpret_cast<PyObject*>(self));
  return NewArgTextInfo(self->name, self->pos_index, self->prefix, self->type_hint, self->value, pos_only != 0,
                        self->kw_only != 0, self->pre_walrus, self->slice_value);
}

PyObject* ReplacePosIndex(CArgTextInfo* self, Py_ssize_t pos_index) {
  if (pos_index == self->pos_index) return Py_NewRef(reinterpret_cast<PyObject*>(self));
  return NewArgTextInfo(self->name, pos_index, self->prefix, self->type_hint, self->value, self->pos_only != 0,
                        self->kw_only != 0, self->pre_walrus, self->slice_value);
}

PyObject* ToDeclString(CArgTextInfo* self) {
  if (self->name == Py_None) return Py_NewRef(self->prefix);
  kit::Ref out = kit::Ref::borrow(self->name);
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

const CArgTextInfoVTable kVTable = {
    ._CalcHashValue = CalcHashValue,
    ._ResetHashValue = ResetHashValue,
    .InitWith = InitWith,
    ._replace = Replace,
    ._replace_pos_only = ReplacePosOnly,
    ._replace_pos_index = ReplacePosIndex,
    .ToDeclString = ToDeclString,
};

// --- The class ------------------------------------------------------------------------

PyObject* Alloc(PyTypeObject* type) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  CArgTextInfo* info = AsInfo(self);
  info->vtab = &kVTable;
  for (PyObject** field : {&info->name, &info->prefix, &info->type_hint, &info->value, &info->pre_walrus,
                           &info->slice_value})
    *field = Py_NewRef(Py_None);
  info->pos_index = -1;
  info->_hash_value = -1;
  return self;
}

PyObject* Info_new(PyTypeObject* type, PyObject*, PyObject*) { return Alloc(type); }

// The constructor hands its arguments to InitWith as found on the object, so
// a subclass's InitWith is the one called.
int Info_init(PyObject* self, PyObject* args, PyObject* kwds) {
  kit::Ref init = kit::Ref::steal(PyObject_GetAttrString(self, "InitWith"));
  if (!init) return -1;
  kit::Ref r = kit::Ref::steal(PyObject_Call(init.get(), args, kwds));
  return r ? 0 : -1;
}

void Info_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  CArgTextInfo* info = AsInfo(self);
  Py_CLEAR(info->name);
  Py_CLEAR(info->prefix);
  Py_CLEAR(info->type_hint);
  Py_CLEAR(info->value);
  Py_CLEAR(info->pre_walrus);
  Py_CLEAR(info->slice_value);
  type->tp_free(self);
  Py_DECREF(type);
}

// Text fields are equal when both are None or both are equal str.
int TextEqual(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (a == Py_None || b == Py_None) return 0;
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

// 1 when equal, 0 when not, -1 with the exception set.
int FieldsEqual(CArgTextInfo* a, CArgTextInfo* b) {
  int r;
  if ((r = TextEqual(a->name, b->name)) <= 0) return r;
  if (a->pos_index != b->pos_index) return 0;
  if ((r = TextEqual(a->prefix, b->prefix)) <= 0) return r;
  if ((r = TextEqual(a->type_hint, b->type_hint)) <= 0) return r;
  if ((r = TextEqual(a->value, b->value)) <= 0) return r;
  if ((a->pos_only != 0) != (b->pos_only != 0) || (a->kw_only != 0) != (b->kw_only != 0)) return 0;
  if ((r = TextEqual(a->pre_walrus, b->pre_walrus)) <= 0) return r;
  return TextEqual(a->slice_value, b->slice_value);
}

PyObject* Info_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  if (!kit::ArgType(other, gArgTextInfoType, "other", true, kit::Match::Subclass)) return nullptr;
  int equal = other == Py_None ? 0 : FieldsEqual(AsInfo(self), AsInfo(other));
  if (equal < 0) return nullptr;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t Info_hash(PyObject* self) {
  CArgTextInfo* info = AsInfo(self);
  if (info->_hash_value == -1) info->_hash_value = info->vtab->_CalcHashValue(info);
  return info->_hash_value;
}

PyObject* Info_repr(PyObject* self) {
  CArgTextInfo* info = AsInfo(self);
  kit::Ref parts = kit::Ref::steal(PyList_New(0));
  if (!parts) return nullptr;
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

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;
constexpr const char* kFieldNames[] = {"name",     "pos_index", "prefix",     "type_hint", "value",
                                       "pos_only", "kw_only",   "pre_walrus", "slice_value"};

PyObject* M_InitWith(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<9> p{"InitWith",
                                {kFieldNames[0], kFieldNames[1], kFieldNames[2], kFieldNames[3], kFieldNames[4],
                                 kFieldNames[5], kFieldNames[6], kFieldNames[7], kFieldNames[8]},
                                0};
  std::array<PyObject*, 9> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  auto text = [&a](int i) { return a[i] ? a[i] : Py_None; };
  Py_ssize_t pos_index = -1;
  bool pos_only = false, kw_only = false;
  if ((a[1] && !kit::ToSsize(a[1], pos_index)) || (a[5] && !kit::ToBool(a[5], pos_only)) ||
      (a[6] && !kit::ToBool(a[6], kw_only)))
    return nullptr;
  CArgTextInfo* info = AsInfo(self);
  if (info->vtab->InitWith(info, text(0), pos_index, text(2), text(3), text(4), pos_only, kw_only, text(7),
                           text(8)) < 0)
    return nullptr;
  return PyLong_FromLong(0);
}

PyObject* M_replace(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<9> p{"_replace",
                                {kFieldNames[0], kFieldNames[1], kFieldNames[2], kFieldNames[3], kFieldNames[4],
                                 kFieldNames[5], kFieldNames[6], kFieldNames[7], kFieldNames[8]},
                                0};
  std::array<PyObject*, 9> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  // The marker passed explicitly means "not given" too.
  for (PyObject*& arg : a) {
    if (arg == gNotGiven) arg = nullptr;
  }
  return Replace(AsInfo(self), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
}

PyObject* M_replace_pos_only(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_replace_pos_only", {"pos_only"}, 1};
  std::array<PyObject*, 1> a;
  bool pos_only;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToBool(a[0], pos_only)) return nullptr;
  return ReplacePosOnly(AsInfo(self), pos_only);
}

PyObject* M_replace_pos_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_replace_pos_index", {"pos_index"}, 1};
  std::array<PyObject*, 1> a;
  Py_ssize_t pos_index;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToSsize(a[0], pos_index)) return nullptr;
  return ReplacePosIndex(AsInfo(self), pos_index);
}

PyObject* M_ToDeclString(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("ToDeclString", nargs, kwnames)) return nullptr;
  return ToDeclString(AsInfo(self));
}

PyObject* Get_pos_only(PyObject* self, void*) { return PyBool_FromLong(AsInfo(self)->pos_only); }
PyObject* Get_kw_only(PyObject* self, void*) { return PyBool_FromLong(AsInfo(self)->kw_only); }

PyMethodDef kMethods[] = {
    {"InitWith", kit::CFunc(M_InitWith), kFast, nullptr},
    {"_replace", kit::CFunc(M_replace), kFast, nullptr},
    {"_replace_pos_only", kit::CFunc(M_replace_pos_only), kFast, nullptr},
    {"_replace_pos_index", kit::CFunc(M_replace_pos_index), kFast, nullptr},
    {"ToDeclString", kit::CFunc(M_ToDeclString), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kMembers[] = {
    {"name", Py_T_OBJECT_EX, offsetof(CArgTextInfo, name), Py_READONLY, nullptr},
    {"pos_index", Py_T_PYSSIZET, offsetof(CArgTextInfo, pos_index), Py_READONLY, nullptr},
    {"prefix", Py_T_OBJECT_EX, offsetof(CArgTextInfo, prefix), Py_READONLY, nullptr},
    {"type_hint", Py_T_OBJECT_EX, offsetof(CArgTextInfo, type_hint), Py_READONLY, nullptr},
    {"value", Py_T_OBJECT_EX, offsetof(CArgTextInfo, value), Py_READONLY, nullptr},
    {"pre_walrus", Py_T_OBJECT_EX, offsetof(CArgTextInfo, pre_walrus), Py_READONLY, nullptr},
    {"slice_value", Py_T_OBJECT_EX, offsetof(CArgTextInfo, slice_value), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kGetSet[] = {
    {"pos_only", Get_pos_only, nullptr, nullptr, nullptr},
    {"kw_only", Get_kw_only, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Info_new)},
    {Py_tp_init, reinterpret_cast<void*>(Info_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Info_dealloc)},
    {Py_tp_richcompare, reinterpret_cast<void*>(Info_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(Info_hash)},
    {Py_tp_repr, reinterpret_cast<void*>(Info_repr)},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

PyType_Spec kSpec = {"duderuro.srctools.CArgTextInfo", sizeof(CArgTextInfo), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kSlots};

}  // namespace

PyObject* NewArgTextInfo(PyObject* name, Py_ssize_t pos_index, PyObject* prefix, PyObject* type_hint,
                         PyObject* value, bool pos_only, bool kw_only, PyObject* pre_walrus, PyObject* slice_value) {
  kit::Ref info = kit::Ref::steal(Alloc(gArgTextInfoType));
  if (!info || InitWith(AsInfo(info.get()), name, pos_index, prefix, type_hint, value, pos_only, kw_only, pre_walrus,
                        slice_value) < 0)
    return nullptr;
  return info.release();
}

bool MakeArgTextInfoClass(PyObject* m) {
  gArgTextInfoType = kit::MakeClass(m, kSpec, nullptr, &kVTable);
  if (!gArgTextInfoType) return false;
  if (!gNotGiven) gNotGiven = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  return gNotGiven && PyModule_AddObjectRef(m, "_kNotGiven", gNotGiven) == 0;
}

}  // namespace srctools
