// deducer as the other inference modules bind it: the public header's binder,
// the layouts against the classes, the slots against the Python methods, and
// the engine operations called through the table on a Python subclass of
// CDeducer, as call resolution or the iterators call them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duderuro/deducer/deducer.h"
#include "tests/support/layouts.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using deducer::Imports;
using kit::Ref;

// A Python subclass of CDeducer that records the arguments of the
// operations it overrides; `result` is what each override gives back.
constexpr const char kFakeEngine[] = R"(
from duderuro import deducer

class Fake(deducer.CDeducer):
    result = None
    def __init__(self):
        super().__init__()
        self.calls = []
    def LookupName(self, *args, **kwargs):
        self.calls.append(('LookupName', args, kwargs))
        return self.result
    def NewContext(self, *args, **kwargs):
        self.calls.append(('NewContext', args, kwargs))
        return 'ctx'
    def ReduceResolved(self, *args, **kwargs):
        self.calls.append(('ReduceResolved', args, kwargs))
        return self.result
    def _PopPrefixesFromWithinTypeHint(self, *args, **kwargs):
        self.calls.append(('_PopPrefixesFromWithinTypeHint', args, kwargs))
        return self.result
    def SingleIterFromLookupResults(self, *args, **kwargs):
        self.calls.append(('SingleIterFromLookupResults', args, kwargs))
        return self.result
    def IsNameBuiltin(self, *args, **kwargs):
        self.calls.append(('IsNameBuiltin', args, kwargs))
        return self.result

class Super(deducer.CDeducer):
    def Resolve(self, fully_scoped, ctx):
        return super().Resolve(fully_scoped, ctx)
)";

// The binder and the namespace are shared by the suite, while engines are made afresh in the tests
// that need one, so recorded calls and results set on one engine do not reach another test.
class Bound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gImports.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
    gNamespace = Ref::steal(PyDict_New());
    ASSERT_TRUE(gNamespace);
    // A class statement looks up __build_class__ through the __builtins__ entry of its globals, so
    // the entry is put in before the script runs. The getter returns a borrowed reference and the
    // dict takes its own.
    PyDict_SetItemString(gNamespace.get(), "__builtins__", PyEval_GetBuiltins());
    Ref done = Ref::steal(PyRun_String(kFakeEngine, Py_file_input, gNamespace.get(), gNamespace.get()));
    ASSERT_TRUE(done) << pyerr::Take();
  }

  // A new instance of the named class of the fake engines.
  static Ref Make(const char* cls) {
    // The class is borrowed from the namespace, so only the new instance is owned. An unknown name
    // or a constructor that raises gives an empty Ref, which is why callers assert on it before
    // use.
    PyObject* type = PyDict_GetItemString(gNamespace.get(), cls);
    return Ref::steal(type ? PyObject_CallNoArgs(type) : nullptr);
  }

  // repr(engine.calls), then the list emptied.
  static std::string TakeCalls(PyObject* engine) {
    Ref calls = Ref::steal(PyObject_GetAttrString(engine, "calls"));
    Ref text = Ref::steal(calls ? PyObject_Repr(calls.get()) : nullptr);
    if (!text) return pyerr::Take();
    std::string s = PyUnicode_AsUTF8(text.get());
    // A null replacement deletes the items in place. The engine keeps the same list object, and
    // the next repr holds just the calls made since. The text was copied out first, so it is not
    // affected.
    PyList_SetSlice(calls.get(), 0, PyList_GET_SIZE(calls.get()), nullptr);
    return s;
  }

  // Sets an instance attribute, which hides the class's None for this engine alone. The ASSERT
  // leaves only this helper, so the test itself goes on after a failure.
  static void SetResult(PyObject* engine, PyObject* value) {
    ASSERT_EQ(PyObject_SetAttrString(engine, "result", value), 0) << pyerr::Take();
  }

  static inline Imports gImports;
  static inline Ref gNamespace;
};

TEST_F(Bound, LayoutsMatchTheClasses) {
  layouts::ExpectSizes({
      {gImports.conditionEvaluator.type, sizeof(deducer::ConditionEvaluatorObject)},
      {gImports.deducer.type, sizeof(deducer::DeducerObject)},
      {gImports.nativeDeducer.type, sizeof(deducer::NativeDeducerObject)},
  });
}

// Every slot after CDestroyable's three is a Python method of its class, in
// table order, except the two internal slots of the engine.
TEST_F(Bound, TablesHoldOneSlotPerOperation) {
  // The 14 operations of the base engine. The native engine's table begins with the same ones,
  // which is why this list is reused below as the head of its list.
  const std::vector<const char*> engine = {"NewContext",
                                           "Resolve",
                                           "GetNestFacts",
                                           "GetLocForNameInImportNamespace",
                                           "_GetInstanceScopeList",
                                           "_SingleResolvedInfo",
                                           "_PopPrefixesFromWithinTypeHint",
                                           "ReduceResolved",
                                           "_TypeHintForResolved",
                                           "_ReplaceTypingConstructs",
                                           "LookupName",
                                           "SingleResolvedIter",
                                           "SingleIterFromLookupResults",
                                           "IsNameBuiltin"};
  // Slots the native engine adds after the inherited ones. _SingleResolvedInfo is in both lists
  // because the native one is a further slot, not a replacement of the first. The null has no
  // Python method but still takes up a slot. The name with the class in front is Python's mangled
  // form of a double-underscore method; attribute lookup from C does no mangling, so it is spelled
  // out.
  const std::vector<const char*> own = {"_GetTypeAliasNestFacts",
                                        "_GetDefLineNestFacts",
                                        "_SingleResolvedInfo",
                                        "ResolveInImportNamespace",
                                        "_UnwrapTermAndPopPrefixes",
                                        "_ResolveImpl",
                                        "_ResolveInitialPart",
                                        "_ResolveGetItem",
                                        "_ResolveIterItem",
                                        "_ResolveGetAttr",
                                        "_ResolveCall",
                                        "_ResolveSingleCallable",
                                        "_ResolvePossibleUnionTypeHint",
                                        "_ResolveKnownTypeVarBinding",
                                        "IsStdlibModule",
                                        "_ResolveUsingLookupName",
                                        "_ResolveImplicitTypeAlias",
                                        "_AddResolvedsForPlainEquiv",
                                        "_AddResolvedsForExpressionEquiv",
                                        "_AddResolvedsForNode",
                                        "_AddResolvedsForOperatorExpressionNode",
                                        "_FindResolvedForOrTypingUnionExpr",
                                        "_FindResolvedForUnaryOperator",
                                        "_FindResolvedsForSlotResult",
                                        "_AddResolvedsForDefInfoBytes",
                                        "_AddResolvedsForClassInfoBytes",
                                        "_AddResolvedsForTypeHint",
                                        "_FindConstructorOfInstance",
                                        "_AddResolvedsForProperty",
                                        "IsSingleResolvedProperty",
                                        "_ResolveInstanceName",
                                        "_LookupMultiPartName",
                                        "_LookupSinglePartName",
                                        "_BuildInstanceScopeList",
                                        "NestFactsIter",
                                        "_IsSingleNameToLookup",
                                        nullptr,  // __LookupInSingleScope, internal
                                        "_CNativeDeducerImpl__LookupResultsFromInstInfoBytes",
                                        "GetIsDef",
                                        "_IsDefinedInBytes",
                                        "_GetClassNameOfClassOrInstance",
                                        "_ExpandBaseStrInResolved",
                                        "ResolveHint",
                                        "_ResolveHintImpl",
                                        "_GetDetailsForSubscriptableHintTerm",
                                        "_ConvertNonHintResolvedToHintResult",
                                        "_ResolveHintTypeVar",
                                        "GetDefsInvokedWhenCalled"};
  // The evaluator's table holds none of the engine's slots: the three base slots and these four
  // make 7.
  const std::vector<const char*> evaluator = {"_destroy_impl", "EvaluateSimpleCondition",
                                              "_EvaluateSimpleConditionImpl", "_EvalHasattr"};
  // One signature stands for every slot, since the divisions below work only if all slots are of
  // one size.
  constexpr std::size_t kSlot = sizeof(kit::Virtual<PyObject*(deducer::DeducerObject*)>);
  constexpr std::size_t kBase = sizeof(destroyable::DestroyableVTable) / kSlot;
  struct Case {
    PyTypeObject* type;
    std::size_t slots;
    std::vector<const char*> methods;
  } cases[] = {
      {gImports.deducer.type, sizeof(deducer::DeducerVTable) / kSlot, engine},
      {gImports.nativeDeducer.type, sizeof(deducer::NativeDeducerVTable) / kSlot,
       [&] {
         // Inherited names go first, as in the table, which gives 3 + 14 + 48 = 65 slots.
         std::vector<const char*> all = engine;
         all.insert(all.end(), own.begin(), own.end());
         return all;
       }()},
      {gImports.conditionEvaluator.type, sizeof(deducer::ConditionEvaluatorVTable) / kSlot, evaluator},
  };
  // Pins the list by itself, with the null counted. If a slot and its name were removed together,
  // the comparison in the loop would still hold; this line makes such a change deliberate.
  EXPECT_EQ(own.size(), 48u);
  for (const Case& c : cases) {
    EXPECT_EQ(c.slots, kBase + c.methods.size()) << c.type->tp_name;
    for (const char* name : c.methods) {
      if (!name) continue;
      // Lookup on the type also finds inherited methods, so it shows that a name exists but not
      // which class defines it. The signature check after the loop settles that for the name that
      // occurs twice.
      Ref m = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(c.type), name));
      EXPECT_TRUE(m) << c.type->tp_name << "." << name;
      PyErr_Clear();
    }
  }
  // The engine's _SingleResolvedInfo is its own, with keep_logical_index.
  Ref sig = Ref::steal(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(gImports.nativeDeducer.type), "_SingleResolvedInfo"));
  ASSERT_TRUE(sig);
  Ref text = Ref::steal(PyObject_GetAttrString(sig.get(), "__text_signature__"));
  // A builtin method without a signature gives None here, and PyUnicode_AsUTF8 would give null for
  // it, so the type is checked before the text is read.
  ASSERT_TRUE(text && PyUnicode_Check(text.get())) << pyerr::Take();
  EXPECT_NE(std::string(PyUnicode_AsUTF8(text.get())).find("keep_logical_index=True"), std::string::npos);
}

// An override receives every argument positionally, the omitted ones at
// their defaults.
TEST_F(Bound, OverridesGetEveryArgument) {
  Ref engine = Make("Fake");
  ASSERT_TRUE(engine) << pyerr::Take();
  PyObject* e = engine.get();
  Ref term = Ref::steal(PyUnicode_FromString("x"));
  Ref list = Ref::steal(PyList_New(0));
  // None is accepted by the list slot and the iterator slot, so the calls get through and the
  // arguments alone are tested. The NewContext override ignores this value and returns 'ctx'.
  SetResult(e, Py_None);

  struct Case {
    const char* what;
    std::function<PyObject*()> call;
    std::string calls;
  } cases[] = {
      {"LookupName, no options", [&] { return Imports::LookupName(e, term.get()); },
       "[('LookupName', ('x', None, False, True, False), {})]"},
      {"LookupName, two given",
       [&] {
         // The leading 2 says how many options are given; the rest fall back to their defaults
         // whatever the struct holds. So Ellipsis and true are passed on, the false after them
         // arrives as True, and the last true arrives as False.
         const deducer::LookupArgs opt{2, {Py_Ellipsis, true, false, true}};
         return Imports::LookupName(e, term.get(), &opt);
       },
       "[('LookupName', ('x', Ellipsis, True, True, False), {})]"},
      {"NewContext, no options", [&] { return Imports::NewContext(e); }, "[('NewContext', (-1.0, False, ()), {})]"},
      {"NewContext, end time",
       [&] {
         // Only 2.5 counts as given. The true and the null behind it are not passed on: the
         // override sees False and an empty tuple.
         const deducer::NewContextArgs opt{1, {2.5, true, nullptr}};
         return Imports::NewContext(e, &opt);
       },
       "[('NewContext', (2.5, False, ()), {})]"},
      {"SingleIterFromLookupResults", [&] { return Imports::SingleIterFromLookupResults(e, list.get()); },
       "[('SingleIterFromLookupResults', ([], None, None, True), {})]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref r = Ref::steal(c.call());
    ASSERT_TRUE(r) << pyerr::Take();
    // Taking the calls also empties the list, so each case is compared with its own single call.
    EXPECT_EQ(TakeCalls(e), c.calls);
  }
}

// An override's result is checked as the slot's result type.
TEST_F(Bound, OverrideResultsAreChecked) {
  Ref engine = Make("Fake");
  ASSERT_TRUE(engine) << pyerr::Take();
  PyObject* e = engine.get();
  Ref term = Ref::steal(PyUnicode_FromString("x"));
  Ref empty_set = Ref::steal(PySet_New(nullptr));
  Ref tuple = Ref::steal(PyTuple_New(0));
  Ref list = Ref::steal(Py_BuildValue("[i]", 1));
  Ref frozen = Ref::steal(PyFrozenSet_New(nullptr));

  // None passes the list and record slots although it is neither. A frozenset fails the set slot
  // because the check goes by type and frozenset does not derive from set.
  struct Case {
    const char* what;
    PyObject* result;
    std::function<PyObject*()> call;
    std::string error;  // empty: the result comes back unchanged
  } cases[] = {
      {"list slot, tuple", tuple.get(), [&] { return Imports::LookupName(e, term.get()); },
       "TypeError: Expected list, got tuple"},
      {"list slot, None", Py_None, [&] { return Imports::LookupName(e, term.get()); }, ""},
      {"list slot, list", list.get(), [&] { return Imports::LookupName(e, term.get()); }, ""},
      {"set slot, frozenset", frozen.get(), [&] { return Imports::ReduceResolved(e, empty_set.get()); },
       "TypeError: Expected set, got frozenset"},
      {"set slot, set", empty_set.get(), [&] { return Imports::ReduceResolved(e, empty_set.get()); }, ""},
      {"record slot, str", term.get(), [&] { return Imports::PopPrefixesFromWithinTypeHint(e, term.get(), Py_None); },
       "TypeError: Cannot convert str to duderuro.namefacts.CSingleResolvedInfo"},
      {"record slot, None", Py_None, [&] { return Imports::PopPrefixesFromWithinTypeHint(e, term.get(), Py_None); },
       ""},
      {"iterator slot, list", list.get(), [&] { return Imports::SingleIterFromLookupResults(e, list.get()); },
       "TypeError: Cannot convert list to duderuro.reasonloops.CSingleResolvedIter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetResult(e, c.result);
    Ref r = Ref::steal(c.call());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << pyerr::Take();
      // Identity, not equality: the checked object is handed through without a copy.
      EXPECT_EQ(r.get(), c.result);
    } else {
      // A refused result comes back as null with the TypeError pending, just as if the override
      // had raised, so callers need a single error check.
      EXPECT_FALSE(r);
      EXPECT_EQ(pyerr::Take(), c.error);
    }
  }
}

// A bool slot takes the truth of the override's result.
TEST_F(Bound, TruthOfABoolSlot) {
  Ref engine = Make("Fake");
  ASSERT_TRUE(engine) << pyerr::Take();
  Ref term = Ref::steal(PyUnicode_FromString("x"));
  // The override's own -1 is true as a Python object and so reads 1. A -1 out of the call itself
  // is kept for errors, so the two cannot be mixed up. [0] is true for having an element, whatever
  // that element is.
  struct Case {
    const char* result;
    int expected;
  } cases[] = {{"[0]", 1}, {"[]", 0}, {"-1", 1}, {"None", 0}, {"'x'", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Ref value = Ref::steal(PyRun_String(c.result, Py_eval_input, gNamespace.get(), gNamespace.get()));
    ASSERT_TRUE(value) << pyerr::Take();
    SetResult(engine.get(), value.get());
    EXPECT_EQ(Imports::IsNameBuiltin(engine.get(), term.get(), Py_None), c.expected) << pyerr::Take();
  }
}

// Without an override, and from an override calling the base's method, an
// operation raises NotImplementedError with an empty text.
TEST_F(Bound, NotOverriddenRaisesNotImplemented) {
  // The engines cover three routes to the base operation: no subclass at all, a subclass that does
  // not override Resolve, and an override that calls the base's method. The last must run the
  // base's implementation and not dispatch back to the override, which would recurse without end.
  Ref plain = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gImports.deducer.type)));
  Ref fake = Make("Fake");
  Ref super = Make("Super");
  ASSERT_TRUE(plain && fake && super) << pyerr::Take();
  // None passes the face's class check, so Super's call of the base reaches it.
  Ref term = Ref::borrow(Py_None);
  for (PyObject* e : {plain.get(), fake.get(), super.get()}) {
    SCOPED_TRACE(Py_TYPE(e)->tp_name);
    Ref r = Ref::steal(Imports::Resolve(e, term.get()));
    EXPECT_FALSE(r);
    // Matching the whole text also checks that the message is empty, since a message would follow
    // the type's name after a colon.
    EXPECT_EQ(pyerr::Take(), "NotImplementedError");
  }
  // A slot with an int result has no null to signal failure, so it gives -1 with the exception
  // pending.
  EXPECT_EQ(Imports::IsNameBuiltin(plain.get(), term.get(), Py_None), -1);
  EXPECT_EQ(pyerr::Take(), "NotImplementedError");
}

}  // namespace
