// The lookup of CDestroyable's operations for the C subclasses of other
// modules: their kit::Operations policy. Apart from destroyable.h so that a
// module including only the layouts and the native table does not compile
// the kit's operation rows.
#pragma once

#include <Python.h>

#include "kit/op.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace destroyable {

// Called through the table, an operation of CDestroyable or of a C subclass
// first looks its name up on the object the ordinary way; anything but the
// class's own Python-visible method (a Python override, on the class or the
// instance) is called instead. A C subclass that replaces an operation lists
// its row (`kit::Op` on the inherited slot, or `kit::Override<Row, Impl>`)
// under Lookup, so Python subclasses of it override it in turn.

// The lookup of CDestroyable's operations and of its C subclasses' (a
// kit::Operations policy).
template <PyTypeObject* const* Exact>
using Lookup = kit::ByInstance<Exact>;

}  // namespace destroyable
