// The term codecs as other modules call them: packedops through the table
// of _CPackedOps (optional-argument blocks, error values, a Python
// subclass's overrides), and the definition, class, argument and decorator
// entries of the native table, their records read through their layouts.
#include <gtest/gtest.h>

#include <string>

#include "duderuro/namefacts/namefacts.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using namefacts::Api;

using TermsTable =
    kit::Table<Api, kit::Entry<"packedops", &Api::packedops>, kit::Entry<"UnpackDefInfoStr", &Api::UnpackDefInfoStr>,
               kit::Entry<"UnpackClassInfo", &Api::UnpackClassInfo>,
               kit::Entry<"ScopeNameDefinedByInfo", &Api::ScopeNameDefinedByInfo>,
               kit::Entry<"BuildArgInfo", &Api::BuildArgInfo>,
               kit::Entry<"BuildDecoratorInfo", &Api::BuildDecoratorInfo>>;

// Binds the classes and the six entries of TermsTable afresh for each test. Other members of Api
// are not in that table, so a test that needs one must add its entry first.
class Terms : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls through an unbound
  // table.
  void SetUp() override { ASSERT_TRUE(nf.Import<TermsTable>(kit::Binder::ForEmbedding())) << pyerr::Take(); }

  static Ref Bytes(const char* s) { return Ref::steal(PyBytes_FromString(s)); }
  // Reports a null or wrong result together with the pending exception. The text is built with its
  // size, so zero bytes inside it are kept.
  static std::string BytesText(const Ref& b) {
    EXPECT_TRUE(b && PyBytes_Check(b.get())) << pyerr::Take();
    return b ? std::string(PyBytes_AS_STRING(b.get()), PyBytes_GET_SIZE(b.get())) : "";
  }
  // Takes a borrowed pointer, and turns null or a wrong type into a marker that no expected value
  // equals.
  static std::string Text(PyObject* s) { return s && PyUnicode_Check(s) ? PyUnicode_AsUTF8(s) : "<not str>"; }

  namefacts::Imports nf;
};

TEST_F(Terms, PackedOpsThroughTheTable) {
  namefacts::PackedOpsObject* ops = nf.PackedOps();
  ASSERT_EQ(Py_TYPE(ops), nf.packedOps.type);
  const namefacts::PackedOpsVTable* v = ops->vtab;
  EXPECT_EQ(BytesText(Ref::steal(v->PackSet(ops, 12))), ":n12");
  Ref set = Bytes(":n12 :L7");
  EXPECT_EQ(v->UnpackSet(ops, set.get()), 12);
  // Without options the suffix is looked for in the bytes, and its index 7 is found.
  EXPECT_EQ(v->GetLogicalIndex(ops, set.get(), nullptr), 7);
  const namefacts::SizeOption at_zero{1, {0}};
  // A start of 0 that is given is not looked for again, and a suffix at offset 0 has no index, so
  // the answer is the unknown index although the bytes hold ":L7".
  EXPECT_EQ(v->GetLogicalIndex(ops, set.get(), &at_zero), -10);
  // Offset 4 is the blank after ":n12".
  EXPECT_EQ(v->FindNonSuffixEnd(ops, set.get()), 4);
  EXPECT_EQ(BytesText(Ref::steal(v->StripLogicalIndexSuffix(ops, set.get()))), ":n12");
  Ref digits = Bytes("3");
  // Appending does not replace: the old suffix stays in front of the new one. To end up with a
  // single suffix, strip first.
  EXPECT_EQ(BytesText(Ref::steal(v->AppendLogicalIndexBytesSuffix(ops, set.get(), digits.get()))), ":n12 :L7 :L3");

  Ref two = Bytes("x :W+= 1");
  const namefacts::SizeOption start{1, {2}};
  EXPECT_EQ(v->Kind(ops, two.get(), nullptr), '!');
  // The second info starts at offset 2; without a start the kind is read at 0, where "x" is no
  // colon.
  EXPECT_EQ(v->Kind(ops, two.get(), &start), 'W');
  // The count is 1, so only the start 2 is given; the 0 after it fills the array and is not an
  // end.
  const namefacts::RangeOptions range{1, {2, 0}};
  Ref aug = Ref::steal(v->UnpackAugAssignment(ops, two.get(), &range));
  ASSERT_TRUE(aug) << pyerr::Take();
  EXPECT_EQ(Text(PyTuple_GET_ITEM(aug.get(), 0)) + "|" + Text(PyTuple_GET_ITEM(aug.get(), 1)), "+=|1");

  Ref alias = Bytes(":EA[T]=list[T] :L2");
  Ref parts = Ref::steal(v->UnpackTypeAlias(ops, alias.get(), nullptr));
  ASSERT_TRUE(parts) << pyerr::Take();
  // The suffix ":L2" is no part of the definition, though no end was passed.
  EXPECT_EQ(Text(PyTuple_GET_ITEM(parts.get(), 2)), "list[T]");
  PyObject* params = PyTuple_GET_ITEM(parts.get(), 1);
  // The item macros check neither type nor size, so both are asserted before the first item is
  // read.
  ASSERT_TRUE(PyList_Check(params) && PyList_GET_SIZE(params) == 1);
  ASSERT_EQ(Py_TYPE(PyList_GET_ITEM(params, 0)), nf.declTypeParam);
  EXPECT_EQ(Text(reinterpret_cast<namefacts::UnpackedDeclTypeParamObject*>(PyList_GET_ITEM(params, 0))->name), "T");

  Ref called = Bytes(":Cf(a)(b)");
  Ref call_parts = Ref::steal(v->UnpackCalled(ops, called.get()));
  ASSERT_TRUE(call_parts) << pyerr::Take();
  // The last pair of parentheses is the call, and what stands before it, with its own call, is the
  // callee.
  EXPECT_EQ(Text(PyTuple_GET_ITEM(call_parts.get(), 0)), "f(a)");
}

TEST_F(Terms, ErrorValuesOfTheTable) {
  namefacts::PackedOpsObject* ops = nf.PackedOps();
  const namefacts::PackedOpsVTable* v = ops->vtab;
  Ref text = Ref::steal(PyUnicode_FromString(":n1"));
  // -2 is the error value of the operations returning numbers and null that of those returning
  // objects; an exception is raised with either.
  EXPECT_EQ(v->UnpackSet(ops, text.get()), -2);
  EXPECT_EQ(pyerr::Take(), "TypeError: expected bytes, str found");
  EXPECT_EQ(v->Kind(ops, Py_None, nullptr), -2);
  EXPECT_EQ(pyerr::Take(), "TypeError: expected bytes, NoneType found");
  // The kind "h" is neither of those the next two operations take, and both messages show the
  // bytes refused.
  Ref bad = Bytes(":hx");
  EXPECT_EQ(v->UnpackWithinExpr(ops, bad.get()), -2);
  EXPECT_EQ(pyerr::Take(), "ValueError: Invalid packed info: packed=b':hx'");
  EXPECT_EQ(v->UnpackTypeParameter(ops, bad.get()), nullptr);
  EXPECT_EQ(pyerr::Take(), "ValueError: Not a type parameter: packed=b':hx'");
  // The number lies above 9223372036854775807, the largest signed 64-bit value, so it has to be
  // refused rather than wrapped.
  Ref big = Bytes(":n99999999999999999999");
  EXPECT_EQ(v->UnpackSet(ops, big.get()), -2);
  EXPECT_EQ(pyerr::Take(), "OverflowError: Integer out of the signed 64-bit range");
}

// A Python subclass's overrides answer through the table, the optional
// values given reaching the override as arguments.
TEST_F(Terms, OverridesOfAPythonSubclass) {
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  Ref r =
      Ref::steal(PyRun_String("from duderuro.namefacts import _CPackedOps\n"
                              "class Ops(_CPackedOps):\n"
                              "    def Kind(self, ibytes, start=None):\n"
                              "        return 1000 if start is None else start\n"
                              "    def PackSet(self, logical_index):\n"
                              "        return b'set %d' % logical_index\n"
                              "    def UnpackTypeAlias(self, packed, *bounds):\n"
                              "        return bounds\n"
                              "    def FindNonSuffixEnd(self, ibytes):\n"
                              "        raise KeyError('no')\n"
                              "ops = Ops()\n",
                              Py_file_input, globals.get(), globals.get()));
  ASSERT_TRUE(r) << pyerr::Take();
  // The reference is borrowed from globals, which keeps the object alive to the end of the test.
  auto* ops = reinterpret_cast<namefacts::PackedOpsObject*>(PyDict_GetItemString(globals.get(), "ops"));
  // The instance of the subclass is called through the same table type as the class itself, so a
  // caller need not know that there are overrides.
  const namefacts::PackedOpsVTable* v = ops->vtab;
  Ref b = Bytes(":n1");
  const namefacts::SizeOption start{1, {7}};
  EXPECT_EQ(v->Kind(ops, b.get(), &start), 7);
  EXPECT_EQ(v->Kind(ops, b.get(), nullptr), -2);  // 1000 is no signed char
  EXPECT_EQ(pyerr::Take(), "OverflowError: value too large to convert to signed char");
  EXPECT_EQ(BytesText(Ref::steal(v->PackSet(ops, 4))), "set 4");
  // With a count of 2 both values reach the override, which returns them as the tuple it received,
  // (1, 9).
  const namefacts::RangeOptions bounds{2, {1, 9}};
  Ref got = Ref::steal(v->UnpackTypeAlias(ops, b.get(), &bounds));
  ASSERT_TRUE(got) << pyerr::Take();
  // The format "n" reads a Py_ssize_t from the variable arguments; a plain int literal there could
  // have the wrong width.
  Ref expected = Ref::steal(Py_BuildValue("(nn)", Py_ssize_t{1}, Py_ssize_t{9}));
  EXPECT_EQ(PyObject_RichCompareBool(got.get(), expected.get(), Py_EQ), 1);
  // An exception raised inside an override comes back as the error value, with the KeyError still
  // set for the caller.
  EXPECT_EQ(v->FindNonSuffixEnd(ops, b.get()), -2);
  EXPECT_EQ(pyerr::Take(), "KeyError: 'no'");
  // Operations it does not override are the class's own.
  EXPECT_EQ(v->UnpackSet(ops, b.get()), 1);
}

TEST_F(Terms, DefinitionAndClassInfoEntries) {
  Ref def = Bytes(":mC|0|.f|0|(self, a=1)->int @d");
  // Only the first of the three options is given, and it asks for the arguments to be parsed.
  // Without it, in the call further down, arg_info_list is None.
  const namefacts::DefInfoOptions parse{1, {1, 0, 0}};
  Ref info = Ref::steal(reinterpret_cast<PyObject*>(nf.api.UnpackDefInfoStr(def.get(), &parse)));
  ASSERT_TRUE(info) << pyerr::Take();
  ASSERT_EQ(Py_TYPE(info.get()), nf.defInfo);
  auto* d = reinterpret_cast<namefacts::DefInfoObject*>(info.get());
  EXPECT_EQ(Text(d->scope_name), "C|0|.f|0|");
  // The signature keeps its return hint, which return_hint repeats alone, without the "->".
  EXPECT_EQ(Text(d->signature), "(self, a=1)->int");
  EXPECT_EQ(Text(d->return_hint), "int");
  ASSERT_TRUE(PyTuple_Check(d->arg_info_list));
  EXPECT_EQ(PyTuple_GET_SIZE(d->arg_info_list), 2);
  Ref plain = Ref::steal(reinterpret_cast<PyObject*>(nf.api.UnpackDefInfoStr(def.get(), nullptr)));
  ASSERT_TRUE(plain) << pyerr::Take();
  EXPECT_EQ(reinterpret_cast<namefacts::DefInfoObject*>(plain.get())->arg_info_list, Py_None);

  Ref cls = Bytes(":cC([T],A)");
  Ref ci = Ref::steal(reinterpret_cast<PyObject*>(nf.api.UnpackClassInfo(cls.get())));
  ASSERT_TRUE(ci) << pyerr::Take();
  ASSERT_EQ(Py_TYPE(ci.get()), nf.unpackedClassInfo);
  auto* c = reinterpret_cast<namefacts::UnpackedClassInfoObject*>(ci.get());
  // The bases are given back as a text with both parentheses, though the info has the block of
  // type parameters between "(" and "A".
  EXPECT_EQ(Text(c->scope_name) + " " + Text(c->bases_text), "C (A)");
  EXPECT_EQ(PyList_GET_SIZE(c->decl_type_params), 1);

  // The kind letter and all from the first parenthesis on are dropped, for a method and a class
  // alike.
  EXPECT_EQ(Text(Ref::steal(nf.api.ScopeNameDefinedByInfo(def.get())).get()), "C|0|.f|0|");
  EXPECT_EQ(Text(Ref::steal(nf.api.ScopeNameDefinedByInfo(cls.get())).get()), "C");
  Ref name = Ref::steal(PyUnicode_FromString("f"));
  EXPECT_EQ(BytesText(Ref::steal(nf.api.BuildArgInfo(2, name.get()))), ":a2 f");
  // With None for the name the blank before it is left out too, so the bytes end after the number.
  EXPECT_EQ(BytesText(Ref::steal(nf.api.BuildArgInfo(0, Py_None))), ":a0");
  EXPECT_EQ(BytesText(Ref::steal(nf.api.BuildDecoratorInfo(1, name.get()))), ":@1 f");
  // A str info is taken as its UTF-8 at this level.
  Ref text = Ref::steal(PyUnicode_FromString(":df|0|(x)"));
  Ref from_text = Ref::steal(reinterpret_cast<PyObject*>(nf.api.UnpackDefInfoStr(text.get(), nullptr)));
  ASSERT_TRUE(from_text) << pyerr::Take();
  EXPECT_EQ(Text(reinterpret_cast<namefacts::DefInfoObject*>(from_text.get())->signature), "(x)");
}

TEST_F(Terms, RecordClassesHaveTheDeclaredSizes) {
  // The records are read by casting to these structs, so a type of another size would mean that
  // the declared fields no longer match the objects. The cast is there because tp_basicsize is
  // signed.
  EXPECT_EQ(nf.defInfo->tp_basicsize, static_cast<Py_ssize_t>(sizeof(namefacts::DefInfoObject)));
  EXPECT_EQ(nf.unpackedClassInfo->tp_basicsize, static_cast<Py_ssize_t>(sizeof(namefacts::UnpackedClassInfoObject)));
  EXPECT_EQ(nf.declTypeParam->tp_basicsize, static_cast<Py_ssize_t>(sizeof(namefacts::UnpackedDeclTypeParamObject)));
  EXPECT_EQ(nf.packedOps.type->tp_basicsize, static_cast<Py_ssize_t>(sizeof(namefacts::PackedOpsObject)));
}

}  // namespace
