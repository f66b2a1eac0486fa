// duderuro.constfold: the literal support of the engine and the value finder.
// Layouts, tables of virtual operations in slot order and the binder with
// which the other inference modules import the three classes. The module
// publishes no native table.
#pragma once

#include <cstddef>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace constfold {

inline constexpr const char kModuleName[] = "duderuro.constfold";

// --- CLiteralSupport: builtin classes of literals and their hints
// -------------------

struct LiteralSupportObject;

// CDestroyable's three operations, then eleven of its own. Object results
// are new references (None when the operation gives nothing), null with an
// exception set.
struct LiteralSupportVTable : destroyable::DestroyableVTable {
  using Self = LiteralSupportObject;
  kit::Virtual<PyObject*(Self* self, PyObject* node, bool dotted_name_only)> TextForNodeWithoutNested;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* cls_name, PyObject* literal, PyObject* scope,
                         PyObject* ctx)>
      AddResolvedsForLiteral;
  kit::Virtual<PyObject*(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx)> GetLiteralTupleSubscripts;
  kit::Virtual<PyObject*(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx)> SpecializedTupleSingle;
  kit::Virtual<PyObject*(Self* self, PyObject* tok_list, PyObject* tok_type_list, Py_ssize_t start_i, Py_ssize_t end_i,
                         PyObject* scope, PyObject* ctx)>
      HintForToks;
  kit::Virtual<PyObject*(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx)> InferredHintForDict;
  kit::Virtual<PyObject*(Self* self, PyObject* hint_set)> HintSetToSingleHint;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx)> AddResolvedsForLiteralSingle;
  kit::Virtual<PyObject*(Self* self, PyObject* typed_literal, PyObject* ctx)> GetInstanceSingleForTypedLiteralSingle;
  kit::Virtual<PyObject*(Self* self, PyObject* resolved, PyObject* ctx)> ReplaceTypedLiteralSingles;
  kit::Virtual<PyObject*(Self* self, PyObject* literal, int initial_tok_type)> ClassNameForLiteral;
};

struct LiteralSupportObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CLiteralSupport";
  PyObject* fEngine;            // CDeducer
  PyObject* fLocCache;          // the engine's CSiteMemo, or None
  PyObject* fToTextNoIncludes;  // CNodeToTextConverter leaving out nested text
  PyObject* LogF;               // CLogger("Literals")
};

// --- CValueFinder: the finder's interface
// -------------------------------------------

struct ValueFinderObject;

struct ValueFinderVTable : destroyable::DestroyableVTable {
  kit::Virtual<PyObject*(ValueFinderObject* self, PyObject* fully_scoped, PyObject* ctx, PyObject* default_value)>
      FindSingleValue;
};

struct ValueFinderObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CValueFinder";
  PyObject* fToText;  // CNodeToTextConverter, or None in a bare finder
};

// --- CValueFinderImpl: the finder
// ---------------------------------------------------

struct ValueFinderImplObject;

// CValueFinder's four slots (FindSingleValue inherited), then twenty-nine of
// its own. Every result is a new reference, null with an exception set.
struct ValueFinderImplVTable : ValueFinderVTable {
  using Self = ValueFinderImplObject;
  using Op1 = kit::Virtual<PyObject*(Self* self, PyObject* a)>;
  using Op2 = kit::Virtual<PyObject*(Self* self, PyObject* a, PyObject* b)>;
  using Op3 = kit::Virtual<PyObject*(Self* self, PyObject* a, PyObject* b, PyObject* c)>;
  using Op4 = kit::Virtual<PyObject*(Self* self, PyObject* a, PyObject* b, PyObject* c, PyObject* d)>;
  using Op5 = kit::Virtual<PyObject*(Self* self, PyObject* a, PyObject* b, PyObject* c, PyObject* d, PyObject* e)>;

  Op2 FindValues;                               // (fully_scoped, ctx)
  Op3 FindValuesFromNode;                       // (node, scope, ctx)
  Op2 FindSortedSingles;                        // (term, ctx)
  Op2 FromTerm;                                 // (term, ctx)
  Op3 TryGetBuiltin;                            // (term, single_list, ctx)
  Op3 FromAugAssignSingle;                      // (term, single_r, ctx)
  Op3 FromDiscardCallResultStatementSingle;     // (term, single, ctx)
  Op3 AfterSetTrailersSingle;                   // (term, single, ctx)
  Op3 GetValueTupleListFromAllArgsText;         // (all_args_text, scope, ctx)
  Op3 AfterListMethodCallSingleValues;          // (existing_list, method_name, single_arg_list)
  Op1 GetSeqOfSingleValueArgLists;              // (value_tuple_list)
  Op4 EvaluateCall;                             // (obj_value_tuple, arg_value_tuple_list, scope, ctx)
  Op5 DoMethodCall;                             // (obj_value_tuple, method_name, arg_value_tuple_list, scope, ctx)
  Op5 AfterMutatingMethodCall;                  // (obj_value_tuple, method_name, all_args_text, scope, ctx)
  Op1 DeepCopyValuesTuple;                      // (obj_value_tuple)
  Op3 ProcessTypedLiteralSingle;                // (term, single_r, ctx)
  Op2 FromSingleResolved;                       // (single_r, ctx)
  Op3 FromExprText;                             // (expr_text, scope, ctx)
  Op3 FromNode;                                 // (node, scope, ctx)
  Op3 FromAtomNode;                             // (node, scope, ctx)
  Op3 GetArgValueTupleListForSubscriptText;     // (trailer_text, scope, ctx)
  Op3 GetArgValueTupleListForSubscriptTrailer;  // (trailer, scope, ctx)
  Op4 DoGetItem;                                // (obj_value_tuple, trailer, scope, ctx)
  Op3 FromAtomExprNode;                         // (atom_expr, scope, ctx)
  Op4 EvaluateSingleTrailer;                    // (value_tuple, trailer, scope, ctx)
  Op3 FromOperatorExpressionNode;               // (node, scope, ctx)
  Op2 AddToResultTuple;                         // (value, existing_results)
  Op2 ApplyUnaryOperator;                       // (op_str, value)
  Op3 ApplyBinaryOperator;                      // (first_value, op, second_value)
};

struct ValueFinderImplObject : ValueFinderObject {
  static constexpr const char* kTypeName = "CValueFinderImpl";
  PyObject* fEngine;           // CDeducer
  Py_ssize_t kMaxValueCount;   // a gathered value tuple stays below this count
  PyObject* kNoValue;          // this finder's no-value marker, compared by identity
  bool fLiteralsOnly;          // the first definition must be a typed literal
  bool fSingleValueOnly;       // kept, never consulted
  PyObject* fAlreadyFound;     // dict: CFullyScopedName -> value tuple
  bool fIgnoreSecondaryFiles;  // definitions of stub files are ignored
  PyObject* LogF;              // the literal support's logger, shared
};

inline constexpr std::size_t kSlotSize = sizeof(kit::Virtual<PyObject*(LiteralSupportObject*)>);
static_assert(sizeof(destroyable::DestroyableVTable) == 3 * kSlotSize);
static_assert(sizeof(LiteralSupportVTable) == (3 + 11) * kSlotSize);
static_assert(sizeof(ValueFinderVTable) == (3 + 1) * kSlotSize);
static_assert(sizeof(ValueFinderImplVTable) == (3 + 1 + 29) * kSlotSize);

inline const LiteralSupportVTable* VTableOf(const LiteralSupportObject* o) {
  return static_cast<const LiteralSupportVTable*>(o->vtab);
}
inline const ValueFinderVTable* VTableOf(const ValueFinderObject* o) {
  return static_cast<const ValueFinderVTable*>(o->vtab);
}
inline const ValueFinderImplVTable* VTableOf(const ValueFinderImplObject* o) {
  return static_cast<const ValueFinderImplVTable*>(o->vtab);
}

// --- The binder
// -------------------------------------------------------------------------
//
// The three classes, sizes compared, each with its table; typed calls of the
// operations the engine and the iterators reach. The object handed to a call
// must be an instance of the call's class (or a subclass).
struct Imports {
  kit::ImportedClass<LiteralSupportObject, LiteralSupportVTable> literalSupport;
  kit::ImportedClass<ValueFinderObject, ValueFinderVTable> valueFinder;
  kit::ImportedClass<ValueFinderImplObject, ValueFinderImplVTable> valueFinderImpl;

  bool Import(const kit::Binder& b) { return ImportClasses(b); }

  bool ImportClasses(const kit::Binder& b) {
    return b.Class(literalSupport, kModuleName, "CLiteralSupport") &&
           b.Class(valueFinder, kModuleName, "CValueFinder") &&
           b.Class(valueFinderImpl, kModuleName, "CValueFinderImpl");
  }

  // An operation of a literal support or a finder through its object's table.
  template <auto Slot, class... A>
  static PyObject* OnSupport(PyObject* support, A... args) {
    auto* s = reinterpret_cast<LiteralSupportObject*>(support);
    return (VTableOf(s)->*Slot)(s, args...);
  }
  template <auto Slot, class... A>
  static PyObject* OnFinder(PyObject* finder, A... args) {
    auto* f = reinterpret_cast<ValueFinderImplObject*>(finder);
    return (VTableOf(f)->*Slot)(f, args...);
  }

  // The builtin class scope name of a literal text, or None; -1 as the
  // token type asks the tokenizer.
  static PyObject* ClassNameForLiteral(PyObject* support, PyObject* literal, int initial_tok_type = -1) {
    return OnSupport<&LiteralSupportVTable::ClassNameForLiteral>(support, literal, initial_tok_type);
  }
  // The next three add records to `resolved`: None, null on error.
  static PyObject* AddResolvedsForLiteral(PyObject* support, PyObject* resolved, PyObject* cls_name, PyObject* literal,
                                          PyObject* scope, PyObject* ctx) {
    return OnSupport<&LiteralSupportVTable::AddResolvedsForLiteral>(support, resolved, cls_name, literal, scope, ctx);
  }
  static PyObject* AddResolvedsForLiteralSingle(PyObject* support, PyObject* resolved, PyObject* single,
                                                PyObject* ctx) {
    return OnSupport<&LiteralSupportVTable::AddResolvedsForLiteralSingle>(support, resolved, single, ctx);
  }
  static PyObject* ReplaceTypedLiteralSingles(PyObject* support, PyObject* resolved, PyObject* ctx) {
    return OnSupport<&LiteralSupportVTable::ReplaceTypedLiteralSingles>(support, resolved, ctx);
  }
  static PyObject* TextForNodeWithoutNested(PyObject* support, PyObject* node, bool dotted_name_only) {
    return OnSupport<&LiteralSupportVTable::TextForNodeWithoutNested>(support, node, dotted_name_only);
  }

  // The value tuple of a fully scoped name, or of an expression node in a
  // scope; ctx a CInferContext or None.
  static PyObject* FindValues(PyObject* finder, PyObject* fully_scoped, PyObject* ctx) {
    return OnFinder<&ValueFinderImplVTable::FindValues>(finder, fully_scoped, ctx);
  }
  static PyObject* FindValuesFromNode(PyObject* finder, PyObject* node, PyObject* scope, PyObject* ctx) {
    return OnFinder<&ValueFinderImplVTable::FindValuesFromNode>(finder, node, scope, ctx);
  }
};

}  // namespace constfold
