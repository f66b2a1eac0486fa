// The parser front with the runtime's assertions off (an interpreter started
// as "python -O" would be): a front that was never initialised parses to
// None, never to False, and the searches' precondition failures answer -1.
#include <gtest/gtest.h>

#include <Python.h>

#include "duderuro/treeprobe/treeprobe.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using treeprobe::ParserImplObject;

// One embedded interpreter serves both tests, started before the first and finalised after the
// last. A test that expects an error must clear it, because TearDown fails on one still pending.
class OptimizedFront : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Level 1 makes __debug__ false and turns assert statements into nothing. It must be set
    // before Py_InitializeFromConfig, which reads it.
    config.optimization_level = 1;
    const PyStatus status = Py_InitializeFromConfig(&config);
    // The config is released before the status is checked, since ASSERT_FALSE returns from the
    // function when the start failed.
    PyConfig_Clear(&config);
    ASSERT_FALSE(PyStatus_Exception(status));
    module = Ref::steal(PyImport_ImportModule("duderuro.treeprobe"));
    ASSERT_TRUE(module) << pyerr::Take();
  }
  static void TearDownTestSuite() {
    // The module reference goes while the interpreter still runs; a static Ref released after
    // Py_FinalizeEx would touch a dead object.
    module = nullptr;
    Py_FinalizeEx();
  }
  void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << pyerr::Take(); }

  static Ref Eval(const char* expr) {
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "tp", module.get());
    return Ref::steal(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
  }

  static inline Ref module;
};

TEST_F(OptimizedFront, NeverInitialisedFrontGivesNone) {
  Ref debug = Eval("__debug__");
  ASSERT_EQ(debug.get(), Py_False);
  // Calling __new__ alone skips __init__, which leaves the front in its never initialised state.
  Ref blank = Eval("tp.CPGenParserImpl.__new__(tp.CPGenParserImpl)");
  ASSERT_TRUE(blank) << pyerr::Take();
  auto* p = reinterpret_cast<ParserImplObject*>(blank.get());
  Ref toks = Eval("('x', '=', '1')");
  Ref node = Ref::steal(p->vtab->ParseTokenListToNode(p, toks.get(), 0));
  ASSERT_TRUE(node) << pyerr::Take();
  EXPECT_EQ(node.get(), Py_None);
  node = Ref::steal(p->vtab->ParseToksToNode(p, toks.get(), 0, Py_None));
  ASSERT_TRUE(node) << pyerr::Take();
  EXPECT_EQ(node.get(), Py_None);
  Ref comma = Ref::steal(PyUnicode_FromString(","));
  EXPECT_EQ(p->vtab->NonNestedFindTokenIndex(p, comma.get(), Py_None, 0, 3), -1);
  EXPECT_EQ(p->vtab->NonNestedFindTokenIndex(p, Py_None, toks.get(), 0, 3), -1);
}

TEST_F(OptimizedFront, ConditionThatIsNoExpressionGivesNone) {
  Ref node = Eval("tp.CIfStmt()");
  Ref keyword = Eval("tp.CKeywordLiteral()");
  Ref plain = Eval("tp.CNode()");
  auto* n = reinterpret_cast<treeprobe::NodeObject*>(node.get());
  // The "O" codes make the list take references of its own, so keyword and plain stay owned by
  // their Refs.
  kit::Assign(n->fChildren, Py_BuildValue("[OO]", keyword.get(), plain.get()));
  const auto* vt = static_cast<const treeprobe::TestExpressionVTable*>(n->vtab);
  Ref test = Ref::steal(vt->GetTestExpression(n));
  ASSERT_TRUE(test) << pyerr::Take();
  EXPECT_EQ(test.get(), Py_None);
}

}  // namespace
