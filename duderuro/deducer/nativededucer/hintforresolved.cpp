// The hint text that describes a resolved set where it is read (a literal's
// Literal hint, an instance's class, the typing Union of several, Any for
// none), and the values of an instance name: instances of the classes it
// names, the inner hint of a Type hint.
#include <algorithm>
#include <string>
#include <vector>

#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

// The typing module's member of `text` (bytes).
PyObject* TypingMember(std::string_view text) {
  // Gives a new reference, or null with the error set when the import, the bytes object or the
  // call fails.
  Ref build = kit::ImportedAttr<"namefacts", "BuildTypingExprForInferredTypeHint">(gModule);
  Ref arg = build ? Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))) : Ref();
  return arg ? PyObject_CallOneArg(build.get(), arg.get()) : nullptr;
}

// The macros check nothing, so the caller must already know that b is a bytes object. Copying by
// size keeps any zero bytes inside it.
std::string BytesOf(PyObject* b) { return std::string(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b)); }

// "(" + the leaf read at `loc` (None: this file) in `parent` + ")".
bool Parenthesised(PyObject* leaf, PyObject* loc, PyObject* parent, std::string& out) {
  Ref scoped = Ref::steal(NF().PrefixWithLocationAndScope(leaf, loc, parent));
  if (!scoped || !kit::ExpectType(scoped.get(), &PyBytes_Type, "bytes")) return false;
  out = "(" + BytesOf(scoped.get()) + ")";
  return true;
}

// The hint of an instance single read at (loc, scope).
bool InstanceHint(Self* self, Single* s, PyObject* loc, PyObject* scope, PyObject* ctx, std::string& out) {
  // The spelling is chosen from shortest to longest: a bare leaf where the reader's scope already
  // finds the class, otherwise a parenthesised leaf that carries its scope and, for another file,
  // its location.
  Ref cls = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
  if (!cls || !kit::ExpectType(cls.get(), &PyUnicode_Type, false)) return false;
  Ref halves = Ref::steal(NF().ParentAndLeafScopeNames(cls.get()));
  Ref split[2];
  if (!halves || !kit::Unpack(halves.get(), split)) return false;
  PyObject* parent = split[0].get();
  Ref leaf = Ref::steal(PyUnicode_AsUTF8String(split[1].get()));
  if (!leaf) return false;
  const int here = PyObject_RichCompareBool(s->loc, loc, Py_EQ);
  if (here < 0) return false;
  // Within one file the location is left out. The leaf stands alone only when the class's parent
  // scope equals the reading scope; a class nested elsewhere in the file still needs its scope.
  if (here) {
    const int same_scope = PyObject_RichCompareBool(parent, scope, Py_EQ);
    if (same_scope < 0) return false;
    if (same_scope) {
      out = BytesOf(leaf.get());
      return true;
    }
    return Parenthesised(leaf.get(), Py_None, parent, out);
  }
  Ref none = Ref::steal(PyUnicode_FromString("None"));
  // None is written bare whichever file defines it, so this test comes before the builtin one. It
  // asks for a name match, not string equality, because the leaf can carry an index, as in
  // None|0|.
  const int is_none = none ? NF().ScopeNameMatches(split[1].get(), none.get()) : -1;
  if (is_none < 0) return false;
  if (is_none) {
    out = BytesOf(leaf.get());
    return true;
  }
  auto* memo = LocCache(self, "IsBuiltinLoc");
  if (!memo) return false;
  const int builtin_file = sitememo::VTableOf(memo)->IsBuiltinLoc(memo, s->loc);
  if (builtin_file < 0) return false;
  // Only a class at the top level of a builtin file, with an empty parent scope, may drop its
  // location.
  if (builtin_file && PyUnicode_GET_LENGTH(parent) == 0) {
    // The term is built from the reader's loc and scope, not from s->loc, so the question is
    // whether the name means the builtin at the place of reading. If it does not, control falls
    // through to the fully located form.
    Ref term = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(loc, scope, split[1].get(), nullptr)));
    const int builtin = term ? Table(self)->IsNameBuiltin(self, term.get(), ctx) : -1;
    if (builtin < 0) return false;
    if (builtin) {
      out = BytesOf(leaf.get());
      return true;
    }
  }
  return Parenthesised(leaf.get(), s->loc, parent, out);
}

// The field of the context's whole expression; a context of None gives the
// runtime's AttributeError.
PyObject* WholeExprField(PyObject* ctx, bool want_loc) {
  if (ctx == Py_None) {
    kit::NoneHasNo("fWholeExpr");
    return nullptr;
  }
  Ctx* c = RequireContext(ctx, "fWholeExpr");
  if (!c) return nullptr;
  if (c->fWholeExpr == Py_None) {
    kit::NoneHasNo(want_loc ? "loc" : "scope_name");
    return nullptr;
  }
  // The cast below reads fields directly, so the type is checked first. The pointer returned is
  // borrowed and stays valid only while the context keeps its whole expression.
  if (!kit::ExpectType(c->fWholeExpr, gNamefacts.fullyScopedName.type, false, kit::Match::Subclass)) return nullptr;
  Term* whole = reinterpret_cast<Term*>(c->fWholeExpr);
  return want_loc ? whole->loc : whole->scope_name;
}

}  // namespace

PyObject* TypeHintForResolved(DeducerObject* base, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx) {
  Self* self = Engine(base);
  if (!kit::ExpectType(resolved, &PySet_Type, false, kit::Match::Subclass)) return nullptr;
  // Answered before loc and scope are filled in, so an empty set needs no usable context.
  if (PySet_GET_SIZE(resolved) == 0) return TypingMember("Any");
  // Each of loc and scope falls back on its own, so the context is read only for the one that is
  // None.
  if (loc == Py_None && !(loc = WholeExprField(ctx, true))) return nullptr;
  if (scope == Py_None && !(scope = WholeExprField(ctx, false))) return nullptr;
  std::vector<std::string> hints;
  const bool walked = kit::ForEach(resolved, [&](PyObject* o) {
    if (!kit::ConvertType(o, gNamefacts.singleResolvedInfo.type, false)) return false;
    Single* s = AsSingle(o);
    std::string hint;
    if (s->kind == 't') {
      if (!FieldOf(self->_fTypingGenericSupport, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
                   "_GetLiteralHintForSingle"))
        return false;
      Ref literal =
          Ref::steal(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::GetLiteralHintForSingle>(
              self->_fTypingGenericSupport, o, ctx));
      if (!literal) return false;
      // A literal hint of None is no failure: the single goes on to the instance test below and is
      // described by its class.
      if (literal.get() != Py_None) {
        if (!kit::ExpectType(literal.get(), &PyUnicode_Type, false)) return false;
        Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(literal.get()));
        if (!utf8) return false;
        hints.push_back(BytesOf(*NF().kTypingModuleSymbolDot) + BytesOf(utf8.get()));
        return true;
      }
    }
    const int inst = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(s, 1, Py_None);
    // Zero means not an instance: the single adds no hint and the walk goes on. A negative result
    // stops it with the error.
    if (inst <= 0) return inst == 0;
    if (!InstanceHint(self, s, loc, scope, ctx, hint)) return false;
    hints.push_back(std::move(hint));
    return true;
  });
  if (!walked) return nullptr;
  // Set iteration has no dependable order, so sorting makes the text repeatable. It also puts
  // equal hints side by side, which std::unique needs to remove them all.
  std::sort(hints.begin(), hints.end());
  hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
  // Reached when the set had members but none was a literal with a hint or an instance.
  if (hints.empty()) return TypingMember("Any");
  // A lone hint is returned as it stands, without going through the typing module.
  if (hints.size() == 1) return PyBytes_FromStringAndSize(hints[0].data(), static_cast<Py_ssize_t>(hints[0].size()));
  std::string text = "Union[";
  // For example, str|0|, int|0| and str|0| have become int|0| and str|0| by now, and the text
  // reads Union[int|0|, str|0|].
  for (std::size_t i = 0; i < hints.size(); ++i) text += (i ? ", " : "") + hints[i];
  text += "]";
  return TypingMember(text);
}

PyObject* ResolveInstanceName(Self* self, PyObject* fully_scoped, PyObject* ctx) {
  Term* term = reinterpret_cast<Term*>(fully_scoped);
  const int inst = NF().IsInstanceScope(term->name);
  if (inst < 0 || inst == -2) return nullptr;
  // A name that is not an instance scope gives an empty set, not an error; the same holds for the
  // class None below.
  if (!inst) return PySet_New(nullptr);
  Ref cls = Ref::steal(NF().GetClassForInstanceName(term->name));
  if (!cls || !kit::ExpectType(cls.get(), &PyUnicode_Type, false)) return nullptr;
  if (PyUnicode_CompareWithASCIIString(cls.get(), "None") == 0) return PySet_New(nullptr);
  // The class name is looked up at the location and scope of the instance term itself.
  Ref cls_term =
      Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(term->loc, term->scope_name, cls.get(), nullptr)));
  Ref classes = cls_term ? Ref::steal(CheckedSet(ResolveTerm(self, cls_term.get(), ctx))) : Ref();
  Ref result = classes ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!result) return nullptr;
  const bool walked = kit::ForEach(classes.get(), [&](PyObject* o) {
    if (!kit::ConvertType(o, gNamefacts.singleResolvedInfo.type, false)) return false;
    Single* c = AsSingle(o);
    // Three outcomes: positive when an instance was added, negative on error, and zero when the
    // single is no class, which leads on to the class hint test.
    const int added = AddInstanceOfClass(c, result.get());
    if (added) return added > 0;
    const int class_hint = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClassHint>(c);
    if (class_hint <= 0) return class_hint == 0;
    Ref inner =
        Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetInstanceHintFromClassHint>(c));
    if (!inner) return false;
    if (inner.get() == Py_None) return true;
    if (!kit::ExpectType(inner.get(), &PyBytes_Type, false)) return false;
    // The inner hint inherits the conditional flag of the class hint it came from.
    const OwnSingleResolvedInfoArgs with_condition{1, {c->conditional, true, nullptr}};
    Ref read =
        Ref::steal(Table(self)->OwnSingleResolvedInfo(self, inner.get(), c->loc, c->scope_name, &with_condition));
    if (!read || !kit::ConvertType(read.get(), gNamefacts.singleResolvedInfo.type, false)) return false;
    Single* t = AsSingle(read.get());
    Ref prefix = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::Prefix>(c));
    if (!prefix || !kit::ExpectType(prefix.get(), &PyBytes_Type, false)) return false;
    // PyBytes_Concat consumes the reference it is given and sets the pointer to null on failure.
    // The extra reference leaves prefix owning its own, and the null is caught through ibytes.
    PyObject* joined = Py_NewRef(prefix.get());
    PyBytes_Concat(&joined, t->ibytes);
    Ref ibytes = Ref::steal(joined);
    // The prefix comes from the class hint, but location, scope and condition come from the inner
    // read, since its text may have pointed elsewhere.
    Ref made = ibytes ? Ref::steal(reinterpret_cast<PyObject*>(
                            NF().SingleResolvedInfo(ibytes.get(), t->loc, t->scope_name, t->conditional, nullptr)))
                      : Ref();
    return made && PySet_Add(result.get(), made.get()) == 0;
  });
  // On failure the partly filled set is released with result, and the caller sees only null.
  return walked ? result.release() : nullptr;
}

}  // namespace deducer::engine
