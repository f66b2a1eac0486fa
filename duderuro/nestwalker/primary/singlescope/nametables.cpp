// The name tables of a primary scan: equivalences by name (one bytes value,
// a set from the second on), the first body line that sets, reads or
// annotates each name, and the finalisation into the record's values.
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/nestwalker/primary/singlescope/singlescope.h"

namespace nestwalker::singlescope {

namespace {

// The view borrows the object's buffer: it is valid while the object lives, and the macros check
// no type, so the caller must know that this is bytes.
std::string_view View(PyObject* bytes) {
  return {PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

PyObject* BytesOf(const std::string& s) {
  return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The members of a set of infos, sorted bytewise and joined with ";".
bool JoinSorted(PyObject* set, std::string& out) {
  // The views point into the members, so the set must stay unchanged until out is built. Sorting
  // makes the text independent of hash order: a set of b"b" and b"a" gives "a;b".
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<std::size_t>(PySet_GET_SIZE(set)));
  Py_ssize_t pos = 0;
  PyObject* item = nullptr;
  Py_hash_t hash = 0;
  while (_PySet_NextEntry(set, &pos, &item, &hash)) {
    // Fails before out is cleared, so the caller's text is untouched on this path.
    if (!kit::ExpectType(item, &PyBytes_Type, false)) return false;
    parts.push_back(View(item));
  }
  std::sort(parts.begin(), parts.end());
  out.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ';';
    out += parts[i];
  }
  return true;
}

// Appends ";" + prefix + the first-use value of `name` in `table` to `out`
// and removes it there; false with an error, `applied` set when it did.
bool TakeFirstUse(PyObject* table, PyObject* name, PyObject* prefix, std::string& out, bool& applied) {
  // None stands for a kind of first use that is not kept for these names, as BuildRecord passes
  // for the reads of instance attributes.
  if (table == Py_None) return true;
  PyObject* value = PyDict_GetItemWithError(table, name);
  // A name that is absent is no failure; applied then keeps the value it came with.
  if (!value) return !PyErr_Occurred();
  Ref digits = Ref::steal(AsUtf8(value));
  if (!digits) return false;
  // With out at "a", a prefix of "p" and a value of 12, the text becomes "a;p12".
  out += ';';
  out += View(prefix);
  out += View(digits.get());
  applied = true;
  // Taking the entry out leaves in the table just the names without an equivalence, which
  // AddFirstUseOnly picks up later. A name left behind would get its term twice.
  return PyDict_DelItem(table, name) == 0;
}

// Whether `value` is bytes of canonical decimal digits, as the body scan
// writes them: int(value) would give the same digits back.
bool IsCanonicalDigits(PyObject* value) {
  if (!PyBytes_CheckExact(value)) return false;
  const std::string_view digits = View(value);
  // "0" and "10" pass, while "" and "007" go the slow way through int.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// prefix + the decimal digits of int(value).
Ref FirstUseTerm(PyObject* prefix, PyObject* value) {
  if (IsCanonicalDigits(value)) {
    std::string term(View(prefix));
    term += View(value);
    return Ref::steal(BytesOf(term));
  }
  // The slow path normalises: b"007" becomes 7 and is written as "7". A value that int does not
  // accept fails with its exception.
  Ref number = Ref::steal(PyNumber_Long(value));
  if (!number) return Ref();
  const Py_ssize_t i = PyLong_AsSsize_t(number.get());
  if (i == -1 && PyErr_Occurred()) return Ref();
  Ref digits = Ref::steal(BytesForInteger(i));
  if (!digits) return Ref();
  std::string term(View(prefix));
  term += View(digits.get());
  return Ref::steal(BytesOf(term));
}

// Steps two to four: the names left in a first-use table, with only their
// first-use terms (appended after a value the name already has).
bool AddFirstUseOnly(PyObject* by_name, PyObject* table, PyObject* prefix) {
  // Tables are passed one after the other, and what an earlier call added is found as existing by
  // the next. A name with no equivalence, first set at 3 and first read at 5, gets "p3" and then
  // "p3;q5" for prefixes p and q.
  if (table == Py_None) return true;
  Py_ssize_t pos = 0;
  PyObject *name = nullptr, *value = nullptr;
  // The walk is over table while by_name is written, so the two must be different dicts: adding
  // keys to a dict under PyDict_Next breaks the walk.
  while (PyDict_Next(table, &pos, &name, &value)) {
    Ref key = Ref::steal(AsStr(name));
    Ref term = key ? FirstUseTerm(prefix, value) : Ref();
    if (!term) return false;
    PyObject* existing = PyDict_GetItemWithError(by_name, key.get());
    if (!existing && PyErr_Occurred()) return false;
    if (existing) {
      // Existing values must be bytes by now, so the walk that turns sets into bytes has to come
      // first.
      if (!kit::ExpectType(existing, &PyBytes_Type, false)) return false;
      std::string joined(View(existing));
      joined += ';';
      joined += View(term.get());
      term = Ref::steal(BytesOf(joined));
      if (!term) return false;
    }
    if (PyDict_SetItem(by_name, key.get(), term.get()) < 0) return false;
  }
  return true;
}

// The names finalised between two clock reads.
constexpr Py_ssize_t kNamesPerClockRead = 1024;

// True means failure, with an exception set, so that callers can return at once.
bool NoneDict(PyObject* d) {
  if (d != Py_None) return false;
  kit::NoneHasNo("get");
  return true;
}

}  // namespace

// Files one info under its name and, if the name is an attribute of the instance, a second time
// under the bare attribute with the scope name put before the info. A type hint is also noted in
// the first-hint table that belongs to each.
PyObject* ProcessSingleInfoStr(Self* self, PyObject* name, PyObject* ibytes, PyObject* logical_i_bytes) {
  const char kind = CheckedKind(ibytes);
  if (!kind) return nullptr;
  const VT* vt = Table(self);
  Ref info = Ref::steal(AppendLogicalIndex(ibytes, logical_i_bytes));
  if (!info) return nullptr;
  const bool hint = kind == TypeHintKind();
  if (hint && !Ref::steal(vt->AddToFirstDict(self, name, self->fFirstTypeHintSet_))) return nullptr;
  if (!Ref::steal(vt->AddPerName_(self, self->fTypeEquivs_, name, info.get()))) return nullptr;
  // Without the instance prefix no name can be an instance attribute, so the scope's own table is
  // all there is to fill.
  if (self->fSelfDotName_ == Py_None) return kit::NewNone();
  Ref attrib = Ref::steal(vt->GetInstAttribName(self, name));
  if (!attrib) return nullptr;
  if (attrib.get() == Py_None) return kit::NewNone();
  Ref inst_info = Ref::steal(PrefixWithScope(info.get(), self->fScopeName));
  if (!inst_info) return nullptr;
  // The same hint is filed under the attribute alone, so the finalisation of the instance table
  // finds it by the same key as the equivalence.
  if (hint && !Ref::steal(vt->AddToFirstDict(self, attrib.get(), self->fInstFirstTypeHintSet_))) return nullptr;
  return vt->AddPerName_(self, self->fInstTypeEquivs_, attrib.get(), inst_info.get());
}

// With a prefix of "self.", the name "self.x" gives "x", while "self.x.y" and "other" give None.
PyObject* GetInstAttribName(Self* self, PyObject* name) {
  PyObject* prefix = self->fSelfDotName_;
  if (prefix == Py_None || !PyUnicode_Check(name)) return kit::NewNone();
  // Direction -1 compares at the start of the name.
  const Py_ssize_t match = PyUnicode_Tailmatch(name, prefix, 0, PY_SSIZE_T_MAX, -1);
  if (match < 0) return nullptr;
  if (!match) return kit::NewNone();
  Ref rest = Ref::steal(PyUnicode_Substring(name, PyUnicode_GET_LENGTH(prefix), PyUnicode_GET_LENGTH(name)));
  if (!rest) return nullptr;
  const Py_ssize_t dot = PyUnicode_FindChar(rest.get(), '.', 0, PyUnicode_GET_LENGTH(rest.get()), 1);
  // PyUnicode_FindChar returns -2 for an error and -1 when the dot is absent; just the second is a
  // plain attribute.
  if (dot == -2) return nullptr;
  return dot >= 0 ? kit::NewNone() : rest.release();
}

// Files one value under a name. The dict goes from nothing to a bytes value to a set as values
// arrive, and JoinSorted later turns the set back into bytes. A subscripted name such as "d[k]" is
// filed under "d[]" too.
PyObject* AddPerName(Self* self, PyObject* by_name_dict, PyObject* name, PyObject* single_equiv) {
  if (name == Py_None) {
    if (kit::gAssertions) {
      Ref message = Ref::steal(
          PyUnicode_FromFormat("name is None for %S in %R: %S", single_equiv, self->fLocation, self->fScopeName));
      if (message) PyErr_SetObject(PyExc_AssertionError, message.get());
      return nullptr;
    }
    kit::NoneHasNo("find");
    return nullptr;
  }
  if (NoneDict(by_name_dict)) return nullptr;
  if (!kit::ExpectType(name, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t len = PyUnicode_GET_LENGTH(name);
  const Py_ssize_t open = PyUnicode_FindChar(name, '[', 0, len, 1);
  if (open == -2) return nullptr;
  if (open >= 0) {
    static PyObject* const close_text = PyUnicode_InternFromString("]");
    const namefacts::FindOptions opt{1, {open + 1, 0, 0}};
    const Py_ssize_t close = gNamefacts.api.NonNestedFind(name, close_text, &opt);
    if (close == -2 || (close < -1 && PyErr_Occurred())) return nullptr;
    // The bracket opened first must close at the very end. "d[k]" has open 1, close 3 and length 4
    // and goes on; "d[k].x" is dropped without an error.
    if (close != len - 1) return kit::NewNone();
    // For "d[]" close is open + 1, so the test is false and the call below ends after one level.
    if (close > open + 1) {
      static PyObject* const brackets = PyUnicode_InternFromString("[]");
      Ref head = Ref::steal(PyUnicode_Substring(name, 0, open));
      Ref generic = head && brackets ? Ref::steal(PyUnicode_Concat(head.get(), brackets)) : Ref();
      // The inner call gets single_equiv as it came, because it adds the condition itself; passing
      // the wrapped value would wrap it twice.
      if (!generic || !Ref::steal(Table(self)->AddPerName_(self, by_name_dict, generic.get(), single_equiv)))
        return nullptr;
    }
  }
  Ref equiv = Ref::borrow(single_equiv);
  // Inside a simple conditional the value is filed together with the condition, so the same
  // equivalence under two conditions need not collapse into one.
  if (self->_fInSimpleConditional != Py_None) {
    Ref condition = Ref::steal(PySequence_GetItem(self->_fInSimpleConditional, 0));
    equiv = condition ? CallNamefacts<"BuildConditionalInfo">(condition.get(), single_equiv) : Ref();
    if (!equiv || !kit::ExpectType(equiv.get(), &PyBytes_Type, false)) return nullptr;
  }
  // In a dict one look-up files a new name, and gives a name already there
  // its value back.
  PyObject* existing = nullptr;
  bool filed = false;
  if (PyDict_Check(by_name_dict)) {
    const Py_ssize_t before = PyDict_GET_SIZE(by_name_dict);
    existing = PyDict_SetDefault(by_name_dict, name, equiv.get());
    if (!existing) return nullptr;
    // The size tells whether the name was new. Comparing pointers would not, since the very same
    // object may already be filed there.
    filed = PyDict_GET_SIZE(by_name_dict) != before;
  } else {
    existing = PyDict_GetItemWithError(by_name_dict, name);
    if (!existing && (PyErr_Occurred() || PyDict_SetItem(by_name_dict, name, equiv.get()) < 0)) return nullptr;
    filed = !existing;
  }
  if (filed) {
    // The name's first value.
  } else if (PyBytes_Check(existing)) {
    // A second value equal to the first leaves a set of one member, which joins to the same bytes
    // as the lone value would.
    Ref set = Ref::steal(PySet_New(nullptr));
    if (!set) return nullptr;
    KeepOutOfCollector(set.get());
    if (PySet_Add(set.get(), existing) < 0 || PySet_Add(set.get(), equiv.get()) < 0) return nullptr;
    NoteAdded(set.get(), existing);
    NoteAdded(set.get(), equiv.get());
    if (PyDict_SetItem(by_name_dict, name, set.get()) < 0) return nullptr;
  } else if (Py_IS_TYPE(existing, &PySet_Type)) {
    if (PySet_Add(existing, equiv.get()) < 0) return nullptr;
    NoteAdded(existing, equiv.get());
  } else {
    // Other containers, a set subclass among them, are filled through their own add method.
    Ref added = kit::CallMethod<"add">(existing, equiv.get());
    if (!added) return nullptr;
  }
  return kit::NewNone();
}

// An entry already there is never replaced, so the first call for a name wins and the order in
// which lines are scanned decides the result.
PyObject* AddToFirstDict(Self* self, PyObject* name, PyObject* first_dict) {
  if (NoneDict(first_dict)) return nullptr;
  Ref key = Ref::steal(AsStr(name));
  if (!key) return nullptr;
  if (PyDict_Check(first_dict) && self->fLogicalIndex_ >= 0 && self->fLogicalIndex_ < kKeptDigits) {
    // The digits of a first body index are kept, so they cost nothing to
    // offer: one look-up files them when the name is new.
    Ref digits = Ref::steal(BytesForInteger(self->fLogicalIndex_));
    return digits && PyDict_SetDefault(first_dict, key.get(), digits.get()) ? kit::NewNone() : nullptr;
  }
  // Outside the range of kept digits the look-up comes first, so the digits are built just for a
  // name that is new.
  const int present = PyDict_Contains(first_dict, key.get());
  if (present < 0) return nullptr;
  if (!present) {
    Ref digits = Ref::steal(BytesForInteger(self->fLogicalIndex_));
    if (!digits || PyDict_SetItem(first_dict, key.get(), digits.get()) < 0) return nullptr;
  }
  return kit::NewNone();
}

// Returns 1 when finished, 0 when the time ran out and -1 with an error. The caller starts pos at
// 0 and gives it back unchanged; in between no key may be added to or removed from by_name_dict,
// as pos is a place inside that dict.
int FinalizeNameDictUntil(PyObject* by_name_dict, PyObject* defined_by_name, PyObject* used_by_name,
                          PyObject* type_hint_set_dict, Py_ssize_t& pos, double end_time) {
  if (NoneDict(by_name_dict)) return -1;
  PyObject *name = nullptr, *value = nullptr;
  std::string out;
  // The first clock read comes after name 1025, when done is 1024. The reset to 0 is followed by
  // the increment, so later reads are 1024 names apart.
  for (Py_ssize_t done = 0; PyDict_Next(by_name_dict, &pos, &name, &value); ++done) {
    if (!kit::Check(PyUnicode_Check(name))) return -1;
    bool applied = false;
    if (PyBytes_Check(value)) {
      out.assign(View(value));
    } else {
      if (!kit::ExpectType(value, &PySet_Type, false, kit::Match::Subclass) || !JoinSorted(value, out)) return -1;
      // A set has to be written back as bytes even if no first use is appended.
      applied = true;
    }
    // The order is fixed: equivalences, then first set, first read and first hint. AddFirstUseOnly
    // is called in the same order below, so both kinds of name follow one layout.
    if (!TakeFirstUse(defined_by_name, name, SetPrefix(), out, applied) ||
        !TakeFirstUse(used_by_name, name, GetPrefix(), out, applied) ||
        !TakeFirstUse(type_hint_set_dict, name, SetTypeHintPrefix(), out, applied))
      return -1;
    if (applied) {
      // A value replaced in place: the walk over the dict goes on from pos.
      Ref updated = Ref::steal(BytesOf(out));
      if (!updated || PyDict_SetItem(by_name_dict, name, updated.get()) < 0) return -1;
    }
    if (done == kNamesPerClockRead && end_time != std::numeric_limits<double>::infinity()) {
      const int out_of_time = OutOfTime(end_time);
      // The current name is already written and pos is past it, so the next call starts with the
      // following name.
      if (out_of_time) return out_of_time < 0 ? -1 : 0;
      done = 0;
    }
  }
  // These add new keys, which the walk above would not survive, so they wait for its end. They
  // read no clock: the last call may overrun by the names that are left.
  if (!AddFirstUseOnly(by_name_dict, defined_by_name, SetPrefix()) ||
      !AddFirstUseOnly(by_name_dict, used_by_name, GetPrefix()) ||
      !AddFirstUseOnly(by_name_dict, type_hint_set_dict, SetTypeHintPrefix()))
    return -1;
  return 1;
}

PyObject* FinalizeNameDict(Self*, PyObject* by_name_dict, PyObject* defined_by_name, PyObject* used_by_name,
                           PyObject* type_hint_set_dict) {
  Py_ssize_t pos = 0;
  // No end time: the whole table in one call.
  const int done = FinalizeNameDictUntil(by_name_dict, defined_by_name, used_by_name, type_hint_set_dict, pos,
                                         std::numeric_limits<double>::infinity());
  // The stepwise function cannot return 0 here, since an infinite end time turns the clock reads
  // off.
  return done < 0 ? nullptr : kit::NewNone();
}

}  // namespace nestwalker::singlescope
