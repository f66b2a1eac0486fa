// The operations of the parser front that handle the forms its grammar lacks
// (star prefixes, parenthesized with items, except*, match and case headers,
// type-parameter lists and type statements), the header parser's operations
// and patterns, and the line analyzer's analysis. The class set-ups point the
// tables at these.
#pragma once

#include <Python.h>

#include <vector>

#include "duderuro/treeprobe/internal.h"

namespace treeprobe {

// --- Shared helpers (specialcases.cpp) ---------------------------------------------------

// fastgrammar.ParseError, looked up on the module at each call; a new reference.
PyObject* ParseErrorClass();
// Whether the pending exception is a ParseError (false with no error, or when
// the lookup fails; the lookup's own error then replaces the pending one).
bool ParseErrorPending();
// Raises ParseError("syntax error", None, None, context): null.
PyObject* RaiseSyntaxErrorAt(Py_ssize_t context);
// A token of a tuple as a str or None: TypeError "Expected str, got ..." for
// anything else (false).
bool TokenOk(PyObject* tok);
// A copy of toks as a list with the items of [from, to] set to None.
PyObject* ListWithRemoved(PyObject* toks, std::initializer_list<Py_ssize_t> removed);

// --- CPGenParserImpl: the special cases --------------------------------------------------

PyObject* SpecialParseSpecialCases(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions,
                                   PyObject* orig_toks);
int SpecialIsAfterVarArgsArgumentDecl(ParserImplObject* self, PyObject* toks, Py_ssize_t i);
int SpecialIsStarExpressionInIndex(ParserImplObject* self, PyObject* toks, Py_ssize_t i);
PyObject* SpecialRemoveStarPrefixes(ParserImplObject* self, PyObject* toks);
PyObject* SpecialParenthesizedWith(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions,
                                   Py_ssize_t kw_i);
PyObject* SpecialExceptStar(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions,
                            Py_ssize_t kw_i);
PyObject* SpecialParseSlice(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions,
                            Py_ssize_t start_i, Py_ssize_t end_i, int raise_errors);
PyObject* SpecialRaiseParseError(ParserImplObject* self, Py_ssize_t context);

// --- CPGenParserImpl: type parameters (typeparamparse.cpp) -------------------------------

PyObject* TypeParamSpecialCase(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions,
                               Py_ssize_t kw_i, PyObject* orig_toks);
PyObject* TypeParamNodesFor(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions,
                            Py_ssize_t lsqb_i, Py_ssize_t rsqb_i, int raise_errors);
PyObject* TypeParamSingleNode(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions,
                              Py_ssize_t start_i, Py_ssize_t end_i, int raise_errors);
PyObject* TypeParamGetNodes(ParserImplObject* self, PyObject* toks);

// --- CMatchCaseStatementParser (headerparse.cpp, patternparse.cpp) -----------------------

Py_ssize_t HeaderNonNestedFind(MatchCaseParserObject* self, PyObject* search_tok, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* HeaderRemoveSkipToks(MatchCaseParserObject* self, PyObject* toks, PyObject* positions);
PyObject* HeaderParseMatchStmt(MatchCaseParserObject* self, PyObject* toks, PyObject* positions);
PyObject* HeaderParseMatchStmtImpl(MatchCaseParserObject* self);
PyObject* HeaderParseCaseStmt(MatchCaseParserObject* self, PyObject* toks, PyObject* positions);
PyObject* HeaderParseCaseStmtImpl(MatchCaseParserObject* self);
PyObject* HeaderTokNode(MatchCaseParserObject* self, Py_ssize_t tok_i);
PyObject* HeaderParseExceptionAt(MatchCaseParserObject* self, Py_ssize_t error_i);

PyObject* PatternNode(MatchCaseParserObject* self, Py_ssize_t start_i, Py_ssize_t end_i, const AllowAsOption* opt);
PyObject* PatternClass(MatchCaseParserObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* PatternDottedNameValue(MatchCaseParserObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* PatternNumber(MatchCaseParserObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* PatternSequence(MatchCaseParserObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* PatternMapping(MatchCaseParserObject* self, Py_ssize_t start_i, Py_ssize_t end_i);

// A node made by calling class t with no arguments, holding `children` (a
// new list is stolen); null with the error set.
PyObject* NodeWithChildren(PyTypeObject* t, PyObject* children);
// Raises the header parser's ParseError for token i: null.
PyObject* FailAt(MatchCaseParserObject* self, Py_ssize_t i);

// --- CPGenAnalyzerImpl (analyzer.cpp) ------------------------------------------------------

PyObject* AnalyzerAnalyzeSingleLogical(AnalyzerObject* self, PyObject* logical, int in_async_def,
                                       const FirstInDefOption* opt);
PyObject* AnalyzerInspectSingleLogical(AnalyzerImplObject* self, PyObject* logical, int in_async_def,
                                       const InspectOptions* opt);
PyObject* AnalyzerInspectEmbeddedExpressions(AnalyzerImplObject* self, PyObject* logical, PyObject* node,
                                             int in_async_def, int first_in_def);

// --- Syntax-error records (syntaxerror.cpp) ------------------------------------------------

// CreateSyntaxError(msg, logical, context, pos_info_in_tok): a new SyntaxError.
PyObject* NewSyntaxError(PyObject* msg, PyObject* logical, PyObject* context, PyObject* pos_info_in_tok);

}  // namespace treeprobe
