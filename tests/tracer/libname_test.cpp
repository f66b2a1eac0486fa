/*
 * Checks how library file names are classified by separate Windows and POSIX functions, and how a
 * handle written as text is read as a number. Each test walks a table of inputs through one
 * function and compares the result with the row. The tests share no state, so a new rule needs
 * only a new row.
 */
#include <gtest/gtest.h>

#include "tracer/libname.h"

namespace tsteptrap {
namespace {

// A row with libpython set also has accepted set; python27.dll shows that the reverse does not
// hold.
struct NameCase {
  const char* name;
  bool accepted;
  bool libpython;
};

TEST(LibraryName, WindowsNames) {
  // Case is ignored, and python312.dll needs digits for both major and minor, so python3.dll is
  // refused. The libpython and msys forms need a real dot between the two: libpython3x12.dll
  // fails.
  const NameCase cases[] = {
      {"python27.dll", true, false},         {"Python312.DLL", true, false},      {"python27_d.dll", true, false},
      {"python312_d.dll", true, false},      {"python3.dll", false, false},       {"python312.pyd", false, false},
      {"pythonXY.dll", false, false},        {"python312x.dll", false, false},    {"libpython3.12.dll", true, true},
      {"LIBPYTHON3.12.DLL", true, true},     {"libpython3x12.dll", false, false}, {"msys-python3.12.dll", true, false},
      {"msys-pythonX.12.dll", false, false}, {"kernel32.dll", false, false},      {".dll", false, false},
      {"cygwin1.dll", false, false},
  };
  for (const auto& c : cases) {
    LibNameMatch m = windows_library_name(c.name);
    EXPECT_EQ(m.accepted, c.accepted) << c.name;
    EXPECT_EQ(m.libpython, c.libpython) << c.name;
  }
}

TEST(LibraryName, PosixNames) {
  // Letters may follow the minor version, as in 3.6m or 3.13d, but .so must end the name or be
  // followed by a dot, so .sox is refused.
  const NameCase cases[] = {
      {"libpython2.7.so.1.0", true, true}, {"libpython3.6m.so.1.0", true, true},  {"libpython3.12.so.1.0", true, true},
      {"libpython3.13.so", true, true},    {"libpython3.13d.so.1.0", true, true}, {"libpython3.so", false, false},
      {"libpython3.12.a", false, false},   {"libpython.so", false, false},        {"python3.12", false, false},
      {"libpython3.12.sox", false, false}, {"libc.so.6", false, false},           {"", false, false},
  };
  for (const auto& c : cases) {
    LibNameMatch m = posix_library_name(c.name);
    EXPECT_EQ(m.accepted, c.accepted) << c.name;
    EXPECT_EQ(m.libpython, c.libpython) << c.name;
  }
}

TEST(LibraryName, PreferredHandle) {
  struct Case {
    const char* text;
    uintptr_t handle;
  };
  // Text is read as hexadecimal with or without 0x, after leading blanks. Null, text without
  // digits and values too wide for the type give 0, the same answer as a real "0".
  const Case cases[] = {{"7f00aa10", 0x7f00aa10},
                        {"0x1A2B", 0x1a2b},
                        {"  ff", 0xff},
                        {"zz", 0},
                        {"0", 0},
                        {"", 0},
                        {nullptr, 0},
                        {"123456789012345678901234567890123456789", 0},
                        {"12345678901234567890123456789012345678", 0},
                        {"ffffffffffffffffffff", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_preferred_handle(c.text), c.handle) << (c.text ? c.text : "(null)");
}

}  // namespace
}  // namespace tsteptrap
