// The classes of duderuro.namefacts, each once, in the order the module makes
// them. NAMEFACTS_CLASSES(CLASS, TYPED_CLASS) expands CLASS(maker) for a class
// that `maker` makes and only its own file refers to, and TYPED_CLASS(maker,
// type) for one whose class the module's other sources reach through the
// global `type`. From it come the class globals, the declarations of the
// makers and the maker list of the class phase.
#pragma once

// clang-format off
#define NAMEFACTS_CLASSES(CLASS, TYPED_CLASS) \
  TYPED_CLASS(MakeSingleResolvedInfoClass, gSingleResolvedInfoType) \
  TYPED_CLASS(MakeScopeClass, gScopeType) \
  TYPED_CLASS(MakeFullyScopedNameClass, gFullyScopedNameType) \
  CLASS(MakeClassInfo) \
  CLASS(MakeDefInfo) \
  TYPED_CLASS(MakeKindFilterClass, gKindFilterType) \
  TYPED_CLASS(MakeScopeNameOps, gScopeNameOpsType) \
  TYPED_CLASS(MakeBuiltinTypeNames, gBuiltinTypeNamesType) \
  TYPED_CLASS(MakeExprOpsClass, gExprOpsType) \
  CLASS(MakeDeclTypeParam) \
  TYPED_CLASS(MakePackedOps, gPackedOpsType) \
  TYPED_CLASS(MakeScopeCacheClass, gScopeCacheType)
// clang-format on
