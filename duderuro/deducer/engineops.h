// The fourteen engine operations of CDeducer as operation rows: their Python
// names, slots and parameters, and the checks of an override's result. The
// rows' own implementation is the interface's: NotImplementedError with an
// empty text; CNativeDeducerImpl replaces each with kit::Override.
#pragma once

#include "duderuro/deducer/internal.h"

namespace deducer {

// The interface's implementation of a slot: NotImplementedError().
template <auto Member>
inline constexpr auto kAbstract = &NotImplementedOf<decltype(Member), "">::Call;

// Results an override must give: exactly a list or set ("Expected %s, got
// %.200s"), or an instance of a class of the system ("Cannot convert %.200s
// to %.200s"); None passes.
template <PyTypeObject* Type>
struct ExactResult {
  static bool CheckResult(PyObject* r) { return kit::ExpectType(r, Type); }
};
template <PyTypeObject* const* Type>
struct InstanceResult {
  static bool CheckResult(PyObject* r) { return kit::ConvertType(r, *Type); }
};

// The classes the checks name, set once they are bound.
inline PyTypeObject* gSingleResolvedInfoType = nullptr;
inline PyTypeObject* gSingleResolvedIterType = nullptr;

using VT = DeducerVTable;

using NewContextOp = kit::Op<"NewContext", &VT::NewContext, kAbstract<&VT::NewContext>, "end_time=-1.0",
                             "dont_scan=False", "terms_looked_for=()">;
using ResolveOp = kit::Op<"Resolve", &VT::Resolve, kAbstract<&VT::Resolve>, "fully_scoped", "ctx=None">;
using GetNestFactsOp = kit::Op<"GetNestFacts", &VT::GetNestFacts, kAbstract<&VT::GetNestFacts>, "loc", "scope_name",
                               "ctx=None", "primary_only=False">;
using GetLocForNameInImportNamespaceOp =
    kit::Op<"GetLocForNameInImportNamespace", &VT::GetLocForNameInImportNamespace,
            kAbstract<&VT::GetLocForNameInImportNamespace>, "mod_name", "from_loc", "ctx=None">;
struct GetInstanceScopeListOp
    : kit::Op<"_GetInstanceScopeList", &VT::GetInstanceScopeList, kAbstract<&VT::GetInstanceScopeList>, "leaf_loc",
              "leaf_scope_name", "fallback_leaf_loc", "ctx">,
      ExactResult<&PyList_Type> {};
using SingleResolvedInfoOp = kit::Op<"_SingleResolvedInfo", &VT::SingleResolvedInfo, kAbstract<&VT::SingleResolvedInfo>,
                                     "ibytes", "loc", "scope_name", "condition=None", "pop_leading=True">;
struct PopPrefixesFromWithinTypeHintOp : kit::Op<"_PopPrefixesFromWithinTypeHint", &VT::PopPrefixesFromWithinTypeHint,
                                                 kAbstract<&VT::PopPrefixesFromWithinTypeHint>, "single", "ctx">,
                                         InstanceResult<&gSingleResolvedInfoType> {};
struct ReduceResolvedOp : kit::Op<"ReduceResolved", &VT::ReduceResolved, kAbstract<&VT::ReduceResolved>, "resolved",
                                  "keep_any=False", "keep_hints=False", "ctx=None">,
                          ExactResult<&PySet_Type> {};
using TypeHintForResolvedOp = kit::Op<"_TypeHintForResolved", &VT::TypeHintForResolved,
                                      kAbstract<&VT::TypeHintForResolved>, "resolved", "loc", "scope", "ctx">;
using ReplaceTypingConstructsOp = kit::Op<"_ReplaceTypingConstructs", &VT::ReplaceTypingConstructs,
                                          kAbstract<&VT::ReplaceTypingConstructs>, "resolved", "ctx">;
struct LookupNameOp : kit::Op<"LookupName", &VT::LookupName, kAbstract<&VT::LookupName>, "fully_scoped", "ctx=None",
                              "non_none_only=False", "check_for_dummy_variable=True", "pyi_file_only=False">,
                      ExactResult<&PyList_Type> {};
struct SingleResolvedIterOp
    : kit::Op<"SingleResolvedIter", &VT::SingleResolvedIter, kAbstract<&VT::SingleResolvedIter>, "compound_ibytes",
              "default_loc", "default_scope", "kind_filter=None", "ctx=None">,
      InstanceResult<&gSingleResolvedIterType> {};
struct SingleIterFromLookupResultsOp : kit::Op<"SingleIterFromLookupResults", &VT::SingleIterFromLookupResults,
                                               kAbstract<&VT::SingleIterFromLookupResults>, "lookup_results",
                                               "kind_filter=None", "ctx=None", "defined_only=True">,
                                       InstanceResult<&gSingleResolvedIterType> {};
using IsNameBuiltinOp = kit::Op<"IsNameBuiltin", &VT::IsNameBuiltin, kAbstract<&VT::IsNameBuiltin>, "term", "ctx">;

}  // namespace deducer
