// Public declarations of duderuro.deducer: the layouts and tables of virtual
// operations of the engine interface CDeducer, the engine CNativeDeducerImpl
// and the condition evaluator CSimpleConditionEvaluator, and the binder with
// which the other inference modules import them.
//
// Layouts and slot orders are frozen: modules built against this header
// import the classes with their instance sizes compared and call the engine
// through the tables only. The module publishes no native table.
#pragma once

#include <Python.h>

#include <cstddef>

#include "environment/reasondefs/reasondefs.h"
#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/signature.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace deducer {

// Describes engine and evaluator objects in C terms, so that modules call them without a Python
// attribute lookup. An instance carries a pointer to its table; VTableOf casts that pointer to the
// table type that goes with the static type of the instance, and the slot read there gets the
// instance back as its first argument. A derived table or layout begins with that of its base, so
// code knowing only the base part works on a derived instance too. Imports binds the classes,
// while its static calls need only an instance. The assertions stop a build in which a size has
// moved.
inline constexpr const char kModuleName[] = "duderuro.deducer";

// --- CDeducer: the engine interface -----------------------------------------------------
//
// Object results are new references, null with an exception set; truth
// results are 1 or 0, -1 with an exception set. Trailing parameters with
// defaults travel in a kit::Optional block (its count the number given);
// an override written in Python receives every argument, defaults filled in.

struct DeducerObject;

// NewContext(end_time=-1.0, dont_scan=False, terms_looked_for=())
using NewContextArgs = kit::Optional<double, bool, PyObject*>;
// Resolve(fully_scoped, ctx=None); GetLocForNameInImportNamespace(mod_name, from_loc, ctx=None)
using CtxArg = kit::Optional<PyObject*>;
// GetNestFacts(loc, scope_name, ctx=None, primary_only=False)
using GetNestFactsArgs = kit::Optional<PyObject*, bool>;
// _SingleResolvedInfo(ibytes, loc, scope_name, condition=None, pop_leading=True)
using SingleResolvedInfoArgs = kit::Optional<PyObject*, bool>;
// ReduceResolved(resolved, keep_any=False, keep_hints=False, ctx=None)
using ReduceResolvedArgs = kit::Optional<bool, bool, PyObject*>;
// LookupName(fully_scoped, ctx=None, non_none_only=False, check_for_dummy_variable=True, pyi_file_only=False)
using LookupArgs = kit::Optional<PyObject*, bool, bool, bool>;
// SingleResolvedIter(compound_ibytes, default_loc, default_scope, kind_filter=None, ctx=None)
using SingleResolvedIterArgs = kit::Optional<PyObject*, PyObject*>;
// SingleIterFromLookupResults(lookup_results, kind_filter=None, ctx=None, defined_only=True)
using IterFromLookupArgs = kit::Optional<PyObject*, PyObject*, bool>;

// CDestroyable's three operations, then the fourteen of the engine.
struct DeducerVTable : destroyable::DestroyableVTable {
  using Self = DeducerObject;
  // Values in the block fill the parameters from the left, so a later one cannot be given without
  // those before it: to pass terms_looked_for alone, a caller writes {3, {-1.0, false, terms}}. A
  // null block stands for no optional argument at all. This is slot 3 counting from 0, after the
  // three inherited ones.
  kit::Virtual<PyObject*(Self* self, const NewContextArgs* opt)> NewContext;
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, const CtxArg* opt)> Resolve;
  // primary_only follows ctx in the block, so a caller that wants it without a context writes {2,
  // {Py_None, true}}.
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* scope_name, const GetNestFactsArgs* opt)> GetNestFacts;
  kit::Virtual<PyObject*(Self* self, PyObject* mod_name, PyObject* from_loc, const CtxArg* opt)>
      GetLocForNameInImportNamespace;
  // There is no block here: all four arguments are required, ctx included. A Python override is
  // found under the underscore name given by the row in engineops.h, not under the C++ name of the
  // slot.
  kit::Virtual<PyObject*(Self* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* fallback_leaf_loc,
                         PyObject* ctx)>
      GetInstanceScopeList;  // _GetInstanceScopeList
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                         const SingleResolvedInfoArgs* opt)>
      SingleResolvedInfo;  // _SingleResolvedInfo
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* ctx)>
      PopPrefixesFromWithinTypeHint;  // _PopPrefixesFromWithinTypeHint
  // The two bools stand before ctx, so passing a context alone still means writing both: {3,
  // {false, false, ctx}}.
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, const ReduceResolvedArgs* opt)> ReduceResolved;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx)>
      TypeHintForResolved;  // _TypeHintForResolved
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* ctx)>
      ReplaceTypingConstructs;  // _ReplaceTypingConstructs
  // check_for_dummy_variable defaults to True, so a block with count 4 whose bools are left zero
  // does not mean the defaults: it turns that option off. A caller that has only a context writes
  // {1, {ctx}} and leaves the rest to the defaults.
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, const LookupArgs* opt)> LookupName;
  kit::Virtual<PyObject*(Self* self, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                         const SingleResolvedIterArgs* opt)>
      SingleResolvedIter;
  kit::Virtual<PyObject*(Self* self, PyObject* lookup_results, const IterFromLookupArgs* opt)>
      SingleIterFromLookupResults;
  // The one truth result among the fourteen. Since -1 is nonzero, a caller must test for it before
  // using the result as a condition, or a raised exception would pass for yes. This is slot 16;
  // the native engine's own slots start at 17, so a slot added here would shift all of them.
  kit::Virtual<int(Self* self, PyObject* term, PyObject* ctx)> IsNameBuiltin;
};

// Plain pointers follow the base part. Assigning one from C++ changes no reference count, so
// whoever replaces a value must take the new reference and drop the old one. The class named
// beside a field is not enforced by its C++ type.
struct DeducerObject : destroyable::DestroyableObject {
  // Static, so it takes no room in the instance and does not enter the size check further down.
  static constexpr const char* kTypeName = "CDeducer";
  PyObject* _fLocCache;                  // CSiteMemo
  PyObject* _fSimpleConditionEvaluator;  // CSimpleConditionEvaluator
  PyObject* _fTypingGenericSupport;      // CTypingGenericSupport
  PyObject* _fCallableSupport;           // CCallableSupport
  PyObject* _fDetailsStore;              // CDetailsStore
  PyObject* fLog;                        // CLogger or None
};

// An unchecked downcast of the table pointer. It holds for a CDeducer, a Python subclass of it and
// the native engine alike, because their tables all begin with these seventeen slots.
inline const DeducerVTable* VTableOf(const DeducerObject* engine) {
  return static_cast<const DeducerVTable*>(engine->vtab);
}

// --- CNativeDeducerImpl: the engine -------------------------------------------------------

struct NativeDeducerObject;

// _SingleResolvedInfo(ibytes, loc, scope_name, condition=None, pop_leading=True, keep_logical_index=True)
using OwnSingleResolvedInfoArgs = kit::Optional<PyObject*, bool, PyObject*>;
// ResolveInImportNamespace(loc, dotted_name, last_is_attrib, ctx=None)
// _ResolvePossibleUnionTypeHint(fully_scoped, as_type_hint, ctx, alias_details=None, resolve_optional=False)
using UnionHintArgs = kit::Optional<PyObject*, bool>;
// ResolveHint / _ResolveHintImpl(hint_term, ctx, ignore_set=None, alias_details=None)
using HintArgs = kit::Optional<PyObject*, PyObject*>;
// NestFactsIter(leaf_loc, leaf_scope_name, for_attrib, leaf_only=False, include_builtins=True, ctx=None)
using NestFactsIterArgs = kit::Optional<bool, bool, PyObject*>;
// _ExpandBaseStrInResolved(resolved, ctx, always_add=False)
using FlagArg = kit::Optional<bool>;
// GetDefsInvokedWhenCalled(obj_resolved, include_base_object=False, ctx=None)
using DefsInvokedArgs = kit::Optional<bool, PyObject*>;

// CDeducer's seventeen (all replaced), then the engine's own forty-eight.
// The class is final: no entry looks for an override.
struct NativeDeducerVTable : DeducerVTable {
  using Self = NativeDeducerObject;
  kit::Virtual<PyObject*(Self* self, PyObject* scope, PyObject* ctx)> GetTypeAliasNestFacts;
  // primary_only is required here and passed by value, whereas GetNestFacts takes it from a block;
  // a caller forwarding that option has to settle its default first.
  kit::Virtual<PyObject*(Self* self, PyObject* scope, PyObject* ctx, bool primary_only)> GetDefLineNestFacts;
  // The block is longer than that of the inherited slot: keep_logical_index comes third, and as an
  // object rather than a C bool. The two block types are distinct, so a block made for one slot
  // cannot be handed to the other; its values have to be copied over.
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                         const OwnSingleResolvedInfoArgs* opt)>
      OwnSingleResolvedInfo;  // _SingleResolvedInfo with keep_logical_index
  kit::Virtual<PyObject*(Self* self, PyObject* loc, PyObject* dotted_name, bool last_is_attrib, const CtxArg* opt)>
      ResolveInImportNamespace;
  kit::Virtual<PyObject*(Self* self, PyObject* term)> UnwrapTermAndPopPrefixes;
  // Takes ctx directly where Resolve takes it in a block, so a caller coming from there must first
  // turn an absent context into None.
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, PyObject* ctx)> ResolveImpl;
  kit::Virtual<PyObject*(Self* self, PyObject* part, PyObject* ctx)> ResolveInitialPart;
  kit::Virtual<PyObject*(Self* self, PyObject* base_resolved, PyObject* part, PyObject* ctx)> ResolveGetItem;
  kit::Virtual<PyObject*(Self* self, PyObject* base_resolved, PyObject* ctx)> ResolveIterItem;
  kit::Virtual<PyObject*(Self* self, PyObject* base_found, PyObject* part, PyObject* ctx)> ResolveGetAttr;
  kit::Virtual<PyObject*(Self* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx)> ResolveCall;
  kit::Virtual<PyObject*(Self* self, PyObject* call_info, PyObject* trailer, PyObject* ctx)> ResolveSingleCallable;
  // This block begins with alias_details, whereas HintArgs has it second, after ignore_set. Both
  // are PyObject*, so the compiler does not notice when the two positions are mixed up.
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, bool as_type_hint, PyObject* ctx,
                         const UnionHintArgs* opt)>
      ResolvePossibleUnionTypeHint;
  kit::Virtual<PyObject*(Self* self, PyObject* type_var_term, PyObject* type_hint_context, PyObject* ctx)>
      ResolveKnownTypeVarBinding;
  kit::Virtual<int(Self* self, PyObject* loc, PyObject* name)> IsStdlibModule;
  kit::Virtual<PyObject*(Self* self, PyObject* term, PyObject* ctx)> ResolveUsingLookupName;
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* ctx)> ResolveImplicitTypeAlias;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* single, bool as_attrib, PyObject* ctx)>
      AddResolvedsForPlainEquiv;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx)>
      AddResolvedsForExpressionEquiv;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* node, PyObject* scope, PyObject* ctx)>
      AddResolvedsForNode;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* op_node, PyObject* scope, PyObject* ctx)>
      AddResolvedsForOperatorExpressionNode;
  kit::Virtual<PyObject*(Self* self, PyObject* op_node, PyObject* scope, PyObject* ctx)>
      FindResolvedForOrTypingUnionExpr;
  kit::Virtual<PyObject*(Self* self, PyObject* op_str, PyObject* term_node, PyObject* scope, PyObject* ctx)>
      FindResolvedForUnaryOperator;
  kit::Virtual<PyObject*(Self* self, PyObject* exp_resolved, PyObject* slot_str, PyObject* arg_value_node,
                         PyObject* ctx)>
      FindResolvedsForSlotResult;
  // Of the slots whose names begin with AddResolveds, only this one and AddResolvedsForPlainEquiv
  // take as_attrib, so a caller that dispatches between them cannot treat their signatures as one.
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* single, bool as_attrib, PyObject* val_loc,
                         PyObject* val_scope_name, PyObject* ctx)>
      AddResolvedsForDefInfoBytes;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx)>
      AddResolvedsForClassInfoBytes;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx)> AddResolvedsForTypeHint;
  kit::Virtual<PyObject*(Self* self, PyObject* inst_r, PyObject* step_seq, PyObject* parent_term)>
      FindConstructorOfInstance;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx)> AddResolvedsForProperty;
  kit::Virtual<int(Self* self, PyObject* single, PyObject* ctx)> IsSingleResolvedProperty;
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, PyObject* ctx)> ResolveInstanceName;
  // Takes the same block type as LookupName, so a block received there can be passed on as it is,
  // its count still telling which values were given.
  kit::Virtual<PyObject*(Self* self, PyObject* term, Py_ssize_t last_dot_pos, const LookupArgs* opt)>
      LookupMultiPartName;
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, const LookupArgs* opt)> LookupSinglePartName;
  kit::Virtual<PyObject*(Self* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* fallback_leaf_loc,
                         PyObject* ctx)>
      BuildInstanceScopeList;
  // ctx is the last of three optional values, and include_builtins before it defaults to True. A
  // caller that wants only a context writes {3, {false, true, ctx}}; a false in the middle would
  // change that option as well.
  kit::Virtual<PyObject*(Self* self, PyObject* leaf_loc, PyObject* leaf_scope_name, bool for_attrib,
                         const NestFactsIterArgs* opt)>
      NestFactsIter;
  kit::Virtual<int(Self* self, PyObject* name)> IsSingleNameToLookup;
  // Internal (no Python method): `flags` is the caller's record, whose
  // local_only the lookup sets.
  kit::Virtual<PyObject*(Self* self, PyObject* name, PyObject* info, PyObject* secondary_file_loc, bool inst,
                         reasondefs::tIsDefinedFlags* flags, PyObject* ctx)>
      LookupInSingleScope;
  kit::Virtual<PyObject*(Self* self, PyObject* info, PyObject* name, PyObject* inst_equivs, PyObject* match_loc,
                         PyObject* secondary_file_loc, PyObject* ctx)>
      LookupResultsFromInstInfoBytes;
  kit::Virtual<int(Self* self, PyObject* loc, PyObject* name, PyObject* ctx)> GetIsDef;
  // Five bools in a row: two swapped arguments still compile, so compare each call with the order
  // given here when changing it.
  kit::Virtual<PyObject*(Self* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                         bool include_used, bool local_only, bool pyi_only, bool include_names,
                         bool include_type_params, PyObject* ctx)>
      IsDefinedInBytes;
  kit::Virtual<PyObject*(Self* self, PyObject* single)> GetClassNameOfClassOrInstance;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* ctx, const FlagArg* opt)> ExpandBaseStrInResolved;
  // To give alias_details without ignore_set, write {2, {Py_None, details}}; with a count of 1 the
  // details would arrive as ignore_set. ResolveHintImpl has the same signature, so arguments and
  // block can be forwarded between the two unchanged.
  kit::Virtual<PyObject*(Self* self, PyObject* hint_term, PyObject* ctx, const HintArgs* opt)> ResolveHint;
  kit::Virtual<PyObject*(Self* self, PyObject* hint_term, PyObject* ctx, const HintArgs* opt)> ResolveHintImpl;
  kit::Virtual<PyObject*(Self* self, PyObject* term, PyObject* ctx)> GetDetailsForSubscriptableHintTerm;
  kit::Virtual<PyObject*(Self* self, PyObject* non_hint_resolved, PyObject* hint_term, PyObject* ctx)>
      ConvertNonHintResolvedToHintResult;
  kit::Virtual<PyObject*(Self* self, PyObject* single, PyObject* term, PyObject* ctx)> ResolveHintTypeVar;
  // Slot 64 counting from 0, and the last. A slot inserted anywhere above would shift this one for
  // modules built against the earlier order, which would then call the wrong operation.
  kit::Virtual<PyObject*(Self* self, PyObject* obj_resolved, const DefsInvokedArgs* opt)> GetDefsInvokedWhenCalled;
};

// Adds seventeen pointer-sized words: twelve pointers up to _fPrimaryLocForImportName, one word
// for the two bools and their padding, one pointer for the set, and three counters. With 8-byte
// pointers that makes 136 bytes.
struct NativeDeducerObject : DeducerObject {
  static constexpr const char* kTypeName = "CNativeDeducerImpl";
  PyObject* _fAnalysisFactory;
  // None is a real object, so a null test does not catch the case without a cache; compare with
  // Py_None.
  PyObject* _fInfoCache;  // CInfoCache or None
  PyObject* _fPyEngine;
  PyObject* _fIsDefinedSupport;          // reasondefs.CIsDefinedSupport
  // Two fields for one object: replacing only one of them would leave the engine working with two
  // different supports.
  PyObject* _fTypingSupportImpl;         // CTypingGenericSupport, the same as _fTypingGenericSupport
  PyObject* _fLiteralSupport;            // CLiteralSupport
  PyObject* _fSpecialCasedTypesSupport;  // reasonquirks.CSpecialCasedTypesSupport
  PyObject* _fResolvedCache;             // CContextAwareCache
  PyObject* _fInstanceScopeListCache;    // CContextAwareCache
  PyObject* _fBuiltinLocs;
  PyObject* _fPrimaryBuiltinLoc;
  PyObject* _fPrimaryLocForImportName;  // dict
  // The two flags share one word, on a 64-bit build 2 bytes and 6 of padding. A further bool
  // beside them would leave the instance size as it is, so the size checks do not report such a
  // change of layout.
  bool _fDbgLogCacheMisses;
  bool _fDbgSaveAllTermsResolved;
  PyObject* _fDbgTermsResolved;  // set
  // The counters are plain C integers, outside reference counting. Py_ssize_t is as wide as a
  // pointer on the usual platforms, which lets the size check count them as pointers.
  Py_ssize_t _fResolveCount;
  Py_ssize_t _fIncompleteResolveCount;
  Py_ssize_t _fResolveImplCount;
};

// Only for an instance known to be the native engine. The table of a Python subclass of CDeducer
// ends after seventeen slots, so reading slot 17, GetTypeAliasNestFacts, through this overload
// would go past its end.
inline const NativeDeducerVTable* VTableOf(const NativeDeducerObject* engine) {
  return static_cast<const NativeDeducerVTable*>(engine->vtab);
}

// --- CSimpleConditionEvaluator ------------------------------------------------------------

struct ConditionEvaluatorObject;

// CDestroyable's three operations, then the evaluator's own four.
struct ConditionEvaluatorVTable : destroyable::DestroyableVTable {
  using Self = ConditionEvaluatorObject;
  // Slot 3, the place where DeducerVTable has NewContext. The two kinds of table agree only in
  // their three inherited slots, so an instance must be cast to its own kind before a call.
  kit::Virtual<PyObject*(Self* self)> DestroyImpl;  // _destroy_impl
  kit::Virtual<int(Self* self, PyObject* loc, PyObject* scope_name, PyObject* condition, PyObject* ctx)>
      EvaluateSimpleCondition;
  kit::Virtual<int(Self* self, PyObject* loc, PyObject* scope_name, PyObject* condition, PyObject* ctx)>
      EvaluateSimpleConditionImpl;  // _EvaluateSimpleConditionImpl
  // True, False, or None when undecided.
  kit::Virtual<PyObject*(Self* self, PyObject* hasattr_toks, PyObject* loc, PyObject* scope_name, PyObject* ctx)>
      EvalHasattr;  // _EvalHasattr
};

struct ConditionEvaluatorObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CSimpleConditionEvaluator";
  // Test against Py_None before passing this to the engine calls of Imports, which read a table
  // pointer from whatever they get. The engine in turn has a field for an evaluator, so the two
  // can form a ring, which reference counting alone does not free.
  PyObject* _fEngine;           // CDeducer or None
  PyObject* _fEvaluationCache;  // CContextAwareCache
};

inline const ConditionEvaluatorVTable* VTableOf(const ConditionEvaluatorObject* evaluator) {
  return static_cast<const ConditionEvaluatorVTable*>(evaluator->vtab);
}

// --- Frozen shapes -------------------------------------------------------------------------

template <class VTable>
constexpr std::size_t SlotCount() {
  // Divides the size of a table by that of one slot. The operand of sizeof is not evaluated, so no
  // table is built. The quotient tells how many slots there are, not their order: two exchanged
  // slots give the same number, so the order has to be kept by hand.
  return sizeof(VTable) / sizeof(destroyable::DestroyableVTable{}.destroy);
}
// Shows that the base table is three slots and nothing else, on which the 3 in the counts below
// rests.
static_assert(sizeof(destroyable::DestroyableVTable) == 3 * sizeof(destroyable::DestroyableVTable{}.destroy));
static_assert(SlotCount<DeducerVTable>() == 3 + 14);
static_assert(SlotCount<NativeDeducerVTable>() == 3 + 14 + 48);
static_assert(SlotCount<ConditionEvaluatorVTable>() == 3 + 4);
// Fails when a field is added or when padding appears between the base part and the pointers.
// Either would change the instance size that importing modules compare.
static_assert(sizeof(DeducerObject) == sizeof(destroyable::DestroyableObject) + 6 * sizeof(PyObject*));
static_assert(sizeof(NativeDeducerObject) == sizeof(DeducerObject) + 17 * sizeof(PyObject*));
static_assert(sizeof(ConditionEvaluatorObject) == sizeof(destroyable::DestroyableObject) + 2 * sizeof(PyObject*));

// --- The binder ------------------------------------------------------------------------------
//
// What a module that works with the engine binds at import: the three
// classes, sizes compared, each with its table. The typed calls below go
// through the tables, so a Python subclass of CDeducer is reached as well.
struct Imports {
  kit::ImportedClass<ConditionEvaluatorObject, ConditionEvaluatorVTable> conditionEvaluator;
  kit::ImportedClass<DeducerObject, DeducerVTable> deducer;
  kit::ImportedClass<NativeDeducerObject, NativeDeducerVTable> nativeDeducer;

  bool Import(const kit::Binder& b) { return ImportClasses(b); }

  // Binds in the order evaluator, interface, native engine and stops at the first failure, so
  // after false the later members have not been bound. A module should then give up its own
  // import.
  bool ImportClasses(const kit::Binder& b) {
    return b.Class(conditionEvaluator, kModuleName, "CSimpleConditionEvaluator") &&
           b.Class(deducer, kModuleName, "CDeducer") && b.Class(nativeDeducer, kModuleName, "CNativeDeducerImpl");
  }

  // No type check and no new reference: o must already be known as a CDeducer instance. With None
  // or another object, unrelated memory would be read as the table pointer.
  static DeducerObject* AsEngine(PyObject* o) { return reinterpret_cast<DeducerObject*>(o); }

  // The engine operations, on a CDeducer (or subclass) instance. Optional
  // arguments left out take their defaults.
  static PyObject* NewContext(PyObject* engine, const NewContextArgs* opt = nullptr) {
    // A null opt is passed on as it is and stands for end_time=-1.0, dont_scan=False and
    // terms_looked_for=().
    return VTableOf(AsEngine(engine))->NewContext(AsEngine(engine), opt);
  }
  static PyObject* Resolve(PyObject* engine, PyObject* fully_scoped, PyObject* ctx = Py_None) {
    // The count is 1 even when the caller left ctx out; Py_None is the default itself, so the
    // outcome is the same. The block lives in this stack frame and borrows ctx, so an
    // implementation must not keep the pointer after it returns.
    const CtxArg opt{1, {ctx}};
    return VTableOf(AsEngine(engine))->Resolve(AsEngine(engine), fully_scoped, &opt);
  }
  static PyObject* GetNestFacts(PyObject* engine, PyObject* loc, PyObject* scope_name, PyObject* ctx = Py_None,
                                bool primary_only = false) {
    // Both values are always sent: a call with only loc and scope_name gives {2, {None, false}}.
    // The C++ defaults above therefore have to match those in the row in engineops.h, or the two
    // ways of calling would differ.
    const GetNestFactsArgs opt{2, {ctx, primary_only}};
    return VTableOf(AsEngine(engine))->GetNestFacts(AsEngine(engine), loc, scope_name, &opt);
  }
  static PyObject* GetLocForNameInImportNamespace(PyObject* engine, PyObject* mod_name, PyObject* from_loc,
                                                  PyObject* ctx = Py_None) {
    const CtxArg opt{1, {ctx}};
    return VTableOf(AsEngine(engine))->GetLocForNameInImportNamespace(AsEngine(engine), mod_name, from_loc, &opt);
  }
  static PyObject* GetInstanceScopeList(PyObject* engine, PyObject* leaf_loc, PyObject* leaf_scope_name,
                                        PyObject* fallback_leaf_loc, PyObject* ctx) {
    return VTableOf(AsEngine(engine))
        ->GetInstanceScopeList(AsEngine(engine), leaf_loc, leaf_scope_name, fallback_leaf_loc, ctx);
  }
  static PyObject* SingleResolvedInfo(PyObject* engine, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                      const SingleResolvedInfoArgs* opt = nullptr) {
    // To turn pop_leading off without a condition, the caller passes {2, {Py_None, false}}.
    return VTableOf(AsEngine(engine))->SingleResolvedInfo(AsEngine(engine), ibytes, loc, scope_name, opt);
  }
  static PyObject* PopPrefixesFromWithinTypeHint(PyObject* engine, PyObject* single, PyObject* ctx) {
    return VTableOf(AsEngine(engine))->PopPrefixesFromWithinTypeHint(AsEngine(engine), single, ctx);
  }
  static PyObject* ReduceResolved(PyObject* engine, PyObject* resolved, bool keep_any = false, bool keep_hints = false,
                                  PyObject* ctx = Py_None) {
    // Block order is that of the Python parameters: with keep_any alone set to true, {3, {true,
    // false, None}} is sent.
    const ReduceResolvedArgs opt{3, {keep_any, keep_hints, ctx}};
    return VTableOf(AsEngine(engine))->ReduceResolved(AsEngine(engine), resolved, &opt);
  }
  static PyObject* TypeHintForResolved(PyObject* engine, PyObject* resolved, PyObject* loc, PyObject* scope,
                                       PyObject* ctx) {
    return VTableOf(AsEngine(engine))->TypeHintForResolved(AsEngine(engine), resolved, loc, scope, ctx);
  }
  static PyObject* ReplaceTypingConstructs(PyObject* engine, PyObject* resolved, PyObject* ctx) {
    return VTableOf(AsEngine(engine))->ReplaceTypingConstructs(AsEngine(engine), resolved, ctx);
  }
  static PyObject* LookupName(PyObject* engine, PyObject* fully_scoped, const LookupArgs* opt = nullptr) {
    // The caller builds the block. Turning off check_for_dummy_variable alone takes {3, {Py_None,
    // false, false}}; the count of 3 leaves pyi_file_only at its default.
    return VTableOf(AsEngine(engine))->LookupName(AsEngine(engine), fully_scoped, opt);
  }
  static PyObject* SingleResolvedIter(PyObject* engine, PyObject* compound_ibytes, PyObject* default_loc,
                                      PyObject* default_scope, PyObject* kind_filter = Py_None,
                                      PyObject* ctx = Py_None) {
    const SingleResolvedIterArgs opt{2, {kind_filter, ctx}};
    return VTableOf(AsEngine(engine))
        ->SingleResolvedIter(AsEngine(engine), compound_ibytes, default_loc, default_scope, &opt);
  }
  static PyObject* SingleIterFromLookupResults(PyObject* engine, PyObject* lookup_results,
                                               PyObject* kind_filter = Py_None, PyObject* ctx = Py_None,
                                               bool defined_only = true) {
    // With a count of 3 the value sent here decides, not the slot's own default, so defined_only
    // has to default to true in this signature as well.
    const IterFromLookupArgs opt{3, {kind_filter, ctx, defined_only}};
    return VTableOf(AsEngine(engine))->SingleIterFromLookupResults(AsEngine(engine), lookup_results, &opt);
  }
  static int IsNameBuiltin(PyObject* engine, PyObject* term, PyObject* ctx) {
    return VTableOf(AsEngine(engine))->IsNameBuiltin(AsEngine(engine), term, ctx);
  }

  // The evaluator of the engine's conditional items: 1 when the condition
  // holds, 0 when not or undecided, -1 with an exception set.
  static int EvaluateSimpleCondition(PyObject* evaluator, PyObject* loc, PyObject* scope_name, PyObject* condition,
                                     PyObject* ctx) {
    // Unchecked, like AsEngine. The call below reads slot 4, which in an engine's table is
    // Resolve, so an engine passed by mistake would run a different operation with the wrong
    // arguments.
    auto* e = reinterpret_cast<ConditionEvaluatorObject*>(evaluator);
    return VTableOf(e)->EvaluateSimpleCondition(e, loc, scope_name, condition, ctx);
  }
};

}  // namespace deducer
