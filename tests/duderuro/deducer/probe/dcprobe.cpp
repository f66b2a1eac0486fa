// dcprobe: a module built against duderuro.deducer's public header, as the
// other inference modules are. It calls the engine operations through the
// table, as they do (so a Python subclass of CDeducer is reached as a fake
// engine), with the optional arguments given counted, and sets the engine
// fields that are read-only from Python, so that fake engines carry a
// memo, a details store and a typing support.
#include <Python.h>

#include <string_view>
#include <type_traits>

#include "duderuro/applyreason/applyreason.h"
#include "duderuro/deducer/deducer.h"
#include "environment/reasonquirks/reasonquirks.h"
#include "kit/kit.hpp"

namespace dcprobe {
namespace {

using namespace deducer;

// Filled by SetUp::Bind. The two type pointers below are copies taken from it and stay null until
// then, so nothing that checks or casts an engine may run earlier.
Imports gDeducer;
PyTypeObject* gDeducerType = nullptr;
PyTypeObject* gNativeType = nullptr;

using Engine = kit::Typed<&gDeducerType, false, kit::Match::Subclass>;

// The cast depends on the Engine parameter type, which is tied to gDeducerType with subclasses
// accepted. An unchecked PyObject* must not be passed through here.
DeducerObject* AsEngine(Engine e) { return reinterpret_cast<DeducerObject*>(e.get()); }
// The table is taken from the object at each call and not kept, so two engines of different
// classes passed one after the other each use their own.
const DeducerVTable* Table(Engine e) { return VTableOf(AsEngine(e)); }

// The count of an optional block: one past the last value given.
template <class... T>
int Given(const kit::Opt<T>&... opt) {
  // The fold visits the arguments from left to right, counting positions in i and noting the last
  // given one in count. For NewContext called with just dont_scan, i runs 1, 2, 3 and count ends
  // at 2.
  int count = 0;
  int i = 0;
  ((++i, count = opt.given ? i : count), ...);
  // Values skipped before the last given one are included in the count, so the caller must fill
  // those places with defaults. With nothing given the count is 0.
  return count;
}

// Shows the pattern of the wrappers with optional arguments: the block holds the count first, then
// a value for every place, given or default. An omitted end_time becomes -1.0 and omitted terms
// become None.
PyObject* NewContext(Engine e, kit::Opt<double> end_time, kit::Opt<bool> dont_scan, kit::Opt<PyObject*> terms) {
  const NewContextArgs opt{Given(end_time, dont_scan, terms),
                           {end_time.or_(-1.0), dont_scan.or_(false), terms.or_(Py_None)}};
  // The block lives on this stack frame and is passed by address, so it is valid for the duration
  // of this call and no longer.
  return Table(e)->NewContext(AsEngine(e), &opt);
}
// With ctx omitted the count is 0, while an explicit None gives count 1 with the same stored
// value. The engine can therefore tell the two apart.
PyObject* Resolve(Engine e, PyObject* fully_scoped, kit::Opt<PyObject*> ctx) {
  const CtxArg opt{Given(ctx), {ctx.or_(Py_None)}};
  return Table(e)->Resolve(AsEngine(e), fully_scoped, &opt);
}
// Passing primary_only without ctx gives count 2, and ctx then travels as None.
PyObject* GetNestFacts(Engine e, PyObject* loc, PyObject* scope_name, kit::Opt<PyObject*> ctx,
                       kit::Opt<bool> primary_only) {
  const GetNestFactsArgs opt{Given(ctx, primary_only), {ctx.or_(Py_None), primary_only.or_(false)}};
  return Table(e)->GetNestFacts(AsEngine(e), loc, scope_name, &opt);
}
PyObject* GetLocForNameInImportNamespace(Engine e, PyObject* mod_name, PyObject* from_loc, kit::Opt<PyObject*> ctx) {
  const CtxArg opt{Given(ctx), {ctx.or_(Py_None)}};
  return Table(e)->GetLocForNameInImportNamespace(AsEngine(e), mod_name, from_loc, &opt);
}
// All arguments are required here, so there is no optional block and the values go straight to the
// slot.
PyObject* GetInstanceScopeList(Engine e, PyObject* leaf_loc, PyObject* leaf_scope_name, PyObject* fallback_leaf_loc,
                               PyObject* ctx) {
  return Table(e)->GetInstanceScopeList(AsEngine(e), leaf_loc, leaf_scope_name, fallback_leaf_loc, ctx);
}
PyObject* SingleResolvedInfo(Engine e, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                             kit::Opt<PyObject*> condition, kit::Opt<bool> pop_leading) {
  // pop_leading falls back to true, unlike most flags in these wrappers. A condition given alone
  // yields count 1, yet the block still carries true in the second place.
  const SingleResolvedInfoArgs opt{Given(condition, pop_leading), {condition.or_(Py_None), pop_leading.or_(true)}};
  return Table(e)->SingleResolvedInfo(AsEngine(e), ibytes, loc, scope_name, &opt);
}
PyObject* PopPrefixesFromWithinTypeHint(Engine e, PyObject* single, PyObject* ctx) {
  return Table(e)->PopPrefixesFromWithinTypeHint(AsEngine(e), single, ctx);
}
// ctx comes last in this block, so giving it always makes the count 3 and sends both keep flags as
// given values, false when the caller left them out.
PyObject* ReduceResolved(Engine e, PyObject* resolved, kit::Opt<bool> keep_any, kit::Opt<bool> keep_hints,
                         kit::Opt<PyObject*> ctx) {
  const ReduceResolvedArgs opt{Given(keep_any, keep_hints, ctx),
                               {keep_any.or_(false), keep_hints.or_(false), ctx.or_(Py_None)}};
  return Table(e)->ReduceResolved(AsEngine(e), resolved, &opt);
}
PyObject* TypeHintForResolved(Engine e, PyObject* resolved, PyObject* loc, PyObject* scope, PyObject* ctx) {
  return Table(e)->TypeHintForResolved(AsEngine(e), resolved, loc, scope, ctx);
}
PyObject* ReplaceTypingConstructs(Engine e, PyObject* resolved, PyObject* ctx) {
  return Table(e)->ReplaceTypingConstructs(AsEngine(e), resolved, ctx);
}
PyObject* LookupName(Engine e, PyObject* fully_scoped, kit::Opt<PyObject*> ctx, kit::Opt<bool> non_none_only,
                     kit::Opt<bool> check_for_dummy_variable, kit::Opt<bool> pyi_file_only) {
  // Defaults must stand in the same order as the arguments of Given. If only pyi_file_only is
  // given, the count is 4 and the block reads None, false, true, then the given value.
  const LookupArgs opt{
      Given(ctx, non_none_only, check_for_dummy_variable, pyi_file_only),
      {ctx.or_(Py_None), non_none_only.or_(false), check_for_dummy_variable.or_(true), pyi_file_only.or_(false)}};
  return Table(e)->LookupName(AsEngine(e), fully_scoped, &opt);
}
PyObject* SingleResolvedIter(Engine e, PyObject* compound_ibytes, PyObject* default_loc, PyObject* default_scope,
                             kit::Opt<PyObject*> kind_filter, kit::Opt<PyObject*> ctx) {
  // kind_filter precedes ctx here, the reverse of the parameter order in LookupName, so the two
  // blocks cannot share one layout.
  const SingleResolvedIterArgs opt{Given(kind_filter, ctx), {kind_filter.or_(Py_None), ctx.or_(Py_None)}};
  return Table(e)->SingleResolvedIter(AsEngine(e), compound_ibytes, default_loc, default_scope, &opt);
}
PyObject* SingleIterFromLookupResults(Engine e, PyObject* lookup_results, kit::Opt<PyObject*> kind_filter,
                                      kit::Opt<PyObject*> ctx, kit::Opt<bool> defined_only) {
  // defined_only defaults to true, so a caller who wants the other results too has to pass false
  // explicitly.
  const IterFromLookupArgs opt{Given(kind_filter, ctx, defined_only),
                               {kind_filter.or_(Py_None), ctx.or_(Py_None), defined_only.or_(true)}};
  return Table(e)->SingleIterFromLookupResults(AsEngine(e), lookup_results, &opt);
}
kit::Truth IsNameBuiltin(Engine e, PyObject* term, PyObject* ctx) {
  // The answer is passed on as it came instead of being turned into a bool, because a truth answer
  // can be -1 for an error, as in CallStub, and that would read as true.
  return kit::Truth{Table(e)->IsNameBuiltin(AsEngine(e), term, ctx)};
}

// The object fields a probe may set: CDeducer's on any engine, the
// engine's own on a CNativeDeducerImpl.
struct DeducerField {
  std::string_view name;
  // A pointer to member lets SetField reach any listed field through one loop, with the name as
  // the key.
  PyObject* DeducerObject::*member;
};
constexpr DeducerField kDeducerFields[] = {
    {"_fLocCache", &DeducerObject::_fLocCache},
    {"_fSimpleConditionEvaluator", &DeducerObject::_fSimpleConditionEvaluator},
    {"_fTypingGenericSupport", &DeducerObject::_fTypingGenericSupport},
    {"_fCallableSupport", &DeducerObject::_fCallableSupport},
    {"_fDetailsStore", &DeducerObject::_fDetailsStore},
    {"fLog", &DeducerObject::fLog},
};
// Kept apart from DeducerField because these members exist in the native layout alone; SetField
// applies them after a type check.
struct NativeField {
  std::string_view name;
  PyObject* NativeDeducerObject::*member;
};
// Adding a field takes one row here. The spelling must match what the Python caller passes, as
// SetField compares the names exactly.
constexpr NativeField kNativeFields[] = {
    {"_fAnalysisFactory", &NativeDeducerObject::_fAnalysisFactory},
    {"_fInfoCache", &NativeDeducerObject::_fInfoCache},
    {"_fPyEngine", &NativeDeducerObject::_fPyEngine},
    {"_fIsDefinedSupport", &NativeDeducerObject::_fIsDefinedSupport},
    {"_fTypingSupportImpl", &NativeDeducerObject::_fTypingSupportImpl},
    {"_fLiteralSupport", &NativeDeducerObject::_fLiteralSupport},
    {"_fSpecialCasedTypesSupport", &NativeDeducerObject::_fSpecialCasedTypesSupport},
    {"_fResolvedCache", &NativeDeducerObject::_fResolvedCache},
    {"_fInstanceScopeListCache", &NativeDeducerObject::_fInstanceScopeListCache},
    {"_fBuiltinLocs", &NativeDeducerObject::_fBuiltinLocs},
    {"_fPrimaryBuiltinLoc", &NativeDeducerObject::_fPrimaryBuiltinLoc},
    {"_fPrimaryLocForImportName", &NativeDeducerObject::_fPrimaryLocForImportName},
    {"_fDbgTermsResolved", &NativeDeducerObject::_fDbgTermsResolved},
};

// SetField(engine, name, value): stores `value` in the named field.
void SetField(Engine e, kit::Typed<&PyUnicode_Type, false> name, PyObject* value) {
  // On failure the Python exception is already set, so returning is enough. The text belongs to
  // the string object and must not be freed.
  const char* utf8 = PyUnicode_AsUTF8(name);
  if (!utf8) return;
  const std::string_view wanted(utf8);
  // The base fields are tried first and need no further type check, since any accepted engine has
  // them.
  for (const auto& f : kDeducerFields) {
    if (f.name == wanted) {
      // The field needs a reference of its own, hence Py_NewRef on the borrowed argument. Passing
      // None from Python stores None itself, not a null pointer.
      kit::Assign(AsEngine(e)->*f.member, Py_NewRef(value));
      return;
    }
  }
  // A Python subclass of CDeducer that does not derive from the native class has no room for these
  // members. Without this check the cast below would write past its object; with it, such a name
  // ends in the AttributeError.
  if (PyObject_TypeCheck(e.get(), gNativeType)) {
    for (const auto& f : kNativeFields) {
      if (f.name == wanted) {
        kit::Assign(reinterpret_cast<NativeDeducerObject*>(e.get())->*f.member, Py_NewRef(value));
        return;
      }
    }
  }
  // Reached for an unknown name and also for a native field asked of an engine that is not native,
  // which is why the message names the engine's type.
  PyErr_Format(PyExc_AttributeError, "no engine field '%s' on %.200s", utf8, Py_TYPE(e.get())->tp_name);
}

// --- Stand-ins for the engine's own operations that other work fills -------------------
//
// StubSlot(name, func) makes calls through CNativeDeducerImpl's table (or
// the table of the call matching or the special-case support, for the
// names that say so) to one of these slots call func(object, *arguments)
// instead; RestoreSlots() puts every table's own entries back.

// The table a stubbed slot lives in: the engine's, or that of a
// collaborator class whose operations the engine calls.
applyreason::Imports gApplyreason;
// TableOf reads the collaborator types from these imports whenever a slot is set or restored, so
// Bind must have filled them first.
reasonquirks::Imports gQuirks;

// The engine's slots (CDeducer's among them) are stubbed in
// CNativeDeducerImpl's table.
template <class VT>
struct TableOf {
  // VT goes unused on purpose. A pointer to an inherited member deduces the class that declares
  // it, so slots declared in a base table arrive with another VT, yet they must end up in this
  // same table.
  static NativeDeducerVTable* Get() {
    // The table is handed out as const, and stubbing has to write to it. It belongs to the class,
    // not to one engine, so a stub affects every object that uses this table until RestoreSlots
    // runs.
    return const_cast<NativeDeducerVTable*>(kit::GetVTable<NativeDeducerVTable>(gNativeType));
  }
};
// Chosen when the member pointer given to Stub belongs to the call matching table. Without this
// specialisation such a slot would be sought in the engine's table, which has a different type.
template <>
struct TableOf<applyreason::CallableSupportVTable> {
  static applyreason::CallableSupportVTable* Get() {
    return const_cast<applyreason::CallableSupportVTable*>(
        kit::GetVTable<applyreason::CallableSupportVTable>(gApplyreason.callableSupport.type));
  }
};
template <>
struct TableOf<reasonquirks::SpecialCasedTypesSupportVTable> {
  static reasonquirks::SpecialCasedTypesSupportVTable* Get() {
    return const_cast<reasonquirks::SpecialCasedTypesSupportVTable*>(
        kit::GetVTable<reasonquirks::SpecialCasedTypesSupportVTable>(gQuirks.specialCasedTypesSupport.type));
  }
};

// A call of func(object, *arguments), the values given in an optional block
// passed as they come.
template <class R, class Self, class... A>
R CallStub(PyObject* func, Self* self, A... args) {
  // Sized for the largest case: the maximum each argument can expand to, plus one for self. Two
  // plain arguments with a maximum of 1 give 3 entries. The empty initialiser makes unused entries
  // null, which the cleanup loop relies on.
  PyObject* argv[(kit::detail::OverrideArgs<A>::kMax + ... + 0) + 1] = {};
  // Counts the entries really filled. An optional block may put in fewer values than its maximum,
  // so the array's size cannot serve as the argument count.
  std::size_t n = 0;
  argv[n++] = Py_NewRef(reinterpret_cast<PyObject*>(self));
  // The arguments are added from left to right and the fold stops at the first failure, leaving
  // the later entries null.
  const bool ok = (kit::detail::OverrideArgs<A>::Put(args, argv, n) && ...);
  // func is not called when an argument could not be made; the empty result then carries the
  // failure to the return below.
  kit::Ref result = ok ? kit::Ref::steal(PyObject_Vectorcall(func, argv, n, nullptr)) : kit::Ref();
  // Runs on success and failure alike, over the whole array. Py_XDECREF skips the null entries,
  // and self is released here too because a reference was taken for it above.
  for (PyObject* arg : argv) Py_XDECREF(arg);
  // The slot's return type picks the branch at compile time, since a truth slot cannot return an
  // object and an object slot cannot return -1.
  if constexpr (std::is_same_v<R, int>) {
    // A truth answer: the result's truth, -1 on error.
    return result ? PyObject_IsTrue(result.get()) : -1;
  } else {
    // Ownership passes to the caller of the slot. A failed call gives null, with the Python
    // exception left set.
    return result.release();
  }
}

// One stubbed slot: its function saved, then replaced by a call of `func`.
// `Stub::Entry(table)` is the slot's function pointer in a table.
template <class Stub, class VT, class R, class Self, class... A>
struct StubbedEntry {
  // A slot holds a bare function pointer with no room for data, so the target must be static. Each
  // Stub type makes its own instance of this template, which keeps the targets of different slots
  // apart.
  static inline PyObject* func = nullptr;
  // Null means the slot has never been stubbed. Once filled, it is kept even after Restore.
  static inline R (*saved)(Self*, A...) = nullptr;
  // Has exactly the slot's own signature, so its address can stand in the table. The arguments
  // pass through unchanged and CallStub turns them into Python objects.
  static R Call(Self* self, A... args) { return CallStub<R>(func, self, args...); }
  // Can be called again without a Restore in between: the new target replaces the old one and the
  // original entry remains saved.
  static bool Set(PyObject* f) {
    auto* table = TableOf<VT>::Get();
    if (!table) return false;
    auto& entry = Stub::Entry(*table);
    // Saved the first time only. On a second Set the entry is already Call, and saving that would
    // make Restore put the stub back in place of the real function.
    if (!saved) saved = entry;
    // The target is stored before the entry is switched, so Call never runs without one.
    // Py_XSETREF also releases the previous target, if there was one.
    Py_XSETREF(func, Py_NewRef(f));
    entry = Call;
    return true;
  }
  // Does nothing for a slot that was never stubbed, because saved and func are both null, so
  // RestoreSlots can run it on every row.
  static void Restore() {
    auto* table = TableOf<VT>::Get();
    // The original entry goes back before func is cleared. In the other order, releasing the
    // target could run Python code that reaches Call with a null func.
    if (table && saved) Stub::Entry(*table) = saved;
    Py_CLEAR(func);
  }
};

// Declared without a body, so a member that fits neither specialisation below fails to compile.
template <auto Member>
struct SlotStub;
// A slot of the kit's virtual entries: its dispatch is replaced.
template <class VT, class R, class Self, class... A, kit::Virtual<R(Self*, A...)> VT::*Member>
struct SlotStub<Member> : StubbedEntry<SlotStub<Member>, VT, R, Self, A...> {
  // Table is a parameter of its own because the table passed in may be a class derived from the
  // one that declares the member.
  template <class Table>
  static auto& Entry(Table& table) {
    // Returned by reference, since Set and Restore assign through it. The rest of the virtual
    // entry is left as it was.
    return (table.*Member).dispatch;
  }
};
// A plain function slot: the pointer itself is replaced.
template <class VT, class R, class Self, class... A, R (*VT::*Member)(Self*, A...)>
struct SlotStub<Member> : StubbedEntry<SlotStub<Member>, VT, R, Self, A...> {
  template <class Table>
  static auto& Entry(Table& table) {
    // The member itself is the function pointer here, so there is no inner dispatch field to
    // reach.
    return table.*Member;
  }
};

// The lookup in one scope: its flags record reaches func as a tuple of the
// five booleans.
struct SingleScopeStub {
  using Flags = reasondefs::tIsDefinedFlags;
  // Written out by hand instead of through StubbedEntry because the flags record needs its own
  // conversion to a tuple; the handling of func and saved follows the same rules.
  static inline PyObject* func = nullptr;
  static inline decltype(NativeDeducerVTable::LookupInSingleScope.dispatch) saved = nullptr;
  static PyObject* Call(NativeDeducerObject* self, PyObject* name, PyObject* info, PyObject* secondary, bool inst,
                        Flags* flags, PyObject* ctx) {
    // The N format hands each new bool reference to the tuple, so none is released here. func sees
    // the order include_used, local_only, pyi_only, include_names, include_type_params, and
    // nothing it does flows back into the record.
    kit::Ref shown = kit::Ref::steal(Py_BuildValue("(NNNNN)", PyBool_FromLong(flags->include_used),
                                                   PyBool_FromLong(flags->local_only), PyBool_FromLong(flags->pyi_only),
                                                   PyBool_FromLong(flags->include_names),
                                                   PyBool_FromLong(flags->include_type_params)));
    if (!shown) return nullptr;
    // func gets seven arguments, self first and ctx last. The closing null marks the end of the
    // list, so a null among the arguments would cut the call short.
    return PyObject_CallFunctionObjArgs(func, reinterpret_cast<PyObject*>(self), name, info, secondary,
                                        inst ? Py_True : Py_False, shown.get(), ctx, nullptr);
  }
  static bool Set(PyObject* f) {
    auto* table = TableOf<NativeDeducerVTable>::Get();
    if (!table) return false;
    // As in StubbedEntry, saved on the first call alone, so that stubbing twice does not record
    // Call as the original.
    if (!saved) saved = table->LookupInSingleScope.dispatch;
    Py_XSETREF(func, Py_NewRef(f));
    table->LookupInSingleScope.dispatch = Call;
    return true;
  }
  static void Restore() {
    auto* table = TableOf<NativeDeducerVTable>::Get();
    // Put back before the target is released, for the same reason as in StubbedEntry::Restore.
    if (table && saved) table->LookupInSingleScope.dispatch = saved;
    Py_CLEAR(func);
  }
};

// Plain function pointers hide the differing template types, so slots with unrelated signatures
// can sit in one array.
struct StubbedSlot {
  std::string_view name;
  bool (*set)(PyObject* func);
  void (*restore)();
};

// Takes the member as a template argument, so the table, return type and argument types follow
// from it and a row needs nothing but the name.
template <auto Member>
constexpr StubbedSlot Stub(std::string_view name) {
  return {name, SlotStub<Member>::Set, SlotStub<Member>::Restore};
}

using NT = NativeDeducerVTable;
using Quirks = reasonquirks::SpecialCasedTypesSupportVTable;
// The names are matched whole, prefix included: "_ResolveGetAttr" stubs the engine's slot,
// "CSpecialCasedTypesSupport.ResolveGetAttr" the collaborator's. A new slot needs a row here both
// to be found by StubSlot and to be put back by RestoreSlots.
constexpr StubbedSlot kStubbable[] = {
    Stub<&NT::ReplaceTypingConstructs>("_ReplaceTypingConstructs"),
    Stub<&NT::ExpandBaseStrInResolved>("_ExpandBaseStrInResolved"),
    Stub<&NT::ResolveUsingLookupName>("_ResolveUsingLookupName"),
    Stub<&NT::ResolveSingleCallable>("_ResolveSingleCallable"),
    Stub<&NT::ResolveCall>("_ResolveCall"),
    Stub<&NT::AddResolvedsForNode>("_AddResolvedsForNode"),
    Stub<&NT::ResolveInstanceName>("_ResolveInstanceName"),
    Stub<&NT::ResolvePossibleUnionTypeHint>("_ResolvePossibleUnionTypeHint"),
    Stub<&NT::ResolveHintImpl>("_ResolveHintImpl"),
    Stub<&NT::LookupName>("LookupName"),
    Stub<&NT::Resolve>("Resolve"),
    Stub<&NT::LookupSinglePartName>("_LookupSinglePartName"),
    Stub<&NT::LookupMultiPartName>("_LookupMultiPartName"),
    Stub<&NT::ResolveImpl>("_ResolveImpl"),
    Stub<&NT::ResolveInitialPart>("_ResolveInitialPart"),
    Stub<&NT::ResolveGetAttr>("_ResolveGetAttr"),
    Stub<&NT::ResolveCall>("_ResolveCall"),
    Stub<&NT::ResolveGetItem>("_ResolveGetItem"),
    Stub<&NT::ResolveIterItem>("_ResolveIterItem"),
    Stub<&NT::ResolveHint>("ResolveHint"),
    Stub<&NT::ResolveKnownTypeVarBinding>("_ResolveKnownTypeVarBinding"),
    Stub<&NT::ResolveHintTypeVar>("_ResolveHintTypeVar"),
    Stub<&NT::ConvertNonHintResolvedToHintResult>("_ConvertNonHintResolvedToHintResult"),
    Stub<&NT::GetDetailsForSubscriptableHintTerm>("_GetDetailsForSubscriptableHintTerm"),
    Stub<&NT::FindResolvedForUnaryOperator>("_FindResolvedForUnaryOperator"),
    Stub<&NT::FindResolvedsForSlotResult>("_FindResolvedsForSlotResult"),
    Stub<&NT::FindResolvedForOrTypingUnionExpr>("_FindResolvedForOrTypingUnionExpr"),
    Stub<&NT::AddResolvedsForOperatorExpressionNode>("_AddResolvedsForOperatorExpressionNode"),
    Stub<&NT::GetDefsInvokedWhenCalled>("GetDefsInvokedWhenCalled"),
    Stub<&NT::ResolveInImportNamespace>("ResolveInImportNamespace"),
    Stub<&NT::AddResolvedsForPlainEquiv>("_AddResolvedsForPlainEquiv"),
    Stub<&NT::AddResolvedsForExpressionEquiv>("_AddResolvedsForExpressionEquiv"),
    Stub<&NT::ResolveImplicitTypeAlias>("_ResolveImplicitTypeAlias"),
    Stub<&NT::IsSingleResolvedProperty>("IsSingleResolvedProperty"),
    Stub<&NT::IsNameBuiltin>("IsNameBuiltin"),
    Stub<&applyreason::CallableSupportVTable::MakeBoundMethod>("CCallableSupport.MakeBoundMethod"),
    Stub<&applyreason::CallableSupportVTable::GetUnpackedDefInfo>("CCallableSupport.GetUnpackedDefInfo"),
    Stub<&applyreason::CallableSupportVTable::FindOverloadGroups>("CCallableSupport.FindOverloadGroups"),
    Stub<&applyreason::CallableSupportVTable::ParseInvokeArgs>("CCallableSupport._ParseInvokeArgs"),
    Stub<&applyreason::CallableSupportVTable::GetMatchForInvocation>("CCallableSupport.GetMatchForInvocation"),
    Stub<&applyreason::CallableSupportVTable::FindTypeVars>("CCallableSupport.FindTypeVars"),
    {"_CNativeDeducerImpl__LookupInSingleScope", SingleScopeStub::Set, SingleScopeStub::Restore},
    Stub<&applyreason::CallableSupportVTable::FindMatchingCallables>("CCallableSupport.FindMatchingCallables"),
    Stub<&Quirks::ResolveGetItem>("CSpecialCasedTypesSupport.ResolveGetItem"),
    Stub<&Quirks::ResolveGetAttr>("CSpecialCasedTypesSupport.ResolveGetAttr"),
    Stub<&Quirks::ResolveCall>("CSpecialCasedTypesSupport.ResolveCall"),
};

// Replaces one slot for the whole class. The caller must run RestoreSlots afterwards, or later
// users of the same table keep calling func.
void StubSlot(kit::Typed<&PyUnicode_Type, false> name, PyObject* func) {
  const char* utf8 = PyUnicode_AsUTF8(name);
  if (!utf8) return;
  for (const StubbedSlot& slot : kStubbable) {
    if (slot.name == utf8) {
      slot.set(func);
      return;
    }
  }
  // An unknown name raises KeyError and leaves every table as it was.
  PyErr_Format(PyExc_KeyError, "no stubbable slot '%s'", utf8);
}

void RestoreSlots() {
  // Goes over all rows without tracking which were stubbed, which works because restoring an
  // untouched slot, or the same slot twice, changes nothing.
  for (const StubbedSlot& slot : kStubbable) slot.restore();
}

// The names after each function label its parameters in C++ order, so a reordered parameter must
// be moved here as well. kit::kEnd closes the array, which PyModule_AddFunctions reads up to its
// end marker.
PyMethodDef kFunctions[] = {
    kit::Def<"StubSlot", StubSlot, "name", "func">::Function(),
    kit::Def<"RestoreSlots", RestoreSlots>::Function(),
    kit::Def<"NewContext", NewContext, "engine", "end_time", "dont_scan", "terms_looked_for">::Function(),
    kit::Def<"Resolve", Resolve, "engine", "fully_scoped", "ctx">::Function(),
    kit::Def<"GetNestFacts", GetNestFacts, "engine", "loc", "scope_name", "ctx", "primary_only">::Function(),
    kit::Def<"GetLocForNameInImportNamespace", GetLocForNameInImportNamespace, "engine", "mod_name", "from_loc",
             "ctx">::Function(),
    kit::Def<"_GetInstanceScopeList", GetInstanceScopeList, "engine", "leaf_loc", "leaf_scope_name",
             "fallback_leaf_loc", "ctx">::Function(),
    kit::Def<"_SingleResolvedInfo", SingleResolvedInfo, "engine", "ibytes", "loc", "scope_name", "condition",
             "pop_leading">::Function(),
    kit::Def<"_PopPrefixesFromWithinTypeHint", PopPrefixesFromWithinTypeHint, "engine", "single", "ctx">::Function(),
    kit::Def<"ReduceResolved", ReduceResolved, "engine", "resolved", "keep_any", "keep_hints", "ctx">::Function(),
    kit::Def<"_TypeHintForResolved", TypeHintForResolved, "engine", "resolved", "loc", "scope", "ctx">::Function(),
    kit::Def<"_ReplaceTypingConstructs", ReplaceTypingConstructs, "engine", "resolved", "ctx">::Function(),
    kit::Def<"LookupName", LookupName, "engine", "fully_scoped", "ctx", "non_none_only", "check_for_dummy_variable",
             "pyi_file_only">::Function(),
    kit::Def<"SingleResolvedIter", SingleResolvedIter, "engine", "compound_ibytes", "default_loc", "default_scope",
             "kind_filter", "ctx">::Function(),
    kit::Def<"SingleIterFromLookupResults", SingleIterFromLookupResults, "engine", "lookup_results", "kind_filter",
             "ctx", "defined_only">::Function(),
    kit::Def<"IsNameBuiltin", IsNameBuiltin, "engine", "term", "ctx">::Function(),
    kit::Def<"SetField", SetField, "engine", "name", "value">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Bind(kit::Binder& b) {
    // Stops at the first import that fails. The type pointers below are copied only after all
    // three have succeeded, so they are never taken from a half-filled record.
    if (!gDeducer.Import(b) || !gQuirks.Import(b) || !gApplyreason.ImportClasses(b)) return false;
    gDeducerType = gDeducer.deducer.type;
    gNativeType = gDeducer.nativeDeducer.type;
    return true;
  }
  // PyModule_AddFunctions returns 0 on success and -1 with an exception set on failure, hence the
  // comparison.
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"dcprobe", SetUp>;

}  // namespace dcprobe

// Stands outside the namespaces under this exact name because Python looks for PyInit_ followed by
// the module name when it loads the extension.
PyMODINIT_FUNC PyInit_dcprobe() { return dcprobe::ThisModule::Init(); }
