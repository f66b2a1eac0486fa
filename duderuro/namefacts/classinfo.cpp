// Class, argument and decorator info: CUnpackedClassInfo, the class-info
// writer (through a pooled buffer) and reader, the argument and decorator
// terms, info lists built from resolved symbols and the scope name that a
// class or def info defines.
#include "duderuro/namefacts/terms.h"

namespace namefacts {

using kit::Ref;
using terms::Piece;
using terms::Pos;

namespace {

using ClassInfo = UnpackedClassInfoObject;

using ClassInfoFields = kit::Fields<ClassInfo,  //
                                    terms::RecordField<"scope_name", &ClassInfo::scope_name>,
                                    terms::RecordField<"decl_type_params", &ClassInfo::decl_type_params>,
                                    terms::RecordField<"bases_text", &ClassInfo::bases_text>>;
using ClassInfoClass = kit::Class<ClassInfo, ClassInfoFields>;

// The second character of each prefix is the kind. ScopeNameDefinedByInfo tests for 'c' and
// UnpackArgInfo spells ":a" out itself, so a change here must be made there too.
constexpr std::string_view kClass = ":c";
constexpr std::string_view kArg = ":a";
constexpr std::string_view kDecorator = ":@";

// All three arguments are checked before the first field is assigned, so a wrong type leaves the
// record as it was. None passes these checks, which UnpackClassInfo relies on when a class has no
// type parameters.
bool Fill(ClassInfo* self, PyObject* scope_name, PyObject* decl_type_params, PyObject* bases_text) {
  if (!kit::ExpectType(scope_name, &PyUnicode_Type) || !kit::ExpectType(decl_type_params, &PyList_Type) ||
      !kit::ExpectType(bases_text, &PyUnicode_Type))
    return false;
  // The arguments are borrowed and each field owns a reference, hence the new ones. The list is
  // shared with the caller, not copied.
  kit::Assign(self->scope_name, Py_NewRef(scope_name));
  kit::Assign(self->decl_type_params, Py_NewRef(decl_type_params));
  kit::Assign(self->bases_text, Py_NewRef(bases_text));
  return true;
}

// Goes through the same Fill as __init__, so a record made from C++ meets the same type rules as
// one made from Python.
ClassInfo* NewClassInfo(PyObject* scope_name, PyObject* decl_type_params, PyObject* bases_text) {
  return terms::NewRecord<ClassInfoClass>(
      [&](ClassInfo* self) { return Fill(self, scope_name, decl_type_params, bases_text); });
}

// Turns Fill's bool into the 0 or -1 that an init function returns. A repeated __init__ that fails
// keeps the earlier field values.
int Init(ClassInfo* self, PyObject* scope_name, PyObject* decl_type_params, PyObject* bases_text) {
  return Fill(self, scope_name, decl_type_params, bases_text) ? 0 : -1;
}

// == and != only: equal when the other is a class info with pairwise equal
// fields.
PyObject* RichCompare(PyObject* a, PyObject* b, int op) {
  // For an ordering operator Python then tries the other operand and finally raises TypeError.
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  // The match is on the exact type, so an instance of a subclass compares unequal. Both operands
  // are tested before either is read as a ClassInfo below.
  bool equal = Py_IS_TYPE(b, ClassInfoClass::type) && Py_IS_TYPE(a, ClassInfoClass::type);
  if (equal) {
    const ClassInfo* x = ClassInfoClass::Of(a);
    const ClassInfo* y = ClassInfoClass::Of(b);
    for (auto [u, v] : {std::pair{x->scope_name, y->scope_name},
                        {x->decl_type_params, y->decl_type_params},
                        {x->bases_text, y->bases_text}}) {
      // A negative result means that a field's own comparison raised, and the error is passed on
      // rather than read as unequal.
      const int same = PyObject_RichCompareBool(u, v, Py_EQ);
      if (same < 0) return nullptr;
      if (!same) {
        equal = false;
        break;
      }
    }
  }
  // One expression serves both operators: for != on unequal infos it is false == false, which
  // gives True.
  return PyBool_FromLong((op == Py_EQ) == equal);
}

PyObject* Repr(PyObject* o) {
  const ClassInfo* s = ClassInfoClass::Of(o);
  return PyUnicode_FromFormat("CUnpackedClassInfo(scope_name=%R, decl_type_params=%R, bases_text=%R)", s->scope_name,
                              s->decl_type_params, s->bases_text);
}

// Equality goes by field values, and the hash slot makes hash() raise TypeError, so an info cannot
// be a dict key or a set member.
PyType_Slot kSlots[] = {
    {Py_tp_richcompare, reinterpret_cast<void*>(&RichCompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_repr, reinterpret_cast<void*>(&Repr)},
    {0, nullptr},
};

// --- Writers -----------------------------------------------------------------------------------

PyObject* BuildClassInfo(PyObject* scope_name, PyObject* decl_type_params, PyObject* base_text) {
  // With scope name "m.C", parameters "[T]" and bases "(A, B)" the result is ":cm.C([T],A, B)".
  // Without parameters it is ":cm.C(A, B)", and without either it is ":cm.C". The parameters are
  // taken as text here, not as the list that the unpacked record holds.
  if (!kit::ExpectType(scope_name, &PyUnicode_Type, false) || !kit::ExpectType(decl_type_params, &PyUnicode_Type))
    return nullptr;
  // The bracket shapes are tested only while Checks() is on, and None passes. An empty parameter
  // text is refused here, but counts as no parameters when the checks are off.
  if (Checks()) {
    auto surrounded = [](PyObject* s, Py_UCS4 open, Py_UCS4 close) {
      if (s == Py_None) return true;
      if (!PyUnicode_Check(s) || PyUnicode_GET_LENGTH(s) < 2) return false;
      return PyUnicode_READ_CHAR(s, 0) == open && PyUnicode_READ_CHAR(s, PyUnicode_GET_LENGTH(s) - 1) == close;
    };
    if (!kit::Check(surrounded(base_text, '(', ')')) || !kit::Check(surrounded(decl_type_params, '[', ']')))
      return nullptr;
  }
  terms::PooledBuffer out;
  if (!out || !out.Text(kClass) || !out.Str(scope_name)) return nullptr;
  if (decl_type_params != Py_None && PyUnicode_GET_LENGTH(decl_type_params) > 0) {
    if (!out.Text("(") || !out.Str(decl_type_params)) return nullptr;
    // The parameters have already opened the parenthesis, so the bases must join them inside it
    // without their own pair.
    if (base_text != Py_None) {
      const Py_ssize_t n = PyObject_Length(base_text);
      if (n < 0) return nullptr;
      // Bases of "()" have length 2 and add nothing, which avoids a comma with no text after it:
      // the result ends in "([T])".
      if (n > 2) {
        // For "(A, B)" n is 6, and the slice from 1 to 5 is "A, B".
        Ref inner = Ref::steal(PySequence_GetSlice(base_text, 1, n - 1));
        if (!inner || !kit::ExpectType(inner.get(), &PyUnicode_Type, false) || !out.Text(",") || !out.Str(inner.get()))
          return nullptr;
      }
    }
    if (!out.Text(")")) return nullptr;
  } else if (base_text != Py_None && !out.Object(base_text)) {
    // With no parameters the base text is written whole, since its own parentheses are the only
    // ones.
    return nullptr;
  }
  return out.Finish();
}

// kind, the digits of `index`, then " " and the text when given (None
// absent; `text_required`: None fails as appending it to bytes does).
PyObject* IndexedTerm(std::string_view kind, Py_ssize_t index, PyObject* text, bool text_required) {
  // Kind ":a", index 2 and text "f" give ":a2 f", and None as an optional text gives ":a2". An
  // empty text is not None, so it is not the same case.
  Piece p;
  Ref hold;
  if (!terms::Utf8Piece(text, p, hold)) return nullptr;
  const terms::Digits digits(index);
  if (!p.present) return text_required ? terms::RaiseConcatNone() : terms::Join({kind, digits.text});
  return terms::Join({kind, digits.text, " ", p.text});
}

// --- Readers ----------------------------------------------------------------------------------------

// (index, callable name or None); the index through AsInt's rule, None when
// the text is no integer.
PyObject* UnpackArgInfo(PyObject* ibytes) {
  // For ":a2 f" the space is found at 3, so the digits are "2", the name starts at 4 and the
  // result is (2, "f").
  Ref text = Ref::steal(textkit::gApi.AsStr(ibytes, nullptr));
  if (!text || !kit::ExpectType(text.get(), &PyUnicode_Type, false)) return nullptr;
  Ref head = Ref::steal(PyUnicode_FromString(":a"));
  if (!head) return nullptr;
  // Direction -1 matches at the start of the text. The call gives 1 for a match, 0 for none and -1
  // for an error that is already set.
  const Py_ssize_t starts = PyUnicode_Tailmatch(text.get(), head.get(), 0, PY_SSIZE_T_MAX, -1);
  if (starts < 0 || !kit::Check(starts == 1)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
  // A search that finds nothing gives -1, the same value as for a text too short to search, and
  // both mean that there is no name. Only -2 is an error.
  const Py_ssize_t space = n > layout::kPrefixLen ? PyUnicode_FindChar(text.get(), ' ', layout::kPrefixLen, n, 1) : -1;
  if (space == -2) return nullptr;
  Ref digits = Ref::steal(PyUnicode_Substring(text.get(), layout::kPrefixLen, space < 0 ? n : space));
  if (!digits) return nullptr;
  // Only ValueError becomes None, so failures such as running out of memory still reach the
  // caller. A bare ":a" leaves empty digits and gives (None, None).
  Ref index = Ref::steal(PyLong_FromUnicodeObject(digits.get(), 10));
  if (!index) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
    PyErr_Clear();
    index = Ref::borrow(Py_None);
  }
  // The split is at the first space, so the name may contain further spaces. A text that ends
  // right after that space gives an empty name, not None.
  Ref name = space < 0 ? Ref::borrow(Py_None) : Ref::steal(PyUnicode_Substring(text.get(), space + 1, n));
  return name ? PyTuple_Pack(2, index.get(), name.get()) : nullptr;
}

// One part of an info list: the record's info bytes, given its location and
// scope when they differ from the defaults, and its condition.
PyObject* InfoListPart(PyObject* record, PyObject* default_loc, PyObject* default_scope_name) {
  // Each attribute is read only if the one before it was found, so the single test of ibytes
  // covers a failure in any of the four reads.
  Ref loc = Ref::steal(PyObject_GetAttr(record, kit::Interned<"loc">()));
  Ref scope = loc ? Ref::steal(PyObject_GetAttr(record, kit::Interned<"scope_name">())) : Ref();
  Ref conditional = scope ? Ref::steal(PyObject_GetAttr(record, kit::Interned<"conditional">())) : Ref();
  Ref ibytes = conditional ? Ref::steal(PyObject_GetAttr(record, kit::Interned<"ibytes">())) : Ref();
  if (!ibytes) return nullptr;
  // The second comparison is skipped when the first one raised, so that no Python code runs with
  // an error pending.
  const int other_loc = PyObject_RichCompareBool(loc.get(), default_loc, Py_NE);
  const int other_scope = other_loc < 0 ? -1 : PyObject_RichCompareBool(scope.get(), default_scope_name, Py_NE);
  if (other_scope < 0) return nullptr;
  // A value equal to the default is replaced by None, so that the info is prefixed only with what
  // differs from the default.
  if (!other_loc) loc = Ref::borrow(Py_None);
  if (!other_scope) scope = Ref::borrow(Py_None);
  // With nothing to add, the record's own object is returned without building a new one.
  if (loc.get() == Py_None && scope.get() == Py_None && conditional.get() == Py_None) return ibytes.release();
  if (!kit::ExpectType(ibytes.get(), &PyBytes_Type, false)) return nullptr;
  // Location and scope go on first and the condition is applied to the result, so the condition
  // covers the prefixed info. A null part is released as null and reports the failure.
  Ref part = Ref::steal(PrefixWithLocationAndScope(ibytes.get(), loc.get(), scope.get()));
  if (!part || conditional.get() == Py_None) return part.release();
  // The function is looked up on the module at each call, so the module's current attribute of
  // that name is the one that runs.
  return kit::CallMethod<"BuildConditionalInfo">(gModule, conditional.get(), part.get()).release();
}

// Parts keep the order of the iteration and are joined with ";": two parts b"x" and b"y" give
// b"x;y", and an empty list gives b"".
PyObject* BuildInfoBytesForInfoList(PyObject* info_list, PyObject* default_loc, PyObject* default_scope_name) {
  Ref it = Ref::steal(PyObject_GetIter(info_list));
  Ref parts = it ? Ref::steal(PyList_New(0)) : Ref();
  if (!parts) return nullptr;
  while (Ref record = Ref::steal(PyIter_Next(it.get()))) {
    Ref part = Ref::steal(InfoListPart(record.get(), default_loc, default_scope_name));
    if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
  }
  // PyIter_Next returns null both at the end and on an error, so only this test tells a finished
  // loop from a failed one.
  if (PyErr_Occurred()) return nullptr;
  // A single part needs no separator and is returned as the same object. The new reference is
  // needed because the list gives up its own on return.
  if (PyList_GET_SIZE(parts.get()) == 1) return Py_NewRef(PyList_GET_ITEM(parts.get(), 0));
  Ref sep = Ref::steal(PyBytes_FromStringAndSize(";", 1));
  return sep ? _PyBytes_Join(sep.get(), parts.get()) : nullptr;
}

// Python's entry point: the argument type is declared as bytes here, while C++ callers use the
// plain function, which returns the record's own type.
PyObject* PyUnpackClassInfo(kit::Typed<&PyBytes_Type> ibytes) {
  return reinterpret_cast<PyObject*>(UnpackClassInfo(ibytes));
}

PyObject* PyScopeNameDefinedByInfo(kit::Typed<&PyBytes_Type> ibytes) { return ScopeNameDefinedByInfo(ibytes); }

}  // namespace

// The parser yields positions into b, which views the bytes of ibytes, so the caller must keep
// ibytes alive throughout. The pieces are then made into Python objects, and any failure returns
// null before a record exists.
UnpackedClassInfoObject* UnpackClassInfo(PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  if (!kit::Check(core::StartsWith(b, kClass))) return nullptr;
  StateSearch search;
  layout::ClassInfoLayout layout;
  if (!layout::ParseClassInfo(search, b, layout)) return nullptr;
  Ref scope_name = Ref::steal(terms::Str(b, layout.scope_name));
  if (!scope_name) return nullptr;
  // None marks a class without type parameters, as opposed to a list of them.
  Ref params = Ref::borrow(Py_None);
  if (layout.decl_type_params) {
    Ref text = Ref::steal(terms::Str(b, *layout.decl_type_params));
    params = text ? Ref::steal(UnpackDeclTypeParams(text.get())) : Ref();
    if (!params) return nullptr;
  }
  // Stays null if a case below fails, which the one test after the switch catches.
  Ref bases;
  using Bases = layout::ClassInfoLayout::Bases;
  switch (layout.bases) {
    case Bases::kEmpty:
      // No base text at all becomes "", which is kept distinct from the "()" of the next case.
      bases = Ref::steal(PyUnicode_New(0, 0));
      break;
    case Bases::kUnit:
      bases = Ref::steal(PyUnicode_FromString("()"));
      break;
    case Bases::kRange:
      bases = Ref::steal(terms::Str(b, layout.bases_range));
      break;
    case Bases::kAfterBlock: {
      // After a parameter block the opening parenthesis stands before the parameters, so it has to
      // be put back. From ":cm.C([T],A, B)" the rest is "A, B)" and the bases become "(A, B)".
      Ref rest = Ref::steal(terms::Str(b, layout.bases_range));
      Ref open = rest ? Ref::steal(PyUnicode_FromString("(")) : Ref();
      bases = open ? Ref::steal(PyUnicode_Concat(open.get(), rest.get())) : Ref();
      break;
    }
  }
  if (!bases) return nullptr;
  // The record takes its own references, so the local ones can be dropped on return.
  return NewClassInfo(scope_name.get(), params.get(), bases.get());
}

PyObject* ScopeNameDefinedByInfo(PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  // Input shorter than two bytes or without a leading ':' is given the plain kind instead of being
  // read past its end.
  const char kind = b.size() >= 2 && b[0] == ':' ? b[1] : layout::kPlainEquivKind;
  if (kind == 'c') {
    Ref info = Ref::steal(reinterpret_cast<PyObject*>(UnpackClassInfo(ibytes)));
    // The name's new reference is taken before info is destroyed, as the record may hold the last
    // other one.
    return info ? Py_NewRef(ClassInfoClass::Of(info.get())->scope_name) : nullptr;
  }
  if (IsDefKind(kind)) {
    Ref info = Ref::steal(reinterpret_cast<PyObject*>(UnpackDefInfoStr(ibytes, nullptr)));
    return info ? Py_NewRef(reinterpret_cast<DefInfoObject*>(info.get())->scope_name) : nullptr;
  }
  // Other kinds define no scope, which is a None result and not an error.
  return kit::NewNone();
}

// The callable name is optional: None leaves just the index.
PyObject* BuildArgInfo(Py_ssize_t arg_i, PyObject* callable_name) {
  return IndexedTerm(kArg, arg_i, callable_name, false);
}

// Index 0 with code "cache" gives ":@0 cache". Unlike the callable name above, a code of None
// raises.
PyObject* BuildDecoratorInfo(Py_ssize_t index, PyObject* code) { return IndexedTerm(kDecorator, index, code, true); }

// UnpackClassInfo and ScopeNameDefinedByInfo are bound to their typed wrappers, the others
// directly. The kEnd entry must stay last, since it ends the table.
PyMethodDef kClassInfoFunctions[] = {
    kit::Def<"BuildClassInfo", BuildClassInfo, "scope_name", "decl_type_params", "base_text">::Function(),
    kit::Def<"UnpackClassInfo", PyUnpackClassInfo, "ibytes">::Function(),
    kit::Def<"BuildArgInfo", BuildArgInfo, "arg_i", "callable_name">::Function(),
    kit::Def<"UnpackArgInfo", UnpackArgInfo, "ibytes">::Function(),
    kit::Def<"BuildDecoratorInfo", BuildDecoratorInfo, "index", "code">::Function(),
    kit::Def<"BuildInfoBytesForInfoList", BuildInfoBytesForInfoList, "info_list", "default_loc",
             "default_scope_name">::Function(),
    kit::Def<"ScopeNameDefinedByInfo", PyScopeNameDefinedByInfo, "ibytes">::Function(),
    kit::kEnd,
};

// Has to run before the first class info is made or compared, since both need the class object.
bool MakeClassInfo(PyObject* m) {
  return ClassInfoClass::Make(
      m, {.name = "duderuro.namefacts.CUnpackedClassInfo",
          .init = kit::Def<"__init__", Init, "scope_name", "decl_type_params", "bases_text">::Init(),
          .slots = kSlots});
}

}  // namespace namefacts
