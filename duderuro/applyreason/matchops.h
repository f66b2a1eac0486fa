// The implementations of CCallableSupport's grouping, overload building,
// argument, matching and compatibility operations (grouping.cpp,
// overloadbuilder.cpp, callarguments.cpp, matching.cpp, compatibility.cpp,
// subscripts.cpp), the rows that name them (callablesupport.cpp) and the
// reads of the front's collaborators they share.
#pragma once

#include <string_view>

#include "duderuro/applyreason/methodops.h"
#include "duderuro/deducer/deducer.h"
#include "duderuro/sitememo/sitememo.h"
#include "quickpath/quickpath.h"

namespace applyreason {

using ContextT = reasonframe::InferContextObject;
using MemoT = sitememo::SiteMemoObject;
using TGS = hintreason::TypingGenericSupportVTable;

// The tokenizer's entries (bound in binding.cpp).
extern quickpath::Imports gQuickpath;

// Calls operation `Slot` of the front through its table.
template <auto Slot, class... A>
auto Op(Self* self, A... args) {
  return Imports::Call<Slot>(self, args...);
}

// The collaborators, each refusing None with the runtime's AttributeError
// for the operation about to be asked of it.
template <class T = PyObject>
T* Collaborator(PyObject* field, const char* op) {
  if (field == Py_None) {
    kit::NoneHasNo(op);
    return nullptr;
  }
  return reinterpret_cast<T*>(field);
}
inline PyObject* EngineFor(Self* self, const char* op) { return Collaborator(self->fEngine, op); }
inline MemoT* MemoFor(Self* self, const char* op) { return Collaborator<MemoT>(self->fLocCache, op); }
inline PyObject* TypingFor(Self* self, const char* op) { return Collaborator(self->fTypingSupportImpl, op); }
inline PyObject* StoreFor(Self* self, const char* op) { return Collaborator(self->fDetailsStore, op); }

// The engine's Resolve of a term (a new set, or null).
inline PyObject* ResolveTerm(Self* self, PyObject* term, PyObject* ctx) {
  PyObject* engine = EngineFor(self, "Resolve");
  if (!engine) return nullptr;
  kit::Ref hold = kit::Ref::borrow(engine);
  return deducer::Imports::Resolve(engine, term, ctx);
}

// `text` placed in `scope` (a CScope), as its ExprIn does.
inline PyObject* ExprInScope(PyObject* scope, PyObject* text) {
  if (scope == Py_None) {
    kit::NoneHasNo("ExprIn");
    return nullptr;
  }
  ScopeT* s = AsScope(scope, "ExprIn");
  return s ? namefacts::Imports::Call<&namefacts::ScopeVTable::ExprIn>(s, text, 0) : nullptr;
}

// The typing support's description of the type variable `name` names in
// `scope`: None when it names none, null with an error.
inline kit::Ref TypeVarInfoIn(Self* self, PyObject* scope, PyObject* name, PyObject* ctx) {
  kit::Ref term = kit::Ref::steal(ExprInScope(scope, name));
  kit::Ref values = term ? kit::Ref::steal(ResolveTerm(self, term.get(), ctx)) : kit::Ref();
  PyObject* typing = values ? TypingFor(self, "GetTypeVarInfo") : nullptr;
  if (!typing) return {};
  return kit::Ref::steal(hintreason::Imports::Call<&TGS::GetTypeVarInfo>(typing, term.get(), values.get(), ctx));
}

// Binds the variable `name` described by `info` to the binding that
// FindCompatibleTypeVarBinding finds for `types`: 1 when bound, 0 when none
// fits, -1 with an error.
inline int BindTypeVar(Self* self, PyObject* name, PyObject* info, PyObject* types, PyObject* bindings, PyObject* ctx) {
  kit::Ref binding = kit::Ref::steal(Op<&VT::FindCompatibleTypeVarBinding>(self, types, info, bindings, ctx));
  if (!binding) return -1;
  if (binding.get() == Py_None) return 0;
  return PyDict_SetItem(bindings, name, binding.get()) < 0 ? -1 : 1;
}

// The inference state's OutOfTime: 1, 0, or -1 with an exception set.
inline int OutOfTime(PyObject* ctx) {
  if (ctx == Py_None) {
    kit::NoneHasNo("OutOfTime");
    return -1;
  }
  if (!kit::ConvertType(ctx, gReasonframe.inferContext.type, false)) return -1;
  auto* c = reinterpret_cast<ContextT*>(ctx);
  return reasonframe::Imports::OutOfTime(c);
}

// The kind character of a resolved symbol's info bytes.
inline char KindOf(SingleT* single) {
  return PyBytes_Check(single->ibytes) ? namefacts::GetInfoBytesKind(PyBytes_AS_STRING(single->ibytes)) : '!';
}

// A child inference state handed back with Done on every way out; a
// pending exception survives the hand-back.
class ChildContext {
 public:
  explicit ChildContext(PyObject* parent) {
    if (!kit::ConvertType(parent, gReasonframe.inferContext.type, false)) return;
    auto* p = reinterpret_cast<ContextT*>(parent);
    child_ = reasonframe::Imports::SubContext(p, 0);
  }
  ChildContext(const ChildContext&) = delete;
  ChildContext& operator=(const ChildContext&) = delete;
  ~ChildContext() {
    if (!child_) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (Finish() < 0 && type) PyErr_Clear();
    if (type) PyErr_Restore(type, value, tb);
  }
  ContextT* get() const { return child_; }
  PyObject* obj() const { return reinterpret_cast<PyObject*>(child_); }
  explicit operator bool() const { return child_ != nullptr; }
  // Done now: 0, or -1 with an exception set.
  int Finish() {
    ContextT* c = child_;
    child_ = nullptr;
    if (!c) return 0;
    const int r = reasonframe::Imports::Done(c);
    Py_DECREF(reinterpret_cast<PyObject*>(c));
    return r < 0 ? -1 : 0;
  }

 private:
  ContextT* child_ = nullptr;
};

// The UTF-8 of a str, valid while it lives; empty for anything else, with
// no error left set.
inline std::string_view StrText(PyObject* s) {
  const std::optional<std::string_view> utf8 = PyUnicode_Check(s) ? kit::Utf8View(s) : std::nullopt;
  if (!utf8) PyErr_Clear();
  return utf8.value_or(std::string_view());
}

// An entry into a test that may nest inside itself (a value's method or
// call whose answer is tested the same way), counted in `Open`; false once
// `Limit` are open. The engine runs on one thread.
template <int& Open, int Limit>
class NestingGuard {
 public:
  NestingGuard() : entered_(Open < Limit) {
    if (entered_) ++Open;
  }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  ~NestingGuard() {
    if (entered_) --Open;
  }
  explicit operator bool() const { return entered_; }

 private:
  bool entered_;
};

// Grouping (grouping.cpp).
PyObject* FindMatchingCallables(Self* self, PyObject* callables, PyObject* arg_text, bool arg_mismatches_ok,
                                PyObject* ctx);
PyObject* FindOverloadGroups(Self* self, PyObject* resolved, PyObject* ctx);
PyObject* GetOverloadGroup(Self* self, PyObject* single_seq, PyObject* ctx);
Py_ssize_t GetIndexFromDefSingle(Self* self, PyObject* single);

// Building overloads (overloadbuilder.cpp).
PyObject* AddPyiDefinedMethods(Self* self, PyObject* def_single, PyObject* all_singles, PyObject* ctx);
PyObject* OverloadForPrimaryDef(Self* self, PyObject* def_single, PyObject* ctx);
PyObject* OverloadForPerFileDef(Self* self, PyObject* def_single, PyObject* ctx);
PyObject* CreateHintInfo(Self* self, PyObject* term, bool allow_type_vars, PyObject* ctx);
// The def-line scope of a definition record, where its hints are read.
PyObject* DefLineScope(PyObject* def_single);
PyObject* CreateSingleOverloadArgData(Self* self, PyObject* arg_info, PyObject* def_line_scope, PyObject* ctx);
int AnyBuiltinSliceInResolved(Self* self, PyObject* resolved, bool find_class, bool find_instance);

// Call arguments and type-variable binding (callarguments.cpp).
PyObject* ParseInvokeArgs(Self* self, PyObject* invoke_args, PyObject* match_data, PyObject* ctx);
PyObject* GetBaseTypeVarSubstitutionDict(Self* self, PyObject* overload, PyObject* ctx);
// Whether the instance a method is bound to fits its self parameter's hint
// (1, 0, -1 with an error); 1 when nothing tells. Bindings made on the way
// land in `binding_dict`.
int BoundSelfFits(Self* self, PyObject* overload, PyObject* binding_dict, PyObject* ctx);
PyObject* FindCompatibleTypeVarBinding(Self* self, PyObject* types_of_value, PyObject* type_var_info,
                                       PyObject* binding_dict, PyObject* ctx);
int IsCompatible(Self* self, PyObject* val_resolved, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx);

// Matching (matching.cpp).
PyObject* FindMatchingFromOverloadGroup(Self* self, PyObject* overload_group, PyObject* trailer, bool arg_mismatches_ok,
                                        PyObject* ctx);
PyObject* GetMatchForInvocation(Self* self, PyObject* overload, PyObject* all_overload_data, PyObject* ctx,
                                bool arg_mismatches_ok);
PyObject* VisitArgDuringMatch(Self* self, PyObject* per_overload_data, PyObject* overload_arg, PyObject* invoke_arg,
                              PyObject* ctx);
PyObject* FindMatchingTwoPlusOverloads(Self* self, PyObject* overload_group, PyObject* trailer, bool arg_mismatches_ok,
                                       PyObject* ctx);
PyObject* GetUnpackedDefInfo(Self* self, PyObject* single);
Py_ssize_t ArgListMatchOverload(Self* self, PyObject* overload, PyObject* match_data, bool mismatch_type_ok,
                                PyObject* ctx);
Py_ssize_t MatchSingleArg(Self* self, PyObject* invoke_arg, PyObject* overload, PyObject* overload_arg,
                          PyObject* match_data, PyObject* new_typevar_bindings, PyObject* ctx);

// Compatibility (compatibility.cpp).
int IsTypesOfCompatible(Self* self, PyObject* types_of_value, PyObject* hint_info, PyObject* binding_dict,
                        PyObject* ctx);
int IsDetailsCompatible(Self* self, PyObject* value_details, PyObject* hint_info, PyObject* binding_dict,
                        PyObject* ctx);
PyObject* IsLeafDetailsCompatibleWithSpecialForm(Self* self, PyObject* val_details, PyObject* sp_form_details,
                                                 PyObject* hint_info, PyObject* typevar_binding_dict, PyObject* ctx);
int IsLeafDetailsCompatible(Self* self, PyObject* val_details, PyObject* hint_info, PyObject* typevar_binding_dict,
                            PyObject* ctx);
PyObject* FindTypeVars(Self* self, PyObject* hint_term, PyObject* ctx);
// The three-valued answers of one argument and of one overload.
inline constexpr Py_ssize_t kArgFits = 1;
inline constexpr Py_ssize_t kArgUndecided = 0;
inline constexpr Py_ssize_t kArgMismatch = -1;
// A value against a hint whose text, through the aliases and from-imports
// it names (only with `follow_names`), is Literal[...] or a | of such:
// kArgFits, kArgMismatch or kArgUndecided; kNotALiteralHint for any other
// hint; kFailed.
inline constexpr Py_ssize_t kNotALiteralHint = 2;
Py_ssize_t MatchLiteralHint(Self* self, PyObject* hint_term, PyObject* value, bool follow_names, PyObject* ctx);

// Protocols (protocols.cpp): a value whose class neither is nor derives
// from a hint's Protocol class fits it by the methods the class has, the
// protocol's type variables bound from what they return (1, 0, -1).
int FitsAProtocol(Self* self, PyObject* value_details, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx);

// Callable hints (callablehints.cpp): a value called with no arguments,
// what it gives matched against the return hint of a parameter hinted
// Callable[..., R] (Callable[[X], R], with `| None` or in Optional), binding R's
// type variables: 1 or 0, kCallableRuleIdle when the rule does not apply
// (not such a hint, or the call gives nothing), -1.
inline constexpr int kCallableRuleIdle = 2;
int FitsACallableHint(Self* self, PyObject* val_resolved, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx);
// Once an overload's arguments are visited: the type variables of a
// Callable hint's parameter list left unbound take the hints of the
// callable's parameters at their places (0, -1).
int BindCallableParameters(Self* self, PyObject* per_overload_data, PyObject* ctx);

// Subscripts and tuples (subscripts.cpp).
int IsArbitraryLengthTuple(Self* self, PyObject* details);
int IsArbitraryLengthTupleSubTermList(Self* self, PyObject* sub_term_list);
int IsArbitraryLengthTupleValueCompatible(Self* self, PyObject* val_details, PyObject* to_match_with,
                                          PyObject* binding_dict, PyObject* ctx, PyObject* val_sub_list,
                                          PyObject* to_match_sub_list);
int IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple(Self* self, PyObject* val_details,
                                                                  PyObject* to_match_with, PyObject* binding_dict,
                                                                  PyObject* ctx, PyObject* val_sub_list,
                                                                  PyObject* to_match_sub_list);
int IsCompatibleWithArbitraryLengthTuple(Self* self, PyObject* val_details, PyObject* to_match_with,
                                         PyObject* binding_dict, PyObject* ctx, PyObject* val_sub_list,
                                         PyObject* to_match_sub_list);
int AreNonNoneSubscriptsCompatible(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* binding_dict,
                                   PyObject* ctx);

}  // namespace applyreason
