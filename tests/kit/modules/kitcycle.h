// Two modules that bind each other (kitcyclea and kitcycleb): each publishes
// a table and a class that the other binds.
#pragma once

#include "kit/kit.hpp"

namespace kitcycle {

struct Api {
  PyObject* (*Name)();
};
using ApiTable = kit::Table<Api, kit::Entry<"Name", &Api::Name>>;

struct NodeObject {
  PyObject_HEAD PyObject* fPartner;
};

}  // namespace kitcycle
