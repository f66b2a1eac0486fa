// hintreason as other modules bind it: the binder, and the typing support's
// table called slot by slot. A Python subclass that redefines every
// operation shows which operation each slot is and how the slot's arguments
// reach a redefinition; the class itself answers NotImplementedError with
// each slot's error value until the operations are written.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/hintreason/hintreason.h"
#include "tests/support/pyerr.hpp"

namespace {

using hintreason::Imports;
using kit::Ref;
using VT = hintreason::TypingGenericSupportVTable;

// The signature here is only a sample. SlotsInOrder multiplies this size for slots of every
// signature, so it relies on kit::Virtual having the same size whatever function type it wraps.
constexpr std::size_t kSlot = sizeof(kit::Virtual<PyObject*(PyObject*)>);

// Every operation redefined in Python: each records its name and arguments
// in `calls` and answers True, its name (in a list where the operation
// gives a list), or 7 for the index operation.
constexpr const char kProbeSource[] = R"(
import duderuro.hintreason as hintreason
calls = []
INDEX = {"_FindNextUnionVbar"}
LIST = {"_FindAllClsOrDefSingles"}
TRUTH = {"IsGenericClass", "IsTypingPyiDummyVariable", "IsTypeVar", "_IsSingleTypeVar", "DoesSingleAllowAnything",
         "IsAny", "IsSpecializedTupleInstanceSingle", "IsSingleResolvedAny", "IsAnything",
         "_AreAllSubscriptsUnboundTypeVars", "IsSpecialFormHintSingle", "IsSpecialForm", "IsSpecialFormName"}
OBJECT = {"SplitHintNameFromPossibleSubscripts", "_AddTypeVarNamesFromTypeExpr", "GetTypeVarInfo",
          "ResolveUnboundTypeVar", "GetSpecialFormName", "RemoveRedundantSingles",
          "_PrefixSingleExpr", "_PrefixSubscripts", "_PrefixSubExprList", "ResolveTypingGetItem",
          "_ResolveGetItemForSpecialForm", "IsSpecialFormReturnsName", "_ResolveEachSubscript", "ExpandSpecialForm",
          "GetSpecialFormInfo", "GetSingleForSpecialFormName", "_GetTypeVarCanstructorGeneratedHintArgs",
          "_GetNameFromTypeVarConstructorHint", "GetResolvedForTypingPrimitiveCall", "SplitPossibleVbarUnion",
          "SpecialFormScope", "GetTypeOfResolved", "_GetLiteralHintForSingle", "SubstituteBoundTypeVars",
          "AppendSubTermsToExpr"}

def redefined(name, result):
    def operation(self, *args):
        calls.append((name,) + args)
        return result
    return operation

class Probe(hintreason.CTypingGenericSupport):
    pass

for name in TRUTH:
    setattr(Probe, name, redefined(name, True))
for name in OBJECT:
    setattr(Probe, name, redefined(name, name))
for name in INDEX:
    setattr(Probe, name, redefined(name, 7))
for name in LIST:
    setattr(Probe, name, redefined(name, [name]))

probe = Probe.__new__(Probe)
plain = hintreason.CTypingGenericSupport.__new__(hintreason.CTypingGenericSupport)
)";

// Borrows `o`. When the repr itself raises, the pending error becomes part of the returned text,
// so a comparison fails with a readable message instead of passing a null pointer on.
std::string Repr(PyObject* o) {
  Ref r = Ref::steal(PyObject_Repr(o));
  if (!r) return "<repr failed: " + pyerr::Take() + ">";
  // The UTF-8 buffer belongs to the str object, so it is copied into the std::string before `r`
  // lets go of that object.
  return PyUnicode_AsUTF8(r.get());
}

// A slot's result as text: a number, or the object's repr ("<null>" for none).
std::string Text(int r) { return std::to_string(r); }
// Kept apart from the int overload so that an index result is not narrowed to int on its way to
// text.
std::string Text(Py_ssize_t r) { return std::to_string(r); }
// Takes over the caller's reference, which suits slot results because they come back as new
// references. Handing it a borrowed object would drop one reference too many.
std::string Text(PyObject* r) {
  if (!r) return "<null>";
  // `own` keeps the object alive until Repr has built its string, then releases it as the function
  // returns.
  Ref own = Ref::steal(r);
  return Repr(r);
}

// Calls slot `Slot` through the table with the given arguments.
template <auto Slot, class... A>
std::function<std::string(PyObject*)> Calling(A... args) {
  // Captures by value, but for an option struct the value is just its pointer, and for an object a
  // borrowed reference. Both must outlive the closure, which is why Cases() makes its option
  // structs static and gInts owns the integers.
  return [=](PyObject* support) { return Text(Imports::Call<Slot>(support, args...)); };
}

// Turns a pointer to a table member into its byte offset, which the offsetof macro cannot do as it
// needs a member's name.
template <auto Slot>
std::size_t OffsetOf() {
  // Gives the member pointer a real object to apply to. Its slots are empty and are never called;
  // only their addresses are compared.
  static const VT vt{};
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(vt.*Slot)) - reinterpret_cast<const char*>(&vt));
}

// The form in which a probe's redefinition answers, which decides the text
// EachSlotRunsThePythonRedefinition expects. It must agree with the set that holds the operation's
// name in kProbeSource: TRUTH, OBJECT, LIST or INDEX.
enum class Result { kTruth, kObject, kList, kIndex };

// One operation of the table, tying its Python name to its slot. The name has to match the one in
// kProbeSource exactly, leading underscore included, because the redefinition records that name
// and often returns it too.
struct Case {
  const char* name;
  // In bytes from the start of the table struct, as the header lays it out.
  std::size_t offset;
  Result result;
  // Runs the slot on the given support and returns the result as text, so that slots with
  // different return types fit in one list.
  std::function<std::string(PyObject*)> call;
  const char* args;  // as the redefinition receives them
};

// Holds the state shared by the whole suite: one Python namespace, the bound classes and a few
// integers. Tests add names to the namespace and calls to its `calls` list, and nothing is reset
// between them, so a test should look only at what it has just caused. The Python interpreter must
// be running before the suite is set up.
class TypingSupportTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gImports.Import(kit::Binder::ForEmbedding())) << pyerr::Take();
    gNamespace = Ref::steal(PyDict_New());
    ASSERT_TRUE(gNamespace);
    // A new dict has no builtins, and the script needs them for import, setattr and the class
    // statement. PyEval_GetBuiltins returns a borrowed reference and the dict takes its own, so
    // nothing is released here.
    ASSERT_EQ(PyDict_SetItemString(gNamespace.get(), "__builtins__", PyEval_GetBuiltins()), 0);
    // One dict serves as both globals and locals, as in a module. With separate locals, `calls`
    // would be stored there, and the redefinitions, which look it up in their globals, would raise
    // NameError.
    Ref r = Ref::steal(PyRun_String(kProbeSource, Py_file_input, gNamespace.get(), gNamespace.get()));
    ASSERT_TRUE(r) << pyerr::Take();
    // Element i holds the Python int i, so I(i) is valid for 0 through 6 and only once this loop
    // has run.
    for (int i = 0; i <= 6; ++i) gInts.push_back(Ref::steal(PyLong_FromLong(i)));
  }

  // Returns a borrowed reference, or null for a name not in the namespace. Callers must not wrap
  // it in Ref::steal.
  static PyObject* Get(const char* name) { return PyDict_GetItemString(gNamespace.get(), name); }
  // Borrowed from gInts, which keeps the object alive for the closures and option structs that
  // store it.
  static PyObject* I(int i) { return gInts[static_cast<std::size_t>(i)].get(); }

  // The last call a redefinition recorded, as text.
  static std::string LastCall() {
    PyObject* calls = Get("calls");
    const Py_ssize_t n = PyList_GET_SIZE(calls);
    // Each entry is the name followed by the arguments, so a call of IsAny with 1 and 2 reads
    // "('IsAny', 1, 2)".
    return n ? Repr(PyList_GET_ITEM(calls, n - 1)) : "<none>";
  }

  // The table's own operations, in slot order.
  static std::vector<Case> Cases() {
    using hintreason::Arg1Option;
    using hintreason::InLiteralOption;
    using hintreason::MaxCountOption;
    using hintreason::PrefixSubscriptsOptions;
    using hintreason::ResolvedOption;
    using hintreason::ScopeOption;
    using hintreason::SubListOptions;
    using hintreason::TypeSemanticsOption;
    using hintreason::VbarUnionOptions;
    // In these option structs the first number says how many optional arguments are given and the
    // braces hold their values. They are static because the closures keep only their addresses.
    // They are filled on the first call of Cases(), which therefore has to come after gInts is set
    // up.
    static const ResolvedOption resolved{1, {I(3)}};
    static const InLiteralOption in_literal{1, {true}};
    // With a count of 2 both values reach the redefinition, after the three required arguments:
    // (1, 2, 3, 4, False).
    static const PrefixSubscriptsOptions from_scope{2, {I(4), false}};
    static const Arg1Option arg1{1, {I(2)}};
    static const MaxCountOption max_count{1, {5}};
    static const SubListOptions sub_lists{2, {I(4), I(5)}};
    // These options are plain C values rather than objects. They are converted on the way, and the
    // redefinition sees 0, 5 and False after its first argument.
    static const VbarUnionOptions union_range{3, {0, 5, false}};
    // A false value that is counted still arrives, giving (1, 2, False). Leaving the option out
    // takes a null pointer instead, as the IsSpecialFormReturnsName row does.
    static const TypeSemanticsOption no_typing_semantics{1, {false}};
    constexpr auto T = Result::kTruth;
    constexpr auto O = Result::kObject;
    // Row order matters, because SlotsInOrder expects row i at slot 3 + i. A new operation needs
    // its row at its slot's position and its name in one of the sets in kProbeSource. The
    // arguments are mostly distinct integers, so two swapped ones show up in the recorded call.
    // The char 'c' reaches Python as the number 99.
    return {
        {"IsGenericClass", OffsetOf<&VT::IsGenericClass>(), T, Calling<&VT::IsGenericClass>(I(1)), "(1,)"},
        {"IsTypingPyiDummyVariable", OffsetOf<&VT::IsTypingPyiDummyVariable>(), T,
         Calling<&VT::IsTypingPyiDummyVariable>(I(1), I(2), I(3)), "(1, 2, 3)"},
        {"SplitHintNameFromPossibleSubscripts", OffsetOf<&VT::SplitHintNameFromPossibleSubscripts>(), O,
         Calling<&VT::SplitHintNameFromPossibleSubscripts>(I(1)), "(1,)"},
        {"_AddTypeVarNamesFromTypeExpr", OffsetOf<&VT::AddTypeVarNamesFromTypeExpr>(), O,
         Calling<&VT::AddTypeVarNamesFromTypeExpr>(I(1), I(2), I(3), I(4), I(5)), "(1, 2, 3, 4, 5)"},
        {"IsTypeVar", OffsetOf<&VT::IsTypeVar>(), T, Calling<&VT::IsTypeVar>(I(1), I(2), &resolved), "(1, 2, 3)"},
        {"_IsSingleTypeVar", OffsetOf<&VT::IsSingleTypeVar>(), T, Calling<&VT::IsSingleTypeVar>(I(1)), "(1,)"},
        {"GetTypeVarInfo", OffsetOf<&VT::GetTypeVarInfo>(), O, Calling<&VT::GetTypeVarInfo>(I(1), I(2), I(3)),
         "(1, 2, 3)"},
        {"ResolveUnboundTypeVar", OffsetOf<&VT::ResolveUnboundTypeVar>(), O,
         Calling<&VT::ResolveUnboundTypeVar>(I(1), I(2), I(3)), "(1, 2, 3)"},
        {"DoesSingleAllowAnything", OffsetOf<&VT::DoesSingleAllowAnything>(), T,
         Calling<&VT::DoesSingleAllowAnything>(I(1)), "(1,)"},
        {"IsAny", OffsetOf<&VT::IsAny>(), T, Calling<&VT::IsAny>(I(1), I(2)), "(1, 2)"},
        {"IsSpecializedTupleInstanceSingle", OffsetOf<&VT::IsSpecializedTupleInstanceSingle>(), T,
         Calling<&VT::IsSpecializedTupleInstanceSingle>(I(1)), "(1,)"},
        {"IsSingleResolvedAny", OffsetOf<&VT::IsSingleResolvedAny>(), T,
         Calling<&VT::IsSingleResolvedAny>(I(1), true, I(3)), "(1, True, 3)"},
        {"GetSpecialFormName", OffsetOf<&VT::GetSpecialFormName>(), O,
         Calling<&VT::GetSpecialFormName>(I(1), false, I(3)), "(1, False, 3)"},
        {"IsAnything", OffsetOf<&VT::IsAnything>(), T, Calling<&VT::IsAnything>(I(1), I(2)), "(1, 2)"},
        {"RemoveRedundantSingles", OffsetOf<&VT::RemoveRedundantSingles>(), O,
         Calling<&VT::RemoveRedundantSingles>(I(1)), "(1,)"},
        {"_FindAllClsOrDefSingles", OffsetOf<&VT::FindAllClsOrDefSingles>(), Result::kList,
         Calling<&VT::FindAllClsOrDefSingles>(I(1), I(2), 'c', I(4)), "(1, 2, 99, 4)"},
        {"_AreAllSubscriptsUnboundTypeVars", OffsetOf<&VT::AreAllSubscriptsUnboundTypeVars>(), T,
         Calling<&VT::AreAllSubscriptsUnboundTypeVars>(I(1), I(2), I(3), I(4),
                                                       static_cast<const ScopeOption*>(nullptr)),
         "(1, 2, 3, 4)"},
        {"_PrefixSingleExpr", OffsetOf<&VT::PrefixSingleExpr>(), O,
         Calling<&VT::PrefixSingleExpr>(I(1), I(2), I(3), &in_literal), "(1, 2, 3, True)"},
        {"_PrefixSubscripts", OffsetOf<&VT::PrefixSubscripts>(), O,
         Calling<&VT::PrefixSubscripts>(I(1), I(2), I(3), &from_scope), "(1, 2, 3, 4, False)"},
        {"_PrefixSubExprList", OffsetOf<&VT::PrefixSubExprList>(), O,
         Calling<&VT::PrefixSubExprList>(I(1), I(2), I(3), static_cast<const InLiteralOption*>(nullptr)), "(1, 2, 3)"},
        {"ResolveTypingGetItem", OffsetOf<&VT::ResolveTypingGetItem>(), O,
         Calling<&VT::ResolveTypingGetItem>(I(1), I(2), I(3)), "(1, 2, 3)"},
        {"_ResolveGetItemForSpecialForm", OffsetOf<&VT::ResolveGetItemForSpecialForm>(), O,
         Calling<&VT::ResolveGetItemForSpecialForm>(I(1), I(2), I(3), I(4)), "(1, 2, 3, 4)"},
        {"IsSpecialFormHintSingle", OffsetOf<&VT::IsSpecialFormHintSingle>(), T,
         Calling<&VT::IsSpecialFormHintSingle>(I(1)), "(1,)"},
        {"IsSpecialForm", OffsetOf<&VT::IsSpecialForm>(), T, Calling<&VT::IsSpecialForm>(I(1), &arg1), "(1, 2)"},
        {"IsSpecialFormReturnsName", OffsetOf<&VT::IsSpecialFormReturnsName>(), O,
         Calling<&VT::IsSpecialFormReturnsName>(I(1), static_cast<const Arg1Option*>(nullptr)), "(1,)"},
        {"IsSpecialFormName", OffsetOf<&VT::IsSpecialFormName>(), T, Calling<&VT::IsSpecialFormName>(I(1), I(2)),
         "(1, 2)"},
        {"_ResolveEachSubscript", OffsetOf<&VT::ResolveEachSubscript>(), O,
         Calling<&VT::ResolveEachSubscript>(I(1), I(2), true, I(4), &max_count), "(1, 2, True, 4, 5)"},
        {"ExpandSpecialForm", OffsetOf<&VT::ExpandSpecialForm>(), O, Calling<&VT::ExpandSpecialForm>(I(1), I(2)),
         "(1, 2)"},
        {"GetSpecialFormInfo", OffsetOf<&VT::GetSpecialFormInfo>(), O, Calling<&VT::GetSpecialFormInfo>(I(1), I(2)),
         "(1, 2)"},
        {"GetSingleForSpecialFormName", OffsetOf<&VT::GetSingleForSpecialFormName>(), O,
         Calling<&VT::GetSingleForSpecialFormName>(I(1), false, I(3), &sub_lists), "(1, False, 3, 4, 5)"},
        {"_GetTypeVarCanstructorGeneratedHintArgs", OffsetOf<&VT::GetTypeVarCanstructorGeneratedHintArgs>(), O,
         Calling<&VT::GetTypeVarCanstructorGeneratedHintArgs>(I(1)), "(1,)"},
        {"_GetNameFromTypeVarConstructorHint", OffsetOf<&VT::GetNameFromTypeVarConstructorHint>(), O,
         Calling<&VT::GetNameFromTypeVarConstructorHint>(I(1)), "(1,)"},
        {"GetResolvedForTypingPrimitiveCall", OffsetOf<&VT::GetResolvedForTypingPrimitiveCall>(), O,
         Calling<&VT::GetResolvedForTypingPrimitiveCall>(I(1), I(2), I(3), I(4), I(5)), "(1, 2, 3, 4, 5)"},
        {"_FindNextUnionVbar", OffsetOf<&VT::FindNextUnionVbar>(), Result::kIndex,
         Calling<&VT::FindNextUnionVbar>(I(1), Py_ssize_t{2}, Py_ssize_t{3}), "(1, 2, 3)"},
        {"SplitPossibleVbarUnion", OffsetOf<&VT::SplitPossibleVbarUnion>(), O,
         Calling<&VT::SplitPossibleVbarUnion>(I(1), &union_range), "(1, 0, 5, False)"},
        {"SpecialFormScope", OffsetOf<&VT::SpecialFormScope>(), O, Calling<&VT::SpecialFormScope>(I(1), I(2), I(3)),
         "(1, 2, 3)"},
        {"GetTypeOfResolved", OffsetOf<&VT::GetTypeOfResolved>(), O,
         Calling<&VT::GetTypeOfResolved>(I(1), I(2), &no_typing_semantics), "(1, 2, False)"},
        {"_GetLiteralHintForSingle", OffsetOf<&VT::GetLiteralHintForSingle>(), O,
         Calling<&VT::GetLiteralHintForSingle>(I(1), I(2)), "(1, 2)"},
        {"SubstituteBoundTypeVars", OffsetOf<&VT::SubstituteBoundTypeVars>(), O,
         Calling<&VT::SubstituteBoundTypeVars>(I(1), I(2), I(3)), "(1, 2, 3)"},
        {"AppendSubTermsToExpr", OffsetOf<&VT::AppendSubTermsToExpr>(), O,
         Calling<&VT::AppendSubTermsToExpr>(I(1), I(2), I(3)), "(1, 2, 3)"},
    };
  }

  static inline Imports gImports;
  // Also keeps alive the classes and instances that single tests define, such as wrong_probe and
  // failing_probe.
  static inline Ref gNamespace;
  static inline std::vector<Ref> gInts;
};

TEST_F(TypingSupportTable, BinderFindsBothClasses) {
  ASSERT_NE(gImports.typingGenericSupport.type, nullptr);
  ASSERT_NE(gImports.typeVarInfo, nullptr);
  // C++ code reads instance fields through these structs, so a size that differs from the real
  // class means that field offsets can no longer be relied on.
  EXPECT_EQ(gImports.typingGenericSupport.type->tp_basicsize,
            static_cast<Py_ssize_t>(sizeof(hintreason::TypingGenericSupportObject)));
  EXPECT_EQ(gImports.typeVarInfo->tp_basicsize, static_cast<Py_ssize_t>(sizeof(hintreason::TypeVarInfoObject)));
  EXPECT_EQ(sizeof(VT) / kSlot, 3u + hintreason::kOwnOperationCount);
}

// The operations follow CDestroyable's three, one slot each, in this order.
TEST_F(TypingSupportTable, SlotsInOrder) {
  // The size is checked first, so a forgotten row fails by itself. Then row 0, IsGenericClass,
  // must lie at 3 * kSlot, row 1 at 4 * kSlot, and so on.
  const std::vector<Case> cases = Cases();
  ASSERT_EQ(cases.size(), hintreason::kOwnOperationCount);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].offset, (3 + i) * kSlot) << cases[i].name;
}

// A call through each slot runs the Python subclass's redefinition of that
// operation, with the slot's arguments (optional ones as far as given) and
// its result converted back.
TEST_F(TypingSupportTable, EachSlotRunsThePythonRedefinition) {
  PyObject* probe = Get("probe");
  ASSERT_NE(probe, nullptr);
  for (const Case& c : Cases()) {
    const std::string result = c.call(probe);
    // Taken right after the call, so that an exception from one slot is reported under its own
    // name and does not stay pending into the next one.
    const std::string error = pyerr::Take();
    EXPECT_EQ(error, "") << c.name;
    switch (c.result) {
      case Result::kTruth:
        // The redefinition's True comes back from the slot as the C int 1.
        EXPECT_EQ(result, "1") << c.name;
        break;
      case Result::kObject:
        // The result went through repr, hence the single quotes around the name.
        EXPECT_EQ(result, "'" + std::string(c.name) + "'") << c.name;
        break;
      case Result::kList:
        EXPECT_EQ(result, "['" + std::string(c.name) + "']") << c.name;
        break;
      case Result::kIndex:
        EXPECT_EQ(result, "7") << c.name;
        break;
    }
    std::string args = c.args;
    // Builds the repr of the name joined with the arguments. For "(1, 2)" the opening parenthesis
    // is dropped and the rest appended, giving "('IsAny', 1, 2)". A single argument is handled
    // apart: "(1,)" has a trailing comma that the joined tuple lacks, as in "('IsTypeVar', 1)" for
    // a lone 1.
    const std::string expected = "('" + std::string(c.name) + "'" + (args == "(1,)" ? ", 1)" : ", " + args.substr(1));
    EXPECT_EQ(LastCall(), expected) << c.name;
  }
}

// A redefinition's answer of the wrong type is refused with the slot's
// error value: the defs of a name come as a list, a special-form name as a
// str.
TEST_F(TypingSupportTable, RedefinedAnswersOfTheWrongTypeAreRefused) {
  // Wrong inherits the probe's other redefinitions and replaces two, one answering a str where a
  // list is due and one an int where a str is due.
  Ref r =
      Ref::steal(PyRun_String("Wrong = type('Wrong', (Probe,), {'_FindAllClsOrDefSingles': redefined('defs', 'x'),\n"
                              "                                 'GetSpecialFormName': redefined('name', 3)})\n"
                              "wrong_probe = Wrong.__new__(Wrong)\n",
                              Py_file_input, gNamespace.get(), gNamespace.get()));
  ASSERT_TRUE(r) << pyerr::Take();
  PyObject* wrong = Get("wrong_probe");
  EXPECT_EQ(Imports::Call<&VT::FindAllClsOrDefSingles>(wrong, I(1), I(2), 'c', I(4)), nullptr);
  // Each error is collected before the next slot is called, so the second call does not start with
  // an exception already set.
  EXPECT_EQ(pyerr::Take(), "TypeError: Expected list, got str");
  EXPECT_EQ(Imports::Call<&VT::GetSpecialFormName>(wrong, I(1), false, I(3)), nullptr);
  EXPECT_EQ(pyerr::Take(), "TypeError: Expected str, got int");
}

// A redefinition that raises passes its exception on with the slot's error
// value.
TEST_F(TypingSupportTable, RedefinitionErrorsPassThrough) {
  Ref r = Ref::steal(
      PyRun_String("def failing(self, *args):\n    raise KeyError('no')\n"
                   "Failing = type('Failing', (Probe,), {'IsSpecialForm': failing, 'SpecialFormScope': failing})\n"
                   "failing_probe = Failing.__new__(Failing)\n",
                   Py_file_input, gNamespace.get(), gNamespace.get()));
  ASSERT_TRUE(r) << pyerr::Take();
  PyObject* failing = Get("failing_probe");
  // A truth slot needs -1 for failure, since 0 and 1 are real answers; a slot that returns an
  // object uses null.
  EXPECT_EQ(Imports::Call<&VT::IsSpecialForm>(failing, I(1), static_cast<const hintreason::Arg1Option*>(nullptr)), -1);
  // The quotes come from KeyError, whose text is the repr of its argument.
  EXPECT_EQ(pyerr::Take(), "KeyError: 'no'");
  EXPECT_EQ(Imports::Call<&VT::SpecialFormScope>(failing, I(1), I(2), I(3)), nullptr);
  EXPECT_EQ(pyerr::Take(), "KeyError: 'no'");
}

// The written text operations answer through the table, on a support made
// without its initialiser (they read no field), text in and text out.
TEST_F(TypingSupportTable, TextOperationsAnswerThroughTheTable) {
  Ref r =
      Ref::steal(PyRun_String("from duderuro import namefacts\n"
                              "from trelbase import location\n"
                              "here = namefacts.Scope(location.CreateFromName('/work/fake/a.py'), 'C')\n"
                              "texts = ['a|b', 'int | None', 'ab|cd|ef', 'Dict[str, int]', '[Foo]']\n"
                              "none_term = here.ExprIn('None')\n",
                              Py_file_input, gNamespace.get(), gNamespace.get()));
  ASSERT_TRUE(r) << pyerr::Take();
  // An instance of the class itself, not of Probe, so these calls reach the class's own operations
  // and not the recording ones.
  PyObject* plain = Get("plain");
  PyObject* texts = Get("texts");
  PyObject* here = Get("here");
  const auto text = [&](Py_ssize_t i) { return PyList_GET_ITEM(texts, i); };
  // In 'a|b' the bar is at index 1, inside the range from 0 to 3.
  EXPECT_EQ(Imports::Call<&VT::FindNextUnionVbar>(plain, text(0), Py_ssize_t{0}, Py_ssize_t{3}), 1);
  // Starting at 2 leaves only 'b', so -1 here means that no bar was found.
  EXPECT_EQ(Imports::Call<&VT::FindNextUnionVbar>(plain, text(0), Py_ssize_t{2}, Py_ssize_t{3}), -1);
  EXPECT_EQ(Text(Imports::Call<&VT::SplitPossibleVbarUnion>(plain, text(1),
                                                            static_cast<const hintreason::VbarUnionOptions*>(nullptr))),
            "['int', 'None']");
  // The range from 0 to 5 covers 'ab|cd' of 'ab|cd|ef'. The second bar, at index 5, lies outside
  // it, so 'ef' is not part of the result.
  const hintreason::VbarUnionOptions first_two{3, {0, 5, false}};
  EXPECT_EQ(Text(Imports::Call<&VT::SplitPossibleVbarUnion>(plain, text(2), &first_two)), "['ab', 'cd']");
  EXPECT_EQ(Text(Imports::Call<&VT::SplitHintNameFromPossibleSubscripts>(plain, text(3))), "('Dict', ['str', 'int'])");
  // The count is 1, so only `here` is given, and the false after it merely fills the struct.
  const hintreason::PrefixSubscriptsOptions from_here{1, {here, false}};
  Ref same = Ref::steal(Imports::Call<&VT::PrefixSubscripts>(plain, text(4), here, Py_None, &from_here));
  // Compares pointers, not text: '[Foo]' must come back as the very same object. `same` owns the
  // returned reference, while text(4) is borrowed from the list.
  EXPECT_EQ(same.get(), text(4)) << pyerr::Take();
  PyObject* none_term = Get("none_term");
  Ref none_text = Ref::steal(Imports::Call<&VT::PrefixSingleExpr>(
      plain, none_term, Py_None, Py_None, static_cast<const hintreason::InLiteralOption*>(nullptr)));
  // release() hands the reference over to Text, which drops it. Passing get() instead would
  // release the object twice.
  EXPECT_EQ(Text(none_text.release()), "'None'");
}

}  // namespace
