// What the sources of duderuro.treeprobe share: the classes made at set-up and
// their tables, the bound modules below, the policy and rows of the node
// classes' operation lists, the making of node classes, and the entry points
// each file gives the others.
#pragma once

#include <Python.h>

#include <climits>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/srctools/srctools.h"
#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/textkit/textkit.h"
#include "duderuro/treeprobe/treeprobe.h"
#include "duderuro/treeprobe/walkers.h"
#include "kit/kit.hpp"
#include "octetpool/octetpool.h"
#include "platform/fastgrammar/fastgrammar.h"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace treeprobe {

using kit::Ref;

inline Node* AsNode(PyObject* o) { return reinterpret_cast<Node*>(o); }
inline PyObject* AsObject(const void* o) { return reinterpret_cast<PyObject*>(const_cast<void*>(o)); }
inline ClassInfoObject* AsClassInfo(PyObject* o) { return reinterpret_cast<ClassInfoObject*>(o); }

// Consumes a result: true when it is not null.
inline bool Ok(PyObject* r) {
  Py_XDECREF(r);
  return r != nullptr;
}

// --- The classes of the module, in creation order ---------------------------------------

inline PyTypeObject* gClassInfoType = nullptr;
inline PyTypeObject* gNodeType = nullptr;
inline PyTypeObject* gExpressionType = nullptr;
inline PyTypeObject* gAtomType = nullptr;
inline PyTypeObject* gTrailerType = nullptr;
inline PyTypeObject* gOperatorExpressionType = nullptr;
inline PyTypeObject* gAtomWithTrailersType = nullptr;
inline PyTypeObject* gAtomExprType = nullptr;
inline PyTypeObject* gAnalyzerType = nullptr;
inline PyTypeObject* gConverterType = nullptr;
inline PyTypeObject* gNodeFactoryType = nullptr;
inline PyTypeObject* gStmtType = nullptr;
inline PyTypeObject* gIfElseExpressionType = nullptr;
inline PyTypeObject* gStarExpressionType = nullptr;
inline PyTypeObject* gAsNameType = nullptr;
inline PyTypeObject* gImportNamesStmtType = nullptr;
inline PyTypeObject* gFromImportStmtType = nullptr;
inline PyTypeObject* gArgInfoType = nullptr;
inline PyTypeObject* gSingleUsedArgumentType = nullptr;
inline PyTypeObject* gFunctionParameterDefType = nullptr;
inline PyTypeObject* gDefiningArglistType = nullptr;
inline PyTypeObject* gUsedArglistType = nullptr;
inline PyTypeObject* gParametersType = nullptr;
inline PyTypeObject* gClassdefStmtType = nullptr;
inline PyTypeObject* gFuncdefStmtType = nullptr;
inline PyTypeObject* gIfStmtType = nullptr;
inline PyTypeObject* gMatchStmtType = nullptr;
inline PyTypeObject* gCaseStmtType = nullptr;
inline PyTypeObject* gPatternType = nullptr;
inline PyTypeObject* gSequencePatternType = nullptr;
inline PyTypeObject* gMappingPatternType = nullptr;
inline PyTypeObject* gClassArgumentPatternType = nullptr;
inline PyTypeObject* gClassPatternType = nullptr;
inline PyTypeObject* gDelStmtType = nullptr;
inline PyTypeObject* gSingleDecoratorType = nullptr;
inline PyTypeObject* gDottedNameType = nullptr;
inline PyTypeObject* gMultipleDecoratorsType = nullptr;
inline PyTypeObject* gLambdaExprType = nullptr;
inline PyTypeObject* gGlobalStmtType = nullptr;
inline PyTypeObject* gNonlocalStmtType = nullptr;
inline PyTypeObject* gForStmtType = nullptr;
inline PyTypeObject* gWithStmtType = nullptr;
inline PyTypeObject* gWithItemType = nullptr;
inline PyTypeObject* gPassStmtType = nullptr;
inline PyTypeObject* gExceptClauseType = nullptr;
inline PyTypeObject* gExprStmtType = nullptr;
inline PyTypeObject* gAnnotatedAssignType = nullptr;
inline PyTypeObject* gBinaryOpType = nullptr;
inline PyTypeObject* gTestExprType = nullptr;
inline PyTypeObject* gReturnStmtType = nullptr;
inline PyTypeObject* gYieldExprType = nullptr;
inline PyTypeObject* gYieldArgType = nullptr;
inline PyTypeObject* gTestListStarExprType = nullptr;
inline PyTypeObject* gNameLiteralType = nullptr;
inline PyTypeObject* gKeywordLiteralType = nullptr;
inline PyTypeObject* gCompForType = nullptr;
inline PyTypeObject* gListmakerType = nullptr;
inline PyTypeObject* gPowerType = nullptr;
inline PyTypeObject* gNumberLiteralType = nullptr;
inline PyTypeObject* gStringLiteralType = nullptr;
inline PyTypeObject* gFactorExprType = nullptr;
inline PyTypeObject* gNamedExprType = nullptr;
inline PyTypeObject* gTypeParameterType = nullptr;
inline PyTypeObject* gWithTypeParametersType = nullptr;
inline PyTypeObject* gTypeAliasStmtType = nullptr;
inline PyTypeObject* gNodeWalkerType = nullptr;
inline PyTypeObject* gDispatchWalkerType = nullptr;
inline PyTypeObject* gMatchCaseParserType = nullptr;
inline PyTypeObject* gParserImplType = nullptr;
inline PyTypeObject* gTypeHintWalkerType = nullptr;
inline PyTypeObject* gAnalyzerImplType = nullptr;

// The tables of the node classes (filled when each class is made, from a copy
// of its base's). Classes that add nothing have a table of their base's type.
inline NodeVTable gNodeVTable{};
inline ExpressionVTable gExpressionVTable{};
inline AtomVTable gAtomVTable{};
inline TrailerVTable gTrailerVTable{};
inline OperatorExpressionVTable gOperatorExpressionVTable{};
inline AtomWithTrailersVTable gAtomWithTrailersVTable{};
inline AtomExprVTable gAtomExprVTable{};
inline NodeVTable gStmtVTable{};
inline ExpressionVTable gIfElseExpressionVTable{};
inline StarExpressionVTable gStarExpressionVTable{};
inline NodeVTable gImportNamesStmtVTable{};
inline NodeVTable gFromImportStmtVTable{};
inline SingleUsedArgumentVTable gSingleUsedArgumentVTable{};
inline FunctionParameterDefVTable gFunctionParameterDefVTable{};
inline NodeVTable gDefiningArglistVTable{};
inline NodeVTable gUsedArglistVTable{};
inline NodeVTable gParametersVTable{};
inline ClassdefStmtVTable gClassdefStmtVTable{};
inline FuncdefStmtVTable gFuncdefStmtVTable{};
inline TestExpressionVTable gIfStmtVTable{};
inline TestExpressionVTable gMatchStmtVTable{};
inline CaseStmtVTable gCaseStmtVTable{};
inline NodeVTable gPatternVTable{};
inline NodeVTable gSequencePatternVTable{};
inline NodeVTable gMappingPatternVTable{};
inline NodeVTable gClassArgumentPatternVTable{};
inline NodeVTable gClassPatternVTable{};
inline DelStmtVTable gDelStmtVTable{};
inline SingleDecoratorVTable gSingleDecoratorVTable{};
inline ExpressionVTable gDottedNameVTable{};
inline NodeVTable gMultipleDecoratorsVTable{};
inline LambdaExprVTable gLambdaExprVTable{};
inline NameListStmtVTable gGlobalStmtVTable{};
inline NameListStmtVTable gNonlocalStmtVTable{};
inline ForStmtVTable gForStmtVTable{};
inline WithStmtVTable gWithStmtVTable{};
inline WithItemVTable gWithItemVTable{};
inline NodeVTable gPassStmtVTable{};
inline ExceptClauseVTable gExceptClauseVTable{};
inline ExprStmtVTable gExprStmtVTable{};
inline AnnotatedAssignVTable gAnnotatedAssignVTable{};
inline NodeVTable gBinaryOpVTable{};
inline ExpressionVTable gTestExprVTable{};
inline ReturnStmtVTable gReturnStmtVTable{};
inline YieldExprVTable gYieldExprVTable{};
inline YieldArgVTable gYieldArgVTable{};
inline TestListStarExprVTable gTestListStarExprVTable{};
inline ExpressionVTable gNameLiteralVTable{};
inline ExpressionVTable gKeywordLiteralVTable{};
inline CompForVTable gCompForVTable{};
inline ListmakerVTable gListmakerVTable{};
inline PowerVTable gPowerVTable{};
inline NumberLiteralVTable gNumberLiteralVTable{};
inline StringLiteralVTable gStringLiteralVTable{};
inline FactorExprVTable gFactorExprVTable{};
inline NamedExprVTable gNamedExprVTable{};
inline TypeParameterVTable gTypeParameterVTable{};
inline NodeVTable gWithTypeParametersVTable{};
inline TypeAliasStmtVTable gTypeAliasStmtVTable{};

// --- What is bound of the modules below ---------------------------------------------------

inline fastgrammar::Imports gFastgrammar;  // NodeConverter (before CPGenAnalyzer) and Parser
inline octetpool::Imports gOctetpool;
inline textkit::Imports gTextkit;
inline quickpath::Imports gQuickpath;
inline srctools::Imports gSrctools;
inline destroyable::Imports gDestroyable;
inline namefacts::Imports gNamefacts;
inline sitememo::Imports gSitememo;
inline stmtspan::Imports gStmtspan;

// The grammar file default of the analyzers' constructors, read from
// kPy3DefaultGrammar once when the module body runs.
inline PyObject* gDefaultGrammar = nullptr;

// --- Node operations: rows that a Python subclass may override --------------------------

// The CNode deallocator: every node class made here has it, a Python subclass
// has the runtime's.
inline destructor gNodeDealloc = nullptr;
inline bool IsNativeNode(const Node* node) { return Py_TYPE(node)->tp_dealloc == gNodeDealloc; }

// What a Python override's result must be, beside the declared C type.
enum class Returns { Object, Str, Node, Expression, List };

bool CheckOverrideResult(PyObject* r, Returns check);

// How results cross: as the kit's truth conversions, and a character
// (Py_UCS4) as a str of length one.
struct NodeConversions : kit::TruthConversions {
  template <class R>
  static bool FromOverride(PyObject* r, R& out) {
    if constexpr (std::is_same_v<R, Py_UCS4>) {
      if (!PyUnicode_Check(r) || PyUnicode_GET_LENGTH(r) != 1) {
        PyErr_Format(PyExc_TypeError, "only single character unicode strings can be converted to Py_UCS4, got %.200s",
                     Py_TYPE(r)->tp_name);
        return false;
      }
      out = PyUnicode_READ_CHAR(r, 0);
      return true;
    } else {
      return kit::TruthConversions::FromOverride<R>(r, out);
    }
  }
  template <class R>
  static PyObject* Box(R r) {
    if constexpr (std::is_same_v<R, Py_UCS4>) {
      if (PyErr_Occurred()) return nullptr;
      return PyUnicode_FromOrdinal(static_cast<int>(r));
    } else {
      return kit::TruthConversions::Box<R>(r);
    }
  }
};

// Overrides are looked for only on Python subclasses; a truth value's error
// is -2, every other result's its C type's own.
struct NodePolicy : kit::ForPythonSubclasses<NodeConversions> {
  template <class R>
  static constexpr R Error() {
    if constexpr (std::is_same_v<R, int>) {
      return -2;
    } else if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return static_cast<R>(-1);
    }
  }
};

// A node class's operation list.
template <class... Rows>
using NodeOps = kit::Operations<NodePolicy, Rows...>;

// A row whose override's result is checked to be `Check`.
template <Returns Check, kit::FixedString Name, auto Member, auto Impl, kit::FixedString... P>
struct CheckedOp : kit::Op<Name, Member, Impl, P...> {
  static bool CheckResult(PyObject* r) { return CheckOverrideResult(r, Check); }
};
template <kit::FixedString Name, auto Member, auto Impl, kit::FixedString... P>
using StrOp = CheckedOp<Returns::Str, Name, Member, Impl, P...>;
template <kit::FixedString Name, auto Member, auto Impl, kit::FixedString... P>
using NodeOp = CheckedOp<Returns::Node, Name, Member, Impl, P...>;
template <kit::FixedString Name, auto Member, auto Impl, kit::FixedString... P>
using ExpressionOp = CheckedOp<Returns::Expression, Name, Member, Impl, P...>;
template <kit::FixedString Name, auto Member, auto Impl, kit::FixedString... P>
using ListOp = CheckedOp<Returns::List, Name, Member, Impl, P...>;

// Results as the kit converts them, except that a truth value (an int slot)
// is a bool for Python.
struct TruthShown : kit::Conversions {
  template <class R>
  static PyObject* Box(R r) {
    return kit::TruthConversions::Box<R>(r);
  }
};

// --- Making node classes -----------------------------------------------------------------

struct NodeClassSpec {
  const char* name;    // dotted: "duderuro.treeprobe.CAtom"
  PyTypeObject* base;  // a node class made before
  bool final = false;  // closed to Python subclasses
  PyMethodDef* methods = nullptr;
  const PyType_Slot* slots = nullptr;  // further slots (repr), ends with {0, nullptr}
};

// Makes a node class whose instances are made by `tp_new`, stores `vtable` in
// it and adds it to the module. A new reference kept in *out.
bool MakeNodeClass(PyObject* m, const NodeClassSpec& spec, const void* vtable, newfunc tp_new, PyTypeObject** out);

// A new node: CNode's creation, then the class's own table.
template <auto* VT>
PyObject* NodeNewFor(PyTypeObject* t, PyObject* args, PyObject* kwds) {
  PyObject* o = gNodeType->tp_new(t, args, kwds);
  if (o) AsNode(o)->vtab = static_cast<const NodeVTable*>(VT);
  return o;
}

// Makes a node class: its table a copy of `base`'s with the rows of `Ops`
// filled in, its methods those of the rows, then `extra`. (A list without
// rows is one type for every class, so its classes take `extra` as it is.)
template <class Ops, auto* VT, class Base>
bool MakeNode(PyObject* m, NodeClassSpec spec, const Base& base, PyTypeObject** out, PyMethodDef* extra = nullptr) {
  kit::Inherit(*VT, base);
  Ops::Fill(*VT);
  spec.methods = Ops::size() == 0 ? extra : Ops::Methods(extra);
  return MakeNodeClass(m, spec, VT, &NodeNewFor<VT>, out);
}

// --- Entry points the files give each other -------------------------------------------------

// node.cpp
bool MakeNodeClass(PyObject* m);
extern PyMethodDef kNodeFunctions[];  // FinishedWithNode, _FindLastNode, NotCompiledFinishedWithNode
// The child at i (negative from the end) for the accessors: a new reference,
// None past the end, null with IndexError below minus the count.
PyObject* ChildAt(Node* self, Py_ssize_t i);

// factory.cpp
bool MakeClassInfoClass(PyObject* m);
bool MakeNodeFactoryClass(PyObject* m);
PyObject* FinishedWithNodeImpl(Node* node, Py_ssize_t depth);

// expression.cpp
bool MakeExpressionClass(PyObject* m);
bool MakeOperatorExpressionClass(PyObject* m);
bool MakeIfElseExpressionClass(PyObject* m);
bool MakeStarExpressionClass(PyObject* m);
bool MakeBinaryOpClass(PyObject* m);
bool MakeTestExprClass(PyObject* m);

// atom.cpp
bool MakeAtomClass(PyObject* m);
extern PyMethodDef kAtomFunctions[];  // IsSetLiteral, IsGenExpression, IsTupleLiteralNode
int IsTupleLiteralNodeImpl(Node* node);

// trailer.cpp
bool MakeTrailerClass(PyObject* m);
bool MakeAtomWithTrailersClass(PyObject* m);
bool MakeAtomExprClass(PyObject* m);

// analyzer.cpp
bool MakeAnalyzerClass(PyObject* m);
bool MakeAnalyzerImplClass(PyObject* m);

// converter.cpp
bool MakeConverterClass(PyObject* m);

// records.cpp
bool MakeAsNameClass(PyObject* m);
bool MakeArgInfoClass(PyObject* m);

// imports.cpp
bool MakeImportNamesStmtClass(PyObject* m);
bool MakeFromImportStmtClass(PyObject* m);
extern PyMethodDef kImportFunctions[];  // _ProcessAsNamesList, _ProcessSingleModuleNameAs, _TextForImportName

// arguments.cpp
bool MakeSingleUsedArgumentClass(PyObject* m);
bool MakeFunctionParameterDefClass(PyObject* m);
bool MakeDefiningArglistClass(PyObject* m);
bool MakeUsedArglistClass(PyObject* m);
bool MakeParametersClass(PyObject* m);
// _GetMatchingChildToken, GetTokenEndIndex, GetDefiningArgInfoList, GetUsedArgInfoList
extern PyMethodDef kArgumentFunctions[];

// statements.cpp
bool MakeStmtClass(PyObject* m);
bool MakeClassdefStmtClass(PyObject* m);
bool MakeFuncdefStmtClass(PyObject* m);
bool MakeIfStmtClass(PyObject* m);
bool MakeMatchStmtClass(PyObject* m);
bool MakeCaseStmtClass(PyObject* m);
bool MakeDelStmtClass(PyObject* m);
bool MakeSingleDecoratorClass(PyObject* m);
bool MakeDottedNameClass(PyObject* m);
bool MakeMultipleDecoratorsClass(PyObject* m);
bool MakeLambdaExprClass(PyObject* m);
bool MakeGlobalStmtClass(PyObject* m);
bool MakeNonlocalStmtClass(PyObject* m);
bool MakeForStmtClass(PyObject* m);
bool MakeWithStmtClass(PyObject* m);
bool MakeWithItemClass(PyObject* m);
bool MakePassStmtClass(PyObject* m);
bool MakeExceptClauseClass(PyObject* m);

// patterns.cpp
bool MakePatternClass(PyObject* m);
bool MakeSequencePatternClass(PyObject* m);
bool MakeMappingPatternClass(PyObject* m);
bool MakeClassArgumentPatternClass(PyObject* m);
bool MakeClassPatternClass(PyObject* m);

// assignment.cpp
bool MakeExprStmtClass(PyObject* m);
bool MakeAnnotatedAssignClass(PyObject* m);
bool MakeReturnStmtClass(PyObject* m);

// sequences.cpp
bool MakeYieldExprClass(PyObject* m);
bool MakeYieldArgClass(PyObject* m);
bool MakeTestListStarExprClass(PyObject* m);
bool MakeCompForClass(PyObject* m);
bool MakeListmakerClass(PyObject* m);

// literals.cpp
bool MakeNameLiteralClass(PyObject* m);
bool MakeKeywordLiteralClass(PyObject* m);
bool MakeNumberLiteralClass(PyObject* m);
bool MakeStringLiteralClass(PyObject* m);

// power.cpp
bool MakePowerClass(PyObject* m);
bool MakeFactorExprClass(PyObject* m);
bool MakeNamedExprClass(PyObject* m);

// typeparams.cpp
bool MakeTypeParameterClass(PyObject* m);
bool MakeWithTypeParametersClass(PyObject* m);
bool MakeTypeAliasStmtClass(PyObject* m);

// walker_class.cpp, dispatchwalker.cpp, hintwalker.cpp
bool MakeNodeWalkerClass(PyObject* m);
bool MakeDispatchWalkerClass(PyObject* m);
bool MakeTypeHintWalkerClass(PyObject* m);

// matchcase.cpp
bool MakeMatchCaseParserClass(PyObject* m);

// parser.cpp
bool MakeParserImplClass(PyObject* m);

// syntaxerror.cpp
extern PyMethodDef kSyntaxErrorFunctions[];  // CreateSyntaxError

// Raises the SyntaxError that the module's CreateSyntaxError (looked up by
// name at each call) makes of `args` and `kwargs` (may be null): null.
PyObject* RaiseCreatedSyntaxError(PyObject* args, PyObject* kwargs = nullptr);

// parens.cpp
extern PyMethodDef kParensFunctions[];  // DropSimpleParens

// catalogue.cpp: kSupportedRules of the node classes and kClsForState.
bool SetSupportedRules(PyObject* m);
bool MakeClsForState(PyObject* m);

// More levels than any parse gives (the parser's stack is bounded well below
// it): a walk down last children that passes it has met a child list edited
// to lead back up.
constexpr Py_ssize_t kMaxTreeDepth = 200000;

// Whether `levels` walked down so far is past kMaxTreeDepth; if so, sets
// RecursionError naming `where`.
inline bool TooDeepInTree(Py_ssize_t levels, const char* where) {
  if (levels <= kMaxTreeDepth) return false;
  PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded in %s", where);
  return true;
}

}  // namespace treeprobe
