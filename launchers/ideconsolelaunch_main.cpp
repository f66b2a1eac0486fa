// The console twin of the environment launcher: prints its progress and
// always exits with 0.
#include "launchers/envlaunch.h"
#include "launchers/support_address.h"

int main(int argc, char** argv) {
  envlaunch::Options options;
  options.verbose = true;
  options.support_address = std::string(launchers::kSupportAddress);
  envlaunch::Run(argc, argv, options);
  return 0;
}
