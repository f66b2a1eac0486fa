// duderuro.srctools: scanning Python source text without a parse.
#include "duderuro/srctools/core.h"

namespace srctools {
using ThisModule = kit::LegacyModule<kModuleName, SetUp>;
}  // namespace srctools

PyMODINIT_FUNC PyInit_srctools() { return srctools::ThisModule::Init(); }
