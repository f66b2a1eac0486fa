// What the parts of duderuro.fastgrammar share inside the module: its
// classes, the parse error class and the reading of a grammar object.
#pragma once

#include <memory>

#include "kit/kit.hpp"
#include "platform/fastgrammar/engine_core.h"
#include "platform/fastgrammar/fastgrammar.h"

namespace fastgrammar {

inline PyTypeObject* gNodeConverterType = nullptr;
inline PyTypeObject* gParserType = nullptr;
inline PyObject* gParseError = nullptr;  // ParseError, defined by the generator source

// node_converter.cpp, parser.cpp: each makes its class in the module.
bool MakeNodeConverterClass(PyObject* module);
bool MakeParserClass(PyObject* module);
// parser.cpp: CreateParser.
bool AddParserFunctions(PyObject* module);

// parser.cpp: the module's table.
extern const Api kApi;

// generator_source.cpp: runs the Python part of the module (generator.py) in
// its namespace and keeps its ParseError.
bool RunGeneratorSource(PyObject* module);

// The compiled tables of a grammar object as the generator makes it (its
// labels, dfas, keywords, tokens and start); null with TypeError or
// ValueError when the object does not hold such tables.
std::shared_ptr<const Tables> TablesFromGrammar(PyObject* grammar);

}  // namespace fastgrammar
