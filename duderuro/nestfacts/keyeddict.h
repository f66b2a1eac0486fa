// The table of virtual operations of _CKeyedUsageDictByLocScope: CDestroyable's three, then the
// class's own in slot order.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

struct KeyedUsageDictVTable : destroyable::DestroyableVTable {};

}  // namespace nestfacts
