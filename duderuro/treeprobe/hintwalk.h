// What the sources of CDispatchWalker and CTypeHintWalker share: the base
// walk, the line-record reader, and the operations each file gives the
// type-hint walker's table.
#pragma once

#include <Python.h>

#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe::hints {

using D = DispatchWalkerObject;
using H = TypeHintWalkerObject;

inline D* Base(H* h) { return reinterpret_cast<D*>(h); }

// The token type of a comment.
constexpr int kCommentType = 202;

// A getter of a node's table, with None refused as the runtime refuses it.
template <class VT, class G>
PyObject* Get(PyObject* node, const char* name, G VT::*getter) {
  if (node == Py_None) {
    kit::NoneHasNo(name);
    return nullptr;
  }
  Node* n = AsNode(node);
  return (static_cast<const VT*>(n->vtab)->*getter)(n);
}

// --- dispatchwalker.cpp --------------------------------------------------------------------

PyObject* DispatchWalk(D* self, PyObject* node, PyObject* logical, int first_in_def);
PyObject* DispatchVisitNode(D* self, PyObject* node);
// For the caught RuntimeError of a walk: prints "RuntimeError raised in
// CNodeWalker.Walk: <repr>" and clears it; false when printing fails.
bool PrintWalkRuntimeError();

// The Python face's argument checks: a CStmtSpan (or a subclass) or None.
template <std::size_t I>
struct SpanArg {
  static bool Check(PyObject* const* vals, const kit::CallSignature& sig) {
    PyObject* v = vals[I];
    return !v || kit::ArgType(v, gStmtspan.stmtSpan.type, sig.names[I].c_str(), true, kit::Match::Subclass);
  }
};
template <std::size_t I>
using NodeAt = kit::ArgClass<I, &gNodeType, kit::Match::Subclass>;

// Walk(node, logical, first_in_def), first_in_def by its truth; CTypeHintWalker
// gives its own implementation.
struct WalkOp : kit::Op<"Walk", &DispatchWalkerVTable::Walk, DispatchWalk, "node", "logical", "first_in_def">,
                kit::FlagArgs<2>,
                kit::ArgClasses<NodeAt<0>, SpanArg<1>> {};

// --- The parts of a line record ------------------------------------------------------------

// fToks, fTokTypes and fPositions as tuples or lists, and fTokenCount: read
// in place from a CStmtSpan, through the attributes from anything else.
struct Line {
  Ref toks, types, positions;
  Py_ssize_t count = 0;
  PyObject* Tok(Py_ssize_t i) const { return PySequence_Fast_GET_ITEM(toks.get(), i); }
  PyObject* Type(Py_ssize_t i) const { return PySequence_Fast_GET_ITEM(types.get(), i); }
  PyObject* Position(Py_ssize_t i) const { return PySequence_Fast_GET_ITEM(positions.get(), i); }
  Py_ssize_t Size(const Ref& seq) const { return PySequence_Fast_GET_SIZE(seq.get()); }
};
bool ReadLine(PyObject* logical, Line& out);

// The parser to parse hints with, checked.
ParserImplObject* HintParser(H* self);
// Hands a hint tree back to the hint parser, keeping an error in flight.
bool DiscardHint(H* self, PyObject* node);
// The general node walker's Walk(node, _fLogical).
PyObject* WalkWithGeneral(H* self, PyObject* node);

// --- hintwalker.cpp ------------------------------------------------------------------------

PyObject* HintWalk(D* self, PyObject* node, PyObject* logical, int first_in_def);
PyObject* AddSymInfo(H* self, PyObject* name, PyObject* istr, int is_arg);
PyObject* GetHintInfoStr(H* self, PyObject* node);
PyObject* VisitExprStmt(H* self, PyObject* node);
PyObject* VisitForStmt(H* self, PyObject* node);
PyObject* VisitWithStmt(H* self, PyObject* node);
PyObject* ProcessTarget(H* self, PyObject* node, PyObject* target);
PyObject* ProcessNameAndHintNodes(H* self, PyObject* name_node, PyObject* hint_node, int is_arg);

// --- hintcomments.cpp ----------------------------------------------------------------------

// _FindEndingTypeComment of a node taken apart: false with the error set;
// `hint` None when the node ends in no type comment.
bool EndingTypeComment(H* self, PyObject* node, Ref& hint, Py_ssize_t& tok_i);

PyObject* FindEndingTypeComment(H* self, PyObject* node);
PyObject* GetHintFromComment(H* self, PyObject* comment);
int GetRowRange(H* self, PyObject* node, Py_ssize_t* first, Py_ssize_t* after);
int IsDottedName(H* self, PyObject* text);
PyObject* FindComment(H* self, Py_ssize_t row, PyObject* logical);
PyObject* ParseHint(H* self, PyObject* hint, Py_ssize_t tok_i, int call_general_node_walker);
PyObject* RaiseHintSyntaxError(H* self, Py_ssize_t tok_i, Py_ssize_t utf8_offset_in_hint);

// --- hintfuncdefs.cpp ----------------------------------------------------------------------

PyObject* VisitFuncdefStmt(H* self, PyObject* node);
PyObject* RewriteFuncdefCommentHint(H* self, PyObject* hint);
PyObject* ProcessFuncdefComment(H* self, PyObject* hint, Py_ssize_t tok_i, PyObject* funcdef_logical, int is_arg);
PyObject* ProcessArgSpecificComment(H* self, PyObject* arg);
PyObject* ParseFuncdefCommentHint(H* self, PyObject* hint, Py_ssize_t tok_i);

}  // namespace treeprobe::hints
