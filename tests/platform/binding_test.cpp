// The native faces of _quickpath and octetpool as another module binds them:
// the published tables, the class layouts and their virtual operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "octetpool/octetpool.h"
#include "quickpath/quickpath.h"
#include "tests/support/pyerr.hpp"

namespace {

constexpr auto TakeError = pyerr::TakeMessage;

// Takes over the reference it is given, so callers pass new references and wrap an object they
// want to keep in Py_NewRef. A null result turns into the text of the pending Python error, which
// then shows in the failed comparison. Bytes come back unchanged with their full length, anything
// else as its str().
std::string Str(PyObject* o) {
  kit::Ref ref = kit::Ref::steal(o);
  if (!ref) return "<error: " + TakeError() + ">";
  if (PyBytes_Check(ref.get())) return std::string(PyBytes_AS_STRING(ref.get()), PyBytes_GET_SIZE(ref.get()));
  kit::Ref s = kit::Ref::steal(PyObject_Str(ref.get()));
  // The UTF-8 buffer belongs to s. The returned string copies it before s is released.
  return PyUnicode_AsUTF8(s.get());
}

class QuickpathBinding : public ::testing::Test {
 protected:
  // Binds the published function table anew for each test. A failed ASSERT here keeps the test
  // body from running with null entries.
  void SetUp() override {
    ASSERT_TRUE(kit::Binder::ForEmbedding().Table<quickpath::ApiTable>(quickpath::kModuleName, api)) << TakeError();
  }
  quickpath::Api api{};
};

TEST_F(QuickpathBinding, TokenTypesAndEnds) {
  kit::Ref text = kit::Ref::steal(PyUnicode_FromString("é.name 'x'"));
  // The first member counts the optional arguments that are given, and the values follow in order.
  // Here only the position is given, so the 0 after it is not in use.
  const quickpath::TokenTypeOptions at1{1, {1, 0}};
  const quickpath::TokenTypeOptions at7{1, {7, 0}};
  EXPECT_EQ(api.GetTokenType(text.get(), nullptr), 1);
  // Positions count characters, not bytes: é takes two bytes in UTF-8, yet the dot after it is at
  // 1.
  EXPECT_EQ(api.GetTokenType(text.get(), &at1), 23);
  EXPECT_EQ(api.GetTokenType(text.get(), &at7), 3);
  EXPECT_EQ(api.GetTokenType(Py_None, nullptr), -1);
  kit::Ref number = kit::Ref::steal(PyLong_FromLong(1));
  // An unsuitable object gives -2 and sets a Python error, while None above gives -1. The error is
  // taken on the next line, so it is not left pending for later calls.
  EXPECT_EQ(api.GetTokenType(number.get(), nullptr), -2);
  EXPECT_NE(TakeError(), "");

  const char* src = "f'{a}' + b";
  // The last argument splits f-strings. With 1 the token at 0 is only the opening f' of type 61.
  // With 0 the whole f'{a}' is one string of type 3.
  EXPECT_EQ(api.GetTokenTypeFromUtf8Ptr(src, 0, 10, 1), 61);
  EXPECT_EQ(api.GetTokenTypeFromUtf8Ptr(src, 0, 10, 0), 3);
  EXPECT_EQ(api.GetTokenTypeFromUtf8Ptr(src, 7, 10, 0), 14);
  // Here the length comes before the position, the reverse of the type call above. The string
  // covers bytes 0 to 5, so its end is 6.
  EXPECT_EQ(api.GetTokenEndUtf8PtrAndLen(src, 10, 0, 0), 6);
  EXPECT_EQ(api.GetTokenEndUtf8PtrAndLen(src, 10, 9, 0), 10);
  // The string starts at character 7 and its end is 10, one past the closing quote. Counted in
  // bytes it would be 11.
  EXPECT_EQ(api.GetTokenEnd(text.get(), 7, 0), 10);
}

TEST_F(QuickpathBinding, StringEndForTheNonNestedSearch) {
  const char* text = "x = ',', z";
  quickpath::tNonNestedStruct state{text, ",", 1, ',', 0, 10, 0};
  // The quote opens at 4 and closes at 6, so the search goes on at 7, where the real delimiter
  // stands. The comma at 5 is inside the string and must not count.
  EXPECT_EQ(api.FindStringEndNonNested(&state, 4), 7);
  const char* open = "a = 'never closed";
  quickpath::tNonNestedStruct unterminated{open, ",", 1, ',', 0, 17, 0};
  // A string that is never closed runs to the end of the text, whose length is 17.
  EXPECT_EQ(api.FindStringEndNonNested(&unterminated, 4), 17);
  quickpath::tNonNestedStruct empty{nullptr, "", 0, 0, 0, 0, 0};
  EXPECT_EQ(api.FindStringEndNonNested(&empty, 0), -2);
  EXPECT_NE(TakeError(), "");
}

TEST_F(QuickpathBinding, TokenizeAndClock) {
  kit::Ref positions = kit::Ref::steal(PyList_New(0));
  kit::Ref types = kit::Ref::steal(PyList_New(0));
  // Both lists are filled by the call, with one entry for each token returned.
  const quickpath::TokenizeOptions opt{2, {positions.get(), types.get()}};
  EXPECT_EQ(Str(api.TokenizeUtf8Ptr("a(b)", 4, &opt)), "['a', '(', 'b', ')']");
  EXPECT_EQ(Str(Py_NewRef(positions.get())), "[0, 1, 2, 3]");
  EXPECT_EQ(Str(Py_NewRef(types.get())), "[1, 7, 1, 8]");
  ASSERT_NE(*api.TimeFunc, nullptr);
  // The table holds the address of a variable, not the callable itself, hence the extra
  // dereference.
  kit::Ref now = kit::Ref::steal(PyObject_CallNoArgs(*api.TimeFunc));
  ASSERT_TRUE(now);
  EXPECT_GT(PyFloat_AsDouble(now.get()), 1.0e9);
  kit::Ref a = kit::Ref::steal(PyBytes_FromString("a;c"));
  kit::Ref b = kit::Ref::steal(PyBytes_FromString("b"));
  // The parts are merged in sorted order. Plain joining would give a;c;b.
  EXPECT_EQ(Str(api.JoinSortedInfoBytes(a.get(), b.get())), "a;b;c");
}

TEST(QuickpathClasses, StringTokenizerSlotsAndFields) {
  kit::ImportedClass<quickpath::StringTokenizerObject, quickpath::StringTokenizerVTable> cls;
  ASSERT_TRUE(cls.Import(quickpath::kModuleName, "CStringTokenizer")) << TakeError();
  kit::Ref text = kit::Ref::steal(PyUnicode_FromString("t: 'x'\nf'{y}'"));
  kit::Ref args = kit::Ref::steal(PyTuple_Pack(1, text.get()));
  kit::Ref kwargs = kit::Ref::steal(Py_BuildValue("{s:O}", "split_fstrings", Py_True));
  kit::Ref obj = kit::Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(cls.type), args.get(), kwargs.get()));
  ASSERT_TRUE(obj) << TakeError();
  // A borrowed view of the same object, valid only while obj holds its reference.
  auto* tok = reinterpret_cast<quickpath::StringTokenizerObject*>(obj.get());
  std::string seen;
  // A new tokenizer already stands on its first token, so the loop reads the fields before it
  // calls Next. The ASSERT on Next also ends the loop if a step fails.
  while (!tok->fDone) {
    seen +=
        std::to_string(tok->fType) + ":" + Str(tok->vtab->GetText(tok)) + "@" + std::to_string(tok->fStartPos) + " ";
    ASSERT_EQ(tok->vtab->Next(tok), 0);
  }
  // The plain string 'x' stays one token at 3, while the f-string starting at 7 is split into its
  // opening, brace, name, brace and closing quote at 7, 9, 10, 11 and 12.
  EXPECT_EQ(seen, "1:t@0 11::@1 3:'x'@3 4:\n@6 61:f'@7 26:{@9 1:y@10 27:}@11 63:'@12 ");
}

TEST(QuickpathClasses, LoggerOperationsOneToThree) {
  kit::ImportedClass<quickpath::LoggerObject, quickpath::LoggerVTable> cls;
  ASSERT_TRUE(cls.Import(quickpath::kModuleName, "CLogger")) << TakeError();
  kit::Ref obj = kit::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(cls.type)));
  ASSERT_TRUE(obj);
  auto* log = reinterpret_cast<quickpath::LoggerObject*>(obj.get());
  kit::Ref msg = kit::Ref::steal(PyUnicode_FromString("n=%d"));
  kit::Ref targs = kit::Ref::steal(Py_BuildValue("(i)", 3));
  // The three slots share one signature, so they can be called in a loop straight from the table,
  // with the format arguments as a tuple.
  for (auto op : {log->vtab->Log1, log->vtab->Log2, log->vtab->Log3}) {
    kit::Ref r = kit::Ref::steal(op(log, msg.get(), targs.get()));
    EXPECT_EQ(r.get(), Py_None);
  }
  // A tuple in place of the message has to fail with null and a Python error set.
  kit::Ref bad = kit::Ref::steal(log->vtab->Log1(log, targs.get(), targs.get()));
  EXPECT_FALSE(bad);
  EXPECT_NE(TakeError(), "");
}

TEST(QuickpathClasses, NonNestedSearchLayout) {
  kit::ImportedClass<quickpath::NonNestedSearchObject, quickpath::NonNestedSearchVTable> cls;
  ASSERT_TRUE(cls.Import(quickpath::kModuleName, "CNonNestedSearch")) << TakeError();
  kit::Ref obj = kit::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(cls.type)));
  ASSERT_TRUE(obj);
  auto* search = reinterpret_cast<quickpath::NonNestedSearchObject*>(obj.get());
  // The slot returns the address of the struct inside the object, not a copy, so the pointer is
  // good only as long as the object lives.
  EXPECT_EQ(search->vtab->GetState(search), &search->fState);
  EXPECT_EQ(search->fState.text, nullptr);
  // Unset object fields hold None rather than null.
  EXPECT_EQ(search->fBytes, Py_None);
  EXPECT_EQ(search->fStr, Py_None);
}

TEST(OctetpoolBinding, PoolAndWriterSlots) {
  octetpool::Imports imports;
  ASSERT_TRUE(imports.Import<octetpool::ApiTable>(kit::Binder::ForEmbedding())) << TakeError();
  const octetpool::Api& api = imports.api;
  kit::Ref pool = kit::Ref::steal(api.ObtainWritableOctetPool());
  ASSERT_TRUE(pool);
  auto* w = reinterpret_cast<octetpool::WritableOctetPoolObject*>(pool.get());
  EXPECT_EQ(w->vtab, imports.writable.vtable);
  kit::Ref s = kit::Ref::steal(PyUnicode_FromString("é"));
  ASSERT_EQ(w->vtab->WriteUtf8(w, "ab", 2), 0);
  ASSERT_EQ(w->vtab->WriteObject(w, s.get()), 0);
  ASSERT_EQ(w->vtab->WriteSingleByte(w, '!'), 0);
  // The writes add up to five bytes: two for "ab", two for é in UTF-8 and one for the exclamation
  // mark.
  EXPECT_EQ(Str(w->vtab->ToBytes(w)), "ab\xc3\xa9!");
  EXPECT_EQ(w->vtab->WriteBytes(w, s.get()), -1);
  // Called only to clear the error of the refused str, so that the next calls start with none
  // pending.
  TakeError();
  ASSERT_EQ(api.ReleaseWritableOctetPool(pool.get()), 0);
  kit::Ref again = kit::Ref::steal(imports.Obtain());
  // The released pool is handed out again as the same object. That is why w, taken from the first
  // reference, can still be used to see that its size is back to 0.
  EXPECT_EQ(again.get(), pool.get());
  EXPECT_EQ(w->fSize, 0);
  EXPECT_EQ(imports.Release(Py_None), -1);
  EXPECT_EQ(TakeError(), "Expected duderuro.octetpool.CWritableOctetPool, got NoneType");
}

// The binder's calls on both classes; by default it binds no table entry.
TEST(OctetpoolBinding, ImportsCallsThroughTheTables) {
  octetpool::Imports imports;
  ASSERT_TRUE(imports.Import(kit::Binder::ForEmbedding())) << TakeError();
  EXPECT_EQ(imports.api.ObtainWritableOctetPool, nullptr);
  // The size of the imported type must equal that of the C struct, or the fields would be read at
  // wrong offsets.
  EXPECT_EQ(imports.reader.type->tp_basicsize,
            static_cast<Py_ssize_t>(sizeof(octetpool::EncodedOctetPoolReaderObject)));

  using I = octetpool::Imports;
  kit::Ref w = kit::Ref::steal(imports.NewWritable());
  ASSERT_TRUE(w) << TakeError();
  kit::Ref text = kit::Ref::steal(PyUnicode_FromString("k"));
  kit::Ref bytes = kit::Ref::steal(PyBytes_FromString("a"));
  // A byte string with the token table ["k", "a"], then Int 300 and the Dict {"k": "a"}.
  ASSERT_EQ(I::WriteSingleByte(w.get(), 0x82), 0);
  ASSERT_EQ(I::WriteSingleByte(w.get(), 0x81), 0);
  ASSERT_EQ(I::WriteStr(w.get(), text.get()), 0);
  ASSERT_EQ(I::WriteSingleByte(w.get(), 0x81), 0);
  ASSERT_EQ(I::WriteBytes(w.get(), bytes.get()), 0);
  for (int b : {0x6C, 0xC4, 0x81, 0x81, 0x83}) ASSERT_EQ(I::WriteSingleByte(w.get(), b), 0);
  EXPECT_EQ(I::WriteSingleByte(w.get(), 256), -1);
  EXPECT_EQ(TakeError(), "byte must be in range(0, 256)");
  EXPECT_EQ(I::WriteObject(w.get(), Py_None), -1);
  EXPECT_EQ(TakeError(), "Expected str or bytes, got NoneType");
  kit::Ref encoded = kit::Ref::steal(I::ToBytes(w.get()));
  ASSERT_TRUE(encoded && PyBytes_Check(encoded.get()));
  // Five single writes and the loop of five make 10 bytes. The two refused writes above have added
  // nothing.
  EXPECT_EQ(PyBytes_GET_SIZE(encoded.get()), 10);
  // The bytes object does not depend on the pool: it is still read below after the pool has been
  // emptied.
  I::Reset(w.get());
  EXPECT_EQ(Str(I::ToBytes(w.get())), "");

  kit::Ref r = kit::Ref::steal(imports.NewReader());
  ASSERT_TRUE(r) << TakeError();
  // The result is unsigned, so failure shows as -1 converted to the largest value, together with a
  // Python error.
  EXPECT_EQ(I::ReadInt(r.get()), static_cast<unsigned long long>(-1));
  EXPECT_EQ(TakeError(), "the reader has no bytes (InitWithBytes)");
  ASSERT_EQ(I::InitWithBytes(r.get(), encoded.get()), 0) << TakeError();
  // Values are read in the order in which they were written, the number first and then the dict,
  // each read going on where the last one stopped.
  EXPECT_EQ(I::ReadInt(r.get()), 300u);
  kit::Ref d = kit::Ref::steal(PyDict_New());
  ASSERT_EQ(I::ReadStrDictInto(r.get(), d.get(), 0), 0) << TakeError();
  EXPECT_EQ(Str(Py_NewRef(d.get())), "{'k': 'a'}");
  // All 10 bytes have been used by now, so one more read fails and names position 10.
  EXPECT_EQ(I::ReadTokenizedBytes(r.get()), nullptr);
  EXPECT_EQ(TakeError(), "encoded bytes end too early at byte 10");
}

}  // namespace
