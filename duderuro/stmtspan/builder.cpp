// _CStmtSpanBuilder, which turns the splitter's token lists of one logical
// line into a CStmtSpan (its sub-expression lines are made in subexp.cpp),
// its free list and the line creator CreateLogical.
#include <array>

#include "duderuro/stmtspan/internal.h"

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
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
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

// The builder's working tokens as the kind finder reads them.
class BuilderLine : public PyToks {
 public:
  explicit BuilderLine(B* b) : PyToks(b->fToks), types_(b->fTokTypes) {}

  TableHit LookUp(std::ptrdiff_t, const TokView&) {
    PyObject* kind = PyDict_GetItemWithError(gFirstNameLookup, current());
    if (!kind) return PyErr_Occurred() ? TableHit::kFailed : TableHit::kAbsent;
    if (kind == Py_None) return TableHit::kAbsent;
    table_kind_ = kind;
    for (Kind k : {KindNamed("kClassDef"), KindNamed("kFunctionDef")}) {
      int same = PyObject_RichCompareBool(kind, KindObject(k), Py_EQ);
      if (same < 0) return TableHit::kFailed;
      if (same) return TableHit::kScopeOpener;
    }
    return TableHit::kOther;
  }

  int TokenType(const TokView&) { return gQuickpath.GetTokenType(current()); }
  bool ErrorRaised() const { return PyErr_Occurred() != nullptr; }

  int StoredTypeIsName(std::ptrdiff_t i) {
    Ref item = Ref::steal(PySequence_GetItem(types_, i));
    if (!item) return -1;
    if (PyLong_CheckExact(item.get())) {
      int overflow = 0;
      return PyLong_AsLongAndOverflow(item.get(), &overflow) == quickpath::kName && !overflow;
    }
    Ref one = Ref::steal(PyLong_FromLong(quickpath::kName));
    return one ? PyObject_RichCompareBool(item.get(), one.get(), Py_EQ) : -1;
  }

  // The table's kind of the first token, after a from_table result (borrowed).
  PyObject* table_kind() const { return table_kind_; }

 private:
  PyObject* types_;
  PyObject* table_kind_ = nullptr;
};

// The kind and local scope name of the line being built (new references).
bool FindKind(B* self, Ref& kind, Ref& name) {
  BuilderLine line(self);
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

PyObject* CreateLogicalImpl(B* self, PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                            PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
                            PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, PyObject* ltype,
                            PyObject* end_position, PyObject* first_col, PyObject* local_scope) {
  // Own lists of the delivered sequences, tokens as text.
  Ref tok_list = Ref::steal(OwnList(toks));
  if (!tok_list || ConvertTokensImpl(self, tok_list.get()) < 0) return nullptr;
  Ref type_list = Ref::steal(OwnList(ttypes));
  if (!type_list) return nullptr;
  Ref pos_list = Ref::steal(OwnList(positions));
  if (!pos_list) return nullptr;
  Assign(self->fOrigToks, tok_list.newref());
  Assign(self->fToks, tok_list.newref());
  Assign(self->fOrigTokTypes, type_list.newref());
  Assign(self->fTokTypes, type_list.newref());
  Assign(self->fOrigPositions, pos_list.newref());
  Assign(self->fPositions, pos_list.newref());
  // The line.
  const Py_ssize_t first_line = PyLong_AsSsize_t(start_line);
  if (first_line == -1 && PyErr_Occurred()) return nullptr;
  self->fFirstLine = first_line;
  if (!kit::ExpectType(line_text, &PyUnicode_Type)) return nullptr;
  Assign(self->fLineText, Py_NewRef(line_text));
  Assign(self->fListOfBytesForLineText, Py_NewRef(Py_None));
  Assign(self->fStmtType, Py_NewRef(Py_None));
  Assign(self->_fExpLogicals, Py_NewRef(Py_None));
  // The kind and the local scope name, found when not given.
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
    info = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gEmbeddedExpInfoType),
                                                   self->_fExpLogicals, self->fOrigToks, self->fOrigTokTypes,
                                                   self->fOrigPositions, nullptr));
    if (!info) return nullptr;
  }
  // The record.
  Ref tuples[3];
  PyObject* const lists[3] = {self->fToks, self->fTokTypes, self->fPositions};
  for (int k = 0; k < 3; ++k) {
    tuples[k] = Ref::steal(PySequence_Tuple(lists[k]));
    if (!tuples[k]) return nullptr;
    UntrackIfAtomic(tuples[k].get());
  }
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewRecord()));
  if (!record) return nullptr;
  RecordValues v{.toks = tuples[0].get(),
                 .ttypes = tuples[1].get(),
                 .positions = tuples[2].get(),
                 .spaces_in_indent = spaces_in_indent,
                 .tabs_in_indent = tabs_in_indent,
                 .incomplete = incomplete,
                 .line_text = line_text,
                 .ltype = kind.get(),
                 .embedded_exp_info = info.get(),
                 .end_position = end_position,
                 .local_scope = scope.get()};
  using Int = kit::Convert<std::int32_t>;
  if (!Int::FromPy(indent, v.indent) || !Int::FromPy(start_line, v.start_line) ||
      !Int::FromPy(line_count, v.line_count) || !Int::FromPy(first_col, v.first_col))
    return nullptr;
  if (InitChecked(AsRecord(record.get()), v, false) < 0) return nullptr;
  return record.release();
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
using CreateDef = kit::Def<Name, Impl, "indent", "start_line", "line_count", "toks", "ttypes", "positions",
                           "spaces_in_indent", "tabs_in_indent", "incomplete", "line_text", "ltype", "end_position",
                           "first_col", "local_scope">;

// Its fourteen arguments with the defaults of those not given.
std::array<PyObject*, 14> CreateArgs(PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                                     PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
                                     PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, Opt ltype,
                                     Opt end_position, Opt first_col, Opt local_scope) {
  static PyObject* const zero = PyLong_FromLong(0);
  return {indent,         start_line, line_count, toks,
          ttypes,         positions,  spaces_in_indent, tabs_in_indent,
          incomplete,     line_text,  ltype.or_(Py_None), end_position.or_(Py_None),
          first_col.or_(zero), local_scope.or_(gUnspecifiedLocalScope)};
}

PyObject* CallCreate(B* b, const std::array<PyObject*, 14>& a) {
  return b->vtab->CreateLogical(b, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                                a[13]);
}

PyObject* CreateLogical(B* self, PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                        PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent, PyObject* tabs_in_indent,
                        PyObject* incomplete, PyObject* line_text, Opt ltype, Opt end_position, Opt first_col,
                        Opt local_scope) {
  return CallCreate(self, CreateArgs(indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent,
                                     tabs_in_indent, incomplete, line_text, ltype, end_position, first_col,
                                     local_scope));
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
    kit::Def<"_ScanBackForHintPrefixToken", ScanBackForHintPrefixToken, "token_i", "nesting_count",
             "hint_colon_level", "include_arrow">::Method(),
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

// The collector visits the eight lists.
constexpr unsigned kCycle = kit::kData | kit::kVisited;

using Fields = kit::Fields<B,  //
                           kit::Field<"fOrigToks", &B::fOrigToks, kCycle, &PyList_Type>,
                           kit::Field<"fOrigTokTypes", &B::fOrigTokTypes, kCycle, &PyList_Type>,
                           kit::Field<"fOrigPositions", &B::fOrigPositions, kCycle, &PyList_Type>,
                           kit::Field<"fToks", &B::fToks, kCycle, &PyList_Type>,
                           kit::Field<"fTokTypes", &B::fTokTypes, kCycle, &PyList_Type>,
                           kit::Field<"fPositions", &B::fPositions, kCycle, &PyList_Type>,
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
  PyObject* last = Py_NewRef(PyList_GET_ITEM(gUnusedBuilders, n - 1));
  if (PyList_SetSlice(gUnusedBuilders, n - 1, n, nullptr) < 0) {
    Py_DECREF(last);
    return nullptr;
  }
  return last;
}

void ReleaseBuilder(PyObject* builder) { PyList_Append(gUnusedBuilders, builder); }

PyObject* CreatePooled(const std::array<PyObject*, 14>& a) {
  Ref builder = Ref::steal(ObtainBuilder());
  if (!builder) return nullptr;
  if (builder.get() == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'CreateLogical'");
    return nullptr;
  }
  if (!kit::ConvertType(builder.get(), gBuilderType, false)) return nullptr;
  Ref record = Ref::steal(CallCreate(AsBuilder(builder.get()), a));
  // A failed build drops its builder.
  if (!record || PyList_Append(gUnusedBuilders, builder.get()) < 0) return nullptr;
  return record.release();
}

PyObject* CreateLogicalFunction(PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                                PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
                                PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, Opt ltype,
                                Opt end_position, Opt first_col, Opt local_scope) {
  return CreatePooled(CreateArgs(indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent,
                                 tabs_in_indent, incomplete, line_text, ltype, end_position, first_col, local_scope));
}

}  // namespace

PyObject* CreateLogicalPooled(const std::array<PyObject*, 14>& a) { return CreatePooled(a); }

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
