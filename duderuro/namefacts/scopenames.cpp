// Scope-name functions: parts, parent and leaf, joins, the instance and class
// forms, and the index and subscript suffixes. The algebra is the core's
// (scopename_core.h); these are its faces over str and bytes.
#include <charconv>
#include <vector>

#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

// --- Shared helpers ---------------------------------------------------------------------

bool StatusOk(core::Status st, PyObject* check_message) {
  // Turns a core result into the Python convention of false plus an exception. For kError the
  // exception is expected to be set already, so nothing is raised here; kCheck comes without one,
  // so the AssertionError is made here, with the caller's message if there is one.
  switch (st) {
    case core::Status::kOk:
      return true;
    case core::Status::kError:
      return false;
    case core::Status::kCheck:
      if (check_message) {
        PyErr_SetObject(PyExc_AssertionError, check_message);
      } else {
        PyErr_SetNone(PyExc_AssertionError);
      }
      return false;
  }
  return false;
}

bool NameText(PyObject* o, std::string_view& out, Ref& hold) {
  // For a str the view points into the object itself and hold stays empty. A false result without
  // an exception means only that the object is of another kind, so the conversion below gets its
  // turn.
  if (Utf8Of(o, out)) return true;
  if (PyErr_Occurred()) return false;
  if (o == Py_None) return kit::NoLen(o);
  // The converted bytes are owned by hold, and out points into them. A caller has to keep hold
  // alive for as long as it uses out, or anything cut from it.
  hold = Ref::steal(textkit::gApi.AsUtf8(o, nullptr));
  if (!hold) return false;
  if (!PyBytes_Check(hold.get())) {
    PyErr_SetString(PyExc_TypeError, "a scope name must be str or bytes");
    return false;
  }
  out = kit::BytesView(hold.get());
  return true;
}

PyObject* NewInternedStr(std::string_view s) {
  PyObject* str = NewStr(s);
  // Interning may swap the new object for an equal one that already exists, which is why the
  // address of the pointer is passed and the pointer is read again afterwards.
  if (str) PyUnicode_InternInPlace(&str);
  return str;
}

namespace {

// The str form of a name argument: the object itself when it is a str.
PyObject* StrOf(PyObject* o, std::string_view utf8) { return PyUnicode_CheckExact(o) ? Py_NewRef(o) : NewStr(utf8); }

PyObject* NewList(const std::vector<std::string_view>& parts) {
  Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(parts.size())));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    PyObject* part = NewStr(parts[i]);
    if (!part) return nullptr;
    // The list takes over the reference to part, so it is not released here. If a later part
    // fails, dropping the list frees those already stored.
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), part);
  }
  return out.release();
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('.');
    out.append(parts[i]);
  }
  return out;
}

// The int of an index text: one digit character directly, anything else by
// the runtime's int conversion; None when that fails.
PyObject* IndexValue(std::string_view text) {
  // A fast path for the usual small index: "7" is 55 - 48 = 7, with no temporary objects.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return PyLong_FromLong(text[0] - '0');
  Ref str = Ref::steal(NewStr(text));
  if (!str) return nullptr;
  if (PyUnicode_GET_LENGTH(str.get()) == 1) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(str.get(), 0);
    if (Py_UNICODE_ISDIGIT(c)) return PyLong_FromLong(static_cast<long>(c) - '0');
  }
  Ref bytes = Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!bytes) return nullptr;
  // Parses the text as Python's int() does, so "12" gives 12. Text that is no integer raises.
  Ref value = Ref::steal(PyNumber_Long(bytes.get()));
  if (value) return value.release();
  // The parse error is swallowed and None stands for "not an integer", which SplitWithIndex
  // replaces with 0. Null is kept for real failures, such as running out of memory.
  PyErr_Clear();
  return Py_NewRef(Py_None);
}

// print() of the line that reports a name whose index is no integer.
bool ReportInvalidName(PyObject* scope_name) {
  // The print function is looked up at each call, so a replaced builtin is honoured. The reference
  // is borrowed and must not be released.
  PyObject* print = PyDict_GetItemString(PyEval_GetBuiltins(), "print");
  Ref line = Ref::steal(PyUnicode_FromFormat("Invalid name passed to SplitScopeNameFromSuffixes: %S", scope_name));
  // False means that an exception is set, whether from the lookup, from formatting the name or
  // from print itself; the caller then gives up.
  return print && line && Ref::steal(PyObject_CallOneArg(print, line.get()));
}

// IsSingleScopeName of UTF-8 bytes (held by `bytes`): 1, 0, or -2.
int SingleScopeName(PyObject* bytes, std::string_view utf8) {
  Ref tokenizer;
  if (gSpareTokenizer && gSpareTokenizer != Py_None) {
    // The spare is taken out of the global and None left in its place, so a nested call made while
    // this one runs builds its own tokenizer instead of resetting the one in use here.
    tokenizer = Ref::steal(gSpareTokenizer);
    gSpareTokenizer = Py_NewRef(Py_None);
  } else {
    tokenizer = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gQuickpath.stringTokenizer.type)));
    if (!tokenizer) return -2;
  }
  auto* t = reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer.get());
  // An early return from here on drops the tokenizer instead of putting it back, so one left in an
  // unknown state is not reused; the next call finds None and creates a new one.
  if (quickpath::Imports::Call<&quickpath::StringTokenizerVTable::InitWith>(t, bytes, 0) < 0) return -2;
  TokenStream source{t};
  bool single = false;
  // The status is kept and looked at only after the tokenizer has been reset, so the text is let
  // go even when the core reports a failure.
  const core::Status st = core::IsSingleScopeName(source, utf8, single);
  // The spare keeps no text.
  if (quickpath::Imports::Call<&quickpath::StringTokenizerVTable::InitWith>(t, Py_None, 0) < 0 || !StatusOk(st))
    return -2;
  // Reached only after the reset worked and the core succeeded, so what goes back into the global
  // is an empty tokenizer ready for the next InitWith.
  kit::Assign(gSpareTokenizer, tokenizer.release());
  return single ? 1 : 0;
}

int SingleScopeNameOfView(std::string_view utf8) {
  // The tokenizer reads from a Python object, so the part is copied into bytes of its own that
  // live until the answer is known.
  Ref bytes = Ref::steal(PyBytes_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
  return bytes ? SingleScopeName(bytes.get(), utf8) : -2;
}

// With `validate`: whether every part is a single scope name (1, 0, -2).
int AllPartsSingle(const std::vector<std::string_view>& parts) {
  for (std::string_view part : parts) {
    const int r = SingleScopeNameOfView(part);
    // Stops at the first part that is not single, passing on either 0 or the error value -2.
    if (r != 1) return r;
  }
  return 1;
}

// The leaf's subscripts test: not empty and ending with "]".
bool HasLeafSubscripts(std::string_view name) { return !name.empty() && name.back() == ']'; }

}  // namespace

// --- Structure --------------------------------------------------------------------------------

PyObject* SplitScopeNames(PyObject* scope_name) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  StateSearch search;
  std::vector<std::string_view> parts;
  // The parts are views into name, not copies, so name and hold have to outlast the call to
  // NewList.
  if (!core::Parts(search, name, parts)) return nullptr;
  return NewList(parts);
}

PyObject* JoinTwoScopeNames(PyObject* first, PyObject* second) {
  std::string_view a, b;
  Ref hold_a, hold_b;
  // Both names are converted before either is tested for being empty, so a bad argument raises
  // even if the other one is empty. The second goes first, and its error is the one seen when both
  // are bad.
  if (!NameText(second, b, hold_b) || !NameText(first, a, hold_a)) return nullptr;
  // An empty side brings no dot: joining "" and "a" gives "a", not ".a". A str argument is then
  // returned as the same object, and bytes are turned into a str.
  if (b.empty()) return StrOf(first, a);
  if (a.empty()) return StrOf(second, b);
  std::string joined;
  joined.reserve(a.size() + b.size() + 1);
  joined.append(a).append(".").append(b);
  return NewStr(joined);
}

PyObject* ParentScopeName(PyObject* scope_name, const FlagOption*) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  StateSearch search;
  // Passing Checks() lets the core test its preconditions; a failed one comes back as kCheck, and
  // StatusOk turns it into an AssertionError.
  const core::Parent parent = core::ParentName(search, name, Checks());
  if (!StatusOk(parent.status)) return nullptr;
  if (parent.none) return Py_NewRef(Py_None);
  return NewStr(parent.name);
}

PyObject* LeafScopeName(PyObject* scope_name) {
  std::string_view name, leaf;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  StateSearch search;
  if (!core::Leaf(search, name, leaf)) return nullptr;
  return NewStr(leaf);
}

PyObject* ParentAndLeafScopeNames(PyObject* scope_name) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  StateSearch search;
  core::ParentAndLeaf split;
  if (!core::SplitParentAndLeaf(search, name, split)) return nullptr;
  // The core marks a name without a parent by a flag, which becomes None in the tuple and so stays
  // distinct from an empty parent.
  Ref parent = split.none ? Ref::borrow(Py_None) : Ref::steal(NewStr(split.parent));
  // The leaf is made only when the parent exists, so the single test of leaf below covers both.
  Ref leaf = parent ? Ref::steal(NewStr(split.leaf)) : Ref();
  if (!leaf) return nullptr;
  // PyTuple_Pack adds references of its own, so the two Refs still release theirs.
  return PyTuple_Pack(2, parent.get(), leaf.get());
}

PyObject* GetInstanceNameForClass(PyObject* cls_name) {
  std::string_view name;
  Ref hold;
  if (!NameText(cls_name, name, hold)) return nullptr;
  std::string inst(name);
  // The instance form is the class name with a colon after it: "Foo" gives "Foo:".
  inst.push_back(':');
  return NewStr(inst);
}

PyObject* GetClassForInstanceName(PyObject* inst_name) {
  std::string_view name;
  Ref hold;
  if (!NameText(inst_name, name, hold)) return nullptr;
  return NewStr(core::ClassForInstance(name));
}

// --- Suffixes ------------------------------------------------------------------------------------

bool SplitWithIndex(PyObject* scope_name, std::string_view name, SplitName& out) {
  StateSearch search;
  if (!core::SplitSuffixes(search, name, out.parts)) return false;
  // A name without an index counts as index 0, so callers that write the index back turn "Foo"
  // into "Foo|0|".
  if (!out.parts.index_text) {
    out.index = Ref::steal(PyLong_FromLong(0));
    return static_cast<bool>(out.index);
  }
  out.index = Ref::steal(IndexValue(*out.parts.index_text));
  if (!out.index) return false;
  if (out.index.get() == Py_None) {
    // An index that is no integer does not fail the split: a line is printed and 0 is used. Only a
    // failure to print stops it. Whenever this function returns true, out.index holds an int
    // object.
    if (!ReportInvalidName(scope_name)) return false;
    out.index = Ref::steal(PyLong_FromLong(0));
  }
  return static_cast<bool>(out.index);
}

PyObject* SplitScopeNameFromSuffixes(PyObject* scope_name) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  SplitName split;
  if (!SplitWithIndex(scope_name, name, split)) return nullptr;
  // The plain name is interned, while subscripts are not. "Foo|1|" gives the tuple ("Foo", 1,
  // None).
  Ref head = Ref::steal(NewInternedStr(split.parts.Name()));
  Ref subscripts = !head                    ? Ref()
                   : split.parts.subscripts ? Ref::steal(NewStr(*split.parts.subscripts))
                                            : Ref::borrow(Py_None);
  // One test covers both steps, because a missing head also leaves subscripts null; a name merely
  // without subscripts holds None here.
  if (!subscripts) return nullptr;
  return PyTuple_Pack(3, head.get(), split.index.get(), subscripts.get());
}

PyObject* AppendSuffixesStr(std::string_view name, PyObject* index, std::optional<std::string_view> subscripts,
                            PyObject* scope_name_for_message) {
  // An exact int's digits are written here, as str() writes them.
  char digits[24];
  std::string_view index_text;
  Ref index_str;
  // Starts at 1 so that anything but an exact int falls through to the str() path; the conversion
  // sets it to 0 only when the value fits a long long. An int subclass, bool included, thus keeps
  // its own str() form.
  int overflow = 1;
  const long long value = PyLong_CheckExact(index) ? PyLong_AsLongLongAndOverflow(index, &overflow) : 0;
  if (!overflow) {
    // Cannot run out of room: the longest value, the smallest long long, takes 20 characters and
    // the buffer has 24. No terminating zero is written, so the length comes from the returned
    // pointer.
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    index_text = std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
  } else {
    // index_str stays declared outside this branch because index_text points into it until the
    // core has built the result.
    index_str = Ref::steal(PyObject_Str(index));
    if (!index_str || !Utf8Of(index_str.get(), index_text)) return nullptr;
  }
  StateSearch search;
  std::string out;
  Ref message;
  const core::Status st = core::AppendSuffixes(search, name, index_text, subscripts, Checks(), out);
  // The text for the AssertionError is built only for a failed check, so the ordinary path does
  // not pay for it.
  if (st == core::Status::kCheck) message = Ref::steal(StrOf(scope_name_for_message, name));
  if (!StatusOk(st, message.get())) return nullptr;
  // Only names with subscripts are interned.
  return subscripts ? NewInternedStr(out) : NewStr(out);
}

PyObject* AppendScopeSuffixes(PyObject* scope_name, PyObject* index, PyObject* subscripts) {
  std::string_view name, subs;
  Ref hold_name, hold_subs;
  if (!NameText(scope_name, name, hold_name)) return nullptr;
  std::optional<std::string_view> given;
  // None means that no subscripts are given and leaves the optional unset; anything else has to be
  // readable as text.
  if (subscripts != Py_None) {
    if (!NameText(subscripts, subs, hold_subs)) return nullptr;
    given = subs;
  }
  return AppendSuffixesStr(name, index, given, scope_name);
}

PyObject* EnsureScopeNameIndicies(PyObject* scope_name) {
  if (!kit::ArgType(scope_name, &PyUnicode_Type, "scope_name", false)) return nullptr;
  std::string_view name;
  if (!Utf8Of(scope_name, name)) return nullptr;
  StateSearch search;
  std::optional<std::string> changed;
  if (!StatusOk(core::EnsureIndices(search, name, Checks(), changed))) return nullptr;
  // An unset optional says that the core had nothing to add, and the caller then gets the same
  // object back with a new reference.
  return changed ? NewInternedStr(*changed) : Py_NewRef(scope_name);
}

PyObject* StripSubscriptsFromLeafScopeName(PyObject* scope_name) {
  if (!kit::ArgType(scope_name, &PyUnicode_Type, "scope_name", false)) return nullptr;
  std::string_view name;
  if (!Utf8Of(scope_name, name)) return nullptr;
  SplitName split;
  if (!SplitWithIndex(scope_name, name, split)) return nullptr;
  // The name is rebuilt without subscripts, but its index is written out even if it had none, so
  // "Foo" becomes "Foo|0|".
  return AppendSuffixesStr(split.parts.Name(), split.index.get(), std::nullopt, scope_name);
}

int IsSingleScopeName(PyObject* s) {
  // None is refused before the conversion, because AsUtf8 may hand it through and the code below
  // reads its result as bytes.
  if (s == Py_None) {
    PyErr_SetString(PyExc_TypeError, "a scope name must be str or bytes, not None");
    return -2;
  }
  Ref bytes = Ref::steal(textkit::gApi.AsUtf8(s, nullptr));
  if (!bytes) return -2;
  return SingleScopeName(bytes.get(), kit::BytesView(bytes.get()));
}

PyObject* RemoveAllScopeSuffixes(PyObject* scope_name, const FlagOption* opt) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  Ref str = Ref::steal(StrOf(scope_name, name));
  // The str form is made first because it is also the answer for an empty name and for one that
  // fails validation.
  if (!str || name.empty()) return str.release();
  StateSearch search;
  std::vector<std::string_view> parts;
  if (!core::Parts(search, name, parts)) return nullptr;
  if (kit::OptionalOr<0>(opt, 0)) {
    const int single = AllPartsSingle(parts);
    // A part that is not a single scope name is not an error: the whole name is returned with its
    // suffixes untouched. Only -2 gives null.
    if (single != 1) return single == 0 ? str.release() : nullptr;
  }
  std::vector<std::string> names(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // False asks for the subscripts to go as well as the index; RemoveAllScopeIndicies passes true
    // to keep them.
    if (!core::PartWithoutSuffixes(search, parts[i], false, names[i])) return nullptr;
  }
  // A name of one part is interned, a dotted one is not.
  return names.size() == 1 ? NewInternedStr(names[0]) : NewStr(Join(names));
}

PyObject* RemoveAllScopeIndicies(PyObject* scope_name, const FlagOption* opt) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  Ref str = Ref::steal(StrOf(scope_name, name));
  const bool validate = kit::OptionalOr<0>(opt, 0) != 0;
  // Without "|" there is no index to remove, so the name itself is returned and nothing is split.
  // With validate set this shortcut is not taken, and the parts are tested first.
  if (!str || name.empty() || (!validate && name.find('|') == std::string_view::npos)) return str.release();
  StateSearch search;
  std::vector<std::string_view> parts;
  if (!core::Parts(search, name, parts)) return nullptr;
  if (validate) {
    const int single = AllPartsSingle(parts);
    // As in RemoveAllScopeSuffixes, a name that fails validation comes back unchanged instead of
    // raising.
    if (single != 1) return single == 0 ? str.release() : nullptr;
  }
  Ref args = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(parts.size())));
  if (!args) return nullptr;
  std::string part;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!core::PartWithoutSuffixes(search, parts[i], true, part)) return nullptr;
    PyObject* item = NewStr(part);
    if (!item) return nullptr;
    // The tuple takes over the reference to item. Slots not yet filled are null, which is fine
    // when an error drops the tuple early.
    PyTuple_SET_ITEM(args.get(), static_cast<Py_ssize_t>(i), item);
  }
  // JoinScopeNames is looked up in the module at each call.
  Ref join = Ref::steal(PyObject_GetAttrString(gModule, "JoinScopeNames"));
  // For "a|0|.b" the call is JoinScopeNames("a", "b"), which gives "a.b".
  Ref joined = join ? Ref::steal(PyObject_Call(join.get(), args.get(), nullptr)) : Ref();
  // The function found in the module may have been replaced, so its result is tested to be a str
  // before it is returned.
  if (!joined || !kit::ExpectType(joined.get(), &PyUnicode_Type, false)) return nullptr;
  return joined.release();
}

// --- Python-only functions --------------------------------------------------------------------

namespace {

using StrArg = kit::Typed<&PyUnicode_Type, false>;

PyObject* JoinScopeNames(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
    PyErr_SetString(PyExc_TypeError, "JoinScopeNames() takes no keyword arguments");
    return nullptr;
  }
  // Having no names at all fails the check; where kit::Check lets that pass, the join of nothing
  // is an empty str.
  if (nargs == 0) return kit::Check(false) ? PyUnicode_New(0, 0) : nullptr;
  // A lone name is handed back as the same object, with no test of its type.
  if (nargs == 1) return Py_NewRef(args[0]);
  // Two names go through JoinTwoScopeNames, which also takes bytes and drops an empty name on
  // either side.
  if (nargs == 2) return JoinTwoScopeNames(args[0], args[1]);
  const Py_ssize_t first_len = PyObject_Length(args[0]);
  if (first_len < 0) return nullptr;
  // With three or more names only a leading empty one, the module scope, is left out: ("", "a",
  // "b") gives "a.b". Later names are joined as they are, each with its dot.
  const Py_ssize_t skip = first_len == 0 ? 1 : 0;
  Ref items = Ref::steal(PyTuple_New(nargs - skip));
  if (!items) return nullptr;
  // The arguments are borrowed from the caller while the tuple takes ownership of what it stores,
  // so each needs a new reference.
  for (Py_ssize_t i = skip; i < nargs; ++i) PyTuple_SET_ITEM(items.get(), i - skip, Py_NewRef(args[i]));
  Ref dot = Ref::steal(PyUnicode_FromString("."));
  // PyUnicode_Join raises TypeError for an item that is not a str, so this path needs str names.
  return dot ? PyUnicode_Join(dot.get(), items.get()) : nullptr;
}

kit::Truth PyLeafScopeNameHasIndex(StrArg scope_name) {
  std::string_view name;
  if (!Utf8Of(scope_name, name)) return {-1};
  StateSearch search;
  bool has = false;
  // The kit::Truth value here is 1, 0 or -1 with an exception set, not the -2 used by the native
  // entries.
  return {StatusOk(core::LeafHasIndex(search, name, has)) ? (has ? 1 : 0) : -1};
}

kit::Truth PyLeafScopeNameHasSubscripts(StrArg scope_name) {
  std::string_view name;
  if (!Utf8Of(scope_name, name)) return {-1};
  // Looking at the last byte is enough: "]" is ASCII and cannot be part of a longer UTF-8
  // character.
  return {HasLeafSubscripts(name) ? 1 : 0};
}

PyObject* AppendScopeSubscripts(StrArg scope_name, StrArg subscripts) {
  std::string_view name;
  if (!Utf8Of(scope_name, name)) return nullptr;
  // The leaf must not end in "]" already, or the result would carry two groups of subscripts.
  if (!kit::Check(!HasLeafSubscripts(name))) return nullptr;
  return PyUnicode_Concat(scope_name, subscripts);
}

PyObject* AppendScopeIndex(StrArg scope_name, PyObject* index) {
  std::string_view name;
  if (!Utf8Of(scope_name, name)) return nullptr;
  StateSearch search;
  // The test that the leaf has no index yet costs a search, so it is made only while checks are
  // on.
  if (Checks()) {
    bool has = false;
    if (!StatusOk(core::LeafHasIndex(search, name, has)) || !kit::Check(!has)) return nullptr;
  }
  // The module scope takes no index and is returned as it is, without the index being looked at.
  if (name.empty()) return Py_NewRef(scope_name.get());
  core::ParentAndLeaf split;
  if (!core::SplitParentAndLeaf(search, name, split)) return nullptr;
  Ref index_str = Ref::steal(PyObject_Str(index));
  std::string_view index_text;
  if (!index_str || !Utf8Of(index_str.get(), index_text)) return nullptr;
  const core::Pos open = core::Find(search, split.leaf, "[");
  if (open == -2) return nullptr;
  // The index belongs before the subscripts, so the leaf is cut at its first "[". "Foo[int]" with
  // index 2 is cut at 3 and becomes "Foo|2|[int]"; a leaf without "[" is cut at its end, so the
  // index is simply appended.
  const std::size_t cut = open >= 0 ? static_cast<std::size_t>(open) : split.leaf.size();
  std::string joined(split.parent);
  // A name without a parent gets no leading dot.
  if (!joined.empty()) joined.push_back('.');
  joined.append(split.leaf.substr(0, cut)).append("|").append(index_text).append("|").append(split.leaf.substr(cut));
  std::optional<std::string> ensured;
  // Run over the whole joined name and not just the leaf, so that parent parts without an index
  // receive theirs too. An unset result means that joined was already complete.
  if (!StatusOk(core::EnsureIndices(search, joined, Checks(), ensured))) return nullptr;
  return ensured ? NewInternedStr(*ensured) : NewStr(joined);
}

kit::Truth IsSurrounded(PyObject* text, PyObject* start_char, PyObject* end_char) {
  const Py_ssize_t n = PyObject_Length(text);
  if (n < 0) return {-1};
  // At least two items are needed, so that a single character cannot serve as both the opening and
  // the closing one.
  if (n < 2) return {0};
  Ref first = Ref::steal(PySequence_GetItem(text, 0));
  if (!first) return {-1};
  const int head = PyObject_RichCompareBool(first.get(), start_char, Py_EQ);
  // Covers a mismatch, 0, and a failed comparison, -1; both already have the form of the result,
  // and the last item is then not fetched.
  if (head <= 0) return {head};
  Ref last = Ref::steal(PySequence_GetItem(text, n - 1));
  if (!last) return {-1};
  return {PyObject_RichCompareBool(last.get(), end_char, Py_EQ)};
}

kit::Truth IsSingleNameToken(PyObject* s) {
  Ref bytes = Ref::steal(textkit::gApi.AsUtf8(s, nullptr));
  if (!bytes) return {-1};
  // AsUtf8 can hand None through, so it is caught before the size and contents are read as bytes.
  if (bytes.get() == Py_None) {
    PyErr_SetString(PyExc_TypeError, "IsSingleNameToken() needs str or bytes, not None");
    return {-1};
  }
  const int type = gQuickpath.GetTokenType(bytes.get());
  if (type == -2) return {-1};
  // The token type is tested first, so text that is no name is turned down without building a
  // token list.
  if (type != quickpath::kName) return {0};
  Ref tokens = Ref::steal(gQuickpath.api.Tokenize(bytes.get(), nullptr));
  if (!tokens) return {-1};
  if (PyList_GET_SIZE(tokens.get()) != 1) return {0};
  PyObject* token = PyList_GET_ITEM(tokens.get(), 0);
  // One token is not enough; it must also be as long as the whole text, so a name with anything
  // around it gives 0.
  return {PyObject_Length(token) == PyBytes_GET_SIZE(bytes.get()) ? 1 : 0};
}

kit::Truth IsPyiFileloc(PyObject* loc) {
  Ref url = Ref::steal(PyObject_GetAttrString(loc, "fUrl"));
  // A subclass of str is accepted for the URL here, unlike the stricter tests elsewhere.
  if (!url || !kit::ExpectType(url.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return {-1};
  Ref suffix = Ref::steal(PyUnicode_FromString(".pyi"));
  if (!suffix) return {-1};
  // A direction of 1 makes this a test of the end of the text. The result is 1 or 0, or -1 with an
  // exception.
  const Py_ssize_t r = PyUnicode_Tailmatch(url.get(), suffix.get(), 0, PY_SSIZE_T_MAX, 1);
  return {r < 0 ? -1 : static_cast<int>(r)};
}

// The face of a native entry that takes one optional flag.
template <PyObject* (*Native)(PyObject*, const FlagOption*)>
PyObject* WithFlag(PyObject* scope_name, kit::Opt<bool> flag) {
  // An omitted flag becomes an explicit 0. The leading 1 says that one option is filled in, and
  // the struct can live on the stack because it is needed only during the call.
  const FlagOption opt{1, {flag.or_(false) ? 1 : 0}};
  return Native(scope_name, &opt);
}

kit::Truth PyIsSingleScopeName(PyObject* s) {
  const int r = IsSingleScopeName(s);
  // The native entry reports errors as -2, but kit::Truth expects -1, so the value is translated
  // here.
  return {r == -2 ? -1 : r};
}

}  // namespace

// RemoveAllScopeIndicies finds JoinScopeNames through the module by this name, so renaming or
// removing that entry breaks it. The entry is written out by hand because the function takes any
// number of names.
PyMethodDef kScopeNameFunctions[] = {
    kit::Def<"SplitScopeNames", SplitScopeNames, "scope_name">::Function(),
    kit::Def<"JoinTwoScopeNames", JoinTwoScopeNames, "first", "second">::Function(),
    {"JoinScopeNames", kit::CFunc(JoinScopeNames), METH_FASTCALL | METH_KEYWORDS,
     "JoinScopeNames(*names)\n--\n\nThe names joined with \".\"."},
    kit::Def<"ParentScopeName", WithFlag<ParentScopeName>, "scope_name", "skip_if_def">::Function(),
    kit::Def<"LeafScopeName", LeafScopeName, "scope_name">::Function(),
    kit::Def<"ParentAndLeafScopeNames", ParentAndLeafScopeNames, "scope_name">::Function(),
    kit::Def<"GetInstanceNameForClass", GetInstanceNameForClass, "cls_name">::Function(),
    kit::Def<"GetClassForInstanceName", GetClassForInstanceName, "inst_name">::Function(),
    kit::Def<"IsSingleNameToken", IsSingleNameToken, "s">::Function(),
    kit::Def<"IsPyiFileloc", IsPyiFileloc, "loc">::Function(),
    kit::Def<"AppendScopeIndex", AppendScopeIndex, "scope_name", "index">::Function(),
    kit::Def<"AppendScopeSubscripts", AppendScopeSubscripts, "scope_name", "subscripts">::Function(),
    kit::Def<"AppendScopeSuffixes", AppendScopeSuffixes, "scope_name", "index", "subscripts">::Function(),
    kit::Def<"EnsureScopeNameIndicies", EnsureScopeNameIndicies, "scope_name">::Function(),
    kit::Def<"StripSubscriptsFromLeafScopeName", StripSubscriptsFromLeafScopeName, "scope_name">::Function(),
    kit::Def<"SplitScopeNameFromSuffixes", SplitScopeNameFromSuffixes, "scope_name">::Function(),
    kit::Def<"IsSingleScopeName", PyIsSingleScopeName, "s">::Function(),
    kit::Def<"RemoveAllScopeSuffixes", WithFlag<RemoveAllScopeSuffixes>, "scope_name", "validate">::Function(),
    kit::Def<"RemoveAllScopeIndicies", WithFlag<RemoveAllScopeIndicies>, "scope_name", "validate">::Function(),
    kit::Def<"LeafScopeNameHasIndex", PyLeafScopeNameHasIndex, "scope_name">::Function(),
    kit::Def<"LeafScopeNameHasSubscripts", PyLeafScopeNameHasSubscripts, "scope_name">::Function(),
    kit::Def<"IsSurrounded", IsSurrounded, "text", "start_char", "end_char">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
