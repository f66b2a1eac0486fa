// The table of virtual operations of _CSerializedRecordStore: CDestroyable's three, then the
// class's own in slot order.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

struct SerializedRecordStoreVTable : destroyable::DestroyableVTable {};

}  // namespace nestfacts
