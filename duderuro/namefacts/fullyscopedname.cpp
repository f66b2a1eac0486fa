// CFullyScopedName: expression text and the interned scope it is read in,
// a small immutable value; its three factories; and the reading of leading
// location, scope and module terms into an explicit location and scope
// (UnwrapAndPopPrefixes).
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using Self = FullyScopedNameObject;
using StrArg = kit::Typed<&PyUnicode_Type>;

using NameFields = kit::Fields<Self,  //
                               kit::Field<"loc", &Self::loc, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"scope_name", &Self::scope_name, kit::kReadOnly>,
                               kit::Field<"name", &Self::name, kit::kReadOnly>,
                               kit::Field<"scope", &Self::scope, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"type_hint", &Self::type_hint, kit::kReadOnly>>;
using NameClass = kit::Class<Self, NameFields>;

// The str form of a text given as str or UTF-8 bytes (None for None).
PyObject* StrForm(PyObject* text) { return textkit::gApi.AsStr(text, nullptr); }

// --- Identity ---------------------------------------------------------------------------------

Py_hash_t Hash(PyObject* o) {
  Self* self = AsFullyScoped(o);
  // The key is built from the same four fields that AllFields compares, so equal records hash
  // alike; a field added to one must be added to the other. "N" hands over the new reference to
  // the flag, while "O" takes references of its own.
  Ref key =
      Ref::steal(Py_BuildValue("(OOON)", self->loc, self->scope_name, self->name, PyBool_FromLong(self->type_hint)));
  return key ? PyObject_Hash(key.get()) : -1;
}

// Whether every field of `a` stands in `op` (Py_EQ or Py_LT) to the other
// record's, compared in order and stopping at the first that does not: for
// "<" a conjunction, not a lexicographic order (false before true for the
// flag). False for an object that is no record.
int AllFields(Self* a, PyObject* b, int op) {
  if (!PyObject_TypeCheck(b, gFullyScopedNameType)) return 0;
  Self* other = AsFullyScoped(b);
  // Under "<" all three pairs must be smaller: scope names "a" and "b" with names "z" and "y" give
  // 0, since "z" < "y" fails. Two records with an equal loc are therefore not less than one
  // another, whatever their names.
  for (auto [x, y] : {std::pair{a->loc, other->loc}, {a->scope_name, other->scope_name}, {a->name, other->name}}) {
    const int r = PyObject_RichCompareBool(x, y, op);
    // Passes on both 0 (the relation fails here) and -1 (the comparison raised), so the fields
    // after this one are not compared.
    if (r <= 0) return r;
  }
  const bool mine = a->type_hint != 0, theirs = other->type_hint != 0;
  // For "<" the flag must go from false to true; two records with the same flag give 0 even when
  // the other three fields are smaller.
  return op == Py_EQ ? mine == theirs : !mine && theirs;
}

PyObject* RichCompare(PyObject* a, PyObject* b, int op) {
  int r;
  switch (op) {
    case Py_EQ:
    case Py_NE:
      r = AllFields(AsFullyScoped(a), b, Py_EQ);
      // An error must stay -1: negating it would give 0, and False would be returned with an
      // exception set.
      if (r >= 0 && op == Py_NE) r = !r;
      break;
    case Py_LT:
      r = AllFields(AsFullyScoped(a), b, Py_LT);
      break;
    default:
      // For ">" Python then tries the swapped "<" of the other operand; "<=" and ">=" between two
      // records have no such counterpart and end in a TypeError.
      Py_RETURN_NOTIMPLEMENTED;
  }
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* Repr(PyObject* o) {
  Self* self = AsFullyScoped(o);
  // %R takes the repr of scope and name, so an error raised by either makes the result null.
  return PyUnicode_FromFormat("CFullyScopedName(%R, %R, type_hint=%s)", self->scope, self->name,
                              self->type_hint ? "True" : "False");
}

// --- The virtual operations ----------------------------------------------------------------------

PyObject* InitImpl(Self* self, PyObject* scope, PyObject* name, int type_hint) {
  // Both arguments are checked before the first assignment, so a refused call leaves the record as
  // it was.
  if (!kit::ExpectType(scope, gScopeType, false, kit::Match::Subclass) || !kit::ExpectType(name, &PyUnicode_Type))
    return nullptr;
  kit::Assign(self->scope, Py_NewRef(scope));
  // loc and scope_name are copies of the scope's own fields, which lets Hash and AllFields work
  // without the scope. The three have to be set together.
  kit::Assign(self->loc, Py_NewRef(AsScope(scope)->loc));
  kit::Assign(self->scope_name, Py_NewRef(AsScope(scope)->name));
  kit::Assign(self->name, Py_NewRef(name));
  self->type_hint = type_hint != 0;
  return kit::NewNone();
}

// Builds a new record in the same scope and leaves self unchanged. The factory creates the base
// class, so a subclass instance gives a plain record here.
PyObject* ReplaceTypeHintImpl(Self* self, int type_hint) { return ScopedName(self->scope, self->name, type_hint); }

PyObject* ReplaceNameImpl(Self* self, PyObject* name) {
  if (!kit::ExpectType(name, &PyUnicode_Type)) return nullptr;
  // The type hint is carried over to the new record; the scope is reused, not looked up again.
  return ScopedName(self->scope, name, self->type_hint);
}

PyObject* GetOneTermPartsImpl(Self* self) { return SplitTrailers(self->name); }

int IsOneTermImpl(Self* self) {
  // Goes through the vtable so that an override of GetOneTermParts decides here too. None means
  // the text is not one term; null becomes -2 with the error left set.
  Ref parts = Ref::steal(self->vtab->GetOneTermParts(self));
  if (!parts) return -2;
  return parts.get() != Py_None ? 1 : 0;
}

// The first byte of a part, 0 when it is empty; -1 with an error for a part
// that is no text.
int FirstByte(PyObject* part) {
  std::string_view text;
  if (!Utf8Of(part, text)) {
    // Utf8Of can fail without an error set; the type check then supplies one, so that -1 comes
    // with an exception.
    if (!PyErr_Occurred()) kit::ExpectType(part, &PyUnicode_Type, false);
    return -1;
  }
  // The unsigned cast keeps bytes from 0x80 up positive: 0xC3 gives 195, not -61, and cannot be
  // taken for the failure value.
  return text.empty() ? 0 : static_cast<unsigned char>(text[0]);
}

// The parts of the text when it is an initial part that begins with a name
// (1), none when it is not (0); -2 with an error.
int NamedParts(Self* self, Ref& parts) {
  parts = Ref::steal(self->vtab->GetOneTermParts(self));
  if (!parts) return -2;
  if (parts.get() == Py_None) return 0;
  // The parts may come from an override, so they are read through the general length and item
  // calls rather than as a list.
  const Py_ssize_t n = PyObject_Length(parts.get());
  if (n < 0) return -2;
  if (n == 0) return 0;
  Ref first = Ref::steal(PySequence_GetItem(parts.get(), 0));
  // A first part that cannot be fetched shares the tokenizer's failure value -2, so one test
  // covers both.
  const int type = first ? gQuickpath.GetTokenType(first.get()) : -2;
  if (type == -2) return -2;
  return type == 1 ? 1 : 0;
}

// Whether every part after the first begins with one of `openers`.
int LaterPartsBeginWith(PyObject* parts, std::string_view openers) {
  // A failed length skips the loop and is reported as -2 by the last line. With a single part the
  // loop does not run either, and the answer is 1.
  const Py_ssize_t n = PyObject_Length(parts);
  for (Py_ssize_t i = 1; i < n; ++i) {
    Ref part = Ref::steal(PySequence_GetItem(parts, i));
    const int c = part ? FirstByte(part.get()) : -1;
    if (c < 0) return -2;
    if (c == 0 || openers.find(static_cast<char>(c)) == std::string_view::npos) return 0;
  }
  return n < 0 ? -2 : 1;
}

// Accepts a name with at most one subscript: `a` and `a[0]` give 1, while `a[0][1]` has three
// parts and `a.b` has a later part beginning with ".", so both give 0.
int IsSubscriptedNameImpl(Self* self, int) {
  Ref parts;
  const int named = NamedParts(self, parts);
  if (named <= 0) return named;
  const Py_ssize_t n = PyObject_Length(parts.get());
  // A length of -1 passes this test and is turned into -2 by LaterPartsBeginWith, which asks for
  // the length again.
  if (n > 2) return 0;
  return LaterPartsBeginWith(parts.get(), "[");
}

// Places no limit on the number of trailers: `a.b[0].c` gives 1, but `a.f(x)` gives 0 because a
// call begins with "(".
int IsSubscriptedDottedNameImpl(Self* self, int, int) {
  Ref parts;
  const int named = NamedParts(self, parts);
  if (named <= 0) return named;
  return LaterPartsBeginWith(parts.get(), ".[");
}

// The scope field, held and checked: an object whose __init__ has not run
// (or an override that ran code) may hold something else.
ScopeObject* HeldScope(Self* self, Ref& held) {
  // The returned pointer is borrowed from `held`, which the caller must keep alive while using it,
  // even if code run meanwhile replaces self->scope.
  held = Ref::borrow(self->scope);
  return kit::ExpectType(held.get(), gScopeType, false, kit::Match::Subclass) ? AsScope(held.get()) : nullptr;
}

// None is the answer for text that is no name with at most one subscript; null is kept for errors.
PyObject* GetAsScopeImpl(Self* self) {
  const int subscripted = self->vtab->IsSubscriptedName(self, 0);
  if (subscripted <= 0) return subscripted < 0 ? nullptr : kit::NewNone();
  // The name is taken after the virtual call, which may have run an override, and is held across
  // ChildScope.
  Ref held, name = Ref::borrow(self->name);
  ScopeObject* scope = HeldScope(self, held);
  return scope ? scope->vtab->ChildScope(scope, name.get()) : nullptr;
}

// --- Leading terms into location and scope ---------------------------------------------------------

// Whether a str text may carry leading terms: more than two characters, a
// ":" first and no argument kind second.
bool MayCarryTerms(PyObject* text) {
  // The order matters: the type check comes before the length macro, and the length check before
  // characters 0 and 1 are read. A text such as ":ax" is turned away by its second character.
  return PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 2 && PyUnicode_READ_CHAR(text, 0) == ':' &&
         PyUnicode_READ_CHAR(text, 1) != 'a';
}

PyObject* ModuleScopeName() {
  // Created on the first call and kept for the life of the process; callers receive a reference of
  // their own.
  static PyObject* empty = PyUnicode_InternFromString("");
  return Py_NewRef(empty);
}

// Removes enclosing parentheses, pops the leading terms into loc and scope_name, and builds a new
// record from what is left. Text without such terms returns early, as self or as the unwrapped
// expression.
PyObject* UnwrapAndPopPrefixesImpl(Self* self) {
  Ref unwrapped = Ref::steal(DropParens(self->name));
  if (!unwrapped) return nullptr;
  Ref working = Ref::borrow(AsObject(self));
  // An identity test: when DropParens hands back the same object there is nothing to rebuild, and
  // self goes on as the working record.
  if (unwrapped.get() != self->name) {
    Ref held;
    ScopeObject* scope = HeldScope(self, held);
    working = Ref::steal(scope ? scope->vtab->ExprIn(scope, unwrapped.get(), 0) : nullptr);
    if (!working) return nullptr;
  }
  Self* w = AsFullyScoped(working.get());
  if (!MayCarryTerms(w->name)) return working.release();

  // The starting values are those of the working record. The terms overwrite them in order, so the
  // last term that sets a value wins.
  Ref loc = Ref::borrow(w->loc);
  Ref scope_name = Ref::borrow(w->scope_name);
  Ref memo = Ref::steal(gSiteMemo.api.GetLocCache());
  // The type must be checked before the cast below, which does no checking itself.
  if (!memo || !kit::ExpectType(memo.get(), gSiteMemo.siteMemo.type, false, kit::Match::Subclass)) return nullptr;
  auto* m = reinterpret_cast<sitememo::SiteMemoObject*>(memo.get());
  Ref bytes = Ref::steal(textkit::gApi.AsUtf8(w->name, nullptr));
  Ref popped = bytes ? Ref::steal(PopLeadingPrefixes(bytes.get())) : Ref();
  if (!popped) return nullptr;
  // Borrowed from `popped`, which stays alive to the end of the function.
  PyObject* terms = PyTuple_GET_ITEM(popped.get(), 0);
  bool condition = false;
  if (terms != Py_None) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terms); ++i) {
      PyObject* term = PyList_GET_ITEM(terms, i);
      const std::string_view text(PyBytes_AS_STRING(term), static_cast<std::size_t>(PyBytes_GET_SIZE(term)));
      // Each term must be at least kPrefixLen bytes long, or substr throws.
      const std::string_view payload = text.substr(core::kPrefixLen);
      // 'u' sets the location alone and 's' the scope name alone, so a 'u' and an 's' term
      // combine. 'B' and 'T' set both, discarding what earlier terms gave.
      switch (text[1]) {
        case 'u':
          loc = Ref::steal(LocationForUrlTerm(payload));
          break;
        case 's':
          // This is bytes where the other cases give str; FullyScopedName converts either form.
          scope_name = Ref::steal(PyBytes_FromStringAndSize(payload.data(), static_cast<Py_ssize_t>(payload.size())));
          break;
        case 'I':
          condition = true;
          continue;
        case 'B':
          loc = Ref::steal(sitememo::Imports::GetBuiltinLoc(m));
          scope_name = Ref::steal(ModuleScopeName());
          break;
        case 'T':
          loc = Ref::steal(sitememo::VTableOf(m)->GetTypingLoc(m));
          scope_name = Ref::steal(ModuleScopeName());
          break;
        default:
          // Other kinds are dropped from the text without touching location or scope.
          continue;
      }
      // One check serves the cases that end in break, whichever of the two values they failed to
      // make.
      if (!loc || !scope_name) return nullptr;
    }
    // Without terms `bytes` keeps the whole text; with them it becomes the remainder.
    bytes = Ref::borrow(PyTuple_GET_ITEM(popped.get(), 1));
  }
  // Tested after the loop, so an error from a term behind the 'I' is reported first.
  if (condition && !kit::Check(false)) return nullptr;
  // The fallback applies when neither the record nor a term gave a location; an explicit one is
  // left alone.
  if (loc.get() == Py_None) {
    const std::string_view text(PyBytes_AS_STRING(bytes.get()),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
    if ((core::StartsWith(text, ":y") || core::StartsWith(text, ":Y")) &&
        core::StartsWith(text.substr(core::kPrefixLen), "().")) {
      loc = Ref::steal(sitememo::VTableOf(m)->GetTypingLoc(m));
      // Drops bytes 2 to 4, so a text of 9 bytes becomes one of 6. The joined copy has to exist
      // before `bytes` is replaced, because `text` points into the old object.
      const std::string joined = std::string(text.substr(0, 2)) + std::string(text.substr(5));
      bytes = Ref::steal(PyBytes_FromStringAndSize(joined.data(), static_cast<Py_ssize_t>(joined.size())));
      scope_name = Ref::steal(ModuleScopeName());
    } else if (core::StartsWith(text, ":t")) {
      loc = Ref::steal(sitememo::Imports::GetBuiltinLoc(m));
      scope_name = Ref::steal(ModuleScopeName());
    }
    if (!loc || !bytes) return nullptr;
  }
  // With no option passed, the result has type_hint false even if self had it set, unlike the
  // early return above.
  return AsObject(FullyScopedName(loc.get(), scope_name.get(), bytes.get(), nullptr));
}

// A str argument's class is checked by its row (Checked), flags are taken by
// their truth (kit::Flags).
using Ops = kit::Operations<
    Lookup<&gFullyScopedNameType>,  //
    kit::Flags<
        Checked<kit::Op<"_Init", &FullyScopedNameVTable::Init, InitImpl, "scope", "name", "type_hint">, StrAt<1>>, 2>,
    kit::Flags<kit::Op<"ReplaceTypeHint", &FullyScopedNameVTable::ReplaceTypeHint, ReplaceTypeHintImpl, "type_hint">,
               0>,
    Checked<kit::Op<"ReplaceName", &FullyScopedNameVTable::ReplaceName, ReplaceNameImpl, "name">, StrAt<0>>,
    kit::Op<"UnwrapAndPopPrefixes", &FullyScopedNameVTable::UnwrapAndPopPrefixes, UnwrapAndPopPrefixesImpl>,
    kit::Op<"GetOneTermParts", &FullyScopedNameVTable::GetOneTermParts, GetOneTermPartsImpl>,
    kit::Op<"IsOneTerm", &FullyScopedNameVTable::IsOneTerm, IsOneTermImpl>,
    kit::Op<"GetAsScope", &FullyScopedNameVTable::GetAsScope, GetAsScopeImpl>,
    kit::Flags<kit::Op<"IsSubscriptedName", &FullyScopedNameVTable::IsSubscriptedName, IsSubscriptedNameImpl,
                       "require_subscripts=False">,
               0>,
    kit::Flags<kit::Op<"IsSubscriptedDottedName", &FullyScopedNameVTable::IsSubscriptedDottedName,
                       IsSubscriptedDottedNameImpl, "require_subscripts=False", "require_attr=False">,
               0, 1>>;

// Filled by MakeFullyScopedNameClass before the class is made; the `self->vtab` calls go through a
// table of this layout.
FullyScopedNameVTable gVTable{};

// --- Python faces -----------------------------------------------------------------------------------

// CFullyScopedName(loc, scope_name, name): the text (str or UTF-8 bytes) in
// the interned scope.
int Init(Self* self, PyObject* loc, PyObject* scope_name, PyObject* name) {
  Ref scope = Ref::steal(ScopeOf(loc, scope_name));
  Ref text = scope ? Ref::steal(StrForm(name)) : Ref();
  if (!text) return -1;
  // The constructor takes no type hint and passes 0; a true flag comes in through the factories.
  // The call is virtual, so an override of _Init is used here as well.
  Ref done = Ref::steal(self->vtab->Init(self, scope.get(), text.get(), 0));
  return done ? 0 : -1;
}

PyObject* PyFullyScopedNameWithScope(kit::Typed<&gScopeType, false, kit::Match::Subclass> scope, StrArg name,
                                     kit::Opt<bool> type_hint) {
  // An omitted type_hint is passed as an explicit false, which has the same effect as a null
  // option.
  const FlagOption opt{1, {type_hint.or_(false)}};
  return AsObject(FullyScopedNameWithScope(AsScope(scope), name, &opt));
}

PyObject* PyFullyScopedName(PyObject* loc, PyObject* scope_name, PyObject* name, kit::Opt<bool> type_hint) {
  const FlagOption opt{1, {type_hint.or_(false)}};
  return AsObject(FullyScopedName(loc, scope_name, name, &opt));
}

PyObject* PyFullyScopedForScopeName(PyObject* loc, PyObject* scope_name) {
  return AsObject(FullyScopedForScopeName(loc, scope_name));
}

}  // namespace

FullyScopedNameObject* FullyScopedNameWithScope(ScopeObject* scope, PyObject* name, const FlagOption* opt) {
  if (!kit::ExpectType(AsObject(scope), gScopeType, false, kit::Match::Subclass)) return nullptr;
  Ref text = Ref::steal(StrForm(name));
  // New creates the object without running __init__; the virtual Init below fills the fields.
  // Until that has succeeded the record must not leave this function.
  Ref record = text ? Ref::steal(NameClass::New(gFullyScopedNameType, nullptr, nullptr)) : Ref();
  if (!record) return nullptr;
  Self* self = AsFullyScoped(record.get());
  Ref done = Ref::steal(self->vtab->Init(self, AsObject(scope), text.get(), kit::OptionalOr<0>(opt, 0)));
  // On failure the Ref still owns the half-made record and frees it.
  return done ? AsFullyScoped(record.release()) : nullptr;
}

PyObject* ScopedName(PyObject* scope, PyObject* name, bool type_hint) {
  const FlagOption opt{1, {type_hint ? 1 : 0}};
  // The cast to a scope is not a check; FullyScopedNameWithScope tests the type.
  return AsObject(FullyScopedNameWithScope(AsScope(scope), name, &opt));
}

FullyScopedNameObject* FullyScopedName(PyObject* loc, PyObject* scope_name, PyObject* name, const FlagOption* opt) {
  // Converted before the lookup, so that bytes and str of the same scope name ask for the same
  // scope. The name is left to FullyScopedNameWithScope.
  Ref scope_text = Ref::steal(StrForm(scope_name));
  Ref scope = scope_text ? Ref::steal(ScopeOf(loc, scope_text.get())) : Ref();
  return scope ? FullyScopedNameWithScope(AsScope(scope.get()), name, opt) : nullptr;
}

// The scope itself as an expression of its parent; the module scope is the
// empty text in the empty scope name.
FullyScopedNameObject* FullyScopedForScopeName(PyObject* loc, PyObject* scope_name) {
  // Works for str and bytes alike; an object without a length fails here with its own error.
  const Py_ssize_t length = PyObject_Length(scope_name);
  if (length < 0) return nullptr;
  if (length == 0) {
    Ref empty = Ref::steal(ModuleScopeName());
    // Goes through the Python-level constructor, so Init runs and type_hint is false. The trailing
    // nullptr ends the argument list.
    return AsFullyScoped(
        PyObject_CallFunctionObjArgs(AsObject(gFullyScopedNameType), loc, empty.get(), empty.get(), nullptr));
  }
  Ref pair = Ref::steal(ParentAndLeafScopeNames(scope_name));
  if (!pair) return nullptr;
  // Item 0 is the parent's scope name and item 1 the text read in it; both are borrowed from
  // `pair`, which outlives the call.
  return FullyScopedName(loc, PyTuple_GET_ITEM(pair.get(), 0), PyTuple_GET_ITEM(pair.get(), 1), nullptr);
}

PyMethodDef kFullyScopedNameFunctions[] = {
    kit::Def<"FullyScopedNameWithScope", PyFullyScopedNameWithScope, "scope", "name", "type_hint">::Function(),
    kit::Def<"FullyScopedName", PyFullyScopedName, "loc", "scope_name", "name", "type_hint">::Function(),
    kit::Def<"FullyScopedForScopeName", PyFullyScopedForScopeName, "loc", "scope_name">::Function(),
    kit::kEnd,
};

bool MakeFullyScopedNameClass(PyObject* m) {
  // The table is filled before its address is handed to the class.
  Ops::Fill(gVTable);
  if (!NameClass::Make(m, {.name = "duderuro.namefacts.CFullyScopedName",
                           .flags = Py_TPFLAGS_BASETYPE,
                           .methods = Ops::Methods(),
                           .init = kit::Def<"__init__", Init, "loc", "scope_name", "name">::Init(),
                           .vtable = &gVTable,
                           .slots = kIdentitySlots<Hash, RichCompare, Repr>}))
    return false;
  // Set after the class exists; the factories and the type test in AllFields depend on it, so this
  // function must succeed before they are used.
  gFullyScopedNameType = NameClass::type;
  return true;
}

}  // namespace namefacts
