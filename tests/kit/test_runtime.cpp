// The kit's runtime idioms (kit/runtime.hpp) and the parameter lists of
// operation rows (kit/op.hpp), against a running interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "tests/support/pyerr.hpp"

namespace {

using kit::Ref;

// Evaluates one expression in a fresh namespace, so no name or change carries over from one call
// to the next. An expression that raises gives an empty Ref and leaves the Python error set; the
// caller has to take that error or clear it before making further calls.
Ref Eval(const char* expr) {
  Ref globals = Ref::steal(PyDict_New());
  // The new dict starts empty; with the builtins put in by hand, the expressions can use names
  // such as iter, len and type.
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  return Ref::steal(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
}

// The exception a Python expression raises, as "Type: text".
std::string Raised(const char* expr) {
  // The Ref is true when the expression gave a value, even a falsy one such as 0 or None, because
  // it tests the pointer and not the Python value.
  if (Eval(expr)) return "no error";
  return pyerr::Take();
}

// Folds a bool result and the pending error into one string, so a single EXPECT_EQ checks both. It
// is called right after the kit call under test, while that call's error is still the one set.
std::string Taken(bool ok) { return ok ? "ok" : pyerr::Take(); }

// Compares each kit helper with the error the running interpreter raises for the same fault. The
// expected wording is computed rather than written down, so it follows the interpreter the test
// runs on.
TEST(RuntimeTexts, AreTheInterpretersOwn) {
  // Throughout the tests, steal wraps calls that return a new reference and borrow wraps pointers
  // owned elsewhere, such as Py_None. Mixing them up would unbalance the reference count.
  Ref none = Ref::borrow(Py_None);
  Ref num = Ref::steal(PyLong_FromLong(3));
  struct Row {
    // Wrapped in a lambda so that the error is set when the row is run. Building the table must
    // raise nothing, since a later row's error would replace an earlier one.
    std::function<bool()> raise;
    const char* python;  // what the runtime raises for the same fault
  } rows[] = {
      {[&] { return kit::NotIterable(none.get()); }, "iter(None)"},
      {[&] { return kit::NotIterable(num.get()); }, "iter(3)"},
      {[&] { return kit::NotAContainer(none.get()); }, "1 in None"},
      {[&] { return kit::NoLen(none.get()); }, "len(None)"},
      {[&] { return kit::NotSubscriptable(none.get()); }, "(lambda x: x[0])(None)"},
      {[&] { return kit::IndexOutOfRange("tuple"); }, "()[0]"},
      {[&] { return kit::IndexOutOfRange("list"); }, "[][0]"},
      {[&] { return kit::IndexOutOfRange("string"); }, "''[0]"},
      {[&] { return kit::NoneHasNo("fText"); }, "None.fText"},
      {[&] { return kit::NoAttribute(num.get(), "fText"); }, "(3).fText"},
  };
  for (const Row& r : rows) {
    // The helpers set an error and return false, so a caller can write the fault and its failing
    // return as one statement.
    EXPECT_FALSE(r.raise());
    // Our text has to be taken before Raised runs: the interpreter must not start evaluating an
    // expression with an error already pending.
    const std::string ours = pyerr::Take();
    EXPECT_EQ(ours, Raised(r.python)) << r.python;
  }
  // Called without a container name, the helper gives a text with no subject. None of the
  // expressions above produces it, so this one is compared with a literal.
  EXPECT_FALSE(kit::IndexOutOfRange());
  EXPECT_EQ(pyerr::Take(), "IndexError: index out of range");
}

// The third argument of ExpectType goes into the message alone and takes no part in the check: an
// int passes for PyLong_Type although the description says CNestFactsKey.
TEST(RuntimeTexts, ExpectTypeNamesTheDescription) {
  Ref num = Ref::steal(PyLong_FromLong(3));
  // True is an instance of bool, which derives from int, so it stands for the subclass case below.
  Ref flag = Ref::borrow(Py_True);
  EXPECT_EQ(Taken(kit::ExpectType(num.get(), &PyLong_Type, "CNestFactsKey")), "ok");
  EXPECT_EQ(Taken(kit::ExpectType(flag.get(), &PyLong_Type, "CNestFactsKey")), "ok");  // a subclass passes
  EXPECT_EQ(Taken(kit::ExpectType(num.get(), &PyUnicode_Type, "CNestFactsKey")),
            "TypeError: Expected CNestFactsKey, got int");
  // None gets no special treatment here: it is reported by its type name, like any other object of
  // the wrong type.
  EXPECT_EQ(Taken(kit::ExpectType(Py_None, &PyUnicode_Type, "CScope")), "TypeError: Expected CScope, got NoneType");
  EXPECT_EQ(Taken(kit::UnexpectedType(num.get(), "str or bytes")), "TypeError: Expected str or bytes, got int");
  EXPECT_EQ(Taken(kit::UnexpectedType(Py_None, "set")), "TypeError: Expected set, got NoneType");
  EXPECT_EQ(Taken(kit::UnexpectedArgType(num.get(), "loc_cache", "CSiteMemo")),
            "TypeError: Argument 'loc_cache' has incorrect type (expected CSiteMemo, got int)");
  EXPECT_EQ(Taken(kit::NotOneChar(num.get())),
            "TypeError: only single character unicode strings can be converted to Py_UCS4, got int");
}

// A record of a class: a subclass passes, None has no member, another class
// cannot be converted.
TEST(RuntimeTexts, AsRecordOfAClass) {
  Ref num = Ref::steal(PyLong_FromLong(3));
  // AsRecord answers with a pointer, null on failure; the lambda turns that into "ok" or the error
  // text. PyObject serves as the record type, so no layout beyond the common object header is
  // assumed.
  auto as_int = [](PyObject* o) { return Taken(kit::AsRecord<PyObject>(o, &PyLong_Type, "bit_length") != nullptr); };
  EXPECT_EQ(as_int(num.get()), "ok");
  EXPECT_EQ(as_int(Py_True), "ok");
  // For None the error names the member passed as third argument, as if the attribute had been
  // read from None. The str below gets a conversion error instead, which doesn't mention the
  // member.
  EXPECT_EQ(as_int(Py_None), "AttributeError: 'NoneType' object has no attribute 'bit_length'");
  Ref text = Ref::steal(PyUnicode_FromString("x"));
  EXPECT_EQ(as_int(text.get()), "TypeError: Cannot convert str to int");
}

// Runs the same faults through both wordings. They differ for too few items and for a value that
// is not iterable, and agree for too many items. Iterators are accepted as well as tuples.
TEST(Unpacking, BothWordingsAndEveryCount) {
  struct Row {
    const char* value;
    kit::Unpacking wording;
    std::string want;
  } rows[] = {
      {"(1, 2)", kit::Unpacking::Runtime, "ok"},
      {"iter([1, 2])", kit::Unpacking::Compiled, "ok"},
      {"(1,)", kit::Unpacking::Runtime, "ValueError: not enough values to unpack (expected 2, got 1)"},
      {"(1,)", kit::Unpacking::Compiled, "ValueError: need more than 1 value to unpack"},
      {"()", kit::Unpacking::Compiled, "ValueError: need more than 0 values to unpack"},
      {"(1, 2, 3)", kit::Unpacking::Runtime, "ValueError: too many values to unpack (expected 2)"},
      {"(1, 2, 3)", kit::Unpacking::Compiled, "ValueError: too many values to unpack (expected 2)"},
      {"None", kit::Unpacking::Runtime, "TypeError: cannot unpack non-iterable NoneType object"},
      {"None", kit::Unpacking::Compiled, "TypeError: 'NoneType' object is not iterable"},
  };
  for (const Row& r : rows) {
    Ref value = Eval(r.value);
    ASSERT_TRUE(value) << r.value;
    // The array's length is the count Unpack expects, here 2. It is declared inside the loop so
    // that no row sees the items of the row before.
    Ref out[2];
    EXPECT_EQ(Taken(kit::Unpack(value.get(), out, r.wording)), r.want) << r.value;
    if (r.want == "ok") {
      // Checks both items and their order in one number: 1 * 10 + 2 = 12, while swapped items
      // would give 21.
      EXPECT_EQ(PyLong_AsLong(out[0].get()) * 10 + PyLong_AsLong(out[1].get()), 12);
    }
  }
  // The runtime's own wording for the same faults.
  EXPECT_EQ(Raised("[a for a, b in [(1,)]]"), "ValueError: not enough values to unpack (expected 2, got 1)");
  EXPECT_EQ(Raised("[a for a, b in [None]]"), "TypeError: cannot unpack non-iterable NoneType object");
}

TEST(Unpacking, TupleItemsAreBorrowedAndChecked) {
  Ref pair = Eval("('a', 'b')");
  Ref list = Eval("['a', 'b']");
  Ref three = Eval("(1, 2, 3)");
  // Plain pointers, not Refs: UnpackTuple hands out the tuple's own items without a reference for
  // the caller. They stay valid as long as the tuple keeps them, so pair must outlive their use.
  PyObject* out[2] = {};
  EXPECT_EQ(Taken(kit::UnpackTuple(pair.get(), out)), "ok");
  EXPECT_EQ(out[1], PyTuple_GET_ITEM(pair.get(), 1));
  // A list is refused although it has the right two items, unlike in Unpack, which walks any
  // iterable. The type is checked first because the items are read straight from the tuple.
  EXPECT_EQ(Taken(kit::UnpackTuple(list.get(), out)), "TypeError: Expected tuple, got list");
  EXPECT_EQ(Taken(kit::UnpackTuple(three.get(), out)), "ValueError: too many values to unpack (expected 2)");
}

// The same two operations with separate variables in place of an array. The expected count is now
// the number of variables passed.
TEST(Unpacking, IntoNamedVariables) {
  Ref pair = Eval("('a', 'b')");
  Ref three = Eval("(1, 2, 3)");
  PyObject *a = nullptr, *b = nullptr;
  EXPECT_EQ(Taken(kit::UnpackTuple(pair.get(), a, b)), "ok");
  EXPECT_EQ(a, PyTuple_GET_ITEM(pair.get(), 0));
  EXPECT_EQ(b, PyTuple_GET_ITEM(pair.get(), 1));
  EXPECT_EQ(Taken(kit::UnpackTuple(three.get(), a, b)), "ValueError: too many values to unpack (expected 2)");
  PyObject* c = nullptr;
  // The tuple that was too long for a and b fits once a third variable is given.
  EXPECT_EQ(Taken(kit::UnpackTuple(three.get(), a, b, c)), "ok");
  EXPECT_EQ(PyLong_AsLong(c), 3);

  Ref gen = Eval("iter(['x', 'y'])");
  Ref x, y;
  EXPECT_EQ(Taken(kit::Unpack(gen.get(), kit::Unpacking::Runtime, x, y)), "ok");
  // The comparison gives -1, 0 or 1, so the weighted sum is 0 only when both are 0. A plain sum
  // would let -1 and 1 cancel out; here they give -10 + 1 = -9.
  EXPECT_EQ(PyUnicode_CompareWithASCIIString(x.get(), "x") * 10 + PyUnicode_CompareWithASCIIString(y.get(), "y"), 0);
  Ref one = Eval("[1]");
  Ref p, q;
  EXPECT_EQ(Taken(kit::Unpack(one.get(), kit::Unpacking::Runtime, p, q)),
            "ValueError: not enough values to unpack (expected 2, got 1)");
  // The list did yield one item before it ran out, yet neither variable holds it afterwards: on
  // this failure the targets stay empty.
  EXPECT_FALSE(p || q);
  EXPECT_EQ(Taken(kit::Unpack(Py_None, kit::Unpacking::Runtime, p, q)),
            "TypeError: cannot unpack non-iterable NoneType object");
}

// UnpackAs unpacks and converts in one call, each item to the C++ type of its variable. A failure
// can therefore come from the count, from the value not being iterable, or from converting an
// item, as with 'b' for an integer.
TEST(Unpacking, IntoConvertedValues) {
  struct Row {
    const char* value;
    std::string want;
  } rows[] = {
      {"(3, 4)", "ok"},
      {"iter([3, 4])", "ok"},
      {"(1,)", "ValueError: need more than 1 value to unpack"},
      {"(1, 2, 3)", "ValueError: too many values to unpack (expected 2)"},
      {"(1, 'b')", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"None", "TypeError: 'NoneType' object is not iterable"},
  };
  for (const Row& r : rows) {
    Ref value = Eval(r.value);
    ASSERT_TRUE(value) << r.value;
    // Starting at -1 makes an untouched variable visible: if nothing were written, the sum below
    // would be -11 instead of 34.
    Py_ssize_t row = -1, col = -1;
    EXPECT_EQ(Taken(kit::UnpackAs(value.get(), kit::Unpacking::Compiled, row, col)), r.want) << r.value;
    if (r.want == "ok") {
      EXPECT_EQ(row * 10 + col, 34) << r.value;
    }
  }
}

// An initializer with keyword-only parameters: what it was given, as text.
std::string gInitSeen;

// The target function behind the initializer under test. It receives a as a plain object, while
// the optional parameters come as kit::Opt, whose given flag tells an omitted argument from a
// passed one. By this point c is already a C long.
int KeywordOnlyInit(PyObject*, PyObject* a, kit::Opt<PyObject*> b, kit::Opt<long> c) {
  // Writes the three arguments in order, with "-" for an omitted one: (1, 2) with c=3 gives "1 2
  // 3", and (1,) alone gives "1 - -".
  gInitSeen = std::to_string(PyLong_AsLong(a)) + " " + (b.given ? std::to_string(PyLong_AsLong(b.value)) : "-") + " " +
              (c.given ? std::to_string(c.value) : "-");
  // Zero is success and -1 failure, as in the interpreter's tp_init slot.
  return 0;
}

TEST(Definitions, InitWithKeywordOnlyParameters) {
  // The strings spell the parameters as Python would: "=..." marks one that may be left out, and
  // "*" makes those after it keyword-only. So a and b may be positional and c may not, which is
  // why three positional arguments are one too many.
  auto init = kit::Def<"CThing", KeywordOnlyInit, "a", "b=...", "*", "c=...">::Init();
  struct Row {
    const char* args;
    const char* kwds;
    std::string want;
  } rows[] = {
      {"(1,)", "{}", "1 - -"},
      {"(1, 2)", "{'c': 3}", "1 2 3"},
      {"()", "{'c': 3, 'a': 1}", "1 - 3"},
      {"(1, 2, 3)", "{}", "TypeError: CThing() takes at most 2 positional arguments (3 given)"},
      {"()", "{}", "TypeError: CThing() takes at least 1 positional argument (0 given)"},
      {"(1,)", "{'d': 4}", "TypeError: CThing() got an unexpected keyword argument 'd'"},
      {"(1,)", "{'a': 4}", "TypeError: CThing() got multiple values for keyword argument 'a'"},
      {"(1,)", "{'c': 'x'}", "TypeError: 'str' object cannot be interpreted as an integer"},
  };
  // An initializer needs some self, but KeywordOnlyInit ignores it, so any live object will do.
  Ref self = Ref::steal(PyLong_FromLong(0));
  for (const Row& r : rows) {
    Ref args = Eval(r.args);
    Ref kwds = Eval(r.kwds);
    // An empty tuple or dict still passes, since the Refs are tested for holding an object and not
    // for its length.
    ASSERT_TRUE(args && kwds) << r.args;
    // Reset for each row, so that an initializer which reported success without calling the
    // function would show "not called" instead of the previous row's text.
    gInitSeen = "not called";
    // Empty keywords are passed as null, because the interpreter may hand tp_init a null kwds when
    // a call has none. Rows with "{}" therefore cover the null case.
    const bool ok = init(self.get(), args.get(), PyDict_GET_SIZE(kwds.get()) ? kwds.get() : nullptr) == 0;
    EXPECT_EQ(ok ? gInitSeen : pyerr::Take(), r.want) << r.args << r.kwds;
  }
}

TEST(Iteration, VisitsEveryItemAndStopsOnFailure) {
  // A list, a tuple, an iterator and a range, which a walk may have to reach in different ways.
  // Each holds 1, 2 and 3, so the sum is 6.
  for (const char* expr : {"[1, 2, 3]", "(1, 2, 3)", "iter([1, 2, 3])", "range(1, 4)"}) {
    Ref seq = Eval(expr);
    long sum = 0;
    EXPECT_TRUE(kit::ForEach(seq.get(), [&](PyObject* item) {
      sum += PyLong_AsLong(item);
      // The callback's result steers the walk: true goes on to the next item, false ends it as a
      // failure.
      return true;
    }));
    EXPECT_EQ(sum, 6) << expr;
  }
  // A frozenset (walked in place) and a subclass (walked by its iterator) give
  // the items in the order `for` gives them.
  for (const char* expr :
       {"frozenset(['a', 'b', 'c', 7, (1, 2)])", "type('F', (frozenset,), {})(['a', 'b', 7])", "{'a', 'b', 'c'}"}) {
    Ref items = Eval(expr);
    // Records the order of the visit. PyList_Append takes its own reference, so the items stay
    // alive in the list after the callback returns.
    Ref walked = Ref::steal(PyList_New(0));
    EXPECT_TRUE(kit::ForEach(items.get(), [&](PyObject* item) { return PyList_Append(walked.get(), item) == 0; }));
    // The order of a set can't be written down in advance, as string hashes may vary from run to
    // run. The expected list is therefore made from the same object through its ordinary iterator.
    Ref expected = Ref::steal(PySequence_List(items.get()));
    // The comparison gives 1, 0 or -1 with an error, so testing for exactly 1 also catches a
    // failed comparison.
    EXPECT_EQ(PyObject_RichCompareBool(walked.get(), expected.get(), Py_EQ), 1) << expr;
  }
  for (const char* expr : {"[1, 2, 3]", "frozenset([1, 2, 3])"}) {
    Ref seq = Eval(expr);
    int seen = 0;
    // The callback sets its own error and returns false. ForEach has to stop at once, so one of
    // the three items is seen, and return false with that KeyError still in place.
    EXPECT_FALSE(kit::ForEach(seq.get(), [&](PyObject*) {
      ++seen;
      PyErr_SetString(PyExc_KeyError, "stop");
      return false;
    }));
    EXPECT_EQ(seen, 1) << expr;
    EXPECT_EQ(pyerr::Take(), "KeyError: 'stop'") << expr;
  }
  EXPECT_EQ(Taken(kit::ForEach(Py_None, [](PyObject*) { return true; })),
            "TypeError: 'NoneType' object is not iterable");
  // The generator yields 1 // 1 and then raises on 1 // 0. This error comes from fetching the next
  // item and not from the callback, so the end of the iteration has to be told apart from a
  // failure in it.
  Ref failing = Eval("(1 // x for x in (1, 0))");
  EXPECT_EQ(Taken(kit::ForEach(failing.get(), [](PyObject*) { return true; })),
            "ZeroDivisionError: integer division or modulo by zero");
}

// ForEachMember: a set that grows under the walk gives the system's text, a
// failure of the callback passes unchanged, other objects walk as ForEach.
TEST(Iteration, ForEachMemberOfAChangedSet) {
  for (const char* expr : {"{1, 2, 3}", "type('S', (set,), {})([1, 2, 3])"}) {
    Ref items = Eval(expr);
    // The added numbers start above the members 1, 2 and 3, because adding a number already
    // present would leave the size unchanged and nothing would be detected.
    long next = 10;
    EXPECT_EQ(Taken(kit::ForEachMember(items.get(),
                                       [&](PyObject*) {
                                         Ref more = Ref::steal(PyLong_FromLong(next++));
                                         // The callback succeeds here. The first addition takes
                                         // the set from 3 members to 4, and the RuntimeError comes
                                         // from the walk noticing the new size.
                                         return PySet_Add(items.get(), more.get()) == 0;
                                       })),
              "RuntimeError: set changed size during iteration")
        << expr;
  }
  Ref items = Eval("{1, 2}");
  EXPECT_EQ(Taken(kit::ForEachMember(items.get(),
                                     [](PyObject*) {
                                       // Chosen to look much like the walk's own error: the same
                                       // type and a text that also begins with "Set changed". It
                                       // must still come through word for word.
                                       PyErr_SetString(PyExc_RuntimeError, "Set changed by the callback");
                                       return false;
                                     })),
            "RuntimeError: Set changed by the callback");
  Ref seq = Eval("[1, 2, 3]");
  long sum = 0;
  EXPECT_TRUE(kit::ForEachMember(seq.get(), [&](PyObject* item) {
    sum += PyLong_AsLong(item);
    return true;
  }));
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(Taken(kit::ForEachMember(Py_None, [](PyObject*) { return true; })),
            "TypeError: 'NoneType' object is not iterable");
}

// AllItems answers for exact tuples, sets and frozensets only, and stops at
// the first item the predicate refuses.
TEST(Iteration, AllItemsOfTuplesAndSets) {
  // An exact type check runs no Python code and cannot raise, so any error seen below would come
  // from AllItems itself.
  const auto is_text = [](PyObject* item) { return PyUnicode_CheckExact(item) != 0; };
  // Empty containers answer true, as no item is refused. False has two meanings: an item was
  // refused, or the object is of a kind not looked into, like the list whose items are both str.
  const struct {
    const char* expr;
    bool all;
  } cases[] = {
      {"('a', 'b')", true},
      {"{'a', 'b'}", true},
      {"frozenset(['a', 'b'])", true},
      {"()", true},
      {"set()", true},
      {"('a', 1)", false},
      {"{'a', 1}", false},
      {"frozenset(['a', b'b'])", false},
      {"['a', 'b']", false},
      {"type('S', (set,), {})(['a'])", false},
      {"type('T', (tuple,), {})(['a'])", false},
      {"iter(('a',))", false},
  };
  for (const auto& c : cases) {
    Ref obj = Eval(c.expr);
    EXPECT_EQ(kit::AllItems(obj.get(), is_text), c.all) << c.expr;
    // An object of another kind is an answer of false and not a fault, so no error may be left
    // behind for the caller.
    EXPECT_FALSE(PyErr_Occurred()) << c.expr;
  }
  Ref items = Eval("(1, 'a', 2)");
  int seen = 0;
  // Here the predicate accepts ints: 1 passes, 'a' is refused and the final 2 is not reached, so
  // the predicate runs twice.
  EXPECT_FALSE(kit::AllItems(items.get(), [&](PyObject* item) {
    ++seen;
    return PyLong_CheckExact(item) != 0;
  }));
  EXPECT_EQ(seen, 2);
}

// Tracking twice is a fatal error of the runtime: both calls may repeat, and
// an untracked cycle is collected once it is back in the lists.
TEST(Collector, TrackAndUntrackMayRepeat) {
  // Builds a list that contains itself, so that once the outside reference is gone only the cyclic
  // collector can free it.
  Ref cycle = Eval("[]");
  PyList_Append(cycle.get(), cycle.get());
  // A list can't be weakly referenced, but an instance of a plain class can. Held by the list
  // alone, this object dies together with it and so reports when the cycle is freed.
  Ref watch = Eval("type('W', (), {})()");
  PyList_Append(cycle.get(), watch.get());
  Ref ref = Ref::steal(PyWeakref_NewRef(watch.get(), nullptr));
  // Gives up the test's own reference; otherwise the object would outlive the list and the weak
  // reference would tell nothing.
  watch = nullptr;
  kit::Untrack(cycle.get());
  kit::Untrack(cycle.get());
  EXPECT_FALSE(PyObject_GC_IsTracked(cycle.get()));
  // The plain pointer is kept because the Ref is about to be dropped, and the list must still be
  // reachable to be tracked again. It stays valid through the list's reference to itself.
  PyObject* raw = cycle.get();
  cycle = nullptr;  // only the list's own reference to itself is left
  PyGC_Collect();
  EXPECT_NE(PyWeakref_GetObject(ref.get()), Py_None) << "an untracked cycle is not the collector's to free";
  // Puts the cycle back under the collector's care. Without this step the list would leak, as
  // nothing else refers to it any more.
  kit::Track(raw);
  kit::Track(raw);
  EXPECT_TRUE(PyObject_GC_IsTracked(raw));
  // This collection frees the list, so raw must not be used below this point.
  PyGC_Collect();
  EXPECT_EQ(PyWeakref_GetObject(ref.get()), Py_None);
}

// FinishAfter runs the clean-up once whatever the step's outcome, and succeeds only if both
// succeed. When both fail, the error of the step is the one that is left: in the last row the
// KeyError of the clean-up gives way to the ValueError.
TEST(CleanUp, RunsAfterEveryOutcomeAndKeepsTheStepsError) {
  struct Row {
    bool step_ok;
    bool finish_ok;
    bool result;
    const char* error;  // what is left set afterwards
  } rows[] = {
      {true, true, true, "no error"},
      {true, false, false, "KeyError: 'finish'"},
      {false, true, false, "ValueError: step"},
      {false, false, false, "ValueError: step"},
  };
  for (const Row& row : rows) {
    // Sets the scene a failed step leaves: false as its result, with its error still pending when
    // FinishAfter is called.
    if (!row.step_ok) PyErr_SetString(PyExc_ValueError, "step");
    int runs = 0;
    // Starts as true, so the check below also fails if the clean-up did not run at all.
    bool error_seen_by_finish = true;
    const bool result = kit::FinishAfter(row.step_ok, [&] {
      ++runs;
      // The step's error has to be set aside before the clean-up and put back afterwards. Python
      // calls made with an error pending could lose it or mistake it for their own.
      error_seen_by_finish = PyErr_Occurred() != nullptr;
      // The text of a KeyError is the repr of its key, which is why the table expects quotes
      // around finish but none around step.
      if (!row.finish_ok) PyErr_SetString(PyExc_KeyError, "finish");
      return row.finish_ok;
    });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(error_seen_by_finish) << "the clean-up runs with no error set";
    EXPECT_EQ(result, row.result);
    // The error is taken only when one is set, so the rows that end without one can compare with a
    // plain text.
    EXPECT_EQ(PyErr_Occurred() ? pyerr::Take() : std::string("no error"), row.error);
  }
}

TEST(ByName, AttributesAndMethods) {
  // Both x and add live on the class. The SetAttr below stores x on the instance, and that value
  // then hides the one of the class.
  Ref obj = Eval("type('T', (), {'x': 1, 'add': lambda self, a, b: a + b})()");
  ASSERT_TRUE(obj);
  EXPECT_EQ(PyLong_AsLong(kit::Attr<"x">(obj.get()).get()), 1);
  Ref two = Ref::steal(PyLong_FromLong(2));
  EXPECT_TRUE(kit::SetAttr<"x">(obj.get(), two.get()));
  EXPECT_EQ(PyLong_AsLong(kit::Attr<"x">(obj.get()).get()), 2);
  Ref five = Ref::steal(PyLong_FromLong(5));
  EXPECT_EQ(PyLong_AsLong(kit::CallMethod<"add">(obj.get(), two.get(), five.get()).get()), 7);
  EXPECT_FALSE(kit::Attr<"missing">(obj.get()));
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'T' object has no attribute 'missing'");
  // One argument too few makes the lambda itself raise. The text is not compared, so the error is
  // cleared by hand to keep it out of the tests that follow.
  EXPECT_FALSE(kit::CallMethod<"add">(obj.get(), two.get()));
  PyErr_Clear();
}

// kit::DictWatcher registers its callback once, at its first use, and hears
// the dicts it watches; what cannot be watched answers false with no error.
int gDictEvents = 0;
// The interpreter calls this for each change of a watched dict. The kind of event, the key and the
// value are ignored, as the test needs just a count; returning 0 reports that the callback had no
// error.
int CountDictEvent(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
  ++gDictEvents;
  return 0;
}

TEST(DictWatcher, RegistersOnceAndHearsWhatItWatches) {
  // Static, so that the watcher lasts beyond this test body. Constructing it registers nothing
  // yet, as the next check shows; that happens at the first Watch.
  static kit::DictWatcher watcher(&CountDictEvent);
  EXPECT_FALSE(watcher.ready());
  Ref d = Ref::steal(PyDict_New());
  Ref unwatched = Ref::steal(PyDict_New());
  Ref one = Ref::steal(PyLong_FromLong(1));
  ASSERT_TRUE(d && unwatched && one);
  ASSERT_TRUE(watcher.Watch(d.get()));
  EXPECT_TRUE(watcher.ready());
  ASSERT_TRUE(watcher.Watch(d.get()));  // again: still one watcher, one event a change
  // Counting starts here, so that only the changes made below are measured.
  gDictEvents = 0;
  ASSERT_EQ(PyDict_SetItemString(d.get(), "a", one.get()), 0);
  // The same change to a dict that is not watched must leave the count at 1.
  ASSERT_EQ(PyDict_SetItemString(unwatched.get(), "a", one.get()), 0);
  EXPECT_EQ(gDictEvents, 1);
  Ref list = Ref::steal(PyList_New(0));
  EXPECT_FALSE(watcher.Watch(list.get()));
  EXPECT_FALSE(PyErr_Occurred());
  d = Ref();  // its going is an event too
  // Dropping the last reference destroys the dict, which the interpreter reports as one more
  // event: 1 + 1 = 2.
  EXPECT_EQ(gDictEvents, 2);
}

// kit::WatchedItems gives what the dict holds now after every kind of change
// of a dict it answered from, and after one such dict went and another took
// its place.
TEST(WatchedItems, AnswerWhatTheDictHoldsNow) {
  // A reference to a cache shared by its callers: the test further down gets the same one, so
  // entries may remain from one test to the next.
  kit::WatchedItemCache& cache = kit::WatchedItems();
  Ref d = Ref::steal(PyDict_New());
  // One key object is used for nearly all the reads below, as an answer is kept for that very
  // object and not for its text.
  Ref key = Ref::steal(PyUnicode_InternFromString("watched_name"));
  Ref one = Ref::steal(PyLong_FromLong(1)), two = Ref::steal(PyLong_FromLong(2));
  ASSERT_TRUE(d && key && one && two);
  // Null with no error set means the dict lacks the key. Null with an error means the lookup
  // failed, as at the end of this test, so callers must tell the two apart.
  EXPECT_EQ(cache.Get(d.get(), key.get()), nullptr);
  EXPECT_FALSE(PyErr_Occurred());
  ASSERT_EQ(PyDict_SetItem(d.get(), key.get(), one.get()), 0);
  EXPECT_EQ(cache.Get(d.get(), key.get()), one.get());
  // The second read comes with no change in between, so it may be answered from what the first one
  // kept. The result must be the same object.
  EXPECT_EQ(cache.Get(d.get(), key.get()), one.get());
  // Each change: the item replaced, removed, the dict cleared, refilled from another.
  ASSERT_EQ(PyDict_SetItem(d.get(), key.get(), two.get()), 0);
  EXPECT_EQ(cache.Get(d.get(), key.get()), two.get());
  ASSERT_EQ(PyDict_DelItem(d.get(), key.get()), 0);
  // The answer kept for two has to be dropped when the item goes; otherwise the cache would hand
  // out an item the dict no longer holds.
  EXPECT_EQ(cache.Get(d.get(), key.get()), nullptr);
  ASSERT_EQ(PyDict_SetItem(d.get(), key.get(), one.get()), 0);
  // This read gives the cache something to keep, so that the clear after it has an answer to
  // invalidate.
  EXPECT_EQ(cache.Get(d.get(), key.get()), one.get());
  PyDict_Clear(d.get());
  EXPECT_EQ(cache.Get(d.get(), key.get()), nullptr);
  Ref other = Ref::steal(PyDict_New());
  ASSERT_TRUE(other && PyDict_SetItem(other.get(), key.get(), two.get()) == 0);
  ASSERT_EQ(PyDict_SetItem(d.get(), key.get(), one.get()), 0);
  EXPECT_EQ(cache.Get(d.get(), key.get()), one.get());
  // The dict already holds the key with one, so the update replaces a value that was just read
  // through the cache.
  ASSERT_EQ(PyDict_Update(d.get(), other.get()), 0);
  EXPECT_EQ(cache.Get(d.get(), key.get()), two.get());
  // A key of equal text but another object is looked up, not taken for the kept one.
  Ref same_text = Ref::steal(PyUnicode_FromString("watched_name"));
  ASSERT_EQ(PyDict_SetItem(d.get(), key.get(), one.get()), 0);
  EXPECT_EQ(cache.Get(d.get(), same_text.get()), one.get());
  // Reading through the equal but distinct key must not have disturbed the answer for the original
  // one.
  EXPECT_EQ(cache.Get(d.get(), key.get()), one.get());
  // Dicts made and dropped in turn, at addresses the allocator may give again.
  for (long i = 0; i < 50; ++i) {
    // Both Refs end with each round, so the next dict may get the same address. What was kept for
    // the dead dict must not answer for the new one.
    Ref fresh = Ref::steal(PyDict_New());
    Ref value = Ref::steal(PyLong_FromLong(1000 + i));
    ASSERT_TRUE(fresh && value && PyDict_SetItem(fresh.get(), key.get(), value.get()) == 0);
    EXPECT_EQ(cache.Get(fresh.get(), key.get()), value.get());
  }
  // Keys other than exact str are looked up each time, with the dict's errors.
  Ref number_key = Ref::steal(PyLong_FromLong(7));
  ASSERT_EQ(PyDict_SetItem(d.get(), number_key.get(), two.get()), 0);
  // The int key is found like any other, although answers are not kept for it.
  EXPECT_EQ(cache.Get(d.get(), number_key.get()), two.get());
  Ref unhashable = Ref::steal(PyList_New(0));
  // A list has no hash, so the lookup itself fails, and the null comes with the TypeError set.
  EXPECT_EQ(cache.Get(d.get(), unhashable.get()), nullptr);
  EXPECT_EQ(pyerr::Take(), "TypeError: unhashable type: 'list'");
}

TEST(Imports, ModulesAndNamesIntoAModule) {
  Ref m = Ref::steal(PyModule_New("kitimporttarget"));
  // Each pair is a module and the name it gets in the target. A dotted name binds the last module,
  // as `import os.path as osp` does, and not the os package.
  EXPECT_EQ(Taken(kit::ImportModules(m.get(), {{"os.path", "osp"}, {"json", "json"}})), "ok");
  Ref osp = kit::Attr<"osp">(m.get());
  ASSERT_TRUE(osp);
  // The module behind os.path reports its real name, which is posixpath on POSIX systems.
  EXPECT_EQ(std::string(PyModule_GetName(osp.get())), "posixpath");
  EXPECT_EQ(Taken(kit::ImportFrom(m.get(), "os", "sep")), "ok");
  EXPECT_EQ(Taken(kit::ImportFrom(m.get(), "os", "nosuchname")),
            "ImportError: cannot import name 'nosuchname' from 'os'");
  EXPECT_EQ(Taken(kit::ImportModules(m.get(), {{"nosuchmodule_kit", "x"}})),
            "ModuleNotFoundError: No module named 'nosuchmodule_kit'");
}

TEST(Imports, AModuleFromSysModulesImportedOnlyOnAMiss) {
  Ref modules = Ref::borrow(PyImport_GetModuleDict());
  // A stand-in in sys.modules is what is found, without an import.
  Ref stand_in = Eval("type('M', (), {})()");
  // There is no package kitmodule to import from, so getting this object back shows that
  // sys.modules was consulted before any import was tried.
  ASSERT_EQ(PyDict_SetItemString(modules.get(), "kitmodule.stand_in", stand_in.get()), 0);
  EXPECT_EQ(kit::LoadedModule<"kitmodule.stand_in">().get(), stand_in.get());
  // A missing module is imported, and found in sys.modules again after.
  ASSERT_EQ(PyDict_DelItemString(modules.get(), "kitmodule.stand_in"), 0);
  // Another test or the interpreter may have loaded colorsys before. It is removed first so that
  // the call below really has to import it.
  if (PyDict_GetItemString(modules.get(), "colorsys")) {
    ASSERT_EQ(PyDict_DelItemString(modules.get(), "colorsys"), 0);
  }
  Ref first = kit::LoadedModule<"colorsys">();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(PyModule_GetName(first.get())), "colorsys");
  EXPECT_EQ(PyDict_GetItemString(modules.get(), "colorsys"), first.get());
  EXPECT_EQ(kit::LoadedModule<"colorsys">().get(), first.get());
  // A dotted name must give the module at its end. Python's plain import of "os.path" would return
  // the os package instead.
  Ref leaf = kit::LoadedModule<"os.path">();
  ASSERT_TRUE(leaf);
  EXPECT_EQ(std::string(PyModule_GetName(leaf.get())), "posixpath");
  EXPECT_FALSE(kit::LoadedModule<"nosuchmodule_kit">());
  EXPECT_EQ(pyerr::Take(), "ModuleNotFoundError: No module named 'nosuchmodule_kit'");
}

TEST(Imports, AttributesOfModulesByNameAndThroughAModulesImports) {
  Ref modules = Ref::borrow(PyImport_GetModuleDict());
  // Entries of sys.modules may be any object. This one is an instance of M, which is why the error
  // for a missing name below speaks of an 'M' object and not of a module.
  Ref stand_in = Eval("type('M', (), {'answer': 42})()");
  ASSERT_EQ(PyDict_SetItemString(modules.get(), "kitmodule.attr_source", stand_in.get()), 0);
  EXPECT_EQ(PyLong_AsLong(kit::ImportAttr<"kitmodule.attr_source", "answer">().get()), 42);
  // The extra parentheses keep the macro from splitting its argument at the comma between the
  // template arguments, since the preprocessor gives angle brackets no meaning.
  EXPECT_FALSE((kit::ImportAttr<"kitmodule.attr_source", "missing">()));
  EXPECT_EQ(pyerr::Take(), "AttributeError: 'M' object has no attribute 'missing'");
  ASSERT_EQ(PyDict_DelItemString(modules.get(), "kitmodule.attr_source"), 0);
  Ref sep = kit::ImportAttr<"os.path", "sep">();
  ASSERT_TRUE(sep);
  EXPECT_STREQ(PyUnicode_AsUTF8(sep.get()), "/");
  EXPECT_FALSE((kit::ImportAttr<"nosuchmodule_kit", "x">()));
  EXPECT_EQ(pyerr::Take(), "ModuleNotFoundError: No module named 'nosuchmodule_kit'");

  // A module that imported os.path as `paths` reads its attributes through it.
  Ref m = Ref::steal(PyModule_New("kitimporter"));
  // The streamed Take is evaluated only when the assertion fails, so on success it touches no
  // error state.
  ASSERT_TRUE(m && kit::ImportModules(m.get(), {{"os.path", "paths"}})) << pyerr::Take();
  EXPECT_EQ((kit::ImportedAttr<"paths", "sep">(m.get()).get()), sep.get());
  // The module has no name "other", so the failure is about the importing module and is raised
  // before sep is looked for.
  EXPECT_FALSE((kit::ImportedAttr<"other", "sep">(m.get())));
  EXPECT_EQ(pyerr::Take(), "AttributeError: module 'kitimporter' has no attribute 'other'");
}

TEST(Imports, AModulesAttributesReadFromItsNamespaceAsTheLookupReadsThem) {
  Ref m = Ref::steal(PyModule_New("kitnamespace"));
  Ref value = Eval("object()");
  ASSERT_TRUE(m && value);
  // PyModule_AddObjectRef adds its own reference and leaves ours alone, so value remains owned by
  // the Ref and can be compared and used again below.
  ASSERT_EQ(PyModule_AddObjectRef(m.get(), "held", value.get()), 0);
  // A name in the namespace of an exact module: the object it holds.
  EXPECT_EQ(kit::ModuleAttr<"held">(m.get()).get(), value.get());
  // A name it lacks: the module's __getattr__, then the runtime's error.
  EXPECT_FALSE(kit::ModuleAttr<"absent">(m.get()));
  EXPECT_EQ(pyerr::Take(), "AttributeError: module 'kitnamespace' has no attribute 'absent'");
  Ref fallback = Eval("lambda name: 'from __getattr__ ' + name");
  ASSERT_EQ(PyModule_AddObjectRef(m.get(), "__getattr__", fallback.get()), 0);
  // The same name failed a moment ago. Now that the namespace holds a __getattr__ function, the
  // interpreter calls it with the missing name.
  Ref got = kit::ModuleAttr<"absent">(m.get());
  ASSERT_TRUE(got) << pyerr::Take();
  EXPECT_STREQ(PyUnicode_AsUTF8(got.get()), "from __getattr__ absent");
  // A module whose class is a subclass with a property of the name, and any
  // other object: their own lookup, whatever the namespace holds.
  Ref cls = Eval("type('Mod', (type(__import__('sys')),), {'held': property(lambda self: 'the property')})");
  ASSERT_TRUE(cls) << pyerr::Take();
  Ref sub = Ref::steal(PyObject_CallFunction(cls.get(), "s", "kitsubmodule"));
  ASSERT_TRUE(sub) << pyerr::Take();
  // Puts a different object under the same name in the namespace. Reading that dict directly would
  // return it instead of the property's text, so the shortcut for exact modules must not be taken
  // here.
  ASSERT_EQ(PyDict_SetItemString(PyModule_GetDict(sub.get()), "held", value.get()), 0);
  got = kit::ModuleAttr<"held">(sub.get());
  ASSERT_TRUE(got) << pyerr::Take();
  EXPECT_STREQ(PyUnicode_AsUTF8(got.get()), "the property");
  Ref other = Eval("type('O', (), {'held': 7})()");
  EXPECT_EQ(PyLong_AsLong(kit::ModuleAttr<"held">(other.get()).get()), 7);
}

TEST(WatchedItems, ManyItemsInTurnAnswerWhatTheirDictsHold) {
  // More items than the cache keeps, read two by two in turn (so that two
  // falling in one set are read one after the other) and changed between the
  // rounds: every answer is the dict's.
  kit::WatchedItemCache& cache = kit::WatchedItems();
  // 40 dicts by 40 keys give 1600 items. The Refs in the vectors keep all dicts and keys alive to
  // the end of the test.
  std::vector<Ref> dicts, keys;
  for (int i = 0; i < 40; ++i) {
    dicts.push_back(Ref::steal(PyDict_New()));
    keys.push_back(Ref::steal(PyUnicode_InternFromString(("kept_name_" + std::to_string(i)).c_str())));
    ASSERT_TRUE(dicts.back() && keys.back());
  }
  const std::size_t n = dicts.size() * keys.size();
  // An item number stands for a dict and a key: with 40 keys, item 83 is dict 83 / 40 = 2 and key
  // 83 % 40 = 3.
  auto check = [&](std::size_t item) {
    PyObject* d = dicts[item / keys.size()].get();
    PyObject* k = keys[item % keys.size()].get();
    // The plain lookup is the reference. For an absent key it gives null, and the cache must then
    // give null too, without an error.
    PyObject* want = PyDict_GetItemWithError(d, k);
    EXPECT_EQ(cache.Get(d, k), want) << "item " << item;
    EXPECT_FALSE(PyErr_Occurred());
  };
  for (int round = 0; round < 2; ++round) {
    for (std::size_t d = 0; d < dicts.size(); ++d) {
      // Fills every third key, shifted by the dict and the round. Dict 0 gets keys 0, 3, 6 and so
      // on in the first round and 1, 4, 7 in the second, while 2, 5, 8 stay absent. So the second
      // round turns answers of absent into present ones.
      for (std::size_t k = (d + round) % 3; k < keys.size(); k += 3) {
        // The number tells round, dict and key apart: round 1, dict 2 and key 3 give 10203. Any
        // mix-up between two items therefore shows as a wrong value.
        Ref value = Ref::steal(PyLong_FromLong(static_cast<long>(round * 10000 + d * 100 + k)));
        ASSERT_TRUE(value && PyDict_SetItem(dicts[d].get(), keys[k].get(), value.get()) == 0);
      }
    }
    for (std::size_t a = 0; a < n; ++a) {
      // Pairs each item with the next 8, stopping at the end of the range. The pairs also cross
      // from one dict to the next, as with items 39 and 40.
      for (std::size_t b = a + 1; b < n && b <= a + 8; ++b) {
        // Reading a, b, a, b brings each back after the other, so an entry that was pushed out or
        // overwritten by its partner is asked for again.
        for (std::size_t item : {a, b, a, b}) check(item);
      }
    }
  }
}

TEST(Imports, AModulesOwnFunctionIsToldFromWhatElseItHolds) {
  // Static, because function objects keep a pointer to their table entry and may outlive this test
  // body. The entry of nulls marks the end of the table.
  static PyMethodDef functions[] = {
      {"own", [](PyObject* self, PyObject*) { return Py_NewRef(self); }, METH_NOARGS, nullptr},
      {nullptr, nullptr, 0, nullptr},
  };
  Ref m = Ref::steal(PyModule_New("kitownfunctions"));
  Ref other = Ref::steal(PyModule_New("kitotherfunctions"));
  ASSERT_TRUE(m && other);
  ASSERT_EQ(PyModule_AddFunctions(m.get(), functions), 0);
  ASSERT_EQ(PyModule_AddFunctions(other.get(), functions), 0);
  Ref own = kit::ModuleAttr<"own">(m.get());
  Ref others = kit::ModuleAttr<"own">(other.get());
  Ref builtin = Eval("len");
  Ref lambda = Eval("lambda: None");
  ASSERT_TRUE(own && others && builtin && lambda) << pyerr::Take();
  // Three things must hold together: a built-in function, bound to this very module, under the
  // name asked for. The cases below break one or more of them.
  EXPECT_TRUE(kit::IsModuleFunction(own.get(), m.get(), "own"));
  // Under another name, of another module (even one made from the same
  // table), or no built-in function of the module at all: not its own.
  EXPECT_FALSE(kit::IsModuleFunction(own.get(), m.get(), "alias"));
  EXPECT_FALSE(kit::IsModuleFunction(others.get(), m.get(), "own"));
  // Here the name agrees and len is a built-in function, but it belongs to the builtins module.
  EXPECT_FALSE(kit::IsModuleFunction(builtin.get(), m.get(), "len"));
  EXPECT_FALSE(kit::IsModuleFunction(lambda.get(), m.get(), "own"));
  EXPECT_FALSE(kit::IsModuleFunction(m.get(), m.get(), "own"));
}

TEST(Imports, LateImportsLoadWhenFirstRead) {
  Ref m = Ref::steal(PyModule_New("kitlatetarget"));
  PyObject* modules = PyImport_GetModuleDict();
  // Deleting an absent entry raises KeyError, which is of no interest: either way colorsys is not
  // loaded afterwards.
  if (PyDict_DelItemString(modules, "colorsys") < 0) PyErr_Clear();
  // Succeeds even though one of the modules doesn't exist, because nothing is looked for until its
  // name is read.
  EXPECT_EQ(Taken(kit::LateImports(m.get(), {{"colorsys", "cs"}, {"nosuchmodule_kit", "gone"}})), "ok");
  EXPECT_FALSE(PyDict_GetItemString(modules, "colorsys"));  // nothing imported yet
  // dir() lists the late names beside the module's own, still importing nothing.
  Ref names = Ref::steal(PyObject_Dir(m.get()));
  ASSERT_TRUE(names);
  Ref cs_name = Ref::steal(PyUnicode_FromString("cs"));
  Ref gone_name = Ref::steal(PyUnicode_FromString("gone"));
  Ref own_name = Ref::steal(PyUnicode_FromString("__name__"));
  EXPECT_EQ(PySequence_Contains(names.get(), cs_name.get()), 1);
  EXPECT_EQ(PySequence_Contains(names.get(), gone_name.get()), 1);
  // The module's own names must survive beside the late ones, as a custom listing would otherwise
  // replace the default one.
  EXPECT_EQ(PySequence_Contains(names.get(), own_name.get()), 1);
  EXPECT_FALSE(PyDict_GetItemString(modules, "colorsys"));
  Ref cs = kit::Attr<"cs">(m.get());
  ASSERT_TRUE(cs);
  // The read triggered the import, and what it returns is the very module now in sys.modules.
  EXPECT_EQ(cs.get(), PyDict_GetItemString(modules, "colorsys"));
  // A late name whose module is missing fails with the import's own error at the time of reading,
  // whereas a name that was not declared gives the usual AttributeError.
  EXPECT_FALSE(kit::Attr<"gone">(m.get()));
  EXPECT_EQ(pyerr::Take(), "ModuleNotFoundError: No module named 'nosuchmodule_kit'");
  EXPECT_FALSE(kit::Attr<"other">(m.get()));
  EXPECT_EQ(pyerr::Take(), "AttributeError: module 'kitlatetarget' has no attribute 'other'");
}

// kit::Equal against the runtime's own `a == b`; IsEmptyStr against
// `isinstance(v, str) and not v`.
TEST(Comparisons, EqualAndEmptyStrAsPythonSays) {
  // Covers strings of unequal and of equal length, numbers of different types, tuples, unlike
  // types, a str subclass, and nan, where two separate objects are not equal.
  const char* pairs[][2] = {
      {"'ab'", "'ab'"},
      {"'ab'", "'abc'"},
      {"'ab'", "'ba'"},
      {"1", "1.0"},
      {"(1, 'a')", "(1, 'a')"},
      {"'1'", "1"},
      {"float('nan')", "float('nan')"},
      {"type('S', (str,), {})('ab')", "'ab'"},
  };
  for (const auto& p : pairs) {
    Ref a = Eval(p[0]);
    Ref b = Eval(p[1]);
    // The parentheses keep each operand whole whatever it contains.
    const std::string expr = std::string("(") + p[0] + ") == (" + p[1] + ")";
    Ref want = Eval(expr.c_str());
    ASSERT_TRUE(a && b && want) << expr;
    EXPECT_EQ(kit::Equal(a.get(), b.get()), want.get() == Py_True ? 1 : 0) << expr;
  }
  EXPECT_EQ(kit::Equal(Py_None, Py_None), 1);
  Ref bad = Eval("type('Bad', (), {'__eq__': lambda self, o: 1 / 0})()");
  Ref one = Ref::steal(PyLong_FromLong(1));
  // Equal has three answers: 1, 0, and -1 with the error set when the comparison raises. Code that
  // treats the result as a bool would take -1 for equal.
  EXPECT_EQ(kit::Equal(bad.get(), one.get()), -1);
  EXPECT_EQ(pyerr::Take(), "ZeroDivisionError: division by zero");

  // Being falsy is not enough: b'', None and [] must be refused, while an empty instance of a str
  // subclass counts.
  const char* values[] = {"''", "'a'", "b''", "None", "[]", "type('S', (str,), {})('')"};
  for (const char* v : values) {
    Ref value = Eval(v);
    // Gives a real bool in every case, either the False of isinstance or the result of `not`, so
    // comparing with Py_True by pointer is enough.
    const std::string expr = std::string("isinstance(") + v + ", str) and not " + v;
    Ref want = Eval(expr.c_str());
    ASSERT_TRUE(value && want) << expr;
    EXPECT_EQ(kit::IsEmptyStr(value.get()), want.get() == Py_True) << expr;
  }
}

// kit::BytesView against the runtime's own bytes: every byte, NULs included,
// of bytes and of a subclass's instance.
TEST(Conversions, BytesViewHoldsEveryByte) {
  for (const char* expr : {"b''", "b'abc'", "b'a\\x00b\\xff'", "type('B', (bytes,), {})(b'sub')"}) {
    Ref value = Eval(expr);
    // Calling list on a bytes object gives its bytes as ints from 0 to 255, an independent record
    // of the contents that doesn't stop at a NUL.
    Ref listed = Eval((std::string("list(") + expr + ")").c_str());
    ASSERT_TRUE(value && listed) << expr;
    const std::string_view view = kit::BytesView(value.get());
    // Must hold before the loop, which indexes the list by positions of the view.
    ASSERT_EQ(static_cast<Py_ssize_t>(view.size()), PyList_GET_SIZE(listed.get())) << expr;
    for (std::size_t i = 0; i < view.size(); ++i) {
      // Where char is signed, the byte 0xff would read as -1; the cast makes it 255, as in the
      // list.
      EXPECT_EQ(static_cast<unsigned char>(view[i]), PyLong_AsLong(PyList_GET_ITEM(listed.get(), i))) << expr;
    }
  }
}

// kit::Utf8View against the runtime's own encoding: the bytes of
// `s.encode()` for a str or a subclass's, ASCII or not, NULs included, kept
// in the str; the runtime's error for a lone surrogate and for what is no str.
TEST(Conversions, Utf8ViewIsTheStrsOwnUtf8OrTheRuntimesError) {
  // The doubled backslashes leave the escapes for Python to decode. The samples include characters
  // of one to four UTF-8 bytes: the fifth takes 3 + 4 = 7 bytes for its two characters.
  for (const char* expr : {"''", "'abc'", "'a\\x00b'", "'\\xe9t\\xe9'", "'\\u20ac\\U0001f600'",
                           "type('S', (str,), {})('sub')", "type('S', (str,), {})('\\xe9')"}) {
    Ref value = Eval(expr);
    Ref encoded = Eval((std::string("(") + expr + ").encode()").c_str());
    ASSERT_TRUE(value && encoded) << expr;
    const std::optional<std::string_view> view = kit::Utf8View(value.get());
    ASSERT_TRUE(view) << expr << ": " << pyerr::Take();
    EXPECT_EQ(*view, kit::BytesView(encoded.get())) << expr;
    // The same address shows that the view points into the encoding kept by the str and is not a
    // copy. It is therefore valid only while the str lives.
    EXPECT_EQ(view->data(), PyUnicode_AsUTF8(value.get())) << expr;
    EXPECT_FALSE(PyErr_Occurred()) << expr;
  }
  struct Row {
    const char* expr;
    const char* error;
  } rows[] = {
      {"'\\ud800'",
       "UnicodeEncodeError: 'utf-8' codec can't encode character '\\ud800' in position 0: "
       "surrogates not allowed"},
      {"'ab\\udfff'",
       "UnicodeEncodeError: 'utf-8' codec can't encode character '\\udfff' in position 2: "
       "surrogates not allowed"},
      {"type('S', (str,), {})('\\ud800')",
       "UnicodeEncodeError: 'utf-8' codec can't encode character '\\ud800' in "
       "position 0: surrogates not allowed"},
      {"b'abc'", "TypeError: bad argument type for built-in operation"},
      {"None", "TypeError: bad argument type for built-in operation"},
      {"1", "TypeError: bad argument type for built-in operation"},
  };
  for (const Row& r : rows) {
    Ref value = Eval(r.expr);
    // A lone surrogate is allowed in a str, so the expression itself succeeds and the error comes
    // from encoding it. The position counts characters: after "ab" it is 2.
    ASSERT_TRUE(value) << r.expr;
    EXPECT_FALSE(kit::Utf8View(value.get())) << r.expr;
    EXPECT_EQ(pyerr::Take(), r.error) << r.expr;
  }
}

// Checks Mangle against the names the compiler really creates. Leading underscores of the class
// are dropped, so __Priv and __y give _Priv__y. A class named only with underscores, a name ending
// in two underscores and a dotted name leave the name unchanged.
TEST(Mangling, AsTheCompilerDoes) {
  struct Row {
    const char* cls;
    const char* name;
  } rows[] = {
      {"CDestroyable", "__Emit"}, {"_CScope", "__x"}, {"__Priv", "__y"}, {"___", "__z"},
      {"C", "__init__"},          {"C", "_single"},   {"C", "plain"},    {"C", "__a.b"},
  };
  for (const Row& r : rows) {
    // Builds a class that assigns the name in its body, where the compiler mangles it. A dotted
    // name can't be assigned that way, so that row gets no class and is compared with the
    // unchanged name instead.
    const std::string code = std::string("class ") + r.cls + ":\n  " +
                             (std::strchr(r.name, '.') ? "pass" : std::string(r.name) + " = 1") + "\n";
    std::string expected = kit::Mangle(r.cls, r.name);
    if (!std::strchr(r.name, '.')) {
      Ref globals = Ref::steal(PyDict_New());
      PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
      Ref done = Ref::steal(PyRun_String(code.c_str(), Py_file_input, globals.get(), globals.get()));
      ASSERT_TRUE(done) << code;
      PyObject* cls = PyDict_GetItemString(globals.get(), r.cls);
      // The attribute exists under the compiler's spelling, so finding it by the result of Mangle
      // shows that the two agree.
      EXPECT_TRUE(PyObject_HasAttrString(cls, expected.c_str())) << r.cls << " " << r.name << " -> " << expected;
    } else {
      EXPECT_EQ(expected, r.name);
    }
  }
  // The leading underscore of the class makes no difference: CDestroyable would give the same
  // name.
  EXPECT_EQ(kit::Mangle("_CDestroyable", "__Emit"), "_CDestroyable__Emit");
}

TEST(ParamList, ParsesPythonSpelling) {
  using P = kit::ParamList<"a", "b=0", "*", "c", "d=None">;
  // The bare "*" is a marker and not a parameter, so the count is 4. Two of them, a and b, can be
  // positional, and only a is required among those.
  static_assert(P::kCount == 4 && P::Positional() == 2 && P::RequiredPositional() == 1 && !P::HasRest());
  // A default is kept as its source text, "0", and not as a value. c shows that a keyword-only
  // parameter may also be required.
  static_assert(P::kSpecs[1].dflt == "0" && P::kSpecs[2].kw_only && !P::kSpecs[2].has_default());
  using R = kit::ParamList<"sep", "*parts", "flag=False">;
  // Unlike the bare "*", "*parts" counts as a parameter, giving 3, but it is not among the
  // positional ones, of which sep is the only one.
  static_assert(R::kCount == 3 && R::Positional() == 1 && R::HasRest() && R::kSpecs[1].name == "parts");
  static_assert(R::kSpecs[2].kw_only);  // after *args
  kit::CallSignature sig("F", P::kSpecs.data(), P::kCount, P::Positional(), P::RequiredPositional(), P::HasRest());
  // The signature is followed by the "--" line that the interpreter looks for when it splits a
  // docstring into signature and text. The true flag adds $self, and a null doc leaves the text
  // after the marker empty.
  EXPECT_EQ(sig.Text(true, nullptr), "F($self, a, b=0, *, c, d=None)\n--\n\n");
  kit::CallSignature rsig("G", R::kSpecs.data(), R::kCount, R::Positional(), R::RequiredPositional(), R::HasRest());
  EXPECT_EQ(rsig.Text(false, "doc"), "G(sep, *parts, flag=False)\n--\n\ndoc");
}

// Runs CallSignature::Match on (args..., kwnames): "ok" or the error text.
std::string MatchText(kit::CallSignature& sig, int nargs, std::vector<const char*> kw = {}) {
  // Values lie as in a vectorcall: nargs positional ones, then one for each keyword in the order
  // of kwnames. They are all None, since matching looks at counts and names here and not at the
  // values.
  std::vector<PyObject*> args(nargs + kw.size(), Py_None);
  Ref kwnames;
  // Without keywords kwnames stays null, as in a vectorcall that has none.
  if (!kw.empty()) {
    kwnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(kw.size())));
    // PyTuple_SET_ITEM takes over the new string's reference, so nothing needs to be released
    // here.
    for (std::size_t i = 0; i < kw.size(); ++i) PyTuple_SET_ITEM(kwnames.get(), i, PyUnicode_FromString(kw[i]));
  }
  // One slot for each parameter; positional arguments beyond the named ones have their own place
  // in rest.
  std::vector<PyObject*> out(sig.specs.size());
  Ref rest;
  return Taken(sig.Match(args.data(), nargs, kwnames.get(), out.data(), rest));
}

TEST(ParamList, MatchGivesTheSystemTexts) {
  using P = kit::ParamList<"a", "b=0", "*", "c", "d=None">;
  kit::CallSignature sig("F", P::kSpecs.data(), P::kCount, P::Positional(), P::RequiredPositional(), P::HasRest());
  using R = kit::ParamList<"sep", "*parts">;
  kit::CallSignature rsig("G", R::kSpecs.data(), R::kCount, R::Positional(), R::RequiredPositional(), R::HasRest());
  // Passes with b and d left out, because both have defaults.
  EXPECT_EQ(MatchText(sig, 1, {"c"}), "ok");
  EXPECT_EQ(MatchText(sig, 2, {"c", "d"}), "ok");
  // c has no default, so it must be given even though it can't be passed by position. This fault
  // has a wording of its own.
  EXPECT_EQ(MatchText(sig, 1), "TypeError: F() needs keyword-only argument c");
  EXPECT_EQ(MatchText(sig, 3, {"c"}), "TypeError: F() takes at most 2 positional arguments (3 given)");
  EXPECT_EQ(MatchText(sig, 0, {"c"}), "TypeError: F() takes at least 1 positional argument (0 given)");
  // The single positional argument already filled a, so naming it again is a conflict.
  EXPECT_EQ(MatchText(sig, 1, {"c", "a"}), "TypeError: F() got multiple values for keyword argument 'a'");
  EXPECT_EQ(MatchText(sig, 1, {"c", "e"}), "TypeError: F() got an unexpected keyword argument 'e'");
  // With "*parts" there is no upper limit: the first argument goes to sep and four are left over.
  EXPECT_EQ(MatchText(rsig, 5), "ok");
  EXPECT_EQ(MatchText(rsig, 0), "TypeError: G() takes at least 1 positional argument (0 given)");
  // The name after the star can't be used as a keyword, so parts is reported as unknown.
  EXPECT_EQ(MatchText(rsig, 1, {"parts"}), "TypeError: G() got an unexpected keyword argument 'parts'");
}

}  // namespace
