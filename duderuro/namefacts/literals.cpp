// Values of literal texts without running them: string literals (the plain
// forms read here, the others through the runtime's parser), constant
// literals with an optional sign, tuple displays, the keyword of a
// generator expression without parentheses of its own, and the parentheses
// that enclose a whole expression.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

// What the parse needs of the standard library, found on first use.
struct ParserParts {
  PyObject* parse = nullptr;       // ast.parse
  PyObject* expression = nullptr;  // ast.Expression
  PyObject* constant = nullptr;    // ast.Constant
  PyObject* warnings = nullptr;    // the warnings module
  PyObject* silent = nullptr;      // a filter list that ignores every warning

  bool Ready() {
    if (parse) return true;
    Ref ast = Ref::steal(PyImport_ImportModule("ast"));
    Ref warn = Ref::steal(PyImport_ImportModule("warnings"));
    if (!ast || !warn) return false;
    Ref p = Ref::steal(PyObject_GetAttrString(ast.get(), "parse"));
    Ref e = Ref::steal(PyObject_GetAttrString(ast.get(), "Expression"));
    Ref c = Ref::steal(PyObject_GetAttrString(ast.get(), "Constant"));
    Ref s = Ref::steal(Py_BuildValue("[(sOOOi)]", "ignore", Py_None, PyExc_Warning, Py_None, 0));
    if (!p || !e || !c || !s) return false;
    expression = e.release();
    constant = c.release();
    warnings = warn.release();
    silent = s.release();
    parse = p.release();
    return true;
  }
};

ParserParts gParser;

// Sets warnings.filters and tells the warnings machinery it changed.
bool SetWarningFilters(PyObject* filters) {
  return PyObject_SetAttrString(gParser.warnings, "filters", filters) == 0 &&
         Ref::steal(PyObject_CallMethod(gParser.warnings, "_filters_mutated", nullptr));
}

// ast.parse(text, "<unknown>", "eval") with the runtime's warnings silenced
// for the parse: reading analysed source must not warn about it (an invalid
// escape, a literal called like a function).
PyObject* ParseEval(PyObject* text) {
  if (!gParser.Ready()) return nullptr;
  Ref saved = Ref::steal(PyObject_GetAttrString(gParser.warnings, "filters"));
  if (!saved || !SetWarningFilters(gParser.silent)) return nullptr;
  Ref tree = Ref::steal(PyObject_CallFunction(gParser.parse, "Oss", text, "<unknown>", "eval"));
  PyObject* failure = PyErr_GetRaisedException();
  const bool restored = SetWarningFilters(saved.get());
  if (failure) {
    if (restored)
      PyErr_SetRaisedException(failure);
    else
      Py_DECREF(failure);
    return nullptr;
  }
  return restored ? tree.release() : nullptr;
}

// The constant node that a parsed expression consists of, or null (no error).
PyObject* ConstantBody(PyObject* tree, bool& is_expression) {
  is_expression = PyObject_IsInstance(tree, gParser.expression) == 1;
  if (!is_expression) return nullptr;
  Ref body = Ref::steal(PyObject_GetAttrString(tree, "body"));
  if (!body || PyObject_IsInstance(body.get(), gParser.constant) != 1) {
    PyErr_Clear();
    return nullptr;
  }
  return PyObject_GetAttrString(body.get(), "value");
}

// Whether the text is string literals only, the first at its start: 1, 0,
// -1 on failure.
int OnlyStringLiterals(PyObject* utf8) {
  Ref starts = Ref::steal(PyList_New(0));
  Ref types = Ref::steal(PyList_New(0));
  if (!starts || !types) return -1;
  const quickpath::TokenizeOptions opt{2, {starts.get(), types.get()}};
  if (!Ref::steal(gQuickpath.api.Tokenize(utf8, &opt))) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(types.get());
  if (n == 0 || PyLong_AsSsize_t(PyList_GET_ITEM(starts.get(), 0)) != 0) return 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyLong_AsLong(PyList_GET_ITEM(types.get(), i)) != core::kStringToken) return 0;
  }
  return 1;
}

// The value of one whole literal read without the parser, as the parser
// gives it: 1 with `out` set (None for a bytes literal, or for one whose
// escapes the parser rejects), 0 when the parser has to read it, -1 on
// failure.
int ReadLiteral(const core::LiteralToken& lit, Ref& out) {
  if (lit.formatted || (lit.escapes && !lit.raw && !lit.ascii && !lit.bytes)) return 0;
  if (lit.bytes) {
    out = Ref::borrow(Py_None);
    return 1;
  }
  const char* data = lit.body.data();
  const auto size = static_cast<Py_ssize_t>(lit.body.size());
  if (lit.raw || !lit.escapes) {
    out = Ref::steal(PyUnicode_DecodeUTF8(data, size, "strict"));
  } else {
    const char* first_invalid = nullptr;  // only warned about by the parser
    out = Ref::steal(_PyUnicode_DecodeUnicodeEscapeInternal(data, size, nullptr, nullptr, &first_invalid));
    if (!out && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
      PyErr_Clear();
      out = Ref::borrow(Py_None);
      return 1;
    }
  }
  if (out) return 1;
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return -1;
  PyErr_Clear();  // not UTF-8: the parser decides
  return 0;
}

// The value the runtime's parser reads from a text that starts with a string.
PyObject* ParsedStringLiteral(PyObject* utf8) {
  Ref tree = Ref::steal(ParseEval(utf8));
  if (!tree) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    // Literals alone that the parser rejects (their escapes, a non-ASCII
    // byte in a bytes literal) are a fault of the analysed source.
    const int only_strings = OnlyStringLiterals(utf8);
    if (only_strings < 0) return nullptr;
    if (only_strings || !Checks()) return Py_NewRef(Py_None);
    Ref repr = Ref::steal(PyObject_Repr(utf8));
    if (repr) PyErr_Format(PyExc_AssertionError, "Failed to convert string literal to object: b=%U", repr.get());
    return nullptr;
  }
  bool is_expression = false;
  Ref value = Ref::steal(ConstantBody(tree.get(), is_expression));
  if (!value) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
  return PyUnicode_Check(value.get()) ? value.release() : Py_NewRef(Py_None);
}

}  // namespace

// --- Native entries ----------------------------------------------------------------------

PyObject* ObjectForStringLiteral(PyObject* s) {
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(s, nullptr));
  if (!utf8) return nullptr;
  const int type = gQuickpath.GetTokenType(utf8.get());
  if (type == -2) return nullptr;
  if (type != core::kStringToken) return Py_NewRef(Py_None);
  const std::string_view text(PyBytes_AS_STRING(utf8.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(utf8.get())));
  if (const auto body = core::QuickLiteralBody(text)) {
    return textkit::gApi.AsStrFromPtr(body->data(), 0, static_cast<Py_ssize_t>(body->size()));
  }
  // One literal of the other plain forms is read here too; it comes out as
  // the parser would give it.
  if (const auto lit = core::WholeLiteral(text)) {
    Ref value;
    const int read = ReadLiteral(*lit, value);
    if (read < 0) return nullptr;
    if (read > 0) return value.release();
  }
  return ParsedStringLiteral(utf8.get());
}

int IsTupleLiteral(PyObject* code) {
  const Py_ssize_t n = PyObject_Length(code);
  if (n < 0) return -2;
  if (n < 2) return 0;
  std::string_view text;
  if (!Utf8Of(code, text)) {
    if (!PyErr_Occurred()) textkit::OrdAt(code, 0);  // its TypeError
    return -2;
  }
  StateSearch search;
  return core::IsTupleLiteral(search, text);
}

int HoldsForKeyword(PyObject* text) {
  std::string_view utf8;
  if (!Utf8Of(text, utf8)) {
    if (!PyErr_Occurred()) kit::UnexpectedType(text, "str or bytes");
    return -2;
  }
  StateSearch search;
  return core::HoldsForKeyword(search, utf8, 0, core::Size(utf8));
}

PyObject* DropParens(PyObject* s) {
  if (s == Py_None) {
    kit::NoneHasNo("startswith");
    return nullptr;
  }
  std::string_view text;
  if (!kit::ExpectType(s, &PyUnicode_Type, false) || !Utf8Of(s, text)) return nullptr;
  StateSearch search;
  core::Range r{};
  if (!core::DropParens(search, text, IsUnicodeSpace, r)) return nullptr;
  if (r.begin == 0 && r.end == core::Size(text)) return Py_NewRef(s);
  return NewStr(text.substr(static_cast<std::size_t>(r.begin), static_cast<std::size_t>(r.end - r.begin)));
}

// --- Python faces and Python-only functions -------------------------------------------------

namespace {

PyObject* RaiseSyntaxError(const char* message) {
  PyErr_SetString(PyExc_SyntaxError, message);
  return nullptr;
}

// The value of a constant literal, optionally signed; SyntaxError for
// anything else. The text is parsed, never run.
PyObject* ObjectForConstantLiteral(PyObject* s) {
  Ref str = Ref::steal(textkit::gApi.AsStr(s, nullptr));
  if (!str) return nullptr;
  if (str.get() == Py_None) {
    kit::NoLen(Py_None);
    return nullptr;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(str.get());
  if (n == 0) return RaiseSyntaxError("not a constant");
  bool negate = false;
  Py_ssize_t start = 0;
  if (n >= 2) {
    const Py_UCS4 sign = PyUnicode_READ_CHAR(str.get(), 0);
    negate = sign == '-';
    start = negate || sign == '+' ? 1 : 0;
  }
  Ref rest = start ? Ref::steal(PyUnicode_Substring(str.get(), start, n)) : str;
  Ref tree = rest ? Ref::steal(ParseEval(rest.get())) : Ref();
  if (!tree) return nullptr;
  bool is_expression = false;
  Ref value = Ref::steal(ConstantBody(tree.get(), is_expression));
  if (!value) {
    if (PyErr_Occurred()) return nullptr;
    return RaiseSyntaxError(is_expression ? "not a constant" : "not an expression");
  }
  if (!negate) return value.release();
  if (!PyLong_Check(value.get()) && !PyFloat_Check(value.get())) return RaiseSyntaxError("not a constant");
  return PyNumber_Negative(value.get());
}

kit::Truth PyIsTupleLiteral(PyObject* code) { return TruthOf(IsTupleLiteral(code)); }

kit::Truth PyHoldsForKeyword(PyObject* text) { return TruthOf(HoldsForKeyword(text)); }

PyObject* PyDropParens(kit::Typed<&PyUnicode_Type> s) { return DropParens(s); }

}  // namespace

PyMethodDef kLiteralFunctions[] = {
    kit::Def<"ObjectForStringLiteral", ObjectForStringLiteral, "s">::Function(),
    kit::Def<"ObjectForConstantLiteral", ObjectForConstantLiteral, "s">::Function(),
    kit::Def<"IsTupleLiteral", PyIsTupleLiteral, "code">::Function(),
    kit::Def<"HoldsForKeyword", PyHoldsForKeyword, "text">::Function(),
    kit::Def<"_DropParens", PyDropParens, "s">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
