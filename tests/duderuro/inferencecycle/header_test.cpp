// The public headers of the inference cycle as importers bind them: every
// member's binder imports its classes, each layout has the instance size
// its module exports, each table has the number of slots the cycle's modules
// call by, every slot of it is filled, and instances carry their class's
// table.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "duderuro/applyreason/applyreason.h"
#include "duderuro/constfold/constfold.h"
#include "duderuro/deducer/deducer.h"
#include "duderuro/hintreason/hintreason.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "duderuro/reasonloops/reasonloops.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;

// One slot of a table whose operations Python subclasses may override: the
// dispatch and the implementation.
constexpr std::size_t kSlot = sizeof(kit::Virtual<PyObject*(PyObject*)>);

struct Bound {
  deducer::Imports deducer;
  applyreason::Imports applyreason;
  hintreason::Imports hintreason;
  constfold::Imports constfold;
  reasonloops::Imports reasonloops;
  reasonframe::Imports reasonframe;
};

// One class of a public header: the class as bound, the size of its layout,
// and its table as bound with the size of the header's table struct.
struct Shape {
  std::string name;
  PyTypeObject* type;
  std::size_t layout_size;
  const void* vtable = nullptr;  // null: a class without operations
  std::size_t vtable_size = 0;
};

template <class Layout, class VTable>
Shape ShapeOf(const char* name, const kit::ImportedClass<Layout, VTable>& cls) {
  return {name, cls.type, sizeof(Layout), cls.vtable, sizeof(VTable)};
}

template <class Layout>
Shape PlainShapeOf(const char* name, PyTypeObject* type) {
  return {name, type, sizeof(Layout)};
}

class CycleHeaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const kit::Binder b = kit::Binder::ForEmbedding();
    // Importing any member imports the whole cycle; each binder then finds
    // its classes complete.
    ASSERT_TRUE(gBound.hintreason.Import(b)) << pyerr::Take();
    ASSERT_TRUE(gBound.deducer.Import(b)) << pyerr::Take();
    ASSERT_TRUE(gBound.applyreason.Import(b)) << pyerr::Take();
    ASSERT_TRUE(gBound.constfold.ImportClasses(b)) << pyerr::Take();
    ASSERT_TRUE(gBound.reasonloops.Import<reasonloops::ApiTable>(b)) << pyerr::Take();
    ASSERT_TRUE(gBound.reasonframe.Import(b)) << pyerr::Take();
  }

  static std::vector<Shape> Shapes() {
    const Bound& g = gBound;
    return {
        ShapeOf("duderuro.deducer.CDeducer", g.deducer.deducer),
        ShapeOf("duderuro.deducer.CNativeDeducerImpl", g.deducer.nativeDeducer),
        ShapeOf("duderuro.deducer.CSimpleConditionEvaluator", g.deducer.conditionEvaluator),
        ShapeOf("duderuro.applyreason.CCallableSupport", g.applyreason.callableSupport),
        PlainShapeOf<applyreason::OverloadGroupObject>("duderuro.applyreason._COverloadGroup",
                                                       g.applyreason.overloadGroup),
        PlainShapeOf<applyreason::OverloadObject>("duderuro.applyreason._COverload", g.applyreason.overload),
        ShapeOf("duderuro.applyreason._CHintInfo", g.applyreason.hintInfo),
        PlainShapeOf<applyreason::SingleOverloadArgDataObject>("duderuro.applyreason._CSingleOverloadArgData",
                                                               g.applyreason.singleOverloadArgData),
        ShapeOf("duderuro.applyreason._CCallableMatchData", g.applyreason.callableMatchData),
        ShapeOf("duderuro.applyreason._CPerOverloadMatchData", g.applyreason.perOverloadMatchData),
        ShapeOf("duderuro.hintreason.CTypingGenericSupport", g.hintreason.typingGenericSupport),
        PlainShapeOf<hintreason::TypeVarInfoObject>("duderuro.hintreason.CTypeVarInfo", g.hintreason.typeVarInfo),
        ShapeOf("duderuro.constfold.CLiteralSupport", g.constfold.literalSupport),
        ShapeOf("duderuro.constfold.CValueFinder", g.constfold.valueFinder),
        ShapeOf("duderuro.constfold.CValueFinderImpl", g.constfold.valueFinderImpl),
        ShapeOf("duderuro.reasonloops.CInfoBytesIter", g.reasonloops.infoBytesIter),
        ShapeOf("duderuro.reasonloops.CSingleResolvedIter", g.reasonloops.singleResolvedIter),
        ShapeOf("duderuro.reasonloops.CNestFactsIter", g.reasonloops.nestFactsIter),
        ShapeOf("duderuro.reasonframe.CInferContext", g.reasonframe.inferContext),
        ShapeOf("duderuro.reasonframe.CContextAwareCache", g.reasonframe.contextAwareCache),
    };
  }

  static inline Bound gBound;
};

std::string DottedName(PyTypeObject* type) {
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__"));
  if (!module || !name || !PyUnicode_Check(module.get()) || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return "?";
  }
  return std::string(PyUnicode_AsUTF8(module.get())) + "." + PyUnicode_AsUTF8(name.get());
}

// The class's __basicsize__ as Python reads it.
Py_ssize_t BasicSize(PyTypeObject* type) {
  Ref size = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__basicsize__"));
  if (!size) {
    PyErr_Clear();
    return -1;
  }
  return PyLong_AsSsize_t(size.get());
}

TEST_F(CycleHeaders, EveryMembersClassesAreTheOnesNamed) {
  for (const Shape& s : Shapes()) {
    ASSERT_NE(s.type, nullptr) << s.name;
    EXPECT_EQ(DottedName(s.type), s.name);
  }
}

TEST_F(CycleHeaders, LayoutsHaveTheExportedInstanceSizes) {
  for (const Shape& s : Shapes()) {
    ASSERT_NE(s.type, nullptr) << s.name;
    EXPECT_EQ(BasicSize(s.type), static_cast<Py_ssize_t>(s.layout_size)) << s.name;
  }
}

// The slot counts the modules of the cycle call the tables by.
TEST_F(CycleHeaders, TablesHaveTheSlotCountsCalledBy) {
  struct Case {
    const char* name;
    std::size_t slots;
  } cases[] = {
      {"duderuro.deducer.CDeducer", 3 + 14},
      {"duderuro.deducer.CNativeDeducerImpl", 3 + 14 + 48},
      {"duderuro.applyreason.CCallableSupport", 3 + 39},
      {"duderuro.hintreason.CTypingGenericSupport", 3 + 40},
      {"duderuro.constfold.CLiteralSupport", 3 + 11},
      {"duderuro.constfold.CValueFinder", 3 + 1},
      {"duderuro.constfold.CValueFinderImpl", 3 + 1 + 29},
      {"duderuro.reasonloops.CInfoBytesIter", 11},
      {"duderuro.reasonloops.CSingleResolvedIter", 10},
      {"duderuro.reasonloops.CNestFactsIter", 17},
  };
  const std::vector<Shape> shapes = Shapes();
  for (const Case& c : cases) {
    bool found = false;
    for (const Shape& s : shapes) {
      if (s.name != c.name) continue;
      found = true;
      EXPECT_EQ(s.vtable_size % kSlot, 0u) << s.name;
      EXPECT_EQ(s.vtable_size / kSlot, c.slots) << s.name;
    }
    EXPECT_TRUE(found) << c.name;
  }
}

// A slot left empty by its module would crash the first caller: every word
// of every table, as the header lays it out, holds a function.
TEST_F(CycleHeaders, EverySlotOfEveryTableIsFilled) {
  for (const Shape& s : Shapes()) {
    if (!s.vtable_size) {
      EXPECT_EQ(s.vtable, nullptr) << s.name;
      continue;
    }
    ASSERT_NE(s.vtable, nullptr) << s.name;
    ASSERT_EQ(s.vtable_size % sizeof(void*), 0u) << s.name;
    const auto* words = static_cast<void* const*>(s.vtable);
    for (std::size_t i = 0; i < s.vtable_size / sizeof(void*); ++i) EXPECT_NE(words[i], nullptr) << s.name << " @" << i;
  }
}

// A new instance (made without its initialiser) carries its class's table
// right after the object head, where the layouts put it.
TEST_F(CycleHeaders, InstancesCarryTheirClasssTable) {
  Ref no_args = Ref::steal(PyTuple_New(0));
  for (const Shape& s : Shapes()) {
    if (!s.vtable) continue;
    Ref obj = Ref::steal(s.type->tp_new(s.type, no_args.get(), nullptr));
    ASSERT_TRUE(obj) << s.name << ": " << pyerr::Take();
    struct Head {
      PyObject_HEAD const void* vtab;
    };
    EXPECT_EQ(reinterpret_cast<Head*>(obj.get())->vtab, s.vtable) << s.name;
  }
}

}  // namespace
