// CNestFacts: the record of one scope from one scan: its names' info bytes
// and domains, instance attributes, flags, scope kind, the scopes it
// depended on, its cached record bytes, and its comparison and transience.

#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = NestFactsObject;

// The dict of a name operation: the instance one or the plain one.
PyObject*& NameDict(Self* self, bool inst) { return inst ? self->inst_type_equivs : self->type_equivs; }
// Returns the field itself by reference, as NameDict does, so callers see whatever is stored there
// now. Construct leaves both domain fields None until something assigns a dict.
PyObject*& DomainDict(Self* self, bool inst) { return inst ? self->_inst_domains : self->_domains; }

// AsStr(name): the key of the name dictionaries.
PyObject* NameKey(PyObject* name) { return textkit::gApi.AsStr(name, nullptr); }

// --- Name reads --------------------------------------------------------------------------

PyObject* GetInfoBytesImpl(Self* self, PyObject* name, const InfoBytesOptions* opt) {
  PyObject* dflt = kit::OptionalOr<0>(opt, Py_None);
  const bool inst = kit::OptionalOr<1>(opt, false);
  // The name is converted before any dict is looked at, so a name that cannot be converted fails
  // even when the default would have been the answer.
  Ref key = Ref::steal(NameKey(name));
  if (!key) return nullptr;
  PyObject* d = NameDict(self, inst);
  Ref v;
  // inst_type_equivs starts as None, so an instance read on a record without instance attributes
  // answers the default. A plain read with type_equivs set to None gets no such treatment and ends
  // in the AttributeError of the last branch.
  if (inst && d == Py_None) {
    v = Ref::borrow(dflt);
  } else if (PyDict_Check(d)) {
    PyObject* found = PyDict_GetItemWithError(d, key.get());
    // A null result means either a missing key or a failed lookup, for example an error in hashing
    // or comparing. Only the pending exception tells them apart.
    if (!found && PyErr_Occurred()) return nullptr;
    v = Ref::borrow(found ? found : dflt);
  } else {
    v = Ref::steal(PyObject_CallMethod(d, "get", "OO", key.get(), dflt));  // None has no get
    if (!v) return nullptr;
  }
  // The check covers the default as well as stored values: a default that is neither None nor
  // bytes raises when it is the value about to be returned.
  if (v.get() != Py_None && !kit::ExpectType(v.get(), &PyBytes_Type, false, kit::Match::Subclass)) return nullptr;
  return v.release();
}

// The entry split at every ";" into str parts; None for no entry.
PyObject* DomainSeq(PyObject* d, PyObject* symbol) {
  // With no dict the answer is None before the symbol is converted, so an unusable symbol raises
  // nothing here.
  if (d == Py_None) Py_RETURN_NONE;
  Ref key = Ref::steal(NameKey(symbol));
  if (!key) return nullptr;
  Ref entry = Ref::steal(PyObject_CallMethod(d, "get", "O", key.get()));
  if (!entry) return nullptr;
  if (entry.get() == Py_None) Py_RETURN_NONE;
  if (!kit::ExpectType(entry.get(), &PyBytes_Type, false, kit::Match::Subclass)) return nullptr;
  // The separator matches the one SetDomainSeq joins with. An entry b"a;b" gives ["a", "b"], b"a;"
  // gives ["a", ""], and an empty entry gives one empty text, not an empty list.
  Ref sep = Ref::steal(PyBytes_FromStringAndSize(";", 1));
  Ref parts = sep ? Ref::steal(PyObject_CallMethod(entry.get(), "split", "O", sep.get())) : Ref();
  if (!parts) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(parts.get());
  Ref out = Ref::steal(PyList_New(n));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* s = textkit::gApi.AsStr(PyList_GET_ITEM(parts.get(), i), nullptr);
    if (!s) return nullptr;
    // PyList_SET_ITEM takes over the reference to s. If a later conversion fails, the slots still
    // null are skipped when the list is freed.
    PyList_SET_ITEM(out.get(), i, s);
  }
  return out.release();
}

PyObject* GetDomainSeqImpl(Self* self, PyObject* symbol) { return DomainSeq(self->_domains, symbol); }
PyObject* GetInstDomainSeqImpl(Self* self, PyObject* symbol) { return DomainSeq(self->_inst_domains, symbol); }

// Answers 1 for hidden, 0 for visible and -1 with an exception set. Without from_import_star
// nothing is hidden. With it, import_all_set decides alone when present, so "_x" is visible if the
// set lists it and "x" is hidden if it does not.
int IsNameFilteredOutImpl(Self* self, PyObject* name) {
  Ref key = Ref::steal(NameKey(name));
  if (!key) return -1;
  if (!self->from_import_star) return 0;
  if (self->import_all_set == Py_None) {
    // With no explicit set, a leading underscore hides the name. The type and length tests must
    // come before the character read, and they leave an empty name visible.
    return PyUnicode_Check(key.get()) && PyUnicode_GET_LENGTH(key.get()) > 0 &&
           PyUnicode_READ_CHAR(key.get(), 0) == '_';
  }
  const int in = PySequence_Contains(self->import_all_set, key.get());
  // Membership means visible, so the result is inverted; -1 is passed on first, because !(-1)
  // would turn an error into 0.
  return in < 0 ? -1 : !in;
}

// --- Comparison and transience ------------------------------------------------------------

// The change code against any object with the compared attributes.
int IsEquivalentImpl(Self* self, PyObject* other) {
  // None stands for no earlier record, which counts as changed information and not as an error.
  if (other == Py_None) return kInfoChanged;
  // Modification times, scopes seen and merged keys are not in this list, so a rescan that differs
  // only in those still reports kNoChange. A new field that should count as a change has to be
  // added here.
  const std::pair<const char*, PyObject*> compared[] = {
      {"key", self->key},
      {"type_equivs", self->type_equivs},
      {"inst_type_equivs", self->inst_type_equivs},
      {"_domains", self->_domains},
      {"_inst_domains", self->_inst_domains},
  };
  for (const auto& [name, mine] : compared) {
    Ref theirs = Ref::steal(PyObject_GetAttrString(other, name));
    if (!theirs) return -1;
    // PyObject_RichCompareBool treats identical objects as equal without calling their comparison,
    // so dicts shared by two records cost nothing here.
    const int eq = PyObject_RichCompareBool(mine, theirs.get(), Py_EQ);
    if (eq < 0) return -1;
    if (!eq) return kInfoChanged;
  }
  Ref incomplete = Ref::steal(PyObject_GetAttrString(other, "incomplete"));
  const int theirs = incomplete ? PyObject_IsTrue(incomplete.get()) : -1;
  if (theirs < 0) return -1;
  // The flag is compared last, once all the contents are equal. A record that differs in both
  // contents and completeness therefore reports kInfoChanged, not kIncompleteChanged.
  return (theirs != 0) != self->incomplete ? kIncompleteChanged : kNoChange;
}

// A time as a double: TypeError for what is not a number.
bool TimeOf(PyObject* value, double& out) {
  if (!PyFloat_Check(value) && !PyLong_Check(value) && !PyNumber_Check(value)) {
    PyErr_Format(PyExc_TypeError, "must be real number, not %.200s", Py_TYPE(value)->tp_name);
    return false;
  }
  out = PyFloat_AsDouble(value);
  // -1.0 is also a possible time, so it counts as a failure only while an exception is pending.
  return !(out == -1.0 && PyErr_Occurred());
}

// 1 when a record with these times must stay out of the database, 0 when
// not, -1 on error.
int TransientTimes(PyObject* disk_mtime, PyObject* scopes_seen) {
  double t;
  if (!TimeOf(disk_mtime, t)) return -1;
  // The record's own time is tested first: if it is not valid the answer is 1, and the scopes seen
  // are not examined.
  if (!ValidOnDiskMtime(t, false)) return 1;
  if (scopes_seen == Py_None) return 0;
  // An exact dict of exact floats is settled here. kSeenTimesOther means the quick walk could not
  // decide, and the general loop below, which accepts other mappings and number types, starts from
  // the beginning.
  if (const int seen = SeenTimesTransient(scopes_seen); seen != kSeenTimesOther) return seen;
  Ref values = Ref::steal(PyObject_CallMethod(scopes_seen, "values", nullptr));
  Ref it = values ? Ref::steal(PyObject_GetIter(values.get())) : Ref();
  if (!it) return -1;
  while (Ref v = Ref::steal(PyIter_Next(it.get()))) {
    if (!TimeOf(v.get(), t)) return -1;
    if (!ValidOnDiskMtime(t, false)) return 1;
  }
  // PyIter_Next returns null both at the end and on failure, so the pending exception decides
  // between 0 and -1.
  return PyErr_Occurred() ? -1 : 0;
}

PyObject* FinishedBuildingImpl(Self*) { Py_RETURN_NONE; }

// --- The table ----------------------------------------------------------------------------

NestFactsVTable gVTable{};

// --- Construction -----------------------------------------------------------------------------

// IsInstanceScope of a str scope name: it ends with ":" or starts with ":i".
bool IsInstanceScopeName(PyObject* name) {
  // The caller must pass a str, since the length and character macros do not check. The empty test
  // protects the read at n - 1. As examples, "C:" and ":i.C" qualify, ":" does so by its last
  // character, and ":f" does not.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
  if (n == 0) return false;
  if (PyUnicode_READ_CHAR(name, n - 1) == ':') return true;
  return n >= 2 && PyUnicode_READ_CHAR(name, 0) == ':' && PyUnicode_READ_CHAR(name, 1) == 'i';
}

// Scope kind from the scope name and the scope's own info bytes; 0 for none,
// -1 with an exception set.
int ScopeKind(PyObject* for_scope, PyObject* scope_ibytes) {
  // The order sets the precedence: a top-level module scope is 'M' whatever its info bytes say, an
  // instance scope name is 'i', and only the remaining scopes are judged by their info bytes.
  const int top = namefacts::IsTopLevelModuleScope(for_scope);
  if (top < 0) return -1;
  if (top) return 'M';
  if (IsInstanceScopeName(for_scope)) return 'i';
  // GetInfoBytesKind gets a bare char pointer without a length, so empty bytes are answered here.
  if (!PyBytes_Check(scope_ibytes) || PyBytes_GET_SIZE(scope_ibytes) == 0) return 0;
  const char kind = namefacts::GetInfoBytesKind(PyBytes_AS_STRING(scope_ibytes));
  return kind == 'c' || kind == 'd' || kind == 'm' || kind == 'U' ? kind : 0;
}

// Shared by __init__ and NewNestFacts. All checks and the one allocation come before the first
// assignment, so a failure leaves the fields as they were. Keep new steps that can fail above the
// first kit::Assign. Running it again on a used record resets the contents, including the cached
// record bytes.
bool Construct(Self* self, PyObject* key, PyObject* scope_ibytes, PyObject* disk_mtime, bool incomplete,
               bool does_not_exist) {
  if (!kit::Check(PyBytes_Check(scope_ibytes))) return false;
  if (key == Py_None) {
    Ref missing = Ref::steal(PyObject_GetAttrString(key, "for_loc"));  // None has no fields
    return false;
  }
  if (!kit::ExpectType(key, gKeyType, false, kit::Match::Subclass)) return false;
  NestFactsKeyObject* k = AsKey(key);
  for (PyObject* text : {k->for_scope, k->scanned_scope}) {
    if (!kit::ExpectType(text, &PyUnicode_Type, true, kit::Match::Subclass)) return false;
  }
  const int kind = ScopeKind(k->for_scope, scope_ibytes);
  if (kind < 0) return false;
  Ref names = Ref::steal(PyDict_New());
  if (!names) return false;
  kit::Assign(self->key, Py_NewRef(key));
  kit::Assign(self->loc, Py_NewRef(k->for_loc));
  kit::Assign(self->for_scope, Py_NewRef(k->for_scope));
  kit::Assign(self->scanned_loc, Py_NewRef(k->scanned_loc));
  kit::Assign(self->scanned_scope, Py_NewRef(k->scanned_scope));
  kit::Assign(self->disk_mtime, Py_NewRef(disk_mtime));
  // Only the plain name dict exists from the start. Storing an instance attribute or a domain
  // entry needs its dict assigned first, because item assignment on None raises TypeError.
  kit::Assign(self->type_equivs, names.release());
  for (PyObject** none :
       {&self->_domains, &self->inst_type_equivs, &self->_inst_domains, &self->specialized_cls_name,
        &self->scope_seen_dict, &self->_serialized_data, &self->_merged_info_list, &self->import_all_set}) {
    // Each field owns its own reference to None, so later assignments can release the old value
    // without a special case.
    kit::Assign(*none, Py_NewRef(Py_None));
  }
  self->does_not_exist = does_not_exist;
  self->incomplete = incomplete;
  kit::Assign(self->scope_ibytes, Py_NewRef(scope_ibytes));
  // The kind is 0 or an ASCII letter, so it fits a signed char.
  self->scope_kind = static_cast<signed char>(kind);
  // One empty frozenset serves all new records. It cannot change in place, so adding keys means
  // storing another set in this field.
  kit::Assign(self->merged_keys, Py_NewRef(gEmptyFrozenset));
  self->from_import_star = false;
  return true;
}

// Returns nothing, so a failure shows only through the exception Construct leaves set. An omitted
// does_not_exist counts as false.
void Init(Self* self, PyObject* key, PyObject* scope_ibytes, PyObject* disk_mtime, bool incomplete,
          kit::Opt<bool> does_not_exist) {
  Construct(self, key, scope_ibytes, disk_mtime, incomplete, does_not_exist.or_(false));
}

// --- Python-visible methods -----------------------------------------------------------------

void SetInfoBytes(Self* self, PyObject* name, PyObject* ibytes, kit::Opt<bool> inst) {
  // The value is stored without a type check; GetInfoBytes checks it when it is read. The cached
  // record bytes are not refreshed, so names have to be stored before GetSerializedData first
  // runs. Errors are left as the pending exception.
  Ref key = Ref::steal(NameKey(name));
  if (key) PyObject_SetItem(NameDict(self, inst.or_(false)), key.get(), ibytes);
}

// The sequence is copied into a list first, so that a one-pass iterable can be both checked and
// joined. [b"a", b"b"] is stored as b"a;b", which DomainSeq splits again; an item that itself
// contains ";" would come back as two.
void SetDomainSeq(Self* self, PyObject* name, PyObject* domain_seq, kit::Opt<bool> inst) {
  Ref items = Ref::steal(PySequence_List(domain_seq));
  if (!items) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    if (!kit::ExpectType(PyList_GET_ITEM(items.get(), i), &PyBytes_Type, false)) return;
  }
  Ref sep = Ref::steal(PyBytes_FromStringAndSize(";", 1));
  // Each step runs only if the one before succeeded, so the first failure's exception is left in
  // place and nothing is stored.
  Ref joined = sep ? Ref::steal(_PyBytes_Join(sep.get(), items.get())) : Ref();
  Ref key = joined ? Ref::steal(NameKey(name)) : Ref();
  if (key) PyObject_SetItem(DomainDict(self, inst.or_(false)), key.get(), joined.get());
}

// The record bytes, written once through `ser`.
PyObject* SerializedDataWith(Self* self, PyObject* ser_obj) {
  if (self->_serialized_data != Py_None) return Py_NewRef(self->_serialized_data);
  // Holds a reference of its own to the serializer, so it stays alive through the call even if
  // that call drops other references to it.
  Ref ser = Ref::borrow(ser_obj);
  Ref data;
  // A serializer of the known type or a subclass is called through its table, without a Python
  // attribute lookup. Other objects only need a WriteNestFacts method.
  if (PyObject_TypeCheck(ser.get(), gSerializerType)) {
    auto* s = reinterpret_cast<NestFactsSerializerObject*>(ser.get());
    data = Ref::steal(s->vtab->WriteNestFacts(s, reinterpret_cast<PyObject*>(self)));
  } else {
    data = Ref::steal(PyObject_CallMethod(ser.get(), "WriteNestFacts", "O", reinterpret_cast<PyObject*>(self)));
  }
  // The cache is filled only after this check, so a failed write or a result of the wrong type
  // leaves _serialized_data None and the next call tries again.
  if (!data || !kit::ExpectType(data.get(), &PyBytes_Type)) return nullptr;
  kit::Assign(self->_serialized_data, Py_NewRef(data.get()));
  return data.release();
}

// The record bytes, written once through the running info cache's serializer.
PyObject* GetSerializedData(Self* self) {
  // Tested here as well as in SerializedDataWith, so a record whose bytes already exist needs no
  // running serializer.
  if (self->_serialized_data != Py_None) return Py_NewRef(self->_serialized_data);
  Ref ser = Ref::steal(RunningSerializer());
  return ser ? SerializedDataWith(self, ser.get()) : nullptr;
}

kit::Truth IsTransient(Self* self) { return {TransientTimes(self->disk_mtime, self->scope_seen_dict)}; }

PyObject* Repr(PyObject* o) {
  Self* self = AsNestFacts(o);
  return PyUnicode_FromFormat("CNestFacts(%S, %R, %R, %S, %S)", self->loc, self->for_scope, self->scanned_scope,
                              self->disk_mtime, self->incomplete ? Py_True : Py_False);
}

// --- The collector ------------------------------------------------------------------------
//
// A record kept only for reading holds texts, numbers, bytes, its key,
// locations, immutable containers of those, and dicts nobody else holds whose
// entries are of those kinds: no cycle can pass through it, so it may stay
// out of the collector's lists. Whatever could hand out one of its dicts or
// store into it (any attribute access from Python, a merge into it) brings it
// back first, so a dict that later takes a container is seen through the
// record again.

// An untracked key, tuple or frozenset of the exact classes never changes.
bool FixedAndAcyclic(PyObject* field) {
  // Beyond the values HoldsNoCycle accepts, a key or frozenset passes only once it is itself out
  // of the collector's lists. UntrackRecord therefore has to untrack merged_keys before asking.
  if (HoldsNoCycle(field)) return true;
  const bool fixed = Py_IS_TYPE(field, gKeyType) || PyFrozenSet_CheckExact(field);
  return fixed && !PyObject_GC_IsTracked(field);
}

// A reference count of 1 means the record is the only holder. If someone else held the dict, they
// could store the record in it and form a cycle the collector could not find, since the record
// would be missing from its lists.
bool OwnAcyclicDict(PyObject* field) {
  return PyDict_CheckExact(field) && !PyObject_GC_IsTracked(field) && Py_REFCNT(field) == 1;
}

PyObject* GetAttr(PyObject* o, PyObject* name) {
  // Must come before the lookup, whose result may be one of the record's dicts, which the caller
  // can then fill with containers.
  RetrackRecord(o);
  return PyObject_GenericGetAttr(o, name);
}

int SetAttr(PyObject* o, PyObject* name, PyObject* value) {
  // The new value may be a dict that holds containers or is shared, so the conditions
  // UntrackRecord checked may no longer hold after the store.
  RetrackRecord(o);
  return PyObject_GenericSetAttr(o, name, value);
}

using Slots = NestFactsVTable;
// Written as a struct of its own because it replaces the conversions type as well as adding the
// doc text; its neighbours only need kit::Doc.
struct NameFilteredOutOp : kit::Op<"_IsNameFilteredOut", &Slots::IsNameFilteredOut, IsNameFilteredOutImpl, "name"> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Whether a star-import view hides the name.";
};
using RecordOps = kit::Operations<
    kit::ByClass<&gNestFactsType>,
    kit::Doc<kit::Op<"GetInfoBytes", &Slots::GetInfoBytes, GetInfoBytesImpl, "name", "default=None", "inst=False">,
             "The info bytes recorded for a name (of the instance with inst), or default.">,
    kit::Doc<kit::Op<"GetDomainSeq", &Slots::GetDomainSeq, GetDomainSeqImpl, "symbol">,
             "The domain entries of a name, or None.">,
    kit::Doc<kit::Op<"GetInstDomainSeq", &Slots::GetInstDomainSeq, GetInstDomainSeqImpl, "symbol">,
             "The domain entries of an instance attribute, or None.">,
    NameFilteredOutOp,
    kit::Doc<kit::Op<"IsEquivalent", &Slots::IsEquivalent, IsEquivalentImpl, "other">,
             "kNoChange, kInfoChanged or kIncompleteChanged against other.">,
    kit::Doc<kit::Op<"FinishedBuilding", &Slots::FinishedBuilding, FinishedBuildingImpl>, "Marks the record complete.">,
    kit::Doc<kit::Op<"Merge", &Slots::Merge, MergeImpl, "to_merge", "inst_only", "add_to_merge_list=True">,
             "Merges another record into this one.">,
    kit::TableSlot<&Slots::MergeTypeEquivs_, MergeTypeEquivsImpl>>;

// These methods have no slot in NestFactsVTable, unlike the operations above. MakeNestFactsClass
// passes them to RecordOps::Methods for the class's method list, and kit::kEnd has to stay the
// last entry.
PyMethodDef kOwnMethods[] = {
    kit::Def<"_SetInfoBytes", SetInfoBytes, "name", "ibytes", "inst">::Method("Stores the info bytes of a name."),
    kit::Def<"_SetDomainSeq", SetDomainSeq, "name", "domain_seq", "inst">::Method(
        "Stores the domain entries of a name, joined by ';'."),
    kit::Def<"GetSerializedData", GetSerializedData>::Method("The record bytes, written once."),
    kit::Def<"IsTransient", IsTransient>::Method("Whether the record must stay out of the analysis database."),
    kit::Def<"Copy", merging::Copy, "inst_only", "keep_key", "from_import_star", "import_all_set",
             "specialized_scope_name">::Method("A new record with this one's contents."),
    kit::Def<"MergeScopesSeen", merging::MergeScopesSeen, "scopes_seen">::Method(
        "Adds (location, scope name) -> modification time entries to scope_seen_dict."),
    kit::kEnd,
};

// Dictionaries may be replaced or deleted (None) from Python, with their class checked.
constexpr unsigned kWritable = kit::kVisited;
// Read-only applies to assignment from Python; the C++ code still replaces such fields, as
// SerializedDataWith does with _serialized_data. The flag and kind fields leave out kVisited
// because they hold no object.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;

using RecordFields = kit::Fields<
    Self,  //
    kit::Field<"key", &Self::key, kRead>, kit::Field<"loc", &Self::loc, kRead>,
    kit::Field<"for_scope", &Self::for_scope, kRead>, kit::Field<"disk_mtime", &Self::disk_mtime, kRead>,
    kit::Field<"scanned_loc", &Self::scanned_loc, kRead>, kit::Field<"scanned_scope", &Self::scanned_scope, kRead>,
    kit::Field<"type_equivs", &Self::type_equivs, kWritable, &PyDict_Type>,
    kit::Field<"_domains", &Self::_domains, kWritable, &PyDict_Type>,
    kit::Field<"inst_type_equivs", &Self::inst_type_equivs, kWritable, &PyDict_Type>,
    kit::Field<"_inst_domains", &Self::_inst_domains, kWritable, &PyDict_Type>,
    kit::Field<"does_not_exist", &Self::does_not_exist, kit::kReadOnly>,
    kit::Field<"incomplete", &Self::incomplete, kit::kReadOnly>,
    kit::Field<"specialized_cls_name", &Self::specialized_cls_name, kWritable, &PyUnicode_Type>,
    kit::Field<"scope_seen_dict", &Self::scope_seen_dict, kWritable, &PyDict_Type>,
    kit::Field<"_serialized_data", &Self::_serialized_data, kRead>,
    kit::Field<"_merged_info_list", &Self::_merged_info_list, kRead>,
    kit::Field<"scope_kind", &Self::scope_kind, kit::kReadOnly>, kit::Field<"scope_ibytes", &Self::scope_ibytes, kRead>,
    kit::Field<"merged_keys", &Self::merged_keys, kRead>,
    kit::Field<"from_import_star", &Self::from_import_star, kit::kReadOnly>,
    kit::Field<"import_all_set", &Self::import_all_set, kRead>>;
using Record = kit::Class<Self, RecordFields>;

// The two attribute slots put the retracking of GetAttr and SetAttr in front of attribute access
// from Python. C++ code that reads fields directly bypasses them and must call RetrackRecord
// itself before handing out a dict.
const PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {Py_tp_getattro, reinterpret_cast<void*>(GetAttr)},
    {Py_tp_setattro, reinterpret_cast<void*>(SetAttr)},
    {0, nullptr},
};

}  // namespace

// Answers 1 if some time is not valid, 0 if all are, and kSeenTimesOther when the argument is not
// an exact dict of exact floats. An empty dict gives 0. With exact types no Python code runs
// during the walk, so the dict cannot change under PyDict_Next.
int SeenTimesTransient(PyObject* scopes_seen) {
  if (!PyDict_CheckExact(scopes_seen)) return kSeenTimesOther;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  int transient = 0;
  while (PyDict_Next(scopes_seen, &pos, &key, &value)) {
    if (!PyFloat_CheckExact(value)) return kSeenTimesOther;
    // The walk goes on after an invalid time is found, because a later value that is not an exact
    // float still changes the answer to kSeenTimesOther.
    transient = transient || !ValidOnDiskMtime(PyFloat_AS_DOUBLE(value), false);
  }
  return transient;
}

int NestFactsIsTransient(PyObject* info) {
  // Only the exact class takes the direct route. A subclass may override IsTransient, so it and
  // other objects are asked through the method.
  if (!Py_IS_TYPE(info, gNestFactsType)) {
    Ref r = Ref::steal(PyObject_CallMethodNoArgs(info, kit::Interned<"IsTransient">()));
    return r ? PyObject_IsTrue(r.get()) : -1;
  }
  RetrackRecord(info);  // as the method's lookup on the record does
  return TransientTimes(AsNestFacts(info)->disk_mtime, AsNestFacts(info)->scope_seen_dict);
}

// Returns 1 if the record was taken out of the collector's lists, 0 if it stays as it was, and -1
// on error. Subclass instances are left alone, since they can carry attributes that are not
// examined here.
int UntrackRecord(PyObject* o) {
  if (!Py_IS_TYPE(o, gNestFactsType) || !PyObject_GC_IsTracked(o)) return 0;
  Self* r = AsNestFacts(o);
  // Has to run before the loop below, where FixedAndAcyclic rejects a frozenset that is still
  // tracked.
  if (PyFrozenSet_CheckExact(r->merged_keys) && UntrackAcyclic(r->merged_keys) < 0) return -1;
  for (PyObject* field :
       {r->key, r->loc, r->for_scope, r->disk_mtime, r->scanned_loc, r->scanned_scope, r->specialized_cls_name,
        r->_serialized_data, r->_merged_info_list, r->scope_ibytes, r->merged_keys, r->import_all_set}) {
    if (!FixedAndAcyclic(field)) return 0;
  }
  // These fields can change in place, so they face the stricter test of sole ownership. None is
  // accepted because a dict may not have been assigned yet.
  for (PyObject* field : {r->type_equivs, r->_domains, r->inst_type_equivs, r->_inst_domains, r->scope_seen_dict}) {
    if (field != Py_None && !OwnAcyclicDict(field)) return 0;
  }
  // Reached only when all fields passed. A new object field must be added to one of the two loops,
  // or a cycle through it could go uncollected.
  PyObject_GC_UnTrack(o);
  return 1;
}

PyObject* SerializedDataOf(NestFactsObject* info, PyObject* ser) { return SerializedDataWith(info, ser); }

// Builds a record from C++ without going through __init__ and its argument parsing. The caller
// owns the returned reference; null means an exception is set.
NestFactsObject* NewNestFacts(PyObject* key, PyObject* scope_ibytes, PyObject* disk_mtime, bool incomplete,
                              bool does_not_exist) {
  // The empty argument tuple is made on the first call and kept for the life of the process.
  static PyObject* const no_args = PyTuple_New(0);
  if (!no_args) return nullptr;
  Ref o = Ref::steal(gNestFactsType->tp_new(gNestFactsType, no_args, nullptr));
  // If Construct fails, o releases the new object on return, so no half-filled record reaches the
  // caller.
  if (!o || !Construct(AsNestFacts(o.get()), key, scope_ibytes, disk_mtime, incomplete, does_not_exist)) return nullptr;
  return AsNestFacts(o.release());
}

bool MakeNestFactsClass(PyObject* m) {
  // The table is filled before the class that points to it is made, so no record can exist with
  // empty slots.
  RecordOps::Fill(gVTable);
  if (!Record::Make(
          m,
          {.name = "duderuro.nestfacts.CNestFacts",
           .flags = Py_TPFLAGS_BASETYPE,
           .methods = RecordOps::Methods(kOwnMethods),
           .init =
               kit::Def<"__init__", Init, "key", "scope_ibytes", "disk_mtime", "incomplete", "does_not_exist">::Init(),
           .vtable = &gVTable,
           .slots = kSlots}))
    return false;
  // Set only once the class exists. NewNestFacts and the exact-class tests depend on this pointer,
  // so this function has to succeed before they are used.
  gNestFactsType = Record::type;
  return true;
}

}  // namespace nestfacts
