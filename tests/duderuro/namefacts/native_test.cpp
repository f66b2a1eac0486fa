// namefacts and sitememo as other modules see them: the published variables
// through the table, binding failures with the kit's messages, the frozen
// layout of CSiteMemo read directly, and operations called by slot.
#include <gtest/gtest.h>

#include <string>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/sitememo/sitememo.h"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;

// Returns a new reference, or null after recording the failure. That failure does not stop the
// test, so callers still assert on the result.
PyObject* Import(const char* name) {
  PyObject* m = PyImport_ImportModule(name);
  if (!m) ADD_FAILURE() << pyerr::Take();
  return m;
}

// Runs Python statements in a fresh namespace; returns the namespace.
Ref RunCode(const char* code) {
  Ref globals = Ref::steal(PyDict_New());
  // Import and class statements look up their helpers in the builtins, which a new dict does not
  // hold. The pointer is borrowed and the dict takes its own reference.
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  // One dict serves as globals and locals, so names bound at the top level are visible inside
  // methods: Manager.__init__ finds Factory this way.
  Ref r = Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
  // After an error the namespace is still returned with whatever was bound before it, so callers
  // check the entries they read.
  if (!r) ADD_FAILURE() << pyerr::Take();
  return globals;
}

TEST(NamefactsTable, EveryVariableHoldsTheModuleConstant) {
  Ref m = Ref::steal(Import(namefacts::kModuleName));
  ASSERT_TRUE(m);
  namefacts::Api api{};
  ASSERT_TRUE((kit::Binder::ForEmbedding().Table<namefacts::VariablesTable>(namefacts::kModuleName, api)))
      << pyerr::Take();
  int count = 0;
  // The lambda is instantiated once per entry type, which lets the comparison below be chosen at
  // compile time from the variable's C type.
  namefacts::VariablesTable::each([&](auto entry) {
    using E = decltype(entry);
    // Counted before the lookup, so a missing attribute is reported once and does not also upset
    // the total.
    ++count;
    Ref attr = Ref::steal(PyObject_GetAttrString(m.get(), E::name()));
    if (!attr) {
      ADD_FAILURE() << E::name() << ": " << pyerr::Take();
      return true;
    }
    // The table hands out the address of the module's variable, so the value is read through the
    // pointer.
    const auto* address = api.*E::kMember;
    using V = std::remove_cvref_t<decltype(*address)>;
    // Object variables must be the very object the module attribute holds. Numeric ones have no
    // object to compare, so both sides are widened to long long and compared by value.
    if constexpr (std::is_same_v<V, PyObject*>) {
      EXPECT_EQ(*address, attr.get()) << E::name();
    } else {
      EXPECT_EQ(static_cast<long long>(*address), PyLong_AsLongLong(attr.get())) << E::name();
    }
    return true;
  });
  // Keeps a shortened walk from passing unnoticed. The next test relies on the same number:
  // variables fill positions 0 to 93.
  EXPECT_EQ(count, 94);
  EXPECT_EQ(*api.kSetKind, 'n');
  EXPECT_EQ(*api.kUnknownLogicalIndex, -10);
}

TEST(NamefactsTable, TablePublishesVariablesFirstInTableOrder) {
  Ref m = Ref::steal(Import(namefacts::kModuleName));
  ASSERT_TRUE(m);
  Ref table = Ref::steal(PyObject_GetAttrString(m.get(), kit::kTableAttr));
  ASSERT_TRUE(table && PyDict_Check(table.get()));
  // Listing a dict gives its keys in insertion order, which is the order of publication.
  Ref keys = Ref::steal(PySequence_List(table.get()));
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GET_ITEM(keys.get(), 0)), std::string("kSetPrefix"));
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GET_ITEM(keys.get(), 20)), std::string("kClassInstanceSuffix"));
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GET_ITEM(keys.get(), 93)), std::string("packedops"));
  // Position 94 is the first one after the variables, so a variable added or removed moves this
  // name.
  EXPECT_EQ(PyUnicode_AsUTF8(PyList_GET_ITEM(keys.get(), 94)), std::string("EncodeUrl"));
}

// A module built against other declarations fails to bind, as every module
// of the system reports it.
struct WrongApi {
  // Differs from the published function in its return type alone: int here, PyObject * there.
  int (*EnsureScopeNameIndicies)(PyObject* scope_name);
  PyObject* (*NoSuchFunction)(PyObject* x);
  // Published as a long; the pointer types differ even where int and long have the same size.
  int* kPrefixLen;
};

TEST(NamefactsTable, MismatchedBindingsFailWithTheKitsMessages) {
  WrongApi api{};
  const auto b = kit::Binder::ForEmbedding();
  // Each wrong entry is bound through a table of its own, so the error can come from that entry
  // only. Take then clears it before the next bind.
  EXPECT_FALSE(
      (b.Table<kit::Table<WrongApi, kit::Entry<"EnsureScopeNameIndicies", &WrongApi::EnsureScopeNameIndicies>>>(
          namefacts::kModuleName, api)));
  EXPECT_EQ(pyerr::Take(),
            "TypeError: C function duderuro.namefacts.EnsureScopeNameIndicies has wrong signature (expected int "
            "(PyObject *), got PyObject * (PyObject *))");
  EXPECT_FALSE((b.Table<kit::Table<WrongApi, kit::Entry<"NoSuchFunction", &WrongApi::NoSuchFunction>>>(
      namefacts::kModuleName, api)));
  EXPECT_EQ(pyerr::Take(), "ImportError: duderuro.namefacts does not export expected C function NoSuchFunction");
  EXPECT_FALSE(
      (b.Table<kit::Table<WrongApi, kit::Entry<"kPrefixLen", &WrongApi::kPrefixLen>>>(namefacts::kModuleName, api)));
  EXPECT_EQ(pyerr::Take(),
            "TypeError: C variable duderuro.namefacts.kPrefixLen has wrong signature (expected int, got long)");
}

TEST(NamefactsTable, ClassesSizesAreChecked) {
  const auto b = kit::Binder::ForEmbedding();
  // Eight bytes more than the real struct stands for a header that has one more field than the
  // class. The result is null with both sizes in the message.
  EXPECT_EQ(b.Class(sitememo::kModuleName, "CSiteMemo", sizeof(sitememo::SiteMemoObject) + 8), nullptr);
  EXPECT_EQ(pyerr::Take(),
            "ValueError: duderuro.sitememo.CSiteMemo size changed, may indicate binary incompatibility. Expected " +
                std::to_string(sizeof(sitememo::SiteMemoObject) + 8) + " from C header, got " +
                std::to_string(sizeof(sitememo::SiteMemoObject)) + " from PyObject");
  // The attribute exists but is a constant, so the error concerns its kind and the size of 16 does
  // not appear.
  EXPECT_EQ(b.Class(namefacts::kModuleName, "kSetPrefix", 16), nullptr);
  EXPECT_EQ(pyerr::Take(), "TypeError: duderuro.namefacts.kSetPrefix is not a type object");
}

TEST(NamefactsTable, ScopeNameOpsThroughItsTable) {
  namefacts::Imports nf;
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments.
  ASSERT_TRUE((nf.Import<namefacts::VariablesTable, namefacts::FunctionsTable>(kit::Binder::ForEmbedding())))
      << pyerr::Take();
  namefacts::ScopeNameOpsObject* ops = nf.ScopeNameOps();
  Ref a = Ref::steal(PyUnicode_FromString("a|0|.b"));
  Ref b = Ref::steal(PyUnicode_FromString("a|1|.b"));
  // The names differ only in the index after a. The first flag decides whether that counts: set,
  // they match; clear, they do not.
  EXPECT_EQ(ops->vtab->NamesMatch(ops, a.get(), b.get(), 1, 0), 1);
  EXPECT_EQ(ops->vtab->NamesMatch(ops, a.get(), b.get(), 0, 0), 0);
  Ref name = Ref::steal(PyUnicode_FromString("C|0|.f|0|"));
  // Only the last part is wrapped; the parent C|0| and the part's own index stay as they are.
  Ref def_line = Ref::steal(ops->vtab->DefLineName(ops, name.get()));
  ASSERT_TRUE(def_line) << pyerr::Take();
  EXPECT_EQ(PyUnicode_AsUTF8(def_line.get()), std::string("C|0|.<def-line-f>|0|"));
  // C|0| takes indexes 0 to 3 and the dot is at 4, so the last part starts at 5.
  EXPECT_EQ(ops->vtab->FindLastPartStart(ops, name.get(), 0, PY_SSIZE_T_MAX), 5);
  // The functions work on str and bytes alike.
  Ref bytes = Ref::steal(PyBytes_FromString("a.b"));
  Ref parent = Ref::steal(nf.api.ParentScopeName(bytes.get(), nullptr));
  ASSERT_TRUE(parent);
  EXPECT_EQ(PyUnicode_AsUTF8(parent.get()), std::string("a"));
  Ref dot = Ref::steal(PyUnicode_FromString(","));
  Ref text = Ref::steal(PyUnicode_FromString("f(a, b), c"));
  // The comma at index 3 is inside the brackets of f and is passed over; the one at 7 is at level
  // 0.
  EXPECT_EQ(nf.Find(text.get(), dot.get()), 7);
  EXPECT_EQ(PyUnicode_AsUTF8(nf.BuiltinTypeNames()->kIntInstance), std::string("int|0|:"));
}

// The positions handed to the native step are the caller's to check.
TEST(NamefactsTable, NextNonNestedStepOverBuffers) {
  namefacts::Imports nf;
  ASSERT_TRUE((nf.Import<namefacts::FunctionsTable>(kit::Binder::ForEmbedding()))) << pyerr::Take();
  const char text[] = "(a(b))c";
  // From the opening bracket at 0 the step passes the nested pair and lands after the outer
  // bracket, at 6. With an end of 2 the bracket does not close within the range, and the end
  // itself is the answer.
  EXPECT_EQ(nf.api.NonInlineNextNonNestedUtf8PtrIndex(text, 0, 7), 6);
  EXPECT_EQ(nf.api.NonInlineNextNonNestedUtf8PtrIndex(text, 0, 2), 2);
  EXPECT_EQ(nf.api.NonInlineNextNonNestedUtf8PtrIndex(text, 6, 7), 7);
  const char fstring[] = "x = f'{y}' + z";
  // Index 5 is the opening quote of the f-string. The step crosses the whole literal, braces
  // included, to the index after the closing quote at 9.
  EXPECT_EQ(nf.api.NonInlineNextNonNestedUtf8PtrIndex(fstring, 5, 14), 10);
}

// --- CSiteMemo read through its frozen layout ----------------------------------------------

const char kFakes[] =
    "from trelbase.destroyable import CDestroyable\n"
    "class Factory(CDestroyable):\n"
    "    def __init__(self):\n"
    "        CDestroyable.__init__(self, ['import-resolution-changed'])\n"
    "class Manager:\n"
    "    def __init__(self):\n"
    "        self.fAnalysisFactory = Factory()\n"
    "        self.fLocCache = None\n"
    "from duderuro.sitememo import CSiteMemo\n"
    "mgr = Manager()\n"
    "memo = CSiteMemo(mgr)\n"
    "unbound = CSiteMemo(None)\n";

TEST(SiteMemoLayout, FieldsReadDirectly) {
  Ref ns = RunCode(kFakes);
  // The dict lookups return borrowed pointers, so ns has to outlive both memos. A name that is
  // missing gives null, which the assertion below catches.
  auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(PyDict_GetItemString(ns.get(), "memo"));
  auto* unbound = reinterpret_cast<sitememo::SiteMemoObject*>(PyDict_GetItemString(ns.get(), "unbound"));
  ASSERT_TRUE(memo && unbound);
  PyObject* mgr = PyDict_GetItemString(ns.get(), "mgr");
  Ref factory = Ref::steal(PyObject_GetAttrString(mgr, "fAnalysisFactory"));
  // Identity, not equality: the memo holds the manager's own factory. Without a manager the field
  // is None and not null, so it can be read without a null check.
  EXPECT_EQ(memo->fAnalysisFactory, factory.get());
  EXPECT_EQ(unbound->fAnalysisFactory, Py_None);
  // The bound and the unbound memo start out alike apart from the factory.
  for (auto* m : {memo, unbound}) {
    EXPECT_EQ(m->_fBuiltinLoc, Py_None);
    EXPECT_TRUE(PyDict_CheckExact(m->_fIsPyiSiteMemo) && PyDict_GET_SIZE(m->_fIsPyiSiteMemo) == 0);
    EXPECT_TRUE(PyDict_CheckExact(m->_fIsStdlibModuleCache));
    EXPECT_TRUE(PyDict_CheckExact(m->_fIsSitePackagesModuleCache));
    EXPECT_TRUE(PyAnySet_CheckExact(m->fAllStringSingleResolveds));
    EXPECT_EQ(m->_fPropertyClassScopes, Py_None);
    EXPECT_EQ(m->fDestroyed, 0);
  }
  // Clear through the table replaces the containers.
  PyObject* before = memo->_fIsStdlibModuleCache;
  // The extra reference keeps the old dict alive across Clear. Without it the dict could be freed
  // and the new one placed at the same address, and the comparison below would fail although the
  // container was replaced.
  Py_INCREF(before);
  Ref cleared = Ref::steal(sitememo::VTableOf(memo)->Clear(memo));
  ASSERT_TRUE(cleared) << pyerr::Take();
  EXPECT_NE(memo->_fIsStdlibModuleCache, before);
  Py_DECREF(before);
  // destroy() unbinds and clears.
  Ref done = Ref::steal(sitememo::VTableOf(memo)->destroy(memo));
  ASSERT_TRUE(done) << pyerr::Take();
  // Unbinding puts None back, the same state as a memo made without a manager.
  EXPECT_EQ(memo->fAnalysisFactory, Py_None);
  EXPECT_EQ(memo->fDestroyed, 1);
}

// The prebuilt records through the table: an unbound memo builds none, and a
// scope that is None has no location.
TEST(SiteMemoLayout, PrebuiltRecordsThroughTheTable) {
  Ref ns = RunCode(kFakes);
  auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(PyDict_GetItemString(ns.get(), "unbound"));
  ASSERT_TRUE(memo);
  const sitememo::SiteMemoVTable* v = sitememo::VTableOf(memo);
  // The 0 reports success even though nothing was built: the record field is still None
  // afterwards.
  EXPECT_EQ(v->FetchSingleResolveds(memo), 0) << pyerr::Take();
  EXPECT_EQ(memo->fStrSingleResolved, Py_None);
  // A None scope is answered with None here, while IsBuiltinScope reads the scope's loc and so
  // fails with -2 and an exception.
  EXPECT_EQ(Ref::steal(v->GetBuiltinTypeInstanceSingleResolved(memo, Py_None)).get(), Py_None) << pyerr::Take();
  EXPECT_EQ(v->IsBuiltinScope(memo, Py_None, Py_None), -2);
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'NoneType' object has no attribute 'loc'");
}

// An unbound memo answers the location questions through its table with
// the neutral answers.
TEST(SiteMemoLayout, UnboundAnswersThroughTheTable) {
  Ref ns = RunCode(kFakes);
  auto* memo = reinterpret_cast<sitememo::SiteMemoObject*>(PyDict_GetItemString(ns.get(), "unbound"));
  ASSERT_TRUE(memo);
  const sitememo::SiteMemoVTable* v = sitememo::VTableOf(memo);
  EXPECT_EQ(Ref::steal(sitememo::Imports::GetBuiltinLoc(memo)).get(), Py_None) << pyerr::Take();
  EXPECT_EQ(v->GetPythonMajorVersion(memo), 0);
  // A plain str serves as the location, since these answers of an unbound memo do not depend on
  // its type.
  Ref loc = Ref::steal(PyUnicode_FromString("somewhere"));
  // With nothing to resolve against, the location given is its own primary one, returned as the
  // same object.
  EXPECT_EQ(Ref::steal(v->GetPrimaryLocation(memo, loc.get())).get(), loc.get());
  EXPECT_EQ(v->ArePrimaryLocsEquivalent(memo, loc.get(), loc.get()), 1);
  EXPECT_EQ(v->IsTypingLoc(memo, loc.get()), 0);
  EXPECT_EQ(Ref::steal(v->GetPrimaryLocForImportName(memo, loc.get())).get(), Py_None);
}

TEST(SiteMemoLayout, GetLocCacheThroughTheTable) {
  sitememo::Imports sm;
  ASSERT_TRUE(sm.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
  Ref a = Ref::steal(sm.api.GetLocCache());
  // The first memo is still held while the second is made, so the two addresses cannot coincide by
  // reuse of freed memory.
  Ref b = Ref::steal(sm.api.GetLocCache());
  ASSERT_TRUE(a && b) << pyerr::Take();
  EXPECT_TRUE(sm.IsMemo(a.get()));
  EXPECT_NE(a.get(), b.get());  // no manager yet: a new unbound memo each time
}

}  // namespace
