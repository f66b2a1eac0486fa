// Simple conditionals of stub files: whether the body line being scanned
// lies in the block of an `if` that compares sys.version_info with a
// bracketed sequence, compares sys.platform with a string or tests hasattr
// (or in its `else` block), and the
// condition text the names of that block carry.
#include <string_view>
#include <vector>

#include "duderuro/nestwalker/primary/singlescope/singlescope.h"
#include "duderuro/nestwalker/primary/singlescope/singlescope_core.h"

namespace nestwalker::singlescope {

namespace {

// Follows the block of a simple `if` through the body of a stub file, fed one line at a time and
// in order. The state in _fInSimpleConditional is None outside such a block, else a tuple that
// starts with the condition's bytes and the indentation of the `if`. UpdateSimpleConditional
// decides from a line's kind and indentation whether to start, keep, negate or drop it. A new `if`
// is accepted only when its tokens have a known shape and also parse.
bool SetState(Self* self, PyObject* condition, long indent) {
  Ref state = condition ? Ref::steal(Py_BuildValue("(Ol())", condition, indent)) : Ref::borrow(Py_None);
  if (!state) return false;
  kit::Assign(self->_fInSimpleConditional, state.release());
  return true;
}

// The indentation recorded in the state, -1 with an error.
bool StateIndent(Self* self, long& indent) {
  Ref item = Ref::steal(PySequence_GetItem(self->_fInSimpleConditional, 1));
  if (!item) return false;
  indent = PyLong_AsLong(item.get());
  return !(indent == -1 && PyErr_Occurred());
}

// Tells a header with a block below it from a one-line form: `if x: y = 1` ends in `1`, not in a
// colon.
bool EndsWithColon(StmtSpanObject* line) {
  PyObject* toks = line->fToks;
  const Py_ssize_t n = PyTuple_Check(toks) ? PyTuple_GET_SIZE(toks) : 0;
  return n > 0 && IsText(PyTuple_GET_ITEM(toks, n - 1), ":");
}

// The condition of an `if` line, or None when it is not simple.
Ref IfCondition(Self* self, StmtSpanObject* line) {
  // PyTuple_GET_SIZE checks nothing, so this may be called only after EndsWithColon has found a
  // tuple with at least one token.
  const Py_ssize_t n = PyTuple_GET_SIZE(line->fToks);
  Ref cond_toks = Ref::steal(PyList_New(0));
  if (!cond_toks) return Ref();
  // Leaves out the keyword and the final colon. The seven tokens of `if sys.platform == "linux":`
  // give the five from `sys` to the string.
  for (Py_ssize_t i = 1; i < n - 1; ++i) {
    if (PyList_Append(cond_toks.get(), PyTuple_GET_ITEM(line->fToks, i)) < 0) return Ref();
  }
  const int simple = Table(self)->IsSimpleCondition(self, cond_toks.get());
  if (simple < 0) return Ref();
  if (!simple) return Ref::borrow(Py_None);
  return CallNamefacts<"JoinTokens">(cond_toks.get());
}

}  // namespace

PyObject* UpdateSimpleConditional(Self* self, PyObject* logical) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return nullptr;
  if (!pfi->fPyiFile) return kit::NewNone();
  const int comment = LineIs(line, CommentKind());
  const int blank = comment == 0 ? LineIs(line, BlankKind()) : 0;
  if (comment < 0 || blank < 0) return nullptr;
  // Comments and blank lines may stand at any indentation without ending a block, so they must not
  // touch the state.
  if (comment || blank) return kit::NewNone();
  const int is_if = LineIs(line, IfKind());
  const int is_elif = is_if == 0 ? LineIs(line, ElifKind()) : 0;
  const int is_else = is_if == 0 && is_elif == 0 ? LineIs(line, ElseKind()) : 0;
  if (is_if < 0 || is_elif < 0 || is_else < 0) return nullptr;
  const bool tracked = self->_fInSimpleConditional != Py_None;
  const long indent = line->fIndentLevel;
  long state_indent = 0;
  if (tracked && !StateIndent(self, state_indent)) return nullptr;
  if (!is_if && !is_elif && !is_else) {
    // A plain line at or left of the `if` ends its block. With the `if` at 4, a line at 8 keeps
    // the state and a line at 4 drops it.
    if (tracked && indent <= state_indent && !SetState(self, nullptr, 0)) return nullptr;
    return kit::NewNone();
  }
  bool same_level = false;
  if (tracked) {
    // Conditionals nested inside the block are passed over, so the outer condition stays in force
    // for their lines.
    if (indent > state_indent) return kit::NewNone();
    // Another `if` at the same level ends the old block and is judged afresh below, while `elif`
    // and `else` there still belong to the tracked one.
    if (indent < state_indent || is_if) {
      if (!SetState(self, nullptr, 0)) return nullptr;
    } else {
      same_level = true;
    }
  }
  if (!EndsWithColon(line)) {
    // A one-line `else` at the tracked level carries the negated condition
    // for its own line; a one-line `elif` ends the tracking.
    if (same_level && is_else) {
      Ref cond = Ref::steal(PySequence_GetItem(self->_fInSimpleConditional, 0));
      Ref negated = cond ? Ref::steal(PyBytes_FromFormat("not %s", PyBytes_AsString(cond.get()))) : Ref();
      if (!negated || !SetState(self, negated.get(), state_indent)) return nullptr;
    } else if (same_level && is_elif && !SetState(self, nullptr, 0)) {
      return nullptr;
    }
    return kit::NewNone();
  }
  if (is_else) {
    // Reached with no state when the `if` was not simple or an `elif` came in between; the `else`
    // block then carries no condition.
    if (self->_fInSimpleConditional == Py_None) return kit::NewNone();
    Ref cond = Ref::steal(PySequence_GetItem(self->_fInSimpleConditional, 0));
    if (!cond || !kit::ExpectType(cond.get(), &PyBytes_Type, false)) return nullptr;
    // The condition b"c" becomes b"not c", and the new state takes the indentation of the `else`
    // line.
    Ref negated = Ref::steal(PyBytes_FromFormat("not %s", PyBytes_AS_STRING(cond.get())));
    if (!negated || !SetState(self, negated.get(), indent)) return nullptr;
    return kit::NewNone();
  }
  if (is_elif) {
    // Neither the `elif` block nor an `else` after it carries a condition, since the state is gone
    // by then.
    if (!SetState(self, nullptr, 0)) return nullptr;
    return kit::NewNone();
  }
  Ref condition = IfCondition(self, line);
  if (!condition) return nullptr;
  // None for a condition that is not simple is turned into a null pointer, which SetState takes as
  // the order to clear.
  if (!SetState(self, condition.get() == Py_None ? nullptr : condition.get(), indent)) return nullptr;
  return kit::NewNone();
}

int IsSimpleCondition(Self* self, PyObject* tok_list) {
  if (tok_list == Py_None) {
    kit::NotSubscriptable(Py_None);
    return -1;
  }
  Ref seq = Ref::steal(PySequence_Fast(tok_list, "tok_list must be a list"));
  if (!seq) return -1;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  // The views do not own their text, so the tokens held by `seq` have to outlive them.
  std::vector<std::string_view> toks;
  toks.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* tok = PySequence_Fast_GET_ITEM(seq.get(), i);
    if (!PyUnicode_Check(tok)) {
      // A token that is not text equals none of the texts compared with.
      toks.emplace_back("\x01", 1);
      continue;
    }
    const std::optional<std::string_view> text = kit::Utf8View(tok);
    if (!text) return -1;
    toks.push_back(*text);
  }
  std::vector<int> types;
  // The length test comes first because indexes 2 and 4 are read. In `hasattr(sys, "x")` they are
  // `sys` and the string; the other types stay 0.
  if (n > 4 && toks[0] == "hasattr") {
    types.assign(static_cast<std::size_t>(n), 0);
    for (Py_ssize_t i : {Py_ssize_t{2}, Py_ssize_t{4}}) {
      const int type = gQuickpath.GetTokenType(PySequence_Fast_GET_ITEM(seq.get(), i));
      if (type < 0 && PyErr_Occurred()) return -1;
      types[static_cast<std::size_t>(i)] = type;
    }
  } else if (n == 5 && toks[0] == "sys" && toks[2] == "platform") {
    // In `sys.platform == "linux"` the string is token 4, the only one whose type is looked up.
    types.assign(5, 0);
    const int type = gQuickpath.GetTokenType(PySequence_Fast_GET_ITEM(seq.get(), 4));
    if (type < 0 && PyErr_Occurred()) return -1;
    types[4] = type;
  }
  // The shape test needs no parser, so most of the cost is met only by conditions that pass it.
  if (!HasSimpleConditionShape(toks, types)) return 0;
  return Table(self)->IsSimpleConditionParsable(self, tok_list);
}

// A condition that can't be parsed is an ordinary 0 here, not an error, so whatever the parser
// raised is cleared.
int IsSimpleConditionParsable(Self* self, PyObject* tok_list) {
  if (tok_list == Py_None) {
    kit::NotAContainer(Py_None);
    return -1;
  }
  Ref semicolon = Ref::steal(PyUnicode_FromString(";"));
  if (!semicolon) return -1;
  const int has_semicolon = PySequence_Contains(tok_list, semicolon.get());
  if (has_semicolon < 0) return -1;
  // A semicolon separates statements, so tokens containing one can't be a single condition.
  if (has_semicolon) return 0;
  PerFileInfoObject* pfi = PerFile(self);
  Ref tree = pfi ? kit::CallMethod<"ParseTokenListToNode">(pfi->fPGenAnalyzer, tok_list, Py_False) : Ref();
  if (!tree) {
    PyErr_Clear();
    return 0;
  }
  const int parsed = PyObject_IsTrue(tree.get());
  if (parsed < 0) {
    PyErr_Clear();
    return 0;
  }
  // The node is handed back only after its truth value has been read. A failure in doing so is
  // cleared and does not change the answer.
  if (PyObject_TypeCheck(tree.get(), gTreeprobe.node.type)) {
    Ref done = Ref::steal(gTreeprobe.FinishedWithNode(tree.get()));
    if (!done) PyErr_Clear();
  }
  return parsed;
}

}  // namespace nestwalker::singlescope
