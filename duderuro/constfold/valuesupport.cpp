// What the value finder's facets share: the logger, the deadline, argument
// checks, parsing of text into lent trees and the bounds of folded values.
#include "duderuro/constfold/valueops.h"

namespace constfold::values {

using kit::Ref;

int LogEnabled(Self* self) {
  PyObject* log = self->LogF;
  // Only the exact logger type is asked whether it is enabled; an instance of a subclass is
  // treated like any other callable and gets called.
  if (Py_IS_TYPE(log, gQuickpath.logger.type)) {
    auto* logger = reinterpret_cast<quickpath::LoggerObject*>(log);
    return quickpath::Imports::Call<&quickpath::LoggerVTable::IsEnabled>(logger, 1) ? 1 : 0;
  }
  return log == Py_None ? 0 : 1;  // another callable decides for itself
}

bool LogLine(Self* self, PyObject* text, std::initializer_list<PyObject*> args) {
  // Room for the text and three arguments, so callers must not pass more than three.
  PyObject* argv[4] = {text};
  Py_ssize_t n = 1;
  for (PyObject* a : args) argv[n++] = a;
  Ref r = Ref::steal(PyObject_Vectorcall(self->LogF, argv, static_cast<size_t>(n), nullptr));
  return static_cast<bool>(r);
}

int OutOfTime(PyObject* ctx) {
  if (ctx == Py_None) return 0;
  const int r = reasonframe::Imports::OutOfTime(reasonframe::Imports::AsContext(ctx));
  return r < 0 ? -1 : (r ? 1 : 0);
}

bool CheckTerm(PyObject* term) {
  // The true argument admits None, so an operation that needs a real object must test for None
  // itself, as FromOperatorExpressionNode does.
  return kit::ArgType(term, gNamefacts.fullyScopedName.type, "term", true, kit::Match::Subclass);
}
bool CheckScope(PyObject* scope) {
  return kit::ArgType(scope, gNamefacts.scope.type, "scope", true, kit::Match::Subclass);
}
bool CheckContext(PyObject* ctx) {
  return kit::ArgType(ctx, gReasonframe.inferContext.type, "ctx", true, kit::Match::Subclass);
}
bool CheckSingle(PyObject* single, bool none_ok) {
  return kit::ArgType(single, gNamefacts.singleResolvedInfo.type, "single", none_ok, kit::Match::Subclass);
}
bool CheckNode(PyObject* node) { return kit::ArgType(node, gTree.probe.node.type, "node", true, kit::Match::Subclass); }
bool CheckTuple(PyObject* o, const char* name) {
  // None is refused here, which lets callers use the unchecked PyTuple macros afterwards.
  return kit::ArgType(o, &PyTuple_Type, name, false, kit::Match::Subclass);
}
bool CheckList(PyObject* o, const char* name) {
  return kit::ArgType(o, &PyList_Type, name, false, kit::Match::Subclass);
}
bool CheckStr(PyObject* o, const char* name) {
  return kit::ArgType(o, &PyUnicode_Type, name, false, kit::Match::Subclass);
}

PyObject* ParseText(PyObject* text) {
  Ref str;
  if (PyBytes_Check(text)) {
    str = Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text), "strict"));
    if (!str) {
      // Only undecodable bytes turn into None; another failure, such as running out of memory,
      // stays an error.
      if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return nullptr;
      PyErr_Clear();
      Py_RETURN_NONE;
    }
  } else if (PyUnicode_Check(text)) {
    str = Ref::borrow(text);
  } else {
    kit::UnexpectedType(text, "str or bytes");
    return nullptr;
  }
  static PyObject* const deducer_module = PyImport_ImportModule(deducer::kModuleName);
  if (!deducer_module) return nullptr;
  Ref parse = kit::Attr<"ParseTextToNode">(deducer_module);
  if (!parse) return nullptr;
  return PyObject_CallOneArg(parse.get(), str.get());
}

bool HandBack(PyObject* node, bool ok) {
  // With no tree to return, the outcome so far passes through unchanged.
  if (!node || node == Py_None) return ok;
  PyObject *type, *value, *tb;
  // A pending error is set aside so that FinishedWithNode runs with a clear error state. It is
  // restored afterwards and replaces an error raised by the hand-back itself.
  PyErr_Fetch(&type, &value, &tb);
  Ref done = Ref::steal(gTree.probe.FinishedWithNode(node));
  if (type) {
    PyErr_Restore(type, value, tb);
    return false;
  }
  return ok && done;
}

PyObject* FromParsedText(Self* self, PyObject* text, PyObject* scope, PyObject* ctx) {
  Ref node = Ref::steal(ParseText(text));
  if (!node) return nullptr;
  if (node.get() == Py_None) return Empty();
  Ref values = Ref::steal(Call<&VT::FromNode>(self, node.get(), scope, ctx));
  // Runs whether or not evaluation succeeded, so the tree is returned on both paths. If the
  // hand-back fails, values that were already computed are dropped and its error is reported.
  if (!HandBack(node.get(), bool(values))) return nullptr;
  return values.release();
}

bool ClearFailedApplication() {
  // Needs a pending exception. A ZeroDivisionError is cleared and gives true, whereas
  // KeyboardInterrupt and SystemExit do not derive from Exception and stay set.
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError) ||
      PyErr_ExceptionMatches(PyExc_RecursionError))
    return false;
  PyErr_Clear();
  return true;
}

namespace {

// 10 ** kMaxIntDigits: an int whose magnitude reaches it has too many digits.
PyObject* DigitLimit() {
  // Built on first use and kept from then on; callers receive it borrowed and must not release it.
  static PyObject* const limit = [] {
    Ref ten = Ref::steal(PyLong_FromLong(10));
    Ref exp = Ref::steal(PyLong_FromSsize_t(kMaxIntDigits));
    return ten && exp ? PyNumber_Power(ten.get(), exp.get(), Py_None) : nullptr;
  }();
  return limit;
}

}  // namespace

int WithinBounds(PyObject* value) {
  if (PyLong_Check(value)) {
    // Only an int of about as many bits as the limit needs the comparison.
    const size_t bits = _PyLong_NumBits(value);
    // The largest size_t doubles as the failure value, so only a set error tells a failure apart.
    if (bits == static_cast<size_t>(-1) && PyErr_Occurred()) return -1;
    // 10 ** 4300 takes 14285 bits, so a number below 14000 bits is certainly smaller, and the
    // costly power is not computed for ordinary ints.
    if (bits < 14000) return 1;
    PyObject* limit = DigitLimit();
    if (!limit) return -1;
    Ref magnitude = Ref::steal(PyNumber_Absolute(value));
    if (!magnitude) return -1;
    // The magnitude is compared, so sign does not matter: 10 ** 4300 - 1 has 4300 digits and
    // passes, while 10 ** 4300 and its negative have 4301 and do not.
    const int over = PyObject_RichCompareBool(magnitude.get(), limit, Py_GE);
    return over < 0 ? -1 : !over;
  }
  if (PyUnicode_Check(value) || PyBytes_Check(value) || PyTuple_Check(value) || PyList_Check(value) ||
      PyDict_Check(value) || PyAnySet_Check(value)) {
    // Only the outermost items are counted; the sizes of nested containers are not looked at.
    const Py_ssize_t n = PyObject_Length(value);
    if (n < 0) return -1;
    return n <= kMaxItems;
  }
  // Types without a bound here, such as float or None, are accepted.
  return 1;
}

}  // namespace constfold::values
