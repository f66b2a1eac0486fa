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

class Bound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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
  constexpr std::size_t kSlot = sizeof(kit::Virtual<PyObject*(reasonloops::NestFactsIterObject*)>);
  EXPECT_EQ(cases[0].slots / kSlot, 11u);
  for (const Case& c : cases) {
    if (c.methods.empty()) continue;
    EXPECT_EQ(c.slots / kSlot, c.methods.size()) << c.type->tp_name;
    for (const char* name : c.methods) {
      Ref m = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(c.type), name));
      EXPECT_TRUE(m) << c.type->tp_name << "." << name;
      PyErr_Clear();
    }
  }
}

TEST_F(Bound, EndValueIsTheModuleAttribute) {
  Ref attr = Ref::steal(PyObject_GetAttrString(gModule.get(), "kExhaustedIterValue"));
  ASSERT_TRUE(attr);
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
  Ref own_a = Ref::steal(reinterpret_cast<PyObject*>(a));
  EXPECT_EQ(a->fCompoundInfoBytes, bytes.get());
  EXPECT_EQ(a->fNextPosition, 0);
  Ref done = Ref::steal(a->vtab->Done(a));
  ASSERT_TRUE(done) << pyerr::Take();
  EXPECT_EQ(a->fCompoundInfoBytes, Py_None);
  EXPECT_EQ(a->fDefaultScope, Py_None);

  Ref r = Ref::steal(a->vtab->Done(a));
  EXPECT_FALSE(r);
  EXPECT_EQ(pyerr::Take().rfind("RuntimeError", 0), 0u);

  auto* b = gImports.api.InfoBytesIter(bytes.get(), Py_None, scope.get(), Py_None, Py_None, Py_None);
  ASSERT_NE(b, nullptr) << pyerr::Take();
  Ref own_b = Ref::steal(reinterpret_cast<PyObject*>(b));
  EXPECT_EQ(b, a);
  EXPECT_EQ(b->fCompoundInfoBytes, bytes.get());
  EXPECT_EQ(b->fDefaultScope, scope.get());
}

// An operation whose body is not there yet raises through the table with
// its class's error value.
TEST_F(Bound, PendingOperationsRaiseWithTheirErrorValue) {
  Ref empty = Ref::steal(PyBytes_FromString(""));
  auto* it = gImports.api.InfoBytesIter(empty.get(), Py_None, Py_None, Py_None, Py_None, Py_None);
  ASSERT_NE(it, nullptr) << pyerr::Take();
  Ref own = Ref::steal(reinterpret_cast<PyObject*>(it));
  EXPECT_EQ(it->vtab->AdvanceToNext(it), -2);
  EXPECT_EQ(pyerr::Take().rfind("NotImplementedError", 0), 0u);
  EXPECT_EQ(it->vtab->GetCurrentKind(it), 255);
  EXPECT_EQ(pyerr::Take().rfind("NotImplementedError", 0), 0u);
  EXPECT_EQ(it->vtab->FindStringLiteralEnd(it, 0), -1);
  EXPECT_EQ(pyerr::Take().rfind("NotImplementedError", 0), 0u);
}

TEST_F(Bound, FactoriesThroughTheTable) {
  auto* cleared = gImports.api.ClearedSingleResolvedIter();
  ASSERT_NE(cleared, nullptr) << pyerr::Take();
  Ref own = Ref::steal(reinterpret_cast<PyObject*>(cleared));
  EXPECT_TRUE(cleared->fTransformSingles);
  EXPECT_EQ(cleared->fEngine, Py_None);

  auto* nest = gImports.api.NestFactsIter(Py_None, Py_None, Py_None, Py_None, true, false, false, false, Py_None);
  ASSERT_NE(nest, nullptr) << pyerr::Take();
  Ref own_nest = Ref::steal(reinterpret_cast<PyObject*>(nest));
  EXPECT_TRUE(nest->fIncludeBuiltins);
  EXPECT_FALSE(nest->fAttribResolution);
}

}  // namespace
