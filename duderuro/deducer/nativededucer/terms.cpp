// Term resolution without the cache for the term itself: the term is
// unwrapped, cut into its initial part and trailers, and resolved left to
// right, each step recorded as a sub-step of the context.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

using RF = reasonframe::Imports;

const namefacts::Api& NF() { return gNamefacts.api; }

// An unchecked cast: the object's type has to be established beforehand, as IsTerm does for the
// entry points.
Term* AsTerm(PyObject* o) { return reinterpret_cast<Term*>(o); }
namefacts::ScopeObject* AsScope(PyObject* o) { return reinterpret_cast<namefacts::ScopeObject*>(o); }

bool IsTerm(PyObject* o) { return kit::ExpectType(o, gNamefacts.fullyScopedName.type, "CFullyScopedName"); }

// The context's whole expression, a term.
Term* WholeExpr(Ctx* ctx) {
  // The result is borrowed from the context, so it is valid only while the context keeps this
  // expression. The name must be a str; None is refused here.
  if (!IsTerm(ctx->fWholeExpr) || !kit::ExpectType(AsTerm(ctx->fWholeExpr)->name, &PyUnicode_Type, false))
    return nullptr;
  return AsTerm(ctx->fWholeExpr);
}

// A term of `text` in the whole expression's scope.
PyObject* ExprIn(Term* whole, PyObject* text) {
  if (!kit::ExpectType(whole->scope, gNamefacts.scope.type, "CScope")) return nullptr;
  return gNamefacts.ExprIn(AsScope(whole->scope), text);
}

// "(" and ")" with only blanks and tabs between them.
bool IsEmptyParens(std::string_view text) {
  // The search from index 1 must stop at the closing parenthesis itself: `( )` gives 2, the last
  // index, while `(a)` gives 1 and fails.
  return text.size() >= 2 && text.front() == '(' && text.back() == ')' &&
         text.find_first_not_of(" \t", 1) == text.size() - 1;
}

bool IsArgTerm(std::string_view name) {
  return name.size() >= 2 && name[0] == ':' && name[1] == static_cast<char>(*NF().kArgKind);
}

// Steps of the walk over the parts.
PyObject* Step(Self* self, PyObject* running, PyObject* part, PyObject* ctx) {
  // No running set yet means this is the first part, which has nothing to its left to act on.
  if (!running) return Table(self)->ResolveInitialPart(self, part, ctx);
  // The length is tested before the first character is read. An empty trailer, or one with another
  // first character, resolves to the empty set, which ends the walk.
  switch (PyUnicode_GET_LENGTH(part) ? PyUnicode_READ_CHAR(part, 0) : 0) {
    case '.':
      return Table(self)->ResolveGetAttr(self, running, part, ctx);
    case '(':
      return Table(self)->ResolveCall(self, running, part, ctx);
    case '[':
      return Table(self)->ResolveGetItem(self, running, part, ctx);
    default:
      return PySet_New(nullptr);
  }
}

// The parts of a term's name; `answer` is set instead when the cut itself
// answers (an invalid term, a union hint, text that cannot be cut).
bool CutName(Self* self, PyObject* term, Ctx* ctx, Ref& parts, Ref& answer) {
  // False means an exception is set. On true, either `parts` or `answer` is filled, and the caller
  // looks at `answer` first.
  PyObject* name = AsTerm(term)->name;
  const std::string_view text = Utf8(name);
  if (PyErr_Occurred()) return false;
  // An empty name and an argument term are not split; they go whole to ResolveInitialPart, which
  // has a case for each.
  if (text.empty() || IsArgTerm(text)) {
    parts = Ref::steal(PyList_New(1));
    if (!parts) return false;
    // PyList_SET_ITEM steals a reference, hence the extra one taken for the borrowed name.
    PyList_SET_ITEM(parts.get(), 0, Py_NewRef(name));
    return true;
  }
  // Prefixes were already popped by UnwrapTermAndPopPrefixes, so a colon left here marks a name
  // that cannot be resolved. It is reported and answered with the empty set, not with an
  // exception.
  if (text[0] == ':') {
    if (!PrintLine("Invalid CFullyScopedName passed to _ResolveImpl: ", term)) return false;
    if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::PrintCtxStack>(ctx) < 0) return false;
    answer = Ref::steal(PySet_New(nullptr));
    return static_cast<bool>(answer);
  }
  // The bar may also belong to something other than a union, for example an operand inside a call.
  // None from the resolver means just that, and the name is then split as usual.
  if (text.find('|') != std::string_view::npos) {
    Ref union_hint = Ref::steal(
        Table(self)->ResolvePossibleUnionTypeHint(self, term, false, reinterpret_cast<PyObject*>(ctx), nullptr));
    if (!union_hint) return false;
    if (union_hint.get() != Py_None) {
      answer = std::move(union_hint);
      return true;
    }
  }
  parts = Ref::steal(NF().SplitTrailers(name));
  if (!parts) return false;
  if (parts.get() != Py_None) return true;
  // A generator expression whose parentheses were taken off (a sole call
  // argument, an unwrapped term) is one initial part, whatever its element.
  const int bare = NF().HoldsForKeyword(name);
  if (bare < 0) return false;
  parts = bare ? Ref::steal(PyList_New(1)) : Ref();
  if (bare && !parts) return false;
  if (parts) {
    PyList_SET_ITEM(parts.get(), 0, Py_NewRef(name));
    return true;
  }
  // Text that can neither be split nor read as a bare generator resolves to nothing, which is not
  // an error.
  answer = Ref::steal(PySet_New(nullptr));
  return static_cast<bool>(answer);
}

// The sub-term recorded for part i of n.
PyObject* SubTerm(PyObject* term, Term* whole, PyObject* parts, Py_ssize_t i, Py_ssize_t n) {
  // The last part completes the term, so the term itself is recorded instead of an equal copy. For
  // parts `a`, `.b`, `(c)` the sub-terms are `a`, then `a.b`, then the given term. With a single
  // part this test also has to come before the one for index 0.
  if (i == n - 1) return Py_NewRef(term);
  if (i == 0) return ExprIn(whole, PyList_GET_ITEM(parts, 0));
  Ref empty = Ref::steal(PyUnicode_FromString(""));
  Ref head = Ref::steal(PyList_GetSlice(parts, 0, i + 1));
  Ref text = empty && head ? Ref::steal(PyUnicode_Join(empty.get(), head.get())) : Ref();
  return text ? ExprIn(whole, text.get()) : nullptr;
}

// Walks the parts; the running set (None when nothing resolved).
PyObject* Walk(Self* self, PyObject* term, Ctx* ctx, PyObject* parts) {
  // Carries the set resolved so far from left to right, each trailer working on the result of the
  // part before it. None comes back only for an empty list of parts; a walk that stops early
  // returns the empty set.
  PyObject* ctx_obj = reinterpret_cast<PyObject*>(ctx);
  if (!kit::ExpectType(parts, &PyList_Type, false)) return nullptr;
  Term* whole = WholeExpr(ctx);
  if (!whole) return nullptr;
  Ref running;
  const Py_ssize_t n = PyList_GET_SIZE(parts);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* part = PyList_GET_ITEM(parts, i);
    if (!kit::ExpectType(part, &PyUnicode_Type, false)) return nullptr;
    // A failure up to and including BeginSubStep returns at once, because there is no open
    // sub-step to end yet.
    Ref sub_term = Ref::steal(SubTerm(term, whole, parts, i, n));
    if (!sub_term ||
        reasonframe::Imports::Call<&reasonframe::InferContextVTable::BeginSubStep>(ctx, sub_term.get()) < 0)
      return nullptr;
    Ref next = Ref::steal(CheckedSet(Step(self, running.get(), part, ctx_obj)));
    if (!next) {
      // The sub-step has been begun and must be ended even though the part failed. The exception
      // is set aside meanwhile, so that EndSubStep does not run with one pending, and is put back
      // afterwards.
      PyObject *type, *value, *tb;
      PyErr_Fetch(&type, &value, &tb);
      const int ended = reasonframe::Imports::Call<&reasonframe::InferContextVTable::EndSubStep>(
          ctx, running ? running.get() : Py_None);
      // If ending the sub-step fails too, its own exception is the one that propagates. The
      // fetched references belong to this code and must be released.
      if (ended < 0) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
      } else {
        PyErr_Restore(type, value, tb);
      }
      return nullptr;
    }
    running = std::move(next);
    if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::EndSubStep>(ctx, running.get()) < 0)
      return nullptr;
    // Nothing can be looked up on an empty set, so the remaining trailers are skipped and the
    // empty set is the result.
    if (PySet_GET_SIZE(running.get()) == 0) break;
  }
  return running ? running.release() : Py_NewRef(Py_None);
}

// Calls f(single, its defined scope name) for each resolved single of
// `items`; false as soon as one call fails.
template <class F>
bool ForEachDefined(PyObject* items, F f) {
  return kit::ForEach(items, [&](PyObject* s) {
    // The callback shares the convention of this loop: false means that an exception is set, not
    // that the item was merely passed over.
    if (!kit::ExpectType(s, gNamefacts.singleResolvedInfo.type, "CSingleResolvedInfo")) return false;
    auto* single = reinterpret_cast<Single*>(s);
    Ref defined =
        Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
    return defined && f(single, defined.get());
  });
}

// Rule 5: a def-line pseudo name resolves to the def-line scopes of what
// its plain name denotes.
PyObject* DefLineScopes(Self* self, PyObject* part, Term* whole, PyObject* ctx) {
  // Resolves the plain name as a term of its own in the same scope, then turns each definition
  // found into a new single whose info bytes are the def-line prefix followed by the defined scope
  // name.
  auto* ops = gNamefacts.ScopeNameOps();
  Ref plain =
      Ref::steal(namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::ExtractPlainNameFromDefLineName>(ops, part));
  Ref term = plain ? Ref::steal(ExprIn(whole, plain.get())) : Ref();
  Ref found = term ? Ref::steal(ResolveTerm(self, term.get(), ctx)) : Ref();
  Ref result = found ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!result) return nullptr;
  const bool ok = ForEachDefined(found.get(), [&](Single* single, PyObject* defined) {
    const int module = namefacts::IsTopLevelModuleScope(defined);
    // A module has no def line, so finding one here counts as a failed check.
    if (module < 0 || module == -2 || !kit::Check(!module)) return false;
    Ref head = Ref::steal(textkit::gApi.AsUtf8(*NF().kDefLineScopePrefix, nullptr));
    Ref tail = head ? Ref::steal(textkit::gApi.AsUtf8(defined, nullptr)) : Ref();
    if (!tail) return false;
    // PyBytes_Concat consumes the reference in `joined` and sets it to null on failure. That is
    // why `head` gives up its ownership first and one null test afterwards is enough.
    PyObject* joined = head.release();
    PyBytes_Concat(&joined, tail.get());
    Ref ibytes = Ref::steal(joined);
    if (!ibytes) return false;
    // Location and condition come from the single that was found, while the scope name is that of
    // the whole expression.
    Ref made = Ref::steal(reinterpret_cast<PyObject*>(
        NF().SingleResolvedInfo(ibytes.get(), single->loc, whole->scope_name, single->conditional, nullptr)));
    return made && PySet_Add(result.get(), made.get()) == 0;
  });
  return ok ? result.release() : nullptr;
}

// A set filled with the values of the text's parse tree.
PyObject* ValuesOfText(Self* self, PyObject* text, Term* whole, PyObject* ctx) {
  // Created before parsing so that unparsable text can return it empty. A null node is an error; a
  // None node means that the text did not parse.
  Ref result = Ref::steal(PySet_New(nullptr));
  Ref node = result ? Ref::steal(ParseText(text)) : Ref();
  if (!node) return nullptr;
  if (node.get() == Py_None) {
    // A generator expression whose parentheses were taken off parses in
    // parentheses of its own.
    const int bare = NF().HoldsForKeyword(text);
    if (bare < 0) return nullptr;
    if (bare) {
      // For example `x for x in y` is parsed a second time as `(x for x in y)`.
      Ref wrapped = Ref::steal(PyUnicode_FromFormat("(%U)", text));
      node = wrapped ? Ref::steal(ParseText(wrapped.get())) : Ref();
      if (!node) return nullptr;
    }
  }
  // Reached with None when the text is not a bare generator or when the wrapped text did not parse
  // either.
  if (node.get() == Py_None) return result.release();
  // The values are added to `result` in place; the returned object is used only to detect failure.
  Ref added = Ref::steal(Table(self)->AddResolvedsForNode(self, result.get(), node.get(), whole->scope, ctx));
  return added ? result.release() : nullptr;
}

PyObject* Literal(Self* self, PyObject* cls_name, PyObject* part, Term* whole, PyObject* ctx) {
  // The field's type is checked before it is used for the call; a mismatch ends the method.
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "_AddResolvedsForLiteral"))
    return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  Ref added = Ref::steal(constfold::Imports::AddResolvedsForLiteral(self->_fLiteralSupport, result.get(), cls_name,
                                                                    part, whole->scope, ctx));
  return added ? result.release() : nullptr;
}

// Rule 8 for the whole expression with an indexed leaf: the class and def
// singles whose defined scope's leaf is the part.
PyObject* IndexedDefinitions(Self* self, PyObject* part, PyObject* name_term, PyObject* ctx) {
  // The lookup uses the name without its suffixes, so it can also find definitions with another
  // index. The filter below keeps those whose leaf equals the full, indexed part.
  Ref split = Ref::steal(NF().SplitScopeNameFromSuffixes(part));
  Ref base = split ? Ref::steal(PySequence_GetItem(split.get(), 0)) : Ref();
  if (!base) return nullptr;
  const bool dotted = PyUnicode_GET_LENGTH(part) > 0 && PyUnicode_READ_CHAR(part, 0) == '.';
  // A leading dot is removed for the comparison, so a part `.f` is compared as `f`.
  Ref leaf = Ref::steal(dotted ? PyUnicode_Substring(part, 1, PyUnicode_GET_LENGTH(part)) : Py_NewRef(part));
  Term* named = AsTerm(name_term);
  Ref base_term = leaf ? Ref::steal(reinterpret_cast<PyObject*>(
                             NF().FullyScopedName(named->loc, named->scope_name, base.get(), nullptr)))
                       : Ref();
  if (!base_term) return nullptr;
  const LookupArgs lookup_opt{1, {ctx, false, true, false}};
  Ref results = Ref::steal(Table(self)->LookupName(self, base_term.get(), &lookup_opt));
  if (!results) return nullptr;
  const IterFromLookupArgs iter_opt{2, {gTables.classOrDefInfoOnly, ctx, true}};
  Ref iter = Ref::steal(Table(self)->SingleIterFromLookupResults(self, results.get(), &iter_opt));
  Ref kept = iter ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!kept) return nullptr;
  const bool walked = ForEachDefined(iter.get(), [&](Single* single, PyObject* defined) {
    Ref defined_leaf = Ref::steal(NF().LeafScopeName(defined));
    const int same = defined_leaf ? PyObject_RichCompareBool(defined_leaf.get(), leaf.get(), Py_EQ) : -1;
    // Three outcomes: 0 skips the single and goes on, 1 adds it to the set, and -1 stops the walk
    // with the comparison's exception.
    return same == 0 || (same == 1 && PySet_Add(kept.get(), reinterpret_cast<PyObject*>(single)) == 0);
  });
  Ref done = kit::CallMethod<"Done">(iter.get());
  if (!walked || !done) return nullptr;
  if (!FieldOf(self->_fTypingSupportImpl, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "RemoveRedundantSingles"))
    return nullptr;
  // Works on `kept` itself, which is why `kept` is returned and the call's own result serves only
  // as a success flag.
  Ref thinned = Ref::steal(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::RemoveRedundantSingles>(
      self->_fTypingSupportImpl, kept.get()));
  return thinned ? kept.release() : nullptr;
}

// Rule 8: a named part.
PyObject* NamedPart(Self* self, PyObject* part, Term* whole, PyObject* ctx) {
  // The part becomes a term in the whole expression's location and scope, whichever route below
  // resolves it.
  Ref name_term =
      Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(whole->loc, whole->scope_name, part, nullptr)));
  if (!name_term) return nullptr;
  const int inst = NF().IsInstanceScope(part);
  if (inst < 0 || inst == -2) return nullptr;
  if (inst) return Table(self)->ResolveInstanceName(self, name_term.get(), ctx);
  // Guards against endless recursion. For a whole name `a.b(c)` the part `a` is shorter, 1 against
  // 6, and can be resolved as a smaller term. A part as long as the whole name would lead straight
  // back here, so it goes on to a direct lookup.
  if (PyUnicode_GET_LENGTH(part) < PyUnicode_GET_LENGTH(whole->name)) return ResolveTerm(self, name_term.get(), ctx);
  Ref has_index_fn = kit::ImportedAttr<"namefacts", "LeafScopeNameHasIndex">(gModule);
  Ref has_index = has_index_fn ? Ref::steal(PyObject_CallOneArg(has_index_fn.get(), part)) : Ref();
  const int indexed = has_index ? PyObject_IsTrue(has_index.get()) : -1;
  if (indexed < 0) return nullptr;
  // An indexed leaf names one particular definition, so the ordinary lookup by name is replaced by
  // the filtered one.
  if (indexed) return IndexedDefinitions(self, part, name_term.get(), ctx);
  return Table(self)->ResolveUsingLookupName(self, name_term.get(), ctx);
}

}  // namespace

// Returns the given object itself when there is nothing to unwrap or pop. ResolveImpl compares
// pointers to see whether the term changed, so an equal copy would send it round again.
PyObject* UnwrapTermAndPopPrefixes(Self* self, PyObject* term) {
  if (!IsTerm(term)) return nullptr;
  Ref current = Ref::borrow(term);
  // One enclosing pair of parentheses is removed per pass, so `((a))` takes two passes and a third
  // one ends the loop.
  for (;;) {
    PyObject* name = AsTerm(current.get())->name;
    if (!kit::ExpectType(name, &PyUnicode_Type, false)) return nullptr;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (n == 0 || PyUnicode_READ_CHAR(name, 0) != '(') break;
    // The search starts behind the opening parenthesis, so the first unnested `)` is the one that
    // matches it.
    const namefacts::FindOptions from_second{1, {1, 0, 0}};
    const Py_ssize_t close = NF().NonNestedFind(name, kit::Interned<")">(), &from_second);
    if (close < -1 || (close == -1 && PyErr_Occurred())) return nullptr;
    // The pair must enclose the whole name. `(a)` closes at 2, its last index, but `(a)(b)` closes
    // at 2 of 5 and is left alone, since removing the outer characters would break it. Not found,
    // -1, ends the loop here as well.
    if (close != n - 1) break;
    const int tuple = NF().IsTupleLiteral(name);
    if (tuple < 0 || tuple == -2) return nullptr;
    // The parentheses of a tuple literal are part of its meaning and must stay.
    if (tuple) break;
    Ref inner = Ref::steal(PyUnicode_Substring(name, 1, n - 1));
    Ref stripped = inner ? kit::CallMethod<"strip">(inner.get()) : Ref();
    if (!stripped) return nullptr;
    // Blank content is not unwrapped, because an empty name would stand for something else.
    if (PyUnicode_GET_LENGTH(stripped.get()) == 0) break;
    Term* t = AsTerm(current.get());
    current =
        Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(t->loc, t->scope_name, stripped.get(), nullptr)));
    if (!current) return nullptr;
  }
  Term* t = AsTerm(current.get());
  const std::string_view text = Utf8(t->name);
  if (PyErr_Occurred()) return nullptr;
  // A leading colon marks a name that carries info bytes. Argument terms are excluded, as they are
  // resolved under their own name later.
  if (text.size() > 2 && text[0] == ':' && text[1] != static_cast<char>(*NF().kArgKind)) {
    Ref ibytes = Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    // Without options the prefixes are popped, no condition is passed in, and location and scope
    // name start out as the term's own.
    Ref made = ibytes
                   ? Ref::steal(Table(self)->OwnSingleResolvedInfo(self, ibytes.get(), t->loc, t->scope_name, nullptr))
                   : Ref();
    if (!made || !kit::ExpectType(made.get(), gNamefacts.singleResolvedInfo.type, "CSingleResolvedInfo"))
      return nullptr;
    auto* single = reinterpret_cast<Single*>(made.get());
    // The new term is built from location, scope name and name alone, so a condition popped from
    // the prefixes would be lost. The check rules that out.
    if (!kit::Check(single->conditional == Py_None)) return nullptr;
    Ref name = Ref::steal(textkit::gApi.AsStr(single->ibytes, nullptr));
    if (!name) return nullptr;
    // Info bytes without prefixes or suffix leave the term as it is.
    const int same_name = PyObject_RichCompareBool(name.get(), t->name, Py_EQ);
    const int same_scope = same_name == 1 ? PyObject_RichCompareBool(single->scope_name, t->scope_name, Py_EQ) : 0;
    if (same_name < 0 || same_scope < 0) return nullptr;
    // Locations are compared by identity, names and scope names by equality. If all three match,
    // the existing term is returned to keep the pointer test in ResolveImpl working.
    if (same_scope && single->loc == t->loc) return current.release();
    return reinterpret_cast<PyObject*>(NF().FullyScopedName(single->loc, single->scope_name, name.get(), nullptr));
  }
  return current.release();
}

// Handles the module itself, then terms that unwrapping changes, then the names that CutName
// answers, and walks the parts only for what is left.
PyObject* ResolveImpl(Self* self, PyObject* term, PyObject* ctx_obj) {
  if (!IsTerm(term)) return nullptr;
  Term* t = AsTerm(term);
  if (kit::gAssertions && (t->loc == Py_None || t->name == Py_None)) {
    PyErr_SetObject(PyExc_AssertionError, term);
    return nullptr;
  }
  Ctx* ctx = RequireContext(ctx_obj, "Log");
  if (!ctx) return nullptr;
  ++self->_fResolveImplCount;
  if (!Log(ctx, "_ResolveImpl(%r) called", {term})) return nullptr;
  // Done ahead of the early returns below, so the scope is noted even for a module or a redirected
  // term.
  if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::AddScopeToScopesSeen>(ctx, t->scope) < 0)
    return nullptr;
  if (!kit::ExpectType(t->name, &PyUnicode_Type, false)) return nullptr;
  const int module_scope = namefacts::IsTopLevelModuleScope(t->scope_name);
  if (module_scope < 0 || module_scope == -2) return nullptr;
  // An empty name at module level denotes the module, so one single for its location is the whole
  // answer.
  if (module_scope && PyUnicode_GET_LENGTH(t->name) == 0) {
    if (!kit::ExpectType(t->scope, gNamefacts.scope.type, "CScope")) return nullptr;
    return SetOf(NF().CreateSingleResolvedForModule(AsScope(t->scope)->loc));
  }
  Ref unwrapped = Ref::steal(Table(self)->UnwrapTermAndPopPrefixes(self, term));
  if (!unwrapped) return nullptr;
  // A changed term is resolved as a term in its own right instead of being walked under the old
  // one.
  if (unwrapped.get() != term) return ResolveTerm(self, unwrapped.get(), ctx_obj);
  Ref parts, answer;
  if (!CutName(self, term, ctx, parts, answer)) return nullptr;
  // An answer from the cut is returned as it is, without the walk and without the expansion below.
  if (answer) return answer.release();
  Ref running = Ref::steal(Walk(self, term, ctx, parts.get()));
  if (!running) return nullptr;
  if (running.get() != Py_None) {
    // The expansion is applied to the running set, which is itself returned; the call's result is
    // checked for failure only.
    Ref expanded = Ref::steal(Table(self)->ExpandBaseStrInResolved(self, running.get(), ctx_obj, nullptr));
    if (!expanded) return nullptr;
  } else {
    // Callers get a set even when there were no parts to walk.
    running = Ref::steal(PySet_New(nullptr));
    if (!running) return nullptr;
  }
  if (!Log(ctx, " Returning %r from _ResolveImpl(%r)", {running.get(), term})) return nullptr;
  return running.release();
}

// The tests run from the most specific form to the general one, and a named part comes last.
// Reordering them changes meaning: the typing symbol also looks like a tuple, and the later tests
// read the first character, which needs the empty part handled before them.
PyObject* ResolveInitialPart(Self* self, PyObject* part, PyObject* ctx_obj) {
  Ctx* ctx = RequireContext(ctx_obj, "fWholeExpr");
  if (!ctx || !kit::ExpectType(part, &PyUnicode_Type, false)) return nullptr;
  Term* whole = WholeExpr(ctx);
  if (!whole || !Log(ctx, "_ResolveInitialPart %r in %r:%r", {part, whole->loc, whole->scope_name})) return nullptr;
  const std::string_view text = Utf8(part);
  if (PyErr_Occurred()) return nullptr;

  // The symbol stands for the typing module only when trailers follow it:
  // a whole expression `( )` is the empty tuple its cut wrote as `()`.
  const int typing = PyObject_RichCompareBool(part, *NF().kTypingModuleSymbolStr, Py_EQ);
  // The part differs from the whole name when something follows it. If the whole name is just the
  // symbol, this is 0 and the part goes on as a tuple; `( )` also differs from `()`, which is why
  // blank parentheses are tested separately.
  const int whole_name = typing == 1 ? PyObject_RichCompareBool(part, whole->name, Py_NE) : 0;
  if (typing < 0 || whole_name < 0) return nullptr;
  const bool empty_tuple = whole_name && IsEmptyParens(Utf8(whole->name));
  if (PyErr_Occurred()) return nullptr;
  if (whole_name && !empty_tuple) {
    Ref loc = Ref::steal(TypingLoc(self));
    return loc ? SetOf(ModuleSingle(loc.get())) : nullptr;
  }
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    // Parentheses that do not form a tuple merely group an expression, so their content is
    // evaluated through the parser.
    const int tuple = NF().IsTupleLiteral(part);
    if (tuple < 0 || tuple == -2) return nullptr;
    if (!tuple) return ValuesOfText(self, part, whole, ctx_obj);
    Ref cls_name = Ref::steal(PyUnicode_FromString("tuple"));
    return cls_name ? Literal(self, cls_name.get(), part, whole, ctx_obj) : nullptr;
  }
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport", "_ClassNameForLiteral"))
    return nullptr;
  Ref cls_name = Ref::steal(constfold::Imports::ClassNameForLiteral(self->_fLiteralSupport, part));
  if (!cls_name) return nullptr;
  // None means that the part is not a literal, and the remaining tests apply.
  if (cls_name.get() != Py_None) return Literal(self, cls_name.get(), part, whole, ctx_obj);

  auto* ops = gNamefacts.ScopeNameOps();
  const int def_line = namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::IsDefLinePseudoName>(ops, part);
  if (def_line < 0 || def_line == -2) return nullptr;
  if (def_line) return DefLineScopes(self, part, whole, ctx_obj);
  if (text.empty()) {
    const int module_scope = namefacts::IsTopLevelModuleScope(whole->scope_name);
    if (module_scope < 0 || module_scope == -2) return nullptr;
    // An empty part is the module at module level; within another scope it denotes nothing.
    return module_scope ? SetOf(ModuleSingle(whole->loc)) : PySet_New(nullptr);
  }
  int one_name = 0;
  // A part with a leading dot is first tried with the flag set and, if that says no, without it.
  // An error from the first try is nonzero, so it skips the second and is caught below.
  if (text[0] == '.') one_name = NF().IsSingleNameWithSuffixes(part, 1);
  if (one_name == 0) one_name = NF().IsSingleNameWithSuffixes(part, 0);
  if (one_name < 0 || one_name == -2) return nullptr;
  if (!one_name && !IsArgTerm(text)) {
    // Such text cannot begin an expression, so it gives the empty set without a parse.
    if (text[0] == '.' || text[0] == ':') return PySet_New(nullptr);
    // What remains is an expression that is neither a name nor a literal, and its values come from
    // its parse tree.
    return ValuesOfText(self, part, whole, ctx_obj);
  }
  return NamedPart(self, part, whole, ctx_obj);
}

}  // namespace deducer::engine
