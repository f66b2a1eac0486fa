// Records of the lines the splitter hands over natively that make no
// sub-expression line and no companion: no f-string, no comment with a type
// hint, and no string that the builder reads as a stringified hint (one that
// is the line's first token, or in a line of a kind whose strings are never
// hints). Their records are made here without a builder, as an idle builder
// of the exact class would make them.
#include <climits>

#include "duderuro/stmtspan/internal.h"
#include "duderuro/stmtspan/kindline.h"
#include "quickpath/token_types.hpp"

namespace stmtspan {
namespace {

using kit::Ref;

// The kinds of line whose strings after the first token the builder tests
// as type hints (InTypeHintImpl).
bool HintsInStrings(PyObject* kind) {
  for (Kind k : {KindNamed("kFunctionDef"), KindNamed("kClassDef"), KindNamed("kTypeStatement"),
                 KindNamed("kAssignment"), KindNamed("kUnknown")}) {
    if (kind == KindObject(k)) return true;
  }
  return false;
}

// Whether the builder's scan of the line's tokens (FindAllExpLogicalsImpl)
// makes nothing: 1 or 0, -1 with the error set.
int MakesNoLines(const syntaxkit::LogicalLine& line, PyObject* toks, PyObject* kind) {
  const std::size_t n = line.tokens.size();
  for (std::size_t i = 0; i < n; ++i) {
    switch (line.tokens[i].type) {
      case quickpath::kFstringStart:
        return 0;
      case quickpath::kString:
        if (i > 0 && HintsInStrings(kind)) return 0;
        break;
      case quickpath::kComment: {
        // The search reads the comment's text alone, no builder.
        const Py_ssize_t offset = FindCommentedTypeHintOffsetImpl(nullptr, PyTuple_GET_ITEM(toks, i));
        if (offset == kFailed && PyErr_Occurred()) return -1;
        if (offset != -1) return 0;
        break;
      }
      default:
        break;
    }
  }
  return 1;
}

// Whether the builder CreateLogical would take is of the exact class: a
// build on it runs this module's own steps.
bool ExactBuilderIdle() {
  const Py_ssize_t n = PyList_GET_SIZE(gUnusedBuilders);
  return n > 0 && Py_IS_TYPE(PyList_GET_ITEM(gUnusedBuilders, n - 1), gBuilderType);
}

// Takes that builder off the free list, as CreateLogical does (a new
// reference).
PyObject* TakeIdleBuilder() {
  const Py_ssize_t n = PyList_GET_SIZE(gUnusedBuilders);
  PyObject* last = PyList_GET_ITEM(gUnusedBuilders, n - 1);
  Py_SET_SIZE(gUnusedBuilders, n - 1);
  return last;
}

// The builder's fields as a build of the line leaves them.
void LeaveOnBuilder(StmtSpanBuilderObject* b, const RecordValues& v, Py_ssize_t first_line) {
  kit::Assign(b->fOrigToks, Py_NewRef(v.toks));
  kit::Assign(b->fToks, Py_NewRef(v.toks));
  kit::Assign(b->fOrigTokTypes, Py_NewRef(v.ttypes));
  kit::Assign(b->fTokTypes, Py_NewRef(v.ttypes));
  kit::Assign(b->fOrigPositions, Py_NewRef(v.positions));
  kit::Assign(b->fPositions, Py_NewRef(v.positions));
  b->fFirstLine = first_line;
  kit::Assign(b->fLineText, Py_NewRef(v.line_text));
  kit::Assign(b->fListOfBytesForLineText, Py_NewRef(Py_None));
  kit::Assign(b->fStmtType, Py_NewRef(v.ltype));
  kit::Assign(b->_fExpLogicals, Py_NewRef(Py_None));
}

bool FitsInt32(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

int PlainNativeLine(const syntaxkit::NativeLine* in, PyObject* toks, PyObject* types, PyObject* positions,
                    PyObject*& out) {
  const syntaxkit::LogicalLine& line = *in->line;
  for (const syntaxkit::LineToken& t : line.tokens) {
    if (t.type == quickpath::kFstringStart) return 0;
  }
  // Numbers out of a record's range fail in the builder, as it says.
  const long long count =
      line.lineCount > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(line.lineCount);
  if (!ExactBuilderIdle() || !FitsInt32(in->startLine) || !FitsInt32(count) || !PyTuple_CheckExact(toks) ||
      PyTuple_GET_SIZE(toks) != static_cast<Py_ssize_t>(line.tokens.size()))
    return 0;
  // The kind and local scope name, as the builder finds them, and whether
  // the builder would make sub-expression lines.
  KindLine kind_line(toks, types, true);
  const KindResult r = DetectKind(kind_line);
  if (r.failed && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "kind detection failed without an error");
  PyObject* kind = r.failed ? nullptr : r.from_table ? kind_line.table_kind() : KindObject(r.kind);
  const int plain = kind ? MakesNoLines(line, toks, kind) : -1;
  if (plain == 0) return 0;
  // A kind of the first-word table compares with code of its own, which may
  // have changed the free list.
  if (!ExactBuilderIdle()) return plain < 0 ? -1 : 0;
  // A failed build drops its builder.
  Ref builder = Ref::steal(TakeIdleBuilder());
  if (plain < 0) return -1;
  const std::string_view text = in->source.substr(line.textStart, line.textEnd - line.textStart);
  Ref line_text = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (!line_text) return -1;
  Ref end_position = Ref::steal(SplitterPair(line.endRow, static_cast<long long>(line.endCol)));
  if (!end_position) return -1;
  Ref name = r.name_i < 0 ? Ref::borrow(Py_None) : Ref::steal(PySequence_GetItem(toks, r.name_i));
  if (!name) return -1;
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewRecord()));
  if (!record) return -1;
  const RecordValues rv{.indent = line.indent,
                        .start_line = static_cast<std::int32_t>(in->startLine),
                        .line_count = static_cast<std::int32_t>(count),
                        .toks = toks,
                        .ttypes = types,
                        .positions = positions,
                        .spaces_in_indent = line.spacesInIndent ? Py_True : Py_False,
                        .tabs_in_indent = line.tabsInIndent ? Py_True : Py_False,
                        .incomplete = line.incomplete ? Py_True : Py_False,
                        .line_text = line_text.get(),
                        .ltype = kind,
                        .embedded_exp_info = Py_None,
                        .end_position = end_position.get(),
                        .first_col = 0,
                        .local_scope = name.get()};
  if (InitChecked(AsRecord(record.get()), rv, false) < 0) return -1;
  LeaveOnBuilder(AsBuilder(builder.get()), rv, static_cast<Py_ssize_t>(in->startLine));
  if (PyList_Append(gUnusedBuilders, builder.get()) < 0) return -1;
  out = record.release();
  return 1;
}

}  // namespace stmtspan
