// The engine's five kind filters: the info-bytes prefix constants each one
// admits, and how a filter is made from them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>
#include <vector>

#include "duderuro/namefacts/namefacts.h"
#include "kit/ref.hpp"

namespace deducer {

using PrefixMember = PyObject** namefacts::Api::*;
using NF = namefacts::Api;

inline constexpr PrefixMember kDefInfoOnlyPrefixes[] = {&NF::kFunctionPrefix, &NF::kMethodPrefix,
                                                        &NF::kUnboundMethodPrefix};
inline constexpr PrefixMember kClassOrDefInfoOnlyPrefixes[] = {&NF::kClassPrefix, &NF::kFunctionPrefix,
                                                               &NF::kMethodPrefix, &NF::kUnboundMethodPrefix};
inline constexpr PrefixMember kFilterForResolveInfoBytesPrefixes[] = {
    &NF::kClassPrefix,
    &NF::kFunctionPrefix,
    &NF::kMethodPrefix,
    &NF::kUnboundMethodPrefix,
    &NF::kImportPrefix,
    &NF::kFromImportPrefix,
    &NF::kSelfPrefix,
    &NF::kModulePrefix,
    &NF::kTypedLiteralPrefix,
    &NF::kTypeHintPrefix,
    &NF::kInferredTypeHintPrefix,
    &NF::kInstancePrefix,
    &NF::kBuiltinClassPrefix,
    &NF::kArgPrefix,
    &NF::kPlainEquivSpec,
    &NF::kExpressionEquivPrefix,
    &NF::kTypeParameterPrefix,
    &NF::kGenericTypeAliasPrefix,
};
inline constexpr PrefixMember kTypeHintOnlyPrefixes[] = {&NF::kTypeHintPrefix};
inline constexpr PrefixMember kGrowingOnlyPrefixes[] = {&NF::kCalledPrefix, &NF::kSetTrailersPrefix};

// CKindFilter(*prefixes) over the values the bound variables hold now; a new
// reference, or null with the error set.
inline PyObject* NewKindFilter(const namefacts::Imports& nf, std::span<const PrefixMember> prefixes) {
  std::vector<PyObject*> values;
  values.reserve(prefixes.size());
  for (PrefixMember member : prefixes) values.push_back(*(nf.api.*member));
  return nf.NewKindFilter(values);
}

}  // namespace deducer
