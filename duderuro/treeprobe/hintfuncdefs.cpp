// The type-hint walker's def lines: parameter and return annotations, the
// comment after one parameter of a def spread over rows, and the function
// comment "(types) -> type" at the end of the def line or alone on the first
// line of the body, rewritten into the tokens of a def header to be parsed.
#include "duderuro/treeprobe/hint_core.h"
#include "duderuro/treeprobe/hintwalk.h"

namespace treeprobe::hints {

namespace {

constexpr int kCommaType = 12;

// The `name`, `value` and `type_expr` of a parameter record (any object that
// has them).
struct Param {
  // These are held references, so the parts outlive changes to the record while its hint is being
  // processed.
  Ref name, value, type_expr;
};

bool ReadParam(PyObject* arg, Param& out) {
  if (PyObject_TypeCheck(arg, gArgInfoType)) {
    auto* a = reinterpret_cast<ArgInfoObject*>(arg);
    out = {Ref::borrow(a->name), Ref::borrow(a->value), Ref::borrow(a->type_expr)};
    return true;
  }
  if (arg == Py_None) return kit::NoneHasNo("name");
  out.name = Ref::steal(PyObject_GetAttrString(arg, "name"));
  out.value = Ref::steal(out.name ? PyObject_GetAttrString(arg, "value") : nullptr);
  // Each read depends on the one before, so a failure anywhere leaves `type_expr` null, and
  // testing that one field covers all three.
  out.type_expr = Ref::steal(out.value ? PyObject_GetAttrString(arg, "type_expr") : nullptr);
  return static_cast<bool>(out.type_expr);
}

// The type of token i of the line being walked; -2 with the error set.
int TokenType(PyObject* line, Py_ssize_t i) {
  if (PyObject_TypeCheck(line, gStmtspan.stmtSpan.type)) {
    auto* span = reinterpret_cast<stmtspan::StmtSpanObject*>(line);
    return stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::GetTokenType>(span, i, nullptr);
  }
  Ref type = Ref::steal(PyObject_CallMethod(line, "GetTokenType", "n", i));
  if (!type) return -2;
  const long t = PyLong_AsLong(type.get());
  // A -1 without a pending error is passed on as a type; -2 is kept for failure.
  return t == -1 && PyErr_Occurred() ? -2 : static_cast<int>(t);
}

// The CArgInfo records of a def's parameters node (nested lists left out).
PyObject* ParameterRecords(PyObject* params) {
  Ref all = Ref::steal(GetDefiningArgInfoList(params));
  if (!all) return nullptr;
  if (!kit::ExpectType(all.get(), &PyList_Type, false, kit::Match::Subclass)) return nullptr;
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(all.get(), i);
    // Entries of other kinds are dropped here, so a caller's index counts the kept records and not
    // the entries of the full list.
    if (PyObject_TypeCheck(item, gArgInfoType) && PyList_Append(out.get(), item) < 0) return nullptr;
  }
  return out.release();
}

// Records the hint of a type node under `name` after the general node walker
// has recorded the names the type reads.
PyObject* RecordType(H* self, PyObject* type_node, PyObject* name, int is_arg) {
  if (!Ok(WalkWithGeneral(self, type_node))) return nullptr;
  Ref info = Ref::steal(self->vtab->GetHintInfoStr(self, type_node));
  if (!info) return nullptr;
  // A type that yields no hint text is not a failure: nothing is recorded and the caller carries
  // on.
  if (info.get() == Py_None) return kit::NewNone();
  return self->vtab->AddSymInfo(self, name, info.get(), is_arg);
}

// The names of a def line's parameter entries (info ":n"), in order.
PyObject* ParameterNames(PyObject* funcdef_logical) {
  Ref names = Ref::steal(PyList_New(0));
  // Without a def line the list is empty, and ProcessFuncdefComment then builds a name from the
  // index for each parameter.
  if (!names || funcdef_logical == Py_None) return names.release();
  Ref entries = Ref::steal(PyObject_GetAttrString(funcdef_logical, "fArgTypeEquivs"));
  if (!entries || entries.get() == Py_None) return entries ? names.release() : nullptr;
  Ref iter = Ref::steal(PyObject_GetIter(entries.get()));
  if (!iter) return nullptr;
  PyObject* set = *gNamefacts.api.kSetPrefix;
  while (Ref entry = Ref::steal(PyIter_Next(iter.get()))) {
    Ref info = Ref::steal(PySequence_GetItem(entry.get(), 1));
    if (!info) return nullptr;
    const int is_set = PyObject_RichCompareBool(info.get(), set, Py_EQ);
    if (is_set < 0) return nullptr;
    // None fills in for an entry that is skipped, so a null `name` can mean nothing but a failed
    // read.
    Ref name = Ref::steal(is_set ? PySequence_GetItem(entry.get(), 0) : Py_NewRef(Py_None));
    if (!name || (is_set && PyList_Append(names.get(), name.get()) < 0)) return nullptr;
  }
  // PyIter_Next returns null both at the end and on an error; the indicator tells them apart, so a
  // list cut short by an error is not returned.
  return PyErr_Occurred() ? nullptr : names.release();
}

// A star parameter's entry: `*args: T` holds a tuple of T and `**kw: T` a
// dict of str to T, and its hint says so. A hint written unpacked in a
// string (`*args: "*Ts"`) is left as written.
PyObject* StarredParameterHint(H* self, ArgInfoObject* arg) {
  if (!kit::ConvertType(self->_fNameConv, gConverterType, false)) return nullptr;
  auto* conv = reinterpret_cast<NodeToTextConverterObject*>(self->_fNameConv);
  Ref held = Ref::borrow(self->_fNameConv);
  const TextForNodeOptions dotted{1, {1, 1, 0, 0, 0}};
  Ref name = Ref::steal(conv->vtab->TextForNode(conv, arg->name, &dotted));
  Ref info = Ref::steal(name ? self->vtab->GetHintInfoStr(self, arg->type_expr) : nullptr);
  if (!info) return nullptr;
  // Without a name to file it under, or without hint text, the parameter gets no entry.
  if (name.get() == Py_None || info.get() == Py_None) return kit::NewNone();
  PyObject* prefix = *gNamefacts.api.kTypeHintPrefix;
  if (!kit::ExpectType(info.get(), &PyBytes_Type, false) || !kit::ExpectType(prefix, &PyBytes_Type, false))
    return nullptr;
  const std::string_view text(PyBytes_AS_STRING(info.get()), static_cast<size_t>(PyBytes_GET_SIZE(info.get())));
  const std::string_view head(PyBytes_AS_STRING(prefix), static_cast<size_t>(PyBytes_GET_SIZE(prefix)));
  // The type text follows the prefix, so the wrapper has to go between the two. For `*args: int`
  // the "int" part becomes "tuple[int, ...]", and for `**kw: int` it becomes "dict[str, int]". A
  // hint with no text after the prefix is recorded unchanged.
  if (text.starts_with(head) && text.size() > head.size() && text[head.size()] != '*') {
    const bool two = PyUnicode_CompareWithASCIIString(arg->prefix, "**") == 0;
    std::string held_hint(head);
    held_hint += two ? "dict[str, " : "tuple[";
    held_hint += text.substr(head.size());
    held_hint += two ? "]" : ", ...]";
    info = Ref::steal(PyBytes_FromStringAndSize(held_hint.data(), static_cast<Py_ssize_t>(held_hint.size())));
    if (!info) return nullptr;
  }
  return self->vtab->AddSymInfo(self, name.get(), info.get(), 1);
}

}  // namespace

// Handles the parameters first, then the return annotation, and last the comment on the def's
// closing row. A failure at one step ends the visit, but entries recorded before it stay.
PyObject* VisitFuncdefStmt(H* self, PyObject* node) {
  if (node == Py_None) {
    kit::NoneHasNo("GetParameters");
    return nullptr;
  }
  if (!kit::ExpectType(node, gFuncdefStmtType, false, kit::Match::Subclass)) return nullptr;
  Ref params = Ref::steal(Get(node, "GetParameters", &FuncdefStmtVTable::GetParameters));
  if (!params) return nullptr;
  if (params.get() != Py_None) {
    Ref records = Ref::steal(ParameterRecords(params.get()));
    if (!records) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(records.get()); ++i) {
      auto* arg = reinterpret_cast<ArgInfoObject*>(PyList_GET_ITEM(records.get(), i));
      PyObject* r;
      // A parameter with an annotation is recorded from it and its comment is not looked at. The
      // comment is tried for a named parameter without an annotation, starred or not. An entry
      // with neither a name nor a type, such as a bare star, is passed over.
      if (arg->type_expr != Py_None && arg->name != Py_None && PyUnicode_Check(arg->prefix)) {
        r = StarredParameterHint(self, arg);
      } else if (arg->type_expr != Py_None) {
        r = self->vtab->ProcessNameAndHintNodes(self, arg->name, arg->type_expr, 1);
      } else if (arg->name != Py_None) {
        r = self->vtab->ProcessArgSpecificComment(self, AsObject(arg));
      } else {
        continue;
      }
      if (!Ok(r)) return nullptr;
    }
  }
  Ref ret = Ref::steal(Get(node, "GetReturnType", &FuncdefStmtVTable::GetReturnType));
  Ref info = Ref::steal(ret ? self->vtab->GetHintInfoStr(self, ret.get()) : nullptr);
  if (!info) return nullptr;
  if (info.get() != Py_None) {
    // "return" is a keyword and so cannot be a parameter's name, which keeps this entry apart from
    // those of the parameters.
    Ref name = Ref::steal(PyUnicode_FromString("return"));
    if (!name || !Ok(self->vtab->AddSymInfo(self, name.get(), info.get(), 1))) return nullptr;
  }
  Ref hint;
  Py_ssize_t tok_i = -1;
  if (!EndingTypeComment(self, node, hint, tok_i)) return nullptr;
  if (hint.get() == Py_None) return kit::NewNone();
  // Holds the line for the length of the call, in case the walker's field changes while the
  // comment is processed.
  Ref line = Ref::borrow(self->_fLogical);
  return self->vtab->ProcessFuncdefComment(self, hint.get(), tok_i, line.get(), 1);
}

PyObject* ProcessArgSpecificComment(H* self, PyObject* arg) {
  Param p;
  if (!ReadParam(arg, p)) return nullptr;
  if (p.name.get() == Py_None || self->_fCommentHintCount == 0) return kit::NewNone();
  // Picks the part written last in the source, where a default follows the type and the type
  // follows the name, so that the search starts behind the whole parameter.
  PyObject* last = p.value.get() != Py_None       ? p.value.get()
                   : p.type_expr.get() != Py_None ? p.type_expr.get()
                                                  : p.name.get();
  // The end index is that of the token just after the parameter, which is the first candidate for
  // a comma or a comment.
  Ref end_obj = Ref::steal(GetTokenEndIndex(last));
  if (!end_obj) return nullptr;
  Py_ssize_t end = PyLong_AsSsize_t(end_obj.get());
  if (end == -1 && PyErr_Occurred()) return nullptr;
  Ref line_obj = Ref::borrow(self->_fLogical);
  Line line;
  if (line_obj.get() == Py_None) {
    kit::NoneHasNo("fToks");
    return nullptr;
  }
  if (!ReadLine(line_obj.get(), line)) return nullptr;
  const Py_ssize_t n = line.Size(line.toks);
  if (end >= n) return kit::NewNone();
  int type = TokenType(line_obj.get(), end);
  if (type == -2) return nullptr;
  // The comment may stand behind the separating comma. In "def f(a,  # type: int" the tokens are
  // def, f, (, a, the comma and the comment; the end of `a` is 4, the comma, so the comment is
  // looked for at 5. A last parameter without a comma has its comment right at the end index.
  if (type == kCommaType) {
    if (++end >= n) return kit::NewNone();
    type = TokenType(line_obj.get(), end);
    if (type == -2) return nullptr;
  }
  if (type != kCommentType || end < 0) return kit::NewNone();
  Ref hint = Ref::steal(self->vtab->GetHintFromComment(self, line.Tok(end)));
  if (!hint || hint.get() == Py_None) return hint.release();
  // The comment's token index goes along so that a syntax error lands inside this comment. The
  // final 1 has the general walker visit the type before the hint is recorded.
  Ref hint_node = Ref::steal(self->vtab->ParseHint(self, hint.get(), end, 1));
  if (!hint_node || hint_node.get() == Py_None) return hint_node.release();
  const bool ok = Ok(self->vtab->ProcessNameAndHintNodes(self, p.name.get(), hint_node.get(), 1));
  // DiscardHint stands first in the test so that it runs even when recording failed; with the
  // operands swapped, a failure would skip it and leave the node undiscarded.
  return DiscardHint(self, hint_node.get()) && ok ? kit::NewNone() : nullptr;
}

PyObject* RewriteFuncdefCommentHint(H*, PyObject* hint) {
  if (!PyUnicode_Check(hint)) {
    PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str", Py_TYPE(hint)->tp_name);
    return nullptr;
  }
  const std::optional<std::string_view> utf8 = kit::Utf8View(hint);
  if (!utf8) return nullptr;
  // The comment becomes a def header so that the grammar for defs can parse it. "(int, str) ->
  // bool" turns into the tokens def, function, (, a, :, int, comma, a, :, str, ), ->, bool, :
  // while "(...) -> bool" gets an empty parameter list. The result pairs the tokens with a list of
  // offsets of the same length.
  std::string text(kDefPrefix);
  text.append(*utf8);
  text.push_back(':');
  Ref bytes = Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  Ref tokenizer =
      Ref::steal(bytes ? PyObject_CallOneArg(AsObject(gQuickpath.stringTokenizer.type), bytes.get()) : nullptr);
  if (!tokenizer) return nullptr;
  auto* tz = reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer.get());
  std::vector<SourceToken> source;
  while (!tz->fDone) {
    Ref tok = Ref::steal(quickpath::Imports::Call<&quickpath::StringTokenizerVTable::GetText>(tz));
    if (!tok) return nullptr;
    if (!PyUnicode_Check(tok.get())) {
      kit::UnexpectedType(tok.get(), "str");
      return nullptr;
    }
    const std::optional<std::string_view> tok_utf8 = kit::Utf8View(tok.get());
    if (!tok_utf8) return nullptr;
    // Text, start and nesting all describe the current token, so they must be read before Next
    // moves on. The text is copied because `tok` is released at the end of each pass.
    source.push_back({std::string(*tok_utf8), tz->fStartPos, tz->fNesting});
    if (quickpath::Imports::Call<&quickpath::StringTokenizerVTable::Next>(tz) < 0) return nullptr;
  }
  const Rewritten out = RewriteFuncdefComment(source);
  Ref toks = Ref::steal(PyList_New(static_cast<Py_ssize_t>(out.toks.size())));
  Ref offsets = Ref::steal(toks ? PyList_New(static_cast<Py_ssize_t>(out.offsets.size())) : nullptr);
  if (!offsets) return nullptr;
  for (std::size_t i = 0; i < out.toks.size(); ++i) {
    PyObject* t = PyUnicode_FromStringAndSize(out.toks[i].data(), static_cast<Py_ssize_t>(out.toks[i].size()));
    PyObject* o = t ? PyLong_FromSsize_t(out.offsets[i]) : nullptr;
    if (!o) {
      // Neither object is in a list yet, so the string has to be released by hand. Slots not yet
      // filled are null, which the lists accept when they are freed.
      Py_XDECREF(t);
      return nullptr;
    }
    PyList_SET_ITEM(toks.get(), static_cast<Py_ssize_t>(i), t);
    PyList_SET_ITEM(offsets.get(), static_cast<Py_ssize_t>(i), o);
  }
  return PyTuple_Pack(2, toks.get(), offsets.get());
}

PyObject* ParseFuncdefCommentHint(H* self, PyObject* hint, Py_ssize_t tok_i) {
  if (!kit::ExpectType(hint, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  Ref rewritten = Ref::steal(self->vtab->RewriteFuncdefCommentHint(self, hint));
  if (!rewritten) return nullptr;
  PyObject* toks = PyTuple_GET_ITEM(rewritten.get(), 0);
  PyObject* offsets = PyTuple_GET_ITEM(rewritten.get(), 1);
  ParserImplObject* parser = HintParser(self);
  if (!parser) return nullptr;
  Ref parser_held = Ref::borrow(AsObject(parser));
  PyObject* node = parser->vtab->ParseTokenListToNode(parser, toks, 0);
  // The new node passes to the caller, and ProcessFuncdefComment discards it after use.
  if (node) return node;
  PyObject* raised = PyErr_GetRaisedException();
  Ref module = Ref::steal(PyImport_ImportModule("duderuro.fastgrammar"));
  Ref cls = Ref::steal(module ? PyObject_GetAttrString(module.get(), "ParseError") : nullptr);
  if (!cls || !PyErr_GivenExceptionMatches(raised, cls.get())) {
    // The parser's exception goes back when it is of another class. If the class lookup failed,
    // the lookup's own error is already set and the parser's is dropped.
    if (cls)
      PyErr_SetRaisedException(raised);
    else
      Py_XDECREF(raised);
    return nullptr;
  }
  Ref error = Ref::steal(raised);
  Ref context = Ref::steal(PyObject_GetAttrString(error.get(), "context"));
  if (!context) return nullptr;
  Py_ssize_t k = PyLong_AsSsize_t(context.get());
  if (k == -1 && PyErr_Occurred()) return nullptr;
  // The error's context is an index into the rewritten tokens and may lie past the end, so it is
  // held within the list. An empty list still gives 0, which the next test catches.
  k = std::max<Py_ssize_t>(0, std::min(PyList_GET_SIZE(offsets) - 1, k));
  if (k >= PyList_GET_SIZE(offsets)) {
    kit::IndexOutOfRange("list");
    return nullptr;
  }
  // Turns the token index back into a place in the comment. For "# type: (int str)" the tokens are
  // def, function, (, a, :, int, str and so on; a failure at index 6 gives offset 13, where "str"
  // starts in the comment. The added "a" and ":" carry the offset of the type behind them, so an
  // error there points at that type.
  const Py_ssize_t offset = PyLong_AsSsize_t(PyList_GET_ITEM(offsets, k));
  if (offset == -1 && PyErr_Occurred()) return nullptr;
  return self->vtab->RaiseHintSyntaxError(self, tok_i, offset);
}

// Files the types of a function comment under the names of the def's own parameters, matched by
// position. Once the node is parsed and checked, failures are collected in `ok` instead of
// returned, so that control reaches the DiscardHint at the end.
PyObject* ProcessFuncdefComment(H* self, PyObject* hint, Py_ssize_t tok_i, PyObject* funcdef_logical, int is_arg) {
  Ref node = Ref::steal(self->vtab->ParseFuncdefCommentHint(self, hint, tok_i));
  if (!node) return nullptr;
  if (node.get() == Py_None) return kit::NewNone();
  if (!kit::ConvertType(node.get(), gNodeType, false)) return nullptr;
  bool ok = true;
  if (PyObject_TypeCheck(node.get(), gFuncdefStmtType)) {
    // Stays false until the parameters, records and names are all there; a null from one of them
    // skips the loop with its error set.
    ok = false;
    Ref params = Ref::steal(Get(node.get(), "GetParameters", &FuncdefStmtVTable::GetParameters));
    Ref records = Ref::steal(params ? ParameterRecords(params.get()) : nullptr);
    Ref names = Ref::steal(records ? ParameterNames(funcdef_logical) : nullptr);
    if (names) {
      ok = true;
      const Py_ssize_t known = PyList_GET_SIZE(names.get());
      for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(records.get()); ++i) {
        auto* arg = reinterpret_cast<ArgInfoObject*>(PyList_GET_ITEM(records.get(), i));
        // The index still moves on here, so a parameter without a type does not shift the names of
        // those after it.
        if (arg->type_expr == Py_None) continue;
        Ref type_expr = Ref::borrow(arg->type_expr);
        // For `def f(a, b)` and "(int, str, bool)", int goes to a and str to b; the third type has
        // no name left and gets one built from index 2.
        Ref name = Ref::steal(i < known ? Py_NewRef(PyList_GET_ITEM(names.get(), i))
                                        : gNamefacts.api.BuildArgInfo(i, Py_None));
        ok = name && Ok(RecordType(self, type_expr.get(), name.get(), is_arg));
      }
      // An empty Ref stands for an earlier failure, so from here each step runs just when the one
      // before it worked.
      Ref ret = ok ? Ref::steal(Get(node.get(), "GetReturnType", &FuncdefStmtVTable::GetReturnType)) : Ref();
      Ref return_name = ret ? Ref::steal(PyUnicode_FromString("return")) : Ref();
      // A missing return type counts as success with nothing recorded.
      ok = return_name && (ret.get() == Py_None || Ok(RecordType(self, ret.get(), return_name.get(), is_arg)));
    }
  }
  // The node is discarded before `ok` is looked at, and an exception from the steps above survives
  // that call.
  return DiscardHint(self, node.get()) && ok ? kit::NewNone() : nullptr;
}

}  // namespace treeprobe::hints
