// The run of the splitter: the registered creator, reading the text through
// readline, and the creator's call for each logical line; the module
// functions over it.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal.h"
#include "quickpath/token_types.hpp"

namespace syntaxkit {
namespace {

PyObject* gCreator = nullptr;  // the registered line creator, or null

// io.BytesIO and its read method, looked up once (null when missing).
struct BytesIOClass {
  PyObject* type = nullptr;
  PyObject* read = nullptr;
};

const BytesIOClass& BytesIOType() {
  static const BytesIOClass cls = [] {
    BytesIOClass c;
    kit::Ref io = kit::Ref::steal(PyImport_ImportModule("io"));
    c.type = io ? PyObject_GetAttrString(io.get(), "BytesIO") : nullptr;
    c.read = c.type ? PyObject_GetAttrString(c.type, "read") : nullptr;
    if (!c.read) PyErr_Clear();
    return c;
  }();
  return cls;
}

// The io.BytesIO whose own readline method `readline` is (borrowed), or null.
PyObject* BytesIOOf(PyObject* readline) {
  if (!PyCFunction_Check(readline)) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(readline);
  if (!self || std::strcmp(reinterpret_cast<PyCFunctionObject*>(readline)->m_ml->ml_name, "readline") != 0)
    return nullptr;
  const BytesIOClass& cls = BytesIOType();
  return cls.read && Py_IS_TYPE(self, reinterpret_cast<PyTypeObject*>(cls.type)) ? self : nullptr;
}

// Reads the whole text: readline() until it gives an empty line. An
// io.BytesIO's readline gives the rest of its bytes line by line, so its
// read() gives the same bytes at once.
bool ReadAll(PyObject* readline, std::string& out) {
  if (PyObject* stream = BytesIOOf(readline)) {
    kit::Ref rest = kit::Ref::steal(PyObject_CallOneArg(BytesIOType().read, stream));
    if (!rest) return false;
    if (!PyBytes_Check(rest.get())) {
      PyErr_Format(PyExc_TypeError, "read() should return bytes, not %.200s", Py_TYPE(rest.get())->tp_name);
      return false;
    }
    out.append(PyBytes_AS_STRING(rest.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(rest.get())));
    return true;
  }
  for (;;) {
    kit::Ref line = kit::Ref::steal(PyObject_CallNoArgs(readline));
    if (!line) return false;
    if (PyBytes_Check(line.get())) {
      if (PyBytes_GET_SIZE(line.get()) == 0) return true;
      out.append(PyBytes_AS_STRING(line.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(line.get())));
    } else if (PyUnicode_Check(line.get())) {
      const std::optional<std::string_view> utf8 = kit::Utf8View(line.get());
      if (!utf8) return false;
      if (utf8->empty()) return true;
      out.append(*utf8);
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

// A (row, col) tuple of two ints. It holds no containers, so the collector
// need not track it.
PyObject* NewPair(long long a, long long b) {
  kit::Ref x = kit::Ref::steal(PyLong_FromLongLong(a));
  kit::Ref y = kit::Ref::steal(PyLong_FromLongLong(b));
  if (!x || !y) return nullptr;
  PyObject* pair = PyTuple_New(2);
  if (!pair) return nullptr;
  PyObject_GC_UnTrack(pair);
  PyTuple_SET_ITEM(pair, 0, x.release());
  PyTuple_SET_ITEM(pair, 1, y.release());
  return pair;
}

// The positions of the first rows and columns of a line, nearly every token's,
// are shared (kSharedPairRows, kSharedPairCols).
PyObject* gSharedPairs[kSharedPairRows][kSharedPairCols];

// The positions past them (the later rows of a long bracketed line) are kept
// in a direct-mapped table of the pairs made last, by row and column.
class RecentPairs {
 public:
  PyObject* Get(long long row, long long col) {
    const auto h = static_cast<std::uint64_t>(row) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(col);
    Slot& slot = slots_[(h ^ (h >> 32)) & (kSlots - 1)];
    if (slot.pair && slot.row == row && slot.col == col) return Py_NewRef(slot.pair);
    PyObject* pair = NewPair(row, col);
    if (pair) {
      kit::Assign(slot.pair, Py_NewRef(pair));
      slot.row = row;
      slot.col = col;
    }
    return pair;
  }

 private:
  static constexpr std::size_t kSlots = 1 << 15;
  struct Slot {
    PyObject* pair = nullptr;
    long long row = 0;
    long long col = 0;
  };
  std::array<Slot, kSlots> slots_{};
};

RecentPairs gRecentPairs;

}  // namespace

PyObject* Pair(long long a, long long b) {
  if (a < 0 || a >= kSharedPairRows || b < 0 || b >= kSharedPairCols) return gRecentPairs.Get(a, b);
  PyObject*& shared = gSharedPairs[a][b];
  if (!shared) shared = NewPair(a, b);
  return Py_XNewRef(shared);
}

PyObject** SharedPairs() { return &gSharedPairs[0][0]; }

namespace {

// The native form of one creator function: used while that function is the
// registered creator.
PyObject* gNativeFunc = nullptr;
NativeCreate gNativeCreate = nullptr;

bool HaveCreator(PyObject* creator) {
  if (creator) return true;
  PyErr_SetString(PyExc_RuntimeError, "no logical line creator is registered (SetLogicalCreateFunction)");
  return false;
}

// The number of the line's first physical line; false with the error set
// past the range of a long long.
bool StartLine(long long first_lineno, const LogicalLine& line, long long& out) {
  if (!__builtin_add_overflow(first_lineno, line.firstLine, &out)) return true;
  PyErr_SetString(PyExc_OverflowError, "line number out of range");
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
  if (!StartLine(first_lineno, line, start_lineno)) return nullptr;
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

// The line as the native creator takes it; a new reference to its record.
PyObject* CreateNative(NativeCreate create, const Splitter& splitter, const LogicalLine& line, long long first_lineno) {
  NativeLine native{splitter.text(), &line, 0};
  if (!StartLine(first_lineno, line, native.startLine)) return nullptr;
  return create(&native);
}

}  // namespace

int SetNativeCreator(PyObject* func, NativeCreate create) {
  if (!func) {
    PyErr_SetString(PyExc_TypeError, "a native creator needs its function");
    return -1;
  }
  kit::Assign(gNativeFunc, create ? Py_NewRef(func) : nullptr);
  gNativeCreate = create;
  return 0;
}

PyObject* SplitToList(PyObject* readline, FirstLineno first_lineno, const SplitOptions& options) {
  long long first = 0;
  if (first_lineno.given && first_lineno.value != Py_None &&
      !kit::Convert<long long>::FromPy(first_lineno.value, first))
    return nullptr;
  // readline and the creator run Python code, which may register another
  // creator (or none): this run keeps the one registered when it started.
  const kit::Ref creator = kit::Ref::borrow(gCreator);
  if (!HaveCreator(creator.get())) return nullptr;
  const NativeCreate native = creator.get() == gNativeFunc ? gNativeCreate : nullptr;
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
    kit::Ref record = kit::Ref::steal(native ? CreateNative(native, splitter, line, first)
                                             : CreateLine(creator.get(), splitter, line, first));
    if (!record || PyList_Append(out.get(), record.get()) < 0) return nullptr;
  }
  return out.release();
}

namespace {

// --- module functions ------------------------------------------------------------

void SetLogicalCreateFunction(PyObject* func) {
  if (func != Py_None && !PyCallable_Check(func)) {
    PyErr_Format(PyExc_TypeError, "the line creator must be callable, not %.200s", Py_TYPE(func)->tp_name);
    return;
  }
  kit::Assign(gCreator, func == Py_None ? nullptr : Py_NewRef(func));
}

PyObject* CreateStmtSpanParser(kit::Opt<bool> copy_strings, kit::Opt<bool> skip_whitespace_lines,
                               kit::Opt<bool> remove_comments) {
  return NewParser(copy_strings.or_(true), SplitOptions{.skipWhitespaceLines = skip_whitespace_lines.or_(false),
                                                        .removeComments = remove_comments.or_(false)});
}

PyObject* GetStmtSpanList(PyObject* readline, FirstLineno first_lineno) {
  return SplitToList(readline, first_lineno, SplitOptions{});
}

PyMethodDef kFunctions[] = {
    kit::Def<"SetLogicalCreateFunction", SetLogicalCreateFunction, "func">::Function(
        "Registers the callable that makes the record of one logical line (None: none)."),
    kit::Def<"CreateStmtSpanParser", CreateStmtSpanParser, "copy_strings", "skip_whitespace_lines",
             "remove_comments">::Function("A parser with the given options."),
    kit::Def<"GetStmtSpanList", GetStmtSpanList, "readline", "first_lineno">::Function(
        "The records of the logical lines read through readline, with the default options."),
    kit::kEnd,
};

}  // namespace

bool AddFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace syntaxkit
