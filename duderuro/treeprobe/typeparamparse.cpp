// Type-parameter lists (def f[T], class C[T], type X[T] = ...) and type
// statements: the statement is parsed without the bracketed list (and the
// type keyword), and one CTypeParameter pseudo-node is built per parameter.
#include "duderuro/treeprobe/nodereaders.h"
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {

namespace {

using Self = ParserImplObject;

// Search results of this value mean the call itself failed, so the functions below return nullptr
// at once. It has to stay distinct from -1, which is the ordinary "not found" answer.
constexpr Py_ssize_t kFailedIndex = -2;
constexpr int kNameType = 1;

NodeFactoryObject* FactoryOf(Self* self) { return reinterpret_cast<NodeFactoryObject*>(self->_fNodeFactory); }

// Whether the token at i is a name: 1, 0, -1 with an error.
int IsName(PyObject* toks, Py_ssize_t i) {
  // The lookup reports failure as -2. Turning that into -1 lets callers test name <= 0 once and
  // then separate an error from a plain mismatch.
  const int t = gQuickpath.GetTokenType(PyTuple_GET_ITEM(toks, i));
  return t == -2 ? -1 : t == kNameType;
}

// Builds a childless node for token i and passes the index i, as a Python int, for its context.
// The result is a new reference, or nullptr on failure.
PyObject* Leaf(Self* self, PyObject* toks, Py_ssize_t i, bool name) {
  Ref context = Ref::steal(PyLong_FromSsize_t(i));
  if (!context) return nullptr;
  NodeFactoryObject* f = FactoryOf(self);
  PyObject* tok = PyTuple_GET_ITEM(toks, i);
  return name ? f->vtab->NewNameNode(f, tok, context.get()) : f->vtab->CreateOperatorNode(f, tok, context.get());
}

// Hands back the trees of a list of nodes (pseudo-nodes are dropped, their
// children go to the free lists).
void HandBack(PyObject* nodes) {
  // Null is accepted because callers pass params.get() even when the statement had no brackets.
  if (!nodes || !PyList_Check(nodes)) return;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(nodes); ++k) {
    Ref r = Ref::steal(FinishedWithNodeImpl(AsNode(PyList_GET_ITEM(nodes, k)), 0));
    // Cleanup goes on past a node that fails, and its error is dropped. A caller with an exception
    // pending must therefore stash it before calling HandBack.
    if (!r) PyErr_Clear();
  }
}

Py_ssize_t Next(Self* self, PyObject* toks, Py_ssize_t i) { return self->vtab->FindNextNonSkipIndex(self, toks, i); }

}  // namespace

// Returns None when the tokens do not form a type-parameter or alias statement, nullptr on error,
// and otherwise the finished pseudo-node. Every exit after the parameters are built has to account
// for their nodes, by handing them back or by moving them into the result.
PyObject* TypeParamSpecialCase(Self* self, PyObject* toks, int in_async_def, PyObject* positions, Py_ssize_t kw_i,
                               PyObject* orig_toks) {
  if (!kit::ExpectType(toks, &PyTuple_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(toks);
  const bool is_type = TextIs(PyTuple_GET_ITEM(toks, kw_i), "type");
  const Py_ssize_t i = Next(self, toks, kw_i);
  if (i == kFailedIndex) return nullptr;
  // Entries of toks can be None where a token has been blanked out, so this is checked before the
  // token is examined.
  if (i >= n || PyTuple_GET_ITEM(toks, i) == Py_None) return kit::NewNone();
  const int name = IsName(toks, i);
  if (name <= 0) return name < 0 ? nullptr : kit::NewNone();
  const Py_ssize_t j = Next(self, toks, i);
  if (j == kFailedIndex) return nullptr;
  if (j < 0 || j >= n) return kit::NewNone();
  Py_ssize_t lb = -1, rb = -1;
  Ref params;
  if (TextIs(PyTuple_GET_ITEM(toks, j), "[")) {
    lb = j;
    // Starting at lb + 1 leaves the opening bracket out of the nesting count. In f[T: list[int]]
    // the inner ] is passed over and the last one is found.
    rb = self->vtab->NonNestedFindTokenIndex(self, kit::Interned<"]">(), toks, lb + 1, n);
    if (rb == kFailedIndex) return nullptr;
    if (rb < 0 || rb >= n) return self->vtab->RaiseParseError(self, lb);
    // lb and rb were found in toks but are used on orig_toks, so the two tuples must match index
    // for index.
    params = Ref::steal(self->vtab->NodesForTypeParameters(self, orig_toks, in_async_def, positions, lb, rb, 1));
    if (!params) return nullptr;
  }
  const bool have_params = params && PyList_GET_SIZE(params.get()) > 0;
  // A def or class without parameters needs no wrapper. A type statement goes on, since type X =
  // int is an alias even without brackets.
  if (!is_type && !have_params) {
    HandBack(params.get());
    return kit::NewNone();
  }
  // Tokens are replaced by None instead of removed, so later indexes do not shift. Leaving
  // whitespace aside, type X[T] = int becomes None X None None None = int, which parses as the
  // assignment X = int.
  Ref copy = Ref::steal(PySequence_List(toks));
  if (!copy) return nullptr;
  if (is_type && PyList_SetItem(copy.get(), kw_i, kit::NewNone()) < 0) return nullptr;
  // Without brackets lb is -1 and the loop does not run.
  for (Py_ssize_t k = lb; lb != -1 && k <= rb; ++k) {
    if (PyList_SetItem(copy.get(), k, kit::NewNone()) < 0) return nullptr;
  }
  Ref stripped = Ref::steal(PyList_AsTuple(copy.get()));
  Ref node =
      stripped ? Ref::steal(self->vtab->ParseToksToNodeImpl(self, stripped.get(), in_async_def, positions)) : Ref();
  if (!node) {
    // The parse error is set aside because HandBack may clear the current exception, and the
    // caller must see the original one.
    PyObject* raised = PyErr_GetRaisedException();
    HandBack(params.get());
    PyErr_SetRaisedException(raised);
    return nullptr;
  }
  if (node.get() == Py_None) {
    HandBack(params.get());
    return kit::NewNone();
  }
  if (!is_type) {
    // The parameters come first and the parsed statement last. A copy of the list is extended, so
    // params itself stays unchanged.
    Ref children = Ref::steal(params ? PySequence_List(params.get()) : PyList_New(0));
    if (!children || PyList_Append(children.get(), node.get()) < 0) return nullptr;
    return NodeWithChildren(gWithTypeParametersType, children.release());
  }
  Node* stmt = AsNode(node.get());
  // An alias must have parsed to exactly three children: a plain name, a childless "=" and a
  // value. Anything else, such as an attribute target, is given back and answered with None.
  bool alias = PyObject_TypeCheck(node.get(), gExprStmtType) && stmt->fChildren != Py_None &&
               PyList_GET_SIZE(stmt->fChildren) == 3;
  if (alias) {
    PyObject* first = PyList_GET_ITEM(stmt->fChildren, 0);
    PyObject* second = PyList_GET_ITEM(stmt->fChildren, 1);
    alias = PyObject_TypeCheck(first, gNameLiteralType) && PyObject_TypeCheck(second, gNodeType) &&
            AsNode(second)->fChildren == Py_None && TextIs(AsNode(second)->fText, "=");
  }
  if (!alias) {
    Ref r = Ref::steal(FinishedWithNodeImpl(stmt, 0));
    HandBack(params.get());
    return r ? kit::NewNone() : nullptr;
  }
  // The child list is kept alive and detached before the statement node is finished, so that the
  // children are not released along with it. They move into the alias node below.
  Ref children = Ref::borrow(stmt->fChildren);
  kit::Assign(stmt->fChildren, kit::NewNone());
  Ref finished = Ref::steal(FinishedWithNodeImpl(stmt, 0));
  if (!finished) return nullptr;
  // Assigning to the empty slice 1:1 inserts without replacing: [X, =, int] with parameters [T]
  // becomes [X, T, =, int].
  if (params && PyList_SetSlice(children.get(), 1, 1, params.get()) < 0) return nullptr;
  return NodeWithChildren(gTypeAliasStmtType, children.release());
}

PyObject* TypeParamNodesFor(Self* self, PyObject* toks, int in_async_def, PyObject* positions, Py_ssize_t lb,
                            Py_ssize_t rb, int raise_errors) {
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  Py_ssize_t i = lb + 1;
  while (i < rb) {
    // The search skips nested commas, so the one inside T: dict[str, int] does not split the
    // parameter.
    const Py_ssize_t comma = self->vtab->NonNestedFindTokenIndex(self, kit::Interned<",">(), toks, i, rb);
    if (comma == kFailedIndex) return nullptr;
    const Py_ssize_t end = comma == -1 ? rb : comma;
    Ref param = Ref::steal(
        self->vtab->CreateSingleTypeParameterNode(self, toks, in_async_def, positions, i, end, raise_errors));
    if (!param) {
      PyObject* raised = PyErr_GetRaisedException();
      HandBack(out.get());
      PyErr_SetRaisedException(raised);
      return nullptr;
    }
    // None stands for an empty or unusable parameter and is left out of the list.
    if (param.get() != Py_None && PyList_Append(out.get(), param.get()) < 0) return nullptr;
    // Steps past the comma. For [T,] with lb = 2 and rb = 5, the first pass ends at 4, i becomes 5
    // and the loop stops, so a trailing comma adds nothing.
    i = end + 1;
  }
  return out.release();
}

// Handles the tokens from start_i up to but not including end_i. When no name is found,
// raise_errors decides between a parse error and None.
PyObject* TypeParamSingleNode(Self* self, PyObject* toks, int in_async_def, PyObject* positions, Py_ssize_t start_i,
                              Py_ssize_t end_i, int raise_errors) {
  if (start_i >= end_i) return kit::NewNone();
  if (!kit::ExpectType(toks, &PyTuple_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(toks);
  PyObject* tok = PyTuple_GET_ITEM(toks, start_i);
  Ref prefix;
  Py_ssize_t name_i = -1;
  if (tok != Py_None && gQuickpath.GetTokenType(tok) == kNameType) {
    name_i = start_i;
  } else if (TextIs(tok, "*") || TextIs(tok, "**")) {
    prefix = Ref::steal(Leaf(self, toks, start_i, false));
    if (!prefix) return nullptr;
    const Py_ssize_t k = Next(self, toks, start_i);
    if (k == kFailedIndex) return nullptr;
    if (k < 0 || k >= n) return raise_errors ? self->vtab->RaiseParseError(self, -1) : kit::NewNone();
    const int name = IsName(toks, k);
    if (name < 0) return nullptr;
    name_i = name ? k : -1;
  }
  // A failed type lookup above merely compares unequal to kNameType, so the pending exception has
  // to be checked here before the missing name is judged.
  if (PyErr_Occurred()) return nullptr;
  if (name_i < 0 || name_i >= n) return raise_errors ? self->vtab->RaiseParseError(self, start_i) : kit::NewNone();
  Py_ssize_t k = Next(self, toks, name_i);
  if (k == kFailedIndex) return nullptr;
  Ref colon, bound, equals, dflt;
  if (k < end_i && TextIs(PyTuple_GET_ITEM(toks, k), ":")) {
    const stmtspan::IndexRange range{2, {k, end_i}};
    Py_ssize_t eq = gStmtspan.api.NonNestedFindTokenIndex(kit::Interned<"=">(), toks, &range);
    if (eq == kFailedIndex) return nullptr;
    // With no default, the bound runs to the end. For T: int = str, eq stops at "=" and the bound
    // is int; for T: int, k becomes end_i and the leftover check below passes.
    if (eq == -1) eq = end_i;
    colon = Ref::steal(Leaf(self, toks, k, false));
    if (!colon) return nullptr;
    bound =
        Ref::steal(self->vtab->ParseSliceOfToksToNode(self, toks, in_async_def, positions, k + 1, eq, raise_errors));
    if (!bound) return nullptr;
    k = eq;
  }
  if (k < end_i && TextIs(PyTuple_GET_ITEM(toks, k), "=")) {
    equals = Ref::steal(Leaf(self, toks, k, false));
    if (!equals) return nullptr;
    dflt =
        Ref::steal(self->vtab->ParseSliceOfToksToNode(self, toks, in_async_def, positions, k + 1, end_i, raise_errors));
    if (!dflt) return nullptr;
  } else if (k != end_i) {
    // Tokens remain after the name or bound that start neither a bound nor a default.
    return self->vtab->RaiseParseError(self, k);
  }
  Ref name = Ref::steal(Leaf(self, toks, name_i, true));
  Ref children = Ref::steal(PyList_New(0));
  if (!name || !children) return nullptr;
  auto add = [&](PyObject* o) { return PyList_Append(children.get(), o) == 0; };
  if (prefix && !add(prefix.get())) return nullptr;
  if (!add(name.get())) return nullptr;
  // A slice that parsed to None is dropped together with its colon, so no separator stands without
  // its expression. The default below follows the same rule.
  if (bound && bound.get() != Py_None && !(add(colon.get()) && add(bound.get()))) return nullptr;
  if (dflt && dflt.get() != Py_None && !(add(equals.get()) && add(dflt.get()))) return nullptr;
  return NodeWithChildren(gTypeParameterType, children.release());
}

// Reads the parameters straight from a whole statement's tokens, without parsing the statement. An
// empty list means there are none; nullptr means an error.
PyObject* TypeParamGetNodes(Self* self, PyObject* toks) {
  if (!kit::ExpectType(toks, &PyTuple_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(toks);
  // Starting from -1 lets the search consider the first token too.
  Py_ssize_t i = Next(self, toks, -1);
  if (i == kFailedIndex) return nullptr;
  if (i < 0 || i >= n) return PyList_New(0);
  if (TextIs(PyTuple_GET_ITEM(toks, i), "async")) {
    i = Next(self, toks, i);
    if (i == kFailedIndex) return nullptr;
    if (i < 0 || i >= n) return PyList_New(0);
  }
  PyObject* kw = PyTuple_GET_ITEM(toks, i);
  if (!TextIs(kw, "type") && !TextIs(kw, "class") && !TextIs(kw, "def")) return PyList_New(0);
  const Py_ssize_t j = Next(self, toks, i);
  if (j == kFailedIndex) return nullptr;
  if (j < 0 || j >= n) return PyList_New(0);
  const int name = IsName(toks, j);
  // This also sorts out type used as an ordinary identifier: in type = 5 the next token is "=",
  // not a name, so the list is empty.
  if (name <= 0) return name < 0 ? nullptr : PyList_New(0);
  const Py_ssize_t k = Next(self, toks, j);
  if (k == kFailedIndex) return nullptr;
  if (k < 0 || k >= n || !TextIs(PyTuple_GET_ITEM(toks, k), "[")) return PyList_New(0);
  const Py_ssize_t rb = self->vtab->NonNestedFindTokenIndex(self, kit::Interned<"]">(), toks, k + 1, n);
  if (rb == kFailedIndex) return nullptr;
  if (rb < 0 || rb >= n) return self->vtab->RaiseParseError(self, k);
  // No positions: the slice parses of bounds and defaults go on without them.
  return self->vtab->NodesForTypeParameters(self, toks, 0, Py_None, k, rb, 0);
}

}  // namespace treeprobe
