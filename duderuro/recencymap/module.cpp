// duderuro.recencymap: CRecencyMap, _CRecencyMapItem and _CRecencyMapIter.
// The module binds nothing and publishes no functions, only its classes.
#include "duderuro/recencymap/map.h"

namespace recencymap {
namespace {

int Body(PyObject* m) { return MakeClasses(m) ? 0 : -1; }

}  // namespace

using ThisModule = kit::LegacyModule<"duderuro.recencymap", Body>;

}  // namespace recencymap

PyMODINIT_FUNC PyInit_recencymap() { return recencymap::ThisModule::Init(); }
