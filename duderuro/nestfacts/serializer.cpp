// CNestFactsSerializer: record bytes and scopes-seen bytes.
//
// The step operations (WriteInt, WriteStr, GetTokenIndex, WriteStrDict,
// WriteTokens, Clear) work on fWriteBuffer and fTokens. WriteNestFacts and
// SerializeScopesSeenDict write the same bytes through the C++ writer of
// bytes_core.h, and both start from an empty buffer and token table and end
// with them empty, also when they fail part-way.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duderuro/nestfacts/bytes_core.h"
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = NestFactsSerializerObject;
using VT = NestFactsSerializerVTable;

// The writer of WriteNestFacts and SerializeScopesSeenDict (one write at a
// time; no Python code runs while it writes).
core::Writer& TheWriter() {
  // One static writer serves all serializer objects, so a caller clears it before its first write
  // and must leave it empty on each way out, or the next record would begin with leftover bytes.
  static core::Writer writer;
  return writer;
}

// --- Texts -----------------------------------------------------------------------------------

// The UTF-8 bytes of a Str: a str's UTF-8, bytes as they are; None fails as
// taking its length does, other types as AsUtf8 does.
[[gnu::always_inline]] inline bool Utf8View(PyObject* s, std::string_view& out) {
  // The view points into the object passed in, so the caller must keep that object alive, and for
  // a dict's entry keep the dict unchanged, for as long as it uses the view.
  if (PyBytes_Check(s)) {
    out = kit::BytesView(s);
    return true;
  }
  if (PyUnicode_Check(s)) {
    const std::optional<std::string_view> utf8 = kit::Utf8View(s);
    if (!utf8) return false;
    out = *utf8;
    return true;
  }
  if (s == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return false;
  }
  PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", s);
  return false;
}

// A pair of a Dict, with the first 8 bytes of its key as a big-endian
// number: most keys are ordered by it without reading their bytes again.
struct DictPair {
  // LoadWord's value is byte-swapped so that the key's first byte becomes the most significant
  // one: "abcdefgh" gives 0x6162636465666768. Comparing two such numbers then compares the bytes
  // from left to right.
  std::uint64_t prefix;
  std::string_view key, value;

  DictPair(std::string_view k, std::string_view v)
      : prefix(__builtin_bswap64(core::LoadWord(k.data(), std::min<std::size_t>(8, k.size())))), key(k), value(v) {}
  // Keys such as "type_eq_a" and "type_eq_b" share their first eight bytes, so their prefixes tie
  // and the full keys decide. The string_view comparison treats bytes as unsigned, as the prefix
  // does, so both branches follow one order.
  bool operator<(const DictPair& o) const noexcept { return prefix != o.prefix ? prefix < o.prefix : key < o.key; }
};

// The class and import parts of the type equivalents' values, gathered in
// the dict's order while their pairs are read; `usable` turns false for a
// value that is not bytes or that Add refuses (the store then extracts them
// itself, as it does for other records).
struct GatheredParts {
  ClassesAndImports parts;
  bool usable = true;

  // Once one value is refused, later values are skipped and the parts gathered so far must not be
  // used. A str value is refused although its UTF-8 is at hand, because the extraction raises
  // TypeError for values that are not bytes. An error that Add sets is cleared, since a failed
  // gathering must not make the write of the record fail.
  void Take(PyObject* value, std::string_view bytes) {
    if (!usable) return;
    usable = PyBytes_Check(value) && parts.Add(bytes);
    if (!usable && PyErr_Occurred()) PyErr_Clear();
  }
};

// The pairs of a Dict, keys in ascending order. Views of the dict's own
// objects: the dict is not changed while the writer runs. With `gathered`,
// the values' parts are gathered too.
bool SortedPairs(PyObject* mapping, std::vector<DictPair>& out, GatheredParts* gathered = nullptr) {
  // The caller may pass the same vector for several dicts, so the old pairs go first. None then
  // leaves no pairs and is written just like an empty dict, as a count of 0.
  out.clear();
  if (mapping == Py_None) return true;
  if (!kit::ExpectType(mapping, &PyDict_Type, true, kit::Match::Subclass)) return false;
  out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(mapping)));
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  int key_kind = 0;  // 1 str, 2 bytes: the runtime does not order the two together
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    std::string_view k, v;
    // Keys and values may each be str or bytes; anything else ends the read with the error
    // Utf8View set, and the pairs collected until then are of no use.
    if (!Utf8View(key, k) || !Utf8View(value, v)) return false;
    const int kind = PyUnicode_Check(key) ? 1 : 2;
    // Once Utf8View has succeeded the key is a str or bytes, so two kinds cover all cases. A dict
    // with one str key and one bytes key fails here even though their UTF-8 bytes could be
    // ordered.
    if (key_kind && kind != key_kind) {
      PyErr_SetString(PyExc_TypeError, "'<' not supported between instances of 'bytes' and 'str'");
      return false;
    }
    key_kind = kind;
    out.emplace_back(k, v);
    if (gathered) gathered->Take(value, v);
  }
  // Code-point order of str is the byte order of their UTF-8 forms.
  std::sort(out.begin(), out.end());
  return true;
}

// The count comes first, then key and value in turn: {"b": "y", "a": "x"} is written as Int(2), a,
// x, b, y. Because the pairs are sorted, two dicts with the same content but different insertion
// order give the same bytes.
void WriteDict(core::Writer& w, const std::vector<DictPair>& pairs) {
  w.Int(pairs.size());
  for (const DictPair& p : pairs) {
    w.Str(p.key);
    w.Str(p.value);
  }
}

// The finished byte string of the writer, which is then empty.
PyObject* Finish(core::Writer& w) {
  // The bytes object is created at its final size and filled in place, which avoids a second copy.
  // The writer is cleared even when the allocation fails, so that the next write starts empty.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(w.FinishedSize()));
  if (out) w.FinishInto(PyBytes_AS_STRING(out));
  w.Clear();
  return out;
}

// Whether __init__ gave the serializer its buffer, reader and token table
// (a subclass may skip it); RuntimeError when not.
bool Initialised(Self* self) {
  // The exact types matter: the callers hand these objects directly to the octetpool functions and
  // treat fTokens as a plain dict. The fields are tested for null first because Init is what
  // creates them.
  if (self->fWriteBuffer && Py_TYPE(self->fWriteBuffer) == gOctetpool.writable.type && self->fEncodedReader &&
      Py_TYPE(self->fEncodedReader) == gOctetpool.reader.type && self->fTokens && PyDict_CheckExact(self->fTokens))
    return true;
  PyErr_SetString(PyExc_RuntimeError, "CNestFactsSerializer.__init__ has not run");
  return false;
}

// --- The step operations, on the buffer and fTokens ---------------------------------------------

PyObject* ClearImpl(Self* self) {
  // The buffer and the token table are emptied together and in place. Clearing just one would
  // leave references in the buffer that no longer match the numbers in fTokens.
  if (!Initialised(self)) return nullptr;
  octetpool::Imports::Reset(self->fWriteBuffer);
  PyDict_Clear(self->fTokens);
  Py_RETURN_NONE;
}

// Appends Int(v) for a non-negative int of any size.
PyObject* WriteIntImpl(Self* self, PyObject* value) {
  if (!Initialised(self)) return nullptr;
  // Objects with __index__ are accepted too; from here on the code works with the int they return.
  Ref v = Ref::steal(PyNumber_Index(value));
  if (!v) return nullptr;
  const int negative = PyObject_RichCompareBool(v.get(), kit::Ref::steal(PyLong_FromLong(0)).get(), Py_LT);
  if (negative < 0) return nullptr;
  if (negative) {
    PyErr_SetString(PyExc_AssertionError, "WriteInt of a negative value");
    return nullptr;
  }
  std::string bytes;
  // The value -1 is both the error result and the valid number 2**64 - 1, so the error indicator
  // decides. Negative values are already ruled out, which leaves overflow as the reason for going
  // on to the loop below.
  const unsigned long long small = PyLong_AsUnsignedLongLong(v.get());
  if (!(small == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
    core::AppendInt(bytes, small);
  } else {
    // Above 64 bits: the 6-bit groups one by one.
    PyErr_Clear();
    Ref rest = v;
    Ref six = Ref::steal(PyLong_FromLong(6)), mask = Ref::steal(PyLong_FromLong(63));
    for (;;) {
      // Groups are taken from the low end. The last one is written as 0xC0 plus its value and the
      // earlier ones as 0x40 plus theirs, which marks where the number ends. For 2**64 the loop
      // gives ten bytes 0x40 and then 0xD0, since 2**64 >> 60 is 16.
      Ref g = Ref::steal(PyNumber_And(rest.get(), mask.get()));
      rest = g ? Ref::steal(PyNumber_Rshift(rest.get(), six.get())) : Ref();
      if (!rest) return nullptr;
      const long group = PyLong_AsLong(g.get());
      const int done = PyObject_Not(rest.get());
      bytes.push_back(static_cast<char>((done ? 0xC0 : 0x40) + group));
      if (done) break;
    }
  }
  // The number is encoded completely before this single append, so a failure in the steps above
  // leaves the buffer as it was.
  if (gOctetpool.writable.vtable->WriteUtf8(octetpool::Imports::AsWritable(self->fWriteBuffer), bytes.data(),
                                            static_cast<Py_ssize_t>(bytes.size())) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

// Returns the token's number, giving a new token the current size of the table. From an empty
// table, the tokens x, y, x return 0, 1, 0. This numbers without gaps as long as entries are not
// removed one by one. The result is -1 with an exception set on failure.
Py_ssize_t GetTokenIndexImpl(Self* self, PyObject* token) {
  if (!Initialised(self)) return -1;
  PyObject* n = PyDict_GetItemWithError(self->fTokens, token);
  if (n) return PyLong_AsSsize_t(n);
  if (PyErr_Occurred()) return -1;
  const Py_ssize_t next = PyDict_GET_SIZE(self->fTokens);
  Ref number = Ref::steal(PyLong_FromSsize_t(next));
  if (!number || PyDict_SetItem(self->fTokens, token, number.get()) < 0) return -1;
  return next;
}

// Writes one token as a single number: twice its index, plus 1 when it ends the string. Token 3 is
// written as 6 inside a string and as 7 at its end, so strings need no separate length.
bool WriteRef(Self* self, std::string_view token, bool last) {
  Ref t = Ref::steal(PyBytes_FromStringAndSize(token.data(), static_cast<Py_ssize_t>(token.size())));
  const Py_ssize_t n = t ? self->vtab->GetTokenIndex(self, t.get()) : -1;
  if (n < 0) return false;
  Ref ref = Ref::steal(PyLong_FromSsize_t(2 * n + (last ? 1 : 0)));
  Ref done = ref ? Ref::steal(self->vtab->WriteInt(self, ref.get())) : Ref();
  return static_cast<bool>(done);
}

// Cuts the text at delimiters and writes each delimiter as a token of its own. With an empty table
// and D as a delimiter, "xDy" becomes tokens 0, 1 and 2 and the numbers 0, 2, 5; "xD" becomes 0,
// 3. At least one token is written in every case, so GetTokenIndex also makes the check that
// __init__ has run.
PyObject* WriteStrImpl(Self* self, PyObject* s) {
  Ref hold = Ref::borrow(s);
  std::string_view text;
  if (!Utf8View(s, text)) return nullptr;
  const std::size_t n = text.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!core::IsDelimiter(static_cast<unsigned char>(text[i]))) continue;
    // Two delimiters in a row, or one at the start, have no text between them, and no empty token
    // is written for it.
    if (i != start && !WriteRef(self, text.substr(start, i - start), false)) return nullptr;
    if (!WriteRef(self, text.substr(i, 1), i == n - 1)) return nullptr;
    start = i + 1;
  }
  // The rest after the last delimiter is the final token. It is left out when the text ended with
  // a delimiter, which already carried the end mark. An empty text still gets here and is written
  // as one empty token, because the string would otherwise have no end.
  if (!(start == n && n > 0) && !WriteRef(self, text.substr(start), true)) return nullptr;
  Py_RETURN_NONE;
}

// Lays out a dict as WriteDict does, but through the table's step operations, so the numbers go to
// fWriteBuffer and the tokens to fTokens. A failure part-way leaves the entries already appended
// in the buffer.
PyObject* WriteStrDictImpl(Self* self, PyObject* mapping) {
  Ref hold = Ref::borrow(mapping);
  std::vector<DictPair> pairs;
  if (!SortedPairs(mapping, pairs)) return nullptr;
  Ref count = Ref::steal(PyLong_FromSize_t(pairs.size()));
  if (!count || !Ref::steal(self->vtab->WriteInt(self, count.get()))) return nullptr;
  for (const DictPair& p : pairs) {
    for (std::string_view text : {p.key, p.value}) {
      // WriteStr takes a Python object, so the view is copied into bytes. Keys that were str
      // therefore arrive as their UTF-8 bytes.
      Ref b = Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
      if (!b || !Ref::steal(self->vtab->WriteStr(self, b.get()))) return nullptr;
    }
  }
  Py_RETURN_NONE;
}

PyObject* WriteTokensImpl(Self* self) {
  if (!Initialised(self)) return nullptr;
  const Py_ssize_t count = PyDict_GET_SIZE(self->fTokens);
  // The table maps token to number; this vector turns it round, so that tokens come out in number
  // order whatever the order of the dict. Its pointers are borrowed, which holds because fTokens
  // is not changed in this function.
  std::vector<PyObject*> ordered(static_cast<std::size_t>(count), nullptr);
  Py_ssize_t pos = 0;
  PyObject *token, *number;
  while (PyDict_Next(self->fTokens, &pos, &token, &number)) {
    const Py_ssize_t n = PyLong_AsSsize_t(number);
    // PyLong_AsSsize_t returns -1 for a value that is not a suitable int, so the range test
    // catches that too. Its own exception is kept, and the ValueError is set just when there is
    // none.
    if (n < 0 || n >= count || !PyBytes_Check(token)) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "fTokens does not number its tokens 0 to n - 1");
      return nullptr;
    }
    ordered[static_cast<std::size_t>(n)] = token;
  }
  std::string table;
  core::AppendInt(table, static_cast<std::uint64_t>(count));
  for (PyObject* t : ordered) {
    // All numbers are in range at this point, so an empty slot means that two tokens share a
    // number: {a: 0, b: 0} has a count of 2 but leaves slot 1 empty.
    if (!t) {
      PyErr_SetString(PyExc_ValueError, "fTokens does not number its tokens 0 to n - 1");
      return nullptr;
    }
    // Each token is its length followed by its raw bytes, so it may hold any byte. The tokens "ab"
    // and "c" give Int(2), Int(2), ab, Int(1), c.
    core::AppendInt(table, static_cast<std::uint64_t>(PyBytes_GET_SIZE(t)));
    table.append(PyBytes_AS_STRING(t), static_cast<std::size_t>(PyBytes_GET_SIZE(t)));
  }
  // The table is appended in one call after all checks have passed, so a badly numbered fTokens
  // adds nothing to the buffer.
  if (gOctetpool.writable.vtable->WriteUtf8(octetpool::Imports::AsWritable(self->fWriteBuffer), table.data(),
                                            static_cast<Py_ssize_t>(table.size())) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

// --- Record bytes ----------------------------------------------------------------------------------

// The six written values of a record: its own fields, or for another object
// its attributes.
struct RecordValues {
  // These are owned references. The writer works on views into these objects, so the struct has to
  // live until the last of them is written.
  Ref scope_ibytes, type_equivs, domains, inst_type_equivs, inst_domains;
  int does_not_exist = 0;
};

// Fetches all values before the first byte is written. For an object that is not exactly of the
// class, attribute access may run Python code, which must not happen while the shared writer holds
// half a record.
bool ValuesOf(PyObject* info, RecordValues& v) {
  if (Py_IS_TYPE(info, gNestFactsType)) {
    const NestFactsObject* r = AsNestFacts(info);
    v.scope_ibytes = Ref::borrow(r->scope_ibytes);
    v.type_equivs = Ref::borrow(r->type_equivs);
    v.domains = Ref::borrow(r->_domains);
    v.inst_type_equivs = Ref::borrow(r->inst_type_equivs);
    v.inst_domains = Ref::borrow(r->_inst_domains);
    v.does_not_exist = r->does_not_exist;
    return true;
  }
  const std::pair<const char*, Ref*> named[] = {{"scope_ibytes", &v.scope_ibytes},
                                                {"type_equivs", &v.type_equivs},
                                                {"_domains", &v.domains},
                                                {"inst_type_equivs", &v.inst_type_equivs},
                                                {"_inst_domains", &v.inst_domains}};
  for (const auto& [name, ref] : named) {
    *ref = Ref::steal(PyObject_GetAttrString(info, name));
    if (!*ref) return false;
  }
  Ref flag = Ref::steal(PyObject_GetAttrString(info, "does_not_exist"));
  // The flag becomes -1 both when the attribute is missing and when its truth test raises, so the
  // one test below covers both.
  v.does_not_exist = flag ? PyObject_IsTrue(flag.get()) : -1;
  return v.does_not_exist >= 0;
}

// The record bytes; with `gathered`, the parts of an exact dict of type
// equivalents are gathered while it is read (not for another mapping,
// whose values _ExtractClassesAndImports reads through its methods).
PyObject* WriteRecord(Self* self, PyObject* info, GatheredParts* gathered) {
  // ClearImpl comes first: it makes sure that __init__ has run and empties the step state, so
  // nothing from earlier WriteInt or WriteStr calls remains after this write.
  Ref hold = Ref::borrow(info);
  Ref cleared = Ref::steal(ClearImpl(self));
  if (!cleared) return nullptr;
  core::Writer& w = TheWriter();
  w.Clear();
  if (!kit::Check(IsNestFacts(info))) return nullptr;
  RecordValues v;
  if (!ValuesOf(info, v)) return nullptr;
  std::string_view scope;
  // Kept from one record to the next: no Python code runs while it is used.
  static std::vector<DictPair> pairs;
  // A failure here needs no clearing, as nothing has been written yet.
  if (!Utf8View(v.scope_ibytes.get(), scope)) return nullptr;
  w.Str(scope);
  // A dict subclass may override values(), and None has no values to gather; for both, the parts
  // are left to the extraction.
  if (gathered && !PyDict_CheckExact(v.type_equivs.get())) gathered->usable = false;
  // ReadRecord reads the four dicts in this same order and the bytes carry no names, so a change
  // of order here has to be made there as well. Only the type equivalents are offered for
  // gathering.
  for (const Ref* d : {&v.type_equivs, &v.domains, &v.inst_type_equivs, &v.inst_domains}) {
    if (!SortedPairs(d->get(), pairs, d == &v.type_equivs && gathered && gathered->usable ? gathered : nullptr)) {
      w.Clear();
      return nullptr;
    }
    WriteDict(w, pairs);
  }
  // The flag is written as exactly 0 or 1, so any true value of the attribute gives the same
  // bytes.
  w.Int(v.does_not_exist ? 1 : 0);
  return Finish(w);
}

PyObject* WriteNestFactsImpl(Self* self, PyObject* info) { return WriteRecord(self, info, nullptr); }

// --- Reading records -------------------------------------------------------------------------------

// Reads one Dict into a new dict stored in `field` when it is not empty
// (the reader makes no dict for an empty one).
bool ReadOptionalDict(PyObject* reader, PyObject*& field) {
  // The field is replaced only after the whole dict has been read; on failure it keeps what it
  // had.
  PyObject* d = octetpool::Imports::ReadStrDict(reader, 1);
  if (!d) return false;
  kit::Assign(field, d);
  return true;
}

// The record of the parts a stepped read decoded, as ReadRecord makes it from the bytes.
PyObject* RecordOfParts(PyObject* key, double disk_mtime, bool incomplete, DecodedRecordParts& parts) {
  // The tables are moved into the record, which leaves `parts` without them, so it serves for one
  // record. FinishedBuilding runs last, once the fields are set, as it does in ReadRecord.
  Ref mtime = Ref::steal(PyFloat_FromDouble(disk_mtime));
  Ref info = mtime ? Ref::steal(reinterpret_cast<PyObject*>(
                         NewNestFacts(key, parts.scope_ibytes.get(), mtime.get(), incomplete, false)))
                   : Ref();
  if (!info) return nullptr;
  NestFactsObject* r = AsNestFacts(info.get());
  kit::Assign(r->type_equivs, parts.tables[0].release());
  kit::Assign(r->_domains, parts.tables[1].release());
  kit::Assign(r->inst_type_equivs, parts.tables[2].release());
  kit::Assign(r->_inst_domains, parts.tables[3].release());
  r->does_not_exist = parts.does_not_exist;
  Ref done = Ref::steal(r->vtab->FinishedBuilding(r));
  return done ? info.release() : nullptr;
}

PyObject* ReadRecord(Self* self, PyObject* key, double disk_mtime, bool incomplete, PyObject* data) {
  if (!Initialised(self)) return nullptr;
  // The extra reference keeps this reader alive to the end of the read, even if the serializer's
  // own field is replaced meanwhile.
  Ref held_reader = Ref::borrow(self->fEncodedReader);
  PyObject* reader = held_reader.get();
  if (data != Py_None && !kit::ExpectType(data, &PyBytes_Type, false, kit::Match::Subclass)) return nullptr;
  DecodedRecordParts decoded;
  // When the same bytes have already been decoded in steps, those parts are taken and the reader
  // is not touched. Otherwise the bytes are read below in the order WriteRecord wrote them: scope,
  // four dicts, flag.
  if (data != Py_None && TakeDecodedRecord(data, decoded)) return RecordOfParts(key, disk_mtime, incomplete, decoded);
  if (octetpool::Imports::InitWithBytes(reader, data) < 0) return nullptr;
  Ref scope_ibytes = Ref::steal(octetpool::Imports::ReadTokenizedBytes(reader));
  Ref mtime = scope_ibytes ? Ref::steal(PyFloat_FromDouble(disk_mtime)) : Ref();
  if (!mtime) return nullptr;
  Ref info =
      Ref::steal(reinterpret_cast<PyObject*>(NewNestFacts(key, scope_ibytes.get(), mtime.get(), incomplete, false)));
  if (!info) return nullptr;
  NestFactsObject* r = AsNestFacts(info.get());
  // The type equivalents are filled into the dict that the new record already has, while the other
  // three fields receive a dict from the reader.
  if (octetpool::Imports::ReadStrDictInto(reader, r->type_equivs, 1) < 0 || !ReadOptionalDict(reader, r->_domains) ||
      !ReadOptionalDict(reader, r->inst_type_equivs) || !ReadOptionalDict(reader, r->_inst_domains))
    return nullptr;
  const unsigned long long flag = octetpool::Imports::ReadInt(reader);
  // The largest 64-bit number looks the same as the error result, so the error indicator is
  // checked as well.
  if (flag == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  r->does_not_exist = flag != 0;
  Ref done = Ref::steal(r->vtab->FinishedBuilding(r));
  return done ? info.release() : nullptr;
}

// None when the bytes do not decode (the reader's ValueError); other errors pass.
PyObject* ReadNestFactsImpl(Self* self, PyObject* key, double disk_mtime, bool incomplete, PyObject* data) {
  PyObject* info = ReadRecord(self, key, disk_mtime, incomplete, data);
  // The test of `info` comes first because there is an exception to match only after a failure.
  // Subclasses of ValueError, such as UnicodeDecodeError, also end as None.
  if (!info && PyErr_ExceptionMatches(PyExc_ValueError)) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return info;
}

// --- Scopes-seen bytes -----------------------------------------------------------------------------

int LocationTypesMatchImpl(Self*, PyObject* loc1, PyObject* loc2) { return Py_TYPE(loc1) == Py_TYPE(loc2); }

// The (location, scope) of a scopes-seen key; TypeError or ValueError otherwise.
PyObject* LocationOfKey(PyObject* key) {
  // Returns just the location, as a borrowed reference that lives as long as the key. The scope is
  // not looked at; the size test merely makes sure that there is one.
  if (!kit::ExpectType(key, &PyTuple_Type, false, kit::Match::Subclass)) return nullptr;
  if (PyTuple_GET_SIZE(key) != 2) {
    PyErr_Format(PyExc_ValueError, "%s values to unpack (expected 2, got %zd)",
                 PyTuple_GET_SIZE(key) > 2 ? "too many" : "not enough", PyTuple_GET_SIZE(key));
    return nullptr;
  }
  return PyTuple_GET_ITEM(key, 0);
}

PyObject* SerializeScopesSeenDictImpl(Self* self, PyObject* primary_loc, unsigned long long primary_file_id,
                                      PyObject* scopes_seen_dict, PyObject* get_file_id_func) {
  Ref cleared = Ref::steal(ClearImpl(self));
  if (!cleared) return nullptr;
  TheWriter().Clear();
  // None is written as empty bytes, which DeserializeScopesSeenDict turns back into None. An empty
  // dict still writes a count of 0, so it comes back as an empty dict and the two stay distinct.
  if (scopes_seen_dict == Py_None) return PyBytes_FromStringAndSize("", 0);
  // The items are copied into a list first, so code run by comparing or hashing locations cannot
  // disturb the walk.
  Ref items = Ref::steal(PyMapping_Items(scopes_seen_dict));
  if (!items) return nullptr;
  // By location, in first-seen order, the later time winning.
  Ref by_loc = Ref::steal(PyDict_New());
  if (!by_loc) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    PyObject* loc = LocationOfKey(PyTuple_GET_ITEM(item, 0));
    if (!loc) return nullptr;
    // Locations of another class than the primary one are dropped. Setting an existing key keeps
    // its place but replaces its time: (A, s1): 3.0, (B, s): 2.0, (A, s2): 1.0 gives A: 1.0, B:
    // 2.0. The last entry wins, not the greatest time.
    if (self->vtab->LocationTypesMatch(self, loc, primary_loc) &&
        PyDict_SetItem(by_loc.get(), loc, PyTuple_GET_ITEM(item, 1)) < 0)
      return nullptr;
  }
  // The file ids and time bits first (the callables may run any code), then the bytes.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  // This list holds its own references to the locations and times while the callables run.
  Ref keep_order = Ref::steal(PyDict_Items(by_loc.get()));
  if (!keep_order) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keep_order.get()); ++i) {
    PyObject* loc = PyTuple_GET_ITEM(PyList_GET_ITEM(keep_order.get(), i), 0);
    PyObject* mtime = PyTuple_GET_ITEM(PyList_GET_ITEM(keep_order.get(), i), 1);
    const int primary = PyObject_RichCompareBool(loc, primary_loc, Py_EQ);
    if (primary < 0) return nullptr;
    std::uint64_t file_id = primary_file_id;
    // The primary location has its id from the caller, so get_file_id_func is asked about the
    // others only.
    if (!primary) {
      Ref id = Ref::steal(PyObject_CallOneArg(get_file_id_func, loc));
      if (!id || !kit::Check(id.get() != Py_None)) return nullptr;
      if (!kit::ExpectType(id.get(), &PyLong_Type, "int")) return nullptr;
      // The id must fit into 64 unsigned bits; a negative or larger int raises OverflowError.
      file_id = PyLong_AsUnsignedLongLong(id.get());
      if (file_id == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) return nullptr;
    }
    const double t = PyFloat_AsDouble(mtime);
    if (t == -1.0 && PyErr_Occurred()) return nullptr;
    // The time is kept as the bits of the double, so it is read back exactly: 1.0 is stored as
    // 0x3FF0000000000000.
    entries.emplace_back(file_id, std::bit_cast<std::uint64_t>(t));
  }
  core::Writer& w = TheWriter();
  // Cleared once more because the callables above may have used a serializer, and with it the
  // shared writer.
  w.Clear();
  w.Int(entries.size());
  for (const auto& [file_id, bits] : entries) {
    // The merge by location has dropped the scopes, so each entry has "*" in the scope's place.
    w.Int(file_id);
    w.Str("*");
    w.Int(bits);
  }
  return Finish(w);
}

PyObject* DeserializeScopesSeenDictImpl(Self* self, PyObject* primary_loc, unsigned long long primary_file_id,
                                        PyObject* serialized, PyObject* get_location_func) {
  // None and empty input both return None, before the check for __init__, as they need no reader.
  if (serialized == Py_None) Py_RETURN_NONE;
  const Py_ssize_t n = PyObject_Length(serialized);
  if (n < 0) return nullptr;
  if (n == 0) Py_RETURN_NONE;
  if (!Initialised(self)) return nullptr;
  // Held: get_location_func may run __init__ again, which replaces the reader.
  Ref held_reader = Ref::borrow(self->fEncodedReader);
  PyObject* reader = held_reader.get();
  Ref result = Ref::steal(PyDict_New());
  if (!result || octetpool::Imports::InitWithBytes(reader, serialized) < 0) return nullptr;
  auto read_int = [&](std::uint64_t& out) {
    out = octetpool::Imports::ReadInt(reader);
    return !(out == static_cast<std::uint64_t>(-1) && PyErr_Occurred());
  };
  std::uint64_t count = 0;
  if (!read_int(count)) return nullptr;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t file_id = 0, bits = 0;
    // All three items of an entry are read before it can be skipped further down. Skipping earlier
    // would leave the reader in the middle of the entry, and the next one would be read from the
    // wrong place.
    if (!read_int(file_id)) return nullptr;
    Ref scope = Ref::steal(octetpool::Imports::ReadTokenizedBytes(reader));
    if (!scope || !read_int(bits)) return nullptr;
    Ref loc;
    if (file_id == primary_file_id) {
      loc = Ref::borrow(primary_loc);
    } else {
      Ref id = Ref::steal(PyLong_FromUnsignedLongLong(file_id));
      loc = id ? Ref::steal(PyObject_CallOneArg(get_location_func, id.get())) : Ref();
      if (!loc) return nullptr;
    }
    if (loc.get() == Py_None) {
      PySys_FormatStdout("The loc is None when Deserializing seen dict: %llu\n",
                         static_cast<unsigned long long>(file_id));
      // An id that no longer leads to a location loses its entry, while the rest of the dict is
      // still read.
      continue;
    }
    // The same class test as when writing, needed again because get_location_func may return a
    // location of any class.
    if (!self->vtab->LocationTypesMatch(self, loc.get(), primary_loc)) continue;
    // The scope in the key is the one from the bytes, so a dict written by SerializeScopesSeenDict
    // comes back with "*" for its scopes, not the original ones.
    Ref key = Ref::steal(PyTuple_Pack(2, loc.get(), scope.get()));
    Ref mtime = key ? Ref::steal(PyFloat_FromDouble(std::bit_cast<double>(bits))) : Ref();
    if (!mtime || PyDict_SetItem(result.get(), key.get(), mtime.get()) < 0) return nullptr;
  }
  return result.release();
}

// --- The table and the Python faces ---------------------------------------------------------------

// Takes no arguments; the buffer, reader and token table are its own.
int Init(Self* self) {
  // All three objects are made before any is stored, so a failed second __init__ leaves the
  // serializer with its old, still matching set.
  Ref buffer = Ref::steal(gOctetpool.NewWritable());
  Ref reader = buffer ? Ref::steal(gOctetpool.NewReader()) : Ref();
  Ref tokens = reader ? Ref::steal(PyDict_New()) : Ref();
  if (!tokens) return -1;
  kit::Assign(self->fWriteBuffer, buffer.release());
  kit::Assign(self->fEncodedReader, reader.release());
  kit::Assign(self->fTokens, tokens.release());
  return 0;
}

// Read-only stops Python code from rebinding the attributes, but the fTokens dict itself can still
// be changed through them, which is why WriteTokens checks its numbering.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using SerializerFields = kit::Fields<Self,  //
                                     kit::Field<"fWriteBuffer", &Self::fWriteBuffer, kRead>,
                                     kit::Field<"fEncodedReader", &Self::fEncodedReader, kRead>,
                                     kit::Field<"fTokens", &Self::fTokens, kRead>>;
using Serializer = kit::Class<Self, SerializerFields>;

// --- The operation rows ---------------------------------------------------------------------------

using WriteIntOp =
    kit::Doc<kit::Op<"WriteInt", &VT::WriteInt, WriteIntImpl, "value">, "Appends Int(value) to the buffer.">;
using WriteTokensOp = kit::Doc<kit::Op<"WriteTokens", &VT::WriteTokens, WriteTokensImpl>,
                               "Appends the token table of the tokens numbered so far.">;
using WriteNestFactsOp = kit::Doc<kit::Op<"WriteNestFacts", &VT::WriteNestFacts, WriteNestFactsImpl, "info">,
                                  "The record bytes of a CNestFacts.">;
struct LocationTypesMatchOp
    : kit::Op<"_LocationTypesMatch", &VT::LocationTypesMatch, LocationTypesMatchImpl, "loc1", "loc2"> {
  using conversions = kit::BoolShownConversions;
  static constexpr const char* kDoc = "Whether both locations are of exactly the same class.";
};
using SerializeOp =
    kit::Doc<kit::Op<"SerializeScopesSeenDict", &VT::SerializeScopesSeenDict, SerializeScopesSeenDictImpl,
                     "primary_loc", "primary_file_id", "scopes_seen_dict", "get_file_id_func">,
             "The scopes-seen bytes of a scopes-seen dict.">;
using DeserializeOp =
    kit::Doc<kit::Op<"DeserializeScopesSeenDict", &VT::DeserializeScopesSeenDict, DeserializeScopesSeenDictImpl,
                     "primary_loc", "primary_file_id", "serialized", "get_location_func">,
             "The scopes-seen dict of scopes-seen bytes, or None.">;
using CreateDatabaseRecordOp =
    kit::Doc<kit::Op<"_CreateDatabaseRecord", &VT::CreateDatabaseRecord, CreateDatabaseRecordImpl, "key", "scopes_seen",
                     "classes_bytes", "imports_bytes", "info_data">,
             "The ten-item database tuple of the given parts.">;
using DatabaseRecordForInfoOp = kit::Doc<
    NestFactsFirst<kit::Op<"DatabaseRecordForInfo", &VT::DatabaseRecordForInfo, DatabaseRecordForInfoImpl, "info">>,
    "The database tuple of a CNestFacts.">;
using DatabaseTupleOp = kit::Doc<kit::Op<"DatabaseTupleForSerializedRecord", &VT::DatabaseTupleForSerializedRecord,
                                         DatabaseTupleForSerializedRecordImpl, "record">,
                                 "The database tuple of a serialized record.">;
using SerializedRecordForInfoOp =
    kit::Doc<NestFactsFirst<
                 kit::Op<"SerializedRecordForInfo", &VT::SerializedRecordForInfo, SerializedRecordForInfoImpl, "info">>,
             "A new serialized record of a CNestFacts, to be written.">;
using SerializedRecordForTupleOp =
    kit::Doc<kit::Op<"SerializedRecordForDatabaseTuple", &VT::SerializedRecordForDatabaseTuple,
                     SerializedRecordForDatabaseTupleImpl, "db_tuple", "disk_mtime">,
             "A new serialized record of a database tuple.">;
using ExtractOp = kit::Doc<NestFactsFirst<kit::Op<"_ExtractClassesAndImports", &VT::ExtractClassesAndImports,
                                                  ExtractClassesAndImportsImpl, "info">>,
                           "(class info bytes, import info bytes) of a CNestFacts.">;

// The class is final: table calls reach the implementations.
using SerializerOps =
    kit::Operations<kit::NoLookup<>, kit::TableSlot<&VT::Clear, ClearImpl>, WriteIntOp,
                    kit::TableSlot<&VT::WriteStr, WriteStrImpl>, kit::TableSlot<&VT::GetTokenIndex, GetTokenIndexImpl>,
                    kit::TableSlot<&VT::WriteStrDict, WriteStrDictImpl>, WriteTokensOp, WriteNestFactsOp,
                    kit::TableSlot<&VT::ReadNestFacts, ReadNestFactsImpl>, LocationTypesMatchOp, SerializeOp,
                    DeserializeOp, CreateDatabaseRecordOp, DatabaseRecordForInfoOp, DatabaseTupleOp,
                    SerializedRecordForInfoOp, SerializedRecordForTupleOp, ExtractOp>;
// A slot added to the table without an operation row stops the build here. The check compares
// counts, so it does not notice one slot filled twice in place of another.
static_assert(SerializerOps::size() == SlotCount<VT, decltype(VT::Clear)>());

VT gVTable{};

}  // namespace

PyObject* WriteNestFactsWithParts(NestFactsSerializerObject* self, PyObject* info, kit::Ref& classes,
                                  kit::Ref& imports) {
  GatheredParts gathered;
  Ref data = Ref::steal(WriteRecord(self, info, &gathered));
  // When the gathering was not usable, the data is still returned and `classes` and `imports` stay
  // as they were passed in. BytesAndParts tests `classes` for this and then runs the extraction
  // itself.
  if (data && gathered.usable && !gathered.parts.Bytes(classes, imports)) return nullptr;
  return data.release();
}

// Returns a new reference, or null with the exception of the first step that failed, since each
// later step is skipped once one is null.
PyObject* RunningSerializer() {
  Ref mod = Ref::steal(PyImport_ImportModule("singleton"));
  Ref singletons = mod ? Ref::steal(PyObject_CallMethod(mod.get(), "GetSingletons", nullptr)) : Ref();
  Ref mgr = singletons ? Ref::steal(PyObject_GetAttrString(singletons.get(), "fAnalysisMgr")) : Ref();
  Ref cache = mgr ? Ref::steal(PyObject_GetAttrString(mgr.get(), "fInfoCache")) : Ref();
  Ref ser = cache ? Ref::steal(PyObject_GetAttrString(cache.get(), "fInfoSerializer")) : Ref();
  // None gets the error that calling WriteNestFacts on it would raise in Python, so the caller has
  // one null result to handle.
  if (ser && ser.get() == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'WriteNestFacts'");
    return nullptr;
  }
  return ser.release();
}

bool MakeSerializerClass(PyObject* m) {
  // The table is filled before the class is made with a pointer to it, and gSerializerType is set
  // only after Make has succeeded.
  SerializerOps::Fill(gVTable);
  if (!Serializer::Make(m, {.name = "duderuro.nestfacts.CNestFactsSerializer",
                            .methods = SerializerOps::Methods(),
                            .init = kit::Def<"CNestFactsSerializer", Init>::Init(),
                            .vtable = &gVTable}))
    return false;
  gSerializerType = Serializer::type;
  return true;
}

}  // namespace nestfacts
