// Public declarations of syntaxkit.stmtspan: the layout of CStmtSpanParser,
// the module's native table and the binder with which other modules import
// both.
//
// The module is Python-facing: SetLogicalCreateFunction registers the
// callable that makes the record of one logical line, GetStmtSpanList (a
// module function and a CStmtSpanParser method) reads a text through readline
// and returns the records of its logical lines. A module whose creator is a
// native function gives the splitter its native form through the table
// (SetNativeCreator): while that very function is the registered creator,
// each line goes to the native form as it was cut, without a call through
// the runtime and without the token lists of the call.
#pragma once

#include <Python.h>

#include "kit/module.hpp"
#include "kit/table.hpp"
#include "syntaxkit/splitter.hpp"

namespace syntaxkit {

inline constexpr const char kModuleName[] = "syntaxkit.stmtspan";

// CStmtSpanParser: the options one splitter runs with (made by
// CreateStmtSpanParser; the class itself cannot be called).
struct StmtSpanParserObject {
  static constexpr const char* kTypeName = "CStmtSpanParser";

  PyObject_HEAD SplitOptions fOptions;
  int fCopyStrings;  // accepted and kept; token strings are always copies
};

// One logical line as the splitter cut it, for a native creator.
struct NativeLine {
  static constexpr const char* kTypeName = "syntaxkit::NativeLine";

  std::string_view source;  // the bytes the line was cut from, as read (UTF-8 unless decoding fails)
  const LogicalLine* line;  // the line: its tokens and extent in `source`
  long long startLine;      // the number of its first physical line
};

// Makes the record of one line: a new reference, or null with the error set.
using NativeCreate = PyObject* (*)(const NativeLine* line);

// The position pairs of the first rows and columns are shared: each is made
// once per process, when first asked for.
inline constexpr long long kSharedPairRows = 8;
inline constexpr long long kSharedPairCols = 256;

struct Api {
  // Gives the creator function `func` its native form: a run whose registered
  // creator is `func` itself hands each line to `create` instead of calling
  // `func`. A null `create` takes the native form away. 0, or -1 with the
  // error set.
  int (*SetNativeCreator)(PyObject* func, NativeCreate create);
  // The (row, col) tuple of a position (a new reference; the first rows and
  // columns are shared, made once per process, and the others made last kept).
  PyObject* (*PositionPair)(long long row, long long col);
  // A variable, by address: the shared pairs, row by row (kSharedPairRows x
  // kSharedPairCols), each null until PositionPair first makes it.
  PyObject** SharedPairs;
};
using ApiTable =
    kit::Table<Api, kit::Entry<"SetNativeCreator", &Api::SetNativeCreator>,
               kit::Entry<"PositionPair", &Api::PositionPair>, kit::Entry<"SharedPairs", &Api::SharedPairs>>;

// What a module that uses the splitter binds at import: the parser class, its
// instance size compared (a new reference kept for the process), and the
// entries of `Picked` (ApiTable::Pick<...>, by default all of them).
struct Imports {
  PyTypeObject* parser = nullptr;
  Api api{};

  template <class Picked = ApiTable>
  bool Import(const kit::Binder& b) {
    parser = b.Class(kModuleName, StmtSpanParserObject::kTypeName, sizeof(StmtSpanParserObject));
    return parser != nullptr && b.Table<Picked>(kModuleName, api);
  }

  // The pair of api.PositionPair(row, col): a shared pair already made is
  // read in place, without the call.
  static PyObject* PositionPair(const Api& api, long long row, long long col) {
    if (row >= 0 && row < kSharedPairRows && col >= 0 && col < kSharedPairCols) {
      if (PyObject* pair = api.SharedPairs[row * kSharedPairCols + col]) return Py_NewRef(pair);
    }
    return api.PositionPair(row, col);
  }

  // The options of a CStmtSpanParser instance.
  static const SplitOptions& Options(PyObject* p) { return reinterpret_cast<StmtSpanParserObject*>(p)->fOptions; }
};

}  // namespace syntaxkit
