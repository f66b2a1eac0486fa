// The CNodeWalker operations each walker file gives the table (the walk
// and its frames, imports, assignments, trailers, equivalences, def, lambda,
// global, nonlocal and with-item lines, except clauses, named expressions,
// match and case headers with their patterns, type parameters and type
// aliases) and what their sources share: the constants and packers of
// namefacts they record with, text rendering through the walker's converter,
// and node-argument checks.
#pragma once

#include <Python.h>

#include <string_view>

#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe::walker {

using W = NodeWalkerObject;

// --- namefacts' constants and packers, read at the time of use ----------------------------

inline PyObject* KSet() { return *gNamefacts.api.kSetPrefix; }
inline PyObject* KGet() { return *gNamefacts.api.kGetPrefix; }
inline PyObject* KImport() { return *gNamefacts.api.kImportPrefix; }
inline PyObject* KFromImport() { return *gNamefacts.api.kFromImportPrefix; }
inline PyObject* KImportAsName() { return *gNamefacts.api.kImportAsNamePrefix; }
inline PyObject* KTypedLiteral() { return *gNamefacts.api.kTypedLiteralPrefix; }
inline PyObject* KExpressionEquiv() { return *gNamefacts.api.kExpressionEquivPrefix; }
inline PyObject* KIterationSubscript() { return *gNamefacts.api.kIterationSubscript; }
inline Py_ssize_t KPrefixLen() { return *gNamefacts.api.kPrefixLen; }
inline namefacts::PackedOpsObject* Packed() { return gNamefacts.PackedOps(); }
inline const namefacts::PackedOpsVTable& PackOps() { return *Packed()->vtab; }

// A builtintypenames field; null with AttributeError before namefacts' body ran.
PyObject* TypeName(PyObject* namefacts::BuiltinTypeNamesObject::*field);
// BuildLiteralInfo(type_name, text) (text may be None).
inline PyObject* LiteralInfo(PyObject* type_name, PyObject* text) {
  return type_name ? gNamefacts.api.BuildLiteralInfo(type_name, text) : nullptr;
}
// The typed-literal info of a builtin instance with no text (kListInstanceName,
// kTupleInstanceName, kDictInstanceName as the module constants hold them).
PyObject* InstanceInfo(PyObject* namefacts::BuiltinTypeNamesObject::*field);

inline PyObject* Utf8(PyObject* s) { return Utf8Of(s); }
inline PyObject* Str(PyObject* s) { return textkit::gApi.AsStr(s, nullptr); }

// Bytes concatenation of bytes parts (null parts fail, with their error).
PyObject* Concat(std::initializer_list<PyObject*> parts);
PyObject* Bytes(std::string_view s);

// --- Rendering through _fToText ---------------------------------------------------------

struct TextOptions {
  int dotted_name_only = 0;
  int discard_simple_parens = 1;
  int literal_only = 0;
  int add_parens_if_operator = 0;
};
PyObject* TextFor(W* w, PyObject* node, TextOptions o = {});  // bytes or None
PyObject* AtomPlusTrailers(W* w, PyObject* atom, PyObject* trailers);
// The trailers' text after `prepend` (bytes) when given.
PyObject* TrailerListText(W* w, PyObject* trailers, int dotted_name_only, PyObject* prepend = nullptr);

// --- Argument checks -------------------------------------------------------------------

// TypeError "Node is not a {}: {}" unless o is None or an instance of t.
bool CheckNode(PyObject* o, PyTypeObject* t);

// AttributeError "'NoneType' object has no attribute '<name>'" when o is None.
bool NotNone(PyObject* o, const char* attribute);

// --- The operations each file gives the table --------------------------------------------

// walker_frame.cpp (frame, recording, loads and stores)
PyObject* Walk(W* w, PyObject* node, PyObject* logical);
PyObject* ProcessNamesFound(W* w, PyObject* node);
PyObject* VisitChildren(W* w, PyObject* node);
PyObject* RaiseIfNotInstance(W* w, PyObject* node, PyObject* cls);
PyObject* VisitNode(W* w, PyObject* node);
PyObject* VisitStoreContextNode(W* w, PyObject* node, int within_sub_expr);
PyObject* VisitLoadContextNode(W* w, PyObject* node);
PyObject* VisitCompForNode(W* w, PyObject* node);
PyObject* VisitNameLiteral(W* w, PyObject* node, PyObject* atom_node, PyObject* all_trailers, std::int32_t trailer_i);
PyObject* VisitDottedName(W* w, PyObject* node);
PyObject* ProcessLoadName(W* w, PyObject* name);
// The text of an atom with its first trailers, kept while the trailers are
// visited: `end` trailers are in `text` (bytes), none when it is null.
struct TrailerPrefix {
  kit::Ref text;
  Py_ssize_t end = 0;
};
// VisitNameLiteral, extending the prefix kept (when given) instead of
// rendering the atom and the trailers before the name again.
PyObject* VisitTrailerName(W* w, PyObject* node, PyObject* atom_node, PyObject* all_trailers, std::int32_t trailer_i,
                           TrailerPrefix* prefix);
PyObject* AddNameDefined(W* w, PyObject* name);
PyObject* AddArgNameDefined(W* w, PyObject* name);
PyObject* AddTypeEquiv(W* w, PyObject* name, PyObject* equiv);
PyObject* AddArgInfoBytes(W* w, PyObject* name, PyObject* ibytes);

// walker_imports.cpp
PyObject* VisitImportNames(W* w, PyObject* node);
PyObject* VisitFromImport(W* w, PyObject* node);

// walker_assign.cpp
PyObject* VisitExprStmt(W* w, PyObject* node);
PyObject* VisitAssignment(W* w, PyObject* node);
PyObject* VisitForStmt(W* w, PyObject* node);
PyObject* ProcessTargets(W* w, PyObject* lhs, PyObject* rhs, PyObject* extra_trailer);
PyObject* VisitAugAssign(W* w, PyObject* node);
PyObject* VisitAnnotatedAssign(W* w, PyObject* node);
PyObject* VisitReturn(W* w, PyObject* node);
PyObject* VisitYield(W* w, PyObject* node);
PyObject* VisitPossibleDiscardCallResultStatement(W* w, PyObject* atom, PyObject* all_trailers);

// walker_trailers.cpp
PyObject* VisitPower(W* w, PyObject* node);
PyObject* VisitAtomExpr(W* w, PyObject* node);
PyObject* VisitAtomPlusTrailers(W* w, PyObject* atom_node, PyObject* all_trailers);
PyObject* VisitCall(W* w, PyObject* atom, PyObject* prev_trailers, PyObject* arglist);
PyObject* ProcessFunctionCall(W* w, PyObject* initial_expr, PyObject* trailer_bytes, PyObject* arg_list);
PyObject* ProcessIsInstanceCall(W* w, PyObject* arg_list);
PyObject* VisitSingleDecorator(W* w, PyObject* node);
PyObject* VisitClassdef(W* w, PyObject* node);

// walker_equivs.cpp
PyObject* AppendEquivNode(W* w, PyObject* name_node, PyObject* equiv_node, PyObject* extra_trailer);
PyObject* AppendSubscriptedEquivNode(W* w, PyObject* name_node, PyObject* equiv_node, std::int32_t subscript);
PyObject* AddNodeInfoStr(W* w, PyObject* name_node, PyObject* istr);
PyObject* TypeEquivForNode(W* w, PyObject* node, PyObject* extra_trailer);
PyObject* InfoBytesForStringLiteral(W* w, PyObject* string_literal);
PyObject* TypeEquivForOperatorExpression(W* w, PyObject* op_expr);

// --- Def, lambda, scope, with, except, named-expression, match and type lines -------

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
