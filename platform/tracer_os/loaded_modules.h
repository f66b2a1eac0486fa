// The shared libraries loaded into this process, in load order.
#pragma once

#include <string>
#include <vector>

namespace tracer_os {

struct LoadedModule {
  std::string path;  // as the loader knows it; empty for the main program
};

std::vector<LoadedModule> loaded_modules();

// Base name of a path (the part after the last '/').
std::string base_name(const std::string& path);

}  // namespace tracer_os
