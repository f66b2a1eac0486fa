// The values of a plain name through name lookup: a hinted name answers
// with its hint alone; otherwise each info item found becomes values by its
// kind, definitions last (redundant copies removed once). Also the generic
// type alias an assignment makes, the builtin test of a name and the
// library-module test of a location.
#include <algorithm>
#include <string>
#include <string_view>

#include "duderuro/deducer/comptargets_core.h"
#include "duderuro/deducer/nativededucer/engineimpl.h"
#include "duderuro/deducer/stubpicks_core.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

// A walk over the singles of lookup results that the filter lets through.
PyObject* LookupWalk(Self* self, PyObject* results, PyObject* filter, PyObject* ctx) {
  const IterFromLookupArgs opt{2, {filter, ctx, true}};
  return Table(self)->SingleIterFromLookupResults(self, results, &opt);
}

// Adds the members of a step's result (a set, taken) to `resolved`.
bool AddResult(PyObject* resolved, PyObject* result) {
  Ref set = Ref::steal(CheckedSet(result));
  return set && AddAll(resolved, set.get());
}

// Takes a step's None result.
bool Ran(PyObject* result) {
  Ref r = Ref::steal(result);
  return static_cast<bool>(r);
}

// The lookup results with each entry's info bytes rewritten by `rewrite`
// (which answers false to leave an entry as it is); the results themselves
// when no entry changes.
template <class Rewrite>
PyObject* WithEntriesRewritten(PyObject* results, Rewrite&& rewrite) {
  Ref list = Ref::steal(PySequence_List(results));
  if (!list) return nullptr;
  bool changed = false;
  std::string kept;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    PyObject* entry = PyList_GET_ITEM(list.get(), i);
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 3) continue;
    PyObject* equivs = PyTuple_GET_ITEM(entry, 2);
    if (!PyBytes_Check(equivs)) continue;
    const std::string_view b(PyBytes_AS_STRING(equivs), static_cast<std::size_t>(PyBytes_GET_SIZE(equivs)));
    if (!rewrite(b, kept)) continue;
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(kept.data(), static_cast<Py_ssize_t>(kept.size())));
    Ref copy = bytes ? Ref::steal(PyTuple_Pack(3, PyTuple_GET_ITEM(entry, 0), PyTuple_GET_ITEM(entry, 1), bytes.get()))
                     : Ref();
    if (!copy || PyList_SetItem(list.get(), i, copy.release()) < 0) return nullptr;
    changed = true;
  }
  return changed ? list.release() : Py_NewRef(results);
}

// The lookup results with the values of comprehension targets dropped from
// each entry that also binds the name ordinarily (a comprehension's target
// stays in the comprehension), and with a source's choice between modules
// left to its stub (stubpicks_core.h).
PyObject* WithoutComprehensionValues(PyObject* results) {
  Ref kept = Ref::steal(WithEntriesRewritten(results, [](std::string_view b, std::string& out) {
    return deducer::comptargets::DropComprehensionValues(b, out);
  }));
  if (!kept) return nullptr;
  return WithEntriesRewritten(kept.get(), [](std::string_view b, std::string& out) {
    return deducer::stubpicks::KeepStubChoiceOfModule(b, out);
  });
}

bool AddNew(PyObject* resolved, PyObject* single) {
  Ref s = Ref::steal(single);
  return s && PySet_Add(resolved, s.get()) == 0;
}

// Whether a single's scope name ends in subscripts (cheap: no parse).
bool LeafHasSubscripts(Single* s) {
  PyObject* name = s->scope_name;
  const Py_ssize_t n = PyUnicode_Check(name) ? PyUnicode_GET_LENGTH(name) : 0;
  return n > 0 && PyUnicode_READ_CHAR(name, n - 1) == ']';
}

// Where a single stands in a method reached through a subclass or its
// instance (a def scope whose leaf carries the bound class as subscripts,
// C|0|.me|0|[(:s D)]): adds what the bound class's hint gives, its classes
// when `want_class`, else its instances. 1 when something was added, 0 when
// the scope binds no class or its hint gives nothing of that kind, -1 with
// an error.
int AddBoundSelf(Self* self, Single* s, bool want_class, PyObject* ctx, PyObject* result) {
  if (!LeafHasSubscripts(s)) return 0;
  Ref at = Ref::steal(
      reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, s->scope_name, kit::Interned<"self">(), nullptr)));
  Ref details = at ? Ref::steal(DefDetailsOfScope(self, reinterpret_cast<Term*>(at.get()), ctx, false)) : Ref();
  if (!details) return -1;
  if (!PyObject_TypeCheck(details.get(), gReasonnotes.detailsWithSelfVar.type)) return 0;
  Ref value = kit::CallMethod<"GetSelfTypeVarValue">(details.get(), Py_True);
  if (!value) return -1;
  if (value.get() == Py_None) return 0;
  Ref values = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, value.get(), ctx, nullptr)));
  if (!values) return -1;
  int added = 0;
  const bool walked = kit::ForEach(values.get(), [&](PyObject* v) {
    if (!IsSingle(v)) return false;
    const int is_class =
        namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(AsSingle(v), Py_None, 0);
    if (is_class < 0) return false;
    if ((is_class == 1) != want_class) return true;
    added = 1;
    return PySet_Add(result, v) == 0;
  });
  return walked ? added : -1;
}

// Whether a plain equivalent is what the scan files for the first parameter
// of a class method: the full scope name of the class the def stands in.
int IsClassOfDef(Single* s) {
  if (!PyBytes_Check(s->ibytes) || !LeafHasSubscripts(s)) return 0;
  Ref plain = Ref::steal(NF().RemoveAllScopeNameSubscripts(s->scope_name));
  Ref parent = plain ? Ref::steal(NF().ParentScopeName(plain.get(), nullptr)) : Ref();
  if (!parent) return -1;
  if (!PyUnicode_Check(parent.get()) || PyUnicode_GET_LENGTH(parent.get()) == 0) return 0;
  const std::string_view name = Utf8(parent.get());
  if (name.empty()) return PyErr_Occurred() ? -1 : 0;
  return kit::BytesView(s->ibytes) == name;
}

// A class body's binding whose value is the name it binds (ANY = ANY):
// the name is not yet bound in the class when the value is read, so the
// value is the name as the class's parent scope sees it. Adds those values
// and gives 1; 0 for any other plain equivalent; -1 with an error.
int AddOuterValueOfOwnName(Self* self, Single* s, PyObject* name, PyObject* ctx, PyObject* result) {
  if (!PyBytes_Check(s->ibytes) || !PyUnicode_Check(name) || !PyUnicode_Check(s->scope_name)) return 0;
  std::string_view bare = Utf8(name);
  if (bare.starts_with('.')) bare.remove_prefix(1);
  if (bare.empty() || kit::BytesView(s->ibytes) != bare) return PyErr_Occurred() ? -1 : 0;
  if (PyUnicode_GET_LENGTH(s->scope_name) == 0) return 0;
  Ref scope_term = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedForScopeName(s->loc, s->scope_name)));
  Ref own = scope_term ? Ref::steal(CheckedSet(ResolveTerm(self, scope_term.get(), ctx))) : Ref();
  if (!own) return -1;
  int is_class = 0;
  const bool walked = kit::ForEach(own.get(), [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    if (is_class) return true;
    Single* c = AsSingle(o);
    is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(c, Py_None, 0);
    if (is_class > 0)
      is_class =
          namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::DefinedNameMatches>(c, s->scope_name, 0, 0);
    return is_class >= 0;
  });
  if (!walked) return -1;
  if (!is_class) return 0;
  Ref parent = Ref::steal(NF().ParentScopeName(s->scope_name, nullptr));
  Ref text =
      parent ? Ref::steal(PyUnicode_FromStringAndSize(bare.data(), static_cast<Py_ssize_t>(bare.size()))) : Ref();
  Ref outer =
      text ? Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, parent.get(), text.get(), nullptr)))
           : Ref();
  return outer && AddResult(result, ResolveTerm(self, outer.get(), ctx)) ? 1 : -1;
}

// The values of one single of the value walk; `count` is the number of
// counted singles, `deferred` collects the definitions.
// `grown` is what GrownDisplayItems found for `name` (None for nothing).
bool AddValuesOf(Self* self, Single* s, bool as_attrib, PyObject* ctx, PyObject* result, Ref& deferred,
                 Py_ssize_t& count, PyObject* name, PyObject* grown) {
  PyObject* single = reinterpret_cast<PyObject*>(s);
  switch (s->kind) {
    case 'c':
    case 'd':
    case 'm':
    case 'U':
      if (!deferred) deferred = Ref::steal(PySet_New(nullptr));
      return deferred && PySet_Add(deferred.get(), single) == 0;
    case 'p':
    case 'f': {
      Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetImportName>(s));
      if (!name) return false;
      const CtxArg opt{1, {ctx}};
      return AddResult(result, Table(self)->ResolveInImportNamespace(self, s->loc, name.get(), s->kind == 'f', &opt));
    }
    case 'l': {
      Ref parts = Ref::steal(NF().SplitScopeNames(s->scope_name));
      const Py_ssize_t n = parts ? PyObject_Length(parts.get()) : -1;
      if (n < 0) return false;
      if (n < 2) return true;
      Ref parent = Ref::steal(NF().ParentScopeName(s->scope_name, nullptr));
      if (!parent) return false;
      const int inst = NF().IsInstanceScope(parent.get());
      if (inst < 0 || inst == -2 || !kit::Check(inst == 0)) return false;
      // Reached through a subclass or its instance: an instance of that.
      const int bound = AddBoundSelf(self, s, false, ctx, result);
      if (bound != 0) return bound > 0;
      const namefacts::ObjectOption cls{1, {parent.get()}};
      return AddNew(result, NF().CreateSingleResolvedForInstance(s->loc, &cls));
    }
    case 'b': {
      if (!kit::ExpectType(s->ibytes, &PyBytes_Type, "bytes")) return false;
      const Py_ssize_t n = PyBytes_GET_SIZE(s->ibytes);
      PyObject* joined = PyBytes_FromObject(*NF().kTypedLiteralPrefix);
      Ref rest = Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(s->ibytes) + std::min<Py_ssize_t>(2, n),
                                                      n - std::min<Py_ssize_t>(2, n)));
      if (!joined || !rest) return false;
      PyBytes_Concat(&joined, rest.get());
      Ref ibytes = Ref::steal(joined);
      if (!ibytes) return false;
      return AddNew(result, reinterpret_cast<PyObject*>(NF().SingleResolvedInfo(
                                ibytes.get(), Py_None, *NF().kModuleScopeName, Py_None, nullptr)));
    }
    case 't': {
      Ref list = Ref::steal(GrownDisplayValue(self, s, name, grown, ctx));
      if (!list) return false;
      if (list.get() != Py_None) return Ran(Table(self)->AddResolvedsForTypeHint(self, result, list.get(), ctx));
      if (!Ran(constfold::Imports::AddResolvedsForLiteralSingle(self->_fLiteralSupport, result, single, ctx)))
        return false;
      Ref none = Ref::steal(PyUnicode_FromString("None"));
      const int is_none =
          none ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(s, none.get(), 0)
               : -1;
      if (is_none < 0) return false;
      if (is_none) --count;
      return true;
    }
    case 'M':
    case 'P':
    case 'E':
      return PySet_Add(result, single) == 0;
    case 'a': {
      Ref arg =
          Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, s->scope_name, s->ibytes, nullptr)));
      return arg && AddResult(result, ResolveTerm(self, arg.get(), ctx));
    }
    case 'i': {
      if (PyBytes_Check(s->ibytes) && PyBytes_GET_SIZE(s->ibytes) != 2) {
        // Stored data must not make an inference raise: nothing is added.
        return !IsContext(ctx) || Log(AsContext(ctx), "Unsupported instance info: %r", {single});
      }
      Ref halves = Ref::steal(NF().ParentAndLeafScopeNames(s->scope_name));
      Ref split[2];
      if (!halves || !kit::Unpack(halves.get(), split)) return false;
      Ref inst_name = Ref::steal(NF().GetInstanceNameForClass(split[1].get()));
      Ref inst = inst_name ? Ref::steal(reinterpret_cast<PyObject*>(
                                 NF().FullyScopedName(s->loc, split[0].get(), inst_name.get(), nullptr)))
                           : Ref();
      return inst && AddResult(result, Table(self)->ResolveInstanceName(self, inst.get(), ctx));
    }
    case '!': {
      // A class method's first parameter is the class it was reached
      // through, a subclass too.
      const int cls = IsClassOfDef(s);
      const int bound = cls > 0 ? AddBoundSelf(self, s, true, ctx, result) : cls;
      if (bound != 0) return bound > 0;
      const int grew = as_attrib ? 0 : AddGrownEmptyCall(self, s, name, grown, ctx, result);
      if (grew != 0) return grew > 0;
      const int outer = AddOuterValueOfOwnName(self, s, name, ctx, result);
      if (outer != 0) return outer > 0;
      return Ran(Table(self)->AddResolvedsForPlainEquiv(self, result, single, as_attrib, ctx));
    }
    case 'O':
      return Ran(Table(self)->AddResolvedsForExpressionEquiv(self, result, single, ctx));
    default:
      return true;
  }
}

// A text that denotes a type: an identifier followed by attribute and
// subscript trailers without calls or slices.
int IsTypeExpression(PyObject* member) {
  Ref parts = Ref::steal(NF().SplitTrailers(member));
  if (!parts) return -1;
  if (parts.get() == Py_None) return 0;
  const Py_ssize_t n = PyObject_Length(parts.get());
  if (n < 1) return n < 0 ? -1 : 0;
  Ref colon = Ref::steal(PyUnicode_FromString(":"));
  if (!colon) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref part = Ref::steal(PySequence_GetItem(parts.get(), i));
    if (!part || !kit::ExpectType(part.get(), &PyUnicode_Type, "str")) return -1;
    const Py_ssize_t len = PyUnicode_GET_LENGTH(part.get());
    if (i == 0) {
      if (!PyUnicode_IsIdentifier(part.get())) return 0;
      continue;
    }
    if (len == 0 || PyUnicode_READ_CHAR(part.get(), 0) == '(') return 0;
    if (PyUnicode_READ_CHAR(part.get(), 0) == '[') {
      const namefacts::FindOptions range{2, {1, len - 1, 0}};
      const Py_ssize_t at = NF().NonNestedFind(part.get(), colon.get(), &range);
      if (at == -2 || (at < 0 && PyErr_Occurred())) return -1;
      if (at >= 0) return 0;
    }
  }
  return 1;
}

}  // namespace

PyObject* ResolveUsingLookupName(Self* self, PyObject* term_obj, PyObject* ctx) {
  if (term_obj == Py_None) return kit::NoneHasNo("scope_name"), nullptr;
  Term* term = reinterpret_cast<Term*>(term_obj);
  const int inst_scope = NF().IsInstanceScope(term->scope_name);
  if (inst_scope < 0 || inst_scope == -2) return nullptr;
  const bool as_attrib = StartsWith(term->name, ".") || inst_scope == 1;
  const LookupArgs lookup_opt{1, {ctx, false, true, false}};
  Ref results = Ref::steal(Table(self)->LookupName(self, term_obj, &lookup_opt));
  Ref result = results ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!result) return nullptr;
  Ref hints = Ref::steal(LookupWalk(self, results.get(), gTables.typeHintOnly, ctx));
  if (!hints) return nullptr;
  if (!WalkThenHandBack(hints.get(), [&](PyObject* s) {
        return IsSingle(s) && Ran(Table(self)->AddResolvedsForTypeHint(self, result.get(), s, ctx));
      }))
    return nullptr;
  if (PySet_GET_SIZE(result.get()) != 0) return result.release();

  results = Ref::steal(WithoutComprehensionValues(results.get()));
  if (!results) return nullptr;
  Ref grown = Ref::steal(GrownDisplayItems(self, results.get(), term->name, ctx));
  if (!grown) return nullptr;
  Ref values = Ref::steal(LookupWalk(self, results.get(), gTables.filterForResolveInfoBytes, ctx));
  if (!values) return nullptr;
  Py_ssize_t count = 0;
  Ref deferred, alias;
  const bool walked = WalkThenHandBack(values.get(), [&](PyObject* s) {
    if (!IsSingle(s)) return false;
    ++count;
    if (!AddValuesOf(self, AsSingle(s), as_attrib, ctx, result.get(), deferred, count, term->name, grown.get()))
      return false;
    if (!alias && count == 1) {
      alias = Ref::steal(Table(self)->ResolveImplicitTypeAlias(self, s, ctx));
      if (!alias) return false;
      if (alias.get() == Py_None) alias = Ref();
    } else if (alias && count >= 2) {
      alias = Ref();
    }
    return true;
  });
  if (!walked) return nullptr;
  if (alias) return SetOf(alias.release());
  if (!deferred) return result.release();
  if (PySet_GET_SIZE(deferred.get()) >= 2) {
    if (!FieldOf(self->_fTypingSupportImpl, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
                 "RemoveRedundantSingles") ||
        !Ran(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::RemoveRedundantSingles>(
            self->_fTypingSupportImpl, deferred.get())))
      return nullptr;
  }
  const bool added = kit::ForEach(deferred.get(), [&](PyObject* s) {
    if (AsSingle(s)->kind == 'c') return Ran(Table(self)->AddResolvedsForClassInfoBytes(self, result.get(), s, ctx));
    return Ran(
        Table(self)->AddResolvedsForDefInfoBytes(self, result.get(), s, as_attrib, term->loc, term->scope_name, ctx));
  });
  return added ? result.release() : nullptr;
}

PyObject* ResolveImplicitTypeAlias(Self* self, PyObject* single_obj, PyObject* ctx) {
  Single* single = AsSingle(single_obj);
  auto* packed = gNamefacts.PackedOps();
  Ref text;
  if (single->kind == 'O') {
    text = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackExpression>(packed, single->ibytes));
  } else if (single->kind == '!') {
    text = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackPlainEquiv>(packed, single->ibytes));
  } else {
    Py_RETURN_NONE;
  }
  if (!text) return nullptr;
  if (text.get() == Py_None) Py_RETURN_NONE;
  if (PyBytes_Check(text.get())) {
    text = Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get()), "strict"));
    if (!text) return nullptr;
  }
  Ctx* c = RequireContext(ctx, "fWholeExpr");
  if (!c) return nullptr;
  if (!kit::ExpectType(c->fWholeExpr, gNamefacts.fullyScopedName.type, false, kit::Match::Subclass)) return nullptr;
  PyObject* whole_name = reinterpret_cast<Term*>(c->fWholeExpr)->name;
  if (!PyUnicode_Check(whole_name) || !PyUnicode_IsIdentifier(whole_name)) Py_RETURN_NONE;
  Ref bar = Ref::steal(PyUnicode_FromString("|"));
  const namefacts::SplitOptions strip{3, {0, PyUnicode_GET_LENGTH(text.get()), 1}};
  Ref members = bar ? Ref::steal(NF().NonNestedSplit(text.get(), bar.get(), &strip)) : Ref();
  Ref names = members ? Ref::steal(PyList_New(0)) : Ref();
  Ref seen = names ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!seen) return nullptr;
  if (!FieldOf(self->_fTypingGenericSupport, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "_AddTypeVarNamesFromTypeExpr"))
    return nullptr;
  // A member that is no type expression stops the walk (no error set).
  const bool walked = kit::ForEach(members.get(), [&](PyObject* member) {
    if (IsTypeExpression(member) <= 0) return false;
    return Ran(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::AddTypeVarNamesFromTypeExpr>(
        self->_fTypingGenericSupport, member, single->scope, names.get(), seen.get(), ctx));
  });
  if (!walked) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  if (PyList_GET_SIZE(names.get()) == 0) Py_RETURN_NONE;
  Ref comma = Ref::steal(PyUnicode_FromString(","));
  Ref joined = comma ? Ref::steal(PyUnicode_Join(comma.get(), names.get())) : Ref();
  Ref params = joined ? Ref::steal(PyUnicode_FromFormat("[%U]", joined.get())) : Ref();
  if (!params) return nullptr;
  Ref ibytes = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::PackTypeAlias>(
      packed, whole_name, params.get(), text.get()));
  if (!ibytes) return nullptr;
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(single->scope);
  return reinterpret_cast<PyObject*>(NF().SingleResolvedInfo(ibytes.get(), scope->loc, scope->name, Py_None, nullptr));
}

int IsNameBuiltin(DeducerObject* base, PyObject* term_obj, PyObject* ctx) {
  Self* self = Engine(base);
  Term* term = reinterpret_cast<Term*>(term_obj);
  if (!kit::ExpectType(term->name, &PyUnicode_Type, "str")) return -1;
  for (const char* literal : {"None", "True", "False", "None|0|"})
    if (PyUnicode_CompareWithASCIIString(term->name, literal) == 0) return 1;
  if (!FieldOf(self->_fTypingGenericSupport, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "_fBuiltinNames"))
    return -1;
  PyObject* builtin_names =
      reinterpret_cast<hintreason::TypingGenericSupportObject*>(self->_fTypingGenericSupport)->fBuiltinNames;
  Ref plain = Ref::steal(NF().RemoveAllScopeIndicies(term->name, nullptr));
  if (!plain) return -1;
  if (builtin_names == Py_None) return 0;
  const int known = PySequence_Contains(builtin_names, plain.get());
  if (known <= 0) return known;
  auto* memo = LocCache(self, "IsBuiltinLoc");
  if (!memo) return -1;
  PyObject* scope_loc = reinterpret_cast<namefacts::ScopeObject*>(term->scope)->loc;
  int here = sitememo::VTableOf(memo)->IsBuiltinLoc(memo, scope_loc);
  if (here == 0) here = sitememo::VTableOf(memo)->IsTypingLoc(memo, scope_loc);
  if (here != 0) return here < 0 ? -1 : 1;
  Ref value_term = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(term, 0));
  Ref resolved = value_term ? Ref::steal(CheckedSet(ResolveTerm(self, value_term.get(), ctx))) : Ref();
  if (!resolved) return -1;
  if (PySet_GET_SIZE(resolved.get()) == 0) return 0;
  bool all = true;
  const bool walked = kit::ForEach(resolved.get(), [&](PyObject* s) {
    if (!IsSingle(s)) return false;
    const int cls = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(AsSingle(s), term->name, 1);
    const int builtin = cls == 1 ? sitememo::VTableOf(memo)->IsBuiltinLoc(memo, AsSingle(s)->loc) : cls;
    if (builtin < 0) return false;
    all = builtin == 1;
    return all;
  });
  if (!walked && PyErr_Occurred()) return -1;
  return all;
}

int IsStdlibModule(Self* self, PyObject* loc, PyObject* name) {
  if (self->_fAnalysisFactory == Py_None) {
    kit::NoneHasNo("_GetFullModuleName");
    return -1;
  }
  Ref module = kit::CallMethod<"_GetFullModuleName">(self->_fAnalysisFactory, loc);
  Ref is_text = module ? kit::ImportedAttr<"objtools", "isbasestring">(gModule) : Ref();
  Ref answer = is_text ? Ref::steal(PyObject_CallOneArg(is_text.get(), name)) : Ref();
  const int text = answer ? PyObject_IsTrue(answer.get()) : -1;
  if (text < 0) return -1;
  if (text) return PyObject_RichCompareBool(module.get(), name, Py_EQ);
  return PySequence_Contains(name, module.get());
}

}  // namespace deducer::engine
