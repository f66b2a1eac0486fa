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
  kSet, kGet, kSetTypeHint, kNonlocal, kGlobal, kWithinExpr, kImport, kFromImport, kImportAsName, kDecorator,
  kSpecificScope, kSpecificUrl, kBuiltinModule, kTypingModule, kBuiltinClass, kTypedLiteral, kArg, kTypeHint,
  kPlainEquiv, kExpressionEquiv, kMethod, kUnboundMethod, kFunction, kClass, kSelf, kInstance, kModule,
  kInferredTypeHint, kConditional, kCalled, kTypeParameter, kGenericTypeAlias, kDefLineScope, kLogicalIndex,
  kDiscardCallResultStatement, kSetTrailers, kKindCount
};

struct KindConstant {
  const char* prefix_name;
  const char* kind_name;
  char kind;
};

constexpr std::array<KindConstant, kKindCount> kKinds = {{
    {"kSetPrefix", "kSetKind", 'n'},
    {"kGetPrefix", "kGetKind", 'g'},
    {"kSetTypeHintPrefix", "kSetTypeHintKind", 'H'},
    {"kNonlocalPrefix", "kNonlocalKind", 'o'},
    {"kGlobalPrefix", "kGlobalKind", 'G'},
    {"kWithinExprPrefix", "kWithinExprKind", 'h'},
    {"kImportPrefix", "kImportKind", 'p'},
    {"kFromImportPrefix", "kFromImportKind", 'f'},
    {"kImportAsNamePrefix", "kImportAsNameKind", 'A'},
    {"kDecoratorPrefix", "kDecoratorKind", '@'},
    {"kSpecificScopePrefix", "kSpecificScopeKind", 's'},
    {"kSpecificUrlPrefix", "kSpecificUrlKind", 'u'},
    {"kBuiltinModulePrefix", "kBuiltinModuleKind", 'B'},
    {"kTypingModulePrefix", "kTypingModuleKind", 'T'},
    {"kBuiltinClassPrefix", "kBuiltinClassKind", 'b'},
    {"kTypedLiteralPrefix", "kTypedLiteralKind", 't'},
    {"kArgPrefix", "kArgKind", 'a'},
    {"kTypeHintPrefix", "kTypeHintKind", 'y'},
    {"kPlainEquivSpec", "kPlainEquivKind", '!'},
    {"kExpressionEquivPrefix", "kExpressionEquivKind", 'O'},
    {"kMethodPrefix", "kMethodKind", 'm'},
    {"kUnboundMethodPrefix", "kUnboundMethodKind", 'U'},
    {"kFunctionPrefix", "kFunctionKind", 'd'},
    {"kClassPrefix", "kClassKind", 'c'},
    {"kSelfPrefix", "kSelfKind", 'l'},
    {"kInstancePrefix", "kInstanceKind", 'i'},
    {"kModulePrefix", "kModuleKind", 'M'},
    {"kInferredTypeHintPrefix", "kInferredTypeHintKind", 'Y'},
    {"kConditionalPrefix", "kConditionalKind", 'I'},
    {"kCalledPrefix", "kCalledKind", 'C'},
    {"kTypeParameterPrefix", "kTypeParameterKind", 'P'},
    {"kGenericTypeAliasPrefix", "kGenericTypeAliasKind", 'E'},
    {"kDefLineScopePrefix", "kDefLineScopeKind", 'D'},
    {"kLogicalIndexPrefix", "kLogicalIndexKind", 'L'},
    {"kDiscardCallResultStatementPrefix", "kDiscardCallResultStatementKind", 'X'},
    {"kSetTrailersPrefix", "kSetTrailersKind", 'N'},
}};

// The published variables.
std::array<PyObject*, kKindCount> gKindPrefix{};
std::array<signed char, kKindCount> gKindChar{};

enum ObjectIndex : int {
  kClassInstanceSuffix, kSpecificScopePrefixStr, kSpecificUrlPrefixStr, kIterationSubscript, kTypingModuleSymbol,
  kTypingModuleSymbolDot, kTypingModuleSymbolDotAny, kTypingModuleSymbolStr, kTypingModuleSymbolDotAnyStr,
  kTypingModuleSymbolDotStr, kSelfTypeVarName, kScopeIndexSep, kModuleScopeName, kWildcardScope, kDefLineScopeName,
  kDotLineScopeName, kObjectCount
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

void FillVariables(Api& api) {
  auto kind = [&api](PyObject**& prefix, signed char*& ch, KindIndex k) {
    prefix = &gKindPrefix[k];
    ch = &gKindChar[k];
  };
  kind(api.kSetPrefix, api.kSetKind, kSet);
  kind(api.kGetPrefix, api.kGetKind, kGet);
  kind(api.kSetTypeHintPrefix, api.kSetTypeHintKind, kSetTypeHint);
  kind(api.kNonlocalPrefix, api.kNonlocalKind, kNonlocal);
  kind(api.kGlobalPrefix, api.kGlobalKind, kGlobal);
  kind(api.kWithinExprPrefix, api.kWithinExprKind, kWithinExpr);
  kind(api.kImportPrefix, api.kImportKind, kImport);
  kind(api.kFromImportPrefix, api.kFromImportKind, kFromImport);
  kind(api.kImportAsNamePrefix, api.kImportAsNameKind, kImportAsName);
  kind(api.kDecoratorPrefix, api.kDecoratorKind, kDecorator);
  kind(api.kSpecificScopePrefix, api.kSpecificScopeKind, kSpecificScope);
  kind(api.kSpecificUrlPrefix, api.kSpecificUrlKind, kSpecificUrl);
  kind(api.kBuiltinModulePrefix, api.kBuiltinModuleKind, kBuiltinModule);
  kind(api.kTypingModulePrefix, api.kTypingModuleKind, kTypingModule);
  kind(api.kBuiltinClassPrefix, api.kBuiltinClassKind, kBuiltinClass);
  kind(api.kTypedLiteralPrefix, api.kTypedLiteralKind, kTypedLiteral);
  kind(api.kArgPrefix, api.kArgKind, kArg);
  kind(api.kTypeHintPrefix, api.kTypeHintKind, kTypeHint);
  kind(api.kPlainEquivSpec, api.kPlainEquivKind, kPlainEquiv);
  kind(api.kExpressionEquivPrefix, api.kExpressionEquivKind, kExpressionEquiv);
  kind(api.kMethodPrefix, api.kMethodKind, kMethod);
  kind(api.kUnboundMethodPrefix, api.kUnboundMethodKind, kUnboundMethod);
  kind(api.kFunctionPrefix, api.kFunctionKind, kFunction);
  kind(api.kClassPrefix, api.kClassKind, kClass);
  kind(api.kSelfPrefix, api.kSelfKind, kSelf);
  kind(api.kInstancePrefix, api.kInstanceKind, kInstance);
  kind(api.kModulePrefix, api.kModuleKind, kModule);
  kind(api.kInferredTypeHintPrefix, api.kInferredTypeHintKind, kInferredTypeHint);
  kind(api.kConditionalPrefix, api.kConditionalKind, kConditional);
  kind(api.kCalledPrefix, api.kCalledKind, kCalled);
  kind(api.kTypeParameterPrefix, api.kTypeParameterKind, kTypeParameter);
  kind(api.kGenericTypeAliasPrefix, api.kGenericTypeAliasKind, kGenericTypeAlias);
  kind(api.kDefLineScopePrefix, api.kDefLineScopeKind, kDefLineScope);
  kind(api.kLogicalIndexPrefix, api.kLogicalIndexKind, kLogicalIndex);
  kind(api.kDiscardCallResultStatementPrefix, api.kDiscardCallResultStatementKind, kDiscardCallResultStatement);
  kind(api.kSetTrailersPrefix, api.kSetTrailersKind, kSetTrailers);
  api.kClassInstanceSuffix = &gObjects[kClassInstanceSuffix];
  api.kSpecificScopePrefixStr = &gObjects[kSpecificScopePrefixStr];
  api.kSpecificUrlPrefixStr = &gObjects[kSpecificUrlPrefixStr];
  api.kIterationSubscript = &gObjects[kIterationSubscript];
  api.kTypingModuleSymbol = &gObjects[kTypingModuleSymbol];
  api.kTypingModuleSymbolDot = &gObjects[kTypingModuleSymbolDot];
  api.kTypingModuleSymbolDotAny = &gObjects[kTypingModuleSymbolDotAny];
  api.kTypingModuleSymbolStr = &gObjects[kTypingModuleSymbolStr];
  api.kTypingModuleSymbolDotAnyStr = &gObjects[kTypingModuleSymbolDotAnyStr];
  api.kTypingModuleSymbolDotStr = &gObjects[kTypingModuleSymbolDotStr];
  api.kSelfTypeVarName = &gObjects[kSelfTypeVarName];
  api.kUnknownLogicalIndex = &gUnknownLogicalIndex;
  api.kPrefixLen = &gPrefixLen;
  api.kScopeIndexSep = &gObjects[kScopeIndexSep];
  api.kModuleScopeName = &gObjects[kModuleScopeName];
  api.kWildcardScope = &gObjects[kWildcardScope];
  api.kDefLineScopeName = &gObjects[kDefLineScopeName];
  api.kDotLineScopeName = &gObjects[kDotLineScopeName];
  api.scopenameops = &gScopeNameOps;
  api.builtintypenames = &gBuiltinTypeNames;
}

}  // namespace namefacts
