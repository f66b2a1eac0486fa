// The fourteen engine operations of CDeducer as operation rows: their Python
// names, slots and parameters, and the checks of an override's result. The
// rows' own implementation is the interface's: NotImplementedError with an
// empty text; CNativeDeducerImpl replaces each with kit::Override.
#pragma once

#include "duderuro/deducer/internal.h"
#include "kit/op.hpp"

namespace deducer {

// The interface's implementation of a slot: NotImplementedError().
template <auto Member>
inline constexpr auto kAbstract = &NotImplementedOf<decltype(Member), "">::Call;

// Results an override must give: exactly a list or set ("Expected %s, got
// %.200s"), or an instance of a class of the system ("Cannot convert %.200s
// to %.200s"); None passes.
template <PyTypeObject* Type>
struct ExactResult {
  // Exact means that an instance of a subclass is refused too, such as a list subclass returned by
  // an override. Type is the address of a builtin type object, so it can be the template argument
  // itself.
  static bool CheckResult(PyObject* r) { return kit::ExpectType(r, Type); }
};
template <PyTypeObject* const* Type>
struct InstanceResult {
  // The template argument is the address of a class variable, because the class itself is known
  // only at run time. The variable is read at each check, so it must be set before the first
  // override returns a result.
  static bool CheckResult(PyObject* r) { return kit::ConvertType(r, *Type); }
};

// The classes the checks name, set once they are bound.
inline PyTypeObject* gSingleResolvedInfoType = nullptr;
// Names the result class of two rows, SingleResolvedIterOp and SingleIterFromLookupResultsOp.
inline PyTypeObject* gSingleResolvedIterType = nullptr;
inline PyTypeObject* gFullyScopedNameType = nullptr;
inline PyTypeObject* gKindFilterType = nullptr;
inline PyTypeObject* gInferContextType = nullptr;
inline PyTypeObject* gScopeType = nullptr;
inline PyTypeObject* gNestFactsType = nullptr;

// Parameters of the Python faces: a class of the system takes its
// subclasses; str, bytes, list and set are exact.
template <std::size_t I>
using Context = kit::SubclassArg<I, &gInferContextType>;
template <std::size_t I>
using FullyScoped = kit::SubclassArg<I, &gFullyScopedNameType>;

using VT = DeducerVTable;

using NewContextOp = kit::Doc<kit::Op<"NewContext", &VT::NewContext, kAbstract<&VT::NewContext>, "end_time=-1.0",
                                      "dont_scan=False", "terms_looked_for=()">,
                              "Create new toplevel inference context.">;
// The strings carry the Python names and defaults. Those with a default must stand in the order of
// the slot's block: here ctx is parameter 1 of the row and value 0 of CtxArg.
struct ResolveOp : kit::Op<"Resolve", &VT::Resolve, kAbstract<&VT::Resolve>, "fully_scoped", "ctx=None">,
                   kit::ArgClasses<FullyScoped<0>, Context<1>> {};
struct GetNestFactsOp : kit::Op<"GetNestFacts", &VT::GetNestFacts, kAbstract<&VT::GetNestFacts>, "loc", "scope_name",
                                "ctx=None", "primary_only=False">,
                        kit::ArgClasses<Context<2>> {};
struct GetLocForNameInImportNamespaceOp
    : kit::Op<"GetLocForNameInImportNamespace", &VT::GetLocForNameInImportNamespace,
              kAbstract<&VT::GetLocForNameInImportNamespace>, "mod_name", "from_loc", "ctx=None">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyUnicode_Type>, Context<2>> {};
// The override has to return a real list or None; a tuple or a generator is refused.
struct GetInstanceScopeListOp
    : kit::Op<"_GetInstanceScopeList", &VT::GetInstanceScopeList, kAbstract<&VT::GetInstanceScopeList>, "leaf_loc",
              "leaf_scope_name", "fallback_leaf_loc", "ctx">,
      ExactResult<&PyList_Type>,
      kit::ArgClasses<Context<3>> {};
// ibytes must be exactly bytes, so a bytearray does not pass. The row offers two optional
// parameters; keep_logical_index belongs to the native engine's own slot.
struct SingleResolvedInfoOp
    : kit::Op<"_SingleResolvedInfo", &VT::SingleResolvedInfo, kAbstract<&VT::SingleResolvedInfo>, "ibytes", "loc",
              "scope_name", "condition=None", "pop_leading=True">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyBytes_Type>> {};
// The same class is asked of argument 0 and of the result, so a result other than None can be fed
// back in as single.
struct PopPrefixesFromWithinTypeHintOp : kit::Op<"_PopPrefixesFromWithinTypeHint", &VT::PopPrefixesFromWithinTypeHint,
                                                 kAbstract<&VT::PopPrefixesFromWithinTypeHint>, "single", "ctx">,
                                         InstanceResult<&gSingleResolvedInfoType>,
                                         kit::ArgClasses<kit::SubclassArg<0, &gSingleResolvedInfoType>> {};
// A set goes in and a set comes out; a frozenset is not a subclass of set and fails either way.
// ctx is at position 3, after the two bools.
struct ReduceResolvedOp : kit::Op<"ReduceResolved", &VT::ReduceResolved, kAbstract<&VT::ReduceResolved>, "resolved",
                                  "keep_any=False", "keep_hints=False", "ctx=None">,
                          ExactResult<&PySet_Type>,
                          kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type>, Context<3>> {};
// Position 1, loc, has no class check, which is why the indexes jump from 0 to 2.
struct TypeHintForResolvedOp
    : kit::Op<"_TypeHintForResolved", &VT::TypeHintForResolved, kAbstract<&VT::TypeHintForResolved>, "resolved", "loc",
              "scope", "ctx">,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type>, kit::BuiltinArgClass<2, &PyUnicode_Type>, Context<3>> {};
struct ReplaceTypingConstructsOp : kit::Op<"_ReplaceTypingConstructs", &VT::ReplaceTypingConstructs,
                                           kAbstract<&VT::ReplaceTypingConstructs>, "resolved", "ctx">,
                                   kit::ArgClasses<kit::BuiltinArgClass<0, &PySet_Type>, Context<1>> {};
// A result other than None is an exact list, which is also what SingleIterFromLookupResultsOp asks
// of its first argument, so the one can feed the other.
struct LookupNameOp : kit::Op<"LookupName", &VT::LookupName, kAbstract<&VT::LookupName>, "fully_scoped", "ctx=None",
                              "non_none_only=False", "check_for_dummy_variable=True", "pyi_file_only=False">,
                      ExactResult<&PyList_Type>,
                      kit::ArgClasses<FullyScoped<0>, Context<1>> {};
// The class variables for positions 3 and 4 are passed by address, as in InstanceResult, so this
// row can be compiled before those classes are bound.
struct SingleResolvedIterOp
    : kit::Op<"SingleResolvedIter", &VT::SingleResolvedIter, kAbstract<&VT::SingleResolvedIter>, "compound_ibytes",
              "default_loc", "default_scope", "kind_filter=None", "ctx=None">,
      InstanceResult<&gSingleResolvedIterType>,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyBytes_Type>, kit::BuiltinArgClass<2, &PyUnicode_Type>,
                      kit::SubclassArg<3, &gKindFilterType>, Context<4>> {};
// Position 2 is ctx here, while in SingleResolvedIterOp it is default_scope; the indexes cannot be
// copied from one row to the other.
struct SingleIterFromLookupResultsOp : kit::Op<"SingleIterFromLookupResults", &VT::SingleIterFromLookupResults,
                                               kAbstract<&VT::SingleIterFromLookupResults>, "lookup_results",
                                               "kind_filter=None", "ctx=None", "defined_only=True">,
                                       InstanceResult<&gSingleResolvedIterType>,
                                       kit::ArgClasses<kit::BuiltinArgClass<0, &PyList_Type>, Context<2>> {};
// The slot returns an int and not an object, so neither ExactResult nor InstanceResult, which both
// take a PyObject*, is mixed in.
struct IsNameBuiltinOp : kit::Op<"IsNameBuiltin", &VT::IsNameBuiltin, kAbstract<&VT::IsNameBuiltin>, "term", "ctx">,
                         kit::ArgClasses<FullyScoped<0>> {};

}  // namespace deducer
