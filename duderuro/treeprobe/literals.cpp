// The literal nodes with their operation lists: names, keywords, numbers
// (float test and value) and strings (prefix, contents and value).
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

// Reads names, keywords, numbers and strings out of the token text in each node's fText, and makes
// the four node classes that offer the results to Python. The number and string readers are plain
// functions placed in per-class tables by the operation lists, so a call through the table can
// also reach a Python subclass's override. Failures come back as marker values with a Python
// exception set: -2 from the float test, the largest Py_UCS4 for a character, null for an object.
const char kStringPrefixDoc[] = " Get the prefix without the quote. Returns '' if no prefix ";
const char kStringContentsDoc[] = " Get the text between the quotes as a str instance ";
const char kStringValueDoc[] = " Get bytes or unicode instance.  Returns None if a f-string ";

namespace {

// The token text as a str for reading by length: TypeError as len(None)
// gives it when the node has no text.
PyObject* TextForLen(Node* self) {
  // The result is borrowed from fText, so callers must not release it. None gets its own branch
  // for the error that len gives; other wrong types are refused by the check below.
  if (self->fText == Py_None) {
    kit::NoLen(Py_None);
    return nullptr;
  }
  if (!kit::ExpectType(self->fText, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  return self->fText;
}

// Tests one letter only. Callers skip a run of such letters in whatever order or number, so "bb"
// passes as readily as "rb".
bool IsPrefixLetter(Py_UCS4 c) {
  switch (c) {
    case 'B':
    case 'F':
    case 'R':
    case 'U':
    case 'b':
    case 'f':
    case 'r':
    case 'u':
      return true;
    default:
      return false;
  }
}

// srctools.<name>(text), looked up at each call on the srctools module that
// the module body imported.
template <kit::FixedString Name>
PyObject* CallSrctools(PyObject* text) {
  Ref func = kit::ImportedAttr<"srctools", Name>(gThisModule);
  if (!func) return nullptr;
  return PyObject_CallOneArg(func.get(), text);
}

// srctools.GetStringPrefix(text), looked up at each call as CallSrctools
// looks it up; srctools' own function given a str runs through srctools'
// table, as that function would run.
PyObject* SrctoolsStringPrefix(PyObject* text) {
  Ref module = kit::ModuleAttr<"srctools">(gThisModule);
  Ref func = module ? kit::ModuleAttr<"GetStringPrefix">(module.get()) : Ref();
  if (!func) return nullptr;
  // The shortcut needs an exact str and an attribute that is still the module's own function. A
  // str subclass, or a function put in its place, takes the ordinary call, so replacing the
  // attribute keeps its effect.
  if (PyUnicode_CheckExact(text) && kit::IsModuleFunction(func.get(), module.get(), "GetStringPrefix"))
    return gSrctools.GetStringPrefix(text);
  return PyObject_CallOneArg(func.get(), text);
}

}  // namespace

// --- CNumberLiteral ---------------------------------------------------------------------

// A point or an exponent makes a float; a hexadecimal, octal or binary
// literal is an int whatever its digits (0xE), and an imaginary one (1.5j) a
// complex.
int NumberIsFloat(Node* self) {
  PyObject* text = TextForLen(self);
  if (!text) return -2;
  // Must come before the scan for a point or exponent: 1e5j holds an 'e' and would count as a
  // float there.
  if (namefacts::IsImaginaryNumber(text)) return 0;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  // For 0xE the second character 'x' settles the answer before the scan can meet 'E'. A lone "0"
  // has no second character, hence the length test.
  if (n >= 2 && PyUnicode_READ_CHAR(text, 0) == '0') {
    const Py_UCS4 base = PyUnicode_READ_CHAR(text, 1);
    if (base == 'x' || base == 'X' || base == 'o' || base == 'O' || base == 'b' || base == 'B') return 0;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
    if (c == '.' || c == 'e' || c == 'E') return 1;
  }
  return 0;
}

PyObject* NumberGetNumericValue(Node* self) {
  // Asked through the table, so a subclass that overrides IsFloat also decides which type is
  // called here.
  const int is_float = TableOf<NumberLiteralVTable>(self)->IsFloat(self);
  if (is_float < 0) return nullptr;
  PyObject* type = AsObject(is_float ? &PyFloat_Type : &PyLong_Type);
  PyObject* value = PyObject_CallOneArg(type, self->fText);
  // Text that the chosen type refuses gives None: 1.5j is no float by the test above, int("1.5j")
  // raises ValueError, and that is cleared. KeyboardInterrupt and SystemExit are not under
  // Exception and still reach the caller.
  if (!value && PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
    return kit::NewNone();
  }
  return value;
}

// --- CStringLiteral ---------------------------------------------------------------------

Py_UCS4 StringGetNonRawPrefixChar(Node* self) {
  // Lies above U+10FFFF, so no real character can equal it, and it matches what NodePolicy::Error
  // gives for this type.
  constexpr Py_UCS4 kError = static_cast<Py_UCS4>(-1);
  if (self->fText == Py_None) return kit::Check(false) ? 0 : kError;
  Ref c = Ref::steal(CallSrctools<"GetStringNonRawPrefixChar">(self->fText));
  if (!c) return kError;
  // The function was looked up by name and may return anything, so the length is checked before
  // character 0 is read.
  if (!PyUnicode_Check(c.get()) || PyUnicode_GET_LENGTH(c.get()) != 1) {
    kit::NotOneChar(c.get());
    return kError;
  }
  return PyUnicode_READ_CHAR(c.get(), 0);
}

PyObject* StringGetStringPrefix(Node* self) {
  if (self->fText == Py_None) return kit::Check(false) ? PyUnicode_New(0, 0) : nullptr;
  Ref prefix = Ref::steal(SrctoolsStringPrefix(self->fText));
  // A null prefix is tested first, which keeps the error of the failed call.
  if (!prefix || !kit::ExpectType(prefix.get(), &PyUnicode_Type)) return nullptr;
  return prefix.release();
}

// Works by positions in the raw text, leaving escapes as written. For rb'ab' (n = 6) the prefix
// ends at i = 2, start is 3, the closing quote moves end to 5, and the slice 3 to 5 is "ab".
PyObject* StringGetStringContents(Node* self) {
  PyObject* text = TextForLen(self);
  if (!text) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  Py_ssize_t i = 0;
  while (i < n && IsPrefixLetter(PyUnicode_READ_CHAR(text, i))) ++i;
  // Empty text, or text made only of prefix letters, has no character at i to read.
  if (i >= n) {
    kit::IndexOutOfRange("string");
    return nullptr;
  }
  const Py_UCS4 q = PyUnicode_READ_CHAR(text, i);
  if (q != '"' && q != '\'') return PyUnicode_New(0, 0);
  Py_ssize_t quote_len = 1;
  // Two equal quotes with no third are a complete empty string; with a third they open a
  // triple-quoted one.
  if (i + 1 < n && PyUnicode_READ_CHAR(text, i + 1) == q) {
    if (i + 2 < n && PyUnicode_READ_CHAR(text, i + 2) == q) {
      quote_len = 3;
    } else {
      return PyUnicode_New(0, 0);
    }
  }
  // Closed when the text ends with the quote (single or triple).
  bool closed = n >= quote_len;
  for (Py_ssize_t k = 0; closed && k < quote_len; ++k) closed = PyUnicode_READ_CHAR(text, n - 1 - k) == q;
  const Py_ssize_t start = i + quote_len;
  Py_ssize_t end = closed ? n - quote_len : n;
  // With only the opening quotes present, the closing test matches those same quotes. For ''' end
  // would be 0 and start 3, so end is raised to 3 and the result is empty.
  if (end < start) end = start;
  return PyUnicode_Substring(text, start, end);
}

PyObject* StringGetStringValue(Node* self) {
  PyObject* text = TextForLen(self);
  if (!text) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  // Stops at the first character that is no prefix letter, so an f inside the quotes does not
  // count: rf"x" gives None, "f" does not.
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
    if (!IsPrefixLetter(c)) break;
    if (c == 'f' || c == 'F') return kit::NewNone();
  }
  return gNamefacts.api.ObjectForStringLiteral(text);
}

// Has no rows, so the table is a plain copy of the expression one. That table and gExpressionType
// are read when this runs, so the expression class has to be made earlier.
bool MakeNameLiteralClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gNameLiteralVTable>(
      m, {.name = "duderuro.treeprobe.CNameLiteral", .base = gExpressionType}, gExpressionVTable, &gNameLiteralType);
}

bool MakeKeywordLiteralClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gKeywordLiteralVTable>(
      m, {.name = "duderuro.treeprobe.CKeywordLiteral", .base = gExpressionType}, gExpressionVTable,
      &gKeywordLiteralType);
}

using NumberLiteralOps =
    NodeOps<kit::Op<"IsFloat", &NumberLiteralVTable::IsFloat, NumberIsFloat>,
            kit::Op<"GetNumericValue", &NumberLiteralVTable::GetNumericValue, NumberGetNumericValue>>;

bool MakeNumberLiteralClass(PyObject* m) {
  return MakeNode<NumberLiteralOps, &gNumberLiteralVTable>(
      m, {.name = "duderuro.treeprobe.CNumberLiteral", .base = gExpressionType}, gExpressionVTable,
      &gNumberLiteralType);
}

// A named struct rather than an alias, because the row needs a kDoc member for its docstring.
struct StringLiteralGetStringPrefixOp
    : StrOp<"GetStringPrefix", &StringLiteralVTable::GetStringPrefix, StringGetStringPrefix> {
  static constexpr const char* kDoc = kStringPrefixDoc;
};
struct StringLiteralGetStringContentsOp
    : StrOp<"GetStringContents", &StringLiteralVTable::GetStringContents, StringGetStringContents> {
  static constexpr const char* kDoc = kStringContentsDoc;
};
// Uses the plain row, not StrOp: the value may be bytes or None, which a check for str would turn
// away.
struct StringLiteralGetStringValueOp
    : kit::Op<"GetStringValue", &StringLiteralVTable::GetStringValue, StringGetStringValue> {
  static constexpr const char* kDoc = kStringValueDoc;
};
using StringLiteralOps =
    NodeOps<kit::Op<"GetNonRawPrefixChar", &StringLiteralVTable::GetNonRawPrefixChar, StringGetNonRawPrefixChar>,
            StringLiteralGetStringPrefixOp, StringLiteralGetStringContentsOp, StringLiteralGetStringValueOp>;

bool MakeStringLiteralClass(PyObject* m) {
  return MakeNode<StringLiteralOps, &gStringLiteralVTable>(
      m, {.name = "duderuro.treeprobe.CStringLiteral", .base = gExpressionType}, gExpressionVTable,
      &gStringLiteralType);
}

}  // namespace treeprobe
