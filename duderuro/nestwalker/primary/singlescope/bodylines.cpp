// The body-line scan: each line of the scope's body analysed once (the line
// under edit left alone), its equivalences filed into the name tables, one
// line at a time with the clock read after each.
#include "duderuro/nestwalker/primary/singlescope/singlescope.h"

namespace nestwalker::singlescope {

namespace {

// The analyzer of the per-file context through its table.
PyObject* Analyze(PyObject* analyzer, PyObject* logical, int in_async_def, int first_in_def) {
  // The cast below is valid only for this type, so another object, None included, is turned away
  // first.
  if (!PyObject_TypeCheck(analyzer, gAnalyzer.type)) {
    kit::NoAttribute(analyzer, "AnalyzeSingleLogical");
    return nullptr;
  }
  auto* a = reinterpret_cast<treeprobe::AnalyzerObject*>(analyzer);
  const treeprobe::FirstInDefOption opt{1, {first_in_def}};
  return treeprobe::Imports::Call<&treeprobe::AnalyzerVTable::AnalyzeSingleLogical>(a, logical, in_async_def, &opt);
}

// The names an import line binds are marked imported.
bool MarkImported(Self* self, PyObject* pairs) {
  Ref seq = Ref::steal(PySequence_Fast(pairs, "equivalences must be a list"));
  if (!seq) return false;
  // Created on the first call and kept for the life of the process, so no reference is released
  // here.
  static PyObject* const imported = PyBytes_FromString("imported");
  if (!imported) return false;
  PyObject* set_prefix = SetPrefix();
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    Ref raw, ibytes;
    if (!kit::Unpack(PySequence_Fast_GET_ITEM(seq.get(), i), kit::Unpacking::Runtime, raw, ibytes)) return false;
    Ref name = Ref::steal(AsStr(raw.get()));
    if (!name) return false;
    const int bare = PyObject_RichCompareBool(ibytes.get(), set_prefix, Py_EQ);
    if (bare < 0) return false;
    // Only an info equal to the bare set prefix marks a bound name. The "*" of `from m import *`
    // is no name, so it is passed over.
    if (!bare || IsText(name.get(), "*")) continue;
    if (!Ref::steal(Table(self)->AddPerName_(self, self->fDomains_, name.get(), imported))) return false;
  }
  return true;
}

// A set term: an attribute of the instance, or a name of the scope.
bool FileSet(Self* self, PyObject* name) {
  // The prefix is the first parameter with a dot, stored when the def line was scanned, so that
  // scan has to come before the body's. With "self.", the name "self.x" files "x" among the
  // attributes, "self.x.y" is filed nowhere, and "x" goes to the names of the scope.
  PyObject* prefix = self->fSelfDotName_;
  if (prefix != Py_None) {
    const Py_ssize_t match = PyUnicode_Tailmatch(name, prefix, 0, PY_SSIZE_T_MAX, -1);
    if (match < 0) return false;
    if (match) {
      const Py_ssize_t len = PyUnicode_GET_LENGTH(name);
      const Py_ssize_t start = PyUnicode_GET_LENGTH(prefix);
      const Py_ssize_t dot = PyUnicode_FindChar(name, '.', start, len, 1);
      // PyUnicode_FindChar gives -2 for an error and -1 when there is no further dot.
      if (dot == -2) return false;
      if (dot >= 0) return true;
      Ref attr = Ref::steal(PyUnicode_Substring(name, start, len));
      return attr && Ref::steal(Table(self)->AddToFirstDict(self, attr.get(), self->fFirstAttribSet_));
    }
  }
  return static_cast<bool>(Ref::steal(Table(self)->AddToFirstDict(self, name, self->fFirstNameSet_)));
}

// Sorts a line's pairs by the kind of their info: gets go to the first-get table, sets through
// FileSet, and the rest to ProcessSingleInfoStr_ together with the line's index as bytes. The
// first failure ends the loop, leaving the pairs before it filed.
bool FileEquivalences(Self* self, PyObject* logical, StmtSpanObject* line, bool comment, PyObject* digits) {
  Ref seq = Ref::steal(PySequence_Fast(line->fTypeEquivs, "equivalences must be a list"));
  if (!seq) return false;
  const VT* vt = Table(self);
  const char get_kind = GetKind();
  const char set_kind = SetKind();
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    Ref raw, ibytes;
    if (!kit::Unpack(PySequence_Fast_GET_ITEM(seq.get(), i), kit::Unpacking::Runtime, raw, ibytes)) return false;
    Ref name = Ref::steal(AsStr(raw.get()));
    if (!name) return false;
    const char kind = CheckedKind(ibytes.get());
    if (!kind) return false;
    if (kind == get_kind) {
      if (!Ref::steal(vt->AddToFirstDict(self, name.get(), self->fFirstNameGet_))) return false;
      continue;
    }
    if (kind == set_kind) {
      if (!kit::ExpectType(name.get(), &PyUnicode_Type, false, kit::Match::Subclass) || !FileSet(self, name.get()))
        return false;
      continue;
    }
    // In a comment line the argument index or the scope of the info may need changing before it is
    // filed. Gets and sets have already been dealt with and are not rewritten.
    if (comment) {
      Ref pair = Ref::steal(vt->RewriteCommentInfo(self, logical, name.get(), ibytes.get()));
      PyObject *new_name = nullptr, *new_info = nullptr;
      if (!pair || !kit::UnpackTuple(pair.get(), new_name, new_info) || !kit::ExpectType(new_name, &PyUnicode_Type) ||
          !kit::ExpectType(new_info, &PyBytes_Type))
        return false;
      // new_name and new_info belong to `pair`, which is released at the end of this block, so
      // both need references of their own.
      name = Ref::borrow(new_name);
      ibytes = Ref::borrow(new_info);
    }
    if (!Ref::steal(vt->ProcessSingleInfoStr_(self, name.get(), ibytes.get(), digits))) return false;
  }
  return true;
}

bool ScanOneLine(Self* self, PyObject* logical) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return false;
  const VT* vt = Table(self);
  Ref digits = Ref::steal(BytesForInteger(self->fLogicalIndex_));
  if (!digits) return false;
  // The analysis has to come first because fTypeEquivs is read from the line further down. The
  // conditional state is then brought up to date before any name of this line is filed.
  if (!Ref::steal(vt->TryAnalyzeSingleLogical(self, logical))) return false;
  if (!Ref::steal(vt->UpdateSimpleConditional(self, logical))) return false;
  const int is_def = LineIs(line, FunctionDefKind());
  const int is_class = is_def == 0 ? LineIs(line, ClassDefKind()) : 0;
  if (is_def < 0 || is_class < 0) return false;
  // A nested def or class gets its own scan here and then still goes on to have its equivalences
  // filed below.
  if (is_def || is_class) {
    if (!Ref::steal(vt->ScanSingleScopeDefInBody(self, logical, self->fLogicalIndex_))) return false;
  } else if (line->fTypeEquivs != Py_None) {
    const int is_import = LineIs(line, ImportKind());
    const int is_from = is_import == 0 ? LineIs(line, FromImportKind()) : 0;
    if (is_import < 0 || is_from < 0) return false;
    if ((is_import || is_from) && !MarkImported(self, line->fTypeEquivs)) return false;
  }
  // None means there is nothing to file, which counts as success.
  if (line->fTypeEquivs == Py_None) return true;
  const int comment = LineIs(line, CommentKind());
  if (comment < 0) return false;
  return FileEquivalences(self, logical, line, comment != 0, digits.get());
}

// Whether the line holds the line under edit (left alone while the file's
// analysis is open): 1 or 0, -1 with the error set.
int UnderEdit(Self* self, PerFileInfoObject* pfi, StmtSpanObject* line) {
  if (self->fAnalysis_ == Py_None) return 0;
  const Py_ssize_t lineno = static_cast<const PerFileInfoVTable*>(pfi->vtab)->GetActiveEditLineno(pfi);
  // Only -2 with an error set is a failure. Any other negative number means that no line is being
  // edited, and the test below turns it into 0.
  if (lineno == -2 && PyErr_Occurred()) return -1;
  return lineno >= 0 && line->fFirstLine <= lineno && lineno < line->fFirstLine + line->fLineCount;
}

// Lines with at least this many tokens are parsed across calls before they
// are analysed.
constexpr Py_ssize_t kResumedParseTokens = 16384;

// The parse of a long line, resumed where the last call left it: 0 when the
// line is ready for its analysis, 1 out of time, -1 with the error set.
int ParseLongLine(Self* self, PyObject* logical, double end_time) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return -1;
  // A line that is parsed already or has fewer tokens than the limit is ready at once, and
  // ScanOneLine analyses it in one go.
  if (line->fParsed || !PyTuple_Check(line->fToks) || PyTuple_GET_SIZE(line->fToks) < kResumedParseTokens) return 0;
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return -1;
  const int under_edit = UnderEdit(self, pfi, line);
  // A line under edit is reported as ready without being fed. ScanOneLine then takes it, and
  // TryAnalyzeSingleLogical leaves it alone by the same test.
  if (under_edit) return under_edit < 0 ? -1 : 0;
  if (pfi->fPGenAnalyzer == Py_None) return 0;
  // An own reference keeps the analyzer alive through the feed even if the field is replaced
  // meanwhile.
  Ref analyzer = Ref::borrow(pfi->fPGenAnalyzer);
  const int fed = gTreeprobe.api.FeedLogical(analyzer.get(), logical, self->fIsAsyncDef ? 1 : 0, end_time);
  if (fed < 0) return -1;
  if (fed == 0) return 1;
  // The analysis of a line parsed just now waits for the next call when the
  // time is up.
  return fed == 2 ? OutOfTime(end_time) : 0;
}

}  // namespace

// Does nothing for a line that is already parsed, so a repeated call costs little and leaves the
// unparsed count as it was. The def-line scan uses it for the scope's header, the body scan for
// each line it reaches.
PyObject* TryAnalyzeSingleLogical(Self* self, PyObject* logical) {
  StmtSpanObject* line = AsLine(logical);
  if (!line) return nullptr;
  if (line->fParsed) return kit::NewNone();
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return nullptr;
  const int under_edit = UnderEdit(self, pfi, line);
  if (under_edit < 0) return nullptr;
  if (!under_edit) {
    int first_in_def = 0;
    // The flag can be 1 only while the index is 0 and the scope's header is a def; a class header,
    // or none, leaves it 0.
    if (self->fLogicalIndex_ == 0 && self->fScopeDef != Py_None && IsLine(self->fScopeDef)) {
      first_in_def = LineIs(reinterpret_cast<StmtSpanObject*>(self->fScopeDef), FunctionDefKind());
      if (first_in_def < 0) return nullptr;
    }
    Ref error = Ref::steal(Analyze(pfi->fPGenAnalyzer, logical, self->fIsAsyncDef ? 1 : 0, first_in_def));
    if (!error) return nullptr;
    // A null result is a raised exception, while a returned object other than None describes a
    // parse error. The latter is saved if the file's analysis is open and otherwise dropped, and
    // the scan goes on in both cases.
    if (error.get() != Py_None && self->fAnalysis_ != Py_None) {
      Ref pair = Ref::steal(PyTuple_Pack(2, logical, error.get()));
      Ref pairs = pair ? Ref::steal(PyList_New(1)) : Ref();
      if (!pairs) return nullptr;
      // PyList_SET_ITEM takes over the reference, hence the release.
      PyList_SET_ITEM(pairs.get(), 0, pair.release());
      if (!kit::CallMethod<"SaveParseErrors">(self->fAnalysis_, pairs.get())) return nullptr;
    }
  }
  // Read again after the attempt, so this counts lines left alone for editing as well as those the
  // analysis did not mark as parsed.
  if (!line->fParsed) ++self->fNotParsedCount_;
  return kit::NewNone();
}

// Returns 0 when finished, 1 when out of time and -1 with an error set. The position lives in
// fLogicalIndex_, so the next call goes on where this one stopped.
int ScanBodyLogicals(Self* self, double end_time) {
  if (!PyList_Check(self->fBody)) return 0;
  while (true) {
    if (self->fLogicalIndex_ >= PyList_GET_SIZE(self->fBody)) {
      self->fBodyLogicalsScanned_ = true;
      return 0;
    }
    Ref logical = Ref::borrow(PyList_GET_ITEM(self->fBody, self->fLogicalIndex_));
    if (logical.get() == Py_None) {
      kit::NoneHasNo("fParsed");
      return -1;
    }
    const int parsing = ParseLongLine(self, logical.get(), end_time);
    // Leaving here does not move the index, so a long line whose parse ran out of time is taken up
    // again by the next call.
    if (parsing) return parsing;
    if (!ScanOneLine(self, logical.get())) return -1;
    ++self->fLogicalIndex_;
    const int late = OutOfTime(end_time);
    if (late) return late;
  }
}

}  // namespace nestwalker::singlescope
