// constfold as the other inference modules bind it: the public header's
// binder, the layouts against the classes, the slots in order, the typed
// calls reaching a Python override of each operation, and the time budget
// switch seen through another module's binding of reasonframe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duderuro/constfold/constfold.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "tests/support/layouts.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using constfold::Imports;
using kit::Ref;

// Python subclasses whose overrides answer with their name and arguments.
constexpr const char kOverrides[] = R"(
from duderuro import constfold as cf

class Support(cf.CLiteralSupport):
    def _ClassNameForLiteral(self, literal, initial_tok_type=-1):
        return ('_ClassNameForLiteral', literal, initial_tok_type)
    def _AddResolvedsForLiteral(self, resolved, cls_name, literal, scope, ctx):
        resolved.add(('_AddResolvedsForLiteral', cls_name, literal, scope, ctx))
    def _AddResolvedsForLiteralSingle(self, resolved, single, ctx):
        resolved.add(('_AddResolvedsForLiteralSingle', single, ctx))
    def _ReplaceTypedLiteralSingles(self, resolved, ctx):
        resolved.add(('_ReplaceTypedLiteralSingles', ctx))
    def TextForNodeWithoutNested(self, node, dotted_name_only):
        return ('TextForNodeWithoutNested', node, dotted_name_only)

class Finder(cf.CValueFinderImpl):
    def FindValues(self, fully_scoped, ctx):
        return ('FindValues', fully_scoped, ctx)
    def FindValuesFromNode(self, node, scope, ctx):
        return ('FindValuesFromNode', node, scope, ctx)

support = Support.__new__(Support)
finder = Finder.__new__(Finder)
plain_support = cf.CLiteralSupport.__new__(cf.CLiteralSupport)
plain_finder = cf.CValueFinderImpl.__new__(cf.CValueFinderImpl)
)";

// The binder and the namespace are shared by the suite, so the script of overrides runs once. A
// test that changes module state leaves the change behind for the rest of the process.
class Bound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gImports.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
    gModule = Ref::steal(PyImport_ImportModule(constfold::kModuleName));
    ASSERT_TRUE(gModule) << pyerr::Take();
    gNamespace = Ref::steal(PyDict_New());
    ASSERT_TRUE(gNamespace);
    // The same dict serves as globals and locals, so the names the script binds, such as support
    // and plain_finder, are plain entries for Get and Eval. A file-input run gives None on
    // success, so null means that the script raised.
    Ref done = Ref::steal(PyRun_String(kOverrides, Py_file_input, gNamespace.get(), gNamespace.get()));
    ASSERT_TRUE(done) << pyerr::Take();
  }
  // Gives a borrowed reference, kept alive by gNamespace, so the caller must not steal it. A
  // missing name gives null without an exception set.
  static PyObject* Get(const char* name) { return PyDict_GetItemString(gNamespace.get(), name); }
  static std::string Repr(PyObject* o) {
    // A failed repr turns into the text of the pending error, so a comparison in a test fails
    // showing the reason.
    Ref r = Ref::steal(PyObject_Repr(o));
    return r ? PyUnicode_AsUTF8(r.get()) : pyerr::Take();
  }
  // repr(eval(expr)) in the test namespace.
  static std::string Eval(const char* expr) {
    Ref r = Ref::steal(PyRun_String(expr, Py_eval_input, gNamespace.get(), gNamespace.get()));
    return r ? Repr(r.get()) : pyerr::Take();
  }
  static inline Imports gImports;
  static inline Ref gModule;
  static inline Ref gNamespace;
};

TEST_F(Bound, LayoutsMatchTheClasses) {
  layouts::ExpectSizes({
      {gImports.literalSupport.type, sizeof(constfold::LiteralSupportObject)},
      {gImports.valueFinder.type, sizeof(constfold::ValueFinderObject)},
      {gImports.valueFinderImpl.type, sizeof(constfold::ValueFinderImplObject)},
  });
  // Compares pointers, so the finder must be the direct base, with no class in between. The tables
  // below agree: the implementation's list opens with the four names of the finder's.
  EXPECT_EQ(gImports.valueFinderImpl.type->tp_base, gImports.valueFinder.type);
}

// One slot per operation: the three of CDestroyable, then the class's own,
// each a Python method of the class that defines it.
TEST_F(Bound, TablesHoldOneSlotPerOperation) {
  struct Case {
    PyTypeObject* type;
    // The size of the whole table in bytes, not a count; the loop divides it by kSlotSize.
    std::size_t slots;
    std::vector<const char*> methods;
  } cases[] = {
      {gImports.literalSupport.type,
       sizeof(constfold::LiteralSupportVTable),
       {"destroy", "destroyed", "_get_impl_list", "TextForNodeWithoutNested", "_AddResolvedsForLiteral",
        "_GetLiteralTupleSubscripts", "_SpecializedTupleSingle", "_HintForToks", "_InferredHintForDict",
        "_HintSetToSingleHint", "_AddResolvedsForLiteralSingle", "_GetInstanceSingleForTypedLiteralSingle",
        "_ReplaceTypedLiteralSingles", "_ClassNameForLiteral"}},
      {gImports.valueFinder.type,
       sizeof(constfold::ValueFinderVTable),
       {"destroy", "destroyed", "_get_impl_list", "FindSingleValue"}},
      {gImports.valueFinderImpl.type,
       sizeof(constfold::ValueFinderImplVTable),
       {"destroy",
        "destroyed",
        "_get_impl_list",
        "FindSingleValue",
        "FindValues",
        "FindValuesFromNode",
        "_FindSortedSingles",
        "_FromTerm",
        "_TryGetBuiltin",
        "_FromAugAssignSingle",
        "_FromDiscardCallResultStatementSingle",
        "_AfterSetTrailersSingle",
        "_GetValueTupleListFromAllArgsText",
        "_AfterListMethodCallSingleValues",
        "_GetSeqOfSingleValueArgLists",
        "_EvaluateCall",
        "_DoMethodCall",
        "_AfterMutatingMethodCall",
        "_DeepCopyValuesTuple",
        "_ProcessTypedLiteralSingle",
        "_FromSingleResolved",
        "_FromExprText",
        "_FromNode",
        "_FromAtomNode",
        "_GetArgValueTupleListForSubscriptText",
        "_GetArgValueTupleListForSubscriptTrailer",
        "_DoGetItem",
        "_FromAtomExprNode",
        "_EvaluateSingleTrailer",
        "_FromOperatorExpressionNode",
        "_AddToResultTuple",
        "_ApplyUnaryOperator",
        "_ApplyBinaryOperator"}},
  };
  for (const Case& c : cases) {
    // The literal support list has 14 names, so its table must be exactly 14 slots long. A slot
    // added to the header without its name here, or the reverse, breaks the equality.
    EXPECT_EQ(c.slots / constfold::kSlotSize, c.methods.size()) << c.type->tp_name;
    for (const char* name : c.methods) {
      Ref m = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(c.type), name));
      EXPECT_TRUE(m) << c.type->tp_name << "." << name;
      // A failed lookup leaves an AttributeError pending, which must not be carried into the next
      // Python call. EXPECT keeps the loop going, so one run reports each missing name.
      PyErr_Clear();
    }
  }
}

// Each typed call of the binder reaches the Python override of its own
// operation with the arguments in order.
TEST_F(Bound, TypedCallsReachTheOverrides) {
  PyObject* support = Get("support");
  PyObject* finder = Get("finder");
  ASSERT_TRUE(support && finder);
  Ref text = Ref::steal(PyUnicode_FromString("lit"));
  Ref one = Ref::steal(PyLong_FromLong(1));
  Ref two = Ref::steal(PyLong_FromLong(2));

  Ref r = Ref::steal(Imports::ClassNameForLiteral(support, text.get(), 3));
  EXPECT_EQ(r ? Repr(r.get()) : pyerr::Take(), "('_ClassNameForLiteral', 'lit', 3)");
  // Leaving out the token type must give the same result as passing -1.
  r = Ref::steal(Imports::ClassNameForLiteral(support, text.get()));
  EXPECT_EQ(r ? Repr(r.get()) : pyerr::Take(), "('_ClassNameForLiteral', 'lit', -1)");
  // The C++ true has to arrive as a Python bool; an int would show as 1 in the repr.
  r = Ref::steal(Imports::TextForNodeWithoutNested(support, one.get(), true));
  EXPECT_EQ(r ? Repr(r.get()) : pyerr::Take(), "('TextForNodeWithoutNested', 1, True)");
  r = Ref::steal(Imports::FindValues(finder, one.get(), Py_None));
  EXPECT_EQ(r ? Repr(r.get()) : pyerr::Take(), "('FindValues', 1, None)");
  r = Ref::steal(Imports::FindValuesFromNode(finder, one.get(), two.get(), Py_None));
  EXPECT_EQ(r ? Repr(r.get()) : pyerr::Take(), "('FindValuesFromNode', 1, 2, None)");

  struct Case {
    const char* expected;
    // A plain function pointer is enough because the lambdas capture nothing. The shared signature
    // carries more than some operations take: the last case drops its third argument, so only b,
    // the 2, shows in its expected text.
    PyObject* (*call)(PyObject* support, PyObject* resolved, PyObject* a, PyObject* b);
  } cases[] = {
      {"{('_AddResolvedsForLiteral', 'int', 'lit', 1, 2)}",
       [](PyObject* s, PyObject* set, PyObject* a, PyObject* b) {
         Ref cls = Ref::steal(PyUnicode_FromString("int"));
         Ref lit = Ref::steal(PyUnicode_FromString("lit"));
         return Imports::AddResolvedsForLiteral(s, set, cls.get(), lit.get(), a, b);
       }},
      {"{('_AddResolvedsForLiteralSingle', 1, 2)}",
       [](PyObject* s, PyObject* set, PyObject* a, PyObject* b) {
         return Imports::AddResolvedsForLiteralSingle(s, set, a, b);
       }},
      {"{('_ReplaceTypedLiteralSingles', 2)}",
       [](PyObject* s, PyObject* set, PyObject*, PyObject* b) {
         return Imports::ReplaceTypedLiteralSingles(s, set, b);
       }},
  };
  for (const Case& c : cases) {
    // These operations answer by adding to the set they are handed, so each case gets a new one.
    // With a single element the repr is fixed, whereas the order of several would not be.
    Ref resolved = Ref::steal(PySet_New(nullptr));
    Ref none = Ref::steal(c.call(support, resolved.get(), one.get(), two.get()));
    ASSERT_TRUE(none) << pyerr::Take();
    // The overrides have no return statement, so None is the success value and null means an
    // exception.
    EXPECT_EQ(none.get(), Py_None);
    EXPECT_EQ(Repr(resolved.get()), c.expected);
  }
}

// The class of a literal answers through the table, with the token type
// asked or handed in; operations still to be written raise through the table
// with their error value. No override is looked for on the classes
// themselves.
TEST_F(Bound, OperationsAnswerOrRaiseThroughTheTable) {
  PyObject* support = Get("plain_support");
  PyObject* finder = Get("plain_finder");
  // Expected texts are reprs, so a class name keeps its quotes and the lack of an answer reads
  // None. Type 3 makes the unquoted abc a str, while -1 leaves the type to be worked out from the
  // text, which gives None for the same abc.
  const struct {
    const char* text;
    int tok_type;
    const char* expected;
  } cases[] = {{"1", -1, "'int|0|'"},  {"1.5", -1, "'float|0|'"}, {"{1: 2}", -1, "'dict|0|'"},
               {"abc", 3, "'str|0|'"}, {"abc", -1, "None"},       {"(1)", 2, "'int|0|'"}};
  for (const auto& c : cases) {
    Ref text = Ref::steal(PyUnicode_FromString(c.text));
    Ref answer = Ref::steal(Imports::ClassNameForLiteral(support, text.get(), c.tok_type));
    ASSERT_TRUE(answer) << pyerr::Take();
    EXPECT_EQ(Repr(answer.get()), c.expected) << c.text;
  }
  // A finder made without its constructor has no engine to search with.
  Ref r = Ref::steal(Imports::FindValues(finder, Py_None, Py_None));
  EXPECT_FALSE(r);
  // rfind with position 0 can match only at the start, so this checks the exception's type and
  // leaves the message open.
  EXPECT_EQ(pyerr::Take().rfind("AttributeError", 0), 0u);
}

// The switch changes the budget published by reasonframe, which every
// module that bound the variable reads.
TEST_F(Bound, TimeChecksSwitchChangesTheBoundBudget) {
  // This binding is made before the switch is thrown, so the last checks show that it follows the
  // published variable and does not keep the value it had at import.
  reasonframe::Imports frame;
  ASSERT_TRUE(frame.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
  // Without this check the later ones could pass with a switch that does nothing. It needs a
  // process in which the switch has not been thrown yet, as the test does not put the budget back.
  EXPECT_NE(frame.MaxInferenceTime(), 86400.0);
  Ref r = Ref::steal(PyObject_CallMethod(gModule.get(), "_DbgDisableTimeChecks", nullptr));
  ASSERT_TRUE(r) << pyerr::Take();
  EXPECT_EQ(r.get(), Py_None);
  EXPECT_EQ(frame.MaxInferenceTime(), 86400.0);
  EXPECT_EQ(Eval("cf.reasonframe.kMaxInferenceTime"), "86400.0");
}

}  // namespace
