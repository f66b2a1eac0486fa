// CTypeVarInfo: the description of one type variable (its term, the record
// that defines it, bound, constraints, variance and default). A final record
// whose fields are read-only.
#include "duderuro/hintreason/internal.h"

namespace hintreason {

PyTypeObject* gTypeVarInfoType = nullptr;

namespace {

using Self = TypeVarInfoObject;

int Init(Self*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "CTypeVarInfo.__init__");
  return -1;
}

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
                                              "variance", "default">::Init()}))
    return false;
  gTypeVarInfoType = TypeVarInfo::type;
  return true;
}

}  // namespace hintreason
