// The casts and tests of records, terms, scopes and tree nodes that the
// hint, call, equivalence and operator steps share, and short names for the
// typing support's and the call matching's typed calls.
#pragma once

#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine::casts {

using HR = hintreason::Imports;
using HT = hintreason::TypingGenericSupportVTable;
using AR = applyreason::Imports;
using AT = applyreason::CallableSupportVTable;

inline const namefacts::Api& NF() { return gNamefacts.api; }

inline Term* AsTerm(PyObject* o) { return reinterpret_cast<Term*>(o); }
inline namefacts::ScopeObject* AsScope(PyObject* o) { return reinterpret_cast<namefacts::ScopeObject*>(o); }
inline treeprobe::Node* AsNode(PyObject* o) { return reinterpret_cast<treeprobe::Node*>(o); }

// A CFullyScopedName (subclasses too), else kit::ExpectType's TypeError
// (AsSingle and IsSingle come with the engine's header).
inline bool IsTerm(PyObject* o) {
  return kit::ExpectType(o, gNamefacts.fullyScopedName.type, false, kit::Match::Subclass);
}

}  // namespace deducer::engine::casts
