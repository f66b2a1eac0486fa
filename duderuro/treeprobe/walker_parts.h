// What the sources of CNodeWalker share: the operations each file gives the
// table, the constants and packers of namefacts they record with, text
// rendering through the walker's converter, and node-argument checks.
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

inline PyObject* Utf8(PyObject* s) { return textkit::gApi.AsUtf8(s, nullptr); }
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
PyObject* TrailerListText(W* w, PyObject* trailers, int dotted_name_only);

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

}  // namespace treeprobe::walker
