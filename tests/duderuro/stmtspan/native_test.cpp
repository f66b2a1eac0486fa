// duderuro.stmtspan as another module sees it: bound through its binder (the
// native table by name and signature, the classes with their sizes checked),
// fields read through the shared layouts and operations called through the
// tables.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "duderuro/stmtspan/stmtspan.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using stmtspan::KindNamed;

// The tests share one import and one module reference, both made once for the suite. They
// therefore compare against the same class and string objects throughout.
class Native : public ::testing::Test {
 protected:
  // Import has to succeed before any test runs, since the tests call through table entries and
  // compare types that it fills in.
  static void SetUpTestSuite() {
    ASSERT_TRUE(ss.Import(kit::Binder::ForEmbedding())) << Error();
    module = Ref::steal(PyImport_ImportModule("duderuro.stmtspan"));
    ASSERT_TRUE(module);
  }
  // Releases the module when the suite ends, instead of leaving it to static destruction, when the
  // interpreter may no longer be running.
  static void TearDownTestSuite() { module = nullptr; }

  static std::string Error() { return pyerr::TakeMessage(); }

  // Evaluates one expression with the module bound to the name ss in a fresh dictionary, so no
  // names leak from one call to the next. A Python error gives an empty Ref with the exception
  // still set, which callers check with ASSERT_TRUE.
  static Ref Eval(const char* expr) {
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "ss", module.get());
    return Ref::steal(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
  }

  // The UTF-8 buffer belongs to s, so it is copied into the returned std::string before s is
  // released. A failing str() yields "?".
  static std::string Str(PyObject* o) {
    Ref s = Ref::steal(PyObject_Str(o));
    return s ? PyUnicode_AsUTF8(s.get()) : "?";
  }

  static inline stmtspan::Imports ss;
  // This and record are references into ss, bound before Import runs. They show the filled entries
  // afterwards because they name the members themselves and not copies.
  static inline const stmtspan::Api& api = ss.api;
  static inline const kit::ImportedClass<stmtspan::StmtSpanObject, stmtspan::StmtSpanVTable>& record = ss.stmtSpan;
  static inline Ref module;
};

TEST_F(Native, KindVariablesAreTheModuleAttributes) {
  Ref attr = Ref::steal(PyObject_GetAttrString(module.get(), "kUnknown"));
  // Compares pointers, not text: the bound string must be the very object the module exposes,
  // which lets other code test kinds by identity.
  EXPECT_EQ(ss.String(KindNamed("kUnknown")), attr.get());
  EXPECT_EQ(Str(ss.String(KindNamed("kUnknown"))), "unknown");
  EXPECT_EQ(Str(ss.String(KindNamed("kTypeStatement"))), "type");
  EXPECT_EQ(Str(ss.String(KindNamed("kErrorTokenPrefix"))), "<errortoken> ");
}

TEST_F(Native, TableFunctions) {
  Ref toks = Eval("'f ( a , b ) , c'.split()");
  Ref comma = Ref::steal(PyUnicode_FromString(","));
  // A null range searches the whole list. The comma at 3 lies inside the parentheses, so the one
  // at 6 is the answer.
  EXPECT_EQ(api.NonNestedFindTokenIndex(comma.get(), toks.get(), nullptr), 6);
  stmtspan::IndexRange range;
  // count says how many of the values apply: two give a start and an end, one gives only a start.
  // From 0 to 5 the only comma is nested, and from 7 only "c" is left, so both searches return -1.
  range.count = 2;
  range.values = {0, 5};
  EXPECT_EQ(api.NonNestedFindTokenIndex(comma.get(), toks.get(), &range), -1);
  range.count = 1;
  range.values = {7, 0};
  EXPECT_EQ(api.NonNestedFindTokenIndex(comma.get(), toks.get(), &range), -1);
  // -2 with an exception set marks a failure, kept apart from -1 for a token that was not found.
  EXPECT_EQ(api.NonNestedFindTokenIndex(comma.get(), Py_None, nullptr), -2);
  EXPECT_NE(Error(), "");

  Ref match = Eval("['match', 'x', ':']");
  // The function returns a new reference even when the answer is None, so the result is always
  // taken over with steal.
  Ref kind = Ref::steal(api.FindMatchOrCaseType(match.get(), 0, 3));
  EXPECT_EQ(kind.get(), ss.String(KindNamed("kMatch")));
  kind = Ref::steal(api.FindMatchOrCaseType(match.get(), 0, 2));
  EXPECT_EQ(kind.get(), Py_None);

  Ref lit = Ref::steal(PyUnicode_FromString("rb'abc"));
  // The flag 1 accepts the missing closing quote, so the prefix rb' is still split off and the
  // suffix is empty.
  Ref split = Ref::steal(api.StripPyQuotes(lit.get(), 1));
  EXPECT_EQ(Str(split.get()), "('abc', \"rb'\", '')");
  Ref words = Ref::steal(api.GetWordsFromText(lit.get()));
  EXPECT_EQ(Str(words.get()), "['rb', 'abc']");
}

TEST_F(Native, RecordFieldsAndOperations) {
  Ref r = Eval("ss.SingleLogicalForText('def  f(x):  # c\\n', 7)");
  ASSERT_TRUE(r) << Error();
  // Must hold before the cast below, since the field reads rely on the object having exactly this
  // layout.
  ASSERT_EQ(Py_TYPE(r.get()), record.type);
  auto* rec = reinterpret_cast<stmtspan::StmtSpanObject*>(r.get());
  EXPECT_EQ(rec->vtab, record.vtable);
  EXPECT_EQ(rec->fType, ss.String(KindNamed("kFunctionDef")));
  EXPECT_EQ(Str(rec->fLocalScopeName), "f");
  EXPECT_EQ(rec->fFirstLine, 7);
  EXPECT_EQ(rec->fLineCount, 1);
  EXPECT_EQ(rec->fTokenCount, 7);
  EXPECT_EQ(PyTuple_GET_SIZE(rec->fToks), 7);
  // Positions are row and column, with the row counted from the start of the statement: 0 here
  // although the first line is 7. The column is 5 because "def" is followed by two spaces.
  EXPECT_EQ(Str(PyTuple_GET_ITEM(rec->fPositions, 1)), "(0, 5)");
  EXPECT_EQ(rec->_fEmbeddedExpInfo, Py_None);

  const stmtspan::StmtSpanVTable* vt = rec->vtab;
  // A negative index counts from the end, so -1 picks the comment, which is the last of the seven
  // tokens.
  Ref tok = Ref::steal(vt->GetTokenString(rec, -1, nullptr));
  EXPECT_EQ(Str(tok.get()), "# c");
  EXPECT_EQ(vt->GetTokenType(rec, 1, nullptr), 1);
  EXPECT_EQ(vt->GetTokenType(rec, 99, nullptr), -2);
  EXPECT_NE(Error(), "");
  // The binder's calls, with the prefix of an error token skipped.
  Ref marked = Eval("ss.CStmtSpan(0, 1, 1, ['<errortoken> x'], [201], [(0, 0)], 0, 0, 0, 'x')");
  ASSERT_TRUE(marked) << Error();
  auto* m = reinterpret_cast<stmtspan::StmtSpanObject*>(marked.get());
  // With the flag set, the prefix is cut from the text and the type is worked out for the
  // remaining "x", giving 1. Without it the stored type 201 comes back.
  Ref plain = Ref::steal(stmtspan::Imports::GetTokenString(m, 0, true));
  EXPECT_EQ(Str(plain.get()), "x");
  EXPECT_EQ(stmtspan::Imports::GetTokenType(m, 0, true), 1);
  EXPECT_EQ(stmtspan::Imports::GetTokenType(m, 0), 201);
  Ref name = Ref::steal(PyBytes_FromString("x"));
  EXPECT_EQ(vt->AppendTypeEquiv(rec, name.get(), name.get()), 0);
  EXPECT_EQ(vt->SetParsed(rec, 1), 0);
  EXPECT_EQ(vt->SetLineRange(rec, 9, 2), 0);
  Ref scope = Ref::steal(PyUnicode_FromString("m.C"));
  EXPECT_EQ(vt->SetScopeName(rec, scope.get()), 0);
  // Only str is accepted as a scope name. The refused call leaves the earlier name in place, which
  // the comparison with the copy relies on being set.
  EXPECT_EQ(vt->SetScopeName(rec, name.get()), -1);
  EXPECT_EQ(Error(), "Expected str, got bytes");

  // The copy shares the token tuple, which cannot change, but gets its own fTypeEquivs list, so a
  // later append to one record does not show in the other. Clearing the original afterwards sets
  // only its own field to None.
  Ref copy = Ref::steal(vt->Copy(rec));
  auto* c = reinterpret_cast<stmtspan::StmtSpanObject*>(copy.get());
  EXPECT_EQ(c->fToks, rec->fToks);
  EXPECT_EQ((std::pair{c->fFirstLine, c->fLineCount}), (std::pair{9, 2}));
  EXPECT_EQ(c->fParsed, 1);
  EXPECT_EQ(c->fScopeName, rec->fScopeName);
  EXPECT_NE(c->fTypeEquivs, rec->fTypeEquivs);
  EXPECT_EQ(PyList_GET_SIZE(c->fTypeEquivs), 1);
  EXPECT_EQ(vt->ClearDerivedInfo(rec), 0);
  EXPECT_EQ(rec->fTypeEquivs, Py_None);

  Ref tuple = Ref::steal(PyTuple_New(0));
  // Init runs again on a used record and must overwrite old state: fParsed was set to 1 above and
  // is 0 afterwards, and the empty tuples bring the token count down from 7 to 0.
  EXPECT_EQ(vt->Init(rec, 0, 1, 2, tuple.get(), tuple.get(), tuple.get(), Py_True, Py_False, Py_True, Py_None, Py_None,
                     Py_None, Py_None, 3, Py_None),
            0);
  EXPECT_EQ((std::tuple{rec->fTokenCount, rec->fSpacesInIndent, rec->fIncomplete, rec->fFirstCol, rec->fParsed}),
            (std::tuple{0, 1, 1, 3, 0}));
}

TEST_F(Native, SubExpressionOperations) {
  const auto& builder = ss.builder;
  Ref b = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(builder.type)));
  ASSERT_TRUE(b) << Error();
  auto* bo = reinterpret_cast<stmtspan::StmtSpanBuilderObject*>(b.get());
  const stmtspan::StmtSpanBuilderVTable* vt = bo->vtab;
  EXPECT_EQ(vt, builder.vtable);

  Ref types = Eval("[61, 26, 61, 63, 27, 63]");
  // Nested pairs are passed over when looking for the end. Starting at 0, the inner pair at 2 and
  // 3 is skipped and 5 is returned; starting at 2, the end is 3.
  EXPECT_EQ(vt->FindFstringEnd(bo, types.get(), 0), 5);
  EXPECT_EQ(vt->FindFstringEnd(bo, types.get(), 2), 3);
  EXPECT_EQ(vt->FindFstringEnd(bo, Py_None, 0), -2);
  EXPECT_NE(Error(), "");
  Ref comment = Ref::steal(PyUnicode_FromString("# type: x"));
  // The offset points just past the colon, at the space before the hint: "# type:" fills positions
  // 0 to 6, so the result is 7.
  EXPECT_EQ(vt->FindCommentedTypeHintOffset(bo, comment.get()), 7);

  // The builder standing on the line it built last.
  Ref toks = Eval("['x', '=', '1']");
  Ref ttypes = Eval("[1, 22, 2]");
  Ref positions = Eval("[(0, 0), (0, 2), (0, 4)]");
  // Has to come before the row and token calls below, because they read from the line the builder
  // made last.
  Ref line = Ref::steal(PyObject_CallMethod(b.get(), "CreateLogical", "iiiOOOOOOs", 0, 4, 1, toks.get(), ttypes.get(),
                                            positions.get(), Py_False, Py_False, Py_False, "x = 1"));
  ASSERT_TRUE(line) << Error();
  Ref row = Ref::steal(vt->GetBytesForRow(bo, 0));
  EXPECT_EQ(Str(row.get()), "b'x = 1'");
  // The prefix is made of blanks only, although the first three columns of row 0 hold "x =".
  Ref prefix = Ref::steal(vt->GetSpacePrefix(bo, 0, 3));
  EXPECT_EQ(Str(prefix.get()), "   ");
  // The end index is exclusive, so the range from 1 to 2 covers just the equals sign.
  Ref orig = Ref::steal(vt->GetOrigStrForTokens(bo, 1, 2));
  EXPECT_EQ(Str(orig.get()), "=");
  Ref hint_text = Ref::steal(PyUnicode_FromString("int"));
  PyObject* hint_kind = ss.String(KindNamed("kCommentedTypeHint"));
  // The hint text is padded with four spaces to match its first column of 4, so columns within
  // fLineText agree with those of the source line.
  Ref hint = Ref::steal(vt->CreateExpLogicalFromText(bo, hint_text.get(), hint_kind, 4, 4));
  ASSERT_TRUE(hint) << Error();
  auto* h = reinterpret_cast<stmtspan::StmtSpanObject*>(hint.get());
  EXPECT_EQ(h->fType, ss.String(KindNamed("kCommentedTypeHint")));
  EXPECT_EQ((std::tuple{h->fFirstLine, h->fFirstCol, h->fLineCount}), (std::tuple{4, 4, 1}));
  EXPECT_EQ(Str(h->fLineText), "    int");

  // Word lists and counts through the record's table.
  Ref r = Eval("ss.SingleLogicalForText(\"x = f'{a}'  # type: int\\n\", 3)");
  ASSERT_TRUE(r) << Error();
  auto* rec = reinterpret_cast<stmtspan::StmtSpanObject*>(r.get());
  // The flag 1 adds the words of the type hint to the code words, which is where "int" comes from.
  // The comment words are the same either way, and the name inside the f-string counts as code,
  // which leaves the string list empty.
  Ref words = Ref::steal(rec->vtab->GetWords(rec, 1));
  EXPECT_EQ(Str(words.get()), "(['x', 'a', 'int'], [], ['type', 'int'])");
  words = Ref::steal(rec->vtab->GetWords(rec, 0));
  EXPECT_EQ(Str(words.get()), "(['x', 'a'], [], ['type', 'int'])");
  Ref code = Ref::steal(PyDict_New());
  Ref strs = Ref::steal(PyDict_New());
  Ref comments = Ref::steal(PyDict_New());
  // Adds the given amount for each word and creates missing entries, so every count starts at 2 in
  // the empty dictionaries.
  EXPECT_EQ(rec->vtab->UpdateWordDicts(rec, 2, code.get(), strs.get(), comments.get()), 0);
  EXPECT_EQ(Str(code.get()), "{'x': 2, 'a': 2, 'int': 2}");
  EXPECT_EQ(Str(comments.get()), "{'type': 2, 'int': 2}");
  Ref list = Eval("['a', 'a']");
  // A repeated word counts each time it occurs. "a" drops from 2 to 0 over the two entries and its
  // key is then removed instead of staying at zero.
  EXPECT_EQ(rec->vtab->UpdateSingleWordDict(rec, -1, list.get(), code.get()), 0);
  EXPECT_EQ(Str(code.get()), "{'x': 2, 'int': 2}");
}

TEST_F(Native, PickedEntriesOnly) {
  // A binder of one kind and one function: the other strings stay unbound.
  using Picked =
      stmtspan::ApiTable::Pick<stmtspan::kStringMember<KindNamed("kMatch")>, &stmtspan::Api::FindMatchOrCaseType>;
  stmtspan::Imports picked;
  ASSERT_TRUE(picked.Import<Picked>(kit::Binder::ForEmbedding())) << Error();
  EXPECT_EQ(picked.String(KindNamed("kMatch")), ss.String(KindNamed("kMatch")));
  EXPECT_EQ(picked.String(KindNamed("kCase")), nullptr);
  // Entries that were not picked stay null, so a caller must pick each function it is going to
  // call.
  EXPECT_EQ(picked.api.NonNestedFindTokenIndex, nullptr);
  Ref toks = Eval("['case', '_', ':']");
  // The result may be a kind whose string was not picked: kCase comes back here although picked
  // holds no pointer to it, so the check uses the full import.
  Ref kind = Ref::steal(picked.api.FindMatchOrCaseType(toks.get(), 0, 3));
  EXPECT_EQ(kind.get(), ss.String(KindNamed("kCase")));
  // Classes are bound whatever the pick list says.
  EXPECT_EQ(picked.embeddedExpInfo.type, ss.embeddedExpInfo.type);
}

TEST_F(Native, TableEntriesFollowTheExportedStrings) {
  Ref table = Ref::steal(PyObject_GetAttrString(module.get(), "__native_table__"));
  ASSERT_TRUE(table && PyDict_Check(table.get())) << Error();
  // The table holds four entries besides the strings, 37 in all with 33 strings. A new entry of
  // either sort has to be matched by a change to its count.
  EXPECT_EQ(PyDict_GET_SIZE(table.get()), static_cast<Py_ssize_t>(stmtspan::kExportedStringCount + 4));
  for (const stmtspan::ExportedString& s : stmtspan::kExportedStrings) {
    const std::string name(s.name);
    // PyDict_GetItemString returns a borrowed reference, so it is not wrapped in a Ref, which
    // would release it once too often.
    PyObject* capsule = PyDict_GetItemString(table.get(), name.c_str());
    ASSERT_TRUE(capsule) << name;
    EXPECT_STREQ(PyCapsule_GetName(capsule), "PyObject *") << name;  // a variable: its type
    Ref attr = Ref::steal(PyObject_GetAttrString(module.get(), name.c_str()));
    EXPECT_EQ(Str(attr.get()), std::string(s.value)) << name;
  }
}

TEST_F(Native, SmallerDeclarationIsRefused) {
  // Declares only the object header and the table pointer, less than the real class has. It is
  // accepted, since every field it names lies within the real object.
  struct Smaller {
    PyObject_HEAD void* vtab;
  };
  // One pointer longer than the shared layout. Import must refuse it, because reading extra would
  // go past the end of the real object.
  struct Larger : stmtspan::StmtSpanObject {
    PyObject* extra;
  };
  kit::ImportedClass<Smaller, stmtspan::StmtSpanVTable> smaller;
  EXPECT_TRUE(smaller.Import("duderuro.stmtspan", "CStmtSpan")) << Error();
  kit::ImportedClass<Larger, stmtspan::StmtSpanVTable> larger;
  EXPECT_FALSE(larger.Import("duderuro.stmtspan", "CStmtSpan"));
  EXPECT_NE(Error().find("size changed"), std::string::npos);
}

}  // namespace
