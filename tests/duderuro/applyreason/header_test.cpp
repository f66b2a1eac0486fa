// applyreason as the other inference modules bind it: the public header's
// binder, the layouts against the classes, one slot per operation in table
// order, CDestroyable's entries at the head of CCallableSupport's table, and
// records read and changed through their layouts and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duderuro/applyreason/applyreason.h"
#include "tests/support/layouts.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using applyreason::Imports;
using kit::Ref;

// Checks that the C structs and function tables of applyreason agree with the Python classes
// behind them. The suite imports both modules' classes and tables once into static members, which
// the tests share and do not change. Each test builds its records through Make, by calling the
// Python class, then casts them to their layout structs to read fields directly, or calls
// operations through the tables with Imports::Call. Python errors are taken as text, so that a
// failed step reports its cause.
class Bound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gImports.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
    ASSERT_TRUE(gDestroyable.ImportClasses(kit::Binder::ForEmbedding())) << pyerr::Take();
  }
  static inline Imports gImports;
  static inline destroyable::Imports gDestroyable;

  // Calls the class with the given positional arguments, so Make(type, {Py_None, x}) is type(None,
  // x) in Python. The arguments are borrowed from the caller; the result is a new reference, or an
  // empty Ref with the Python error set, which is why callers assert on it first.
  static Ref Make(PyTypeObject* type, std::vector<PyObject*> args) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
    // PyTuple_SET_ITEM steals a reference, so each borrowed argument gets one of its own for the
    // tuple to release.
    for (std::size_t i = 0; i < args.size(); ++i)
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(args[i]));
    return Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(type), tuple.get(), nullptr));
  }
};

TEST_F(Bound, LayoutsMatchTheClasses) {
  // The other tests cast instances to these structs, which is only meaningful while struct and
  // class agree in size. A field added on one side has to be added on the other.
  layouts::ExpectSizes(
      {
          {gImports.overloadGroup, sizeof(applyreason::OverloadGroupObject)},
          {gImports.overload, sizeof(applyreason::OverloadObject)},
          {gImports.hintInfo.type, sizeof(applyreason::HintInfoObject)},
          {gImports.singleOverloadArgData, sizeof(applyreason::SingleOverloadArgDataObject)},
          {gImports.callableMatchData.type, sizeof(applyreason::CallableMatchDataObject)},
          {gImports.perOverloadMatchData.type, sizeof(applyreason::PerOverloadMatchDataObject)},
          {gImports.callableSupport.type, sizeof(applyreason::CallableSupportObject)},
      },
      layouts::Subclassing::Refused);
}

// Every slot after CDestroyable's three is a Python method of the same name:
// as many slots as names, and each slot's Python method found on the class.
TEST_F(Bound, TablesHoldOneSlotPerOperation) {
  // One table to check: its size in bytes, how many leading slots come from a base table, and the
  // Python names of the remaining slots. Inherited slots are counted but not named.
  struct Case {
    PyTypeObject* type;
    std::size_t size;
    std::size_t inherited;
    std::vector<const char*> methods;
  } cases[] = {
      {gImports.hintInfo.type, sizeof(applyreason::HintInfoVTable), 0, {"GetDetailsSet"}},
      {gImports.callableMatchData.type,
       sizeof(applyreason::CallableMatchDataVTable),
       0,
       {"GetPerOverloadData", "SliceArgsMatch", "_ResolveInvokeArg", "_IsInvokeArgSlice"}},
      {gImports.perOverloadMatchData.type,
       sizeof(applyreason::PerOverloadMatchDataVTable),
       0,
       {"GetArgPairs", "AddArgMatchCode"}},
      {gImports.callableSupport.type,
       sizeof(applyreason::CallableSupportVTable),
       3,
       {"Clear",
        "FindMatchingCallables",
        "FindOverloadGroups",
        "_GetOverloadGroup",
        "_GetIndexFromDefSingle",
        "_AddPyiDefinedMethods",
        "_OverloadForPrimaryDef",
        "_OverloadForPerFileDef",
        "_CreateHintInfo",
        "_CreateSingleOverloadArgData",
        "_AnyBuiltinSliceInResolved",
        "_ParseInvokeArgs",
        "_GetBaseTypeVarSubstitutionDict",
        "_FindCompatibleTypeVarBinding",
        "IsCompatible",
        "_FindMatchingFromOverloadGroup",
        "GetMatchForInvocation",
        "_VisitArgDuringMatch",
        "_FindMatchingTwoPlusOverloads",
        "GetUnpackedDefInfo",
        "_ArgListMatchOverload",
        "_MatchSingleArg",
        "IsTypesOfCompatible",
        "_IsDetailsCompatible",
        "_IsLeafDetailsCompatibleWithSpecialForm",
        "_IsLeafDetailsCompatible",
        "_IsArbitraryLengthTuple",
        "_IsArbitraryLengthTupleSubTermList",
        "_IsArbitraryLengthTupleValueCompatible",
        "_IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple",
        "_IsCompatibleWithArbitraryLengthTuple",
        "_AreNonNoneSubscriptsCompatible",
        "_FindTypeVars",
        "SpecializeDefSingle",
        "SpecializeOverload",
        "_GetTypeHintForScope",
        "_BuildBoundMethodInfoBytes",
        "GetBuiltinMethodDecorator",
        "MakeBoundMethod"}},
  };
  for (const Case& c : cases) {
    // Dividing the bytes by the slot size gives the number of operations. For CCallableSupport
    // that is 3 inherited slots plus 39 names, 42 in all. A new table entry therefore needs its
    // name in the list above.
    EXPECT_EQ(c.size / applyreason::kSlotSize, c.inherited + c.methods.size()) << c.type->tp_name;
    for (const char* name : c.methods) {
      // Looks in the class's own dict, so a method found only on a base class does not count. The
      // type check accepts method descriptors, as C-defined methods have, and refuses a plain
      // Python function.
      PyObject* m = PyDict_GetItemString(c.type->tp_dict, name);
      EXPECT_TRUE(m && Py_IS_TYPE(m, &PyMethodDescr_Type)) << c.type->tp_name << "." << name;
    }
  }
  // Pins the total as a plain number: a slot and its name added together would still satisfy the
  // loop, but not this line.
  EXPECT_EQ(sizeof(applyreason::CallableSupportVTable) / applyreason::kSlotSize, 42u);
}

// The head of CCallableSupport's table is CDestroyable's, entry for entry.
TEST_F(Bound, CallableSupportStartsWithDestroyablesTable) {
  // Both halves of each entry, dispatch and impl, are compared as pointers. Equal pointers mean
  // that the three operations are taken over from the base, not overridden.
  const destroyable::DestroyableVTable& base = *gDestroyable.destroyable.vtable;
  const applyreason::CallableSupportVTable& own = *gImports.callableSupport.vtable;
  EXPECT_EQ(own.destroy.dispatch, base.destroy.dispatch);
  EXPECT_EQ(own.destroy.impl, base.destroy.impl);
  EXPECT_EQ(own.destroyed.dispatch, base.destroyed.dispatch);
  EXPECT_EQ(own.destroyed.impl, base.destroyed.impl);
  EXPECT_EQ(own.get_impl_list.dispatch, base.get_impl_list.dispatch);
  EXPECT_EQ(own.get_impl_list.impl, base.get_impl_list.impl);
  EXPECT_EQ(gImports.callableSupport.type->tp_base, gDestroyable.destroyable.type);

  // Runs the inherited entries on a real instance: destroyed answers 0 before destroy and 1 after
  // it.
  Ref support = Make(gImports.callableSupport.type, {Py_None, Py_None, Py_None});
  ASSERT_TRUE(support) << pyerr::Take();
  auto* s = reinterpret_cast<applyreason::CallableSupportObject*>(support.get());
  EXPECT_EQ(Imports::Call<&applyreason::CallableSupportVTable::destroyed>(s), 0);
  Ref done = Ref::steal(Imports::Call<&applyreason::CallableSupportVTable::destroy>(s));
  ASSERT_TRUE(done) << pyerr::Take();
  EXPECT_EQ(Imports::Call<&applyreason::CallableSupportVTable::destroyed>(s), 1);
  EXPECT_EQ(s->fEngine, Py_None);
  EXPECT_EQ(s->fLocCache, Py_None);
  // Destroy does not turn every field into None: these two caches must still be objects
  // afterwards.
  EXPECT_NE(s->fOverloadGroupCache, Py_None);
  EXPECT_NE(s->fUnpackedDefInfoCache, Py_None);
}

// A match code folded in through the table shows in the layout; an unknown
// one is refused with the record unchanged.
TEST_F(Bound, MatchCodesThroughTheTable) {
  Ref call = Make(gImports.callableMatchData.type, {Py_None});
  ASSERT_TRUE(call) << pyerr::Take();
  // The call record is passed as the second argument and must come back below as the same object,
  // not a copy.
  Ref per = Make(gImports.perOverloadMatchData.type, {Py_None, call.get()});
  ASSERT_TRUE(per) << pyerr::Take();
  auto* p = reinterpret_cast<applyreason::PerOverloadMatchDataObject*>(per.get());
  EXPECT_EQ(p->match_code, applyreason::kUnknownIfMatches);
  EXPECT_EQ(p->find_overload_data, call.get());
  EXPECT_TRUE(PyDict_CheckExact(p->typevar_binding_dict));

  using VT = applyreason::PerOverloadMatchDataVTable;
  // A code to fold in and the record's code expected after it. All steps act on one record, so
  // their order matters. The code only moves from matches to could match to does not match:
  // matches after could match leaves could match, and could match after does not match changes
  // nothing. An unknown code leaves an earlier matches as it is.
  struct Step {
    Py_ssize_t code;
    Py_ssize_t after;
  } steps[] = {{applyreason::kMatches, applyreason::kMatches},
               {applyreason::kUnknownIfMatches, applyreason::kMatches},
               {applyreason::kCouldMatches, applyreason::kCouldMatches},
               {applyreason::kMatches, applyreason::kCouldMatches},
               {applyreason::kDoesNotMatch, applyreason::kDoesNotMatch},
               {applyreason::kCouldMatches, applyreason::kDoesNotMatch}};
  for (const Step& step : steps) {
    Ref r = Ref::steal(Imports::Call<&VT::AddArgMatchCode>(p, step.code, Py_None, Py_None));
    ASSERT_EQ(r.get(), Py_None) << pyerr::Take();
    EXPECT_EQ(p->match_code, step.after) << step.code;
  }
  // The record still holds does not match from the last step, and that is the value it must keep
  // after the refusal.
  Ref bad = Ref::steal(Imports::Call<&VT::AddArgMatchCode>(p, 4, Py_None, Py_None));
  EXPECT_FALSE(bad);
  EXPECT_EQ(pyerr::Take(), "ValueError: Unknown match code value: match_code=4");
  EXPECT_EQ(p->match_code, applyreason::kDoesNotMatch);

  // Read after all the steps, so this also shows that folding codes into the overload's record
  // left the call record's fields at these values.
  auto* c = reinterpret_cast<applyreason::CallableMatchDataObject*>(call.get());
  EXPECT_FALSE(c->invoke_args_unparsable);
  EXPECT_EQ(c->invoke_arg_list, Py_None);
  EXPECT_TRUE(PyDict_CheckExact(c->per_overload_dict));
}

TEST_F(Bound, HintRecordFieldsInTheLayout) {
  // A set and a list, each a separate object, are compared by identity below, so two swapped
  // fields would be noticed.
  Ref resolved = Ref::steal(PySet_New(nullptr));
  Ref names = Ref::steal(PyList_New(0));
  Ref hint = Make(gImports.hintInfo.type, {Py_None, resolved.get(), Py_True, names.get()});
  ASSERT_TRUE(hint) << pyerr::Take();
  auto* h = reinterpret_cast<applyreason::HintInfoObject*>(hint.get());
  EXPECT_EQ(h->term, Py_None);
  EXPECT_EQ(h->resolved, resolved.get());
  // Py_True went in as an object; the layout is read here as a plain truth value.
  EXPECT_TRUE(h->is_slice);
  EXPECT_EQ(h->typevar_names, names.get());
  EXPECT_EQ(h->details_set, Py_None);
  // The instance carries the same table that was imported, so a call through either reaches the
  // same entries.
  EXPECT_EQ(h->vtab, gImports.hintInfo.vtable);

  Ref arg = Make(gImports.singleOverloadArgData, {Py_None, hint.get()});
  ASSERT_TRUE(arg) << pyerr::Take();
  EXPECT_EQ(reinterpret_cast<applyreason::SingleOverloadArgDataObject*>(arg.get())->hint_info, hint.get());

  Ref list = Ref::steal(PyList_New(0));
  Ref group = Make(gImports.overloadGroup, {list.get()});
  ASSERT_TRUE(group) << pyerr::Take();
  // The group holds the very list it was given, so a later change to that list shows in the group
  // too.
  EXPECT_EQ(reinterpret_cast<applyreason::OverloadGroupObject*>(group.get())->overload_list, list.get());
}

// The specialisation and bound-method operations answer through the table.
TEST_F(Bound, MethodRecordsThroughTheTable) {
  Ref ns = Ref::steal(PyDict_New());
  ASSERT_TRUE(ns);
  // The script's import statements need __import__ from the builtins, so the fresh namespace gets
  // them before the run.
  ASSERT_EQ(PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins()), 0);
  // The same dict serves as globals and locals, so the names the script assigns can be read from
  // it afterwards.
  Ref run =
      Ref::steal(PyRun_String("from duderuro import namefacts\n"
                              "from trelbase import location\n"
                              "a = location.CreateFromName('/work/fake/a.py')\n"
                              "single = namefacts.SingleResolvedInfo(b':dm(x)', a, '', None)\n"
                              "instance_scope, module_scope = namefacts.Scope(a, 'C.D:'), namefacts.Scope(a, '')\n",
                              Py_file_input, ns.get(), ns.get()));
  ASSERT_TRUE(run) << pyerr::Take();
  // Returns a borrowed reference that the namespace keeps alive, or null for a name the script did
  // not set. It must not be put into Ref::steal.
  const auto get = [&](const char* name) { return PyDict_GetItemString(ns.get(), name); };
  Ref support = Make(gImports.callableSupport.type, {Py_None, Py_None, Py_None});
  ASSERT_TRUE(support) << pyerr::Take();
  using VT = applyreason::CallableSupportVTable;
  auto* cs = reinterpret_cast<applyreason::CallableSupportObject*>(support.get());
  // Takes over the reference a call returns and gives its repr, hence the quotes and the b prefix
  // in the expected strings. A null result becomes the error's text, so a failed call shows up as
  // a mismatch with its cause.
  const auto text = [](PyObject* r) {
    Ref own = Ref::steal(r);
    Ref repr = own ? Ref::steal(PyObject_Repr(own.get())) : Ref();
    return repr ? std::string(PyUnicode_AsUTF8(repr.get())) : "<error: " + pyerr::Take() + ">";
  };
  Ref ibytes = Ref::steal(PyBytes_FromString(":Uf(x)"));
  Ref leaf = Ref::steal(PyUnicode_FromString("[int]"));
  // The leaf text goes between the name and the parenthesis, and the U becomes m: :Uf(x) with
  // [int] gives :mf[int](x). With None only the letter changes, giving :mf(x).
  EXPECT_EQ(text(Imports::Call<&VT::BuildBoundMethodInfoBytes>(cs, ibytes.get(), leaf.get())), "b':mf[int](x)'");
  EXPECT_EQ(text(Imports::Call<&VT::BuildBoundMethodInfoBytes>(cs, ibytes.get(), Py_None)), "b':mf(x)'");
  Ref specialized = Ref::steal(Imports::Call<&VT::SpecializeDefSingle>(cs, get("single"), leaf.get()));
  ASSERT_TRUE(specialized) << pyerr::Take();
  // Specializing inserts the leaf text but keeps the leading letter: :dm(x) becomes :dm[int](x).
  EXPECT_EQ(text(PyObject_GetAttrString(specialized.get(), "ibytes")), "b':dm[int](x)'");
  Ref same = Ref::steal(Imports::Call<&VT::SpecializeDefSingle>(cs, get("single"), Py_None));
  // With None there is nothing to insert, and the same object comes back instead of an equal copy.
  EXPECT_EQ(same.get(), get("single"));
  // The scope C.D: comes out with a space for the dot and without its closing colon.
  EXPECT_EQ(text(Imports::Call<&VT::GetTypeHintForScope>(cs, get("instance_scope"), get("module_scope"))), "'(:sC D)'");
  // None has no GetDetails, so the call fails inside the operation. The table must hand on both
  // the null result and the Python error.
  EXPECT_EQ(Imports::Call<&VT::MakeBoundMethod>(cs, get("single"), get("module_scope"), Py_None), nullptr);
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'NoneType' object has no attribute 'GetDetails'");
}

}  // namespace
