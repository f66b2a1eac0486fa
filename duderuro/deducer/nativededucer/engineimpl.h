// What the sources of CNativeDeducerImpl's operations share: typed access to
// the engine's collaborators and to the inference context, the set and text
// helpers the resolution steps use, and the operations each file defines.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "duderuro/deducer/internal.h"

namespace deducer::engine {

using Self = NativeDeducerObject;
using NT = NativeDeducerVTable;
using Ctx = reasonframe::InferContextObject;
using Single = namefacts::SingleResolvedInfoObject;
using Term = namefacts::FullyScopedNameObject;

inline Self* Engine(DeducerObject* base) { return static_cast<Self*>(base); }
inline const NT* Table(Self* self) { return VTableOf(self); }

// --- Collaborators -----------------------------------------------------------------------

// A field holding an object of `type` (or a subclass); None gives the
// runtime's AttributeError for `op`, another class kit::ExpectType's TypeError.
inline bool FieldOf(PyObject* field, PyTypeObject* type, const char* what, const char* op) {
  if (field == Py_None) return kit::NoneHasNo(op);
  return kit::ExpectType(field, type, what);
}

inline sitememo::SiteMemoObject* LocCache(Self* self, const char* op) {
  if (!FieldOf(self->_fLocCache, gSiteMemo.siteMemo.type, "CSiteMemo", op)) return nullptr;
  return reinterpret_cast<sitememo::SiteMemoObject*>(self->_fLocCache);
}

// The builtins or typing module's location (new references).
PyObject* BuiltinLoc(Self* self);
PyObject* TypingLoc(Self* self);

// The environment's analysis manager: GetSingletons().fAnalysisMgr.
kit::Ref AnalysisManager();

// `question`(x, ctx) of the details store, by its Python method; a store of
// None gives the runtime's AttributeError.
PyObject* AskDetailsStore(Self* self, const char* question, PyObject* x, PyObject* ctx);
// The callable details of the def a term's scope is or is the def line of
// (unions.cpp); None when there is none.
PyObject* DefDetailsOfScope(Self* self, Term* t, PyObject* ctx, bool unspecialised_too);
// The term the type variable `type_var_term` names is bound to where it
// stands (unions.cpp): 2 with `binding` set, 1 when the scope's details
// bind it to nothing or to itself, 0 when no details know it, -1 with an
// error.
int KnownTypeVarBindingTerm(Self* self, PyObject* type_var_term, PyObject* ctx, kit::Ref& binding);

// A resolved single, and the check that an object is one (kit::ExpectType's
// TypeError).
inline Single* AsSingle(PyObject* o) { return reinterpret_cast<Single*>(o); }
inline bool IsSingle(PyObject* o) {
  return kit::ExpectType(o, gNamefacts.singleResolvedInfo.type, false, kit::Match::Subclass);
}

// For a single that is a class: adds an instance of that class to the set
// result. 1 when added, 0 for a single that is no class, -1 with an error.
inline int AddInstanceOfClass(Single* s, PyObject* result) {
  const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
  if (is_class <= 0) return is_class;
  kit::Ref defined =
      kit::Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s));
  const namefacts::ObjectOption name{1, {defined.get()}};
  kit::Ref inst = defined ? kit::Ref::steal(gNamefacts.api.CreateSingleResolvedForInstance(s->loc, &name)) : kit::Ref();
  return inst && PySet_Add(result, inst.get()) == 0 ? 1 : -1;
}

// --- The inference context ---------------------------------------------------------------

inline bool IsContext(PyObject* o) { return PyObject_TypeCheck(o, gReasonframe.inferContext.type); }
inline Ctx* AsContext(PyObject* o) { return reinterpret_cast<Ctx*>(o); }

// A context an operation was given: a CInferContext, else "Expected %s, got
// %.200s" (None: the runtime's AttributeError for `op`).
inline Ctx* RequireContext(PyObject* ctx, const char* op) {
  if (!FieldOf(ctx, gReasonframe.inferContext.type, "CInferContext", op)) return nullptr;
  return AsContext(ctx);
}

// Logs `text` % args through the context when its logging is on.
bool Log(Ctx* ctx, const char* text, std::initializer_list<PyObject*> args = {});

// The engine's new top-level context (its defaults).
inline PyObject* NewContext(Self* self) { return Table(self)->NewContext(self, nullptr); }

// The given context, or (for None) a new one that `hold` keeps for the call
// and that is not handed back; null with an exception set.
inline PyObject* ContextOrNew(Self* self, PyObject* ctx, kit::Ref& hold) {
  if (ctx != Py_None) return ctx;
  hold = kit::Ref::steal(NewContext(self));
  return hold.get();
}

// --- Text, sets and output ----------------------------------------------------------------

// Writes `text` and a newline to sys.stdout.
bool PrintLine(PyObject* text);
bool PrintLine(const char* prefix, PyObject* value, bool use_repr = true);

bool StartsWith(PyObject* text, std::string_view prefix);  // str (UTF-8) or bytes
inline bool StartsWith(PyObject* text, PyObject* prefix_bytes) {
  return StartsWith(text, kit::BytesView(prefix_bytes));
}
std::string_view Utf8(PyObject* str);  // the UTF-8 of a str (valid while it lives); empty on error
using kit::BytesView;

// The start of the info bytes of an inferred hint of typing's `form`
// (`Iterator`, `List`): the inferred-hint prefix, typing's module, the form.
std::string InferredTypingHint(std::string_view form);
// Appends the engine's hint text for `values` (TypeHintForResolved at loc
// and scope_name, bytes or a str) to `bytes`; false with an error.
bool AppendHintText(Self* self, PyObject* values, PyObject* loc, PyObject* scope_name, PyObject* ctx,
                    std::string& bytes);

// The text of a node with its arguments, subscripts and the contents of its
// brackets, as the walker renders an equivalent's (a str); None when there is
// none.
PyObject* TextWithArguments(PyObject* node);

// srctools' ParseInvokeArgs of a call's trailer text; None when the text does
// not parse as one.
PyObject* ParsedInvokeArgs(PyObject* trailer);

// Adds every item of `items` to `set`.
bool AddAll(PyObject* set, PyObject* items);
// A new set holding `item` (a new reference it takes); null stays null.
PyObject* SetOf(PyObject* item);
// The result of a step or a collaborator: a set, else "Expected set, got ..."
// (None passes when none_ok). Takes the reference; null on error.
PyObject* CheckedSet(PyObject* result, bool none_ok = false);

// Calls f(item) for each item of a result iterator, then hands it back
// (Done) however the walk ended; an error of the walk is kept across Done.
template <class F>
bool WalkThenHandBack(PyObject* iter, F&& f) {
  const bool walked = kit::ForEach(iter, f);
  PyObject* raised = walked ? nullptr : PyErr_GetRaisedException();
  kit::Ref done = kit::CallMethod<"Done">(iter);
  if (raised) {
    if (!done) PyErr_Clear();
    PyErr_SetRaisedException(raised);
    return false;
  }
  return static_cast<bool>(done);
}

// A list of the not-found entry, or (non_none_only) an empty list.
PyObject* NotFoundOrEmpty(bool non_none_only);

// The module single of `loc`: kModulePrefix at `loc` in the module scope.
PyObject* ModuleSingle(PyObject* loc);

// Resolve(term, ctx) through the engine's table.
inline PyObject* ResolveTerm(Self* self, PyObject* term, PyObject* ctx) {
  const CtxArg opt{1, {ctx}};
  return Table(self)->Resolve(self, term, &opt);
}

// --- The operations ------------------------------------------------------------------------

PyObject* Resolve(DeducerObject* self, PyObject* fully_scoped, const CtxArg* opt);
PyObject* GetNestFacts(DeducerObject* self, PyObject* loc, PyObject* scope_name, const GetNestFactsArgs* opt);
PyObject* GetTypeAliasNestFacts(Self* self, PyObject* scope, PyObject* ctx);
PyObject* GetDefLineNestFacts(Self* self, PyObject* scope, PyObject* ctx, bool primary_only);
PyObject* SingleResolvedInfo(Self* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                             const OwnSingleResolvedInfoArgs* opt);
PyObject* UnwrapTermAndPopPrefixes(Self* self, PyObject* term);
PyObject* ResolveImpl(Self* self, PyObject* fully_scoped, PyObject* ctx);
PyObject* ResolveInitialPart(Self* self, PyObject* part, PyObject* ctx);
PyObject* ResolveGetAttr(Self* self, PyObject* base_found, PyObject* part, PyObject* ctx);
PyObject* ResolveCall(Self* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx);
PyObject* ResolveGetItem(Self* self, PyObject* base_resolved, PyObject* part, PyObject* ctx);
PyObject* ResolveIterItem(Self* self, PyObject* base_resolved, PyObject* ctx);
PyObject* GetLocForNameInImportNamespace(DeducerObject* self, PyObject* mod_name, PyObject* from_loc,
                                         const CtxArg* opt);
PyObject* ResolveInImportNamespace(Self* self, PyObject* loc, PyObject* dotted_name, bool last_is_attrib,
                                   const CtxArg* opt);
PyObject* SingleResolvedIter(DeducerObject* self, PyObject* compound_ibytes, PyObject* default_loc,
                             PyObject* default_scope, const SingleResolvedIterArgs* opt);
PyObject* SingleIterFromLookupResults(DeducerObject* self, PyObject* lookup_results, const IterFromLookupArgs* opt);
PyObject* ReduceResolved(DeducerObject* self, PyObject* resolved, const ReduceResolvedArgs* opt);
PyObject* LookupName(DeducerObject* self, PyObject* fully_scoped, const LookupArgs* opt);
PyObject* LookupMultiPartName(Self* self, PyObject* term, Py_ssize_t last_dot_pos, const LookupArgs* opt);
int IsSingleNameToLookup(Self* self, PyObject* name);
PyObject* LookupInSingleScope(Self* self, PyObject* name, PyObject* info, PyObject* secondary, bool inst,
                              reasondefs::tIsDefinedFlags* flags, PyObject* ctx);
PyObject* LookupResultsFromInstInfoBytes(Self* self, PyObject* info, PyObject* name, PyObject* inst_equivs,
                                         PyObject* match_loc, PyObject* secondary, PyObject* ctx);
int GetIsDef(Self* self, PyObject* loc, PyObject* name, PyObject* ctx);
PyObject* GetInstanceScopeList(DeducerObject* self, PyObject* leaf_loc, PyObject* leaf_scope_name,
                               PyObject* fallback_leaf_loc, PyObject* ctx);
PyObject* BuildInstanceScopeList(Self* self, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* fallback_leaf_loc,
                                 PyObject* ctx);
PyObject* AllBasesResolved(Self* self, PyObject* leaf_cls_resolved, PyObject* ctx);
PyObject* NestFactsIter(Self* self, PyObject* leaf_loc, PyObject* leaf_scope_name, bool for_attrib,
                        const NestFactsIterArgs* opt);
PyObject* ResolveUsingLookupName(Self* self, PyObject* term, PyObject* ctx);
// grownitems.cpp: the item texts the growing statements (append, insert,
// extend, add, a subscript store) on `name` hand a display, {scope:
// [(role, text)]} from the lookup results, or None when there are none; and
// the value of a list, set or dict typed literal grown in its scope (an
// inferred List, Set or Dict hint of its items), or None when it stays.
PyObject* GrownDisplayItems(Self* self, PyObject* results, PyObject* name, PyObject* ctx);
PyObject* GrownDisplayValue(Self* self, Single* literal, PyObject* name, PyObject* grown, PyObject* ctx);
// Adds to `result` the values of `call`, a plain equivalence, when it is
// list(), set() or dict() of the builtins class and `grown` holds what
// grows the name: the grown display's hint when something does, else what
// the call gives (1), or nothing for any other call (0); -1 with an error.
int AddGrownEmptyCall(Self* self, Single* call, PyObject* name, PyObject* grown, PyObject* ctx, PyObject* result);
PyObject* ResolveImplicitTypeAlias(Self* self, PyObject* single, PyObject* ctx);
int IsNameBuiltin(DeducerObject* self, PyObject* term, PyObject* ctx);
int IsStdlibModule(Self* self, PyObject* loc, PyObject* name);
PyObject* AddResolvedsForDefInfoBytes(Self* self, PyObject* resolved, PyObject* single, bool as_attrib,
                                      PyObject* val_loc, PyObject* val_scope_name, PyObject* ctx);
PyObject* AddResolvedsForClassInfoBytes(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx);
PyObject* AddResolvedsForTypeHint(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx);
PyObject* FindConstructorOfInstance(Self* self, PyObject* inst_r, PyObject* step_seq, PyObject* parent_term);
PyObject* AddResolvedsForProperty(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx);
int IsSingleResolvedProperty(Self* self, PyObject* single, PyObject* ctx);
PyObject* TypeHintForResolved(DeducerObject* self, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx);
PyObject* ResolveInstanceName(Self* self, PyObject* fully_scoped, PyObject* ctx);
PyObject* IsDefinedInBytes(Self* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                           bool include_used, bool local_only, bool pyi_only, bool include_names,
                           bool include_type_params, PyObject* ctx);
PyObject* LookupSinglePartName(Self* self, PyObject* fully_scoped, const LookupArgs* opt);
PyObject* ResolveHint(Self* self, PyObject* hint_term, PyObject* ctx, const HintArgs* opt);
PyObject* ResolveHintImpl(Self* self, PyObject* hint_term, PyObject* ctx, const HintArgs* opt);
PyObject* GetDetailsForSubscriptableHintTerm(Self* self, PyObject* term, PyObject* ctx);
PyObject* ConvertNonHintResolvedToHintResult(Self* self, PyObject* non_hint_resolved, PyObject* hint_term,
                                             PyObject* ctx);
PyObject* ResolveHintTypeVar(Self* self, PyObject* single, PyObject* term, PyObject* ctx);
PyObject* PopPrefixesFromWithinTypeHint(DeducerObject* self, PyObject* single, PyObject* ctx);
PyObject* ResolvePossibleUnionTypeHint(Self* self, PyObject* fully_scoped, bool as_type_hint, PyObject* ctx,
                                       const UnionHintArgs* opt);
PyObject* ResolveKnownTypeVarBinding(Self* self, PyObject* type_var_term, PyObject* type_hint_context, PyObject* ctx);
PyObject* ReplaceTypingConstructs(DeducerObject* self, PyObject* resolved, PyObject* ctx);
PyObject* GetClassNameOfClassOrInstance(Self* self, PyObject* single);
PyObject* ExpandBaseStrInResolved(Self* self, PyObject* resolved, PyObject* ctx, const FlagArg* opt);
PyObject* AddResolvedsForPlainEquiv(Self* self, PyObject* resolved, PyObject* single, bool as_attrib, PyObject* ctx);
PyObject* AddResolvedsForExpressionEquiv(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx);
PyObject* AddResolvedsForNode(Self* self, PyObject* resolved, PyObject* node, PyObject* scope, PyObject* ctx);
PyObject* AddResolvedsForOperatorExpressionNode(Self* self, PyObject* resolved, PyObject* op_node, PyObject* scope,
                                                PyObject* ctx);
PyObject* FindResolvedForOrTypingUnionExpr(Self* self, PyObject* op_node, PyObject* scope, PyObject* ctx);
PyObject* FindResolvedForUnaryOperator(Self* self, PyObject* op_str, PyObject* term_node, PyObject* scope,
                                       PyObject* ctx);
PyObject* FindResolvedsForSlotResult(Self* self, PyObject* exp_resolved, PyObject* slot_str, PyObject* arg_value_node,
                                     PyObject* ctx);
PyObject* ResolveSingleCallable(Self* self, PyObject* call_info, PyObject* trailer, PyObject* ctx);
// callablehints.cpp: what calling the singles of `base_resolved` that are
// Callable hints' instances gives, added to `result`.
bool AddCallsOfCallableHints(Self* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx, PyObject* result);
PyObject* GetDefsInvokedWhenCalled(Self* self, PyObject* obj_resolved, const DefsInvokedArgs* opt);
// constructors.cpp: a class single `s` (its scope name `scope_name`) called
// with `trailer`: when it is not specialised, its plain instances in
// `result` give way to those its constructor's matching overload makes.
bool SpecialiseConstructed(Self* self, Single* s, PyObject* scope_name, PyObject* trailer, PyObject* ctx,
                           PyObject* result);
// Its Python face: (exp_resolved, slot_str, ctx) or with arg_value_node before ctx.
PyObject* FindResolvedsForSlotResultFace(Self* self, PyObject* exp_resolved, PyObject* slot_str, PyObject* third,
                                         kit::Opt<PyObject*> fourth);

}  // namespace deducer::engine
