// Questions about line records answered without parsing: whether a line
// opens a scope, the decorator lines in front of a header, whether a def is
// an `async def`, and whether a line covers a physical line number.
#include <algorithm>

#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

namespace {

// Answers its questions with 1 for yes, 0 for no and -1 with a Python error set, which the Truth
// wrappers at the end carry to Python. A line record has its struct fields read directly; another
// object goes through attribute lookups and method calls, which may run Python code and fail. The
// kind getters supply the strings that SameKind compares a line's fType with. A separate group of
// helpers takes containers out of the cyclic garbage collector while nothing in them can form a
// cycle, and puts them back when that changes.
constexpr int kAtToken = 50;
constexpr int kCommentToken = 202;

}  // namespace

bool IsLine(PyObject* obj) { return PyObject_TypeCheck(obj, gStmtspan.stmtSpan.type); }

// An empty list or set refers to nothing, so it can't be part of a cycle. Whoever adds to it
// afterwards has to call NoteAdded, or a cycle through the container would go uncollected.
void KeepOutOfCollector(PyObject* container) {
  const bool empty = PyList_CheckExact(container)     ? PyList_GET_SIZE(container) == 0
                     : PyAnySet_CheckExact(container) ? PySet_Size(container) == 0
                                                      : false;
  if (empty) kit::Untrack(container);
}

// An exact str or bytes holds no references, and exact line records are let through as well. An
// instance of a subclass may carry a __dict__, so it makes the container tracked again.
void NoteAdded(PyObject* container, PyObject* item) {
  if (PyObject_GC_IsTracked(container) || PyUnicode_CheckExact(item) || PyBytes_CheckExact(item) ||
      Py_IS_TYPE(item, gStmtspan.stmtSpan.type))
    return;
  kit::Track(container);
}

// One item that is not exactly a line record leaves the list tracked. Subclasses are refused here
// although IsLine accepts them.
void KeepLinesOutOfCollector(PyObject* lines) {
  if (!PyList_CheckExact(lines) || !PyObject_GC_IsTracked(lines)) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines); ++i) {
    if (!Py_IS_TYPE(PyList_GET_ITEM(lines, i), gStmtspan.stmtSpan.type)) return;
  }
  PyObject_GC_UnTrack(lines);
}

// The first pass checks the whole list before the second changes anything, so a single odd item
// leaves the list and its tuples tracked.
void KeepPairsOutOfCollector(PyObject* items) {
  if (!PyList_CheckExact(items)) return;
  const Py_ssize_t n = PyList_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items, i);
    if (!PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyUnicode_CheckExact(PyTuple_GET_ITEM(pair, 0)) ||
        !PyBytes_CheckExact(PyTuple_GET_ITEM(pair, 1)))
      return;
  }
  for (Py_ssize_t i = 0; i < n; ++i) kit::Untrack(PyList_GET_ITEM(items, i));
  kit::Untrack(items);
}

StmtSpanObject* AsLine(PyObject* obj) {
  return kit::ExpectType(obj, gStmtspan.stmtSpan.type, "CStmtSpan") ? reinterpret_cast<StmtSpanObject*>(obj) : nullptr;
}

// The member is picked by name at compile time. The result is the pointer held in the api table,
// without a new reference, so callers must not release it.
PyObject* CommentKind() { return *(gStmtspan.api.*stmtspan::kStringMember<stmtspan::KindNamed("kComment")>); }
PyObject* BlankKind() { return *(gStmtspan.api.*stmtspan::kStringMember<stmtspan::KindNamed("kBlankLine")>); }
PyObject* ClassDefKind() { return *(gStmtspan.api.*stmtspan::kStringMember<stmtspan::KindNamed("kClassDef")>); }
PyObject* FunctionDefKind() { return *(gStmtspan.api.*stmtspan::kStringMember<stmtspan::KindNamed("kFunctionDef")>); }

// Identity settles the common case, and differing lengths spare the comparison of two exact
// strings. The last branch may run a Python __eq__, so callers have to expect -1.
int SameKind(PyObject* kind, PyObject* expected) {
  if (kind == expected) return 1;
  if (PyUnicode_CheckExact(kind) && PyUnicode_CheckExact(expected))
    return PyUnicode_GET_LENGTH(kind) == PyUnicode_GET_LENGTH(expected) && PyUnicode_Compare(kind, expected) == 0;
  return PyObject_RichCompareBool(kind, expected, Py_EQ);
}

int IsScopeDef(PyObject* logical) {
  if (IsLine(logical)) {
    PyObject* kind = reinterpret_cast<StmtSpanObject*>(logical)->fType;
    const int is_class = SameKind(kind, ClassDefKind());
    // A nonzero first answer is a match or an error, and both are passed on without asking about
    // the def kind.
    return is_class != 0 ? is_class : SameKind(kind, FunctionDefKind());
  }
  Ref kind = kit::Attr<"fType">(logical);
  if (!kind) return -1;
  const int is_class = SameKind(kind.get(), ClassDefKind());
  if (is_class != 0) return is_class;
  return SameKind(kind.get(), FunctionDefKind());
}

// The first of "async" and "def" to turn up decides: `async def f():` gives 1 at token 0, `def
// f():` gives 0 at token 0. None and lines of another kind give 0.
int IsAsyncDef(PyObject* scope_def) {
  if (scope_def == Py_None) return 0;
  Ref kind = kit::Attr<"fType">(scope_def);
  if (!kind) return -1;
  const int is_def = SameKind(kind.get(), FunctionDefKind());
  if (is_def <= 0) return is_def;
  if (IsLine(scope_def) && PyTuple_Check(reinterpret_cast<StmtSpanObject*>(scope_def)->fToks)) {
    // The stored tokens, as GetTokenString gives them without cutting.
    PyObject* toks = reinterpret_cast<StmtSpanObject*>(scope_def)->fToks;
    // The smaller of the two counts keeps the index inside the tuple, which PyTuple_GET_ITEM does
    // not check.
    const Py_ssize_t n =
        std::min<Py_ssize_t>(PyTuple_GET_SIZE(toks), reinterpret_cast<StmtSpanObject*>(scope_def)->fTokenCount);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* tok = PyTuple_GET_ITEM(toks, i);
      if (!PyUnicode_Check(tok)) continue;
      if (PyUnicode_CompareWithASCIIString(tok, "async") == 0) return 1;
      if (PyUnicode_CompareWithASCIIString(tok, "def") == 0) return 0;
    }
    return 0;
  }
  Ref count_obj = kit::Attr<"fTokenCount">(scope_def);
  if (!count_obj) return -1;
  const Py_ssize_t count = PyLong_AsSsize_t(count_obj.get());
  // -1 is also a valid number, so only a set error makes it a failure.
  if (count == -1 && PyErr_Occurred()) return -1;
  for (Py_ssize_t i = 0; i < count; ++i) {
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    Ref tok = index ? kit::CallMethod<"GetTokenString">(scope_def, index.get()) : Ref();
    if (!tok) return -1;
    if (!PyUnicode_Check(tok.get())) continue;
    if (PyUnicode_CompareWithASCIIString(tok.get(), "async") == 0) return 1;
    if (PyUnicode_CompareWithASCIIString(tok.get(), "def") == 0) return 0;
  }
  return 0;
}

PyObject* FindDecoratorLogicals(Py_ssize_t scope_i, PyObject* logical_list) {
  Ref result = Ref::steal(PyList_New(0));
  // This comes before the list check, so a scope_i below 1 gives an empty list even when
  // logical_list is None.
  if (!result || scope_i < 1) return result.release();
  if (!PyList_Check(logical_list)) {
    kit::NotSubscriptable(Py_None);
    return nullptr;
  }
  for (Py_ssize_t i = scope_i - 1; i >= 0; --i) {
    // The size is read anew each round because the lookups below may run Python code that shrinks
    // the list. It also catches a scope_i that is too large: 5 with three lines starts at index 4
    // and raises IndexError.
    if (i >= PyList_GET_SIZE(logical_list)) {
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      return nullptr;
    }
    Ref line = Ref::borrow(PyList_GET_ITEM(logical_list, i));
    Ref toks = IsLine(line.get()) ? Ref::borrow(reinterpret_cast<StmtSpanObject*>(line.get())->fToks)
                                  : kit::Attr<"fToks">(line.get());
    if (!toks) return nullptr;
    const Py_ssize_t n = PyObject_Length(toks.get());
    if (n < 0) return nullptr;
    // A line without tokens does not end the run of decorators.
    if (n == 0) continue;
    Ref first = Ref::steal(PySequence_GetItem(toks.get(), 0));
    if (!first) return nullptr;
    // Only a token starting with "@" or "#" can be an at sign or a comment.
    if (PyUnicode_Check(first.get()) && PyUnicode_GET_LENGTH(first.get()) > 0) {
      const Py_UCS4 c = PyUnicode_READ_CHAR(first.get(), 0);
      if (c != '@' && c != '#') break;
    }
    const int type = gQuickpath.GetTokenType(first.get());
    if (type == -1 && PyErr_Occurred()) return nullptr;
    if (type == kAtToken) {
      if (PyList_Insert(result.get(), 0, line.get()) < 0) return nullptr;
    } else if (type != kCommentToken) {
      break;
    }
  }
  return result.release();
}

namespace {

// --- Python faces ------------------------------------------------------------------------

kit::Truth PyIsScopeDef(PyObject* logical) { return kit::Truth{IsScopeDef(logical)}; }

// None is let through to FindDecoratorLogicals, where it fails only if scope_i is at least 1.
PyObject* PyFindDecoratorLogicals(Py_ssize_t scope_i, PyObject* logical_list) {
  if (logical_list != Py_None && !PyList_Check(logical_list)) {
    kit::ArgType(logical_list, &PyList_Type, "logical_list", true);
    return nullptr;
  }
  return FindDecoratorLogicals(scope_i, logical_list);
}

kit::Truth PyIsAsyncDef(PyObject* scope_def) { return kit::Truth{IsAsyncDef(scope_def)}; }

kit::Truth LogicalContainsLineno(PyObject* logical, long long lineno) {
  if (logical == Py_None) {
    kit::NoneHasNo("fFirstLine");
    return kit::Truth{-1};
  }
  if (!IsLine(logical)) {
    kit::ArgType(logical, gStmtspan.stmtSpan.type, "logical", true);
    return kit::Truth{-1};
  }
  const auto* line = reinterpret_cast<StmtSpanObject*>(logical);
  const long long first = line->fFirstLine;
  // The range is half open: a line with fFirstLine 10 and fLineCount 3 covers 10, 11 and 12 but
  // not 13.
  return kit::Truth{first <= lineno && lineno < first + line->fLineCount ? 1 : 0};
}

PyMethodDef kFunctions[] = {
    kit::Def<"IsScopeDef", PyIsScopeDef, "logical">::Function(),
    kit::Def<"FindDecoratorLogicals", PyFindDecoratorLogicals, "scope_i", "logical_list">::Function(),
    kit::Def<"IsAsyncDef", PyIsAsyncDef, "scope_def">::Function(),
    kit::Def<"LogicalContainsLineno", LogicalContainsLineno, "logical", "lineno">::Function(),
    kit::kEnd,
};

}  // namespace

bool AddPredicateFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestwalker
