// Public declarations of syntaxkit.stmtspan: the layout of CStmtSpanParser and
// the binder with which other modules import the class.
//
// The module itself is Python-facing: SetLogicalCreateFunction registers the
// callable that makes the record of one logical line, GetStmtSpanList (a
// module function and a CStmtSpanParser method) reads a text through readline
// and returns the records of its logical lines.
#pragma once

#include <Python.h>

#include "kit/kit.hpp"
#include "syntaxkit/splitter.hpp"

namespace syntaxkit {

inline constexpr const char kModuleName[] = "syntaxkit.stmtspan";

// CStmtSpanParser: the options one splitter runs with (made by
// CreateStmtSpanParser; the class itself cannot be called).
struct StmtSpanParserObject {
  static constexpr const char* kTypeName = "CStmtSpanParser";

  PyObject_HEAD
  SplitOptions fOptions;
  int fCopyStrings;  // accepted and kept; token strings are always copies
};

// What a module that reads parsers binds at import: the class, its instance
// size compared (a new reference kept for the process).
struct Imports {
  PyTypeObject* parser = nullptr;

  bool Import(const kit::Binder& b) {
    parser = b.Class(kModuleName, StmtSpanParserObject::kTypeName, sizeof(StmtSpanParserObject));
    return parser != nullptr;
  }

  // The options of a CStmtSpanParser instance.
  static const SplitOptions& Options(PyObject* p) { return reinterpret_cast<StmtSpanParserObject*>(p)->fOptions; }
};

}  // namespace syntaxkit
