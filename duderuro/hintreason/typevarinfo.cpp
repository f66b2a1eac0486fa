// CTypeVarInfo: the description of one type variable (its term, the record
// that defines it, bound, constraints, variance and default). A final record
// whose fields are read-only.
#include "duderuro/hintreason/internal.h"

namespace hintreason {

// Null until MakeTypeVarInfo has succeeded. GetTypeVarInfo calls this type to build its records
// and ResolveUnboundTypeVar checks against it, so the type must be made before either runs.
PyTypeObject* gTypeVarInfoType = nullptr;

namespace {

using Self = TypeVarInfoObject;

// The six fields; the constraint list is copied.
int Init(Self* self, PyObject* term, PyObject* single, PyObject* upper_bound, PyObject* constraint_list,
         PyObject* variance, PyObject* dflt) {
  using kit::ArgType;
  using kit::Match;
  // All six arguments are checked before a field is assigned, so a call with a wrong type leaves
  // the object as it was.
  if (!ArgType(term, gFullyScopedNameType, "term", true, Match::Subclass) ||
      !ArgType(single, gSingleResolvedType, "single", true, Match::Subclass) ||
      !ArgType(upper_bound, &PyUnicode_Type, "upper_bound") ||
      !ArgType(constraint_list, &PyList_Type, "constraint_list") || !ArgType(variance, &PyUnicode_Type, "variance") ||
      !ArgType(dflt, &PyUnicode_Type, "default"))
    return -1;
  // The copy keeps later changes to the caller's list out of the record, and None stays None. It
  // is made ahead of the assignments because it can fail, and a failure must not leave the fields
  // half replaced.
  PyObject* constraints = constraint_list == Py_None ? Py_NewRef(Py_None) : PySequence_List(constraint_list);
  if (!constraints) return -1;
  kit::Assign(self->term, Py_NewRef(term));
  kit::Assign(self->single, Py_NewRef(single));
  kit::Assign(self->upper_bound, Py_NewRef(upper_bound));
  // The list is already owned here, so it is handed over without the extra reference the other
  // fields take.
  kit::Assign(self->constraint_list, constraints);
  kit::Assign(self->variance, Py_NewRef(variance));
  kit::Assign(self->dflt, Py_NewRef(dflt));
  return 0;
}

// CTypeVarInfo(term, single[, default='...']).
PyObject* Repr(PyObject* obj) {
  auto* self = reinterpret_cast<Self*>(obj);
  // The default is shown when there is one; bound, constraints and variance are left out of the
  // text in both forms.
  if (self->dflt == Py_None) return PyUnicode_FromFormat("CTypeVarInfo(%R, %R)", self->term, self->single);
  return PyUnicode_FromFormat("CTypeVarInfo(%R, %R, default=%R)", self->term, self->single, self->dflt);
}

// The zero entry ends the array, as the type creation call expects.
const PyType_Slot kSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&Repr)}, {0, nullptr}};

using TypeVarInfoFields =
    kit::Fields<Self,  //
                kit::Field<"term", &Self::term, kit::kReadOnly | kit::kVisited>,
                kit::Field<"single", &Self::single, kit::kReadOnly | kit::kVisited>,
                kit::Field<"upper_bound", &Self::upper_bound, kit::kReadOnly>,
                kit::Field<"constraint_list", &Self::constraint_list, kit::kReadOnly | kit::kVisited>,
                kit::Field<"variance", &Self::variance, kit::kReadOnly>,
                kit::Field<"default", &Self::dflt, kit::kReadOnly>>;
using TypeVarInfo = kit::Class<Self, TypeVarInfoFields>;

}  // namespace

bool MakeTypeVarInfo(PyObject* m) {
  if (!TypeVarInfo::Make(m, {.name = "duderuro.hintreason.CTypeVarInfo",
                             .init = kit::Def<"__init__", Init, "term", "single", "upper_bound", "constraint_list",
                                              "variance", "default">::Init(),
                             .slots = kSlots}))
    return false;
  // The pointer is published after the class has been made, so a failed Make leaves it unchanged.
  gTypeVarInfoType = TypeVarInfo::type;
  return true;
}

}  // namespace hintreason
