// The details records: CReasonNotes and its subclasses, their fields,
// keyword initialisers and operations, and _CSingleFileTypeVarInfo.
#include <algorithm>
#include <string>
#include <vector>

#include "environment/reasonnotes/internal.h"

namespace reasonnotes {

using kit::Ref;

namespace {

// For fields that hold an object. Plain C fields, such as fAllBasesResolved and fMethodFlags, take
// kReadOnly alone because they have no reference to visit.
constexpr unsigned kField = kit::kReadOnly | kit::kVisited;

// --- _CSingleFileTypeVarInfo -------------------------------------------------------------

using TypeVarInfoFields =
    kit::Fields<SingleFileTypeVarInfoObject, kit::Field<"fLoc", &SingleFileTypeVarInfoObject::fLoc, kField>,
                kit::Field<"fTypeVarNames", &SingleFileTypeVarInfoObject::fTypeVarNames, kField, &PyTuple_Type>>;
using TypeVarInfo = kit::Class<SingleFileTypeVarInfoObject, TypeVarInfoFields>;

// This class has no base with fields, so a 0 from here goes straight back to InitFromKeywords as
// an unknown keyword.
int SetTypeVarInfo(void* self, std::string_view name, PyObject* v) {
  return KeywordFields<TypeVarInfoFields>::Set(self, name, v);
}
int InitTypeVarInfo(PyObject* self, PyObject* args, PyObject* kwds) {
  return InitFromKeywords(self, args, kwds, "_CSingleFileTypeVarInfo", SetTypeVarInfo);
}

// --- CReasonNotes ----------------------------------------------------------------------------

using R = ReasonNotesObject;
using NotesFields =
    kit::Fields<R,  //
                kit::Field<"fDefinedScope", &R::fDefinedScope, kField, &gScopeType>,
                kit::Field<"fNoSubscriptsDefinedScope", &R::fNoSubscriptsDefinedScope, kField, &gScopeType>,
                kit::Field<"fNoSubscriptsDefinedScopeName", &R::fNoSubscriptsDefinedScopeName, kField, &PyUnicode_Type>,
                kit::Field<"fSubscripts", &R::fSubscripts, kField, &PyUnicode_Type>,
                kit::Field<"fDefinedScopeName", &R::fDefinedScopeName, kField, &PyUnicode_Type>,
                kit::Field<"fPrimarySingle", &R::fPrimarySingle, kField, &gSingleType>>;
using Notes = kit::Class<R, NotesFields>;

// The end of the setters' chain: each subclass tries its own fields first and passes an unknown
// name on to its base's setter, for a class SetClass, SetWithSelf, then this one.
int SetNotes(void* self, std::string_view name, PyObject* v) { return KeywordFields<NotesFields>::Set(self, name, v); }

// Fills the table's entry for records without a pseudo-scope, so that callers can call through the
// table without testing for null.
PyObject* NoNestFacts(ReasonNotesObject*, PyObject*) { Py_RETURN_NONE; }

// Goes through the table, not to a fixed function, so the one Python method inherited by the
// subclasses reaches AliasNestFacts or DefLineNestFacts for their records.
PyObject* GetNestFactsMethod(ReasonNotesObject* self, kit::Opt<PyObject*> ctx) {
  return self->vtab->GetNestFacts(self, ctx.given ? ctx.value : Py_None);
}

// The name is printed by its own repr, so a record that has not been filled shows None instead of
// failing.
PyObject* Repr(PyObject* o) {
  auto* self = reinterpret_cast<ReasonNotesObject*>(o);
  return PyUnicode_FromFormat("<%s %R>", Py_TYPE(o)->tp_name, self->fDefinedScopeName);
}

PyType_Slot kNotesSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&Repr)}, {0, nullptr}};

PyMethodDef kNotesMethods[] = {kit::Def<"GetNestFacts", GetNestFactsMethod, "ctx">::Method(), kit::kEnd};

const ReasonNotesVTable kNotesVTable{.GetNestFacts = NoNestFacts};

// --- CDetailsWithSelfVar -------------------------------------------------------------------

using W = DetailsWithSelfVarObject;
using WithSelfFields = kit::Fields<W,  //
                                   kit::Field<"fTypeVarNames", &W::fTypeVarNames, kField, &PyTuple_Type>,
                                   kit::Field<"fInheritedTypeVars", &W::fInheritedTypeVars, kField, &PyDict_Type>>;
using WithSelf = kit::Class<W, WithSelfFields>;

// Only 0 passes the name on. A -1 is returned as it is, since the field was found and its
// exception is already set.
int SetWithSelf(void* self, std::string_view name, PyObject* v) {
  const int r = KeywordFields<WithSelfFields>::Set(self, name, v);
  return r != 0 ? r : SetNotes(self, name, v);
}

// The API holds the address of the name's variable, hence the dereference at each call. Anything
// but a str counts as not the self variable, without an error.
bool IsSelfName(PyObject* name) {
  PyObject* self_name = *gNamefacts.api.kSelfTypeVarName;
  return PyUnicode_Check(name) && PyUnicode_Check(self_name) && PyUnicode_Compare(name, self_name) == 0;
}

// The scope where the subscripts of the record are read: where its
// definition stands.
PyObject* StandingScope(ReasonNotesObject* self) {
  // Returns a borrowed reference, valid while the record keeps its field. In the fallback the
  // field may still be None, which TermIn accepts.
  if (PyObject_TypeCheck(self->fPrimarySingle, gSingleType))
    return reinterpret_cast<namefacts::SingleResolvedInfoObject*>(self->fPrimarySingle)->scope;
  return self->fDefinedScope;
}

// The items of the record's own subscripts, a list (empty without any).
PyObject* SubscriptItems(ReasonNotesObject* self) {
  // Null means an error only. An answer that is not a list is replaced by an empty one, so callers
  // may use the unchecked PyList macros on the result.
  if (!PyUnicode_Check(self->fSubscripts)) return PyList_New(0);
  PyObject* items = gNamefacts.api.SplitSubscripts(self->fSubscripts, nullptr);
  if (!items || PyList_Check(items)) return items;
  Py_DECREF(items);
  return PyList_New(0);
}

// The builtin class of an item that is a literal hint, "().Literal['a']",
// maybe inside its location and scope terms ("(:u... :s ().Literal[1])"):
// "str", "bytes", "int" or "None"; empty for any other item.
std::string_view LiteralClassOf(std::string_view item) {
  constexpr std::string_view kLiteral = "().Literal[";
  // The last occurrence is taken, and everything after it must be one value and its closing
  // bracket. That refuses a literal nested in another hint: "().Union[int, ().Literal[1]]" leaves
  // "1]" once the outer bracket is cut, and the bracket that remains fits no literal.
  const size_t at = item.rfind(kLiteral);
  if (item.empty() || at == std::string_view::npos) return {};
  std::string_view value = item.substr(at + kLiteral.size());
  // Drops the parenthesis that closes a location term: "(:u... :s ().Literal[1])" leaves "1])",
  // which becomes "1]". A plain "().Literal['a']" starts with a parenthesis too, but its rest is
  // "'a']", so the second condition keeps it whole.
  if (item.front() == '(' && value.ends_with("])")) value.remove_suffix(1);
  if (!value.ends_with(']')) return {};
  value.remove_suffix(1);
  if (value == "None") return "None";
  size_t letters = 0;
  // Counts the letters before a quote, which are a string prefix: 0 for 'a', 1 for b'a', 2 for
  // rb'a'.
  while (letters < value.size() &&
         ((value[letters] >= 'a' && value[letters] <= 'z') || (value[letters] >= 'A' && value[letters] <= 'Z')))
    ++letters;
  if (letters < value.size() && (value[letters] == '\'' || value[letters] == '"')) {
    // More than two letters is no string prefix, and the value must end with the quote it opened
    // with. From "().Union[().Literal['a'], int]" the text left is "'a'], int", which ends in a
    // letter and is refused here.
    if (letters > 2 || value.back() != value[letters]) return {};
    const std::string_view prefix = value.substr(0, letters);
    // A b in either case and at either place makes it bytes, so Rb'x' is "bytes" while u'x' and
    // r'x' are "str".
    return prefix.find_first_of("bB") != std::string_view::npos ? "bytes" : "str";
  }
  // Letters with no quote after them are a name, such as True or an enum member, and its class is
  // not read from the text.
  if (letters > 0) return {};
  // One leading minus is allowed: "-5" is tested as "5", while "--5" still starts with a minus and
  // is refused below.
  std::string_view digits = value.starts_with('-') ? value.substr(1) : value;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9' || digits.back() == 'j' || digits.back() == 'J')
    return {};
  // Lets through decimal, hexadecimal, octal, binary and underscored integers, such as 0x1F, 0o17,
  // 0b11 and 1_000. A dot, a space, a comma or a bracket ends in the empty answer, so 1.5 is not
  // taken for an int.
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_' || c == 'x' ||
          c == 'X' || c == 'o' || c == 'O'))
      return {};
  return "int";
}

// The type the items of `items` from `start` on stand for, a final "..."
// left out: a literal item by its class, the one type when they are one, the
// typing Union of the distinct ones otherwise (Py_None past kMaxUnionItems).
constexpr size_t kMaxUnionItems = 16;

// For the items "int", " str" and "int" from 0 the result is "().Union[int, str]"; for "int" and
// "..." it is plain "int". None means that no type can be given, and OwnBindingTexts then leaves
// the variable unbound. Null is an error.
PyObject* ItemsTypeFrom(PyObject* items, Py_ssize_t start) {
  std::vector<std::string> types;
  for (Py_ssize_t i = start; i < PyList_GET_SIZE(items); ++i) {
    Ref item = Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(items, i), "strip", nullptr));
    if (!item) return nullptr;
    if (!PyUnicode_Check(item.get())) return kit::NewNone();
    const std::optional<std::string_view> text = kit::Utf8View(item.get());
    if (!text) return nullptr;
    const std::string_view one = *text;
    if (one == "...") {
      // The ellipsis is accepted only as the last item and after at least one type. Alone or in
      // the middle it says nothing usable, so the whole answer is None.
      if (i > start && i == PyList_GET_SIZE(items) - 1) break;
      return kit::NewNone();
    }
    if (one.empty()) return kit::NewNone();
    const std::string_view cls = LiteralClassOf(one);
    std::string type(cls.empty() ? one : cls);
    // Distinctness is tested after literals became classes: ().Literal['a'] and ().Literal['b']
    // both count as "str" and give one type, not a union. The order of first appearance is kept.
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
    // Tested after the insertion, so 16 distinct types still pass and the 17th gives None.
    // Repeated types do not count towards the limit.
    if (types.size() > kMaxUnionItems) return kit::NewNone();
  }
  // Reached with no types only when `start` is at or past the end of the list; types[0] below
  // relies on this return.
  if (types.empty()) return kit::NewNone();
  std::string out = types[0];
  if (types.size() > 1) {
    out = "().Union[";
    for (size_t i = 0; i < types.size(); ++i) out += (i ? ", " : "") + types[i];
    out += "]";
  }
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyObject* TermIn(PyObject* scope, PyObject* text) {
  // A record whose scope was not filled gives a None term here, and the callers pass that on as a
  // value, not as an error.
  if (!PyObject_TypeCheck(scope, gScopeType)) Py_RETURN_NONE;
  const namefacts::FlagOption hint{1, {1}};
  return reinterpret_cast<PyObject*>(
      gNamefacts.api.FullyScopedNameWithScope(reinterpret_cast<namefacts::ScopeObject*>(scope), text, &hint));
}

// Binds the record's own variables first and then adds the inherited ones. With variables (T, U)
// and the subscripts [int], T gets the term for int and U gets no entry of its own. Neither `loc`
// nor `extra` is read.
PyObject* SubstitutionDict(ReasonNotesObject* base, PyObject*, PyObject*) {
  auto* self = static_cast<DetailsWithSelfVarObject*>(base);
  Ref d = Ref::steal(PyDict_New());
  Ref texts = Ref::steal(OwnBindingTexts(self->fSubscripts, self->fTypeVarNames));
  if (!d || !texts) return nullptr;
  {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(texts.get(), &pos, &k, &v)) {
      // The text is read in the scope where the definition stands, because names in it have their
      // meaning there. The dict takes its own reference, so the Ref may drop the term after each
      // round.
      Ref term = Ref::steal(TermIn(StandingScope(self), v));
      if (!term || PyDict_SetItem(d.get(), k, term.get()) < 0) return nullptr;
    }
  }
  if (PyDict_Check(self->fInheritedTypeVars)) {
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(self->fInheritedTypeVars, &pos, &k, &v)) {
      // A variable bound by the record's own subscripts keeps that value; the inherited one only
      // fills a gap.
      const int has = PyDict_Contains(d.get(), k);
      if (has < 0) return nullptr;
      if (has) continue;
      // A base bound to one of our own variables takes that variable's value.
      PyObject* value = v;
      // An example: a class with its own T has a base whose K is bound to T. The inherited value
      // is then a term named T; if T is bound to int above, K takes int too, and if T is unbound,
      // K keeps the term T.
      if (PyObject_TypeCheck(v, gNamefacts.fullyScopedName.type)) {
        PyObject* own = PyDict_GetItemWithError(d.get(), reinterpret_cast<namefacts::FullyScopedNameObject*>(v)->name);
        // The lookup returns null both for a missing key and for an error, so only PyErr_Occurred
        // tells them apart. A missing key is normal here.
        if (!own && PyErr_Occurred()) return nullptr;
        if (own) value = own;
      }
      if (PyDict_SetItem(d.get(), k, value) < 0) return nullptr;
    }
  }
  return d.release();
}

// The class that defines a record: itself for a class, its parent for a callable.
PyObject* DefiningClassTerm(ReasonNotesObject* cls) {
  // Anything but class details with its name and scope filled gives None, so a plain
  // CDetailsWithSelfVar has no self value either.
  if (!PyObject_TypeCheck(reinterpret_cast<PyObject*>(cls), gClassDetailsType) ||
      !PyUnicode_Check(cls->fDefinedScopeName) || !PyObject_TypeCheck(cls->fDefinedScope, gScopeType))
    Py_RETURN_NONE;
  PyObject* loc = reinterpret_cast<namefacts::ScopeObject*>(cls->fDefinedScope)->loc;
  // Uses the name with its subscripts, so the self type of a class specialised by [int] stays
  // specialised.
  return reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedForScopeName(loc, cls->fDefinedScopeName));
}

// For a callable the self variable may have its own place among the type variables, and the item
// at the same place in the subscripts is its value. Failing that, the parent class is the answer,
// or None with `bound_only`. A class has no such binding, so with `bound_only` it gives None at
// once.
PyObject* SelfValue(ReasonNotesObject* base, int bound_only) {
  auto* self = static_cast<DetailsWithSelfVarObject*>(base);
  if (PyObject_TypeCheck(reinterpret_cast<PyObject*>(self), gCallableDetailsType)) {
    auto* callable = static_cast<CallableDetailsObject*>(self);
    Ref items = Ref::steal(SubscriptItems(self));
    if (!items) return nullptr;
    if (PyTuple_Check(self->fTypeVarNames)) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(self->fTypeVarNames); ++i) {
        if (!IsSelfName(PyTuple_GET_ITEM(self->fTypeVarNames, i))) continue;
        // There may be fewer items than variables. With the self variable at place 1 and the
        // subscripts [int] there is no item 1, so it counts as unbound, as it does when its item
        // is empty.
        if (i < PyList_GET_SIZE(items.get())) {
          PyObject* item = PyList_GET_ITEM(items.get(), i);
          if (PyUnicode_Check(item) && PyUnicode_GET_LENGTH(item) > 0) return TermIn(StandingScope(self), item);
        }
      }
    }
    // fParentDetails is None for a function outside a class, and then there is no self type to
    // give.
    if (bound_only || !PyObject_TypeCheck(callable->fParentDetails, gClassDetailsType)) Py_RETURN_NONE;
    return DefiningClassTerm(reinterpret_cast<ReasonNotesObject*>(callable->fParentDetails));
  }
  if (bound_only) Py_RETURN_NONE;
  return DefiningClassTerm(self);
}

// An argument left out reaches the table as None, never as null, so an entry of the table can be
// written for one form only.
PyObject* SubstitutionDictMethod(DetailsWithSelfVarObject* self, PyObject* loc, kit::Opt<PyObject*> extra) {
  auto* vt = static_cast<const DetailsWithSelfVarVTable*>(self->vtab);
  return vt->GetTypeVarSubstitionDict(self, loc, extra.given ? extra.value : Py_None);
}

PyObject* SelfValueMethod(DetailsWithSelfVarObject* self, kit::Opt<bool> flag) {
  auto* vt = static_cast<const DetailsWithSelfVarVTable*>(self->vtab);
  return vt->GetSelfTypeVarValue(self, flag.given && flag.value);
}

PyMethodDef kWithSelfMethods[] = {
    kit::Def<"GetTypeVarSubstitionDict", SubstitutionDictMethod, "loc", "extra">::Method(),
    kit::Def<"GetSelfTypeVarValue", SelfValueMethod, "flag">::Method(),
    kit::kEnd,
};

// --- CClassDetails -----------------------------------------------------------------------------

using C = ClassDetailsObject;
using ClassFields = kit::Fields<C,  //
                                kit::Field<"fImmediateBaseList", &C::fImmediateBaseList, kField, &PyTuple_Type>,
                                kit::Field<"fAllBaseDetailsList", &C::fAllBaseDetailsList, kField, &PyTuple_Type>,
                                kit::Field<"fAllBasesResolved", &C::fAllBasesResolved, kit::kReadOnly>,
                                kit::Field<"fIsGenericSubClass", &C::fIsGenericSubClass, kit::kReadOnly>,
                                kit::Field<"fTypeVarInfo", &C::fTypeVarInfo, kField, &gTypeVarInfoType>>;
using ClassCls = kit::Class<C, ClassFields>;

// The fields of the class itself are tried before those of CDetailsWithSelfVar and CReasonNotes,
// so every field of the three levels is accepted as a keyword.
int SetClass(void* self, std::string_view name, PyObject* v) {
  const int r = KeywordFields<ClassFields>::Set(self, name, v);
  return r != 0 ? r : SetWithSelf(self, name, v);
}

// The answer is a tuple even when the record has no variables, so callers need no test for None.
// It is a new reference to the record's own tuple, not a copy.
PyObject* OrderedTypeVars(ClassDetailsObject* self, PyObject*) {
  if (PyTuple_Check(self->fTypeVarNames)) return Py_NewRef(self->fTypeVarNames);
  return PyTuple_New(0);
}

// Answers 1, 0 or -1 like PySequence_Contains. Names that are None count as an empty tuple.
int ContainsName(PyObject* names, PyObject* name) {
  return PyTuple_Check(names) ? PySequence_Contains(names, name) : 0;
}

int UsesTypeVar(ClassDetailsObject* self, PyObject* name, PyObject*) {
  // The condition is true for -1 as well as for 1, so an error returns at once and is not covered
  // up by a later base.
  if (int r = ContainsName(self->fTypeVarNames, name)) return r;
  if (!PyTuple_Check(self->fAllBaseDetailsList)) return 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(self->fAllBaseDetailsList); ++i) {
    PyObject* b = PyTuple_GET_ITEM(self->fAllBaseDetailsList, i);
    // Unresolved bases stand in the tuple as None and are passed over. The tuple lists the bases
    // of the bases too, so no recursion into them is needed.
    if (!PyObject_TypeCheck(b, gClassDetailsType)) continue;
    if (int r = ContainsName(reinterpret_cast<ClassDetailsObject*>(b)->fTypeVarNames, name)) return r;
  }
  return 0;
}

// The class record with `part` as the subscripts of its leaf: C|0|[int].
PyObject* SpecializeClass(ClassDetailsObject* self, PyObject* part, PyObject*) {
  if (!kit::ExpectType(part, &PyUnicode_Type, false)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(part);
  // The length is tested first: READ_CHAR does not check its index, and a lone "[" must not serve
  // as both brackets. Text without brackets gives None, but a part that is not a str is an error
  // from the check above.
  if (n < 2 || PyUnicode_READ_CHAR(part, 0) != '[' || PyUnicode_READ_CHAR(part, n - 1) != ']' ||
      !PyUnicode_Check(self->fDefinedScopeName) || !PyObject_TypeCheck(self->fDefinedScope, gScopeType))
    Py_RETURN_NONE;
  // Subscripts already on the leaf go first. Specialising "C|0|[int]" with "[str]" therefore gives
  // "C|0|[str]" and not two groups in a row.
  Ref stripped = Ref::steal(gNamefacts.api.StripSubscriptsFromLeafScopeName(self->fDefinedScopeName));
  if (!stripped) return nullptr;
  Ref name = Ref::steal(PyUnicode_Concat(stripped.get(), part));
  if (!name) return nullptr;
  PyObject* loc = reinterpret_cast<namefacts::ScopeObject*>(self->fDefinedScope)->loc;
  // The option holds a borrowed pointer, so `name` has to stay alive until the call below returns.
  const namefacts::ObjectOption opt{1, {name.get()}};
  return gNamefacts.api.CreateSingleResolvedForClass(loc, &opt);
}

// A method record of this class read in the class's specialised scope.
PyObject* SpecializeSingle(ClassDetailsObject* self, PyObject* single) {
  if (!kit::ExpectType(single, gSingleType, false, kit::Match::Subclass)) return nullptr;
  auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(single);
  // Without subscripts on the class there is nothing to specialise, so the same record comes back
  // as a new reference. The caller owns the result in each case.
  if (!PyUnicode_Check(self->fSubscripts) || !PyObject_TypeCheck(self->fDefinedScope, gScopeType) ||
      !PyObject_TypeCheck(s->scope, gScopeType))
    return Py_NewRef(single);
  Ref unspecialized =
      Ref::steal(namefacts::Imports::UnspecializedName(reinterpret_cast<namefacts::ScopeObject*>(s->scope)));
  if (!unspecialized) return nullptr;
  // Compares the scope the method stands in with this class, both without subscripts. A method
  // standing in "C|0|" moves to the scope "C|0|[int]" of its specialised class, while one that
  // stands in a base keeps its own scope and is returned unchanged.
  const int same = PyObject_RichCompareBool(unspecialized.get(), self->fNoSubscriptsDefinedScopeName, Py_EQ);
  if (same < 0) return nullptr;
  if (!same) return Py_NewRef(single);
  return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ReplaceScope>(s, self->fDefinedScope);
}

// Itself when its class is one of `class_scopes` (compared without
// subscripts); with `search_bases` the first base that is; else None.
PyObject* FindMatching(ClassDetailsObject* self, PyObject* class_scopes, bool search_bases, PyObject*) {
  // The scopes are read into a list once, because they are walked again for each base tried and an
  // iterator would be used up after the first.
  Ref scopes = Ref::steal(PySequence_List(class_scopes));
  if (!scopes) return nullptr;
  // Answers 1 for a match, 0 for none and -1 on an error. Entries that are not scopes are skipped.
  auto matches = [&](PyObject* details) -> int {
    auto* d = reinterpret_cast<ReasonNotesObject*>(details);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(scopes.get()); ++i) {
      PyObject* s = PyList_GET_ITEM(scopes.get(), i);
      if (!PyObject_TypeCheck(s, gScopeType)) continue;
      Ref name = Ref::steal(namefacts::Imports::UnspecializedName(reinterpret_cast<namefacts::ScopeObject*>(s)));
      if (!name) return -1;
      auto* scope = reinterpret_cast<namefacts::ScopeObject*>(s);
      if (!PyObject_TypeCheck(d->fNoSubscriptsDefinedScope, gScopeType)) continue;
      auto* own = reinterpret_cast<namefacts::ScopeObject*>(d->fNoSubscriptsDefinedScope);
      // Two scopes match when both location and name agree; the name is compared only after the
      // location did. A 0 goes on to the next scope, and anything else, an error included, is
      // returned.
      int r = PyObject_RichCompareBool(own->loc, scope->loc, Py_EQ);
      if (r > 0) r = PyObject_RichCompareBool(own->name, name.get(), Py_EQ);
      if (r != 0) return r;
    }
    return 0;
  };
  // The class itself is tried before its bases, so a direct match wins even with `search_bases`
  // set.
  int r = matches(reinterpret_cast<PyObject*>(self));
  if (r < 0) return nullptr;
  if (r) return Py_NewRef(reinterpret_cast<PyObject*>(self));
  if (search_bases && PyTuple_Check(self->fAllBaseDetailsList)) {
    // The tuple is in attribute-search order, so among several matching bases the one an attribute
    // lookup would reach first is returned.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(self->fAllBaseDetailsList); ++i) {
      PyObject* b = PyTuple_GET_ITEM(self->fAllBaseDetailsList, i);
      if (!PyObject_TypeCheck(b, gClassDetailsType)) continue;
      if ((r = matches(b)) < 0) return nullptr;
      if (r) return Py_NewRef(b);
    }
  }
  Py_RETURN_NONE;
}

PyObject* OrderedTypeVarsMethod(ClassDetailsObject* self, PyObject* loc) {
  return static_cast<const ClassDetailsVTable*>(self->vtab)->GetOrderedTypeVars(self, loc);
}
// The table answers 1, 0 or -1; kit::Truth carries that number, so the -1 for an error must not be
// turned into a bool on the way.
kit::Truth UsesTypeVarMethod(ClassDetailsObject* self, PyObject* name, PyObject* loc) {
  return kit::Truth{static_cast<const ClassDetailsVTable*>(self->vtab)->UsesTypeVar(self, name, loc)};
}
PyObject* SpecializeMethod(ClassDetailsObject* self, PyObject* part, kit::Opt<PyObject*> ctx) {
  return static_cast<const ClassDetailsVTable*>(self->vtab)->Specialize(self, part, ctx.given ? ctx.value : Py_None);
}
PyObject* SpecializeSingleMethod(ClassDetailsObject* self, PyObject* single) {
  return static_cast<const ClassDetailsVTable*>(self->vtab)->SpecializeSingle(self, single);
}
// Without `flag` only the class itself is compared. `def_info` is accepted but has no effect on
// the result.
PyObject* FindMatchingMethod(ClassDetailsObject* self, PyObject* class_scopes, kit::Opt<bool> flag,
                             kit::Opt<PyObject*> def_info) {
  return FindMatching(self, class_scopes, flag.given && flag.value, def_info.given ? def_info.value : Py_None);
}

PyMethodDef kClassMethods[] = {
    kit::Def<"UsesTypeVar", UsesTypeVarMethod, "name", "loc">::Method(),
    kit::Def<"GetOrderedTypeVars", OrderedTypeVarsMethod, "loc">::Method(),
    kit::Def<"Specialize", SpecializeMethod, "part", "ctx">::Method(),
    kit::Def<"SpecializeSingle", SpecializeSingleMethod, "single">::Method(),
    kit::Def<"FindMatchingClassDetails", FindMatchingMethod, "class_scopes", "flag", "def_info">::Method(),
    kit::kEnd,
};

// --- CCallableDetails ----------------------------------------------------------------------------

using F = CallableDetailsObject;
using CallableFields = kit::Fields<F,  //
                                   kit::Field<"fMethodFlags", &F::fMethodFlags, kit::kReadOnly>,
                                   kit::Field<"fParentDetails", &F::fParentDetails, kField, &gClassDetailsType>>;
using CallableCls = kit::Class<F, CallableFields>;

int SetCallable(void* self, std::string_view name, PyObject* v) {
  const int r = KeywordFields<CallableFields>::Set(self, name, v);
  return r != 0 ? r : SetWithSelf(self, name, v);
}

// Makes a new list at each call, so a caller may change it without touching the record's tuple.
PyObject* TypeVarNameList(CallableDetailsObject* self, PyObject*) {
  if (PyTuple_Check(self->fTypeVarNames)) return PySequence_List(self->fTypeVarNames);
  return PyList_New(0);
}
PyObject* TypeVarNameListMethod(CallableDetailsObject* self, PyObject* loc) {
  return static_cast<const CallableDetailsVTable*>(self->vtab)->GetTypeVarNameList(self, loc);
}

// Whether the name is one of the callable's own type variables (self's aside).
kit::Truth CallableUsesTypeVarMethod(CallableDetailsObject* self, PyObject* name, PyObject*) {
  // The self variable may stand in fTypeVarNames, where SelfValue looks for it, so it has to be
  // ruled out before the names are searched.
  if (IsSelfName(name)) return kit::Truth{0};
  return kit::Truth{ContainsName(self->fTypeVarNames, name)};
}

// UsesTypeVar has no entry in CallableDetailsVTable, unlike the method of the same name on class
// details, so it is reached by attribute only.
PyMethodDef kCallableMethods[] = {kit::Def<"GetTypeVarNameList", TypeVarNameListMethod, "loc">::Method(),
                                  kit::Def<"UsesTypeVar", CallableUsesTypeVarMethod, "name", "loc">::Method(),
                                  kit::kEnd};

// --- CTypeAliasDetails, CDefLineDetails ---------------------------------------------------------------

using A = TypeAliasDetailsObject;
using AliasFields = kit::Fields<A,  //
                                kit::Field<"fDefinition", &A::fDefinition, kField, &PyUnicode_Type>,
                                kit::Field<"fTypeParams", &A::fTypeParams, kField, &PyList_Type>>;
using AliasCls = kit::Class<A, AliasFields>;

int SetAlias(void* self, std::string_view name, PyObject* v) {
  const int r = KeywordFields<AliasFields>::Set(self, name, v);
  return r != 0 ? r : SetNotes(self, name, v);
}

// An alias without declared parameters, whose fTypeParams is None, still gets a record; its dict
// of names is just empty.
PyObject* AliasNestFacts(ReasonNotesObject* self, PyObject*) {
  return PseudoScopeRecord(self, static_cast<TypeAliasDetailsObject*>(self)->fTypeParams);
}

// The alias record with `part` after the alias name (":EAl[int][T]=...").
PyObject* SpecializeAlias(TypeAliasDetailsObject* self, PyObject* part, PyObject*) {
  // Inserts `part` as it is given, without the test for brackets that SpecializeClass makes. Only
  // a primary record of kind 'E' has the layout edited here; another kind, as for an alias made
  // from an assignment, gives None.
  if (!kit::ExpectType(part, &PyUnicode_Type, false)) return nullptr;
  if (!PyObject_TypeCheck(self->fPrimarySingle, gSingleType) ||
      reinterpret_cast<namefacts::SingleResolvedInfoObject*>(self->fPrimarySingle)->kind != 'E')
    Py_RETURN_NONE;
  auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(self->fPrimarySingle);
  Ref unpacked = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypeAlias>(
      gNamefacts.PackedOps(), s->ibytes, nullptr));
  if (!unpacked) return nullptr;
  if (!PyTuple_Check(unpacked.get()) || PyTuple_GET_SIZE(unpacked.get()) < 1) Py_RETURN_NONE;
  const std::optional<std::string_view> name = kit::Utf8View(PyTuple_GET_ITEM(unpacked.get(), 0));
  if (!name) return nullptr;
  const std::optional<std::string_view> part_utf8 = kit::Utf8View(part);
  if (!part_utf8) return nullptr;
  const std::string_view b{PyBytes_AS_STRING(s->ibytes), static_cast<size_t>(PyBytes_GET_SIZE(s->ibytes))};
  // The cut falls behind the two bytes ":E" and the name. For ":EAl[T]=..." the name "Al" has 2
  // bytes, so the cut is at 4, and the part "[int]" gives ":EAl[int][T]=...". The name is measured
  // in UTF-8 bytes, as the info is, and the minimum keeps substr from throwing on a shorter info.
  const size_t cut = std::min(b.size(), 2 + name->size());
  std::string out{b.substr(0, cut)};
  out.append(*part_utf8);
  out.append(b.substr(cut));
  Ref ibytes = Ref::steal(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
  if (!ibytes) return nullptr;
  return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ReplaceInfoBytes>(s, ibytes.get());
}
PyObject* SpecializeAliasMethod(TypeAliasDetailsObject* self, PyObject* part, kit::Opt<PyObject*> ctx) {
  return static_cast<const TypeAliasDetailsVTable*>(self->vtab)
      ->Specialize(self, part, ctx.given ? ctx.value : Py_None);
}

PyMethodDef kAliasMethods[] = {kit::Def<"Specialize", SpecializeAliasMethod, "part", "ctx">::Method(), kit::kEnd};

using L = DefLineDetailsObject;
using DefLineFields = kit::Fields<L, kit::Field<"fTypeParams", &L::fTypeParams, kField, &PyList_Type>>;
using DefLineCls = kit::Class<L, DefLineFields>;

int SetDefLine(void* self, std::string_view name, PyObject* v) {
  const int r = KeywordFields<DefLineFields>::Set(self, name, v);
  return r != 0 ? r : SetNotes(self, name, v);
}

PyObject* DefLineNestFacts(ReasonNotesObject* self, PyObject*) {
  return PseudoScopeRecord(self, static_cast<DefLineDetailsObject*>(self)->fTypeParams);
}

// --- CSpecialFormDetails -----------------------------------------------------------------------------

using S = SpecialFormDetailsObject;
using FormFields = kit::Fields<S,  //
                               kit::Field<"fSpecialFormName", &S::fSpecialFormName, kField, &PyUnicode_Type>,
                               kit::Field<"fTypeOfDetailsList", &S::fTypeOfDetailsList, kField, &PyList_Type>,
                               kit::Field<"fLiteralValues", &S::fLiteralValues, kField, &PyTuple_Type>>;
using FormCls = kit::Class<S, FormFields>;

int SetForm(void* self, std::string_view name, PyObject* v) {
  const int r = KeywordFields<FormFields>::Set(self, name, v);
  return r != 0 ? r : SetNotes(self, name, v);
}

// One shared value is enough: a hint with the texts 'a' and 'b' contains a value record holding
// 'b'. Values are compared as texts, so two spellings of one value do not match. Details of
// another kind, or without values, give 0.
int ContainsLiteral(SpecialFormDetailsObject* self, PyObject* val_details) {
  if (!PyTuple_Check(self->fLiteralValues) || !PyObject_TypeCheck(val_details, gSpecialFormDetailsType)) return 0;
  PyObject* values = reinterpret_cast<SpecialFormDetailsObject*>(val_details)->fLiteralValues;
  if (!PyTuple_Check(values)) return 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(values); ++i) {
    const int r = PySequence_Contains(self->fLiteralValues, PyTuple_GET_ITEM(values, i));
    if (r != 0) return r;
  }
  return 0;
}
kit::Truth ContainsLiteralMethod(SpecialFormDetailsObject* self, PyObject* val_details) {
  return kit::Truth{
      static_cast<const SpecialFormDetailsVTable*>(self->vtab)->ContainsLiteralValueFromTypeOfValue(self, val_details)};
}

PyMethodDef kFormMethods[] = {
    kit::Def<"ContainsLiteralValueFromTypeOfValue", ContainsLiteralMethod, "val_details">::Method(), kit::kEnd};

// --- Tables --------------------------------------------------------------------------------------

const DetailsWithSelfVarVTable kWithSelfVTable{{.GetNestFacts = NoNestFacts}, SubstitutionDict, SelfValue};
// Each table starts with the entries of its base, so a pointer to it can also be read as the
// base's table. The entries are given by position and have to follow the order of the members in
// reasonnotes.h; kWithSelfVTable must be defined first because it is copied here.
const ClassDetailsVTable kClassVTable{kWithSelfVTable, UsesTypeVar, OrderedTypeVars, SpecializeClass, SpecializeSingle};
const CallableDetailsVTable kCallableVTable{kWithSelfVTable, TypeVarNameList};
const TypeAliasDetailsVTable kAliasVTable{{.GetNestFacts = AliasNestFacts}, SpecializeAlias};
const ReasonNotesVTable kDefLineVTable{.GetNestFacts = DefLineNestFacts};
const SpecialFormDetailsVTable kFormVTable{{.GetNestFacts = NoNestFacts}, ContainsLiteral};

// Turns a setter and a class name into a function with the three parameters an init slot takes, so
// there is nowhere else to pass them at run time.
template <int (*Set)(void*, std::string_view, PyObject*), const char* Name>
int InitRecord(PyObject* self, PyObject* args, PyObject* kwds) {
  return InitFromKeywords(self, args, kwds, Name, Set);
}

// Named arrays are needed because a string literal cannot be a template argument.
constexpr char kNotesName[] = "CReasonNotes";
constexpr char kWithSelfName[] = "CDetailsWithSelfVar";
constexpr char kClassName[] = "CClassDetails";
constexpr char kCallableName[] = "CCallableDetails";
constexpr char kAliasName[] = "CTypeAliasDetails";
constexpr char kDefLineName[] = "CDefLineDetails";
constexpr char kFormName[] = "CSpecialFormDetails";

PyObject* AsBase(PyTypeObject* t) { return reinterpret_cast<PyObject*>(t); }

}  // namespace

// Fields are set one by one in the order of the keywords, so a failure leaves the earlier ones
// set. Fields that are not named keep the None they were made with, and a call without keywords
// succeeds.
int InitFromKeywords(PyObject* self, PyObject* args, PyObject* kwds, const char* cls_name,
                     int (*set)(void* self, std::string_view name, PyObject* v)) {
  if (args && PyTuple_GET_SIZE(args) > 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes no positional arguments", cls_name);
    return -1;
  }
  if (!kwds) return 0;
  PyObject *k, *v;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwds, &pos, &k, &v)) {
    const std::optional<std::string_view> name = kit::Utf8View(k);
    // Two failures meet here. A key that is no str ends the call with the error already set; a str
    // that cannot be encoded has its error cleared and goes on as an unknown name, so the caller
    // sees the usual message about an unexpected keyword.
    if (!name) {
      if (!PyUnicode_Check(k)) return -1;
      PyErr_Clear();  // a name without a UTF-8 form (a lone surrogate) is no field's
    }
    const int r = name ? set(self, *name, v) : 0;
    if (r < 0) return -1;
    if (r == 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", cls_name, k);
      return -1;
    }
  }
  return 0;
}

// Calls tp_new directly, which skips the keyword initialiser. The shared empty tuple has to exist
// by then, so gNames.Make must have run.
PyObject* NewRecord(PyTypeObject* type) { return type->tp_new(type, gNames.emptyTuple, nullptr); }

// A base has to be made and stored in its global before its subclasses, because AsBase reads the
// global at the moment of the call. Field types are given by address instead and may be filled
// later, as gScopeType is. The first failure stops the rest.
bool MakeRecordClasses(PyObject* m) {
  if (!TypeVarInfo::Make(m, {.name = "duderuro.reasonnotes._CSingleFileTypeVarInfo", .init = InitTypeVarInfo}))
    return false;
  gTypeVarInfoType = TypeVarInfo::type;
  if (!Notes::Make(m, {.name = "duderuro.reasonnotes.CReasonNotes",
                       .flags = Py_TPFLAGS_BASETYPE,
                       .methods = kNotesMethods,
                       .init = InitRecord<SetNotes, kNotesName>,
                       .vtable = &kNotesVTable,
                       .slots = kNotesSlots}))
    return false;
  gReasonNotesType = Notes::type;
  // Has the base-type flag, like CReasonNotes, because classes below derive from it. The classes
  // made after it are given no such flag.
  if (!WithSelf::Make(m, {.name = "duderuro.reasonnotes.CDetailsWithSelfVar",
                          .flags = Py_TPFLAGS_BASETYPE,
                          .methods = kWithSelfMethods,
                          .init = InitRecord<SetWithSelf, kWithSelfName>,
                          .vtable = &kWithSelfVTable,
                          .base = AsBase(gReasonNotesType)}))
    return false;
  gWithSelfVarType = WithSelf::type;
  if (!ClassCls::Make(m, {.name = "duderuro.reasonnotes.CClassDetails",
                          .methods = kClassMethods,
                          .init = InitRecord<SetClass, kClassName>,
                          .vtable = &kClassVTable,
                          .base = AsBase(gWithSelfVarType)}))
    return false;
  gClassDetailsType = ClassCls::type;
  if (!CallableCls::Make(m, {.name = "duderuro.reasonnotes.CCallableDetails",
                             .methods = kCallableMethods,
                             .init = InitRecord<SetCallable, kCallableName>,
                             .vtable = &kCallableVTable,
                             .base = AsBase(gWithSelfVarType)}))
    return false;
  gCallableDetailsType = CallableCls::type;
  if (!AliasCls::Make(m, {.name = "duderuro.reasonnotes.CTypeAliasDetails",
                          .methods = kAliasMethods,
                          .init = InitRecord<SetAlias, kAliasName>,
                          .vtable = &kAliasVTable,
                          .base = AsBase(gReasonNotesType)}))
    return false;
  gTypeAliasDetailsType = AliasCls::type;
  if (!DefLineCls::Make(m, {.name = "duderuro.reasonnotes.CDefLineDetails",
                            .init = InitRecord<SetDefLine, kDefLineName>,
                            .vtable = &kDefLineVTable,
                            .base = AsBase(gReasonNotesType)}))
    return false;
  gDefLineDetailsType = DefLineCls::type;
  if (!FormCls::Make(m, {.name = "duderuro.reasonnotes.CSpecialFormDetails",
                         .methods = kFormMethods,
                         .init = InitRecord<SetForm, kFormName>,
                         .vtable = &kFormVTable,
                         .base = AsBase(gReasonNotesType)}))
    return false;
  gSpecialFormDetailsType = FormCls::type;
  return true;
}

// Makes every new value before the first field is assigned, so a failure leaves the record as it
// was. The caller keeps its own references to both arguments.
bool FillCommon(ReasonNotesObject* self, PyObject* defined_scope, PyObject* primary_single) {
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(defined_scope);
  Ref no_sub_name = Ref::steal(namefacts::Imports::UnspecializedName(scope));
  if (!no_sub_name) return false;
  // Without subscripts the scope is its own unsubscripted scope.
  const int same = PyUnicode_Compare(no_sub_name.get(), scope->name);
  // PyUnicode_Compare returns -1 both for "less" and for an error, so the exception state has to
  // decide.
  if (same == -1 && PyErr_Occurred()) return false;
  Ref no_sub =
      same == 0 ? Ref::borrow(defined_scope)
                : Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(scope->loc, no_sub_name.get(), nullptr)));
  // When removing the subscripts changed nothing, as for "A|0|", there are none on the leaf
  // either, so None is used without asking the scope.
  Ref subscripts = same == 0 ? Ref::borrow(Py_None)
                             : Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::LeafSubscripts>(scope));
  if (!no_sub || !subscripts) return false;
  // kit::Assign takes over the reference it is given: borrowed values go in through Py_NewRef,
  // owned ones through release().
  kit::Assign(self->fDefinedScope, Py_NewRef(defined_scope));
  kit::Assign(self->fNoSubscriptsDefinedScope, no_sub.release());
  kit::Assign(self->fNoSubscriptsDefinedScopeName, no_sub_name.release());
  kit::Assign(self->fSubscripts, subscripts.release());
  kit::Assign(self->fDefinedScopeName, Py_NewRef(scope->name));
  kit::Assign(self->fPrimarySingle, Py_NewRef(primary_single));
  return true;
}

PyObject* PseudoScopeRecord(ReasonNotesObject* self, PyObject* type_params) {
  if (!PyObject_TypeCheck(self->fDefinedScope, gScopeType)) Py_RETURN_NONE;
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(self->fDefinedScope);
  // The key takes the location and name of the defined scope twice, with the pseudo-scan name
  // between them, which sets this record apart from a scan of a real scope.
  Ref key = Ref::steal(reinterpret_cast<PyObject*>(
      gNestfacts.NewKey(scope->loc, scope->name, gNames.pseudoScanName, scope->loc, scope->name)));
  if (!key) return nullptr;
  // The record carries the info bytes of the definition when the primary single is there, and
  // empty bytes otherwise.
  PyObject* ibytes = Py_None;
  if (PyObject_TypeCheck(self->fPrimarySingle, gSingleType))
    ibytes = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(self->fPrimarySingle)->ibytes;
  Ref empty = Ref::steal(PyBytes_FromStringAndSize("", 0));
  if (!empty) return nullptr;
  Ref record =
      Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(gNestfacts.nestFacts.type), "OOdOO", key.get(),
                                       ibytes == Py_None ? empty.get() : ibytes, 0.0, Py_False, Py_False));
  if (!record) return nullptr;
  auto* nf = reinterpret_cast<nestfacts::NestFactsObject*>(record.get());
  Ref names = Ref::steal(PyDict_New());
  if (!names) return nullptr;
  if (PyList_Check(type_params)) {
    auto* packed = gNamefacts.PackedOps();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(type_params); ++i) {
      PyObject* p = PyList_GET_ITEM(type_params, i);
      // Entries of another type are skipped without an error. `param` is read by its C layout, so
      // this check has to come before the cast.
      if (!PyObject_TypeCheck(p, gNamefacts.declTypeParam)) continue;
      auto* param = reinterpret_cast<namefacts::UnpackedDeclTypeParamObject*>(p);
      Ref info = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::PackTypeParameter>(
          packed, param->prefix, param->expr, param->default_));
      // Each parameter's name maps to its packed info; a name that appears twice keeps the later
      // one.
      if (!info || PyDict_SetItem(names.get(), param->name, info.get()) < 0) return nullptr;
    }
  }
  // The dict goes in only once it is complete, so an error above never leaves a record with part
  // of its names. `nf` is only another view of `record`, which still owns the object.
  kit::Assign(nf->type_equivs, names.release());
  return record.release();
}

// Pairs names and items by place. Names that are no tuple or subscripts that are no str give an
// empty dict, as does an answer that is not a list.
PyObject* OwnBindingTexts(PyObject* subscripts, PyObject* names) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  if (!PyUnicode_Check(subscripts) || !PyTuple_Check(names)) return d.release();
  Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(subscripts, nullptr));
  if (!items) return nullptr;
  if (!PyList_Check(items.get())) return d.release();
  const Py_ssize_t count = PyTuple_GET_SIZE(names);
  // Variables past the last item get no entry: with (T, U) and [int] the loop runs once and only T
  // is bound.
  const Py_ssize_t n = std::min(count, PyList_GET_SIZE(items.get()));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* name = PyTuple_GET_ITEM(names, i);
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (IsSelfName(name) || !PyUnicode_Check(item) || PyUnicode_GET_LENGTH(item) == 0) continue;
    // More items than variables (tuple[int, str] of tuple's one): the last
    // variable stands for all the items from its own on, each one's type.
    Ref bound;
    // With the variables (T, U) and the items int, str, bytes, T takes "int" and U, being the
    // last, takes "().Union[str, bytes]". With as many items as variables this branch is not
    // taken, and each variable gets its own item.
    if (i == count - 1 && PyList_GET_SIZE(items.get()) > count) {
      if (!(bound = Ref::steal(ItemsTypeFrom(items.get(), i)))) return nullptr;
      if (bound.get() == Py_None) continue;
    } else {
      // A literal item (a tuple display's 'a') binds the variable to its
      // class: the literal hint stands for no value.
      bound = Ref::borrow(item);
      // The spaces are cut only for the test. " ().Literal[3]" binds its variable to "int", while
      // an item that is no literal is stored as it stands, spaces included.
      const std::optional<std::string_view> text = kit::Utf8View(item);
      if (!text) return nullptr;
      std::string_view stripped = *text;
      while (!stripped.empty() && stripped.front() == ' ') stripped.remove_prefix(1);
      while (!stripped.empty() && stripped.back() == ' ') stripped.remove_suffix(1);
      const std::string_view cls = LiteralClassOf(stripped);
      // The class name is a view of a constant in LiteralClassOf, not of the item, so replacing
      // `bound` cannot leave it dangling.
      if (!cls.empty() && !(bound = Ref::steal(PyUnicode_FromStringAndSize(cls.data(), std::ssize(cls)))))
        return nullptr;
    }
    if (PyDict_SetItem(d.get(), name, bound.get()) < 0) return nullptr;
  }
  return d.release();
}

}  // namespace reasonnotes
