// The native table of namefacts checked whole, as the later analysis modules
// bind it: every entry of the four tables through one binder, every class
// imported with its size and its table of virtual operations complete, and
// resolved-symbol records made and asked through the tables.
#include <gtest/gtest.h>

#include <string>

#include "duderuro/namefacts/namefacts.h"
#include "kit/kit.hpp"
#include "tests/duderuro/namefacts/native_bound.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;

using nftest::Bound;

// A Ref made here as a temporary lives until the end of the full expression, so its get() may be
// passed straight into a call but not kept in a variable for later.
Ref Str(const char* s) { return Ref::steal(PyUnicode_FromString(s)); }
Ref Bytes(const char* s) { return Ref::steal(PyBytes_FromString(s)); }
std::string Text(PyObject* o) { return o && PyUnicode_Check(o) ? PyUnicode_AsUTF8(o) : "<not a str>"; }

// Every slot of a table holds both its dispatch and its implementation.
template <class VTable>
std::size_t FilledSlots(const VTable* v) {
  using Slot = kit::Virtual<PyObject*(void*)>;
  // The table is read below as an array of slots, so its size must be a whole number of them.
  static_assert(sizeof(VTable) % sizeof(Slot) == 0);
  const auto* slots = reinterpret_cast<const Slot*>(v);
  std::size_t filled = 0;
  for (std::size_t i = 0; i < sizeof(VTable) / sizeof(Slot); ++i) {
    // A slot with only one of its two pointers set is not counted, so a half-filled table falls
    // short of the number its test expects.
    if (slots[i].dispatch && slots[i].impl) ++filled;
  }
  return filled;
}

TEST(TableNative, EveryEntryBindsAndEveryValueIsSet) {
  Bound b;
  const namefacts::Api& api = b.nf.api;
  // The struct is walked as an array of pointers, which holds only as long as each member of Api
  // has the size of a pointer, functions and values alike.
  const auto* fields = reinterpret_cast<void* const*>(&api);
  const std::size_t count = sizeof(namefacts::Api) / sizeof(void*);
  // The count is pinned, so an entry added to Api or removed from it must change this number too.
  EXPECT_EQ(count, 161u);
  for (std::size_t i = 0; i < count; ++i) EXPECT_NE(fields[i], nullptr) << "entry " << i;
  // Value entries are pointers to the values, not the values themselves, hence the dereference
  // here and below.
  EXPECT_EQ(*api.kUnknownLogicalIndex, -10);
  EXPECT_EQ(*api.kPrefixLen, 2);
  EXPECT_EQ(*api.kInstanceKind, 'i');
  EXPECT_TRUE(PyBytes_Check(*api.kInstancePrefix));
  EXPECT_EQ(Py_TYPE(*api.packedops), b.nf.packedOps.type);
}

TEST(TableNative, ClassesWithCompleteTables) {
  Bound b;
  // These literals pin the number of filled slots per class; a virtual operation added or dropped
  // has to be matched here.
  EXPECT_EQ(FilledSlots(b.nf.singleResolvedInfo.vtable), 42u);
  EXPECT_EQ(FilledSlots(b.nf.scope.vtable), 21u);
  EXPECT_EQ(FilledSlots(b.nf.fullyScopedName.vtable), 9u);
  EXPECT_EQ(FilledSlots(b.nf.kindFilter.vtable), 1u);
  EXPECT_EQ(FilledSlots(b.nf.scopeNameOps.vtable), 11u);
  EXPECT_EQ(FilledSlots(b.nf.exprOps.vtable), 4u);
  EXPECT_EQ(FilledSlots(b.nf.packedOps.vtable), 31u);
  kit::ImportedClass<namefacts::ScopeCacheObject, namefacts::ScopeCacheVTable> cache;
  // The scope cache class is bound by a call of its own, since the other classes come ready from
  // b.nf.
  ASSERT_TRUE(kit::Binder::ForEmbedding().Class(cache, namefacts::kModuleName, "_CScopeCache")) << pyerr::Take();
  EXPECT_EQ(FilledSlots(cache.vtable), 3u);
  for (const char* name : {"CUnpackedClassInfo", "CDefInfo", "CUnpackedDeclTypeParam", "_CBuiltinTypeNames"}) {
    Ref module = Ref::steal(PyImport_ImportModule(namefacts::kModuleName));
    Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), name));
    ASSERT_TRUE(cls && PyType_Check(cls.get())) << name;
    // The lookup is in the class's own dict, so an inherited table would not be seen, and a
    // missing key gives null without raising.
    EXPECT_EQ(PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.get())->tp_dict, "__vtable__"), nullptr) << name;
  }
}

TEST(TableNative, ResolvedRecordsThroughTheTables) {
  Bound b;
  const namefacts::Api& api = b.nf.api;
  Ref name = Str("A|0|.B|0|");
  // The leading number says how many optional arguments are given and the values follow in order;
  // a null pointer in place of the block gives none. The block holds a bare pointer, so name must
  // outlive the call.
  const namefacts::ObjectOption second{1, {name.get()}};
  Ref cls = Ref::steal(api.CreateSingleResolvedForClass(b.loc.get(), &second));
  ASSERT_TRUE(cls) << pyerr::Take();
  ASSERT_EQ(Py_TYPE(cls.get()), b.nf.singleResolvedInfo.type);
  auto* r = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(cls.get());
  EXPECT_EQ(r->kind, 'c');
  // No logical index was given, so the record holds the unknown index, -10.
  EXPECT_EQ(r->logical_i, -10);
  // The record keeps the enclosing scope: "A|0|.B|0|" is split before its last part, leaving
  // "A|0|", and GetDefinedScopeName below gives the whole name back.
  EXPECT_EQ(Text(r->scope_name), "A|0|");
  EXPECT_EQ(r->vtab->IsClass(r, Py_None, 0), 1);
  EXPECT_EQ(r->vtab->ClassNameMatches(r, Str("B").get(), 0), 0);
  EXPECT_EQ(r->vtab->ClassNameMatches(r, Str("A|0|.B").get(), 1), 1);
  Ref defined = Ref::steal(r->vtab->GetDefinedScopeName(r));
  EXPECT_EQ(Text(defined.get()), "A|0|.B|0|");
  Ref scope = Ref::steal(r->vtab->GetClassScope(r));
  ASSERT_TRUE(scope) << pyerr::Take();
  Ref same = Ref::steal(reinterpret_cast<PyObject*>(api.Scope(b.loc.get(), name.get(), nullptr)));
  // Identity is compared, not equality: asking for the same location and name must yield the very
  // same scope object.
  EXPECT_EQ(scope.get(), same.get());

  // Both options are given here, and the second, 12, is the logical index read back from the
  // record.
  const namefacts::ResolvedOptions opt{2, {Py_None, 12}};
  Ref set =
      Ref::steal(reinterpret_cast<PyObject*>(api.SingleResolvedInfoWithScope(Bytes(":n7").get(), scope.get(), &opt)));
  ASSERT_TRUE(set) << pyerr::Take();
  auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(set.get());
  EXPECT_EQ(s->logical_i, 12);
  Ref index = Ref::steal(s->vtab->UnpackSetInfo(s));
  EXPECT_EQ(PyLong_AsLong(index.get()), 7);
  Ref replaced = Ref::steal(s->vtab->ReplaceInfoBytes(s, Py_None));
  ASSERT_TRUE(replaced) << pyerr::Take();
  // The replacement has lost the index 12 and holds -10, yet it compares equal to its source, so
  // equality does not rest on logical_i. The comparison returns -1 on an exception, which the
  // check for 1 also rules out.
  EXPECT_EQ(reinterpret_cast<namefacts::SingleResolvedInfoObject*>(replaced.get())->logical_i, -10);
  EXPECT_EQ(PyObject_RichCompareBool(replaced.get(), set.get(), Py_EQ), 1);
  EXPECT_EQ(s->vtab->IsInstance(s, 1, Py_None), 0);

  // Two infos are joined by ";", and the class info in second place is enough for a scope to be
  // defined.
  EXPECT_EQ(api.InfoDefinesScope(Bytes(":n1;:cA").get()), 1);
  // -2 is the error value of this entry, told apart from the answers 0 and 1, and it has to come
  // with a raised exception.
  EXPECT_EQ(api.InfoContains(Bytes(":n1").get(), Py_None), -2);
  EXPECT_NE(pyerr::Take(), "");
  Ref module = Ref::steal(api.CreateSingleResolvedForModule(b.loc.get()));
  ASSERT_TRUE(module) << pyerr::Take();
  auto* m = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(module.get());
  EXPECT_EQ(m->vtab->IsModule(m), 1);
}

// Wrong arguments through the table raise instead of crashing.
TEST(TableNative, FactoriesRefuseWrongTypes) {
  Bound b;
  const namefacts::Api& api = b.nf.api;
  // The bytes are well formed and only the scope is of a wrong type, so the message must name that
  // argument.
  EXPECT_EQ(api.SingleResolvedInfoWithScope(Bytes(":n").get(), Str("not a scope").get(), nullptr), nullptr);
  EXPECT_EQ(pyerr::Take(),
            "TypeError: Argument 'scope' has incorrect type (expected "
            "duderuro.namefacts.CScope, got str)");
  EXPECT_EQ(api.SingleResolvedInfo(Str("text").get(), b.loc.get(), Str("").get(), Py_None, nullptr), nullptr);
  EXPECT_EQ(pyerr::Take(), "TypeError: Argument 'ibytes' has incorrect type (expected bytes, got str)");
}

// _Init's invariants through the table (the checks of the runtime's
// assertions are on here): a scope whose name is no str, or whose location
// is None, is refused; a record is filled once the scope is a CScope.
TEST(TableNative, InitChecksItsScope) {
  Bound b;
  Ref ns = Ref::steal(PyDict_New());
  // A class statement finds __build_class__ through the builtins, so the fresh globals are given
  // them.
  PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins());
  Ref done = Ref::steal(PyRun_String("class S:\n  name = 3\n  loc = 'here'\nclass T:\n  name = 'a'\n  loc = None\n",
                                     Py_file_input, ns.get(), ns.get()));
  ASSERT_TRUE(done) << pyerr::Take();
  Ref bad_name = Ref::steal(PyObject_CallNoArgs(PyDict_GetItemString(ns.get(), "S")));
  Ref no_loc = Ref::steal(PyObject_CallNoArgs(PyDict_GetItemString(ns.get(), "T")));
  PyTypeObject* type = b.nf.singleResolvedInfo.type;
  // Calling tp_new alone gives a blank record, with kind 0 and None for its bytes, which Init has
  // yet to fill.
  Ref record = Ref::steal(type->tp_new(type, Ref::steal(PyTuple_New(0)).get(), nullptr));
  ASSERT_TRUE(record) << pyerr::Take();
  auto* r = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(record.get());
  EXPECT_EQ(r->kind, 0);
  EXPECT_EQ(r->ibytes, Py_None);
  Ref info = Bytes(":n1");
  EXPECT_EQ(r->vtab->Init(r, info.get(), bad_name.get(), Py_None, 3), nullptr);
  // rfind with position 0 tests for a prefix; the rest of the message holds the repr of the
  // object, whose address changes between runs.
  EXPECT_EQ(pyerr::Take().rfind("AssertionError: Invalid scope: scope=<", 0), 0u);
  EXPECT_EQ(r->vtab->Init(r, info.get(), no_loc.get(), Py_None, 3), nullptr);
  EXPECT_EQ(pyerr::Take(), "AssertionError");
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(b.nf.api.Scope(b.loc.get(), Str("f").get(), nullptr)));
  // The same record is used after two refused calls, so a refusal must leave it fit to be filled.
  // Success is reported as None, failure as null.
  Ref filled = Ref::steal(r->vtab->Init(r, info.get(), scope.get(), Py_None, 3));
  ASSERT_EQ(filled.get(), Py_None) << pyerr::Take();
  EXPECT_EQ(r->kind, 'n');
  EXPECT_EQ(r->logical_i, 3);
  // The scope was asked for as "f", and its name carries the added "|0|".
  EXPECT_EQ(Text(r->scope_name), "f|0|");
  EXPECT_EQ(r->loc, b.loc.get());
}

}  // namespace
