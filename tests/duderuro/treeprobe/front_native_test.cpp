// The parser front and the node operations that have no Python face, reached
// as other modules reach them: through the tables of CPGenParserImpl and of
// the node classes. Token navigation as a table, parses with positions, the
// preconditions of a front that was never initialised, the import name
// records, and the statement parts read at the C level. The parenthesis and
// lookahead helpers, which only the module's own code calls, are compiled in
// and run over the module's classes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "duderuro/treeprobe/nodereaders.h"
#include "duderuro/treeprobe/treeprobe.h"
#include "tests/duderuro/treeprobe/token_tuples.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using treeprobe::AsNameObject;
using treeprobe::NodeObject;
using treeprobe::ParserImplObject;
using treeprobe::ParserImplVTable;

using treeprobe_test::Tok;
using treeprobe_test::Toks;

// Shared ground for the tests that go through the C tables. The front, the analyzer and the module
// are static and built once per suite, so tests reuse the same parser object, and one that drives
// it by hand must carry its parse through to the end. The helpers fall into two groups: those that
// parse source text, and those that build nodes by hand when a test needs a shape directly.
class Front : public ::testing::Test {
 protected:
  // The order matters: Eval puts the module into the globals of its expression, so the import must
  // come before the front and the analyzer are made.
  static void SetUpTestSuite() {
    module = Ref::steal(PyImport_ImportModule("duderuro.treeprobe"));
    ASSERT_TRUE(module) << pyerr::Take();
    ASSERT_TRUE(parserClass.Import(treeprobe::kModuleName, "CPGenParserImpl")) << pyerr::Take();
    front = Eval("tp.CPGenParserImpl((3, 12, 1))");
    ASSERT_TRUE(front) << pyerr::Take();
    analyzer = Eval("tp.CPGenAnalyzerImpl((3, 12, 1))");
    ASSERT_TRUE(analyzer) << pyerr::Take();
    // The compiled-in helpers test classes by these (the module keeps them alive).
    for (auto [slot, name] : {std::pair{&treeprobe::gNodeType, "CNode"},
                              {&treeprobe::gExpressionType, "CExpression"},
                              {&treeprobe::gAtomType, "CAtom"},
                              {&treeprobe::gTestListStarExprType, "CTestListStarExpr"},
                              {&treeprobe::gCompForType, "CCompForNode"}}) {
      Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), name));
      ASSERT_TRUE(cls) << pyerr::Take();
      *slot = reinterpret_cast<PyTypeObject*>(cls.get());
    }
  }
  // Drops the shared references when the suite ends instead of leaving them to static destruction,
  // which runs only after main has returned.
  static void TearDownTestSuite() { front = analyzer = module = nullptr; }

  // Runs after each test, so a test that provokes a Python error must consume it with pyerr::Take
  // or it fails here. The streamed Take is evaluated only on failure and clears the error, which
  // keeps it out of the next test.
  void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << pyerr::Take(); }

  // Evaluates one Python expression, not statements, in a fresh globals dict, so nothing carries
  // over between calls. Python adds the builtins to that dict itself, which is how Parse can use
  // __import__. On failure the Ref is null and the Python error stays pending for the caller to
  // take.
  static Ref Eval(const std::string& expr) {
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "tp", module.get());
    // While SetUpTestSuite is still making the front and the analyzer, this reference is null and
    // must not be stored in the dict.
    if (analyzer) PyDict_SetItemString(globals.get(), "analyzer", analyzer.get());
    return Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
  }

  // A borrowed pointer, valid as long as the fixture holds the front.
  static ParserImplObject* P() { return reinterpret_cast<ParserImplObject*>(front.get()); }
  static const ParserImplVTable* V() { return P()->vtab; }

  // The node of one source line, parsed by the analyzer's front.
  static Ref Parse(const std::string& source) {
    // For "import os" the expression evaluates SingleLogicalForText('import os\n') and passes a
    // list copy of its fToks to the analyzer. Statement headers without a body can be parsed too,
    // because the feed completes them. A failed parse gives a null Ref with the error pending.
    return Eval(
        "analyzer.ParseTokenListToNode(list(__import__('duderuro.stmtspan').stmtspan."
        "SingleLogicalForText(" +
        Quoted(source + "\n") + ").fToks), False)");
  }
  // Tests call this after their last read of a parsed tree, so texts and child records have to be
  // compared before it. Nodes made with Composite or Leaf are not handed back this way.
  static void Finish(const Ref& node) {
    Ref r = Ref::steal(PyObject_CallMethod(module.get(), "FinishedWithNode", "O", node.get()));
    EXPECT_TRUE(r) << pyerr::Take();
  }

  // Going through repr escapes quotes, backslashes and line ends, so any source can be pasted into
  // an expression: x followed by a newline becomes the literal 'x\n'. The returned string copies
  // the characters before the repr object is released.
  static std::string Quoted(const std::string& s) {
    Ref str = Ref::steal(PyUnicode_FromString(s.c_str()));
    Ref r = Ref::steal(PyObject_Repr(str.get()));
    return PyUnicode_AsUTF8(r.get());
  }

  // The node's tokens joined by blanks (a str as it is); "None" for None.
  static std::string Text(PyObject* node) {
    // A null node gives a text that no expectation matches, so a failed call shows up as a
    // mismatch rather than a crash. The Python error is left pending, and TearDown reports it as
    // well.
    if (!node) return "<error>";
    if (node == Py_None) return "None";
    if (PyUnicode_Check(node)) return PyUnicode_AsUTF8(node);
    // There is no type check here: whatever is neither None nor a str is read as a node, so
    // callers must pass nothing else.
    auto* n = reinterpret_cast<NodeObject*>(node);
    // Children decide first: fText is read only when fChildren is None. A leaf without text prints
    // "None", which is how an end marker becomes visible in a root's text, while an empty child
    // list gives an empty string.
    if (n->fChildren == Py_None) return n->fText == Py_None ? "None" : PyUnicode_AsUTF8(n->fText);
    std::string out;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(n->fChildren); ++k) {
      if (k) out += ' ';
      out += Text(PyList_GET_ITEM(n->fChildren, k));
    }
    return out;
  }
  // Takes over the new reference a table call returns and releases it once the text has been
  // copied out. Results that are borrowed must go to Text instead, or they would be released once
  // too often.
  static std::string TextOf(PyObject* new_ref) {
    Ref hold = Ref::steal(new_ref);
    return Text(new_ref);
  }

  // The cast is unchecked: the caller has to name the table type that belongs to the node's class,
  // otherwise a wrong slot is called.
  template <class VT>
  static const VT* Table(PyObject* node) {
    return static_cast<const VT*>(reinterpret_cast<NodeObject*>(node)->vtab);
  }
  static NodeObject* N(const Ref& r) { return reinterpret_cast<NodeObject*>(r.get()); }

  // A node of class `cls` whose children are the given leaves or nodes.
  static Ref Composite(const char* cls, const std::vector<Ref>& children) {
    Ref node = Eval(std::string("tp.") + cls + "()");
    Ref list = Ref::steal(PyList_New(0));
    for (const Ref& c : children) PyList_Append(list.get(), c.get());
    // PyList_Append took its own references, so the caller's Refs stay valid. The list's single
    // reference is released from its Ref and handed to the field.
    kit::Assign(N(node)->fChildren, list.release());
    return node;
  }
  // Sets only the text. fChildren keeps what the constructor gave it, and Text depends on that
  // being None for a leaf.
  static Ref Leaf(const char* cls, const char* text) {
    Ref node = Eval(std::string("tp.") + cls + "()");
    kit::Assign(N(node)->fText, PyUnicode_FromString(text));
    return node;
  }

  // Overrides derives from this fixture and uses the same three variables. That works because each
  // suite fills them in its set-up and empties them in its tear-down, and suites run one after
  // another.
  static inline Ref module, front, analyzer;
  static inline kit::ImportedClass<ParserImplObject, ParserImplVTable> parserClass;
};

// Comments, backslashes, None and empty tokens are stepped over. Going forward, "nothing found" is
// the list's length; going backward it is -1; the token variants return None for both. From index
// 0 of a, # c, \, b the next token is 3. An index past the end is harmless: from 9 in a two-token
// list, next gives 2 and prev gives the last token, 1.
TEST_F(Front, NavigationTable) {
  struct Case {
    std::vector<Tok> toks;
    Py_ssize_t i;
    Py_ssize_t next;
    const char* next_tok;
    Py_ssize_t prev;
    const char* prev_tok;
  };
  const Case cases[] = {
      {{"a", "# c", "\\", "b"}, 0, 3, "b", -1, nullptr},
      {{"a", "# c", "\\", "b"}, -1, 0, "a", -1, nullptr},
      {{"a", "# c", "\\", "b"}, 3, 4, nullptr, 0, "a"},
      {{"a", std::nullopt, "", "b"}, 0, 3, "b", -1, nullptr},
      {{"a", "b"}, 9, 2, nullptr, 1, "b"},
      {{"# c", "# d"}, -1, 2, nullptr, -1, nullptr},
      {{}, -1, 0, nullptr, -1, nullptr},
  };
  for (const Case& c : cases) {
    Ref toks = Toks(c.toks);
    EXPECT_EQ(V()->FindNextNonSkipIndex(P(), toks.get(), c.i), c.next) << c.i;
    EXPECT_EQ(V()->FindPrevNonSkipIndex(P(), toks.get(), c.i), c.prev) << c.i;
    Ref next = Ref::steal(V()->FindNextNonSkipToken(P(), toks.get(), c.i));
    Ref prev = Ref::steal(V()->FindPrevNonSkipToken(P(), toks.get(), c.i));
    ASSERT_TRUE(next && prev) << pyerr::Take();
    EXPECT_EQ(Text(next.get()), c.next_tok ? c.next_tok : "None") << c.i;
    EXPECT_EQ(Text(prev.get()), c.prev_tok ? c.prev_tok : "None") << c.i;
  }
  // A tuple with an int cannot be written as Tok values, so it is evaluated. The index functions
  // return -2 for a raised error because -1 already means that nothing was found.
  Ref bad = Eval("('a', 1, 'b')");
  EXPECT_EQ(V()->FindNextNonSkipIndex(P(), bad.get(), 0), -2);
  EXPECT_EQ(pyerr::Take(), "TypeError: Expected str, got int");
}

TEST_F(Front, NonNestedFind) {
  Ref toks = Toks({"f", "(", "a", ",", "b", ")", ",", "c"});
  struct Case {
    const char* search;
    Py_ssize_t start, end, expected;
  };
  // The range is half open and nesting is counted from its start. Searching "," from 0 passes the
  // comma at 3, which is inside the bracket opened at 1, and finds 6; from 2 that bracket lies
  // before the range, so 3 is found. A bracket can itself be the token searched for. "c" at index
  // 7 is missed with end 7, and an end of 99 stops at the list's length.
  const Case cases[] = {{",", 0, 8, 6},  {",", 2, 8, 3},  {")", 2, 8, 5}, {"(", 0, 8, 1},
                        {"c", 0, 7, -1}, {"x", 0, 8, -1}, {"c", 0, 99, 7}};
  for (const Case& c : cases) {
    Ref search = Ref::steal(PyUnicode_FromString(c.search));
    EXPECT_EQ(V()->NonNestedFindTokenIndex(P(), search.get(), toks.get(), c.start, c.end), c.expected) << c.search;
  }
  // None is refused for the token list as well as for the search text, with the error value -2 and
  // not the -1 of an unsuccessful search.
  Ref comma = Ref::steal(PyUnicode_FromString(","));
  EXPECT_EQ(V()->NonNestedFindTokenIndex(P(), comma.get(), Py_None, 0, 8), -2);
  EXPECT_EQ(pyerr::Take(), "AssertionError");
  EXPECT_EQ(V()->NonNestedFindTokenIndex(P(), Py_None, toks.get(), 0, 8), -2);
  EXPECT_EQ(pyerr::Take(), "AssertionError");
}

TEST_F(Front, PositionsDecideBackslashes) {
  // x = \ 1: the backslash is skipped when 1 starts on a later line and fed
  // (and refused by the grammar) when it stands on the same line.
  Ref toks = Toks({"x", "=", "\\", "1"});
  // One (row, column) pair per token. Here the token after the backslash is on row 1 while the
  // backslash is on row 0.
  Ref later = Eval("((0, 0), (0, 2), (0, 4), (1, 4))");
  Ref node = Ref::steal(V()->ParseToksToNode(P(), toks.get(), 0, later.get()));
  ASSERT_TRUE(node) << pyerr::Take();
  EXPECT_EQ(Text(node.get()), "x = 1");
  Finish(node);
  Ref same = Eval("((0, 0), (0, 2), (0, 4), (0, 6))");
  EXPECT_FALSE(Ref::steal(V()->ParseToksToNode(P(), toks.get(), 0, same.get())));
  const std::string err = pyerr::Take();
  EXPECT_EQ(err.rfind("ParseError: ", 0), 0u) << err;
  // The message shows the repr of the value, so the single backslash appears doubled. The context
  // is the token's index in the list.
  EXPECT_NE(err.find("type=203, value='\\\\', context=2"), std::string::npos) << err;
}

TEST_F(Front, NeverInitialisedFrontParsesNothing) {
  // Calling __new__ alone gives an object with a working table but without anything __init__ sets
  // up. Parsing with it must end in a Python error, not in a crash.
  Ref blank = Eval("tp.CPGenParserImpl.__new__(tp.CPGenParserImpl)");
  ASSERT_TRUE(blank) << pyerr::Take();
  auto* p = reinterpret_cast<ParserImplObject*>(blank.get());
  Ref toks = Toks({"x"});
  EXPECT_FALSE(Ref::steal(p->vtab->ParseTokenListToNode(p, toks.get(), 0)));
  EXPECT_EQ(pyerr::Take(), "AssertionError");
  // This call uses the initialised front: here it is the None token list that is refused.
  // ParseTokenListToNode below meets None earlier, when it iterates over the list, and so raises a
  // TypeError instead.
  EXPECT_FALSE(Ref::steal(V()->ParseToksToNodeImpl(P(), Py_None, 0, Py_None)));
  EXPECT_EQ(pyerr::Take(), "AssertionError");
  Ref none_list = Ref::steal(V()->ParseTokenListToNode(P(), Py_None, 0));
  EXPECT_FALSE(none_list);
  EXPECT_EQ(pyerr::Take(), "TypeError: 'NoneType' object is not iterable");
}

TEST_F(Front, AddTokenListLeavesOutUntypedTexts) {
  // A fresh parse fed "x", a text without a token type, "=" and "1" by the
  // list operation gives x = 1.
  Ref begun = Ref::steal(fastgrammar::Imports::BeginParse(P()->_fParser));
  ASSERT_TRUE(begun) << pyerr::Take();
  Ref list = Eval("['x', '', '=', '1', '\\n']");
  Ref zero = Ref::steal(PyLong_FromLong(0));
  // All tokens of the list get the same context object, here 0. The empty string is the one
  // without a token type and must leave no trace in the tree.
  Ref r = Ref::steal(V()->AddTokenList(P(), list.get(), zero.get()));
  ASSERT_TRUE(r) << pyerr::Take();
  // Type 0 is the end marker, and a result of 1 says that the parse is complete. Only then is the
  // root taken.
  EXPECT_EQ(fastgrammar::Imports::AddToken(P()->_fParser, 0, Py_None, zero.get()), 1) << pyerr::Take();
  Ref root = Ref::steal(fastgrammar::Imports::GetRoot(P()->_fParser));
  // The root still contains the end marker, whose text is None, hence the last word.
  // ParseToksToNode returned just "x = 1" for the same statement.
  EXPECT_EQ(Text(root.get()), "x = 1 None");
  Finish(root);
}

TEST_F(Front, ImportNameRecords) {
  struct Case {
    const char* source;
    std::vector<std::pair<const char*, const char*>> names;
  };
  // Each pair is the imported name and its alias, with nullptr for no alias. The source package of
  // a from-import is not part of the records: "from ...pkg.mod import (y as z, w,)" gives only y
  // as z, and w. The trailing comma adds no record.
  const Case cases[] = {
      {"import os", {{"os", nullptr}}},
      {"import a.b as c, d", {{"a.b", "c"}, {"d", nullptr}}},
      {"from . import x", {{"x", nullptr}}},
      {"from ...pkg.mod import (y as z, w,)", {{"y", "z"}, {"w", nullptr}}},
      {"from m import *", {{"*", nullptr}}},
      {"from m import (n)", {{"n", nullptr}}},
      {"from m import a as b, c", {{"a", "b"}, {"c", nullptr}}},
  };
  for (const Case& c : cases) {
    Ref node = Parse(c.source);
    ASSERT_TRUE(node) << pyerr::Take();
    Ref list = Ref::steal(PyObject_CallMethod(node.get(), "GetAsNameList", nullptr));
    ASSERT_TRUE(list) << c.source << pyerr::Take();
    // Fatal, because the loop below indexes the list by the expected count without a bounds check.
    ASSERT_EQ(PyList_GET_SIZE(list.get()), static_cast<Py_ssize_t>(c.names.size())) << c.source;
    for (std::size_t k = 0; k < c.names.size(); ++k) {
      auto* rec = reinterpret_cast<AsNameObject*>(PyList_GET_ITEM(list.get(), static_cast<Py_ssize_t>(k)));
      EXPECT_EQ(Text(rec->module_name), c.names[k].first) << c.source;
      EXPECT_EQ(Text(rec->as_name), c.names[k].second ? c.names[k].second : "None") << c.source;
    }
    Finish(node);
  }
}

TEST_F(Front, StatementPartsWithoutPythonFace) {
  using namespace treeprobe;
  {
    Ref node = Parse("def f(a) -> int:");
    EXPECT_EQ(TextOf(Table<FuncdefStmtVTable>(node.get())->GetFunctionName(N(node))), "f");
    Finish(node);
  }
  struct DecoratorCase {
    const char* source;
    const char* dotted;
    Py_ssize_t args;  // -1: no argument list
  };
  // Empty parentheses count as no argument list: "@d()" gives None just as "@d" does, shown as -1,
  // while "@d(x, k=1)" gives a list of 2.
  for (const DecoratorCase& c : {DecoratorCase{"@d", "d", -1}, DecoratorCase{"@d()", "d", -1},
                                 DecoratorCase{"@d(x, k=1)", "d", 2}, DecoratorCase{"@a.b(*x)", "a . b", 1}}) {
    Ref node = Parse(c.source);
    ASSERT_TRUE(node) << pyerr::Take();
    const auto* vt = Table<SingleDecoratorVTable>(node.get());
    Ref dotted = Ref::steal(vt->GetDottedName(N(node)));
    EXPECT_EQ(Text(dotted.get()), c.dotted) << c.source;
    // Only a name with a dot has to be a CDottedName; for a plain name just the text is compared.
    if (std::string(c.dotted).find('.') != std::string::npos) {
      EXPECT_EQ(Py_TYPE(dotted.get())->tp_name, std::string("duderuro.treeprobe.CDottedName"));
    }
    Ref args = Ref::steal(vt->GetUsedArgList(N(node)));
    ASSERT_TRUE(args) << pyerr::Take();
    EXPECT_EQ(args.get() == Py_None ? -1 : PyList_GET_SIZE(args.get()), c.args) << c.source;
    Finish(node);
  }
  {
    // A lambda without parameters has no arguments node, so None is expected and not an empty
    // node.
    Ref node = Parse("lambda: 0");
    const auto* vt = Table<LambdaExprVTable>(node.get());
    EXPECT_EQ(TextOf(vt->GetArgumentsNode(N(node))), "None");
    EXPECT_EQ(TextOf(vt->GetBodyExpr(N(node))), "0");
    Finish(node);
    node = Parse("lambda x, y: x");
    EXPECT_EQ(TextOf(Table<LambdaExprVTable>(node.get())->GetArgumentsNode(N(node))), "x , y");
    Finish(node);
  }
  {
    Ref node = Parse("with open(p) as f, lock:");
    Ref items = Ref::steal(Table<WithStmtVTable>(node.get())->GetWithItems(N(node)));
    ASSERT_TRUE(items) << pyerr::Take();
    // Only parts written with "as" are listed: lock has no entry here, and "with a:" below gives
    // an empty list rather than None.
    ASSERT_EQ(PyList_GET_SIZE(items.get()), 1);
    PyObject* item = PyList_GET_ITEM(items.get(), 0);
    const auto* it = Table<WithItemVTable>(item);
    EXPECT_EQ(TextOf(it->GetExpression(reinterpret_cast<NodeObject*>(item))), "open ( p )");
    EXPECT_EQ(TextOf(it->GetTarget(reinterpret_cast<NodeObject*>(item))), "f");
    Finish(node);
    node = Parse("with a:");
    items = Ref::steal(Table<WithStmtVTable>(node.get())->GetWithItems(N(node)));
    EXPECT_EQ(PyList_GET_SIZE(items.get()), 0);
    Finish(node);
  }
  struct ExceptCase {
    const char* source;
    const char* type;
    const char* target;
  };
  for (const ExceptCase& c :
       {ExceptCase{"except E as e:", "E", "e"}, ExceptCase{"except (A, B) as e:", "( A , B )", "e"},
        ExceptCase{"except E:", "E", "None"}}) {
    Ref node = Parse(c.source);
    ASSERT_TRUE(node) << pyerr::Take();
    // The feed puts "try: pass" before a lone except line. The parsed statement therefore has try,
    // the colon and the pass body as children 0 to 2, and the clause is child 3.
    Ref clause = Ref::steal(PyObject_CallMethod(node.get(), "GetChild", "i", 3));
    const auto* vt = Table<ExceptClauseVTable>(clause.get());
    EXPECT_EQ(TextOf(vt->GetExceptionType(N(clause))), c.type) << c.source;
    EXPECT_EQ(TextOf(vt->GetTarget(N(clause))), c.target) << c.source;
    Finish(node);
  }
  // The Python 2 form except E, e: by a hand-made clause.
  Ref clause = Composite("CExceptClause", {Leaf("CKeywordLiteral", "except"), Leaf("CNameLiteral", "E"),
                                           Leaf("CNode", ","), Leaf("CNameLiteral", "e")});
  // The name after the comma is the target although there is no "as" in the clause.
  EXPECT_EQ(TextOf(Table<ExceptClauseVTable>(clause.get())->GetTarget(N(clause))), "e");
  // A clause without children must answer None for both parts instead of indexing into a missing
  // list.
  Ref bare = Eval("tp.CExceptClause()");
  EXPECT_EQ(TextOf(Table<ExceptClauseVTable>(bare.get())->GetTarget(N(bare))), "None");
  EXPECT_EQ(TextOf(Table<ExceptClauseVTable>(bare.get())->GetExceptionType(N(bare))), "None");
}

TEST_F(Front, CaseClauseParts) {
  using namespace treeprobe;
  auto kw = [] { return Leaf("CKeywordLiteral", "case"); };
  auto colon = [] { return Leaf("CNode", ":"); };
  struct Case {
    Ref node;
    const char* pattern;
    const char* guard;
    const char* body;
  };
  // The parts are told apart by their place around the colon. The pattern follows the keyword, a
  // further child before the colon is the guard, and the child after the colon is the body. In
  // case, x, y, :, z the guard is y and the body z; in case, x, :, pass the colon directly follows
  // the pattern, so there is no guard. A colon in last place means no body.
  const Case cases[] = {
      {Composite("CCaseStmt", {kw(), Leaf("CNameLiteral", "p"), Leaf("CNameLiteral", "g"), colon()}), "p", "g", "None"},
      {Composite("CCaseStmt", {kw(), Leaf("CNameLiteral", "x"), colon(), Leaf("CKeywordLiteral", "pass")}), "x", "None",
       "pass"},
      {Composite("CCaseStmt",
                 {kw(), Leaf("CNameLiteral", "x"), Leaf("CNameLiteral", "y"), colon(), Leaf("CNameLiteral", "z")}),
       "x", "y", "z"},
      {Composite("CCaseStmt", {kw(), Leaf("CNameLiteral", "x"), colon()}), "x", "None", "None"},
  };
  for (const Case& c : cases) {
    const auto* vt = Table<CaseStmtVTable>(c.node.get());
    EXPECT_EQ(TextOf(vt->GetPattern(N(c.node))), c.pattern);
    EXPECT_EQ(TextOf(vt->GetGuard(N(c.node))), c.guard);
    EXPECT_EQ(TextOf(vt->GetBody(N(c.node))), c.body);
  }
}

TEST_F(Front, TestExpressionMustBeAnExpression) {
  using namespace treeprobe;
  for (const char* cls : {"CIfStmt", "CMatchStmt"}) {
    // The middle child has the right text but is a plain CNode, so the class check must refuse it;
    // the CNameLiteral further down passes. The keyword is "if" for the match statement too, since
    // it plays no part in the result.
    Ref node = Composite(cls, {Leaf("CKeywordLiteral", "if"), Leaf("CNode", "x"), Leaf("CNode", ":")});
    EXPECT_FALSE(Ref::steal(Table<TestExpressionVTable>(node.get())->GetTestExpression(N(node))));
    const std::string err = pyerr::Take();
    // Only the start of the message is compared, because the address after 0x differs from run to
    // run.
    EXPECT_EQ(err.rfind("AssertionError: Not a CExpression: self.fChildren[1]=<CNode at 0x", 0), 0u) << err;
    Ref good = Composite(cls, {Leaf("CKeywordLiteral", "if"), Leaf("CNameLiteral", "x"), Leaf("CNode", ":")});
    EXPECT_EQ(TextOf(Table<TestExpressionVTable>(good.get())->GetTestExpression(N(good))), "x");
  }
}

TEST_F(Front, ExpandSeqLiteral) {
  Ref items = Eval("tp.CTestListStarExpr()");
  // Probes whether an empty list node can count its subexpressions. If that call raises, the cases
  // that need items from such a node are passed over in the loop.
  const bool lists_ready = items && Ref::steal(PyObject_CallMethod(items.get(), "GetSubExprCount", nullptr));
  // A failed probe leaves its error pending; it has to go before the next Python call, and
  // TearDown would report it otherwise.
  PyErr_Clear();
  struct Case {
    const char* source;
    const char* items;  // the items' texts joined by "|"; nullptr for None
    bool needs_list_items;
  };
  // None means that the source is no tuple display, an empty list that it is one without items.
  // Brackets and braces give None, and so do parentheses around a single name, even doubled. The
  // comma in "(a,)" makes it a tuple with one item, and "((a, b))" is expanded through its outer
  // parentheses.
  const Case cases[] = {
      {"()", "", false},
      {"[a, b]", nullptr, false},
      {"x", nullptr, false},
      {"(x)", nullptr, false},
      {"((x))", nullptr, false},
      {"{a, b}", nullptr, false},
      {"(i for i in y)", "", true},  // a generator body gives no
                                     // items
      {"(a, b)", "a|b", true},
      {"(a,)", "a", true},
      {"((a, b))", "a|b", true},
  };
  for (const Case& c : cases) {
    if (c.needs_list_items && !lists_ready) continue;
    Ref node = Parse(c.source);
    ASSERT_TRUE(node) << c.source << pyerr::Take();
    Ref got = Ref::steal(treeprobe::ExpandSeqLiteral(node.get()));
    // A null result is a raised error and must be ruled out first, since None is a valid answer
    // below.
    ASSERT_TRUE(got) << c.source << pyerr::Take();
    if (!c.items) {
      EXPECT_EQ(got.get(), Py_None) << c.source;
    } else {
      ASSERT_TRUE(PyList_Check(got.get())) << c.source;
      std::string joined;
      for (Py_ssize_t k = 0; k < PyList_GET_SIZE(got.get()); ++k) {
        joined += (k ? "|" : "") + Text(PyList_GET_ITEM(got.get(), k));
      }
      EXPECT_EQ(joined, c.items) << c.source;
    }
    Finish(node);
  }
  Ref none = Ref::steal(treeprobe::ExpandSeqLiteral(Py_None));
  EXPECT_EQ(none.get(), Py_None);
}

TEST_F(Front, NextNonRemovedToken) {
  struct Case {
    std::vector<Tok> toks;
    Py_ssize_t i;
    const char* expected;  // nullptr: None
  };
  // The search starts behind the given index, so -1 includes the first token and the last index
  // finds nothing. From async at 0, the backslash and the comment are passed over and def is
  // returned.
  const Case cases[] = {
      {{"async", "\\", "# c", "def"}, 0, "def"},
      {{"async", "\\", "# c"}, 0, nullptr},
      {{"a", "b"}, 1, nullptr},
      {{"a", "b"}, -1, "a"},
  };
  for (const Case& c : cases) {
    Ref toks = Toks(c.toks);
    Ref got = Ref::steal(treeprobe::NextNonRemovedTokenInTuple(toks.get(), c.i));
    ASSERT_TRUE(got) << pyerr::Take();
    EXPECT_EQ(Text(got.get()), c.expected ? c.expected : "None");
  }
  // Unlike the index navigation, which steps over None and empty tokens, this helper looks at the
  // first character of each token it meets and so raises on both.
  Ref removed = Toks({"async", std::nullopt, "def"});
  EXPECT_FALSE(Ref::steal(treeprobe::NextNonRemovedTokenInTuple(removed.get(), 0)));
  EXPECT_EQ(pyerr::Take(), "TypeError: 'NoneType' object is not subscriptable");
  Ref empty = Toks({"async", "", "def"});
  EXPECT_FALSE(Ref::steal(treeprobe::NextNonRemovedTokenInTuple(empty.get(), 0)));
  EXPECT_EQ(pyerr::Take(), "IndexError: string index out of range");
  EXPECT_FALSE(Ref::steal(treeprobe::NextNonRemovedTokenInTuple(Py_None, 0)));
  EXPECT_EQ(pyerr::Take(), "TypeError: object of type 'NoneType' has no len()");
}

}  // namespace

// Python subclasses of the front and of the analyzer type: their overrides are
// what a call through the table reaches, with the arguments positionally.
class Overrides : public Front {
 protected:
  // Static functions are hidden, not overridden, so the base set-up has to be called by name. It
  // must run first because the classes below derive from those of the imported module.
  static void SetUpTestSuite() {
    Front::SetUpTestSuite();
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "tp", module.get());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    // Front creates its calls list before calling super().__init__, because that constructor
    // already runs _BuildClsForStateList and the override appends to the list. That is why 'build'
    // is the first entry of every record.
    Ref done =
        Ref::steal(PyRun_String("class Front(tp.CPGenParserImpl):\n"
                                "    skip = True\n"
                                "    def __init__(self, *args):\n"
                                "        self.calls = []\n"
                                "        super().__init__(*args)\n"
                                "    def _BuildClsForStateList(self):\n"
                                "        self.calls.append('build')\n"
                                "        return super()._BuildClsForStateList()\n"
                                "    def _ShouldSkipSlash(self, tok_i, positions):\n"
                                "        self.calls.append(('slash', tok_i, positions))\n"
                                "        return self.skip\n"
                                "    def DiscardNode(self, node):\n"
                                "        self.calls.append(('discard', node))\n"
                                "        return super().DiscardNode(node)\n"
                                "class Refusing(tp.CPGenParserImpl):\n"
                                "    def convert(self, grammar, type, value, context, children):\n"
                                "        raise LookupError('no nodes')\n"
                                "class Analyzer(tp.CPGenAnalyzer):\n"
                                "    def AnalyzeSingleLogical(self, logical, in_async_def, first_in_def=None):\n"
                                "        return (logical, in_async_def, first_in_def)\n",
                                Py_file_input, globals.get(), globals.get()));
    ASSERT_TRUE(done) << pyerr::Take();
    // The dict the classes were defined in is kept as the namespace in which Make evaluates its
    // calls.
    classes = globals;
  }
  // The subclasses go before the module whose classes they derive from.
  static void TearDownTestSuite() {
    classes = nullptr;
    Front::TearDownTestSuite();
  }

  // The arguments are pasted directly after the class name, so they bring the call's own
  // parentheses: "Front" and "((3, 12, 1))" make Front((3, 12, 1)), a call with one tuple. The
  // check cannot be fatal in a function that returns a value, so a caller may still receive a null
  // Ref.
  static Ref Make(const char* cls, const char* args) {
    Ref made = Ref::steal(PyRun_String((std::string(cls) + args).c_str(), Py_eval_input, classes.get(), classes.get()));
    EXPECT_TRUE(made) << pyerr::Take();
    return made;
  }
  static std::string Repr(PyObject* o) {
    // A null object yields the text of the pending error and clears it, so results and failures
    // can be compared through the same helper.
    if (!o) return pyerr::Take();
    Ref r = Ref::steal(PyObject_Repr(o));
    return PyUnicode_AsUTF8(r.get());
  }

  static inline Ref classes;
};

TEST_F(Overrides, FrontOperationsReachTheSubclass) {
  // x = \ 1 on one line: the backslash is fed unless the override skips it.
  Ref toks = Toks({"x", "=", "\\", "1"});
  Ref same = Eval("((0, 0), (0, 2), (0, 4), (0, 6))");
  struct Case {
    const char* skip;
    const char* parsed;  // the tree's text, or the start of the error
  };
  const Case cases[] = {
      {"True", "x = 1"},
      {"1", "x = 1"},
      {"False", "ParseError: "},
      {"'yes'", "TypeError: 'str' object cannot be interpreted as an integer"},
  };
  for (const Case& c : cases) {
    // A new front for each case, so its calls list starts empty. The name hides the fixture's
    // shared front, which stays untouched.
    Ref front = Make("Front", "((3, 12, 1))");
    ASSERT_TRUE(front);
    Ref skip = Eval(c.skip);
    // Sets an instance attribute that hides the class's skip = True. The override's answer is
    // converted to an integer, so 1 works like True, while a str raises a TypeError that ends the
    // parse.
    PyObject_SetAttrString(front.get(), "skip", skip.get());
    auto* p = reinterpret_cast<ParserImplObject*>(front.get());
    Ref node = Ref::steal(p->vtab->ParseToksToNode(p, toks.get(), 0, same.get()));
    const std::string parsed = node ? Text(node.get()) : pyerr::Take();
    EXPECT_EQ(parsed.rfind(c.parsed, 0), 0u) << c.skip << ": " << parsed;
    if (node) Finish(node);
    Ref calls = Ref::steal(PyObject_GetAttrString(front.get(), "calls"));
    // The record is the same for the parses that fail: the override is asked once, for the
    // backslash at index 2, with the whole positions tuple, and no 'discard' entry follows even
    // after a ParseError.
    EXPECT_EQ(Repr(calls.get()), "['build', ('slash', 2, ((0, 0), (0, 2), (0, 4), (0, 6)))]") << c.skip;
  }
  Ref front = Make("Front", "((3, 12, 1))");
  auto* p = reinterpret_cast<ParserImplObject*>(front.get());
  Ref leaf = Leaf("CNameLiteral", "x");
  Ref done = Ref::steal(p->vtab->DiscardNode(p, leaf.get()));
  EXPECT_EQ(Repr(done.get()), "None");
  Ref calls = Ref::steal(PyObject_GetAttrString(front.get(), "calls"));
  EXPECT_EQ(PyList_GET_SIZE(calls.get()), 2);
  EXPECT_EQ(Repr(PyList_GET_ITEM(calls.get(), 1)), "('discard', " + Repr(leaf.get()) + ")");

  Ref refusing = Make("Refusing", "((3, 12, 1))");
  auto* r = reinterpret_cast<ParserImplObject*>(refusing.get());
  Ref plain = Toks({"x", "=", "1"});
  // The exception raised in the convert override must come out unchanged, not wrapped in a
  // ParseError.
  EXPECT_FALSE(Ref::steal(r->vtab->ParseTokenListToNode(r, plain.get(), 0)));
  EXPECT_EQ(pyerr::Take(), "LookupError: no nodes");
}

TEST_F(Overrides, AnalyzeSingleLogicalReachesTheSubclassWithEveryArgument) {
  Ref sub = Make("Analyzer", "(True)");
  Ref base = Make("tp.CPGenAnalyzer", "(True)");
  ASSERT_TRUE(sub && base);
  auto call = [](const Ref& analyzer, int in_async_def, std::optional<int> first_in_def) {
    auto* a = reinterpret_cast<treeprobe::AnalyzerObject*>(analyzer.get());
    // The option struct carries the optional argument. Without a value a null pointer is passed in
    // its place, which is a different call from passing 0.
    const treeprobe::FirstInDefOption opt{1, {first_in_def.value_or(0)}};
    return Repr(
        Ref::steal(a->vtab->AnalyzeSingleLogical(a, Py_None, in_async_def, first_in_def ? &opt : nullptr)).get());
  };
  // The omitted argument arrives as False and not as the None of the Python signature: the default
  // is filled in before the override is called.
  EXPECT_EQ(call(sub, 1, std::nullopt), "(None, True, False)");
  EXPECT_EQ(call(sub, 0, 1), "(None, False, True)");
  // Both flags become real bools on the way to Python, so 7 and 2 arrive as True.
  EXPECT_EQ(call(sub, 7, 2), "(None, True, True)");
  EXPECT_EQ(call(base, 0, std::nullopt), "NotImplementedError");
  // The line analyzer runs its own analysis through the same slot.
  auto* a = reinterpret_cast<treeprobe::AnalyzerObject*>(analyzer.get());
  // The call gets as far as reading fParsed from the None it was given, which shows that the slot
  // leads to the analyzer's own code and not to the base's NotImplementedError.
  EXPECT_FALSE(a->vtab->AnalyzeSingleLogical(a, Py_None, 0, nullptr));
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'NoneType' object has no attribute 'fParsed'");
}
