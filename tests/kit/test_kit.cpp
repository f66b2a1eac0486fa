// The kit's C++ side: signature spelling, optional-argument records and the
// argument parser's error texts.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "kit/kit.hpp"
#include "tests/support/pyerr.hpp"

namespace {

// Shows that a struct is spelled by its kTypeName, with the pointer added by the kit.
struct Token {
  static constexpr const char* kTypeName = "Token";
};

// The texts are compared character by character: `const` follows the type it applies to, and each
// `*` has a space before it.
TEST(Signature, SpellsFunctionAndVariableTypes) {
  EXPECT_EQ(kit::TypeName<PyObject*>::get(), "PyObject *");
  EXPECT_EQ(kit::TypeName<PyObject**>::get(), "PyObject * *");
  EXPECT_EQ(kit::TypeName<const char*>::get(), "char const *");
  EXPECT_EQ(kit::TypeName<Token*>::get(), "Token *");
  // Py_ssize_t is an alias and is spelled as the type behind it, here `long`; the expected text
  // holds for platforms where that is so.
  EXPECT_EQ((kit::TypeName<PyObject*(PyObject*, const kit::Optional<Py_ssize_t, int>*)>::get()),
            "PyObject * (PyObject *, Optional<long, int> const *)");
  EXPECT_EQ(kit::TypeName<void()>::get(), "void ()");
  // `noexcept` is part of the function's type in C++ but does not show in the spelling.
  EXPECT_EQ(kit::TypeName<unsigned char(PyObject*, long long) noexcept>::get(),
            "unsigned char (PyObject *, long long)");
}

TEST(Signature, DiffersExactlyWhenDeclarationsDiffer) {
  using A = int(PyObject*, Py_ssize_t);
  using B = int(PyObject*, int);
  // Two spellings of one type have to agree, or matching declarations would be refused; the next
  // check changes only the last parameter, from `long` to `int`.
  EXPECT_EQ(kit::TypeName<A>::get(), kit::TypeName<int(PyObject*, long)>::get());
  EXPECT_NE(kit::TypeName<A>::get(), kit::TypeName<B>::get());
}

TEST(Optional, TakesGivenValuesAndDefaultsForTheRest) {
  using Opt = kit::Optional<Py_ssize_t, Py_ssize_t, int>;
  const Opt none_given{};
  // Only the first value counts as given. The 9s are there to be ignored: asking for position 1
  // has to give the default 12, not 9.
  const Opt one{1, {5, 9, 9}};
  const Opt all{3, {5, 6, 7}};
  // The cast supplies the pointer type from which OptionalOr deduces the record's types; a bare
  // nullptr has none.
  EXPECT_EQ(kit::OptionalOr<0>(static_cast<const Opt*>(nullptr), 11), 11);
  EXPECT_EQ(kit::OptionalOr<0>(&none_given, 11), 11);
  EXPECT_EQ(kit::OptionalOr<0>(&one, 11), 5);
  EXPECT_EQ(kit::OptionalOr<1>(&one, 12), 12);
  EXPECT_EQ(kit::OptionalOr<2>(&all, 13), 7);
}

// Runs ParseArgs on (args..., kwnames) and gives "ok" or the error text.
std::string Parse(const kit::Params<3>& p, std::vector<PyObject*> args, std::vector<const char*> kw = {}) {
  // Stays null without keywords, which is how a vectorcall says there are none.
  kit::Ref kwnames;
  if (!kw.empty()) {
    kwnames = kit::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(kw.size())));
    // PyTuple_SET_ITEM takes over the reference to the new string, so nothing is left to release.
    for (std::size_t i = 0; i < kw.size(); ++i) PyTuple_SET_ITEM(kwnames.get(), i, PyUnicode_FromString(kw[i]));
  }
  std::array<PyObject*, 3> out;
  // The keywords' values come last in `args`: three values with one name make two positional
  // arguments.
  auto nargs = static_cast<Py_ssize_t>(args.size() - kw.size());
  if (kit::ParseArgs(p, args.data(), nargs, kwnames.get(), out)) return "ok";
  return pyerr::TakeMessage();
}

TEST(ParseArgs, CountsAndKeywordsGiveTheStandardTexts) {
  // The last number is how many parameters are required: one for `p`, all three for `exact`.
  const kit::Params<3> p{"Slice", {"text", "start", "end"}, 1};
  const kit::Params<3> exact{"Three", {"a", "b", "c"}, 3};
  // Parse reports only success or the error text, so one object can stand for every argument.
  PyObject* x = Py_None;
  // The values named in `kw` are the last ones of `args`. For a missing argument, the rows expect
  // the count to stop at the first gap: Slice with only `start` reports 0 given, because `text` is
  // missing, while Three with `a` by position and `b` by keyword reports 2. In the last row both
  // `a` and `b` are keywords, but only `a` was also given by position, so it is the one named.
  struct Row {
    const kit::Params<3>& params;
    std::vector<PyObject*> args;
    std::vector<const char*> kw;
    std::string want;
  } rows[] = {
      {p, {x}, {}, "ok"},
      {p, {x, x, x}, {"end"}, "ok"},
      {p, {}, {}, "Slice() takes at least 1 positional argument (0 given)"},
      {p, {x, x, x, x}, {}, "Slice() takes at most 3 positional arguments (4 given)"},
      {p, {x, x}, {"stop"}, "Slice() got an unexpected keyword argument 'stop'"},
      {p, {x, x}, {"text"}, "Slice() got multiple values for keyword argument 'text'"},
      {p, {x}, {"start"}, "Slice() takes at least 1 positional argument (0 given)"},
      {exact, {x, x}, {}, "Three() takes exactly 3 positional arguments (2 given)"},
      {exact, {x, x}, {"b"}, "Three() takes exactly 3 positional arguments (2 given)"},
      {exact, {x, x, x}, {"a", "b"}, "Three() got multiple values for keyword argument 'a'"},
  };
  for (const Row& r : rows) EXPECT_EQ(Parse(r.params, r.args, r.kw), r.want);
}

// A constructor's tuple and dict reach the parser as a vectorcall's
// arguments: positional values in order, then each keyword's value beside
// its name; no keywords, no names' tuple.
TEST(VectorArgs, LaysATupleAndDictOutAsAVectorcall) {
  kit::Ref one = kit::Ref::steal(PyLong_FromLong(1));
  kit::Ref args = kit::Ref::steal(PyTuple_Pack(1, one.get()));
  // `end` comes before `start`, against the order of the parameters, so the checks on `out` below
  // show that values are matched by name.
  kit::Ref kwds = kit::Ref::steal(Py_BuildValue("{sisi}", "end", 7, "start", 3));
  kit::Ref empty = kit::Ref::steal(PyTuple_New(0));
  ASSERT_TRUE(args && kwds && empty);
  const kit::Params<3> p{"Slice", {"text", "start", "end"}, 1};
  std::array<PyObject*, 3> out;

  kit::VectorArgs v;
  ASSERT_TRUE(v.Lay(args.get(), kwds.get()));
  // `nargs` counts the positional value alone, while `argv` also holds the two keyword values.
  ASSERT_EQ(v.nargs, 1);
  ASSERT_EQ(v.argv.size(), 3u);
  // Compares pointers: the very object from the tuple is laid out.
  EXPECT_EQ(v.argv[0], one.get());
  ASSERT_TRUE(v.kwnames);
  ASSERT_EQ(PyTuple_GET_SIZE(v.kwnames.get()), 2);
  ASSERT_TRUE(kit::ParseArgs(p, v.argv.data(), v.nargs, v.kwnames.get(), out)) << pyerr::TakeMessage();
  EXPECT_EQ(out[0], one.get());
  EXPECT_EQ(PyLong_AsLong(out[1]), 3);
  EXPECT_EQ(PyLong_AsLong(out[2]), 7);

  // The same `v` is laid out again, so the values and names of the first call must be gone: one
  // value and no names' tuple.
  ASSERT_TRUE(v.Lay(args.get(), nullptr));
  EXPECT_EQ(v.argv.size(), 1u);
  EXPECT_FALSE(v.kwnames);
  // With an empty tuple, both values belong to keywords, and the parser then misses the required
  // `text`.
  ASSERT_TRUE(v.Lay(empty.get(), kwds.get()));
  EXPECT_EQ(v.nargs, 0);
  EXPECT_EQ(v.argv.size(), 2u);
  EXPECT_FALSE(kit::ParseArgs(p, v.argv.data(), v.nargs, v.kwnames.get(), out));
  EXPECT_EQ(pyerr::TakeMessage(), "Slice() takes at least 1 positional argument (0 given)");
}

// A table in two groups, as a module's catalogue declares it.
struct GroupedApi {
  int (*Twice)(int);
  int (*Negate)(int);
  // Holds the address of a variable, not its value, so a later change of the variable is seen
  // through the table.
  PyObject** kLimit;
};
int TwiceImpl(int x) { return 2 * x; }
int NegateImpl(int x) { return -x; }
// Stays null, since the test compares only its address.
PyObject* gLimit = nullptr;
using GroupedTable = kit::Table<GroupedApi,
                                kit::Group<kit::Entry<"Twice", &GroupedApi::Twice>,  //
                                           kit::Entry<"_Negate", &GroupedApi::Negate>>,
                                kit::Group<kit::Entry<"_kLimit", &GroupedApi::kLimit>>>;

TEST(Catalogue, GroupsArePickedByMemberAndFilledOnce) {
  // Two entries in the first group and one in the second.
  static_assert(GroupedTable::size() == 3);
  using Picked = GroupedTable::Pick<&GroupedApi::kLimit, &GroupedApi::Negate>;  // across both groups
  static_assert(Picked::size() == 2);
  std::vector<std::string> names;
  Picked::each([&](auto e) {
    names.push_back(e.name());
    return true;
  });
  // The names come in the order of the Pick, not of the table, and are the entries' names:
  // `_Negate` for the member Negate.
  EXPECT_EQ(names, (std::vector<std::string>{"_kLimit", "_Negate"}));
  // The providers are listed in another order than the members, so each has to be matched by its
  // member pointer; a mix-up of Twice and Negate would show in the calls below.
  const GroupedApi api =
      kit::Fill<GroupedTable, kit::Provide<&GroupedApi::kLimit, &gLimit>, kit::Provide<&GroupedApi::Twice, TwiceImpl>,
                kit::Provide<&GroupedApi::Negate, NegateImpl>>();
  EXPECT_EQ(api.Twice(4), 8);
  EXPECT_EQ(api.Negate(4), -4);
  EXPECT_EQ(api.kLimit, &gLimit);
}

// A record of the makers that ran, one decimal digit each: 0 becomes 1 and then 12, so the number
// shows the order as well as the count.
int gMade = 0;
bool MakeFirst(PyObject*) { return (gMade = gMade * 10 + 1), true; }
bool MakeSecond(PyObject*) { return (gMade = gMade * 10 + 2), true; }
bool Refuse(PyObject*) { return false; }

TEST(Catalogue, MakersRunInOrderAndStopAtAFailure) {
  using List = kit::Makers<MakeFirst, MakeSecond>;
  static_assert(List::size() == 2);
  gMade = 0;
  // The makers ignore their argument, so no module object is needed.
  EXPECT_TRUE(List::Run(nullptr));
  EXPECT_EQ(gMade, 12);
  gMade = 0;
  // MakeSecond leaves 2 and Refuse ends the run. Had MakeFirst still run, the record would be 21.
  EXPECT_FALSE((kit::Makers<MakeSecond, Refuse, MakeFirst>::Run(nullptr)));
  EXPECT_EQ(gMade, 2);
}

TEST(ToInteger, RangesAndTexts) {
  // `target` is used only for its type, which picks the integer type to convert to; its value and
  // the unnamed third argument have no effect.
  auto text = [](auto target, long value, const char*) {
    kit::Ref obj = kit::Ref::steal(PyLong_FromLong(value));
    decltype(target) out{};
    // An `unsigned char` or `char` is promoted to `int` by std::to_string, so the text shows
    // digits and not a character.
    return kit::ToInteger(obj.get(), out) ? std::to_string(out) : pyerr::TakeMessage();
  };
  EXPECT_EQ(text(static_cast<unsigned char>(0), 255, "unsigned char"), "255");
  EXPECT_EQ(text(static_cast<unsigned char>(0), 256, "unsigned char"), "value too large to convert to unsigned char");
  // A negative value for an unsigned type has a text of its own; for `char`, a value below the
  // range gets the same text as one above it.
  EXPECT_EQ(text(static_cast<unsigned char>(0), -1, "unsigned char"), "can't convert negative value to unsigned char");
  // Expects a signed `char`, from -128 to 127; the next two checks step just outside each end.
  EXPECT_EQ(text(static_cast<char>(0), -128, "char"), "-128");
  EXPECT_EQ(text(static_cast<char>(0), -129, "char"), "value too large to convert to char");
  EXPECT_EQ(text(static_cast<char>(0), 128, "char"), "value too large to convert to char");
}

TEST(Classes, RuntimeClassesMatchTheHeaders) {
  // Any size warning fails the check.
  kit::Ref warnings = kit::Ref::steal(PyImport_ImportModule("warnings"));
  ASSERT_TRUE(warnings);
  // Turns every warning into an exception for the duration of the check.
  kit::Ref r = kit::Ref::steal(PyObject_CallMethod(warnings.get(), "simplefilter", "s", "error"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(kit::CheckRuntimeClasses());
  EXPECT_FALSE(PyErr_Occurred());
  // Clears the filter set above, so that warnings in later tests do not raise.
  r = kit::Ref::steal(PyObject_CallMethod(warnings.get(), "resetwarnings", nullptr));
}

// Gives "(self, first, rest)" as text, for the *args form below.
PyObject* Echo(PyObject* self, PyObject* first, PyObject* rest) { return PyTuple_Pack(3, self, first, rest); }

// Calls Echo through the function the kit makes for it and gives the repr of the result, or the
// error text. As in Parse, keyword values come last in `args`.
std::string CallEcho(std::vector<PyObject*> args, std::vector<const char*> kw = {}) {
  using D = kit::Def<"echo", Echo, "first", "*extra">;
  kit::Ref kwnames;
  if (!kw.empty()) {
    kwnames = kit::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(kw.size())));
    for (std::size_t i = 0; i < kw.size(); ++i) PyTuple_SET_ITEM(kwnames.get(), i, PyUnicode_FromString(kw[i]));
  }
  auto nargs = static_cast<Py_ssize_t>(args.size() - kw.size());
  // None stands in for `self`, which is why the expected texts start with "(None,".
  kit::Ref r = kit::Ref::steal(D::MethodFunction()(Py_None, args.data(), nargs, kwnames.get()));
  if (!r) return pyerr::TakeMessage();
  kit::Ref text = kit::Ref::steal(PyObject_Repr(r.get()));
  // The characters belong to the str held by `text`, so they are copied into the returned
  // std::string before that reference is dropped.
  return PyUnicode_AsUTF8(text.get());
}

// A call through an object's table reaches the slot of the struct that
// declares it, also when the object's `vtab` is typed as a base table.
struct SlotDemo;
struct SlotBaseTable {
  int (*Add)(SlotDemo* self, int n);
};
struct SlotDerivedTable : SlotBaseTable {
  int (*Scale)(SlotDemo* self, int n, int times);
};
// No Python object at all: a `vtab` member is enough for CallSlot here.
struct SlotDemo {
  const SlotBaseTable* vtab;
  int value;
};

TEST(Classes, CallSlotCallsTheDeclaringTablesEntry) {
  // The inner braces fill the base table's part, the second lambda the derived table's own slot.
  static const SlotDerivedTable table = {
      {[](SlotDemo* self, int n) { return self->value + n; }},
      [](SlotDemo* self, int n, int times) { return (self->value + n) * times; },
  };
  // `vtab` sees only the base part, though the table behind it is a derived one; calling Scale
  // relies on that.
  SlotDemo demo{&table, 5};
  static_assert(std::is_same_v<kit::SlotTable<&SlotDerivedTable::Scale>, SlotDerivedTable>);
  static_assert(std::is_same_v<kit::SlotTable<&SlotBaseTable::Add>, SlotBaseTable>);
  // 5 + 2 gives 7, and below (5 + 1) * 3 gives 18.
  EXPECT_EQ(kit::CallSlot<&SlotBaseTable::Add>(&demo, 2), 7);
  EXPECT_EQ(kit::CallSlot<&SlotDerivedTable::Scale>(&demo, 1, 3), 18);
}

TEST(DefRest, SplitsNamedArgumentsFromTheRest) {
  kit::Ref one = kit::Ref::steal(PyLong_FromLong(1));
  kit::Ref two = kit::Ref::steal(PyLong_FromLong(2));
  kit::Ref three = kit::Ref::steal(PyLong_FromLong(3));
  // Rows with a name in `kw` pass their last value by keyword. So {one} with "first" has no
  // positional argument and still fills `first`, while {one, two} with "first" gives it twice. A
  // keyword that matches no parameter is refused rather than added to the rest.
  struct Row {
    std::vector<PyObject*> args;
    std::vector<const char*> kw;
    std::string want;
  } rows[] = {
      {{one.get()}, {}, "(None, 1, ())"},
      {{one.get(), two.get(), three.get()}, {}, "(None, 1, (2, 3))"},
      {{one.get()}, {"first"}, "(None, 1, ())"},
      {{}, {}, "echo() takes at least 1 positional argument (0 given)"},
      {{one.get(), two.get()}, {"first"}, "echo() got multiple values for keyword argument 'first'"},
      {{one.get(), two.get()}, {"other"}, "echo() got an unexpected keyword argument 'other'"},
  };
  for (const Row& r : rows) EXPECT_EQ(CallEcho(r.args, r.kw), r.want);
}

TEST(DefRest, DeclaresTheRestInItsSignatureAndTakesFlags) {
  using D = kit::Def<"echo", Echo, "first", "*extra">;
  const PyMethodDef plain = D::Method();
  EXPECT_STREQ(plain.ml_name, "echo");
  // Python reads the part before the "--" line as the signature of the built-in method, with
  // `$self` marking the bound argument; the doc text after it is empty here.
  EXPECT_EQ(std::string(plain.ml_doc), "echo($self, first, *extra)\n--\n\n");
  EXPECT_EQ(plain.ml_flags, METH_FASTCALL | METH_KEYWORDS);
  // METH_CLASS is added to the calling convention's flags and does not replace them.
  EXPECT_EQ(kit::ClassMethod(D::Method()).ml_flags, METH_FASTCALL | METH_KEYWORDS | METH_CLASS);
}

struct CountedObject;
struct CountedVTable {
  kit::Virtual<int(CountedObject* self)> Size;
};
struct CountedObject {
  PyObject_HEAD const CountedVTable* vtab;
};
int CountedSize(CountedObject*) { return 3; }
PyObject* OnlyFirst(PyObject*) { Py_RETURN_NONE; }
PyObject* OnlySecond(PyObject*) { Py_RETURN_NONE; }

// Reads up to the entry with a null name, so the list has to end with one.
std::vector<std::string> MethodNames(const PyMethodDef* defs) {
  std::vector<std::string> names;
  for (; defs->ml_name; ++defs) names.push_back(defs->ml_name);
  return names;
}

// Two classes of one list of rows, each with its own methods besides them:
// every call gives a list of its own that stays as it was made.
TEST(Operations, EachCallKeepsItsOwnMethodList) {
  using Ops = kit::Operations<kit::ForPythonSubclasses<>, kit::Op<"Size", &CountedVTable::Size, CountedSize>>;
  PyMethodDef first_extra[] = {kit::Def<"OnlyFirst", OnlyFirst>::Method(), kit::kEnd};
  PyMethodDef second_extra[] = {kit::Def<"OnlySecond", OnlySecond>::Method(), kit::kEnd};
  // All three lists are made before any is checked. If the calls shared one array, the last call
  // would have overwritten the first two lists.
  const PyMethodDef* first = Ops::Methods(first_extra);
  const PyMethodDef* second = Ops::Methods(second_extra);
  const PyMethodDef* rows_only = Ops::Methods();
  EXPECT_EQ(MethodNames(first), (std::vector<std::string>{"Size", "OnlyFirst"}));
  EXPECT_EQ(MethodNames(second), (std::vector<std::string>{"Size", "OnlySecond"}));
  EXPECT_EQ(MethodNames(rows_only), (std::vector<std::string>{"Size"}));
  // Index 1 is the first entry after the single row, Size.
  EXPECT_EQ(first[1].ml_meth, first_extra[0].ml_meth);
  EXPECT_EQ(second[1].ml_meth, second_extra[0].ml_meth);
}

// A policy's NotOverridden, where it has one, is asked first: true runs the
// C operation without asking Find; false asks Find as before.
struct CountingPolicy : kit::ForPythonSubclasses<> {
  // Shared by all uses of the policy and not reset: the test relies on the starting values and
  // leaves this one false.
  static inline bool not_overridden = true;
  static inline int asked = 0;
  static inline int looked_up = 0;
  static bool NotOverridden(PyObject*) {
    ++asked;
    return not_overridden;
  }
  // Null with no exception set means that no override was found, so the C operation runs after the
  // look-up too.
  static PyObject* Find(PyObject*, PyObject*, PyCFunction) {
    ++looked_up;
    return nullptr;
  }
};

TEST(Operations, NotOverriddenSkipsTheLookUp) {
  using Ops = kit::Operations<CountingPolicy, kit::Op<"Size", &CountedVTable::Size, CountedSize>>;
  CountedVTable vt{};
  Ops::Fill(vt);
  // Has no Python type set. That is enough here because neither the policy's two functions nor
  // CountedSize look at the object.
  CountedObject obj{};
  obj.vtab = &vt;
  // Gives 3 with one question asked and no look-up.
  EXPECT_EQ(vt.Size(&obj), 3);
  EXPECT_EQ(CountingPolicy::looked_up, 0);
  EXPECT_EQ(CountingPolicy::asked, 1);
  CountingPolicy::not_overridden = false;
  // The result is the same 3, now after a second question and the first look-up.
  EXPECT_EQ(vt.Size(&obj), 3);
  EXPECT_EQ(CountingPolicy::asked, 2);
  EXPECT_EQ(CountingPolicy::looked_up, 1);
}

// The three readings of an int result: a number both ways, a truth value both
// ways, and a bool for Python over a number read from an override.
TEST(Conversions, IntResultsAsNumbersTruthsOrBoolsShown) {
  using kit::Ref;
  struct Case {
    const char* name;
    PyObject* (*box)(int);
    bool (*read)(PyObject*, int&);
    const char* shown;  // repr of Box(1)
    // Reading a 2 separates the conversions: a number stays 2, a truth value becomes 1.
    int read_two;       // an override's result 2 read back
  } cases[] = {
      {"number", kit::Conversions::Box<int>, kit::Conversions::FromOverride<int>, "1", 2},
      {"truth", kit::TruthConversions::Box<int>, kit::TruthConversions::FromOverride<int>, "True", 1},
      {"bool shown", kit::BoolShownConversions::Box<int>, kit::BoolShownConversions::FromOverride<int>, "True", 2},
  };
  for (const Case& c : cases) {
    Ref boxed = Ref::steal(c.box(1));
    ASSERT_TRUE(boxed) << c.name;
    Ref text = Ref::steal(PyObject_Repr(boxed.get()));
    EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), c.shown) << c.name;
    Ref two = Ref::steal(PyLong_FromLong(2));
    // Starts at a value that no case expects, so a reader that leaves it untouched is noticed.
    int out = -1;
    EXPECT_TRUE(c.read(two.get(), out)) << c.name;
    EXPECT_EQ(out, c.read_two) << c.name;
  }
}

TEST(Sets, GrowSetAheadGrowsANearlyFullSetInPlaceAsItsNextAddWould) {
  using kit::Ref;
  // Adds the items one by one, so the table has grown in the way that ordinary adds make it grow.
  auto set_of = [](long first, long count) {
    Ref set = Ref::steal(PySet_New(nullptr));
    for (long i = first; i < first + count; ++i) {
      Ref item = Ref::steal(PyLong_FromLong(i));
      EXPECT_EQ(PySet_Add(set.get(), item.get()), 0);
    }
    return set;
  };
  // The number of slots is a power of two and `mask` is one less, so it has to be read from the
  // set's internals.
  auto slots = [](PyObject* set) { return reinterpret_cast<PySetObject*>(set)->mask + 1; };
  // 150,000 items fill 262,144 slots past nine sixteenths (147,456), and
  // the 157,287th would grow them to 524,288; 140,000 do not.
  struct Case {
    const char* name;
    long count;
    Py_ssize_t from;
    // `dummy` asks for a slot left behind by a removed item; `grown` is whether the table should
    // double.
    bool dummy, grown;
  } cases[] = {
      {"past nine sixteenths", 150000, 100, false, true}, {"nearly at its growth", 157000, 100, false, true},
      {"less full", 140000, 100, false, false},           {"fewer items than from", 150000, 200000, false, false},
      {"with a dummy", 150000, 100, true, false},
  };
  for (const Case& c : cases) {
    // A case with a dummy starts with one item more, which is then removed, so the set still holds
    // `count` items.
    Ref set = set_of(0, c.count + (c.dummy ? 1 : 0));
    if (c.dummy) {
      Ref last = Ref::steal(PyLong_FromLong(c.count));
      ASSERT_EQ(PySet_Discard(set.get(), last.get()), 1) << c.name;
    }
    // All cases have to start from the same table size, or the check after the call would prove
    // nothing.
    ASSERT_EQ(slots(set.get()), 262144) << c.name;
    // Taken before the call, to show afterwards that growing changed the slots and not the
    // contents.
    Ref copy = Ref::steal(PySet_New(set.get()));
    // Leaving the set as it is also counts as success; false is not used to say that nothing was
    // done.
    ASSERT_TRUE(kit::GrowSetAhead(set.get(), c.from)) << c.name;
    EXPECT_EQ(slots(set.get()), c.grown ? 524288 : 262144) << c.name;
    EXPECT_EQ(PySet_GET_SIZE(set.get()), c.count) << c.name;
    EXPECT_EQ(PyObject_RichCompareBool(set.get(), copy.get(), Py_EQ), 1) << c.name;
    // The add it spared grows it no more.
    if (c.grown) {
      // -1 is not among the items, which start at 0, so this add really takes a new slot.
      Ref item = Ref::steal(PyLong_FromLong(-1));
      ASSERT_EQ(PySet_Add(set.get(), item.get()), 0);
      EXPECT_EQ(slots(set.get()), 524288) << c.name;
    }
  }
  // Anything but an exact set is left as it is.
  Ref frozen = Ref::steal(PyFrozenSet_New(set_of(0, 150000).get()));
  // Read rather than written as a number, since copying may choose another table size than adding
  // items one by one.
  const Py_ssize_t frozen_slots = slots(frozen.get());
  // With `from` at 1, too few items cannot be the reason why the set is left alone.
  EXPECT_TRUE(kit::GrowSetAhead(frozen.get(), 1));
  EXPECT_EQ(slots(frozen.get()), frozen_slots);
}

}  // namespace
