// What the sources of duderuro._quickpath share (not public).
#pragma once

#include <string_view>

#include "kit/kit.hpp"
#include "quickpath/quickpath.h"

namespace quickpath {

// natives.cpp: the native table, its Python faces and the clock.
bool StartClock();                         // time.time as the clock callable
bool AddClockFunctions(PyObject* module);  // clock.cpp: the test hook
extern const Api kApi;
bool AddFunctions(PyObject* module);
bool AddLogicalFunctions(PyObject* module);  // logicals.cpp
// The text of a token as str (error tokens with their prefix).
PyObject* DecodeToken(std::string_view src, int type);
Py_ssize_t FindStringEndNonNested(tNonNestedStruct* state, Py_ssize_t pos);

// One file per class.
bool MakeStringTokenizerClass(PyObject* module);  // tokenizer.cpp
bool MakeLoggerClass(PyObject* module);           // logger.cpp
bool MakeNonNestedSearchClass(PyObject* module);  // search.cpp

}  // namespace quickpath
