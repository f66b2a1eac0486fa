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
#include "duderuro/treeprobe/classes.h"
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

// textkit's AsUtf8 of a whole text: exact bytes are themselves and an exact
// ASCII str gives its characters, here; anything else goes to textkit.
inline PyObject* Utf8Of(PyObject* s) {
  if (PyBytes_CheckExact(s)) return Py_NewRef(s);
  if (PyUnicode_CheckExact(s) && PyUnicode_IS_ASCII(s))
    return PyBytes_FromStringAndSize(static_cast<const char*>(PyUnicode_DATA(s)), PyUnicode_GET_LENGTH(s));
  return textkit::gApi.AsUtf8(s, nullptr);
}

// --- The classes of the module, in creation order ---------------------------------------

// Each class's global (set when it is made) and maker; a node class's table
// too. Classes that add nothing to their base have a table of their base's
// type.
#define TREEPROBE_DECLARE_CLASS(make, type) \
  inline PyTypeObject* type = nullptr;      \
  bool make(PyObject* m);
#define TREEPROBE_DECLARE_NODE_CLASS(make, type, VTable, vtable) \
  TREEPROBE_DECLARE_CLASS(make, type)                            \
  inline VTable vtable{};
TREEPROBE_CLASSES(TREEPROBE_DECLARE_CLASS, TREEPROBE_DECLARE_NODE_CLASS)
#undef TREEPROBE_DECLARE_NODE_CLASS
#undef TREEPROBE_DECLARE_CLASS

// Whether o is a node (of CNode or a subclass): true at once when CNode is
// on the chain of its class's bases, as for every node class made here;
// else the class's whole order of bases is searched.
inline bool IsNodeObject(PyObject* o) {
  for (PyTypeObject* t = Py_TYPE(o); t; t = t->tp_base) {
    if (t == gNodeType) return true;
  }
  return PyObject_TypeCheck(o, gNodeType);
}

// --- What is bound of the modules below ---------------------------------------------------

inline fastgrammar::Imports gFastgrammar;  // NodeConverter (before CPGenAnalyzer) and Parser
inline fastgrammar::Api gFastgrammarApi;   // where finished nodes' children lists go
inline octetpool::Imports gOctetpool;
inline textkit::Imports gTextkit;
inline quickpath::Imports gQuickpath;
inline srctools::Imports gSrctools;
inline destroyable::Imports gDestroyable;
inline namefacts::Imports gNamefacts;
inline sitememo::Imports gSitememo;
inline stmtspan::Imports gStmtspan;

// The module object, set when its body runs: the modules it imported are
// read from its namespace.
inline PyObject* gThisModule = nullptr;

// The grammar file default of the analyzers' constructors, read from
// kPy3DefaultGrammar once when the module body runs.
inline PyObject* gDefaultGrammar = nullptr;

// A new CArgInfo with every field None, as calling the class makes it
// (records.cpp).
PyObject* NewArgInfoRecord();

// --- Node operations: rows that a Python subclass may override --------------------------

// Whether a class is one of the node classes made here (they live as long as
// the process); a Python subclass is not.
bool IsNativeNodeType(PyTypeObject* type);
inline bool IsNativeNode(const Node* node) { return IsNativeNodeType(Py_TYPE(node)); }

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
        return kit::NotOneChar(r);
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

// Whether a class was made by this module, read from the module its
// class record names (a class statement's class names none).
inline bool MadeHere(PyTypeObject* type) {
  PyObject* module = reinterpret_cast<PyHeapTypeObject*>(gNodeType)->ht_module;
  return module && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) &&
         reinterpret_cast<PyHeapTypeObject*>(type)->ht_module == module;
}

// Overrides are looked for only on Python subclasses; a truth value's error
// is -2, every other result's its C type's own. The node classes made here
// take the runtime's deallocator for heap subclasses, so they are told apart
// from Python subclasses by the module that made them, not by the
// deallocator.
struct NodePolicy : kit::ForPythonSubclasses<NodeConversions> {
  static bool NotOverridden(PyObject* self) {
    return MadeHere(Py_TYPE(self)) || kit::ForPythonSubclasses<NodeConversions>::NotOverridden(self);
  }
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
// filled in, its methods those of the rows, then `extra`.
template <class Ops, auto* VT, class Base>
bool MakeNode(PyObject* m, NodeClassSpec spec, const Base& base, PyTypeObject** out, PyMethodDef* extra = nullptr) {
  kit::Inherit(*VT, base);
  Ops::Fill(*VT);
  spec.methods = Ops::Methods(extra);
  return MakeNodeClass(m, spec, VT, &NodeNewFor<VT>, out);
}

// --- Entry points the files give each other (the class makers are declared above) ----------

// node.cpp
extern PyMethodDef kNodeFunctions[];  // FinishedWithNode, _FindLastNode, NotCompiledFinishedWithNode
// The child at i (negative from the end) for the accessors: a new reference,
// None past the end, null with IndexError below minus the count.
PyObject* ChildAt(Node* self, Py_ssize_t i);

// factory.cpp
PyObject* FinishedWithNodeImpl(Node* node, Py_ssize_t depth);

// list[low:high] as PyList_GetSlice gives it, in one of the parser's kept
// lists when one has room.
inline PyObject* SliceOf(PyObject* list, Py_ssize_t low, Py_ssize_t high) {
  return gFastgrammarApi.ListSlice(list, low, high);
}
// Lets go of a list: one that no one else holds goes back to the parser.
inline void ReleaseList(Ref& list) {
  if (list && PyList_CheckExact(list.get()) && Py_REFCNT(list.get()) == 1) {
    gFastgrammarApi.ReleaseChildList(list.release());
  } else {
    list = Ref();
  }
}

// trailer.cpp
// The atom and the trailers of an atom with trailers as its table's GetAtom
// and GetTrailers give them, one after the other; false with the error set.
bool AtomAndTrailersOf(Node* node, Ref& atom, Ref& trailers);

// atom.cpp
extern PyMethodDef kAtomFunctions[];  // IsSetLiteral, IsGenExpression, IsTupleLiteralNode
int IsTupleLiteralNodeImpl(Node* node);
// The table's FeedLogical (treeprobe.h; parse.cpp).
int FeedLogicalImpl(PyObject* analyzer, PyObject* logical, int in_async_def, double end_time);

// imports.cpp
extern PyMethodDef kImportFunctions[];  // _ProcessAsNamesList, _ProcessSingleModuleNameAs, _TextForImportName

// arguments.cpp
// _GetMatchingChildToken, GetTokenEndIndex, GetDefiningArgInfoList, GetUsedArgInfoList
extern PyMethodDef kArgumentFunctions[];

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
