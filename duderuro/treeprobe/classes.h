// The classes of duderuro.treeprobe, each once, in the order the module makes
// them (its namespace order). TREEPROBE_CLASSES(CLASS, NODE_CLASS) expands
// CLASS(maker, type) for a class that `maker` makes and `type` holds, and
// NODE_CLASS(maker, type, VTable, vtable) for a node class, which also has its
// table `vtable` (a copy of its base's with its own rows filled in). From it
// come the class globals, the tables of the node classes, the declarations of
// the makers and the maker list of the class phase.
#pragma once

// clang-format off
#define TREEPROBE_CLASSES(CLASS, NODE_CLASS) \
  CLASS(MakeClassInfoClass, gClassInfoType) \
  NODE_CLASS(MakeNodeClass, gNodeType, NodeVTable, gNodeVTable) \
  NODE_CLASS(MakeExpressionClass, gExpressionType, ExpressionVTable, gExpressionVTable) \
  NODE_CLASS(MakeAtomClass, gAtomType, AtomVTable, gAtomVTable) \
  NODE_CLASS(MakeTrailerClass, gTrailerType, TrailerVTable, gTrailerVTable) \
  NODE_CLASS(MakeOperatorExpressionClass, gOperatorExpressionType, OperatorExpressionVTable, gOperatorExpressionVTable) \
  NODE_CLASS(MakeAtomWithTrailersClass, gAtomWithTrailersType, AtomWithTrailersVTable, gAtomWithTrailersVTable) \
  NODE_CLASS(MakeAtomExprClass, gAtomExprType, AtomExprVTable, gAtomExprVTable) \
  CLASS(MakeAnalyzerClass, gAnalyzerType) \
  CLASS(MakeConverterClass, gConverterType) \
  CLASS(MakeNodeFactoryClass, gNodeFactoryType) \
  NODE_CLASS(MakeStmtClass, gStmtType, NodeVTable, gStmtVTable) \
  NODE_CLASS(MakeIfElseExpressionClass, gIfElseExpressionType, ExpressionVTable, gIfElseExpressionVTable) \
  NODE_CLASS(MakeStarExpressionClass, gStarExpressionType, StarExpressionVTable, gStarExpressionVTable) \
  CLASS(MakeAsNameClass, gAsNameType) \
  NODE_CLASS(MakeImportNamesStmtClass, gImportNamesStmtType, NodeVTable, gImportNamesStmtVTable) \
  NODE_CLASS(MakeFromImportStmtClass, gFromImportStmtType, NodeVTable, gFromImportStmtVTable) \
  CLASS(MakeArgInfoClass, gArgInfoType) \
  NODE_CLASS(MakeSingleUsedArgumentClass, gSingleUsedArgumentType, SingleUsedArgumentVTable, gSingleUsedArgumentVTable) \
  NODE_CLASS(MakeFunctionParameterDefClass, gFunctionParameterDefType, FunctionParameterDefVTable, gFunctionParameterDefVTable) \
  NODE_CLASS(MakeDefiningArglistClass, gDefiningArglistType, NodeVTable, gDefiningArglistVTable) \
  NODE_CLASS(MakeUsedArglistClass, gUsedArglistType, NodeVTable, gUsedArglistVTable) \
  NODE_CLASS(MakeParametersClass, gParametersType, NodeVTable, gParametersVTable) \
  NODE_CLASS(MakeClassdefStmtClass, gClassdefStmtType, ClassdefStmtVTable, gClassdefStmtVTable) \
  NODE_CLASS(MakeFuncdefStmtClass, gFuncdefStmtType, FuncdefStmtVTable, gFuncdefStmtVTable) \
  NODE_CLASS(MakeIfStmtClass, gIfStmtType, TestExpressionVTable, gIfStmtVTable) \
  NODE_CLASS(MakeMatchStmtClass, gMatchStmtType, TestExpressionVTable, gMatchStmtVTable) \
  NODE_CLASS(MakeCaseStmtClass, gCaseStmtType, CaseStmtVTable, gCaseStmtVTable) \
  NODE_CLASS(MakePatternClass, gPatternType, NodeVTable, gPatternVTable) \
  NODE_CLASS(MakeSequencePatternClass, gSequencePatternType, NodeVTable, gSequencePatternVTable) \
  NODE_CLASS(MakeMappingPatternClass, gMappingPatternType, NodeVTable, gMappingPatternVTable) \
  NODE_CLASS(MakeClassArgumentPatternClass, gClassArgumentPatternType, NodeVTable, gClassArgumentPatternVTable) \
  NODE_CLASS(MakeClassPatternClass, gClassPatternType, NodeVTable, gClassPatternVTable) \
  NODE_CLASS(MakeDelStmtClass, gDelStmtType, DelStmtVTable, gDelStmtVTable) \
  NODE_CLASS(MakeSingleDecoratorClass, gSingleDecoratorType, SingleDecoratorVTable, gSingleDecoratorVTable) \
  NODE_CLASS(MakeDottedNameClass, gDottedNameType, ExpressionVTable, gDottedNameVTable) \
  NODE_CLASS(MakeMultipleDecoratorsClass, gMultipleDecoratorsType, NodeVTable, gMultipleDecoratorsVTable) \
  NODE_CLASS(MakeLambdaExprClass, gLambdaExprType, LambdaExprVTable, gLambdaExprVTable) \
  NODE_CLASS(MakeGlobalStmtClass, gGlobalStmtType, NameListStmtVTable, gGlobalStmtVTable) \
  NODE_CLASS(MakeNonlocalStmtClass, gNonlocalStmtType, NameListStmtVTable, gNonlocalStmtVTable) \
  NODE_CLASS(MakeForStmtClass, gForStmtType, ForStmtVTable, gForStmtVTable) \
  NODE_CLASS(MakeWithStmtClass, gWithStmtType, WithStmtVTable, gWithStmtVTable) \
  NODE_CLASS(MakeWithItemClass, gWithItemType, WithItemVTable, gWithItemVTable) \
  NODE_CLASS(MakePassStmtClass, gPassStmtType, NodeVTable, gPassStmtVTable) \
  NODE_CLASS(MakeExceptClauseClass, gExceptClauseType, ExceptClauseVTable, gExceptClauseVTable) \
  NODE_CLASS(MakeExprStmtClass, gExprStmtType, ExprStmtVTable, gExprStmtVTable) \
  NODE_CLASS(MakeAnnotatedAssignClass, gAnnotatedAssignType, AnnotatedAssignVTable, gAnnotatedAssignVTable) \
  NODE_CLASS(MakeBinaryOpClass, gBinaryOpType, NodeVTable, gBinaryOpVTable) \
  NODE_CLASS(MakeTestExprClass, gTestExprType, ExpressionVTable, gTestExprVTable) \
  NODE_CLASS(MakeReturnStmtClass, gReturnStmtType, ReturnStmtVTable, gReturnStmtVTable) \
  NODE_CLASS(MakeYieldExprClass, gYieldExprType, YieldExprVTable, gYieldExprVTable) \
  NODE_CLASS(MakeYieldArgClass, gYieldArgType, YieldArgVTable, gYieldArgVTable) \
  NODE_CLASS(MakeTestListStarExprClass, gTestListStarExprType, TestListStarExprVTable, gTestListStarExprVTable) \
  NODE_CLASS(MakeNameLiteralClass, gNameLiteralType, ExpressionVTable, gNameLiteralVTable) \
  NODE_CLASS(MakeKeywordLiteralClass, gKeywordLiteralType, ExpressionVTable, gKeywordLiteralVTable) \
  NODE_CLASS(MakeCompForClass, gCompForType, CompForVTable, gCompForVTable) \
  NODE_CLASS(MakeListmakerClass, gListmakerType, ListmakerVTable, gListmakerVTable) \
  NODE_CLASS(MakePowerClass, gPowerType, PowerVTable, gPowerVTable) \
  NODE_CLASS(MakeNumberLiteralClass, gNumberLiteralType, NumberLiteralVTable, gNumberLiteralVTable) \
  NODE_CLASS(MakeStringLiteralClass, gStringLiteralType, StringLiteralVTable, gStringLiteralVTable) \
  NODE_CLASS(MakeFactorExprClass, gFactorExprType, FactorExprVTable, gFactorExprVTable) \
  NODE_CLASS(MakeNamedExprClass, gNamedExprType, NamedExprVTable, gNamedExprVTable) \
  NODE_CLASS(MakeTypeParameterClass, gTypeParameterType, TypeParameterVTable, gTypeParameterVTable) \
  NODE_CLASS(MakeWithTypeParametersClass, gWithTypeParametersType, NodeVTable, gWithTypeParametersVTable) \
  NODE_CLASS(MakeTypeAliasStmtClass, gTypeAliasStmtType, TypeAliasStmtVTable, gTypeAliasStmtVTable) \
  CLASS(MakeNodeWalkerClass, gNodeWalkerType) \
  CLASS(MakeDispatchWalkerClass, gDispatchWalkerType) \
  CLASS(MakeMatchCaseParserClass, gMatchCaseParserType) \
  CLASS(MakeParserImplClass, gParserImplType) \
  CLASS(MakeTypeHintWalkerClass, gTypeHintWalkerType) \
  CLASS(MakeAnalyzerImplClass, gAnalyzerImplType)
// clang-format on
