// CMatchCaseStatementParser: the hand-written parser of match and case
// header lines, owned by a parser front.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {
namespace {

using Self = MatchCaseParserObject;
using MatchCaseFields =
    kit::Fields<Self, kit::Field<"_fPGenParser", &Self::_fPGenParser, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fNodeFactory", &Self::_fNodeFactory, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fToks", &Self::_fToks, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fPositions", &Self::_fPositions, kit::kReadOnly | kit::kVisited>>;
using MatchCaseClass = kit::Class<Self, MatchCaseFields>;

MatchCaseParserVTable gMatchCaseVTable{};

int Init(Self* self, kit::Typed<&gParserImplType, true, kit::Match::Subclass> pgen_parser) {
  kit::Assign(self->_fPGenParser, Py_NewRef(pgen_parser.get()));
  if (pgen_parser.get() == Py_None) {
    kit::NoneHasNo("_fNodeFactory");
    return -1;
  }
  kit::Assign(self->_fNodeFactory, Py_NewRef(reinterpret_cast<ParserImplObject*>(pgen_parser.get())->_fNodeFactory));
  kit::Assign(self->_fToks, kit::NewNone());
  kit::Assign(self->_fPositions, kit::NewNone());
  return 0;
}

PyObject* RemoveSkipToksMethod(Self* self, PyObject* toks, PyObject* positions) {
  return self->vtab->RemoveSkipToks.impl(self, toks, positions);
}
PyObject* ParseMatchStmtImplMethod(Self* self) { return self->vtab->ParseMatchStmtImpl.impl(self); }
PyObject* ParseCaseStmtImplMethod(Self* self) { return self->vtab->ParseCaseStmtImpl.impl(self); }
PyObject* NodeForClassPatternMethod(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  return self->vtab->NodeForClassPattern.impl(self, start_i, end_i);
}
PyObject* NodeForDottedNameValueMethod(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  return self->vtab->NodeForDottedNameValue.impl(self, start_i, end_i);
}
PyObject* NodeForNumberPatternMethod(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  return self->vtab->NodeForNumberPattern.impl(self, start_i, end_i);
}
PyObject* TokNodeMethod(Self* self, Py_ssize_t tok_i) { return self->vtab->TokNode.impl(self, tok_i); }
PyObject* ParseExceptionAtMethod(Self* self, Py_ssize_t error_i) {
  return self->vtab->ParseExceptionAt.impl(self, error_i);
}

PyMethodDef kMethods[] = {
    kit::Def<"_RemoveSkipToks", RemoveSkipToksMethod, "toks", "positions">::Method(),
    kit::Def<"_ParseMatchStmtImpl", ParseMatchStmtImplMethod>::Method(),
    kit::Def<"_ParseCaseStmtImpl", ParseCaseStmtImplMethod>::Method(),
    kit::Def<"_NodeForClassPattern", NodeForClassPatternMethod, "start_i", "end_i">::Method(),
    kit::Def<"_NodeForDottedNameValue", NodeForDottedNameValueMethod, "start_i", "end_i">::Method(),
    kit::Def<"_NodeForNumberPattern", NodeForNumberPatternMethod, "start_i", "end_i">::Method(),
    kit::Def<"_TokNode", TokNodeMethod, "tok_i">::Method(),
    kit::Def<"_ParseExceptionAt", ParseExceptionAtMethod, "error_i">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeMatchCaseParserClass(PyObject* m) {
  constexpr auto* T = &gMatchCaseParserType;
  gMatchCaseVTable = {
      .NonNestedFindTokenIndex = HeaderNonNestedFind,
      .RemoveSkipToks = kit::Overridable<"_RemoveSkipToks", HeaderRemoveSkipToks, T, nullptr>(),
      .ParseMatchStmt = HeaderParseMatchStmt,
      .ParseMatchStmtImpl = kit::Overridable<"_ParseMatchStmtImpl", HeaderParseMatchStmtImpl, T, nullptr>(),
      .ParseCaseStmt = HeaderParseCaseStmt,
      .ParseCaseStmtImpl = kit::Overridable<"_ParseCaseStmtImpl", HeaderParseCaseStmtImpl, T, nullptr>(),
      .NodeForPattern = PatternNode,
      .NodeForClassPattern = kit::Overridable<"_NodeForClassPattern", PatternClass, T, nullptr>(),
      .NodeForDottedNameValue = kit::Overridable<"_NodeForDottedNameValue", PatternDottedNameValue, T, nullptr>(),
      .NodeForNumberPattern = kit::Overridable<"_NodeForNumberPattern", PatternNumber, T, nullptr>(),
      .TokNode = kit::Overridable<"_TokNode", HeaderTokNode, T, nullptr>(),
      .NodeForSequencePattern = PatternSequence,
      .NodeForMappingPattern = PatternMapping,
      .ParseExceptionAt = kit::Overridable<"_ParseExceptionAt", HeaderParseExceptionAt, T, nullptr>(),
  };
  static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>("The parser of match and case header lines.")},
                                {0, nullptr}};
  if (!MatchCaseClass::Make(m, {.name = "duderuro.treeprobe.CMatchCaseStatementParser",
                                .flags = Py_TPFLAGS_BASETYPE,
                                .methods = kMethods,
                                .init = kit::Def<"__init__", Init, "pgen_parser">::Init(),
                                .vtable = &gMatchCaseVTable,
                                .slots = slots}))
    return false;
  gMatchCaseParserType = MatchCaseClass::type;
  return true;
}

}  // namespace treeprobe
