// syntaxkit.stmtspan: the outside line splitter. Reads a text through a
// readline callable, cuts it into logical lines and hands each line to the
// registered creator, collecting what the creator returns.
#include "internal.h"
#include "quickpath/token_types.hpp"

namespace syntaxkit {
namespace {

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    return p.Table<ApiTable>(
        Api{.SetNativeCreator = SetNativeCreator, .PositionPair = Pair, .SharedPairs = SharedPairs()});
  }

  static bool MakeClasses(PyObject* m) { return MakeParserClass(m); }

  static bool Body(PyObject* m) {
    return AddFunctions(m) && kit::AddObject(m, "COMMENT_TOKEN", PyLong_FromLong(quickpath::kComment)) &&
           kit::AddObject(m, "ERRORTOKEN", PyLong_FromLong(quickpath::kErrorToken)) &&
           kit::AddObject(m, "CONTINUATION_TOKEN", PyLong_FromLong(quickpath::kContinuation)) &&
           kit::AddObject(m, "kFunctionAttribKind", PyUnicode_FromString("function")) &&
           kit::AddObject(m, "kClassAttribKind", PyUnicode_FromString("class")) &&
           kit::AddObject(m, "kGenericAttribKind", PyUnicode_FromString("generic")) &&
           kit::AddObject(m, "kImportedAttribKind", PyUnicode_FromString("imported"));
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace syntaxkit

PyMODINIT_FUNC PyInit_stmtspan() { return syntaxkit::ThisModule::Init(); }
