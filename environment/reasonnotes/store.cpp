// CDetailsStore and _CDetailsStoreImpl: the store's questions, the calls of
// the engine and the cache of details.
#include "environment/reasonnotes/internal.h"

#include "duderuro/hintreason/hintreason.h"

namespace reasonnotes {

using kit::Ref;

// Answers questions about the details of classes, callables and type aliases, given a scope, a
// resolved record or a set of records. A set is first reduced to one class record; a class record
// then goes either to the special form details or to the details of its defined scope. Engine
// questions go out as Python method calls, and their answers are brought to a few known shapes.
// The same functions serve native callers through a vtable and Python callers through a wrapper
// that wants an engine. The names and the base class imports must be ready before the store
// classes are made and used.
bool Names::Make() {
  // Stores the new reference in the slot and tells whether it worked, so the && chain below stops
  // at the first failure with the Python error still set.
  auto intern = [](PyObject*& slot, const char* s) { return (slot = PyUnicode_InternFromString(s)) != nullptr; };
  return intern(Resolve, "Resolve") && intern(GetNestFacts, "GetNestFacts") &&
         intern(IsSpecialFormName, "IsSpecialFormName") && intern(FindCachedResult, "FindCachedResult") &&
         intern(StoreCachedResult, "StoreCachedResult") && intern(SubContext, "SubContext") && intern(Done, "Done") &&
         intern(pseudoScanName, ":pseudo-scope") && intern(bracket, "[") && intern(comma, ",") &&
         (semicolon = PyBytes_FromString(";")) && (emptyTuple = PyTuple_New(0));
}

// Returns a new reference, or nullptr with the error set. An answer of another type than nest
// facts becomes None, so callers have only None to test before they use the fields.
PyObject* EngineNestFacts(DetailsStoreImplObject* store, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  Ref r = Ref::steal(PyObject_CallMethodObjArgs(store->fEngine, gNames.GetNestFacts, loc, scope_name, ctx, nullptr));
  if (!r) return nullptr;
  if (!gNestfacts.IsNestFacts(r.get())) Py_RETURN_NONE;
  return r.release();
}

// Gives callers something they can iterate: None becomes an empty list, a set, list or tuple is
// passed on as it is, and another iterable is copied into a list. An answer that cannot be
// iterated fails with the error of PySequence_List.
PyObject* EngineResolve(DetailsStoreImplObject* store, PyObject* term, PyObject* ctx) {
  Ref r = Ref::steal(PyObject_CallMethodObjArgs(store->fEngine, gNames.Resolve, term, ctx, nullptr));
  if (!r) return nullptr;
  if (r.get() == Py_None) return PyList_New(0);
  if (PyAnySet_Check(r.get()) || PyList_Check(r.get()) || PyTuple_Check(r.get())) return r.release();
  return PySequence_List(r.get());
}

// Returns a borrowed pointer: the chosen record, None when there is no class record, or nullptr on
// an error. The record is kept alive by `hold`, so the caller must keep `hold` for as long as it
// uses the result.
PyObject* FirstClassRecord(PyObject* records, kit::Ref& hold) {
  // The class records of `records`, kept in `hold` only when there are several.
  PyObject* first = nullptr;
  Ref it = Ref::steal(PyObject_GetIter(records));
  if (!it) return nullptr;
  while (PyObject* o = PyIter_Next(it.get())) {
    Ref s = Ref::steal(o);
    // Tests the type before the cast; objects that are no single and records of another kind than
    // 'c' are passed over.
    if (!PyObject_TypeCheck(o, gSingleType) || reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o)->kind != 'c')
      continue;
    if (!first) {
      first = o;
      hold = std::move(s);
      continue;
    }
    // `hold` is the first record itself until a second one turns up. The list takes its own
    // reference to `first` before it replaces `hold`, so `first` stays valid throughout.
    if (!PyList_Check(hold.get())) {
      Ref list = Ref::steal(PyList_New(0));
      if (!list || PyList_Append(list.get(), first) < 0) return nullptr;
      hold = std::move(list);
    }
    if (PyList_Append(hold.get(), o) < 0) return nullptr;
  }
  // PyIter_Next returns null both at the end and on a failure; only the pending error tells them
  // apart.
  if (PyErr_Occurred()) return nullptr;
  if (!first) return Py_None;
  if (!PyList_Check(hold.get())) return first;
  // Several: a class of a stub file first (a source module's name such as
  // typing.Iterator is its stub's class and the class the source assigns),
  // then the first by the records' text (info bytes, scope name, file).
  Ref keyed = Ref::steal(PyList_New(0));
  if (!keyed) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hold.get()); ++i) {
    auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(PyList_GET_ITEM(hold.get(), i));
    Ref loc_text = Ref::steal(PyObject_Str(s->loc));
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    if (!loc_text || !index) return nullptr;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(loc_text.get());
    // Takes the last four characters, or the whole text when it is shorter: for "a/b.pyi" n is 7
    // and the piece from 3 to 7 is ".pyi".
    Ref tail = Ref::steal(PyUnicode_Substring(loc_text.get(), n >= 4 ? n - 4 : 0, n));
    if (!tail) return nullptr;
    // False sorts before True, so a stub record gets False and comes first.
    Ref outside_stubs = Ref::borrow(PyUnicode_CompareWithASCIIString(tail.get(), ".pyi") == 0 ? Py_False : Py_True);
    // The tuple is compared from left to right. The index comes last and is unique, so full ties
    // fall back to the order of iteration, and it also leads back to the record after the sort.
    Ref t = Ref::steal(PyTuple_Pack(5, outside_stubs.get(), s->ibytes, s->scope_name, loc_text.get(), index.get()));
    if (!t || PyList_Append(keyed.get(), t.get()) < 0) return nullptr;
  }
  if (PyList_Sort(keyed.get()) < 0) return nullptr;
  // Slot 4 of the smallest key is the record's place in `hold`, which was not reordered; only
  // `keyed` was sorted.
  const Py_ssize_t at = PyLong_AsSsize_t(PyTuple_GET_ITEM(PyList_GET_ITEM(keyed.get(), 0), 4));
  return PyList_GET_ITEM(hold.get(), at);
}

namespace {

using Store = DetailsStoreImplObject;

bool IsSingle(PyObject* o) { return PyObject_TypeCheck(o, gSingleType); }
bool IsScope(PyObject* o) { return PyObject_TypeCheck(o, gScopeType); }
namefacts::SingleResolvedInfoObject* AsSingle(PyObject* o) {
  return reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
}

bool IsSetLike(PyObject* o) { return PyAnySet_Check(o) || PyList_Check(o) || PyTuple_Check(o); }

}  // namespace

// Returns 1, 0 or -1 with an error set. A 1 is what lets IsSpecialForm call through the native
// table, whose layout another object would not have.
int IsNativeTypingSupport(PyObject* support) {
  // Looks only among the modules already imported and does not import it; when it is not there,
  // the answer is 0.
  Ref module = Ref::steal(PyImport_GetModule(kit::Interned<"duderuro.hintreason">()));
  if (!module) return PyErr_Occurred() ? -1 : 0;
  Ref cls = Ref::steal(PyObject_GetAttr(module.get(), kit::Interned<"CTypingGenericSupport">()));
  if (!cls) return -1;
  return PyType_Check(cls.get()) && PyObject_TypeCheck(support, reinterpret_cast<PyTypeObject*>(cls.get()));
}

namespace {

// A typing special form named by a class record, as the typing support tells:
// through the table of the engine's typing support, by method of any other.
int IsSpecialForm(Store* self, PyObject* loc, PyObject* name) {
  if (self->fTypingSupport == Py_None) return 0;
  // The name is asked without its subscripts, so a subscripted scope name gets the same answer as
  // the plain one.
  Ref plain = Ref::steal(gNamefacts.api.RemoveAllScopeNameSubscripts(name));
  if (!plain) return -1;
  const int native = IsNativeTypingSupport(self->fTypingSupport);
  if (native < 0) return -1;
  if (native) {
    const int r = hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::IsSpecialFormName>(
        self->fTypingSupport, loc, plain.get());
    return r < 0 ? -1 : r != 0;
  }
  Ref r =
      Ref::steal(PyObject_CallMethodObjArgs(self->fTypingSupport, gNames.IsSpecialFormName, loc, plain.get(), nullptr));
  return r ? PyObject_IsTrue(r.get()) : -1;
}

}  // namespace

// None when the record has no defined scope. Special forms are asked for first, because they get
// their details from another function than ordinary classes; an error in that question ends the
// call rather than counting as no.
PyObject* DetailsForClassSingle(Store* self, PyObject* single, PyObject* ctx) {
  auto* s = AsSingle(single);
  Ref scope = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScope>(s));
  if (!scope) return nullptr;
  if (!IsScope(scope.get())) Py_RETURN_NONE;
  const int form = IsSpecialForm(self, s->loc, reinterpret_cast<namefacts::ScopeObject*>(scope.get())->name);
  if (form < 0) return nullptr;
  if (form) return SpecialFormDetailsFor(self, single, ctx);
  return ClassDetailsOfScope(self, scope.get(), single, ctx);
}

namespace {

PyObject* DetailsOfSet(Store* self, PyObject* records, PyObject* ctx) {
  // Must outlive the call below, since `first` is borrowed from it.
  Ref hold;
  PyObject* first = FirstClassRecord(records, hold);
  if (!first) return nullptr;
  if (first == Py_None) Py_RETURN_NONE;
  return DetailsForClassSingle(self, first, ctx);
}

// Dispatches on the type of `obj`. A scope goes straight to the class details with no record, so
// the special form question is not asked for it. A set gives the details of one class record only,
// the one FirstClassRecord picks.
PyObject* GetDetails(DetailsStoreObject* base, PyObject* obj, PyObject* ctx) {
  auto* self = static_cast<Store*>(base);
  if (IsScope(obj)) return ClassDetailsOfScope(self, obj, nullptr, ctx);
  if (IsSingle(obj)) {
    auto* s = AsSingle(obj);
    if (s->kind == 'c') return DetailsForClassSingle(self, obj, ctx);
    // Among records that are no class, only definitions have details here; the others give None.
    const int def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(s);
    if (def < 0 || def == -2) return nullptr;
    if (def) return CallableDetailsFor(self, obj, ctx);
    Py_RETURN_NONE;
  }
  if (IsSetLike(obj)) return DetailsOfSet(self, obj, ctx);
  if (obj == Py_None) Py_RETURN_NONE;
  kit::UnexpectedType(obj, "CScope, CSingleResolvedInfo or set");
  return nullptr;
}

// Takes over the reference to `d`. Null and None pass through, so an error stays an error; details
// of another type are released and replaced by None.
PyObject* OnlyClassDetails(PyObject* d) {
  if (!d || d == Py_None || PyObject_TypeCheck(d, gClassDetailsType)) return d;
  Py_DECREF(d);
  Py_RETURN_NONE;
}

PyObject* GetClassDetails(DetailsStoreObject* base, PyObject* x, PyObject* ctx) {
  // Answers early for records that are no class, so that GetDetails does not work out callable
  // details that OnlyClassDetails would then drop.
  if (IsSingle(x) && AsSingle(x)->kind != 'c') Py_RETURN_NONE;
  return OnlyClassDetails(GetDetails(base, x, ctx));
}

// Turns each record of kind 'i' or 't' into a record of its class at the same loc, then lets
// DetailsOfSet choose among them. With no usable instance the list is empty and the answer is
// None.
PyObject* GetDetailsForInstance(DetailsStoreObject* base, PyObject* resolved, PyObject* ctx) {
  auto* self = static_cast<Store*>(base);
  if (resolved == Py_None) Py_RETURN_NONE;
  if (!IsSetLike(resolved)) {
    kit::UnexpectedType(resolved, "set");
    return nullptr;
  }
  Ref classes = Ref::steal(PyList_New(0));
  // Copies the input to a list, which gives sets an index and keeps the loop steady while calls
  // run.
  Ref items = Ref::steal(PySequence_List(resolved));
  if (!classes || !items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* o = PyList_GET_ITEM(items.get(), i);
    if (!IsSingle(o) || (AsSingle(o)->kind != 'i' && AsSingle(o)->kind != 't')) continue;
    auto* s = AsSingle(o);
    Ref cls_name =
        Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
    if (!cls_name) return nullptr;
    // A record without a class name as a string is skipped and is no error.
    if (!PyUnicode_Check(cls_name.get())) continue;
    const namefacts::ObjectOption opt{1, {cls_name.get()}};
    Ref cls = Ref::steal(gNamefacts.api.CreateSingleResolvedForClass(s->loc, &opt));
    if (!cls || PyList_Append(classes.get(), cls.get()) < 0) return nullptr;
  }
  return OnlyClassDetails(DetailsOfSet(self, classes.get(), ctx));
}

// Unlike GetDetails, this takes only a single record and raises for other types; a record that is
// no definition gives None.
PyObject* GetCallableDetails(DetailsStoreObject* base, PyObject* def_single, PyObject* ctx) {
  if (!kit::ExpectType(def_single, gSingleType, false, kit::Match::Subclass)) return nullptr;
  auto* s = AsSingle(def_single);
  const int def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(s);
  if (def < 0 || def == -2) return nullptr;
  if (!def) Py_RETURN_NONE;
  return CallableDetailsFor(static_cast<Store*>(base), def_single, ctx);
}

// Collects details for every usable record instead of choosing one. Kinds other than 'c', 'E' and
// 't' are skipped, None answers are left out and equal details count once, so records of kinds
// 'c', 'i' and 'c' give at most two entries. None as input gives an empty set, not None.
PyObject* GetDetailsSet(DetailsStoreObject* base, PyObject* resolved, PyObject* ctx) {
  auto* self = static_cast<Store*>(base);
  Ref out = Ref::steal(PySet_New(nullptr));
  if (!out) return nullptr;
  if (resolved == Py_None) return out.release();
  if (!IsSetLike(resolved)) {
    kit::UnexpectedType(resolved, "set");
    return nullptr;
  }
  Ref items = Ref::steal(PySequence_List(resolved));
  if (!items) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* o = PyList_GET_ITEM(items.get(), i);
    if (!IsSingle(o)) continue;
    Ref d;
    if (AsSingle(o)->kind == 'c')
      d = Ref::steal(DetailsForClassSingle(self, o, ctx));
    else if (AsSingle(o)->kind == 'E')
      d = Ref::steal(TypeAliasDetailsFor(self, o, ctx));
    else if (AsSingle(o)->kind == 't')
      d = Ref::steal(LiteralValueDetails(self, o, ctx));
    else
      continue;
    // One failing record fails the whole call; no partial set is returned.
    if (!d) return nullptr;
    if (d.get() != Py_None && PySet_Add(out.get(), d.get()) < 0) return nullptr;
  }
  return out.release();
}

PyObject* GetTypeAliasDetails(DetailsStoreObject* base, PyObject* x, PyObject* ctx) {
  // The type test comes first, so None is looked at only when `x` is neither a scope nor a record;
  // anything else raises.
  if (!IsScope(x) && !IsSingle(x)) {
    if (x == Py_None) Py_RETURN_NONE;
    kit::UnexpectedType(x, "CScope or CSingleResolvedInfo");
    return nullptr;
  }
  return TypeAliasDetailsFor(static_cast<Store*>(base), x, ctx);
}

PyObject* GetDefLineDetails(DetailsStoreObject* base, PyObject* scope, PyObject* ctx) {
  if (scope == Py_None) Py_RETURN_NONE;
  if (!kit::ExpectType(scope, gScopeType, false, kit::Match::Subclass)) return nullptr;
  return DefLineDetailsFor(static_cast<Store*>(base), scope, ctx);
}

PyObject* GetTypeAliasDetailsForName(DetailsStoreObject* base, PyObject* term, PyObject* ctx) {
  if (!kit::ExpectType(term, gNamefacts.fullyScopedName.type, false, kit::Match::Subclass)) return nullptr;
  return TypeAliasDetailsForName(static_cast<Store*>(base), term, ctx);
}

// --- The Python face -----------------------------------------------------------------------

template <PyObject* (*Op)(DetailsStoreObject*, PyObject*, PyObject*)>
PyObject* Face(DetailsStoreObject* self, PyObject* x, PyObject* ctx) {
  // Python callers get a clear RuntimeError here, instead of a failed method lookup on None deep
  // inside an operation.
  if (static_cast<Store*>(self)->fEngine == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "the details store has no engine");
    return nullptr;
  }
  return Op(self, x, ctx);
}

// Every entry goes through Face. The end marker has a null ml_name, which is what stops the
// copying loop in MakeStoreClasses.
PyMethodDef kStoreMethods[] = {
    kit::Def<"GetDetails", Face<GetDetails>, "obj", "ctx">::Method(),
    kit::Def<"GetClassDetails", Face<GetClassDetails>, "x", "ctx">::Method(),
    kit::Def<"GetDetailsForInstance", Face<GetDetailsForInstance>, "resolved", "ctx">::Method(),
    kit::Def<"GetCallableDetails", Face<GetCallableDetails>, "def_single", "ctx">::Method(),
    kit::Def<"GetDetailsSet", Face<GetDetailsSet>, "resolved", "ctx">::Method(),
    kit::Def<"GetTypeAliasDetailsForName", Face<GetTypeAliasDetailsForName>, "term", "ctx">::Method(),
    kit::Def<"GetTypeAliasDetails", Face<GetTypeAliasDetails>, "x", "ctx">::Method(),
    kit::Def<"GetDefLineDetails", Face<GetDefLineDetails>, "scope", "ctx">::Method(),
    kit::kEnd,
};

PyObject* DestroyImpl(DetailsStoreImplObject* self) {
  // The cache is None when MakeCache found no reasonframe module, and then there is nothing to
  // destroy. An error from the cache's own destroy is passed on.
  if (self->_fCache != Py_None) {
    Ref r = Ref::steal(PyObject_CallMethod(self->_fCache, "destroy", nullptr));
    if (!r) return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef kImplMethods[] = {kit::Def<"_destroy_impl", DestroyImpl>::Method(), kit::kEnd};

// A CContextAwareCache of reasonframe when that module is there.
PyObject* MakeCache() {
  // Only an ImportError is taken to mean that there is no cache, and it gives None; other errors
  // raised during the import make the construction fail.
  Ref mod = Ref::steal(PyImport_ImportModule("duderuro.reasonframe"));
  if (!mod) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  // The "n" format reads a Py_ssize_t from the variable arguments, so the number has to be passed
  // with that type; a plain int could have another width.
  return PyObject_CallMethod(mod.get(), "CContextAwareCache", "sn", "reasonnotes details", Py_ssize_t{20000});
}

// The base class is initialised first, with no arguments. The cache and the set are built before
// any field is assigned, so a failure up to there leaves the four fields as they were.
int ImplInit(DetailsStoreImplObject* self, PyObject* engine, PyObject* typing_support) {
  Ref none = Ref::steal(PyTuple_New(0));
  if (!none || gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), none.get(), nullptr) < 0)
    return -1;
  Ref cache = Ref::steal(MakeCache());
  Ref building = Ref::steal(PySet_New(nullptr));
  if (!cache || !building) return -1;
  // The arguments are borrowed, so the field is given a reference of its own; the cache and the
  // set below hand over the one they already have.
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fTypingSupport, Py_NewRef(typing_support));
  kit::Assign(self->_fCache, cache.release());
  kit::Assign(self->_fBuilding, building.release());
  return 0;
}

using Impl = DetailsStoreImplObject;
using ImplFields = kit::Fields<Impl,  //
                               kit::Field<"fEngine", &Impl::fEngine, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"fTypingSupport", &Impl::fTypingSupport, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"_fCache", &Impl::_fCache, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"_fBuilding", &Impl::_fBuilding, kit::kHidden | kit::kVisited>>;
using ImplCls = kit::Class<Impl, ImplFields>;
using InterfaceCls = kit::Class<DetailsStoreObject, kit::Fields<DetailsStoreObject>>;

// These tables are static because the classes are given pointers to them and go on using them
// after MakeStoreClasses returns.
DetailsStoreVTable gInterfaceVTable;
DetailsStoreVTable gImplVTable;

}  // namespace

// The order matters: the interface class must exist before the implementation can name it as its
// base, and its table must be filled before it is inherited. Returns false as soon as a class
// cannot be made.
bool MakeStoreClasses(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gInterfaceVTable, *gDestroyable.destroyable.vtable);
  if (!InterfaceCls::Make(m, {.name = "duderuro.reasonnotes.CDetailsStore",
                              .flags = Py_TPFLAGS_BASETYPE,
                              .vtable = &gInterfaceVTable,
                              .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gDetailsStoreType = InterfaceCls::type;
  // Starts from the inherited slots and then sets the eight store operations; doing it after the
  // assignments could overwrite them.
  kit::Inherit<DetailsStoreVTable>(gImplVTable, gInterfaceVTable);
  gImplVTable.GetDetails = GetDetails;
  gImplVTable.GetClassDetails = GetClassDetails;
  gImplVTable.GetDetailsForInstance = GetDetailsForInstance;
  gImplVTable.GetCallableDetails = GetCallableDetails;
  gImplVTable.GetDetailsSet = GetDetailsSet;
  gImplVTable.GetTypeAliasDetailsForName = GetTypeAliasDetailsForName;
  gImplVTable.GetTypeAliasDetails = GetTypeAliasDetails;
  gImplVTable.GetDefLineDetails = GetDefLineDetails;
  // Python keeps pointers into the method array for the life of the type, so the vector must be
  // static. Clearing it first keeps a second run from listing the methods twice.
  static std::vector<PyMethodDef> methods;
  methods.clear();
  for (PyMethodDef* d = kStoreMethods; d->ml_name; ++d) methods.push_back(*d);
  for (PyMethodDef* d = kImplMethods; d->ml_name; ++d) methods.push_back(*d);
  // The end marker must be added last, and data() taken only after it, since push_back may move
  // the elements.
  methods.push_back(kit::kEnd);
  if (!ImplCls::Make(m, {.name = "duderuro.reasonnotes._CDetailsStoreImpl",
                         .methods = methods.data(),
                         .init = kit::Def<"__init__", ImplInit, "engine", "typing_support">::Init(),
                         .vtable = &gImplVTable,
                         .base = reinterpret_cast<PyObject*>(gDetailsStoreType)}))
    return false;
  gDetailsStoreImplType = ImplCls::type;
  return true;
}

}  // namespace reasonnotes
