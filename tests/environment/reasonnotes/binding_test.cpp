// The store and its records as another module binds them: the ten classes
// with their sizes, and the typed calls of the binder over their tables.
#include <gtest/gtest.h>

#include <string>

#include "environment/reasonnotes/reasonnotes.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;

// A store over one module record ("class A: ..." and "class B(A)") and an
// engine answering "A" with A's class record.
constexpr const char kSetUp[] = R"(
from duderuro import namefacts as nf, nestfacts, reasonnotes
from trelbase import location
loc = location.CreateFromName('/tmp/binding.py')
key = nestfacts.NestFactsKey(loc, '', ':primary', loc, '')
record = nestfacts.CNestFacts(key, b'', 1.0, False, False)
record.type_equivs = {'A': b':cA|0|', 'B': b':cB|0|(A)'}
class Engine:
    def GetNestFacts(self, loc_, scope_name, ctx=None, primary_only=False):
        return record if (loc_, scope_name) == (loc, '') else None
    def Resolve(self, term, ctx=None):
        return {nf.CreateSingleResolvedForClass(loc, 'A|0|')} if term.name == 'A' else set()
store = reasonnotes._CDetailsStoreImpl(Engine(), None)
scope_b = nf.Scope(loc, 'B')
)";

// Gives every test its own binder, namespace and store. SetUp binds the classes first and then
// runs the script that creates the store; the tests fetch objects by name and pass them to the
// binder's typed calls, and TearDown destroys the store from Python.
class ReasonNotesBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(imports.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
    globals = Ref::steal(PyDict_New());
    // The script's import and class statements look up their helpers in the builtins. The getter
    // returns a borrowed reference and the dict adds its own.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    Ref done = Ref::steal(PyRun_String(kSetUp, Py_file_input, globals.get(), globals.get()));
    ASSERT_TRUE(done) << pyerr::Take();
  }
  void TearDown() override {
    // Runs while globals still holds the store and its engine; the result is checked so that an
    // exception in destroy fails the test.
    Ref r = Ref::steal(PyRun_String("store.destroy()", Py_eval_input, globals.get(), globals.get()));
    EXPECT_TRUE(r) << pyerr::Take();
  }
  // Borrowed from globals, so the pointer must not be stolen into a Ref.
  PyObject* Get(const char* name) { return PyDict_GetItemString(globals.get(), name); }

  reasonnotes::Imports imports;
  Ref globals;
};

TEST_F(ReasonNotesBinding, ClassesAreBoundWithTheirTables) {
  EXPECT_NE(imports.singleFileTypeVarInfo, nullptr);
  // Typed calls go through these tables, so a null one has to show up here.
  EXPECT_NE(imports.classDetails.vtable, nullptr);
  EXPECT_NE(imports.detailsStoreImpl.vtable, nullptr);
  // These relations justify reading a derived object through its base struct, as the next test
  // does with a base class's details.
  EXPECT_TRUE(PyType_IsSubtype(imports.classDetails.type, imports.detailsWithSelfVar.type));
  EXPECT_TRUE(PyType_IsSubtype(imports.callableDetails.type, imports.reasonNotes.type));
  EXPECT_TRUE(PyType_IsSubtype(imports.detailsStoreImpl.type, imports.detailsStore.type));
  EXPECT_EQ(imports.classDetails.type->tp_basicsize, static_cast<Py_ssize_t>(sizeof(reasonnotes::ClassDetailsObject)));
}

TEST_F(ReasonNotesBinding, TypedCallsAnswerAsThePythonFace) {
  PyObject* store = Get("store");
  Ref d = Ref::steal(reasonnotes::Imports::GetDetails(store, Get("scope_b"), Py_None));
  ASSERT_TRUE(d) << pyerr::Take();
  // The type has to be confirmed before the cast below, which checks nothing itself.
  ASSERT_TRUE(PyObject_TypeCheck(d.get(), imports.classDetails.type));
  auto* c = reinterpret_cast<reasonnotes::ClassDetailsObject*>(d.get());
  EXPECT_STREQ(PyUnicode_AsUTF8(c->fDefinedScopeName), "B|0|");
  // Class B is recorded as ":cB|0|(A)", so its one base is A. The size is asserted fatally because
  // PyTuple_GET_ITEM does no bounds check.
  ASSERT_EQ(PyTuple_GET_SIZE(c->fAllBaseDetailsList), 1);
  // The item is borrowed from the tuple, and the common base struct is enough to read the scope
  // name.
  auto* a = reinterpret_cast<reasonnotes::ReasonNotesObject*>(PyTuple_GET_ITEM(c->fAllBaseDetailsList, 0));
  EXPECT_STREQ(PyUnicode_AsUTF8(a->fDefinedScopeName), "A|0|");
  EXPECT_TRUE(c->fAllBasesResolved);

  Ref cls = Ref::steal(reasonnotes::Imports::GetClassDetails(store, Get("scope_b"), Py_None));
  ASSERT_TRUE(cls) << pyerr::Take();
  EXPECT_TRUE(PyObject_TypeCheck(cls.get(), imports.classDetails.type));
  // None in place of a set of infos is accepted and gives an empty set, not None or an error.
  Ref empty = Ref::steal(reasonnotes::Imports::GetDetailsSet(store, Py_None, Py_None));
  ASSERT_TRUE(empty) << pyerr::Take();
  EXPECT_EQ(PySet_GET_SIZE(empty.get()), 0);
  // The engine has a record only for the scope name '', so the details of B find none and answer
  // None.
  Ref none = Ref::steal(reasonnotes::Imports::GetNestFacts(d.get(), Py_None));
  EXPECT_EQ(none.get(), Py_None);

  // An int is no scope: the call has to return null with a TypeError, of which only the type name
  // is checked.
  Ref bad = Ref::steal(PyLong_FromLong(3));
  EXPECT_FALSE(Ref::steal(reasonnotes::Imports::GetDetails(store, bad.get(), Py_None)));
  EXPECT_NE(pyerr::Take().find("TypeError"), std::string::npos);
}

}  // namespace
