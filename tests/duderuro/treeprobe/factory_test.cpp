// The node factory and the node accessors as other modules reach them: the
// module bound through its binder, the factory's operations called through
// its table (they are not visible from Python), the trees' accessors through
// the node tables and the Python faces, and the free lists walked through the
// shared layouts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "duderuro/treeprobe/treeprobe.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using treeprobe::ClassInfoObject;
using treeprobe::NodeFactoryObject;
using treeprobe::NodeObject;

// The folder of this file, where treeprobe_support.py lives.
std::string TestDir() {
  // Cuts the path at its last slash, so a/b/factory_test.cpp gives a/b.
  std::string file = __FILE__;
  return file.substr(0, file.rfind('/'));
}

// The bound module and the Python helpers are shared by the suite, but every test makes its own
// factory. Free lists therefore start empty, and no test depends on nodes left by another.
class Factory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(tp.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
    ASSERT_TRUE(factoryClass.Import(treeprobe::kModuleName, "CNodeFactory")) << pyerr::Take();
    // PySys_GetObject gives a borrowed reference, or null when the entry is missing, so a
    // reference is added only after the null check. The folder must be on sys.path before the
    // helper module is imported.
    Ref path = Ref::steal(PySys_GetObject("path") ? Py_NewRef(PySys_GetObject("path")) : nullptr);
    Ref dir = Ref::steal(PyUnicode_FromString(TestDir().c_str()));
    ASSERT_TRUE(path && dir && PyList_Insert(path.get(), 0, dir.get()) == 0);
    support = Ref::steal(PyImport_ImportModule("treeprobe_support"));
    ASSERT_TRUE(support) << pyerr::Take();
    module = Ref::steal(PyImport_ImportModule("duderuro.treeprobe"));
    ASSERT_TRUE(module) << pyerr::Take();
  }
  // Static Refs would otherwise be released at program exit, when the interpreter may already be
  // gone.
  static void TearDownTestSuite() {
    support = nullptr;
    module = nullptr;
  }

  void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << pyerr::Take(); }

  // support.<name>(*args) (borrowed arguments).
  static Ref Call(const char* name, std::initializer_list<PyObject*> args = {}) {
    // A missing helper or a failing call gives an empty Ref with the Python error still set, for
    // the caller to take.
    Ref f = Ref::steal(PyObject_GetAttrString(support.get(), name));
    if (!f) return f;
    return Ref::steal(PyObject_Vectorcall(f.get(), const_cast<PyObject**>(args.begin()), args.size(), nullptr));
  }

  // Evaluates a Python expression with `env` (a dict, may be null) and the
  // module as `tp`.
  static Ref Eval(const std::string& expr, PyObject* env = nullptr) {
    // Works on a copy, so neither the names added here nor the __builtins__ that PyRun_String
    // inserts reach the caller's dict. One dict serves as globals and locals, which lets lambdas
    // inside the expression find these names.
    Ref globals = Ref::steal(env ? PyDict_Copy(env) : PyDict_New());
    PyDict_SetItemString(globals.get(), "tp", module.get());
    PyDict_SetItemString(globals.get(), "support", support.get());
    return Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
  }

  // A failing repr gives "?" and leaves the error set, which TearDown then reports.
  static std::string Repr(PyObject* o) {
    Ref s = Ref::steal(PyObject_Repr(o));
    return s ? PyUnicode_AsUTF8(s.get()) : "?";
  }

  static Ref NewFactory(bool keywords = true) {
    Ref kw = Ref::borrow(keywords ? Py_True : Py_False);
    Ref grammar = Ref::steal(PyUnicode_FromString("Python-Grammar-3.8"));
    return Call("Factory", {grammar.get(), kw.get()});
  }
  // Unchecked casts that take no reference: the Ref must be non-null, hold the right kind of
  // object and outlive the pointer.
  static NodeFactoryObject* F(const Ref& f) { return reinterpret_cast<NodeFactoryObject*>(f.get()); }
  static NodeObject* N(const Ref& n) { return reinterpret_cast<NodeObject*>(n.get()); }

  static std::int32_t Number(const char* name) {
    Ref text = Ref::steal(PyUnicode_FromString(name));
    Ref n = Call("Number", {text.get()});
    return n ? static_cast<std::int32_t>(PyLong_AsLong(n.get())) : -1;
  }

  // A token node made by ConvertSingleNode.
  static Ref Tok(const Ref& f, std::int32_t number, const char* text, long context = 0) {
    Ref t = Ref::steal(PyUnicode_FromString(text));
    Ref c = Ref::steal(PyLong_FromLong(context));
    // None as children is what makes this a token rather than a composite node.
    return Ref::steal(F(f)->vtab->ConvertSingleNode(F(f), number, t.get(), c.get(), Py_None));
  }
  // A composite node of symbol `name` over `children` (borrowed).
  static Ref Composite(const Ref& f, const char* name, std::initializer_list<PyObject*> children) {
    Ref list = Ref::steal(PyList_New(0));
    // PyList_Append takes its own reference, so the caller may pass temporaries that die at the
    // end of its statement.
    for (PyObject* c : children) PyList_Append(list.get(), c);
    return Ref::steal(F(f)->vtab->ConvertSingleNode(F(f), Number(name), Py_None, Py_None, list.get()));
  }

  // The nodes on a record's free list, first to last.
  static std::vector<PyObject*> FreeList(PyObject* record) {
    std::vector<PyObject*> out;
    // The chain starts at the record's fFirstFree, continues through fNextFree and ends at None,
    // not at null. The size bound stops the walk if the chain ever runs in a circle. The pointers
    // returned are borrowed.
    for (PyObject* n = reinterpret_cast<ClassInfoObject*>(record)->fFirstFree; n != Py_None && out.size() < 1000000;
         n = reinterpret_cast<NodeObject*>(n)->fNextFree)
      out.push_back(n);
    return out;
  }
  static std::vector<PyObject*> FreeListOf(const Ref& f, std::int32_t number) {
    // The list of records is indexed by node number, so a symbol or token number finds its record
    // directly.
    return FreeList(PyList_GET_ITEM(F(f)->_fClassInfoList, number));
  }
  // Every record of the factory, the keyword record last.
  static std::vector<PyObject*> Records(const Ref& f) {
    std::vector<PyObject*> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(F(f)->_fClassInfoList); ++i)
      out.push_back(PyList_GET_ITEM(F(f)->_fClassInfoList, i));
    // The keyword record is not part of the indexed list, and it is None in a factory made without
    // keywords.
    if (F(f)->_fKeywordClassInfo != Py_None) out.push_back(F(f)->_fKeywordClassInfo);
    return out;
  }

  // What `run` writes to sys.stdout.
  template <class Run>
  static std::string Stdout(Run run) {
    Ref io = Ref::steal(PyImport_ImportModule("io"));
    Ref buffer = Ref::steal(PyObject_CallMethod(io.get(), "StringIO", nullptr));
    // Replacing the entry could drop the last reference to the old stream, so one is held until
    // the stream is put back.
    Ref old = Ref::borrow(PySys_GetObject("stdout"));
    PySys_SetObject("stdout", buffer.get());
    run();
    PySys_SetObject("stdout", old.get());
    Ref text = Ref::steal(PyObject_CallMethod(buffer.get(), "getvalue", nullptr));
    return text ? PyUnicode_AsUTF8(text.get()) : "?";
  }

  static inline treeprobe::Imports tp;
  static inline kit::ImportedClass<NodeFactoryObject, treeprobe::NodeFactoryVTable> factoryClass;
  static inline Ref support;
  static inline Ref module;
};

// --- Which record a node gets ------------------------------------------------------------------

TEST_F(Factory, TokensGetTheRecordOfTheirNumberOrTheKeywordRecord) {
  Ref f = NewFactory();
  ASSERT_TRUE(f) << pyerr::Take();
  struct Case {
    std::int32_t number;
    const char* text;
    const char* cls;
    const char* state;
  };
  const std::int32_t name = Number("NAME");
  // A NAME token gets the keyword record only when its text is in the keyword dict, so "match"
  // stays a plain name. Numbers 55 and 56 get that record whatever the text, as the row (55, "x")
  // shows.
  const Case cases[] = {
      {name, "if", "CKeywordLiteral", "'KEYWORD'"},
      {name, "None", "CKeywordLiteral", "'KEYWORD'"},
      {name, "x", "CNameLiteral", "'NAME'"},
      {name, "match", "CNameLiteral", "'NAME'"},
      {55, "await", "CKeywordLiteral", "'KEYWORD'"},
      {56, "async", "CKeywordLiteral", "'KEYWORD'"},
      {55, "x", "CKeywordLiteral", "'KEYWORD'"},
      {Number("NUMBER"), "1", "CNumberLiteral", "'NUMBER'"},
      {Number("STRING"), "'s'", "CStringLiteral", "'STRING'"},
      {Number("PLUS"), "+", "CNode", "'PLUS'"},
      {Number("ELLIPSIS"), "...", "CExpression", "'ELLIPSIS'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Ref node = Tok(f, c.number, c.text, 7);
    ASSERT_TRUE(node) << pyerr::Take();
    EXPECT_STREQ(_PyType_Name(Py_TYPE(node.get())), c.cls);
    Ref state = Ref::steal(N(node)->vtab->GetStateName(N(node)));
    EXPECT_EQ(Repr(state.get()), c.state);
    EXPECT_EQ(PyUnicode_CompareWithASCIIString(N(node)->fText, c.text), 0);
    EXPECT_EQ(Repr(N(node)->fContext), "7");
    EXPECT_EQ(N(node)->fChildren, Py_None);
  }
  // The keyword record is a record of its own, not the one at index 1.
  Ref kw = Tok(f, name, "if");
  Ref x = Tok(f, name, "x");
  EXPECT_EQ(N(kw)->fClsInfo, F(f)->_fKeywordClassInfo);
  EXPECT_EQ(N(x)->fClsInfo, PyList_GET_ITEM(F(f)->_fClassInfoList, 1));
  EXPECT_NE(N(kw)->fClsInfo, N(x)->fClsInfo);
  // Two records carry node type 1, so the type alone cannot tell a keyword from a name; the record
  // pointer can.
  EXPECT_EQ(reinterpret_cast<ClassInfoObject*>(N(kw)->fClsInfo)->fNodeType, 1);

  // The three other ways to make a token.
  Ref text = Ref::steal(PyUnicode_FromString("if"));
  Ref keyword = Ref::steal(F(f)->vtab->NewKeywordNode(F(f), text.get(), Py_None));
  EXPECT_EQ(N(keyword)->fClsInfo, F(f)->_fKeywordClassInfo);
  // NewNameNode does not consult the keyword dict: even the text "if" makes a plain name, where
  // ConvertSingleNode would make a keyword.
  Ref named = Ref::steal(F(f)->vtab->NewNameNode(F(f), text.get(), Py_None));
  EXPECT_STREQ(_PyType_Name(Py_TYPE(named.get())), "CNameLiteral");
  Ref plus = Ref::steal(PyUnicode_FromString("+"));
  Ref op = Ref::steal(F(f)->vtab->CreateOperatorNode(F(f), plus.get(), Py_None));
  ASSERT_TRUE(op) << pyerr::Take();
  // The operator's text alone selects the number, and through it the record.
  EXPECT_EQ(reinterpret_cast<ClassInfoObject*>(N(op)->fClsInfo)->fNodeType, Number("PLUS"));
}

TEST_F(Factory, RecordsAreNamedBySymbolThenTokenName) {
  // Index 2 has both a symbol and a token name, and the symbol wins with 'two'. Index 3 has the
  // symbol None and falls back to 'THREE'. Index 1 has only its token name, and indexes 0 and 4
  // have neither, so their name is None.
  Ref made = Eval(
      "(lambda G, kw: (tp.CNodeFactory(G(), [tp.CNode, tp.CNameLiteral, tp.CAtom, tp.CNode, tp.CExpression], kw, "
      "{1: 'NAME', 2: 'TWO', 3: 'THREE'}, {'+': 14}), kw))"
      "(type('G', (), {'number2symbol': {2: 'two', 3: None}}), {'if': None})");
  ASSERT_TRUE(made) << pyerr::Take();
  Ref f = Ref::borrow(PyTuple_GET_ITEM(made.get(), 0));
  ASSERT_EQ(PyList_GET_SIZE(F(f)->_fClassInfoList), 5);
  const char* names[] = {"None", "'NAME'", "'two'", "'THREE'", "None"};
  const char* classes[] = {"CNode", "CNameLiteral", "CAtom", "CNode", "CExpression"};
  for (Py_ssize_t i = 0; i < 5; ++i) {
    auto* record = reinterpret_cast<ClassInfoObject*>(PyList_GET_ITEM(F(f)->_fClassInfoList, i));
    EXPECT_EQ(record->fNodeType, i);
    EXPECT_EQ(Repr(record->fName), names[i]);
    EXPECT_STREQ(_PyType_Name(reinterpret_cast<PyTypeObject*>(record->fCls)), classes[i]);
    EXPECT_EQ(record->fFirstFree, Py_None);
  }
  auto* keyword = reinterpret_cast<ClassInfoObject*>(F(f)->_fKeywordClassInfo);
  EXPECT_EQ(Repr(keyword->fName), "'KEYWORD'");
  EXPECT_EQ(keyword->fNodeType, 1);
  EXPECT_STREQ(_PyType_Name(reinterpret_cast<PyTypeObject*>(keyword->fCls)), "CKeywordLiteral");
  // The factory keeps the very dict it was given rather than a copy, so the owner's later changes
  // reach it.
  EXPECT_EQ(F(f)->_fKeywords, PyTuple_GET_ITEM(made.get(), 1));
}

TEST_F(Factory, NameTokensFollowTheKeywordDictAsItIsNow) {
  // The keyword dict is the one given; every change of it, and a key of
  // another kind than str, decides the next tokens.
  Ref made = Eval(
      "(lambda G, kw: (tp.CNodeFactory(G(), [tp.CNode, tp.CNameLiteral], kw, {1: 'NAME'}, {}), kw))"
      "(type('G', (), {'number2symbol': {}}), {'if': None, 'else': None})");
  ASSERT_TRUE(made) << pyerr::Take();
  Ref f = Ref::borrow(PyTuple_GET_ITEM(made.get(), 0));
  Ref kw = Ref::borrow(PyTuple_GET_ITEM(made.get(), 1));
  ASSERT_EQ(F(f)->_fKeywords, kw.get());
  // The texts as new objects, or as the interned ones (the dict's own keys
  // where it has them).
  auto classes = [&](std::initializer_list<const char*> texts, bool interned = false) {
    std::string out;
    for (const char* text : texts) {
      Ref t = Ref::steal(interned ? PyUnicode_InternFromString(text) : PyUnicode_FromString(text));
      Ref c = Ref::steal(PyLong_FromLong(0));
      // This factory's token table has NAME at 1, so every text here goes through the keyword
      // decision.
      Ref node = Ref::steal(F(f)->vtab->ConvertSingleNode(F(f), 1, t.get(), c.get(), Py_None));
      // The error text is returned as the answer, so a failed conversion shows up in the
      // comparison of the class names.
      if (!node) return pyerr::Take();
      out += std::string(out.empty() ? "" : " ") + _PyType_Name(Py_TYPE(node.get()));
    }
    return out;
  };
  const std::string before = classes({"if", "else", "x", "y", "spam"});
  EXPECT_EQ(before, "CKeywordLiteral CKeywordLiteral CNameLiteral CNameLiteral CNameLiteral");
  // Asking again with the dict unchanged must give the same answers, whether the text is a new
  // object or the interned one.
  EXPECT_EQ(classes({"if", "else", "x", "y", "spam"}), before);
  EXPECT_EQ(classes({"if", "else", "x", "y", "spam"}, true), before);
  struct Step {
    const char* change;  // a statement on kw
    std::initializer_list<const char*> texts;
    const char* classes;
  };
  // The steps build on each other: each starts from the dict the one before left. After the third
  // step it holds else, x, spam and y, so "y" is a keyword and "if", removed in the second, is a
  // name. In the fifth step the key is an instance of a str subclass, which still matches the
  // plain text "if" by hash and equality.
  const Step steps[] = {
      {"kw['x'] = None", {"x", "if", "y"}, "CKeywordLiteral CKeywordLiteral CNameLiteral"},
      {"kw.pop('if')", {"if", "x", "else"}, "CNameLiteral CKeywordLiteral CKeywordLiteral"},
      {"kw.update(spam=1, y=2)", {"spam", "y", "if"}, "CKeywordLiteral CKeywordLiteral CNameLiteral"},
      {"kw.clear()", {"x", "else", "spam"}, "CNameLiteral CNameLiteral CNameLiteral"},
      {"kw[type('S', (str,), {})('if')] = None", {"if", "x"}, "CKeywordLiteral CNameLiteral"},
      {"kw.clear(); kw.setdefault('x')", {"if", "x"}, "CNameLiteral CKeywordLiteral"},
  };
  Ref env = Ref::steal(PyDict_New());
  ASSERT_EQ(PyDict_SetItemString(env.get(), "kw", kw.get()), 0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    // The copy keeps the statement's __builtins__ out of env. Its `kw` is still the same dict
    // object, so the change reaches the factory.
    Ref globals = Ref::steal(PyDict_Copy(env.get()));
    Ref done = Ref::steal(PyRun_String(step.change, Py_file_input, globals.get(), globals.get()));
    ASSERT_TRUE(done) << pyerr::Take();
    // The second round looks the texts up again after the first has already answered for the
    // changed dict.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(classes(step.texts), step.classes);
      EXPECT_EQ(classes(step.texts, true), step.classes);
    }
  }
}

TEST_F(Factory, NewlineSecondChildCollapsesToTheFirstChild) {
  Ref f = NewFactory();
  Ref x = Tok(f, Number("NAME"), "x");
  Ref newline = Tok(f, Number("NEWLINE"), "\n");
  Ref plus = Tok(f, Number("PLUS"), "+");
  // With a NEWLINE as second child no composite node is made: the first child itself comes back,
  // and the NEWLINE node goes to its free list with its text cleared.
  Ref result = Composite(f, "simple_stmt", {x.get(), newline.get()});
  ASSERT_TRUE(result) << pyerr::Take();
  EXPECT_EQ(result.get(), x.get());
  EXPECT_EQ(FreeListOf(f, Number("NEWLINE")), std::vector<PyObject*>{newline.get()});
  EXPECT_EQ(N(newline)->fText, Py_None);
  // A second child that is no NEWLINE makes a node.
  Ref node = Composite(f, "arith_expr", {x.get(), plus.get()});
  EXPECT_STREQ(_PyType_Name(Py_TYPE(node.get())), "COperatorExpression");
}

TEST_F(Factory, FreeListsAreLastInFirstOut) {
  Ref f = NewFactory();
  const std::int32_t name = Number("NAME");
  Ref a = Tok(f, name, "a"), b = Tok(f, name, "b"), c = Tok(f, name, "c");
  // The returned None is wrapped in a temporary Ref only to release it. The nodes themselves stay
  // alive through a, b and c as well as through the free list.
  for (const Ref& n : {a, b, c}) Ref::steal(tp.api.FinishedWithNode(N(n), 0));
  EXPECT_EQ(FreeListOf(f, name), (std::vector<PyObject*>{c.get(), b.get(), a.get()}));
  auto* record = reinterpret_cast<ClassInfoObject*>(PyList_GET_ITEM(F(f)->_fClassInfoList, name));
  Ref children = Ref::steal(PyList_New(0));
  std::vector<Ref> made;
  for (const char* text : {"d", "e", "f", "g"}) {
    Ref t = Ref::steal(PyUnicode_FromString(text));
    Ref ctx = Ref::steal(PyLong_FromLong(3));
    // Each call takes the first free node before it makes a new one. The list is c, b, a, so "d"
    // reuses c, "e" reuses b, "f" reuses a, and "g" finds the list empty and gets a new object.
    made.push_back(Ref::steal(F(f)->vtab->NewNode(F(f), record, name, t.get(), ctx.get(), children.get())));
    ASSERT_TRUE(made.back()) << pyerr::Take();
  }
  EXPECT_EQ(made[0].get(), c.get());
  EXPECT_EQ(made[1].get(), b.get());
  EXPECT_EQ(made[2].get(), a.get());
  EXPECT_TRUE(made[3].get() != a.get() && made[3].get() != b.get() && made[3].get() != c.get());
  EXPECT_EQ(Repr(N(made[0])->fText), "'d'");
  EXPECT_EQ(Repr(N(made[0])->fContext), "3");
  // The children list is stored as the same object, so a later change to it changes the node too.
  EXPECT_EQ(N(made[0])->fChildren, children.get());
  EXPECT_TRUE(FreeListOf(f, name).empty());
}

// ConvertSingleNode makes its nodes with the NewNode of the factory's table:
// a table whose NewNode is another function has that one called.
TEST_F(Factory, ConvertSingleNodeMakesNodesWithTheTablesNewNode) {
  Ref f = NewFactory();
  // Both variables are static because the function stored in the table is a lambda that may not
  // capture anything, and static locals need no capture.
  static int calls = 0;
  static const treeprobe::NodeFactoryVTable* own = F(f)->vtab;
  treeprobe::NodeFactoryVTable table = *F(f)->vtab;
  table.NewNode = [](NodeFactoryObject* self, ClassInfoObject* record, std::int32_t type, PyObject* value,
                     PyObject* context, PyObject* children) {
    ++calls;
    return own->NewNode(self, record, type, value, context, children);
  };
  // The replacement table lives on the stack, so the factory must be pointed back at its own table
  // before this test returns.
  F(f)->vtab = &table;
  Ref token = Tok(f, Number("NAME"), "a");
  Ref composite = Composite(f, "expr_stmt", {token.get(), token.get()});
  F(f)->vtab = own;
  ASSERT_TRUE(token && composite) << pyerr::Take();
  // One call for the token and one for the composite. The composite's second child is a NAME, not
  // a NEWLINE, so it does not collapse into its first child.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Repr(N(token)->fText), "'a'");
  Ref again = Tok(f, Number("NAME"), "b");
  EXPECT_EQ(calls, 2);
}

TEST_F(Factory, HandBackPushesEachNodeBeforeItsChildrenAndEmptiesIt) {
  Ref f = NewFactory();
  Ref a = Tok(f, Number("NAME"), "a"), plus = Tok(f, Number("PLUS"), "+"), b = Tok(f, Number("NAME"), "b");
  Ref sum = Composite(f, "arith_expr", {a.get(), plus.get(), b.get()});
  // The two inner tokens are temporaries; the children list keeps them alive once this statement
  // ends.
  Ref outer = Composite(f, "arith_expr", {sum.get(), Tok(f, Number("PLUS"), "+").get(), Tok(f, 2, "1").get()});
  Ref done = Ref::steal(tp.api.FinishedWithNode(N(outer), 0));
  EXPECT_EQ(done.get(), Py_None);
  // The outer node is pushed before the sum, and each push goes to the front, so the sum stands
  // first. In the same way a is pushed before b, and the NAME list reads b, a.
  EXPECT_EQ(FreeListOf(f, Number("arith_expr")), (std::vector<PyObject*>{sum.get(), outer.get()}));
  EXPECT_EQ(FreeListOf(f, Number("NAME")), (std::vector<PyObject*>{b.get(), a.get()}));
  for (const Ref& n : {outer, sum, a}) {
    EXPECT_EQ(N(n)->fChildren, Py_None);
    EXPECT_EQ(N(n)->fText, Py_None);
    EXPECT_EQ(N(n)->fContext, Py_None);
    // The record is the one link that stays, since it tells which free list the node belongs to.
    EXPECT_NE(N(n)->fClsInfo, Py_None);
  }
  // A node made by calling its class has no record: not kept, its children are.
  Ref bare = Eval("tp.CAtom()");
  // Without a record there is no list to push to, and the call still succeeds with None.
  EXPECT_EQ(Ref::steal(tp.api.FinishedWithNode(N(bare), 0)).get(), Py_None);
  // DiscardNodes does the same; None has no fClsInfo.
  EXPECT_FALSE(F(f)->vtab->DiscardNodes(F(f), Py_None));
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'NoneType' object has no attribute 'fClsInfo'");
  // The checked entry refuses an object that is no node with a TypeError, before any field is
  // read.
  EXPECT_FALSE(tp.FinishedWithNode(Eval("3").get()));
  EXPECT_NE(pyerr::Take().find("TypeError"), std::string::npos);
}

// --- Depth limits ---------------------------------------------------------------------------------

// A raw chain: arith_expr nodes each holding the next and a "+" token; the
// innermost holds two tokens. The deepest tokens lie at `deepest`.
Ref RawChain(std::int32_t symbol, std::int32_t plus, std::int32_t name, int deepest) {
  // Raw nodes are tuples of number, text, context and children. Each pass wraps the chain in one
  // more level, so deepest = 2 runs twice and leaves the outermost node at depth 0 and "x" at
  // depth 2. The "+" in second place keeps each level a two-child node that does not collapse.
  Ref node = Ref::steal(Py_BuildValue("(isiO)", name, "x", 0, Py_None));
  for (int depth = deepest - 1; depth >= 0; --depth) {
    Ref tok = Ref::steal(Py_BuildValue("(isiO)", plus, "+", 0, Py_None));
    Ref children = Ref::steal(Py_BuildValue("[OO]", node.get(), tok.get()));
    // The O format takes its own references, so the previous `node` lives on inside the children
    // list after this assignment.
    node = Ref::steal(Py_BuildValue("(iOiO)", symbol, Py_None, 0, children.get()));
  }
  return node;
}

TEST_F(Factory, RecursiveConvertTakesTreesDownToDepth100) {
  Ref f = NewFactory();
  const std::int32_t symbol = Number("arith_expr"), plus = Number("PLUS"), name = Number("NAME");
  Ref deep100 = RawChain(symbol, plus, name, 100);
  Ref node;
  EXPECT_EQ(Stdout([&] { node = Ref::steal(F(f)->vtab->RecursiveConvert(F(f), deep100.get(), 0)); }), "");
  ASSERT_TRUE(node) << pyerr::Take();
  EXPECT_STREQ(_PyType_Name(Py_TYPE(node.get())), "COperatorExpression");
  Ref deep101 = RawChain(symbol, plus, name, 101);
  // One level more is not an error in Python terms: a line is printed, no exception is set, and
  // the whole conversion gives None rather than a tree cut off at the limit.
  EXPECT_EQ(Stdout([&] { node = Ref::steal(F(f)->vtab->RecursiveConvert(F(f), deep101.get(), 0)); }),
            "Exceeded max depth in RecursiveConvert()\n");
  EXPECT_EQ(node.get(), Py_None);
  EXPECT_EQ(F(f)->_fMaxDepth, 100);
}

TEST_F(Factory, HandBackStopsBelowDepth100) {
  Ref f = NewFactory();
  const std::int32_t symbol = Number("arith_expr");
  auto* record = reinterpret_cast<ClassInfoObject*>(PyList_GET_ITEM(F(f)->_fClassInfoList, symbol));
  // A chain of one-child nodes; the deepest lies at depth 101.
  Ref deepest = Tok(f, Number("NAME"), "x");
  Ref node = deepest;
  for (int i = 0; i < 101; ++i) {
    Ref children = Ref::steal(Py_BuildValue("[O]", node.get()));
    // NewNode is called directly, because converting a raw arith_expr with a single child raises
    // an AssertionError. The 101 passes leave symbol nodes at depths 0 to 100 and the token at
    // 101.
    node = Ref::steal(F(f)->vtab->NewNode(F(f), record, symbol, Py_None, Py_None, children.get()));
    ASSERT_TRUE(node) << pyerr::Take();
  }
  EXPECT_EQ(Stdout([&] { Ref::steal(tp.api.FinishedWithNode(N(node), 0)); }), "depth too great\n");
  // The 101 symbol nodes down to depth 100 are handed back. The token below them is left alone: it
  // is on no list and keeps its text.
  EXPECT_EQ(FreeListOf(f, symbol).size(), 101u);
  EXPECT_TRUE(FreeListOf(f, Number("NAME")).empty());
  EXPECT_EQ(Repr(N(deepest)->fText), "'x'");
}

// --- Failures ---------------------------------------------------------------------------------------

TEST_F(Factory, BadRawNodesAndNumbersRaise) {
  Ref f = NewFactory();
  struct Case {
    const char* raw;
    const char* error;
  };
  // A raw node must be a tuple of exactly four items. The number is first converted to a C int,
  // which 2**40 does not fit, and only then used as an index, which 100000 exceeds. The last two
  // rows fail assertions: a symbol node with only one child, and a text that is bytes.
  const Case cases[] = {
      {"None", "TypeError: 'NoneType' object is not iterable"},
      {"(1, 'x', 0)", "ValueError: need more than 3 values to unpack"},
      {"(1,)", "ValueError: need more than 1 value to unpack"},
      {"(1, 'x', 0, None, 5)", "ValueError: too many values to unpack (expected 4)"},
      {"[1, 'x', 0, None]", "TypeError: Expected tuple, got list"},
      {"(1, 'x', 0, 'ab')", "TypeError: Expected list, got str"},
      {"(support.Number('arith_expr'), None, 0, ['a', 'b'])", "TypeError: Expected tuple, got str"},
      {"(100000, 'x', 0, None)", "IndexError: list index out of range"},
      {"(2**40, 'x', 0, None)", "OverflowError: value too large to convert to int"},
      {"('1', 'x', 0, None)", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"(support.Number('arith_expr'), None, 0, [(1, 'x', 0, None)])", "AssertionError"},
      {"(1, b'x', 0, None)", "AssertionError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Ref raw = Eval(c.raw);
    ASSERT_TRUE(raw) << pyerr::Take();
    Ref node = Ref::steal(F(f)->vtab->RecursiveConvert(F(f), raw.get(), 0));
    // Malformed input gives null with an exception set, unlike a tree that is too deep, which
    // gives None.
    EXPECT_FALSE(node);
    std::string error = pyerr::Take();
    // Only the beginning is compared, so a row may leave out the rest of a message;
    // "AssertionError" matches whatever text follows it.
    EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
  }
}

TEST_F(Factory, KeywordTokensNeedAFactoryWithKeywords) {
  Ref f = NewFactory(false);
  ASSERT_TRUE(f) << pyerr::Take();
  // Without keywords there is no keyword record, and None stands in its place.
  EXPECT_EQ(F(f)->_fKeywordClassInfo, Py_None);
  EXPECT_EQ(Repr(F(f)->_fKeywords), "{}");
  Ref if_node = Tok(f, Number("NAME"), "if");  // an ordinary name without keywords
  EXPECT_STREQ(_PyType_Name(Py_TYPE(if_node.get())), "CNameLiteral");
  // Number 55 goes to the keyword record without looking at the dict. Here that record is None, so
  // the failure comes from reading its free list.
  EXPECT_FALSE(Tok(f, 55, "await"));
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'NoneType' object has no attribute 'fFirstFree'");
  Ref text = Ref::steal(PyUnicode_FromString("if"));
  EXPECT_FALSE(F(f)->vtab->NewKeywordNode(F(f), text.get(), Py_None));
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'NoneType' object has no attribute 'fFirstFree'");
}

TEST_F(Factory, UnknownOperatorMakesNothing) {
  Ref f = NewFactory();
  std::vector<std::size_t> before;
  for (PyObject* r : Records(f)) before.push_back(FreeList(r).size());
  Ref a = Tok(f, Number("NAME"), "a");
  // Leaves one node on the NAME list, so that the check at the end can show whether a failed
  // operator call took it.
  Ref::steal(tp.api.FinishedWithNode(N(a), 0));
  for (const char* text : {"<>?", "x"}) {
    Ref t = Ref::steal(PyUnicode_FromString(text));
    Ref op = Ref::steal(F(f)->vtab->CreateOperatorNode(F(f), t.get(), Py_None));
    // A text missing from the operator table gives None without an exception, so callers must test
    // for None and not only for null.
    EXPECT_EQ(op.get(), Py_None) << text;
  }
  EXPECT_EQ(FreeListOf(f, Number("NAME")), std::vector<PyObject*>{a.get()});
}

// --- The accessors of every node (the Python faces and the tables) ---------------------------------

TEST_F(Factory, AccessorsReadChildrenAndTexts) {
  Ref f = NewFactory();
  const std::int32_t name = Number("NAME");
  Ref a = Tok(f, name, "a"), plus = Tok(f, Number("PLUS"), "+"), b = Tok(f, name, "b");
  Ref sum = Composite(f, "arith_expr", {a.get(), plus.get(), b.get()});
  // The sum is the last child here, so the search for the last node has to go down two levels:
  // from nested to sum, then to b.
  Ref nested = Composite(f, "arith_expr", {Tok(f, name, "c").get(), Tok(f, Number("PLUS"), "+").get(), sum.get()});
  Ref env = Ref::steal(PyDict_New());
  PyDict_SetItemString(env.get(), "sum", sum.get());
  PyDict_SetItemString(env.get(), "tok", a.get());
  PyDict_SetItemString(env.get(), "nested", nested.get());
  PyDict_SetItemString(env.get(), "kw", Tok(f, name, "if").get());
  struct Case {
    const char* expr;
    const char* want;  // the repr, or the exception's type and message
  };
  // Negative indexes count from the end. With three children, -1 is 'b', 3 is past the end and
  // gives None, and -4 is before the start and raises IndexError. A token has no children list at
  // all and gives None even for -1. GetStateName falls back to the class name only when there is
  // no record; a record whose name is None gives None.
  const Case cases[] = {
      {"tok.GetChildCount()", "0"},
      {"tok.GetChildText(0)", "None"},
      {"tok.GetChildText(-1)", "None"},
      {"tok.GetChild(0)", "None"},
      {"tok._DoesChildTextMatch('a')", "False"},
      {"tok._DoesChildTextMatch(None)", "False"},
      {"tok.GetStateName()", "'NAME'"},
      {"sum.GetChildCount()", "3"},
      {"sum.GetChildText(1)", "'+'"},
      {"sum.GetChildText(-1)", "'b'"},
      {"sum.GetChildText(child_i=0)", "'a'"},
      {"sum.GetChildText(3)", "None"},
      {"sum.GetChildText(-4)", "IndexError: list index out of range"},
      {"sum.GetChild(-3) is sum.fChildren[0]", "True"},
      {"sum.GetChild(3)", "None"},
      {"sum.GetChild(-4)", "IndexError: list index out of range"},
      {"sum._DoesChildTextMatch('b')", "True"},
      {"sum._DoesChildTextMatch('c')", "False"},
      {"sum._DoesChildTextMatch(b'b')", "TypeError: Argument 'text' has incorrect type (expected str, got bytes)"},
      {"sum.GetStateName()", "'arith_expr'"},
      {"kw.GetStateName()", "'KEYWORD'"},
      {"tp.CNode().GetStateName()", "'CNode'"},
      {"tp.CAtom().GetStateName()", "'CAtom'"},
      {"tp.CNode(tp.CNodeClassInfo(tp.CNode, 3, None)).GetStateName()", "None"},
      {"repr(sum).startswith('<COperatorExpression at 0x') and repr(sum).endswith(': state=arith_expr, text=None>')",
       "True"},
      {"repr(tok).endswith(': state=NAME, text=\\'a\\'>')", "True"},
      {"'%x' % id(tok) in repr(tok)", "True"},
      {"tp._FindLastNode(nested) is sum.fChildren[2]", "True"},
      {"tp._FindLastNode(tok) is tok", "True"},
      {"tp._FindLastNode(None)", "None"},
      {"tp._FindLastNode(3)",
       "TypeError: Argument 'node' has incorrect type (expected duderuro.treeprobe.CNode, got int)"},
      {"sum.GetChildText()", "TypeError: GetChildText() takes exactly 1 positional argument (0 given)"},
      {"sum.GetChildCount(1)", "TypeError: GetChildCount() takes exactly 0 positional arguments (1 given)"},
      {"sum.GetChild(x=1)", "TypeError: GetChild() got an unexpected keyword argument 'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    Ref got = Eval(c.expr, env.get());
    // Either the value's repr or the error text is compared, so one table holds both kinds of
    // outcome.
    EXPECT_EQ(got ? Repr(got.get()) : pyerr::Take(), c.want);
  }
  // The inline forms of the public header.
  EXPECT_EQ(treeprobe::ChildCountInPlace(N(sum)), 3);
  EXPECT_EQ(treeprobe::ChildCountInPlace(N(a)), 0);
  EXPECT_EQ(Repr(Ref::steal(treeprobe::ChildTextInPlace(N(sum), -1)).get()), "'b'");
  EXPECT_EQ(Repr(Ref::steal(treeprobe::ChildTextInPlace(N(a), 0)).get()), "None");
  // The inline form is stricter than the method: on a token without children index 0 gives None,
  // but a negative index subscripts None and raises. Callers have to know that there are children
  // before they count from the end.
  EXPECT_FALSE(treeprobe::ChildTextInPlace(N(a), -1));
  EXPECT_EQ(pyerr::Take(), "TypeError: 'NoneType' object is not subscriptable");
}

TEST_F(Factory, TableCallsReachPythonOverridesWithTheirResultsChecked) {
  Ref f = NewFactory();
  Ref env = Ref::steal(PyDict_New());
  // The subclass overrides three accessors in Python. GetChild returns a str on purpose, to show
  // that a result which should be a node is checked.
  Ref classes = Eval(
      "(lambda: (type('Counted', (tp.CExpression,), {'GetChildCount': lambda self: 5, "
      "'GetChildText': lambda self, i: 'child%d' % i, 'GetChild': lambda self, i: 'not a node'}),))()");
  ASSERT_TRUE(classes) << pyerr::Take();
  PyObject* cls = PyTuple_GET_ITEM(classes.get(), 0);
  Ref record = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(tp.classInfo), "Ois", cls, 1, "NAME"));
  Ref node = Ref::steal(PyObject_CallOneArg(cls, record.get()));
  ASSERT_TRUE(node) << pyerr::Take();
  // A call through the table entry finds the Python override and gives 5. Its `impl` goes straight
  // to the class's own operation and counts the children really there, which are none.
  EXPECT_EQ(N(node)->vtab->GetChildCount(N(node)), 5);
  EXPECT_EQ(N(node)->vtab->GetChildCount.impl(N(node)), 0);  // the class's own operation
  EXPECT_EQ(Repr(Ref::steal(N(node)->vtab->GetChildText(N(node), 2)).get()), "'child2'");
  EXPECT_FALSE(N(node)->vtab->GetChild(N(node), 0));
  // The override did run, but its str is refused, so code calling through the table does not
  // receive it as a node.
  EXPECT_EQ(pyerr::Take(), "TypeError: Cannot convert str to duderuro.treeprobe.CNode");
  // The Python-visible methods of the base run the base's operation.
  Ref base_count = Eval("lambda n: tp.CExpression.GetChildCount(n)");
  // Called through the base class, the method does not dispatch back to the override. An override
  // can therefore call its base without endless recursion.
  Ref count = Ref::steal(PyObject_CallOneArg(base_count.get(), node.get()));
  EXPECT_EQ(Repr(count.get()), "0");
}

// --- Collection -----------------------------------------------------------------------------------------

TEST_F(Factory, NodeCyclesAreCollected) {
  Ref f = NewFactory();
  Ref env = Ref::steal(PyDict_New());
  // The class is made in Python because instances of such a class can be weakly referenced, which
  // the checks below need. The record holds the class, and each node made with it holds the
  // record.
  Ref made = Eval("(lambda W: (W, tp.CNodeClassInfo(W, 1, 'W')))(type('W', (tp.CNode,), {}))");
  ASSERT_TRUE(made) << pyerr::Take();
  auto* record = reinterpret_cast<ClassInfoObject*>(PyTuple_GET_ITEM(made.get(), 1));
  Ref children = Ref::steal(PyList_New(0));
  Ref node = Ref::steal(F(f)->vtab->NewNode(F(f), record, 1, Py_None, Py_None, children.get()));
  ASSERT_TRUE(node) << pyerr::Take();
  // Closes the first cycle: the node holds the list, and the list holds the node. Reference
  // counting alone cannot free them.
  PyList_Append(children.get(), node.get());  // fChildren holds the node itself
  Ref weakref = Ref::steal(PyWeakref_NewRef(node.get(), nullptr));
  // Two nodes on one free list: record -> second -> first, each back to the record.
  Ref n1 = Ref::steal(PyObject_CallOneArg(PyTuple_GET_ITEM(made.get(), 0), reinterpret_cast<PyObject*>(record)));
  Ref n2 = Ref::steal(PyObject_CallOneArg(PyTuple_GET_ITEM(made.get(), 0), reinterpret_cast<PyObject*>(record)));
  Ref::steal(tp.api.FinishedWithNode(N(n1), 0));
  // n2 is handed back last, so the record points to n2 and n2 to n1.
  Ref::steal(tp.api.FinishedWithNode(N(n2), 0));
  Ref weak1 = Ref::steal(PyWeakref_NewRef(n1.get(), nullptr));
  Ref weak2 = Ref::steal(PyWeakref_NewRef(n2.get(), nullptr));
  // Every reference held from C++ has to go before the collection, or the objects would rightly
  // stay alive. `record` is a plain pointer and must not be used once `made` is released.
  node = nullptr;
  children = nullptr;
  n1 = nullptr;
  n2 = nullptr;
  made = nullptr;
  PyGC_Collect();
  // A weak reference whose object is gone yields None, so each of these shows that its node was
  // collected.
  EXPECT_EQ(PyWeakref_GetObject(weakref.get()), Py_None);
  EXPECT_EQ(PyWeakref_GetObject(weak1.get()), Py_None);
  EXPECT_EQ(PyWeakref_GetObject(weak2.get()), Py_None);
}

// --- Real source ----------------------------------------------------------------------------------------

// The raw trees of standard-library lines: each raw node converts to one node
// of the class its number maps to, with its text and context, and handing
// the tree back puts every node on its record's free list.
TEST_F(Factory, LibraryLinesConvertAndGoBackToTheFreeLists) {
  Ref f = NewFactory();
  Ref trees = Call("RawTrees");
  ASSERT_TRUE(trees) << pyerr::Take();
  // A lower bound on the sample, so that an empty or much reduced set of trees cannot pass
  // unnoticed.
  ASSERT_GT(PyList_GET_SIZE(trees.get()), 2000);
  Ref grammar = Call("Grammar");
  Ref class_list = Call("ClassList", {grammar.get()});
  Ref keywords = Call("Keywords");
  Ref check = Ref::steal(PyObject_GetAttrString(support.get(), "CheckConverted"));
  ASSERT_TRUE(class_list && keywords && check);
  Py_ssize_t nodes = 0;
  std::set<PyObject*> ever;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(trees.get()); ++i) {
    PyObject* raw = PyList_GET_ITEM(trees.get(), i);
    Ref node = Ref::steal(F(f)->vtab->RecursiveConvert(F(f), raw, 0));
    ASSERT_TRUE(node) << pyerr::Take() << " " << Repr(raw);
    ASSERT_NE(node.get(), Py_None) << Repr(raw);
    Ref seen = Ref::steal(PyDict_New());
    // The checker compares the raw tree with the converted one, returns a list of problems and
    // fills `seen` with the nodes it met. `seen` also keeps those nodes alive while they are
    // looked up on the free lists.
    Ref problems = Ref::steal(PyObject_CallFunctionObjArgs(check.get(), raw, node.get(), class_list.get(),
                                                           keywords.get(), seen.get(), nullptr));
    ASSERT_TRUE(problems) << pyerr::Take();
    ASSERT_EQ(PyList_GET_SIZE(problems.get()), 0) << Repr(problems.get());
    nodes += PyDict_GET_SIZE(seen.get());
    Ref done = Ref::steal(tp.api.FinishedWithNode(N(node), 0));
    ASSERT_TRUE(done) << pyerr::Take();
    // Every node of the tree is free now, emptied, on its own record's list.
    std::set<PyObject*> free;
    for (PyObject* record : Records(f)) {
      for (PyObject* n : FreeList(record)) {
        // The set spans the lists of all records, so it catches a node pushed twice onto one list
        // as well as a node on two lists.
        ASSERT_TRUE(free.insert(n).second) << "a node twice on the free lists";
        ASSERT_EQ(N(Ref::borrow(n))->fClsInfo, record);
        ASSERT_EQ(reinterpret_cast<NodeObject*>(n)->fChildren, Py_None);
        ASSERT_EQ(reinterpret_cast<NodeObject*>(n)->fText, Py_None);
      }
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(seen.get(), &pos, &key, &value)) {
      // Only membership is asked for. The lists also hold nodes from earlier trees that this one
      // did not need, so they may be larger than the tree.
      ASSERT_TRUE(free.count(value)) << Repr(value);
      // Later trees reuse the nodes of earlier ones, so this set can stay far smaller than the
      // running count in `nodes`. It holds bare pointers, which the last loop only compares and
      // never follows.
      ever.insert(value);
    }
  }
  EXPECT_GT(nodes, 20000);
  // Nothing is lost: every node the trees held is free again.
  std::set<PyObject*> free;
  for (PyObject* record : Records(f)) {
    for (PyObject* n : FreeList(record)) free.insert(n);
  }
  // Checked once more after the last tree: a node used early must be back on a list even after
  // many rounds of being taken and returned.
  for (PyObject* n : ever) EXPECT_TRUE(free.count(n));
}

}  // namespace
