// Functions and variables of the namefacts module reached by name on the
// module, for those that nestwalker does not bind at import.
#pragma once

#include "duderuro/nestwalker/primary/singlescope/singlescope.h"

namespace nestwalker {

using singlescope::CallNamefacts;

// A variable of the namefacts module (a new reference).
template <kit::FixedString Name>
Ref NamefactsValue() {
  PyObject* module = singlescope::NamefactsModule();
  return module ? kit::Attr<Name>(module) : Ref();
}

}  // namespace nestwalker
