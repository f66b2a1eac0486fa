// CCallableSupport, building overloads: the overload of one definition,
// chosen among its files and the stub methods of its class and bases, its
// parameters sorted by how a call supplies them and their hints resolved.
#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;
using ArgTextT = srctools::ArgTextInfoObject;

// Gives 1 for a stub location, 0 for any other and a negative number on error, so callers test the
// sign and must not read the result as a plain bool.
int IsPyi(MemoT* memo, PyObject* loc) { return sitememo::VTableOf(memo)->IsPyiLocation(memo, loc); }

// Part `i` of SplitScopeNameFromSuffixes(name) (a new reference).
Ref SuffixPart(PyObject* name, Py_ssize_t i) {
  Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(name));
  if (!parts) return {};
  // PyTuple_GET_ITEM checks neither type nor size, so the shape is proved here before any part is
  // read; another shape ends as a TypeError.
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3) {
    PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes gave no triple");
    return {};
  }
  // The part needs a reference of its own, because the tuple that owns it is released when `parts`
  // goes out of scope.
  return Ref::borrow(PyTuple_GET_ITEM(parts.get(), i));
}

Ref DefinedScopeName(SingleT* single) {
  return Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
}

// A stub's unbound method reached through an instance, made a method.
Ref AsMethod(SingleT* found) {
  PyObject* prefix = *gNamefacts.api.kMethodPrefix;
  // The new info bytes are kMethodPrefix followed by what stands after the old prefix. With a
  // prefix length of 4 and 10 bytes, 4 are cut and 6 kept. The min covers bytes shorter than the
  // prefix, which leave an empty rest.
  const Py_ssize_t cut = std::min(*gNamefacts.api.kPrefixLen, PyBytes_GET_SIZE(found->ibytes));
  Ref rest = Ref::steal(
      PyBytes_FromStringAndSize(PyBytes_AS_STRING(found->ibytes) + cut, PyBytes_GET_SIZE(found->ibytes) - cut));
  // A null source gives a bytes object with unset contents, which may be written while nobody else
  // holds it; the two copies below fill it exactly.
  Ref ibytes =
      rest ? Ref::steal(PyBytes_FromStringAndSize(nullptr, PyBytes_GET_SIZE(prefix) + PyBytes_GET_SIZE(rest.get())))
           : Ref();
  if (!ibytes) return {};
  std::copy_n(PyBytes_AS_STRING(prefix), PyBytes_GET_SIZE(prefix), PyBytes_AS_STRING(ibytes.get()));
  std::copy_n(PyBytes_AS_STRING(rest.get()), PyBytes_GET_SIZE(rest.get()),
              PyBytes_AS_STRING(ibytes.get()) + PyBytes_GET_SIZE(prefix));
  return Ref::steal(reinterpret_cast<PyObject*>(
      gNamefacts.api.SingleResolvedInfo(ibytes.get(), found->loc, found->scope_name, found->conditional, nullptr)));
}

// The stub methods one lookup result yields, appended to `all_singles`.
bool AddFromLookup(Self* self, MemoT* memo, SingleT* def, PyObject* lookup, PyObject* parent_name,
                   PyObject* parent_subscripts, PyObject* all_singles, PyObject* ctx) {
  Ref iter = Ref::steal(deducer::Imports::SingleIterFromLookupResults(self->fEngine, lookup, gClassOrDefInfoOnly, ctx));
  if (!iter) return false;
  const bool ok = kit::ForEach(iter.get(), [&](PyObject* item) {
    SingleT* found = AsSingle(item, "kind");
    if (!found) return false;
    const char kind = KindOf(found);
    // Returning true without appending passes over this result and goes on with the next;
    // returning false ends the loop as an error.
    if (kind != 'm' && kind != 'U') return true;
    Ref single = Ref::borrow(item);
    // The kind is changed before the duplicate test below, so that a stub method found as 'U'
    // compares as the 'm' it is stored as.
    if (KindOf(def) == 'm' && kind == 'U' && !(single = AsMethod(found))) return false;
    auto* s = reinterpret_cast<SingleT*>(single.get());
    const int pyi = IsPyi(memo, s->loc);
    if (pyi <= 0) return pyi == 0;
    // A parent written with subscripts has the found method specialized through the details of
    // that subscripted class, looked up at the definition's own location rather than at the
    // stub's.
    if (parent_subscripts != Py_None) {
      PyObject* store = StoreFor(self, "GetDetails");
      Ref cls_scope =
          store ? Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(def->loc, parent_name, nullptr))) : Ref();
      Ref details = cls_scope ? StoreDetails(store, cls_scope.get(), ctx) : Ref();
      if (!details || !(single = kit::CallMethod<"SpecializeSingle">(details.get(), single.get()))) return false;
    }
    // Several stubs or bases can yield an equal method, and a second one is dropped. A negative
    // answer is a failed comparison and must end the loop, not count as absent.
    const int there = PySequence_Contains(all_singles, single.get());
    return there == 0 ? PyList_Append(all_singles, single.get()) == 0 : there > 0;
  });
  Ref done = kit::CallMethod<"Done">(iter.get());
  return ok && done;
}

}  // namespace

// Gives 1 when some value is the builtin `slice`, as a class or as an instance according to the
// two flags, 0 when none is, and -1 on error.
int AnyBuiltinSliceInResolved(Self* self, PyObject* resolved, bool find_class, bool find_instance) {
  if (resolved == Py_None) {
    kit::NotIterable(resolved);
    return -1;
  }
  MemoT* memo = MemoFor(self, "IsBuiltinLoc");
  if (!memo) return -1;
  // The cache is kept alive across the loop, whose calls could otherwise run while `memo` points
  // at a released object.
  const Ref hold = Ref::borrow(self->fLocCache);
  static PyObject* const slice = PyUnicode_InternFromString("slice");
  int found = 0;
  const bool ok = kit::ForEach(resolved, [&](PyObject* item) {
    SingleT* s = AsSingle(item, "loc");
    if (!s) return false;
    const int builtin = sitememo::VTableOf(memo)->IsBuiltinLoc(memo, s->loc);
    if (builtin <= 0) return builtin == 0;
    int r = find_class ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, slice, 0) : 0;
    if (r == 0 && find_instance)
      r = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(s, 1, slice);
    if (r < 0) return false;
    // A hit also ends the loop by returning false, so `ok` alone cannot tell success from failure.
    // Errors leave `found` at 0, which is how the test after the loop separates the two.
    found = r;
    return !found;
  });
  if (!ok && !found) return -1;
  return found;
}

// Builds the hint record of a term: the term itself, its resolved values, whether they include the
// class `slice`, and its type variables. A None result means that type variables were present
// though not allowed; null means an error.
PyObject* CreateHintInfo(Self* self, PyObject* term, bool allow_type_vars, PyObject* ctx) {
  if (term == Py_None) {
    kit::NoneHasNo("ReplaceTypeHint");
    return nullptr;
  }
  if (!kit::ConvertType(term, gFullyScopedNameType, false)) return nullptr;
  auto* t = reinterpret_cast<namefacts::FullyScopedNameObject*>(term);
  // The record keeps the term with its type-hint setting at 0; code that wants the values a hint
  // admits sets it to 1 again.
  Ref plain = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(t, 0));
  if (!plain) return nullptr;
  Ref names = Ref::steal(Op<&VT::FindTypeVars>(self, plain.get(), ctx));
  if (!names) return nullptr;
  if (!allow_type_vars && names.get() != Py_None) {
    const int any = PyObject_IsTrue(names.get());
    if (any != 0) return any < 0 ? nullptr : kit::NewNone();
  }
  Ref resolved = Ref::steal(ResolveTerm(self, plain.get(), ctx));
  // Anything but None and an exact set is copied into a set, so the record holds one of these two.
  // A failed copy leaves `resolved` null and is caught by the next test.
  if (resolved && resolved.get() != Py_None && !PySet_CheckExact(resolved.get()))
    resolved = Ref::steal(PySet_New(resolved.get()));
  if (!resolved) return nullptr;
  int is_slice = 0;
  if (resolved.get() != Py_None) {
    // The flags ask for the class alone: a hint `slice` names the class, not an instance of it.
    is_slice = Op<&VT::AnyBuiltinSliceInResolved>(self, resolved.get(), true, false);
    if (is_slice < 0) return nullptr;
  }
  return PyObject_CallFunction(reinterpret_cast<PyObject*>(gHintInfoType), "OOOO", plain.get(), resolved.get(),
                               is_slice ? Py_True : Py_False, names.get());
}

// Pairs a parameter with the record of its hint, or with None when it has no annotation. Type
// variables are allowed here, so a hint such as `T` still gets a record.
PyObject* CreateSingleOverloadArgData(Self* self, PyObject* arg_info, PyObject* def_line_scope, PyObject* ctx) {
  if (arg_info == Py_None) {
    kit::NoneHasNo("type_hint");
    return nullptr;
  }
  if (!kit::ConvertType(arg_info, gArgTextInfoType, false)) return nullptr;
  Ref hint = Ref::borrow(Py_None);
  PyObject* hint_text = reinterpret_cast<ArgTextT*>(arg_info)->type_hint;
  if (hint_text != Py_None) {
    Ref term = Ref::steal(ExprInScope(def_line_scope, hint_text));
    if (!term || !(hint = Ref::steal(Op<&VT::CreateHintInfo>(self, term.get(), true, ctx)))) return nullptr;
  }
  return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gSingleOverloadArgDataType), arg_info, hint.get(),
                                      nullptr);
}

// Gives the scope in which a definition's annotations are read: the child of its scope under the
// pseudo name made from the leaf of its defined name. Parameter hints and return hints must both
// be read there.
PyObject* DefLineScope(PyObject* def_obj) {
  SingleT* def = AsSingle(def_obj, "GetDefinedScopeName");
  if (!def) return nullptr;
  Ref defined = DefinedScopeName(def);
  // Each step runs only if the one before it succeeded, so the single test below covers the whole
  // chain.
  Ref leaf = defined ? Ref::steal(gNamefacts.api.LeafScopeName(defined.get())) : Ref();
  Ref pseudo = leaf ? kit::CallMethod<"LeafDefLinePseudoName">(*gNamefacts.api.scopenameops, leaf.get()) : Ref();
  if (!pseudo || !kit::ExpectType(pseudo.get(), &PyUnicode_Type)) return nullptr;
  ScopeT* scope = AsScope(def->scope, "ChildScope");
  return scope ? namefacts::Imports::Call<&namefacts::ScopeVTable::ChildScope>(scope, pseudo.get()) : nullptr;
}

// Sorts one definition's parameters by how a call can supply them. For a method `f(self, a, /, b,
// *, c, **kw)` the bound self is `self`, the positional list is [a, b], the keyword dict holds b
// and c, and has_kw is true.
PyObject* OverloadForPerFileDef(Self* self, PyObject* def_obj, PyObject* ctx) {
  SingleT* def = AsSingle(def_obj, "GetDefinedScopeName");
  if (!def) return nullptr;
  Ref def_line = Ref::steal(DefLineScope(def_obj));
  if (!def_line) return nullptr;
  Ref unpacked = Ref::steal(Op<&VT::GetUnpackedDefInfo>(self, def_obj));
  if (!unpacked) return nullptr;
  // None leaves no error set, while a wrong type has already raised one; the inner test adds the
  // message for None without replacing the other.
  if (unpacked.get() == Py_None || !kit::ConvertType(unpacked.get(), gDefInfoType, false)) {
    if (!PyErr_Occurred()) kit::NoneHasNo("arg_info_list");
    return nullptr;
  }
  auto* info = reinterpret_cast<namefacts::DefInfoObject*>(unpacked.get());
  Ref params = Ref::steal(PySequence_List(info->arg_info_list));
  Ref positional = Ref::steal(PyList_New(0));
  Ref keyword = Ref::steal(PyDict_New());
  if (!params || !positional || !keyword) return nullptr;
  bool has_varargs = false, has_kw = false;
  Ref bound_self = Ref::borrow(Py_None);
  Py_ssize_t first = 0;
  // Kind 'm' gets its first parameter from the instance, so it is set apart. Other kinds, 'U'
  // included, keep it among the ordinary parameters.
  if (KindOf(def) == 'm' && PyList_GET_SIZE(params.get()) > 0) {
    bound_self =
        Ref::steal(Op<&VT::CreateSingleOverloadArgData>(self, PyList_GET_ITEM(params.get(), 0), def_line.get(), ctx));
    if (!bound_self) return nullptr;
    first = 1;
  }
  for (Py_ssize_t i = first; i < PyList_GET_SIZE(params.get()); ++i) {
    Ref param = Ref::borrow(PyList_GET_ITEM(params.get(), i));
    if (!kit::ConvertType(param.get(), gArgTextInfoType, false)) return nullptr;
    auto* text = reinterpret_cast<ArgTextT*>(param.get());
    // With self gone, the positions move down by one to line up with the call's arguments: in
    // `f(self, a, b)`, a goes from 1 to 0 and b from 2 to 1. A negative index stays negative.
    if (first) {
      param = Ref::steal(srctools::Imports::Call<&srctools::ArgTextInfoVTable::_replace>(
          text, nullptr, Ref::steal(PyLong_FromSsize_t(text->pos_index - 1)).get(), nullptr, nullptr, nullptr, nullptr,
          nullptr, nullptr, nullptr));
      if (!param) return nullptr;
      text = reinterpret_cast<ArgTextT*>(param.get());
    }
    // This test stands before the prefix test, so a `*` entry without a name does not set
    // has_varargs.
    if (text->name == Py_None) continue;
    if (text->prefix != Py_None) {
      if (PyUnicode_Check(text->prefix)) {
        has_varargs = has_varargs || PyUnicode_CompareWithASCIIString(text->prefix, "*") == 0;
        has_kw = has_kw || PyUnicode_CompareWithASCIIString(text->prefix, "**") == 0;
      }
      // Starred parameters are noted by the flags alone and take no place in either collection.
      continue;
    }
    Ref record = Ref::steal(Op<&VT::CreateSingleOverloadArgData>(self, param.get(), def_line.get(), ctx));
    if (!record) return nullptr;
    if (!text->kw_only && text->pos_index >= 0) {
      // Slots are filled up with None until the index exists: index 2 on an empty list adds three,
      // and the record then replaces the last. Skipped parameters thus leave None in their places
      // and do not shift later ones.
      while (PyList_GET_SIZE(positional.get()) <= text->pos_index)
        if (PyList_Append(positional.get(), Py_None) < 0) return nullptr;
      // PyList_SetItem takes over a reference, hence the new one; the same record may go into the
      // keyword dict as well.
      if (PyList_SetItem(positional.get(), text->pos_index, Py_NewRef(record.get())) < 0) return nullptr;
    }
    if (!text->pos_only && PyDict_SetItem(keyword.get(), text->name, record.get()) < 0) return nullptr;
  }
  // Stays None both without a return hint and with a hint that names no type variables, so a
  // reader cannot tell these two cases apart from this value.
  Ref return_names = Ref::borrow(Py_None);
  if (info->return_hint != Py_None) {
    Ref term = Ref::steal(ExprInScope(def_line.get(), info->return_hint));
    Ref names = term ? Ref::steal(Op<&VT::FindTypeVars>(self, term.get(), ctx)) : Ref();
    if (!names) return nullptr;
    if (names.get() != Py_None && !(return_names = Ref::steal(PySet_New(names.get())))) return nullptr;
  }
  return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gOverloadType), def_obj, unpacked.get(),
                                      positional.get(), keyword.get(), has_varargs ? Py_True : Py_False,
                                      has_kw ? Py_True : Py_False, bound_self.get(), return_names.get(), nullptr);
}

// Appends to the caller's list in place and returns None on success, also when there is no stub to
// look in.
PyObject* AddPyiDefinedMethods(Self* self, PyObject* def_obj, PyObject* all_singles, PyObject* ctx) {
  SingleT* def = AsSingle(def_obj, "loc");
  if (!def || !kit::ConvertType(all_singles, &PyList_Type, false)) return nullptr;
  MemoT* memo = MemoFor(self, "GetSecondaryLocations");
  PyObject* engine = memo ? EngineFor(self, "LookupName") : nullptr;
  if (!engine) return nullptr;
  // Both objects are used across calls into the engine, so they are held here for the whole
  // lookup.
  const Ref hold_memo = Ref::borrow(self->fLocCache), hold_engine = Ref::borrow(engine);
  Ref secondary = Ref::steal(sitememo::VTableOf(memo)->GetSecondaryLocations(memo, def->loc));
  if (!secondary) return nullptr;
  Ref stubs = Ref::steal(PyList_New(0));
  if (!stubs || !kit::ForEach(secondary.get(), [&](PyObject* loc) {
        const int pyi = IsPyi(memo, loc);
        return pyi == 0 || (pyi > 0 && PyList_Append(stubs.get(), loc) == 0);
      }))
    return nullptr;
  if (PyList_GET_SIZE(stubs.get()) == 0) return kit::NewNone();
  Ref defined = DefinedScopeName(def);
  Ref split = defined ? Ref::steal(gNamefacts.api.ParentAndLeafScopeNames(defined.get())) : Ref();
  if (!split) return nullptr;
  Ref pair[2];
  if (!kit::Unpack(split.get(), pair)) return nullptr;
  // The leaf gives its plain name and the parent its subscripts, None standing for a parent
  // without any. A leaf `get` becomes the attribute text ".get".
  Ref plain = SuffixPart(pair[1].get(), 0);
  Ref parent_subscripts = plain ? SuffixPart(pair[0].get(), 2) : Ref();
  Ref attr = parent_subscripts ? Ref::steal(PyUnicode_FromFormat(".%U", plain.get())) : Ref();
  if (!attr) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stubs.get()); ++i) {
    // The parent's name is kept and the location is replaced by the stub's, so the attribute is
    // looked up on the class as the stub declares it.
    Ref name = Ref::steal(reinterpret_cast<PyObject*>(
        gNamefacts.api.FullyScopedName(PyList_GET_ITEM(stubs.get(), i), pair[0].get(), attr.get(), nullptr)));
    if (!name) return nullptr;
    const deducer::LookupArgs args{4, {ctx, false, true, true}};
    Ref lookup = Ref::steal(deducer::Imports::LookupName(engine, name.get(), &args));
    if (!lookup ||
        !AddFromLookup(self, memo, def, lookup.get(), pair[0].get(), parent_subscripts.get(), all_singles, ctx))
      return nullptr;
  }
  return kit::NewNone();
}

// Chooses the overload for a definition: the first candidate with type hints, else the first of
// all, or None when no definition is found.
PyObject* OverloadForPrimaryDef(Self* self, PyObject* def_obj, PyObject* ctx) {
  SingleT* def = AsSingle(def_obj, "GetDefinedScopeName");
  if (!def) return nullptr;
  PyObject* typing = TypingFor(self, "_FindAllClsOrDefSingles");
  Ref defined = typing ? DefinedScopeName(def) : Ref();
  if (!defined) return nullptr;
  const char kind = KindOf(def);
  Ref singles =
      Ref::steal(hintreason::Imports::Call<&TGS::FindAllClsOrDefSingles>(typing, def->loc, defined.get(), kind, ctx));
  if (!singles) return nullptr;
  // AddPyiDefinedMethods accepts nothing but a list, since it appends to it.
  if (!PyList_Check(singles.get()) && !(singles = Ref::steal(PySequence_List(singles.get())))) return nullptr;
  if (PyList_GET_SIZE(singles.get()) == 0) return kit::NewNone();
  if (kind == 'm' || kind == 'U') {
    MemoT* memo = MemoFor(self, "IsPyiLocation");
    const int pyi = memo ? IsPyi(memo, def->loc) : -1;
    if (pyi < 0) return nullptr;
    // Stub methods go behind the file's own definitions, so a hinted definition in the file wins
    // over a hinted stub. A definition already in a stub skips this step.
    if (!pyi && !Ref::steal(Op<&VT::AddPyiDefinedMethods>(self, def_obj, singles.get(), ctx))) return nullptr;
  }
  Ref first, hinted;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    Ref overload = Ref::steal(Op<&VT::OverloadForPerFileDef>(self, PyList_GET_ITEM(singles.get(), i), ctx));
    if (!overload) return nullptr;
    if (!kit::ConvertType(overload.get(), gOverloadType, false)) return nullptr;
    if (!first) first = overload;
    // With hint counts 0, 2 and 3 the second overload is taken. The loop still builds the rest, so
    // an error in a later candidate fails the whole call.
    if (!hinted && reinterpret_cast<OverloadObject*>(overload.get())->type_hint_count != 0) hinted = overload;
  }
  // The list was not empty, so `first` is set whenever the loop ends normally.
  return (hinted ? hinted : first).release();
}

}  // namespace applyreason
