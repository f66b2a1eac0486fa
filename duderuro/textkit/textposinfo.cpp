// _CTextPosInfo: a (lineno, char_col, utf8_col) position moved over text, with
// its table of virtual operations (Advance, Copy) that Python subclasses may
// override.
#include "duderuro/textkit/internal.h"

namespace textkit {
namespace {

using PosInfoFields = kit::Fields<TextPosInfoObject,  //
                                  kit::Field<"lineno", &TextPosInfoObject::lineno, kit::kReadOnly>,
                                  kit::Field<"char_col", &TextPosInfoObject::char_col, kit::kReadOnly>,
                                  kit::Field<"utf8_col", &TextPosInfoObject::utf8_col, kit::kReadOnly>>;
using PosInfo = kit::Class<TextPosInfoObject, PosInfoFields>;

// The cast checks nothing. The functions here pass in only objects of this type or of its
// subclasses.
TextPosInfoObject* Of(PyObject* o) { return reinterpret_cast<TextPosInfoObject*>(o); }

// A new record of `type` at (0, 0, 0), made without an initialiser.
TextPosInfoObject* NewPosInfo(PyTypeObject* type) { return Of(PosInfo::New(type, nullptr, nullptr)); }

// Moves the position over the text; false, with the position unchanged, when
// a counter would pass the largest Py_ssize_t.
template <class Char>
bool AdvanceOver(TextPosInfoObject* self, const Char* data, Py_ssize_t n) {
  // The counts run in locals and reach the object only after the last character, so a move that
  // fails midway leaves no partial result.
  Py_ssize_t lineno = self->lineno, char_col = self->char_col, utf8_col = self->utf8_col;
  // Each character other than a line break adds 1 to char_col and its UTF-8 width to utf8_col:
  // U+00E9 adds 1 and 2, U+20AC adds 1 and 3.
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = data[i];
    // In "\r\n" the '\r' counts as a plain character and the '\n' after it then resets the
    // columns, so the pair is one line break. From (0, 0, 0), "a\r\nb" goes through (0, 1, 1), (0,
    // 2, 2) and (1, 0, 0) to (1, 1, 1). A '\r' that ends the text is a break by itself, so a pair
    // split over two calls counts as two lines.
    if (c == '\n' || (c == '\r' && !(i + 1 < n && data[i + 1] == '\n'))) {
      if (__builtin_add_overflow(lineno, 1, &lineno)) return false;
      char_col = 0;
      utf8_col = 0;
    } else if (__builtin_add_overflow(char_col, 1, &char_col) ||
               __builtin_add_overflow(utf8_col, Utf8Width(c), &utf8_col)) {
      return false;
    }
  }
  self->lineno = lineno;
  self->char_col = char_col;
  self->utf8_col = utf8_col;
  return true;
}

// Returns the number of characters moved over. A length is never negative, so -1 can only mean
// that an exception is set.
Py_ssize_t AdvanceImpl(TextPosInfoObject* self, PyObject* text) {
  if (text == Py_None) {
    PyErr_SetNone(PyExc_ValueError);
    return -1;
  }
  if (!kit::ArgType(text, &PyUnicode_Type, "text", false)) return -1;
  Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const void* data = PyUnicode_DATA(text);
  bool ok;
  // A str stores its characters at one, two or four bytes each. Choosing the width once here lets
  // the loop index the buffer directly.
  switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
      ok = AdvanceOver(self, static_cast<const Py_UCS1*>(data), n);
      break;
    case PyUnicode_2BYTE_KIND:
      ok = AdvanceOver(self, static_cast<const Py_UCS2*>(data), n);
      break;
    default:
      ok = AdvanceOver(self, static_cast<const Py_UCS4*>(data), n);
  }
  if (!ok) {
    PyErr_SetString(PyExc_OverflowError, "text position out of range");
    return -1;
  }
  return n;
}

// The copy is a plain gTextPosInfoType object even when `self` is of a subclass, and it takes over
// the three counters only.
PyObject* CopyImpl(TextPosInfoObject* self) {
  TextPosInfoObject* copy = NewPosInfo(gTextPosInfoType);
  if (!copy) return nullptr;
  copy->lineno = self->lineno;
  copy->char_col = self->char_col;
  copy->utf8_col = self->utf8_col;
  return reinterpret_cast<PyObject*>(copy);
}

const TextPosInfoVTable kTextPosInfoVTable = {
    .Advance = kit::SlotEntry<kit::SlotOnly<"Advance", AdvanceImpl, "text">, kit::ByClass<&gTextPosInfoType>>(),
    .Copy = kit::SlotEntry<kit::SlotOnly<"Copy", CopyImpl>, kit::ByClass<&gTextPosInfoType>>(),
};

// The class has no initialiser: made with arguments it refuses them, while a
// subclass's own __init__ takes its own.
PyObject* NewFromPython(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  // The exact type test lets arguments for a subclass through to its __init__. `kwds` may be null
  // when no keywords were given, so it is tested before its size is read.
  if (type == gTextPosInfoType && (PyTuple_GET_SIZE(args) > 0 || (kwds && PyDict_GET_SIZE(kwds) > 0))) {
    PyErr_Format(PyExc_TypeError, "%s() takes no arguments", TextPosInfoObject::kTypeName);
    return nullptr;
  }
  return PosInfo::New(type, args, kwds);
}

PyObject* Repr(PyObject* o) {
  TextPosInfoObject* self = Of(o);
  return PyUnicode_FromFormat("TextPosInfo(lineno=%zd, char_col=%zd, utf8_col=%zd)", self->lineno, self->char_col,
                              self->utf8_col);
}

// The state is (lineno, char_col, utf8_col), read as the arguments of a call.
PyObject* GetState(PyObject* o) {
  TextPosInfoObject* self = Of(o);
  // The order must match the names listed in SetState, because the tuple is read back by position.
  return Py_BuildValue("(nnn)", self->lineno, self->char_col, self->utf8_col);
}

void Place(TextPosInfoObject* self, Py_ssize_t lineno, Py_ssize_t char_col, Py_ssize_t utf8_col) {
  self->lineno = lineno;
  self->char_col = char_col;
  self->utf8_col = utf8_col;
}

// The state tuple serves as the positional arguments of Place, so its items are converted and
// counted like those of a call. Init gives 0 for success, which becomes true here.
bool SetState(PyObject* o, PyObject* state) {
  return kit::Def<"__setstate__", Place, "lineno", "char_col", "utf8_col">::Init()(o, state, nullptr) == 0;
}

PyMethodDef kMethods[] = {
    kit::Def<"Advance", AdvanceImpl, "text">::Method(),
    kit::Def<"Copy", CopyImpl>::Method(),
    kit::kEnd,
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(NewFromPython)},
    {Py_tp_repr, reinterpret_cast<void*>(Repr)},
    {0, nullptr},
};

}  // namespace

// Returns a new reference, or null with an exception set. A counter that `opt` does not supply
// starts at 0.
TextPosInfoObject* TextPosInfo(const PosArgs* opt) {
  TextPosInfoObject* self = NewPosInfo(gTextPosInfoType);
  if (!self) return nullptr;
  Place(self, kit::OptionalOr<0>(opt, 0), kit::OptionalOr<1>(opt, 0), kit::OptionalOr<2>(opt, 0));
  return self;
}

bool MakeTextPosInfoClass(PyObject* module) {
  if (!PosInfo::Make(module, {.name = "duderuro.textkit._CTextPosInfo",
                              .flags = Py_TPFLAGS_BASETYPE,
                              .methods = kMethods,
                              .vtable = &kTextPosInfoVTable,
                              .slots = kSlots,
                              .pickled = true,
                              .state = {GetState, SetState}}))
    return false;
  // CopyImpl and TextPosInfo create their objects from this global, so the class must be made
  // before either of them runs.
  gTextPosInfoType = PosInfo::type;
  return true;
}

}  // namespace textkit
