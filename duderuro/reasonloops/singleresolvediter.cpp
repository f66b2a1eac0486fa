// CSingleResolvedIter: resolved-symbol records of compound info bytes or of
// name-lookup results, with typing special forms, specialised classes and
// the stub-class rewrite of function records.
#include <cstring>
#include <string_view>

#include "duderuro/reasonloops/neighbours.h"

namespace reasonloops {

// Yields resolved-symbol records from either one compound info-bytes string or a list of
// name-lookup results. An initialiser stores the shared arguments, sets up the source and looks
// for a stub class; GetNext then draws tuples from the inner CInfoBytesIter and opens the next
// lookup result whenever that runs dry. Each tuple becomes a record in GetSingleForInfoBytes,
// which may rewrite it to the stub class and specialise it. Done must come last: it finishes the
// inner iterator, clears the fields and offers the object to the pool that the factories draw
// from.
PyTypeObject* gSingleResolvedIterType = nullptr;

namespace {

using kit::Ref;
using Self = SingleResolvedIterObject;
using VT = SingleResolvedIterVTable;
// Empty until MakeSingleResolvedIter fills it, which has to happen before any instance calls an
// operation through vtab.
SingleResolvedIterVTable gVTable{};

// A bare cast with no check, so callers rule out None before they use the result.
InfoBytesIterObject* Inner(PyObject* o) { return reinterpret_cast<InfoBytesIterObject*>(o); }
namefacts::SingleResolvedInfoObject* AsSingle(PyObject* o) {
  return reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
}

// Hands the inner iterator back and forgets it.
bool DropInner(Self* self) {
  if (self->fInfoBytesIter == Py_None) return true;
  // The local reference keeps the iterator alive once the field lets go of it. The field is reset
  // before Done runs, so code called from Done cannot reach a finished iterator through self.
  Ref inner = Ref::borrow(self->fInfoBytesIter);
  kit::Assign(self->fInfoBytesIter, Py_NewRef(Py_None));
  return Succeeded(Inner(inner.get())->vtab->Done(Inner(inner.get())));
}

bool Accepts(PyObject* filter, signed char kind) {
  if (filter == Py_None) return true;
  auto* f = reinterpret_cast<namefacts::KindFilterObject*>(filter);
  // The kind is signed, so it is made unsigned before it indexes the array: a kind of -56 reads
  // entry 200, where the signed value would read before the array.
  return f->_fValidSecondCharArray[static_cast<unsigned char>(kind)] != 0;
}

// A lookup result as its three elements (borrowed): a tuple of exactly three,
// the name a CFullyScopedName or None.
bool UnpackLookupResult(PyObject* entry, PyObject*& name, PyObject*& key, PyObject*& equivs) {
  if (entry == Py_None) return kit::NotSubscriptable(entry);
  if (!kit::ExpectType(entry, &PyTuple_Type, "tuple")) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(entry);
  if (n != 3) return kit::UnpackCountError(n, 3, kit::Unpacking::Compiled);
  // The three pointers stay valid only while the tuple does, so a caller that removes the entry
  // from its list must hold a reference to it first.
  name = PyTuple_GET_ITEM(entry, 0);
  key = PyTuple_GET_ITEM(entry, 1);
  equivs = PyTuple_GET_ITEM(entry, 2);
  return kit::ConvertType(name, gNamefacts.fullyScopedName.type);
}

// Reads through the name without a check, so it must not be None.
namefacts::ScopeObject* ScopeOfName(PyObject* name) {
  return reinterpret_cast<namefacts::ScopeObject*>(reinterpret_cast<namefacts::FullyScopedNameObject*>(name)->scope);
}

bool StoreShared(Self* self, PyObject* engine, PyObject* ctx, PyObject* prefix_filter, bool transform_singles) {
  // The checks come before the first store, so a wrong argument leaves the iterator as it was. The
  // inner iterator, the class details and the lookup results are not touched here; each
  // initialiser relies on Clear or its own stores for those.
  if (!CheckEngine(engine) || !CheckContext(ctx) || !CheckKindFilter(prefix_filter)) return false;
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fCtx, Py_NewRef(ctx));
  kit::Assign(self->fPrefixFilter, Py_NewRef(prefix_filter));
  kit::Assign(self->fPendingSingleList, Py_NewRef(Py_None));
  self->fTransformSingles = transform_singles;
  kit::Assign(self->fPyiClassForMismatchTransform, Py_NewRef(Py_None));
  return true;
}

// Only drops references and does not call Done on the inner iterator, so Done has to do that
// first. The fields become None, not null, because the other operations test for None.
PyObject* Clear(Self* self) {
  kit::Assign(self->fInfoBytesIter, Py_NewRef(Py_None));
  kit::Assign(self->fSpecializedClsDetails, Py_NewRef(Py_None));
  kit::Assign(self->fPendingSingleList, Py_NewRef(Py_None));
  kit::Assign(self->fRemainingLookupResults, Py_NewRef(Py_None));
  kit::Assign(self->fEngine, Py_NewRef(Py_None));
  kit::Assign(self->fCtx, Py_NewRef(Py_None));
  kit::Assign(self->fPrefixFilter, Py_NewRef(Py_None));
  self->fTransformSingles = true;
  kit::Assign(self->fPyiClassForMismatchTransform, Py_NewRef(Py_None));
  Py_RETURN_NONE;
}

// The order matters. The inner iterator is finished while the field still refers to it, and Clear
// runs before Give because ClearedSingleResolvedIter hands out a pooled object without clearing it
// again. Clearing also keeps a waiting object from holding on to the engine and context. A second
// Done while the object is in the pool makes Give raise RuntimeError.
PyObject* Done(Self* self) {
  if (self->fInfoBytesIter != Py_None) {
    auto* inner = Inner(self->fInfoBytesIter);
    if (!Succeeded(inner->vtab->Done(inner))) return nullptr;
  }
  if (!Succeeded(self->vtab->Clear(self))) return nullptr;
  if (!gSingleResolvedPool.Give(reinterpret_cast<PyObject*>(self))) return nullptr;
  Py_RETURN_NONE;
}

// Compound bytes of None are allowed and give an iterator that ends at once. The inner iterator
// and the reset lookup results must be in place before InitClassMismatchTransform, which reads
// them to choose the bytes it examines.
PyObject* Init(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
               PyObject* ctx, PyObject* prefix_filter, bool transform_singles) {
  if (!StoreShared(self, engine, ctx, prefix_filter, transform_singles)) return nullptr;
  if (compound_ibytes != Py_None) {
    PyObject* inner = reinterpret_cast<PyObject*>(
        InfoBytesIter(compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter));
    if (!inner) return nullptr;
    // The factory's reference passes to the field, so none is added here.
    kit::Assign(self->fInfoBytesIter, inner);
    if (!Succeeded(self->vtab->InitSpecializedClsInfo(self, default_loc, default_scope, engine, ctx))) return nullptr;
  } else {
    kit::Assign(self->fInfoBytesIter, Py_NewRef(Py_None));
  }
  kit::Assign(self->fRemainingLookupResults, Py_NewRef(Py_None));
  return self->vtab->InitClassMismatchTransform(self);
}

PyObject* InitWithNameLookupResults(Self* self, PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                                    PyObject* prefix_filter, bool transform_singles) {
  if (!StoreShared(self, engine, ctx, prefix_filter, transform_singles)) return nullptr;
  // The results are copied to a list of its own because PopNextLookupResultAndGetNext deletes
  // entries as it goes, and the caller's sequence must not shrink with them.
  Ref remaining = Ref::steal(PyList_New(0));
  if (!remaining) return nullptr;
  const bool ok = kit::ForEach(lookup_results, [&](PyObject* entry) {
    if (entry == Py_None) return kit::NotSubscriptable(entry);
    Ref name = Ref::steal(PySequence_GetItem(entry, 0));
    if (!name) return false;
    // A result without a name is skipped, not refused: of three results with one name of None, two
    // are kept. A failed append ends the walk with its exception.
    return name.get() == Py_None || PyList_Append(remaining.get(), entry) == 0;
  });
  if (!ok) return nullptr;
  // No kept entry is stored as None, the form in which GetNext recognises that there is nothing
  // left to open.
  kit::Assign(self->fRemainingLookupResults,
              PyList_GET_SIZE(remaining.get()) ? remaining.release() : Py_NewRef(Py_None));
  return self->vtab->InitClassMismatchTransform(self);
}

PyObject* InitSpecializedClsInfo(Self* self, PyObject* default_loc, PyObject* default_scope_name, PyObject* engine,
                                 PyObject* ctx) {
  // Reset first, so details of the class from an earlier lookup result cannot be applied to
  // records of the next one when this call finds no specialised class.
  kit::Assign(self->fSpecializedClsDetails, Py_NewRef(Py_None));
  if (default_loc == Py_None || default_scope_name == Py_None || engine == Py_None || ctx == Py_None) Py_RETURN_NONE;
  if (!CheckEngine(engine)) return nullptr;
  Ref cls_name = Ref::steal(gNamefacts.api.GetSpecializedClassName(default_scope_name));
  if (!cls_name) return nullptr;
  // The scope name does not stand for a specialised class, so the details stay None and
  // GetSingleForInfoBytes leaves out the specialising step.
  if (cls_name.get() == Py_None) Py_RETURN_NONE;
  PyObject* store = engine::DetailsStore(engine);
  if (!store) return nullptr;
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(default_loc, cls_name.get(), nullptr)));
  if (!scope) return nullptr;
  Ref details = kit::CallMethod<"GetDetails">(store, scope.get(), ctx);
  if (!details) return nullptr;
  kit::Assign(self->fSpecializedClsDetails, details.release());
  Py_RETURN_NONE;
}

// The stub class item of `compound` when its function items outside stubs
// are to become that class: (false with an exception set on error).
bool FindStubClass(Self* self, PyObject* compound, PyObject* default_loc, PyObject* default_scope, Ref& stub_class) {
  // Walks the bytes with an iterator of its own, so the position of the one that feeds GetNext
  // does not move. The filter limits the walk to classes and functions, whatever filter self has.
  auto* it =
      InfoBytesIter(compound, default_loc, default_scope, self->fEngine, self->fCtx, gClassAndFunctionKindFilter);
  if (!it) return false;
  Ref own = Ref::steal(reinterpret_cast<PyObject*>(it));
  bool function_outside_stubs = false;
  // A lambda, so that its several early returns come together at one place below, where the
  // iterator's Done is called.
  auto walk = [&]() -> bool {
    PyObject* memo = engine::LocCache(self->fEngine);
    if (!memo) return false;
    // The loop calls out on each round, and this reference keeps the cache alive if the engine
    // replaces it meanwhile.
    const Ref keep_memo = Ref::borrow(memo);
    for (;;) {
      const int advanced = it->vtab->AdvanceToNext(it);
      if (advanced < 0) return false;
      if (advanced == 0) return true;
      const unsigned char kind = it->vtab->GetCurrentKind(it);
      // 255 alone is not proof of an error, so the exception state decides.
      if (kind == 255 && PyErr_Occurred()) return false;
      Ref where = Ref::steal(it->vtab->GetCurrentLocation(it));
      if (!where) return false;
      const int stub = memo::IsPyiLocation(memo, where.get());
      if (stub < 0) return false;
      if (kind == static_cast<unsigned char>(*gNamefacts.api.kClassKind) && stub) {
        // A later stub class replaces an earlier one, so the last one in the bytes is used.
        stub_class = Ref::steal(it->vtab->GetCurrentInfoBytes(it));
        if (!stub_class) return false;
      } else if (!stub) {
        function_outside_stubs = true;
      }
    }
  };
  if (!FinishAfter(walk(), [it] { return Succeeded(it->vtab->Done(it)); })) return false;
  // With no item outside the stubs there is no mismatch to bridge, so the class found is dropped
  // and the caller leaves the rewrite off.
  if (!function_outside_stubs) stub_class = Ref();
  return true;
}

// Picks one compound string to examine, from the inner iterator or else from the first named
// lookup result, and stores the stub class found in it. The early returns leave the field at the
// None that StoreShared set, and GetSingleForInfoBytes then skips the rewrite. With several lookup
// results, the class found through the first serves for the records of the others too.
PyObject* InitClassMismatchTransform(Self* self) {
  if (!self->fTransformSingles) Py_RETURN_NONE;
  PyObject* compound = nullptr;
  PyObject* default_loc = nullptr;
  PyObject* default_scope = nullptr;
  if (self->fInfoBytesIter != Py_None) {
    auto* inner = Inner(self->fInfoBytesIter);
    compound = inner->fCompoundInfoBytes;
    default_loc = inner->fDefaultLoc;
    default_scope = inner->fDefaultScope;
  } else if (self->fRemainingLookupResults != Py_None && PyList_GET_SIZE(self->fRemainingLookupResults) > 0) {
    const Py_ssize_t n = PyList_GET_SIZE(self->fRemainingLookupResults);
    // The loop ends as soon as compound is set, so later results are not looked at.
    for (Py_ssize_t i = 0; i < n && !compound; ++i) {
      PyObject *name, *key, *equivs;
      if (!UnpackLookupResult(PyList_GET_ITEM(self->fRemainingLookupResults, i), name, key, equivs)) return nullptr;
      if (name == Py_None) continue;
      if (!kit::ExpectType(equivs, &PyBytes_Type, "bytes")) return nullptr;
      compound = equivs;
      default_loc = ScopeOfName(name)->loc;
      default_scope = ScopeOfName(name)->name;
    }
    if (!compound) Py_RETURN_NONE;
  } else {
    Py_RETURN_NONE;
  }
  // Must come before the bytes are read below, because the PyBytes macros do not check their
  // argument.
  if (compound == Py_None) Py_RETURN_NONE;
  const namefacts::Api& nf = gNamefacts.api;
  // The rewrite turns function records into the class, so a filter that lets neither kind through
  // makes the search pointless.
  if (!Accepts(self->fPrefixFilter, *nf.kFunctionKind) && !Accepts(self->fPrefixFilter, *nf.kClassKind)) Py_RETURN_NONE;
  const std::string_view bytes(PyBytes_AS_STRING(compound), static_cast<std::size_t>(PyBytes_GET_SIZE(compound)));
  // A plain byte search that spares the walk when the text .pyi occurs nowhere. A hit only opens
  // the walk, which asks about the location of each item.
  if (bytes.find(".pyi") == std::string_view::npos) Py_RETURN_NONE;
  // These pointers were borrowed from the inner iterator or from a tuple in the list, and the walk
  // calls out to code that could release either.
  Ref hold_compound = Ref::borrow(compound), hold_loc = Ref::borrow(default_loc),
      hold_scope = Ref::borrow(default_scope);
  Ref stub_class;
  if (!FindStubClass(self, compound, default_loc, default_scope, stub_class)) return nullptr;
  if (!stub_class) Py_RETURN_NONE;
  const std::string_view cls(PyBytes_AS_STRING(stub_class.get()),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(stub_class.get())));
  // Only the part before the argument list is kept: with '(' at index 7 of a 12-byte string, bytes
  // 0 to 6 remain. Without a '(' the bytes are used whole.
  const std::size_t paren = cls.find('(');
  if (paren != std::string_view::npos) {
    stub_class = Ref::steal(PyBytes_FromStringAndSize(cls.data(), static_cast<Py_ssize_t>(paren)));
    if (!stub_class) return nullptr;
  }
  kit::Assign(self->fPyiClassForMismatchTransform, stub_class.release());
  Py_RETURN_NONE;
}

// The special form's record for a lookup result that names one, or the end
// value; null with an exception set.
PyObject* SpecialForm(Self* self, PyObject* name, bool& is_form) {
  // Tells apart two uses of the end value. With false the name is no special form and the result
  // is opened normally; with true it is one, but has no record or is filtered out, so the result
  // is finished.
  is_form = false;
  PyObject* support = engine::TypingSupport(self->fEngine);
  if (!support) return nullptr;
  Ref answer = kit::CallMethod<"IsSpecialForm">(support, name);
  if (!answer) return nullptr;
  const int yes = PyObject_IsTrue(answer.get());
  // A negative answer means the truth test itself raised, which must not pass for "not a special
  // form".
  if (yes <= 0) return yes < 0 ? nullptr : Py_NewRef(gExhaustedIterValue);
  is_form = true;
  PyObject* text = reinterpret_cast<namefacts::FullyScopedNameObject*>(name)->name;
  Ref form_name = Ref::borrow(text);
  // One leading dot is dropped before the lookup, so ".Any" is asked for as "Any"; a name without
  // one is used unchanged.
  if (PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 0 && PyUnicode_READ_CHAR(text, 0) == '.') {
    form_name = Ref::steal(PyUnicode_Substring(text, 1, PyUnicode_GET_LENGTH(text)));
    if (!form_name) return nullptr;
  }
  Ref single = kit::CallMethod<"GetSingleForSpecialFormName">(support, form_name.get(), Py_False, self->fCtx);
  if (!single) return nullptr;
  if (single.get() == Py_None) return Py_NewRef(gExhaustedIterValue);
  if (!CheckSingle(single.get())) return nullptr;
  // The filter is applied by hand because this record does not come through an inner iterator,
  // which is given the filter when it is made.
  if (!Accepts(self->fPrefixFilter, AsSingle(single.get())->kind)) return Py_NewRef(gExhaustedIterValue);
  return single.release();
}

// Takes one lookup result off the list and answers its first item. The end value here means only
// that this result gave nothing; GetNext looks at fRemainingLookupResults to decide whether to
// call again.
PyObject* PopNextLookupResultAndGetNext(Self* self) {
  PyObject* remaining = self->fRemainingLookupResults;
  if (remaining == Py_None) return Py_NewRef(gExhaustedIterValue);
  if (!kit::ExpectType(remaining, &PyList_Type, "list")) return nullptr;
  if (PyList_GET_SIZE(remaining) == 0) {
    kit::Assign(self->fRemainingLookupResults, Py_NewRef(Py_None));
    return Py_NewRef(gExhaustedIterValue);
  }
  // The list held the reference, and the deletion below would otherwise leave name, key and equivs
  // pointing into a freed tuple.
  Ref entry = Ref::borrow(PyList_GET_ITEM(remaining, 0));
  if (PySequence_DelItem(remaining, 0) < 0) return nullptr;
  // Done at once, not on the next call, so that the loop in GetNext stops after the last result.
  if (PyList_GET_SIZE(remaining) == 0) kit::Assign(self->fRemainingLookupResults, Py_NewRef(Py_None));
  PyObject *name, *key, *equivs;
  if (!UnpackLookupResult(entry.get(), name, key, equivs)) return nullptr;
  if (name != Py_None) {
    bool is_form = false;
    Ref form = Ref::steal(SpecialForm(self, name, is_form));
    // Covers failure, a finished record and a special form that gives nothing. Only a name that is
    // no special form goes on to its info bytes.
    if (!form || is_form) return form.release();
  }
  if (name == Py_None) return kit::NoneHasNo("scope"), nullptr;
  if (!kit::ConvertType(key, gNestfacts.key.type, false)) return nullptr;
  PyObject* for_loc = reinterpret_cast<nestfacts::NestFactsKeyObject*>(key)->for_loc;
  PyObject* inner = reinterpret_cast<PyObject*>(
      InfoBytesIter(equivs, for_loc, ScopeOfName(name)->name, self->fEngine, self->fCtx, self->fPrefixFilter));
  if (!inner) return nullptr;
  // The field gets one reference and own_inner keeps another, so the iterator outlives the GetNext
  // call even if the field is reset during it.
  kit::Assign(self->fInfoBytesIter, Py_NewRef(inner));
  const Ref own_inner = Ref::steal(inner);
  Ref next = Ref::steal(Inner(inner)->vtab->GetNext(Inner(inner)));
  if (!next) return nullptr;
  if (next.get() == gExhaustedIterValue) {
    // This result has no item that the filter accepts, so its iterator is returned before the next
    // result is opened.
    if (!DropInner(self)) return nullptr;
  } else {
    auto* fsn = reinterpret_cast<namefacts::FullyScopedNameObject*>(name);
    // Must run before GetNext turns the tuple answered here into a record, since
    // GetSingleForInfoBytes applies these details. A result that yields nothing does not need
    // them.
    if (!Succeeded(self->vtab->InitSpecializedClsInfo(self, fsn->loc, fsn->scope_name, self->fEngine, self->fCtx)))
      return nullptr;
  }
  return next.release();
}

// Builds the plain record first and then adjusts it in a fixed order: the rewrite to the stub
// class, the specialising, and last the prefixes within a type hint. The rewrite goes first so
// that the specialising step sees the class and not the function.
PyObject* GetSingleForInfoBytes(Self* self, PyObject* scope, PyObject* ibytes) {
  if (self->fInfoBytesIter == Py_None) return kit::NoneHasNo("_fEngine"), nullptr;
  if (!kit::ConvertType(scope, gNamefacts.scope.type, false) || !kit::ConvertType(ibytes, &PyBytes_Type, false))
    return nullptr;
  // Engine and context come from the inner iterator, so one must be set. That holds when GetNext
  // calls, because the tuple it converts was just drawn from that iterator.
  PyObject* engine = Inner(self->fInfoBytesIter)->fEngine;
  PyObject* ctx = Inner(self->fInfoBytesIter)->fCtx;
  Ref hold_engine = Ref::borrow(engine), hold_ctx = Ref::borrow(ctx);
  auto* s = reinterpret_cast<namefacts::ScopeObject*>(scope);
  Ref single = Ref::steal(engine::SingleResolvedInfoAsIs(engine, ibytes, s->loc, s->name));
  // With the transforms off, the record is answered as the engine made it. A null result passes
  // through here as well, with its exception.
  if (!single || !self->fTransformSingles) return single.release();
  if (self->fPyiClassForMismatchTransform != Py_None) {
    single = Ref::steal(self->vtab->TransformClassMismatch(self, single.get()));
    if (!single) return nullptr;
  }
  if (self->fSpecializedClsDetails != Py_None) {
    single = kit::CallMethod<"SpecializeSingle">(self->fSpecializedClsDetails, single.get());
    if (!single || !CheckSingle(single.get())) return nullptr;
    // Tested on the specialised record, since that step may have changed the kind.
    if (AsSingle(single.get())->kind == *gNamefacts.api.kTypeHintKind)
      single = Ref::steal(engine::PopPrefixesFromWithinTypeHint(engine, single.get(), ctx));
  }
  return single.release();
}

PyObject* TransformClassMismatch(Self* self, PyObject* single) {
  if (!CheckSingle(single)) return nullptr;
  // Records of other kinds are answered unchanged, with a new reference, so the caller owns the
  // result in either case.
  if (self->fPyiClassForMismatchTransform == Py_None || AsSingle(single)->kind != *gNamefacts.api.kFunctionKind)
    return Py_NewRef(single);
  return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ReplaceInfoBytes>(
      AsSingle(single), self->fPyiClassForMismatchTransform);
}

// Serves its sources in order: pending records, the inner iterator, then the remaining lookup
// results. The first two are set to None once used up, so a later call passes them by, and calling
// again after the end answers the end value again.
PyObject* GetNext(Self* self) {
  if (self->fPendingSingleList != Py_None) {
    PyObject* pending = self->fPendingSingleList;
    if (!kit::ExpectType(pending, &PyList_Type, "list")) return nullptr;
    if (PyList_GET_SIZE(pending) > 0) {
      // Held before the deletion, which drops the list's own reference; release then passes this
      // one to the caller.
      Ref first = Ref::borrow(PyList_GET_ITEM(pending, 0));
      if (PySequence_DelItem(pending, 0) < 0) return nullptr;
      if (PyList_GET_SIZE(pending) == 0) kit::Assign(self->fPendingSingleList, Py_NewRef(Py_None));
      return first.release();
    }
    kit::Assign(self->fPendingSingleList, Py_NewRef(Py_None));
  }
  Ref next = Ref::borrow(gExhaustedIterValue);
  if (self->fInfoBytesIter != Py_None) {
    // DropInner resets the field, so a local reference keeps the iterator alive across both calls.
    const Ref inner = Ref::borrow(self->fInfoBytesIter);
    next = Ref::steal(Inner(inner.get())->vtab->GetNext(Inner(inner.get())));
    if (!next) return nullptr;
    if (next.get() == gExhaustedIterValue && !DropInner(self)) return nullptr;
  }
  // One result may give nothing, so the loop goes on until something turns up. If the first of
  // three is a filtered special form, the second has no accepted item and the third yields a
  // tuple, it runs three times.
  while (next.get() == gExhaustedIterValue && self->fRemainingLookupResults != Py_None) {
    next = Ref::steal(self->vtab->PopNextLookupResultAndGetNext(self));
    if (!next) return nullptr;
    // A special form arrives as a finished record and skips the steps below, which expect a tuple.
    if (PyObject_TypeCheck(next.get(), gNamefacts.singleResolvedInfo.type)) return next.release();
  }
  if (next.get() == gExhaustedIterValue) return next.release();
  PyObject* parts[3];
  // The parts are location, scope name and info bytes. They are borrowed from the tuple, which
  // next keeps alive until the record is made.
  if (!kit::UnpackTuple(next.get(), parts) || !kit::ExpectType(parts[2], &PyBytes_Type, "bytes")) return nullptr;
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(parts[0], parts[1], nullptr)));
  if (!scope) return nullptr;
  return self->vtab->GetSingleForInfoBytes(self, scope.get(), parts[2]);
}

using Policy = kit::ByClass<&gSingleResolvedIterType>;
using InitOp = kit::Op<"_Init", &VT::Init, Init, "compound_ibytes", "default_loc", "default_scope", "engine", "ctx",
                       "prefix_filter", "transform_singles=True">;
using InitLookupOp = kit::Op<"_InitWithNameLookupResults", &VT::InitWithNameLookupResults, InitWithNameLookupResults,
                             "lookup_results", "engine", "ctx", "prefix_filter", "transform_singles=True">;
// EngineParam counts from zero: index 2 is engine, after default_loc and default_scope_name.
// Reordering the parameters means changing this index.
struct InitSpecializedOp : kit::Op<"_InitSpecializedClsInfo", &VT::InitSpecializedClsInfo, InitSpecializedClsInfo,
                                   "default_loc", "default_scope_name", "engine", "ctx">,
                           EngineParam<2> {};
struct GetSingleOp
    : kit::Op<"_GetSingleForInfoBytes", &VT::GetSingleForInfoBytes, GetSingleForInfoBytes, "scope", "ibytes"> {
  // The index into vals follows the order of the names given to Op, so both have to change
  // together.
  static bool CheckArgs(PyObject* const* vals, const kit::CallSignature& sig) {
    return kit::ArgType(vals[0], gNamefacts.scope.type, sig.names[0].c_str(), true, kit::Match::Subclass) &&
           kit::ArgType(vals[1], &PyBytes_Type, sig.names[1].c_str(), true);
  }
};
struct TransformOp : kit::Op<"_TransformClassMismatch", &VT::TransformClassMismatch, TransformClassMismatch, "single"> {
  static bool CheckArgs(PyObject* const* vals, const kit::CallSignature& sig) {
    return kit::ArgType(vals[0], gNamefacts.singleResolvedInfo.type, sig.names[0].c_str(), true, kit::Match::Subclass);
  }
};
using Ops = kit::Operations<
    Policy, kit::Op<"Done", &VT::Done, Done>, kit::Op<"_Clear", &VT::Clear, Clear>, InitOp, InitLookupOp,
    InitSpecializedOp,
    kit::Op<"_InitClassMismatchTransform", &VT::InitClassMismatchTransform, InitClassMismatchTransform>,
    kit::Op<"_PopNextLookupResultAndGetNext", &VT::PopNextLookupResultAndGetNext, PopNextLookupResultAndGetNext>,
    kit::Op<"GetNext", &VT::GetNext, GetNext>, GetSingleOp, TransformOp>;

// For the fields that hold objects. The bool fTransformSingles takes kReadOnly alone, since it has
// no object to visit.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using FieldsT = kit::Fields<Self, kit::Field<"_fInfoBytesIter", &Self::fInfoBytesIter, kRead>,
                            kit::Field<"_fSpecializedClsDetails", &Self::fSpecializedClsDetails, kRead>,
                            kit::Field<"_fPendingSingleList", &Self::fPendingSingleList, kRead>,
                            kit::Field<"_fRemainingLookupResults", &Self::fRemainingLookupResults, kRead>,
                            kit::Field<"_fEngine", &Self::fEngine, kRead>, kit::Field<"_fCtx", &Self::fCtx, kRead>,
                            kit::Field<"_fPrefixFilter", &Self::fPrefixFilter, kRead>,
                            kit::Field<"_fTransformSingles", &Self::fTransformSingles, kit::kReadOnly>,
                            kit::Field<"_fPyiClassForMismatchTransform", &Self::fPyiClassForMismatchTransform, kRead>>;
using Cls = kit::Class<Self, FieldsT>;

// A filter left out becomes None, which Accepts takes as letting every kind through, and the
// transforms are on. The result follows the rule for __init__: 0 on success, -1 with an exception
// set.
int PyInit(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope, PyObject* engine,
           PyObject* ctx, kit::Opt<PyObject*> prefix_filter) {
  if (!Succeeded(self->vtab->Init(self, compound_ibytes, default_loc, default_scope, engine, ctx,
                                  prefix_filter.or_(Py_None), true)))
    return -1;
  return 0;
}

PyMethodDef kExtra[] = {NextDef<Self>()};

}  // namespace

bool MakeSingleResolvedIter(PyObject* m) {
  // Filled before Make receives the address of the table. The global type pointer is set last, so
  // it stays null if making the class fails.
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.reasonloops.CSingleResolvedIter",
                     .methods = Ops::Methods({kExtra[0]}),
                     .init = kit::Def<"__init__", PyInit, "compound_ibytes", "default_loc", "default_scope", "engine",
                                      "ctx", "prefix_filter">::Init(),
                     .vtable = &gVTable,
                     .slots = kIterSlots<Self>}))
    return false;
  gSingleResolvedIterType = Cls::type;
  return true;
}

SingleResolvedIterObject* ClearedSingleResolvedIter() {
  if (PyObject* o = gSingleResolvedPool.Take()) return reinterpret_cast<Self*>(o);
  // Take answers null both for an empty pool and for a failed type check; only the first may go on
  // to make a new object.
  if (PyErr_Occurred()) return nullptr;
  kit::Ref o = kit::Ref::steal(Cls::New(gSingleResolvedIterType, nullptr, nullptr));
  if (!o) return nullptr;
  auto* it = reinterpret_cast<Self*>(o.get());
  // A new object needs this to bring its fields to the None state. A pooled one was already
  // cleared by Done.
  if (!Succeeded(it->vtab->Clear(it))) return nullptr;
  return reinterpret_cast<Self*>(o.release());
}

SingleResolvedIterObject* SingleResolvedIter(PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                                             PyObject* engine, PyObject* ctx, PyObject* prefix_filter) {
  Self* it = ClearedSingleResolvedIter();
  if (!it) return nullptr;
  if (!Succeeded(it->vtab->Init(it, compound_ibytes, default_loc, default_scope, engine, ctx, prefix_filter, true))) {
    // An iterator whose initialiser failed is released, not offered to the pool, so a half-filled
    // object is never handed out again.
    Py_DECREF(it);
    return nullptr;
  }
  return it;
}

SingleResolvedIterObject* SingleResolvedIterForLookupResults(PyObject* lookup_results, PyObject* engine, PyObject* ctx,
                                                             PyObject* prefix_filter) {
  Self* it = ClearedSingleResolvedIter();
  if (!it) return nullptr;
  // Needs the cleared iterator: this initialiser does not set fInfoBytesIter, and GetNext would
  // draw from one left there before it opened the lookup results.
  if (!Succeeded(it->vtab->InitWithNameLookupResults(it, lookup_results, engine, ctx, prefix_filter, true))) {
    Py_DECREF(it);
    return nullptr;
  }
  return it;
}

}  // namespace reasonloops
