// CTypingGenericSupport, subscripts: what base[part] denotes when the base is
// a typing special form.
#include <algorithm>

#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// self._PrefixSubscripts(trailer, to_scope, ctx, in_literal=...) through the
// object's Python face.
const VT* Ops(Self* self) { return static_cast<const VT*>(self->vtab); }

Ref PrefixByName(Self* self, PyObject* trailer, PyObject* to_scope, PyObject* ctx, bool in_literal) {
  Ref names = Ref::steal(Py_BuildValue("(s)", "in_literal"));
  if (!names) return {};
  PyObject* argv[] = {reinterpret_cast<PyObject*>(self), trailer, to_scope, ctx, in_literal ? Py_True : Py_False};
  return Ref::steal(PyObject_VectorcallMethod(kit::Interned<"_PrefixSubscripts">(), argv, 4, names.get()));
}

// The special form's class record in the typing module, its prefixed
// subscripts in its scope name.
Ref FormClassRecord(Self* self, PyObject* name, PyObject* trailer, PyObject* ctx) {
  sitememo::SiteMemoObject* memo = LocMemo(self, "GetTypingLoc");
  Ref loc = memo ? Ref::steal(sitememo::VTableOf(memo)->GetTypingLoc(memo)) : Ref();
  if (!loc) return {};
  Ref typing_scope = Ref::steal(
      reinterpret_cast<PyObject*>(gNamefacts.api.Scope(loc.get(), *gNamefacts.api.kModuleScopeName, nullptr)));
  if (!typing_scope) return {};
  const bool literal = PyUnicode_CompareWithASCIIString(name, "Literal|0|") == 0;
  Ref prefixed = CheckedText(PrefixByName(self, trailer, typing_scope.get(), ctx, literal).release());
  Ref full = prefixed ? Ref::steal(PyUnicode_Concat(name, prefixed.get())) : Ref();
  if (!full) return {};
  const namefacts::ObjectOption second{1, {full.get()}};
  return Ref::steal(gNamefacts.api.CreateSingleResolvedForClass(loc.get(), &second));
}

// Whether `item` is held by `texts` (None holds nothing).
int Holds(PyObject* texts, PyObject* item) { return texts == Py_None ? 0 : PySequence_Contains(texts, item); }

}  // namespace

int AreAllSubscriptsUnboundTypeVars(Self* self, PyObject* get_item_trailer, PyObject* non_typevars,
                                    PyObject* bound_typevars, PyObject* ctx, const ScopeOption* opt) {
  Ref scope = Ref::borrow(kit::OptionalOr<0>(opt, Py_None));
  if (scope.get() == Py_None) scope = DefaultScope(ctx);
  if (!scope) return -1;
  const namefacts::SplitOptions inside{3, {1, -1, 1}};
  Ref items = Ref::steal(gNamefacts.api.NonNestedSplit(get_item_trailer, kit::Interned<",">(), &inside));
  if (!items) return -1;
  int answer = 1;
  const bool ok = kit::ForEach(items.get(), [&](PyObject* item) {
    for (PyObject* texts : {non_typevars, bound_typevars}) {
      const int held = Holds(texts, item);
      if (held != 0) {
        answer = held < 0 ? -1 : 0;
        return false;
      }
    }
    Ref expr = Ref::steal(ExprIn(scope.get(), item));
    Ref term = expr ? kit::CallMethod<"_UnwrapTermAndPopPrefixes">(self->fEngine, expr.get()) : Ref();
    const int type_var = term ? Truth(Ops(self)->IsTypeVar(self, term.get(), ctx, nullptr)) : -1;
    if (type_var <= 0) {
      answer = type_var;
      return false;
    }
    Ref binding = kit::CallMethod<"_ResolveKnownTypeVarBinding">(self->fEngine, term.get(), Py_False, ctx);
    const int bound = !binding ? -1 : binding.get() == Py_None ? 0 : PyObject_IsTrue(binding.get());
    if (bound != 0) {
      answer = bound < 0 ? -1 : 0;
      return false;
    }
    return true;
  });
  if (!ok && answer > 0) return -1;
  return answer;
}

PyObject* ResolveGetItemForSpecialForm(Self* self, PyObject* special_form_name, PyObject* getitem_trailer,
                                       PyObject* scope, PyObject* ctx) {
  Ref name = CheckedText(gNamefacts.api.EnsureScopeNameIndicies(special_form_name));
  if (!name) return nullptr;
  const auto is = [&](const char* text) { return PyUnicode_CompareWithASCIIString(name.get(), text) == 0; };
  const bool optional = is("Optional|0|");
  const bool every = is("Union|0|");
  const bool first = optional || is("Final|0|") || is("Annotated|0|");
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  if (first || every) {
    if (!kit::ConvertType(ctx, gInferContextType)) return nullptr;
    Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(getitem_trailer, nullptr));
    if (!items || !kit::ExpectType(items.get(), &PyList_Type, false, kit::Match::Subclass)) return nullptr;
    const Py_ssize_t n = first ? std::min<Py_ssize_t>(PyList_GET_SIZE(items.get()), 1) : PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref term = Ref::steal(ExprIn(scope, PyList_GET_ITEM(items.get(), i)));
      Ref resolved = term ? EngineResolve(self->fEngine, term.get(), ctx) : Ref();
      if (!resolved) return nullptr;
      if (resolved.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
      }
      if (!kit::ForEach(resolved.get(), [&](PyObject* single) { return PySet_Add(result.get(), single) == 0; }))
        return nullptr;
    }
  } else {
    Ref record = FormClassRecord(self, name.get(), getitem_trailer, ctx);
    if (!record || PySet_Add(result.get(), record.get()) < 0) return nullptr;
  }
  if (optional) {
    sitememo::SiteMemoObject* memo = LocMemo(self, "fNoneClassSingle");
    if (!memo) return nullptr;
    if (memo->fNoneClassSingle != Py_None && PySet_Add(result.get(), memo->fNoneClassSingle) < 0) return nullptr;
  }
  return result.release();
}

}  // namespace hintreason
