// What applyreason binds at import: every class, variable and entry it lists
// of the modules below it, whether its own code uses it or not, so that a
// missing one fails the import. The modules outside the inference cycle are
// bound first; the other members of the cycle once this module's classes are
// all made.
#include <utility>

#include "duderuro/applyreason/internal.h"
#include "duderuro/constfold/constfold.h"
#include "duderuro/deducer/deducer.h"
#include "duderuro/hintreason/hintreason.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/reasonloops/reasonloops.h"
#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/textkit/textkit.h"
#include "duderuro/treeprobe/treeprobe.h"
#include "environment/canonicalize/canonicalize.h"
#include "environment/offerlister/offerlister.h"
#include "environment/reasondefs/reasondefs.h"
#include "environment/reasonnotes/reasonnotes.h"
#include "environment/reasonquirks/reasonquirks.h"
#include "octetpool/octetpool.h"
#include "platform/fastgrammar/fastgrammar.h"
#include "quickpath/quickpath.h"

namespace applyreason {

// Fills the globals through which this module reaches its neighbours: imported classes, tables of
// exported variables and functions, and bare type pointers copied out of them. BindOutside binds
// classes first, then variables, then functions; BindCycleMembers does the same on a smaller scale
// for the rest of the cycle. A chain of && stops at its first failure and the function returns
// false. The type pointers are assigned after the chains have succeeded, so until then they stay
// null.
PyTypeObject* gFullyScopedNameType = nullptr;
PyTypeObject* gArgTextInfoType = nullptr;
PyTypeObject* gSingleResolvedInfoType = nullptr;
PyTypeObject* gDefInfoType = nullptr;
PyTypeObject* gSiteMemoType = nullptr;
PyTypeObject* gDetailsStoreType = nullptr;
// This pointer and gTypingGenericSupportType are set by BindCycleMembers, so both are still null
// when BindOutside returns.
PyTypeObject* gDeducerType = nullptr;
PyTypeObject* gTypingGenericSupportType = nullptr;
PyTypeObject* gScopeType = nullptr;
PyTypeObject* gCallableDetailsType = nullptr;

// These eight have external linkage because other sources of the module call through them, as
// boundmethods.cpp does with gNamefacts. The bindings in the unnamed namespace below can be
// reached from this file alone.
destroyable::Imports gDestroyable;
namefacts::Imports gNamefacts;
recencymap::Imports gRecencymap;
reasonframe::Imports gReasonframe;
quickpath::Imports gQuickpath;
srctools::Imports gSrctools;
reasonnotes::Imports gReasonnotes;
hintreason::Imports gHintreason;

namespace {

// Pairs an object layout with the type of its virtual table, for classes that are bound one at a
// time here and not through their module's own Imports.
template <class Layout, class VTable>
using Imported = kit::ImportedClass<Layout, VTable>;

// --- Modules outside the cycle ----------------------------------------------------

octetpool::Imports gOctetpool;
textkit::Imports gTextkit;
Imported<stmtspan::StmtSpanObject, stmtspan::StmtSpanVTable> gStmtSpan;
// Receives only the entries picked by StmtspanStrings, in the variables step of BindOutside.
stmtspan::Api gStmtspanApi{};
Imported<sitememo::SiteMemoObject, sitememo::SiteMemoVTable> gSiteMemo;
fastgrammar::Imports gFastgrammar;
nestfacts::Imports gNestfacts;
reasonquirks::Imports gReasonquirks;
offerlister::Imports gOfferlister;
Imported<canonicalizer::ResolvedReducerObject, canonicalizer::ResolvedReducerVTable> gResolvedReducer;
reasondefs::Imports gReasondefs;

// treeprobe's classes, each with its table but the class record.
struct TreeprobeClasses {
  using NodeT = treeprobe::NodeObject;
  PyTypeObject* classInfo = nullptr;
  // From here to atomExpr the seven classes share the NodeObject layout and differ in their table
  // type, so a call has to go through the binding of the right class to see the right slots.
  Imported<NodeT, treeprobe::NodeVTable> node;
  Imported<NodeT, treeprobe::ExpressionVTable> expression;
  Imported<NodeT, treeprobe::AtomVTable> atom;
  Imported<NodeT, treeprobe::TrailerVTable> trailer;
  Imported<NodeT, treeprobe::OperatorExpressionVTable> operatorExpression;
  Imported<NodeT, treeprobe::AtomWithTrailersVTable> atomWithTrailers;
  Imported<NodeT, treeprobe::AtomExprVTable> atomExpr;
  Imported<treeprobe::AnalyzerObject, treeprobe::AnalyzerVTable> analyzer;
  Imported<treeprobe::NodeToTextConverterObject, treeprobe::NodeToTextConverterVTable> nodeToText;
  // Import below binds classes only. The one picked entry, FinishedWithNode, is filled later by
  // BindOutside.
  treeprobe::Api api{};

  bool Import(const kit::Binder& b) {
    const char* m = treeprobe::kModuleName;
    // This form of b.Class returns the type pointer, so the assignment itself is the test; the
    // forms that take a binding object fill it and report success.
    return (classInfo = b.Class(m, "CNodeClassInfo", sizeof(treeprobe::ClassInfoObject))) &&
           b.Class(node, m, "CNode") && b.Class(expression, m, "CExpression") && b.Class(atom, m, "CAtom") &&
           b.Class(trailer, m, "CTrailer") && b.Class(operatorExpression, m, "COperatorExpression") &&
           b.Class(atomWithTrailers, m, "CAtomWithTrailers") && b.Class(atomExpr, m, "CAtomExpr") &&
           b.Class(analyzer, m, "CPGenAnalyzer") && b.Class(nodeToText, m, "CNodeToTextConverter");
  }
} gTreeprobe;

using TextkitEntries =
    textkit::ApiTable::Pick<&textkit::Api::AsUtf8, &textkit::Api::AsStr, &textkit::Api::Utf8Concat5,
                            &textkit::Api::IsUtf8LeadByte, &textkit::Api::NonInlineUcs4CharAtUtf8Pos>;
using QuickpathVariables = quickpath::ApiTable::Pick<&quickpath::Api::TimeFunc>;
using QuickpathEntries =
    quickpath::ApiTable::Pick<&quickpath::Api::GetTokenType, &quickpath::Api::FindStringEndNonNested>;
using SrctoolsEntries = srctools::ApiTable::Pick<&srctools::Api::ParseInvokeArgs>;

// stmtspan's 33 exported strings.
template <class Indices>
struct StringsPick;
// Unfolds the indices 0 to 32 into a single Pick of StringVariable<0>::value up to
// StringVariable<32>::value, which saves listing the strings by hand. The primary template is left
// undefined, so anything but an index_sequence fails to compile.
template <std::size_t... I>
struct StringsPick<std::index_sequence<I...>> {
  using type = stmtspan::ApiTable::Pick<&stmtspan::StringVariable<I>::value...>;
};
using StmtspanStrings = StringsPick<std::make_index_sequence<stmtspan::kExportedStringCount>>::type;
// The pick follows kExportedStringCount by itself; this stops the build when the count changes, so
// that the change is noticed here.
static_assert(stmtspan::kExportedStringCount == 33);

using NF = namefacts::Api;
using NamefactsRecords =
    namefacts::RecordsTable::Pick<&NF::PrefixWithLocationAndScope, &NF::UnpackDefInfoStr, &NF::IsInstanceScope,
                                  &NF::Scope, &NF::FullyScopedName, &NF::FullyScopedNameWithScope>;
using NamefactsFunctions =
    namefacts::FunctionsTable::Pick<&NF::ParentScopeName, &NF::LeafScopeName, &NF::ParentAndLeafScopeNames,
                                    &NF::SplitScopeNameFromSuffixes, &NF::RemoveAllScopeIndicies,
                                    &NF::RemoveAllScopeNameSubscripts, &NF::GetClassForInstanceName,
                                    &NF::GetInstanceNameForClass, &NF::NonNestedFind, &NF::NonNestedSplit,
                                    &NF::SplitSubscripts, &NF::NonInlineNextNonNestedUtf8PtrIndex>;
using NamefactsResolved = namefacts::ResolvedTable::Pick<&NF::CreateSingleResolvedForInstance, &NF::SingleResolvedInfo>;
using NestfactsVariables = nestfacts::ApiTable::Pick<&nestfacts::Api::kEmptyFrozenset>;
using TreeprobeEntries = treeprobe::ApiTable::Pick<&treeprobe::Api::FinishedWithNode>;

// --- The other members of the cycle ----------------------------------------------

constfold::Imports gConstfold;
Imported<deducer::ConditionEvaluatorObject, deducer::ConditionEvaluatorVTable> gConditionEvaluator;
Imported<deducer::DeducerObject, deducer::DeducerVTable> gDeducer;
reasonloops::Imports gReasonloops;
using ReasonloopsVariables = reasonloops::ApiTable::Pick<&reasonloops::Api::kExhaustedIterValue>;

}  // namespace

// CDestroyable comes first: CCallableSupport derives from it.
bool BindOutside(const kit::Binder& b) {
  // The order of the operands is the order of binding. nestfacts gets an empty pick because its
  // one variable is bound with the other variables below, and reasonframe has just two of its
  // classes bound, each by name.
  if (!(gDestroyable.ImportClasses(b) && gOctetpool.ImportClasses(b) && gTextkit.ImportClasses(b) &&
        gQuickpath.ImportClasses(b) && gSrctools.ImportClasses(b) &&
        b.Class(gStmtSpan, stmtspan::kModuleName, "CStmtSpan") && gNamefacts.ImportClasses(b) &&
        b.Class(gSiteMemo, sitememo::kModuleName, "CSiteMemo") && gFastgrammar.Import(b) && gTreeprobe.Import(b) &&
        gRecencymap.Import(b) && gNestfacts.Import<nestfacts::ApiTable::Pick<>>(b) && gReasonnotes.Import(b) &&
        gReasonquirks.Import(b) && gOfferlister.Import(b) &&
        b.Class(gResolvedReducer, canonicalizer::kModuleName, "CResolvedReducer") &&
        b.Class(gReasonframe.inferContext, reasonframe::kModuleName, "CInferContext") &&
        b.Class(gReasonframe.contextAwareCache, reasonframe::kModuleName, "CContextAwareCache") &&
        gReasondefs.Import(b)))
    return false;
  // The variables, then the entry points, module by module.
  if (!(b.Table<QuickpathVariables>(quickpath::kModuleName, gQuickpath.api) &&
        b.Table<destroyable::VariablesTable>(destroyable::kModuleName, gDestroyable.api) &&
        b.Table<StmtspanStrings>(stmtspan::kModuleName, gStmtspanApi) &&
        b.Table<namefacts::VariablesTable>(namefacts::kModuleName, gNamefacts.api) &&
        b.Table<NestfactsVariables>(nestfacts::kModuleName, gNestfacts.api) &&
        b.Table<reasonframe::ApiTable>(reasonframe::kModuleName, gReasonframe.api)))
    return false;
  // textkit's functions go into the shared textkit::gApi and not into gTextkit;
  // BuildBoundMethodInfoBytes calls AsUtf8 through it. The three namefacts picks write to the same
  // api object that already holds its variables, so each pick adds entries to it.
  if (!(b.Table<TextkitEntries>(textkit::kModuleName, textkit::gApi) &&
        b.Table<QuickpathEntries>(quickpath::kModuleName, gQuickpath.api) &&
        b.Table<SrctoolsEntries>(srctools::kModuleName, gSrctools.api) &&
        b.Table<NamefactsRecords>(namefacts::kModuleName, gNamefacts.api) &&
        b.Table<NamefactsFunctions>(namefacts::kModuleName, gNamefacts.api) &&
        b.Table<NamefactsResolved>(namefacts::kModuleName, gNamefacts.api) &&
        b.Table<TreeprobeEntries>(treeprobe::kModuleName, gTreeprobe.api)))
    return false;
  // Plain pointer copies that add no reference. They give type checks a short name, as when
  // MakeBoundMethod converts to gCallableDetailsType. defInfo is already a bare type pointer,
  // hence no .type.
  gFullyScopedNameType = gNamefacts.fullyScopedName.type;
  gArgTextInfoType = gSrctools.argTextInfo.type;
  gSingleResolvedInfoType = gNamefacts.singleResolvedInfo.type;
  gDefInfoType = gNamefacts.defInfo;
  gSiteMemoType = gSiteMemo.type;
  gDetailsStoreType = gReasonnotes.detailsStore.type;
  gScopeType = gNamefacts.scope.type;
  gCallableDetailsType = gReasonnotes.callableDetails.type;
  return true;
}

// Call this only after the module's own classes exist: importing a member of the cycle can lead to
// code that binds those classes through applyreason::Imports, which looks them up by name and
// compares their sizes.
bool BindCycleMembers(const kit::Binder& b) {
  if (!(gConstfold.ImportClasses(b) && gHintreason.ImportClasses(b) &&
        b.Class(gConditionEvaluator, deducer::kModuleName, "CSimpleConditionEvaluator") &&
        b.Class(gDeducer, deducer::kModuleName, "CDeducer") && gReasonloops.ImportClasses(b) &&
        b.Table<ReasonloopsVariables>(reasonloops::kModuleName, gReasonloops.api)))
    return false;
  // The last two type pointers; code that checks against them depends on this function having
  // returned true.
  gDeducerType = gDeducer.type;
  gTypingGenericSupportType = gHintreason.typingGenericSupport.type;
  return true;
}

}  // namespace applyreason
