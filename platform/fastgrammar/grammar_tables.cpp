// Reading a grammar object (lib2to3's layout: labels, dfas, keywords, tokens,
// start) into the engine's tables.
#include <string>

#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

using kit::Ref;

// Copies a Python grammar object into a plain GrammarSpec, checking the shape of each piece on the
// way, and hands the spec to Compile for the engine's tables. The readers share that one spec and
// append to it in turn: labels, DFAs, keywords, tokens, then the start symbol. A failure travels
// up as false or null with the Python exception already set, so callers only return, and the
// half-filled spec is dropped.
bool Invalid(const std::string& what) {
  PyErr_Format(PyExc_ValueError, "invalid grammar: %s", what.c_str());
  return false;
}

// Subclasses of int pass too, so True reads as 1. On failure `out` keeps its old value.
bool ToInt(PyObject* obj, int& out, const char* what) {
  if (!PyLong_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "invalid grammar: %s is %.200s, not int", what, Py_TYPE(obj)->tp_name);
    return false;
  }
  int overflow = 0;
  // An int too big for long sets the flag and no exception, and returns -1, which the range test
  // alone would accept.
  const long v = PyLong_AsLongAndOverflow(obj, &overflow);
  // Both bounds are included: 1073741824 passes, 1073741825 does not. The cast below therefore
  // loses nothing.
  if (overflow || v < -(1L << 30) || v > (1L << 30)) return Invalid(std::string(what) + " out of range");
  out = static_cast<int>(v);
  return true;
}

// The items of a list or tuple (PySequence_Fast), with the error naming `what`.
Ref Items(PyObject* obj, const char* what) {
  if (!PyList_Check(obj) && !PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "invalid grammar: %s is %.200s, not a list or tuple", what, Py_TYPE(obj)->tp_name);
    return nullptr;
  }
  // An exact list or tuple comes back as itself with a new reference; an instance of a subclass is
  // copied into a new list.
  return Ref::steal(PySequence_Fast(obj, what));
}

// Two ints from a pair.
bool IntPair(PyObject* obj, int& a, int& b, const char* what) {
  if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) {
    PyErr_Format(PyExc_TypeError, "invalid grammar: %s is not a pair", what);
    return false;
  }
  return ToInt(PyTuple_GET_ITEM(obj, 0), a, what) && ToInt(PyTuple_GET_ITEM(obj, 1), b, what);
}

// A null `type` skips the type check, leaving it to the caller.
Ref Attr(PyObject* grammar, const char* name, PyTypeObject* type) {
  Ref value = Ref::steal(PyObject_GetAttrString(grammar, name));
  if (value && type && !kit::ExpectType(value.get(), type, false, kit::Match::Subclass)) return nullptr;
  return value;
}

// The (key, value) pairs of a dict attribute, as a list.
Ref DictItems(PyObject* grammar, const char* name) {
  Ref dict = Attr(grammar, name, &PyDict_Type);
  // The list is a snapshot of new pairs, so the loops over it don't depend on the dict staying
  // unchanged.
  return dict ? Ref::steal(PyDict_Items(dict.get())) : Ref();
}

// Appends in the grammar's order, so a label's index there is its index in spec.labels. The text
// is only tested against None, not stored.
bool ReadLabels(PyObject* grammar, GrammarSpec& spec) {
  Ref labels = Attr(grammar, "labels", nullptr);
  Ref items = labels ? Items(labels.get(), "labels") : Ref();
  if (!items) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* label = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!PyTuple_Check(label) || PyTuple_GET_SIZE(label) != 2) {
      PyErr_SetString(PyExc_TypeError, "invalid grammar: a label is not a pair");
      return false;
    }
    int value = 0;
    if (!ToInt(PyTuple_GET_ITEM(label, 0), value, "a label's number")) return false;
    // Only token labels carry a text (a keyword's).
    if (value >= kFirstSymbol && PyTuple_GET_ITEM(label, 1) != Py_None)
      return Invalid("a symbol label with a value at label " + std::to_string(i));
    spec.labels.push_back(value);
  }
  return true;
}

// Fills a local Dfa and moves it into the spec at the end. An entry ([[(5, 1)], [(0, 1)]], {5: 1})
// gives two states with one arc each and the first set {5}.
bool ReadDfa(PyObject* symbol, PyObject* entry, GrammarSpec& spec) {
  GrammarSpec::Dfa dfa;
  if (!ToInt(symbol, dfa.symbol, "a symbol number")) return false;
  if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) {
    PyErr_SetString(PyExc_TypeError, "invalid grammar: a DFA is not a (states, first) pair");
    return false;
  }
  Ref states = Items(PyTuple_GET_ITEM(entry, 0), "a DFA's states");
  if (!states) return false;
  for (Py_ssize_t s = 0; s < PySequence_Fast_GET_SIZE(states.get()); ++s) {
    Ref arcs = Items(PySequence_Fast_GET_ITEM(states.get(), s), "a state's arcs");
    if (!arcs) return false;
    // Added before its arcs are read, so a state without arcs still takes its place in the
    // numbering.
    auto& out = dfa.states.emplace_back();
    for (Py_ssize_t a = 0; a < PySequence_Fast_GET_SIZE(arcs.get()); ++a) {
      int label = 0, target = 0;
      if (!IntPair(PySequence_Fast_GET_ITEM(arcs.get(), a), label, target, "an arc")) return false;
      out.emplace_back(label, target);
    }
  }
  // Any iterable will do; a dict yields its keys, which are the labels.
  Ref iter = Ref::steal(PyObject_GetIter(PyTuple_GET_ITEM(entry, 1)));
  if (!iter) return false;
  while (Ref label = Ref::steal(PyIter_Next(iter.get()))) {
    int value = 0;
    if (!ToInt(label.get(), value, "a first-set label")) return false;
    dfa.first.push_back(value);
  }
  // PyIter_Next returns null both at the end and on an error; only the pending exception tells
  // them apart.
  if (PyErr_Occurred()) return false;
  spec.dfas.push_back(std::move(dfa));
  return true;
}

bool ReadDfas(PyObject* grammar, GrammarSpec& spec) {
  Ref items = DictItems(grammar, "dfas");
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (!ReadDfa(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1), spec)) return false;
  }
  return true;
}

bool ReadKeywordsAndTokens(PyObject* grammar, GrammarSpec& spec) {
  Ref items = DictItems(grammar, "keywords");
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    PyObject* text = PyTuple_GET_ITEM(item, 0);
    int label = 0;
    if (!kit::ExpectType(text, &PyUnicode_Type, false, kit::Match::Subclass) ||
        !ToInt(PyTuple_GET_ITEM(item, 1), label, "a keyword label"))
      return false;
    const std::optional<std::string_view> utf8 = kit::Utf8View(text);
    if (!utf8) return false;
    // The view does not own its bytes, so the spec takes a copy that outlives the dict's items.
    spec.keywords.emplace_back(std::string(*utf8), label);
  }
  items = DictItems(grammar, "tokens");
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    int type = 0, label = 0;
    // An item of the dict is already a (type, label) tuple, so it is read whole as a pair.
    if (!IntPair(PyList_GET_ITEM(items.get(), i), type, label, "a token entry")) return false;
    spec.tokens.emplace_back(type, label);
  }
  Ref start = Attr(grammar, "start", nullptr);
  return start && ToInt(start.get(), spec.start, "the start symbol");
}

}  // namespace

// std::bad_alloc is not caught here; CreateParser turns it into MemoryError.
std::shared_ptr<const Tables> TablesFromGrammar(PyObject* grammar) {
  GrammarSpec spec;
  if (!ReadLabels(grammar, spec) || !ReadDfas(grammar, spec) || !ReadKeywordsAndTokens(grammar, spec)) return nullptr;
  std::string error;
  auto tables = Compile(spec, error);
  // Compile reports a failure as text, which becomes the ValueError that goes with the null
  // result.
  if (!tables) Invalid(error);
  return tables;
}

}  // namespace fastgrammar
