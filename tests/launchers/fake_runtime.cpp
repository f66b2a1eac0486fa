// A stand-in for the Python runtime library: exports the entry points the
// environment launcher looks up, less the one named by FAKE_RUNTIME_OMIT_*.
// Its Py_Main prints the home and arguments it was given and answers 42.
#include <cstdio>

extern "C" {

#ifndef FAKE_RUNTIME_OMIT_Py_IgnoreEnvironmentFlag
__attribute__((visibility("default"))) int Py_IgnoreEnvironmentFlag = 0;
#endif
#ifndef FAKE_RUNTIME_OMIT_Py_OptimizeFlag
__attribute__((visibility("default"))) int Py_OptimizeFlag = 0;
#endif
#ifndef FAKE_RUNTIME_OMIT_Py_NoSiteFlag
__attribute__((visibility("default"))) int Py_NoSiteFlag = 0;
#endif
#ifndef FAKE_RUNTIME_OMIT_Py_NoUserSiteDirectory
__attribute__((visibility("default"))) int Py_NoUserSiteDirectory = 0;
#endif

static const wchar_t* g_home = L"(unset)";

#ifndef FAKE_RUNTIME_OMIT_Py_SetPythonHome
__attribute__((visibility("default"))) void Py_SetPythonHome(const wchar_t* home) { g_home = home; }
#endif

#ifndef FAKE_RUNTIME_OMIT_Py_Main
__attribute__((visibility("default"))) int Py_Main(int argc, wchar_t** argv) {
  std::printf("FAKE home=%ls\n", g_home);
  for (int i = 0; i < argc; ++i) std::printf("FAKE argv[%d]=%ls\n", i, argv[i]);
  std::printf("FAKE end=%s\n", argv[argc] == nullptr ? "null" : "set");
  std::fflush(stdout);
  return 42;
}
#endif
}
