// Public declarations of duderuro.hintreason: the layouts of CTypingGenericSupport
// (a CDestroyable) and CTypeVarInfo, the typing support's table of virtual
// operations in slot order, and the binder with which other modules import
// both classes. The module publishes no native table.
//
// Layouts are frozen: modules built against this header import the classes
// with their instance sizes compared.
#pragma once

#include <Python.h>

#include <cstddef>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace hintreason {

inline constexpr const char kModuleName[] = "duderuro.hintreason";

// --- CTypeVarInfo: the description of one type variable ---------------------------
//
// A plain final record without virtual operations; every field is read-only.

struct TypeVarInfoObject {
  static constexpr const char* kTypeName = "CTypeVarInfo";
  PyObject_HEAD PyObject* term;  // CFullyScopedName or None
  PyObject* single;              // CSingleResolvedInfo or None
  PyObject* upper_bound;         // str or None
  PyObject* constraint_list;     // list of str or None
  PyObject* variance;            // str or None
  PyObject* dflt;                // `default`: str or None
};

// --- CTypingGenericSupport ---------------------------------------------------------

struct TypingGenericSupportObject;

// Optional-argument blocks of the operations that take trailing optional
// arguments (a count of 0, or a null block, means none given).
using ResolvedOption = kit::Optional<PyObject*>;                       // resolved=None
using ScopeOption = kit::Optional<PyObject*>;                          // scope=None
using InLiteralOption = kit::Optional<bool>;                           // in_literal=False
using PrefixSubscriptsOptions = kit::Optional<PyObject*, bool>;        // from_scope=None, in_literal=False
using Arg1Option = kit::Optional<PyObject*>;                           // arg1=None
using MaxCountOption = kit::Optional<Py_ssize_t>;                      // max_count=sys.maxsize
using SubListOptions = kit::Optional<PyObject*, PyObject*>;            // pos_sub_list=None, kw_sub_list=None
using VbarUnionOptions = kit::Optional<Py_ssize_t, Py_ssize_t, bool>;  // start=0, end=sys.maxsize, strip=True
using TypeSemanticsOption = kit::Optional<bool>;                       // typing_type_semantics=True

// CDestroyable's three operations, then the support's own 40 in this order
// (other modules call them by slot). Truth values are 1 or 0, -1 with an
// exception set; objects are new references, null with an exception set.
// A Python subclass's redefinition is what a call through the table runs.
struct TypingGenericSupportVTable : destroyable::DestroyableVTable {
  using Self = TypingGenericSupportObject;
  kit::Virtual<int(Self* self, PyObject* cls_single)> IsGenericClass;
  kit::Virtual<int(Self* self, PyObject* resolved_name, PyObject* compound_ibytes, PyObject* ctx)>
      IsTypingPyiDummyVariable;
  kit::Virtual<PyObject*(Self* self, PyObject* hint)> SplitHintNameFromPossibleSubscripts;
  kit::Virtual<PyObject*(Self* self, PyObject* hint, PyObject* parent_scope, PyObject* ordered_names,
                         PyObject* seen_names, PyObject* ctx)>
      AddTypeVarNamesFromTypeExpr;  // _AddTypeVarNamesFromTypeExpr
  kit::Virtual<int(Self* self, PyObject* arg, PyObject* ctx, const ResolvedOption* opt)> IsTypeVar;
  kit::Virtual<int(Self* self, PyObject* single)> IsSingleTypeVar;  // _IsSingleTypeVar
  kit::Virtual<PyObject*(Self* self, PyObject* type_var_term, PyObject* resolved, PyObject* ctx)> GetTypeVarInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* type_var_term, PyObject* single, PyObject* ctx)> ResolveUnboundTypeVar;
  kit::Virtual<int(Self* self, PyObject* single)> DoesSingleAllowAnything;
  kit::Virtual<int(Self* self, PyObject* term, PyObject* ctx)> IsAny;
  kit::Virtual<int(Self* self, PyObject* single)> IsSpecializedTupleInstanceSingle;
  kit::Virtual<int(Self* self, PyObject* single_r, bool can_resolve, PyObject* ctx)> IsSingleResolvedAny;
  kit::Virtual<PyObject*(Self* self, PyObject* single_r, bool can_resolve, PyObject* ctx)> GetSpecialFormName;
  kit::Virtual<int(Self* self, PyObject* term, PyObject* ctx)> IsAnything;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved)> RemoveRedundantSingles;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* defined_scope_name, char kind, PyObject* ctx)>
      FindAllClsOrDefSingles;  // _FindAllClsOrDefSingles
  kit::Virtual<int(Self* self, PyObject* get_item_trailer, PyObject* non_typevars, PyObject* bound_typevars,
                   PyObject* ctx, const ScopeOption* opt)>
      AreAllSubscriptsUnboundTypeVars;  // _AreAllSubscriptsUnboundTypeVars
  kit::Virtual<PyObject*(Self* self, PyObject* scoped_expr, PyObject* to_scope, PyObject* ctx,
                         const InLiteralOption* opt)>
      PrefixSingleExpr;  // _PrefixSingleExpr
  kit::Virtual<PyObject*(Self* self, PyObject* trailer, PyObject* to_scope, PyObject* ctx,
                         const PrefixSubscriptsOptions* opt)>
      PrefixSubscripts;  // _PrefixSubscripts
  kit::Virtual<PyObject*(Self* self, PyObject* sub_term_list, PyObject* to_scope, PyObject* ctx,
                         const InLiteralOption* opt)>
      PrefixSubExprList;  // _PrefixSubExprList
  kit::Virtual<PyObject*(Self* self, PyObject* base_resolved, PyObject* part, PyObject* ctx)> ResolveTypingGetItem;
  kit::Virtual<PyObject*(Self* self, PyObject* special_form_name, PyObject* getitem_trailer, PyObject* scope,
                         PyObject* ctx)>
      ResolveGetItemForSpecialForm;  // _ResolveGetItemForSpecialForm
  kit::Virtual<int(Self* self, PyObject* single)> IsSpecialFormHintSingle;
  kit::Virtual<int(Self* self, PyObject* arg0, const Arg1Option* opt)> IsSpecialForm;
  kit::Virtual<PyObject*(Self* self, PyObject* arg0, const Arg1Option* opt)> IsSpecialFormReturnsName;
  kit::Virtual<int(Self* self, PyObject* loc, PyObject* name)> IsSpecialFormName;  // in the table only
  kit::Virtual<PyObject*(Self* self, PyObject* subscripts, PyObject* scope, bool hint, PyObject* ctx,
                         const MaxCountOption* opt)>
      ResolveEachSubscript;  // _ResolveEachSubscript
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* ctx)> ExpandSpecialForm;
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* name)> GetSpecialFormInfo;  // in the table only
  kit::Virtual<PyObject*(Self* self, PyObject* name, bool instance, PyObject* ctx, const SubListOptions* opt)>
      GetSingleForSpecialFormName;
  kit::Virtual<PyObject*(Self* self, PyObject* single_r)>
      GetTypeVarCanstructorGeneratedHintArgs;  // _GetTypeVarCanstructorGeneratedHintArgs
  kit::Virtual<PyObject*(Self* self, PyObject* single_r)>
      GetNameFromTypeVarConstructorHint;  // _GetNameFromTypeVarConstructorHint
  kit::Virtual<PyObject*(Self* self, PyObject* call_info, PyObject* trailer, PyObject* loc, PyObject* scope,
                         PyObject* ctx)>
      GetResolvedForTypingPrimitiveCall;
  // The index of the next union bar, -1 when there is none, -2 with an
  // exception set.
  kit::Virtual<Py_ssize_t(Self* self, PyObject* text, Py_ssize_t start, Py_ssize_t end)>
      FindNextUnionVbar;  // _FindNextUnionVbar
  kit::Virtual<PyObject*(Self* self, PyObject* text, const VbarUnionOptions* opt)> SplitPossibleVbarUnion;
  kit::Virtual<PyObject*(Self* self, PyObject* sp_form_name, PyObject* subscript_terms, PyObject* ctx)>
      SpecialFormScope;
  kit::Virtual<PyObject*(Self* self, PyObject* val_resolved, PyObject* ctx, const TypeSemanticsOption* opt)>
      GetTypeOfResolved;
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* ctx)>
      GetLiteralHintForSingle;  // _GetLiteralHintForSingle
  kit::Virtual<PyObject*(Self* self, PyObject* scoped_hint_expr, PyObject* typevar_binding_dict, PyObject* ctx)>
      SubstituteBoundTypeVars;
  kit::Virtual<PyObject*(Self* self, PyObject* scoped_expr, PyObject* sub_term_list, PyObject* ctx)>
      AppendSubTermsToExpr;
};

inline constexpr std::size_t kOwnOperationCount = 40;
static_assert(sizeof(TypingGenericSupportVTable) ==
                  sizeof(destroyable::DestroyableVTable) +
                      kOwnOperationCount * sizeof(kit::Virtual<int(TypingGenericSupportObject*)>),
              "CDestroyable's three operations, then the support's own 40");
static_assert(sizeof(destroyable::DestroyableVTable) == 3 * sizeof(kit::Virtual<int(TypingGenericSupportObject*)>));

struct TypingGenericSupportObject : destroyable::DestroyableObject {
  PyObject* fLocCache;           // _fLocCache: CSiteMemo or None
  PyObject* fEngine;             // _fEngine: CDeducer or None
  PyObject* fAnalysisFactory;    // _fAnalysisFactory: any object
  PyObject* fInfoCache;          // _fInfoCache: CInfoCache or None
  PyObject* fBuiltinNames;       // _fBuiltinNames: frozenset of str or None
  PyObject* fSpecialFormNames;   // _fSpecialFormNames: set of str
  PyObject* fClassDetailsCache;  // _fClassDetailsCache: CContextAwareCache
};

// --- The binder ----------------------------------------------------------------------
//
// What a module that uses hintreason binds at import: both classes, sizes
// compared, the typing support with its table.
struct Imports {
  kit::ImportedClass<TypingGenericSupportObject, TypingGenericSupportVTable> typingGenericSupport;
  PyTypeObject* typeVarInfo = nullptr;

  bool Import(const kit::Binder& b) { return ImportClasses(b); }

  bool ImportClasses(const kit::Binder& b) {
    return (typeVarInfo = b.Class(kModuleName, "CTypeVarInfo", sizeof(TypeVarInfoObject))) &&
           b.Class(typingGenericSupport, kModuleName, "CTypingGenericSupport");
  }

  static TypingGenericSupportObject* Of(PyObject* support) {
    return reinterpret_cast<TypingGenericSupportObject*>(support);
  }
  static const TypingGenericSupportVTable* VTableOf(TypingGenericSupportObject* support) {
    return static_cast<const TypingGenericSupportVTable*>(support->vtab);
  }

  // Calls operation `Slot` of a typing support (an instance of the class or
  // a subclass) through its table, holding the object for the call:
  //   hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::IsTypeVar>(support, arg, ctx, nullptr)
  template <auto Slot, class... A>
  static auto Call(PyObject* support, A... args) {
    const kit::Ref hold = kit::Ref::borrow(support);
    TypingGenericSupportObject* self = Of(support);
    return (VTableOf(self)->*Slot)(self, args...);
  }
};

}  // namespace hintreason
