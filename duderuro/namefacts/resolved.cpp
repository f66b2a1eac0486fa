// CSingleResolvedInfo: one resolved meaning of a name or expression, its info
// bytes read in an interned scope, a small immutable value that is hashed,
// compared and ordered by (ibytes, scope, conditional). First the record's
// answers about itself (namespace resolved): its kind, the pieces of its
// payload, whether it names a given class, its subscript terms, the class
// scope it stands for and where the thing it names is defined (kind tests
// read the kind letter or the first two bytes; nothing parses more than the
// operation needs). Then the class with its operation list and methods, its
// identity, the replacing operations and the factories.
#include "duderuro/namefacts/internal.h"

namespace namefacts::resolved {

using kit::Ref;

namespace {

// substr cuts at the end of the view, so bytes shorter than the prefix compare unequal instead of
// being read past their end.
bool StartsWith(std::string_view b, std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; }

// Callers keep the result in a function-level static, so the object is made once at first use and
// lives as long as the process.
PyObject* StaticBytes(const char* text) { return PyBytes_FromString(text); }

// A new bytes object of b[start:end].
PyObject* Slice(std::string_view b, std::size_t start, std::size_t end) {
  // Needs start <= end <= b.size(); nothing is clamped here. Callers derive both ends from the
  // view or from a search in it.
  return PyBytes_FromStringAndSize(b.data() + start, static_cast<Py_ssize_t>(end - start));
}

// The str form of ibytes[start:end] (textkit's AsStr).
PyObject* StrSlice(PyObject* ibytes, Py_ssize_t start, Py_ssize_t end) {
  const textkit::Range range{2, {start, end}};
  return textkit::gApi.AsStr(ibytes, &range);
}

// The shared packed-info operations object, cast without a check. It is borrowed, and gPackedOps
// must be set before a record operation needs it.
PackedOpsObject* Packed() { return reinterpret_cast<PackedOpsObject*>(gPackedOps); }

// The item `i` of the triple SplitScopeNameFromSuffixes gives for `name`.
PyObject* SuffixPart(PyObject* name, Py_ssize_t i) {
  // Index 0 is the plain name and 2 the subscripts text or None. The shape is checked before the
  // unchecked GET_ITEM, and the item gets its own reference because the triple is released on
  // return.
  Ref split = Ref::steal(SplitScopeNameFromSuffixes(name));
  if (!split) return nullptr;
  if (!PyTuple_Check(split.get()) || PyTuple_GET_SIZE(split.get()) != 3) {
    PyErr_SetString(PyExc_ValueError, "expected 3 values from SplitScopeNameFromSuffixes");
    return nullptr;
  }
  return Py_NewRef(PyTuple_GET_ITEM(split.get(), i));
}

// The leaf of ParentAndLeafScopeNames(name) (`i` 1) or its parent (`i` 0).
PyObject* ParentOrLeaf(PyObject* name, Py_ssize_t i) {
  Ref pair = Ref::steal(ParentAndLeafScopeNames(name));
  if (!pair) return nullptr;
  if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
    PyErr_SetString(PyExc_ValueError, "expected 2 values from ParentAndLeafScopeNames");
    return nullptr;
  }
  return Py_NewRef(PyTuple_GET_ITEM(pair.get(), i));
}

// Stripped items of a bracketed text between its first and last character,
// cut at "," at nesting level 0.
PyObject* BracketItems(PyObject* text) {
  // The options skip the first and last character and ask for stripped items, so "[A, B[C, D]]"
  // gives "A" and "B[C, D]": the inner comma is nested and does not cut.
  static PyObject* comma = PyUnicode_InternFromString(",");
  const SplitOptions opt{3, {1, -1, 1}};
  return NonNestedSplit(text, comma, &opt);
}

// Whether `o` is a str that starts with "[" and ends with "]".
bool IsBracketed(PyObject* o) {
  if (!PyUnicode_Check(o)) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
  // At least two characters are required, so that the opening and closing brackets are two
  // different characters. None from SuffixPart has already failed the str test above.
  return n >= 2 && PyUnicode_READ_CHAR(o, 0) == '[' && PyUnicode_READ_CHAR(o, n - 1) == ']';
}

// A kind test of the table on `self` (-2 with an exception set).
template <auto Member, class... A>
int Ask(Self* self, A... args) {
  // Reads the function pointer from the record's own table, so an operation replaced in that table
  // is the one that runs.
  return (self->vtab->*Member)(self, args...);
}

// The hint a hint record reads: the instance hint of a Type[...] hint, else
// the hint bytes.
PyObject* HintOf(Self* self) {
  Ref h = Ref::steal(self->vtab->GetInstanceHintFromClassHint(self));
  // Both a real hint and a failure (null) leave here. Only None, which means the hint is not a
  // Type[...], goes on to the raw hint bytes.
  if (!h || h.get() != Py_None) return h.release();
  return self->vtab->GetTypeHintBytes(self);
}

// The class name of a record: the defined name of a class, the class name
// of an instance; None for any other record.
PyObject* ClassNameOf(Self* self) {
  // A class names itself in its payload, while an instance has to be asked for its class. Literals
  // count as instances here because include_literals is 1.
  if (self->kind == 'c') return self->vtab->GetDefinedScopeName(self);
  const int inst = self->vtab->IsInstance(self, 1, Py_None);
  if (inst <= 0) return inst < 0 ? nullptr : kit::NewNone();
  return self->vtab->GetClassNameOfInstance(self);
}

}  // namespace

// --- Reading the record ----------------------------------------------------------------------

bool View(Self* self, std::string_view& b) {
  // `ibytes` is tested before its buffer is viewed, since BytesView works on a bytes object. The
  // view borrows from the record and is good only as long as `ibytes` is not replaced.
  if (!PyBytes_Check(self->ibytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(self->ibytes)->tp_name);
    return false;
  }
  b = kit::BytesView(self->ibytes);
  return true;
}

bool PrefixView(Self* self, std::string_view& out) {
  std::string_view b;
  if (!View(self, b)) return false;
  // The two-byte prefix is normalised. Empty bytes in a scope with an empty name read as ":M",
  // bytes beginning with ":" give their own first two, and the rest, such as "foo", read as ":!".
  // The literals are static, so the view stays valid.
  if (b.empty() && PyUnicode_Check(self->scope_name) && PyUnicode_GET_LENGTH(self->scope_name) == 0) {
    out = ":M";
  } else if (!b.empty() && b[0] == ':') {
    out = b.substr(0, 2);
  } else {
    out = ":!";
  }
  return true;
}

int PrefixIs(Self* self, std::initializer_list<std::string_view> prefixes) {
  std::string_view p;
  // Compares the normalised prefix, so empty bytes can match ":M" and unprefixed bytes match ":!".
  // BytesStartWith below tests the stored bytes and knows neither rule.
  if (!PrefixView(self, p)) return -2;
  for (std::string_view q : prefixes) {
    if (p == q) return 1;
  }
  return 0;
}

int BytesStartWith(Self* self, std::initializer_list<std::string_view> prefixes) {
  std::string_view b;
  // -2 stands for a pending exception, as in the other int operations here. Testing the result for
  // plain truth would take a failure for a yes.
  if (!View(self, b)) return -2;
  for (std::string_view q : prefixes) {
    if (StartsWith(b, q)) return 1;
  }
  return 0;
}

// --- Kind tests ------------------------------------------------------------------------------------

int IsDef(Self* self) { return PrefixIs(self, {":d", ":m", ":U"}); }

int IsClass(Self* self, PyObject* cls_name, int need_exact_subscripts) {
  // The kind letter decides before any name is worked out. Without a name to compare, the answer
  // needs no parsing and cannot fail.
  if (self->kind != 'c') return 0;
  if (cls_name == Py_None) return 1;
  return self->vtab->ClassNameMatches(self, cls_name, need_exact_subscripts);
}

int IsMethod(Self* self) { return BytesStartWith(self, {":m", ":U"}); }
int IsBoundMethod(Self* self) { return BytesStartWith(self, {":m"}); }
int IsUnboundMethod(Self* self) { return BytesStartWith(self, {":U"}); }
int IsFunction(Self* self) { return BytesStartWith(self, {":d"}); }
int IsDefLineScope(Self* self) { return self->kind == 'D' ? 1 : 0; }

int IsInstance(Self* self, int include_literals, PyObject* cls_name) {
  // Literals count only when the caller asks for them. GetClassScope depends on this: it passes 0,
  // so that its literal result is not overwritten by the instance branch.
  bool instance = self->kind == 'i' || (include_literals && self->kind == 't');
  if (!instance && self->kind == '!') {
    std::string_view b;
    if (!View(self, b)) return -2;
    // An unprefixed record is an instance when the part before its suffixes ends in ":". For
    // "abc:" with an end of 4, byte 3 is ":" and the answer is yes; "abc" with an end of 3 gives
    // no.
    const Py_ssize_t end = Packed()->vtab->FindNonSuffixEnd(Packed(), self->ibytes);
    if (end == -2 && PyErr_Occurred()) return -2;
    // The end is tested against 0 and the size before it is used as an index. A not-found result
    // or an empty text therefore means no instance, and no byte is read.
    instance = end > 0 && static_cast<std::size_t>(end) <= b.size() && b[static_cast<std::size_t>(end) - 1] == ':';
  }
  if (!instance) return 0;
  if (cls_name == Py_None) return 1;
  return self->vtab->ClassNameMatches(self, cls_name, 0);
}

int IsInstanceWithName(Self* self, PyObject* cls_name) { return self->vtab->IsInstance(self, 1, cls_name); }
int IsModule(Self* self) { return PrefixIs(self, {":M"}); }

// Narrower than IsInstance: only the literal kind passes, and the name comparison runs only after
// that.
int IsLiteral(Self* self, PyObject* cls_name) {
  if (self->kind != 't') return 0;
  if (cls_name == Py_None) return 1;
  return self->vtab->ClassNameMatches(self, cls_name, 0);
}

int IsTypeHint(Self* self) { return BytesStartWith(self, {":y", ":Y"}); }

int IsPlainEquiv(Self* self) {
  std::string_view b;
  if (!View(self, b)) return -2;
  // Unprefixed bytes count as plain, and that includes empty ones, even where PrefixView reads
  // them as a module.
  return StartsWith(b, ":!") || !StartsWith(b, ":") ? 1 : 0;
}

int IsDecorator(Self* self) { return PrefixIs(self, {":@"}); }

int IsImportInfo(Self* self) {
  // Made at the first call, when the module's constants are set.
  static PyObject* prefixes = nullptr;
  // The pair is built once and kept for later calls. If building it fails the static stays null,
  // so the next call tries again.
  if (!prefixes && !(prefixes = PyTuple_Pack(2, *Variables().kImportPrefix, *Variables().kFromImportPrefix))) return -2;
  return self->vtab->HasPrefix(self, prefixes);
}

int IsClassHint(Self* self) {
  // A class hint is one from which an instance hint can be cut, so the two operations cannot
  // disagree: a Type[ without its closing bracket is no class hint either.
  Ref hint = Ref::steal(self->vtab->GetInstanceHintFromClassHint(self));
  if (!hint) return -2;
  return hint.get() != Py_None ? 1 : 0;
}

// --- Class-name matching ----------------------------------------------------------------------------

int ClassNameMatches(Self* self, PyObject* cls_name, int need_exact_subscripts) {
  // A single str goes straight to the comparison; a tuple is tried member by member below, and any
  // other type is a TypeError.
  if (PyUnicode_Check(cls_name)) return self->vtab->SingleClassNameMatches(self, cls_name, need_exact_subscripts);
  bool all_str = PyTuple_Check(cls_name);
  for (Py_ssize_t i = 0; all_str && i < PyTuple_GET_SIZE(cls_name); ++i) {
    PyObject* member = PyTuple_GET_ITEM(cls_name, i);
    // Members are checked as they are reached. A match or an error ends the loop at once, while a
    // non-str member reached without a match stops it and leads to the TypeError. An empty tuple
    // gives 0.
    all_str = PyUnicode_Check(member);
    const int r = all_str ? self->vtab->SingleClassNameMatches(self, member, need_exact_subscripts) : 0;
    if (r != 0) return r;
  }
  if (all_str) return 0;
  PyErr_Format(PyExc_TypeError, "The cls_name arg must be a str or tuple[str]: cls_name=%R", cls_name);
  return -2;
}

int SingleClassNameMatches(Self* self, PyObject* cls_name, int need_exact_subscripts) {
  if (!kit::ExpectType(cls_name, &PyUnicode_Type, false, kit::Match::Subclass)) return -2;
  Ref name = Ref::steal(ClassNameOf(self));
  if (!name) return -2;
  // Records that are neither class nor instance have no class name, so they match nothing; that is
  // an answer, not an error.
  if (name.get() == Py_None) return 0;
  if (!kit::ExpectType(name.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return -2;
  const int equal = PyUnicode_Compare(name.get(), cls_name);
  // PyUnicode_Compare gives -1 both for "less than" and for failure, so the pending exception has
  // to be consulted.
  if (equal == -1 && PyErr_Occurred()) return -2;
  if (equal == 0) return 1;
  const Py_ssize_t starts = PyUnicode_Tailmatch(name.get(), cls_name, 0, PY_SSIZE_T_MAX, -1);
  if (starts <= 0) return starts < 0 ? -2 : 0;
  const Py_ssize_t given = PyUnicode_GET_LENGTH(cls_name);
  if (given >= PyUnicode_GET_LENGTH(name.get())) return 0;
  // The name starts with `cls_name` and is longer, so there is a character at this position. It
  // must open an index or a subscript: "Foo" matches "Foo[int]" and "Foo|1|", but not "Foobar" or
  // "Foo.Bar".
  const Py_UCS4 next = PyUnicode_READ_CHAR(name.get(), given);
  if (next != '|' && next != '[') return 0;
  // From here on the names differ only by what follows `cls_name`. A loose comparison accepts
  // that.
  if (!need_exact_subscripts) return 1;
  Ref subscripts = Ref::steal(SuffixPart(cls_name, 2));
  if (!subscripts) return -2;
  // An exact comparison without subscripts in `cls_name` wants none in the name either: "Foo"
  // matches "Foo|1|" but not "Foo[int]", which ends in "]".
  if (subscripts.get() == Py_None) {
    static PyObject* close = PyUnicode_InternFromString("]");
    const Py_ssize_t ends = PyUnicode_Tailmatch(name.get(), close, 0, PY_SSIZE_T_MAX, 1);
    return ends < 0 ? -2 : (ends ? 0 : 1);
  }
  // With subscripts given, the name must also end in the same text, so a name that goes on with
  // other subscripts is refused.
  const Py_ssize_t ends = PyUnicode_Tailmatch(name.get(), subscripts.get(), 0, PY_SSIZE_T_MAX, 1);
  return ends < 0 ? -2 : static_cast<int>(ends);
}

// --- Accessors ----------------------------------------------------------------------------------------

PyObject* GetImportName(Self* self) {
  std::string_view b;
  if (!View(self, b)) return nullptr;
  // For ":p" the whole payload is the dotted module name: ":pos.path" gives "os.path".
  if (StartsWith(b, ":p")) return StrSlice(self->ibytes, 2, PY_SSIZE_T_MAX);
  if (!StartsWith(b, ":f")) return kit::NewNone();
  // The payload of ":f" is a module, a blank and a name. Without the blank there is no name to
  // join, and the answer is None.
  const std::size_t blank = b.find(' ');
  if (blank == std::string_view::npos) return kit::NewNone();
  const std::string_view module = b.substr(2, blank - 2), name = b.substr(blank + 1);
  // A module made only of dots is a relative import and takes no extra dot. ":fa.b c" gives
  // "a.b.c", while ":f.. x" gives "..x". An empty module adds no dot either.
  const std::string_view dot = module.find_first_not_of('.') != std::string_view::npos ? "." : "";
  // The object is allocated at its exact final length and filled in place by the loop below. This
  // is allowed only because nothing else has seen the new bytes object yet.
  Ref bytes =
      Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(module.size() + dot.size() + name.size())));
  if (!bytes) return nullptr;
  char* out = PyBytes_AS_STRING(bytes.get());
  for (std::string_view piece : {module, dot, name}) out = std::copy(piece.begin(), piece.end(), out);
  return textkit::gApi.AsStr(bytes.get(), nullptr);
}

PyObject* GetClassNameOfInstance(Self* self) {
  // The switch below relies on this test: its default branch may assume an instance record, as
  // every other kind has already returned None or an error.
  const int inst = self->vtab->IsInstance(self, 1, Py_None);
  if (inst <= 0) return inst < 0 ? nullptr : kit::NewNone();
  switch (self->kind) {
    case 't': {
      Ref name = Ref::steal(self->vtab->GetInstanceName(self));
      return name ? GetClassForInstanceName(name.get()) : nullptr;
    }
    case '!':
      return GetClassForInstanceName(self->ibytes);
    default:
      // An instance record is stored in the scope of its class, so the scope name is itself the
      // class name. CreateSingleResolvedForInstance makes its records this way.
      return Py_NewRef(self->scope_name);
  }
}

PyObject* GetInstanceName(Self* self) {
  const int inst = self->vtab->IsInstance(self, 1, Py_None);
  if (inst <= 0) return inst < 0 ? nullptr : kit::NewNone();
  switch (self->kind) {
    case 't': {
      // The first half of the unpacked pair is the instance name. The pair's shape is checked
      // first because GET_ITEM checks nothing.
      Ref pair = Ref::steal(Packed()->vtab->UnpackTypedLiteral(Packed(), self->ibytes, nullptr));
      if (!pair) return nullptr;
      if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
        PyErr_SetString(PyExc_ValueError, "expected 2 values from UnpackTypedLiteral");
        return nullptr;
      }
      return Py_NewRef(PyTuple_GET_ITEM(pair.get(), 0));
    }
    case '!':
      return textkit::gApi.AsStr(self->ibytes, nullptr);
    default:
      // The reverse of the default branch in GetClassNameOfInstance: the class name in
      // `scope_name` is turned into the name of its instance.
      return GetInstanceNameForClass(self->scope_name);
  }
}

PyObject* GetDefinedScopeName(Self* self) {
  // These kinds carry a scope name directly after their two-byte prefix. The others have no
  // defined name, so they give None before the bytes are looked at.
  switch (self->kind) {
    case 'd':
    case 'm':
    case 'U':
    case 'c':
    case 'D':
    case 'M':
      break;
    default:
      return kit::NewNone();
  }
  std::string_view b;
  if (!View(self, b)) return nullptr;
  static PyObject* open = StaticBytes("(");
  // The name ends at the first "(" at nesting level 0. In ":dFoo.bar(a, b)" that is position 9,
  // and [2, 9) is "Foo.bar". Without a parenthesis the whole payload is the name.
  Py_ssize_t end = NonNestedFind(self->ibytes, open, nullptr);
  // -2 is an error only with an exception pending. Any other negative result means not found and
  // is handled on the next line.
  if (end == -2 && PyErr_Occurred()) return nullptr;
  if (end < 0) end = static_cast<Py_ssize_t>(b.size());
  return StrSlice(self->ibytes, 2, end);
}

PyObject* GetDefinedScope(Self* self) {
  Ref name = Ref::steal(self->vtab->GetDefinedScopeName(self));
  // Passes on both null and None, so ScopeOf is called only with a real name. The scope shares
  // this record's location.
  if (!name || name.get() == Py_None) return name.release();
  return ScopeOf(self->loc, name.get());
}

PyObject* GetTypeHintBytes(Self* self) {
  const int hint = self->vtab->IsTypeHint(self);
  if (hint <= 0) return hint < 0 ? nullptr : kit::NewNone();
  std::string_view b;
  if (!View(self, b)) return nullptr;
  // Drops the two-byte prefix and copies the rest, including a "()." that
  // GetInstanceHintFromClassHint would skip.
  return Slice(b, 2, b.size());
}

PyObject* GetInstanceHintFromClassHint(Self* self) {
  const int hint = self->vtab->IsTypeHint(self);
  if (hint <= 0) return hint < 0 ? nullptr : kit::NewNone();
  std::string_view b;
  if (!View(self, b)) return nullptr;
  std::size_t pos = 2;
  // An optional "()." may stand between the prefix and "Type[". Since substr is cut at the end,
  // short bytes fail the comparison without being overrun.
  if (b.substr(pos, 3) == "().") pos += 3;
  if (b.substr(pos, 5) != "Type[") return kit::NewNone();
  pos += 5;
  static PyObject* close = StaticBytes("]");
  // The search starts after "Type[", so a bracket pair inside is skipped as nested and the
  // matching "]" is found. ":yType[List[int]]" starts at 7 and stops at 16, which gives
  // "List[int]".
  const FindOptions from{1, {static_cast<Py_ssize_t>(pos), 0, 0}};
  const Py_ssize_t end = NonNestedFindBytes(self->ibytes, close, &from);
  if (end == -2 && PyErr_Occurred()) return nullptr;
  // A missing closing bracket is treated as not being a class hint, not as an error.
  if (end < 0) return kit::NewNone();
  return Slice(b, pos, static_cast<std::size_t>(end));
}

PyObject* GetPlainEquivBytes(Self* self) {
  std::string_view b;
  if (!View(self, b)) return nullptr;
  if (StartsWith(b, ":!")) return Slice(b, 2, b.size());
  // Unprefixed bytes are already the plain form and are returned as they are. Only the ":!" form
  // has to be copied without its prefix.
  if (!StartsWith(b, ":")) return Py_NewRef(self->ibytes);
  return kit::NewNone();
}

namespace {

// The runtime's int() of bytes; None when the conversion fails.
PyObject* IntOrNone(PyObject* bytes) {
  // The runtime's rules apply, so surrounding blanks and a sign are accepted. Whatever exception
  // the conversion raises is cleared and becomes None.
  PyObject* value = PyNumber_Long(bytes);
  if (value) return value;
  PyErr_Clear();
  return kit::NewNone();
}

}  // namespace

PyObject* UnpackSetInfo(Self* self) {
  const int set = PrefixIs(self, {":n"});
  if (set <= 0) return set < 0 ? nullptr : kit::NewNone();
  std::string_view b;
  if (!View(self, b)) return nullptr;
  // ":n12" leaves "12" and gives 12. A payload that is no number gives None, the same answer as
  // for a record that is not a set.
  Ref digits = Ref::steal(Slice(b, 2, b.size()));
  return digits ? IntOrNone(digits.get()) : nullptr;
}

PyObject* UnpackDecoratorInfo(Self* self) {
  const int decorator = PrefixIs(self, {":@"});
  if (decorator < 0) return nullptr;
  // A record that is no decorator falls through to the pair of Nones, so callers can unpack two
  // values in every case that does not fail.
  if (decorator) {
    std::string_view b;
    if (!View(self, b)) return nullptr;
    static PyObject* blank = StaticBytes(" ");
    Ref rest = Ref::steal(Slice(b, 2, b.size()));
    Ref parts = rest ? Ref::steal(NonNestedSplit(rest.get(), blank, nullptr)) : Ref();
    if (!parts) return nullptr;
    // Exactly two parts are accepted: ":@0 name" gives (0, b"name"). The split ignores nested
    // blanks, so "name(a, b)" stays one part. Any other count ends in the pair of Nones.
    if (PyList_Check(parts.get()) && PyList_GET_SIZE(parts.get()) == 2) {
      Ref index = Ref::steal(IntOrNone(PyList_GET_ITEM(parts.get(), 0)));
      if (!index) return nullptr;
      return PyTuple_Pack(2, index.get(), PyList_GET_ITEM(parts.get(), 1));
    }
  }
  return PyTuple_Pack(2, Py_None, Py_None);
}

// --- Subscripts and definition lookup ----------------------------------------------------------------

PyObject* GetFullyScopedSubscripts(Self* self) {
  Ref text;
  // A hint has its subscripts in the hint text, while definitions and instances have them in a
  // name. The two branches only find the text; cutting and scoping it is shared below.
  const int hint = self->vtab->IsTypeHint(self);
  if (hint < 0) return nullptr;
  if (hint) {
    Ref h = Ref::steal(HintOf(self));
    if (!h) return nullptr;
    text = Ref::steal(SuffixPart(h.get(), 2));
  } else {
    Ref name;
    const int def = self->vtab->IsDef(self);
    // The class test runs only if the first answer was a clear no. A yes or an error from IsDef is
    // carried over unchanged, so the next line catches the errors of both.
    const int cls = def == 0 ? self->vtab->IsClass(self, Py_None, 0) : def;
    if (cls < 0) return nullptr;
    if (cls) {
      name = Ref::steal(self->vtab->GetDefinedScopeName(self));
    } else {
      const int inst = self->vtab->IsInstance(self, 1, Py_None);
      if (inst < 0) return nullptr;
      if (!inst) return kit::NewNone();
      name = Ref::steal(self->vtab->GetClassNameOfInstance(self));
    }
    // Only the last part of a dotted name counts: subscripts of an enclosing class, as in
    // "A[int].f", are not those of "f".
    Ref leaf = name ? Ref::steal(ParentOrLeaf(name.get(), 1)) : Ref();
    if (!leaf) return nullptr;
    text = Ref::steal(SuffixPart(leaf.get(), 2));
  }
  if (!text) return nullptr;
  // No subscripts arrive here as None, which is not bracketed and leads to the None result.
  if (!IsBracketed(text.get())) return kit::NewNone();
  Ref parts = Ref::steal(BracketItems(text.get()));
  if (!parts) return nullptr;
  const Py_ssize_t n = PyList_Size(parts.get());
  if (n < 0) return nullptr;
  if (n == 0) return kit::NewNone();
  Ref result = Ref::steal(PyList_New(n));
  // The list begins with empty slots. An early return in the loop may leave some unfilled, which
  // list destruction tolerates, but the list must not reach other code before it is full.
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Each subscript is put in the record's own scope, since its text was written relative to that
    // place. SET_ITEM then takes over the new reference.
    PyObject* name = AsObject(FullyScopedName(self->loc, self->scope_name, PyList_GET_ITEM(parts.get(), i), nullptr));
    if (!name) return nullptr;
    PyList_SET_ITEM(result.get(), i, name);
  }
  return result.release();
}

int HasSubscripts(Self* self) {
  // Works out the full list and discards it, so this costs as much as GetFullyScopedSubscripts and
  // fails whenever that does.
  Ref terms = Ref::steal(self->vtab->GetFullyScopedSubscripts(self));
  if (!terms) return -2;
  return terms.get() != Py_None ? 1 : 0;
}

namespace {

// The memo a lookup uses: the one given (a CSiteMemo or None), else the
// running environment's through the singleton registry.
PyObject* MemoFor(PyObject* loc_cache) {
  // A given memo is type-checked and returned with its own reference, so the caller releases the
  // result the same way for either source.
  if (loc_cache != Py_None) {
    if (!kit::ArgType(loc_cache, gSiteMemo.siteMemo.type, "loc_cache", false, kit::Match::Subclass)) return nullptr;
    return Py_NewRef(loc_cache);
  }
  // With no memo given, the chain singleton, GetSingletons(), fAnalysisMgr, fLocCache is followed.
  // Each link is tried only if the one before worked, and a missing attribute leaves its exception
  // for the caller.
  Ref singleton = Ref::steal(PyObject_GetAttrString(gModule, "singleton"));
  Ref singletons =
      singleton ? Ref::steal(PyObject_CallMethodNoArgs(singleton.get(), kit::Interned<"GetSingletons">())) : Ref();
  Ref mgr = singletons ? Ref::steal(PyObject_GetAttr(singletons.get(), kit::Interned<"fAnalysisMgr">())) : Ref();
  Ref memo = mgr ? Ref::steal(PyObject_GetAttr(mgr.get(), kit::Interned<"fLocCache">())) : Ref();
  // The memo from the environment must be a real one: None is not accepted, because AsMemo casts
  // the result without looking.
  if (!memo || !kit::ExpectType(memo.get(), gSiteMemo.siteMemo.type, false, kit::Match::Subclass)) return nullptr;
  return memo.release();
}

// An unchecked cast. Its callers use it only on objects that have passed a type check against the
// memo class.
sitememo::SiteMemoObject* AsMemo(PyObject* o) { return reinterpret_cast<sitememo::SiteMemoObject*>(o); }

// FullyScopedName(loc, scope_name, name) as an object.
PyObject* Named(PyObject* loc, PyObject* scope_name, PyObject* name) {
  return AsObject(FullyScopedName(loc, scope_name, name, nullptr));
}

// The plain name (no index or subscripts) of the last part of `name`.
PyObject* Plain(PyObject* name) { return SuffixPart(name, 0); }

// The defined name without index and subscripts, in the scope that holds it.
PyObject* DefinedWhere(Self* self, PyObject* full_name) {
  // The name is split into parent and leaf, and each loses its own index and subscripts.
  // "A.B[int]" gives the parent "A" and the plain leaf "B", named in scope "A" at the record's
  // location.
  Ref parent = Ref::steal(ParentOrLeaf(full_name, 0));
  Ref leaf = parent ? Ref::steal(ParentOrLeaf(full_name, 1)) : Ref();
  Ref parent_plain = leaf ? Ref::steal(Plain(parent.get())) : Ref();
  Ref leaf_plain = parent_plain ? Ref::steal(Plain(leaf.get())) : Ref();
  return leaf_plain ? Named(self->loc, parent_plain.get(), leaf_plain.get()) : nullptr;
}

}  // namespace

PyObject* GetNamedTupleName(Self* self, PyObject* loc_cache) {
  Ref memo = Ref::steal(MemoFor(loc_cache));
  if (!memo) return nullptr;
  auto* m = AsMemo(memo.get());
  // Named tuples are recognised only for records located in the typing module. Everything else
  // leaves with None before its name is parsed.
  const int typing = sitememo::VTableOf(m)->IsTypingLoc(m, self->loc);
  if (typing <= 0) return typing < 0 ? nullptr : kit::NewNone();
  Ref name;
  const int hint = self->vtab->IsTypeHint(self);
  if (hint < 0) return nullptr;
  if (hint) {
    Ref b = Ref::steal(self->vtab->GetTypeHintBytes(self));
    name = b ? Ref::steal(textkit::gApi.AsStr(b.get(), nullptr)) : Ref();
  } else {
    name = Ref::steal(ClassNameOf(self));
  }
  // A missing name and a failure leave together: release() hands out either None or null.
  if (!name || name.get() == Py_None) return name.release();
  Ref split = Ref::steal(SplitScopeNameFromSuffixes(name.get()));
  if (!split) return nullptr;
  // `plain` and `subscripts` are borrowed from `split`, so `split` must stay alive as long as they
  // are used.
  PyObject* plain = PyTuple_GET_ITEM(split.get(), 0);
  PyObject* subscripts = PyTuple_GET_ITEM(split.get(), 2);
  if (subscripts == Py_None || !PyUnicode_Check(plain) || PyUnicode_CompareWithASCIIString(plain, "NamedTuple") != 0)
    return kit::NewNone();
  Ref parts = Ref::steal(BracketItems(subscripts));
  if (!parts) return nullptr;
  if (PyList_GET_SIZE(parts.get()) == 0) return kit::NewNone();
  // The first subscript is the expression that gives the tuple its name. In "NamedTuple['Point',
  // x]" it is "'Point'", read in this record's scope.
  Ref expr = Ref::steal(ScopedName(self->scope, PyList_GET_ITEM(parts.get(), 0), false));
  if (!expr) return nullptr;
  FullyScopedNameObject* f = AsFullyScoped(expr.get());
  // Unwrapping can bring out a location and scope of the expression's own. The final name must
  // therefore be built from `u`, not from this record.
  Ref unwrapped = Ref::steal(f->vtab->UnwrapAndPopPrefixes(f));
  if (!unwrapped) return nullptr;
  FullyScopedNameObject* u = AsFullyScoped(unwrapped.get());
  // The name is still the source text of a string literal; this turns "'Point'" into the value
  // Point.
  Ref value = Ref::steal(ObjectForStringLiteral(u->name));
  return value ? Named(u->loc, u->scope_name, value.get()) : nullptr;
}

PyObject* GetDefinitionFullyScoped(Self* self, PyObject* loc_cache) {
  Ref memo = Ref::steal(MemoFor(loc_cache));
  if (!memo) return nullptr;
  // Named tuples are asked first, because for them the definition is the named class and not
  // typing's NamedTuple. The memo already found is handed on, which saves a second lookup.
  Ref named_tuple = Ref::steal(self->vtab->GetNamedTupleName(self, memo.get()));
  // A found name and an error both end the search; only None lets the other kinds be tried.
  if (!named_tuple || named_tuple.get() != Py_None) return named_tuple.release();
  const int hint = self->vtab->IsTypeHint(self);
  if (hint < 0) return nullptr;
  if (hint) {
    Ref h = Ref::steal(HintOf(self));
    // Subscripts are dropped, since a definition is looked up by its plain name. The hint stays in
    // the record's scope, because its text is relative to it.
    Ref plain = h ? Ref::steal(Plain(h.get())) : Ref();
    return plain ? Named(self->loc, self->scope_name, plain.get()) : nullptr;
  }
  const int def = self->vtab->IsDef(self);
  // As in GetFullyScopedSubscripts, IsClass is asked only after a clear no, and an error from
  // either test ends up in `cls`.
  const int cls = def == 0 ? self->vtab->IsClass(self, Py_None, 0) : def;
  if (cls < 0) return nullptr;
  Ref name;
  if (cls) {
    name = Ref::steal(self->vtab->GetDefinedScopeName(self));
  } else {
    const int inst = self->vtab->IsInstance(self, 1, Py_None);
    if (inst < 0) return nullptr;
    // What is neither definition, class nor instance can still be a module, whose definition is
    // the module scope itself. Any remaining kind gives None.
    if (!inst) {
      const int module = self->vtab->IsModule(self);
      if (module <= 0) return module < 0 ? nullptr : kit::NewNone();
      return Named(self->loc, *Variables().kModuleScopeName, *Variables().kModuleScopeName);
    }
    name = Ref::steal(self->vtab->GetClassNameOfInstance(self));
  }
  // Unlike a hint, this name is a full path, so DefinedWhere splits it into the holding scope and
  // the leaf.
  return name ? DefinedWhere(self, name.get()) : nullptr;
}

int DefinedNameMatches(Self* self, PyObject* name, int ignore_subscripts, int ignore_indicies) {
  // A tuple asks this operation again for each member, so nested tuples work too. The first match
  // or error decides, and an empty tuple gives 0.
  if (PyTuple_Check(name)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(name); ++i) {
      const int r = self->vtab->DefinedNameMatches(self, PyTuple_GET_ITEM(name, i), ignore_subscripts, ignore_indicies);
      if (r != 0) return r;
    }
    return 0;
  }
  Ref defined = Ref::steal(self->vtab->GetDefinedScopeName(self));
  Ref given = Ref::borrow(name);
  if (!defined) return -2;
  // Applies one simplification to both names, so that they are compared in the same form. None as
  // the defined name is left alone, and a failed step leaves a null that makes the result false.
  auto apply = [&](PyObject* (*op)(PyObject*)) {
    if (defined.get() != Py_None) defined = Ref::steal(op(defined.get()));
    if (defined) given = Ref::steal(op(given.get()));
    return defined && given;
  };
  // With ignore_subscripts, "A[int].f" and "A.f" compare equal. Both names are changed, so it does
  // not matter which of them carried the subscripts.
  if (ignore_subscripts && !apply(RemoveAllScopeNameSubscripts)) return -2;
  if (ignore_indicies && !apply([](PyObject* n) { return RemoveAllScopeIndicies(n, nullptr); })) return -2;
  // A record without a defined name compares None with the given name, which is unequal for any
  // str.
  const int r = PyObject_RichCompareBool(defined.get(), given.get(), Py_EQ);
  return r < 0 ? -2 : r;
}

PyObject* GetClassScope(Self* self) {
  const int cls = self->vtab->IsClass(self, Py_None, 0);
  if (cls < 0) return nullptr;
  // A class record's own defined scope is the answer. The rest of the function finds a location
  // and a name for literals and for instances.
  if (cls) return self->vtab->GetDefinedScope(self);
  Ref loc, name;
  const int literal = self->vtab->IsLiteral(self, Py_None);
  if (literal < 0) return nullptr;
  if (literal) {
    // The class of a literal comes from its instance name. The result must be a str, so a literal
    // whose class cannot be named ends in an error here and not in None.
    Ref inst = Ref::steal(self->vtab->GetInstanceName(self));
    if (!inst || !kit::ExpectType(inst.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
    name = Ref::steal(StrOrNone(GetClassForInstanceName(inst.get())));
    if (!name || !kit::ExpectType(name.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
    Ref memo = Ref::steal(gSiteMemo.api.GetLocCache());
    if (!memo) return nullptr;
    if (memo.get() != Py_None) {
      if (!kit::ExpectType(memo.get(), gSiteMemo.siteMemo.type, false, kit::Match::Subclass)) return nullptr;
      // The two spellings of a dot-import name, without and with an index. The loop stops after
      // the first that fits, which matters because `name` may have been replaced inside it.
      for (PyObject* from : {kit::Interned<"from.">(), kit::Interned<"from|0|.">()}) {
        const int starts = PyUnicode_Tailmatch(name.get(), from, 0, PY_SSIZE_T_MAX, -1);
        if (starts < 0) return nullptr;
        if (!starts) continue;
        auto* ops = reinterpret_cast<ExprOpsObject*>(gExprOps);
        Ref pair = Ref::steal(ops->vtab->GetLocAndScopeFromDotImportStr(ops, name.get(), nullptr));
        if (!pair) return nullptr;
        // Both halves must be present before they are used. A pair with a None leaves `loc` unset,
        // and the built-in location below is taken with the unchanged name.
        if (PyTuple_Check(pair.get()) && PyTuple_GET_SIZE(pair.get()) == 2 &&
            PyTuple_GET_ITEM(pair.get(), 0) != Py_None && PyTuple_GET_ITEM(pair.get(), 1) != Py_None) {
          loc = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 0));
          name = Ref::borrow(PyTuple_GET_ITEM(pair.get(), 1));
        }
        break;
      }
      if (!loc || loc.get() == Py_None) {
        // A literal's class is normally a built-in one, so the location of the built-ins is used
        // when no import named another.
        loc = Ref::steal(sitememo::Imports::GetBuiltinLoc(AsMemo(memo.get())));
        if (!loc) return nullptr;
      }
    }
    // Last resort: without a memo, or when it knows no built-in location, the record's own
    // location stands in.
    if (!loc || loc.get() == Py_None) loc = Ref::borrow(self->loc);
  }
  // Literals are excluded by the 0, so a location and name found above survive. For other
  // instances both are set here from the record.
  const int inst = self->vtab->IsInstance(self, 0, Py_None);
  if (inst < 0) return nullptr;
  if (inst) {
    name = Ref::steal(self->vtab->GetClassNameOfInstance(self));
    if (!name) return nullptr;
    loc = Ref::borrow(self->loc);
  }
  // None, not an error, for records such as functions and modules that stand for no class.
  if (!loc || loc.get() == Py_None || !name || name.get() == Py_None) return kit::NewNone();
  return ScopeOf(loc.get(), name.get());
}

PyObject* GetClassAsScopedExpr(Self* self) {
  Ref scope = Ref::steal(self->vtab->GetClassScope(self));
  if (!scope || scope.get() == Py_None) return scope.release();
  // The type is checked before AsScope, which is a plain cast; the next line calls through the
  // scope's table.
  if (!kit::ExpectType(scope.get(), gScopeType, false, kit::Match::Subclass)) return nullptr;
  return AsScope(scope.get())->vtab->AsExpr(AsScope(scope.get()));
}

int HasDecorator(Self* self, PyObject* decorator_name) {
  // Only functions and methods can list decorators, so the other kinds answer 0 without a search.
  if (self->kind != 'd' && self->kind != 'm' && self->kind != 'U') return 0;
  std::string_view b;
  if (!View(self, b)) return -2;
  Ref needle = Ref::steal(textkit::gApi.AsUtf8(decorator_name, nullptr));
  if (!needle) return -2;
  // A plain byte search at nesting level 0, so the name is not found inside the parameter list.
  const Py_ssize_t i = NonNestedFindBytes(self->ibytes, needle.get(), nullptr);
  if (i == -2 && PyErr_Occurred()) return -2;
  if (i < 0) return 0;
  // The name must directly follow "@". In ":df()@cached" the name "cached" is found at 6 and byte
  // 5 is "@", so the answer is 1. The position test keeps the index from going below the start.
  return i - 1 > 0 && b[static_cast<std::size_t>(i) - 1] == '@' ? 1 : 0;
}

}  // namespace namefacts::resolved

namespace namefacts {

using kit::Ref;

namespace {

using Self = SingleResolvedInfoObject;
using BytesArg = kit::Typed<&PyBytes_Type>;

using ResolvedFields =
    kit::Fields<Self,  //
                kit::Field<"kind", &Self::kind>, kit::Field<"ibytes", &Self::ibytes, kit::kData, &PyBytes_Type>,
                kit::Field<"scope", &Self::scope, kit::kData | kit::kVisited, &gScopeType>,
                kit::Field<"loc", &Self::loc, kit::kData | kit::kVisited>,
                kit::Field<"scope_name", &Self::scope_name, kit::kData, &PyUnicode_Type>,
                kit::Field<"conditional", &Self::conditional, kit::kData, &PyBytes_Type>,
                kit::Field<"logical_i", &Self::logical_i>>;
using ResolvedClass = kit::Class<Self, ResolvedFields>;

// An unchecked cast; callers must know the type. RichCompare tests its second argument before
// using this, and the first is guaranteed by the slot being called.
Self* AsResolved(PyObject* o) { return reinterpret_cast<Self*>(o); }
// Read from the module's variables at each call, so it must not be used before they are set.
Py_ssize_t UnknownLogicalIndex() { return *Variables().kUnknownLogicalIndex; }

// --- Identity ---------------------------------------------------------------------------------

PyObject* AsTupleImpl(Self* self) { return PyTuple_Pack(3, self->ibytes, self->scope, self->conditional); }

// Hashes the same tuple that RichCompare compares, which keeps equal records in the same hash
// bucket. The logical index is in neither, so records differing only in it are equal. -1 reports
// an exception.
Py_hash_t Hash(PyObject* o) {
  Ref key = Ref::steal(AsTupleImpl(AsResolved(o)));
  return key ? PyObject_Hash(key.get()) : -1;
}

PyObject* RichCompare(PyObject* a, PyObject* b, int op) {
  // The remaining operators are left to the runtime. For a > b it tries the reflected b < a, which
  // this function answers, so sorting needs only "<".
  if (op != Py_EQ && op != Py_NE && op != Py_LT) Py_RETURN_NOTIMPLEMENTED;
  // Against any other type the answer is fixed: unequal, and "<" is false instead of a TypeError.
  if (!PyObject_TypeCheck(b, gSingleResolvedInfoType)) return PyBool_FromLong(op == Py_NE);
  Ref mine = Ref::steal(AsTupleImpl(AsResolved(a)));
  Ref theirs = mine ? Ref::steal(AsTupleImpl(AsResolved(b))) : Ref();
  return theirs ? PyObject_RichCompare(mine.get(), theirs.get(), op) : nullptr;
}

PyObject* Repr(PyObject* o) {
  Self* self = AsResolved(o);
  // The name is taken from the object's type, so a subclass shows its own. The scope appears as
  // location and scope name, the form that SingleResolvedInfo takes.
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  return name ? PyUnicode_FromFormat("%U(%R, %R, %R, %R)", name.get(), self->ibytes, self->loc, self->scope_name,
                                     self->conditional)
              : nullptr;
}

// --- Filling and replacing -----------------------------------------------------------------------

// Whether a scope's name is None or text: a str at once, anything else as
// objtools.isbasestring answers (-1 with an exception set).
int IsBaseString(PyObject* name) {
  // The common cases are settled without a call; only an unusual name object costs the import
  // helper and a Python call.
  if (name == Py_None || PyUnicode_Check(name)) return 1;
  Ref objtools = Ref::steal(PyObject_GetAttrString(gModule, "objtools"));
  Ref answer =
      objtools ? Ref::steal(PyObject_CallMethodOneArg(objtools.get(), kit::Interned<"isbasestring">(), name)) : Ref();
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

PyObject* InitImpl(Self* self, PyObject* ibytes, PyObject* scope, PyObject* conditional, Py_ssize_t logical_i) {
  const bool is_scope = PyObject_TypeCheck(scope, gScopeType);
  if (Checks()) {
    // These checks run only while Checks() holds. The ones after the block run in either case,
    // because the casts and unchecked macros below depend on them.
    if (!kit::Check(PyBytes_Check(ibytes))) return nullptr;
    if (scope == Py_None) {
      kit::NoneHasNo("name");
      return nullptr;
    }
    // Read as attributes, so that a stand-in scope is checked too.
    Ref name = is_scope ? Ref::borrow(AsScope(scope)->name) : Ref::steal(PyObject_GetAttrString(scope, "name"));
    if (!name) return nullptr;
    const int text = IsBaseString(name.get());
    if (text < 0) return nullptr;
    if (!text) {
      PyErr_Format(PyExc_AssertionError, "Invalid scope: scope=%R", scope);
      return nullptr;
    }
    Ref loc = is_scope ? Ref::borrow(AsScope(scope)->loc) : Ref::steal(PyObject_GetAttrString(scope, "loc"));
    if (!loc || !kit::Check(loc.get() != Py_None)) return nullptr;
    auto* packed = reinterpret_cast<PackedOpsObject*>(gPackedOps);
    // The info bytes must not carry a logical index suffix: the index is kept apart in
    // `logical_i`. -1 means none was found; any other position fails the check.
    const Py_ssize_t suffix = packed->vtab->FindLogicalIndexSuffixStart(packed, ibytes);
    if ((suffix == -2 && PyErr_Occurred()) || !kit::Check(suffix == -1)) return nullptr;
  }
  if (!PyBytes_Check(ibytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(ibytes)->tp_name);
    return nullptr;
  }
  // Reached with None only when the checks are off; otherwise None has been refused above, where
  // the error names a different attribute.
  if (scope == Py_None) {
    kit::NoneHasNo("loc");
    return nullptr;
  }
  if (!kit::ExpectType(scope, gScopeType, false, kit::Match::Subclass)) return nullptr;
  // The kind is worked out once from the bytes and then read by most kind tests, so `kind` and
  // `ibytes` must be set together.
  self->kind = static_cast<signed char>(GetInfoBytesKind(PyBytes_AS_STRING(ibytes)));
  kit::Assign(self->ibytes, Py_NewRef(ibytes));
  kit::Assign(self->scope, Py_NewRef(scope));
  // Location and name are copies of the scope's fields, kept for quick access. They must change
  // with `scope`, or equality, which uses the scope, would no longer agree with them.
  kit::Assign(self->loc, Py_NewRef(AsScope(scope)->loc));
  kit::Assign(self->scope_name, Py_NewRef(AsScope(scope)->name));
  // None or bytes are accepted. A refusal here leaves the fields above already set; the factory
  // then drops the unfinished record.
  if (!kit::ExpectType(conditional, &PyBytes_Type, true, kit::Match::Subclass)) return nullptr;
  kit::Assign(self->conditional, Py_NewRef(conditional));
  self->logical_i = logical_i;
  // None is the sign of success, as for a Python method; null means an exception is set.
  return kit::NewNone();
}

PyObject* ReplaceImpl(Self* self, PyObject* ibytes, PyObject* scope) {
  // None for either argument keeps the record's own value. The count of 1 passes only the
  // conditional, so the new record gets the unknown logical index, not the one of this record.
  const ResolvedOptions opt{1, {self->conditional, 0}};
  return AsObject(SingleResolvedInfoWithScope(ibytes == Py_None ? self->ibytes : ibytes,
                                              scope == Py_None ? self->scope : scope, &opt));
}

// Goes through the table, so a changed Replace also governs this operation.
PyObject* ReplaceInfoBytesImpl(Self* self, PyObject* ibytes) { return self->vtab->Replace(self, ibytes, Py_None); }

PyObject* ReplaceScopeImpl(Self* self, PyObject* scope) {
  // An equal scope gives back this same record, logical index included. A different scope makes a
  // new one whose logical index is unknown.
  const int same = PyObject_RichCompareBool(scope, self->scope, Py_EQ);
  if (same < 0) return nullptr;
  if (same) return Py_NewRef(AsObject(self));
  const ResolvedOptions opt{1, {self->conditional, 0}};
  return AsObject(SingleResolvedInfoWithScope(self->ibytes, scope, &opt));
}

PyObject* PrefixImpl(Self* self) {
  std::string_view p;
  // Returns the normalised prefix, so a record with unprefixed bytes reports b":!" although its
  // bytes do not contain it.
  if (!resolved::PrefixView(self, p)) return nullptr;
  return PyBytes_FromStringAndSize(p.data(), static_cast<Py_ssize_t>(p.size()));
}

int HasPrefixImpl(Self* self, PyObject* prefixes) {
  // Uses the runtime's startswith, so a tuple of prefixes works as well as a single one. It tests
  // the stored bytes, not the normalised prefix.
  Ref r = Ref::steal(PyObject_CallMethodOneArg(self->ibytes, kit::Interned<"startswith">(), prefixes));
  if (!r) return -2;
  const int t = PyObject_IsTrue(r.get());
  return t < 0 ? -2 : t;
}

// --- The table of virtual operations -----------------------------------------------------------------

namespace r = resolved;

// _Init and _AsTuple have no Python method; the others check their bytes,
// scope and str arguments (Checked, kit::TypedParam) and take flags by their
// truth (kit::Flags).
using Ops = kit::Operations<
    Lookup<&gSingleResolvedInfoType>,  //
    kit::NoMethod<
        kit::Op<"_Init", &SingleResolvedInfoVTable::Init, InitImpl, "ibytes", "scope", "conditional", "logical_i">>,
    Checked<kit::Op<"Replace", &SingleResolvedInfoVTable::Replace, ReplaceImpl, "ibytes", "scope=None">, BytesAt<0>,
            kit::SubclassArg<1, &gScopeType>>,
    Checked<kit::Op<"ReplaceInfoBytes", &SingleResolvedInfoVTable::ReplaceInfoBytes, ReplaceInfoBytesImpl, "ibytes">,
            BytesAt<0>>,
    kit::TypedParam<kit::Op<"ReplaceScope", &SingleResolvedInfoVTable::ReplaceScope, ReplaceScopeImpl, "scope">, 0,
                    &gScopeType, false>,
    kit::NoMethod<kit::Op<"_AsTuple", &SingleResolvedInfoVTable::AsTuple, AsTupleImpl>>,
    kit::Op<"Prefix", &SingleResolvedInfoVTable::Prefix, PrefixImpl>,
    kit::Op<"_HasPrefix", &SingleResolvedInfoVTable::HasPrefix, HasPrefixImpl, "prefixes">,
    kit::Op<"IsDef", &SingleResolvedInfoVTable::IsDef, r::IsDef>,
    kit::Flags<kit::Op<"IsClass", &SingleResolvedInfoVTable::IsClass, r::IsClass, "cls_name=None",
                       "need_exact_subscripts=False">,
               1>,
    kit::Op<"IsMethod", &SingleResolvedInfoVTable::IsMethod, r::IsMethod>,
    kit::Op<"IsBoundMethod", &SingleResolvedInfoVTable::IsBoundMethod, r::IsBoundMethod>,
    kit::Op<"IsUnboundMethod", &SingleResolvedInfoVTable::IsUnboundMethod, r::IsUnboundMethod>,
    kit::Op<"IsFunction", &SingleResolvedInfoVTable::IsFunction, r::IsFunction>,
    kit::Op<"IsDefLineScope", &SingleResolvedInfoVTable::IsDefLineScope, r::IsDefLineScope>,
    kit::Flags<kit::Op<"IsInstance", &SingleResolvedInfoVTable::IsInstance, r::IsInstance, "include_literals=True",
                       "cls_name=None">,
               0>,
    kit::Op<"IsInstanceWithName", &SingleResolvedInfoVTable::IsInstanceWithName, r::IsInstanceWithName, "cls_name">,
    kit::Op<"IsModule", &SingleResolvedInfoVTable::IsModule, r::IsModule>,
    kit::Op<"IsLiteral", &SingleResolvedInfoVTable::IsLiteral, r::IsLiteral, "cls_name=None">,
    kit::Op<"IsTypeHint", &SingleResolvedInfoVTable::IsTypeHint, r::IsTypeHint>,
    kit::Op<"IsPlainEquiv", &SingleResolvedInfoVTable::IsPlainEquiv, r::IsPlainEquiv>,
    kit::Op<"IsDecorator", &SingleResolvedInfoVTable::IsDecorator, r::IsDecorator>,
    kit::Op<"IsImportInfo", &SingleResolvedInfoVTable::IsImportInfo, r::IsImportInfo>,
    kit::Flags<kit::Doc<kit::Op<"ClassNameMatches", &SingleResolvedInfoVTable::ClassNameMatches, r::ClassNameMatches,
                                "cls_name", "need_exact_subscripts=False">,
                        "Whether the class name matches cls_name, a str or tuple of str, just like startswith">,
               1>,
    kit::Flags<kit::TypedParam<kit::Op<"_SingleClassNameMatches", &SingleResolvedInfoVTable::SingleClassNameMatches,
                                       r::SingleClassNameMatches, "cls_name", "need_exact_subscripts=False">,
                               0, &kStrClass>,
               1>,
    kit::Op<"GetImportName", &SingleResolvedInfoVTable::GetImportName, r::GetImportName>,
    kit::Op<"GetClassNameOfInstance", &SingleResolvedInfoVTable::GetClassNameOfInstance, r::GetClassNameOfInstance>,
    kit::Op<"GetInstanceName", &SingleResolvedInfoVTable::GetInstanceName, r::GetInstanceName>,
    kit::Op<"GetDefinedScopeName", &SingleResolvedInfoVTable::GetDefinedScopeName, r::GetDefinedScopeName>,
    kit::Op<"GetDefinedScope", &SingleResolvedInfoVTable::GetDefinedScope, r::GetDefinedScope>,
    kit::Doc<kit::Op<"GetClassScope", &SingleResolvedInfoVTable::GetClassScope, r::GetClassScope>,
             "Returns the CScope instance if self is a class or an instance">,
    kit::Op<"GetTypeHintBytes", &SingleResolvedInfoVTable::GetTypeHintBytes, r::GetTypeHintBytes>,
    kit::Doc<kit::Op<"IsClassHint", &SingleResolvedInfoVTable::IsClassHint, r::IsClassHint>,
             "Returns whether self is a Type[ ] expression type hint">,
    kit::Op<"GetInstanceHintFromClassHint", &SingleResolvedInfoVTable::GetInstanceHintFromClassHint,
            r::GetInstanceHintFromClassHint>,
    kit::Op<"GetPlainEquivBytes", &SingleResolvedInfoVTable::GetPlainEquivBytes, r::GetPlainEquivBytes>,
    kit::Doc<kit::Op<"UnpackSetInfo", &SingleResolvedInfoVTable::UnpackSetInfo, r::UnpackSetInfo>,
             "Returns index from a set as a python int or None if not a set">,
    kit::Op<"UnpackDecoratorInfo", &SingleResolvedInfoVTable::UnpackDecoratorInfo, r::UnpackDecoratorInfo>,
    kit::Op<"GetNamedTupleName", &SingleResolvedInfoVTable::GetNamedTupleName, r::GetNamedTupleName, "loc_cache=None">,
    kit::Op<"GetDefinitionFullyScoped", &SingleResolvedInfoVTable::GetDefinitionFullyScoped,
            r::GetDefinitionFullyScoped, "loc_cache=None">,
    kit::Op<"HasSubscripts", &SingleResolvedInfoVTable::HasSubscripts, r::HasSubscripts>,
    kit::Op<"GetFullyScopedSubscripts", &SingleResolvedInfoVTable::GetFullyScopedSubscripts,
            r::GetFullyScopedSubscripts>,
    kit::Flags<kit::Doc<kit::Op<"DefinedNameMatches", &SingleResolvedInfoVTable::DefinedNameMatches,
                                r::DefinedNameMatches, "name", "ignore_subscripts=False", "ignore_indicies=False">,
                        "Returns whether class or method name matches the given name">,
               1, 2>,
    kit::Op<"GetClassAsScopedExpr", &SingleResolvedInfoVTable::GetClassAsScopedExpr, r::GetClassAsScopedExpr>>;

// Zeroed at first and filled by MakeSingleResolvedInfoClass. Records point to this one table, so
// no operation may be called before that.
SingleResolvedInfoVTable gVTable{};

// --- Python faces --------------------------------------------------------------------------------------

// A truth-valued operation as a method: its implementation, boxed as bool.
template <auto Impl>
struct TruthFace;

// Matching on the function pointer recovers the argument types, so the wrapper gets the signature
// of `Impl` without the self argument being listed again.
template <class... A, int (*Impl)(Self*, A...)>
struct TruthFace<Impl> {
  // Calls the implementation directly, not through the table, so this suits operations that have
  // no table entry.
  static kit::Truth Call(Self* self, A... args) { return TruthOf(Impl(self, args...)); }
};

// Short form for use in method tables, where the address of the wrapper is needed.
template <auto Impl>
constexpr auto T = &TruthFace<Impl>::Call;

// CSingleResolvedInfo(...) is no way to make records: with the checks on it
// is refused; under -O it gives a record through Scope and _Init.
int Init(Self* self, BytesArg ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional) {
  // Records made in C++ do not pass here: the factories allocate and then call the table's Init
  // themselves.
  if (Checks()) {
    PyErr_SetNone(PyExc_AssertionError);
    return -1;
  }
  // Turns the location and name into a scope object, since the table's Init takes a scope. The
  // logical index cannot be given this way and is set to unknown.
  Ref scope = Ref::steal(ScopeOf(loc, scope_name));
  Ref done =
      scope ? Ref::steal(self->vtab->Init(self, ibytes, scope.get(), conditional, UnknownLogicalIndex())) : Ref();
  return done ? 0 : -1;
}

// _replace(ibytes=, loc=, scope_name=, conditional=): the record with the
// given fields changed (None given is taken as None).
PyObject* PyUnderReplace(Self* self, kit::Opt<PyObject*> ibytes, kit::Opt<PyObject*> loc,
                         kit::Opt<PyObject*> scope_name, kit::Opt<PyObject*> conditional) {
  // Omitted fields come from this record. The null options give the result the unknown logical
  // index, and a changed location or name leads to a new scope lookup.
  return AsObject(SingleResolvedInfo(ibytes.or_(self->ibytes), loc.or_(self->loc), scope_name.or_(self->scope_name),
                                     conditional.or_(self->conditional), nullptr));
}

// Only methods without a table entry are listed; MakeSingleResolvedInfoClass adds those of `Ops`
// to them.
PyMethodDef kMethods[] = {
    kit::Def<"_replace", PyUnderReplace, "ibytes", "loc", "scope_name", "conditional">::Method(),
    kit::Def<"HasDecorator", T<r::HasDecorator>, "decorator_name">::Method(),
    kit::kEnd,
};

// --- Factories ---------------------------------------------------------------------------------------

// The factories' argument checks: bytes or None.
bool BytesOrNone(PyObject* o, const char* name) { return kit::ArgType(o, &PyBytes_Type, name, true); }

PyObject* PySingleResolvedInfo(PyObject* ibytes, PyObject* loc, PyObject* scope_name, PyObject* conditional,
                               kit::Opt<Py_ssize_t> logical_i) {
  // An omitted index becomes the unknown one here, so the count can be 1 in both cases.
  const LogicalIndexOption opt{1, {logical_i.or_(UnknownLogicalIndex())}};
  return AsObject(SingleResolvedInfo(ibytes, loc, scope_name, conditional, &opt));
}

PyObject* PySingleResolvedInfoWithScope(PyObject* ibytes, PyObject* scope, kit::Opt<PyObject*> conditional,
                                        kit::Opt<Py_ssize_t> logical_i) {
  const ResolvedOptions opt{2, {conditional.or_(Py_None), logical_i.or_(UnknownLogicalIndex())}};
  return AsObject(SingleResolvedInfoWithScope(ibytes, scope, &opt));
}

PyObject* PyCreateForInstance(PyObject* arg0, kit::Opt<PyObject*> arg1) {
  // The second argument matters only when the first is a location; the factory ignores it when
  // given a scope.
  const ObjectOption opt{1, {arg1.or_(Py_None)}};
  return CreateSingleResolvedForInstance(arg0, &opt);
}

PyObject* PyCreateForClass(PyObject* arg0, kit::Opt<PyObject*> arg1) {
  const ObjectOption opt{1, {arg1.or_(Py_None)}};
  return CreateSingleResolvedForClass(arg0, &opt);
}

}  // namespace

SingleResolvedInfoObject* SingleResolvedInfoWithScope(PyObject* ibytes, PyObject* scope, const ResolvedOptions* opt) {
  PyObject* conditional = kit::OptionalOr<0>(opt, Py_None);
  // None passes these argument checks for all three values, but Init then refuses it for the bytes
  // and the scope. Only the conditional may really be None.
  if (!BytesOrNone(ibytes, "ibytes") || !BytesOrNone(conditional, "conditional") ||
      !kit::ArgType(scope, gScopeType, "scope", true, kit::Match::Subclass))
    return nullptr;
  // Allocates without running __init__, which would refuse to make a record while the checks are
  // on. The table's Init fills it instead.
  Ref record = Ref::steal(ResolvedClass::New(gSingleResolvedInfoType, nullptr, nullptr));
  if (!record) return nullptr;
  Self* self = AsResolved(record.get());
  Ref done =
      Ref::steal(self->vtab->Init(self, ibytes, scope, conditional, kit::OptionalOr<1>(opt, UnknownLogicalIndex())));
  // On failure the Ref frees the half-made record, so callers see either a complete record or null
  // with an exception.
  return done ? AsResolved(record.release()) : nullptr;
}

SingleResolvedInfoObject* SingleResolvedInfo(PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                             PyObject* conditional, const LogicalIndexOption* opt) {
  // Checked before the scope lookup, so a wrong argument is reported first and no scope is looked
  // up for it.
  if (!BytesOrNone(ibytes, "ibytes") || !BytesOrNone(conditional, "conditional")) return nullptr;
  Ref scope = Ref::steal(ScopeOf(loc, scope_name));
  if (!scope) return nullptr;
  // Both options are passed with a count of 2, because here the logical index has to reach the
  // record and not fall back to the default.
  const ResolvedOptions with{2, {conditional, kit::OptionalOr<0>(opt, UnknownLogicalIndex())}};
  return SingleResolvedInfoWithScope(ibytes, scope.get(), &with);
}

PyObject* CreateSingleResolvedForInstance(PyObject* arg0, const ObjectOption* arg1) {
  // Takes either a ready scope or a location with a scope name in `arg1`. In both cases the scope
  // is that of the class whose instance is wanted.
  Ref scope = PyObject_TypeCheck(arg0, gScopeType) ? Ref::borrow(arg0)
                                                   : Ref::steal(ScopeOf(arg0, kit::OptionalOr<0>(arg1, Py_None)));
  if (!scope) return nullptr;
  if (Checks()) {
    ScopeObject* s = AsScope(scope.get());
    const int top = s->vtab->IsTopLevelModule(s);
    // The second question is asked only after a clear no to the first. Errors show as negative
    // values and return with their own exception; a scope that is a top-level module or already an
    // instance fails the check.
    const int instance = top == 0 ? s->vtab->IsInstance(s) : 0;
    if (top < 0 || instance < 0 || !kit::Check(top == 0 && instance == 0)) return nullptr;
  }
  return AsObject(SingleResolvedInfoWithScope(*Variables().kInstancePrefix, scope.get(), nullptr));
}

PyObject* CreateSingleResolvedForClass(PyObject* arg0, const ObjectOption* arg1) {
  const bool is_scope = PyObject_TypeCheck(arg0, gScopeType);
  // `loc` and `name` are borrowed from the arguments, which the caller keeps alive during the
  // call.
  PyObject* loc = is_scope ? AsScope(arg0)->loc : arg0;
  PyObject* name = is_scope ? AsScope(arg0)->name : kit::OptionalOr<0>(arg1, Py_None);
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(name, nullptr));
  // The bytes carry the full class name, while the record lives in the parent scope. For "A.B" the
  // payload is "A.B" and the scope name is the parent "A".
  Ref info = utf8 ? Ref::steal(PyNumber_Add(*Variables().kClassPrefix, utf8.get())) : Ref();
  Ref parent = info ? Ref::steal(ParentScopeName(name, nullptr)) : Ref();
  return parent ? AsObject(SingleResolvedInfo(info.get(), loc, parent.get(), Py_None, nullptr)) : nullptr;
}

PyObject* CreateSingleResolvedForModule(PyObject* loc) {
  // A module is its prefix with no payload, placed in the module scope of its own location.
  return AsObject(SingleResolvedInfo(*Variables().kModulePrefix, loc, *Variables().kModuleScopeName, Py_None, nullptr));
}

// The two general factories check their arguments themselves, so the wrappers only fill in
// defaults. kEnd closes the table and must stay last.
PyMethodDef kResolvedFunctions[] = {
    kit::Def<"SingleResolvedInfo", PySingleResolvedInfo, "ibytes", "loc", "scope_name", "conditional",
             "logical_i">::Function(),
    kit::Def<"SingleResolvedInfoWithScope", PySingleResolvedInfoWithScope, "ibytes", "scope", "conditional",
             "logical_i">::Function(),
    kit::Def<"CreateSingleResolvedForInstance", PyCreateForInstance, "arg0", "arg1">::Function(),
    kit::Def<"CreateSingleResolvedForClass", PyCreateForClass, "arg0", "arg1">::Function(),
    kit::Def<"CreateSingleResolvedForModule", CreateSingleResolvedForModule, "loc">::Function(),
    kit::kEnd,
};

bool MakeSingleResolvedInfoClass(PyObject* m) {
  // The table is filled before the class is made, because the class is given its address and the
  // records use it.
  Ops::Fill(gVTable);
  if (!ResolvedClass::Make(m, {.name = "duderuro.namefacts.CSingleResolvedInfo",
                               .flags = Py_TPFLAGS_BASETYPE,
                               .methods = Ops::Methods(kMethods),
                               .init = kit::Def<"__init__", Init, "ibytes", "loc", "scope_name", "conditional">::Init(),
                               .vtable = &gVTable,
                               .slots = kIdentitySlots<Hash, RichCompare, Repr>,
                               .pickled = true}))
    return false;
  // Set only once the class exists. The factories, the type test in RichCompare and the
  // operations' lookup all read this variable, so no record can be made before this line.
  gSingleResolvedInfoType = ResolvedClass::type;
  return true;
}

}  // namespace namefacts
