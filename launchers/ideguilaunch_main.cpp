// The windowed environment launcher: never prints, exits with the runtime's result.
#include "launchers/envlaunch.h"
#include "launchers/support_address.h"

int main(int argc, char** argv) {
  envlaunch::Options options;
  options.support_address = std::string(launchers::kSupportAddress);
  return envlaunch::Run(argc, argv, options);
}
