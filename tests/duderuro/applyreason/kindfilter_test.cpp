// The module's kind filter of class and def infos, made over the real
// namefacts: it accepts exactly the kinds of the class, function, method and
// unbound-method prefixes.
#include <gtest/gtest.h>

#include <set>

#include "duderuro/applyreason/internal.h"
#include "tests/support/pyerr.hpp"

namespace applyreason {
namefacts::Imports gNamefacts;
}  // namespace applyreason

namespace {

using kit::Ref;

TEST(ClassOrDefInfoOnly, AcceptsExactlyTheClassAndDefKinds) {
  using NF = namefacts::Api;
  using Used = namefacts::VariablesTable::Pick<&NF::kClassPrefix, &NF::kFunctionPrefix, &NF::kMethodPrefix,
                                               &NF::kUnboundMethodPrefix, &NF::kClassKind, &NF::kFunctionKind,
                                               &NF::kMethodKind, &NF::kUnboundMethodKind, &NF::kInstanceKind>;
  ASSERT_TRUE(applyreason::gNamefacts.Import<Used>(kit::Binder::ForEmbedding())) << pyerr::Take();
  const NF& nf = applyreason::gNamefacts.api;

  Ref filter = Ref::steal(applyreason::NewClassOrDefInfoOnly());
  ASSERT_TRUE(filter) << pyerr::Take();
  ASSERT_TRUE(Py_IS_TYPE(filter.get(), applyreason::gNamefacts.kindFilter.type));
  auto* f = reinterpret_cast<namefacts::KindFilterObject*>(filter.get());

  const std::set<int> accepted = {*nf.kClassKind, *nf.kFunctionKind, *nf.kMethodKind, *nf.kUnboundMethodKind};
  ASSERT_EQ(accepted.size(), 4u);
  ASSERT_EQ(accepted.count(*nf.kInstanceKind), 0u);
  for (int kind = 0; kind < 128; ++kind) {
    const int matches = f->vtab->KindMatches(f, static_cast<signed char>(kind));
    ASSERT_GE(matches, 0) << pyerr::Take();
    EXPECT_EQ(matches != 0, accepted.count(kind) == 1) << "kind " << kind;
  }

  // The accepted prefixes, in the order given.
  ASSERT_TRUE(PyTuple_Check(f->fValidKinds));
  PyObject* expected[] = {*nf.kClassPrefix, *nf.kFunctionPrefix, *nf.kMethodPrefix, *nf.kUnboundMethodPrefix};
  ASSERT_EQ(PyTuple_GET_SIZE(f->fValidKinds), 4);
  for (Py_ssize_t i = 0; i < 4; ++i)
    EXPECT_EQ(PyObject_RichCompareBool(PyTuple_GET_ITEM(f->fValidKinds, i), expected[i], Py_EQ), 1) << i;
}

}  // namespace
