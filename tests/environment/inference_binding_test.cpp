// The outside modules of the inference as the inference modules bind them:
// each public header's binder, the class layouts and the operations called
// through the classes' tables.
#include <gtest/gtest.h>

#include <string>

#include "environment/canonicalize/canonicalize.h"
#include "environment/farlink/farlink.h"
#include "environment/offerlister/offerlister.h"
#include "environment/reasondefs/reasondefs.h"
#include "environment/reasonquirks/reasonquirks.h"
#include "tests/support/pyerr.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace {

constexpr auto TakeError = pyerr::Take;

// Objects made by Python code, kept in one namespace for the test.
class Fixture : public ::testing::Test {
 protected:
  // Builds a fresh namespace for each test, so the questions recorded by the engine never carry
  // over. A fatal failure here, including one inside Run, makes GoogleTest skip the test body.
  void SetUp() override {
    ns_ = kit::Ref::steal(PyDict_New());
    ASSERT_TRUE(ns_);
    // The two records differ only in their location, a .py and a .pyi file. The engine logs each
    // question and always answers with class C plus a ":n0" info; hint, kept and dropped are the
    // three inputs whose different fates the reducer test checks.
    Run(R"(
from duderuro import namefacts, nestfacts
from trelbase import location
src = location.CreateFromUrl('file:///src/m.py')
stub = location.CreateFromUrl('file:///src/m.pyi')
def record(loc):
    return nestfacts.CNestFacts(nestfacts.CNestFactsKey(loc, 'A', ':primary', loc, 'A'), b'', 2.0, False, False)
src_record, stub_record = record(src), record(stub)
name = namefacts.FullyScopedName(src, 'A', 'x')
class Engine:
    def __init__(self):
        self.asked = []
    def Resolve(self, term, ctx):
        self.asked.append((term.name, term.type_hint, ctx))
        return {namefacts.CreateSingleResolvedForClass(src, 'C|0|'), namefacts.SingleResolvedInfo(b':n0', src, '', None)}
engine = Engine()
hint = namefacts.SingleResolvedInfo(b':yC', src, 'A|0|', None)
kept = namefacts.CreateSingleResolvedForInstance(src, 'B|0|')
dropped = namefacts.SingleResolvedInfo(b':g', src, '', None)
)");
  }

  void Run(const char* code) {
    // One dict serves as globals and locals, so top-level names stay visible inside the functions
    // defined here and to later Eval calls.
    kit::Ref done = kit::Ref::steal(PyRun_String(code, Py_file_input, ns_.get(), ns_.get()));
    ASSERT_TRUE(done) << TakeError();
  }
  // The result is borrowed from ns_, and a missing name gives null without an exception.
  PyObject* Get(const char* name) { return PyDict_GetItemString(ns_.get(), name); }
  // Unlike Get, this returns a new reference, which the caller has to take over with steal.
  PyObject* Eval(const char* expr) { return PyRun_String(expr, Py_eval_input, ns_.get(), ns_.get()); }

  kit::Ref ns_;
};

using reasondefs::tIsDefinedFlags;

TEST_F(Fixture, IsDefinedSupportThroughItsTable) {
  reasondefs::Imports defs;
  ASSERT_TRUE(defs.Import(kit::Binder::ForEmbedding())) << TakeError();
  kit::Ref support = kit::Ref::steal(defs.NewSupport(Py_None, Py_None));
  ASSERT_TRUE(support) << TakeError();
  PyObject* name = Get("name");
  PyObject* src_record = Get("src_record");
  PyObject* stub_record = Get("stub_record");
  kit::Ref src = kit::Ref::borrow(Get("src"));
  kit::Ref stub = kit::Ref::borrow(Get("stub"));
  // The flags are given by position. The rows show their effect: ":g" is only a use and counts
  // once the first flag is on, ":PT" needs the fifth and is not covered by the fourth, and with
  // the third set ":n0" counts in the stub's record.
  struct Case {
    const char* ibytes;
    PyObject* record;
    tIsDefinedFlags flags;
    PyObject* expected;
  } cases[] = {
      {":n0", src_record, {false, false, false, true, false}, src.get()},
      {":g", src_record, {false, false, false, true, false}, Py_None},
      {":g", src_record, {true, false, false, true, false}, src.get()},
      {":PT", src_record, {false, false, false, false, true}, src.get()},
      {":PT", src_record, {false, false, false, true, false}, Py_None},
      {":n0", src_record, {false, true, true, true, false}, Py_None},
      {":n0", stub_record, {false, false, true, true, false}, stub.get()},
  };
  for (const Case& c : cases) {
    kit::Ref ibytes = kit::Ref::steal(PyBytes_FromString(c.ibytes));
    kit::Ref answer = kit::Ref::steal(
        reasondefs::Imports::IsDefinedInBytes(support.get(), name, ibytes.get(), c.record, c.flags, Py_None));
    ASSERT_TRUE(answer) << TakeError();
    // Identity is compared: the answer has to be the record's own location object, or None when
    // the name is not defined there.
    EXPECT_EQ(answer.get(), c.expected) << c.ibytes;
  }
  // An int in place of the info bytes has to end in a null result and exactly this message; taking
  // the error also clears it.
  kit::Ref number = kit::Ref::steal(PyLong_FromLong(3));
  EXPECT_FALSE(reasondefs::Imports::IsDefinedInBytes(support.get(), name, number.get(), src_record,
                                                     tIsDefinedFlags{false, false, false, true, false}, Py_None));
  EXPECT_EQ(TakeError(), "TypeError: Expected bytes, got int");
}

TEST_F(Fixture, ReducerThroughTheFactoryOfTheNativeTable) {
  canonicalizer::Imports canon;
  ASSERT_TRUE(canon.Import(kit::Binder::ForEmbedding())) << TakeError();
  // The two booleans differ so that the field checks below would notice if they were swapped.
  kit::Ref reducer = kit::Ref::steal(canon.api.ResolvedReducer(Get("engine"), true, false));
  ASSERT_TRUE(reducer) << TakeError();
  auto* r = reinterpret_cast<canonicalizer::ResolvedReducerObject*>(reducer.get());
  EXPECT_EQ(r->fEngine, Get("engine"));
  EXPECT_TRUE(r->fKeepHints);
  EXPECT_FALSE(r->fKeepAny);
  // Traced through the reduction: hint (":yC") makes the engine be asked for "C", kept passes
  // through, and dropped (":g") disappears. Of the engine's two answers only class C survives, the
  // ":n0" info being filtered as well.
  kit::Ref given = kit::Ref::steal(Eval("{hint, kept, dropped}"));
  kit::Ref ctx = kit::Ref::steal(PyLong_FromLong(7));
  kit::Ref reduced = kit::Ref::steal(canon.ReduceResolved(Get("engine"), false, false, given.get(), ctx.get()));
  ASSERT_TRUE(reduced) << TakeError();
  // The dict takes a reference of its own, so reduced still owns the one it stole.
  PyDict_SetItemString(ns_.get(), "reduced", reduced.get());
  // The log holds exactly one entry, which proves that only the hint led to a question, that it
  // was asked as a type hint, and that the context 7 was handed through.
  kit::Ref ok = kit::Ref::steal(Eval(
      "reduced == {kept, namefacts.CreateSingleResolvedForClass(src, 'C|0|')} and engine.asked == [('C', True, 7)]"));
  ASSERT_TRUE(ok) << TakeError();
  // Eval succeeds for a false comparison too, so the value has to be checked apart from the null
  // test.
  EXPECT_EQ(ok.get(), Py_True);
}

TEST_F(Fixture, SpecialCaseSupportIsADestroyableAnsweringNone) {
  reasonquirks::Imports quirks;
  destroyable::Imports base;
  ASSERT_TRUE(base.ImportClasses(kit::Binder::ForEmbedding())) << TakeError();
  ASSERT_TRUE(quirks.Import(kit::Binder::ForEmbedding())) << TakeError();
  // The subclass relation is what allows the Destroy and Destroyed calls of the base class to be
  // used on a support object below.
  EXPECT_TRUE(PyType_IsSubtype(quirks.specialCasedTypesSupport.type, base.destroyable.type));
  kit::Ref support = kit::Ref::steal(quirks.NewSupport(Get("engine"), Py_None));
  ASSERT_TRUE(support) << TakeError();
  kit::Ref set = kit::Ref::steal(PySet_New(nullptr));
  kit::Ref trailer = kit::Ref::steal(PyUnicode_FromString(".x"));
  // All three operations share one signature, which the braced list requires, so a single loop
  // covers them with the same arguments.
  for (auto op : {reasonquirks::Imports::ResolveGetItem, reasonquirks::Imports::ResolveGetAttr,
                  reasonquirks::Imports::ResolveCall}) {
    kit::Ref answer = kit::Ref::steal(op(support.get(), set.get(), trailer.get(), Py_None));
    ASSERT_TRUE(answer) << TakeError();
    EXPECT_EQ(answer.get(), Py_None);
  }
  kit::Ref done = kit::Ref::steal(destroyable::Imports::Destroy(support.get()));
  ASSERT_TRUE(done) << TakeError();
  // The object can still be inspected after Destroy because support keeps its reference;
  // destroying empties the object but does not free it.
  EXPECT_EQ(destroyable::Imports::Destroyed(support.get()), 1);
  // The engine field is reset to None rather than null, so it still holds a valid object
  // afterwards.
  EXPECT_EQ(reinterpret_cast<reasonquirks::SpecialCasedTypesSupportObject*>(support.get())->fEngine, Py_None);
}

TEST_F(Fixture, OfferListerAndRemoteLocationClassesAreFound) {
  offerlister::Imports lister;
  ASSERT_TRUE(lister.Import(kit::Binder::ForEmbedding())) << TakeError();
  // The struct must have the size the class reports, or fields read through a cast would not match
  // the object's memory.
  EXPECT_EQ(lister.offerLister.type->tp_basicsize, static_cast<Py_ssize_t>(sizeof(offerlister::OfferListerObject)));
  farlink::Imports far;
  ASSERT_TRUE(far.Import(kit::Binder::ForEmbedding())) << TakeError();
  kit::Ref base = kit::Ref::steal(Eval("location.CResourceLocation"));
  // The call returns -1 on error, which would pass as true, hence the comparison with 1.
  EXPECT_EQ(PyObject_IsSubclass(far.remoteFileLocation, base.get()), 1);
}

}  // namespace
