// Set-up of duderuro.suitestash: the built-in names, the neighbours' classes,
// variables and functions, the two classes over CDestroyable, the change
// finder's stepped whole-list pass, and the module body (sibling modules,
// Clear's default, GetFullNameForScopeDef).
#include "duderuro/suitestash/internal.h"

namespace suitestash {

// Prepares the extension module in stages handed to kit::Module through SetUp. Bind fills the
// shared tables declared in internal.h, MakeDerived creates the module's own classes, and Body
// imports the siblings and keeps the functions that records.cpp later compares against. The stages
// depend on each other: Body reads the record type that Bind stores. A stage that returns false
// leaves its remaining steps undone.
bool LookUpBuiltins() {
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return false;
  PyObject* dict = PyModule_GetDict(builtins.get());
  const std::pair<const char*, PyObject**> names[] = {
      {"KeyError", &gBuiltins.KeyError},     {"ValueError", &gBuiltins.ValueError},
      {"IndexError", &gBuiltins.IndexError}, {"AssertionError", &gBuiltins.AssertionError},
      {"TypeError", &gBuiltins.TypeError},   {"range", &gBuiltins.range},
      {"enumerate", &gBuiltins.enumerate},
  };
  for (auto [name, slot] : names) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    if (!key) return false;
    // The lookup gives a borrowed reference, hence the Py_NewRef below. It returns null without an
    // error for a missing name, and only then is NameError raised; an error from the lookup itself
    // is kept.
    PyObject* found = PyDict_GetItemWithError(dict, key.get());
    if (!found) {
      if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", key.get());
      return false;
    }
    kit::Assign(*slot, Py_NewRef(found));
  }
  return true;
}

namespace {

// Declared without a body, so only the index_sequence form below can be used.
template <class Indices>
struct AllStrings;
// Expands the indexes into one Pick list: a count of 3 would pick StringVariable<0>, <1> and <2>.
// The list thus follows kExportedStringCount without being written out.
template <std::size_t... I>
struct AllStrings<std::index_sequence<I...>> {
  using type = stmtspan::ApiTable::Pick<&stmtspan::StringVariable<I>::value...>;
};

bool BindClasses(const kit::Binder& b) {
  return b.Class(gStmtspan.stmtSpan, stmtspan::kModuleName, "CStmtSpan") && gQuickpath.ImportClasses(b) &&
         gOctetpool.ImportClasses(b) && gTextkit.ImportClasses(b) && gDestroyable.ImportClasses(b) &&
         b.Class(gSitememo.siteMemo, sitememo::kModuleName, "CSiteMemo") && gSrctools.ImportClasses(b) &&
         gNamefacts.ImportClasses(b);
}

// The string table filled here is what gStmtspan.String reads in the kind tests, and the namefacts
// variables include the module scope name.
bool BindVariables(const kit::Binder& b) {
  return b.Table<quickpath::ApiTable::Pick<&quickpath::Api::TimeFunc>>(quickpath::kModuleName, gQuickpath.api) &&
         b.Table<AllStrings<std::make_index_sequence<stmtspan::kExportedStringCount>>::type>(stmtspan::kModuleName,
                                                                                             gStmtspan.api) &&
         b.Table<destroyable::VariablesTable>(destroyable::kModuleName, gDestroyable.api) &&
         b.Table<namefacts::VariablesTable>(namefacts::kModuleName, gNamefacts.api);
}

// The quickpath and namefacts tables are filled in parts, some entries by BindVariables and the
// rest here, each time into the same api object. The textkit functions go to textkit::gApi instead
// of gTextkit. A further function called through one of these tables needs its own entry in a
// Pick.
bool BindFunctions(const kit::Binder& b) {
  using TK = textkit::Api;
  using NF = namefacts::Api;
  return b.Table<textkit::ApiTable::Pick<&TK::AsStr, &TK::Utf8Concat5, &TK::IsUtf8LeadByte,
                                         &TK::NonInlineUcs4CharAtUtf8Pos>>(textkit::kModuleName, textkit::gApi) &&
         b.Table<quickpath::ApiTable::Pick<&quickpath::Api::FindStringEndNonNested>>(quickpath::kModuleName,
                                                                                     gQuickpath.api) &&
         b.Table<namefacts::FunctionsTable::Pick<
             &NF::EnsureScopeNameIndicies, &NF::ParentAndLeafScopeNames, &NF::JoinTwoScopeNames,
             &NF::SplitScopeNameFromSuffixes, &NF::AppendScopeSuffixes, &NF::ParentScopeName,
             &NF::RemoveAllScopeNameSubscripts, &NF::NonInlineNextNonNestedUtf8PtrIndex>>(namefacts::kModuleName,
                                                                                          gNamefacts.api) &&
         b.Table<namefacts::RecordsTable::Pick<&NF::FullyScopedNameWithScope>>(namefacts::kModuleName, gNamefacts.api);
}

// `from package import name` kept as the module attribute `name`; the
// module object is returned borrowed through `out` when asked.
bool ImportFrom(PyObject* m, const char* package, const char* name, PyObject** out = nullptr) {
  // A non-empty fromlist makes the import system load the submodule `name` if the package does not
  // hold it yet, so the attribute lookup below can find it.
  Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
  Ref pkg = Ref::steal(fromlist ? PyImport_ImportModuleLevel(package, nullptr, nullptr, fromlist.get(), 0) : nullptr);
  if (!pkg) return false;
  Ref value = Ref::steal(PyObject_GetAttrString(pkg.get(), name));
  if (!value || PyModule_AddObjectRef(m, name, value.get()) < 0) return false;
  // The module attribute has its own reference, so the one held by `value` can be handed over to
  // *out.
  if (out) kit::Assign(*out, value.release());
  return true;
}

// The kind tests as stmtspan holds them now, namefacts' leaf index test, and
// the record class's setters.
bool KeepLoadedFunctions() {
  // The helpers in records.cpp compare by identity with these objects. If a sibling's function is
  // replaced after load, the comparison fails and the replacement is called instead of the
  // in-place work.
  kit::Assign(gLoadedIsScopeStart, PyObject_GetAttrString(gStmtspanModule, "IsScopeStartLogical"));
  kit::Assign(gLoadedIsWhitespace, PyObject_GetAttrString(gStmtspanModule, "IsWhitespaceLogical"));
  kit::Assign(gLoadedLeafHasIndex, PyObject_GetAttrString(gNamefactsModule, "LeafScopeNameHasIndex"));
  // Taken from the class and not from a record, because CallSetter compares with what a lookup on
  // the type finds.
  PyObject* cls = reinterpret_cast<PyObject*>(StmtSpanType());
  kit::Assign(gLoadedSetScopeName, PyObject_GetAttrString(cls, "SetScopeName"));
  kit::Assign(gLoadedSetLocalScopeName, PyObject_GetAttrString(cls, "SetLocalScopeName"));
  return gLoadedIsScopeStart && gLoadedIsWhitespace && gLoadedLeafHasIndex && gLoadedSetScopeName &&
         gLoadedSetLocalScopeName;
}

struct SetUp {
  static bool Bind(kit::Binder& b) {
    if (!(LookUpBuiltins() && BindClasses(b) && BindVariables(b) && BindFunctions(b))) return false;
    // IsRecord and the in-place kind tests read this copy, so it has to be set before any record
    // is handled.
    gStmtSpanType = gStmtspan.stmtSpan.type;
    return true;
  }

  static bool MakeDerived(PyObject* m) {
    // Stored without taking a reference; FullNameForScopeDefByName looks up GetFullNameForScopeDef
    // through it on each call.
    gModule = m;
    return MakeSuiteStashClass(m) && MakeChangeFinderClass(m) && MakeEntireListPassClass(m);
  }

  static bool Body(PyObject* m) {
    Ref trelbase = Ref::steal(PyImport_ImportModule("trelbase"));
    if (!trelbase || PyModule_AddObjectRef(m, "trelbase", trelbase.get()) < 0) return false;
    // KeepLoadedFunctions reads gStmtspanModule and gNamefactsModule, so these imports must come
    // first. For textkit only the module attribute is set, as no pointer to it is kept.
    return ImportFrom(m, "duderuro", "_quickpath", &gQuickpathModule) &&
           ImportFrom(m, "duderuro", "stmtspan", &gStmtspanModule) &&
           ImportFrom(m, "duderuro", "namefacts", &gNamefactsModule) && ImportFrom(m, "duderuro", "textkit") &&
           KeepLoadedFunctions() && AddSuiteStashBody(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace suitestash

// Python finds this entry point by its name, PyInit_ followed by the last part of the module's
// dotted name.
PyMODINIT_FUNC PyInit_suitestash() { return suitestash::ThisModule::Init(); }
