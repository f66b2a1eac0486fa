// syntaxkit.stmtspan: the outside line splitter. Reads a text through a
// readline callable, cuts it into logical lines and hands each line to the
// registered creator, collecting what the creator returns.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/kit.hpp"
#include "quickpath/token_types.hpp"
#include "syntaxkit/splitter.hpp"

namespace syntaxkit {
namespace {

PyObject* gCreator = nullptr;  // the registered line creator, or null
PyTypeObject* gParserType = nullptr;

struct ParserObject {
  PyObject_HEAD
  SplitOptions options;
  int copyStrings;
};

// Reads the whole text: readline() until it gives an empty line.
bool ReadAll(PyObject* readline, std::string& out) {
  for (;;) {
    kit::Ref line = kit::Ref::steal(PyObject_CallNoArgs(readline));
    if (!line) return false;
    if (PyBytes_Check(line.get())) {
      if (PyBytes_GET_SIZE(line.get()) == 0) return true;
      out.append(PyBytes_AS_STRING(line.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(line.get())));
    } else if (PyUnicode_Check(line.get())) {
      Py_ssize_t len = 0;
      const char* p = PyUnicode_AsUTF8AndSize(line.get(), &len);
      if (!p) return false;
      if (len == 0) return true;
      out.append(p, static_cast<std::size_t>(len));
    } else {
      PyErr_Format(PyExc_TypeError, "readline() should return bytes or str, not %.200s", Py_TYPE(line.get())->tp_name);
      return false;
    }
  }
}

PyObject* Decode(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* TokenString(std::string_view src, int type) {
  if (type != quickpath::kErrorToken) return Decode(src);
  std::string text(quickpath::kErrorTokenPrefix);
  text.append(src);
  return Decode(text);
}

PyObject* Pair(long long a, long long b) {
  kit::Ref x = kit::Ref::steal(PyLong_FromLongLong(a));
  kit::Ref y = kit::Ref::steal(PyLong_FromLongLong(b));
  if (!x || !y) return nullptr;
  return PyTuple_Pack(2, x.get(), y.get());
}

bool HaveCreator(PyObject* creator) {
  if (creator) return true;
  PyErr_SetString(PyExc_RuntimeError, "no logical line creator is registered (SetLogicalCreateFunction)");
  return false;
}

// Calls the creator for one logical line; a new reference to its result.
PyObject* CreateLine(PyObject* creator, const Splitter& splitter, const LogicalLine& line, long long first_lineno) {
  if (!HaveCreator(creator)) return nullptr;
  const std::string_view text = splitter.text();
  const auto n = static_cast<Py_ssize_t>(line.tokens.size());
  kit::Ref toks = kit::Ref::steal(PyList_New(n));
  kit::Ref types = kit::Ref::steal(PyList_New(n));
  kit::Ref positions = kit::Ref::steal(PyList_New(n));
  if (!toks || !types || !positions) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const LineToken& t = line.tokens[static_cast<std::size_t>(i)];
    PyObject* s = TokenString(text.substr(t.start, t.end - t.start), t.type);
    if (!s) return nullptr;
    PyList_SET_ITEM(toks.get(), i, s);
    PyObject* ty = PyLong_FromLong(t.type);
    if (!ty) return nullptr;
    PyList_SET_ITEM(types.get(), i, ty);
    PyObject* pos = Pair(t.row, static_cast<long long>(t.col));
    if (!pos) return nullptr;
    PyList_SET_ITEM(positions.get(), i, pos);
  }
  kit::Ref line_text = kit::Ref::steal(Decode(text.substr(line.textStart, line.textEnd - line.textStart)));
  kit::Ref end_position = kit::Ref::steal(Pair(line.endRow, static_cast<long long>(line.endCol)));
  kit::Ref indent = kit::Ref::steal(PyLong_FromLong(line.indent));
  long long start_lineno;
  if (__builtin_add_overflow(first_lineno, line.firstLine, &start_lineno)) {
    PyErr_SetString(PyExc_OverflowError, "line number out of range");
    return nullptr;
  }
  kit::Ref start_line = kit::Ref::steal(PyLong_FromLongLong(start_lineno));
  kit::Ref line_count = kit::Ref::steal(PyLong_FromSize_t(line.lineCount));
  if (!line_text || !end_position || !indent || !start_line || !line_count) return nullptr;
  PyObject* argv[] = {indent.get(),
                      start_line.get(),
                      line_count.get(),
                      toks.get(),
                      types.get(),
                      positions.get(),
                      line.spacesInIndent ? Py_True : Py_False,
                      line.tabsInIndent ? Py_True : Py_False,
                      line.incomplete ? Py_True : Py_False,
                      line_text.get(),
                      end_position.get()};
  static PyObject* kwnames = Py_BuildValue("(s)", "end_position");
  if (!kwnames) return nullptr;
  return PyObject_Vectorcall(creator, argv, 10, kwnames);
}

PyObject* SplitToList(PyObject* readline, long long first_lineno, const SplitOptions& options) {
  // readline and the creator run Python code, which may register another
  // creator (or none): this run keeps the one registered when it started.
  const kit::Ref creator = kit::Ref::borrow(gCreator);
  if (!HaveCreator(creator.get())) return nullptr;
  std::string source;
  if (!ReadAll(readline, source)) return nullptr;
  if (std::memchr(source.data(), '\0', source.size())) {
    PyErr_SetString(PyExc_ValueError, "source code cannot contain null bytes");
    return nullptr;
  }
  kit::Ref out = kit::Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  Splitter splitter(source, options);
  LogicalLine line;
  while (splitter.Next(line)) {
    kit::Ref record = kit::Ref::steal(CreateLine(creator.get(), splitter, line, first_lineno));
    if (!record || PyList_Append(out.get(), record.get()) < 0) return nullptr;
  }
  return out.release();
}

bool ParseReadArgs(const char* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& readline,
                   long long& first_lineno) {
  const kit::Params<2> p{func, {"readline", "first_lineno"}, 1};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return false;
  readline = a[0];
  first_lineno = 0;
  if (a[1] && a[1] != Py_None) {
    if (!PyLong_Check(a[1])) {
      PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                   "first_lineno", "int", Py_TYPE(a[1])->tp_name);
      return false;
    }
    if (!kit::ToLongLong(a[1], first_lineno)) return false;
  }
  return true;
}

// --- CStmtSpanParser ----------------------------------------------------------

PyObject* Parser_GetStmtSpanList(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* readline = nullptr;
  long long first_lineno = 0;
  if (!ParseReadArgs("GetStmtSpanList", args, nargs, kwnames, readline, first_lineno)) return nullptr;
  return SplitToList(readline, first_lineno, reinterpret_cast<ParserObject*>(obj)->options);
}

PyMethodDef kParserMethods[] = {
    {"GetStmtSpanList", kit::CFunc(Parser_GetStmtSpanList), METH_FASTCALL | METH_KEYWORDS,
     "The records the creator makes of each logical line read through readline."},
    {nullptr, nullptr, 0, nullptr},
};

void Parser_dealloc(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

PyType_Slot kParserSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(Parser_dealloc)},
    {Py_tp_methods, kParserMethods},
    {0, nullptr},
};

PyType_Spec kParserSpec = {"syntaxkit.stmtspan.CStmtSpanParser", sizeof(ParserObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, kParserSlots};

// --- module functions ------------------------------------------------------------

PyObject* Py_SetLogicalCreateFunction(PyObject*, PyObject* func) {
  if (func != Py_None && !PyCallable_Check(func)) {
    PyErr_Format(PyExc_TypeError, "the line creator must be callable, not %.200s", Py_TYPE(func)->tp_name);
    return nullptr;
  }
  PyObject* old = gCreator;
  gCreator = func == Py_None ? nullptr : Py_NewRef(func);
  Py_XDECREF(old);
  return kit::NewNone();
}

PyObject* Py_CreateStmtSpanParser(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"CreateStmtSpanParser", {"copy_strings", "skip_whitespace_lines", "remove_comments"},
                                0};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  bool flags[3] = {true, false, false};
  for (int i = 0; i < 3; ++i) {
    if (a[i] && !kit::ToBool(a[i], flags[i])) return nullptr;
  }
  auto* self = PyObject_New(ParserObject, gParserType);
  if (!self) return nullptr;
  self->copyStrings = flags[0] ? 1 : 0;
  self->options = SplitOptions{.skipWhitespaceLines = flags[1], .removeComments = flags[2]};
  return reinterpret_cast<PyObject*>(self);
}

PyObject* Py_GetStmtSpanList(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* readline = nullptr;
  long long first_lineno = 0;
  if (!ParseReadArgs("GetStmtSpanList", args, nargs, kwnames, readline, first_lineno)) return nullptr;
  return SplitToList(readline, first_lineno, SplitOptions{});
}

PyMethodDef kFunctions[] = {
    {"SetLogicalCreateFunction", Py_SetLogicalCreateFunction, METH_O,
     "Registers the callable that makes the record of one logical line (None: none)."},
    {"CreateStmtSpanParser", kit::CFunc(Py_CreateStmtSpanParser), METH_FASTCALL | METH_KEYWORDS,
     "A parser with the given options."},
    {"GetStmtSpanList", kit::CFunc(Py_GetStmtSpanList), METH_FASTCALL | METH_KEYWORDS,
     "The records of the logical lines read through readline, with the default options."},
    {nullptr, nullptr, 0, nullptr},
};

int Body(PyObject* m) {
  gParserType = kit::MakeClass(m, kParserSpec);
  if (!gParserType || PyModule_AddFunctions(m, kFunctions) < 0) return -1;
  const bool ok = kit::AddObject(m, "COMMENT_TOKEN", PyLong_FromLong(quickpath::kComment)) &&
                  kit::AddObject(m, "ERRORTOKEN", PyLong_FromLong(quickpath::kErrorToken)) &&
                  kit::AddObject(m, "CONTINUATION_TOKEN", PyLong_FromLong(quickpath::kContinuation)) &&
                  kit::AddObject(m, "kFunctionAttribKind", PyUnicode_FromString("function")) &&
                  kit::AddObject(m, "kClassAttribKind", PyUnicode_FromString("class")) &&
                  kit::AddObject(m, "kGenericAttribKind", PyUnicode_FromString("generic")) &&
                  kit::AddObject(m, "kImportedAttribKind", PyUnicode_FromString("imported"));
  return ok ? 0 : -1;
}

}  // namespace

using ThisModule = kit::LegacyModule<"syntaxkit.stmtspan", Body>;

}  // namespace syntaxkit

PyMODINIT_FUNC PyInit_stmtspan() { return syntaxkit::ThisModule::Init(); }
