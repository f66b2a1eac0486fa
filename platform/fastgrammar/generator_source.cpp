// The Python part of duderuro.fastgrammar: generator.py, compiled into the
// module as text and run in its namespace.
#include "embedded/kGeneratorSource.h"
#include "kit/embedded.hpp"
#include "platform/fastgrammar/internal.h"

namespace fastgrammar {

bool RunGeneratorSource(PyObject* module) {
  if (!kit::RunSource(module, kGeneratorSource, kGeneratorSourceFile)) return false;
  kit::Assign(gParseError, PyObject_GetAttrString(module, "ParseError"));
  return gParseError != nullptr;
}

}  // namespace fastgrammar
