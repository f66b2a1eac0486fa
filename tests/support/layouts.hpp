// The layout check of the modules' header tests: each class is bound and its
// instances are as large as the struct that its header declares.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>

namespace layouts {

struct Layout {
  PyTypeObject* type;
  std::size_t size;
};

enum class Subclassing { Allowed, Refused };

// One failure per class that is missing or of another size; with
// Subclassing::Refused, also per class that Python code may subclass.
inline void ExpectSizes(std::initializer_list<Layout> classes, Subclassing subclassing = Subclassing::Allowed) {
  for (const Layout& c : classes) {
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(c.type->tp_basicsize, static_cast<Py_ssize_t>(c.size)) << c.type->tp_name;
    if (subclassing == Subclassing::Refused) {
      EXPECT_FALSE(c.type->tp_flags & Py_TPFLAGS_BASETYPE) << c.type->tp_name;
    }
  }
}

}  // namespace layouts
