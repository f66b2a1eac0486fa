// duderuro.constfold set-up. It publishes no native table: its three classes
// are made right after CDestroyable and the modules outside the inference
// cycle are bound, and before any other member of the cycle is bound.
#include "duderuro/constfold/internal.h"
#include "duderuro/deducer/deducer.h"

namespace constfold {

// Sets up the module at import. The globals here are the package's shared links to other modules'
// classes and functions, along with a few constant tables. SetUp fills them in steps: Bind links
// classes, variables and functions, MakeDerived creates this module's own classes, BindCycle links
// CDeducer, and Body imports the Python modules and builds the tables. A step that fails reports
// false, and the chains of && inside the steps stop at the first failure.
destroyable::Imports gDestroyable;
namefacts::Imports gNamefacts;
quickpath::Imports gQuickpath;
sitememo::Imports gSiteMemo;
reasonframe::Imports gReasonframe;
TreeClasses gTree;

// This and the five pointers below are null until BuildTables runs. Each then holds one reference
// that is kept for the life of the process.
PyObject* gFilterForAddValuesFromTerm = nullptr;
PyObject* gBuiltinLiteralConstants = nullptr;
PyObject* gBasicTypeNames = nullptr;
PyObject* gBuiltinToTypingDict = nullptr;
PyObject* gTypingToBuiltinDict = nullptr;
PyObject* gLongType = nullptr;
// A starting value only: NewFilterForAddValuesFromTerm replaces it with the kAugAssignKind read
// from namefacts.
signed char gAugAssignKind = 'W';

bool TreeClasses::Import(const kit::Binder& b) {
  constexpr const char* kTree = treeprobe::kModuleName;
  return b.Class(probe.node, kTree, "CNode") && b.Class(atom, kTree, "CAtom") && b.Class(trailer, kTree, "CTrailer") &&
         b.Class(probe.operatorExpression, kTree, "COperatorExpression") && b.Class(atomExpr, kTree, "CAtomExpr") &&
         b.Class(toText, kTree, "CNodeToTextConverter");
}

// Bound apart from the other imports, in BindCycle, after this module's own classes exist.
deducer::Imports gDeducer;

namespace {

using kit::Ref;

using namefacts::Api;
using NamefactsVariables = namefacts::VariablesTable::Pick<
    &Api::kTypedLiteralKind, &Api::kPlainEquivKind, &Api::kExpressionEquivKind, &Api::kDiscardCallResultStatementKind,
    &Api::kSetTrailersKind, &Api::kClassKind, &Api::kInferredTypeHintPrefix, &Api::kTypingModuleSymbolDotAnyStr,
    &Api::kTypingModuleSymbolDotStr, &Api::kPrefixLen, &Api::kModuleScopeName, &Api::packedops>;
using NamefactsRecords = namefacts::RecordsTable::Pick<&Api::DecodeStringLiteral, &Api::BuildLiteralInfo, &Api::Scope,
                                                       &Api::FullyScopedNameWithScope>;
using NamefactsResolved =
    namefacts::ResolvedTable::Pick<&Api::SingleResolvedInfo, &Api::CreateSingleResolvedForInstance>;
using NamefactsFunctions =
    namefacts::FunctionsTable::Pick<&Api::IsFloat, &Api::IsDictLiteral, &Api::EnsureScopeNameIndicies,
                                    &Api::GetInstanceNameForClass, &Api::GetClassForInstanceName, &Api::SplitTrailers,
                                    &Api::SplitArguments, &Api::ObjectForStringLiteral, &Api::NextMatchingTokTypeIndex>;
using TextkitUsed = textkit::ApiTable::Pick<&textkit::Api::AsUtf8, &textkit::Api::AsStr>;
using QuickpathUsed = quickpath::ApiTable::Pick<&quickpath::Api::GetTokenType, &quickpath::Api::Tokenize>;
using TreeUsed = treeprobe::ApiTable::Pick<&treeprobe::Api::FinishedWithNode>;

// The classes, sizes compared, each with its table where it has one.
bool BindClasses(const kit::Binder& b) {
  // gDestroyable comes first; its type and table are what MakeLiteralSupport builds on.
  return gDestroyable.ImportClasses(b) && b.Class(gQuickpath.logger, quickpath::kModuleName, "CLogger") &&
         b.Class(gNamefacts.singleResolvedInfo, namefacts::kModuleName, "CSingleResolvedInfo") &&
         b.Class(gNamefacts.scope, namefacts::kModuleName, "CScope") &&
         b.Class(gNamefacts.fullyScopedName, namefacts::kModuleName, "CFullyScopedName") &&
         b.Class(gNamefacts.kindFilter, namefacts::kModuleName, "CKindFilter") &&
         b.Class(gNamefacts.packedOps, namefacts::kModuleName, "_CPackedOps") &&
         b.Class(gSiteMemo.siteMemo, sitememo::kModuleName, "CSiteMemo") && gTree.Import(b) &&
         b.Class(gReasonframe.inferContext, reasonframe::kModuleName, "CInferContext");
}

// The namefacts entries are pointers to variables, which is why the kinds are read as
// `*nf.kClassKind` later. They have to be bound before BuildTables makes the kind filter.
bool BindVariables(const kit::Binder& b) {
  return b.Table<NamefactsVariables>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<reasonframe::ApiTable>(reasonframe::kModuleName, gReasonframe.api);
}

// The three namefacts groups fill different members of the same gNamefacts.api that BindVariables
// has already partly filled.
bool BindFunctions(const kit::Binder& b) {
  return b.Table<TextkitUsed>(textkit::kModuleName, textkit::gApi) &&
         b.Table<QuickpathUsed>(quickpath::kModuleName, gQuickpath.api) &&
         b.Table<NamefactsRecords>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<NamefactsResolved>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<NamefactsFunctions>(namefacts::kModuleName, gNamefacts.api) &&
         b.Table<TreeUsed>(treeprobe::kModuleName, gTree.probe.api);
}

// `f(*items)` with each item a new reference (null when making it failed).
PyObject* CallWith(PyObject* f, std::initializer_list<PyObject*> items) {
  // This function owns every item from the start, even when the tuple cannot be made.
  Ref args = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  bool ok = static_cast<bool>(args);
  Py_ssize_t i = 0;
  // The loop goes on after a failure so that the remaining items are still released.
  // PyTuple_SET_ITEM takes over an item's reference; without a tuple the item is dropped instead.
  for (PyObject* item : items) {
    ok = ok && item;
    if (args && item)
      PyTuple_SET_ITEM(args.get(), i++, item);
    else
      Py_XDECREF(item);
  }
  // A tuple with unfilled slots never reaches `f`: one null item clears `ok`, and the tuple is
  // just released.
  return ok ? PyObject_Call(f, args.get(), nullptr) : nullptr;
}

// Going through unsigned char keeps the code in 0 to 255: a kind stored as -56 becomes 200, not a
// negative number.
PyObject* KindCode(signed char kind) { return PyLong_FromLong(static_cast<unsigned char>(kind)); }

// The kinds whose definitions the value finder folds, as character codes.
PyObject* NewFilterForAddValuesFromTerm(PyObject* namefacts_module) {
  // This kind is read as a Python attribute, since it is not among the variables bound through
  // NamefactsVariables.
  Ref aug = Ref::steal(PyObject_GetAttrString(namefacts_module, "kAugAssignKind"));
  if (!aug) return nullptr;
  const long code = PyLong_AsLong(aug.get());
  // -1 is also a possible number, so only a pending exception marks a failed conversion.
  if (code == -1 && PyErr_Occurred()) return nullptr;
  gAugAssignKind = static_cast<signed char>(code);
  const Api& nf = gNamefacts.api;
  // CallWith consumes a reference for each item, hence the Py_NewRef on `aug`, whose own reference
  // is released on return.
  return CallWith(reinterpret_cast<PyObject*>(gNamefacts.kindFilter.type),
                  {KindCode(*nf.kTypedLiteralKind), KindCode(*nf.kPlainEquivKind), KindCode(*nf.kExpressionEquivKind),
                   Py_NewRef(aug.get()), KindCode(*nf.kDiscardCallResultStatementKind), KindCode(*nf.kSetTrailersKind),
                   KindCode(*nf.kClassKind)});
}

// A dict of the given str pairs, in their order.
PyObject* NewDict(std::initializer_list<std::pair<const char*, PyObject*>> pairs) {
  // The values are borrowed and the dict takes its own references; when an insertion fails, the
  // half-filled dict is released with `d`.
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (auto [key, value] : pairs)
    if (PyDict_SetItemString(d.get(), key, value) < 0) return nullptr;
  return d.release();
}

PyObject* NewStrDict(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (auto [key, value] : pairs) {
    // The dict keeps its own reference to the string, so `v` can drop its one at the end of each
    // round.
    Ref v = Ref::steal(PyUnicode_FromString(value));
    if (!v || PyDict_SetItemString(d.get(), key, v.get()) < 0) return nullptr;
  }
  return d.release();
}

PyObject* NewStrSet(std::initializer_list<const char*> names) {
  Ref s = Ref::steal(PySet_New(nullptr));
  if (!s) return nullptr;
  for (const char* name : names) {
    Ref n = Ref::steal(PyUnicode_FromString(name));
    if (!n || PySet_Add(s.get(), n.get()) < 0) return nullptr;
  }
  return s.release();
}

// Each value of `forward` mapped to its key, in its order.
PyObject* NewReversed(PyObject* forward) {
  // {"dict": "Dict"} becomes {"Dict": "dict"}. If two keys shared a value, the later key would
  // win, so `forward` needs distinct values to be reversed in full.
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(forward, &pos, &key, &value))
    if (PyDict_SetItem(d.get(), value, key) < 0) return nullptr;
  return d.release();
}

// Stores a table made once; a retried import keeps the one it made.
bool Keep(PyObject*& slot, PyObject* made) {
  // Takes over the reference `made` in either case: it is stored in an empty slot or released when
  // the slot is already filled. A null `made` for an empty slot reports failure.
  if (slot) {
    Py_XDECREF(made);
    return true;
  }
  slot = made;
  return made != nullptr;
}

// Needs the bindings of SetUp::Bind and the attributes that ImportModules puts on `m`, so Body
// calls it between the imports and the functions.
bool BuildTables(PyObject* m) {
  Ref namefacts_module = Ref::steal(PyObject_GetAttrString(m, "namefacts"));
  // Looked up only when namefacts was found, so the one test below covers both and the first
  // lookup's exception stays in place.
  Ref objtools = Ref::steal(namefacts_module ? PyObject_GetAttrString(m, "objtools") : nullptr);
  if (!objtools) return false;
  // The slot is tested before the filter is built, so a retried import neither calls CKindFilter
  // nor sets gAugAssignKind again. The tables below are simply built again and dropped by Keep.
  if (!gFilterForAddValuesFromTerm &&
      !Keep(gFilterForAddValuesFromTerm, NewFilterForAddValuesFromTerm(namefacts_module.get())))
    return false;
  // The order matters for one pair: NewReversed reads gBuiltinToTypingDict, which must have been
  // stored by the line before it.
  if (!Keep(gBuiltinLiteralConstants, NewDict({{"None", Py_None}, {"True", Py_True}, {"False", Py_False}})) ||
      !Keep(gBasicTypeNames, NewStrSet({"dict", "list", "tuple", "int", "float", "bool", "frame", "exception"})) ||
      !Keep(gBuiltinToTypingDict,
            NewStrDict({{"dict", "Dict"}, {"list", "List"}, {"tuple", "Tuple"}, {"set", "Set"}})) ||
      !Keep(gTypingToBuiltinDict, NewReversed(gBuiltinToTypingDict)) ||
      !Keep(gLongType, PyObject_GetAttrString(objtools.get(), "long")))
    return false;
  // PyModule_AddObjectRef takes a reference of its own, so the globals keep theirs. Python code
  // sees the very objects the C++ code uses, and a change made there shows here.
  return PyModule_AddObjectRef(m, "kBasicTypeNames", gBasicTypeNames) == 0 &&
         PyModule_AddObjectRef(m, "kBuiltinToTypingDict", gBuiltinToTypingDict) == 0 &&
         PyModule_AddObjectRef(m, "kTypingToBuiltinDict", gTypingToBuiltinDict) == 0;
}

// The steps of the import, handed to kit::Module as static functions.
struct SetUp {
  static bool Bind(kit::Binder& b) { return BindClasses(b) && BindVariables(b) && BindFunctions(b); }

  // The classes need only what Bind has linked. CDeducer is not needed yet: CLiteralSupport looks
  // at its type when an object is constructed, not when the class is made.
  static bool MakeDerived(PyObject* m) {
    return MakeLiteralSupport(m) && MakeValueFinder(m) && MakeValueFinderImpl(m) && values::MakeBoundOperationClass(m);
  }

  static bool BindCycle(kit::Binder& b) { return b.Class(gDeducer.deducer, deducer::kModuleName, "CDeducer"); }

  static bool Body(PyObject* m) {
    // Each pair is a module's full name and the attribute it gets on this module; BuildTables
    // looks up "namefacts" and "objtools" by the second name.
    static constexpr kit::ImportSpec kImports[] = {{"typing", "typing"},
                                                   {"operator", "operator"},
                                                   {"sys", "sys"},
                                                   {"singleton", "singleton"},
                                                   {"trelbase.destroyable", "destroyable"},
                                                   {"duderuro.canonicalize", "canonicalize"},
                                                   {"duderuro.reasonloops", "reasonloops"},
                                                   {"trelbase.location", "location"},
                                                   {"trelbase.farlink", "farlink"},
                                                   {"trelbase.objtools", "objtools"},
                                                   {"duderuro._quickpath", "_quickpath"},
                                                   {"duderuro.reasonframe", "reasonframe"},
                                                   {"duderuro.deducer", "deducer"},
                                                   {"duderuro.sitememo", "sitememo"},
                                                   {"duderuro.textkit", "textkit"},
                                                   {"duderuro.namefacts", "namefacts"},
                                                   {"duderuro.treeprobe", "treeprobe"}};
    return kit::ImportModules(m, kImports) && BuildTables(m) && PyModule_AddFunctions(m, kFunctions) == 0;
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.constfold", SetUp>;

}  // namespace constfold

// Stands outside the namespace with C linkage, because the interpreter finds it by the name
// PyInit_ plus the last part of the module's dotted name.
PyMODINIT_FUNC PyInit_constfold() { return constfold::ThisModule::Init(); }
