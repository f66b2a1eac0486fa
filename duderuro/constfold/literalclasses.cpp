// CLiteralSupport, literal classes: the builtin class of a literal text, the
// typed-literal and instance records it adds to resolved sets, and the text
// of a node with its nested parts left out.
#include "duderuro/constfold/literalops.h"
#include "quickpath/token_types.hpp"

namespace constfold::literals {

namespace {

using kit::Ref;
using SingleT = namefacts::SingleResolvedInfoObject;

// The memo held in fLocCache as a borrowed pointer, or null with an exception set when the field
// is None. `member` serves only that exception, naming what the caller was about to use.
sitememo::SiteMemoObject* Memo(Self* self, const char* member) {
  if (self->fLocCache == Py_None) {
    kit::NoneHasNo(member);
    return nullptr;
  }
  return reinterpret_cast<sitememo::SiteMemoObject*>(self->fLocCache);
}

// Whether the memo can make its prebuilt records: 1, 0, or -1 with an
// exception set.
int FetchSingleResolveds(Self* self) {
  // A None memo is an error here (-1), while 0 means there is a memo but its records cannot be
  // had; callers turn 0 into a plain None result.
  sitememo::SiteMemoObject* memo = Memo(self, "FetchSingleResolveds");
  if (!memo) return -1;
  const int r = sitememo::VTableOf(memo)->FetchSingleResolveds(memo);
  return r < 0 ? -1 : (r ? 1 : 0);
}

// The type test comes first because the comparison needs a str; None or another object simply
// compares unequal, so callers may pass a literal that is None.
bool EqualsAscii(PyObject* text, const char* ascii) {
  return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

// The class scope names this facet gives, made once.
template <kit::FixedString Name>
PyObject* NewName() {
  // The interned name is borrowed, so it gets a reference of its own: operations hand out new
  // references.
  return Py_NewRef(kit::Interned<Name>());
}

// `single` as a record, or null with TypeError.
SingleT* AsSingle(PyObject* single) {
  if (!kit::ExpectType(single, gNamefacts.singleResolvedInfo.type, false, kit::Match::Subclass)) return nullptr;
  return reinterpret_cast<SingleT*>(single);
}

// Whether the record is of the None class: 1, 0, or -1.
int IsNoneLiteral(SingleT* single) {
  const int r = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(
      single, kit::Interned<"None">(), 0);
  return r < 0 ? -1 : (r ? 1 : 0);
}

// (instance name, literal text) of a typed-literal record.
bool UnpackLiteral(SingleT* single, Ref& inst_name, Ref& literal) {
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  // The pair comes from the record's packed info bytes, not from separate fields. On failure the
  // result is false with an exception set and the two outputs are not to be read.
  Ref pair = Ref::steal(
      namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypedLiteral>(ops, single->ibytes, nullptr));
  return pair && kit::Unpack(pair.get(), kit::Unpacking::Compiled, inst_name, literal);
}

// BuildLiteralInfo of the instance name of `cls_name` and `literal`.
PyObject* LiteralInfo(PyObject* cls_name, PyObject* literal) {
  // Takes a class name, plain or specialised, and turns it into the instance name itself. Whatever
  // item types the class name carries therefore end up in the packed info next to the literal
  // text.
  Ref inst_name = Ref::steal(gNamefacts.api.GetInstanceNameForClass(cls_name));
  return inst_name ? gNamefacts.api.BuildLiteralInfo(inst_name.get(), literal) : nullptr;
}

PyObject* InstanceRecord(PyObject* loc, PyObject* cls_name) {
  const namefacts::ObjectOption second{1, {cls_name}};
  return gNamefacts.api.CreateSingleResolvedForInstance(loc, &second);
}

// The builtins module's own scope when `loc` comes from BuiltinLoc, which is how
// AddResolvedsForLiteralSingle uses it.
PyObject* ModuleScopeOf(PyObject* loc) {
  return reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc, *gNamefacts.api.kModuleScopeName, nullptr));
}

// Whether `resolved` holds exactly the memo's None-instance record.
int OnlyNoneInstance(sitememo::SiteMemoObject* memo, PyObject* resolved) {
  // The size test settles most cases without a copy. The one member is then reached through a
  // list, a set having no indexing, and compared by equality rather than identity.
  if (PySet_GET_SIZE(resolved) != 1) return 0;
  Ref copy = Ref::steal(PySequence_List(resolved));
  if (!copy) return -1;
  return PyObject_RichCompareBool(PyList_GET_ITEM(copy.get(), 0), memo->fNoneInstanceSingle, Py_EQ);
}

// `cls_name` specialised with the item types of the display `literal` read
// in `scope`: a tuple's element hints, a list's, set's or dict's item
// types; None when the display gives none.
PyObject* SpecializedClass(Self* self, PyObject* cls_name, PyObject* literal, PyObject* scope, PyObject* ctx) {
  // Tuples take the other path because their element hints come as a text that is appended to
  // "tuple|0|"; the remaining classes get a complete class name, or None, from
  // SpecializedDisplayClass.
  if (!EqualsAscii(cls_name, "tuple|0|")) return SpecializedDisplayClass(self, cls_name, literal, scope, ctx);
  Ref subs = Ref::steal(Call<&VT::GetLiteralTupleSubscripts>(self, literal, scope, ctx));
  if (!subs || !kit::ExpectType(subs.get(), &PyUnicode_Type, true, kit::Match::Subclass)) return nullptr;
  return subs.get() == Py_None ? subs.release() : PyUnicode_Concat(cls_name, subs.get());
}

}  // namespace

// Null with an exception when there is no memo. A None result is no error: it means there is no
// builtins location, and the callers here then return None without making a record.
PyObject* BuiltinLoc(Self* self) {
  sitememo::SiteMemoObject* memo = Memo(self, "GetBuiltinLoc");
  return memo ? sitememo::Imports::GetBuiltinLoc(memo) : nullptr;
}

// None passes as a scope, and likewise as a context below.
bool CheckScope(PyObject* scope) {
  return kit::ArgType(scope, gNamefacts.scope.type, "scope", true, kit::Match::Subclass);
}
bool CheckContext(PyObject* ctx) {
  return kit::ArgType(ctx, gReasonframe.inferContext.type, "ctx", true, kit::Match::Subclass);
}
// Unlike the scope and the context, None is refused: callers go straight on to the PySet
// functions, which need a real set.
bool CheckResolvedSet(PyObject* resolved) {
  return kit::ArgType(resolved, &PySet_Type, "resolved", false, kit::Match::Subclass);
}

// Text of `node` from the converter that leaves nested parts out. A None converter raises, while a
// None text from the converter is passed on as the result; other results go through AsStr.
PyObject* TextForNodeWithoutNested(Self* self, PyObject* node, bool dotted_name_only) {
  if (!kit::ArgType(node, gTree.probe.node.type, "node", true, kit::Match::Subclass)) return nullptr;
  auto* to_text = reinterpret_cast<treeprobe::NodeToTextConverterObject*>(self->fToTextNoIncludes);
  if (self->fToTextNoIncludes == Py_None) {
    kit::NoneHasNo("TextForNode");
    return nullptr;
  }
  const treeprobe::TextForNodeOptions opt{2, {dotted_name_only ? 1 : 0, 0, 0, 0, 0}};
  Ref text =
      Ref::steal(treeprobe::Imports::Call<&treeprobe::NodeToTextConverterVTable::TextForNode>(to_text, node, &opt));
  if (!text) return nullptr;
  if (text.get() == Py_None) return text.release();
  return textkit::gApi.AsStr(text.get(), nullptr);
}

// Whether a string literal's prefix makes it bytes: a b among the letters
// before the quote, when the analysed interpreter is not Python 2 (there a
// b'' is a str) or no memo says which it is.
int IsBytesLiteral(Self* self, PyObject* literal) {
  // The letters that may stand before the quote, in either case. Another character ends the scan
  // with `quoted` still false, so the text is not taken for bytes.
  static constexpr std::string_view kPrefixLetters = "bBrRuUfFtT";
  const Py_ssize_t n = PyUnicode_GET_LENGTH(literal);
  bool b = false;
  bool quoted = false;
  // Three characters are enough for two prefix letters and the quote. For rb'x' the scan reads r,
  // then b, then the quote, and gives bytes; for 'b' it meets the quote at once and never sees the
  // b.
  for (Py_ssize_t i = 0; i < n && i < 3 && !quoted; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(literal, i);
    quoted = c == '\'' || c == '"';
    // The range test must precede the cast: narrowed to a char, U+0162 would become 0x62, which is
    // the letter b.
    if (!quoted && (c > 127 || kPrefixLetters.find(static_cast<char>(c)) == std::string_view::npos)) break;
    b = b || c == 'b' || c == 'B';
  }
  const bool bytes = b && quoted;
  // The version is asked for only when it can change the answer. Without a memo the prefix alone
  // decides, so b'' counts as bytes.
  if (!bytes || self->fLocCache == Py_None) return bytes;
  auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(self->fLocCache);
  const long long major = sitememo::VTableOf(memo)->GetPythonMajorVersion(memo);
  return major < 0 ? -1 : major != 2;
}

// Whether a brace display's first item is a ** unpacking ({**a}): a dict,
// which has no colon at its top level.
bool OpensWithDoubleStar(PyObject* literal) {
  // Starts at index 1, past the opening brace, and skips white space. For "{ **a}" the stars are
  // found at 2 and 3; "{*a}" fails on its second character, and "{}" fails the bound because 1 + 1
  // is not below 2.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(literal);
  Py_ssize_t i = 1;
  while (i < n && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(literal, i))) ++i;
  return i + 1 < n && PyUnicode_READ_CHAR(literal, i) == '*' && PyUnicode_READ_CHAR(literal, i + 1) == '*';
}

// Names the class from the first token's type, looking into the text only where one token type
// covers several classes. The result is None for a text that is no literal known here, and null
// only on error.
PyObject* ClassNameForLiteral(Self* self, PyObject* literal, int initial_tok_type) {
  if (!kit::ArgType(literal, &PyUnicode_Type, "literal", false, kit::Match::Subclass)) return nullptr;
  // Tested before the token type, since None would otherwise arrive as an ordinary name and get no
  // class below.
  if (EqualsAscii(literal, "None")) return NewName<"None|0|">();
  int t = initial_tok_type;
  if (t == -1) {
    t = gQuickpath.GetTokenType(literal);
    // Only a value below -1 is an error; -1 itself goes on to the switch.
    if (t < -1) return nullptr;
  }
  switch (t) {
    case quickpath::kString: {
      const int bytes = IsBytesLiteral(self, literal);
      if (bytes < 0) return nullptr;
      return bytes ? NewName<"bytes|0|">() : NewName<"str|0|">();
    }
    case quickpath::kNumber: {
      // Imaginary numbers are settled first, so 2.5j is complex before the float test can see its
      // decimal point.
      if (namefacts::IsImaginaryNumber(literal)) return NewName<"complex|0|">();
      const int is_float = gNamefacts.api.IsFloat(literal);
      if (is_float < 0) return nullptr;
      return is_float ? NewName<"float|0|">() : NewName<"int|0|">();
    }
    case quickpath::kLBrace: {
      const Py_ssize_t n = PyUnicode_GET_LENGTH(literal);
      // The text must also end with the brace: {1: 2}.keys() opens like a display but is a larger
      // expression, and gets None.
      if (n == 0 || PyUnicode_READ_CHAR(literal, n - 1) != '}') Py_RETURN_NONE;
      // The ** test goes first because {**a} has no colon for IsDictLiteral to find.
      const int is_dict = OpensWithDoubleStar(literal) ? 1 : gNamefacts.api.IsDictLiteral(literal);
      if (is_dict < 0) return nullptr;
      return is_dict ? NewName<"dict|0|">() : NewName<"set|0|">();
    }
    case quickpath::kLSqb:
      return NewName<"list|0|">();
    case quickpath::kLPar:
      return NewName<"tuple|0|">();
    case quickpath::kName:
      // Of the names only the two booleans have a class; None was answered at the top, and another
      // identifier is no literal.
      if (EqualsAscii(literal, "True") || EqualsAscii(literal, "False")) return NewName<"bool|0|">();
      Py_RETURN_NONE;
    default:
      Py_RETURN_NONE;
  }
}

// Adds one record for the literal to `resolved`. `cls_name` may be None, and is then worked out
// from the text; `literal` may be None when the class is given. With no builtins location, or no
// class for the text, the set is left as it was and the result is still None.
PyObject* AddResolvedsForLiteral(Self* self, PyObject* resolved, PyObject* cls_name, PyObject* literal, PyObject* scope,
                                 PyObject* ctx) {
  if (!CheckResolvedSet(resolved) || !CheckScope(scope) || !CheckContext(ctx)) return nullptr;
  Ref literal_text = literal == Py_None ? Ref::borrow(Py_None) : Ref::steal(textkit::gApi.AsStr(literal, nullptr));
  if (!literal_text) return nullptr;
  Ref loc = Ref::steal(BuiltinLoc(self));
  if (!loc) return nullptr;
  if (loc.get() == Py_None) Py_RETURN_NONE;
  Ref cls = Ref::borrow(cls_name);
  if (cls_name == Py_None) {
    cls = Ref::steal(Call<&VT::ClassNameForLiteral>(self, literal_text.get(), -1));
    if (!cls) return nullptr;
    if (cls.get() == Py_None) Py_RETURN_NONE;
  }
  // The name may come from the caller, and the comparisons below are with the indexed form
  // "tuple|0|".
  cls = Ref::steal(gNamefacts.api.EnsureScopeNameIndicies(cls.get()));
  if (!cls) return nullptr;
  // A list, set or dict display's literal is of its class specialised with
  // its item types, which say all a dict's inferred hint would.
  Ref items = Ref::borrow(Py_None);
  // Tuples are left out here because SpecializedTupleSingle handles them further down. The
  // assignment inside the condition makes a null result return with its exception set.
  if (literal_text.get() != Py_None && !EqualsAscii(cls.get(), "tuple|0|") &&
      !(items = Ref::steal(SpecializedDisplayClass(self, cls.get(), literal_text.get(), scope, ctx))))
    return nullptr;
  // The record is placed in the builtins module's scope, not in `scope`, which was needed only to
  // read the items. GetInstanceSingleForTypedLiteralSingle relies on this: for a list, set or dict
  // that scope tells it the item types are already in the class name.
  Ref info = Ref::steal(LiteralInfo(items.get() == Py_None ? cls.get() : items.get(), literal));
  Ref record = info ? Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.SingleResolvedInfo(
                          info.get(), loc.get(), *gNamefacts.api.kModuleScopeName, Py_None, nullptr)))
                    : Ref();
  if (!record) return nullptr;
  if (literal_text.get() != Py_None) {
    if (EqualsAscii(cls.get(), "tuple|0|")) {
      Ref h = Ref::steal(Call<&VT::SpecializedTupleSingle>(self, literal_text.get(), scope, ctx));
      if (!h) return nullptr;
      // The tuple's specialised record takes the place of the plain one, so only one of them is
      // added; the plain record is the fallback when there are no element hints.
      if (h.get() != Py_None) return PySet_Add(resolved, h.get()) < 0 ? nullptr : kit::NewNone();
    }
  }
  return PySet_Add(resolved, record.get()) < 0 ? nullptr : kit::NewNone();
}

// Keeps a literal's value only while it is the sole one. In an empty set, or beside just the None
// instance, it is added as a typed literal; beside other members, the literals there and the new
// one become instances. So adding 2 to a set holding the literal 1 leaves int instances, merged
// where equal. A None literal skips this and is added as a literal.
PyObject* AddResolvedsForLiteralSingle(Self* self, PyObject* resolved, PyObject* single_obj, PyObject* ctx) {
  if (!CheckResolvedSet(resolved) || !CheckContext(ctx)) return nullptr;
  SingleT* single = AsSingle(single_obj);
  Ref inst_name, literal;
  if (!single || !UnpackLiteral(single, inst_name, literal)) return nullptr;
  Ref cls_name = Ref::steal(gNamefacts.api.GetClassForInstanceName(inst_name.get()));
  if (!cls_name) return nullptr;
  Ref loc = Ref::steal(BuiltinLoc(self));
  if (!loc) return nullptr;
  if (loc.get() == Py_None) Py_RETURN_NONE;
  // Must come before OnlyNoneInstance, which reads the memo's prebuilt None record.
  const int fetched = FetchSingleResolveds(self);
  if (fetched <= 0) return fetched < 0 ? nullptr : kit::NewNone();
  auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(self->fLocCache);
  const int is_none = IsNoneLiteral(single);
  if (is_none < 0) return nullptr;
  if (!is_none && PySet_GET_SIZE(resolved) > 0) {
    const int only_none = OnlyNoneInstance(memo, resolved);
    if (only_none < 0) return nullptr;
    if (!only_none) {
      // The existing members are replaced first; if that fails, the new instance is not even made.
      Ref replaced = Ref::steal(Call<&VT::ReplaceTypedLiteralSingles>(self, resolved, ctx));
      Ref inst =
          replaced ? Ref::steal(Call<&VT::GetInstanceSingleForTypedLiteralSingle>(self, single_obj, ctx)) : Ref();
      if (!inst || (inst.get() != Py_None && PySet_Add(resolved, inst.get()) < 0)) return nullptr;
      Py_RETURN_NONE;
    }
  }
  Ref result = Ref::borrow(single_obj);
  // The items are read in the record's own scope, so this has to happen before the scope is
  // replaced below.
  Ref specialized = Ref::steal(SpecializedClass(self, cls_name.get(), literal.get(), single->scope, ctx));
  if (!specialized) return nullptr;
  if (specialized.get() != Py_None) {
    Ref info = Ref::steal(LiteralInfo(specialized.get(), literal.get()));
    result = info ? Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ReplaceInfoBytes>(
                        single, info.get()))
                  : Ref();
    if (!result) return nullptr;
  }
  // The replacement came from a table call, so it is checked again before its layout is read.
  SingleT* current = AsSingle(result.get());
  if (!current) return nullptr;
  const int builtin_scope =
      sitememo::VTableOf(memo)->IsBuiltinScope(memo, current->scope, *gNamefacts.api.kModuleScopeName);
  if (builtin_scope < 0) return nullptr;
  // A literal found elsewhere is moved to the builtins module's scope, with its item types already
  // in the info bytes.
  if (!builtin_scope) {
    Ref scope = Ref::steal(ModuleScopeOf(loc.get()));
    result = scope ? Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ReplaceScope>(
                         current, scope.get()))
                   : Ref();
    if (!result) return nullptr;
  }
  return PySet_Add(resolved, result.get()) < 0 ? nullptr : kit::NewNone();
}

// The record of an instance of the literal's class, its value dropped. The None class shares the
// memo's prebuilt record, which OnlyNoneInstance later recognises; other classes get a fresh one.
// None when the prebuilt records or the builtins location cannot be had.
PyObject* GetInstanceSingleForTypedLiteralSingle(Self* self, PyObject* typed_literal, PyObject* ctx) {
  if (!CheckContext(ctx)) return nullptr;
  SingleT* single = AsSingle(typed_literal);
  if (!single) return nullptr;
  const int is_none = IsNoneLiteral(single);
  if (is_none < 0) return nullptr;
  if (is_none) {
    const int fetched = FetchSingleResolveds(self);
    if (fetched <= 0) return fetched < 0 ? nullptr : kit::NewNone();
    return Py_NewRef(reinterpret_cast<sitememo::SiteMemoObject*>(self->fLocCache)->fNoneInstanceSingle);
  }
  Ref inst_name, literal;
  if (!UnpackLiteral(single, inst_name, literal)) return nullptr;
  Ref cls_name = Ref::steal(gNamefacts.api.GetClassForInstanceName(inst_name.get()));
  if (!cls_name) return nullptr;
  Ref loc = Ref::steal(BuiltinLoc(self));
  if (!loc) return nullptr;
  if (loc.get() == Py_None) Py_RETURN_NONE;
  // A display's instance carries its item types, as its typed literal does.
  // A list, set or dict literal in the builtins module's scope was given
  // them where it was added, read where the display stands.
  int unread = literal.get() != Py_None;
  // A tuple with a text is read again whatever its scope; for the other classes a builtins scope
  // means the item types are already in the class name.
  if (unread && !EqualsAscii(cls_name.get(), "tuple|0|")) {
    auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(self->fLocCache);
    unread = sitememo::VTableOf(memo)->IsBuiltinScope(memo, single->scope, *gNamefacts.api.kModuleScopeName);
    if (unread < 0) return nullptr;
    unread = !unread;
  }
  if (unread) {
    Ref specialized = Ref::steal(SpecializedClass(self, cls_name.get(), literal.get(), single->scope, ctx));
    if (!specialized) return nullptr;
    // Without item types the plain class name stays, and the instance is unspecialised.
    if (specialized.get() != Py_None) cls_name = std::move(specialized);
  }
  return InstanceRecord(loc.get(), cls_name.get());
}

// Works in two phases: the literals and their instances are gathered from a list copy, and the set
// is edited only afterwards. An error while gathering therefore leaves `resolved` untouched, and
// the set is not changed while it is being walked.
PyObject* ReplaceTypedLiteralSingles(Self* self, PyObject* resolved, PyObject* ctx) {
  if (!CheckResolvedSet(resolved) || !CheckContext(ctx)) return nullptr;
  Ref members = Ref::steal(PySequence_List(resolved));
  Ref to_add = Ref::steal(PyList_New(0));
  Ref to_remove = Ref::steal(PyList_New(0));
  if (!members || !to_add || !to_remove) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(members.get(), i);
    SingleT* single = AsSingle(item);
    if (!single) return nullptr;
    const int literal = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsLiteral>(single, Py_None);
    if (literal < 0) return nullptr;
    if (!literal) continue;
    Ref inst = Ref::steal(Call<&VT::GetInstanceSingleForTypedLiteralSingle>(self, item, ctx));
    if (!inst) return nullptr;
    // Without a builtins location no instance can be made: the literal stays.
    if (inst.get() == Py_None) continue;
    if (PyList_Append(to_add.get(), inst.get()) < 0 || PyList_Append(to_remove.get(), item) < 0) return nullptr;
  }
  // Removal goes before adding, so an instance equal to a removed member would still be in the set
  // at the end. Instances that are equal, as from two literals of one class, merge on adding.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(to_remove.get()); ++i)
    if (PySet_Discard(resolved, PyList_GET_ITEM(to_remove.get(), i)) < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(to_add.get()); ++i)
    if (PySet_Add(resolved, PyList_GET_ITEM(to_add.get(), i)) < 0) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace constfold::literals
