// Must not compile: the publish phase has no kit::Binder, and none can be made.
#include "kitdemo.h"

namespace {

kitdemo::Api gDemo;

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    kit::Binder b(p.module());
    return b.Table<kitdemo::ApiTable>("kitdemo", gDemo);
  }
};

}  // namespace

using ThisModule = kit::Module<"kit_bind_early", SetUp>;
PyMODINIT_FUNC PyInit_kit_bind_early() { return ThisModule::Init(); }
