// The implementations of CTypingGenericSupport's operations, one source per
// facet (prefixing, unions, type variables, substitution); the rows in
// typingsupport.cpp name them.
#pragma once

#include "duderuro/hintreason/internal.h"

namespace hintreason {

using Self = TypingGenericSupportObject;
using VT = TypingGenericSupportVTable;

// Hint prefixing (prefixing.cpp).
PyObject* PrefixSingleExpr(Self* self, PyObject* scoped_expr, PyObject* to_scope, PyObject* ctx,
                           const InLiteralOption* opt);
// The option block carries from_scope and then in_literal, while the other two prefixing
// operations take in_literal alone, so the block types are not interchangeable. Calling any
// function here directly runs this implementation; only a call through the table reaches a Python
// subclass's redefinition.
PyObject* PrefixSubscripts(Self* self, PyObject* trailer, PyObject* to_scope, PyObject* ctx,
                           const PrefixSubscriptsOptions* opt);
PyObject* PrefixSubExprList(Self* self, PyObject* sub_term_list, PyObject* to_scope, PyObject* ctx,
                            const InLiteralOption* opt);

// Unions, types of values and literal hints (unions.cpp).
Py_ssize_t FindNextUnionVbar(Self* self, PyObject* text, Py_ssize_t start, Py_ssize_t end);
// A null block means start 0, end sys.maxsize and strip True, so the whole text is covered.
PyObject* SplitPossibleVbarUnion(Self* self, PyObject* text, const VbarUnionOptions* opt);
PyObject* SpecialFormScope(Self* self, PyObject* sp_form_name, PyObject* subscript_terms, PyObject* ctx);
// A null block means typing_type_semantics is True; a caller wanting the other behaviour must pass
// a block holding false.
PyObject* GetTypeOfResolved(Self* self, PyObject* val_resolved, PyObject* ctx, const TypeSemanticsOption* opt);
PyObject* GetLiteralHintForSingle(Self* self, PyObject* single, PyObject* ctx);

// Type variables, generic classes and stub placeholders (typevars.cpp).
int IsGenericClass(Self* self, PyObject* cls_single);
// Like the other truth-valued operations it has three results, so a bare `if` would take -1, the
// error, for true. Test for a negative value first.
int IsTypingPyiDummyVariable(Self* self, PyObject* resolved_name, PyObject* compound_ibytes, PyObject* ctx);
PyObject* SplitHintNameFromPossibleSubscripts(Self* self, PyObject* hint);
PyObject* AddTypeVarNamesFromTypeExpr(Self* self, PyObject* hint, PyObject* parent_scope, PyObject* ordered_names,
                                      PyObject* seen_names, PyObject* ctx);
// With a null block, resolved counts as None.
int IsTypeVar(Self* self, PyObject* arg, PyObject* ctx, const ResolvedOption* opt);
int IsSingleTypeVar(Self* self, PyObject* single);
PyObject* GetTypeVarInfo(Self* self, PyObject* type_var_term, PyObject* resolved, PyObject* ctx);
// The second object here is a single, where GetTypeVarInfo takes a resolved. Both are PyObject*,
// so the compiler does not catch a mix-up.
PyObject* ResolveUnboundTypeVar(Self* self, PyObject* type_var_term, PyObject* single, PyObject* ctx);

// Substitution in hint text (substitution.cpp).
PyObject* SubstituteBoundTypeVars(Self* self, PyObject* scoped_hint_expr, PyObject* typevar_binding_dict,
                                  PyObject* ctx);
PyObject* AppendSubTermsToExpr(Self* self, PyObject* scoped_expr, PyObject* sub_term_list, PyObject* ctx);

// Special forms (specialforms.cpp).
int IsSpecialFormName(Self* self, PyObject* loc, PyObject* name);
// Takes the same arguments as IsSpecialForm but returns an object, so failure is null rather than
// -1 and the result must be released.
PyObject* IsSpecialFormReturnsName(Self* self, PyObject* arg0, const Arg1Option* opt);
int IsSpecialForm(Self* self, PyObject* arg0, const Arg1Option* opt);
int IsSpecialFormHintSingle(Self* self, PyObject* single);
// Has no slot in TypingGenericSupportVTable, so other modules cannot call it by slot.
// GetMatchingLiterals is the only other one: 42 functions are declared here for 40 slots.
PyObject* GetSpecialFormCanonicalName(Self* self, PyObject* term, PyObject* ctx);
// `hint` is required and comes before ctx. A null block leaves max_count at sys.maxsize, which in
// practice sets no limit.
PyObject* ResolveEachSubscript(Self* self, PyObject* subscripts, PyObject* scope, bool hint, PyObject* ctx,
                               const MaxCountOption* opt);
PyObject* ExpandSpecialForm(Self* self, PyObject* single, PyObject* ctx);
PyObject* GetSpecialFormInfo(Self* self, PyObject* loc, PyObject* name);
// The block holds pos_sub_list and then kw_sub_list, both None by default; `instance` must always
// be given.
PyObject* GetSingleForSpecialFormName(Self* self, PyObject* name, bool instance, PyObject* ctx,
                                      const SubListOptions* opt);

// Any, anything and redundant results (anything.cpp).
int DoesSingleAllowAnything(Self* self, PyObject* single);
int IsAny(Self* self, PyObject* term, PyObject* ctx);
int IsSpecializedTupleInstanceSingle(Self* self, PyObject* single);
int IsSingleResolvedAny(Self* self, PyObject* single_r, bool can_resolve, PyObject* ctx);
// Shares its parameters with IsSingleResolvedAny, can_resolve included, but returns a new
// reference instead of a truth value.
PyObject* GetSpecialFormName(Self* self, PyObject* single_r, bool can_resolve, PyObject* ctx);
int IsAnything(Self* self, PyObject* term, PyObject* ctx);
PyObject* RemoveRedundantSingles(Self* self, PyObject* resolved);
// `kind` is a C char, not a Python string, unlike the object arguments around it.
PyObject* FindAllClsOrDefSingles(Self* self, PyObject* loc, PyObject* defined_scope_name, char kind, PyObject* ctx);

// Subscripted generics and special forms (getitem.cpp).
PyObject* ResolveTypingGetItem(Self* self, PyObject* base_resolved, PyObject* part, PyObject* ctx);
// The scope is optional here and travels in the block, whereas ResolveGetItemForSpecialForm
// requires it as a plain argument before ctx.
int AreAllSubscriptsUnboundTypeVars(Self* self, PyObject* get_item_trailer, PyObject* non_typevars,
                                    PyObject* bound_typevars, PyObject* ctx, const ScopeOption* opt);
PyObject* ResolveGetItemForSpecialForm(Self* self, PyObject* special_form_name, PyObject* getitem_trailer,
                                       PyObject* scope, PyObject* ctx);

// Typing primitive calls and literal matching (primitivecalls.cpp).
PyObject* GetTypeVarCanstructorGeneratedHintArgs(Self* self, PyObject* single_r);
PyObject* GetNameFromTypeVarConstructorHint(Self* self, PyObject* single_r);
// All five arguments after self are PyObject*, so their order is checked by nothing but the
// reader; keep it the same as in the table slot.
PyObject* GetResolvedForTypingPrimitiveCall(Self* self, PyObject* call_info, PyObject* trailer, PyObject* loc,
                                            PyObject* scope, PyObject* ctx);
PyObject* GetMatchingLiterals(Self* self, PyObject* hint_term, PyObject* ctx);  // Python face only

}  // namespace hintreason
