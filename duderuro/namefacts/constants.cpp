// The module's constants: the info-bytes kind prefixes and kinds, the
// scope-name constants and the typing-module symbols, kept in the variables
// the native table publishes by address and in the module's namespace.
#include <array>
#include <string>

#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

// The kinds, in the order of the native table.
enum KindIndex : int {
  kSet,
  kGet,
  kSetTypeHint,
  kNonlocal,
  kGlobal,
  kWithinExpr,
  kImport,
  kFromImport,
  kImportAsName,
  kDecorator,
  kSpecificScope,
  kSpecificUrl,
  kBuiltinModule,
  kTypingModule,
  kBuiltinClass,
  kTypedLiteral,
  kArg,
  kTypeHint,
  kPlainEquiv,
  kExpressionEquiv,
  kMethod,
  kUnboundMethod,
  kFunction,
  kClass,
  kSelf,
  kInstance,
  kModule,
  kInferredTypeHint,
  kConditional,
  kCalled,
  kTypeParameter,
  kGenericTypeAlias,
  kDefLineScope,
  kLogicalIndex,
  kDiscardCallResultStatement,
  kSetTrailers,
  kKindCount
};

struct KindConstant {
  const char* prefix_name;
  const char* kind_name;
  char kind;
  PyObject** Api::*prefix_member;  // where the native table points
  signed char* Api::*kind_member;
};

constexpr std::array<KindConstant, kKindCount> kKinds = {{
    {"kSetPrefix", "kSetKind", 'n', &Api::kSetPrefix, &Api::kSetKind},
    {"kGetPrefix", "kGetKind", 'g', &Api::kGetPrefix, &Api::kGetKind},
    {"kSetTypeHintPrefix", "kSetTypeHintKind", 'H', &Api::kSetTypeHintPrefix, &Api::kSetTypeHintKind},
    {"kNonlocalPrefix", "kNonlocalKind", 'o', &Api::kNonlocalPrefix, &Api::kNonlocalKind},
    {"kGlobalPrefix", "kGlobalKind", 'G', &Api::kGlobalPrefix, &Api::kGlobalKind},
    {"kWithinExprPrefix", "kWithinExprKind", 'h', &Api::kWithinExprPrefix, &Api::kWithinExprKind},
    {"kImportPrefix", "kImportKind", 'p', &Api::kImportPrefix, &Api::kImportKind},
    {"kFromImportPrefix", "kFromImportKind", 'f', &Api::kFromImportPrefix, &Api::kFromImportKind},
    {"kImportAsNamePrefix", "kImportAsNameKind", 'A', &Api::kImportAsNamePrefix, &Api::kImportAsNameKind},
    {"kDecoratorPrefix", "kDecoratorKind", '@', &Api::kDecoratorPrefix, &Api::kDecoratorKind},
    {"kSpecificScopePrefix", "kSpecificScopeKind", 's', &Api::kSpecificScopePrefix, &Api::kSpecificScopeKind},
    {"kSpecificUrlPrefix", "kSpecificUrlKind", 'u', &Api::kSpecificUrlPrefix, &Api::kSpecificUrlKind},
    {"kBuiltinModulePrefix", "kBuiltinModuleKind", 'B', &Api::kBuiltinModulePrefix, &Api::kBuiltinModuleKind},
    {"kTypingModulePrefix", "kTypingModuleKind", 'T', &Api::kTypingModulePrefix, &Api::kTypingModuleKind},
    {"kBuiltinClassPrefix", "kBuiltinClassKind", 'b', &Api::kBuiltinClassPrefix, &Api::kBuiltinClassKind},
    {"kTypedLiteralPrefix", "kTypedLiteralKind", 't', &Api::kTypedLiteralPrefix, &Api::kTypedLiteralKind},
    {"kArgPrefix", "kArgKind", 'a', &Api::kArgPrefix, &Api::kArgKind},
    {"kTypeHintPrefix", "kTypeHintKind", 'y', &Api::kTypeHintPrefix, &Api::kTypeHintKind},
    {"kPlainEquivSpec", "kPlainEquivKind", '!', &Api::kPlainEquivSpec, &Api::kPlainEquivKind},
    {"kExpressionEquivPrefix", "kExpressionEquivKind", 'O', &Api::kExpressionEquivPrefix, &Api::kExpressionEquivKind},
    {"kMethodPrefix", "kMethodKind", 'm', &Api::kMethodPrefix, &Api::kMethodKind},
    {"kUnboundMethodPrefix", "kUnboundMethodKind", 'U', &Api::kUnboundMethodPrefix, &Api::kUnboundMethodKind},
    {"kFunctionPrefix", "kFunctionKind", 'd', &Api::kFunctionPrefix, &Api::kFunctionKind},
    {"kClassPrefix", "kClassKind", 'c', &Api::kClassPrefix, &Api::kClassKind},
    {"kSelfPrefix", "kSelfKind", 'l', &Api::kSelfPrefix, &Api::kSelfKind},
    {"kInstancePrefix", "kInstanceKind", 'i', &Api::kInstancePrefix, &Api::kInstanceKind},
    {"kModulePrefix", "kModuleKind", 'M', &Api::kModulePrefix, &Api::kModuleKind},
    {"kInferredTypeHintPrefix", "kInferredTypeHintKind", 'Y', &Api::kInferredTypeHintPrefix,
     &Api::kInferredTypeHintKind},
    {"kConditionalPrefix", "kConditionalKind", 'I', &Api::kConditionalPrefix, &Api::kConditionalKind},
    {"kCalledPrefix", "kCalledKind", 'C', &Api::kCalledPrefix, &Api::kCalledKind},
    {"kTypeParameterPrefix", "kTypeParameterKind", 'P', &Api::kTypeParameterPrefix, &Api::kTypeParameterKind},
    {"kGenericTypeAliasPrefix", "kGenericTypeAliasKind", 'E', &Api::kGenericTypeAliasPrefix,
     &Api::kGenericTypeAliasKind},
    {"kDefLineScopePrefix", "kDefLineScopeKind", 'D', &Api::kDefLineScopePrefix, &Api::kDefLineScopeKind},
    {"kLogicalIndexPrefix", "kLogicalIndexKind", 'L', &Api::kLogicalIndexPrefix, &Api::kLogicalIndexKind},
    {"kDiscardCallResultStatementPrefix", "kDiscardCallResultStatementKind", 'X',
     &Api::kDiscardCallResultStatementPrefix, &Api::kDiscardCallResultStatementKind},
    {"kSetTrailersPrefix", "kSetTrailersKind", 'N', &Api::kSetTrailersPrefix, &Api::kSetTrailersKind},
}};

// The published variables.
std::array<PyObject*, kKindCount> gKindPrefix{};
std::array<signed char, kKindCount> gKindChar{};

enum ObjectIndex : int {
  kClassInstanceSuffix,
  kSpecificScopePrefixStr,
  kSpecificUrlPrefixStr,
  kIterationSubscript,
  kTypingModuleSymbol,
  kTypingModuleSymbolDot,
  kTypingModuleSymbolDotAny,
  kTypingModuleSymbolStr,
  kTypingModuleSymbolDotAnyStr,
  kTypingModuleSymbolDotStr,
  kSelfTypeVarName,
  kScopeIndexSep,
  kModuleScopeName,
  kWildcardScope,
  kDefLineScopeName,
  kDotLineScopeName,
  kObjectCount
};

std::array<PyObject*, kObjectCount> gObjects{};
Py_ssize_t gUnknownLogicalIndex = -10;
Py_ssize_t gPrefixLen = 2;

// The object constants after the kinds, in table order: name, value, bytes
// (else str). The two Str forms of the scope and URL prefixes are placed
// right after their kinds in the table.
struct ObjectConstant {
  ObjectIndex index;
  const char* name;
  const char* value;
  bool bytes;
};

constexpr ObjectConstant kObjectConstants[] = {
    {kClassInstanceSuffix, "kClassInstanceSuffix", ":", true},
    {kSpecificScopePrefixStr, "kSpecificScopePrefixStr", ":s", false},
    {kSpecificUrlPrefixStr, "kSpecificUrlPrefixStr", ":u", false},
    {kIterationSubscript, "kIterationSubscript", "[]", true},
    {kTypingModuleSymbol, "kTypingModuleSymbol", "()", true},
    {kTypingModuleSymbolDot, "kTypingModuleSymbolDot", "().", true},
    {kTypingModuleSymbolDotAny, "kTypingModuleSymbolDotAny", "().Any", true},
    {kTypingModuleSymbolStr, "kTypingModuleSymbolStr", "()", false},
    {kTypingModuleSymbolDotAnyStr, "kTypingModuleSymbolDotAnyStr", "().Any", false},
    {kTypingModuleSymbolDotStr, "kTypingModuleSymbolDotStr", "().", false},
    {kSelfTypeVarName, "kSelfTypeVarName", ":l", false},
    {kScopeIndexSep, "kScopeIndexSep", "|", false},
    {kModuleScopeName, "kModuleScopeName", "", false},
    {kWildcardScope, "kWildcardScope", "*", false},
    {kDefLineScopeName, "kDefLineScopeName", "<def>", false},
    {kDotLineScopeName, "_kDotLineScopeName", ".<def>", false},
};

// Constants of the namespace only.
constexpr ObjectConstant kModuleOnly[] = {
    {kObjectCount, "kArgPrefixStr", ":a", false},
    {kObjectCount, "kIterationSubscriptStr", "[]", false},
    {kObjectCount, "kPackageDirScope", "<dir>", false},
    {kObjectCount, "kAugAssignPrefix", ":W", true},
    {kObjectCount, "kClassInstanceSuffixAsStr", ":", false},
    {kObjectCount, "kScopeNameSep", ".", false},
};
constexpr char kAugAssignKind = 'W';

PyObject* MakeValue(const ObjectConstant& c) {
  return c.bytes ? PyBytes_FromString(c.value) : PyUnicode_InternFromString(c.value);
}

PyObject* Prefix(char kind) {
  const char prefix[] = {':', kind};
  return PyBytes_FromStringAndSize(prefix, 2);
}

bool Put(PyObject* dict, const char* name, PyObject* value) {
  return value && PyDict_SetItemString(dict, name, value) == 0;
}

bool PutNew(PyObject* dict, const char* name, PyObject* new_ref) {
  Ref value = Ref::steal(new_ref);
  return Put(dict, name, value.get());
}

}  // namespace

void SetVariablesToNone() {
  for (PyObject*& p : gKindPrefix) kit::Assign(p, Py_NewRef(Py_None));
  for (PyObject*& p : gObjects) kit::Assign(p, Py_NewRef(Py_None));
  kit::Assign(gScopeNameOps, Py_NewRef(Py_None));
  kit::Assign(gBuiltinTypeNames, Py_NewRef(Py_None));
}

bool SetConstants(PyObject* m) {
  Ref update = Ref::steal(PyDict_New());
  if (!update) return false;
  for (int k = 0; k < kKindCount; ++k) {
    const KindConstant& c = kKinds[k];
    kit::Assign(gKindPrefix[k], Prefix(c.kind));
    gKindChar[k] = static_cast<signed char>(c.kind);
    if (!Put(update.get(), c.prefix_name, gKindPrefix[k]) ||
        !PutNew(update.get(), c.kind_name, PyLong_FromLong(c.kind)))
      return false;
  }
  for (const ObjectConstant& c : kObjectConstants) {
    kit::Assign(gObjects[c.index], MakeValue(c));
    if (!Put(update.get(), c.name, gObjects[c.index])) return false;
  }
  if (!PutNew(update.get(), "kUnknownLogicalIndex", PyLong_FromSsize_t(gUnknownLogicalIndex)) ||
      !PutNew(update.get(), "kPrefixLen", PyLong_FromSsize_t(gPrefixLen)))
    return false;
  for (const ObjectConstant& c : kModuleOnly) {
    if (!PutNew(update.get(), c.name, MakeValue(c))) return false;
  }
  if (!PutNew(update.get(), "kAugAssignKind", PyLong_FromLong(kAugAssignKind))) return false;
  return PyDict_Update(PyModule_GetDict(m), update.get()) == 0;
}

namespace {

// Where the other published variables are kept, in table order.
struct ObjectMember {
  PyObject** Api::*member;
  ObjectIndex index;
};
constexpr ObjectMember kObjectMembers[] = {
    {&Api::kClassInstanceSuffix, kClassInstanceSuffix},
    {&Api::kSpecificScopePrefixStr, kSpecificScopePrefixStr},
    {&Api::kSpecificUrlPrefixStr, kSpecificUrlPrefixStr},
    {&Api::kIterationSubscript, kIterationSubscript},
    {&Api::kTypingModuleSymbol, kTypingModuleSymbol},
    {&Api::kTypingModuleSymbolDot, kTypingModuleSymbolDot},
    {&Api::kTypingModuleSymbolDotAny, kTypingModuleSymbolDotAny},
    {&Api::kTypingModuleSymbolStr, kTypingModuleSymbolStr},
    {&Api::kTypingModuleSymbolDotAnyStr, kTypingModuleSymbolDotAnyStr},
    {&Api::kTypingModuleSymbolDotStr, kTypingModuleSymbolDotStr},
    {&Api::kSelfTypeVarName, kSelfTypeVarName},
    {&Api::kScopeIndexSep, kScopeIndexSep},
    {&Api::kModuleScopeName, kModuleScopeName},
    {&Api::kWildcardScope, kWildcardScope},
    {&Api::kDefLineScopeName, kDefLineScopeName},
    {&Api::kDotLineScopeName, kDotLineScopeName},
};

}  // namespace

void FillVariables(Api& api) {
  for (int k = 0; k < kKindCount; ++k) {
    api.*kKinds[k].prefix_member = &gKindPrefix[k];
    api.*kKinds[k].kind_member = &gKindChar[k];
  }
  for (const ObjectMember& m : kObjectMembers) api.*m.member = &gObjects[m.index];
  api.kUnknownLogicalIndex = &gUnknownLogicalIndex;
  api.kPrefixLen = &gPrefixLen;
  api.scopenameops = &gScopeNameOps;
  api.builtintypenames = &gBuiltinTypeNames;
}

}  // namespace namefacts
