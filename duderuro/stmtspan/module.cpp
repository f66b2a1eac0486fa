// Set-up of duderuro.stmtspan: its native table and exported strings, its
// classes, its bindings to the modules below, and the module body, which ends
// with the registration of CreateLogical with the outside line splitter.
#include <string>
#include <utility>

#include "duderuro/srctools/helper_faces.h"
#include "duderuro/stmtspan/internal.h"
#include "octetpool/octetpool.h"

namespace stmtspan {
namespace {

using kit::Ref;

// Names the module takes from the outside splitter and offers again.
constexpr const char* kSplitterNames[] = {
    "COMMENT_TOKEN",    "CreateStmtSpanParser", "kFunctionAttribKind",
    "kClassAttribKind", "kGenericAttribKind",   "kImportedAttribKind",
};

// What this module uses of textkit and _quickpath.
using TextkitUsed =
    textkit::ApiTable::Pick<&textkit::Api::AsUtf8, &textkit::Api::AsStr, &textkit::Api::Utf8Len,
                            &textkit::Api::CharOffsetForUtf8Offset, &textkit::Api::TextPosInfo, &textkit::Api::Intern>;
using QuickpathUsed = quickpath::ApiTable::Pick<&quickpath::Api::GetTokenType>;

// octetpool's two classes are bound (their sizes checked) but not used here.
kit::ImportedClass<octetpool::WritableOctetPoolObject, octetpool::WritableOctetPoolVTable> gWritablePoolClass;
kit::ImportedClass<octetpool::EncodedOctetPoolReaderObject, octetpool::EncodedOctetPoolReaderVTable> gPoolReaderClass;

// Fills the native table. Strings go in as the addresses of their gStrings slots, not as objects,
// so a reader of the table sees whatever the slot holds at that moment.
Api MakeApi() {
  Api api{};
  // The fold runs once for each index, 0 to 32: entry 0 points at the slot of "unknown" and entry
  // 32 at that of the error token prefix. Table order and kExportedStrings order must therefore
  // agree.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((static_cast<StringVariable<I>&>(api).value = &gStrings[I]), ...);
  }
  (std::make_index_sequence<kExportedStringCount>{});
  api.FindMatchOrCaseType = FindMatchOrCaseTypeNative;
  api.NonNestedFindTokenIndex = NonNestedFindTokenIndexNative;
  api.StripPyQuotes = StripPyQuotesNative;
  api.GetWordsFromText = GetWordsFromTextNative;
  return api;
}

// The exported strings, interned, as module variables.
bool MakeStrings(PyObject* m) {
  for (std::size_t i = 0; i < kExportedStringCount; ++i) {
    const ExportedString& s = kExportedStrings[i];
    PyObject* text = PyUnicode_FromStringAndSize(s.value.data(), static_cast<Py_ssize_t>(s.value.size()));
    if (!text) return false;
    // Interning may swap `text` for an equal string that already exists, so the pointer is stored
    // only afterwards. Assign then takes over the reference, and PyModule_AddObjectRef adds one of
    // its own.
    PyUnicode_InternInPlace(&text);
    kit::Assign(gStrings[i], text);
    const std::string name(s.name);
    if (PyModule_AddObjectRef(m, name.c_str(), text) < 0) return false;
  }
  return true;
}

// Needs MakeStrings to have run, because KindObject reads gStrings. The global and the module
// variable name the same dict, so an entry changed from Python is also seen by KindLine::LookUp,
// while rebinding the module variable is not.
bool MakeLookups(PyObject* m) {
  Ref lookup = Ref::steal(PyDict_New());
  if (!lookup) return false;
  for (const FirstWord& w : kFirstWords) {
    PyObject* raw = PyUnicode_FromStringAndSize(w.word.data(), static_cast<Py_ssize_t>(w.word.size()));
    if (!raw) return false;
    PyUnicode_InternInPlace(&raw);
    Ref word = Ref::steal(raw);
    if (PyDict_SetItem(lookup.get(), word.get(), KindObject(w.kind)) < 0) return false;
  }
  kit::Assign(gFirstNameLookup, lookup.newref());
  if (PyModule_AddObjectRef(m, "kFirstNameLookup", lookup.get()) < 0) return false;
  Ref async_word = Ref::steal(PyUnicode_InternFromString("async"));
  // Each step passes a null on to the next, so the single check of `set` covers a failure in any
  // of the three.
  Ref words = Ref::steal(async_word ? PyTuple_Pack(1, async_word.get()) : nullptr);
  Ref set = Ref::steal(words ? PyFrozenSet_New(words.get()) : nullptr);
  if (!set) return false;
  kit::Assign(gIgnoreAsyncFrozenset, set.newref());
  return PyModule_AddObjectRef(m, "_kIgnoreAsyncFrozenset", set.get()) == 0;
}

// The free list is one list object shared by the global and the module variable. The marker is a
// bare object(), which by default equals nothing but itself, so None or any other ordinary value
// stays distinct from it.
bool MakeBuilderPool(PyObject* m) {
  Ref pool = Ref::steal(PyList_New(0));
  Ref marker = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  if (!pool || !marker) return false;
  kit::Assign(gUnusedBuilders, pool.newref());
  kit::Assign(gUnspecifiedLocalScope, marker.newref());
  return PyModule_AddObjectRef(m, "_gUnusedStmtSpanBuilders", pool.get()) == 0 &&
         PyModule_AddObjectRef(m, "_gUnspecifiedLocalScope", marker.get()) == 0;
}

bool CompileWordPattern(PyObject* m) {
  if (!kit::ImportModules(m, {{"re", "re"}})) return false;
  Ref re = Ref::steal(PyImport_ImportModule("re"));
  if (!re) return false;
  // In a str pattern \w+ matches runs of Unicode letters, digits and underscores: "foo_bar(x1)"
  // yields foo_bar and x1.
  Ref pattern = Ref::steal(PyObject_CallMethod(re.get(), "compile", "s", "\\w+"));
  if (!pattern) return false;
  kit::Assign(gWordSplitPattern, pattern.release());
  return true;
}

// The splitter makes its lines with this module's CreateLogical, and knows
// its native form.
bool Register(PyObject* m) {
  // CreateLogical is fetched from the module, so its function table must already have been added,
  // and gSplitter must be set. The Python callable is handed over first, then its native form; a
  // failure of either fails the import.
  Ref create = Ref::steal(PyObject_GetAttrString(m, "CreateLogical"));
  if (!create) return false;
  Ref r = Ref::steal(PyObject_CallMethod(gSplitter, "SetLogicalCreateFunction", "O", create.get()));
  return r && RegisterNativeCreator(create.get()) == 0;
}

// The splitter's native table, when it publishes one; a splitter without one
// (a stand-in written in Python) has every line made through the call of
// CreateLogical.
bool BindSplitterTable(kit::Binder& b) {
  Ref splitter = Ref::steal(PyImport_ImportModule(syntaxkit::kModuleName));
  if (!splitter) return false;
  Ref table = Ref::steal(PyObject_GetAttrString(splitter.get(), kit::kTableAttr));
  if (!table) {
    // Only a missing attribute counts as "no table": the error is cleared and gSplitterApi keeps
    // its zeroed entries. Any other exception stays set and stops the set-up.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    return true;
  }
  return b.Table<syntaxkit::ApiTable>(syntaxkit::kModuleName, gSplitterApi);
}

struct SetUp {
  // The strings are made first, so the slots whose addresses the table carries are already filled
  // when it is published.
  static bool Publish(kit::Publisher& p) { return MakeStrings(p.module()) && p.Table<ApiTable>(MakeApi()); }

  static bool MakeClasses(PyObject* m) {
    return MakeStmtSpanClass(m) && MakeEmbeddedExpInfoClass(m) && MakeBuilderClass(m) && MakeTextCutClass(m);
  }

  // The chain stops at the first binding that fails, leaving the later ones untried.
  static bool Bind(kit::Binder& b) {
    return b.Class(gWritablePoolClass, octetpool::kModuleName, "CWritableOctetPool") &&
           b.Class(gPoolReaderClass, octetpool::kModuleName, "CEncodedOctetPoolReader") &&
           gTextkit.Import<TextkitUsed>(b) && srctools::BindHelpers(b) && gQuickpath.Import<QuickpathUsed>(b) &&
           BindSplitterTable(b);
  }

  // Order matters here: the splitter is imported before its names are copied and before Register
  // calls it, and the lookups, builder pool and word pattern exist before CreateLogical is handed
  // out.
  static bool Body(PyObject* m) {
    if (!textkit::InstallHelperFaces(m) || !srctools::InstallHelperFaces(m)) return false;
    if (!kit::ImportModules(m, {{"io", "io"}, {"sys", "sys"}, {"typing", "typing"}})) return false;
    Ref io = Ref::steal(PyImport_ImportModule("io"));
    if (!io) return false;
    kit::Assign(gBytesIO, kit::Attr<"BytesIO">(io.get()).release());
    // A null from the attribute lookup has already been stored by Assign, so the global itself is
    // tested.
    if (!gBytesIO || !kit::ImportModules(m, {{syntaxkit::kModuleName, "_stmtspan"}})) return false;
    kit::Assign(gSplitter, PyImport_ImportModule(syntaxkit::kModuleName));
    if (!gSplitter) return false;
    // Every listed name must exist in the splitter; one that is absent fails the import of this
    // module.
    for (const char* name : kSplitterNames) {
      if (!kit::ImportFrom(m, syntaxkit::kModuleName, name)) return false;
    }
    // Register comes last because the splitter may call CreateLogical from then on, and that
    // function draws on the free list made by MakeBuilderPool.
    return kit::ImportModules(m, {{quickpath::kModuleName, "_quickpath"}, {textkit::kModuleName, "textkit"}}) &&
           MakeLookups(m) && MakeBuilderPool(m) && CompileWordPattern(m) &&
           PyModule_AddFunctions(m, kBuilderFunctions) == 0 && PyModule_AddFunctions(m, kFunctions) == 0 && Register(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace stmtspan

// The import system finds this function by name: PyInit_ followed by the last part of the module's
// dotted name.
PyMODINIT_FUNC PyInit_stmtspan() { return stmtspan::ThisModule::Init(); }
