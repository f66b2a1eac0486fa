// The tree walkers of duderuro.treeprobe: CNodeWalker, CDispatchWalker and
// CTypeHintWalker (on CDispatchWalker). They hold their constructor values
// and a walk appends nothing yet; a walker refuses to walk a second line
// while it walks one.
#pragma once

#include <Python.h>

#include "kit/kit.hpp"

namespace treeprobe {

struct NodeWalkerObject;

struct NodeWalkerVTable {
  // Walk(node, logical): None, or null with the error set.
  PyObject* (*Walk)(NodeWalkerObject* self, PyObject* node, PyObject* logical);
};

struct NodeWalkerObject {
  static constexpr const char* kTypeName = "CNodeWalker";
  PyObject_HEAD
  const NodeWalkerVTable* vtab;
  PyObject* _fLogical;        // the line being walked, else None
  PyObject* _fVersionTriple;  // as constructed
};

struct DispatchWalkerObject;

struct DispatchWalkerVTable {
  // Walk(node, logical, first_in_def).
  PyObject* (*Walk)(DispatchWalkerObject* self, PyObject* node, PyObject* logical, int first_in_def);
};

struct DispatchWalkerObject {
  static constexpr const char* kTypeName = "CDispatchWalker";
  PyObject_HEAD
  const DispatchWalkerVTable* vtab;
  PyObject* _fDispatchDict;
  PyObject* _fLogical;
};

struct TypeHintWalkerObject {
  static constexpr const char* kTypeName = "CTypeHintWalker";
  PyObject_HEAD
  const DispatchWalkerVTable* vtab;
  PyObject* _fDispatchDict;
  PyObject* _fLogical;
  PyObject* _fVersionTriple;
  PyObject* _fGrammarFile;
  PyObject* _fGeneralNodeWalker;  // the CNodeWalker it hands type hints to
};

}  // namespace treeprobe
