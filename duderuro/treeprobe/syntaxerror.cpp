// CreateSyntaxError: the SyntaxError record of a syntax error in a logical
// line, placed at a token, at a position inside a token, or at a given
// (line, column) pair; line and column as the line records count them (the
// column in UTF-8 bytes), the record's own 1-based.
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {

namespace {

PyObject* Attr(PyObject* o, const char* name) { return PyObject_GetAttrString(o, name); }

// Unpacks a pair as the runtime's unpacking does.
bool Unpack2(PyObject* pair, Ref& a, Ref& b) {
  // Unpacks into temporaries first, so a failed unpacking leaves `a` and `b` as they were.
  Ref items[2];
  if (!kit::Unpack(pair, items)) return false;
  a = std::move(items[0]);
  b = std::move(items[1]);
  return true;
}

PyObject* Add(PyObject* a, PyObject* b) { return PyNumber_Add(a, b); }

PyObject* CreateSyntaxErrorFunction(PyObject* msg, PyObject* logical, PyObject* context,
                                    kit::Opt<PyObject*> pos_info_in_tok) {
  // Leaving out pos_info_in_tok is the same as passing None: the error is placed at the start of
  // the token.
  return NewSyntaxError(msg, logical, context, pos_info_in_tok.or_(Py_None));
}

}  // namespace

PyObject* NewSyntaxError(PyObject* msg, PyObject* logical, PyObject* context, PyObject* pos_info_in_tok) {
  Ref count = Ref::steal(Attr(logical, "fTokenCount"));
  if (!count) return nullptr;
  Ref zero = Ref::steal(PyLong_FromLong(0));
  const int empty = PyObject_RichCompareBool(count.get(), zero.get(), Py_EQ);
  if (empty < 0) return nullptr;
  Ref line, column;
  if (empty) {
    line = zero;
    column = zero;
  } else if (PyTuple_Check(context)) {
    // A given pair is used as it stands; pos_info_in_tok plays no part in this case.
    if (!Unpack2(context, line, column)) return nullptr;
  } else {
    const int within = PyObject_RichCompareBool(context, count.get(), Py_LT);
    if (within < 0) return nullptr;
    Ref positions = Ref::steal(Attr(logical, "fPositions"));
    if (!positions) return nullptr;
    if (within) {
      Ref position = Ref::steal(PyObject_GetItem(positions.get(), context));
      if (!position || !Unpack2(position.get(), line, column)) return nullptr;
      if (pos_info_in_tok != Py_None) {
        Ref in_line = Ref::steal(Attr(pos_info_in_tok, "lineno"));
        Ref in_col = in_line ? Ref::steal(Attr(pos_info_in_tok, "utf8_col")) : Ref();
        if (!in_col) return nullptr;
        const int first_line = PyObject_RichCompareBool(in_line.get(), zero.get(), Py_EQ);
        if (first_line < 0) return nullptr;
        // On the token's first line the inner column counts from the token's start, so the columns
        // add up: a token at (3, 8) with an inner position (0, 5) gives (3, 13). On a later line
        // the inner column already counts from the line's start and replaces the token's: (2, 4)
        // gives (5, 4).
        if (first_line) {
          column = Ref::steal(Add(column.get(), in_col.get()));
        } else {
          line = Ref::steal(Add(line.get(), in_line.get()));
          column = std::move(in_col);
        }
        if (!line || !column) return nullptr;
      }
    } else {
      // An index at or past the token count means the end of the line: the last token's start plus
      // its length in UTF-8 bytes. A last token "abc" at (0, 4) gives (0, 7).
      Ref minus_one = Ref::steal(PyLong_FromLong(-1));
      Ref last = minus_one ? Ref::steal(PyObject_GetItem(positions.get(), minus_one.get())) : Ref();
      if (!last || !Unpack2(last.get(), line, column)) return nullptr;
      Ref toks = Ref::steal(Attr(logical, "fToks"));
      Ref last_tok = toks ? Ref::steal(PyObject_GetItem(toks.get(), minus_one.get())) : Ref();
      if (!last_tok) return nullptr;
      const Py_ssize_t len = textkit::gApi.Utf8Len(last_tok.get(), nullptr);
      if (len < 0) return nullptr;
      Ref width = Ref::steal(PyLong_FromSsize_t(len));
      column = width ? Ref::steal(Add(column.get(), width.get())) : Ref();
      if (!column) return nullptr;
    }
  }
  Ref linepeek = Ref::steal(PyImport_ImportModule("duderuro.linepeek"));
  Ref text = linepeek ? Ref::steal(PyObject_CallMethod(linepeek.get(), "TextFromTokens", "O", logical)) : Ref();
  if (!text) return nullptr;
  Ref one = Ref::steal(PyLong_FromLong(1));
  Ref lineno = Ref::steal(Add(line.get(), one.get()));
  Ref offset = lineno ? Ref::steal(Add(column.get(), one.get())) : Ref();
  if (!offset) return nullptr;
  // The tuple has the order SyntaxError unpacks: filename, lineno, offset, text.
  Ref details = Ref::steal(Py_BuildValue("(sOOO)", "<string>", lineno.get(), offset.get(), text.get()));
  if (!details) return nullptr;
  return PyObject_CallFunctionObjArgs(PyExc_SyntaxError, msg, details.get(), nullptr);
}

PyObject* RaiseCreatedSyntaxError(PyObject* args, PyObject* kwargs) {
  // Looks the function up on the module at each call, so a replacement set there is used. A failed
  // step makes the later ones null, and its error stays pending.
  Ref module = Ref::steal(PyImport_ImportModule(kModuleName));
  Ref create = Ref::steal(module ? PyObject_GetAttrString(module.get(), "CreateSyntaxError") : nullptr);
  Ref error = Ref::steal(create ? PyObject_Call(create.get(), args, kwargs) : nullptr);
  if (!error) return nullptr;
  // Raises with the object's own type, so an instance of a SyntaxError subclass keeps its class.
  // The result is null on success too, since an exception is then pending.
  PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return nullptr;
}

PyMethodDef kSyntaxErrorFunctions[] = {
    kit::Def<"CreateSyntaxError", CreateSyntaxErrorFunction, "msg", "logical", "context",
             "pos_info_in_tok">::Function(),
    kit::kEnd,
};

}  // namespace treeprobe
