// Merging records: the name-dictionary merge (joined as they are for the
// same place, with scope and location terms in front for another scope or
// file), Merge, Copy, MergeScopesSeen, MergeNestFactsSeq and the record of a
// module's implicit imports, with their Python faces.
#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/infobytes_core.h"
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = NestFactsObject;

// When true, MergeNestFactsSeq prints a summary of merges of more than 20
// records.
constexpr bool kPrintLargeMerges = false;
constexpr Py_ssize_t kLargeMerge = 20;

PyObject* Semicolon() {
  static PyObject* sep = PyBytes_FromStringAndSize(";", 1);
  return sep;
}

PyObject* EmptyBytes() {
  static PyObject* empty = PyBytes_FromStringAndSize("", 0);
  return empty;
}

// A name dictionary of a record: a dict, AttributeError for None (as the
// runtime gives for the method `used` on it), TypeError for anything else.
bool IsNameDict(PyObject* d, const char* used) {
  if (d == Py_None) return kit::NoneHasNo(used);
  return kit::ExpectType(d, &PyDict_Type, false, kit::Match::Subclass);
}

bool IsInfoValue(PyObject* v) { return kit::ExpectType(v, &PyBytes_Type, true, kit::Match::Subclass); }

// The (name, value) pairs of `from`, as a list when `from` is also the
// dictionary being written, so writing never disturbs the walk.
template <class F>
bool EachItem(PyObject* from, PyObject* into, F f) {
  if (from == into) {
    Ref items = Ref::steal(PyDict_Items(from));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* item = PyList_GET_ITEM(items.get(), i);
      if (!f(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1))) return false;
    }
    return true;
  }
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(from, &pos, &k, &v)) {
    Ref key = Ref::borrow(k), value = Ref::borrow(v);
    if (!f(key.get(), value.get())) return false;
  }
  return true;
}

// Whether every key of an exact dict is an exact str and every value exact
// bytes or None (nothing of theirs runs code when stored).
bool AllPlainInfoValues(PyObject* d) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(d, &pos, &k, &v)) {
    if (!PyUnicode_CheckExact(k) || (v != Py_None && !PyBytes_CheckExact(v))) return false;
  }
  return true;
}

// into[name] = JoinInfoBytes(into.get(name, b''), value) for every pair.
bool JoinEntries(PyObject* into, PyObject* from) {
  // Joined to b"" a value is itself: an empty dict takes every entry as it
  // is, in one step when no value needs its type checked.
  if (PyDict_CheckExact(into) && PyDict_GET_SIZE(into) == 0 && PyDict_CheckExact(from) && into != from &&
      AllPlainInfoValues(from))
    return PyDict_Update(into, from) == 0;
  return EachItem(from, into, [into](PyObject* name, PyObject* value) {
    if (!IsInfoValue(value)) return false;
    PyObject* old = PyDict_GetItemWithError(into, name);
    if (!old && PyErr_Occurred()) return false;
    Ref hold = Ref::borrow(old ? old : EmptyBytes());
    if (!IsInfoValue(hold.get())) return false;
    Ref joined = Ref::steal(gNamefacts.api.JoinInfoBytes(hold.get(), value));
    return joined && PyDict_SetItem(into, name, joined.get()) == 0;
  });
}

// The search namefacts' core runs on, as namefacts runs it.
using InfoSearch = quickpath::StateSearch<gQuickpath>;

// The parts of compound info bytes split at ";" outside brackets and
// literals; views into `keep`, which holds what they point into. Without a
// bracket or quote every ";" splits, so no split list is made; bytes without
// a NUL are cut in place as NonNestedSplit cuts them, with its search.
bool SplitInfos(PyObject* ibytes, std::vector<Ref>& keep, std::vector<std::string_view>& out) {
  const std::string_view text = kit::BytesView(ibytes);
  if (text.find_first_of("([{\"'") == std::string_view::npos) {
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find(';', start);
      out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    keep.push_back(Ref::borrow(ibytes));
    return true;
  }
  if (text.find('\0') == std::string_view::npos) {
    InfoSearch search;
    const std::size_t first = out.size();
    const bool cut =
        namefacts::core::ForEachRange(search, text, ";", 0, namefacts::core::Size(text), [&](namefacts::core::Range r) {
          out.push_back(text.substr(static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end - r.begin)));
          return true;
        });
    if (cut) {
      keep.push_back(Ref::borrow(ibytes));
      return true;
    }
    // A search that fails is left to NonNestedSplit, to raise as it raises.
    PyErr_Clear();
    out.resize(first);
  }
  Ref parts = Ref::steal(gNamefacts.api.NonNestedSplit(ibytes, Semicolon(), nullptr));
  if (!parts) return false;
  if (!kit::ExpectType(parts.get(), &PyList_Type, false)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
    PyObject* part = PyList_GET_ITEM(parts.get(), i);
    if (!kit::ExpectType(part, &PyBytes_Type, false, kit::Match::Subclass)) return false;
    out.push_back(kit::BytesView(part));
  }
  keep.push_back(std::move(parts));
  return true;
}

// Whether a part is a typed literal of a display (`:tlist|0|: [N()]`): its
// items are read in the scope the display stands in.
// The class name may hold blanks inside its subscripts.
bool IsDisplayLiteral(std::string_view part) {
  if (part.size() < 2 || part.substr(0, 2) != ":t") return false;
  InfoSearch search;
  const namefacts::core::Pos blank = namefacts::core::Find(search, part, " ");
  if (blank < 0 || static_cast<std::size_t>(blank) + 1 >= part.size()) {
    PyErr_Clear();
    return false;
  }
  const char open = part[static_cast<std::size_t>(blank) + 1];
  return open == '[' || open == '{' || open == '(';
}

// A part with the scope term PrefixWithLocationAndScope(part, None, scope)
// gives it, made in `made` when one is added; false (nothing set) when the
// search cannot tell, for the table's function to say why.
bool ScopedInPlace(std::string_view part, std::string_view scope, std::deque<std::string>& made,
                   std::string_view& out) {
  out = part;
  if (namefacts::core::IsValidEverywhere(part) && !IsDisplayLiteral(part)) return true;
  InfoSearch search;
  bool needed = false;
  if (!namefacts::core::NeedsScopeTerm(search, part, scope, needed)) {
    PyErr_Clear();
    return false;
  }
  if (needed) {
    made.push_back(std::string(":s").append(scope).append(" ").append(part));
    out = made.back();
  }
  return true;
}

// The working storage of one merge: kept between merges so that their
// vectors and strings keep their capacity, emptied (the references let go)
// when a merge ends.
struct MergeBuffers {
  std::vector<Ref> keep;
  std::deque<std::string> made;
  std::vector<std::string_view> members, parts;
  std::string joined;
  bool busy = false;
};

class BuffersInUse {
 public:
  explicit BuffersInUse(MergeBuffers& b) : b_(b) { b_.busy = true; }
  ~BuffersInUse() {
    b_.members.clear();
    b_.parts.clear();
    b_.made.clear();
    b_.joined.clear();
    b_.keep.clear();
    b_.busy = false;
  }
  BuffersInUse(const BuffersInUse&) = delete;
  BuffersInUse& operator=(const BuffersInUse&) = delete;

 private:
  MergeBuffers& b_;
};

// The merge of one value of another scope or file into the present entry:
// its parts with the other record's scope term (and, from another file, the
// location term `url_prefix`) in front, sorted and without duplicates. The
// scope's UTF-8 bytes `scope_utf8` (null: none could be had) give the scope
// terms without a call.
PyObject* MergeWith(MergeBuffers& b, PyObject* present, PyObject* value, PyObject* other_scope, PyObject* scope_utf8,
                    bool same_file, std::string_view url_prefix) {
  std::vector<Ref>& keep = b.keep;
  std::deque<std::string>& made = b.made;
  std::vector<std::string_view>& members = b.members;
  if (present && !SplitInfos(present, keep, members)) return nullptr;
  std::vector<std::string_view>& parts = b.parts;
  if (!SplitInfos(value, keep, parts)) return nullptr;
  for (std::string_view part : parts) {
    const char kind = part.size() >= 2 && part[0] == ':' && part[1] != '\0' ? part[1] : '!';
    if (kind == 'u' || (same_file && kind == 's')) {
      members.push_back(part);
      continue;
    }
    std::string_view in_place;
    if (scope_utf8 && ScopedInPlace(part, kit::BytesView(scope_utf8), made, in_place)) {
      if (same_file) {
        members.push_back(in_place);
      } else {
        made.push_back(std::string(url_prefix).append(in_place));
        members.push_back(made.back());
      }
      continue;
    }
    Ref part_bytes = Ref::steal(PyBytes_FromStringAndSize(part.data(), static_cast<Py_ssize_t>(part.size())));
    Ref scoped = part_bytes
                     ? Ref::steal(gNamefacts.api.PrefixWithLocationAndScope(part_bytes.get(), Py_None, other_scope))
                     : Ref();
    if (!scoped || !kit::ExpectType(scoped.get(), &PyBytes_Type, false, kit::Match::Subclass)) return nullptr;
    if (same_file) {
      members.push_back(kit::BytesView(scoped.get()));
      keep.push_back(std::move(scoped));
    } else {
      made.push_back(std::string(url_prefix).append(kit::BytesView(scoped.get())));
      members.push_back(made.back());
    }
  }
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  std::string& joined = b.joined;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) joined += ';';
    joined += members[i];
  }
  return PyBytes_FromStringAndSize(joined.data(), static_cast<Py_ssize_t>(joined.size()));
}

MergeBuffers gMergeBuffers;

PyObject* MergedFromElsewhere(PyObject* present, PyObject* value, PyObject* other_scope, PyObject* scope_utf8,
                              bool same_file, std::string_view url_prefix) {
  if (gMergeBuffers.busy) {
    MergeBuffers own;
    return MergeWith(own, present, value, other_scope, scope_utf8, same_file, url_prefix);
  }
  const BuffersInUse in_use(gMergeBuffers);
  return MergeWith(gMergeBuffers, present, value, other_scope, scope_utf8, same_file, url_prefix);
}

// ":u" + EncodeUrl(loc.fUrl) + " ".
bool UrlPrefix(PyObject* loc, std::string& out) {
  Ref url = Ref::steal(PyObject_GetAttrString(loc, "fUrl"));
  Ref encoded = url ? Ref::steal(gNamefacts.api.EncodeUrl(url.get())) : Ref();
  if (!encoded || !kit::ExpectType(encoded.get(), &PyBytes_Type, false, kit::Match::Subclass)) return false;
  out = ":u";
  out.append(kit::BytesView(encoded.get()));
  out += ' ';
  return true;
}

// The record a table entry or method was given: a CNestFacts, AttributeError
// for None (reading `used` of it), TypeError for anything else.
bool IsRecordArg(PyObject* o, const char* arg, const char* used) {
  if (o == Py_None) return kit::NoneHasNo(used);
  return kit::ArgType(o, gNestFactsType, arg, false, kit::Match::Subclass);
}

// The instance-side and domain dictionaries start as None: made on first use.
bool EnsureDict(PyObject*& field) {
  if (field != Py_None) return kit::ExpectType(field, &PyDict_Type, false, kit::Match::Subclass);
  PyObject* d = PyDict_New();
  if (!d) return false;
  kit::Assign(field, d);
  return true;
}

// Domain entries are joined as they are, whatever file or scope they come from.
bool JoinDomains(PyObject*& mine, PyObject* theirs) {
  if (theirs == Py_None) return true;
  if (!kit::ExpectType(theirs, &PyDict_Type, false, kit::Match::Subclass) || !EnsureDict(mine)) return false;
  Ref into = Ref::borrow(mine), hold = Ref::borrow(theirs);
  return JoinEntries(into.get(), hold.get());
}

PyObject* MergeSeq(Self* primary, PyObject* other_info_seq, PyObject* inst_info_seq, bool print_large) {
  RetrackRecord(reinterpret_cast<PyObject*>(primary));
  if (!kit::ArgType(other_info_seq, &PyList_Type, "other_info_seq") ||
      !kit::ArgType(inst_info_seq, &PyList_Type, "inst_info_seq"))
    return nullptr;
  PyObject* primary_obj = reinterpret_cast<PyObject*>(primary);
  const Py_ssize_t n_other = PyObject_Length(other_info_seq);
  if (n_other < 0) return nullptr;
  if (n_other == 0) {
    const Py_ssize_t n_inst = PyObject_Length(inst_info_seq);
    if (n_inst < 0) return nullptr;
    if (n_inst == 0) return Py_NewRef(primary_obj);
  }
  if (primary_obj == Py_None) {
    kit::NoneHasNo("key");
    return nullptr;
  }
  Ref hold = Ref::borrow(primary_obj);
  Ref keys = Ref::steal(PyList_New(0));
  if (!keys || PyList_Append(keys.get(), primary->key) < 0) return nullptr;
  const FlagOption add{1, {true}};
  for (PyObject* seq : {other_info_seq, inst_info_seq}) {
    const bool inst_only = seq == inst_info_seq;
    if (seq == Py_None) {
      kit::NotIterable(Py_None);
      return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {
      Ref info = Ref::borrow(PyList_GET_ITEM(seq, i));
      if (info.get() == Py_None) {
        if (!inst_only && !kit::Check(false)) return nullptr;
        continue;
      }
      if (!kit::ExpectType(info.get(), gNestFactsType, false, kit::Match::Subclass)) return nullptr;
      Ref done = Ref::steal(primary->vtab->Merge(primary, info.get(), inst_only, &add));
      if (!done || PyList_Append(keys.get(), AsNestFacts(info.get())->key) < 0) return nullptr;
    }
  }
  PyObject* merged = PyFrozenSet_New(keys.get());
  if (!merged) return nullptr;
  kit::Assign(primary->merged_keys, merged);
  const Py_ssize_t n_inst = PyList_GET_SIZE(inst_info_seq);
  if (print_large && PyList_GET_SIZE(other_info_seq) + n_inst > kLargeMerge) {
    Ref first = Ref::steal(PyList_GetSlice(keys.get(), 0, 50));
    if (!first || !PrintFormat("Merged nest facts instances for %R", primary->key) ||
        !PrintFormat("  len(other_info_seq) = %zd", PyList_GET_SIZE(other_info_seq)) ||
        !PrintFormat("  len(inst_info_seq) = %zd", n_inst) ||
        !PrintFormat("  len(merged_key_list) = %zd", PyList_GET_SIZE(keys.get())) ||
        !PrintFormat("  len(primary_info.merged_keys) = %zd", PySet_GET_SIZE(primary->merged_keys)) ||
        !PrintFormat("  merged_key_list = %R", first.get()))
      return nullptr;
  }
  return hold.release();
}

}  // namespace

// --- The table entries ------------------------------------------------------------------------

PyObject* MergeTypeEquivsImpl(Self* self, PyObject* other_obj, PyObject* my_dict, PyObject* other_dict) {
  RetrackRecord(reinterpret_cast<PyObject*>(self));
  if (!kit::ExpectType(other_obj, gNestFactsType, false, kit::Match::Subclass)) return nullptr;
  if (!IsNameDict(my_dict, "get") || !IsNameDict(other_dict, "items")) return nullptr;
  Ref hold_other = Ref::borrow(other_obj), hold_mine = Ref::borrow(my_dict), hold_theirs = Ref::borrow(other_dict);
  Self* other = AsNestFacts(other_obj);
  const bool same_file = other->loc == self->loc;
  const int same_scope = PyObject_RichCompareBool(other->for_scope, self->for_scope, Py_EQ);
  if (same_scope < 0) return nullptr;
  if (same_file && same_scope) return JoinEntries(my_dict, other_dict) ? kit::NewNone() : nullptr;
  if (same_file && Checks()) {
    const int differ = PyObject_RichCompareBool(self->scanned_scope, other->scanned_scope, Py_NE);
    if (differ < 0 || !kit::Check(differ != 0)) return nullptr;
  }
  std::string url_prefix;
  if (!same_file && !UrlPrefix(other->loc, url_prefix)) return nullptr;
  Ref other_scope = Ref::borrow(other->for_scope);
  // The scope's bytes as PrefixWithLocationAndScope reads them; a scope it
  // would refuse leaves each part to it.
  Ref scope_utf8;
  if (other_scope.get() != Py_None) {
    scope_utf8 = Ref::steal(textkit::gApi.AsUtf8(other_scope.get(), nullptr));
    if (!scope_utf8 || !PyBytes_Check(scope_utf8.get())) {
      PyErr_Clear();
      scope_utf8 = Ref();
    }
  }
  const bool ok = EachItem(other_dict, my_dict, [&](PyObject* name, PyObject* value) {
    if (value == Py_None) {
      PyErr_SetString(PyExc_TypeError, "info bytes of None cannot be split");
      return false;
    }
    if (!IsInfoValue(value)) return false;
    PyObject* present = PyDict_GetItemWithError(my_dict, name);
    if (!present && PyErr_Occurred()) return false;
    Ref hold = Ref::borrow(present);
    if (present == Py_None) hold = Ref();
    if (hold && !IsInfoValue(hold.get())) return false;
    Ref merged =
        Ref::steal(MergedFromElsewhere(hold.get(), value, other_scope.get(), scope_utf8.get(), same_file, url_prefix));
    return merged && PyDict_SetItem(my_dict, name, merged.get()) == 0;
  });
  return ok ? kit::NewNone() : nullptr;
}

PyObject* MergeImpl(Self* self, PyObject* to_merge, bool inst_only, const FlagOption*) {
  RetrackRecord(reinterpret_cast<PyObject*>(self));
  if (!IsRecordArg(to_merge, "to_merge", "incomplete")) return nullptr;
  Ref hold = Ref::borrow(to_merge), hold_self = Ref::borrow(reinterpret_cast<PyObject*>(self));
  Self* other = AsNestFacts(to_merge);
  if (other->incomplete) self->incomplete = true;
  if (self->does_not_exist && !other->does_not_exist) self->does_not_exist = false;
  if (!inst_only) {
    Ref mine = Ref::borrow(self->type_equivs), theirs = Ref::borrow(other->type_equivs);
    Ref done = Ref::steal(self->vtab->MergeTypeEquivs_(self, to_merge, mine.get(), theirs.get()));
    if (!done || !JoinDomains(self->_domains, other->_domains)) return nullptr;
  }
  if (other->inst_type_equivs != Py_None) {
    if (!EnsureDict(self->inst_type_equivs)) return nullptr;
    Ref mine = Ref::borrow(self->inst_type_equivs), theirs = Ref::borrow(other->inst_type_equivs);
    Ref done = Ref::steal(self->vtab->MergeTypeEquivs_(self, to_merge, mine.get(), theirs.get()));
    if (!done) return nullptr;
  }
  if (!JoinDomains(self->_inst_domains, other->_inst_domains)) return nullptr;
  return kit::NewNone();
}

PyObject* MergeNestFactsSeq(Self* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq) {
  return MergeSeq(primary_info, other_info_seq, inst_info_seq, kPrintLargeMerges);
}

// --- Python faces ----------------------------------------------------------------------------------

namespace merging {

PyObject* Copy(Self* self, kit::Opt<bool> inst_only, kit::Opt<bool> keep_key, kit::Opt<bool> from_import_star,
               kit::Opt<PyObject*> import_all_set, kit::Opt<PyObject*> specialized_scope_name) {
  PyObject* all_set = import_all_set.or_(Py_None);
  PyObject* specialized = specialized_scope_name.or_(gNotSpecified);
  if (!kit::ArgType(all_set, &PySet_Type, "import_all_set")) return nullptr;
  if (specialized == gNotSpecified) {
    specialized = self->specialized_cls_name;
  } else if (!kit::ArgType(specialized, &PyUnicode_Type, "specialized_scope_name")) {
    return nullptr;
  }
  if (!kit::ExpectType(self->key, gKeyType, false, kit::Match::Subclass)) return nullptr;
  NestFactsKeyObject* key = AsKey(self->key);
  Ref new_key = keep_key.or_(true) ? Ref::borrow(self->key)
                                   : Ref::steal(NestFactsKey(key->for_loc, key->for_scope, Py_None, Py_None, Py_None));
  if (!new_key) return nullptr;
  Ref hold_specialized = Ref::borrow(specialized);
  Ref copy = Ref::steal(reinterpret_cast<PyObject*>(
      NewNestFacts(new_key.get(), self->scope_ibytes, self->disk_mtime, self->incomplete, self->does_not_exist)));
  if (!copy) return nullptr;
  Self* c = AsNestFacts(copy.get());
  const FlagOption no_list{1, {false}};
  Ref merged = Ref::steal(c->vtab->Merge(c, reinterpret_cast<PyObject*>(self), inst_only.or_(false), &no_list));
  if (!merged) return nullptr;
  kit::Assign(c->specialized_cls_name, Py_NewRef(hold_specialized.get()));
  kit::Assign(c->merged_keys, Py_NewRef(self->merged_keys));
  c->from_import_star = from_import_star.or_(false);
  kit::Assign(c->import_all_set, Py_NewRef(all_set));
  return copy.release();
}

PyObject* MergeScopesSeen(Self* self, PyObject* scopes_seen) {
  if (!EnsureDict(self->scope_seen_dict)) return nullptr;
  Ref into = Ref::borrow(self->scope_seen_dict);
  if (PyDict_Update(into.get(), scopes_seen) < 0) return nullptr;
  return kit::NewNone();
}

PyObject* MergeNestFactsSeqFunction(PyObject* primary_info, PyObject* other_info_seq, PyObject* inst_info_seq) {
  if (!kit::ArgType(primary_info, gNestFactsType, "primary_info", true, kit::Match::Subclass)) return nullptr;
  return MergeNestFactsSeq(AsNestFacts(primary_info), other_info_seq, inst_info_seq);
}

PyObject* CreateImplicitImportsInfo(PyObject* mod_loc, PyObject* pair_list) {
  if (!kit::ArgType(pair_list, &PyList_Type, "pair_list")) return nullptr;
  Ref module_scope = Ref::steal(PyUnicode_FromString(""));
  Ref dir_scope = Ref::steal(PyUnicode_FromString("<dir>"));  // the package-directory pseudo-scope
  Ref key = module_scope && dir_scope
                ? Ref::steal(NestFactsKey(mod_loc, module_scope.get(), Py_None, mod_loc, dir_scope.get()))
                : Ref();
  Ref mtime = key ? Ref::steal(PyFloat_FromDouble(kFileModifiedInMemoryMtime)) : Ref();
  Ref record =
      mtime ? Ref::steal(reinterpret_cast<PyObject*>(NewNestFacts(key.get(), EmptyBytes(), mtime.get(), false, false)))
            : Ref();
  if (!record) return nullptr;
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  Ref set_term = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::PackSet>(ops, -1));
  Ref package = Ref::steal(PyUnicode_FromString("."));
  if (!set_term || !package || !kit::ExpectType(set_term.get(), &PyBytes_Type, false, kit::Match::Subclass))
    return nullptr;
  const namefacts::FlagOption no_parens{1, {0}};
  const bool ok = kit::ForEach(pair_list, [&](PyObject* pair) {
    Ref from_loc, name;
    if (!kit::Unpack(pair, kit::Unpacking::Runtime, from_loc, name)) return false;
    Ref term = Ref::steal(
        namefacts::Imports::Call<&namefacts::PackedOpsVTable::PackFromImport>(ops, package.get(), name.get()));
    if (!term) return false;
    const int same = PyObject_RichCompareBool(from_loc.get(), mod_loc, Py_EQ);
    if (same < 0) return false;
    if (!same) {
      Ref text = Ref::steal(textkit::gApi.AsStr(term.get(), nullptr));
      Ref prefixed = text ? Ref::steal(gNamefacts.api.PrefixExprWithLocationAndScope(text.get(), from_loc.get(),
                                                                                     module_scope.get(), &no_parens))
                          : Ref();
      term = prefixed ? Ref::steal(textkit::gApi.AsUtf8(prefixed.get(), nullptr)) : Ref();
      if (!term) return false;
    }
    if (!kit::ExpectType(term.get(), &PyBytes_Type, false, kit::Match::Subclass)) return false;
    std::string value(kit::BytesView(set_term.get()));
    value.append(";").append(kit::BytesView(term.get()));
    Ref ibytes = Ref::steal(PyBytes_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
    Ref stored =
        ibytes ? Ref::steal(PyObject_CallMethod(record.get(), "_SetInfoBytes", "OO", name.get(), ibytes.get())) : Ref();
    return static_cast<bool>(stored);
  });
  if (!ok) return nullptr;
  Self* r = AsNestFacts(record.get());
  Ref finished = Ref::steal(r->vtab->FinishedBuilding(r));
  return finished ? record.release() : nullptr;
}

}  // namespace merging

PyObject* CopyNestFacts(NestFactsObject* self, bool inst_only, bool keep_key) {
  return merging::Copy(self, {true, inst_only}, {true, keep_key}, {}, {}, {});
}

}  // namespace nestfacts

// --- The class ---------------------------------------------------------------------------

namespace nestfacts {
namespace {

PyMethodDef kFunctions[] = {
    kit::Def<"MergeNestFactsSeq", merging::MergeNestFactsSeqFunction, "primary_info", "other_info_seq",
             "inst_info_seq">::Function("Merges the records of both lists into primary_info and returns it."),
    kit::Def<"CreateImplicitImportsInfo", merging::CreateImplicitImportsInfo, "mod_loc", "pair_list">::Function(
        "The record of a module's implicit import names."),
    kit::kEnd,
};

}  // namespace

bool AddMergeFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestfacts
