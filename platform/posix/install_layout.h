// Names of the environment's install tree that differ between platforms.
#pragma once

#include <string_view>

namespace oslayer {

// The private runtime's folder under the install directory and its library.
inline constexpr std::string_view kRuntimeFolder = "bin/__os__/linux/runtime-python3.12";
inline constexpr std::string_view kRuntimeLibraryName = "libpython3.12.so.1.0";

}  // namespace oslayer
