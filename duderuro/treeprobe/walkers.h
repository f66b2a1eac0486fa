// The tree walkers of duderuro.treeprobe: CNodeWalker (closed: its operations
// call each other through its table, never through Python overrides),
// CDispatchWalker and CTypeHintWalker (on CDispatchWalker).
//
// Every CNodeWalker operation returns a new reference (None for the visits and
// recorders, bytes or None for the equivalence texts), or null with the error
// set. Node arguments are CNode objects or None, as the callers pass them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "kit/ref.hpp"

namespace treeprobe {

struct NodeWalkerObject;

struct NodeWalkerVTable {
  using Self = NodeWalkerObject;
  using Op1 = PyObject* (*)(Self* self, PyObject* a);
  using Op2 = PyObject* (*)(Self* self, PyObject* a, PyObject* b);
  using Op3 = PyObject* (*)(Self* self, PyObject* a, PyObject* b, PyObject* c);

  // The frame.
  Op2 Walk;                // 0 (node, logical)
  Op1 ProcessNamesFound;   // 1 (node)
  Op1 VisitChildren;       // 2 (node)
  Op2 RaiseIfNotInstance;  // 3 (node, cls)
  Op1 VisitNode;           // 4 (node)
  // Loads and stores.
  PyObject* (*VisitStoreContextNode)(Self* self, PyObject* node, int within_sub_expr);  // 5
  Op1 VisitLoadContextNode;                                                             // 6
  Op1 VisitCompForNode;                                                                 // 7
  PyObject* (*VisitNameLiteral)(Self* self, PyObject* node, PyObject* atom_node, PyObject* all_trailers,
                                std::int32_t trailer_i);  // 8
  Op1 VisitDottedName;                                    // 9
  Op1 ProcessLoadName;                                    // 10 (name: str)
  // Imports.
  Op1 VisitImportNames;  // 11
  Op1 VisitFromImport;   // 12
  Op1 VisitExprStmt;     // 13
  // Definitions and parameters.
  Op1 VisitWithItem;                 // 14
  Op1 VisitFuncdef;                  // 15
  Op1 VisitLambdaExpr;               // 16
  Op1 ProcessLambdaDefiningArgList;  // 17 (arg_list)
  Op1 VisitGlobalStmt;               // 18
  Op1 VisitNonlocalStmt;             // 19
  Op1 VisitParameters;               // 20
  Op1 ProcessDefiningArgList;        // 21 (arg_list)
  // Assignments and simple statements.
  Op1 VisitAssignment;                          // 22
  Op1 VisitForStmt;                             // 23
  Op3 ProcessTargets;                           // 24 (lhs, rhs, extra_trailer)
  Op1 VisitAugAssign;                           // 25
  Op1 VisitAnnotatedAssign;                     // 26
  Op1 VisitReturn;                              // 27
  Op1 VisitYield;                               // 28
  Op2 VisitPossibleDiscardCallResultStatement;  // 29 (atom, all_trailers)
  // Calls, trailers and decorators.
  Op1 VisitPower;             // 30
  Op1 VisitAtomExpr;          // 31
  Op2 VisitAtomPlusTrailers;  // 32 (atom_node, all_trailers)
  Op3 VisitCall;              // 33 (atom, prev_trailers, arglist)
  Op3 ProcessFunctionCall;    // 34 (initial_expr, trailer_bytes, arg_list)
  Op1 VisitSingleDecorator;   // 35
  Op1 ProcessIsInstanceCall;  // 36 (arg_list)
  // Classes and except clauses.
  Op1 VisitClassdef;      // 37
  Op1 VisitExceptClause;  // 38
  // Expression equivalences.
  Op3 AppendEquivNode;  // 39
  PyObject* (*AppendSubscriptedEquivNode)(Self* self, PyObject* name_node, PyObject* equiv_node,
                                          std::int32_t subscript);  // 40
  Op2 AddNodeInfoStr;                                               // 41 (name_node, istr)
  Op2 TypeEquivForNode;                                             // 42 (node, extra_trailer): bytes or None
  Op1 InfoBytesForStringLiteral;                                    // 43: bytes
  Op1 TypeEquivForOperatorExpression;                               // 44: bytes or None
  // Match statements, named expressions and type parameters.
  Op1 VisitNamedExpr;      // 45
  Op1 VisitCaseStmt;       // 46
  Op1 VisitMatchStmt;      // 47
  Op1 VisitPatternNode;    // 48
  Op1 VisitTypeParameter;  // 49
  Op1 VisitTypeAliasStmt;  // 50
  // Recording.
  Op1 AddNameDefined;     // 51 (name)
  Op1 AddArgNameDefined;  // 52 (name)
  Op2 AddTypeEquiv;       // 53 (name, equiv)
  Op2 AddArgInfoBytes;    // 54 (name, ibytes)
};

static_assert(sizeof(NodeWalkerVTable) == 55 * sizeof(void*));

struct NodeWalkerObject {
  static constexpr const char* kTypeName = "CNodeWalker";
  PyObject_HEAD const NodeWalkerVTable* vtab;
  PyObject* _fLogical;             // the line being walked, else None
  std::int32_t _fLoadNameContext;  // 1 load, 0 store
  int _fStoreWithinSubExpr;        // flag
  PyObject* _fLoadedNames;         // dict: name -> ""
  std::int32_t _fVisitCount;
  std::int32_t _fRecurseCount;
  std::int32_t _fMaxVisits;
  std::int32_t _fMaxRecurseCount;
  PyObject* _fToText;                // CNodeToTextConverter
  int _fIncludeExprText;             // flag
  int _fIncludeOperatorExpressions;  // flag
  Py_ssize_t _fMaxOperatorExpressionLength;
  int _fPy3;  // flag
};

struct DispatchWalkerObject;

// CDispatchWalker's table; a derived class's table starts with these two.
struct DispatchWalkerVTable {
  // Walk(node, logical, first_in_def): None, or null with the error set.
  PyObject* (*Walk)(DispatchWalkerObject* self, PyObject* node, PyObject* logical, int first_in_def);
  // _VisitNode(node): None, or null with the error set.
  PyObject* (*VisitNode)(DispatchWalkerObject* self, PyObject* node);
};

struct DispatchWalkerObject {
  static constexpr const char* kTypeName = "CDispatchWalker";
  PyObject_HEAD const DispatchWalkerVTable* vtab;
  PyObject* _fLogical;       // the line being walked, else None
  PyObject* _fDispatchDict;  // dict: exact node class -> False or callable(walker, node)
  std::int32_t _fVisitCount;
  std::int32_t _fRecurseCount;
  std::int32_t _fMaxVisits;
  std::int32_t _fMaxRecurseCount;  // the most nodes _fNodeStack may hold
  PyObject* _fNodeStack;           // list: the node being visited and its ancestors, root first
};

struct TypeHintWalkerObject;

// CTypeHintWalker's table: CDispatchWalker's two operations (Walk replaced),
// then its own. Objects are new references, null with the error set.
struct TypeHintWalkerVTable : DispatchWalkerVTable {
  using Self = TypeHintWalkerObject;
  PyObject* (*VisitFuncdefStmt)(Self* self, PyObject* node);           // 2: None
  PyObject* (*RewriteFuncdefCommentHint)(Self* self, PyObject* hint);  // 3: (token texts, offsets)
  PyObject* (*ProcessFuncdefComment)(Self* self, PyObject* hint, Py_ssize_t tok_i, PyObject* funcdef_logical,
                                     int is_arg);                            // 4: None
  PyObject* (*ProcessArgSpecificComment)(Self* self, PyObject* arg);         // 5: None
  PyObject* (*VisitForStmt)(Self* self, PyObject* node);                     // 6: False
  PyObject* (*VisitWithStmt)(Self* self, PyObject* node);                    // 7: False
  PyObject* (*VisitExprStmt)(Self* self, PyObject* node);                    // 8: False
  PyObject* (*ProcessTarget)(Self* self, PyObject* node, PyObject* target);  // 9: None
  PyObject* (*ProcessNameAndHintNodes)(Self* self, PyObject* name_node, PyObject* hint_node,
                                       int is_arg);                // 10: None
  PyObject* (*FindEndingTypeComment)(Self* self, PyObject* node);  // 11: (hint or None, token index)
  PyObject* (*GetHintFromComment)(Self* self, PyObject* comment);  // 12: str or None
  // 13: the rows a node covers, first and one past the last; 0, or -1 with the error set.
  int (*GetRowRange)(Self* self, PyObject* node, Py_ssize_t* first, Py_ssize_t* after);
  int (*IsDottedName)(Self* self, PyObject* text);                                  // 14: 1 or 0, -2 with the error set
  PyObject* (*FindComment)(Self* self, Py_ssize_t row, PyObject* logical);          // 15: (text or None, index or -1)
  PyObject* (*GetHintInfoStr)(Self* self, PyObject* node);                          // 16: bytes or None
  PyObject* (*AddSymInfo)(Self* self, PyObject* name, PyObject* istr, int is_arg);  // 17: None
  PyObject* (*ParseHint)(Self* self, PyObject* hint, Py_ssize_t tok_i,
                         int call_general_node_walker);  // 18: a tree or None
  PyObject* (*RaiseHintSyntaxError)(Self* self, Py_ssize_t tok_i, Py_ssize_t utf8_offset_in_hint);  // 19: null
  PyObject* (*ParseFuncdefCommentHint)(Self* self, PyObject* hint, Py_ssize_t tok_i);  // 20: a tree or None
};

static_assert(sizeof(TypeHintWalkerVTable) == 21 * sizeof(void*));

// CDispatchWalker's fields, then its own.
struct TypeHintWalkerObject {
  static constexpr const char* kTypeName = "CTypeHintWalker";
  PyObject_HEAD const TypeHintWalkerVTable* vtab;
  PyObject* _fLogical;
  PyObject* _fDispatchDict;
  std::int32_t _fVisitCount;
  std::int32_t _fRecurseCount;
  std::int32_t _fMaxVisits;
  std::int32_t _fMaxRecurseCount;
  PyObject* _fNodeStack;
  PyObject* _fNameConv;             // CNodeToTextConverter: the names that receive hints
  PyObject* _fHintConv;             // CNodeToTextConverter: hint texts
  std::int32_t _fCommentHintCount;  // comments holding "type:" on the line being walked, else 0
  PyObject* _fHintParser;           // CPGenParserImpl
  PyObject* _fGeneralNodeWalker;    // CNodeWalker or None: records the names comment hints use
};

static_assert(offsetof(TypeHintWalkerObject, _fNodeStack) == offsetof(DispatchWalkerObject, _fNodeStack));

}  // namespace treeprobe
