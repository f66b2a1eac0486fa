// The assignment, sequence, trailer, literal, atom, power and type-parameter
// nodes and the node-to-text converter as other modules reach them: through
// the class tables of the shared header. Python subclasses' overrides are
// reached with their results converted and checked, and shapes the front does
// not build (hand-joined type-parameter statements, six-child async clauses,
// odd literal texts, malformed children) are read from nodes whose fields are
// set through the layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duderuro/treeprobe/treeprobe.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using treeprobe::NodeObject;

// The pointer is borrowed: it is good as long as the Ref it came from holds the node.
NodeObject* N(const Ref& n) { return reinterpret_cast<NodeObject*>(n.get()); }
// The downcast is unchecked. The caller must name the table type that belongs to the node's class,
// or a table type that class extends, because a wrong one would call through unrelated slots.
template <class VT>
const VT* T(const Ref& n) {
  return static_cast<const VT*>(N(n)->vtab);
}

// The interpreter, the imported tables and the module are shared by all tests here, while nodes
// are built afresh in each. TearDown fails on a pending Python error, so a test that provokes one
// has to collect it with pyerr::Take before it ends.
class NodeTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(tp.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
    module = Ref::steal(PyImport_ImportModule("duderuro.treeprobe"));
    ASSERT_TRUE(module) << pyerr::Take();
  }
  static void TearDownTestSuite() { module = nullptr; }
  void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << pyerr::Take(); }

  // A Python expression with the module as `tp`.
  static Ref Eval(const std::string& expr) {
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "tp", module.get());
    // PyEval_GetBuiltins gives a borrowed reference and the dictionary adds its own, so nothing
    // has to be released here.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    Ref r = Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
    // ASSERT_TRUE cannot be used in a function that returns a value. A failing expression is
    // therefore recorded with its Python error, and the empty Ref still goes back to the caller.
    EXPECT_TRUE(r) << expr << ": " << pyerr::Take();
    return r;
  }

  // A fresh node of class `cls` (an expression over `tp`).
  static Ref New(const std::string& cls) { return Eval(cls + "()"); }

  // A leaf with its text set through the layout.
  static Ref Leaf(const std::string& cls, const char* text) {
    // The class is called without arguments and the text is put into the field afterwards, so
    // texts that no tokenizer would produce can be tested too.
    Ref n = New(cls);
    kit::Assign(N(n)->fText, PyUnicode_FromString(text));
    return n;
  }

  // An inner node with its children set through the layout.
  static Ref Inner(const std::string& cls, std::initializer_list<Ref> children) {
    Ref n = New(cls);
    Ref list = Ref::steal(PyList_New(0));
    // PyList_Append adds a reference of its own, so a test can go on using its child Refs and
    // compare them by identity with what the tables return. Nothing checks the kind of the child
    // here.
    for (const Ref& c : children) PyList_Append(list.get(), c.get());
    // release() hands the list's one reference over to the field.
    kit::Assign(N(n)->fChildren, list.release());
    return n;
  }

  // Name, Tok and Kw differ in the class of the leaf and not in how the text is stored. The choice
  // matters: a Name passes as an expression, while a Tok is a bare CNode and is refused where an
  // expression is required.
  static Ref Name(const char* text) { return Leaf("tp.CNameLiteral", text); }
  static Ref Tok(const char* text) { return Leaf("tp.CNode", text); }
  static Ref Kw(const char* text) { return Leaf("tp.CKeywordLiteral", text); }

  // Borrows its argument. A null result is shown as the pending error, which is cleared on the
  // way, so a failed call appears as a readable mismatch.
  static std::string Repr(PyObject* o) {
    if (!o) return "<error: " + pyerr::Take() + ">";
    Ref s = Ref::steal(PyObject_Repr(o));
    return s ? PyUnicode_AsUTF8(s.get()) : "?";
  }
  // The texts of a list of leaves, of one leaf, or a str itself.
  static std::string Texts(PyObject* o) {
    if (!o) return "<error: " + pyerr::Take() + ">";
    if (o == Py_None) return "None";
    if (PyUnicode_Check(o)) return PyUnicode_AsUTF8(o);
    if (PyList_Check(o)) {
      std::string s = "[";
      // Items are joined by single blanks and lists may nest: two leaves a and b give "[a b]", an
      // empty list gives "[]".
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) s += (i ? " " : "") + Texts(PyList_GET_ITEM(o, i));
      return s + "]";
    }
    // None in fText marks a node without text of its own. A leaf class just created and never
    // given a text reads as "<inner>" as well.
    PyObject* text = reinterpret_cast<NodeObject*>(o)->fText;
    return text == Py_None ? "<inner>" : PyUnicode_AsUTF8(text);
  }
  // For results that are new references: the text is copied into the std::string first and the
  // object released after, as the UTF-8 buffer belongs to the str object. Null is allowed and
  // gives the error text.
  static std::string Take(PyObject* o) {
    std::string s = Texts(o);
    Py_XDECREF(o);
    return s;
  }

  static inline treeprobe::Imports tp;
  static inline Ref module;
};

// --- Shapes the front does not build ---------------------------------------------------------

TEST_F(NodeTables, TypeAliasAndParameterizedStatements) {
  using treeprobe::TypeAliasStmtVTable;
  // The "=" directly follows the name, so there is nothing between them to list as parameters and
  // the result is an empty list, not None.
  Ref plain = Inner("tp.CTypeAliasStmt", {Name("A"), Tok("="), Name("int")});
  EXPECT_EQ(Take(T<TypeAliasStmtVTable>(plain)->GetTypeParameters(N(plain))), "[]");
  EXPECT_EQ(Take(T<TypeAliasStmtVTable>(plain)->GetAliasName(N(plain))), "A");
  EXPECT_EQ(Take(T<TypeAliasStmtVTable>(plain)->GetAliasDefinition(N(plain))), "int");
  Ref t = Inner("tp.CTypeParameter", {Name("T")});
  Ref ts = Inner("tp.CTypeParameter", {Tok("*"), Name("Ts")});
  // Here t and ts stand at children 1 and 2, between the name and the "=" at 3, and so two
  // parameters are expected, in that order and as the same objects.
  Ref generic = Inner("tp.CTypeAliasStmt", {Name("A"), t, ts, Tok("="), Name("X")});
  Ref params = Ref::steal(T<TypeAliasStmtVTable>(generic)->GetTypeParameters(N(generic)));
  ASSERT_TRUE(params && PyList_GET_SIZE(params.get()) == 2) << Repr(params.get());
  EXPECT_EQ(PyList_GET_ITEM(params.get(), 0), t.get());
  EXPECT_EQ(PyList_GET_ITEM(params.get(), 1), ts.get());
  EXPECT_EQ(Take(T<treeprobe::TypeParameterVTable>(ts)->GetName(N(ts))), "Ts");
  // The star is child 0 of ts, which moves the name to index 1.
  EXPECT_EQ(T<treeprobe::TypeParameterVTable>(ts)->GetNameIndex(N(ts)), 1);

  Ref header = Inner("tp.CNode", {Kw("def"), Name("f")});
  // The parameters come first and the statement they scope over comes last.
  Ref with = Inner("tp.CWithTypeParameters", {t, header});
  Ref listed = Ref::steal(PyObject_CallMethod(with.get(), "GetTypeParameters", nullptr));
  ASSERT_TRUE(listed && PyList_GET_SIZE(listed.get()) == 1) << Repr(listed.get());
  EXPECT_EQ(PyList_GET_ITEM(listed.get(), 0), t.get());
  Ref scoped = Ref::steal(PyObject_CallMethod(with.get(), "GetTypeParameterScopedStatement", nullptr));
  EXPECT_EQ(scoped.get(), header.get());
  // Without children the parameter list is merely empty, but there is no last child to return as
  // the statement, so that call raises.
  Ref empty = Inner("tp.CWithTypeParameters", {});
  EXPECT_EQ(Take(PyObject_CallMethod(empty.get(), "GetTypeParameters", nullptr)), "[]");
  EXPECT_FALSE(PyObject_CallMethod(empty.get(), "GetTypeParameterScopedStatement", nullptr));
  EXPECT_EQ(pyerr::Take(), "IndexError: list index out of range");
}

TEST_F(NodeTables, AsyncClauseWithItsOwnChildren) {
  using treeprobe::CompForVTable;
  Ref iter = Inner("tp.CNode", {Kw("if"), Name("c")});
  // The leading async leaf moves everything by one: the target is child 2, the iterated expression
  // child 4 and the nested clause child 5.
  Ref six = Inner("tp.CCompForNode", {Name("async"), Kw("for"), Name("x"), Kw("in"), Name("y"), iter});
  EXPECT_EQ(T<CompForVTable>(six)->IsAsync(N(six)), 1);
  EXPECT_EQ(Take(T<CompForVTable>(six)->GetTargetNode(N(six))), "x");
  EXPECT_EQ(Take(T<CompForVTable>(six)->GetInNode(N(six))), "y");
  Ref got = Ref::steal(T<CompForVTable>(six)->GetCompIterNode(N(six)));
  EXPECT_EQ(got.get(), iter.get());
  // The nested clause is optional, so its absence gives None without an error. The missing
  // expression of short_clause below is an IndexError instead.
  Ref five = Inner("tp.CCompForNode", {Name("async"), Kw("for"), Name("x"), Kw("in"), Name("y")});
  EXPECT_EQ(Take(T<CompForVTable>(five)->GetCompIterNode(N(five))), "None");
  Ref short_clause = Inner("tp.CCompForNode", {Kw("for"), Name("x")});
  EXPECT_FALSE(T<CompForVTable>(short_clause)->GetInNode(N(short_clause)));
  EXPECT_EQ(pyerr::Take(), "IndexError: list index out of range");
}

TEST_F(NodeTables, MalformedChildren) {
  // An expression list item that is no expression.
  Ref list = Inner("tp.CTestListStarExpr", {Name("a"), Tok(","), Tok("+")});
  // Items and commas alternate, so item 1 is child 2 * 1 = 2, the "+" leaf. The message names the
  // child index, not the item index.
  EXPECT_FALSE(T<treeprobe::ExpressionVTable>(list)->GetSubExpr(N(list), 1));
  const std::string message = pyerr::Take();
  // rfind with position 0 tests for a prefix. The message holds object addresses that change from
  // run to run, so only the parts around them are compared.
  EXPECT_EQ(message.rfind("ValueError: Elenment 2 of <CTestListStarExpr at ", 0), 0u) << message;
  EXPECT_NE(message.find(" needs to be a CExpression; fChildren = [<CNameLiteral at "), std::string::npos);
  // The 2.7 list maker's item must be an expression too, with another error.
  Ref maker = Inner("tp.CListmakerNode", {Name("a"), Tok(","), Tok("+")});
  EXPECT_FALSE(T<treeprobe::ListmakerVTable>(maker)->GetSubExpr(N(maker), 1));
  EXPECT_EQ(pyerr::Take(), "TypeError: Cannot convert duderuro.treeprobe.CNode to duderuro.treeprobe.CExpression");
  // Three children with one comma between them make two items. Counting does not look at the
  // item's class, so it works where GetSubExpr has just failed.
  EXPECT_EQ(T<treeprobe::ListmakerVTable>(maker)->GetSubExprCount(N(maker)), 2);
  // A from-argument whose first child is a plain name leaf.
  Ref arg = Inner("tp.CYieldArg", {Name("from"), Name("x")});
  EXPECT_EQ(T<treeprobe::YieldArgVTable>(arg)->IsYieldFrom(N(arg)), 0);
  // A return statement with its keyword alone.
  Ref ret = Inner("tp.CReturnStmt", {Kw("return")});
  EXPECT_EQ(Take(T<treeprobe::ReturnStmtVTable>(ret)->GetValue(N(ret))), "None");
  // An await leaf followed by a trailer is the atom.
  Ref call = Inner("tp.CTrailer", {Tok("("), Tok(")")});
  Ref awaited = Inner("tp.CAtomExpr", {Kw("await"), call});
  EXPECT_EQ(Take(T<treeprobe::AtomExprVTable>(awaited)->GetPrefix(N(awaited))), "None");
  EXPECT_EQ(Take(T<treeprobe::AtomExprVTable>(awaited)->GetAtom(N(awaited))), "await");
  EXPECT_EQ(Take(T<treeprobe::AtomExprVTable>(awaited)->GetTrailers(N(awaited))), "[<inner>]");
  // A parenthesized atom of four children.
  Ref four = Inner("tp.CAtom", {Tok("("), Name("a"), Name("b"), Tok(")")});
  // -2 reports a raised exception, apart from the 0 and 1 of a real answer.
  EXPECT_EQ(tp.api.IsTupleLiteralNode(N(four)), -2);
  EXPECT_EQ(pyerr::Take(), "AssertionError");
}

// A child is a node of any node class (a Python class with a mixin before
// its node base among them) or None; anything else is refused.
TEST_F(NodeTables, ChildrenOfEveryKindAreCheckedAsNodes) {
  // The first base of Sub is not a node class, so a check that looked at the first base alone
  // would refuse this child.
  Ref sub = Eval("type('Sub', (type('Mixin', (), {}), tp.CAtomExpr), {})()");
  Ref text = Ref::steal(PyUnicode_FromString("x"));
  Ref name = Name("a");
  // The str enters the list unhindered. It is refused when GetChild reads it, and its neighbours
  // stay readable.
  Ref node = Inner("tp.CNode", {sub, Ref::borrow(Py_None), text, name});
  const auto* t = T<treeprobe::NodeVTable>(node);
  EXPECT_EQ(Ref::steal(t->GetChild(N(node), 0)).get(), sub.get());
  EXPECT_EQ(Ref::steal(t->GetChild(N(node), 1)).get(), Py_None);
  EXPECT_FALSE(Ref::steal(t->GetChild(N(node), 2)));
  EXPECT_EQ(pyerr::Take(), "TypeError: Cannot convert str to duderuro.treeprobe.CNode");
  // Negative indexes count from the end as in Python: -1 is child 3 of the four.
  EXPECT_EQ(Ref::steal(t->GetChild(N(node), -1)).get(), name.get());
  EXPECT_EQ(Take(t->GetChildText(N(node), 3)), "a");
}

TEST_F(NodeTables, LiteralTextsTheTokenizerNeverGives) {
  using treeprobe::StringLiteralVTable;
  // The closing quote may be missing, and then nothing may be cut from the end: "'abc" loses one
  // character and "'''abc" three, and both leave abc. In the last case the single quote is
  // content, because the literal was opened by a double one.
  struct Case {
    const char* text;
    const char* contents;
  } cases[] = {{"'abc", "abc"}, {"'''abc", "abc"}, {"t'x'", ""}, {"'", ""}, {"'''", ""}, {"\"'\"", "'"}};
  for (const Case& c : cases) {
    Ref s = Leaf("tp.CStringLiteral", c.text);
    Ref contents = Ref::steal(T<StringLiteralVTable>(s)->GetStringContents(N(s)));
    ASSERT_TRUE(contents) << c.text << ": " << pyerr::Take();
    EXPECT_STREQ(PyUnicode_AsUTF8(contents.get()), c.contents) << c.text;
  }
  // With prefix letters and no quote at all, the search for the opening quote runs past the end of
  // the text.
  Ref prefix_only = Leaf("tp.CStringLiteral", "rb");
  EXPECT_FALSE(T<StringLiteralVTable>(prefix_only)->GetStringContents(N(prefix_only)));
  EXPECT_EQ(pyerr::Take(), "IndexError: string index out of range");
  Ref long_int = Leaf("tp.CNumberLiteral", "10L");
  EXPECT_EQ(Repr(Ref::steal(T<treeprobe::NumberLiteralVTable>(long_int)->GetNumericValue(N(long_int))).get()), "None");
  Ref raw = Leaf("tp.CStringLiteral", "rB'x'");
  // The r is passed over and the other prefix letter comes back in its own case, 'B' and not 'b'.
  EXPECT_EQ(T<StringLiteralVTable>(raw)->GetNonRawPrefixChar(N(raw)), static_cast<Py_UCS4>('B'));
}

TEST_F(NodeTables, ConverterRefusesABadTrailer) {
  Ref conv = Eval("tp.CNodeToTextConverter(True, True, True)");
  auto* self = reinterpret_cast<treeprobe::NodeToTextConverterObject*>(conv.get());
  // A trailer is told by its first child, and ":" opens none.
  Ref bad = Inner("tp.CTrailer", {Tok(":"), Name("x")});
  Ref trailers = Ref::steal(PyList_New(0));
  PyList_Append(trailers.get(), bad.get());
  EXPECT_FALSE(self->vtab->BytesForTrailerList(self, trailers.get(), nullptr));
  EXPECT_EQ(pyerr::Take(), "ValueError: Bad trailer node");
  Ref atom = Name("a");
  EXPECT_FALSE(self->vtab->BytesForAtomPlusTrailers(self, atom.get(), trailers.get(), nullptr));
  EXPECT_EQ(pyerr::Take(), "ValueError: Bad trailer node");
  // The depth must be back at 0 after a failure too. The same converter is used again below, and a
  // count left behind would add up over calls.
  EXPECT_EQ(self->_fRecursionDepth, 0);
  // The table's defaults: simple parentheses dropped, nothing else.
  Ref inner = Inner("tp.CAtom", {Tok("("), Name("x"), Tok(")")});
  Ref outer = Inner("tp.CAtom", {Tok("("), inner, Tok(")")});
  // Both pairs of parentheses go, the outer one around an atom that is itself parenthesized. A
  // null options pointer selects the defaults.
  EXPECT_EQ(Repr(Ref::steal(self->vtab->TextForNode(self, outer.get(), nullptr)).get()), "b'x'");
  // The leading number says how many of the values that follow count as given; the rest of the
  // array is filler.
  const treeprobe::TextForNodeOptions keep{2, {0, 0, 0, 0, 0}};  // two given: parentheses kept
  EXPECT_EQ(Repr(Ref::steal(self->vtab->TextForNode(self, outer.get(), &keep)).get()), "b'((x))'");
  Ref hint = Leaf("tp.CStringLiteral", "'Foo'");
  // Read as a hint, the literal stands for the type it names, so the quotes do not appear in the
  // result.
  EXPECT_EQ(Repr(Ref::steal(self->vtab->TextForHintNode(self, hint.get())).get()), "b'Foo'");
  EXPECT_EQ(self->_fRecursionDepth, 0);
}

// --- Python overrides through the tables, one class of each kind --------------------------------

TEST_F(NodeTables, OverridesAreReachedAndTheirResultsChecked) {
  // The overrides return a mix of right and wrong types on purpose. Calls go through the C table,
  // where a Python result has to be converted to the slot's C type or checked against its class.
  Ref stmt = Eval(
      "type('S', (tp.CExprStmt,), {'GetAugAssignOp': lambda self: 5, 'GetEqualCount': lambda self: 3,"
      " 'GetPostEqualsTestExpr': lambda self, n: tp.CNameLiteral() if n == 7 else None})()");
  using treeprobe::ExprStmtVTable;
  EXPECT_FALSE(T<ExprStmtVTable>(stmt)->GetAugAssignOp(N(stmt)));
  EXPECT_EQ(pyerr::Take(), "TypeError: Expected str, got int");
  EXPECT_EQ(T<ExprStmtVTable>(stmt)->GetEqualCount(N(stmt)), 3);
  // The override returns a node for 7 and None otherwise, so "<inner>" also proves that the
  // argument arrived unchanged.
  EXPECT_EQ(Take(T<ExprStmtVTable>(stmt)->GetPostEqualsTestExpr(N(stmt), 7)), "<inner>");  // a fresh node
  // impl calls the built-in method directly and passes over the override, which would have raised
  // a TypeError with its 5.
  EXPECT_EQ(Take(T<ExprStmtVTable>(stmt)->GetAugAssignOp.impl(N(stmt))), "None");

  Ref list = Eval(
      "type('L', (tp.CTestListStarExpr,), {'GetSubExpr': lambda self, i: i,"
      " 'IsGenExpr': lambda self: []})()");
  using treeprobe::TestListStarExprVTable;
  EXPECT_FALSE(T<TestListStarExprVTable>(list)->GetSubExpr(N(list), 1));
  EXPECT_EQ(pyerr::Take(), "TypeError: Cannot convert int to duderuro.treeprobe.CExpression");
  // A truth value is converted and not type-checked: the empty list counts as false and raises
  // nothing.
  EXPECT_EQ(T<TestListStarExprVTable>(list)->IsGenExpr(N(list)), 0);

  Ref atom_expr = Eval("type('E', (tp.CAtomExpr,), {'GetTrailers': lambda self: (), 'GetPrefix': lambda self: 1})()");
  using treeprobe::AtomExprVTable;
  // An empty tuple is refused although it has as many items as an empty list, because the slot
  // promises a real list.
  EXPECT_FALSE(T<AtomExprVTable>(atom_expr)->GetTrailers(N(atom_expr)));
  EXPECT_EQ(pyerr::Take(), "TypeError: Expected list, got tuple");
  EXPECT_FALSE(T<AtomExprVTable>(atom_expr)->GetPrefix(N(atom_expr)));
  EXPECT_EQ(pyerr::Take(), "TypeError: Cannot convert int to duderuro.treeprobe.CNode");

  Ref str = Eval(
      "type('Q', (tp.CStringLiteral,), {'GetNonRawPrefixChar': lambda self: 'ab',"
      " 'GetStringContents': lambda self: 'Bar'})()");
  using treeprobe::StringLiteralVTable;
  // Two characters do not fit one Py_UCS4. The -1 cast to that unsigned type marks the error.
  EXPECT_EQ(T<StringLiteralVTable>(str)->GetNonRawPrefixChar(N(str)), static_cast<Py_UCS4>(-1));
  EXPECT_NE(pyerr::Take().find("TypeError"), std::string::npos);
  // The hint converter reads the contents through the table.
  Ref conv = Eval("tp.CNodeToTextConverter(True, True)");
  auto* self = reinterpret_cast<treeprobe::NodeToTextConverterObject*>(conv.get());
  kit::Assign(N(str)->fText, PyUnicode_FromString("'Foo'"));
  // The text says Foo and the override says Bar, so b'Bar' shows that the converter did not read
  // fText by itself.
  EXPECT_EQ(Repr(Ref::steal(self->vtab->TextForHintNode(self, str.get())).get()), "b'Bar'");

  // CAtom is final; it asks its inner node's count through that node's table.
  Ref counted = Eval("type('C', (tp.CTestListStarExpr,), {'GetSubExprCount': lambda self: 7})()");
  Ref atom = Inner("tp.CAtom", {Tok("("), counted, Tok(")")});
  // The inner node has no children, so 7 can come from nowhere but the override.
  EXPECT_EQ(T<treeprobe::AtomVTable>(atom)->GetSubExprCount(N(atom)), 7);

  Ref factor = Eval("type('F', (tp.CFactorExpr,), {'GetUnaryOperator': lambda self: 2})()");
  EXPECT_FALSE(T<treeprobe::FactorExprVTable>(factor)->GetUnaryOperator(N(factor)));
  EXPECT_EQ(pyerr::Take(), "TypeError: Expected str, got int");

  // The override is written under the Python name _GetNameIndex, while the table slot is
  // GetNameIndex. The str it returns cannot become an index, which gives -2 with the error set.
  Ref param = Eval("type('P', (tp.CTypeParameter,), {'_GetNameIndex': lambda self: 'x'})()");
  using treeprobe::TypeParameterVTable;
  EXPECT_EQ(T<TypeParameterVTable>(param)->GetNameIndex(N(param)), -2);
  EXPECT_NE(pyerr::Take().find("TypeError"), std::string::npos);
  EXPECT_FALSE(T<TypeParameterVTable>(param)->GetName(N(param)));  // asks _GetNameIndex through the table
  EXPECT_NE(pyerr::Take().find("TypeError"), std::string::npos);
}

}  // namespace
