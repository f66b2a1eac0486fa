// Which loaded library is an interpreter library, by its base name.
#pragma once

#include <cstdint>
#include <string_view>

namespace tsteptrap {

struct LibNameMatch {
  bool accepted = false;
  bool libpython = false;  // a libpython-style name
};

// Windows names: python27.dll, python312_d.dll, libpython3.12.dll,
// msys-python3.12.dll (compared without case).
LibNameMatch windows_library_name(std::string_view name);

// POSIX names: libpython2.7.so.1.0, libpython3.6m.so.1.0, libpython3.12.so;
// the version-less forwarder libpython3.so is not an interpreter.
LibNameMatch posix_library_name(std::string_view name);

// The name test of the platform the tracer is built for.
LibNameMatch library_name(std::string_view name);

// The preferred interpreter handle named by TRELDB_XPY_PREFERRED_DLLHANDLE:
// hexadecimal (optional 0x, leading blanks), under 40 characters, not 0.
uintptr_t parse_preferred_handle(const char* text);

}  // namespace tsteptrap
