// The instance-scope records an attribute of an instance is searched in:
// the class's own, then its bases' in the details store's order, cached per
// (file, instance scope) with a recursion guard; whether a class and all its
// bases resolve; and the engine's front to the scope iterator.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

using RF = reasonframe::Imports;

const namefacts::Api& NF() { return gNamefacts.api; }

reasonframe::ContextAwareCacheObject* ListCache(Self* self, const char* op) {
  // The field's type is checked before the cast, with op naming the operation for the error. The
  // pointer returned is borrowed from the engine.
  if (!FieldOf(self->_fInstanceScopeListCache, gReasonframe.contextAwareCache.type, "CContextAwareCache", op))
    return nullptr;
  return reinterpret_cast<reasonframe::ContextAwareCacheObject*>(self->_fInstanceScopeListCache);
}

// The instance-scope record of the class that `details` describe (None when
// it has none).
PyObject* InstanceRecordOf(Self* self, PyObject* details, PyObject* ctx) {
  // Each step runs only if the one before succeeded, so a failure anywhere leaves inst_name empty
  // and the single test below covers the whole chain.
  Ref primary = kit::Attr<"fPrimarySingle">(details);
  Ref loc = primary ? kit::Attr<"loc">(primary.get()) : Ref();
  Ref cls_name = loc ? kit::Attr<"fDefinedScopeName">(details) : Ref();
  Ref inst_name = cls_name ? Ref::steal(NF().GetInstanceNameForClass(cls_name.get())) : Ref();
  if (!inst_name) return nullptr;
  const GetNestFactsArgs opt{1, {ctx, false}};
  return Table(self)->GetNestFacts(self, loc.get(), inst_name.get(), &opt);
}

// The class details of the first class a resolved set yields, or None.
PyObject* DetailsOfFirstClass(Self* self, PyObject* resolved, PyObject* ctx) {
  Ref first;
  // The callback returns false to stop the walk, both on finding a class and on an error. A
  // stopped walk therefore counts as a failure only when first is still empty.
  const bool walked = kit::ForEach(resolved, [&](PyObject* s) {
    Ref is_class = kit::CallMethod<"IsClass">(s);
    const int truth = is_class ? PyObject_IsTrue(is_class.get()) : -1;
    if (truth == 1) first = Ref::borrow(s);
    return truth == 0;
  });
  if (!walked && !first) return nullptr;
  if (!first) Py_RETURN_NONE;
  Ref scope = kit::CallMethod<"GetDefinedScope">(first.get());
  return scope ? AskDetailsStore(self, "GetClassDetails", scope.get(), ctx) : nullptr;
}

// The incompleteness message of a list built out of time or before the
// scans it needs (None for another reason).
PyObject* IncompleteMessage(Ctx* sub, PyObject* leaf_scope_name) {
  // The reason codes are read as attributes of the context object, and the reason recorded in it
  // is compared with them by equality.
  Ref out_of_time = kit::Attr<"kOutOfTime">(reinterpret_cast<PyObject*>(sub));
  Ref cannot_scan = out_of_time ? kit::Attr<"kCannotScan">(reinterpret_cast<PyObject*>(sub)) : Ref();
  if (!cannot_scan) return nullptr;
  PyObject* reason = sub->fReasonIncomplete;
  const int late = PyObject_RichCompareBool(reason, out_of_time.get(), Py_EQ);
  if (late < 0) return nullptr;
  if (late) return PyUnicode_FromFormat("  info_list for %U is incomplete because time ran out", leaf_scope_name);
  const int unscanned = PyObject_RichCompareBool(reason, cannot_scan.get(), Py_EQ);
  // For a reason other than these two the result is None, which the caller takes as nothing to
  // report; null is kept for errors.
  if (unscanned <= 0) return unscanned < 0 ? nullptr : Py_NewRef(Py_None);
  Ref text = Ref::steal(PyUnicode_FromFormat(
      "  info_list for %U is incomplete cannot scan and the following need to be scanned", leaf_scope_name));
  if (!text) return nullptr;
  // With no record of what needs scanning, the heading line is the whole message.
  if (sub->fNeedsScan == Py_None) return text.release();
  const bool listed = kit::ForEach(sub->fNeedsScan, [&](PyObject* entry) {
    // The new string is built from the old one before text is replaced, because text is one of its
    // arguments. If formatting fails, text becomes null and the walk stops.
    Ref line = Ref::steal(PyUnicode_FromFormat("%U\n    %R", text.get(), entry));
    text = std::move(line);
    return static_cast<bool>(text);
  });
  return listed ? text.release() : nullptr;
}

// Writes the message through the engine's logger when it logs (a logger of
// None writes nothing), and to standard output with assertions on.
bool ReportIncomplete(Self* self, PyObject* message) {
  if (self->fLog != Py_None && PyObject_TypeCheck(self->fLog, gQuickpath.logger.type)) {
    auto* logger = reinterpret_cast<quickpath::LoggerObject*>(self->fLog);
    // The level is asked first so that the logger is called only when it is enabled; a negative
    // answer is an error and ends the report.
    const int on = quickpath::Imports::Call<&quickpath::LoggerVTable::IsEnabled>(logger, 1);
    if (on < 0) return false;
    if (on) {
      Ref logged = Ref::steal(PyObject_CallOneArg(self->fLog, message));
      if (!logged) return false;
    }
  }
  // With assertions off, the result is true whether or not anything was logged. A failed print
  // counts as an error for the caller.
  return !kit::gAssertions || PrintLine(message);
}

// Each record's merged keys become scopes the list depends on.
bool AddMergedScopes(PyObject* info_list, Ctx* sub) {
  return kit::ForEach(info_list, [&](PyObject* rec) {
    // The list may hold None, for a class without an instance record or a base without details;
    // such entries add no scopes.
    if (rec == Py_None) return true;
    // The type is checked before the cast, since merged_keys is read straight from the object's
    // memory. Subclasses are accepted.
    if (!kit::ExpectType(rec, gNestfacts.nestFacts.type, false, kit::Match::Subclass)) return false;
    return kit::ForEach(reinterpret_cast<nestfacts::NestFactsObject*>(rec)->merged_keys, [&](PyObject* k) {
      auto* key = reinterpret_cast<nestfacts::NestFactsKeyObject*>(k);
      // The pairs go into a set, so a scope merged into several records is kept once.
      Ref pair = Ref::steal(PyTuple_Pack(2, key->for_loc, key->for_scope));
      return pair && PySet_Add(sub->fScopesSeen, pair.get()) == 0;
    });
  });
}

// The lines written with assertions on about a list that came out
// incomplete (for a reason other than a missing star import) or empty.
bool ReportReturned(Ctx* sub, PyObject* leaf_scope_name, PyObject* info_list) {
  if (!kit::gAssertions) return true;
  // When the reason is a missing star import, control goes on to the empty-list check below, so
  // such a list can still be reported as empty.
  if (sub->fIncomplete) {
    Ref star = kit::Attr<"kMissingImportStar">(reinterpret_cast<PyObject*>(sub));
    const int is_star = star ? PyObject_RichCompareBool(sub->fReasonIncomplete, star.get(), Py_EQ) : -1;
    if (is_star < 0) return false;
    if (!is_star) {
      Ref first = Ref::steal(PyUnicode_FromFormat("  Returned info_list for %U is incomplete %S", leaf_scope_name,
                                                  sub->fReasonIncomplete));
      Ref second = first ? Ref::steal(PyUnicode_FromFormat("    needs_scan_dict: %S", sub->fNeedsScan)) : Ref();
      return second && PrintLine(first.get()) && PrintLine(second.get());
    }
  }
  if (PyList_GET_SIZE(info_list) != 0) return true;
  Ref line = Ref::steal(PyUnicode_FromFormat("  Empty info list for %U", leaf_scope_name));
  return line && PrintLine(line.get());
}

}  // namespace

PyObject* AskDetailsStore(Self* self, const char* question, PyObject* x, PyObject* ctx) {
  // Without a details store this raises a Python error naming the question, so callers see null
  // and not None, which they read as "no such class".
  if (self->_fDetailsStore == Py_None) {
    kit::NoneHasNo(question);
    return nullptr;
  }
  return PyObject_CallMethod(self->_fDetailsStore, question, "OO", x, ctx);
}

// Returns the cached list if there is one, or builds it in a sub-context and stores it. The result
// is a list, possibly empty, or None when this same list is already being worked out further up.
PyObject* GetInstanceScopeList(DeducerObject* base, PyObject* leaf_loc, PyObject* leaf_scope_name,
                               PyObject* fallback_leaf_loc, PyObject* ctx_obj) {
  Self* self = Engine(base);
  Ctx* ctx = RequireContext(ctx_obj, "fIgnoreCache");
  if (!ctx) return nullptr;
  // The term made from file and scope name is the cache key, the recursion key and the expression
  // set on the sub-context, so all three agree on what is being computed.
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedForScopeName(leaf_loc, leaf_scope_name)));
  if (!term) return nullptr;
  // Ignoring the cache skips only this read; the list built below is stored all the same.
  if (!ctx->fIgnoreCache) {
    auto* cache = ListCache(self, "FindCachedResult");
    if (!cache) return nullptr;
    Ref cached = Ref::steal(RF::FindCachedResult(cache, term.get(), ctx_obj));
    if (!cached) return nullptr;
    // None means nothing usable was cached. An empty list is a real cached answer and is returned
    // as such.
    if (cached.get() != Py_None) return cached.release();
  }
  // This test must come before the build, because working out a class's bases can lead back to the
  // same class. On recursion the caller's context is marked incomplete and None is returned with
  // nothing stored, so the cut-off answer does not enter the cache from here.
  const int recursive =
      reasonframe::Imports::Call<&reasonframe::InferContextVTable::IsolatedIgnoringTermLookedFor>(ctx, term.get());
  if (recursive < 0) return nullptr;
  if (recursive) {
    if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::MarkIncompleteForRecursiveInference>(
            ctx, term.get()) < 0)
      return nullptr;
    Py_RETURN_NONE;
  }
  // The build gets its own context, so that the incompleteness and the scopes seen which are
  // stored with the list belong to this list and not to the caller's wider work.
  Ref sub_obj = Ref::steal(reinterpret_cast<PyObject*>(RF::SubContext(ctx, true)));
  if (!sub_obj) return nullptr;
  Ctx* sub = AsContext(sub_obj.get());
  if (RF::SetWholeExpr(sub, term.get(), true) < 0) return nullptr;
  // The call goes through the function table, and its result is checked to be a list because the
  // size is later read with an unchecked macro.
  Ref info_list = Ref::steal(
      Table(self)->BuildInstanceScopeList(self, leaf_loc, leaf_scope_name, fallback_leaf_loc, sub_obj.get()));
  if (!info_list || !kit::ExpectType(info_list.get(), &PyList_Type, "list")) return nullptr;
  // An incomplete list is reported but still stored, along with the sub-context that records why.
  // A failure while reporting ends the call before anything is stored.
  if (sub->fIncomplete) {
    Ref message = Ref::steal(IncompleteMessage(sub, leaf_scope_name));
    if (!message || (message.get() != Py_None && !ReportIncomplete(self, message.get()))) return nullptr;
  }
  // This has to run before the store, which is handed sub; scopes added afterwards would be absent
  // from fScopesSeen when the result is stored.
  if (!AddMergedScopes(info_list.get(), sub)) return nullptr;
  auto* cache = ListCache(self, "StoreCachedResult");
  if (!cache || RF::StoreCachedResult(cache, term.get(), info_list.get(), sub) < 0) return nullptr;
  if (!ReportReturned(sub, leaf_scope_name, info_list.get())) return nullptr;
  // The sub-context is closed last, after the store and the report have both read its state.
  if (RF::Done(sub) < 0) return nullptr;
  return info_list.release();
}

// Looks for the class's details in three ways, each tried only if the one before gave None: in the
// leaf file, in the fallback file, and by resolving the name. The records are then listed from
// whichever details were found.
PyObject* BuildInstanceScopeList(Self* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* fallback_leaf_loc,
                                 PyObject* ctx) {
  if (!kit::ExpectType(leaf_scope_name, &PyUnicode_Type, "str")) return nullptr;
  const int is_inst = NF().IsInstanceScope(leaf_scope_name);
  if (is_inst < 0 || is_inst == -2) return nullptr;
  // The scope name must be an instance scope and longer than one character, so that a class name
  // remains once it is converted.
  if (!kit::Check(is_inst == 1 && PyUnicode_GET_LENGTH(leaf_scope_name) > 1)) return nullptr;
  Ref cls_name = Ref::steal(NF().GetClassForInstanceName(leaf_scope_name));
  Ref cls_scope =
      cls_name ? Ref::steal(reinterpret_cast<PyObject*>(NF().Scope(leaf_loc, cls_name.get(), nullptr))) : Ref();
  Ref details = cls_scope ? Ref::steal(AskDetailsStore(self, "GetClassDetails", cls_scope.get(), ctx)) : Ref();
  if (!details) return nullptr;
  if (details.get() == Py_None && fallback_leaf_loc != Py_None) {
    // The fallback asks GetDetails and not GetClassDetails, so the answer can describe something
    // that is not a class; that is why its type is tested below.
    Ref fallback = Ref::steal(reinterpret_cast<PyObject*>(NF().Scope(fallback_leaf_loc, cls_name.get(), nullptr)));
    details = fallback ? Ref::steal(AskDetailsStore(self, "GetDetails", fallback.get(), ctx)) : Ref();
    if (!details) return nullptr;
    // Details of something other than a class count as none.
    PyObject* d = details.get();
    if (d != Py_None && PyObject_TypeCheck(d, gReasonnotes.reasonNotes.type) &&
        !PyObject_TypeCheck(d, gReasonnotes.classDetails.type))
      details = Ref::borrow(Py_None);
  }
  // The last attempt strips the indices from the class's scope name, resolves what is left as an
  // ordinary term and takes the first class in the result. It goes back to the leaf file's scope,
  // not the fallback's.
  if (details.get() == Py_None) {
    auto* scope = reinterpret_cast<namefacts::ScopeObject*>(cls_scope.get());
    Ref plain = Ref::steal(NF().RemoveAllScopeIndicies(scope->name, nullptr));
    Ref term =
        plain ? Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedForScopeName(scope->loc, plain.get()))) : Ref();
    Ref resolved = term ? Ref::steal(ResolveTerm(self, term.get(), ctx)) : Ref();
    details = resolved ? Ref::steal(DetailsOfFirstClass(self, resolved.get(), ctx)) : Ref();
    if (!details) return nullptr;
  }
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  // A class that cannot be found gives an empty list, not None or an error, so the caller can
  // cache that outcome.
  if (details.get() == Py_None) return result.release();
  // The class's own record goes first, so its attributes are found ahead of those of its bases. It
  // is appended even when it is None.
  Ref own = Ref::steal(InstanceRecordOf(self, details.get(), ctx));
  if (!own || PyList_Append(result.get(), own.get()) < 0) return nullptr;
  Ref bases = kit::Attr<"fAllBaseDetailsList">(details.get());
  if (!bases) return nullptr;
  const bool listed = kit::ForEach(bases.get(), [&](PyObject* base_details) {
    // A base without details still takes a place as None. With bases A and B, where A has no
    // details, the list is own record, None, record of B, so item i + 1 matches base i.
    Ref rec = base_details == Py_None ? Ref::borrow(Py_None) : Ref::steal(InstanceRecordOf(self, base_details, ctx));
    return rec && PyList_Append(result.get(), rec.get()) == 0;
  });
  return listed ? result.release() : nullptr;
}

PyObject* AllBasesResolved(Self* self, PyObject* leaf_cls_resolved, PyObject* ctx) {
  Ref hold;
  ctx = ContextOrNew(self, ctx, hold);
  if (!ctx) return nullptr;
  Ref details = Ref::steal(AskDetailsStore(self, "GetClassDetails", leaf_cls_resolved, ctx));
  if (!details) return nullptr;
  // A class without details counts as not fully resolved, so the answer is False and not an error.
  if (details.get() == Py_None) Py_RETURN_FALSE;
  Ref flag = kit::Attr<"fAllBasesResolved">(details.get());
  // A missing or failing attribute gives -1, which keeps an error apart from a flag that is merely
  // false.
  const int truth = flag ? PyObject_IsTrue(flag.get()) : -1;
  if (truth < 0) return nullptr;
  return PyBool_FromLong(truth);
}

PyObject* NestFactsIter(Self* self, PyObject* leaf_loc, PyObject* leaf_scope_name, bool for_attrib,
                        const NestFactsIterArgs* opt) {
  // Arguments left out mean: do not stop at the leaf scope, include builtins, and let ContextOrNew
  // supply the context.
  const bool leaf_only = kit::OptionalOr<0>(opt, false);
  const bool include_builtins = kit::OptionalOr<1>(opt, true);
  PyObject* ctx = kit::OptionalOr<2>(opt, Py_None);
  Ref hold;
  ctx = ContextOrNew(self, ctx, hold);
  if (!ctx) return nullptr;
  // The iterator takes these values in another order than the optional arguments. Several
  // neighbouring ones are plain bools, so a swap would still compile and quietly change which
  // scopes are visited.
  return reinterpret_cast<PyObject*>(
      gReasonloops.api.NestFactsIter(leaf_loc, leaf_scope_name, reinterpret_cast<PyObject*>(self), ctx,
                                     include_builtins, for_attrib, leaf_only, false, Py_None));
}

}  // namespace deducer::engine
