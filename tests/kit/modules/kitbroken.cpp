// A module whose set-up fails, in the way the environment variable
// KITBROKEN_MODE names: "signature" binds kitdemo.Add with a wrong signature,
// "silent" fails without setting an error. Anything else imports.
#include <cstdlib>
#include <string_view>

#include "kitdemo.h"

namespace kitbroken {
namespace {

struct WrongAdd {
  int (*Add)(int, int);
};
using WrongAddTable = kit::Table<WrongAdd, kit::Entry<"Add", &WrongAdd::Add>>;

struct SetUp {
  static bool Bind(kit::Binder& b) {
    const char* env = std::getenv("KITBROKEN_MODE");
    std::string_view mode = env ? env : "";
    if (mode == "signature") {
      WrongAdd api{};
      return b.Table<WrongAddTable>("kitdemo", api);
    }
    return mode != "silent";
  }
};

}  // namespace

using ThisModule = kit::Module<"kitbroken", SetUp>;

}  // namespace kitbroken

PyMODINIT_FUNC PyInit_kitbroken() { return kitbroken::ThisModule::Init(); }
