// The table of virtual operations of _CCrossFileData: CDestroyable's three, then the
// class's own in slot order.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

struct CrossFileDataVTable : destroyable::DestroyableVTable {};

}  // namespace nestfacts
