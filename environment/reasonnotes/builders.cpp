// How the store builds its details: classes (bases, their search order,
// type variables), callables, type aliases, def lines and special forms, each
// through the cache of details.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "environment/reasonnotes/c3_core.h"
#include "environment/reasonnotes/internal.h"

#include "duderuro/hintreason/hintreason.h"

namespace reasonnotes {

using kit::Ref;

namespace {

using Store = DetailsStoreImplObject;
using Single = namefacts::SingleResolvedInfoObject;
using ScopeObj = namefacts::ScopeObject;

// A plain cast with no type check. Callers that get an object of unknown type test it against
// gSingleType first; the others rely on their own caller having passed a single.
Single* AsSingle(PyObject* o) { return reinterpret_cast<Single*>(o); }
ScopeObj* AsScope(PyObject* o) { return reinterpret_cast<ScopeObj*>(o); }

// Details through the cache: the key's entry when there is one; else
// `build(sub)` in a child context of `ctx`, stored with the scopes that child
// saw (which pass on to `ctx`). None is kept wrapped (the cache's miss is
// None). Without a context nothing is cached.
template <class Key, class Build>
PyObject* Cached(Store* self, Key make_key, PyObject* ctx, Build build) {
  // Without a cache or a context `build` runs straight on `ctx`, which may then be None, so each
  // builder has to accept a None context. The key is not even made on this path.
  if (self->_fCache == Py_None || ctx == Py_None) return build(ctx);
  // The key is a pair of a tag and the object, such as ("class", scope). The tag keeps the kinds
  // of details apart in the one cache, since a scope can be asked for both as a class and as a def
  // line.
  Ref key_ref = Ref::steal(make_key());
  if (!key_ref) return nullptr;
  PyObject* key = key_ref.get();
  Ref hit = Ref::steal(PyObject_CallMethodObjArgs(self->_fCache, gNames.FindCachedResult, key, ctx, Py_None, nullptr));
  if (!hit) return nullptr;
  // A one-element tuple is a stored None and is unwrapped here: a class that was not found is
  // stored as (None,) and comes back as None without a new search. This works because the builders
  // give either a record or None, not a tuple of their own.
  if (hit.get() != Py_None) {
    if (PyTuple_Check(hit.get()) && PyTuple_GET_SIZE(hit.get()) == 1) return Py_NewRef(PyTuple_GET_ITEM(hit.get(), 0));
    return hit.release();
  }
  // From here on `sub` has to get its Done call, so nothing between this point and that call may
  // return early. Failures below leave `made` empty and fall through instead.
  Ref sub = Ref::steal(PyObject_CallMethodObjArgs(ctx, gNames.SubContext, nullptr));
  if (!sub) return nullptr;
  Ref made = Ref::steal(build(sub.get()));
  if (made) {
    // If packing the wrapper fails, `value` is null, the store call is skipped and `stored` stays
    // null too, so one test below covers both failures.
    Ref value = Ref::steal(made.get() == Py_None ? PyTuple_Pack(1, Py_None) : Py_NewRef(made.get()));
    Ref stored = value ? Ref::steal(PyObject_CallMethodObjArgs(self->_fCache, gNames.StoreCachedResult, key,
                                                               value.get(), sub.get(), nullptr))
                       : Ref();
    // A result that could not be stored is dropped, because an exception is set by then and a
    // value must not be returned along with it.
    if (!stored) made = Ref();
  }
  // The child is finished on every path, keeping an error already raised.
  PyObject *t, *v, *tb;
  // Done is a Python call and must not run with an exception pending, so the error is taken out
  // first. When there was one, restoring it also replaces whatever Done may have raised, and the
  // caller sees the first cause.
  PyErr_Fetch(&t, &v, &tb);
  Ref done = Ref::steal(PyObject_CallMethodObjArgs(sub.get(), gNames.Done, nullptr));
  if (t) {
    PyErr_Restore(t, v, tb);
    return nullptr;
  }
  if (!done) return nullptr;
  return made.release();
}

// One item of compound info bytes without its leading location, scope or
// condition terms and its logical-index suffix (a new reference), or None
// when nothing is left. A definition under a condition (a def or class in
// an `if` block, as stubs test the version) is found like any other.
PyObject* PlainItem(PyObject* item) {
  // An item needs two bytes, ':' and a kind letter, before its kind can be read. Anything shorter,
  // or not bytes at all, counts as no item.
  if (!PyBytes_Check(item) || PyBytes_GET_SIZE(item) < 2) Py_RETURN_NONE;
  Ref out = Ref::borrow(item);
  // Only location, scope and condition terms lead an item with other terms
  // after them.
  const char kind = PyBytes_AS_STRING(item)[1];
  // Only these three kinds are handed to PopLeadingPrefixes. The answer is used when it is a pair
  // whose second part is bytes, the rest of the item; with any other shape the item is skipped
  // rather than reported as an error.
  if (PyBytes_AS_STRING(item)[0] == ':' && (kind == 'u' || kind == 's' || kind == 'I')) {
    Ref popped = Ref::steal(gNamefacts.api.PopLeadingPrefixes(item));
    if (!popped) return nullptr;
    if (!PyTuple_Check(popped.get()) || PyTuple_GET_SIZE(popped.get()) != 2 ||
        !PyBytes_Check(PyTuple_GET_ITEM(popped.get(), 1)))
      Py_RETURN_NONE;
    out = Ref::borrow(PyTuple_GET_ITEM(popped.get(), 1));
  }
  // A logical-index suffix ends in a digit.
  const Py_ssize_t n = PyBytes_GET_SIZE(out.get());
  // Testing the last byte first saves the table call for items that cannot have the suffix. The
  // test for n > 0 guards the read at n - 1 when popping left an empty item.
  if (n > 0 && Py_ISDIGIT(PyBytes_AS_STRING(out.get())[n - 1])) {
    auto* packed = gNamefacts.PackedOps();
    return namefacts::Imports::Call<&namefacts::PackedOpsVTable::StripLogicalIndexSuffix>(packed, out.get());
  }
  return out.release();
}

// Calls `visit(item)` for each item of compound info bytes (";" outside
// brackets) until it gives other than 0; that answer (-1 on error).
template <class Visit>
int ForEachInfoItem(PyObject* ibytes, Visit visit) {
  // `ibytes` must be a bytes object, since the size and data are read by unchecked macros. The
  // view points into it, so the caller keeps it alive during the walk.
  const std::string_view all{PyBytes_AS_STRING(ibytes), static_cast<size_t>(PyBytes_GET_SIZE(ibytes))};
  // Turns one raw item into its plain form and visits that. An item reduced to None answers 0,
  // which means "go on", so a visitor sees only plain items and need not handle location, scope or
  // condition terms itself.
  auto one = [&](PyObject* raw) {
    Ref item = Ref::steal(PlainItem(raw));
    if (!item) return -1;
    return item.get() == Py_None ? 0 : visit(item.get());
  };
  // With no ';' anywhere the whole text is one item and needs no split. A ';' inside brackets
  // still takes the longer way, where the splitter decides that it does not separate items.
  if (all.find(';') == std::string_view::npos) return one(ibytes);
  Ref parts = Ref::steal(gNamefacts.api.NonNestedSplitBytes(ibytes, gNames.semicolon, 0, PyBytes_GET_SIZE(ibytes), 1));
  if (!parts) return -1;
  Ref seq = Ref::steal(PySequence_Fast(parts.get(), "info items"));
  if (!seq) return -1;
  // The items are borrowed from `seq`, which lives until the loop ends. The first answer other
  // than 0 ends the walk, so a match and an error stop it alike and the caller tells them apart by
  // sign.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i)
    if (const int r = one(PySequence_Fast_GET_ITEM(seq.get(), i))) return r;
  return 0;
}

// Compares just the first two bytes, so leading terms must be gone already: the items from
// ForEachInfoItem qualify, raw record bytes may not. Objects other than bytes and short items give
// false.
bool HasPrefix(PyObject* ibytes, char kind) {
  return PyBytes_Check(ibytes) && PyBytes_GET_SIZE(ibytes) >= 2 && PyBytes_AS_STRING(ibytes)[0] == ':' &&
         PyBytes_AS_STRING(ibytes)[1] == kind;
}

// Any of three kind letters marks an item as a def here; FindDefiningInfo uses this test when it
// is not looking for a class.
bool IsDefInfo(PyObject* ibytes) { return HasPrefix(ibytes, 'd') || HasPrefix(ibytes, 'm') || HasPrefix(ibytes, 'U'); }

// Gives 1, 0 or -1 with an exception set. Equal texts are settled at once; names that differ as
// written are compared again in the form EnsureScopeNameIndicies gives both, so a name with its
// indices and one without can still match.
int SameScopeName(PyObject* a, PyObject* b) {
  if (PyUnicode_Compare(a, b) == 0) return 1;
  // PyUnicode_Compare returns -1 both for "less" and for an error, so only the error indicator
  // tells the two apart. The same test follows the other comparisons in this code.
  if (PyErr_Occurred()) return -1;
  Ref x = Ref::steal(gNamefacts.api.EnsureScopeNameIndicies(a));
  Ref y = Ref::steal(gNamefacts.api.EnsureScopeNameIndicies(b));
  if (!x || !y) return -1;
  return PyObject_RichCompareBool(x.get(), y.get(), Py_EQ);
}

bool IsIdentifierThenEquals(PyObject* text) {
  // A keyword argument of the class line (metaclass=M): a name then "=".
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  // For "metaclass=M" the name ends at i = 9, where '=' stands with 'M' after it: true. For "A ==
  // B" a second '=' follows the first: false. "Base[x]" stops at '[' and is false too.
  Py_ssize_t i = 0;
  while (i < n && (Py_UNICODE_ISALNUM(PyUnicode_READ_CHAR(text, i)) || PyUnicode_READ_CHAR(text, i) == '_')) ++i;
  // A text that does not begin with a name character is no keyword. That includes one with a
  // leading space, so the pieces have to arrive stripped.
  if (i == 0) return false;
  while (i < n && PyUnicode_READ_CHAR(text, i) == ' ') ++i;
  // The bound i + 1 < n keeps both reads inside the text and also rejects a bare "name=" with
  // nothing after it.
  return i + 1 < n && PyUnicode_READ_CHAR(text, i) == '=' && PyUnicode_READ_CHAR(text, i + 1) != '=';
}

// The base texts of a class line's "(...)", keywords and starred items left out.
PyObject* BaseTexts(PyObject* bases_text) {
  // A value that is not a string gets length 0 and so falls into the empty-list answer below, as
  // does a text not enclosed in parentheses. A class without bases is thus an empty list, not an
  // error.
  const Py_ssize_t n = PyUnicode_Check(bases_text) ? PyUnicode_GET_LENGTH(bases_text) : 0;
  if (n < 2 || PyUnicode_READ_CHAR(bases_text, 0) != '(' || PyUnicode_READ_CHAR(bases_text, n - 1) != ')')
    return PyList_New(0);
  // The bounds 1 and n - 1 leave out the enclosing parentheses: for "(A, B)", with n = 6, the
  // split covers positions 1 up to 5, which is "A, B".
  const namefacts::SplitOptions opt{3, {1, n - 1, 1}};
  Ref parts = Ref::steal(gNamefacts.api.NonNestedSplit(bases_text, gNames.comma, &opt));
  if (!parts) return nullptr;
  Ref out = PyList_CheckExact(parts.get()) ? std::move(parts) : Ref::steal(PySequence_List(parts.get()));
  if (!out) return nullptr;
  // Kept in place: the items that name a base.
  Py_ssize_t kept = 0;
  // Compacts the list in place. From ["A", "metaclass=M", "B"] the item "B" at i = 2 is written to
  // slot 1, `kept` ends at 2 and the tail from 2 to 3 is cut off. Empty pieces go as well, such as
  // the one a trailing comma can leave.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(out.get()); ++i) {
    PyObject* t = PyList_GET_ITEM(out.get(), i);
    if (!PyUnicode_Check(t) || PyUnicode_GET_LENGTH(t) == 0 || PyUnicode_READ_CHAR(t, 0) == '*' ||
        IsIdentifierThenEquals(t))
      continue;
    // PyList_SetItem takes over a reference, hence the new one. `t` stays alive during the call
    // because slot i still holds it.
    if (kept != i && PyList_SetItem(out.get(), kept, Py_NewRef(t)) < 0) return nullptr;
    ++kept;
  }
  // A null value makes PyList_SetSlice delete the range from `kept` to the end; when every item
  // was kept the range is empty and nothing happens.
  if (PyList_SetSlice(out.get(), kept, PyList_GET_SIZE(out.get()), nullptr) < 0) return nullptr;
  return out.release();
}

// Splits "Base[int]" into ("Base", "[int]"); the second None without subscripts.
bool SplitSubscripted(PyObject* text, Ref& prefix, Ref& subscripts) {
  // The plain character search is a cheap first test, so a name without '[' skips the
  // nesting-aware search. Here -1 means "no bracket" and anything lower means an exception is set.
  const Py_ssize_t at = PyUnicode_FindChar(text, '[', 0, PyUnicode_GET_LENGTH(text), 1) < 0
                            ? -1
                            : gNamefacts.api.NonNestedFind(text, gNames.bracket, nullptr);
  if (at < -1) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  // Only a text that has something before the bracket and ends in ']' is split. "Base[int]" has at
  // = 4 and gives "Base" and "[int]"; "Base[int].Inner" stays whole. An empty text has at = -1, so
  // the read at n - 1 is not reached.
  if (at <= 0 || PyUnicode_READ_CHAR(text, n - 1) != ']') {
    prefix = Ref::borrow(text);
    subscripts = Ref::borrow(Py_None);
    return true;
  }
  prefix = Ref::steal(PyUnicode_Substring(text, 0, at));
  subscripts = Ref::steal(PyUnicode_Substring(text, at, n));
  return prefix && subscripts;
}

// "Generic" or "Protocol", alone or as the last part of a dotted name.
bool NamesGenericBase(PyObject* prefix) {
  // In "typing.Generic" the search from the right finds the dot at 6 and the leaf starts at 7.
  // Without a dot the result is -1, so the leaf starts at 0 and is the whole text.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(prefix);
  const Py_ssize_t dot = PyUnicode_FindChar(prefix, '.', 0, n, -1);
  Ref leaf = Ref::steal(PyUnicode_Substring(prefix, dot + 1, n));
  if (!leaf) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(leaf.get(), "Generic") == 0 ||
         PyUnicode_CompareWithASCIIString(leaf.get(), "Protocol") == 0;
}

// Whether the name `text`, read in `parent` of `loc`, is a type variable: a
// record the engine gives for it is a type parameter or an instance of
// TypeVar (the engine's typing support judges a record when it is there).
int NamesTypeVar(Store* self, PyObject* loc, PyObject* parent, PyObject* text, PyObject* ctx) {
  const namefacts::FlagOption plain{1, {0}};
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(loc, parent, text, &plain)));
  // The lookup gets a child context of its own when there is a context. Without one None is passed
  // on, so the question can also be asked outside the cache.
  Ref sub = term && ctx != Py_None ? Ref::steal(PyObject_CallMethodObjArgs(ctx, gNames.SubContext, nullptr))
                                   : Ref::borrow(Py_None);
  Ref records = sub ? Ref::steal(EngineResolve(self, term.get(), sub.get())) : Ref();
  if (!records) return -1;
  const int native = self->fTypingSupport == Py_None ? 0 : IsNativeTypingSupport(self->fTypingSupport);
  if (native < 0) return -1;
  int answer = 0;
  // Walks the records until one gives a non-zero answer, yes or error; returning true means "go
  // on". Records that are not singles are passed over and cannot make the name a type variable.
  kit::ForEach(records.get(), [&](PyObject* o) {
    if (!PyObject_TypeCheck(o, gSingleType)) return true;
    auto* s = AsSingle(o);
    // Three ways to judge a record: the native typing support decides alone when there is one.
    // Otherwise a type parameter is accepted by its kind, and any other record is asked whether it
    // is an instance of TypeVar.
    if (native) {
      answer =
          hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::IsSingleTypeVar>(self->fTypingSupport, o);
    } else if (s->kind == *gNamefacts.api.kTypeParameterKind) {
      answer = 1;
    } else {
      answer =
          namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(s, 0, kit::Interned<"TypeVar">());
    }
    // Both negative answers mean failure and are folded into one, so that the caller needs to test
    // only for less than 0.
    if (answer == -2) answer = -1;
    return answer == 0;
  });
  // The result of ForEach is not looked at above, so a failure of the iteration itself shows up
  // only in the error indicator. Without this test it would pass for "not a type variable".
  return answer < 0 || PyErr_Occurred() ? -1 : answer;
}

// The names of a subscripts text, outside string literals and not after a
// dot, in order of first appearance and each once, appended to `names`.
bool AppendSubscriptNames(PyObject* subscripts, std::vector<std::string>& names) {
  // Scans the UTF-8 bytes of the text. From "[Dict[str, T], typing.List[T]]" it appends Dict, str,
  // T and typing: List follows a dot and the second T is already there. The names are only
  // candidates; whether one is a type variable is for NamesTypeVar to say.
  const std::optional<std::string_view> data = kit::Utf8View(subscripts);
  if (!data) return false;
  const std::string_view text = *data;
  // Bytes with the high bit set count as name characters, so a name with non-ASCII letters stays
  // in one piece and is not cut in the middle of a UTF-8 sequence.
  auto starts = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c & 0x80); };
  auto continues = [&](char c) { return starts(c) || (c >= '0' && c <= '9'); };
  char prior = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // A literal runs to the next quote of the same sort and is skipped whole. One that is not
    // closed swallows the rest of the text, which ends the scan.
    if (c == '\'' || c == '"') {
      const std::size_t end = text.find(c, i + 1);
      i = end == std::string_view::npos ? text.size() : end + 1;
      prior = c;
      continue;
    }
    if (!starts(c)) {
      // Blanks do not change `prior`, so a name after a dot and spaces, as in "typing . List", is
      // still taken as an attribute and left out.
      if (c != ' ') prior = c;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && continues(text[j])) ++j;
    std::string name(text.substr(i, j - i));
    if (prior != '.' && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    // Any character but a dot would do here: it records that a name came last, so the next name is
    // not mistaken for an attribute.
    prior = 'a';
    i = j;
  }
  return true;
}

// `text` with the names of its subscripts that `bindings` (name -> text)
// holds replaced by their texts, outside string literals and not after a
// dot; the text itself when nothing is replaced.
PyObject* SubstituteSubscriptNames(PyObject* text, PyObject* bindings) {
  // With bindings _K to str and _V to int, "Mapping[_K, List[_V]]" becomes "Mapping[str,
  // List[int]]". The part before the first bracket is not touched. Inserted texts are not scanned
  // again, so with _K bound to _V and _V to int, "[_K, _V]" becomes "[_V, int]".
  Ref prefix, subscripts;
  if (!SplitSubscripted(text, prefix, subscripts)) return nullptr;
  // Generic[T] and Protocol[T] declare the variables: they stay as written.
  if (subscripts.get() == Py_None || PyDict_GET_SIZE(bindings) == 0 || NamesGenericBase(prefix.get()))
    return Py_NewRef(text);
  const std::optional<std::string_view> data = kit::Utf8View(subscripts.get());
  if (!data) return nullptr;
  const std::string_view in = *data;
  // The rules for what a name is must stay the same as in AppendSubscriptNames: the one finds a
  // class's variables and the other replaces them, and a name that only one of them saw would be
  // left unbound.
  auto starts = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c & 0x80); };
  auto continues = [&](char c) { return starts(c) || (c >= '0' && c <= '9'); };
  std::string out;
  bool changed = false;
  char prior = 0;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = in.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? in.size() : end + 1;
      // A literal is copied with its quotes, so a quoted name inside the subscripts keeps its
      // spelling even when it equals a bound variable.
      out.append(in.substr(i, stop - i));
      i = stop;
      prior = c;
      continue;
    }
    if (!starts(c)) {
      if (c != ' ') prior = c;
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < in.size() && continues(in[j])) ++j;
    const std::string_view name = in.substr(i, j - i);
    PyObject* bound = nullptr;
    if (prior != '.') {
      Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
      if (!key) return nullptr;
      // The result is borrowed from `bindings`. Null without an exception just means that the name
      // is not bound, and it is then copied as it stands.
      bound = PyDict_GetItemWithError(bindings, key.get());
      if (!bound && PyErr_Occurred()) return nullptr;
    }
    if (bound && PyUnicode_Check(bound)) {
      const std::optional<std::string_view> bound_text = kit::Utf8View(bound);
      if (!bound_text) return nullptr;
      out.append(*bound_text);
      // A variable bound to its own name does not count as a change, so "[T]" with T bound to T
      // gives back the original text object instead of an equal copy.
      changed = changed || name != *bound_text;
    } else {
      out.append(name);
    }
    prior = 'a';
    i = j;
  }
  if (!changed) return Py_NewRef(text);
  Ref replaced = Ref::steal(PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
  return replaced ? PyUnicode_Concat(prefix.get(), replaced.get()) : nullptr;
}

// The type variables of a class that declares none itself: the type
// variables among the names of its bases' subscripts, in order of first
// appearance.
bool BaseSubscriptTypeVars(Store* self, PyObject* loc, PyObject* parent, PyObject* texts, PyObject* ctx,
                           PyObject* out) {
  // Names are gathered from all bases before any is looked up, so one that several bases use is
  // resolved once. For bases Dict[K, V] and List[V] the candidates are K, V, in that order, which
  // becomes the order of the class's variables.
  std::vector<std::string> names;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts); ++i) {
    Ref prefix, subscripts;
    if (!SplitSubscripted(PyList_GET_ITEM(texts, i), prefix, subscripts)) return false;
    if (subscripts.get() != Py_None && !AppendSubscriptNames(subscripts.get(), names)) return false;
  }
  for (const std::string& name : names) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    const int is = text ? NamesTypeVar(self, loc, parent, text.get(), ctx) : -1;
    if (is < 0) return false;
    // `out` is the caller's list and is added to in place. After an error it may hold some of the
    // variables already, so the caller has to give up on it.
    if (is && PyList_Append(out, text.get()) < 0) return false;
  }
  return true;
}

// Gives a fresh list that callers go on to extend. Anything but a list of parameters, such as
// None, yields an empty one, and entries of another type are passed over.
PyObject* TypeParamNames(PyObject* params) {
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  if (PyList_Check(params)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params); ++i) {
      PyObject* p = PyList_GET_ITEM(params, i);
      if (PyObject_TypeCheck(p, gNamefacts.declTypeParam) &&
          PyList_Append(out.get(), reinterpret_cast<namefacts::UnpackedDeclTypeParamObject*>(p)->name) < 0)
        return nullptr;
    }
  }
  return out.release();
}

// The subscripts of a base, read in `parent` of `loc`, rewritten for the
// scope the base class stands in by the typing support (through the table
// of the engine's, by method of any other that has one); as they are
// without one or without a context.
PyObject* SubscriptsForBase(Store* self, PyObject* loc, PyObject* parent, PyObject* subscripts, PyObject* base,
                            PyObject* ctx) {
  auto* b = reinterpret_cast<ReasonNotesObject*>(base);
  // `base` must be details of some kind, since its primary single is read through a cast. `to`,
  // the scope taken from that single, is borrowed and lives as long as `base`.
  if (ctx == Py_None || self->fTypingSupport == Py_None || !PyObject_TypeCheck(b->fPrimarySingle, gSingleType))
    return Py_NewRef(subscripts);
  PyObject* to = reinterpret_cast<Single*>(b->fPrimarySingle)->scope;
  Ref from = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc, parent, nullptr)));
  if (!from) return nullptr;
  // Compares the objects, not their contents: when the base stands in the very scope the
  // subscripts were written in, its names already mean the right thing there and no rewriting is
  // needed.
  if (from.get() == to) return Py_NewRef(subscripts);
  const int native = IsNativeTypingSupport(self->fTypingSupport);
  if (native < 0) return nullptr;
  Ref out;
  if (native) {
    const hintreason::PrefixSubscriptsOptions opt{1, {from.get(), false}};
    out = Ref::steal(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::PrefixSubscripts>(
        self->fTypingSupport, subscripts, to, ctx, &opt));
  } else {
    // A typing support without this method is accepted and leaves the subscripts as written. Only
    // AttributeError is forgiven; any other exception from the lookup goes to the caller.
    Ref method = Ref::steal(PyObject_GetAttr(self->fTypingSupport, kit::Interned<"_PrefixSubscripts">()));
    if (!method) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
      PyErr_Clear();
      return Py_NewRef(subscripts);
    }
    out = Ref::steal(PyObject_CallFunctionObjArgs(method.get(), subscripts, to, ctx, from.get(), nullptr));
  }
  if (!out) return nullptr;
  // An answer that is not a string, such as None, means there is no rewritten text, and the
  // subscripts stay as they were.
  return PyUnicode_Check(out.get()) ? out.release() : Py_NewRef(subscripts);
}

// The details of a base class written `text` in `parent` of `loc`; with
// `rewrite` its subscripts are read where the base stands.
PyObject* DetailsOfBase(Store* self, PyObject* loc, PyObject* parent, PyObject* text, bool rewrite, PyObject* ctx) {
  // "Base[int]" is handled in two steps: "Base" alone is resolved to details of the plain class,
  // then these are specialised with "[int]". The plain details come back when there are no
  // subscripts, and a base that is not a class gives its None unchanged.
  Ref prefix, subscripts;
  if (!SplitSubscripted(text, prefix, subscripts)) return nullptr;
  const namefacts::FlagOption plain{1, {0}};
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(loc, parent, prefix.get(), &plain)));
  if (!term) return nullptr;
  Ref details = Ref::steal(DetailsOfResolvedClass(self, term.get(), ctx));
  if (!details || subscripts.get() == Py_None || !PyObject_TypeCheck(details.get(), gClassDetailsType))
    return details.release();
  // The rewriting needs the details of the plain base, because these tell in which scope the base
  // stands, so it cannot be moved before the lookup above.
  if (rewrite && !(subscripts = Ref::steal(SubscriptsForBase(self, loc, parent, subscripts.get(), details.get(), ctx))))
    return nullptr;
  auto* d = reinterpret_cast<ClassDetailsObject*>(details.get());
  Ref specialized = Ref::steal(static_cast<const ClassDetailsVTable*>(d->vtab)->Specialize(d, subscripts.get(), ctx));
  if (!specialized) return nullptr;
  // None from Specialize is no failure: the base then counts in its unspecialised form.
  if (specialized.get() == Py_None) return details.release();
  return DetailsForClassSingle(self, specialized.get(), ctx);
}

// Bases' search order: C3 over the bases' own orders when every base and
// every base of a base is known, else depth first; `resolved` false then.
PyObject* SearchOrderOfBases(PyObject* bases, bool& resolved) {
  const Py_ssize_t n = PyTuple_GET_SIZE(bases);
  // No base, or one known base whose own order is known: that base, then its order.
  if (n == 0) {
    resolved = true;
    return PyTuple_New(0);
  }
  // The usual case of single inheritance needs no merge: for C(B), with B's own order (A, object),
  // the answer is (B, A, object). One unresolved entry in B's order sends it the longer way, where
  // `resolved` becomes false.
  if (n == 1 && PyObject_TypeCheck(PyTuple_GET_ITEM(bases, 0), gClassDetailsType)) {
    auto* only = reinterpret_cast<ClassDetailsObject*>(PyTuple_GET_ITEM(bases, 0));
    bool known = only->fAllBasesResolved && PyTuple_Check(only->fAllBaseDetailsList);
    for (Py_ssize_t j = 0; known && j < PyTuple_GET_SIZE(only->fAllBaseDetailsList); ++j)
      known = PyObject_TypeCheck(PyTuple_GET_ITEM(only->fAllBaseDetailsList, j), gClassDetailsType);
    if (known) {
      resolved = true;
      return PySequence_Concat(bases, only->fAllBaseDetailsList);
    }
  }
  std::vector<PyObject*> ids;  // interned unspecialised scopes
  std::vector<PyObject*> firsts;
  // Gives each class a small number for the merge. Scopes are compared by pointer and without
  // subscripts, so list[int] and list[str] get the same number; `firsts` keeps the details met
  // first, and these, with their subscripts, go into the result.
  auto id_of = [&](PyObject* details) {
    PyObject* key = reinterpret_cast<ReasonNotesObject*>(details)->fNoSubscriptsDefinedScope;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == key) return static_cast<int>(i);
    ids.push_back(key);
    firsts.push_back(details);
    return static_cast<int>(ids.size() - 1);
  };
  bool complete = true;
  std::vector<int> base_ids;
  std::vector<std::vector<int>> orders;
  // `base_ids` and `orders` grow side by side: entry i of `orders` is the search order of base i.
  // Both are left half filled when something unknown turns up, and the merge is then not tried.
  for (Py_ssize_t i = 0; i < n && complete; ++i) {
    PyObject* b = PyTuple_GET_ITEM(bases, i);
    if (!PyObject_TypeCheck(b, gClassDetailsType)) {
      complete = false;
      break;
    }
    auto* c = reinterpret_cast<ClassDetailsObject*>(b);
    base_ids.push_back(id_of(b));
    std::vector<int> order;
    if (!c->fAllBasesResolved || !PyTuple_Check(c->fAllBaseDetailsList)) complete = false;
    for (Py_ssize_t j = 0; complete && j < PyTuple_GET_SIZE(c->fAllBaseDetailsList); ++j) {
      PyObject* e = PyTuple_GET_ITEM(c->fAllBaseDetailsList, j);
      if (!PyObject_TypeCheck(e, gClassDetailsType))
        complete = false;
      else
        order.push_back(id_of(e));
    }
    orders.push_back(std::move(order));
  }
  std::optional<std::vector<int>> merged;
  // Even with everything known there may be no consistent order: if X has bases A, B and Y has
  // bases B, A, then a class with bases X and Y has none. `merged` then stays empty and the
  // depth-first order below is used.
  if (complete) merged = c3::Linearize(base_ids, orders);
  resolved = merged.has_value();
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  if (merged) {
    for (int id : *merged)
      if (PyList_Append(out.get(), firsts[static_cast<size_t>(id)]) < 0) return nullptr;
    return PyList_AsTuple(out.get());
  }
  // Depth first, with only the first mention of a class kept: for D(B, C), where B and C both
  // derive from A, it gives B, A, C, while C3 would give B, C, A. Entries that are not class
  // details are not compared, so each unresolved base keeps its place.
  std::vector<PyObject*> seen;
  auto add = [&](PyObject* e) {
    if (PyObject_TypeCheck(e, gClassDetailsType)) {
      PyObject* key = reinterpret_cast<ReasonNotesObject*>(e)->fNoSubscriptsDefinedScope;
      for (PyObject* s : seen)
        if (s == key) return 0;
      seen.push_back(key);
    }
    return PyList_Append(out.get(), e);
  };
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* b = PyTuple_GET_ITEM(bases, i);
    if (add(b) < 0) return nullptr;
    if (!PyObject_TypeCheck(b, gClassDetailsType)) continue;
    PyObject* all = reinterpret_cast<ClassDetailsObject*>(b)->fAllBaseDetailsList;
    for (Py_ssize_t j = 0; PyTuple_Check(all) && j < PyTuple_GET_SIZE(all); ++j)
      if (add(PyTuple_GET_ITEM(all, j)) < 0) return nullptr;
  }
  return PyList_AsTuple(out.get());
}

// The details of the builtin class `object`, the last base of every class
// of a Python 3 interpreter, or None: when the engine has no module memo,
// the configured interpreter is older or not known, the builtins module is
// not known or does not define `object`, or the class `no_sub` of `loc` is
// that class itself.
PyObject* ImplicitObjectDetails(Store* self, PyObject* loc, PyObject* no_sub, PyObject* ctx) {
  // An engine without this attribute is treated like one whose memo is None: no implicit base.
  // Other errors from the lookup are passed on.
  Ref memo = kit::Attr<"_fLocCache">(self->fEngine);
  if (!memo) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  if (memo.get() == Py_None) Py_RETURN_NONE;
  Ref major = kit::CallMethod<"GetPythonMajorVersion">(memo.get());
  if (!major) return nullptr;
  // A version that is not an int becomes 0 and so counts as older than 3. PyLong_AsLong gives -1
  // for an error as well as for the number, hence the look at the error indicator.
  const long version = PyLong_Check(major.get()) ? PyLong_AsLong(major.get()) : 0;
  if (version == -1 && PyErr_Occurred()) return nullptr;
  if (version < 3) Py_RETURN_NONE;
  Ref builtins = kit::CallMethod<"GetBuiltinLoc">(memo.get());
  if (!builtins) return nullptr;
  if (builtins.get() == Py_None) Py_RETURN_NONE;
  Ref object_name = Ref::steal(PyUnicode_FromString("object"));
  if (!object_name) return nullptr;
  const int same_file = PyObject_RichCompareBool(loc, builtins.get(), Py_EQ);
  if (same_file < 0) return nullptr;
  // Only a class in the builtins file can be `object` itself, so the names are compared just
  // there. Without this exit `object` would get itself as a base.
  if (same_file) {
    Ref parent = Ref::steal(gNamefacts.api.ParentScopeName(no_sub, nullptr));
    Ref leaf = parent ? Ref::steal(LeafPlainName(no_sub)) : Ref();
    if (!leaf) return nullptr;
    // A class called `object` nested in another scope is not the builtin one. Its parent name is
    // not empty, so `is_object` keeps the value 1, which stands for "different".
    const bool top = PyUnicode_Check(parent.get()) && PyUnicode_GET_LENGTH(parent.get()) == 0;
    const int is_object = top && PyUnicode_Check(leaf.get()) ? PyUnicode_Compare(leaf.get(), object_name.get()) : 1;
    if (is_object == -1 && PyErr_Occurred()) return nullptr;
    if (is_object == 0) Py_RETURN_NONE;
  }
  Ref module_scope = Ref::steal(PyUnicode_FromString(""));
  if (!module_scope) return nullptr;
  const namefacts::FlagOption plain{1, {0}};
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(
      gNamefacts.api.FullyScopedName(builtins.get(), module_scope.get(), object_name.get(), &plain)));
  if (!term) return nullptr;
  Ref details = Ref::steal(DetailsOfResolvedClass(self, term.get(), ctx));
  if (!details) return nullptr;
  // When the name resolves to something other than a class, the answer is None and the caller goes
  // on without an implicit base.
  if (!PyObject_TypeCheck(details.get(), gClassDetailsType)) Py_RETURN_NONE;
  return details.release();
}

// The search order with `object` (its details, or null when there is no
// implicit base) once and last, as the runtime's: a depth-first order
// meets it after the first base.
PyObject* SearchOrder(PyObject* bases, PyObject* object, bool& resolved) {
  // `resolved` is settled by the inner call alone; moving `object` to the end does not change it.
  // A null `object` leaves the order as it is.
  Ref order = Ref::steal(SearchOrderOfBases(bases, resolved));
  if (!order || !object) return order.release();
  PyObject* key = reinterpret_cast<ReasonNotesObject*>(object)->fNoSubscriptsDefinedScope;
  const Py_ssize_t n = PyTuple_GET_SIZE(order.get());
  auto is_object = [&](PyObject* e) {
    return PyObject_TypeCheck(e, gClassDetailsType) &&
           reinterpret_cast<ReasonNotesObject*>(e)->fNoSubscriptsDefinedScope == key;
  };
  // An order that already ends in `object` and holds it once is returned as it is, without a copy.
  // The last place alone is not enough, because an entry further up would have to go.
  if (n > 0 && is_object(PyTuple_GET_ITEM(order.get(), n - 1))) {
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < n; ++i) count += is_object(PyTuple_GET_ITEM(order.get(), i));
    if (count == 1) return order.release();
  }
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  // A depth-first order B, object, C becomes B, C, object. `last` starts as the implicit `object`
  // and is replaced by the first entry for it found in the order; further ones are dropped. If
  // there is none, the implicit one is appended.
  PyObject* last = object;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* e = PyTuple_GET_ITEM(order.get(), i);
    if (!is_object(e)) {
      if (PyList_Append(out.get(), e) < 0) return nullptr;
    } else if (last == object) {
      last = e;  // the first met, its subscripts kept
    }
  }
  if (PyList_Append(out.get(), last) < 0) return nullptr;
  return PyList_AsTuple(out.get());
}

PyObject* BuildClassDetailsImpl(Store* self, PyObject* loc, PyObject* scope, PyObject* single, PyObject* ctx);

// Bases are resolved depth first; a chain deeper than the runtime's
// recursion limit raises RecursionError.
PyObject* BuildClassDetails(Store* self, PyObject* loc, PyObject* scope, PyObject* single, PyObject* ctx) {
  // When the limit is hit the exception is already set and the depth was not raised, so the
  // matching leave call belongs only to the path that got in.
  if (Py_EnterRecursiveCall(" while building class details")) return nullptr;
  PyObject* r = BuildClassDetailsImpl(self, loc, scope, single, ctx);
  Py_LeaveRecursiveCall();
  return r;
}

PyObject* BuildClassDetailsImpl(Store* self, PyObject* loc, PyObject* scope, PyObject* single, PyObject* ctx) {
  auto* sc = AsScope(scope);
  // `scope` may name a specialised class such as list[str]. The lookup works on the name without
  // subscripts, while the details are filled in for the scope as given. Wherever the class cannot
  // be found, the answer is None without an exception.
  Ref no_sub = Ref::steal(namefacts::Imports::UnspecializedName(sc));
  if (!no_sub) return nullptr;
  Ref parent = Ref::steal(gNamefacts.api.ParentScopeName(no_sub.get(), nullptr));
  if (!parent) return nullptr;
  if (parent.get() == Py_None) Py_RETURN_NONE;
  // A class is recorded in the scope that contains it, so the facts are asked for its parent, and
  // the info that defines this very name is then picked from them.
  Ref record = Ref::steal(EngineNestFacts(self, loc, parent.get(), ctx));
  if (!record) return nullptr;
  if (record.get() == Py_None) Py_RETURN_NONE;
  Ref info = Ref::steal(FindDefiningInfo(record.get(), no_sub.get(), true));
  if (!info) return nullptr;
  if (info.get() == Py_None) Py_RETURN_NONE;
  Ref unpacked = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.UnpackClassInfo(info.get())));
  if (!unpacked) return nullptr;
  auto* ci = reinterpret_cast<namefacts::UnpackedClassInfoObject*>(unpacked.get());

  // A class met again while its own bases are resolved stays unresolved.
  Ref guard_key = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc, no_sub.get(), nullptr)));
  if (!guard_key) return nullptr;
  // The key has no subscripts, so a class that mentions another form of itself in its bases, as
  // class C(Base[C[int]]) might, counts as the same class and does not recurse.
  const int busy = PySet_Contains(self->_fBuilding, guard_key.get());
  if (busy < 0) return nullptr;
  if (busy) Py_RETURN_NONE;
  if (PySet_Add(self->_fBuilding, guard_key.get()) < 0) return nullptr;
  // Takes the key out of the set again on each return below, early or not; a key left behind would
  // make the class look busy from then on. The pointers are not owned, so this object must be
  // declared after `guard_key`, which is then destroyed later.
  struct Release {
    PyObject* set;
    PyObject* key;
    ~Release() {
      // The destructor also runs while an error is on its way out. That error is set aside during
      // the set operation and put back after it, and a failure of the removal itself is dropped.
      PyObject *t, *v, *tb;
      PyErr_Fetch(&t, &v, &tb);
      if (PySet_Discard(set, key) < 0) PyErr_Clear();
      PyErr_Restore(t, v, tb);
    }
  } release{self->_fBuilding, guard_key.get()};

  Ref texts = Ref::steal(BaseTexts(ci->bases_text));
  if (!texts) return nullptr;
  Ref object = Ref::steal(ImplicitObjectDetails(self, loc, no_sub.get(), ctx));
  const Py_ssize_t base_count = PyList_GET_SIZE(texts.get());
  // Both tuples have one slot for each written base and are filled by position below. Returning
  // early with empty slots is allowed, as tuple deallocation copes with null entries.
  Ref pairs = Ref::steal(PyTuple_New(base_count));
  Ref bases = Ref::steal(PyTuple_New(base_count));
  Ref own_vars = Ref::steal(TypeParamNames(ci->decl_type_params));
  Ref inherited = Ref::borrow(Py_None);
  if (!pairs || !bases || !own_vars) return nullptr;
  bool all_resolved = true;
  bool generic = PyList_GET_SIZE(own_vars.get()) > 0;
  // Without type parameters, the first Generic[...] or Protocol[...] declares them.
  for (Py_ssize_t i = 0; i < base_count && PyList_GET_SIZE(own_vars.get()) == 0; ++i) {
    Ref prefix, subscripts;
    if (!SplitSubscripted(PyList_GET_ITEM(texts.get(), i), prefix, subscripts)) return nullptr;
    // Other bases are passed over here. Once one base has supplied variables the loop condition
    // ends the search, so of Generic[K, V] and a later Protocol[T] only K and V are taken.
    if (subscripts.get() == Py_None || !NamesGenericBase(prefix.get())) continue;
    Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(subscripts.get(), nullptr));
    if (!items) return nullptr;
    for (Py_ssize_t j = 0; PyList_Check(items.get()) && j < PyList_GET_SIZE(items.get()); ++j) {
      // The pieces become names that are later compared as text with names found in hints and
      // subscripts, so blanks around them would prevent any match.
      Ref item = Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(items.get(), j), "strip", nullptr));
      if (!item || PyList_Append(own_vars.get(), item.get()) < 0) return nullptr;
    }
    generic = generic || PyList_GET_SIZE(own_vars.get()) > 0;
  }
  // The last source of variables, used only when neither type parameters nor a Generic or Protocol
  // base gave any. It does not set `generic`; that can still come from a base that is generic
  // itself.
  if (PyList_GET_SIZE(own_vars.get()) == 0 &&
      !BaseSubscriptTypeVars(self, loc, parent.get(), texts.get(), ctx, own_vars.get()))
    return nullptr;
  // A specialised class's bases are specialised with what its subscripts
  // bind its type variables to: the bases of list[str] are
  // MutableSequence[str] and on, not MutableSequence[_T].
  Ref vars = Ref::steal(PyList_AsTuple(own_vars.get()));
  if (!vars) return nullptr;
  // Zero means that the scope's name has no subscripts to take off, so None is passed on for them
  // and the class is handled in its plain form.
  const int subscripted = PyUnicode_Compare(no_sub.get(), sc->name);
  if (subscripted == -1 && PyErr_Occurred()) return nullptr;
  Ref leaf_subscripts = Ref::borrow(Py_None);
  if (subscripted != 0)
    leaf_subscripts = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::LeafSubscripts>(sc));
  Ref bound_texts = leaf_subscripts ? Ref::steal(OwnBindingTexts(leaf_subscripts.get(), vars.get())) : Ref();
  if (!bound_texts) return nullptr;
  for (Py_ssize_t i = 0; i < base_count; ++i) {
    PyObject* text = PyList_GET_ITEM(texts.get(), i);
    // `text` is borrowed from `substituted` after this, so that reference has to last for the
    // whole round. The substituted text, not the written one, is also what ends up in the
    // immediate base list.
    Ref substituted = Ref::steal(SubstituteSubscriptNames(text, bound_texts.get()));
    if (!substituted) return nullptr;
    text = substituted.get();
    // Subscripts that name none of the class's own variables are read where
    // the base stands (List[Book] of a module of its own); the others stay
    // as written, their variables bound later by name.
    Ref prefix, subscripts;
    if (!SplitSubscripted(text, prefix, subscripts)) return nullptr;
    std::vector<std::string> names;
    if (subscripts.get() != Py_None && !AppendSubscriptNames(subscripts.get(), names)) return nullptr;
    // Starts as true for ordinary subscripts and falls at the first own variable. With T as own
    // variable, "Dict[str, T]" is left alone, while "List[Book]" is rewritten. For the class
    // specialised with int, T has already become int above, so that base is rewritten too.
    bool rewrite = subscripts.get() != Py_None && !NamesGenericBase(prefix.get());
    for (const std::string& name : names) {
      if (!rewrite) break;
      Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
      const int own = key ? PySequence_Contains(vars.get(), key.get()) : -1;
      if (own < 0) return nullptr;
      rewrite = !own;
    }
    Ref d = Ref::steal(DetailsOfBase(self, loc, parent.get(), text, rewrite, ctx));
    if (!d) return nullptr;
    // An unresolved base keeps its slot, as None, so that written bases and details stay in step.
    // It also makes the whole class count as not fully resolved, whatever the search order gives.
    if (!PyObject_TypeCheck(d.get(), gClassDetailsType)) {
      d = Ref::borrow(Py_None);
      all_resolved = false;
    }
    PyObject* pair = PyTuple_Pack(2, text, d.get());
    if (!pair) return nullptr;
    // PyTuple_SET_ITEM takes over the reference: `pair` is given away, while the second tuple
    // needs a new reference because `d` is still used below.
    PyTuple_SET_ITEM(pairs.get(), i, pair);
    PyTuple_SET_ITEM(bases.get(), i, Py_NewRef(d.get()));
    if (d.get() == Py_None) continue;
    auto* bd = reinterpret_cast<ClassDetailsObject*>(d.get());
    generic = generic || bd->fIsGenericSubClass;
    if (bd->fInheritedTypeVars == Py_None &&
        (!PyTuple_Check(bd->fTypeVarNames) || PyTuple_GET_SIZE(bd->fTypeVarNames) == 0))
      continue;
    auto* vt = static_cast<const ClassDetailsVTable*>(bd->vtab);
    // Collects what the bases bind their variables to. Bases with neither own nor inherited
    // variables were skipped above, since they have nothing to add.
    Ref dict = Ref::steal(vt->GetTypeVarSubstitionDict(bd, loc, Py_None));
    if (!dict) return nullptr;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict.get(), &pos, &k, &v)) {
      // The dict is made only for the first entry, so `inherited` stays None when no base
      // contributes anything. If two bases bind the same key, the one written first wins, because
      // a key already present is not overwritten.
      if (inherited.get() == Py_None && !(inherited = Ref::steal(PyDict_New()))) return nullptr;
      if (!PyDict_Contains(inherited.get(), k) && PyDict_SetItem(inherited.get(), k, v) < 0) return nullptr;
    }
  }
  if (!object) return nullptr;
  // A class written without bases gets `object` as if it were written, in the base list as well as
  // in the search order. With written bases it enters only through SearchOrder, as the last entry.
  if (object.get() != Py_None && base_count == 0) {
    Ref text = Ref::steal(PyUnicode_FromString("object"));
    PyObject* pair = text ? PyTuple_Pack(2, text.get(), object.get()) : nullptr;
    // `pair` is a raw reference until a tuple takes it over, so it has to be released by hand when
    // one of the tuples cannot be made.
    if (!pair || !(pairs = Ref::steal(PyTuple_New(1))) || !(bases = Ref::steal(PyTuple_New(1)))) {
      Py_XDECREF(pair);
      return nullptr;
    }
    PyTuple_SET_ITEM(pairs.get(), 0, pair);
    PyTuple_SET_ITEM(bases.get(), 0, Py_NewRef(object.get()));
  }
  bool ordered = false;
  Ref all = Ref::steal(SearchOrder(bases.get(), object.get() == Py_None ? nullptr : object.get(), ordered));
  if (!all) return nullptr;

  Ref primary;
  // The caller's single is kept as the primary one when given. Otherwise one is made from the
  // location and the scope's full name, subscripts included, so that a specialised class is told
  // apart from the plain one.
  if (single && single != Py_None) {
    primary = Ref::borrow(single);
  } else {
    const namefacts::ObjectOption opt{1, {sc->name}};
    primary = Ref::steal(gNamefacts.api.CreateSingleResolvedForClass(loc, &opt));
    if (!primary) return nullptr;
  }
  Ref out = Ref::steal(NewRecord(gClassDetailsType));
  if (!out) return nullptr;
  auto* c = reinterpret_cast<ClassDetailsObject*>(out.get());
  if (!FillCommon(c, scope, primary.get())) return nullptr;
  Ref info_rec = Ref::borrow(Py_None);
  // Only a class with type variables gets this record; for the others the field is None. It has to
  // be filled before `vars` is released below, as it takes its own reference to the same tuple.
  if (PyTuple_GET_SIZE(vars.get()) > 0) {
    if (!(info_rec = Ref::steal(NewRecord(gTypeVarInfoType)))) return nullptr;
    auto* tv = reinterpret_cast<SingleFileTypeVarInfoObject*>(info_rec.get());
    kit::Assign(tv->fLoc, Py_NewRef(loc));
    kit::Assign(tv->fTypeVarNames, Py_NewRef(vars.get()));
  }
  // From here on the record owns the parts. Each release empties its Ref, so none of these
  // variables may be read after its line.
  kit::Assign(c->fTypeVarNames, vars.release());
  kit::Assign(c->fInheritedTypeVars, inherited.release());
  kit::Assign(c->fImmediateBaseList, pairs.release());
  kit::Assign(c->fAllBaseDetailsList, all.release());
  kit::Assign(c->fTypeVarInfo, info_rec.release());
  // Both conditions are needed: a base may be unknown although the rest could be ordered, and
  // known bases may still have no consistent order. Subclasses read this flag in
  // SearchOrderOfBases to decide whether they can use C3.
  c->fAllBasesResolved = all_resolved && ordered;
  c->fIsGenericSubClass = generic;
  return out.release();
}

// Appends to `names` the type variables that the def's parameter and return
// hints use and that neither `names` nor the enclosing class (`parent`, class
// details or None) holds: the callable's own, bound by each call. The hints
// are read in the scope that contains the def.
bool AppendHintTypeVars(Store* self, PyObject* loc, PyObject* where, namefacts::DefInfoObject* di, PyObject* parent,
                        PyObject* names, PyObject* ctx) {
  // In a class with variable T, the def put(self, x: T, y: List[U]) -> U uses T, List and U. T
  // belongs to the class and List is not a type variable, so only U is added.
  std::vector<std::string> used;
  // A hint that is not a string, such as None for a parameter without one, counts as scanned with
  // nothing found; false is kept for errors.
  auto scan = [&](PyObject* hint) { return !PyUnicode_Check(hint) || AppendSubscriptNames(hint, used); };
  const bool scanned = di->arg_info_list == Py_None || kit::ForEach(di->arg_info_list, [&](PyObject* arg) {
                         Ref hint = kit::Attr<"type_hint">(arg);
                         return hint && scan(hint.get());
                       });
  if (!scanned || !scan(di->return_hint)) return false;
  for (const std::string& name : used) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!text) return false;
    // An error gives -1, which is not zero, so the class is not asked and the test below reports
    // it. The class is asked only about names that the callable does not hold yet.
    int skip = PySequence_Contains(names, text.get());
    if (!skip && parent != Py_None) {
      auto* p = reinterpret_cast<ClassDetailsObject*>(parent);
      skip = static_cast<const ClassDetailsVTable*>(p->vtab)->UsesTypeVar(p, text.get(), loc);
    }
    if (skip < 0) return false;
    if (skip) continue;
    // The lookup comes last because it goes to the engine, and names already accounted for do not
    // need it.
    const int is = NamesTypeVar(self, loc, where, text.get(), ctx);
    if (is < 0) return false;
    if (is && PyList_Append(names, text.get()) < 0) return false;
  }
  return true;
}

PyObject* BuildCallableDetails(Store* self, PyObject* def_single, PyObject* ctx) {
  auto* s = AsSingle(def_single);
  const namefacts::DefInfoOptions parse{1, {1, 0, 0}};
  Ref def_info = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.UnpackDefInfoStr(s->ibytes, &parse)));
  // The scope the def itself opens. Its parent decides whether this is a method and in which scope
  // the hints are read. If the single has no such scope, there are no callable details and the
  // answer is None.
  Ref defined = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScope>(s));
  if (!def_info || !defined) return nullptr;
  if (!PyObject_TypeCheck(defined.get(), gScopeType)) Py_RETURN_NONE;
  auto* di = reinterpret_cast<namefacts::DefInfoObject*>(def_info.get());
  Ref parent_scope = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::Parent>(AsScope(defined.get()), 0));
  if (!parent_scope) return nullptr;
  Ref parent = Ref::borrow(Py_None);
  // A parent scope with an empty name is not asked for class details. A parent that turns out to
  // be no class, such as an enclosing function, is reset to None, so a nested function is not
  // taken for a method.
  if (PyObject_TypeCheck(parent_scope.get(), gScopeType) && PyUnicode_GET_LENGTH(AsScope(parent_scope.get())->name)) {
    parent = Ref::steal(ClassDetailsOfScope(self, parent_scope.get(), nullptr, ctx));
    if (!parent) return nullptr;
    if (!PyObject_TypeCheck(parent.get(), gClassDetailsType)) parent = Ref::borrow(Py_None);
  }
  Py_ssize_t flags = 0;
  if (parent.get() != Py_None) flags |= kIsMethodFlag;
  if (PyList_Check(di->decorators)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(di->decorators); ++i) {
      PyObject* d = PyList_GET_ITEM(di->decorators, i);
      if (!PyUnicode_Check(d)) continue;
      // Decorators are compared as written, so only the bare names count; a dotted or called form
      // sets no flag. The two flags are set independently of the method flag, which depends only
      // on the parent.
      if (PyUnicode_CompareWithASCIIString(d, "staticmethod") == 0) flags |= kIsStaticMethodFlag;
      if (PyUnicode_CompareWithASCIIString(d, "classmethod") == 0) flags |= kIsClassMethodFlag;
    }
  }
  Ref names = Ref::steal(TypeParamNames(di->decl_type_params));
  if (!names) return nullptr;
  // Methods and class methods carry the self type variable after their declared type parameters
  // and before those found in hints. Static methods have no bound first argument and so do not get
  // it.
  if ((flags & kIsMethodFlag) && !(flags & kIsStaticMethodFlag) &&
      PyList_Append(names.get(), *gNamefacts.api.kSelfTypeVarName) < 0)
    return nullptr;
  PyObject* where = PyObject_TypeCheck(parent_scope.get(), gScopeType) ? AsScope(parent_scope.get())->name : nullptr;
  // Has to follow the steps above: names already in the list are not added twice, and the parent's
  // variables are recognised as belonging to the class.
  if (where && !AppendHintTypeVars(self, s->loc, where, di, parent.get(), names.get(), ctx)) return nullptr;
  Ref inherited = Ref::borrow(Py_None);
  if (parent.get() != Py_None) {
    auto* p = reinterpret_cast<ClassDetailsObject*>(parent.get());
    // What the class binds its variables to is copied into the method's record, so that a hint in
    // the method that uses a class variable can be resolved. For a plain function the field stays
    // None.
    inherited =
        Ref::steal(static_cast<const ClassDetailsVTable*>(p->vtab)->GetTypeVarSubstitionDict(p, s->loc, Py_None));
    if (!inherited) return nullptr;
  }
  Ref out = Ref::steal(NewRecord(gCallableDetailsType));
  Ref vars = Ref::steal(PyList_AsTuple(names.get()));
  if (!out || !vars) return nullptr;
  auto* c = reinterpret_cast<CallableDetailsObject*>(out.get());
  if (!FillCommon(c, defined.get(), def_single)) return nullptr;
  kit::Assign(c->fTypeVarNames, vars.release());
  kit::Assign(c->fInheritedTypeVars, inherited.release());
  kit::Assign(c->fParentDetails, parent.release());
  c->fMethodFlags = flags;
  return out.release();
}

// The first info of `record` under the plain name of `leaf` that `match`
// accepts (1 yes, 0 no, -1 error), or None.
template <class Match>
PyObject* FindInfo(PyObject* record, PyObject* leaf, Match match) {
  // Facts are stored under the plain name, so suffixes of the leaf are taken off first. The same
  // plain name is handed to `match`, which can tell apart several infos kept under it.
  Ref plain = Ref::steal(LeafPlainName(leaf));
  if (!plain) return nullptr;
  Ref ibytes = Ref::steal(nestfacts::GetInfoBytes(reinterpret_cast<nestfacts::NestFactsObject*>(record), plain.get()));
  if (!ibytes) return nullptr;
  if (ibytes.get() == Py_None) Py_RETURN_NONE;
  Ref found;
  const int r = ForEachInfoItem(ibytes.get(), [&](PyObject* item) {
    const int m = match(item, plain.get());
    // The item belongs to the walk and may vanish when the visit returns, so a reference of its
    // own is kept for the result.
    if (m > 0) found = Ref::borrow(item);
    return m;
  });
  if (r < 0) return nullptr;
  return found ? found.release() : Py_NewRef(Py_None);
}

// The unpacked alias is a triple; its first part is the alias name, which the callers compare or
// build the scope from, and the other two are stored here. Any other shape gives None instead of
// an error.
PyObject* AliasDetails(PyObject* pseudo_scope, PyObject* single) {
  auto* s = AsSingle(single);
  Ref unpacked = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypeAlias>(
      gNamefacts.PackedOps(), s->ibytes, nullptr));
  if (!unpacked) return nullptr;
  if (!PyTuple_Check(unpacked.get()) || PyTuple_GET_SIZE(unpacked.get()) != 3) Py_RETURN_NONE;
  Ref out = Ref::steal(NewRecord(gTypeAliasDetailsType));
  if (!out) return nullptr;
  auto* a = reinterpret_cast<TypeAliasDetailsObject*>(out.get());
  if (!FillCommon(a, pseudo_scope, single)) return nullptr;
  kit::Assign(a->fTypeParams, Py_NewRef(PyTuple_GET_ITEM(unpacked.get(), 1)));
  kit::Assign(a->fDefinition, Py_NewRef(PyTuple_GET_ITEM(unpacked.get(), 2)));
  return out.release();
}

PyObject* BuildTypeAliasDetails(Store* self, PyObject* x, PyObject* ctx) {
  // The key may be a single or a scope. A single already carries its info, so only the alias scope
  // has to be derived from the name in it; a scope takes the opposite way below, from its name to
  // the info.
  if (PyObject_TypeCheck(x, gSingleType)) {
    auto* s = AsSingle(x);
    if (s->kind != 'E') Py_RETURN_NONE;
    Ref unpacked = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypeAlias>(
        gNamefacts.PackedOps(), s->ibytes, nullptr));
    if (!unpacked) return nullptr;
    if (!PyTuple_Check(unpacked.get()) || PyTuple_GET_SIZE(unpacked.get()) != 3) Py_RETURN_NONE;
    auto* scope = AsScope(s->scope);
    Ref pseudo = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::ChildTypeAliasScope>(
        scope, PyTuple_GET_ITEM(unpacked.get(), 0)));
    if (!pseudo) return nullptr;
    return AliasDetails(pseudo.get(), x);
  }
  auto* scope = AsScope(x);
  auto* ops = gNamefacts.ScopeNameOps();
  const int pseudo = namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::IsTypeAliasPseudoName>(ops, scope->name);
  // The table call can report failure by either negative value, so both are treated as errors
  // before the answer is read as yes or no.
  if (pseudo < 0 || pseudo == -2) return nullptr;
  if (!pseudo) Py_RETURN_NONE;
  Ref parent = Ref::steal(gNamefacts.api.ParentScopeName(scope->name, nullptr));
  Ref alias =
      Ref::steal(namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::ExtractLeafTypeAliasName>(ops, scope->name));
  if (!parent || !alias) return nullptr;
  if (parent.get() == Py_None || !PyUnicode_Check(alias.get())) Py_RETURN_NONE;
  Ref record = Ref::steal(EngineNestFacts(self, scope->loc, parent.get(), ctx));
  if (!record) return nullptr;
  if (record.get() == Py_None) Py_RETURN_NONE;
  Ref info = Ref::steal(FindInfo(record.get(), alias.get(), [&](PyObject* item, PyObject* plain) {
    // Other infos can be kept under the same plain name, so the kind is tested first and then the
    // alias name inside the item. The cheap prefix test saves unpacking items of other kinds.
    if (!HasPrefix(item, 'E')) return 0;
    Ref u = Ref::steal(
        namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypeAlias>(gNamefacts.PackedOps(), item, nullptr));
    if (!u) return -1;
    return PyTuple_Check(u.get()) && PyTuple_GET_SIZE(u.get()) == 3
               ? PyObject_RichCompareBool(PyTuple_GET_ITEM(u.get(), 0), plain, Py_EQ)
               : 0;
  }));
  if (!info) return nullptr;
  if (info.get() == Py_None) Py_RETURN_NONE;
  Ref single = Ref::steal(SingleIn(info.get(), scope->loc, parent.get()));
  if (!single) return nullptr;
  return AliasDetails(x, single.get());
}

PyObject* BuildDefLineDetails(Store* self, PyObject* x, PyObject* ctx) {
  auto* scope = AsScope(x);
  auto* ops = gNamefacts.ScopeNameOps();
  const int pseudo = namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::IsDefLinePseudoName>(ops, scope->name);
  if (pseudo < 0 || pseudo == -2) return nullptr;
  if (!pseudo) Py_RETURN_NONE;
  // A def reached through a specialised class (its self class or the
  // class's subscripts) has the def line of the plain def.
  Ref no_sub = Ref::steal(namefacts::Imports::UnspecializedName(scope));
  // Each step runs only if the one before succeeded, so a single test afterwards covers the chain
  // and no call gets a null argument.
  Ref parent = no_sub ? Ref::steal(gNamefacts.api.ParentScopeName(no_sub.get(), nullptr)) : Ref();
  Ref leaf = parent ? Ref::steal(gNamefacts.api.LeafScopeName(no_sub.get())) : Ref();
  if (!parent || !leaf) return nullptr;
  if (parent.get() == Py_None) Py_RETURN_NONE;
  Ref def_leaf = Ref::steal(
      namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::ExtractPlainNameFromDefLineName>(ops, leaf.get()));
  if (!def_leaf) return nullptr;
  if (!PyUnicode_Check(def_leaf.get())) Py_RETURN_NONE;
  // The name of the def itself is put together again from its parent and the plain leaf, because
  // the record lists the def under that name and not under the one of its def line.
  Ref def_name = Ref::steal(gNamefacts.api.JoinTwoScopeNames(parent.get(), def_leaf.get()));
  if (!def_name) return nullptr;
  Ref record = Ref::steal(EngineNestFacts(self, scope->loc, parent.get(), ctx));
  if (!record) return nullptr;
  if (record.get() == Py_None) Py_RETURN_NONE;
  Ref info = Ref::steal(FindDefiningInfo(record.get(), def_name.get(), false));
  if (!info) return nullptr;
  if (info.get() == Py_None) Py_RETURN_NONE;
  Ref single = Ref::steal(SingleIn(info.get(), scope->loc, parent.get()));
  const namefacts::DefInfoOptions parse{1, {1, 0, 0}};
  Ref def_info = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.UnpackDefInfoStr(info.get(), &parse)));
  Ref out = Ref::steal(NewRecord(gDefLineDetailsType));
  // The three objects are tested together: whichever failed has set the exception, and the Refs
  // drop those that were made.
  if (!single || !def_info || !out) return nullptr;
  auto* d = reinterpret_cast<DefLineDetailsObject*>(out.get());
  if (!FillCommon(d, x, single.get())) return nullptr;
  // Only the type parameters are taken from the parsed def; a def without any keeps whatever value
  // the parser gives for that.
  kit::Assign(d->fTypeParams, Py_NewRef(reinterpret_cast<namefacts::DefInfoObject*>(def_info.get())->decl_type_params));
  return out.release();
}

}  // namespace

PyObject* DetailsOfResolvedClass(Store* store, PyObject* term, PyObject* ctx) {
  Ref resolved = Ref::steal(EngineResolve(store, term, ctx));
  if (!resolved) return nullptr;
  Ref hold;
  // `cls` is not owned here. `hold` and `resolved` stay in scope until the details are made, so it
  // must not be used beyond this function.
  PyObject* cls = FirstClassRecord(resolved.get(), hold);
  if (!cls) return nullptr;
  if (cls == Py_None) Py_RETURN_NONE;
  return DetailsForClassSingle(store, cls, ctx);
}

// Takes the last part of a scope name and drops its suffixes, which gives the name as the source
// writes it. If the split has an unexpected shape, the leaf is returned as it is.
PyObject* LeafPlainName(PyObject* scope_name) {
  Ref leaf = Ref::steal(gNamefacts.api.LeafScopeName(scope_name));
  if (!leaf) return nullptr;
  Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(leaf.get()));
  if (!parts) return nullptr;
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) < 1) return leaf.release();
  return Py_NewRef(PyTuple_GET_ITEM(parts.get(), 0));
}

// 1 when the class info declares type parameters or a subscripted base, 0
// when not, -1 on error.
int DeclaresSubscriptedBases(PyObject* class_info) {
  Ref unpacked = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.UnpackClassInfo(class_info)));
  if (!unpacked) return -1;
  auto* ci = reinterpret_cast<namefacts::UnpackedClassInfoObject*>(unpacked.get());
  // Declared parameters settle the question at once. Otherwise a '[' anywhere in the base text is
  // enough: "(Generic[T])" gives 1 and "(Base)" gives 0.
  if (PyList_Check(ci->decl_type_params) && PyList_GET_SIZE(ci->decl_type_params) > 0) return 1;
  if (!PyUnicode_Check(ci->bases_text)) return 0;
  return PyUnicode_FindChar(ci->bases_text, '[', 0, PyUnicode_GET_LENGTH(ci->bases_text), 1) >= 0;
}

// A class defined both in a source file and in its stub has one class info
// of each in the merged record, the source's first: the stub's wins when it
// alone spells out the type parameters.
PyObject* FindDefiningInfo(PyObject* record, PyObject* no_sub_name, bool want_class) {
  Ref first;
  Ref found = Ref::steal(FindInfo(record, no_sub_name, [&](PyObject* item, PyObject*) {
    // Filters by kind before the defined name is worked out. The remaining items are compared by
    // full scope name, because the same plain name can stand for definitions in different scopes.
    if (want_class ? !HasPrefix(item, 'c') : !IsDefInfo(item)) return 0;
    Ref defined = Ref::steal(gNamefacts.api.ScopeNameDefinedByInfo(item));
    if (!defined) return -1;
    const int same = PyUnicode_Check(defined.get()) ? SameScopeName(defined.get(), no_sub_name) : 0;
    // For a def the first match ends the search. A class goes on: the first match is remembered,
    // and only one with type parameters or subscripted bases stops the walk.
    if (same <= 0 || !want_class) return same;
    if (!first) first = Ref::borrow(item);
    return DeclaresSubscriptedBases(item);
  }));
  if (!found) return nullptr;
  // No candidate declared any subscripts, so the first one is the answer. With "(Base)" followed
  // by "(Base[T])" the second is found above; with two plain ones the first is returned here.
  if (found.get() == Py_None && first) return first.release();
  return found.release();
}

PyObject* ClassDetailsForScope(Store* self, PyObject* loc, PyObject* scope_name, PyObject* single, PyObject* ctx) {
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc, scope_name, nullptr)));
  if (!scope) return nullptr;
  return ClassDetailsOfScope(self, scope.get(), single, ctx);
}

PyObject* ClassDetailsOfScope(Store* self, PyObject* scope_obj, PyObject* single, PyObject* ctx) {
  Ref scope = Ref::borrow(scope_obj);
  PyObject* loc = AsScope(scope_obj)->loc;
  // The key holds the scope but not `single`, so a cached entry is returned whichever single the
  // caller passes. The lambdas capture by reference, which works because Cached runs them before
  // it returns.
  return Cached(
      self, [&] { return Py_BuildValue("(sO)", "class", scope.get()); }, ctx,
      [&](PyObject* c) { return BuildClassDetails(self, loc, scope.get(), single, c); });
}

PyObject* CallableDetailsFor(Store* self, PyObject* def_single, PyObject* ctx) {
  // The key is the single itself, so how far two requests share an entry depends on how singles
  // hash and compare.
  return Cached(
      self, [&] { return Py_BuildValue("(sO)", "def", def_single); }, ctx,
      [&](PyObject* c) { return BuildCallableDetails(self, def_single, c); });
}

PyObject* TypeAliasDetailsFor(Store* self, PyObject* x, PyObject* ctx) {
  // A single and the scope of the same alias make two different keys, so details asked for in both
  // ways may be stored twice.
  return Cached(
      self, [&] { return Py_BuildValue("(sO)", "alias", x); }, ctx,
      [&](PyObject* c) { return BuildTypeAliasDetails(self, x, c); });
}

PyObject* DefLineDetailsFor(Store* self, PyObject* scope, PyObject* ctx) {
  return Cached(
      self, [&] { return Py_BuildValue("(sO)", "def-line", scope); }, ctx,
      [&](PyObject* c) { return BuildDefLineDetails(self, scope, c); });
}

}  // namespace reasonnotes
