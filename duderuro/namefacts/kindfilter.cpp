// CKindFilter, the set of info kinds a caller accepts (one table lookup per
// question), and the Python faces of the shared inline predicates of the
// public header: kind tests, the kind of info bytes, scope-name tests and the
// step of a non-nested scan.
#include "duderuro/namefacts/internal.h"

namespace namefacts {
namespace {

// A kind character from Python: an integer in the signed 8-bit range.
struct KindChar {
  signed char value;
};

}  // namespace
}  // namespace namefacts

template <>
struct kit::Convert<namefacts::KindChar> {
  static bool FromPy(PyObject* o, namefacts::KindChar& out) {
    const long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < -128 || v > 127) {
      PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
      return false;
    }
    out.value = static_cast<signed char>(v);
    return true;
  }
};

namespace namefacts {

using kit::Ref;

namespace {

using Self = KindFilterObject;

using FilterFields = kit::Fields<Self,  //
                                 kit::Field<"fValidKinds", &Self::fValidKinds, kit::kReadOnly>,
                                 kit::Field<"fIncludesPlainEquiv", &Self::fIncludesPlainEquiv, kit::kReadOnly>>;
using FilterClass = kit::Class<Self, FilterFields>;

int KindMatchesImpl(Self* self, signed char kind) {
  return self->_fValidSecondCharArray[static_cast<unsigned char>(kind)];
}

// The method's kind is a kind character (KindChar's range and text).
struct KindMatchesOp : kit::Op<"KindMatches", &KindFilterVTable::KindMatches, KindMatchesImpl, "kind"> {
  struct conversions : kit::TruthConversions {
    template <class T>
    static bool FromArg(PyObject* v, T& out) {
      KindChar kind;
      if (!kit::Convert<KindChar>::FromPy(v, kind)) return false;
      out = kind.value;
      return true;
    }
  };
};
using Ops = kit::Operations<Lookup<&gKindFilterType>, KindMatchesOp>;

KindFilterVTable gVTable{};

// The prefix ":" + the byte `kind` of an integer kind character.
PyObject* PrefixOfKind(PyObject* kind) {
  const Py_ssize_t v = PyNumber_AsSsize_t(kind, PyExc_OverflowError);
  if (v == -1 && PyErr_Occurred()) return nullptr;
  if (v < 0 || v > 255) {
    PyErr_SetString(PyExc_ValueError, "bytes must be in range(0, 256)");
    return nullptr;
  }
  const char prefix[] = {':', static_cast<char>(v)};
  return PyBytes_FromStringAndSize(prefix, 2);
}

// The kinds as given (prefixes), or made into prefixes when the first is no
// bytes value.
PyObject* KindPrefixes(PyObject* args) {
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n == 0 || PyBytes_Check(PyTuple_GET_ITEM(args, 0))) return Py_NewRef(args);
  Ref out = Ref::steal(PyTuple_New(n));
  for (Py_ssize_t i = 0; out && i < n; ++i) {
    PyObject* prefix = PrefixOfKind(PyTuple_GET_ITEM(args, i));
    if (!prefix) return nullptr;
    PyTuple_SET_ITEM(out.get(), i, prefix);
  }
  return out.release();
}

// The kind byte of one prefix: its second item as an integer.
bool SecondByte(PyObject* prefix, unsigned char& out) {
  const Py_ssize_t length = PyObject_Length(prefix);
  if (length < 0 || !kit::Check(length == 2)) return false;
  Ref item = Ref::steal(PySequence_GetItem(prefix, 1));
  const Py_ssize_t v = item ? PyNumber_AsSsize_t(item.get(), PyExc_OverflowError) : -1;
  if (v == -1 && PyErr_Occurred()) return false;
  out = static_cast<unsigned char>(v);
  return true;
}

// CKindFilter(*kinds): prefixes such as kClassPrefix, or kind characters as
// integers; positional only.
int Init(PyObject* o, PyObject* args, PyObject* kwds) {
  if (kwds && PyDict_GET_SIZE(kwds) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    PyDict_Next(kwds, &pos, &key, &value);
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", "__init__", key);
    return -1;
  }
  static PyObject* plain_equiv = PyBytes_FromString(":!");
  Ref kinds = Ref::steal(KindPrefixes(args));
  if (!kinds || !plain_equiv) return -1;
  bool includes_plain = false;
  int table[256] = {};
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kinds.get()); ++i) {
    PyObject* prefix = PyTuple_GET_ITEM(kinds.get(), i);
    const int is_plain = PyObject_RichCompareBool(prefix, plain_equiv, Py_EQ);
    if (is_plain < 0) return -1;
    includes_plain = includes_plain || is_plain;
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kinds.get()); ++i) {
    unsigned char kind = 0;
    if (!SecondByte(PyTuple_GET_ITEM(kinds.get(), i), kind)) return -1;
    table[kind] = 1;
  }
  if (includes_plain) table[static_cast<unsigned char>('!')] = 1;
  Self* self = reinterpret_cast<Self*>(o);
  kit::Assign(self->fValidKinds, kinds.release());
  self->fIncludesPlainEquiv = includes_plain;
  std::copy(std::begin(table), std::end(table), self->_fValidSecondCharArray);
  return 0;
}

// --- The inline predicates from Python ------------------------------------------------------

bool PyIsDefKind(KindChar kind) { return IsDefKind(kind.value); }
bool PyIsDefOrClassKind(KindChar kind) { return IsDefOrClassKind(kind.value); }
long PyGetInfoBytesKind(kit::Typed<&PyBytes_Type, false> ibytes_ptr) {
  return static_cast<signed char>(GetInfoBytesKind(PyBytes_AS_STRING(ibytes_ptr.get())));
}
kit::Truth PyIsTopLevelModuleScope(PyObject* scope) { return TruthOf(IsTopLevelModuleScope(scope)); }
kit::Truth PyIsDefLineScope(kit::Typed<&PyUnicode_Type> scope) { return TruthOf(IsDefLineScope(scope)); }
kit::Truth PyIsParentOfDefLineScope(kit::Typed<&PyUnicode_Type> maybe_parent,
                                    kit::Typed<&PyUnicode_Type> def_line_scope) {
  return TruthOf(IsParentOfDefLineScope(maybe_parent, def_line_scope));
}

// Positions outside the bytes given are refused, so the scan never reads
// past them.
Py_ssize_t PyNextNonNestedUtf8PtrIndex(kit::Typed<&PyBytes_Type, false> utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (!CheckWithinBytes(utf8_ptr, {pos, end_pos})) return -1;
  return NextNonNestedUtf8PtrIndex(PyBytes_AS_STRING(utf8_ptr.get()), pos, end_pos,
                                   namefacts::NextNonNestedUtf8PtrIndex);
}

}  // namespace

PyMethodDef kKindFunctions[] = {
    kit::Def<"IsDefKind", PyIsDefKind, "kind">::Function(),
    kit::Def<"IsDefOrClassKind", PyIsDefOrClassKind, "kind">::Function(),
    kit::Def<"GetInfoBytesKind", PyGetInfoBytesKind, "ibytes_ptr">::Function(),
    kit::Def<"IsTopLevelModuleScope", PyIsTopLevelModuleScope, "scope">::Function(),
    kit::Def<"IsDefLineScope", PyIsDefLineScope, "scope">::Function(),
    kit::Def<"IsParentOfDefLineScope", PyIsParentOfDefLineScope, "maybe_parent", "def_line_scope">::Function(),
    kit::Def<"NextNonNestedUtf8PtrIndex", PyNextNonNestedUtf8PtrIndex, "utf8_ptr", "pos", "end_pos">::Function(
        "Return the next non-nested byte index."),
    kit::kEnd,
};

bool MakeKindFilterClass(PyObject* m) {
  Ops::Fill(gVTable);
  if (!FilterClass::Make(m, {.name = "duderuro.namefacts.CKindFilter",
                             .flags = Py_TPFLAGS_BASETYPE,
                             .methods = Ops::Methods(),
                             .init = Init,
                             .vtable = &gVTable}))
    return false;
  gKindFilterType = FilterClass::type;
  return true;
}

}  // namespace namefacts
