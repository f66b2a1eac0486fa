// CCallableSupport, type compatibility: whether a value's types fit a hint,
// decided on the details store's records (a type-variable hint binds; a
// class fits through itself or its bases; Any and Literal have rules of
// their own), and the type variables a hint uses.
#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;
using DetailsT = reasonnotes::ReasonNotesObject;
using FormT = reasonnotes::SpecialFormDetailsObject;

DetailsT* AsDetails(PyObject* o, const char* member) {
  return AsRecord<DetailsT>(o, gReasonnotes.reasonNotes.type, member);
}

HintInfoObject* AsHint(PyObject* o, const char* member) { return AsRecord<HintInfoObject>(o, gHintInfoType, member); }

FormT* AsForm(PyObject* o) {
  return PyObject_TypeCheck(o, gReasonnotes.specialFormDetails.type) ? reinterpret_cast<FormT*>(o) : nullptr;
}

bool IsNamed(PyObject* name, const char* text) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, text) == 0;
}

// Whether `test` holds for some item of `items` (1, 0, -1); `after` runs
// after each item that did not fit and may end the walk with 0.
template <class Test, class After>
int AnyOf(PyObject* items, Test test, After after) {
  int r = 0;
  const bool ok = kit::ForEach(items, [&](PyObject* item) {
    if (item == Py_None) return true;
    r = test(item);
    if (r != 0) return false;
    r = after();
    return r == 0;
  });
  if (!ok && PyErr_Occurred()) return -1;
  return r > 0 && r != 2 ? 1 : 0;
}

}  // namespace

PyObject* FindTypeVars(Self* self, PyObject* hint_term, PyObject* ctx) {
  if (hint_term == Py_None) {
    kit::NoneHasNo("name");
    return nullptr;
  }
  if (!kit::ConvertType(hint_term, gFullyScopedNameType, false)) return nullptr;
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(hint_term);
  PyObject* typing = TypingFor(self, "_AddTypeVarNamesFromTypeExpr");
  Ref names = Ref::steal(PyList_New(0));
  Ref seen = Ref::steal(PySet_New(nullptr));
  if (!typing || !names || !seen) return nullptr;
  const Ref hold = Ref::borrow(hint_term);
  Ref done = Ref::steal(hintreason::Imports::Call<&TGS::AddTypeVarNamesFromTypeExpr>(typing, term->name, term->scope,
                                                                                     names.get(), seen.get(), ctx));
  if (!done) return nullptr;
  return PyList_GET_SIZE(names.get()) == 0 ? kit::NewNone() : names.release();
}

namespace {

// A union hint (a type alias such as `str | PathLike[str]` resolves to the
// form with its members as subscripts): the value fits when it fits one of
// the members. Members that use type variables are passed over.
PyObject* FitsAUnionMember(Self* self, PyObject* val_details, FormT* form, PyObject* bindings, PyObject* ctx) {
  if (form->fDefinedScope == Py_None || form->fSubscripts == Py_None) Py_RETURN_FALSE;
  ScopeT* scope = AsScope(form->fDefinedScope, "LeafSubTermList");
  Ref terms = scope ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::LeafSubTermList>(scope)) : Ref();
  if (!terms || !kit::ConvertType(terms.get(), &PyList_Type, false)) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terms.get()); ++i) {
    Ref member = Ref::steal(Op<&VT::CreateHintInfo>(self, PyList_GET_ITEM(terms.get(), i), false, ctx));
    if (!member) return nullptr;
    if (member.get() == Py_None) continue;
    const int fits = Op<&VT::IsLeafDetailsCompatible>(self, val_details, member.get(), bindings, ctx);
    if (fits != 0) return fits < 0 ? nullptr : Py_NewRef(Py_True);
  }
  Py_RETURN_FALSE;
}

}  // namespace

PyObject* IsLeafDetailsCompatibleWithSpecialForm(Self* self, PyObject* val_details, PyObject* sp_form_details,
                                                 PyObject*, PyObject* typevar_binding_dict, PyObject* ctx) {
  auto* form = AsRecord<FormT>(sp_form_details, gReasonnotes.specialFormDetails.type, "fSpecialFormName");
  if (!form) return nullptr;
  if (IsNamed(form->fSpecialFormName, "Any")) Py_RETURN_TRUE;
  if (IsNamed(form->fSpecialFormName, "Union")) {
    const Ref hold = Ref::borrow(sp_form_details);
    return FitsAUnionMember(self, val_details, form, typevar_binding_dict, ctx);
  }
  if (!IsNamed(form->fSpecialFormName, "Literal")) return kit::NewNone();
  const Ref hold = Ref::borrow(sp_form_details);
  const int contains = static_cast<const reasonnotes::SpecialFormDetailsVTable*>(form->vtab)
                           ->ContainsLiteralValueFromTypeOfValue(form, val_details);
  if (contains < 0) return nullptr;
  return PyBool_FromLong(contains);
}

int IsLeafDetailsCompatible(Self* self, PyObject* val_details, PyObject* hint_info, PyObject* typevar_binding_dict,
                            PyObject* ctx) {
  DetailsT* value = AsDetails(val_details, "fNoSubscriptsDefinedScope");
  HintInfoObject* hint = value ? AsHint(hint_info, "GetDetailsSet") : nullptr;
  if (!hint) return -1;
  const Ref hold_value = Ref::borrow(val_details), hold_hint = Ref::borrow(hint_info);
  Ref hint_details = Ref::steal(Imports::Call<&HintInfoVTable::GetDetailsSet>(hint, self->fDetailsStore, ctx));
  if (!hint_details) return -1;
  return AnyOf(
      hint_details.get(),
      [&](PyObject* item) -> int {
        DetailsT* h = AsDetails(item, "fNoSubscriptsDefinedScope");
        if (!h) return -1;
        if (AsForm(item)) {
          Ref fits = Ref::steal(Op<&VT::IsLeafDetailsCompatibleWithSpecialForm>(self, val_details, item, hint_info,
                                                                                typevar_binding_dict, ctx));
          if (!fits) return -1;
          if (fits.get() == Py_True) return 1;
        }
        const int same =
            PyObject_RichCompareBool(value->fNoSubscriptsDefinedScope, h->fNoSubscriptsDefinedScope, Py_EQ);
        if (same <= 0) return same;
        if (h->fSubscripts == Py_None || value->fSubscripts == Py_None) return 1;
        return Op<&VT::AreNonNoneSubscriptsCompatible>(self, val_details, item, typevar_binding_dict, ctx);
      },
      [] { return 0; });
}

int IsDetailsCompatible(Self* self, PyObject* value_details, PyObject* hint_info, PyObject* binding_dict,
                        PyObject* ctx) {
  const int leaf = Op<&VT::IsLeafDetailsCompatible>(self, value_details, hint_info, binding_dict, ctx);
  if (leaf != 0) return leaf;
  if (FormT* form = AsForm(value_details);
      form && IsNamed(form->fSpecialFormName, "Literal") && form->fTypeOfDetailsList != Py_None) {
    const Ref hold = Ref::borrow(form->fTypeOfDetailsList);
    const int r = AnyOf(
        hold.get(), [&](PyObject* d) { return Op<&VT::IsDetailsCompatible>(self, d, hint_info, binding_dict, ctx); },
        [] { return 0; });
    if (r != 0) return r;
  }
  if (!PyObject_TypeCheck(value_details, gReasonnotes.classDetails.type)) return 0;
  const Ref bases = Ref::borrow(reinterpret_cast<reasonnotes::ClassDetailsObject*>(value_details)->fAllBaseDetailsList);
  if (bases.get() == Py_None) return 0;
  return AnyOf(
      bases.get(),
      [&](PyObject* base) { return Op<&VT::IsLeafDetailsCompatible>(self, base, hint_info, binding_dict, ctx); },
      [&] {
        const int late = OutOfTime(ctx);
        return late < 0 ? -1 : (late ? 2 : 0);
      });
}

int IsTypesOfCompatible(Self* self, PyObject* types_of_value, PyObject* hint_info, PyObject* binding_dict,
                        PyObject* ctx) {
  HintInfoObject* hint = AsHint(hint_info, "term");
  if (!hint || !kit::ConvertType(binding_dict, &PyDict_Type, false)) return -1;
  const Ref hold = Ref::borrow(hint_info);
  PyObject* typing = TypingFor(self, "GetTypeVarInfo");
  if (!typing) return -1;
  Ref type_var = Ref::steal(hintreason::Imports::Call<&TGS::GetTypeVarInfo>(typing, hint->term, hint->resolved, ctx));
  if (!type_var) return -1;
  if (type_var.get() != Py_None) {
    Ref binding =
        Ref::steal(Op<&VT::FindCompatibleTypeVarBinding>(self, types_of_value, type_var.get(), binding_dict, ctx));
    if (!binding) return -1;
    if (binding.get() == Py_None) return 0;
    if (hint->term == Py_None) return kit::NoneHasNo("name"), -1;
    PyObject* name = reinterpret_cast<namefacts::FullyScopedNameObject*>(hint->term)->name;
    return PyDict_SetItem(binding_dict, name, binding.get()) < 0 ? -1 : 1;
  }
  PyObject* store = StoreFor(self, "GetDetailsSet");
  Ref details = store ? StoreDetailsSet(store, types_of_value, ctx) : Ref();
  if (!details) return -1;
  const int late = OutOfTime(ctx);
  if (late != 0) return late < 0 ? -1 : 0;
  return AnyOf(
      details.get(), [&](PyObject* d) { return Op<&VT::IsDetailsCompatible>(self, d, hint_info, binding_dict, ctx); },
      [] { return 0; });
}

}  // namespace applyreason
