// duderuro.deducer set-up: the neighbours outside the inference cycle are
// bound first (classes, then variables, then functions), the three classes
// over CDestroyable are made, and only then are the other members of the
// cycle bound; the body imports the modules by name and builds the tables.
#include "duderuro/deducer/engineops.h"

namespace deducer {
namespace {

using kit::Ref;
using NF = namefacts::Api;

// Turns an index sequence into a table selection. Only the specialization below has a body: it
// expands indices 0 to count - 1 into one StringVariable entry each, so a count of 3 would pick
// entries 0, 1 and 2. KindStrings therefore follows kExportedStringCount without a list to
// maintain by hand.
template <class Indices>
struct AllStrings;
template <std::size_t... I>
struct AllStrings<std::index_sequence<I...>> {
  using type = stmtspan::ApiTable::Pick<&stmtspan::StringVariable<I>::value...>;
};
using KindStrings = AllStrings<std::make_index_sequence<stmtspan::kExportedStringCount>>::type;

// The empty Pick means that no function of the tree module is bound here; FinishedWithNode is
// bound later, in BindFunctions. The chain stops at the first class that fails.
bool BindTreeClasses(const kit::Binder& b) {
  const char* tp = treeprobe::kModuleName;
  return gTree.common.Import<treeprobe::ApiTable::Pick<>>(b) && b.Class(gTree.atom, tp, "CAtom") &&
         b.Class(gTree.trailer, tp, "CTrailer") && b.Class(gTree.atomWithTrailers, tp, "CAtomWithTrailers") &&
         b.Class(gTree.atomExpr, tp, "CAtomExpr") && b.Class(gTree.analyzer, tp, "CPGenAnalyzer") &&
         b.Class(gTree.toText, tp, "CNodeToTextConverter");
}

// The classes of the modules outside the cycle, CDestroyable's first.
bool BindClasses(const kit::Binder& b) {
  // The `&&` chain fixes the order and stops at the first failure, so the runtime class check runs
  // once CDestroyable is bound and before any other module is touched. Where a module also offers
  // variables or functions, they are left to the two steps below; nestfacts, for one, is imported
  // with an empty Pick and gets kEmptyFrozenset in BindVariables.
  return gDestroyable.ImportClasses(b) && kit::CheckRuntimeClasses() && gOctetpool.ImportClasses(b) &&
         gTextkit.ImportClasses(b) && gQuickpath.ImportClasses(b) && gSrctools.ImportClasses(b) &&
         b.Class(gStmtspan.stmtSpan, stmtspan::kModuleName, "CStmtSpan") && gNamefacts.ImportClasses(b) &&
         b.Class(gSiteMemo.siteMemo, sitememo::kModuleName, "CSiteMemo") && gFastgrammar.Import(b) &&
         BindTreeClasses(b) && gRecencymap.Import(b) && gNestfacts.Import<nestfacts::ApiTable::Pick<>>(b) &&
         gReasonnotes.Import(b) && b.Class(gReasonframe.inferContext, reasonframe::kModuleName, "CInferContext") &&
         b.Class(gReasonframe.contextAwareCache, reasonframe::kModuleName, "CContextAwareCache") &&
         gReasondefs.Import(b) && gReasonquirks.Import(b) && gOfferlister.Import(b) &&
         b.Class(gCanonicalize.resolvedReducer, canonicalizer::kModuleName, "CResolvedReducer") &&
         gReasonloops.ImportClasses(b);
}

// Fills part of each neighbour's `api` struct. BindFunctions later fills other entries of some of
// the same structs, such as those of quickpath, namefacts and reasonloops, so neither step alone
// leaves them ready. The namefacts prefix constants bound here are what the kind filters are made
// from.
bool BindVariables(const kit::Binder& b) {
  return b.Table<quickpath::ApiTable::Pick<&quickpath::Api::TimeFunc>>(quickpath::kModuleName, gQuickpath.api) &&
         b.Table<KindStrings>(stmtspan::kModuleName, gStmtspan.api) &&
         b.Table<destroyable::VariablesTable>(destroyable::kModuleName, gDestroyable.api) &&
         b.Table<namefacts::VariablesTable>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<nestfacts::ApiTable::Pick<&nestfacts::Api::kEmptyFrozenset>>(nestfacts::kModuleName, gNestfacts.api) &&
         b.Table<reasonframe::ApiTable>(reasonframe::kModuleName, gReasonframe.api) &&
         b.Table<reasonloops::ApiTable::Pick<&reasonloops::Api::kExhaustedIterValue>>(reasonloops::kModuleName,
                                                                                      gReasonloops.api);
}

bool BindFunctions(const kit::Binder& b) {
  using TK = textkit::Api;
  using QP = quickpath::Api;
  // Each Pick names just the entries the engine uses, so a call to another function of these
  // modules needs its entry added here first. The textkit entries go to textkit::gApi and not to a
  // member of gTextkit. The namefacts functions come from three tables (records, resolved,
  // functions) that all write into gNamefacts.api.
  return b.Table<textkit::ApiTable::Pick<&TK::AsUtf8, &TK::AsStr, &TK::IntegerForBytes, &TK::Utf8Concat5,
                                         &TK::IsUtf8LeadByte, &TK::NonInlineUcs4CharAtUtf8Pos>>(textkit::kModuleName,
                                                                                                textkit::gApi) &&
         b.Table<quickpath::ApiTable::Pick<&QP::GetTokenType, &QP::Tokenize, &QP::TokenizeUtf8Ptr, &QP::GetTokenEnd,
                                           &QP::FindStringEndNonNested>>(quickpath::kModuleName, gQuickpath.api) &&
         b.Table<namefacts::RecordsTable::Pick<&NF::PrefixWithLocationAndScope, &NF::UnpackDefInfoStr,
                                               &NF::UnpackClassInfo, &NF::BuildLiteralInfo, &NF::IsInstanceScope,
                                               &NF::PopLeadingPrefixes, &NF::Scope, &NF::FullyScopedName,
                                               &NF::FullyScopedNameWithScope, &NF::FullyScopedForScopeName>>(
             namefacts::kModuleName, gNamefacts.api) &&
         b.Table<namefacts::ResolvedTable::Pick<&NF::CreateSingleResolvedForInstance, &NF::CreateSingleResolvedForClass,
                                                &NF::CreateSingleResolvedForModule, &NF::SingleResolvedInfo>>(
             namefacts::kModuleName, gNamefacts.api) &&
         b.Table<namefacts::FunctionsTable::Pick<
             &NF::JoinTwoScopeNames, &NF::ParentScopeName, &NF::LeafScopeName, &NF::ParentAndLeafScopeNames,
             &NF::SplitScopeNameFromSuffixes, &NF::SplitScopeNames, &NF::RemoveAllScopeIndicies,
             &NF::RemoveAllScopeNameSubscripts, &NF::SpecializeScopeName, &NF::ScopeNameMatches,
             &NF::StripSubscriptsFromLeafScopeName, &NF::GetInstanceNameForClass, &NF::GetClassForInstanceName,
             &NF::NonNestedFind, &NF::NonNestedFindBytes, &NF::NonNestedSplit, &NF::SplitTrailers, &NF::SplitSubscripts,
             &NF::JoinInfoBytes, &NF::IsSingleNameWithSuffixes, &NF::ObjectForStringLiteral, &NF::AllDotsInSlice,
             &NF::IsTupleLiteral, &NF::NonInlineNextNonNestedUtf8PtrIndex, &NF::FindEndSubscript,
             &NF::HoldsForKeyword>>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<treeprobe::ApiTable::Pick<&treeprobe::Api::FinishedWithNode>>(treeprobe::kModuleName,
                                                                               gTree.common.api) &&
         b.Table<canonicalizer::ApiTable>(canonicalizer::kModuleName, gCanonicalize.api) &&
         b.Table<reasonloops::ApiTable::Pick<
             &reasonloops::Api::ClearedSingleResolvedIter, &reasonloops::Api::SingleResolvedIter,
             &reasonloops::Api::SingleResolvedIterForLookupResults, &reasonloops::Api::NestFactsIter>>(
             reasonloops::kModuleName, gReasonloops.api);
}

// _DbgDisableTimeChecks(): reasonframe's function of that name, looked up
// on the module this one imported.
PyObject* DbgDisableTimeChecks() {
  // Depends on Body having set gModule and on the second import round having stored `reasonframe`
  // on it. The attribute is looked up at each call, so replacing it on the module takes effect.
  // The function's own result is dropped and None returned; an exception is passed on.
  Ref reasonframe = Ref::steal(PyObject_GetAttrString(gModule, "reasonframe"));
  if (!reasonframe) return nullptr;
  Ref r = kit::CallMethod<"_DbgDisableTimeChecks">(reasonframe.get());
  if (!r) return nullptr;
  Py_RETURN_NONE;
}

// `import dotted` kept under `attr`, for the modules of the body's first
// and second rounds.
bool ImportFirstRound(PyObject* m) {
  // Each pair is the dotted name to import and the attribute to keep it under, so
  // "trelbase.destroyable" becomes `destroyable`.
  return kit::ImportModules(m, {{"typing", "typing"},
                                {"operator", "operator"},
                                {"sys", "sys"},
                                {"singleton", "singleton"},
                                {"trelbase.destroyable", "destroyable"},
                                {"duderuro.srctools", "srctools"}});
}

// Runs only if the first round succeeded. Two of the attributes set here are read again by this
// code: `reasonframe` by DbgDisableTimeChecks and `scopenameops` by CheckScopeNameOps. Renaming
// either needs a matching change there.
bool ImportSecondRound(PyObject* m) {
  return kit::ImportModules(m, {{"trelbase.location", "location"},
                                {"trelbase.farlink", "farlink"},
                                {"trelbase.objtools", "objtools"},
                                {"duderuro._quickpath", "_quickpath"},
                                {"duderuro.canonicalize", "canonicalize"},
                                {"duderuro.reasondefs", "reasondefs"},
                                {"duderuro.applyreason", "applyreason"},
                                {"duderuro.reasonloops", "reasonloops"},
                                {"duderuro.reasonframe", "reasonframe"},
                                {"duderuro.reasonquirks", "reasonquirks"},
                                {"duderuro.reasonnotes", "reasonnotes"},
                                {"duderuro.hintreason", "hintreason"},
                                {"duderuro.constfold", "constfold"},
                                {"duderuro.sitememo", "sitememo"},
                                {"duderuro.recencymap", "recencymap"},
                                {"duderuro.textkit", "textkit"},
                                {"duderuro.namefacts", "namefacts"},
                                {"duderuro.treeprobe", "treeprobe"},
                                {"duderuro.nestfacts", "nestfacts"}}) &&
         kit::ImportFrom(m, "duderuro.namefacts", "scopenameops") &&
         kit::ImportFrom(m, "duderuro.reasonframe", "CInferContext");
}

// The module's scopenameops must be the name-record module's operations
// object or None.
bool CheckScopeNameOps(PyObject* m) {
  // A missing attribute leaves `ops` empty and its error set, so the type check is not reached.
  // Instances of subclasses are accepted too.
  Ref ops = Ref::steal(PyObject_GetAttrString(m, "scopenameops"));
  return ops && kit::ExpectType(ops.get(), gNamefacts.scopeNameOps.type, true, kit::Match::Subclass);
}

// Added to the module as the last step of Body, so the functions appear once the tables exist. The
// kEnd row ends the array and must stay last.
PyMethodDef kFunctions[] = {
    kit::Def<"_DbgDisableTimeChecks", DbgDisableTimeChecks>::Function(),
    ParseTextToNodeDef(),
    kit::kEnd,
};

// The steps of set-up, run by kit::Module: bind the neighbours, make the three classes, bind the
// rest of the cycle, then run the body. Each step returns false with the error set, and each
// relies on what the earlier ones stored in the globals.
struct SetUp {
  // Everything that may fail is bound before the classes are made and before
  // the members that bind this module are loaded, so that a failed import
  // leaves none of them holding it: reasonloops (a member that binds no
  // other) among the neighbours, and farlink's location class.
  static bool Bind(kit::Binder& b) {
    // Classes come before variables and functions, and the location class of farlink comes last. A
    // false from one of them skips the rest, so the type pointers below are copied only when all
    // are bound.
    if (!(BindClasses(b) && BindVariables(b) && BindFunctions(b) && gFarlink.Import(b))) return false;
    // Plain copies of pointers that the imports above have just filled in; no reference is taken
    // here. They must be set before the classes are made and the engine runs. If an import were
    // moved after this block, its copy would keep the value from before binding.
    gSingleResolvedInfoType = gNamefacts.singleResolvedInfo.type;
    gSingleResolvedIterType = gReasonloops.singleResolvedIter.type;
    gFullyScopedNameType = gNamefacts.fullyScopedName.type;
    gKindFilterType = gNamefacts.kindFilter.type;
    gInferContextType = gReasonframe.inferContext.type;
    gScopeType = gNamefacts.scope.type;
    gNestFactsType = gNestfacts.nestFacts.type;
    return true;
  }

  // The order matters: MakeNativeDeducer reads gDeducerType both as its base class and as the
  // source of its operation table, so CDeducer has to exist by then.
  static bool MakeDerived(PyObject* m) { return MakeConditionEvaluator(m) && MakeDeducer(m) && MakeNativeDeducer(m); }

  // The members that bind this module's classes.
  static bool BindCycle(kit::Binder& b) {
    // Only classes are taken from these three modules. They bind classes of this module in turn,
    // so this has to come after MakeDerived has made them.
    return gConstfold.ImportClasses(b) && gApplyreason.ImportClasses(b) && gHintreason.ImportClasses(b);
  }

  static bool Body(PyObject* m) {
    // Borrowed, and set before the imports so that code reached from the body onwards can find the
    // module's attributes.
    gModule = m;
    if (!(ImportFirstRound(m) && ImportSecondRound(m) && CheckScopeNameOps(m) && MakeTypeNameTables())) return false;
    // PyModule_AddObjectRef takes a reference of its own, so gTables keeps the one it holds.
    // Python and the engine share the same set and dicts: a change made to them through the module
    // is seen by the engine as well.
    if (PyModule_AddObjectRef(m, "kBasicTypeNames", gTables.basicTypeNames) < 0 ||
        PyModule_AddObjectRef(m, "kBuiltinToTypingDict", gTables.builtinToTypingDict) < 0 ||
        PyModule_AddObjectRef(m, "kTypingToBuiltinDict", gTables.typingToBuiltinDict) < 0)
      return false;
    // The engine tables must be built first, since _kDefInfoOnly is one of the filters they make
    // and is null until then. That filter alone is published on the module. The two API calls are
    // tested against 0 because they return -1 on failure.
    return MakeEngineTables() && PyModule_AddObjectRef(m, "_kDefInfoOnly", gTables.defInfoOnly) == 0 &&
           PyModule_AddFunctions(m, kFunctions) == 0;
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace deducer

// The import system finds this function by its name, which has to be PyInit_ followed by the last
// part of the module's dotted name.
PyMODINIT_FUNC PyInit_deducer() { return deducer::ThisModule::Init(); }
