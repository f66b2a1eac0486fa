// duderuro.offerlister: the class COfferLister, empty in this stand-in.
#include "environment/offerlister/offerlister.h"
#include "kit/kit.hpp"

namespace offerlister {
namespace {

// At namespace scope because the class is handed this table's address, which must outlive
// MakeClasses.
const OfferListerVTable kVTable{};

using Fields = kit::Fields<OfferListerObject>;
using OfferLister = kit::Class<OfferListerObject, Fields>;

struct SetUp {
  static bool MakeClasses(PyObject* m) {
    return OfferLister::Make(m, {.name = "duderuro.offerlister.COfferLister", .vtable = &kVTable});
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.offerlister", SetUp>;

}  // namespace offerlister

// Python looks for PyInit_ plus the last part of the dotted module name, so the two must change
// together.
PyMODINIT_FUNC PyInit_offerlister() { return offerlister::ThisModule::Init(); }
