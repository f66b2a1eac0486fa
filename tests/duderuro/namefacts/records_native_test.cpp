// The name records as other modules reach them: the classes bound with their
// sizes, the factories through the native table, the operations through the
// tables of virtual operations and the inline forms of the public header.
#include <gtest/gtest.h>

#include <string>

#include "duderuro/namefacts/namefacts.h"
#include "kit/kit.hpp"
#include "tests/duderuro/namefacts/native_bound.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;

using nftest::Bound;

// Null and non-str objects give a marker text, so a wrong result shows up as a failed comparison
// instead of a crash. The characters are copied, so the object may be released afterwards.
std::string Str(PyObject* o) { return o && PyUnicode_Check(o) ? PyUnicode_AsUTF8(o) : "<not a str>"; }

// The parameter is void* so that pointers to the different record structs are accepted without a
// cast at each call. The reference is taken over, and a null record gives an empty Ref.
Ref Steal(void* record) { return Ref::steal(static_cast<PyObject*>(record)); }

TEST(RecordsNative, ScopesThroughTheTables) {
  Bound b;
  Ref s = Steal(b.Scope("A.B"));
  ASSERT_TRUE(s) << pyerr::Take();
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(s.get());
  EXPECT_EQ(Py_TYPE(s.get()), b.nf.scope.type);
  // Parts given without an index get |0|, so "A.B" and "A|0|.B|0|" make the same key.
  EXPECT_EQ(Str(scope->name), "A|0|.B|0|");
  EXPECT_EQ(scope->loc, b.loc.get());
  // The first record has to be alive for this: s still holds it, so the second spelling finds it
  // in the cache.
  EXPECT_EQ(Steal(b.Scope("A|0|.B|0|")).get(), s.get());  // interned

  Ref parent = Ref::steal(scope->vtab->Parent(scope, 1));
  ASSERT_TRUE(parent) << pyerr::Take();
  EXPECT_EQ(Str(reinterpret_cast<namefacts::ScopeObject*>(parent.get())->name), "A|0|");
  EXPECT_EQ(scope->vtab->IsTopLevelModule(scope), 0);
  // The child's name is the parent's full name, a dot and the new part, which gets its |0| as
  // well.
  Ref child = Ref::steal(scope->vtab->ChildScope(scope, Ref::steal(PyUnicode_FromString("f")).get()));
  ASSERT_TRUE(child) << pyerr::Take();
  EXPECT_EQ(Str(reinterpret_cast<namefacts::ScopeObject*>(child.get())->name), "A|0|.B|0|.f|0|");
}

TEST(RecordsNative, InlineFormsAgreeWithTheTable) {
  Bound b;
  Ref s = Steal(b.Scope("List|0|[int].pop"));
  ASSERT_TRUE(s) << pyerr::Take();
  auto* scope = reinterpret_cast<namefacts::ScopeObject*>(s.get());
  Ref inline_parent = Ref::steal(b.nf.ParentName(scope));
  Ref table_parent = Ref::steal(scope->vtab->ParentName(scope));
  // The two forms are compared by text, so they may return different objects.
  EXPECT_EQ(Str(inline_parent.get()), Str(table_parent.get()));
  Ref pair = Ref::steal(b.nf.ParentAndLeaf(scope));
  ASSERT_TRUE(pair && PyTuple_Check(pair.get())) << pyerr::Take();
  EXPECT_EQ(Str(PyTuple_GET_ITEM(pair.get(), 1)), "pop|0|");
  EXPECT_EQ(namefacts::Imports::IsTopLevelModule(scope), 0);
  Ref unspecialized = Ref::steal(namefacts::Imports::UnspecializedName(scope));
  // The subscript [int] goes, while the indexes around it stay.
  EXPECT_EQ(Str(unspecialized.get()), "List|0|.pop|0|");
  EXPECT_EQ(unspecialized.get(), scope->_unspecialized_name);  // filled once, then read directly

  Ref expr = Ref::steal(PyUnicode_FromString("x.y"));
  Ref e = Ref::steal(b.nf.ExprIn(scope, expr.get(), 1));
  ASSERT_TRUE(e) << pyerr::Take();
  auto* name = reinterpret_cast<namefacts::FullyScopedNameObject*>(e.get());
  EXPECT_EQ(Py_TYPE(e.get()), b.nf.fullyScopedName.type);
  EXPECT_EQ(name->scope, s.get());
  EXPECT_EQ(name->type_hint, 1);
  // The result is null, so there is no reference to take over; the pending error is cleared by the
  // Take that follows.
  EXPECT_EQ(b.nf.ExprIn(scope, Ref::steal(PyLong_FromLong(1)).get()), nullptr);
  EXPECT_EQ(pyerr::Take(), "TypeError: Expected str, got int");
}

// The cache hashes a record as it stores it; a record made from a recycled
// one hashes its own key, never the old one's.
TEST(RecordsNative, NewRecordsHashTheirOwnKey) {
  Bound b;
  Ref s = Steal(b.Scope("Hashed"));
  ASSERT_TRUE(s) << pyerr::Take();
  // Computes the hash a record should have: that of the tuple of its location and its completed
  // name. The caller therefore passes "Hashed|0|", not the "Hashed" the scope was asked for.
  auto key_hash = [&b](const char* name) {
    Ref key = Ref::steal(Py_BuildValue("(Os)", b.loc.get(), name));
    return PyObject_Hash(key.get());
  };
  // Nothing in the test has hashed the record yet, so the field can only have been filled when the
  // cache stored it.
  EXPECT_EQ(reinterpret_cast<namefacts::ScopeObject*>(s.get())->_cached_hash_value, key_hash("Hashed|0|"));
  s = Ref();  // the last reference: the record dies and leaves the cache
  // This record may take over the memory of the one just released; a hash left in it would show as
  // a mismatch below.
  Ref other = Steal(b.Scope("Other"));
  ASSERT_TRUE(other) << pyerr::Take();
  EXPECT_EQ(reinterpret_cast<namefacts::ScopeObject*>(other.get())->_cached_hash_value, key_hash("Other|0|"));
  // Hashing through the type must agree with the stored field, or dict lookups would miss the
  // record.
  EXPECT_EQ(PyObject_Hash(other.get()), key_hash("Other|0|"));
}

TEST(RecordsNative, FullyScopedNamesThroughTheTables) {
  Bound b;
  Ref scope_name = Ref::steal(PyBytes_FromString("M"));
  Ref text = Ref::steal(PyBytes_FromString("(:sOther List[int])"));
  Ref r = Steal(b.nf.api.FullyScopedName(b.loc.get(), scope_name.get(), text.get(), nullptr));
  ASSERT_TRUE(r) << pyerr::Take();
  auto* name = reinterpret_cast<namefacts::FullyScopedNameObject*>(r.get());
  EXPECT_EQ(Str(name->name), "(:sOther List[int])");  // bytes become str
  // Both the brackets and the :s prefix come off. The prefix replaces the scope, so the result
  // belongs to Other|0| and no longer to M.
  Ref unwrapped = Ref::steal(name->vtab->UnwrapAndPopPrefixes(name));
  ASSERT_TRUE(unwrapped) << pyerr::Take();
  auto* u = reinterpret_cast<namefacts::FullyScopedNameObject*>(unwrapped.get());
  EXPECT_EQ(Str(u->scope_name), "Other|0|");
  EXPECT_EQ(Str(u->name), "List[int]");
  EXPECT_EQ(u->vtab->IsSubscriptedName(u, 1), 1);
  EXPECT_EQ(u->vtab->IsSubscriptedDottedName(u, 0, 1), 1);
  Ref as_scope = Ref::steal(u->vtab->GetAsScope(u));
  ASSERT_TRUE(as_scope) << pyerr::Take();
  // The subscript stays at the end and the index goes between it and the name: List[int] becomes
  // List|0|[int] under the scope Other|0|.
  EXPECT_EQ(Str(reinterpret_cast<namefacts::ScopeObject*>(as_scope.get())->name), "Other|0|.List|0|[int]");
  // The last part of the scope name becomes the record's name.
  Ref top = Steal(b.nf.api.FullyScopedForScopeName(b.loc.get(), Ref::steal(PyUnicode_FromString("A.B")).get()));
  ASSERT_TRUE(top) << pyerr::Take();
  EXPECT_EQ(Str(reinterpret_cast<namefacts::FullyScopedNameObject*>(top.get())->name), "B");
}

TEST(RecordsNative, LeadingTermsAndFilters) {
  Bound b;
  Ref info = Ref::steal(PyBytes_FromString(":cC()"));
  Ref scope_name = Ref::steal(PyUnicode_FromString("A"));
  Ref prefixed = Ref::steal(b.nf.api.PrefixWithLocationAndScope(info.get(), b.loc.get(), scope_name.get()));
  ASSERT_TRUE(prefixed) << pyerr::Take();
  // The location goes in front without its "file:", then the scope, with a space between the
  // terms.
  EXPECT_EQ(std::string(PyBytes_AS_STRING(prefixed.get())), ":u///native/a.py :sA :cC()");
  Ref popped = Ref::steal(b.nf.api.PopLeadingPrefixes(prefixed.get()));
  ASSERT_TRUE(popped) << pyerr::Take();
  // The first item lists the two terms taken off, location and scope; the second is the info left,
  // whose kind is the character after its colon.
  EXPECT_EQ(PyList_GET_SIZE(PyTuple_GET_ITEM(popped.get(), 0)), 2);
  EXPECT_EQ(namefacts::GetInfoBytesKind(PyBytes_AS_STRING(PyTuple_GET_ITEM(popped.get(), 1))), 'c');
  EXPECT_EQ(b.nf.api.IsInstanceScope(Ref::steal(PyUnicode_FromString("C|0|:")).get()), 1);

  // The format "yy" passes both C strings as bytes objects.
  Ref filter = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(b.nf.kindFilter.type), "yy", ":c", ":!"));
  ASSERT_TRUE(filter) << pyerr::Take();
  auto* f = reinterpret_cast<namefacts::KindFilterObject*>(filter.get());
  EXPECT_EQ(f->vtab->KindMatches(f, 'c'), 1);
  EXPECT_EQ(f->vtab->KindMatches(f, 'd'), 0);
  EXPECT_TRUE(f->fIncludesPlainEquiv);
  // The array is indexed by character code. The cast matters where char is signed, as codes above
  // 127 would become negative indexes.
  EXPECT_EQ(f->_fValidSecondCharArray[static_cast<unsigned char>('!')], 1);
}

TEST(RecordsNative, ExprOpsThroughItsTable) {
  Bound b;
  namefacts::ExprOpsObject* ops = b.nf.ExprOps();
  ASSERT_EQ(Py_TYPE(reinterpret_cast<PyObject*>(ops)), b.nf.exprOps.type);
  Ref dotted = Ref::steal(PyUnicode_FromString("x.a.b"));
  // One optional argument, the start: from index 2 the text is "a.b".
  const namefacts::RangeOptions from2{1, {2, 0}};
  EXPECT_EQ(ops->vtab->IsDottedName(ops, dotted.get(), &from2), 1);
  EXPECT_EQ(ops->vtab->IsSlotName(ops, dotted.get(), nullptr), 0);
  Ref s = Steal(b.Scope("m"));
  Ref subscripts = Ref::steal(PyUnicode_FromString("[int, str]"));
  Ref terms = Ref::steal(ops->vtab->SplitSubscriptsIntoTerms(ops, subscripts.get(), s.get(), nullptr));
  ASSERT_TRUE(terms && PyList_Check(terms.get())) << pyerr::Take();
  // The brackets are dropped and the comma separates the two terms.
  EXPECT_EQ(PyList_GET_SIZE(terms.get()), 2);
  Ref import = Ref::steal(PyUnicode_FromString("from.os.import.join"));
  Ref result = Ref::steal(ops->vtab->GetLocAndScopeFromDotImportStr(ops, import.get(), nullptr));
  ASSERT_TRUE(result) << pyerr::Take();
  EXPECT_EQ(PyTuple_GET_ITEM(result.get(), 0), Py_None);  // no environment: no module known
  EXPECT_EQ(Str(PyTuple_GET_ITEM(result.get(), 1)), "join");
}

TEST(RecordsNative, NextNonNestedInline) {
  Bound b;
  const char text[] = "f(a, (b))c";
  // A plain character is a step of one. From the bracket at 1 the step passes the nested (b) and
  // the closing bracket at 8 and lands on 9.
  EXPECT_EQ(b.nf.NextNonNested(text, 0, 10), 1);
  EXPECT_EQ(b.nf.NextNonNested(text, 1, 10), 9);
  // A start at the end has no next position, which is answered with -1.
  EXPECT_EQ(b.nf.NextNonNested(text, 10, 10), -1);
  EXPECT_TRUE(namefacts::IsDefKind('U'));
  // The kind 'c' is not a definition by itself; only the wider test of the next line accepts it.
  EXPECT_FALSE(namefacts::IsDefKind('c'));
  EXPECT_TRUE(namefacts::IsDefOrClassKind('c'));
}

}  // namespace
