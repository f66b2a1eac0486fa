// The table of virtual operations of CInfoCacheImpl: CInfoCache's eleven
// (the last eight replaced), then the class's own in slot order.
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

struct InfoCacheImplVTable : InfoCacheVTable {};

}  // namespace nestfacts
