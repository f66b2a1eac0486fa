// reasonloops as the other inference modules bind it: the public header's
// binder, the layouts against the classes, the slots in order, and the
// factories and Done reached through the native table and the class tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duderuro/reasonloops/reasonloops.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using reasonloops::Imports;

// Tests reasonloops through its public header, the way a C++ caller reaches it: struct sizes,
// table sizes, the end value, and iterators made by the native factories and driven through their
// vtab. The suite binds gImports once, including the factory table in gImports.api, and the tests
// share it. Iterators are returned as raw pointers that carry a reference, so each test hands them
// to a Ref before using them further. Expected failures are read with pyerr::Take, which leaves no
// exception behind for the next call.
class Bound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The template argument names the native table to bind; the factory calls below through
    // gImports.api depend on it.
    ASSERT_TRUE(gImports.Import<reasonloops::ApiTable>(kit::Binder::ForEmbedding())) << pyerr::Take();
    gModule = Ref::steal(PyImport_ImportModule(reasonloops::kModuleName));
    ASSERT_TRUE(gModule) << pyerr::Take();
  }
  static inline Imports gImports;
  static inline Ref gModule;
};

Py_ssize_t BasicSize(PyTypeObject* t) { return t->tp_basicsize; }

TEST_F(Bound, LayoutsMatchTheClasses) {
  struct Case {
    PyTypeObject* type;
    std::size_t size;
  } cases[] = {
      {gImports.infoBytesIter.type, sizeof(reasonloops::InfoBytesIterObject)},
      {gImports.singleResolvedIter.type, sizeof(reasonloops::SingleResolvedIterObject)},
      {gImports.nestFactsIter.type, sizeof(reasonloops::NestFactsIterObject)},
  };
  for (const Case& c : cases) {
    // Fatal on purpose, because BasicSize dereferences the type.
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(BasicSize(c.type), static_cast<Py_ssize_t>(c.size)) << c.type->tp_name;
  }
}

// The Python methods name the slots in table order: as many slots as names.
TEST_F(Bound, TablesHoldOneSlotPerOperation) {
  struct Case {
    PyTypeObject* type;
    std::size_t slots;
    std::vector<const char*> methods;  // empty: reached through the table only
  } cases[] = {
      {gImports.infoBytesIter.type, sizeof(reasonloops::InfoBytesIterVTable), {}},
      {gImports.singleResolvedIter.type,
       sizeof(reasonloops::SingleResolvedIterVTable),
       {"Done", "_Clear", "_Init", "_InitWithNameLookupResults", "_InitSpecializedClsInfo",
        "_InitClassMismatchTransform", "_PopNextLookupResultAndGetNext", "GetNext", "_GetSingleForInfoBytes",
        "_TransformClassMismatch"}},
      {gImports.nestFactsIter.type,
       sizeof(reasonloops::NestFactsIterVTable),
       {"Done", "_Init", "_InitNonBlank", "_AddInstanceScopesToExtraList", "_InitForClassAttribResolution", "GetNext",
        "_IsDefScope", "_GetNextScope", "_AddNonInstanceScopeBasesToExtraList", "_FetchScope",
        "_FetchNonGlobalNoIndexScope", "_AddToPendingList", "_AddExtraToPendingList", "_FetchBuiltins",
        "_AddImportStarInfoToExtraList", "_GetNestFactsForImportStar", "_AddImplicitPackageInfoToExtraList"}},
  };
  // Slots are all of one size, whatever their signature, so measuring one and dividing the table's
  // size by it gives the number of operations.
  constexpr std::size_t kSlot = sizeof(kit::Virtual<PyObject*(reasonloops::NestFactsIterObject*)>);
  // This class has no Python methods to compare with, so its count is written out. A new slot in
  // its table has to be counted here.
  EXPECT_EQ(cases[0].slots / kSlot, 11u);
  for (const Case& c : cases) {
    if (c.methods.empty()) continue;
    // Expects 10 slots for the second table and 17 for the third, so a new operation needs both
    // its slot and its name in the list above.
    EXPECT_EQ(c.slots / kSlot, c.methods.size()) << c.type->tp_name;
    for (const char* name : c.methods) {
      Ref m = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(c.type), name));
      EXPECT_TRUE(m) << c.type->tp_name << "." << name;
      // Drops the AttributeError of a failed lookup so that the next one starts without a pending
      // exception.
      PyErr_Clear();
    }
  }
}

TEST_F(Bound, EndValueIsTheModuleAttribute) {
  Ref attr = Ref::steal(PyObject_GetAttrString(gModule.get(), "kExhaustedIterValue"));
  ASSERT_TRUE(attr);
  // Callers recognise the end of a walk by comparing pointers, so it must be the very same object,
  // not an equal one.
  EXPECT_EQ(gImports.Exhausted(), attr.get());
  EXPECT_NE(gImports.Exhausted(), Py_None);
}

// Done through the table hands the iterator back; the next factory call
// returns the same object, reset.
TEST_F(Bound, InfoBytesIterPooledThroughTheTable) {
  Ref bytes = Ref::steal(PyBytes_FromString(":c;x"));
  Ref scope = Ref::steal(PyUnicode_FromString("S"));
  auto* a = gImports.api.InfoBytesIter(bytes.get(), Py_None, scope.get(), Py_None, Py_None, Py_None);
  ASSERT_NE(a, nullptr) << pyerr::Take();
  // Keeps the iterator alive to the end of the test, so its fields can still be read after Done.
  Ref own_a = Ref::steal(reinterpret_cast<PyObject*>(a));
  EXPECT_EQ(a->fCompoundInfoBytes, bytes.get());
  EXPECT_EQ(a->fNextPosition, 0);
  Ref done = Ref::steal(a->vtab->Done(a));
  ASSERT_TRUE(done) << pyerr::Take();
  // Done resets the fields to None, not to null, so they can still be read as objects.
  EXPECT_EQ(a->fCompoundInfoBytes, Py_None);
  EXPECT_EQ(a->fDefaultScope, Py_None);

  // A second Done is refused. Were it accepted, the same object could be handed out to two callers
  // at once.
  Ref r = Ref::steal(a->vtab->Done(a));
  EXPECT_FALSE(r);
  // Searching from position 0 and expecting 0 tests for a prefix, so the rest of the message is
  // free to change.
  EXPECT_EQ(pyerr::Take().rfind("RuntimeError", 0), 0u);

  auto* b = gImports.api.InfoBytesIter(bytes.get(), Py_None, scope.get(), Py_None, Py_None, Py_None);
  ASSERT_NE(b, nullptr) << pyerr::Take();
  Ref own_b = Ref::steal(reinterpret_cast<PyObject*>(b));
  // own_a still holds the first iterator, so an equal address proves reuse of the object and
  // cannot be a new allocation in freed memory.
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->fCompoundInfoBytes, bytes.get());
  EXPECT_EQ(b->fDefaultScope, scope.get());
}

// The walk through the table: AdvanceToNext and the current item, and each
// operation's error value with its exception.
TEST_F(Bound, InfoBytesWalkThroughTheTable) {
  // Laid out to cover the hard cases: a semicolon inside quotes at index 6, a scope term ":sM "
  // before an item, an unprefixed item and a broken ":u" at index 20 of 22 bytes.
  Ref bytes = Ref::steal(PyBytes_FromString(":cA;'x;y';:sM :dB;z;:u"));
  Ref scope = Ref::steal(PyUnicode_FromString("S"));
  auto* it = gImports.api.InfoBytesIter(bytes.get(), Py_None, scope.get(), Py_None, Py_None, Py_None);
  ASSERT_NE(it, nullptr) << pyerr::Take();
  Ref own = Ref::steal(reinterpret_cast<PyObject*>(it));
  // Before the first advance there is no current item, which shows as kind 0 and None, without an
  // exception.
  EXPECT_EQ(it->vtab->GetCurrentKind(it), 0);
  Ref none = Ref::steal(it->vtab->GetCurrentInfoBytes(it));
  EXPECT_EQ(none.get(), Py_None);
  struct Step {
    const char* info;
    unsigned char kind;
  } steps[] = {{":cA", 'c'}, {"'x;y'", '!'}, {":dB", 'd'}, {"z", '!'}};
  for (const Step& step : steps) {
    // 1 means a new item is current. A normal end gives 0, as the next test shows, and an error
    // gives -2.
    ASSERT_EQ(it->vtab->AdvanceToNext(it), 1) << pyerr::Take();
    Ref info = Ref::steal(it->vtab->GetCurrentInfoBytes(it));
    ASSERT_TRUE(info && PyBytes_Check(info.get()));
    EXPECT_STREQ(PyBytes_AS_STRING(info.get()), step.info);
    EXPECT_EQ(it->vtab->GetCurrentKind(it), step.kind) << step.info;
  }
  // ":u" ending the bytes: the advance fails and the last item stays current
  EXPECT_EQ(it->vtab->AdvanceToNext(it), -2);
  EXPECT_EQ(pyerr::Take(), "ValueError: Invalid start");
  EXPECT_EQ(it->vtab->GetCurrentKind(it), '!');
  // 22 - 2 = 20, the index of ":u": the failed advance has not moved past the bad item.
  EXPECT_EQ(it->fNextPosition, PyBytes_GET_SIZE(bytes.get()) - 2);

  // positions outside the bytes are refused, never read
  EXPECT_EQ(it->vtab->FindStringLiteralEnd(it, PyBytes_GET_SIZE(bytes.get())), -1);
  EXPECT_EQ(pyerr::Take(), "ValueError: Invalid start");
  EXPECT_EQ(it->vtab->FindStringLiteralEnd(it, -1), -1);
  EXPECT_EQ(pyerr::Take(), "ValueError: Invalid start");
  // The literal opens at index 4 and its closing quote is at 8, so the result 9 is one past it;
  // the semicolon at 6 does not end it.
  EXPECT_EQ(it->vtab->FindStringLiteralEnd(it, 4), 9) << pyerr::Take();
  // The start 3 is within the bytes but the end 1000 is not, and the message tells which of the
  // two was wrong.
  Ref loc = Ref::steal(it->vtab->GetLocFromBytes(it, 3, 1000));
  EXPECT_FALSE(loc);
  EXPECT_EQ(pyerr::Take(), "ValueError: Invalid end");
}

// An item whose leading terms are all there: the start gives its location
// and scope name; a skipped item gives None.
TEST_F(Bound, ProcessStartThroughTheTable) {
  Ref scope = Ref::steal(PyUnicode_FromString("S"));
  // The local reference to the bytes is gone when the lambda returns, so the iterator must hold
  // its own for the calls that follow.
  auto walk = [&](const char* text) {
    Ref bytes = Ref::steal(PyBytes_FromString(text));
    return Ref::steal(reinterpret_cast<PyObject*>(
        gImports.api.InfoBytesIter(bytes.get(), Py_None, scope.get(), Py_None, Py_None, Py_None)));
  };
  // ":sQ " takes indexes 0 to 3, so the item starts at 4, which is where fNextPosition stands
  // afterwards. The scope is "Q" from the term, not the default "S".
  Ref taken = walk(":sQ x;y");
  ASSERT_TRUE(taken) << pyerr::Take();
  auto* it = reinterpret_cast<reasonloops::InfoBytesIterObject*>(taken.get());
  Ref pair = Ref::steal(it->vtab->ProcessSingleInfoBytesStart(it));
  ASSERT_TRUE(pair && PyTuple_Check(pair.get())) << pyerr::Take();
  EXPECT_STREQ(PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair.get(), 1)), "Q");
  EXPECT_EQ(it->fNextPosition, 4);

  // Here the scope term is all there is and no item follows it, which counts as skipped. None
  // reports that, while null is kept for errors.
  Ref skipped_walk = walk(":sR");
  ASSERT_TRUE(skipped_walk) << pyerr::Take();
  it = reinterpret_cast<reasonloops::InfoBytesIterObject*>(skipped_walk.get());
  Ref skipped = Ref::steal(it->vtab->ProcessSingleInfoBytesStart(it));
  EXPECT_EQ(skipped.get(), Py_None) << pyerr::Take();
  EXPECT_EQ(it->vtab->AdvanceToNext(it), 0);
  // Nothing is left after the advance returned 0, so starting another item is an error and no
  // longer a skip.
  Ref past = Ref::steal(it->vtab->ProcessSingleInfoBytesStart(it));
  EXPECT_FALSE(past);
  EXPECT_EQ(pyerr::Take(), "ValueError: Invalid start");
}

// The scope-record walk's error values through its table.
TEST_F(Bound, NestFactsErrorValuesThroughTheTable) {
  // The factory accepts None throughout; a missing object matters only once an operation needs it.
  auto* nest = gImports.api.NestFactsIter(Py_None, Py_None, Py_None, Py_None, false, false, false, false, Py_None);
  ASSERT_NE(nest, nullptr) << pyerr::Take();
  Ref own = Ref::steal(reinterpret_cast<PyObject*>(nest));
  // The integer result has no room for null, so failure is -2 with the TypeError pending.
  EXPECT_EQ(nest->vtab->IsDefScope(nest, Py_None), -2);
  EXPECT_EQ(pyerr::Take().rfind("TypeError: Cannot convert NoneType", 0), 0u);
  Ref text = Ref::steal(PyUnicode_FromString("f|0|"));
  // The lookup of GetNestFacts falls on one of the None values given to the factory, and the
  // message names that type.
  Ref fetched = Ref::steal(nest->vtab->FetchScope(nest, text.get(), text.get(), false));
  EXPECT_FALSE(fetched);
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'NoneType' object has no attribute 'GetNestFacts'");
  // With nothing to walk the first call already returns the end value, and no exception is set.
  // The failed calls before it have not spoiled the iterator.
  Ref end = Ref::steal(nest->vtab->GetNext(nest));
  EXPECT_EQ(end.get(), gImports.Exhausted()) << pyerr::Take();
}

TEST_F(Bound, FactoriesThroughTheTable) {
  auto* cleared = gImports.api.ClearedSingleResolvedIter();
  ASSERT_NE(cleared, nullptr) << pyerr::Take();
  Ref own = Ref::steal(reinterpret_cast<PyObject*>(cleared));
  // A cleared iterator is not all zero: this flag starts out true, and the engine is None, not
  // null.
  EXPECT_TRUE(cleared->fTransformSingles);
  EXPECT_EQ(cleared->fEngine, Py_None);

  // Only the first of the four flags is true, so fAttribResolution would show it if it were filled
  // from that flag by mistake.
  auto* nest = gImports.api.NestFactsIter(Py_None, Py_None, Py_None, Py_None, true, false, false, false, Py_None);
  ASSERT_NE(nest, nullptr) << pyerr::Take();
  Ref own_nest = Ref::steal(reinterpret_cast<PyObject*>(nest));
  EXPECT_TRUE(nest->fIncludeBuiltins);
  EXPECT_FALSE(nest->fAttribResolution);
}

}  // namespace
