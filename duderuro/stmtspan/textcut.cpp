// CTextCut: the records LogicalsForText(text, first_lineno) gives, cut in
// steps that end when the clock reaches a given time. The splitter cuts one
// logical line at a time; a line of many tokens has its token tuples filled
// a range of tokens at a time, so a step may end inside a line and the next
// one go on there.
#include <cstring>
#include <memory>
#include <string>

#include "duderuro/stmtspan/internal.h"

namespace stmtspan {
namespace {

using kit::Ref;

// Tokens of a long line filled between two reads of the clock.
constexpr std::size_t kFillChunk = 8192;
// Short lines cut between two reads of the clock.
constexpr int kLinesPerRead = 256;

// The cut under way: the text's bytes, the splitter over them and the line
// whose tuples are being filled.
struct CutState {
  CutState(std::string text, long long first) : source(std::move(text)), splitter(source), first(first) {}

  std::string source;
  syntaxkit::Splitter splitter;  // over `source`, which must not move
  long long first;               // the number of the text's first line
  syntaxkit::LogicalLine line;
  bool inLine = false;  // line's tuples are being filled
  bool failed = false;  // a step raised: the cut cannot go on
  std::size_t filled = 0;
  Ref toks, types, positions;
};

constexpr const char kStateName[] = "stmtspan.CutState";

CutState* StateOf(PyObject* capsule) { return static_cast<CutState*>(PyCapsule_GetPointer(capsule, kStateName)); }

struct TextCutObject {
  PyObject_HEAD PyObject* fLines;  // list of CStmtSpan
  PyObject* _fState;               // capsule of a CutState, None once done
};

using Self = TextCutObject;
using Fields = kit::Fields<Self, kit::Field<"fLines", &Self::fLines, kit::kReadOnly | kit::kVisited>,
                           kit::Field<"_fState", &Self::_fState, kit::kHidden>>;
using TextCut = kit::Class<Self, Fields>;

int Init(Self* self, kit::Typed<&PyUnicode_Type> text, long long first_lineno) {
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(text.get(), nullptr));
  if (!utf8) return -1;
  if (!kit::ExpectType(utf8.get(), &PyBytes_Type)) return -1;
  Ref lines = Ref::steal(PyList_New(0));
  if (!lines) return -1;
  // The list grows to a file's lines and holds records of the exact class
  // only, which lead back to no list: out of the collector's lists.
  kit::Untrack(lines.get());
  kit::Assign(self->fLines, lines.release());
  const std::string_view bytes(PyBytes_AS_STRING(utf8.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(utf8.get())));
  // A text with a null byte has no lines, as LogicalsForText gives it.
  if (std::memchr(bytes.data(), '\0', bytes.size())) {
    kit::Assign(self->_fState, Py_NewRef(Py_None));
    return 0;
  }
  auto state = std::make_unique<CutState>(std::string(bytes), first_lineno);
  PyObject* capsule = PyCapsule_New(state.get(), kStateName, [](PyObject* c) { delete StateOf(c); });
  if (!capsule) return -1;
  state.release();
  kit::Assign(self->_fState, capsule);
  return 0;
}

// The clock has reached end_time: 1 or 0, -1 with the error set.
int PastTime(double end_time) {
  static PyObject* const clock = kit::ImportAttr<"time", "perf_counter">().release();
  if (!clock) return -1;
  Ref now = Ref::steal(PyObject_CallNoArgs(clock));
  if (!now) return -1;
  const double t = PyFloat_AsDouble(now.get());
  if (t == -1.0 && PyErr_Occurred()) return -1;
  return end_time <= t;
}

// The line as the builder takes it; false with the error set when its
// number is past the range of a long long.
bool LineOf(const CutState& s, syntaxkit::NativeLine& out) {
  out = {s.splitter.text(), &s.line, 0};
  if (!__builtin_add_overflow(s.first, static_cast<long long>(s.line.firstLine), &out.startLine)) return true;
  PyErr_SetString(PyExc_OverflowError, "line number out of range");
  return false;
}

// Appends a made record; a record of another class (a builder's own) puts
// the list back in the collector's lists.
bool Append(Self* self, PyObject* record) {
  Ref owned = Ref::steal(record);
  if (!owned || PyList_Append(self->fLines, owned.get()) < 0) return false;
  if (!Py_IS_TYPE(owned.get(), gStmtSpanType)) kit::Track(self->fLines);
  return true;
}

PyObject* StepOn(Self* self, CutState* s, double end_time);

// Cuts until the text is done or the clock reaches end_time: whether it is
// done. Every call cuts one short line or one range of a long line at least;
// after a step that raised, every step raises.
PyObject* Step(Self* self, double end_time) {
  if (self->_fState == Py_None) Py_RETURN_TRUE;
  Ref hold = Ref::borrow(self->_fState);
  CutState* s = StateOf(hold.get());
  if (!s) return nullptr;
  if (s->failed) {
    PyErr_SetString(PyExc_RuntimeError, "the cut failed in an earlier step");
    return nullptr;
  }
  s->failed = true;  // until this step ends without an error
  PyObject* done = StepOn(self, s, end_time);
  if (done) s->failed = false;
  return done;
}

PyObject* StepOn(Self* self, CutState* s, double end_time) {
  int lines = 0;
  while (true) {
    syntaxkit::NativeLine native;
    if (!s->inLine) {
      if (!s->splitter.Next(s->line)) {
        kit::Assign(self->_fState, Py_NewRef(Py_None));
        Py_RETURN_TRUE;
      }
      if (!LineOf(*s, native)) return nullptr;
      if (!IsLongNativeLine(s->line.tokens.size())) {
        if (!Append(self, NativeLineRecord(&native))) return nullptr;
        if (++lines < kLinesPerRead) continue;
        lines = 0;
      } else {
        if (!NewNativeTokenTuples(s->line.tokens.size(), s->toks, s->types, s->positions)) return nullptr;
        s->filled = 0;
        s->inLine = true;
      }
    }
    if (s->inLine) {
      if (!LineOf(*s, native)) return nullptr;
      const std::size_t n = s->line.tokens.size();
      const std::size_t to = n - s->filled > kFillChunk ? s->filled + kFillChunk : n;
      if (!FillNativeTokens(native, s->toks.get(), s->types.get(), s->positions.get(), s->filled, to)) return nullptr;
      s->filled = to;
      if (to == n) {
        s->inLine = false;
        Ref toks = std::move(s->toks), types = std::move(s->types), positions = std::move(s->positions);
        if (!Append(self, NativeLineWithTokens(&native, toks.get(), types.get(), positions.get()))) return nullptr;
      }
    }
    const int late = PastTime(end_time);
    if (late < 0) return nullptr;
    if (late) Py_RETURN_FALSE;
  }
}

PyMethodDef kMethods[] = {
    kit::Def<"Step", Step, "end_time">::Method(
        "Cuts until the text is done or time.perf_counter() reaches end_time: whether it is done."),
    kit::kEnd,
};

}  // namespace

bool MakeTextCutClass(PyObject* module) {
  return TextCut::Make(module, {.name = "duderuro.stmtspan.CTextCut",
                                .methods = kMethods,
                                .init = kit::Def<"__init__", Init, "text", "first_lineno">::Init()});
}

}  // namespace stmtspan
