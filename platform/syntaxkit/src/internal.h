// What the sources of syntaxkit.stmtspan share (not public).
#pragma once

#include "kit/kit.hpp"
#include "syntaxkit/stmtspan.h"

namespace syntaxkit {

// The first line's number: an int (or None for 0).
using FirstLineno = kit::Opt<kit::Typed<&PyLong_Type, true, kit::Match::Subclass>>;

// functions.cpp: the registered creator, the run and the module functions.
// SplitToList gives the list of the creator's records of each logical line
// read through readline (null with the error set).
PyObject* SplitToList(PyObject* readline, FirstLineno first_lineno, const SplitOptions& options);
bool AddFunctions(PyObject* module);
// The natives of the table.
int SetNativeCreator(PyObject* func, NativeCreate create);
PyObject* Pair(long long row, long long col);
PyObject** SharedPairs();  // the table's SharedPairs

// parser.cpp
bool MakeParserClass(PyObject* module);
PyObject* NewParser(bool copy_strings, const SplitOptions& options);

}  // namespace syntaxkit
