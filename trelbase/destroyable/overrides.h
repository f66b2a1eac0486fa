// The lookup of CDestroyable's operations for the C subclasses of other
// modules: their kit::Operations policy and the table entry of one operation.
// Apart from destroyable.h so that a module including only the layouts and
// the native table does not compile the kit's operation rows.
#pragma once

#include <Python.h>

#include "kit/op.hpp"
#include "kit/signature.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace destroyable {

// Called through the table, an operation of CDestroyable or of a C subclass
// first looks its name up on the object the ordinary way; anything but the
// class's own Python-visible method `PyMethod` (a Python override, on the
// class or the instance) is called instead. A C subclass that replaces an
// operation lists `kit::Override<Row, Impl>` under Lookup (or makes its entry
// with Overridable over its own implementation and kit::Def method), so
// Python subclasses of it override it in turn.

// The lookup of CDestroyable's operations and of its C subclasses' (a
// kit::Operations policy).
template <PyTypeObject* const* Exact>
using Lookup = kit::ByInstance<Exact>;

// The table entry of operation `Name`: C implementation `Impl`, Python-visible
// method `PyMethod` (declared apart, with kit::Def) of the class kept in `*Exact`.
template <kit::FixedString Name, auto Impl, auto PyMethod, PyTypeObject* const* Exact>
constexpr auto Overridable() {
  return kit::SlotEntry<kit::SlotOnly<Name, Impl>, kit::ByInstance<Exact, kit::TruthConversions, PyMethod>>();
}

}  // namespace destroyable
