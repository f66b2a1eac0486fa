// Set-up of duderuro.nestwalker: the five scan-state variables are published
// (None until the body stores them), CDestroyable and what the operations
// use are bound, the eleven classes are made in namespace order, and the
// body imports the package's modules and makes the module's markers. One
// module object serves the whole process.
#include "duderuro/nestwalker/classinstinfo.h"
#include "duderuro/nestwalker/internal.h"
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker {

// Brings the module up in dependent stages that share the variables below. The scan-state
// variables are published, the neighbours are bound, the classes are made from what was bound, and
// the body then imports the Python modules and creates the markers and functions. Each stage stops
// at its first failing step and returns false, with a Python exception left to explain it. A new
// step therefore belongs after the ones whose variables it reads.
destroyable::Imports gDestroyable;
stmtspan::Imports gStmtspan;
quickpath::Imports gQuickpath;
namefacts::Imports gNamefacts;
nestfacts::Imports gNestfacts;
textkit::Imports gTextkit;
treeprobe::Imports gTreeprobe;
kit::ImportedClass<treeprobe::AnalyzerObject, treeprobe::AnalyzerVTable> gAnalyzer;
PyTypeObject* gStmtSpanType = nullptr;

// A bare object() made in the body; it compares equal to nothing but itself, so it cannot be
// confused with a fetched value, None included.
PyObject* gNotYetFetched = nullptr;
PyObject* gUnsetLogical = nullptr;
// Set without taking a reference, so code that stores it elsewhere needs a reference of its own.
PyObject* gModule = nullptr;

namespace {

using NF = namefacts::Api;
using StmtspanUsed = stmtspan::ApiTable::Pick<stmtspan::kStringMember<stmtspan::KindNamed("kClassDef")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kFunctionDef")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kComment")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kBlankLine")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kImport")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kFromImport")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kIfBeginning")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kElifBeginning")>,
                                              stmtspan::kStringMember<stmtspan::KindNamed("kElseBeginning")>>;
using QuickpathUsed = quickpath::ApiTable::Pick<&quickpath::Api::GetTokenType,
                                                &quickpath::Api::GetTokenEndUtf8PtrAndLen, &quickpath::Api::TimeFunc>;
using NamefactsVariables =
    namefacts::VariablesTable::Pick<&NF::kModuleScopeName, &NF::kSetPrefix, &NF::kSetKind, &NF::kGetPrefix,
                                    &NF::kGetKind, &NF::kSetTypeHintPrefix, &NF::kTypeHintPrefix, &NF::kTypeHintKind,
                                    &NF::kSelfPrefix, &NF::kInstancePrefix, &NF::kFunctionPrefix,
                                    &NF::kUnboundMethodPrefix, &NF::kPlainEquivKind, &NF::packedops>;
using NamefactsRecords =
    namefacts::RecordsTable::Pick<&NF::PrefixWithLocationAndScope, &NF::PopLeadingPrefixes, &NF::BuildLiteralInfo,
                                  &NF::BuildArgInfo, &NF::BuildDecoratorInfo, &NF::ScopeNameDefinedByInfo>;
using NamefactsResolved = namefacts::ResolvedTable::Pick<&NF::InfoDefinesScope>;
using NamefactsFunctions =
    namefacts::FunctionsTable::Pick<&NF::EnsureScopeNameIndicies, &NF::JoinTwoScopeNames, &NF::ParentScopeName,
                                    &NF::SplitScopeNameFromSuffixes, &NF::NonNestedFind, &NF::NonNestedFindBytes,
                                    &NF::NonNestedSplit, &NF::SplitArguments, &NF::IsFloat>;
using NestfactsUsed = nestfacts::ApiTable::Pick<&nestfacts::Api::NestFactsKey, &nestfacts::Api::NewSteppedWrite,
                                                &nestfacts::Api::SteppedWriteStep, &nestfacts::Api::NewSteppedRead,
                                                &nestfacts::Api::SteppedReadStep>;
using TextkitUsed =
    textkit::ApiTable::Pick<&textkit::Api::AsStr, &textkit::Api::AsUtf8, &textkit::Api::BytesForInteger>;
using TreeprobeUsed = treeprobe::ApiTable::Pick<&treeprobe::Api::FinishedWithNode, &treeprobe::Api::FeedLogical>;

// The builtins the operations use; a missing one is a NameError.
bool LookUpBuiltins() {
  // Tests presence alone and keeps none of the objects. If `print` were deleted from builtins, the
  // import would fail with "name 'print' is not defined".
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return false;
  for (const char* name : {"object", "super", "NotImplementedError", "AssertionError", "print", "enumerate",
                           "ValueError", "reversed", "range", "TypeError", "IndexError", "MemoryError"}) {
    if (!PyObject_HasAttrString(builtins.get(), name)) {
      PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
      return false;
    }
  }
  return true;
}

// The marker for fields whose line is not looked up yet: an empty record.
bool MakeUnsetLogical(PyObject* stmtspan_module) {
  // Each step runs if the one before it succeeded; an empty Ref passes the failure down to the
  // single test below. The outer parentheses in the format build the tuple that PyObject_Call
  // requires: ten arguments, namely three integers, three new empty lists, three False values and
  // an empty string. They have to stay in step with the parameters of CreateLogical.
  Ref create = kit::Attr<"CreateLogical">(stmtspan_module);
  Ref args = create ? Ref::steal(Py_BuildValue("(iii[][][]OOOs)", 0, 0, 1, Py_False, Py_False, Py_False, "")) : Ref();
  Ref logical = args ? Ref::steal(PyObject_Call(create.get(), args.get(), nullptr)) : Ref();
  if (!logical) return false;
  // None is accepted as the marker; any other result must be a CStmtSpan, so the type has to be
  // bound before this runs.
  if (logical.get() != Py_None && !kit::ExpectType(logical.get(), gStmtspan.stmtSpan.type, "CStmtSpan")) return false;
  kit::Assign(gUnsetLogical, logical.release());
  return true;
}

// Makes the imported modules attributes of `m`. The order matters to the body, which reads
// `suitestash` and `stmtspan` back from `m` afterwards.
bool ImportPythonModules(PyObject* m) {
  if (!kit::ImportModules(m, {{"typing", "typing"},
                              {"collections", "collections"},
                              {"itertools", "itertools"},
                              {"time", "time"},
                              {"singleton", "singleton"}}))
    return false;
  if (!kit::ImportFrom(m, "viewtools", "panelkit") || !kit::ImportFrom(m, "duderuro", "stmtspan")) return false;
  // Imported one at a time in the listed order, stopping at the first that fails, so the side
  // effects of these imports happen in this order.
  for (const char* name : {"reasonframe", "deducer", "sitememo", "treeprobe", "srctools", "nestfacts", "textkit",
                           "namefacts", "suitestash", "utils", "_quickpath"}) {
    if (!kit::ImportFrom(m, "duderuro", name)) return false;
  }
  if (!kit::ImportModules(m, {{"duderuro", "duderuro"}})) return false;
  // Does what the statement `import trelbase.destroyable` does: the submodule is loaded, but the
  // name bound in the module is the top package. PyImport_ImportModule returns the submodule for a
  // dotted name, hence the second import.
  Ref destroyable_module = Ref::steal(PyImport_ImportModule("trelbase.destroyable"));
  Ref trelbase = destroyable_module ? Ref::steal(PyImport_ImportModule("trelbase")) : Ref();
  if (!trelbase || PyModule_AddObjectRef(m, "trelbase", trelbase.get()) < 0) return false;
  return kit::ImportFrom(m, "trelutils", "invoketools");
}

struct SetUp {
  // The classes, markers and free list live in namespace-scope variables, which a second module
  // object would share and overwrite.
  static constexpr bool kOnePerProcess = true;

  static bool Publish(kit::Publisher& p) {
    // The table holds the addresses of the variables and not their values, so a state stored later
    // by the body can be seen through it.
    return p.Table<ApiTable>({.kReadyToScan = &gReadyToScan,
                              .kWaitingForData = &gWaitingForData,
                              .kFinishedScanning = &gFinishedScanning,
                              .kTimedOut = &gTimedOut,
                              .kScanAbandoned = &gScanAbandoned});
  }

  static bool Bind(kit::Binder& b) {
    // The order of the chain carries meaning: gStmtSpanType is copied once gStmtspan has been
    // imported, and the assignment doubles as a test that the type is not null.
    return LookUpBuiltins() && gDestroyable.Import<destroyable::ApiTable::Pick<&destroyable::Api::Emit>>(b) &&
           gQuickpath.Import<QuickpathUsed>(b) &&
           gNamefacts.Import<NamefactsVariables, NamefactsRecords, NamefactsResolved, NamefactsFunctions>(b) &&
           gStmtspan.Import<StmtspanUsed>(b) && (gStmtSpanType = gStmtspan.stmtSpan.type) &&
           gNestfacts.Import<NestfactsUsed>(b) && gTextkit.Import<TextkitUsed>(b) &&
           gTreeprobe.Import<TreeprobeUsed>(b) && b.Class(gAnalyzer, treeprobe::kModuleName, "CPGenAnalyzer");
  }

  static bool MakeDerived(PyObject* m) {
    // Stored before the first maker runs, so that the makers can already use it.
    gModule = m;
    // MakeScannerBase has to precede the makers built on MakeScannerClass, which copies
    // gScannerBaseVTable and takes gScannerBaseType as the base. MakeScopeBodyFinder likewise
    // needs the table of gDestroyable from the binding stage.
    return MakeScanner(m) && MakeScopeStackItem(m) && MakeSuiteStash(m) && MakePerFileInfo(m) && MakeScannerBase(m) &&
           MakeSingleScopePrimaryScanner(m) && MakeScopeBodyFinder(m) && MakeWholeFilePrimaryScanner(m) &&
           MakeSharedObjects(m) && MakeSingleScopeSecondaryScanner(m) && MakeWholeFileSecondaryScanner(m);
  }

  static bool Body(PyObject* m) {
    // Comes first because the two lookups below read names that it puts into the module.
    if (!ImportPythonModules(m)) return false;
    Ref suitestash = kit::Attr<"suitestash">(m);
    Ref stmtspan_module = kit::Attr<"stmtspan">(m);
    if (!suitestash || !stmtspan_module || !KeepSuiteStashModule(suitestash.get())) return false;
    // Made once and kept if the body runs again, since values already holding the marker would no
    // longer be recognised by identity after a replacement.
    if (!gNotYetFetched && !(gNotYetFetched = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type))))
      return false;
    if (!AddClassInstInfoFunctions(m)) return false;
    if (!AddSecondaryScanFunctions(m)) return false;
    return MakeUnsetLogical(stmtspan_module.get()) && AddStackItemFunctions(m) && AddReleaseFunctions(m) &&
           AddSuiteStashBody(m) && AddScanStates(m) && AddPredicateFunctions(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace nestwalker

// CPython looks up this exact symbol, PyInit_ followed by the last part of the module name, so it
// stands outside the namespace and has to change with the module's name.
PyMODINIT_FUNC PyInit_nestwalker() { return nestwalker::ThisModule::Init(); }
