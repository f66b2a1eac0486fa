// The table of virtual operations of _CPerFileEntry (it has no base table).
#pragma once

#include "duderuro/nestfacts/nestfacts.h"

namespace nestfacts {

struct PerFileEntryVTable {};

}  // namespace nestfacts
