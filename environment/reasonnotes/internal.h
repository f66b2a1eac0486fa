// What the sources of duderuro.reasonnotes share: the bound neighbours, the
// classes once made, the interned names of the engine's operations and the
// helpers of the records' keyword initialisers.
#pragma once

#include <string_view>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "environment/reasonnotes/reasonnotes.h"
#include "kit/kit.hpp"

namespace reasonnotes {

inline namefacts::Imports gNamefacts;
inline destroyable::Imports gDestroyable;
inline nestfacts::Imports gNestfacts;

// Classes bound from namefacts, where typed fields find them.
inline PyTypeObject* gScopeType = nullptr;
inline PyTypeObject* gSingleType = nullptr;

// This module's classes, kept for the process.
inline PyTypeObject* gTypeVarInfoType = nullptr;
inline PyTypeObject* gReasonNotesType = nullptr;
inline PyTypeObject* gWithSelfVarType = nullptr;
inline PyTypeObject* gClassDetailsType = nullptr;
inline PyTypeObject* gCallableDetailsType = nullptr;
inline PyTypeObject* gTypeAliasDetailsType = nullptr;
inline PyTypeObject* gDefLineDetailsType = nullptr;
inline PyTypeObject* gSpecialFormDetailsType = nullptr;
inline PyTypeObject* gDetailsStoreType = nullptr;
inline PyTypeObject* gDetailsStoreImplType = nullptr;

// Interned names of the operations called by attribute.
struct Names {
  PyObject* Resolve = nullptr;
  PyObject* GetNestFacts = nullptr;
  PyObject* IsSpecialFormName = nullptr;
  PyObject* FindCachedResult = nullptr;
  PyObject* StoreCachedResult = nullptr;
  PyObject* SubContext = nullptr;
  PyObject* Done = nullptr;
  PyObject* pseudoScanName = nullptr;
  PyObject* semicolon = nullptr;  // b";"
  PyObject* bracket = nullptr;    // "["
  PyObject* comma = nullptr;      // ","
  PyObject* emptyTuple = nullptr;
  bool Make();
};
inline Names gNames;

// --- Records -----------------------------------------------------------------------------

bool MakeRecordClasses(PyObject* m);  // CReasonNotes and the details classes
bool MakeStoreClasses(PyObject* m);   // CDetailsStore, _CDetailsStoreImpl (after CDestroyable is bound)

// A new record of the class (fields None), made without __init__.
PyObject* NewRecord(PyTypeObject* type);

// Fills the fields every details record has, from the scope it describes
// (leaf subscripts kept) and its primary single.
bool FillCommon(ReasonNotesObject* self, PyObject* defined_scope, PyObject* primary_single);

// The pseudo-scope record of a type alias or def line: a CNestFacts whose
// names are the declared type parameters.
PyObject* PseudoScopeRecord(ReasonNotesObject* self, PyObject* type_params);

// Sets the field of `Fields` named `name` with the checks of a set from
// Python: 1 set, 0 no such field, -1 failed.
template <class FieldsT>
struct KeywordFields;

template <class Owner, class... F>
struct KeywordFields<kit::Fields<Owner, F...>> {
  static int Set(void* self, std::string_view name, PyObject* v) {
    int r = 0;
    (
        [&] {
          if (r != 0 || name != F::name()) return;
          if constexpr (F::kObject) {
            if (!F::cls()) {
              kit::Assign(F::of(self), Py_NewRef(v));
              r = 1;
              return;
            }
          }
          r = F::Set(self, v) ? 1 : -1;
        }(),
        ...);
    return r;
  }
};

// The initialiser of a record made from Python: keywords only, each the
// name of a field of the class or of a base.
int InitFromKeywords(PyObject* self, PyObject* args, PyObject* kwds, const char* cls_name,
                     int (*set)(void* self, std::string_view name, PyObject* v));

// The texts the items of a subscripts text (or None) bind the type
// variables `names` (a tuple of str) to: a new dict name -> item text, a
// literal item given as its class, the self variable and an unbound
// variable left out.
PyObject* OwnBindingTexts(PyObject* subscripts, PyObject* names);

// --- Scope names and infos (through namefacts' table) -------------------------------------

// The class info (`want_class`) or def info in `record` that defines
// `no_sub_name` (its leaf's plain name looked up there), or None; a new
// reference, null on error.
PyObject* FindDefiningInfo(PyObject* record, PyObject* no_sub_name, bool want_class);

// The plain name of a scope name's leaf: "B" of "A|0|.B|0|[int]".
PyObject* LeafPlainName(PyObject* scope_name);

// --- Calls of the engine and the typing support ------------------------------------------------

// engine.GetNestFacts(loc, scope_name, ctx): a CNestFacts or None (any other
// answer counts as None).
PyObject* EngineNestFacts(DetailsStoreImplObject* store, PyObject* loc, PyObject* scope_name, PyObject* ctx);

// engine.Resolve(term, ctx) as a list of its records (any iterable answer).
PyObject* EngineResolve(DetailsStoreImplObject* store, PyObject* term, PyObject* ctx);
// Whether `support` is the engine's typing support (its class or a subclass),
// whose operations are reached through its table only; false while
// duderuro.hintreason is not loaded.
int IsNativeTypingSupport(PyObject* support);

// --- The store's builders (store_*.cpp) ------------------------------------------------------------

// The class details of a CScope (`single` its class record, or null).
PyObject* ClassDetailsOfScope(DetailsStoreImplObject* store, PyObject* scope, PyObject* single, PyObject* ctx);
PyObject* ClassDetailsForScope(DetailsStoreImplObject* store, PyObject* loc, PyObject* scope_name, PyObject* single,
                               PyObject* ctx);
PyObject* CallableDetailsFor(DetailsStoreImplObject* store, PyObject* def_single, PyObject* ctx);
PyObject* TypeAliasDetailsFor(DetailsStoreImplObject* store, PyObject* x, PyObject* ctx);
PyObject* DefLineDetailsFor(DetailsStoreImplObject* store, PyObject* scope, PyObject* ctx);
PyObject* SpecialFormDetailsFor(DetailsStoreImplObject* store, PyObject* single, PyObject* ctx);
// The details of a class record: special-form details for a typing special
// form, class details otherwise.
PyObject* DetailsForClassSingle(DetailsStoreImplObject* store, PyObject* single, PyObject* ctx);
// Literal details of a typed literal: its value and the details of its class.
PyObject* LiteralValueDetails(DetailsStoreImplObject* store, PyObject* single, PyObject* ctx);
PyObject* TypeAliasDetailsForName(DetailsStoreImplObject* store, PyObject* term, PyObject* ctx);

// A record of info bytes standing in a scope, without a condition.
inline PyObject* SingleIn(PyObject* ibytes, PyObject* loc, PyObject* scope_name) {
  return reinterpret_cast<PyObject*>(gNamefacts.api.SingleResolvedInfo(ibytes, loc, scope_name, Py_None, nullptr));
}

// The details of the first class record that `term` resolves to, or None.
PyObject* DetailsOfResolvedClass(DetailsStoreImplObject* store, PyObject* term, PyObject* ctx);

// The first class record of an iterable of records, in sorted order, or
// None (borrowed from the list it returns through `hold`).
PyObject* FirstClassRecord(PyObject* records, kit::Ref& hold);

}  // namespace reasonnotes
