// _CStmtSpanBuilder, which turns the splitter's token lists of one logical
// line into a CStmtSpan, its free list and the line creator CreateLogical.
#include <array>

#include "duderuro/stmtspan/internal.h"

namespace stmtspan {
namespace {

using kit::Assign;
using kit::Ref;
using B = StmtSpanBuilderObject;

// Tokens shorter than this are interned.
constexpr Py_ssize_t kInternBelow = 40;

constexpr PyObject* B::*kBuilderObjects[] = {
    &B::fOrigToks,  &B::fOrigTokTypes,           &B::fOrigPositions, &B::fToks,          &B::fTokTypes,
    &B::fPositions, &B::fLineText,               &B::fListOfBytesForLineText, &B::fStmtType, &B::_fExpLogicals,
};

// The fields that may hold other objects in a cycle: the eight lists.
constexpr PyObject* B::*kBuilderCycleObjects[] = {
    &B::fOrigToks,  &B::fOrigTokTypes,           &B::fOrigPositions, &B::fToks, &B::fTokTypes,
    &B::fPositions, &B::fListOfBytesForLineText, &B::_fExpLogicals,
};

// --- Native operations -----------------------------------------------------------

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

  int TokenType(const TokView&) { return gGetTokenType(current(), nullptr); }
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

PyObject* CreateLogicalImpl(B* self, PyObject* indent, PyObject* start_line, PyObject* line_count, PyObject* toks,
                            PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
                            PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, PyObject* ltype,
                            PyObject* end_position, PyObject* first_col, PyObject* local_scope) {
  // 1..3. Own lists of the delivered sequences, tokens as text.
  Ref tok_list = Ref::steal(PySequence_List(toks));
  if (!tok_list || ConvertTokensImpl(self, tok_list.get()) < 0) return nullptr;
  Ref type_list = Ref::steal(PySequence_List(ttypes));
  if (!type_list) return nullptr;
  Ref pos_list = Ref::steal(PySequence_List(positions));
  if (!pos_list) return nullptr;
  Assign(self->fOrigToks, tok_list.newref());
  Assign(self->fToks, tok_list.newref());
  Assign(self->fOrigTokTypes, type_list.newref());
  Assign(self->fTokTypes, type_list.newref());
  Assign(self->fOrigPositions, pos_list.newref());
  Assign(self->fPositions, pos_list.newref());
  // 4. The line.
  const Py_ssize_t first_line = PyLong_AsSsize_t(start_line);
  if (first_line == -1 && PyErr_Occurred()) return nullptr;
  self->fFirstLine = first_line;
  if (!ExpectStrOrNone(line_text)) return nullptr;
  Assign(self->fLineText, Py_NewRef(line_text));
  Assign(self->fListOfBytesForLineText, Py_NewRef(Py_None));
  Assign(self->fStmtType, Py_NewRef(Py_None));
  Assign(self->_fExpLogicals, Py_NewRef(Py_None));
  // 5, 6. The kind and the local scope name, found when not given.
  if (!ExpectStrOrNone(ltype)) return nullptr;
  Ref kind = Ref::borrow(ltype);
  Ref scope = Ref::borrow(local_scope);
  if (ltype == Py_None || local_scope == gUnspecifiedLocalScope) {
    Ref found_kind, found_name;
    if (!FindKind(self, found_kind, found_name)) return nullptr;
    if (ltype == Py_None) kind = found_kind;
    if (local_scope == gUnspecifiedLocalScope) scope = found_name;
  }
  Assign(self->fStmtType, kind.newref());
  // 7. Sub-expression lines.
  if (self->vtab->_FindAllExpLogicals(self) < 0) return nullptr;
  // 8. The companion, only when the tokens changed or lines were made.
  Ref info;
  if (self->fToks == self->fOrigToks && self->_fExpLogicals == Py_None) {
    info = Ref::borrow(Py_None);
  } else {
    info = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gEmbeddedExpInfoType),
                                                   self->_fExpLogicals, self->fOrigToks, self->fOrigTokTypes,
                                                   self->fOrigPositions, nullptr));
    if (!info) return nullptr;
  }
  // 9. The record.
  Ref tuples[3];
  PyObject* const lists[3] = {self->fToks, self->fTokTypes, self->fPositions};
  for (int k = 0; k < 3; ++k) {
    tuples[k] = Ref::steal(PySequence_Tuple(lists[k]));
    if (!tuples[k]) return nullptr;
  }
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewRecord()));
  if (!record) return nullptr;
  PyObject* const values[15] = {indent,          start_line,     line_count, tuples[0].get(), tuples[1].get(),
                                tuples[2].get(), spaces_in_indent, tabs_in_indent, incomplete, line_text,
                                kind.get(),      info.get(),     end_position, first_col,  scope.get()};
  if (InitFromObjects(reinterpret_cast<StmtSpanObject*>(record.get()), values) < 0) return nullptr;
  return record.release();
}

// --- Python faces ----------------------------------------------------------------------

constexpr std::array<const char*, 14> kCreateNames = {
    "indent",     "start_line",     "line_count", "toks",      "ttypes",       "positions",  "spaces_in_indent",
    "tabs_in_indent", "incomplete", "line_text",  "ltype",     "end_position", "first_col", "local_scope",
};

// The fourteen arguments of CreateLogical with their defaults filled in.
bool ParseCreateArgs(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::array<PyObject*, 14>& a) {
  static const kit::Params<14> p{"CreateLogical", kCreateNames, 10};
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return false;
  static PyObject* zero = PyLong_FromLong(0);
  if (!a[10]) a[10] = Py_None;
  if (!a[11]) a[11] = Py_None;
  if (!a[12]) a[12] = zero;
  if (!a[13]) a[13] = gUnspecifiedLocalScope;
  return true;
}

PyObject* CallCreate(B* b, const std::array<PyObject*, 14>& a) {
  return b->vtab->CreateLogical(b, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                                a[13]);
}

PyObject* Builder_CreateLogical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 14> a;
  if (!ParseCreateArgs(args, nargs, kwnames, a)) return nullptr;
  return CallCreate(AsBuilder(self), a);
}

PyObject* Builder__ConvertTokens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_ConvertTokens", {"toks"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || ConvertTokensImpl(AsBuilder(self), a[0]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Builder__FindStmtSpanType(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("_FindStmtSpanType", nargs, kwnames)) return nullptr;
  return FindStmtSpanTypeImpl(AsBuilder(self));
}

PyObject* Builder__FindAllExpLogicals(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("_FindAllExpLogicals", nargs, kwnames)) return nullptr;
  if (AsBuilder(self)->vtab->_FindAllExpLogicals(AsBuilder(self)) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kBuilderMethods[] = {
    {"CreateLogical", kit::CFunc(Builder_CreateLogical), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_ConvertTokens", kit::CFunc(Builder__ConvertTokens), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_FindStmtSpanType", kit::CFunc(Builder__FindStmtSpanType), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_FindAllExpLogicals", kit::CFunc(Builder__FindAllExpLogicals), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"__reduce__", ReduceBuilder, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kBuilderMembers[] = {
    {"fOrigToks", Py_T_OBJECT_EX, offsetof(B, fOrigToks), Py_READONLY, nullptr},
    {"fOrigTokTypes", Py_T_OBJECT_EX, offsetof(B, fOrigTokTypes), Py_READONLY, nullptr},
    {"fOrigPositions", Py_T_OBJECT_EX, offsetof(B, fOrigPositions), Py_READONLY, nullptr},
    {"fToks", Py_T_OBJECT_EX, offsetof(B, fToks), Py_READONLY, nullptr},
    {"fTokTypes", Py_T_OBJECT_EX, offsetof(B, fTokTypes), Py_READONLY, nullptr},
    {"fPositions", Py_T_OBJECT_EX, offsetof(B, fPositions), Py_READONLY, nullptr},
    {"fFirstLine", Py_T_PYSSIZET, offsetof(B, fFirstLine), Py_READONLY, nullptr},
    {"fLineText", Py_T_OBJECT_EX, offsetof(B, fLineText), Py_READONLY, nullptr},
    {"fListOfBytesForLineText", Py_T_OBJECT_EX, offsetof(B, fListOfBytesForLineText), Py_READONLY, nullptr},
    {"fStmtType", Py_T_OBJECT_EX, offsetof(B, fStmtType), Py_READONLY, nullptr},
    {"_fExpLogicals", Py_T_OBJECT_EX, offsetof(B, _fExpLogicals), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyObject* Builder_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if ((args && PyTuple_GET_SIZE(args) > 0) || (kwds && PyDict_GET_SIZE(kwds) > 0)) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments", type->tp_name);
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  AsBuilder(self)->vtab = &kBuilderVTable;
  for (auto field : kBuilderObjects) AsBuilder(self)->*field = Py_NewRef(Py_None);
  return self;
}

int Builder_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  for (auto field : kBuilderCycleObjects) Py_VISIT(AsBuilder(self)->*field);
  return 0;
}

int Builder_clear(PyObject* self) {
  for (auto field : kBuilderCycleObjects) Assign(AsBuilder(self)->*field, Py_NewRef(Py_None));
  return 0;
}

void Builder_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  for (auto field : kBuilderObjects) Py_CLEAR(AsBuilder(self)->*field);
  type->tp_free(self);
  Py_DECREF(type);
}

PyType_Slot kBuilderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Builder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Builder_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Builder_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Builder_clear)},
    {Py_tp_methods, kBuilderMethods},
    {Py_tp_members, kBuilderMembers},
    {0, nullptr},
};

PyType_Spec kBuilderSpec = {"duderuro.stmtspan._CStmtSpanBuilder", sizeof(B), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kBuilderSlots};

// --- The free list and the line creator ------------------------------------------------

// The last idle builder, or a new one (a new reference).
PyObject* ObtainBuilder() {
  const Py_ssize_t n = PyList_GET_SIZE(gUnusedBuilders);
  if (n == 0) return Builder_new(gBuilderType, nullptr, nullptr);
  PyObject* last = Py_NewRef(PyList_GET_ITEM(gUnusedBuilders, n - 1));
  if (PyList_SetSlice(gUnusedBuilders, n - 1, n, nullptr) < 0) {
    Py_DECREF(last);
    return nullptr;
  }
  return last;
}

PyObject* Py_ObtainStmtSpanBuilder(PyObject*, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("_ObtainStmtSpanBuilder", nargs, kwnames)) return nullptr;
  return ObtainBuilder();
}

PyObject* Py_ReleaseStmtSpanBuilder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_ReleaseStmtSpanBuilder", {"builder"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || PyList_Append(gUnusedBuilders, a[0]) < 0) return nullptr;
  Py_RETURN_NONE;
}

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

PyObject* Py_CreateLogical(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 14> a;
  if (!ParseCreateArgs(args, nargs, kwnames, a)) return nullptr;
  return CreatePooled(a);
}

}  // namespace

PyObject* CreateLogicalPooled(const std::array<PyObject*, 14>& a) { return CreatePooled(a); }

const StmtSpanBuilderVTable kBuilderVTable = {
    .CreateLogical = CreateLogicalImpl,
    ._ConvertTokens = ConvertTokensImpl,
    ._FindStmtSpanType = FindStmtSpanTypeImpl,
    ._FindAllExpLogicals = kSubExpOps.FindAllExpLogicals,
    ._AddToExpLogicals = kSubExpOps.AddToExpLogicals,
    ._PrepForListChanges = kSubExpOps.PrepForListChanges,
    ._IsTypeParamDeclHint = kSubExpOps.IsTypeParamDeclHint,
    ._ScanBackForHintPrefixToken = kSubExpOps.ScanBackForHintPrefixToken,
    ._InTypeHint = kSubExpOps.InTypeHint,
    ._FindFstringFields = kSubExpOps.FindFstringFields,
    ._FindFromSingleFstringField = kSubExpOps.FindFromSingleFstringField,
    ._GetSpacePrefix = kSubExpOps.GetSpacePrefix,
    ._GetBytesForRow = kSubExpOps.GetBytesForRow,
    ._GetOrigStrForTokens = kSubExpOps.GetOrigStrForTokens,
    ._FindFstringEnd = kSubExpOps.FindFstringEnd,
    ._FindCommentedTypeHintOffset = kSubExpOps.FindCommentedTypeHintOffset,
    ._CreateCommentedTypeExpLogical = kSubExpOps.CreateCommentedTypeExpLogical,
    ._CreateStringifiedTypeHintExpLogical = kSubExpOps.CreateStringifiedTypeHintExpLogical,
    ._CreateExpLogicalFromText = kSubExpOps.CreateExpLogicalFromText,
};

PyMethodDef kBuilderFunctions[] = {
    {"_ObtainStmtSpanBuilder", kit::CFunc(Py_ObtainStmtSpanBuilder), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"_ReleaseStmtSpanBuilder", kit::CFunc(Py_ReleaseStmtSpanBuilder), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"CreateLogical", kit::CFunc(Py_CreateLogical), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

bool MakeBuilderClass(PyObject* module) {
  gBuilderType = kit::MakeClass(module, kBuilderSpec, nullptr, &kBuilderVTable);
  return gBuilderType != nullptr && AddSubExpMethods();
}

}  // namespace stmtspan
