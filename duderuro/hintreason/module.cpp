// duderuro.hintreason set-up: the module publishes no native table; it makes
// CTypeVarInfo, binds its neighbours outside the inference cycle, makes
// CTypingGenericSupport over CDestroyable, then binds the other members of
// the cycle and builds the module globals its operations read.
#include "duderuro/hintreason/internal.h"

namespace hintreason {

// The ten binders start out default-constructed. SetUp::Bind fills eight of them; gReasonloops and
// gDeducer wait for BindCycle, so nothing run before that step may use those two.
destroyable::Imports gDestroyable;
namefacts::Imports gNamefacts;
nestfacts::Imports gNestfacts;
sitememo::Imports gSiteMemo;
reasonframe::Imports gReasonframe;
reasonloops::Imports gReasonloops;
deducer::Imports gDeducer;
textkit::Imports gTextkit;
quickpath::Imports gQuickpath;
stmtspan::Imports gStmtspan;

// KeepClasses copies these out of gNamefacts and gReasonframe once both are bound. They are plain
// pointer copies and no reference is taken for them here.
PyTypeObject* gScopeType = nullptr;
PyTypeObject* gFullyScopedNameType = nullptr;
PyTypeObject* gSingleResolvedType = nullptr;
PyTypeObject* gInferContextType = nullptr;

// Stays null until the last step of Body, and ModuleGlobal tests for that.
PyObject* gModule = nullptr;
PyObject* gClassOrDefInfoOnly = nullptr;
PyObject* gNeverPrefixNames = nullptr;

// The module dictionary is searched at each call, so rebinding a name in the module takes effect
// at the next lookup. Call it with no exception pending: a missing key and a failed lookup both
// give null, and only PyErr_Occurred tells them apart. The result is borrowed, so take a reference
// before running code that could rebind the name.
PyObject* ModuleGlobal(PyObject* name) {
  PyObject* value = gModule ? PyDict_GetItemWithError(PyModule_GetDict(gModule), name) : nullptr;
  // A lookup that raised skips this step and the next, which keeps its own exception from being
  // replaced by NameError. While gModule is null the search starts here, at the builtins.
  if (!value && !PyErr_Occurred()) value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
  if (!value && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return value;
}

// Returns a new reference, or null with an exception set. A repeated text is kept once and an
// empty span gives an empty set.
PyObject* NewTextSet(std::span<const std::string_view> texts) {
  kit::Ref set = kit::Ref::steal(PySet_New(nullptr));
  if (!set) return nullptr;
  for (std::string_view text : texts) {
    // The length is passed because a string_view need not end in a null byte. The bytes are
    // decoded as UTF-8, and malformed input fails here.
    kit::Ref s = kit::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    // PySet_Add takes its own reference, so `s` can drop its one at the end of each turn. On
    // failure the half-filled set is freed by `set`.
    if (!s || PySet_Add(set.get(), s.get()) < 0) return nullptr;
  }
  return set.release();
}

namespace {

using kit::Ref;

using namefacts::Api;
using NamefactsVariables = namefacts::VariablesTable::Pick<
    &Api::kClassPrefix, &Api::kFunctionPrefix, &Api::kMethodPrefix, &Api::kUnboundMethodPrefix, &Api::kSetPrefix,
    &Api::kGetPrefix, &Api::kTypeHintPrefix, &Api::kTypeHintKind, &Api::kMethodKind, &Api::kUnboundMethodKind,
    &Api::kFunctionKind, &Api::kClassKind, &Api::kTypeParameterKind, &Api::kTypingModuleSymbolDotAny,
    &Api::kTypingModuleSymbolDotStr, &Api::kPrefixLen, &Api::kModuleScopeName, &Api::scopenameops, &Api::exprops,
    &Api::packedops>;
using NamefactsRecords =
    namefacts::RecordsTable::Pick<&Api::UnpackDefInfoStr, &Api::IsInstanceScope, &Api::Scope, &Api::FullyScopedName,
                                  &Api::FullyScopedNameWithScope, &Api::FullyScopedForScopeName,
                                  &Api::PrefixExprWithLocationAndScope, &Api::IsWrappedInParens,
                                  &Api::FindExplicitLocationAndScope>;
using NamefactsResolved = namefacts::ResolvedTable::Pick<&Api::CreateSingleResolvedForInstance,
                                                         &Api::CreateSingleResolvedForClass, &Api::SingleResolvedInfo>;
using NamefactsFunctions = namefacts::FunctionsTable::Pick<
    &Api::ParentScopeName, &Api::ParentAndLeafScopeNames, &Api::SplitScopeNameFromSuffixes,
    &Api::RemoveAllScopeIndicies, &Api::RemoveAllScopeNameSubscripts, &Api::EnsureScopeNameIndicies,
    &Api::SpecializeScopeName, &Api::GetClassForInstanceName, &Api::NonNestedFind, &Api::NonNestedSplit,
    &Api::NonNestedSplitUnicode, &Api::SplitTrailers, &Api::SplitSubscripts, &Api::ObjectForStringLiteral,
    &Api::IsTupleLiteral, &Api::FindEndOfPossibleIndexSuffix>;
using TextkitUsed = textkit::ApiTable::Pick<&textkit::Api::AsStr, &textkit::Api::AsUtf8>;
using QuickpathUsed = quickpath::ApiTable::Pick<&quickpath::Api::GetTokenType, &quickpath::Api::Tokenize>;
using StmtspanUsed = stmtspan::ApiTable::Pick<&stmtspan::Api::NonNestedFindTokenIndex>;
using ReasonloopsUsed =
    reasonloops::ApiTable::Pick<&reasonloops::Api::kExhaustedIterValue, &reasonloops::Api::InfoBytesIter>;

// _kClassOrDefInfoOnly: a kind filter of the class, function, method and
// unbound-method prefixes.
PyObject* NewClassOrDefFilter() {
  // The table entries are pointers, dereferenced when this runs, so gNamefacts must already be
  // bound. All four are listed in NamefactsVariables; a prefix added here has to be added there
  // too.
  const Api& nf = gNamefacts.api;
  return gNamefacts.NewKindFilter({*nf.kClassPrefix, *nf.kFunctionPrefix, *nf.kMethodPrefix, *nf.kUnboundMethodPrefix});
}

// The set-up steps handed to kit::Module. They depend on one another: MakeDerived needs the base
// class bound in Bind, and Body needs the namefacts values bound there. A false result means the
// step failed.
struct SetUp {
  static bool MakeClasses(PyObject* m) {
    // Both names are present as None from here on, until Body replaces them with the finished
    // objects. PyModule_AddObjectRef does not steal, so Py_None needs no extra reference.
    return MakeTypeVarInfo(m) && PyModule_AddObjectRef(m, "_kClassOrDefInfoOnly", Py_None) == 0 &&
           PyModule_AddObjectRef(m, "_kNeverPrefixNames", Py_None) == 0;
  }

  // The chain stops at the first import that fails. KeepClasses has to stay last because it reads
  // classes out of gNamefacts and gReasonframe. An empty Pick asks for no table entries, as with
  // destroyable and nestfacts.
  static bool Bind(kit::Binder& b) {
    return kit::CheckRuntimeClasses() && gDestroyable.Import<destroyable::ApiTable::Pick<>>(b) &&
           gTextkit.Import<TextkitUsed>(b) && gQuickpath.Import<QuickpathUsed>(b) &&
           gStmtspan.Import<StmtspanUsed>(b) &&
           gNamefacts.Import<NamefactsVariables, NamefactsRecords, NamefactsResolved, NamefactsFunctions>(b) &&
           gSiteMemo.Import(b) && gNestfacts.Import<nestfacts::ApiTable::Pick<>>(b) && gReasonframe.Import(b) &&
           KeepClasses();
  }

  // Cannot fail; it returns true only so that it can close the chain in Bind.
  static bool KeepClasses() {
    gScopeType = gNamefacts.scope.type;
    gFullyScopedNameType = gNamefacts.fullyScopedName.type;
    gSingleResolvedType = gNamefacts.singleResolvedInfo.type;
    gInferContextType = gReasonframe.inferContext.type;
    return true;
  }

  // Separate from MakeClasses because CDestroyable, the base class, is not bound until Bind has
  // run.
  static bool MakeDerived(PyObject* m) { return MakeTypingGenericSupport(m); }

  // The other members may still be loading: each is published with its
  // classes made, which is all this needs of them.
  static bool BindCycle(kit::Binder& b) { return gReasonloops.Import<ReasonloopsUsed>(b) && gDeducer.Import(b); }

  static bool Body(PyObject* m) {
    // Each pair holds a full module name and a short name, such as duderuro.srctools with
    // srctools. Operations find globals by name through ModuleGlobal, so dropping or renaming an
    // entry shows up as a NameError at the call, not at compile time.
    const bool imported = kit::ImportModules(m, {{"collections", "collections"},
                                                 {"sys", "sys"},
                                                 {"typing", "typing"},
                                                 {"singleton", "singleton"},
                                                 {"duderuro.srctools", "srctools"},
                                                 {"duderuro.stmtspan", "stmtspan"},
                                                 {"trelbase.destroyable", "destroyable"},
                                                 {"trelbase.location", "location"},
                                                 {"trelbase.objtools", "objtools"},
                                                 {"duderuro._quickpath", "_quickpath"},
                                                 {"duderuro.canonicalize", "canonicalize"},
                                                 {"duderuro.reasondefs", "reasondefs"},
                                                 {"duderuro.applyreason", "applyreason"},
                                                 {"duderuro.reasonloops", "reasonloops"},
                                                 {"duderuro.reasonframe", "reasonframe"},
                                                 {"duderuro.deducer", "deducer"},
                                                 {"duderuro.reasonquirks", "reasonquirks"},
                                                 {"duderuro.reasonnotes", "reasonnotes"},
                                                 {"duderuro.constfold", "constfold"},
                                                 {"duderuro.sitememo", "sitememo"},
                                                 {"duderuro.textkit", "textkit"},
                                                 {"duderuro.namefacts", "namefacts"},
                                                 {"duderuro.nestfacts", "nestfacts"}});
    // The || keeps ImportFrom from running after a failed import.
    if (!imported || !kit::ImportFrom(m, "duderuro.namefacts", "scopenameops")) return false;
    // Either builder may return null; the test below catches both cases before anything is
    // published.
    kit::Assign(gClassOrDefInfoOnly, NewClassOrDefFilter());
    kit::Assign(gNeverPrefixNames, NewTextSet(kNeverPrefixNames));
    // Adding replaces the None placeholders from MakeClasses. The module takes its own references,
    // so the C++ globals keep theirs even if Python code later rebinds the attributes; code
    // reading the globals would not see such a rebinding.
    if (!gClassOrDefInfoOnly || !gNeverPrefixNames ||
        PyModule_AddObjectRef(m, "_kClassOrDefInfoOnly", gClassOrDefInfoOnly) < 0 ||
        PyModule_AddObjectRef(m, "_kNeverPrefixNames", gNeverPrefixNames) < 0)
      return false;
    // Set last, so ModuleGlobal searches this namespace only after the steps above have succeeded.
    // The new reference keeps the module object alive for as long as gModule holds it.
    kit::Assign(gModule, Py_NewRef(m));  // the operations look names up here
    return true;
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace hintreason

// The import system looks for PyInit_ followed by the last part of the module name, so this must
// stay in step with kModuleName: duderuro.hintreason gives PyInit_hintreason.
PyMODINIT_FUNC PyInit_hintreason() { return hintreason::ThisModule::Init(); }
