// Public declarations of duderuro.namefacts: the frozen layouts and tables
// of virtual operations of its classes, its native table (the info-bytes
// constants, the scope-name constants, the operation singletons, the
// factories of scopes, fully scoped names and resolved-symbol records, the
// info-bytes readers and writers and the scope-name and non-nested-search
// functions), and the binder with which other modules import all of it.
//
// Layouts and slot orders are frozen: modules built against this header
// import the classes with their instance sizes compared and call the
// operations by slot. Boolean results of native entries and slots are 1 or 0,
// and -2 with an exception set; size results are -2 with an exception set
// (-1 meaning "not found" where the entry searches); object results are new
// references, null with an exception set.
#pragma once

#include <Python.h>

#include <cstddef>

#include <initializer_list>
#include <span>
#include <utility>

#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"

namespace namefacts {

inline constexpr const char kModuleName[] = "duderuro.namefacts";

// The optional-argument blocks of the native entries.
using FlagOption = kit::Optional<int>;                                     // skip_if_def, validate
using RangeOptions = kit::Optional<Py_ssize_t, Py_ssize_t>;                // start, end
using FindOptions = kit::Optional<Py_ssize_t, Py_ssize_t, int>;            // start, end, last
using SplitOptions = kit::Optional<Py_ssize_t, Py_ssize_t, int>;           // start, end, strip
using SizeOption = kit::Optional<Py_ssize_t>;                              // start, end or suffix_start
using ExplicitOptions = kit::Optional<Py_ssize_t, Py_ssize_t, PyObject*>;  // start, end, loc_cache
using UnspecializedOption = kit::Optional<PyObject*>;                      // unspecialized_name
using TokTypeOptions = kit::Optional<Py_ssize_t, Py_ssize_t, int>;         // start_i, end_i, non_nested
using ResolvedOptions = kit::Optional<PyObject*, Py_ssize_t>;              // conditional, logical_i
using LogicalIndexOption = kit::Optional<Py_ssize_t>;                      // logical_i
using ObjectOption = kit::Optional<PyObject*>;                             // the second way of naming a class

// --- CScope: an interned scope (location, scope name) ---------------------------

struct ScopeObject;

struct ScopeVTable {
  kit::Virtual<PyObject*(ScopeObject* self, PyObject* loc, PyObject* scope_name, PyObject* unspecialized_name)>
      Init;  // _Init
  kit::Virtual<PyObject*(ScopeObject* self, int special_case_def_line)> Parent;
  kit::Virtual<PyObject*(ScopeObject* self)> Unspecialized;
  kit::Virtual<PyObject*(ScopeObject* self, PyObject* subscripts)> SpecializedScope;
  kit::Virtual<int(ScopeObject* self)> IsInstance;
  kit::Virtual<int(ScopeObject* self)> IsSpecialized;
  kit::Virtual<int(ScopeObject* self)> IsLeafSpecialized;
  kit::Virtual<PyObject*(ScopeObject* self)> ClassForInstance;
  kit::Virtual<PyObject*(ScopeObject* self, PyObject* child_scope_name)> ChildScope;
  kit::Virtual<PyObject*(ScopeObject* self, PyObject* type_alias_name)> ChildTypeAliasScope;
  kit::Virtual<PyObject*(ScopeObject* self, PyObject* def_name)> ChildDefLineScope;
  kit::Virtual<PyObject*(ScopeObject* self)> UnspecializedName;
  kit::Virtual<PyObject*(ScopeObject* self)> ParentName;
  kit::Virtual<PyObject*(ScopeObject* self)> ParentAndLeaf;
  kit::Virtual<int(ScopeObject* self)> IsTopLevelModule;
  kit::Virtual<PyObject*(ScopeObject* self, PyObject* expr, int type_hint)> ExprIn;
  kit::Virtual<PyObject*(ScopeObject* self)> AsExpr;
  kit::Virtual<int(ScopeObject* self, PyObject* to_match, int ignore_index, int ignore_subscripts)> NameMatches;
  kit::Virtual<PyObject*(ScopeObject* self, int include_index, int include_subscripts)> LeafName;
  kit::Virtual<PyObject*(ScopeObject* self)> LeafSubscripts;
  kit::Virtual<PyObject*(ScopeObject* self)> LeafSubTermList;
};

// Weak references are managed by the runtime (no slot in the layout).
struct ScopeObject {
  static constexpr const char* kTypeName = "CScope";
  PyObject_HEAD const ScopeVTable* vtab;
  PyObject* loc;
  PyObject* name;                 // normalised: every part carries an index
  PyObject* _unspecialized_name;  // str or None until computed
  Py_hash_t _cached_hash_value;   // -1 until computed
};

// --- _CScopeCache: the one cache that interns scopes --------------------------------

struct ScopeCacheObject;

struct ScopeCacheVTable {
  kit::Virtual<PyObject*(ScopeCacheObject* self, PyObject* loc, PyObject* scope_name, PyObject* unspecialized_name)>
      Get;
  kit::Virtual<PyObject*(ScopeCacheObject* self, PyObject* ref, PyObject* key)> Remove;  // _Remove
  kit::Virtual<PyObject*(ScopeCacheObject* self, PyObject* ref)> CBRefDealloc;           // _CB_RefDealloc
};

struct ScopeCacheObject {
  static constexpr const char* kTypeName = "_CScopeCache";
  PyObject_HEAD const ScopeCacheVTable* vtab;
  PyObject* _fScopeDict;    // (loc, scope name) -> weak reference
  PyObject* _fWeakRefDict;  // weak reference -> (loc, scope name)
};

// --- CKindFilter: a set of accepted info kinds ---------------------------------------

struct KindFilterObject;

struct KindFilterVTable {
  kit::Virtual<int(KindFilterObject* self, signed char kind)> KindMatches;
};

struct KindFilterObject {
  static constexpr const char* kTypeName = "CKindFilter";
  PyObject_HEAD const KindFilterVTable* vtab;
  PyObject* fValidKinds;  // tuple of two-byte prefixes
  bool fIncludesPlainEquiv;
  int _fValidSecondCharArray[256];
};

// --- CFullyScopedName: expression text and the scope it is read in --------------------

struct FullyScopedNameObject;

struct FullyScopedNameVTable {
  kit::Virtual<PyObject*(FullyScopedNameObject* self, PyObject* scope, PyObject* name, int type_hint)> Init;  // _Init
  kit::Virtual<PyObject*(FullyScopedNameObject* self, int type_hint)> ReplaceTypeHint;
  kit::Virtual<PyObject*(FullyScopedNameObject* self, PyObject* name)> ReplaceName;
  kit::Virtual<PyObject*(FullyScopedNameObject* self)> UnwrapAndPopPrefixes;
  kit::Virtual<PyObject*(FullyScopedNameObject* self)> GetOneTermParts;
  kit::Virtual<int(FullyScopedNameObject* self)> IsOneTerm;
  kit::Virtual<PyObject*(FullyScopedNameObject* self)> GetAsScope;
  kit::Virtual<int(FullyScopedNameObject* self, int require_subscripts)> IsSubscriptedName;
  kit::Virtual<int(FullyScopedNameObject* self, int require_subscripts, int require_attr)> IsSubscriptedDottedName;
};

struct FullyScopedNameObject {
  static constexpr const char* kTypeName = "CFullyScopedName";
  PyObject_HEAD const FullyScopedNameVTable* vtab;
  PyObject* loc;
  PyObject* scope_name;
  PyObject* name;
  PyObject* scope;  // CScope
  int type_hint;
};

// --- CSingleResolvedInfo: one resolved meaning -------------------------------------------

struct SingleResolvedInfoObject;

struct SingleResolvedInfoVTable {
  using Self = SingleResolvedInfoObject;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, PyObject* scope, PyObject* conditional, Py_ssize_t logical_i)>
      Init;  // _Init
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, PyObject* scope)> Replace;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes)> ReplaceInfoBytes;
  kit::Virtual<PyObject*(Self* self, PyObject* scope)> ReplaceScope;
  kit::Virtual<PyObject*(Self* self)> AsTuple;  // _AsTuple
  kit::Virtual<PyObject*(Self* self)> Prefix;
  kit::Virtual<int(Self* self, PyObject* prefixes)> HasPrefix;  // _HasPrefix
  kit::Virtual<int(Self* self)> IsDef;
  kit::Virtual<int(Self* self, PyObject* cls_name, int need_exact_subscripts)> IsClass;
  kit::Virtual<int(Self* self)> IsMethod;
  kit::Virtual<int(Self* self)> IsBoundMethod;
  kit::Virtual<int(Self* self)> IsUnboundMethod;
  kit::Virtual<int(Self* self)> IsFunction;
  kit::Virtual<int(Self* self)> IsDefLineScope;
  kit::Virtual<int(Self* self, int include_literals, PyObject* cls_name)> IsInstance;
  kit::Virtual<int(Self* self, PyObject* cls_name)> IsInstanceWithName;
  kit::Virtual<int(Self* self)> IsModule;
  kit::Virtual<int(Self* self, PyObject* cls_name)> IsLiteral;
  kit::Virtual<int(Self* self)> IsTypeHint;
  kit::Virtual<int(Self* self)> IsPlainEquiv;
  kit::Virtual<int(Self* self)> IsDecorator;
  kit::Virtual<int(Self* self)> IsImportInfo;
  kit::Virtual<int(Self* self, PyObject* cls_name, int need_exact_subscripts)> ClassNameMatches;
  kit::Virtual<int(Self* self, PyObject* cls_name, int need_exact_subscripts)>
      SingleClassNameMatches;  // _SingleClassNameMatches
  kit::Virtual<PyObject*(Self* self)> GetImportName;
  kit::Virtual<PyObject*(Self* self)> GetClassNameOfInstance;
  kit::Virtual<PyObject*(Self* self)> GetInstanceName;
  kit::Virtual<PyObject*(Self* self)> GetDefinedScopeName;
  kit::Virtual<PyObject*(Self* self)> GetDefinedScope;
  kit::Virtual<PyObject*(Self* self)> GetClassScope;
  kit::Virtual<PyObject*(Self* self)> GetTypeHintBytes;
  kit::Virtual<int(Self* self)> IsClassHint;
  kit::Virtual<PyObject*(Self* self)> GetInstanceHintFromClassHint;
  kit::Virtual<PyObject*(Self* self)> GetPlainEquivBytes;
  kit::Virtual<PyObject*(Self* self)> UnpackSetInfo;
  kit::Virtual<PyObject*(Self* self)> UnpackDecoratorInfo;
  kit::Virtual<PyObject*(Self* self, PyObject* loc_cache)> GetNamedTupleName;
  kit::Virtual<PyObject*(Self* self, PyObject* loc_cache)> GetDefinitionFullyScoped;
  kit::Virtual<int(Self* self)> HasSubscripts;
  kit::Virtual<PyObject*(Self* self)> GetFullyScopedSubscripts;
  kit::Virtual<int(Self* self, PyObject* name, int ignore_subscripts, int ignore_indicies)> DefinedNameMatches;
  kit::Virtual<PyObject*(Self* self)> GetClassAsScopedExpr;
};

struct SingleResolvedInfoObject {
  static constexpr const char* kTypeName = "CSingleResolvedInfo";
  PyObject_HEAD const SingleResolvedInfoVTable* vtab;
  signed char kind;
  PyObject* ibytes;
  PyObject* scope;  // CScope
  PyObject* loc;
  PyObject* scope_name;
  PyObject* conditional;  // bytes or None
  Py_ssize_t logical_i;
};

// --- _CPackedOps: the packed-term codec ------------------------------------------------------

struct PackedOpsObject;

struct PackedOpsVTable {
  using Self = PackedOpsObject;
  kit::Virtual<signed char(Self* self, PyObject* ibytes, const SizeOption* opt)> Kind;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, const SizeOption* end)> UnpackTypedLiteral;
  kit::Virtual<PyObject*(Self* self, PyObject* prefix, PyObject* expr, PyObject* dflt)> PackTypeParameter;
  kit::Virtual<PyObject*(Self* self, PyObject* packed)> UnpackTypeParameter;
  kit::Virtual<PyObject*(Self* self, PyObject* param_subscripts)> UnpackDeclTypeParams;    // _UnpackDeclTypeParams
  kit::Virtual<PyObject*(Self* self, PyObject* param_decl_defn_list)> PackDeclTypeParams;  // _PackDeclTypeParams
  kit::Virtual<PyObject*(Self* self, PyObject* name, PyObject* param_defn_subscripts, PyObject* definition)>
      PackTypeAlias;
  kit::Virtual<PyObject*(Self* self, PyObject* packed, const RangeOptions* opt)> UnpackTypeAlias;
  kit::Virtual<PyObject*(Self* self, Py_ssize_t tok_i)> PackWithinExpr;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* packed)> UnpackWithinExpr;
  kit::Virtual<PyObject*(Self* self, PyObject* expr)> PackExpression;
  kit::Virtual<PyObject*(Self* self, PyObject* packed)> UnpackExpression;
  kit::Virtual<PyObject*(Self* self, PyObject* op, PyObject* rhs)> PackAugAssignment;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, const RangeOptions* opt)> UnpackAugAssignment;
  kit::Virtual<PyObject*(Self* self, PyObject* trailer, PyObject* args_text)> PackCalled;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes)> UnpackCalled;
  kit::Virtual<PyObject*(Self* self, PyObject* stmt_text)> PackDiscardCallResultStatement;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes)> UnpackDiscardCallResultStatement;
  kit::Virtual<PyObject*(Self* self, PyObject* expr_text)> PackPlainEquiv;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes)> UnpackPlainEquiv;
  kit::Virtual<PyObject*(Self* self, PyObject* trailers_text, PyObject* expr_text)> PackSetTrailers;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes)> UnpackSetTrailers;
  kit::Virtual<PyObject*(Self* self, PyObject* from_name, PyObject* import_name)> PackFromImport;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes)> UnpackFromImport;
  kit::Virtual<PyObject*(Self* self, Py_ssize_t logical_index)> PackSet;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* ibytes)> UnpackSet;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* ibytes)> FindNonSuffixEnd;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* ibytes)> FindLogicalIndexSuffixStart;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* ibytes, const SizeOption* suffix_start)> GetLogicalIndex;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes)> StripLogicalIndexSuffix;
  kit::Virtual<PyObject*(Self* self, PyObject* ibytes, PyObject* logical_i_bytes)> AppendLogicalIndexBytesSuffix;
};

struct PackedOpsObject {
  static constexpr const char* kTypeName = "_CPackedOps";
  PyObject_HEAD const PackedOpsVTable* vtab;
};

// The flags of UnpackDefInfoStr: parse_args, from_typeshed_pyi, is_builtins.
using DefInfoOptions = kit::Optional<int, int, int>;

// --- Unpacked records (no virtual operations) ---------------------------------------------

struct DefInfoObject {
  static constexpr const char* kTypeName = "CDefInfo";
  PyObject_HEAD PyObject* prefix;
  PyObject* scope_name;
  PyObject* signature;
  PyObject* decorators;
  PyObject* arg_info_list;
  PyObject* return_hint;
  PyObject* decl_type_params;
};

struct UnpackedClassInfoObject {
  static constexpr const char* kTypeName = "CUnpackedClassInfo";
  PyObject_HEAD PyObject* scope_name;
  PyObject* decl_type_params;
  PyObject* bases_text;
};

struct UnpackedDeclTypeParamObject {
  static constexpr const char* kTypeName = "CUnpackedDeclTypeParam";
  PyObject_HEAD PyObject* name;
  PyObject* prefix;
  PyObject* expr;
  PyObject* default_;  // Python attribute "default"
};

// --- _CScopeNameOps: scope-name operations through one object ----------------------------

struct ScopeNameOpsObject;

// `FindLastPartStart` gives 0 with an exception set on failure.
struct ScopeNameOpsVTable {
  using Self = ScopeNameOpsObject;
  kit::Virtual<int(Self* self, PyObject* scope_name)> IsTopLevelModule;
  kit::Virtual<int(Self* self, PyObject* scope_name)> HasIndicies;
  kit::Virtual<Py_ssize_t(Self* self, PyObject* maybe_scope, Py_ssize_t start, Py_ssize_t end)>
      FindLastPartStart;  // _FindLastPartStart
  kit::Virtual<int(Self* self, PyObject* maybe_scope, Py_ssize_t start, Py_ssize_t end)> IsPseudoName;
  kit::Virtual<PyObject*(Self* self, PyObject* leaf_alias_name)> LeafTypeAliasPseudoName;
  kit::Virtual<int(Self* self, PyObject* scope_name)> IsTypeAliasPseudoName;
  kit::Virtual<PyObject*(Self* self, PyObject* scope_name)> ExtractLeafTypeAliasName;
  kit::Virtual<PyObject*(Self* self, PyObject* plain_name)> DefLineName;
  kit::Virtual<PyObject*(Self* self, PyObject* def_line_name)> ExtractPlainNameFromDefLineName;
  kit::Virtual<int(Self* self, PyObject* scope_name)> IsDefLinePseudoName;
  kit::Virtual<int(Self* self, PyObject* name1, PyObject* name2, int ignore_index, int ignore_subscripts)> NamesMatch;
};

struct ScopeNameOpsObject {
  static constexpr const char* kTypeName = "_CScopeNameOps";
  PyObject_HEAD const ScopeNameOpsVTable* vtab;
};

// --- _CExprOps: expression-text operations through one object -----------------------------

struct ExprOpsObject;

struct ExprOpsVTable {
  using Self = ExprOpsObject;
  kit::Virtual<int(Self* self, PyObject* expr, const RangeOptions* opt)> IsDottedName;
  kit::Virtual<int(Self* self, PyObject* expr, const RangeOptions* opt)> IsSlotName;
  kit::Virtual<PyObject*(Self* self, PyObject* s, PyObject* scope, const SplitOptions* opt)> SplitSubscriptsIntoTerms;
  kit::Virtual<PyObject*(Self* self, PyObject* s, const RangeOptions* opt)> GetLocAndScopeFromDotImportStr;
};

struct ExprOpsObject {
  static constexpr const char* kTypeName = "_CExprOps";
  PyObject_HEAD const ExprOpsVTable* vtab;
};

// --- _CBuiltinTypeNames: the 24 builtin class and instance scope names ---------------------

struct BuiltinTypeNamesObject {
  static constexpr const char* kTypeName = "_CBuiltinTypeNames";
  PyObject_HEAD PyObject* kNoneClass;
  PyObject* kNoneInstance;
  PyObject* kStrClass;
  PyObject* kStrInstance;
  PyObject* kBytesClass;
  PyObject* kBytesInstance;
  PyObject* kUnicodeClass;
  PyObject* kUnicodeInstance;
  PyObject* kTupleClass;
  PyObject* kTupleInstance;
  PyObject* kListClass;
  PyObject* kListInstance;
  PyObject* kDictClass;
  PyObject* kDictInstance;
  PyObject* kSetClass;
  PyObject* kSetInstance;
  PyObject* kIntClass;
  PyObject* kIntInstance;
  PyObject* kFloatClass;
  PyObject* kFloatInstance;
  PyObject* kBoolClass;
  PyObject* kBoolInstance;
  PyObject* kTemplateClass;
  PyObject* kTemplateInstance;
};

template <class VTable, class Slot>
constexpr std::size_t SlotCount() {
  return sizeof(VTable) / sizeof(Slot);
}

static_assert(SlotCount<ScopeVTable, decltype(ScopeVTable::Parent)>() == 21);
static_assert(SlotCount<ScopeCacheVTable, decltype(ScopeCacheVTable::Get)>() == 3);
static_assert(SlotCount<FullyScopedNameVTable, decltype(FullyScopedNameVTable::IsOneTerm)>() == 9);
static_assert(SlotCount<SingleResolvedInfoVTable, decltype(SingleResolvedInfoVTable::IsDef)>() == 42);
static_assert(SlotCount<PackedOpsVTable, decltype(PackedOpsVTable::UnpackCalled)>() == 31);
static_assert(SlotCount<ScopeNameOpsVTable, decltype(ScopeNameOpsVTable::HasIndicies)>() == 11);
static_assert(SlotCount<ExprOpsVTable, decltype(ExprOpsVTable::IsSlotName)>() == 4);
static_assert(sizeof(BuiltinTypeNamesObject) == sizeof(PyObject) + 24 * sizeof(PyObject*));
static_assert(offsetof(ScopeObject, loc) == sizeof(PyObject) + sizeof(void*));
static_assert(offsetof(SingleResolvedInfoObject, ibytes) == sizeof(PyObject) + 2 * sizeof(void*));

// --- Shared inline predicates -------------------------------------------------------
//
// Tests on kind characters, info bytes and scope names, compiled into every
// module that includes this header (namefacts offers each to Python too).
// Truth results of the tests that can fail are 1, 0 or -2.

inline bool IsDefKind(char kind) { return kind == 'd' || kind == 'm' || kind == 'U'; }
inline bool IsDefOrClassKind(char kind) { return IsDefKind(kind) || kind == 'c'; }

// The kind of the leading term of NUL-terminated info bytes; "!" (a plain
// equivalent) when they do not start with ":" and a kind character.
inline char GetInfoBytesKind(const char* ibytes_ptr) {
  return ibytes_ptr[0] == ':' && ibytes_ptr[1] != '\0' ? ibytes_ptr[1] : '!';
}

// The module scope is the empty name (a value without a length fails).
inline int IsTopLevelModuleScope(PyObject* scope) {
  const Py_ssize_t n = PyObject_Length(scope);
  return n < 0 ? -2 : (n == 0 ? 1 : 0);
}

// The name of a def-line scope ends with ".<def>" (a str).
inline int IsDefLineScope(PyObject* scope) {
  static PyObject* dot_line = PyUnicode_InternFromString(".<def>");
  if (!dot_line) return -2;
  const Py_ssize_t r = PyUnicode_Tailmatch(scope, dot_line, 0, PY_SSIZE_T_MAX, 1);
  return r < 0 ? -2 : static_cast<int>(r);
}

// Whether `def_line_scope` (which starts with `maybe_parent`) is exactly
// `maybe_parent` + ".<def>": the lengths alone decide.
inline int IsParentOfDefLineScope(PyObject* maybe_parent, PyObject* def_line_scope) {
  const Py_ssize_t a = PyObject_Length(maybe_parent);
  const Py_ssize_t b = a < 0 ? -1 : PyObject_Length(def_line_scope);
  if (b < 0) return -2;
  return a + 6 == b ? 1 : 0;
}

// Whether a number literal's text (a sign before it allowed) is imaginary,
// a complex value: it ends in j or J (1j, 1.5J, 1e3j, -2j). False for
// anything but a str.
inline bool IsImaginaryNumber(PyObject* number) {
  if (!PyUnicode_Check(number)) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(number);
  const Py_UCS4 last = n > 0 ? PyUnicode_READ_CHAR(number, n - 1) : 0;
  return last == 'j' || last == 'J';
}

// The next byte to look at when scanning utf8_ptr[pos:end_pos] at nesting
// level 0: -1 at the end; past the group or literal at an opening bracket or
// quote (the out-of-line step, which gives -1 with the exception set when the
// literal scan fails); else pos + 1.
inline Py_ssize_t NextNonNestedUtf8PtrIndex(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos,
                                            Py_ssize_t (*out_of_line)(const char*, Py_ssize_t, Py_ssize_t)) {
  if (pos >= end_pos) return -1;
  switch (utf8_ptr[pos]) {
    case '(':
    case '[':
    case '{':
    case '"':
    case '\'':
      return out_of_line(utf8_ptr, pos, end_pos);
    default:
      return pos + 1;
  }
}

// --- The native table ------------------------------------------------------------------------
//
// Variables are published by address: read them at the time of use (they
// hold None until the module body has set them). Kind constants are signed
// 8-bit characters, prefixes bytes, the `...Str` constants str.

struct Api {
  // The variables, in the order the table publishes them.
#define NAMEFACTS_KIND(prefix, kind, c) \
  PyObject** prefix;                    \
  signed char* kind;
#define NAMEFACTS_OBJECT(entry, member, form, value) PyObject** member;
#define NAMEFACTS_SIZE(member, value) Py_ssize_t* member;
#define NAMEFACTS_SINGLETON(member, global) PyObject** member;
#include "duderuro/namefacts/variables.def"

  // The functions, in the order the table publishes them.
#define NAMEFACTS_RECORD(name, result, params) result(*name) params;
#define NAMEFACTS_RESOLVED NAMEFACTS_RECORD
#define NAMEFACTS_FUNCTION NAMEFACTS_RECORD
#define NAMEFACTS_FUNCTION_NAMED(entry, name, impl, result, params) result(*name) params;
#include "duderuro/namefacts/functions.def"
};

using VariablesTable = kit::Table<Api,
#define NAMEFACTS_KIND(prefix, kind, c) kit::Entry<#prefix, &Api::prefix>, kit::Entry<#kind, &Api::kind>,
#define NAMEFACTS_OBJECT(entry, member, form, value) kit::Entry<entry, &Api::member>,
#define NAMEFACTS_SIZE(member, value) kit::Entry<#member, &Api::member>,
#define NAMEFACTS_SINGLETON(member, global) kit::Entry<#member, &Api::member>,
#include "duderuro/namefacts/variables.def"
                                  kit::Group<>>;

// The function groups, each a table of its own, published in this order
// after the variables (a group's entries end with an empty kit::Group).
using RecordsTable = kit::Table<Api,
#define NAMEFACTS_RECORD(name, result, params) kit::Entry<#name, &Api::name>,
#include "duderuro/namefacts/functions.def"
                                kit::Group<>>;

using ResolvedTable = kit::Table<Api,
#define NAMEFACTS_RESOLVED(name, result, params) kit::Entry<#name, &Api::name>,
#include "duderuro/namefacts/functions.def"
                                 kit::Group<>>;

using FunctionsTable = kit::Table<Api,
#define NAMEFACTS_FUNCTION(name, result, params) kit::Entry<#name, &Api::name>,
#define NAMEFACTS_FUNCTION_NAMED(entry, name, impl, result, params) kit::Entry<entry, &Api::name>,
#include "duderuro/namefacts/functions.def"
                                  kit::Group<>>;

// --- The binder ---------------------------------------------------------------------------
//
// What a module that uses namefacts binds at import: the entries it picks
// (VariablesTable, FunctionsTable or a Pick of either) and the classes of the
// operation singletons, sizes compared. The classes are kept for the process.
struct Imports {
  Api api{};
  kit::ImportedClass<ScopeNameOpsObject, ScopeNameOpsVTable> scopeNameOps;
  PyTypeObject* builtinTypeNames = nullptr;
  kit::ImportedClass<ScopeObject, ScopeVTable> scope;
  kit::ImportedClass<FullyScopedNameObject, FullyScopedNameVTable> fullyScopedName;
  kit::ImportedClass<KindFilterObject, KindFilterVTable> kindFilter;
  kit::ImportedClass<ExprOpsObject, ExprOpsVTable> exprOps;
  kit::ImportedClass<PackedOpsObject, PackedOpsVTable> packedOps;
  kit::ImportedClass<SingleResolvedInfoObject, SingleResolvedInfoVTable> singleResolvedInfo;
  PyTypeObject* defInfo = nullptr;
  PyTypeObject* unpackedClassInfo = nullptr;
  PyTypeObject* declTypeParam = nullptr;

  template <class... Tables>
  bool Import(const kit::Binder& b) {
    return ImportClasses(b) && (b.Table<Tables>(kModuleName, api) && ...);
  }

  // The classes alone, in the order importers bind them.
  bool ImportClasses(const kit::Binder& b) {
    return b.Class(singleResolvedInfo, kModuleName, "CSingleResolvedInfo") && b.Class(scope, kModuleName, "CScope") &&
           b.Class(fullyScopedName, kModuleName, "CFullyScopedName") &&
           (unpackedClassInfo = b.Class(kModuleName, "CUnpackedClassInfo", sizeof(UnpackedClassInfoObject))) &&
           (defInfo = b.Class(kModuleName, "CDefInfo", sizeof(DefInfoObject))) &&
           b.Class(kindFilter, kModuleName, "CKindFilter") && b.Class(scopeNameOps, kModuleName, "_CScopeNameOps") &&
           (builtinTypeNames = b.Class(kModuleName, "_CBuiltinTypeNames", sizeof(BuiltinTypeNamesObject))) &&
           b.Class(exprOps, kModuleName, "_CExprOps") &&
           (declTypeParam = b.Class(kModuleName, "CUnpackedDeclTypeParam", sizeof(UnpackedDeclTypeParamObject))) &&
           b.Class(packedOps, kModuleName, "_CPackedOps");
  }

  // CKindFilter(*prefixes): a filter of the kinds the prefixes give (a new
  // reference, or null with the error set).
  PyObject* NewKindFilter(std::span<PyObject* const> prefixes) const {
    kit::Ref args = kit::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(prefixes.size())));
    if (!args) return nullptr;
    Py_ssize_t i = 0;
    for (PyObject* p : prefixes) PyTuple_SET_ITEM(args.get(), i++, Py_NewRef(p));
    return PyObject_Call(reinterpret_cast<PyObject*>(kindFilter.type), args.get(), nullptr);
  }
  PyObject* NewKindFilter(std::initializer_list<PyObject*> prefixes) const {
    return NewKindFilter(std::span<PyObject* const>(prefixes.begin(), prefixes.size()));
  }

  // An operation of one of namefacts' classes through its table:
  //   namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::IsDefLinePseudoName>(ops, name)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }

  // The singletons (valid once namefacts has run its body).
  ScopeNameOpsObject* ScopeNameOps() const { return reinterpret_cast<ScopeNameOpsObject*>(*api.scopenameops); }
  BuiltinTypeNamesObject* BuiltinTypeNames() const {
    return reinterpret_cast<BuiltinTypeNamesObject*>(*api.builtintypenames);
  }

  // NonNestedFind over the whole text.
  Py_ssize_t Find(PyObject* text, PyObject* to_find) const { return api.NonNestedFind(text, to_find, nullptr); }

  ExprOpsObject* ExprOps() const { return reinterpret_cast<ExprOpsObject*>(*api.exprops); }
  PackedOpsObject* PackedOps() const { return reinterpret_cast<PackedOpsObject*>(*api.packedops); }

  // The step of a non-nested scan (binds _NonInlineNextNonNestedUtf8PtrIndex).
  Py_ssize_t NextNonNested(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) const {
    return NextNonNestedUtf8PtrIndex(utf8_ptr, pos, end_pos, api.NonInlineNextNonNestedUtf8PtrIndex);
  }

  // The inline operations of CScope, as its table gives them (each binds the
  // entry it names).
  static PyObject* UnspecializedName(ScopeObject* s) {  // its own slot when not known yet
    return s->_unspecialized_name != Py_None ? Py_NewRef(s->_unspecialized_name) : s->vtab->UnspecializedName(s);
  }
  PyObject* ParentName(ScopeObject* s) const { return api.ParentScopeName(s->name, nullptr); }  // ParentScopeName
  PyObject* ParentAndLeaf(ScopeObject* s) const { return api.ParentAndLeafScopeNames(s->name); }
  static int IsTopLevelModule(ScopeObject* s) { return IsTopLevelModuleScope(s->name); }
  // FullyScopedNameWithScope; `expr` a str or None.
  PyObject* ExprIn(ScopeObject* s, PyObject* expr, int type_hint = 0) const {
    if (!kit::ExpectType(expr, &PyUnicode_Type)) return nullptr;
    const FlagOption flag{1, {type_hint}};
    return reinterpret_cast<PyObject*>(api.FullyScopedNameWithScope(s, expr, &flag));
  }
};

}  // namespace namefacts
