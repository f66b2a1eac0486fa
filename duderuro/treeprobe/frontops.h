// The operations of the parser front CPGenParserImpl (its construction, class
// table, node callback, parsing and token navigation) . The class set-up points the tables at these.
#pragma once

#include <Python.h>

#include <cstdint>

#include "duderuro/treeprobe/internal.h"

namespace treeprobe {

// --- Construction, class table, node callback ------------------------------------------

// __init__(version_triple, grammar_file=kPy3DefaultGrammar, keyword_seq=None, py3_grammar=True).
int FrontInit(ParserImplObject* self, PyObject* version_triple, kit::Opt<PyObject*> grammar_file,
              kit::Opt<PyObject*> keyword_seq, kit::Opt<PyObject*> py3_grammar);
// A new grammar parser of `grammar` with the front as its node converter.
PyObject* FrontNewGrammarParser(ParserImplObject* self, PyObject* grammar);
PyObject* FrontConvert(fastgrammar::NodeConverterObject* self, PyObject* grammar, int type, PyObject* value,
                       PyObject* context, PyObject* children);
PyObject* FrontBuildClsForStateList(ParserImplObject* self);
PyObject* FrontDiscardNode(ParserImplObject* self, PyObject* node);

// --- Parsing -----------------------------------------------------------------------------

PyObject* FrontParseToNode(ParserImplObject* self, PyObject* logical, int in_async_def);
PyObject* FrontParseToksToNode(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions);
PyObject* FrontParseToksToNodeImpl(ParserImplObject* self, PyObject* toks, int in_async_def, PyObject* positions);
PyObject* FrontParseTokenListToNode(ParserImplObject* self, PyObject* toks, int in_async_def);
PyObject* FrontAddTokenList(ParserImplObject* self, PyObject* tok_list, PyObject* context);
int FrontShouldSkipSlash(ParserImplObject* self, std::int32_t tok_i, PyObject* positions);

// --- Token navigation ------------------------------------------------------------------

Py_ssize_t FrontFindNextNonSkipIndex(ParserImplObject* self, PyObject* toks, Py_ssize_t i);
PyObject* FrontFindNextNonSkipToken(ParserImplObject* self, PyObject* toks, Py_ssize_t i);
Py_ssize_t FrontFindPrevNonSkipIndex(ParserImplObject* self, PyObject* toks, Py_ssize_t i);
PyObject* FrontFindPrevNonSkipToken(ParserImplObject* self, PyObject* toks, Py_ssize_t i);
Py_ssize_t FrontNonNestedFindTokenIndex(ParserImplObject* self, PyObject* search_tok, PyObject* toks,
                                        Py_ssize_t start_i, Py_ssize_t end_i);

}  // namespace treeprobe
