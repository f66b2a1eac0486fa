// The pattern nodes of case clauses: CPatternNode and its subclasses, which
// only mark the kind of a node.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {}  // namespace

bool MakePatternClass(PyObject* m) {
  kit::Inherit(gPatternVTable, gNodeVTable);
  return MakeNode<&gPatternVTable>(m, {.name = "duderuro.treeprobe.CPatternNode", .base = gNodeType}, &gPatternType);
}

bool MakeSequencePatternClass(PyObject* m) {
  kit::Inherit(gSequencePatternVTable, gPatternVTable);
  return MakeNode<&gSequencePatternVTable>(m, {.name = "duderuro.treeprobe.CSequencePatternNode", .base = gPatternType},
                                           &gSequencePatternType);
}

bool MakeMappingPatternClass(PyObject* m) {
  kit::Inherit(gMappingPatternVTable, gPatternVTable);
  return MakeNode<&gMappingPatternVTable>(m, {.name = "duderuro.treeprobe.CMappingPatternNode", .base = gPatternType},
                                          &gMappingPatternType);
}

bool MakeClassArgumentPatternClass(PyObject* m) {
  kit::Inherit(gClassArgumentPatternVTable, gPatternVTable);
  return MakeNode<&gClassArgumentPatternVTable>(
      m, {.name = "duderuro.treeprobe.CClassArgumentPatternNode", .base = gPatternType, .final = true},
      &gClassArgumentPatternType);
}

bool MakeClassPatternClass(PyObject* m) {
  kit::Inherit(gClassPatternVTable, gPatternVTable);
  return MakeNode<&gClassPatternVTable>(
      m, {.name = "duderuro.treeprobe.CClassPatternNode", .base = gPatternType, .final = true}, &gClassPatternType);
}

}  // namespace treeprobe
