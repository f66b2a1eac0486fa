// What the native tests of namefacts bind, as a later analysis module binds
// it: the classes and every entry of the four tables, and a location to make
// records at.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include "duderuro/namefacts/namefacts.h"
#include "kit/kit.hpp"
#include "tests/support/pyerr.hpp"

namespace nftest {

struct Bound {
  namefacts::Imports nf;
  kit::Ref loc;

  explicit Bound(const char* url = "file:///native/a.py") {
    const bool ok = nf.Import<namefacts::VariablesTable, namefacts::RecordsTable, namefacts::ResolvedTable,
                              namefacts::FunctionsTable>(kit::Binder::ForEmbedding());
    EXPECT_TRUE(ok) << pyerr::Take();
    kit::Ref location = kit::Ref::steal(PyImport_ImportModule("trelbase.location"));
    loc = location ? kit::Ref::steal(PyObject_CallMethod(location.get(), "CreateFromUrl", "s", url)) : kit::Ref();
    EXPECT_TRUE(loc) << pyerr::Take();
  }

  // A new reference to the interned scope.
  namefacts::ScopeObject* Scope(const char* name) {
    kit::Ref text = kit::Ref::steal(PyUnicode_FromString(name));
    return nf.api.Scope(loc.get(), text.get(), nullptr);
  }
};

}  // namespace nftest
