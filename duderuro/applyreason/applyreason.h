// Public declarations of duderuro.applyreason, call resolution: the layouts
// of its seven classes, their tables of virtual operations in slot order, the
// match codes and the binder with which the other inference modules import
// the classes. The module publishes no native table.
//
// Layouts are frozen: modules built against this header import the classes
// with their instance sizes compared. The seven classes are final, so their
// tables are called without looking for Python overrides.
//
// Results through the tables: objects are new references, null with an
// exception set; truth values are 1 or 0, -1 with an exception set; the
// three-valued answers (1 matches, 0 undecided, -1 does not match) and the
// definition index are -2 with an exception set.
#pragma once

#include <Python.h>

#include <cstddef>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace applyreason {

inline constexpr const char kModuleName[] = "duderuro.applyreason";

// The verdict of a call for one overload (module attributes of these names).
inline constexpr Py_ssize_t kUnknownIfMatches = 0;
inline constexpr Py_ssize_t kMatches = 1;
inline constexpr Py_ssize_t kCouldMatches = 2;
inline constexpr Py_ssize_t kDoesNotMatch = 3;

// The error value of the three-valued and index operations.
inline constexpr Py_ssize_t kFailed = -2;

// --- _COverloadGroup: the overloads of one callable --------------------------------

struct OverloadGroupObject {
  static constexpr const char* kTypeName = "_COverloadGroup";
  PyObject_HEAD PyObject* overload_list;  // list of _COverload, or None
};

// --- _COverload: one def of a callable prepared for matching --------------------

struct OverloadObject {
  static constexpr const char* kTypeName = "_COverload";
  PyObject_HEAD PyObject* def_single;      // CSingleResolvedInfo
  PyObject* def_unpacked;                  // CDefInfo
  PyObject* pos_arg_list;                  // list of _CSingleOverloadArgData (or None at a free position)
  PyObject* kw_arg_dict;                   // name -> _CSingleOverloadArgData
  bool has_kw_arg;                         // a ** parameter
  bool has_varargs_arg;                    // a * parameter
  PyObject* bound_self_arg;                // _CSingleOverloadArgData, or None
  PyObject* typevar_names_in_return_hint;  // set of str, or None
  Py_ssize_t type_hint_count;              // hinted parameters, plus one for a return hint
  PyObject* all_arg_typevar_names;         // set of str, or None
  bool any_slice_hint;                     // some parameter's hint is a slice
  Py_ssize_t min_arg_count;                // parameters without a default
  Py_ssize_t max_arg_count;                // PY_SSIZE_T_MAX with a * or ** parameter
  PyObject* all_arg_list;                  // positional parameters, then keyword-only ones
};

// --- _CHintInfo: a parameter's hint prepared for matching ------------------------

struct HintInfoObject;

struct HintInfoVTable {
  // The details of the resolved hint, asked of `details_store` on first use.
  kit::Virtual<PyObject*(HintInfoObject* self, PyObject* details_store, PyObject* ctx)> GetDetailsSet;
};

struct HintInfoObject {
  static constexpr const char* kTypeName = "_CHintInfo";
  PyObject_HEAD const HintInfoVTable* vtab;
  PyObject* term;           // CFullyScopedName, or None
  PyObject* resolved;       // set of CSingleResolvedInfo, or None
  bool is_slice;            // the hint is the builtin slice type
  PyObject* typevar_names;  // list of str, or None
  PyObject* details_set;    // None until GetDetailsSet fills it
};

// --- _CSingleOverloadArgData: one parameter of an overload -------------------------

struct SingleOverloadArgDataObject {
  static constexpr const char* kTypeName = "_CSingleOverloadArgData";
  PyObject_HEAD PyObject* arg_info;  // CArgTextInfo, or None
  PyObject* hint_info;               // _CHintInfo, or None
};

// --- _CCallableMatchData: matching one call against a group --------------------

struct CallableMatchDataObject;

struct CallableMatchDataVTable {
  using Self = CallableMatchDataObject;
  kit::Virtual<PyObject*(Self* self, PyObject* overload, bool create)> GetPerOverloadData;
  kit::Virtual<int(Self* self, PyObject* overload, PyObject* ctx)> SliceArgsMatch;
  kit::Virtual<PyObject*(Self* self, PyObject* invoke_arg, PyObject* ctx)> ResolveInvokeArg;
  kit::Virtual<int(Self* self, PyObject* invoke_arg, PyObject* ctx)> IsInvokeArgSlice;
};

struct CallableMatchDataObject {
  static constexpr const char* kTypeName = "_CCallableMatchData";
  PyObject_HEAD const CallableMatchDataVTable* vtab;
  PyObject* fCallableSupport;           // _fCallableSupport: the CCallableSupport, or None
  PyObject* invoke_arg_list;            // list of CArgTextInfo, None until parsed
  PyObject* invoke_kw_dict;             // keyword -> CArgTextInfo, None until parsed
  bool invoke_args_unparsable;          // the argument text does not parse
  PyObject* value_list_for_invoke_arg;  // dict
  PyObject* resolved_for_invoke_arg;    // CArgTextInfo -> set of CSingleResolvedInfo
  PyObject* per_overload_dict;          // _COverload -> _CPerOverloadMatchData
};

// --- _CPerOverloadMatchData: matching one call against one overload ------------

struct PerOverloadMatchDataObject;

struct PerOverloadMatchDataVTable {
  using Self = PerOverloadMatchDataObject;
  kit::Virtual<PyObject*(Self* self)> GetArgPairs;
  // Folds one argument's verdict into match_code; a new reference to None.
  kit::Virtual<PyObject*(Self* self, Py_ssize_t match_code, PyObject* overload_arg, PyObject* invoke_arg)>
      AddArgMatchCode;
};

struct PerOverloadMatchDataObject {
  static constexpr const char* kTypeName = "_CPerOverloadMatchData";
  PyObject_HEAD const PerOverloadMatchDataVTable* vtab;
  PyObject* overload;              // _COverload, or None
  PyObject* find_overload_data;    // _CCallableMatchData, or None
  Py_ssize_t match_code;           // kUnknownIfMatches at creation
  PyObject* typevar_binding_dict;  // type-variable name -> CFullyScopedName
};

// --- CCallableSupport: the engine's call matching --------------------------------

struct CallableSupportObject;

// CDestroyable's three operations, then its own 39. Operations called for
// their effect give a new reference to None.
struct CallableSupportVTable : destroyable::DestroyableVTable {
  using Self = CallableSupportObject;
  kit::Virtual<PyObject*(Self* self)> Clear;
  kit::Virtual<PyObject*(Self* self, PyObject* callables, PyObject* arg_text, bool arg_mismatches_ok, PyObject* ctx)>
      FindMatchingCallables;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* ctx)> FindOverloadGroups;
  kit::Virtual<PyObject*(Self* self, PyObject* single_seq, PyObject* ctx)> GetOverloadGroup;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* single)> GetIndexFromDefSingle;  // -1: not a def
  kit::Virtual<PyObject*(Self* self, PyObject* def_single, PyObject* all_singles, PyObject* ctx)> AddPyiDefinedMethods;
  kit::Virtual<PyObject*(Self* self, PyObject* def_single, PyObject* ctx)> OverloadForPrimaryDef;
  kit::Virtual<PyObject*(Self* self, PyObject* def_single, PyObject* ctx)> OverloadForPerFileDef;
  kit::Virtual<PyObject*(Self* self, PyObject* term, bool allow_type_vars, PyObject* ctx)> CreateHintInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* arg_info, PyObject* def_line_scope, PyObject* ctx)>
      CreateSingleOverloadArgData;
  kit::Virtual<int(Self* self, PyObject* resolved, bool find_class, bool find_instance)> AnyBuiltinSliceInResolved;
  kit::Virtual<PyObject*(Self* self, PyObject* invoke_args, PyObject* match_data, PyObject* ctx)> ParseInvokeArgs;
  kit::Virtual<PyObject*(Self* self, PyObject* overload, PyObject* ctx)> GetBaseTypeVarSubstitutionDict;
  kit::Virtual<PyObject*(Self* self, PyObject* types_of_value, PyObject* type_var_info, PyObject* binding_dict,
                         PyObject* ctx)>
      FindCompatibleTypeVarBinding;
  kit::Virtual<int(Self* self, PyObject* val_resolved, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx)>
      IsCompatible;
  kit::Virtual<PyObject*(Self* self, PyObject* overload_group, PyObject* trailer, bool arg_mismatches_ok,
                         PyObject* ctx)>
      FindMatchingFromOverloadGroup;
  kit::Virtual<PyObject*(Self* self, PyObject* overload, PyObject* all_overload_data, PyObject* ctx,
                         bool arg_mismatches_ok)>
      GetMatchForInvocation;
  kit::Virtual<PyObject*(Self* self, PyObject* per_overload_data, PyObject* overload_arg, PyObject* invoke_arg,
                         PyObject* ctx)>
      VisitArgDuringMatch;
  kit::Virtual<PyObject*(Self* self, PyObject* overload_group, PyObject* trailer, bool arg_mismatches_ok,
                         PyObject* ctx)>
      FindMatchingTwoPlusOverloads;
  kit::Virtual<PyObject*(Self* self, PyObject* single)> GetUnpackedDefInfo;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* overload, PyObject* match_data, bool mismatch_type_ok, PyObject* ctx)>
      ArgListMatchOverload;  // 1 matches, 0 might match, -1 cannot match; -2 with an exception set
  kit::Virtual<Py_ssize_t(Self* self, PyObject* invoke_arg, PyObject* overload, PyObject* overload_arg,
                          PyObject* match_data, PyObject* new_typevar_bindings, PyObject* ctx)>
      MatchSingleArg;  // 1 compatible, 0 unknown, -1 mismatch; -2 with an exception set
  kit::Virtual<int(Self* self, PyObject* types_of_value, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx)>
      IsTypesOfCompatible;
  kit::Virtual<int(Self* self, PyObject* value_details, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx)>
      IsDetailsCompatible;
  // True, False, or None when the special form has no rule.
  kit::Virtual<PyObject*(Self* self, PyObject* val_details, PyObject* sp_form_details, PyObject* hint_info,
                         PyObject* typevar_binding_dict, PyObject* ctx)>
      IsLeafDetailsCompatibleWithSpecialForm;
  kit::Virtual<int(Self* self, PyObject* val_details, PyObject* hint_info, PyObject* typevar_binding_dict,
                   PyObject* ctx)>
      IsLeafDetailsCompatible;
  kit::Virtual<int(Self* self, PyObject* details)> IsArbitraryLengthTuple;
  kit::Virtual<int(Self* self, PyObject* sub_term_list)> IsArbitraryLengthTupleSubTermList;
  kit::Virtual<int(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* binding_dict, PyObject* ctx,
                   PyObject* val_sub_list, PyObject* to_match_sub_list)>
      IsArbitraryLengthTupleValueCompatible;
  kit::Virtual<int(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* binding_dict, PyObject* ctx,
                   PyObject* val_sub_list, PyObject* to_match_sub_list)>
      IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple;
  kit::Virtual<int(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* binding_dict, PyObject* ctx,
                   PyObject* val_sub_list, PyObject* to_match_sub_list)>
      IsCompatibleWithArbitraryLengthTuple;
  kit::Virtual<int(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* binding_dict, PyObject* ctx)>
      AreNonNoneSubscriptsCompatible;
  kit::Virtual<PyObject*(Self* self, PyObject* hint_term, PyObject* ctx)> FindTypeVars;
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* leaf_subscripts)> SpecializeDefSingle;
  kit::Virtual<PyObject*(Self* self, PyObject* overload, PyObject* typevar_bindings, PyObject* ctx)> SpecializeOverload;
  kit::Virtual<PyObject*(Self* self, PyObject* type_as_scope, PyObject* def_scope)> GetTypeHintForScope;
  kit::Virtual<PyObject*(Self* self, PyObject* unbound_ibytes, PyObject* leaf_subscripts)> BuildBoundMethodInfoBytes;
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* ctx)> GetBuiltinMethodDecorator;
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* before_scope, PyObject* ctx)> MakeBoundMethod;
};

struct CallableSupportObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CCallableSupport";
  PyObject* fEngine;                // _fEngine: CDeducer, or None
  PyObject* fTypingSupportImpl;     // _fTypingSupportImpl: CTypingGenericSupport, or None
  PyObject* fDetailsStore;          // _fDetailsStore: CDetailsStore, or None
  PyObject* fLocCache;              // _fLocCache: CSiteMemo, or None
  PyObject* fOverloadGroupCache;    // _fOverloadGroupCache: CContextAwareCache
  PyObject* fUnpackedDefInfoCache;  // _fUnpackedDefInfoCache: CRecencyMap
};

// Slot counts: every table entry is one kit::Virtual.
inline constexpr std::size_t kSlotSize = sizeof(kit::Virtual<PyObject*(PyObject*)>);
static_assert(sizeof(HintInfoVTable) == 1 * kSlotSize);
static_assert(sizeof(CallableMatchDataVTable) == 4 * kSlotSize);
static_assert(sizeof(PerOverloadMatchDataVTable) == 2 * kSlotSize);
static_assert(sizeof(destroyable::DestroyableVTable) == 3 * kSlotSize);
static_assert(sizeof(CallableSupportVTable) == (3 + 39) * kSlotSize);

// --- The binder ------------------------------------------------------------------
//
// What a module that uses call resolution binds at import: the seven classes
// (sizes compared; those with a table, with it). applyreason publishes no
// native table, so the classes are all there is.
struct Imports {
  kit::ImportedClass<CallableSupportObject, CallableSupportVTable> callableSupport;
  PyTypeObject* overloadGroup = nullptr;
  PyTypeObject* overload = nullptr;
  kit::ImportedClass<HintInfoObject, HintInfoVTable> hintInfo;
  PyTypeObject* singleOverloadArgData = nullptr;
  kit::ImportedClass<CallableMatchDataObject, CallableMatchDataVTable> callableMatchData;
  kit::ImportedClass<PerOverloadMatchDataObject, PerOverloadMatchDataVTable> perOverloadMatchData;

  bool Import(const kit::Binder& b) { return ImportClasses(b); }

  // The seven classes, in the order the module makes them.
  bool ImportClasses(const kit::Binder& b) {
    return (overloadGroup = b.Class(kModuleName, "_COverloadGroup", sizeof(OverloadGroupObject))) &&
           (overload = b.Class(kModuleName, "_COverload", sizeof(OverloadObject))) &&
           b.Class(hintInfo, kModuleName, "_CHintInfo") &&
           (singleOverloadArgData =
                b.Class(kModuleName, "_CSingleOverloadArgData", sizeof(SingleOverloadArgDataObject))) &&
           b.Class(callableMatchData, kModuleName, "_CCallableMatchData") &&
           b.Class(perOverloadMatchData, kModuleName, "_CPerOverloadMatchData") &&
           b.Class(callableSupport, kModuleName, "CCallableSupport");
  }

  // Typed calls through the tables:
  //   applyreason::Imports::Call<&CallableSupportVTable::FindOverloadGroups>(support, resolved, ctx)
  static const CallableSupportVTable* VTableOf(CallableSupportObject* o) {
    return static_cast<const CallableSupportVTable*>(o->vtab);
  }
  static const HintInfoVTable* VTableOf(HintInfoObject* o) { return o->vtab; }
  static const CallableMatchDataVTable* VTableOf(CallableMatchDataObject* o) { return o->vtab; }
  static const PerOverloadMatchDataVTable* VTableOf(PerOverloadMatchDataObject* o) { return o->vtab; }

  template <auto Slot, class Self, class... A>
  static auto Call(Self* self, A... args) {
    return (VTableOf(self)->*Slot)(self, args...);
  }
};

}  // namespace applyreason
