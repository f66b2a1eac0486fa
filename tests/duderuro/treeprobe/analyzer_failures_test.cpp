// The line analyzer's failure handling with a walker that fails: the node
// walker's table entry for Walk is pointed at a call of a Python function,
// which raises each kind of exception in turn. What AnalyzeSingleLogical
// returns, what it reports through reflect (replaced by a recorder), the line
// record afterwards, and the tree handed back on every path.
#include <gtest/gtest.h>

#include <string>

#include "duderuro/treeprobe/treeprobe.h"
#include "duderuro/treeprobe/walkers.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using treeprobe::AnalyzerImplObject;
using treeprobe::NodeWalkerObject;
using treeprobe::NodeWalkerVTable;

// Borrowed from the suite's globals dict, so it is valid only while that dict keeps its `walk`
// entry.
PyObject* gWalk = nullptr;  // the Python function the fake table calls

// Stands in for the table's Walk. A Python exception comes back as a null result with the error
// set, and `node` may be None, as it is for a comment line.
PyObject* FakeWalk(NodeWalkerObject*, PyObject* node, PyObject* logical) {
  return PyObject_CallFunctionObjArgs(gWalk, node, logical, nullptr);
}

// The recorder reads sys.exc_info(), so it sees an exception only when called while that exception
// is being handled. `raising` is a one-element list so that a test can change what `walk` raises
// by assigning to its slot. `line` skips records without tokens and takes the first one left.
constexpr const char kSetUp[] = R"(
import sys
from duderuro import fastgrammar, stmtspan as ss, treeprobe as tp
from trelutils import reflect as real_reflect

class Recorder:
    def __init__(self):
        self.reports = []
    def ReportCurrentException(self, suppress_gui=True):
        self.reports.append((sys.exc_info()[1], suppress_gui))
    RaiseWithTraceback = staticmethod(real_reflect.RaiseWithTraceback)

class Stop(BaseException):
    pass

recorder = Recorder()
tp.reflect = recorder
analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
raising = [None]
seen = []

def walk(node, logical):
    seen.append(node)
    if raising[0] is not None:
        raise raising[0]

def line(text='x = 1\n'):
    return [r for r in ss.LogicalsForText(text) if r.fToks][0]

syntax_error = SyntaxError('from the walker')
)";

// All tests share one globals dict, one analyzer and one patched walker. `raising`, `seen` and the
// recorder's reports therefore carry over, and each test resets the ones it depends on.
class AnalyzerFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    globals = Ref::steal(PyDict_New());
    Ref done = Ref::steal(PyRun_String(kSetUp, Py_file_input, globals.get(), globals.get()));
    ASSERT_TRUE(done) << pyerr::Take();
    gWalk = PyDict_GetItemString(globals.get(), "walk");
    auto* analyzer = reinterpret_cast<AnalyzerImplObject*>(PyDict_GetItemString(globals.get(), "analyzer"));
    walker = reinterpret_cast<NodeWalkerObject*>(analyzer->_fNodeWalker);
    ownTable = walker->vtab;
    // The walker's own table is reached through a pointer to const, so a full copy is patched
    // instead. The entries other than Walk stay the real ones.
    fakeTable = *ownTable;
    fakeTable.Walk = &FakeWalk;
    walker->vtab = &fakeTable;
  }
  static void TearDownTestSuite() {
    // The real table goes back before the globals are dropped, since the fake one calls through
    // the borrowed gWalk.
    walker->vtab = ownTable;
    // The module outlives this suite, so the recorder must not stay in place of its reflect.
    Ref restored = Ref::steal(PyRun_String("tp.reflect = real_reflect", Py_single_input, globals.get(), globals.get()));
    EXPECT_TRUE(restored) << pyerr::Take();
    globals = nullptr;
  }
  void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << pyerr::Take(); }

  static Ref Eval(const std::string& expr) {
    Ref r = Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
    EXPECT_TRUE(r) << expr << ": " << pyerr::Take();
    return r;
  }
  static void Exec(const std::string& code) {
    Ref r = Ref::steal(PyRun_String(code.c_str(), Py_file_input, globals.get(), globals.get()));
    EXPECT_TRUE(r) << code << ": " << pyerr::Take();
  }
  // An expression that raises counts as false, and Eval has then already recorded its own failure.
  static bool True(const std::string& expr) {
    Ref r = Eval(expr);
    return r && PyObject_IsTrue(r.get()) == 1;
  }

  static inline Ref globals;
  static inline NodeWalkerObject* walker = nullptr;
  static inline const NodeWalkerVTable* ownTable = nullptr;
  static inline NodeWalkerVTable fakeTable{};
};

// The texts are evaluated in the suite's globals, so `syntax_error` names the one object built
// there and can be compared by identity. A null `reported` requires that nothing was reported.
struct Row {
  const char* raising;   // the exception the walker raises
  const char* result;    // what AnalyzeSingleLogical gives, as an expression of `result` and `raised`
  const char* reported;  // what reflect was given, as an expression of `report`, or None
};

TEST_F(AnalyzerFailures, EachKindOfWalkerFailure) {
  // Three outcomes are covered: ordinary exceptions are reported wrapped in a ValueError, a
  // SyntaxError is returned to the caller unreported, and a BaseException such as Stop is reported
  // as it is. The wrapped and Stop rows still return None.
  const Row rows[] = {
      {"None", "result is None", nullptr},
      {"KeyError('k')", "result is None",
       "type(report) is ValueError and str(report) == "
       "\"Could not analyze logical -- inner exception is KeyError('k')\\n  logical tokens: x = 1\" "
       "and report.__traceback__ is not None"},
      {"RecursionError('deep')", "result is None",
       "type(report) is ValueError and \"inner exception is RecursionError('deep')\" in str(report)"},
      {"fastgrammar.ParseError('p', None, None, 0)", "result is None",
       "type(report) is ValueError and 'inner exception is ParseError' in str(report)"},
      {"syntax_error", "result is syntax_error", nullptr},
      {"Stop('halt')", "result is None", "type(report) is Stop and str(report) == 'halt'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raising);
    Exec(std::string("raising[0] = ") + row.raising +
         "\nrecorder.reports.clear()\nseen.clear()\n"
         "rec = line()\nresult = analyzer.AnalyzeSingleLogical(rec, False)\n");
    EXPECT_TRUE(True(row.result)) << pyerr::Take();
    // The record counts as parsed on the failing paths too, not only after a successful walk.
    EXPECT_TRUE(True("rec.fParsed"));
    EXPECT_TRUE(True("len(seen) == 1 and type(seen[0]) is tp.CExprStmt"));
    if (row.reported) {
      EXPECT_TRUE(True("len(recorder.reports) == 1 and recorder.reports[0][1] is True"));
      Exec("report = recorder.reports[0][0]");
      EXPECT_TRUE(True(row.reported));
    } else {
      EXPECT_TRUE(True("recorder.reports == []"));
    }
    // The None row is a successful walk, for which this test makes no claim about the two fields.
    if (std::string(row.raising) != "None") {
      EXPECT_TRUE(True("rec.fTypeEquivs is None and rec.fArgTypeEquivs is None"));
    }
    // The tree went back to the free lists: the next parse of the line reuses its node.
    EXPECT_TRUE(True("analyzer.ParseToNode(line(), False) is seen[0]"));
    // The parse above took the node off its free list again, so it is handed back before the next
    // row.
    Exec("tp.FinishedWithNode(seen[0])");
  }
}

TEST_F(AnalyzerFailures, DirectInspectionSeesTheWrappedError) {
  // Called directly, the inspection lets its exceptions out instead of returning or reporting
  // them. They are stored under a second name because Python deletes `e` when the except clause
  // ends.
  Exec(
      "raising[0] = KeyError('k')\n"
      "try:\n"
      "    analyzer._InspectSingleLogical(line(), False)\n"
      "except ValueError as e:\n"
      "    wrapped = e\n");
  EXPECT_TRUE(True("str(wrapped).startswith('Could not analyze logical -- inner exception is KeyError')"));
  Exec(
      "raising[0] = syntax_error\n"
      "try:\n"
      "    analyzer._InspectSingleLogical(line(), False)\n"
      "except SyntaxError as e:\n"
      "    direct = e\n");
  // A SyntaxError passes through unwrapped, as the very object the walker raised.
  EXPECT_TRUE(True("direct is syntax_error"));
}

TEST_F(AnalyzerFailures, FieldLinesAreWalkedAfterTheOuterLine) {
  // Each replacement field of the f-strings is walked as a line of its own, so this one line gives
  // three calls: the statement first, then the names `a` and `b`.
  Exec(
      "raising[0] = None\nseen.clear()\nrecorder.reports.clear()\n"
      "result = analyzer.AnalyzeSingleLogical(line(\"y = f'{a}' + f'{b}'\\n\"), False)\n");
  EXPECT_TRUE(True("result is None and recorder.reports == []"));
  EXPECT_TRUE(True("[type(n).__name__ for n in seen] == ['CExprStmt', 'CNameLiteral', 'CNameLiteral']"));
  EXPECT_TRUE(True("[n.fText for n in seen[1:]] == [None, None]"));  // handed back by now
}

TEST_F(AnalyzerFailures, CommentLinesAreWalkedWithoutATree) {
  // The record is taken without line(), whose filter drops records that have no tokens. The walker
  // is still called once, with None in place of a node.
  Exec(
      "raising[0] = None\nseen.clear()\n"
      "rec = [r for r in ss.LogicalsForText('# a comment\\n')][0]\n"
      "result = analyzer.AnalyzeSingleLogical(rec, False, True)\n");
  EXPECT_TRUE(True("rec.fType == ss.kComment and result is None and seen == [None] and rec.fParsed"));
}

}  // namespace
