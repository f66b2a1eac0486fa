// A module built against a namefacts declaration whose one entry has another
// signature: SingleResolvedInfoWithScope with an optional-argument block that
// forgot logical_i. Everything else it binds matches, so its import fails on
// that entry alone.
#include "duderuro/namefacts/namefacts.h"

namespace namefacts_mismatch {
namespace {

struct StaleApi {
  namefacts::SingleResolvedInfoObject* (*SingleResolvedInfoWithScope)(PyObject* ibytes, PyObject* scope,
                                                                      const kit::Optional<PyObject*>* opt);
};
using StaleTable =
    kit::Table<StaleApi, kit::Entry<"SingleResolvedInfoWithScope", &StaleApi::SingleResolvedInfoWithScope>>;

namefacts::Imports gNamefacts;
StaleApi gStale{};

struct SetUp {
  static bool Bind(kit::Binder& b) {
    return gNamefacts.Import<namefacts::VariablesTable, namefacts::RecordsTable, namefacts::FunctionsTable>(b) &&
           b.Table<StaleTable>(namefacts::kModuleName, gStale);
  }
};

}  // namespace

using ThisModule = kit::Module<"namefacts_mismatch", SetUp>;

}  // namespace namefacts_mismatch

PyMODINIT_FUNC PyInit_namefacts_mismatch() { return namefacts_mismatch::ThisModule::Init(); }
