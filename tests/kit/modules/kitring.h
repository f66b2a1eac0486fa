// Two modules of an import cycle (kitringa and kitringb), each deriving a
// class from the other's: the layout and table both classes share.
#pragma once

#include "kit/kit.hpp"

namespace kitring {

struct Api {
  PyObject* (*Name)();
};
using ApiTable = kit::Table<Api, kit::Entry<"Name", &Api::Name>>;

struct BaseObject;
struct BaseVTable {
  kit::Virtual<PyObject*(BaseObject* self)> Who;
};

struct BaseObject {
  static constexpr const char* kTypeName = "CBase";
  PyObject_HEAD const BaseVTable* vtab;
  PyObject* fTag;
};

}  // namespace kitring
