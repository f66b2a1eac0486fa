// Set-up of duderuro.treeprobe: its two native entries, its 71 classes in
// namespace order, its bindings to the modules below, and the module body
// (Python-level imports, constants, module functions and class attributes).
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

// --- Phase 2: the classes, in the order the namespace lists them -----------------------------

using ClassMaker = bool (*)(PyObject*);

// The class list has two kinds of rows, so it takes two macros. Both keep just the maker's name;
// the table arguments of node rows matter only to the declarations in internal.h.
#define TREEPROBE_MAKER(make, type) make,
#define TREEPROBE_NODE_MAKER(make, type, VTable, vtable) make,
// Array order is creation order. A class's maker reads its base from a global, so a base must
// stand before the classes built on it.
constexpr ClassMaker kClassMakers[] = {TREEPROBE_CLASSES(TREEPROBE_MAKER, TREEPROBE_NODE_MAKER)};
#undef TREEPROBE_NODE_MAKER
#undef TREEPROBE_MAKER
// Stops the build when a class is added to or dropped from the list without this count being
// changed too.
static_assert(std::size(kClassMakers) == 71);

// --- Phase 3: what is bound of the modules below ---------------------------------------------

bool BindClasses(const kit::Binder& b) {
  // Binds the parser class alone instead of all of fastgrammar's imports, since NodeConverter has
  // to be bound earlier, before CPGenAnalyzer is made. The chain ends at the first failure.
  return b.Class(gFastgrammar.parser, fastgrammar::kModuleName, fastgrammar::ParserObject::kTypeName) &&
         gOctetpool.ImportClasses(b) && gTextkit.ImportClasses(b) && gQuickpath.ImportClasses(b) &&
         gSrctools.ImportClasses(b) && gDestroyable.ImportClasses(b) && gNamefacts.ImportClasses(b) &&
         b.Class(gSitememo.siteMemo, sitememo::kModuleName, "CSiteMemo") &&
         b.Class(gStmtspan.stmtSpan, stmtspan::kModuleName, "CStmtSpan");
}

// Turns a count into a table pick: for a count of 3 the indices 0, 1 and 2 select
// StringVariable<0>, <1> and <2>. Only the index_sequence form below is defined.
template <class Indices>
struct AllStrings;
template <std::size_t... I>
struct AllStrings<std::index_sequence<I...>> {
  using type = stmtspan::ApiTable::Pick<&stmtspan::StringVariable<I>::value...>;
};

// Fills the variable entries of the same Api structs whose function entries BindFunctions fills
// afterwards. MakeConstants depends on this step for builtintypenames.
bool BindVariables(const kit::Binder& b) {
  using QP = quickpath::Api;
  using DA = destroyable::Api;
  return b.Table<quickpath::ApiTable::Pick<&QP::TimeFunc>>(quickpath::kModuleName, gQuickpath.api) &&
         b.Table<destroyable::ApiTable::Pick<&DA::gEmissionStack, &DA::gClassSignalHandlers, &DA::gSignalsForCls,
                                             &DA::kEmptyFrozenset, &DA::gLogAllEmissions, &DA::gQObjectClass,
                                             &DA::gTriedToImportQObject, &DA::gQtMainloopMod,
                                             &DA::gTriedToImportQtMainloopMod>>(destroyable::kModuleName,
                                                                                gDestroyable.api) &&
         b.Table<namefacts::VariablesTable>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<AllStrings<std::make_index_sequence<stmtspan::kExportedStringCount>>::type>(stmtspan::kModuleName,
                                                                                             gStmtspan.api);
}

// Each Pick fills just the entries it names, so a function newly called from this module has to be
// added here first. The namefacts entries come from two tables, in several steps, but all land in
// gNamefacts.api.
bool BindFunctions(const kit::Binder& b) {
  using TK = textkit::Api;
  using QP = quickpath::Api;
  using NF = namefacts::Api;
  using SS = stmtspan::Api;
  return b.Table<textkit::ApiTable::Pick<&TK::AsUtf8, &TK::AsStr, &TK::BytesForInteger, &TK::Utf8Concat5, &TK::Utf8Len,
                                         &TK::IsUtf8LeadByte, &TK::NonInlineUcs4CharAtUtf8Pos, &TK::TextPosInfo>>(
             textkit::kModuleName, textkit::gApi) &&
         b.Table<quickpath::ApiTable::Pick<&QP::GetTokenType, &QP::FindStringEndNonNested>>(quickpath::kModuleName,
                                                                                            gQuickpath.api) &&
         b.Table<namefacts::RecordsTable::Pick<&NF::EncodeStringLiteral, &NF::BuildLiteralInfo>>(namefacts::kModuleName,
                                                                                                 gNamefacts.api) &&
         b.Table<namefacts::FunctionsTable::Pick<&NF::ParentScopeName, &NF::ParentAndLeafScopeNames,
                                                 &NF::RemoveAllScopeNameSubscripts, &NF::GetInstanceNameForClass,
                                                 &NF::SplitTrailers>>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<namefacts::RecordsTable::Pick<&NF::FullyScopedNameWithScope>>(namefacts::kModuleName,
                                                                               gNamefacts.api) &&
         b.Table<namefacts::FunctionsTable::Pick<&NF::ObjectForStringLiteral>>(namefacts::kModuleName,
                                                                               gNamefacts.api) &&
         b.Table<namefacts::RecordsTable::Pick<&NF::BuildArgInfo>>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<namefacts::FunctionsTable::Pick<&NF::NonInlineNextNonNestedUtf8PtrIndex>>(namefacts::kModuleName,
                                                                                           gNamefacts.api) &&
         b.Table<stmtspan::ApiTable::Pick<&SS::FindMatchOrCaseType, &SS::NonNestedFindTokenIndex>>(
             stmtspan::kModuleName, gStmtspan.api) &&
         b.Table<srctools::ApiTable::Pick<&srctools::Api::GetStringPrefix>>(srctools::kModuleName, gSrctools.api) &&
         b.Table<fastgrammar::ApiTable>(fastgrammar::kModuleName, gFastgrammarApi);
}

// --- Phase 5: the module body -----------------------------------------------------------------

// `from lib2to3.pgen2 import pgen`, with the standard library's warning that
// lib2to3 is going away silenced.
bool ImportPgen(PyObject* m) {
  // Each of these steps passes a null on to the next, so the single test of `entered` covers all
  // three.
  Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
  Ref catcher = Ref::steal(warnings ? PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr) : nullptr);
  Ref entered = Ref::steal(catcher ? PyObject_CallMethod(catcher.get(), "__enter__", nullptr) : nullptr);
  if (!entered) return false;
  // Set after __enter__, so that __exit__ puts the earlier warning filters back.
  Ref filtered = Ref::steal(PyObject_CallMethod(warnings.get(), "simplefilter", "s", "ignore"));
  const bool ok = filtered && kit::ImportFrom(m, "lib2to3.pgen2", "pgen");
  PyObject *type, *value, *tb;
  // A failed import leaves an exception pending, and Python code must not be called in that state.
  // It is set aside while __exit__ runs and then restored.
  PyErr_Fetch(&type, &value, &tb);
  // Runs whether or not the import worked, as the end of a with block would. The three None values
  // tell the manager that no exception is passing through it.
  Ref exited = Ref::steal(PyObject_CallMethod(catcher.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  PyErr_Restore(type, value, tb);
  return ok && exited;
}

// Each import binds a name in the module's namespace, where later lookups find it: the string
// literals read srctools from there. The first failure ends the chain.
bool PythonImports(PyObject* m) {
  // Importing os.path binds the name "os", as the Python statement does, hence the differing pair.
  return kit::ImportModules(m, {{"keyword", "keyword"}, {"sys", "sys"}, {"token", "token"}, {"os.path", "os"}}) &&
         ImportPgen(m) && kit::ImportFrom(m, "duderuro", "_quickpath") && kit::ImportFrom(m, "duderuro", "srctools") &&
         kit::ImportModules(m, {{"config", "config"}}) && kit::ImportFrom(m, "duderuro", "stmtspan") &&
         kit::ImportFrom(m, "duderuro", "namefacts") && kit::ImportFrom(m, "duderuro", "linepeek") &&
         kit::ImportFrom(m, "trelutils", "reflect") && kit::ImportFrom(m, "duderuro", "fastgrammar") &&
         kit::ImportFrom(m, "duderuro", "utils");
}

// The nine typed-literal infos: BuildLiteralInfo of a builtin instance name.
struct LiteralName {
  const char* name;
  // Used only in the error raised when the object holding the names is None.
  const char* field;
  PyObject* namefacts::BuiltinTypeNamesObject::*member;
};

// The two names of a row need not match: kStringInstanceName is built from the field kStrInstance,
// and kIntLiteralName from kIntInstance.
constexpr LiteralName kLiteralNames[] = {
    {"kListInstanceName", "kListInstance", &namefacts::BuiltinTypeNamesObject::kListInstance},
    {"kDictInstanceName", "kDictInstance", &namefacts::BuiltinTypeNamesObject::kDictInstance},
    {"kSetInstanceName", "kSetInstance", &namefacts::BuiltinTypeNamesObject::kSetInstance},
    {"kTupleInstanceName", "kTupleInstance", &namefacts::BuiltinTypeNamesObject::kTupleInstance},
    {"kStringInstanceName", "kStrInstance", &namefacts::BuiltinTypeNamesObject::kStrInstance},
    {"kUnicodeInstanceName", "kUnicodeInstance", &namefacts::BuiltinTypeNamesObject::kUnicodeInstance},
    {"kBytesInstanceName", "kBytesInstance", &namefacts::BuiltinTypeNamesObject::kBytesInstance},
    {"kIntLiteralName", "kIntInstance", &namefacts::BuiltinTypeNamesObject::kIntInstance},
    {"kFloatLiteralName", "kFloatInstance", &namefacts::BuiltinTypeNamesObject::kFloatInstance},
};

bool MakeConstants(PyObject* m) {
  if (!kit::AddObject(m, "kPy2DefaultGrammar", PyUnicode_FromString("Python-Grammar-2.7")) ||
      !kit::AddObject(m, "kPy3DefaultGrammar", PyUnicode_FromString("Python-Grammar-3.8")))
    return false;
  for (const LiteralName& l : kLiteralNames) {
    // The binding holds the address of the variable in namefacts, so the dereference gives its
    // present value. The reference is borrowed.
    PyObject* names = *gNamefacts.api.builtintypenames;
    if (names == Py_None) {
      kit::NoneHasNo(l.field);
      return false;
    }
    // The row's member pointer picks the field, so one loop serves all rows. For the first row
    // this reads names->kListInstance.
    PyObject* type_name = reinterpret_cast<namefacts::BuiltinTypeNamesObject*>(names)->*l.member;
    if (!kit::AddObject(m, l.name, gNamefacts.api.BuildLiteralInfo(type_name, Py_None))) return false;
  }
  return true;
}

// PyModule_AddFunctions walks a table up to its null entry, so each of these arrays must end with
// one.
bool AddFunctions(PyObject* m) {
  for (PyMethodDef* defs : {kNodeFunctions, kImportFunctions, kArgumentFunctions, kAtomFunctions, kSyntaxErrorFunctions,
                            kParensFunctions}) {
    if (PyModule_AddFunctions(m, defs) < 0) return false;
  }
  return true;
}

// The grammar default of the analyzers' constructors, as kPy3DefaultGrammar is now.
bool CaptureDefaults(PyObject* m) {
  // Takes the place of the None stored by Publish. Rebinding kPy3DefaultGrammar on the module
  // later does not alter the constructors' default, just as a Python default argument is evaluated
  // once.
  kit::Assign(gDefaultGrammar, PyObject_GetAttrString(m, "kPy3DefaultGrammar"));
  return gDefaultGrammar != nullptr;
}

// What other native modules can call here without going through Python. The entries are the plain
// implementations, so Python overrides play no part in choosing them.
Api MakeApi() {
  return {.FinishedWithNode = FinishedWithNodeImpl,
          .IsTupleLiteralNode = IsTupleLiteralNodeImpl,
          .FeedLogical = FeedLogicalImpl};
}

// The hooks that kit::Module calls for set-up. State passes between them through the globals of
// internal.h: MakeClasses sets the class pointers, Bind fills the Api structs, and Body uses both
// to build the module's Python-visible contents.
struct SetUp {
  static bool Publish(kit::Publisher& p) {
    // Gives the global a real object from the start, before the module body reads the actual
    // default.
    kit::Assign(gDefaultGrammar, kit::NewNone());
    return p.Table<ApiTable>(MakeApi());
  }

  static bool MakeClasses(PyObject* m) {
    // Stops at the first maker that fails, since later classes may need the missing one as their
    // base.
    for (ClassMaker make : kClassMakers) {
      if (!make(m)) return false;
    }
    return true;
  }

  static bool Bind(kit::Binder& b) { return BindClasses(b) && BindVariables(b) && BindFunctions(b); }

  static bool Body(PyObject* m) {
    // Comes first because code run later finds the imported modules through this global. It holds
    // its own reference to the module.
    kit::Assign(gThisModule, Py_NewRef(m));
    // The order matters: MakeConstants adds kPy3DefaultGrammar, which CaptureDefaults reads at the
    // end.
    return PythonImports(m) && MakeConstants(m) && SetSupportedRules(m) && AddFunctions(m) && MakeClsForState(m) &&
           CaptureDefaults(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace treeprobe

// Python's import finds this function by name, so the part after PyInit_ must stay the module's
// last name. The macro gives it C linkage, and it stands outside the namespace.
PyMODINIT_FUNC PyInit_treeprobe() { return treeprobe::ThisModule::Init(); }
