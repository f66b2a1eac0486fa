// A value hinted Callable[[...], R] or Callable[..., R] called: R resolved
// as a hint where the Callable hint was written. When R is a type variable
// that the parameter list names as one of its items, and the call hands
// exactly one positional argument per item, the call's argument at that
// place gives the value instead.
#include "duderuro/deducer/nativededucer/recordcasts.h"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

// The two subscripts (parameters, return) of an instance of the typing
// module's Callable, else none (`params` stays empty).
bool CallableSubscripts(Self* self, Single* s, Ref& params, Ref& returned) {
  if (s->kind != *NF().kInstanceKind) return true;
  auto* memo = LocCache(self, "IsTypingLoc");
  if (!memo) return false;
  const int typing = sitememo::VTableOf(memo)->IsTypingLoc(memo, s->loc);
  if (typing <= 0) return typing == 0;
  Ref cls = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
  if (!cls) return false;
  if (!PyUnicode_Check(cls.get())) return true;
  Ref parts = Ref::steal(NF().SplitScopeNameFromSuffixes(cls.get()));
  if (!parts) return false;
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3) return true;
  PyObject* name = PyTuple_GET_ITEM(parts.get(), 0);
  PyObject* subscripts = PyTuple_GET_ITEM(parts.get(), 2);
  if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, "Callable") != 0 || !PyUnicode_Check(subscripts))
    return true;
  Ref items = Ref::steal(NF().SplitSubscripts(subscripts, nullptr));
  if (!items) return false;
  if (!PyList_Check(items.get()) || PyList_GET_SIZE(items.get()) != 2) return true;
  params = Ref::borrow(PyList_GET_ITEM(items.get(), 0));
  returned = Ref::borrow(PyList_GET_ITEM(items.get(), 1));
  return true;
}

// A subscript of the Callable's record as the term it stands for, its
// location and scope prefixes popped (a plain term).
PyObject* SubscriptTerm(Self* self, Single* s, PyObject* text) {
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(s->loc, s->scope_name, text, nullptr)));
  return term ? UnwrapTermAndPopPrefixes(self, term.get()) : nullptr;
}

// The place of `name` among the items of a parameter list `[A, B]`, -1 when
// it is none of them; `count` the number of items.
Py_ssize_t PlaceInList(PyObject* list, PyObject* name, Py_ssize_t& count) {
  count = 0;
  const std::string_view text = Utf8(list);
  if (PyErr_Occurred()) return -2;
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return -1;
  const namefacts::SplitOptions inside{3, {1, -1, 1}};
  Ref items = Ref::steal(NF().NonNestedSplit(list, kit::Interned<",">(), &inside));
  if (!items) return -2;
  Ref seq = Ref::steal(PySequence_List(items.get()));
  if (!seq) return -2;
  Py_ssize_t place = -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(seq.get(), i);
    if (PyUnicode_Check(item) && PyUnicode_GET_LENGTH(item) == 0) continue;  // a trailing comma
    ++count;
    if (place < 0 && PyUnicode_Check(item) && PyUnicode_Compare(item, name) == 0) place = count - 1;
    if (PyErr_Occurred()) return -2;
  }
  return place;
}

// The positional argument texts of the call when it hands only positional
// arguments, else None.
PyObject* PositionalArgs(PyObject* trailer) {
  Ref args = Ref::steal(ParsedInvokeArgs(trailer));
  if (!args || args.get() == Py_None) return args.release();
  Ref values = Ref::steal(PyList_New(0));
  Ref seq = values ? Ref::steal(PySequence_List(args.get())) : Ref();
  if (!seq) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq.get()); ++i) {
    PyObject* arg = PyList_GET_ITEM(seq.get(), i);
    if (!kit::ExpectType(arg, gSrctools.argTextInfo.type, false, kit::Match::Subclass)) return nullptr;
    auto* info = reinterpret_cast<srctools::ArgTextInfoObject*>(arg);
    if (info->name != Py_None || info->prefix != Py_None || !PyUnicode_Check(info->value)) Py_RETURN_NONE;
    if (PyList_Append(values.get(), info->value) < 0) return nullptr;
  }
  return values.release();
}

// The values of the argument the parameter list binds the return's type
// variable to; None when the binding is not that simple.
PyObject* BoundArgumentValues(Self* self, Single* s, PyObject* params, Term* returned, PyObject* trailer,
                              PyObject* ctx) {
  PyObject* support = self->_fTypingSupportImpl;
  if (!FieldOf(support, gHintreason.typingGenericSupport.type, "CTypingGenericSupport", "IsTypeVar")) return nullptr;
  const int type_var = HR::Call<&HT::IsTypeVar>(support, reinterpret_cast<PyObject*>(returned), ctx, nullptr);
  if (type_var < 0) return nullptr;
  if (!type_var) Py_RETURN_NONE;
  Ref list = Ref::steal(SubscriptTerm(self, s, params));
  if (!list) return nullptr;
  Term* list_term = AsTerm(list.get());
  const int same_loc = PyObject_RichCompareBool(list_term->loc, returned->loc, Py_EQ);
  const int same_scope =
      same_loc > 0 ? PyObject_RichCompareBool(list_term->scope_name, returned->scope_name, Py_EQ) : same_loc;
  if (same_scope < 0) return nullptr;
  if (!same_scope) Py_RETURN_NONE;
  Py_ssize_t count = 0;
  const Py_ssize_t place = PlaceInList(list_term->name, returned->name, count);
  if (place < -1) return nullptr;
  if (place < 0) Py_RETURN_NONE;
  Ref args = Ref::steal(PositionalArgs(trailer));
  if (!args) return nullptr;
  if (args.get() == Py_None || PyList_GET_SIZE(args.get()) != count) Py_RETURN_NONE;
  // The argument is read where the whole expression stands; without one
  // nothing is bound.
  if (!IsContext(ctx) || !PyObject_TypeCheck(AsContext(ctx)->fWholeExpr, gNamefacts.fullyScopedName.type))
    Py_RETURN_NONE;
  Term* whole = AsTerm(AsContext(ctx)->fWholeExpr);
  Ref term = Ref::steal(
      gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(whole->scope), PyList_GET_ITEM(args.get(), place)));
  Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
  if (!values) return nullptr;
  if (PySet_GET_SIZE(values.get()) == 0) Py_RETURN_NONE;
  return values.release();
}

}  // namespace

bool AddCallsOfCallableHints(Self* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx, PyObject* result) {
  return kit::ForEach(base_resolved, [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    Single* s = AsSingle(o);
    Ref params, returned;
    if (!CallableSubscripts(self, s, params, returned)) return false;
    if (!params) return true;
    Ref term = Ref::steal(SubscriptTerm(self, s, returned.get()));
    if (!term) return false;
    Ref bound = Ref::steal(BoundArgumentValues(self, s, params.get(), AsTerm(term.get()), trailer, ctx));
    if (!bound) return false;
    if (bound.get() != Py_None) return AddAll(result, bound.get());
    Ref values = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, term.get(), ctx, nullptr)));
    return values && AddAll(result, values.get());
  });
}

}  // namespace deducer::engine
