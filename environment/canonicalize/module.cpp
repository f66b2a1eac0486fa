// duderuro.canonicalize: the reducer of resolved sets. It binds the record
// modules below the inference modules and reaches the engine only by Python
// attribute.
#include "environment/canonicalize/internal.h"

namespace canonicalizer {
namespace {

struct SetUp {
  static bool Publish(kit::Publisher& p) { return p.Table<ApiTable>({.ResolvedReducer = ResolvedReducer}); }

  static bool MakeClasses(PyObject* m) { return MakeResolvedReducerClass(m); }

  static bool Bind(kit::Binder& b) {
    return gNamefacts.Import<NamefactsRecords, NamefactsResolved>(b) && gSiteMemo.Import(b);
  }

  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kReducerFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.canonicalize", SetUp>;

}  // namespace canonicalizer

PyMODINIT_FUNC PyInit_canonicalize() { return canonicalizer::ThisModule::Init(); }
