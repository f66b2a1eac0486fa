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

// The one table behind the parser class. Its entries are null until MakeMatchCaseParserClass fills
// them, so no instance may be used before that.
MatchCaseParserVTable gMatchCaseVTable{};

// Ties the parser to its front. The front's node factory is copied once here, so a factory given
// to the front later is not picked up.
int Init(Self* self, kit::Typed<&gParserImplType, true, kit::Match::Subclass> pgen_parser) {
  kit::Assign(self->_fPGenParser, Py_NewRef(pgen_parser.get()));
  // None passes the argument's type check, so it has to be caught before the cast below reads a
  // field. The error is the one for a missing attribute on None.
  if (pgen_parser.get() == Py_None) {
    kit::NoneHasNo("_fNodeFactory");
    return -1;
  }
  kit::Assign(self->_fNodeFactory, Py_NewRef(reinterpret_cast<ParserImplObject*>(pgen_parser.get())->_fNodeFactory));
  // Tokens and positions start as None, which keeps both fields valid objects for readers and for
  // the garbage collector's visits.
  kit::Assign(self->_fToks, kit::NewNone());
  kit::Assign(self->_fPositions, kit::NewNone());
  return 0;
}

using VT = MatchCaseParserVTable;
using MatchCaseOps = kit::Operations<
    kit::ByClass<&gMatchCaseParserType>,
    kit::Op<"_RemoveSkipToks", &VT::RemoveSkipToks, HeaderRemoveSkipToks, "toks", "positions">,
    kit::Op<"_ParseMatchStmtImpl", &VT::ParseMatchStmtImpl, HeaderParseMatchStmtImpl>,
    kit::Op<"_ParseCaseStmtImpl", &VT::ParseCaseStmtImpl, HeaderParseCaseStmtImpl>,
    kit::Op<"_NodeForClassPattern", &VT::NodeForClassPattern, PatternClass, "start_i", "end_i">,
    kit::Op<"_NodeForDottedNameValue", &VT::NodeForDottedNameValue, PatternDottedNameValue, "start_i", "end_i">,
    kit::Op<"_NodeForNumberPattern", &VT::NodeForNumberPattern, PatternNumber, "start_i", "end_i">,
    kit::Op<"_TokNode", &VT::TokNode, HeaderTokNode, "tok_i">,
    kit::Op<"_ParseExceptionAt", &VT::ParseExceptionAt, HeaderParseExceptionAt, "error_i">>;

}  // namespace

bool MakeMatchCaseParserClass(PyObject* m) {
  // These six entries have no row in MatchCaseOps, so they are set by hand and offer no Python
  // override; Fill supplies those that have rows. A new table entry needs one way or the other, or
  // it stays null.
  gMatchCaseVTable.NonNestedFindTokenIndex = HeaderNonNestedFind;
  gMatchCaseVTable.ParseMatchStmt = HeaderParseMatchStmt;
  gMatchCaseVTable.ParseCaseStmt = HeaderParseCaseStmt;
  gMatchCaseVTable.NodeForPattern = PatternNode;
  gMatchCaseVTable.NodeForSequencePattern = PatternSequence;
  gMatchCaseVTable.NodeForMappingPattern = PatternMapping;
  MatchCaseOps::Fill(gMatchCaseVTable);
  static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>("The parser of match and case header lines.")},
                                {0, nullptr}};
  if (!MatchCaseClass::Make(m, {.name = "duderuro.treeprobe.CMatchCaseStatementParser",
                                .flags = Py_TPFLAGS_BASETYPE,
                                .methods = MatchCaseOps::Methods(),
                                .init = kit::Def<"__init__", Init, "pgen_parser">::Init(),
                                .vtable = &gMatchCaseVTable,
                                .slots = slots}))
    return false;
  // MatchCaseOps was given the address of this global, not its value, which is why it can be set
  // after the class is made. On failure it is left untouched.
  gMatchCaseParserType = MatchCaseClass::type;
  return true;
}

}  // namespace treeprobe
