// Typed-literal info (":t", the indexed instance scope name of the literal's
// class, then a blank and the literal's text when there is one) and the
// typing expressions of inferred type hints ("()." and a typing name).
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

PyObject* Bytes(const char* s) { return PyBytes_FromString(s); }

PyObject* BuildTypingExprForInferredTypeHint(PyObject* name) {
  Ref dot = Ref::steal(Bytes("()."));
  return dot ? PyNumber_Add(dot.get(), name) : nullptr;
}

// The bytes after a leading "().", or None.
PyObject* UnpackTypingExprFromInferredTypeHint(PyObject* info) {
  Ref dot = Ref::steal(Bytes("()."));
  Ref starts = dot ? Ref::steal(PyObject_CallMethodOneArg(info, kit::Interned<"startswith">(), dot.get())) : Ref();
  const int yes = starts ? PyObject_IsTrue(starts.get()) : -1;
  if (yes <= 0) return yes < 0 ? nullptr : kit::NewNone();
  return PySequence_GetSlice(info, 3, PY_SSIZE_T_MAX);
}

}  // namespace

PyObject* BuildLiteralInfo(PyObject* type_name, PyObject* literal) {
  const int instance = IsInstanceScope(type_name);
  if (instance < 0) return nullptr;
  Ref name = instance ? Ref::borrow(type_name) : Ref::steal(GetInstanceNameForClass(type_name));
  if (name) name = Ref::steal(EnsureScopeNameIndicies(name.get()));
  Ref prefix = Ref::steal(Bytes(":t"));
  if (!name || !prefix) return nullptr;
  const Py_ssize_t length = literal == Py_None ? 0 : PyObject_Length(literal);
  if (length < 0) return nullptr;
  if (length == 0) return textkit::Utf8Concat2(prefix.get(), name.get());
  Ref blank = Ref::steal(Bytes(" "));
  return blank ? textkit::Utf8Concat4(prefix.get(), name.get(), blank.get(), literal) : nullptr;
}

PyMethodDef kLiteralInfoFunctions[] = {
    kit::Def<"BuildLiteralInfo", BuildLiteralInfo, "type_name", "literal">::Function(),
    kit::Def<"BuildTypingExprForInferredTypeHint", BuildTypingExprForInferredTypeHint, "name">::Function(),
    kit::Def<"UnpackTypingExprFromInferredTypeHint", UnpackTypingExprFromInferredTypeHint, "info">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
