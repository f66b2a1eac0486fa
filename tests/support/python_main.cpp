// main() of GoogleTest programs that need an interpreter: starts CPython
// (which reads PYTHONPATH, so the package tree is importable), runs the
// tests, and finalizes it.
#include <Python.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  Py_Initialize();
  int rc = RUN_ALL_TESTS();
  if (Py_FinalizeEx() < 0) rc = rc ? rc : 120;
  return rc;
}
