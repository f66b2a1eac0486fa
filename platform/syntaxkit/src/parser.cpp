// CStmtSpanParser: a splitter's options, and GetStmtSpanList with them.
#include "internal.h"

namespace syntaxkit {
namespace {

using Self = StmtSpanParserObject;
using Parser = kit::Class<Self, kit::Fields<Self>>;

// Runs the shared splitter loop with the options stored in this instance; fCopyStrings is not
// passed on, so it has no effect on the records.
PyObject* GetStmtSpanList(Self* self, PyObject* readline, FirstLineno first_lineno) {
  return SplitToList(readline, first_lineno, self->fOptions);
}

PyMethodDef kMethods[] = {
    kit::Def<"GetStmtSpanList", GetStmtSpanList, "readline", "first_lineno">::Method(
        "The records the creator makes of each logical line read through readline."),
    kit::kEnd,
};

}  // namespace

// The flag makes calling the class from Python raise TypeError, leaving NewParser to create
// instances.
bool MakeParserClass(PyObject* module) {
  return Parser::Make(
      module,
      {.name = "syntaxkit.stmtspan.CStmtSpanParser", .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION, .methods = kMethods});
}

// Sets both fields before the object is handed out; a failed allocation returns null.
PyObject* NewParser(bool copy_strings, const SplitOptions& options) {
  PyObject* obj = Parser::New(Parser::type, nullptr, nullptr);
  if (!obj) return nullptr;
  Self* self = Parser::Of(obj);
  self->fCopyStrings = copy_strings ? 1 : 0;
  self->fOptions = options;
  return obj;
}

}  // namespace syntaxkit
