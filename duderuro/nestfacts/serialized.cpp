// _CSerializedRecord and _SerializedRecord: a record as bytes, for the store
// and the analysis database; and the serializer's conversions between
// records, serialized records and ten-item database tuples.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/nestfacts/bytes_core.h"
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = SerializedRecordObject;
using VT = SerializedRecordVTable;
using Ser = NestFactsSerializerObject;

// Released records of the class itself wait in the class's free list for
// the next _SerializedRecord (objects of subclasses are freed).
constexpr std::size_t kMaxFreeRecords = 2000;

void ReleaseFields(Self* self) {
  for (PyObject** f :
       {&self->key, &self->serialized_data, &self->class_ibytes, &self->import_ibytes, &self->scopes_seen}) {
    Py_CLEAR(*f);
  }
}

// --- The record's operations ---------------------------------------------------------------------

int IsEquivalentImpl(Self* self, PyObject* other) {
  if (other == Py_None) return kInfoChanged;
  if (!kit::ExpectType(other, gSerializedRecordType, false, kit::Match::Subclass)) return -1;
  auto* o = reinterpret_cast<Self*>(other);
  int same_key, same_data;
  if ((same_key = kit::Equal(self->key, o->key)) < 0) return -1;
  if (same_key && (same_data = kit::Equal(self->serialized_data, o->serialized_data)) < 0) return -1;
  if (!same_key || !same_data) return kInfoChanged;
  return self->incomplete == o->incomplete ? kNoChange : kIncompleteChanged;
}

int IsTransientImpl(Self* self) {
  if (!ValidOnDiskMtime(self->disk_mtime, false)) return 1;
  if (self->scopes_seen == Py_None) return 0;
  if (const int seen = SeenTimesTransient(self->scopes_seen); seen != kSeenTimesOther) return seen;
  Ref values = Ref::steal(PyObject_CallMethod(self->scopes_seen, "values", nullptr));
  Ref it = values ? Ref::steal(PyObject_GetIter(values.get())) : Ref();
  if (!it) return -1;
  while (Ref v = Ref::steal(PyIter_Next(it.get()))) {
    const double t = PyFloat_AsDouble(v.get());
    if (t == -1.0 && PyErr_Occurred()) return -1;
    if (!ValidOnDiskMtime(t, false)) return 1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// The parts of `ibytes` split at ";" outside brackets and strings.
PyObject* SplitInfos(PyObject* ibytes) {
  Ref sep = Ref::steal(PyBytes_FromStringAndSize(";", 1));
  return sep ? gNamefacts.api.NonNestedSplit(ibytes, sep.get(), nullptr) : nullptr;
}

char KindOf(PyObject* part) { return PyBytes_Check(part) ? namefacts::GetInfoBytesKind(PyBytes_AS_STRING(part)) : '!'; }

// The kind of a part of bytes without a NUL, as KindOf gives it.
char KindOf(std::string_view part) { return part.size() >= 2 && part[0] == ':' ? part[1] : '!'; }

// Whether `o` is exact bytes without a NUL, whose parts ForEachPart reads.
bool IsPlainBytes(PyObject* o, std::string_view& text) {
  if (!PyBytes_CheckExact(o)) return false;
  text = kit::BytesView(o);
  return text.find('\0') == std::string_view::npos;
}

// Calls take(part) for each part that NonNestedSplit cuts out of `text`
// (bytes without a NUL) at ";" outside brackets and literals, read in place
// with the same search: no part object is made. False with an error set when
// the search fails.
template <class Take>
bool ForEachPart(std::string_view text, Take&& take) {
  const auto size = static_cast<Py_ssize_t>(text.size());
  if (size == 0) {
    take(text);
    return true;
  }
  quickpath::tNonNestedStruct search;
  if (quickpath::InitNonNestedStruct(&search, text.data(), ";", 1, 0, size) < 0) return false;
  Py_ssize_t current = 0;
  for (;;) {
    const Py_ssize_t at = gQuickpath.FindNextNonNestedStruct(&search);
    if (at == -2) return false;
    if (at == -1) break;
    take(text.substr(static_cast<std::size_t>(current), static_cast<std::size_t>(at - current)));
    current = at + 1;
  }
  if (current < size) take(text.substr(static_cast<std::size_t>(current)));
  return true;
}

int DbgValidateImpl(Self* self, const FlagOption* opt) {
  const bool print_errors = kit::OptionalOr<0>(opt, true);
  const Py_ssize_t n = PyObject_Length(self->class_ibytes);
  if (n < 0) return -1;
  if (n == 0) return 1;
  // Every part that is not a class info is reported.
  int result = 1;
  const auto check = [&](char kind) {
    if (kind == 'c') return true;
    result = 0;
    if (!print_errors) return true;
    Ref key = Ref::steal(PyObject_Repr(self->key));
    Ref cls = key ? Ref::steal(PyObject_Repr(self->class_ibytes)) : Ref();
    if (!cls) return false;
    PySys_FormatStdout("Failure in DbgValidate(): self.key=%U\n", key.get());
    PySys_FormatStdout("  Non-class: self.class_ibytes=%U\n", cls.get());
    return true;
  };
  std::string_view text;
  if (IsPlainBytes(self->class_ibytes, text)) {
    bool ok = true;
    if (!ForEachPart(text, [&](std::string_view part) { ok = ok && check(KindOf(part)); })) return -1;
    return ok ? result : -1;
  }
  Ref parts = Ref::steal(SplitInfos(self->class_ibytes));
  if (!parts) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    if (!check(KindOf(PyList_GET_ITEM(parts.get(), i)))) return -1;
  }
  return result;
}

using IsEquivalentOp = kit::Doc<kit::TypedParam<kit::Op<"IsEquivalent", &VT::IsEquivalent, IsEquivalentImpl, "other">,
                                                0, &gSerializedRecordType, true>,
                                "kNoChange, kInfoChanged or kIncompleteChanged against other.">;
struct IsTransientOp : kit::Op<"IsTransient", &VT::IsTransient, IsTransientImpl> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Whether the record must stay out of the analysis database.";
};
struct DbgValidateOp : kit::Op<"DbgValidate", &VT::DbgValidate, DbgValidateImpl, "print_errors=True"> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Whether every class info of class_ibytes is of class kind.";
};
// Table calls reach the implementations; Python subclasses do not replace them.
using RecordOps = kit::Operations<kit::NoLookup<>, IsEquivalentOp, IsTransientOp, DbgValidateOp>;

VT gVTable{};

using RecordFields = kit::Fields<Self,  //
                                 kit::Field<"key", &Self::key, kit::kReadOnly>,
                                 kit::Field<"serialized_data", &Self::serialized_data, kit::kReadOnly>,
                                 kit::Field<"class_ibytes", &Self::class_ibytes, kit::kReadOnly>,
                                 kit::Field<"import_ibytes", &Self::import_ibytes, kit::kReadOnly>,
                                 kit::Field<"scopes_seen", &Self::scopes_seen, kit::kReadOnly>,
                                 kit::Field<"incomplete", &Self::incomplete, kit::kReadOnly>,
                                 kit::Field<"to_write", &Self::to_write, kit::kReadOnly>,
                                 kit::Field<"disk_mtime", &Self::disk_mtime, kit::kReadOnly>>;
using Record = kit::Class<Self, RecordFields>;

// --- _SerializedRecord ------------------------------------------------------------------------------

bool CheckOrNone(PyObject* v, PyTypeObject* type) { return kit::ExpectType(v, type, true, kit::Match::Subclass); }

PyObject* SerializedRecordFunction(PyObject* key, PyObject* data, PyObject* classes, PyObject* imports,
                                   PyObject* scopes_seen, bool incomplete, bool modified, double disk_mtime) {
  return NewSerializedRecord(key, data, classes, imports, scopes_seen, incomplete, modified, disk_mtime);
}

PyMethodDef kFunctions[] = {
    kit::Def<"_SerializedRecord", SerializedRecordFunction, "key", "serialized_data", "class_ibytes", "import_ibytes",
             "scopes_seen", "incomplete", "modified",
             "disk_mtime">::Function("A new _CSerializedRecord; modified becomes to_write."),
    kit::kEnd,
};

// --- The serializer's conversions -------------------------------------------------------------------

// The tuple of a key's five parts, read as attributes, then the other five items.
PyObject* DatabaseTuple(PyObject* key, PyObject* scopes_seen, PyObject* classes, PyObject* imports, PyObject* data) {
  Ref out = Ref::steal(PyTuple_New(10));
  if (!out) return nullptr;
  if (Py_IS_TYPE(key, gKeyType)) {
    // A key of the class itself: its attributes are its fields.
    const NestFactsKeyObject* k = AsKey(key);
    PyObject* parts[] = {k->for_loc, k->for_scope, k->scan_name, k->scanned_loc, k->scanned_scope};
    for (Py_ssize_t i = 0; i < 5; ++i) PyTuple_SET_ITEM(out.get(), i, Py_NewRef(parts[i]));
  } else {
    static const char* const kParts[] = {"for_loc", "for_scope", "scan_name", "scanned_loc", "scanned_scope"};
    for (Py_ssize_t i = 0; i < 5; ++i) {
      PyObject* part = PyObject_GetAttrString(key, kParts[i]);
      if (!part) return nullptr;
      PyTuple_SET_ITEM(out.get(), i, part);
    }
  }
  PyObject* rest[] = {scopes_seen, classes, imports, data};
  for (Py_ssize_t i = 0; i < 4; ++i) PyTuple_SET_ITEM(out.get(), 5 + i, Py_NewRef(rest[i]));
  PyObject* minus_one = PyLong_FromLong(-1);
  if (!minus_one) return nullptr;
  PyTuple_SET_ITEM(out.get(), 9, minus_one);
  return out.release();
}

}  // namespace

PyObject* CreateDatabaseRecordImpl(Ser*, PyObject* key, PyObject* scopes_seen, PyObject* classes, PyObject* imports,
                                   PyObject* data) {
  return DatabaseTuple(key, scopes_seen, classes, imports, data);
}

namespace {

// StrInStr: `sub` in `whole`, each taken up to its first NUL.
int StrInStr(std::string_view sub, PyObject* whole) {
  if (!PyBytes_Check(whole)) {
    PyErr_SetString(PyExc_TypeError, "Both sub and whole must be strings");
    return -1;
  }
  std::string_view w(PyBytes_AS_STRING(whole), std::strlen(PyBytes_AS_STRING(whole)));
  return w.find(sub) != std::string_view::npos;
}

// The parts taken so far, joined by ";" as they come.
struct JoinedParts {
  std::string text;
  bool any = false;

  void Add(std::string_view part) {
    if (any) text.push_back(';');
    text.append(part);
    any = true;
  }
  void Add(PyObject* part) { Add(kit::BytesView(part)); }
  PyObject* Bytes() const { return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())); }
};

// Adds the parts of `value` of one of the `kinds` to `into`.
bool AppendPartsOfKind(PyObject* value, const char* kinds, JoinedParts& into) {
  Ref parts = Ref::steal(SplitInfos(value));
  if (!parts) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* part = PyList_GET_ITEM(parts.get(), i);
    if (!std::strchr(kinds, KindOf(part)) || KindOf(part) == '\0') continue;
    into.Add(part);
  }
  return true;
}

// The prefixes a value of type equivalents holds: class (":c"), import
// (":p" or ":f"); and whether its bytes hold a NUL.
struct Prefixes {
  bool classes = false;
  bool imports = false;
  bool nul = false;
};

// The prefixes and NULs of bytes, found in one pass: 16 bytes at a time
// while the byte after them is in the text, then the rest copied after zero
// bytes (which count as NULs only within the text).
Prefixes PrefixesIn(std::string_view text) {
  Prefixes found;
  const auto scan = [&found](const char* p, std::uint32_t in_text) {
    for (std::uint32_t colons = core::MatchMask16(p, ':') & in_text; colons; colons &= colons - 1) {
      const char kind = p[std::countr_zero(colons) + 1];
      found.classes |= kind == 'c';
      found.imports |= kind == 'p' || kind == 'f';
    }
    found.nul |= (core::MatchMask16(p, '\0') & in_text) != 0;
  };
  const std::size_t n = text.size();
  std::size_t at = 0;
  for (; at + 17 <= n; at += 16) scan(text.data() + at, 0xFFFF);
  char rest[17] = {};
  core::CopyBytes(rest, text.substr(at));
  scan(rest, (1u << (n - at)) - 1);
  return found;
}

// Appends the class parts and the import parts of one value. A value
// without a NUL is split once for both; one holding a NUL is searched only
// up to it, as StrInStr searches.
bool AppendClassesAndImports(PyObject* value, JoinedParts& classes, JoinedParts& imports) {
  if (!PyBytes_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "Both sub and whole must be strings");
    return false;
  }
  const std::string_view text(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value));
  const Prefixes found = PrefixesIn(text);
  if (found.nul) {
    const int has_class = StrInStr(":c", value);
    if (has_class < 0 || (has_class && !AppendPartsOfKind(value, "c", classes))) return false;
    int has_import = StrInStr(":p", value);
    if (has_import == 0) has_import = StrInStr(":f", value);
    return has_import >= 0 && (!has_import || AppendPartsOfKind(value, "pf", imports));
  }
  if (!found.classes && !found.imports) return true;
  return ForEachPart(text, [&](std::string_view part) {
    const char kind = KindOf(part);
    JoinedParts* into = found.classes && kind == 'c'                    ? &classes
                        : found.imports && (kind == 'p' || kind == 'f') ? &imports
                                                                        : nullptr;
    if (into) into->Add(part);
  });
}

}  // namespace

bool ClassesAndImports::Add(std::string_view value) {
  const Prefixes found = PrefixesIn(value);
  if (found.nul) return false;
  if (!found.classes && !found.imports) return true;
  return ForEachPart(value, [&](std::string_view part) {
    const char kind = KindOf(part);
    const bool is_class = found.classes && kind == 'c';
    if (!is_class && !(found.imports && (kind == 'p' || kind == 'f'))) return;
    std::string& into = is_class ? classes_ : imports_;
    bool& any = is_class ? any_classes_ : any_imports_;
    if (any) into.push_back(';');
    into.append(part);
    any = true;
  });
}

bool ClassesAndImports::Bytes(Ref& classes, Ref& imports) const {
  classes = Ref::steal(PyBytes_FromStringAndSize(classes_.data(), static_cast<Py_ssize_t>(classes_.size())));
  imports = classes ? Ref::steal(PyBytes_FromStringAndSize(imports_.data(), static_cast<Py_ssize_t>(imports_.size())))
                    : Ref();
  return static_cast<bool>(imports);
}

PyObject* ClassesAndImports::Pair() const {
  Ref c, i;
  return Bytes(c, i) ? PyTuple_Pack(2, c.get(), i.get()) : nullptr;
}

PyObject* ExtractClassesAndImportsImpl(Ser*, PyObject* info) {
  if (!kit::ExpectType(info, gNestFactsType, false, kit::Match::Subclass)) return nullptr;
  NestFactsObject* r = AsNestFacts(info);
  const int differ = PyObject_RichCompareBool(r->for_scope, r->scanned_scope, Py_NE);
  if (differ < 0) return nullptr;
  // The parts a stepped write of the record's bytes found already.
  if (!differ) {
    if (PyObject* found = TakeSteppedClassesAndImports(info, r->_serialized_data)) return found;
    if (PyErr_Occurred()) return nullptr;
  }
  JoinedParts classes, imports;
  if (!differ && PyDict_CheckExact(r->type_equivs)) {
    // An exact dict is walked in place: reading a value's parts runs no code
    // that could change it.
    Ref equivs = Ref::borrow(r->type_equivs);
    Py_ssize_t pos = 0;
    PyObject *name, *value;
    while (PyDict_Next(equivs.get(), &pos, &name, &value)) {
      Ref held = Ref::borrow(value);
      if (!AppendClassesAndImports(held.get(), classes, imports)) return nullptr;
    }
  } else if (!differ) {
    Ref values = Ref::steal(PyObject_CallMethod(r->type_equivs, "values", nullptr));
    Ref it = values ? Ref::steal(PyObject_GetIter(values.get())) : Ref();
    if (!it) return nullptr;
    while (Ref v = Ref::steal(PyIter_Next(it.get()))) {
      if (!AppendClassesAndImports(v.get(), classes, imports)) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
  }
  Ref c = Ref::steal(classes.Bytes());
  Ref i = c ? Ref::steal(imports.Bytes()) : Ref();
  return i ? PyTuple_Pack(2, c.get(), i.get()) : nullptr;
}

namespace {

// Whether the record describes the scope its scan scanned, known without
// running code: both scope names are exact str.
bool SameScopeOfStrs(NestFactsObject* r) {
  return PyUnicode_CheckExact(r->for_scope) && PyUnicode_CheckExact(r->scanned_scope) &&
         PyUnicode_Compare(r->for_scope, r->scanned_scope) == 0;
}

// The record bytes (GetSerializedData) and then the class and import bytes
// (the table's _ExtractClassesAndImports) of a record. Bytes not written yet
// are written with the parts gathered on the way, when that gives what the
// extraction would: the record describes its scanned scope, and nothing runs
// between the write and the extraction that could change the record.
bool BytesAndParts(Ser* self, NestFactsObject* r, Ref& data, Ref& classes, Ref& imports) {
  if (r->_serialized_data == Py_None && SameScopeOfStrs(r)) {
    data = Ref::steal(WriteNestFactsWithParts(self, reinterpret_cast<PyObject*>(r), classes, imports));
    if (!data) return false;
    kit::Assign(r->_serialized_data, Py_NewRef(data.get()));
    if (classes) return true;
  } else {
    data = Ref::steal(SerializedDataOf(r, reinterpret_cast<PyObject*>(self)));
    if (!data) return false;
  }
  Ref pair = Ref::steal(self->vtab->ExtractClassesAndImports(self, reinterpret_cast<PyObject*>(r)));
  if (!pair) return false;
  classes = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0));
  imports = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 1));
  return true;
}

}  // namespace

PyObject* DatabaseRecordForInfoImpl(Ser* self, PyObject* info) {
  if (!kit::ExpectType(info, gNestFactsType, false, kit::Match::Subclass)) return nullptr;
  NestFactsObject* r = AsNestFacts(info);
  Ref data, classes, imports;
  if (!BytesAndParts(self, r, data, classes, imports)) return nullptr;
  return self->vtab->CreateDatabaseRecord(self, r->key, r->scope_seen_dict, classes.get(), imports.get(), data.get());
}

PyObject* DatabaseTupleForSerializedRecordImpl(Ser*, PyObject* record) {
  if (Py_IS_TYPE(record, gSerializedRecordType)) {
    // A record of the class itself: its attributes are its fields.
    const auto* r = reinterpret_cast<SerializedRecordObject*>(record);
    return DatabaseTuple(r->key, r->scopes_seen, r->class_ibytes, r->import_ibytes, r->serialized_data);
  }
  Ref key = Ref::steal(PyObject_GetAttrString(record, "key"));
  if (!key) return nullptr;
  Ref items[4];
  static const char* const kNames[] = {"scopes_seen", "class_ibytes", "import_ibytes", "serialized_data"};
  for (int i = 0; i < 4; ++i) {
    if (!(items[i] = Ref::steal(PyObject_GetAttrString(record, kNames[i])))) return nullptr;
  }
  return DatabaseTuple(key.get(), items[0].get(), items[1].get(), items[2].get(), items[3].get());
}

PyObject* SerializedRecordForInfoImpl(Ser* self, PyObject* info) {
  if (!kit::ExpectType(info, gNestFactsType, false, kit::Match::Subclass)) return nullptr;
  NestFactsObject* r = AsNestFacts(info);
  Ref data, classes, imports;
  if (!BytesAndParts(self, r, data, classes, imports)) return nullptr;
  const double mtime = PyFloat_AsDouble(r->disk_mtime);
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  Ref record = Ref::steal(NewSerializedRecord(r->key, data.get(), classes.get(), imports.get(), r->scope_seen_dict,
                                              r->incomplete, true, mtime));
  if (!record) return nullptr;
  if (Checks()) {
    auto* s = reinterpret_cast<Self*>(record.get());
    const int valid = s->vtab->DbgValidate(s, nullptr);
    if (valid < 0 || !kit::Check(valid == 1)) return nullptr;
  }
  return record.release();
}

// The key of the five key parts of a database tuple, its texts checked.
Ref KeyOfParts(PyObject* const* k) {
  for (PyObject* text : {k[1], k[2], k[4]}) {
    if (!kit::ExpectType(text, &PyUnicode_Type, true, kit::Match::Subclass)) return {};
  }
  return Ref::steal(NestFactsKey(k[0], k[1], k[2], k[3], k[4]));
}

PyObject* SerializedRecordForDatabaseTupleImpl(Ser*, PyObject* db_tuple, double disk_mtime) {
  // An exact tuple of ten items: its items read in place (its slices and
  // items hold the same objects and run no code).
  if (PyTuple_CheckExact(db_tuple) && PyTuple_GET_SIZE(db_tuple) == 10) {
    PyObject* const* items = &PyTuple_GET_ITEM(db_tuple, 0);
    Ref key = KeyOfParts(items);
    return key ? NewSerializedRecord(key.get(), items[8], items[6], items[7], items[5], false, false, disk_mtime)
               : nullptr;
  }
  Ref head = Ref::steal(PySequence_GetSlice(db_tuple, 0, 5));
  Ref head_items = head ? Ref::steal(PySequence_Fast(head.get(), "the key items")) : Ref();
  if (!head_items) return nullptr;
  if (PySequence_Fast_GET_SIZE(head_items.get()) != 5) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 5, got %zd)",
                 PySequence_Fast_GET_SIZE(head_items.get()));
    return nullptr;
  }
  Ref key = KeyOfParts(PySequence_Fast_ITEMS(head_items.get()));
  Ref data = key ? Ref::steal(PySequence_GetItem(db_tuple, 8)) : Ref();
  Ref middle = data ? Ref::steal(PySequence_GetSlice(db_tuple, 6, 8)) : Ref();
  Ref middle_items = middle ? Ref::steal(PySequence_Fast(middle.get(), "the info items")) : Ref();
  if (!middle_items) return nullptr;
  if (PySequence_Fast_GET_SIZE(middle_items.get()) != 2) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)",
                 PySequence_Fast_GET_SIZE(middle_items.get()));
    return nullptr;
  }
  Ref scopes_seen = Ref::steal(PySequence_GetItem(db_tuple, 5));
  if (!scopes_seen) return nullptr;
  PyObject** ci = PySequence_Fast_ITEMS(middle_items.get());
  return NewSerializedRecord(key.get(), data.get(), ci[0], ci[1], scopes_seen.get(), false, false, disk_mtime);
}

PyObject* NewSerializedRecord(PyObject* key, PyObject* serialized_data, PyObject* class_ibytes, PyObject* import_ibytes,
                              PyObject* scopes_seen, bool incomplete, bool modified, double disk_mtime) {
  if (!CheckOrNone(key, gKeyType) || !CheckOrNone(serialized_data, &PyBytes_Type) ||
      !CheckOrNone(class_ibytes, &PyBytes_Type) || !CheckOrNone(import_ibytes, &PyBytes_Type) ||
      !CheckOrNone(scopes_seen, &PyDict_Type))
    return nullptr;
  static PyObject* const no_args = PyTuple_New(0);
  if (!no_args) return nullptr;
  auto* self = reinterpret_cast<Self*>(gSerializedRecordType->tp_new(gSerializedRecordType, no_args, nullptr));
  if (!self) return nullptr;
  ReleaseFields(self);
  self->key = Py_NewRef(key);
  self->serialized_data = Py_NewRef(serialized_data);
  self->class_ibytes = Py_NewRef(class_ibytes);
  self->import_ibytes = Py_NewRef(import_ibytes);
  self->scopes_seen = Py_NewRef(scopes_seen);
  self->incomplete = incomplete;
  self->to_write = modified;
  self->disk_mtime = disk_mtime;
  return reinterpret_cast<PyObject*>(self);
}

bool MakeSerializedRecordClass(PyObject* m) {
  RecordOps::Fill(gVTable);
  if (!Record::Make(m, {.name = "duderuro.nestfacts._CSerializedRecord",
                        .flags = Py_TPFLAGS_BASETYPE,
                        .methods = RecordOps::Methods(),
                        .vtable = &gVTable,
                        .free_list = kMaxFreeRecords}))
    return false;
  gSerializedRecordType = Record::type;
  return true;
}

bool AddRecordFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestfacts
