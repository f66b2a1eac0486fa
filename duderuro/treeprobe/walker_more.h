// The CNodeWalker operations of def, lambda, global, nonlocal and with-item
// lines, except clauses, named expressions, match and case headers with their
// patterns, type parameters and type aliases, and what their sources share.
#pragma once

#include <Python.h>

#include "duderuro/treeprobe/nodereaders.h"
#include "duderuro/treeprobe/walker_parts.h"

namespace treeprobe::walker {

// Raises the SyntaxError that the module's CreateSyntaxError (looked up by
// name at each call) makes for `context` of the line being walked: null.
PyObject* RaiseLineSyntaxError(PyObject* logical, const char* message, PyObject* context);

// Visits `node` when it is not None.
inline PyObject* VisitOptional(W* w, PyObject* node) {
  return node == Py_None ? kit::NewNone() : w->vtab->VisitNode(w, node);
}

// A node's token text, read in place for nodes and as the attribute otherwise.
PyObject* TextOf(PyObject* node);

// walker_defs.cpp
PyObject* VisitWithItem(W* w, PyObject* node);
PyObject* VisitFuncdef(W* w, PyObject* node);
PyObject* VisitLambdaExpr(W* w, PyObject* node);
PyObject* ProcessLambdaDefiningArgList(W* w, PyObject* arg_list);
PyObject* VisitGlobalStmt(W* w, PyObject* node);
PyObject* VisitNonlocalStmt(W* w, PyObject* node);
PyObject* VisitParameters(W* w, PyObject* node);
PyObject* ProcessDefiningArgList(W* w, PyObject* arg_list);

// walker_except.cpp
PyObject* VisitExceptClause(W* w, PyObject* node);

// walker_match.cpp
PyObject* VisitNamedExpr(W* w, PyObject* node);
PyObject* VisitCaseStmt(W* w, PyObject* node);
PyObject* VisitMatchStmt(W* w, PyObject* node);
PyObject* VisitPatternNode(W* w, PyObject* node);
PyObject* VisitTypeParameter(W* w, PyObject* node);
PyObject* VisitTypeAliasStmt(W* w, PyObject* node);

}  // namespace treeprobe::walker
