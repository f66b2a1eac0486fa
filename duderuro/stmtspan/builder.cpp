// _CStmtSpanBuilder, which turns the splitter's token lists of one logical
// line into a CStmtSpan (its sub-expression lines are made in subexp.cpp),
// its free list and the line creator CreateLogical.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/stmtspan/internal.h"
#include "duderuro/stmtspan/kindline.h"
#include "quickpath/token_types.hpp"

namespace stmtspan {
namespace {

using kit::Assign;
using kit::Ref;
using B = StmtSpanBuilderObject;

// Tokens shorter than this are interned.
constexpr Py_ssize_t kInternBelow = 40;

// One token as text: str unchanged, UTF-8 bytes decoded, anything else None;
// short texts interned. A new reference, or null with the error set.
PyObject* ConvertToken(PyObject* item) {
  PyObject* text;
  if (PyUnicode_CheckExact(item)) {
    text = Py_NewRef(item);
  } else {
    text = textkit::gApi.AsStr(item, nullptr);
    if (!text) return nullptr;
  }
  if (text == Py_None) {
    Py_DECREF(text);
    kit::NoLen(Py_None);
    return nullptr;
  }
  if (PyUnicode_GET_LENGTH(text) >= kInternBelow) return text;
  if (PyUnicode_CheckExact(text)) {
    PyUnicode_InternInPlace(&text);
    return text;
  }
  Ref owned = Ref::steal(text);
  return textkit::gApi.Intern(owned.get());
}

int ConvertTokensImpl(B*, PyObject* toks) {
  const Py_ssize_t n = PySequence_Size(toks);
  if (n < 0) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (PyList_CheckExact(toks) && i < PyList_GET_SIZE(toks)) {
      PyObject* text = ConvertToken(PyList_GET_ITEM(toks, i));
      if (!text) return -1;
      PyList_SetItem(toks, i, text);
      continue;
    }
    Ref item = Ref::steal(PySequence_GetItem(toks, i));
    if (!item) return -1;
    Ref text = Ref::steal(ConvertToken(item.get()));
    if (!text || PySequence_SetItem(toks, i, text.get()) < 0) return -1;
  }
  return 0;
}

// The kind and local scope name of the line being built (new references).
bool FindKind(B* self, Ref& kind, Ref& name) {
  KindLine line(self->fToks, self->fTokTypes);
  const KindResult r = DetectKind(line);
  if (r.failed) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "kind detection failed without an error");
    return false;
  }
  kind = Ref::borrow(r.from_table ? line.table_kind() : KindObject(r.kind));
  if (r.name_i < 0) {
    name = Ref::borrow(Py_None);
    return true;
  }
  name = Ref::steal(PySequence_GetItem(self->fToks, r.name_i));
  return static_cast<bool>(name);
}

PyObject* FindStmtSpanTypeImpl(B* self) {
  Ref kind, name;
  if (!FindKind(self, kind, name)) return nullptr;
  return PyTuple_Pack(2, kind.get(), name.get());
}

// A list of the delivered sequence (a new reference). A list that only the
// call's argument holds, the splitter's temporary, is nobody else's: it is
// taken as it is rather than copied.
PyObject* OwnList(PyObject* seq) {
  if (PyList_CheckExact(seq) && Py_REFCNT(seq) == 1) return Py_NewRef(seq);
  return PySequence_List(seq);
}

// A tuple of strs, ints and untracked tuples can hold no cycle: the collector
// stops tracking it now rather than at its first collection.
void UntrackIfAtomic(PyObject* tuple) {
  if (!PyTuple_CheckExact(tuple)) return;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(tuple); i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(tuple, i);
    if (PyObject_IS_GC(item) && (!PyTuple_CheckExact(item) || PyObject_GC_IsTracked(item))) return;
  }
  PyObject_GC_UnTrack(tuple);
}

// A record's number from an int argument: the value of a small exact int is
// read in place, anything else converted. False with the error set.
bool ReadInt32(PyObject* o, std::int32_t& out) {
  if (PyLong_CheckExact(o) && _PyLong_IsCompact(reinterpret_cast<PyLongObject*>(o))) {
    const Py_ssize_t v = _PyLong_CompactValue(reinterpret_cast<PyLongObject*>(o));
    if (v >= INT32_MIN && v <= INT32_MAX) {
      out = static_cast<std::int32_t>(v);
      return true;
    }
  }
  return kit::Convert<std::int32_t>::FromPy(o, out);
}

// The same for a number the splitter gave natively: out of range, it fails
// as the conversion of the int would.
bool ReadInt32(long long v, std::int32_t& out) {
  if (v >= INT32_MIN && v <= INT32_MAX) {
    out = static_cast<std::int32_t>(v);
    return true;
  }
  Ref big = Ref::steal(PyLong_FromLongLong(v));
  return big && kit::Convert<std::int32_t>::FromPy(big.get(), out);
}

// What a line is made of besides its tokens, which the builder holds.
struct LineValues {
  std::int32_t indent = 0, start_line = 0, line_count = 0, first_col = 0;
  PyObject *spaces_in_indent = nullptr, *tabs_in_indent = nullptr, *incomplete = nullptr, *line_text = nullptr,
           *end_position = nullptr;
};

// A tuple of a working sequence for the record: the delivered tuple itself
// while it is unchanged, else a tuple of the list.
PyObject* RecordTuple(PyObject* seq) {
  if (PyTuple_CheckExact(seq)) return Py_NewRef(seq);
  PyObject* tuple = PySequence_Tuple(seq);
  if (tuple) UntrackIfAtomic(tuple);
  return tuple;
}

// The rest of a build, once the builder holds the line's tokens and text:
// the kind and local scope name when not given, the sub-expression lines, the
// companion and the record. `v` is read only when the record is filled.
PyObject* FinishLine(B* self, PyObject* ltype, PyObject* local_scope, const LineValues* v,
                     PyObject* const raw_ints[4]) {
  if (!kit::ExpectType(ltype, &PyUnicode_Type)) return nullptr;
  Ref kind = Ref::borrow(ltype);
  Ref scope = Ref::borrow(local_scope);
  if (ltype == Py_None || local_scope == gUnspecifiedLocalScope) {
    Ref found_kind, found_name;
    if (!FindKind(self, found_kind, found_name)) return nullptr;
    if (ltype == Py_None) kind = found_kind;
    if (local_scope == gUnspecifiedLocalScope) scope = found_name;
  }
  Assign(self->fStmtType, kind.newref());
  // Sub-expression lines.
  if (self->vtab->FindAllExpLogicals(self) < 0) return nullptr;
  // The companion, only when the tokens changed or lines were made.
  Ref info;
  if (self->fToks == self->fOrigToks && self->_fExpLogicals == Py_None) {
    info = Ref::borrow(Py_None);
  } else {
    info =
        Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gEmbeddedExpInfoType), self->_fExpLogicals,
                                                self->fOrigToks, self->fOrigTokTypes, self->fOrigPositions, nullptr));
    if (!info) return nullptr;
  }
  // The record.
  Ref tuples[3];
  PyObject* const working[3] = {self->fToks, self->fTokTypes, self->fPositions};
  for (int k = 0; k < 3; ++k) {
    tuples[k] = Ref::steal(RecordTuple(working[k]));
    if (!tuples[k]) return nullptr;
  }
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewRecord()));
  if (!record) return nullptr;
  std::int32_t ints[4] = {v->indent, v->start_line, v->line_count, v->first_col};
  for (int k = 0; raw_ints && k < 4; ++k) {
    if (!ReadInt32(raw_ints[k], ints[k])) return nullptr;
  }
  const RecordValues rv{.indent = ints[0],
                        .start_line = ints[1],
                        .line_count = ints[2],
                        .toks = tuples[0].get(),
                        .ttypes = tuples[1].get(),
                        .positions = tuples[2].get(),
                        .spaces_in_indent = v->spaces_in_indent,
                        .tabs_in_indent = v->tabs_in_indent,
                        .incomplete = v->incomplete,
                        .line_text = v->line_text,
                        .ltype = kind.get(),
                        .embedded_exp_info = info.get(),
                        .end_position = v->end_position,
                        .first_col = ints[3],
                        .local_scope = scope.get()};
  if (InitChecked(AsRecord(record.get()), rv, false) < 0) return nullptr;
  return record.release();
}

// The builder's fields for a new line: its tokens (the working sequences the
// same objects as the delivered ones), then its text.
void StartTokens(B* self, PyObject* toks, PyObject* types, PyObject* positions, Py_ssize_t first_line) {
  Assign(self->fOrigToks, Py_NewRef(toks));
  Assign(self->fToks, Py_NewRef(toks));
  Assign(self->fOrigTokTypes, Py_NewRef(types));
  Assign(self->fTokTypes, Py_NewRef(types));
  Assign(self->fOrigPositions, Py_NewRef(positions));
  Assign(self->fPositions, Py_NewRef(positions));
  self->fFirstLine = first_line;
}

void StartText(B* self, PyObject* line_text) {
  Assign(self->fLineText, Py_NewRef(line_text));
  Assign(self->fListOfBytesForLineText, Py_NewRef(Py_None));
  Assign(self->fStmtType, Py_NewRef(Py_None));
  Assign(self->_fExpLogicals, Py_NewRef(Py_None));
}

PyObject* CreateLogicalImpl(B* self, PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                            PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent, PyObject* tabs_in_indent,
                            PyObject* incomplete, PyObject* line_text, PyObject* ltype, PyObject* end_position,
                            PyObject* first_col, PyObject* local_scope) {
  // Own lists of the delivered sequences, tokens as text.
  Ref tok_list = Ref::steal(OwnList(toks));
  if (!tok_list || ConvertTokensImpl(self, tok_list.get()) < 0) return nullptr;
  Ref type_list = Ref::steal(OwnList(ttypes));
  if (!type_list) return nullptr;
  Ref pos_list = Ref::steal(OwnList(positions));
  if (!pos_list) return nullptr;
  // The line.
  Py_ssize_t first_line;
  if (PyLong_CheckExact(start_line) && _PyLong_IsCompact(reinterpret_cast<PyLongObject*>(start_line))) {
    first_line = _PyLong_CompactValue(reinterpret_cast<PyLongObject*>(start_line));
  } else if ((first_line = PyLong_AsSsize_t(start_line)) == -1 && PyErr_Occurred()) {
    return nullptr;
  }
  StartTokens(self, tok_list.get(), type_list.get(), pos_list.get(), first_line);
  if (!kit::ExpectType(line_text, &PyUnicode_Type)) return nullptr;
  StartText(self, line_text);
  const LineValues v{.spaces_in_indent = spaces_in_indent,
                     .tabs_in_indent = tabs_in_indent,
                     .incomplete = incomplete,
                     .line_text = line_text,
                     .end_position = end_position};
  PyObject* const ints[4] = {indent, start_line, line_count, first_col};
  return FinishLine(self, ltype, local_scope, &v, ints);
}

const StmtSpanBuilderVTable kVTable = {
    .CreateLogical = CreateLogicalImpl,
    .ConvertTokens = ConvertTokensImpl,
    .FindStmtSpanType = FindStmtSpanTypeImpl,
    .FindAllExpLogicals = FindAllExpLogicalsImpl,
    .AddToExpLogicals = AddToExpLogicalsImpl,
    .PrepForListChanges = PrepForListChangesImpl,
    .IsTypeParamDeclHint = IsTypeParamDeclHintImpl,
    .ScanBackForHintPrefixToken = ScanBackForHintPrefixTokenImpl,
    .InTypeHint = InTypeHintImpl,
    .FindFstringFields = FindFstringFieldsImpl,
    .FindFromSingleFstringField = FindFromSingleFstringFieldImpl,
    .GetSpacePrefix = GetSpacePrefixImpl,
    .GetBytesForRow = GetBytesForRowImpl,
    .GetOrigStrForTokens = GetOrigStrForTokensImpl,
    .FindFstringEnd = FindFstringEndImpl,
    .FindCommentedTypeHintOffset = FindCommentedTypeHintOffsetImpl,
    .CreateCommentedTypeExpLogical = CreateCommentedTypeExpLogicalImpl,
    .CreateStringifiedTypeHintExpLogical = CreateStringifiedTypeHintExpLogicalImpl,
    .CreateExpLogicalFromText = CreateExpLogicalFromTextImpl,
};

// --- The Python faces ---------------------------------------------------------------------

using Opt = kit::Opt<PyObject*>;
using Text = kit::Typed<&PyUnicode_Type, false>;

// CreateLogical's parameters, the method's and the module function's.
template <kit::FixedString Name, auto Impl>
using CreateDef =
    kit::Def<Name, Impl, "indent", "start_line", "line_count", "toks", "ttypes", "positions", "spaces_in_indent",
             "tabs_in_indent", "incomplete", "line_text", "ltype", "end_position", "first_col", "local_scope">;

// Its fourteen arguments with the defaults of those not given.
std::array<PyObject*, 14> CreateArgs(PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                                     PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
                                     PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, Opt ltype,
                                     Opt end_position, Opt first_col, Opt local_scope) {
  static PyObject* const zero = PyLong_FromLong(0);
  return {indent,
          start_line,
          line_count,
          toks,
          ttypes,
          positions,
          spaces_in_indent,
          tabs_in_indent,
          incomplete,
          line_text,
          ltype.or_(Py_None),
          end_position.or_(Py_None),
          first_col.or_(zero),
          local_scope.or_(gUnspecifiedLocalScope)};
}

PyObject* CallCreate(B* b, const std::array<PyObject*, 14>& a) {
  return b->vtab->CreateLogical(b, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                                a[13]);
}

PyObject* CreateLogical(B* self, PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                        PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent, PyObject* tabs_in_indent,
                        PyObject* incomplete, PyObject* line_text, Opt ltype, Opt end_position, Opt first_col,
                        Opt local_scope) {
  return CallCreate(
      self, CreateArgs(indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent, tabs_in_indent,
                       incomplete, line_text, ltype, end_position, first_col, local_scope));
}

void ConvertTokens(B* self, PyObject* toks) { ConvertTokensImpl(self, toks); }
void FindAllExpLogicals(B* self) { self->vtab->FindAllExpLogicals(self); }
void AddToExpLogicals(B* self, kit::Typed<&PyList_Type> to_add_list) {
  self->vtab->AddToExpLogicals(self, to_add_list);
}
void PrepForListChanges(B* self) { self->vtab->PrepForListChanges(self); }

kit::Truth IsTypeParamDeclHint(B* self, Py_ssize_t token_i, Py_ssize_t nesting_count) {
  return {self->vtab->IsTypeParamDeclHint(self, token_i, nesting_count)};
}

SearchResult ScanBackForHintPrefixToken(B* self, Py_ssize_t token_i, Py_ssize_t nesting_count,
                                        Py_ssize_t hint_colon_level, bool include_arrow) {
  return {self->vtab->ScanBackForHintPrefixToken(self, token_i, nesting_count, hint_colon_level, include_arrow)};
}

kit::Truth InTypeHint(B* self, Py_ssize_t token_i, Py_ssize_t sqb_count, Py_ssize_t curly_count,
                      Py_ssize_t paren_count) {
  return {self->vtab->InTypeHint(self, token_i, sqb_count, curly_count, paren_count)};
}

SearchResult FindFstringEnd(B* self, PyObject* tok_type_list, Py_ssize_t fstring_start_i) {
  return {self->vtab->FindFstringEnd(self, tok_type_list, fstring_start_i)};
}

SearchResult FindCommentedTypeHintOffset(B* self, Text s) { return {self->vtab->FindCommentedTypeHintOffset(self, s)}; }

PyObject* CreateExpLogicalFromText(B* self, Text text, kit::Typed<&PyUnicode_Type> ltype, Py_ssize_t first_lineno,
                                   Py_ssize_t first_col) {
  return self->vtab->CreateExpLogicalFromText(self, text, ltype, first_lineno, first_col);
}

PyMethodDef kMethods[] = {
    CreateDef<"CreateLogical", CreateLogical>::Method(),
    kit::Def<"_ConvertTokens", ConvertTokens, "toks">::Method(),
    kit::Def<"_FindStmtSpanType", FindStmtSpanTypeImpl>::Method(),
    kit::Def<"_FindAllExpLogicals", FindAllExpLogicals>::Method(),
    kit::Def<"_AddToExpLogicals", AddToExpLogicals, "to_add_list">::Method(),
    kit::Def<"_PrepForListChanges", PrepForListChanges>::Method(),
    kit::Def<"_IsTypeParamDeclHint", IsTypeParamDeclHint, "token_i", "nesting_count">::Method(),
    kit::Def<"_ScanBackForHintPrefixToken", ScanBackForHintPrefixToken, "token_i", "nesting_count", "hint_colon_level",
             "include_arrow">::Method(),
    kit::Def<"_InTypeHint", InTypeHint, "token_i", "sqb_count", "curly_count", "paren_count">::Method(),
    kit::Def<"_FindFstringFields", FindFstringFieldsImpl, "start_i", "end_i">::Method(),
    kit::Def<"_FindFromSingleFstringField", FindFromSingleFstringFieldImpl, "start_i", "end_i">::Method(),
    kit::Def<"_GetSpacePrefix", GetSpacePrefixImpl, "row", "col">::Method(),
    kit::Def<"_GetBytesForRow", GetBytesForRowImpl, "row">::Method(),
    kit::Def<"_GetOrigStrForTokens", GetOrigStrForTokensImpl, "start_i", "end_i">::Method(),
    kit::Def<"_FindFstringEnd", FindFstringEnd, "tok_type_list", "fstring_start_i">::Method(),
    kit::Def<"_FindCommentedTypeHintOffset", FindCommentedTypeHintOffset, "s">::Method(),
    kit::Def<"_CreateCommentedTypeExpLogical", CreateCommentedTypeExpLogicalImpl, "tok_i">::Method(),
    kit::Def<"_CreateStringifiedTypeHintExpLogical", CreateStringifiedTypeHintExpLogicalImpl, "tok_i">::Method(),
    kit::Def<"_CreateExpLogicalFromText", CreateExpLogicalFromText, "text", "ltype", "first_lineno",
             "first_col">::Method(),
    kit::kEnd,
};

// The collector visits the eight lists. The token fields hold lists, or the
// tuples of a line the splitter handed over natively until a change.
constexpr unsigned kCycle = kit::kData | kit::kVisited;

using Fields =
    kit::Fields<B,  //
                kit::Field<"fOrigToks", &B::fOrigToks, kCycle>, kit::Field<"fOrigTokTypes", &B::fOrigTokTypes, kCycle>,
                kit::Field<"fOrigPositions", &B::fOrigPositions, kCycle>, kit::Field<"fToks", &B::fToks, kCycle>,
                kit::Field<"fTokTypes", &B::fTokTypes, kCycle>, kit::Field<"fPositions", &B::fPositions, kCycle>,
                kit::Field<"fFirstLine", &B::fFirstLine>,
                kit::Field<"fLineText", &B::fLineText, kit::kData, &PyUnicode_Type>,
                kit::Field<"fListOfBytesForLineText", &B::fListOfBytesForLineText, kCycle, &PyList_Type>,
                kit::Field<"fStmtType", &B::fStmtType, kit::kData, &PyUnicode_Type>,
                kit::Field<"_fExpLogicals", &B::_fExpLogicals, kCycle, &PyList_Type>>;

using Builder = kit::Class<B, Fields>;

// A builder takes no arguments.
PyObject* NewBuilder(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if ((args && PyTuple_GET_SIZE(args) > 0) || (kwds && PyDict_GET_SIZE(kwds) > 0)) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments", type->tp_name);
    return nullptr;
  }
  return Builder::New(type, args, kwds);
}

// Given after the kit's own slots, so that it takes the place of its tp_new.
const PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(NewBuilder)},
    {0, nullptr},
};

// --- The free list and the line creator ------------------------------------------------

// The last idle builder, or a new one (a new reference).
PyObject* ObtainBuilder() {
  const Py_ssize_t n = PyList_GET_SIZE(gUnusedBuilders);
  if (n == 0) return Builder::New(gBuilderType, nullptr, nullptr);
  // As list.pop() takes the last item: the list's reference passes to the
  // caller.
  PyObject* last = PyList_GET_ITEM(gUnusedBuilders, n - 1);
  Py_SET_SIZE(gUnusedBuilders, n - 1);
  return last;
}

void ReleaseBuilder(PyObject* builder) { PyList_Append(gUnusedBuilders, builder); }

PyObject* TakeBuilder();

PyObject* CreatePooled(const std::array<PyObject*, 14>& a) {
  Ref builder = Ref::steal(TakeBuilder());
  if (!builder) return nullptr;
  Ref record = Ref::steal(CallCreate(AsBuilder(builder.get()), a));
  // A failed build drops its builder.
  if (!record || PyList_Append(gUnusedBuilders, builder.get()) < 0) return nullptr;
  return record.release();
}

// --- Lines the splitter hands over natively ----------------------------------------------

// The interned texts of short ASCII tokens by their bytes, so that a token
// seen before is neither decoded nor looked up among the interned strings
// again. Direct-mapped: a slot keeps the last text that hashed to it.
class TokenTexts {
 public:
  // The text of the token `bytes`: interned when shorter than kInternBelow
  // characters. A new reference, or null with the error set (bytes that are
  // not UTF-8).
  PyObject* Get(std::string_view bytes) {
    if (bytes.size() >= static_cast<std::size_t>(kInternBelow)) return Decode(bytes);
    if (bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) < 0x80) {
      PyObject*& one = single_[static_cast<unsigned char>(bytes[0])];
      if (!one) one = Decode(bytes);
      return Py_XNewRef(one);
    }
    const Key key = KeyOf(bytes);
    if (key.high & 0x8080808080808080ULL) return Decode(bytes);
    Slot& slot = slots_[key.hash & (kSlots - 1)];
    if (slot.text && slot.len == bytes.size() && slot.words[0] == key.words[0] && slot.words[1] == key.words[1] &&
        (bytes.size() <= 16 || std::memcmp(PyUnicode_DATA(slot.text), bytes.data(), bytes.size()) == 0))
      return Py_NewRef(slot.text);
    PyObject* text = Decode(bytes);
    if (text) {
      Assign(slot.text, Py_NewRef(text));
      slot.len = bytes.size();
      slot.words[0] = key.words[0];
      slot.words[1] = key.words[1];
    }
    return text;
  }

  // Decoded as the splitter decodes tokens, short texts interned.
  [[gnu::noinline]] static PyObject* Decode(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (text && PyUnicode_GET_LENGTH(text) < kInternBelow) PyUnicode_InternInPlace(&text);
    return text;
  }

 private:
  // A text of 2 to kInternBelow - 1 bytes read a word at a time: its first
  // and last 8 bytes (4 and 4 below 8 bytes, 1 and 1 below 4), which with its
  // length tell texts of up to 16 bytes apart; the hash and the high bits of
  // all its words.
  struct Key {
    std::uint64_t words[2];
    std::uint64_t hash;
    std::uint64_t high;
  };

  template <class Word>
  static std::uint64_t Load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
  }

  static Key KeyOf(std::string_view bytes) {
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    Key k{};
    if (n >= 8) {
      k.words[0] = Load<std::uint64_t>(p);
      k.words[1] = Load<std::uint64_t>(p + n - 8);
    } else if (n >= 4) {
      k.words[0] = Load<std::uint32_t>(p);
      k.words[1] = Load<std::uint32_t>(p + n - 4);
    } else {
      k.words[0] = static_cast<unsigned char>(p[0]);
      k.words[1] =
          static_cast<unsigned char>(p[n - 1]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8;
    }
    k.high = k.words[0] | k.words[1];
    std::uint64_t h = (n * 0x9E3779B97F4A7C15ULL) ^ k.words[0];
    h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL ^ k.words[1];
    for (std::size_t i = 8; i + 8 < n; i += 8) {  // the middle words of a text past 16 bytes
      const std::uint64_t w = Load<std::uint64_t>(p + i);
      k.high |= w;
      h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL ^ w;
    }
    h *= 0x94D049BB133111EBULL;
    k.hash = h ^ (h >> 31);
    return k;
  }

  static constexpr std::size_t kSlots = 1 << 15;
  struct Slot {
    PyObject* text = nullptr;
    std::size_t len = 0;
    std::uint64_t words[2] = {0, 0};
  };
  std::array<Slot, kSlots> slots_{};
  std::array<PyObject*, 0x80> single_{};  // the one-character ASCII texts
};

TokenTexts gTokenTexts;

// The text of one token as the splitter would hand it over and the builder
// convert it: an error token's text after kErrorTokenPrefix.
[[gnu::noinline]] PyObject* ErrorTokenText(std::string_view bytes) {
  std::string text(quickpath::kErrorTokenPrefix);
  text.append(bytes);
  return TokenTexts::Decode(text);
}

// Inline in the loops over a line's tokens, the rare paths out of line.
[[gnu::always_inline]] inline PyObject* NativeTokenText(std::string_view bytes, int type) {
  if (type != quickpath::kErrorToken) return gTokenTexts.Get(bytes);
  return ErrorTokenText(bytes);
}

// Tuples of small ints, or of pairs of them, that lines share: most lines
// have the token types, and many the positions, of a line before them.
// Tuples are immutable, so records may share them as their copies do.
// Direct-mapped by a hash of the values, each slot keeping the last tuple
// that hashed to it with its values in a plain array, so that a lookup
// reads no Python object.
class SharedTuples {
 public:
  // The kept tuple of `key`, the values of its items, else a new one from
  // `make` (a new reference, or null with the error set).
  template <class Make>
  PyObject* Get(std::span<const std::uint64_t> key, Make make) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint64_t v : key) h = (h ^ v) * 0x100000001b3ULL;
    Slot& slot = slots_[(h ^ (h >> 29)) & (kSlots - 1)];
    if (slot.tuple && slot.hash == h && std::ranges::equal(slot.key, key)) return Py_NewRef(slot.tuple);
    PyObject* tuple = make();
    if (tuple) {
      kit::Assign(slot.tuple, Py_NewRef(tuple));
      slot.hash = h;
      slot.key.assign(key.begin(), key.end());
    }
    return tuple;
  }

  // Lines with more tokens are not shared.
  static constexpr std::size_t kLongest = 64;

 private:
  static constexpr std::size_t kSlots = 1 << 12;
  struct Slot {
    PyObject* tuple = nullptr;
    std::uint64_t hash = 0;  // of the key, compared first
    std::vector<std::uint64_t> key;
  };
  std::array<Slot, kSlots> slots_{};
};

SharedTuples gSharedTypes;
SharedTuples gSharedPositions;
constexpr std::size_t kShortLine = 8;  // the longest line whose positions are shared

// A new tuple of n items from `item(i)` (new references); untracked, since
// the items are texts, ints and untracked pairs. Null with the error set.
template <class Item>
PyObject* FilledTuple(Py_ssize_t n, Item item) {
  Ref tuple = Ref::steal(PyTuple_New(n));
  if (!tuple) return nullptr;
  // Until filled the tuple holds nulls: the collector must not see it.
  PyObject_GC_UnTrack(tuple.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = item(i);
    if (!v) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), i, v);
  }
  return tuple.release();
}

// The three token tuples of a line, as delivered. False with the error set.
bool NativeTokens(const syntaxkit::NativeLine& in, Ref& toks, Ref& types, Ref& positions) {
  const std::vector<syntaxkit::LineToken>& tokens = in.line->tokens;
  const auto n = static_cast<Py_ssize_t>(tokens.size());
  auto at = [&](Py_ssize_t i) -> const syntaxkit::LineToken& { return tokens[static_cast<std::size_t>(i)]; };
  toks = Ref::steal(FilledTuple(n, [&](Py_ssize_t i) {
    return NativeTokenText(in.source.substr(at(i).start, at(i).end - at(i).start), at(i).type);
  }));
  if (!toks) return false;
  // The values as keys, kept here (making a tuple may run code that builds
  // other lines): a type as it is, a position as row and column. Long lines
  // are not shared; nor are the positions of all but short lines, which seldom
  // repeat, or of a line with a column past 32 bits.
  auto make_types = [&] { return FilledTuple(n, [&](Py_ssize_t i) { return PyLong_FromLong(at(i).type); }); };
  auto make_positions = [&] {
    return FilledTuple(n, [&](Py_ssize_t i) { return SplitterPair(at(i).row, static_cast<long long>(at(i).col)); });
  };
  if (tokens.size() > SharedTuples::kLongest) {
    types = Ref::steal(make_types());
    positions = Ref::steal(types ? make_positions() : nullptr);
    return static_cast<bool>(positions);
  }
  std::array<std::uint64_t, SharedTuples::kLongest> type_key;
  for (std::size_t i = 0; i < tokens.size(); ++i) type_key[i] = static_cast<std::uint32_t>(tokens[i].type);
  types = Ref::steal(gSharedTypes.Get(std::span(type_key.data(), tokens.size()), make_types));
  if (!types) return false;
  // The positions key only for a line whose positions may be shared.
  std::array<std::uint64_t, kShortLine> pos_key;
  bool narrow = tokens.size() <= kShortLine;
  for (std::size_t i = 0; narrow && i < tokens.size(); ++i) {
    const syntaxkit::LineToken& t = tokens[i];
    narrow = t.col <= UINT32_MAX;
    pos_key[i] =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(t.row)) << 32) | static_cast<std::uint32_t>(t.col);
  }
  const std::span<const std::uint64_t> positions_key(pos_key.data(), narrow ? tokens.size() : 0);
  positions = Ref::steal(narrow ? gSharedPositions.Get(positions_key, make_positions) : make_positions());
  return static_cast<bool>(positions);
}

// The builder of a line: the last idle one, or a new one; as CreateLogical
// takes it (a new reference, or null with the error set).
PyObject* TakeBuilder() {
  Ref builder = Ref::steal(ObtainBuilder());
  if (!builder) return nullptr;
  if (builder.get() == Py_None) {
    kit::NoneHasNo("CreateLogical");
    return nullptr;
  }
  if (!kit::ConvertType(builder.get(), gBuilderType, false)) return nullptr;
  return builder.release();
}

PyObject* CreateNativeLine(const syntaxkit::NativeLine* in) {
  Ref toks, types, positions;
  if (!NativeTokens(*in, toks, types, positions)) return nullptr;
  return NativeLineWithTokens(in, toks.get(), types.get(), positions.get());
}

}  // namespace

bool IsLongNativeLine(std::size_t tokens) { return tokens > SharedTuples::kLongest; }

bool NewNativeTokenTuples(std::size_t tokens, Ref& toks, Ref& types, Ref& positions) {
  const auto n = static_cast<Py_ssize_t>(tokens);
  toks = Ref::steal(PyTuple_New(n));
  types = Ref::steal(toks ? PyTuple_New(n) : nullptr);
  positions = Ref::steal(types ? PyTuple_New(n) : nullptr);
  if (!positions) return false;
  // Until filled the tuples hold nulls: the collector must not see them.
  for (PyObject* t : {toks.get(), types.get(), positions.get()}) PyObject_GC_UnTrack(t);
  return true;
}

bool FillNativeTokens(const syntaxkit::NativeLine& in, PyObject* toks, PyObject* types, PyObject* positions,
                      std::size_t from, std::size_t to) {
  const std::vector<syntaxkit::LineToken>& tokens = in.line->tokens;
  for (std::size_t i = from; i < to; ++i) {
    const syntaxkit::LineToken& t = tokens[i];
    PyObject* text = NativeTokenText(in.source.substr(t.start, t.end - t.start), t.type);
    if (!text) return false;
    PyTuple_SET_ITEM(toks, static_cast<Py_ssize_t>(i), text);
    PyObject* type = PyLong_FromLong(t.type);
    if (!type) return false;
    PyTuple_SET_ITEM(types, static_cast<Py_ssize_t>(i), type);
    PyObject* pos = SplitterPair(t.row, static_cast<long long>(t.col));
    if (!pos) return false;
    PyTuple_SET_ITEM(positions, static_cast<Py_ssize_t>(i), pos);
  }
  return true;
}

PyObject* NativeLineRecord(const syntaxkit::NativeLine* in) { return CreateNativeLine(in); }

PyObject* NativeLineWithTokens(const syntaxkit::NativeLine* in, PyObject* toks, PyObject* types, PyObject* positions) {
  PyObject* plain = nullptr;
  if (const int made = PlainNativeLine(in, toks, types, positions, plain); made != 0) return made > 0 ? plain : nullptr;
  Ref builder = Ref::steal(TakeBuilder());
  if (!builder) return nullptr;
  B* self = AsBuilder(builder.get());
  const syntaxkit::LogicalLine& line = *in->line;
  StartTokens(self, toks, types, positions, static_cast<Py_ssize_t>(in->startLine));
  const std::string_view text = in->source.substr(line.textStart, line.textEnd - line.textStart);
  Ref line_text = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (!line_text) return nullptr;
  Ref end_position = Ref::steal(SplitterPair(line.endRow, static_cast<long long>(line.endCol)));
  if (!end_position) return nullptr;
  StartText(self, line_text.get());
  LineValues v{.indent = line.indent,
               .spaces_in_indent = line.spacesInIndent ? Py_True : Py_False,
               .tabs_in_indent = line.tabsInIndent ? Py_True : Py_False,
               .incomplete = line.incomplete ? Py_True : Py_False,
               .line_text = line_text.get(),
               .end_position = end_position.get()};
  const unsigned long long count = line.lineCount;
  if (!ReadInt32(in->startLine, v.start_line) ||
      !ReadInt32(count > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(count),
                 v.line_count))
    return nullptr;
  Ref record = Ref::steal(FinishLine(self, Py_None, gUnspecifiedLocalScope, &v, nullptr));
  // A failed build drops its builder.
  if (!record || PyList_Append(gUnusedBuilders, builder.get()) < 0) return nullptr;
  return record.release();
}

namespace {

PyObject* CreateLogicalFunction(PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                                PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
                                PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, Opt ltype,
                                Opt end_position, Opt first_col, Opt local_scope) {
  return CreatePooled(CreateArgs(indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent,
                                 tabs_in_indent, incomplete, line_text, ltype, end_position, first_col, local_scope));
}

}  // namespace

PyObject* CreateLogicalPooled(const std::array<PyObject*, 14>& a) { return CreatePooled(a); }

int RegisterNativeCreator(PyObject* create_logical) {
  if (!gSplitterApi.SetNativeCreator) return 0;
  return gSplitterApi.SetNativeCreator(create_logical, CreateNativeLine);
}

PyMethodDef kBuilderFunctions[] = {
    kit::Def<"_ObtainStmtSpanBuilder", ObtainBuilder>::Function(),
    kit::Def<"_ReleaseStmtSpanBuilder", ReleaseBuilder, "builder">::Function(),
    CreateDef<"CreateLogical", CreateLogicalFunction>::Function(),
    kit::kEnd,
};

bool MakeBuilderClass(PyObject* module) {
  if (!Builder::Make(module, {.name = "duderuro.stmtspan._CStmtSpanBuilder",
                              .methods = kMethods,
                              .vtable = &kVTable,
                              .slots = kSlots,
                              .pickled = true}))
    return false;
  gBuilderType = Builder::type;
  return true;
}

}  // namespace stmtspan
