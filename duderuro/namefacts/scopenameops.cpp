// _CScopeNameOps and its one instance scopenameops: the module-scope and
// index tests, the type-alias and def-line pseudo names, and the comparison
// of scope names; with them the module function DefLineScope.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using Self = ScopeNameOpsObject;

// The length of each opening matters as well as its text: PlainOfPseudoLeaf skips that many bytes
// to reach the plain name, 6 for this one and 10 for the def-line one.
constexpr std::string_view kTypeOpening = "<type-";
constexpr std::string_view kDefLineOpening = "<def-line-";

// Truth results of the table: 1, 0 or -2.
int Truth(bool ok, bool value) { return ok ? (value ? 1 : 0) : -2; }

// Any object with a length will do, since the module scope is simply the empty name. An object
// without one gives -2 with Python's exception left set.
int IsTopLevelModuleImpl(Self*, PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Length(scope_name);
  return n < 0 ? -2 : (n == 0 ? 1 : 0);
}

// Works by comparison: the name is stripped by RemoveAllScopeIndicies and counts as indexed when
// the result differs. For "a|1|.b" the stripped "a.b" differs, so the answer is 1. A str without
// "|" comes back as the same object, which compares equal at once.
int HasIndiciesImpl(Self*, PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Length(scope_name);
  if (n <= 0) return n < 0 ? -2 : 0;
  Ref removed = Ref::steal(RemoveAllScopeIndicies(scope_name, nullptr));
  if (!removed) return -2;
  const int differs = PyObject_RichCompareBool(removed.get(), scope_name, Py_NE);
  return differs < 0 ? -2 : differs;
}

// Gives the offset just after the last dot between start and end: in "a.b.c" that dot is at 3, so
// the result is 4. When no dot is found, -1 + 1 makes 0, the same value that reports a failed
// search, so a caller that sees 0 has to ask PyErr_Occurred.
Py_ssize_t FindLastPartStartImpl(Self*, PyObject* maybe_scope, Py_ssize_t start, Py_ssize_t end) {
  const Py_ssize_t dot = FindInText(maybe_scope, ".", start, end, true);
  return dot == -2 ? 0 : dot + 1;
}

int IsPseudoNameImpl(Self* self, PyObject* maybe_scope, Py_ssize_t start, Py_ssize_t end) {
  // An empty or negative range is answered before the argument's type is looked at, so it gives 0
  // and no exception.
  if (end <= start || start < 0 || end < 0) return 0;
  if (!kit::ExpectType(maybe_scope, &PyUnicode_Type, false)) return -2;
  // PyUnicode_READ_CHAR does no bounds check, so end has to be proved within the text before the
  // reads below. An end equal to the length is allowed, because the last character read is end -
  // 1.
  if (end > PyUnicode_GET_LENGTH(maybe_scope)) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return -2;
  }
  // A cheap test that spares most work: without a closing ">" right before end there is no need to
  // look for the last dot. A leaf that still has its "|0|" inside the range fails here, so callers
  // pass the end of the bare name.
  if (PyUnicode_READ_CHAR(maybe_scope, end - 1) != '>') return 0;
  const Py_ssize_t s = FindLastPartStartImpl(self, maybe_scope, start, end);
  if (s == 0 && PyErr_Occurred()) return -2;
  if (s >= end || PyUnicode_READ_CHAR(maybe_scope, s) != '<') return 0;
  // Both brackets are already verified, so only what lies between them is tested. For "<type-Foo>"
  // with start 0 and end 10 that is positions 1 to 8, where "-" is accepted besides identifier
  // characters.
  for (Py_ssize_t i = s + 1; i < end - 1; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(maybe_scope, i);
    if (c != '-' && !textkit::IsIdentifierChar(c, false)) return 0;
  }
  return 1;
}

// "<opening>" + the leaf's plain name + ">", with the leaf's index ("|0|"
// when none) and subscripts. The plain name must be an identifier.
PyObject* PseudoLeaf(PyObject* leaf_alias_name, std::string_view opening) {
  std::string_view leaf;
  Ref hold;
  if (!NameText(leaf_alias_name, leaf, hold)) return nullptr;
  SplitName split;
  // From here on the index is an int object, 0 if the leaf had none, so the result carries an
  // index even when the input did not.
  if (!SplitWithIndex(leaf_alias_name, leaf, split)) return nullptr;
  const std::string name = split.parts.Name();
  // The identifier rule is enforced only while Checks() is on; otherwise the name is wrapped as it
  // stands.
  if (Checks()) {
    Ref str = Ref::steal(NewStr(name));
    if (!str || !kit::Check(PyUnicode_IsIdentifier(str.get()) == 1)) return nullptr;
  }
  // The suffixes go outside the brackets: with the type opening, "Foo|2|" becomes "<type-Foo>|2|"
  // and "Foo" becomes "<type-Foo>|0|".
  std::string pseudo(opening);
  pseudo.append(name).push_back('>');
  return AppendSuffixesStr(pseudo, split.index.get(), split.parts.subscripts, leaf_alias_name);
}

// The plain name inside a pseudo leaf, with its index and subscripts.
PyObject* PlainOfPseudoLeaf(PyObject* leaf_obj, std::string_view leaf, std::size_t opening_len) {
  SplitName split;
  if (!SplitWithIndex(leaf_obj, leaf, split)) return nullptr;
  // Kept in a local because the view taken next points into it and is still read by
  // AppendSuffixesStr.
  const std::string name = split.parts.Name();
  // With an opening of 6, "<type-Foo>" leaves "Foo>" and then "Foo". The std::min matters for a
  // name shorter than the opening: substr throws when its start lies past the end, while a start
  // equal to the size gives an empty view.
  const std::string_view inner = core::DropLastChar(std::string_view(name).substr(std::min(opening_len, name.size())));
  return AppendSuffixesStr(inner, split.index.get(), split.parts.subscripts, leaf_obj);
}

int LeafIsPseudo(PyObject* scope_name, std::string_view opening) {
  std::string_view name;
  Ref hold;
  // The view in name may point into the bytes object owned by hold, so hold has to live until the
  // core has finished with it.
  if (!NameText(scope_name, name, hold)) return -2;
  StateSearch search;
  bool result = false;
  const bool ok = StatusOk(core::LeafIsPseudo(search, name, opening, result));
  return Truth(ok, result);
}

PyObject* LeafTypeAliasPseudoNameImpl(Self*, PyObject* leaf_alias_name) {
  return PseudoLeaf(leaf_alias_name, kTypeOpening);
}

int IsTypeAliasPseudoNameImpl(Self*, PyObject* scope_name) { return LeafIsPseudo(scope_name, kTypeOpening); }
int IsDefLinePseudoNameImpl(Self*, PyObject* scope_name) { return LeafIsPseudo(scope_name, kDefLineOpening); }

// The plain leaf of a pseudo leaf of `scope_name`, or None.
PyObject* ExtractLeaf(PyObject* scope_name, std::string_view opening) {
  Ref leaf = Ref::steal(LeafScopeName(scope_name));
  if (!leaf) return nullptr;
  const int pseudo = LeafIsPseudo(leaf.get(), opening);
  // Three outcomes are kept apart: an error returns null with its exception, an ordinary leaf
  // returns None, and only a real pseudo leaf goes on to be unwrapped.
  if (pseudo <= 0) return pseudo < 0 ? nullptr : Py_NewRef(Py_None);
  std::string_view text;
  if (!Utf8Of(leaf.get(), text)) return nullptr;
  return PlainOfPseudoLeaf(leaf.get(), text, opening.size());
}

PyObject* ExtractLeafTypeAliasNameImpl(Self*, PyObject* scope_name) { return ExtractLeaf(scope_name, kTypeOpening); }

// JoinTwoScopeNames(parent, make(leaf)) over ParentAndLeafScopeNames.
template <class Make>
PyObject* ReplaceLeaf(PyObject* scope_name, Make make) {
  Ref pair = Ref::steal(ParentAndLeafScopeNames(scope_name));
  if (!pair) return nullptr;
  Ref leaf = Ref::steal(make(PyTuple_GET_ITEM(pair.get(), 1)));
  // Null and None both end the work here and are handed on as they are, so a make function can
  // answer None for "no such name" without a parent being joined to it.
  if (!leaf || leaf.get() == Py_None) return leaf.release();
  // The leaf may come from a Python method that a subclass has overridden, so its type is tested
  // before it is joined.
  if (!kit::ExpectType(leaf.get(), &PyUnicode_Type, false)) return nullptr;
  return JoinTwoScopeNames(PyTuple_GET_ITEM(pair.get(), 0), leaf.get());
}

// Not the module scope (a precondition).
bool CheckNotModule(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Length(scope_name);
  // A negative length already has an exception set and must not reach kit::Check, which would take
  // it for a non-empty name.
  return n >= 0 && kit::Check(n != 0);
}

PyObject* DefLineNameImpl(Self* self, PyObject* plain_name) {
  if (!CheckNotModule(plain_name)) return nullptr;
  return ReplaceLeaf(plain_name, [self](PyObject* leaf) {
    // Called through Python's attribute lookup on self, not as a direct call to PseudoLeaf, so
    // that an override in a subclass decides the new leaf.
    return PyObject_CallMethodOneArg(reinterpret_cast<PyObject*>(self), kit::Interned<"LeafDefLinePseudoName">(), leaf);
  });
}

PyObject* ExtractPlainNameFromDefLineNameImpl(Self*, PyObject* def_line_name) {
  // Unlike ExtractLeaf, this keeps the parent: "a.<def-line-f>|0|" splits into "a" and the pseudo
  // leaf, which unwraps to "f|0|", and the join gives "a.f|0|". A leaf that is not a def-line name
  // makes the whole result None.
  return ReplaceLeaf(def_line_name, [](PyObject* leaf) -> PyObject* {
    if (!kit::ExpectType(leaf, &PyUnicode_Type, false)) return nullptr;
    const int pseudo = LeafIsPseudo(leaf, kDefLineOpening);
    if (pseudo <= 0) return pseudo < 0 ? nullptr : Py_NewRef(Py_None);
    std::string_view text;
    if (!Utf8Of(leaf, text)) return nullptr;
    return PlainOfPseudoLeaf(leaf, text, kDefLineOpening.size());
  });
}

int NamesMatchImpl(Self*, PyObject* name1, PyObject* name2, int ignore_index, int ignore_subscripts) {
  std::string_view a, b;
  if (PyUnicode_CheckExact(name1) && PyUnicode_CheckExact(name2)) {
    // Both views point into the str arguments themselves, so nothing has to be held for them.
    if (!Utf8Of(name1, a) || !Utf8Of(name2, b)) return -2;
    StateSearch search;
    bool result = false;
    const bool ok = StatusOk(core::NamesMatch(search, a, b, ignore_index != 0, ignore_subscripts != 0, result));
    return Truth(ok, result);
  }
  // Other sequences have no "|" or "[" to skip: plain equality, element by
  // element (a str and a bytes object match only when both are empty).
  const Py_ssize_t n1 = PyObject_Length(name1);
  // The second length is taken only when the first succeeded, so the first exception is the one
  // reported.
  const Py_ssize_t n2 = n1 < 0 ? -1 : PyObject_Length(name2);
  if (n2 < 0) return -2;
  if (n1 != n2) return 0;
  if (n1 == 0) return 1;
  // Settled by type before any comparison. Comparing str with bytes would give unequal anyway, but
  // under Python's -b option it also warns or raises.
  if (PyUnicode_Check(name1) != PyUnicode_Check(name2)) return 0;
  const int eq = PyObject_RichCompareBool(name1, name2, Py_EQ);
  return eq < 0 ? -2 : eq;
}

// --- The table and the Python methods -------------------------------------------------------

// _FindLastPartStart fails with 0 (and the exception set); its end is
// spelled as sys.maxsize.
static_assert(PY_SSIZE_T_MAX == 9223372036854775807LL);
struct FindLastPartStartOp : kit::Op<"_FindLastPartStart", &ScopeNameOpsVTable::FindLastPartStart,
                                     FindLastPartStartImpl, "maybe_scope", "start=0", "end=9223372036854775807">,
                             kit::ArgClasses<StrAt<0>> {
  // Tells the operation's error handling which return value may mean a raised exception.
  static constexpr Py_ssize_t kError = 0;
};

// A str argument's class is checked by its row (Checked), flags are taken by
// their truth (kit::Flags).
using OpsList = kit::Operations<
    Lookup<&gScopeNameOpsType>,  //
    kit::Op<"IsTopLevelModule", &ScopeNameOpsVTable::IsTopLevelModule, IsTopLevelModuleImpl, "scope_name">,
    kit::Op<"HasIndicies", &ScopeNameOpsVTable::HasIndicies, HasIndiciesImpl, "scope_name">, FindLastPartStartOp,
    Checked<kit::Op<"IsPseudoName", &ScopeNameOpsVTable::IsPseudoName, IsPseudoNameImpl, "maybe_scope", "start", "end">,
            StrAt<0>>,
    kit::Op<"LeafTypeAliasPseudoName", &ScopeNameOpsVTable::LeafTypeAliasPseudoName, LeafTypeAliasPseudoNameImpl,
            "leaf_alias_name">,
    Checked<kit::Op<"IsTypeAliasPseudoName", &ScopeNameOpsVTable::IsTypeAliasPseudoName, IsTypeAliasPseudoNameImpl,
                    "scope_name">,
            StrAt<0>>,
    Checked<kit::Op<"ExtractLeafTypeAliasName", &ScopeNameOpsVTable::ExtractLeafTypeAliasName,
                    ExtractLeafTypeAliasNameImpl, "scope_name">,
            StrAt<0>>,
    Checked<kit::Op<"DefLineName", &ScopeNameOpsVTable::DefLineName, DefLineNameImpl, "plain_name">, StrAt<0>>,
    Checked<kit::Op<"ExtractPlainNameFromDefLineName", &ScopeNameOpsVTable::ExtractPlainNameFromDefLineName,
                    ExtractPlainNameFromDefLineNameImpl, "def_line_name">,
            StrAt<0>>,
    Checked<
        kit::Op<"IsDefLinePseudoName", &ScopeNameOpsVTable::IsDefLinePseudoName, IsDefLinePseudoNameImpl, "scope_name">,
        StrAt<0>>,
    kit::Flags<kit::Op<"NamesMatch", &ScopeNameOpsVTable::NamesMatch, NamesMatchImpl, "name1", "name2",
                       "ignore_index=False", "ignore_subscripts=False">,
               2, 3>>;

// Has static storage because the Python type is given its address in MakeScopeNameOps, and that
// pointer must stay valid as long as the type is in use.
ScopeNameOpsVTable gVTable{};

// DefLineNameImpl and DefLineScope reach this by its Python name, so the string in kMethods and
// the two interned names have to change together.
PyObject* PyLeafDefLinePseudoName(Self*, PyObject* leaf_alias_name) {
  return PseudoLeaf(leaf_alias_name, kDefLineOpening);
}

PyObject* PyExtractLeafDefLineName(Self*, PyObject* scope_name) { return ExtractLeaf(scope_name, kDefLineOpening); }

// The leaf's subscripts dropped, its index kept (or "|0|" given).
PyObject* PyRemoveLeafSubscripts(Self*, PyObject* scope_name) {
  std::string_view name;
  Ref hold;
  if (!NameText(scope_name, name, hold)) return nullptr;
  SplitName split;
  if (!SplitWithIndex(scope_name, name, split)) return nullptr;
  // Passing no subscripts is what drops them: the name is rebuilt from its plain part and index
  // alone, so "Foo" becomes "Foo|0|".
  return AppendSuffixesStr(split.parts.Name(), split.index.get(), std::nullopt, scope_name);
}

int InitOps(Self*) { return 0; }

PyMethodDef kMethods[] = {
    kit::Def<"LeafDefLinePseudoName", PyLeafDefLinePseudoName, "leaf_alias_name">::Method(),
    kit::Def<"ExtractLeafDefLineName", PyExtractLeafDefLineName, "scope_name">::Method(),
    kit::Def<"RemoveLeafSubscripts", PyRemoveLeafSubscripts, "scope_name">::Method(),
    kit::kEnd,
};

using Ops = kit::Class<ScopeNameOpsObject, kit::Fields<ScopeNameOpsObject>>;

// DefLineScope(scope_name): the def-line scope, through scopenameops'
// Python-visible LeafDefLinePseudoName.
PyObject* DefLineScope(PyObject* scope_name) {
  // The module scope has no leaf to turn into a def-line name, so it is refused before the split.
  if (!CheckNotModule(scope_name)) return nullptr;
  return ReplaceLeaf(scope_name, [](PyObject* leaf) {
    // Goes through the shared instance, which therefore has to be set before the first call.
    return PyObject_CallMethodOneArg(gScopeNameOps, kit::Interned<"LeafDefLinePseudoName">(), leaf);
  });
}

}  // namespace

PyMethodDef kScopeNameOpsFunctions[] = {
    kit::Def<"DefLineScope", DefLineScope, "scope_name">::Function(),
    kit::kEnd,
};

bool MakeScopeNameOps(PyObject* m) {
  // The table is filled before the type is made, so the type does not start out with a table of
  // null entries.
  OpsList::Fill(gVTable);
  if (!Ops::Make(m, {.name = "duderuro.namefacts._CScopeNameOps",
                     .flags = Py_TPFLAGS_BASETYPE,
                     .methods = OpsList::Methods(kMethods),
                     .init = kit::Def<"__init__", InitOps>::Init(),
                     .vtable = &gVTable}))
    return false;
  // Published only after Make has succeeded. The Lookup entry in OpsList holds the address of this
  // variable, not its value, which is why it can be named there before the type exists.
  gScopeNameOpsType = Ops::type;
  return true;
}

}  // namespace namefacts
