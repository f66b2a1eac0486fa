// The pattern nodes of case clauses: CPatternNode and its subclasses, which
// only mark the kind of a node.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {}  // namespace

using PatternOps = NodeOps<>;

// Run this before the four makers below: each reads gPatternType as its base at the moment of its
// call and extends gPatternVTable. This is the call that is given &gPatternType. NodeOps<> is
// empty here as in the other makers, so no pattern class adds an operation of its own.
bool MakePatternClass(PyObject* m) {
  return MakeNode<PatternOps, &gPatternVTable>(m, {.name = "duderuro.treeprobe.CPatternNode", .base = gNodeType},
                                               gNodeVTable, &gPatternType);
}

using SequencePatternOps = NodeOps<>;

// Leaves .final unset, as the mapping pattern does, while the two class patterns below set it.
bool MakeSequencePatternClass(PyObject* m) {
  return MakeNode<SequencePatternOps, &gSequencePatternVTable>(
      m, {.name = "duderuro.treeprobe.CSequencePatternNode", .base = gPatternType}, gPatternVTable,
      &gSequencePatternType);
}

using MappingPatternOps = NodeOps<>;

bool MakeMappingPatternClass(PyObject* m) {
  return MakeNode<MappingPatternOps, &gMappingPatternVTable>(
      m, {.name = "duderuro.treeprobe.CMappingPatternNode", .base = gPatternType}, gPatternVTable,
      &gMappingPatternType);
}

using ClassArgumentPatternOps = NodeOps<>;

// The parent is gPatternType rather than gNodeType, so a type check against gPatternType accepts
// these nodes too.
bool MakeClassArgumentPatternClass(PyObject* m) {
  return MakeNode<ClassArgumentPatternOps, &gClassArgumentPatternVTable>(
      m, {.name = "duderuro.treeprobe.CClassArgumentPatternNode", .base = gPatternType, .final = true}, gPatternVTable,
      &gClassArgumentPatternType);
}

using ClassPatternOps = NodeOps<>;

bool MakeClassPatternClass(PyObject* m) {
  return MakeNode<ClassPatternOps, &gClassPatternVTable>(
      m, {.name = "duderuro.treeprobe.CClassPatternNode", .base = gPatternType, .final = true}, gPatternVTable,
      &gClassPatternType);
}

}  // namespace treeprobe
