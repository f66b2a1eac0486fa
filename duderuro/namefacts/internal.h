// What the sources of duderuro.namefacts share: the bound neighbours, module
// state, the search the core runs on, text helpers and the entry points each
// file gives the others.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "duderuro/namefacts/classes.h"
#include "duderuro/namefacts/exprtext_core.h"
#include "duderuro/namefacts/infobytes_core.h"
#include "duderuro/namefacts/namefacts.h"
#include "duderuro/namefacts/scopename_core.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/srctools/helpers.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "octetpool/octetpool.h"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace namefacts {

// --- Bound neighbours ------------------------------------------------------------------
// textkit::gApi is the textkit helpers' own copy; this module binds it.

inline destroyable::Imports gDestroyable;
inline sitememo::Imports gSiteMemo;
inline quickpath::Imports gQuickpath;
inline octetpool::Imports gOctetpool;
inline srctools::Api gSrctools{};

// --- The classes of the module, in creation order ---------------------------------------

// Each class's maker; the global of a class other sources reach.
#define NAMEFACTS_DECLARE_CLASS(make) bool make(PyObject* m);
#define NAMEFACTS_DECLARE_TYPED_CLASS(make, type) \
  inline PyTypeObject* type = nullptr;            \
  bool make(PyObject* m);
NAMEFACTS_CLASSES(NAMEFACTS_DECLARE_CLASS, NAMEFACTS_DECLARE_TYPED_CLASS)
#undef NAMEFACTS_DECLARE_TYPED_CLASS
#undef NAMEFACTS_DECLARE_CLASS

// --- Module state -----------------------------------------------------------------------

inline PyObject* gModule = nullptr;                 // this module (borrowed; it lives for the process)
inline PyObject* gUnusedNonNestedSearch = nullptr;  // one spare CNonNestedSearch, or None
inline PyObject* gSpareTokenizer = nullptr;         // one spare CStringTokenizer, or None
inline PyObject* gScopeNameOps = nullptr;           // scopenameops
inline PyObject* gBuiltinTypeNames = nullptr;       // builtintypenames

// The precondition checks run with the runtime's assertions.
inline bool Checks() { return kit::gAssertions; }

// --- The search the core runs on ---------------------------------------------------------

// A non-nested search in a search state of its own (_quickpath's string-end
// routine skips the literals).
using StateSearch = quickpath::StateSearch<gQuickpath>;

// Raises what a core status stands for (an error is already set); false
// unless kOk.
bool StatusOk(core::Status st, PyObject* check_message = nullptr);

// --- Text helpers ---------------------------------------------------------------------------

// The UTF-8 bytes of an exact str or bytes; false for anything else (no error
// set), and with the runtime's error for a str that has none (a lone surrogate).
inline bool Utf8Of(PyObject* o, std::string_view& out) {
  if (PyUnicode_CheckExact(o)) {
    const std::optional<std::string_view> utf8 = kit::Utf8View(o);
    if (!utf8) return false;
    out = *utf8;
    return true;
  }
  if (PyBytes_CheckExact(o)) {
    out = kit::BytesView(o);
    return true;
  }
  return false;
}

// A scope name given as str or bytes, as UTF-8. None raises TypeError (it has
// no length); other values ValueError "Not bytes or unicode: ..." from
// textkit. `hold` keeps converted bytes alive.
bool NameText(PyObject* o, std::string_view& out, kit::Ref& hold);

// A str from UTF-8 (strict: the texts come from str or valid names).
inline PyObject* NewStr(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
}
PyObject* NewInternedStr(std::string_view s);

// Character position of a str (normalised like a slice bound) as a byte
// offset of its UTF-8 form, and back.
Py_ssize_t ByteOffsetOfChar(PyObject* text, std::string_view utf8, Py_ssize_t pos);
Py_ssize_t CharOffsetOfByte(PyObject* text, std::string_view utf8, Py_ssize_t offset);

// Makes the one instance of `type` into `slot` and the module attribute `name`.
inline bool MakeSingleton(PyObject* m, PyTypeObject* type, PyObject*& slot, const char* name) {
  kit::Assign(slot, PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type)));
  return slot && PyModule_AddObjectRef(m, name, slot) == 0;
}

// --- Entry points of the files -------------------------------------------------------------

// The implementations of the native table's functions (functions.def).
#define NAMEFACTS_RECORD(name, result, params) result name params;
#define NAMEFACTS_RESOLVED NAMEFACTS_RECORD
#define NAMEFACTS_FUNCTION NAMEFACTS_RECORD
#define NAMEFACTS_FUNCTION_NAMED(entry, name, impl, result, params) result impl params;
#include "duderuro/namefacts/functions.def"

// nonnested.cpp
// NonNestedFind with char positions for a str text (Python positions).
Py_ssize_t FindInText(PyObject* text, std::string_view find, Py_ssize_t start, Py_ssize_t end, bool last);
extern PyMethodDef kNonNestedFunctions[];

// scopenames.cpp
// The (name, index, subscripts) triple's pieces for the last part, the
// index as an int (0 when none; an invalid one is reported and taken as 0).
struct SplitName {
  core::Suffixes parts;
  kit::Ref index;  // int
};
bool SplitWithIndex(PyObject* scope_name, std::string_view name, SplitName& out);
// AppendScopeSuffixes(name, index, subscripts) with the name's pieces given.
PyObject* AppendSuffixesStr(std::string_view name, PyObject* index, std::optional<std::string_view> subscripts,
                            PyObject* scope_name_for_message);
extern PyMethodDef kScopeNameFunctions[];

// scopenameops.cpp
extern PyMethodDef kScopeNameOpsFunctions[];

// packedops.cpp: _CPackedOps and packedops; the declared type parameters of
// a bracketed list through packedops' table.
inline PyObject* gPackedOps = nullptr;  // packedops
PyObject* UnpackDeclTypeParams(PyObject* param_subscripts);

// decltypeparam.cpp: CUnpackedDeclTypeParam; a list of them appended as a
// declaration writes it (without the brackets).
PyObject* NewDeclTypeParam(PyObject* name, PyObject* prefix, PyObject* expr, PyObject* dflt);
bool AppendDeclTypeParams(PyObject* params, std::string& out);

// definfo.cpp: CDefInfo and the definition-info functions.
extern PyMethodDef kDefInfoFunctions[];

// classinfo.cpp: CUnpackedClassInfo, class, argument and decorator info.
extern PyMethodDef kClassInfoFunctions[];

// constants.cpp
bool SetConstants(PyObject* m);
void SetVariablesToNone();
void FillVariables(Api& api);

}  // namespace namefacts

namespace namefacts {

// --- Expression text ------------------------------------------------------------------------
// The cores of these files are in exprtext_core.h.

inline PyObject* gUnusedStringTokenizer = nullptr;  // SplitTrailers' spare CStringTokenizer, or None

// The published variables, read through their addresses at the time of use.
inline const Api& Variables() {
  static const Api api = [] {
    Api a{};
    FillVariables(a);
    return a;
  }();
  return api;
}

// Native results as the kit boxes them: a truth value (1, 0, -2) and a size
// (-2 with an exception set on failure).
inline kit::Truth TruthOf(int r) { return {r == -2 ? -1 : r}; }
inline Py_ssize_t NativeSize(Py_ssize_t r) { return r == -2 && PyErr_Occurred() ? -1 : r; }

// How every class of this module finds a Python override of an operation:
// on the class, C methods ignored, never for the class itself. A yes/no
// operation (1, 0, -2) takes an override's result by its truth value, as the
// runtime would; yes/no and size operations fail with -2.
template <PyTypeObject* const* Exact>
struct Lookup : kit::ByClass<Exact, kit::TruthConversions> {
  template <class R>
  static constexpr R Error() {
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return static_cast<R>(-2);
    }
  }
};

// A row whose Python method checks the exact class of arguments before it
// converts any (None passes, as the operation's own check then decides):
// Checked<Row, BytesAt<0>, StrAt<1>>.
template <class Row, class... A>
struct Checked : Row, kit::ArgClasses<A...> {};
inline PyTypeObject* const kBytesClass = &PyBytes_Type;
inline PyTypeObject* const kStrClass = &PyUnicode_Type;
inline PyTypeObject* const kListClass = &PyList_Type;
template <std::size_t I>
using BytesAt = kit::ArgClass<I, &kBytesClass>;
template <std::size_t I>
using StrAt = kit::ArgClass<I, &kStrClass>;
template <std::size_t I>
using ListAt = kit::ArgClass<I, &kListClass>;

// White space of the text layer (ASCII white space, the Unicode property
// beyond ASCII) and of str.strip() and str.isspace().
inline bool IsTextSpace(char32_t c) { return c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0D) : Py_UNICODE_ISSPACE(c); }
inline bool IsUnicodeSpace(char32_t c) { return Py_UNICODE_ISSPACE(c); }

// A new CStringTokenizer over `text` (str, bytes or None).
inline PyObject* NewStringTokenizer(PyObject* text) {
  return PyObject_CallOneArg(reinterpret_cast<PyObject*>(gQuickpath.stringTokenizer.type), text);
}

// The tokens of a CStringTokenizer from its current one on.
struct TokenStream {
  quickpath::StringTokenizerObject* tokenizer;
  bool started = false;
  int Next(core::Token& out) {
    if (started && quickpath::Imports::Call<&quickpath::StringTokenizerVTable::Next>(tokenizer) < 0) return -1;
    started = true;
    if (tokenizer->fDone) return 0;
    out = {tokenizer->fType, tokenizer->fStartPos, tokenizer->fEndPos, tokenizer->fNesting};
    return 1;
  }
};

// The bytes of a bytes argument (exact bytes: ExpectType's TypeError else).
inline bool BytesView(PyObject* o, std::string_view& out) {
  if (!kit::ExpectType(o, &PyBytes_Type, false)) return false;
  out = kit::BytesView(o);
  return true;
}

// Positions given with a buffer from Python must lie within it: IndexError
// otherwise.
inline bool CheckWithinBytes(PyObject* buffer, std::initializer_list<Py_ssize_t> positions) {
  for (Py_ssize_t p : positions) {
    if (p < 0 || p > PyBytes_GET_SIZE(buffer)) {
      PyErr_SetString(PyExc_IndexError, "position outside the bytes given");
      return false;
    }
  }
  return true;
}

// specialize.cpp: specialised scope names and info bytes, the conditional
// info term and the substitution of type-hint tokens.
bool AddSpecializeFunctions(PyObject* m);

// trailers.cpp: trailers, token runs, subscripts and arguments.
extern PyMethodDef kTrailerFunctions[];

// predicates.cpp: text, name and info-bytes predicates, import names.
extern PyMethodDef kPredicateFunctions[];

// literals.cpp: values of literal texts, tuple displays, enclosing parentheses.
PyObject* DropParens(PyObject* s);
extern PyMethodDef kLiteralFunctions[];

// --- Name records, leading terms and expression operations ---------------------------------

inline PyObject* gScopeCache = nullptr;  // the one _CScopeCache (no Python name)
inline PyObject* gExprOps = nullptr;     // exprops

inline PyObject* AsObject(void* record) { return static_cast<PyObject*>(record); }

// The slots of a record class's identity: hash, comparison and text form.
template <auto Hash, auto RichCompare, auto Repr>
inline const PyType_Slot kIdentitySlots[] = {
    {Py_tp_hash, reinterpret_cast<void*>(Hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(RichCompare)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {0, nullptr},
};
inline ScopeObject* AsScope(PyObject* o) { return reinterpret_cast<ScopeObject*>(o); }
inline FullyScopedNameObject* AsFullyScoped(PyObject* o) { return reinterpret_cast<FullyScopedNameObject*>(o); }

// A result that must be a str or None (TypeError "Expected str, got ...").
inline PyObject* StrOrNone(PyObject* result) {
  if (result && !kit::ExpectType(result, &PyUnicode_Type)) {
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

// scope.cpp: CScope, its free list and the factory Scope.
PyObject* ScopeOf(PyObject* loc, PyObject* scope_name, PyObject* unspecialized_name = Py_None);
PyObject* NewScopeRecord();
extern PyMethodDef kScopeFunctions[];

// scopecache.cpp: _CScopeCache and the module's one cache.
bool MakeTheScopeCache(PyObject* m);
extern PyMethodDef kScopeCacheFunctions[];  // the test hook

// kindfilter.cpp: CKindFilter and the Python faces of the inline predicates.
extern PyMethodDef kKindFunctions[];

// fullyscopedname.cpp: CFullyScopedName and its factories.
PyObject* ScopedName(PyObject* scope, PyObject* name, bool type_hint);  // FullyScopedNameWithScope
extern PyMethodDef kFullyScopedNameFunctions[];

// prefixes.cpp: leading terms of info bytes and the escapes.
PyObject* DecodeUrl(PyObject* encoded);
// The location of a decoded ":u" payload (CreateFromUrl of its str form).
PyObject* LocationForUrlTerm(std::string_view payload);
extern PyMethodDef kPrefixFunctions[];

// literalinfo.cpp: typed-literal info and the typing expressions of inferred hints.
extern PyMethodDef kLiteralInfoFunctions[];

// infomatch.cpp: quick questions about info bytes and info lists.
bool AddInfoMatchFunctions(PyObject* m);

// resolved.cpp: CSingleResolvedInfo and its factories.
extern PyMethodDef kResolvedFunctions[];

// display.cpp: display text of type hints.
extern PyMethodDef kDisplayFunctions[];

// resolved.cpp: the record's answers about itself (truth results 1, 0
// or -2 with an exception set).
namespace resolved {
using Self = SingleResolvedInfoObject;
// The info bytes (TypeError for a record that holds none).
bool View(Self* self, std::string_view& b);
// What Prefix() gives, as a view.
bool PrefixView(Self* self, std::string_view& out);
int IsDef(Self* self);
int IsClass(Self* self, PyObject* cls_name, int need_exact_subscripts);
int IsMethod(Self* self);
int IsBoundMethod(Self* self);
int IsUnboundMethod(Self* self);
int IsFunction(Self* self);
int IsDefLineScope(Self* self);
int IsInstance(Self* self, int include_literals, PyObject* cls_name);
int IsInstanceWithName(Self* self, PyObject* cls_name);
int IsModule(Self* self);
int IsLiteral(Self* self, PyObject* cls_name);
int IsTypeHint(Self* self);
int IsPlainEquiv(Self* self);
int IsDecorator(Self* self);
int IsImportInfo(Self* self);
int ClassNameMatches(Self* self, PyObject* cls_name, int need_exact_subscripts);
int SingleClassNameMatches(Self* self, PyObject* cls_name, int need_exact_subscripts);
PyObject* GetImportName(Self* self);
PyObject* GetClassNameOfInstance(Self* self);
PyObject* GetInstanceName(Self* self);
PyObject* GetDefinedScopeName(Self* self);
PyObject* GetDefinedScope(Self* self);
PyObject* GetClassScope(Self* self);
PyObject* GetTypeHintBytes(Self* self);
int IsClassHint(Self* self);
PyObject* GetInstanceHintFromClassHint(Self* self);
PyObject* GetPlainEquivBytes(Self* self);
PyObject* UnpackSetInfo(Self* self);
PyObject* UnpackDecoratorInfo(Self* self);
PyObject* GetNamedTupleName(Self* self, PyObject* loc_cache);
PyObject* GetDefinitionFullyScoped(Self* self, PyObject* loc_cache);
int HasSubscripts(Self* self);
PyObject* GetFullyScopedSubscripts(Self* self);
int DefinedNameMatches(Self* self, PyObject* name, int ignore_subscripts, int ignore_indicies);
PyObject* GetClassAsScopedExpr(Self* self);
int HasDecorator(Self* self, PyObject* decorator_name);
}  // namespace resolved

}  // namespace namefacts
