// nestwalker as the scan scheduler binds it: CScanner with its size compared,
// the five states read through the published variables, and Scan called
// through the fourth place of a scanner's table.
#include <gtest/gtest.h>

#include "duderuro/nestwalker/nestwalker.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;
using nestwalker::Imports;

// Checks the nestwalker header against the live module: the published states, the struct sizes and
// a call through a scanner's table. The suite imports the module and binds gImports once, and the
// tests share both. What the header gives is then compared with what the module shows as Python
// attributes, fetched through Attr.
class Bound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gModule = Ref::steal(PyImport_ImportModule("duderuro.nestwalker"));
    // The text after << is evaluated only when the assertion fails, so the exception is taken only
    // when there is one.
    ASSERT_TRUE(gModule) << pyerr::Take();
    ASSERT_TRUE(gImports.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
  }
  static inline Imports gImports;
  static inline Ref gModule;

  // Owns the attribute; on a failed lookup the Ref is empty and the exception stays pending.
  static Ref Attr(const char* name) { return Ref::steal(PyObject_GetAttrString(gModule.get(), name)); }
};

TEST_F(Bound, StatesAreTheModuleAttributes) {
  const std::pair<const char*, PyObject*> cases[] = {
      {"kReadyToScan", gImports.ReadyToScan()},           {"kWaitingForData", gImports.WaitingForData()},
      {"kFinishedScanning", gImports.FinishedScanning()}, {"kTimedOut", gImports.TimedOut()},
      {"kScanAbandoned", gImports.ScanAbandoned()},
  };
  for (auto [name, bound] : cases) {
    Ref attr = Attr(name);
    ASSERT_TRUE(attr) << name;
    // Compares addresses, not values: an equal but separate object would fail.
    EXPECT_EQ(attr.get(), bound) << name;
    // Had both sides been None, the identity check above would pass, so None is ruled out
    // separately.
    EXPECT_NE(bound, Py_None) << name;
  }
}

TEST_F(Bound, ScannerLayoutAndClasses) {
  // If the struct and the class disagree in size, field accesses through the header would land on
  // the wrong offsets. This type comes from the imports; those below are fetched by name.
  EXPECT_EQ(gImports.scanner.type->tp_basicsize, static_cast<Py_ssize_t>(sizeof(nestwalker::ScannerObject)));
  const std::pair<const char*, std::size_t> sizes[] = {
      {"_CScannerBase", sizeof(nestwalker::ScannerBaseObject)},
      {"CSingleScopePrimaryScanner", sizeof(nestwalker::SingleScopePrimaryScannerObject)},
      {"CWholeFilePrimaryScanner", sizeof(nestwalker::WholeFilePrimaryScannerObject)},
      {"CSingleScopeSecondaryScanner", sizeof(nestwalker::SingleScopeSecondaryScannerObject)},
      {"CWholeFileSecondaryScanner", sizeof(nestwalker::WholeFileSecondaryScannerObject)},
      {"_CScopeStackItem", sizeof(nestwalker::ScopeStackItemObject)},
      {"CSuiteStash", sizeof(nestwalker::SuiteStashObject)},
      {"_CPerFileInfo", sizeof(nestwalker::PerFileInfoObject)},
      {"_CScopeBodyFinder", sizeof(nestwalker::ScopeBodyFinderObject)},
      {"_CSharedObjectsForSecondaryScanners", sizeof(nestwalker::SharedObjectsObject)},
  };
  for (auto [name, size] : sizes) {
    Ref cls = Attr(name);
    // tp_basicsize may be read only from a type object, so this stops the test before the cast.
    ASSERT_TRUE(cls && PyType_Check(cls.get())) << name;
    EXPECT_EQ(reinterpret_cast<PyTypeObject*>(cls.get())->tp_basicsize, static_cast<Py_ssize_t>(size)) << name;
  }
}

// A Python scanner's Scan is what the fourth place of the table reaches; the
// abstract one raises NotImplementedError.
TEST_F(Bound, ScanThroughTheTable) {
  Ref globals = Ref::steal(PyDict_New());
  ASSERT_EQ(PyDict_SetItemString(globals.get(), "nw", gModule.get()), 0);
  // The class statement in the script finds its building function through this entry of the
  // globals.
  ASSERT_EQ(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()), 0);
  // Py_file_input runs statements and yields None, so the result only tells success. One dict
  // serves as globals and locals, which is why s and plain can be read from it afterwards.
  Ref done =
      Ref::steal(PyRun_String("class S(nw._CScannerBase):\n"
                              "    def Scan(self, end_time):\n"
                              "        self.seen = end_time\n"
                              "        return nw.kTimedOut\n"
                              "s = S(None, '*', ':p', None)\n"
                              "plain = nw.CScanner()\n",
                              Py_file_input, globals.get(), globals.get()));
  ASSERT_TRUE(done) << pyerr::Take();
  // A borrowed reference, kept alive by globals, so it is not wrapped in a Ref.
  PyObject* s = PyDict_GetItemString(globals.get(), "s");
  // The override stores its argument and returns kTimedOut, so the two checks below cover both
  // directions: 2.5 going in and the state coming out.
  Ref state = Ref::steal(Imports::Scan(s, 2.5));
  ASSERT_TRUE(state) << pyerr::Take();
  EXPECT_EQ(state.get(), gImports.TimedOut());
  Ref seen = Ref::steal(PyObject_GetAttrString(s, "seen"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(PyFloat_AsDouble(seen.get()), 2.5);
  PyObject* plain = PyDict_GetItemString(globals.get(), "plain");
  EXPECT_EQ(Imports::Scan(plain, 1.0), nullptr);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_NotImplementedError));
  // Leaves no pending exception behind for the Python calls of later tests.
  PyErr_Clear();
}

}  // namespace
