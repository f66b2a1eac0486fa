// duderuro.fastgrammar: a grammar generator and a table-driven LL(1) parser.
// The generator and the parse error are Python (generator.py, compiled into
// the module and run in its namespace); NodeConverter, Parser and
// CreateParser are native.
#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

struct SetUp {
  static bool Publish(kit::Publisher& p) { return p.Table<ApiTable>(kApi); }
  static bool MakeClasses(PyObject* m) { return MakeNodeConverterClass(m) && MakeParserClass(m); }
  static bool Body(PyObject* m) { return AddParserFunctions(m) && RunGeneratorSource(m); }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace fastgrammar

PyMODINIT_FUNC PyInit_fastgrammar() { return fastgrammar::ThisModule::Init(); }
