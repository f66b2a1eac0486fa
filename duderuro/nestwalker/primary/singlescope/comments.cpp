// Type comments and the standard names of a module: the argument indexes of
// a method's type comment moved past the instance parameter, the infos of a
// signature comment placed in the def-line scope, and the five names every
// module has.
#include "duderuro/nestwalker/primary/singlescope/singlescope.h"
#include "duderuro/nestwalker/primary/singlescope/singlescope_core.h"

namespace nestwalker::singlescope {

namespace {

// Adjusts what type comments say about a function so that it fits the scope being scanned, and
// gives a module its standard names. RewriteCommentInfo applies up to two changes in order: for a
// method it has the argument index moved, then for a signature comment it puts the def-line scope
// in front of the info. Its result is a new pair of name and info, equal to the input when neither
// change applies. AddStandardModuleNames works apart from this, on the name tables of the scanner.
PyObject* Pair(PyObject* name, PyObject* istr) { return PyTuple_Pack(2, name, istr); }

// Whether the scanned scope is a method whose decorators do not make it a
// static method: 1, 0, -1 with an error.
int ShiftsArguments(Self* self) {
  // A function outside a class has no instance parameter to step over.
  if (self->fContainingClassDef == Py_None) return 0;
  Ref it = Ref::steal(PyObject_GetIter(self->fDecoratorLogicals));
  if (!it) return -1;
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    Ref name = Ref::steal(Table(self)->FindDecoratorDottedName(self, line.get()));
    if (!name) return -1;
    // A static method receives no instance or class, so the comment's indexes already match its
    // parameters.
    if (IsText(name.get(), "staticmethod")) return 0;
  }
  // PyIter_Next returns null both at the end and on failure, and only the error state tells them
  // apart.
  return PyErr_Occurred() ? -1 : 1;
}

bool IsSignatureLine(Self* self, StmtSpanObject* line) {
  if (!PyUnicode_Check(self->fScopeName) || PyUnicode_GET_LENGTH(self->fScopeName) == 0) return false;
  if (PyTuple_Check(line->fToks) && PyTuple_GET_SIZE(line->fToks) > 0) {
    PyObject* tok = PyTuple_GET_ITEM(line->fToks, 0);
    const std::optional<std::string_view> text = PyUnicode_Check(tok) ? kit::Utf8View(tok) : std::nullopt;
    if (!text) {
      // Text that can't be encoded as UTF-8, such as a lone surrogate, counts as no signature. The
      // error is cleared because the caller checks for one after a false answer.
      PyErr_Clear();
      return false;
    }
    return IsSignatureComment(*text);
  }
  return false;
}

}  // namespace

PyObject* RewriteCommentInfo(Self* self, PyObject* logical, PyObject* name, PyObject* istr) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  const int comment = LineIs(line, CommentKind());
  if (comment < 0) return nullptr;
  if (!comment) return Pair(name, istr);
  Ref out_name = Ref::borrow(name);
  Ref out_istr = Ref::borrow(istr);
  const int shift = ShiftsArguments(self);
  if (shift < 0) return nullptr;
  if (shift) {
    Ref pair = Ref::steal(Table(self)->RewriteCommentInfoForMethod(self, logical, name, istr));
    // Both values are replaced, so the signature step below works on the result of the method
    // step.
    if (!pair || !kit::Unpack(pair.get(), kit::Unpacking::Runtime, out_name, out_istr)) return nullptr;
  }
  if (IsSignatureLine(self, line)) {
    if (!kit::ExpectType(out_istr.get(), &PyBytes_Type, false)) return nullptr;
    Ref def_line = CallNamefacts<"DefLineScope">(self->fScopeName);
    out_istr = def_line ? Ref::steal(PrefixWithScope(out_istr.get(), def_line.get())) : Ref();
    if (!out_istr) return nullptr;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  return Pair(out_name.get(), out_istr.get());
}

// Only the name changes; the info is returned as it came. In `def f(self, x)` with `# type: (int)
// -> str`, the comment numbers int as argument 0 while x is parameter 1, so index 0 becomes 1.
PyObject* RewriteCommentInfoForMethod(Self*, PyObject*, PyObject* name, PyObject* istr) {
  Ref indexed = CallNamefacts<"IsIndexedArgName">(name);
  const int is_arg = indexed ? PyObject_IsTrue(indexed.get()) : -1;
  if (is_arg < 0) return nullptr;
  if (!is_arg) return Pair(name, istr);
  if (!kit::ExpectType(istr, &PyBytes_Type, false)) return nullptr;
  // The leading prefixes are taken off only to test what follows them. The pair returned at the
  // end still carries the full istr.
  Ref popped = Ref::steal(gNamefacts.api.PopLeadingPrefixes(istr));
  Ref prefixes, rest;
  if (!popped || !kit::Unpack(popped.get(), kit::Unpacking::Runtime, prefixes, rest)) return nullptr;
  if (!kit::ExpectType(rest.get(), &PyBytes_Type, false)) return nullptr;
  // The sizes are compared first so that memcmp does not read past the end of a short info.
  const Py_ssize_t starts = PyBytes_GET_SIZE(rest.get()) >= PyBytes_GET_SIZE(TypeHintPrefix()) &&
                            memcmp(PyBytes_AS_STRING(rest.get()), PyBytes_AS_STRING(TypeHintPrefix()),
                                   static_cast<std::size_t>(PyBytes_GET_SIZE(TypeHintPrefix()))) == 0;
  if (!starts) return Pair(name, istr);
  Ref unpacked = CallNamefacts<"UnpackArgInfo">(name);
  Ref index, callable;
  if (!unpacked || !kit::Unpack(unpacked.get(), kit::Unpacking::Runtime, index, callable)) return nullptr;
  int value = 0;
  if (!kit::Convert<int>::FromPy(index.get(), value)) return nullptr;
  Ref arg_info = Ref::steal(gNamefacts.api.BuildArgInfo(static_cast<Py_ssize_t>(value) + 1, Py_None));
  Ref new_name = arg_info ? Ref::steal(AsStr(arg_info.get())) : Ref();
  if (!new_name) return nullptr;
  return Pair(new_name.get(), istr);
}

PyObject* AddStandardModuleNames(Self* self) {
  static constexpr std::pair<const char*, const char*> kNames[] = {
      {"__name__", "str"}, {"__builtins__", "dict"}, {"__doc__", "str"}, {"__file__", "str"}, {"__package__", "str"},
  };
  // Both tables must already be dicts, since the PyDict calls below work on them directly.
  if (!PyDict_Check(self->fFirstNameSet_) || !PyDict_Check(self->fFirstAttribSet_)) {
    PyErr_SetString(PyExc_RuntimeError, "the scanner is not initialised");
    return nullptr;
  }
  // Body lines are indexed from 0, so -1 can't be mistaken for one of them.
  Ref minus_one = Ref::steal(PyLong_FromLong(-1));
  if (!minus_one) return nullptr;
  for (auto [text, type_name] : kNames) {
    Ref name = Ref::steal(PyUnicode_FromString(text));
    if (!name) return nullptr;
    const int bound = PyDict_Contains(self->fFirstNameSet_, name.get());
    if (bound < 0) return nullptr;
    // A name the module has set itself, for example by assigning `__doc__`, gets no standard type.
    // Only names already in the table when this runs are noticed.
    if (bound) continue;
    if (PyDict_SetItem(self->fFirstAttribSet_, name.get(), minus_one.get()) < 0) return nullptr;
    Ref type_bytes = Ref::steal(PyBytes_FromString(type_name));
    Ref info = type_bytes ? Ref::steal(gNamefacts.api.BuildLiteralInfo(type_bytes.get(), Py_None)) : Ref();
    if (!info || !Ref::steal(Table(self)->AddPerName_(self, self->fTypeEquivs_, name.get(), info.get())))
      return nullptr;
  }
  return kit::NewNone();
}

}  // namespace nestwalker::singlescope
