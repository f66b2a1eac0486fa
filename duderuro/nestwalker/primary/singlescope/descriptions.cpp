// Descriptions of class and def lines: the class or def info of every
// scope definition met in the body, filed under the name it defines, and of
// the scope's own defining line; hints from a type comment on the first body
// line are merged into the parameter list.
#include <unordered_map>
#include <vector>

#include "duderuro/nestwalker/primary/singlescope/singlescope.h"
#include "duderuro/srctools/helpers.h"

namespace nestwalker::singlescope {

namespace {

// A position namefacts gives, -2 with an error.
Py_ssize_t PositionOf(Ref result) {
  if (!result) return -2;
  const Py_ssize_t pos = PyLong_AsSsize_t(result.get());
  return pos == -1 && PyErr_Occurred() ? -2 : pos;
}

// The position of the token that closes the bracket at `pos`.
Py_ssize_t NestingEnd(PyObject* toks, Py_ssize_t pos) {
  Ref at = Ref::steal(PyLong_FromSsize_t(pos));
  return at ? PositionOf(CallNamefacts<"FindNestingEnd">(toks, at.get())) : -2;
}

// The position of the first `token` at nesting level 0 from `start` on.
Py_ssize_t NonNestedToken(PyObject* toks, PyObject* token, Py_ssize_t start) {
  Ref at = Ref::steal(PyLong_FromSsize_t(start));
  return at ? PositionOf(CallNamefacts<"FindNonNestedTokenInList">(toks, token, at.get())) : -2;
}

// The text of toks[start .. end] joined (end included), as str.
PyObject* JoinedText(PyObject* toks, Py_ssize_t start, Py_ssize_t end) {
  Ref slice = Ref::steal(PyList_GetSlice(toks, start, end + 1));
  Ref joined = slice ? CallNamefacts<"JoinTokens">(slice.get()) : Ref();
  return joined ? AsStr(joined.get()) : nullptr;
}

bool TokIs(PyObject* toks, Py_ssize_t i, const char* text) { return IsText(PyList_GET_ITEM(toks, i), text); }

// A hint of the pair's info, filed under `name` in `hints`.
bool AddHint(PyObject* hints, PyObject* name, PyObject* info) {
  Ref hint = Ref::steal(UnpackTypeHint(info));
  return hint && PyDict_SetItem(hints, name, hint.get()) == 0;
}

// The pairs of `pairs` (a list of (name, info)), each handed to `each` with
// the name as given and the info checked to be bytes.
template <class Each>
bool ForPairs(PyObject* pairs, Each each) {
  Ref seq = Ref::steal(PySequence_Fast(pairs, "equivalences must be a list"));
  if (!seq) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    Ref name, info;
    if (!kit::Unpack(PySequence_Fast_GET_ITEM(seq.get(), i), kit::Unpacking::Runtime, name, info)) return false;
    if (!kit::ExpectType(info.get(), &PyBytes_Type, false)) return false;
    if (!each(name.get(), info.get())) return false;
  }
  return true;
}

// The parameter named at `position` of a type comment, None beyond the list:
// a comment with more types than the def has parameters gives no hint for
// the extra ones.
PyObject* ParamAt(PyObject* params, PyObject* position) {
  const Py_ssize_t i = PyLong_AsSsize_t(position);
  if (i == -1 && PyErr_Occurred()) return nullptr;
  if (i < 0 || i >= PyList_GET_SIZE(params)) return Py_None;
  return PyList_GET_ITEM(params, i);
}

bool AddCommentHints(PyObject* hints, StmtSpanObject* def, StmtSpanObject* comment) {
  Ref params = Ref::steal(PyList_New(0));
  if (!params) return false;
  const bool listed = ForPairs(def->fArgTypeEquivs, [&](PyObject* name, PyObject* info) {
    if (KindOf(info) != SetKind()) return true;
    Ref text = Ref::steal(AsStr(name));
    return text && PyList_Append(params.get(), text.get()) == 0;
  });
  if (!listed) return false;
  return ForPairs(comment->fTypeEquivs, [&](PyObject* name, PyObject* info) {
    if (KindOf(info) != TypeHintKind()) return true;
    Ref indexed = CallNamefacts<"IsIndexedArgName">(name);
    const int is_arg = indexed ? PyObject_IsTrue(indexed.get()) : -1;
    if (is_arg < 0) return false;
    if (is_arg) {
      Ref unpacked = CallNamefacts<"UnpackArgInfo">(name);
      Ref position, callable;
      if (!unpacked || !kit::Unpack(unpacked.get(), kit::Unpacking::Runtime, position, callable)) return false;
      if (callable.get() != Py_None) return true;
      PyObject* param = ParamAt(params.get(), position.get());
      if (!param) return false;
      return param == Py_None || AddHint(hints, param, info);
    }
    if (PyBytes_Check(name) && PyBytes_GET_SIZE(name) == 6 &&
        std::string_view(PyBytes_AS_STRING(name), 6) == "return") {
      return AddHint(hints, kit::Interned<"return">(), info);
    }
    return true;
  });
}

// A def or class line is described at the end of its own scope's scan,
// and again by the scan of the scope around it, which comes later (inner
// scopes are scanned first) from the same values. The first description is
// kept by the line's address with every value it was made from: the line's
// tokens, kind and parameter pairs, the decorator lines' tokens, the pairs
// of a comment on a def's first body line, and the namefacts functions it
// calls by name.
// The next ask finding them all the same objects takes it. A line made
// later at a freed line's address never matches: the kept tuple of tokens
// is not a new line's.
class KeptDescriptions {
 public:
  // The values a description of `line` reads besides its other arguments;
  // false when they cannot be told (decorators not plain lines, a first body
  // line that is not a line).
  static bool Inputs(StmtSpanObject* line, PyObject* decorators, PyObject* body0, std::vector<Ref>& out) {
    if (!PyList_CheckExact(decorators) || (body0 != Py_None && !IsLine(body0))) return false;
    auto pairs = [&out](PyObject* seq) {
      out.push_back(Ref::borrow(seq));
      if (PyList_CheckExact(seq)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) out.push_back(Ref::borrow(PyList_GET_ITEM(seq, i)));
      }
      out.push_back(Ref::borrow(Py_Ellipsis));
    };
    out.push_back(Ref::borrow(line->fToks));
    out.push_back(Ref::borrow(line->fType));
    pairs(line->fArgTypeEquivs);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(decorators); ++i) {
      PyObject* d = PyList_GET_ITEM(decorators, i);
      if (!Py_IS_TYPE(d, gStmtspan.stmtSpan.type)) return false;
      out.push_back(Ref::borrow(reinterpret_cast<StmtSpanObject*>(d)->fToks));
    }
    out.push_back(Ref::borrow(Py_Ellipsis));
    const int def = LineIs(line, FunctionDefKind());
    if (def < 0) {
      PyErr_Clear();
      return false;
    }
    // The first body line of a def is read only when it is a comment with
    // pairs.
    bool comment_pairs = false;
    if (def && body0 != Py_None) {
      StmtSpanObject* first = reinterpret_cast<StmtSpanObject*>(body0);
      const int comment = LineIs(first, CommentKind());
      if (comment < 0) {
        PyErr_Clear();
        return false;
      }
      comment_pairs = comment && first->fTypeEquivs != Py_None;
      if (comment_pairs) pairs(first->fTypeEquivs);
    }
    out.push_back(Ref::borrow(Py_Ellipsis));
    // The functions the description calls, as the module's dict has them (a
    // name it lacks leaves the look-up to the call).
    PyObject* module = NamefactsModule();
    if (!module || !Py_IS_TYPE(module, &PyModule_Type)) {
      PyErr_Clear();
      return false;
    }
    PyObject* dict = PyModule_GetDict(module);
    auto add = [&](PyObject* name) {
      PyObject* found = PyDict_GetItemWithError(dict, name);
      if (found) out.push_back(Ref::borrow(found));
      return found != nullptr;
    };
    const bool found =
        add(kit::Interned<"FindNestingEnd">()) && add(kit::Interned<"JoinTokens">()) &&
        (def ? add(kit::Interned<"FindNonNestedTokenInList">()) && add(kit::Interned<"BuildDefInfoStr">()) &&
                   (!comment_pairs ||
                    (add(kit::Interned<"IsIndexedArgName">()) && add(kit::Interned<"UnpackArgInfo">())))
             : add(kit::Interned<"BuildClassInfo">()));
    if (!found) PyErr_Clear();
    return found;
  }

  void Keep(PyObject* logical, PyObject* full_name, int in_cls, std::vector<Ref> inputs, PyObject* ibytes) {
    if (kept_.size() >= kMost) kept_.clear();
    kept_[logical] = {Ref::borrow(full_name), in_cls, std::move(inputs), Ref::borrow(ibytes)};
  }

  // The kept description for these values (a new reference), else null
  // with no error set; either way nothing stays kept for the line.
  PyObject* Take(PyObject* logical, PyObject* full_name, int in_cls, const std::vector<Ref>& inputs) {
    const auto it = kept_.find(logical);
    if (it == kept_.end()) return nullptr;
    Entry entry = std::move(it->second);
    kept_.erase(it);
    if (entry.in_cls != in_cls || !PyUnicode_CheckExact(full_name) || !PyUnicode_CheckExact(entry.full_name.get()) ||
        PyUnicode_Compare(full_name, entry.full_name.get()) != 0 || entry.inputs.size() != inputs.size())
      return nullptr;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (entry.inputs[i].get() != inputs[i].get()) return nullptr;
    }
    return entry.ibytes.release();
  }

 private:
  static constexpr std::size_t kMost = 4096;
  struct Entry {
    Ref full_name;
    int in_cls = 0;
    std::vector<Ref> inputs;
    Ref ibytes;
  };
  std::unordered_map<PyObject*, Entry> kept_;
};

// Made once and never destroyed: its references outlive no interpreter.
KeptDescriptions& Kept() {
  static KeptDescriptions* kept = new KeptDescriptions;
  return *kept;
}

// The description through the table; for the scanner class itself, kept
// (`keep`) or taken from what was kept.
PyObject* Described(Self* self, PyObject* logical, PyObject* full_name, int in_cls, PyObject* decorators,
                    PyObject* body0, bool keep) {
  // The values of an ask are read into one vector kept for them all (no
  // code runs between its filling and the comparison).
  static std::vector<Ref>* const asked = new std::vector<Ref>;
  std::vector<Ref> made;
  std::vector<Ref>& inputs = keep ? made : *asked;
  inputs.clear();
  const bool plain = Py_TYPE(self) == gSingleScopePrimaryScannerType && IsLine(logical) &&
                     KeptDescriptions::Inputs(reinterpret_cast<StmtSpanObject*>(logical), decorators, body0, inputs);
  if (plain && !keep) {
    PyObject* kept = Kept().Take(logical, full_name, in_cls, inputs);
    inputs.clear();
    if (kept) return kept;
  }
  PyObject* ibytes = Table(self)->GetInfoBytesForScopeDef(self, logical, full_name, in_cls, decorators, body0);
  if (ibytes && plain && keep) Kept().Keep(logical, full_name, in_cls, std::move(inputs), ibytes);
  return ibytes;
}

}  // namespace

PyObject* ScanSingleScopeDefInBody(Self* self, PyObject* logical, Py_ssize_t logical_i) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  PyObject* local = line->fLocalScopeName;
  if (local == Py_None) return kit::NewNone();
  Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(local));
  if (!parts) return nullptr;
  Ref name = Ref::steal(PySequence_GetItem(parts.get(), 0));
  if (!name) return nullptr;
  const bool module =
      self->fScopeName == Py_None || (PyUnicode_Check(self->fScopeName) && PyUnicode_GET_LENGTH(self->fScopeName) == 0);
  Ref full_name = module ? Ref::borrow(local) : Ref::steal(gNamefacts.api.JoinTwoScopeNames(self->fScopeName, local));
  if (!full_name) return nullptr;
  const VT* vt = Table(self);
  Ref first = Ref::steal(vt->AddToFirstDict(self, name.get(), self->fFirstNameSet_));
  if (!first) return nullptr;
  if (!kit::ExpectType(self->fBody, &PyList_Type, false, kit::Match::Subclass)) return nullptr;
  Ref decorators = Ref::steal(FindDecoratorLogicals(logical_i, self->fBody));
  if (!decorators) return nullptr;
  int in_cls = 0;
  if (self->fScopeDef != Py_None && IsLine(self->fScopeDef)) {
    in_cls = LineIs(reinterpret_cast<StmtSpanObject*>(self->fScopeDef), ClassDefKind());
    if (in_cls < 0) return nullptr;
  }
  const int is_def = LineIs(line, FunctionDefKind());
  if (is_def < 0) return nullptr;
  Ref body0 = is_def ? Ref::steal(vt->GetFirstLogicalFromBodyOfLogical(self, logical)) : Ref::borrow(Py_None);
  if (!body0) return nullptr;
  Ref ibytes = Ref::steal(Described(self, logical, full_name.get(), in_cls, decorators.get(), body0.get(), false));
  if (!ibytes) return nullptr;
  Ref filed = Ref::steal(vt->AddPerName_(self, self->fTypeEquivs_, name.get(), ibytes.get()));
  if (!filed) return nullptr;
  return ibytes.release();
}

PyObject* GetFirstLogicalFromBodyOfLogical(Self* self, PyObject* logical) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  const int is_def = LineIs(line, FunctionDefKind());
  const int is_class = is_def == 0 ? LineIs(line, ClassDefKind()) : 0;
  if (is_def < 0 || is_class < 0) return nullptr;
  if (!is_def && !is_class) return kit::NewNone();
  Ref name = Ref::steal(gNamefacts.api.JoinTwoScopeNames(self->fScopeName, line->fLocalScopeName));
  if (!name || !kit::ExpectType(name.get(), &PyUnicode_Type, false)) return nullptr;
  Ref body = Ref::steal(Table(self)->GetBodyOfNamedScope(self, name.get()));
  if (!body) return nullptr;
  if (PyList_Check(body.get()) && PyList_GET_SIZE(body.get()) > 0) return Py_NewRef(PyList_GET_ITEM(body.get(), 0));
  return kit::NewNone();
}

PyObject* GetInfoBytesForScopeDef(Self* self, PyObject* logical, PyObject* full_name, int in_cls,
                                  PyObject* decorator_logicals, PyObject* body0) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  if (decorator_logicals == Py_None) {
    kit::NotIterable(Py_None);
    return nullptr;
  }
  Ref toks = Ref::steal(TokenList(line));
  if (!toks) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(toks.get());
  Ref type_params = Ref::borrow(Py_None);
  Ref args_text = Ref::borrow(kit::Interned<"()">());
  Ref return_hint = Ref::borrow(Py_None);
  Ref hints = Ref::borrow(Py_None);
  if (!args_text) return nullptr;
  Py_ssize_t open = -1;
  Py_ssize_t close = -1;
  if (n >= 4) {
    if (TokIs(toks.get(), 2, "(")) {
      open = 2;
    } else if (TokIs(toks.get(), 2, "[")) {
      const Py_ssize_t end = NestingEnd(toks.get(), 2);
      if (end == -2) return nullptr;
      if (0 < end && end < n && TokIs(toks.get(), end, "]")) {
        type_params = Ref::steal(JoinedText(toks.get(), 2, end));
        if (!type_params) return nullptr;
        if (end + 1 < n && TokIs(toks.get(), end + 1, "(")) open = end + 1;
      }
    }
  }
  const int is_def = LineIs(line, FunctionDefKind());
  if (is_def < 0) return nullptr;
  if (open >= 1 && open < n) {
    const Py_ssize_t end = NestingEnd(toks.get(), open);
    if (end == -2) return nullptr;
    close = end;
    if (0 <= end && end < n && TokIs(toks.get(), end, ")")) {
      bool rebuilt = false;
      if (is_def) {
        hints = Ref::steal(Table(self)->GetHintsFromFunctionDef(self, logical, body0));
        if (!hints || !kit::ExpectType(hints.get(), &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
        if (PyDict_GET_SIZE(hints.get()) > 0) {
          args_text =
              Ref::steal(Table(self)->GetFunctionDefArgsDeclWithHints(self, toks.get(), open, end, hints.get()));
          rebuilt = true;
        }
      }
      if (!rebuilt) args_text = Ref::steal(JoinedText(toks.get(), open, end));
      if (!args_text) return nullptr;
    }
  }
  if (is_def) {
    PyObject* prefix = in_cls ? UnboundMethodPrefix() : FunctionPrefix();
    if (close != -1 && close + 1 < n && TokIs(toks.get(), close + 1, "->")) {
      const Py_ssize_t colon = NonNestedToken(toks.get(), kit::Interned<":">(), close + 2);
      if (colon == -2) return nullptr;
      if (0 <= colon && colon < n) {
        return_hint = Ref::steal(JoinedText(toks.get(), close + 2, colon - 1));
        if (!return_hint) return nullptr;
      }
    } else if (hints.get() != Py_None) {
      // As PyDict_GetItemString, a failed look-up reads as no hint.
      PyObject* hint = PyDict_GetItemWithError(hints.get(), kit::Interned<"return">());
      if (!hint) PyErr_Clear();
      return_hint = Ref::borrow(hint ? hint : Py_None);
    }
    Ref names = Ref::steal(PyList_New(0));
    Ref seq = names ? Ref::steal(PySequence_List(decorator_logicals)) : Ref();
    if (!seq) return nullptr;
    for (Py_ssize_t i = PyList_GET_SIZE(seq.get()) - 1; i >= 0; --i) {
      Ref name = Ref::steal(Table(self)->FindDecoratorDottedName(self, PyList_GET_ITEM(seq.get(), i)));
      if (!name) return nullptr;
      if (name.get() != Py_None && PyList_Append(names.get(), name.get()) < 0) return nullptr;
    }
    return CallNamefacts<"BuildDefInfoStr">(prefix, full_name, type_params.get(), args_text.get(), return_hint.get(),
                                            names.get())
        .release();
  }
  const int is_class = LineIs(line, ClassDefKind());
  if (is_class < 0) return nullptr;
  if (is_class) return CallNamefacts<"BuildClassInfo">(full_name, type_params.get(), args_text.get()).release();
  PyErr_Format(PyExc_ValueError, "Not a class or def line: %R", logical);
  return nullptr;
}

PyObject* GetFunctionDefArgsDeclWithHints(Self*, PyObject* tok_seq, Py_ssize_t lpar_i, Py_ssize_t rpar_i,
                                          PyObject* hint_dict) {
  Ref seq = Ref::steal(PySequence_Fast(tok_seq, "tok_seq must be a list"));
  if (!seq) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  if (lpar_i < 0 || lpar_i >= n || rpar_i > n) {
    kit::IndexOutOfRange("list");
    return nullptr;
  }
  Ref parts = Ref::steal(PyList_New(0));
  PyObject* colon = kit::Interned<":">();
  PyObject* close = kit::Interned<")">();
  if (!parts || PyList_Append(parts.get(), kit::Interned<"(">()) < 0) return nullptr;
  PyObject* prev = PySequence_Fast_GET_ITEM(seq.get(), lpar_i);
  Py_ssize_t level = 0;
  for (Py_ssize_t i = lpar_i + 1; i < rpar_i; ++i) {
    PyObject* tok = PySequence_Fast_GET_ITEM(seq.get(), i);
    if (!kit::ExpectType(tok, &PyUnicode_Type, false)) return nullptr;
    if (PyList_Append(parts.get(), tok) < 0) return nullptr;
    if (level == 0 && (IsText(prev, "(") || IsText(prev, ","))) {
      PyObject* hint = hint_dict == Py_None ? nullptr : PyDict_GetItemWithError(hint_dict, tok);
      if (!hint && PyErr_Occurred()) return nullptr;
      const bool annotated = i + 1 < n && IsText(PySequence_Fast_GET_ITEM(seq.get(), i + 1), ":");
      if (hint && hint != Py_None && !annotated &&
          (PyList_Append(parts.get(), colon) < 0 || PyList_Append(parts.get(), hint) < 0))
        return nullptr;
    }
    level = srctools::UpdateNestingLevel(level, tok);
    prev = tok;
  }
  if (PyList_Append(parts.get(), close) < 0) return nullptr;
  Ref joined = CallNamefacts<"JoinTokens">(parts.get());
  return joined ? AsStr(joined.get()) : nullptr;
}

PyObject* GetHintsFromFunctionDef(Self*, PyObject* logical, PyObject* body0) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  Ref hints = Ref::steal(PyDict_New());
  if (!hints) return nullptr;
  const int is_def = LineIs(line, FunctionDefKind());
  if (is_def < 0) return nullptr;
  if (!is_def || line->fArgTypeEquivs == Py_None) return hints.release();
  const bool annotated = ForPairs(line->fArgTypeEquivs, [&](PyObject* name, PyObject* info) {
    if (KindOf(info) != TypeHintKind()) return true;
    Ref key = Ref::steal(AsStr(name));
    return key && AddHint(hints.get(), key.get(), info);
  });
  if (!annotated) return nullptr;
  if (body0 != Py_None) {
    StmtSpanObject* first = AsLine(body0);
    if (!first) return nullptr;
    const int is_comment = LineIs(first, CommentKind());
    if (is_comment < 0) return nullptr;
    if (is_comment && first->fTypeEquivs != Py_None && !AddCommentHints(hints.get(), line, first)) return nullptr;
  }
  return hints.release();
}

PyObject* GetScopeDefInfoBytes(Self* self) {
  if (self->fScopeName == Py_None || (PyUnicode_Check(self->fScopeName) && PyUnicode_GET_LENGTH(self->fScopeName) == 0))
    return PyBytes_FromStringAndSize(nullptr, 0);
  if (self->fScopeDef == Py_None) {
    kit::NoneHasNo("fLocalScopeName");
    return nullptr;
  }
  StmtSpanObject* def = AsLine(self->fScopeDef);
  if (!def) return nullptr;
  PyObject* local = def->fLocalScopeName;
  if (local == Py_None || (PyUnicode_Check(local) && PyUnicode_GET_LENGTH(local) == 0))
    return PyBytes_FromStringAndSize(nullptr, 0);
  const int in_cls = self->fContainingClassDef != Py_None ? 1 : 0;
  PyObject* body = self->fBody;
  PyObject* body0 = PyList_Check(body) && PyList_GET_SIZE(body) > 0 ? PyList_GET_ITEM(body, 0) : Py_None;
  if (body0 != Py_None && !IsLine(body0)) body0 = Py_None;
  return Described(self, self->fScopeDef, self->fScopeName, in_cls, self->fDecoratorLogicals, body0, true);
}

}  // namespace nestwalker::singlescope
