// CInferContext: the deadline and abandonment, the indented log, the context
// stack print-out and the record of resolution steps.
#include "internal.h"

namespace reasonframe {
namespace {

using kit::Ref;

// `fmt`.format(args...) of the runtime.
template <class... A>
PyObject* Format(const char* fmt, A... args) {
  Ref text = Ref::steal(PyUnicode_FromString(fmt));
  if (!text) return nullptr;
  // Builds one 'O' per argument, so the three arguments of PrintCtxStack give "OOO". The arguments
  // are borrowed and must be non-null objects.
  return PyObject_CallMethod(text.get(), "format", std::string(sizeof...(A), 'O').c_str(), args...);
}

// Both tests are needed, because the callers go on to call fLog and None is not callable.
bool IsLogging(Ctx* c) { return c->fLoggingEnabled && c->fLog != Py_None; }

// Gives back the field itself as a borrowed reference, not a copy, so appending to the result
// changes the context. Callers turn null into -1.
PyObject* ListField(PyObject* field) { return kit::ExpectType(field, &PyList_Type, false) ? field : nullptr; }

// Whether step `s` is a triple whose term equals `term` and whose result
// equals `resolved`; -1 with an exception set.
int SameStep(PyObject* s, PyObject* term, PyObject* resolved) {
  // Steps can come from outside callers, so an entry of another shape is merely "not the same"
  // instead of an error.
  if (!PyTuple_Check(s) || PyTuple_GET_SIZE(s) < 2) return 0;
  int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(s, 0), term, Py_EQ);
  if (same <= 0) return same;
  return PyObject_RichCompareBool(PyTuple_GET_ITEM(s, 1), resolved, Py_EQ);
}

}  // namespace

namespace ops {

int OutOfTime(Ctx* self) {
  // Abandonment is final for this check: once the flag is set, the clock is not read again and
  // nothing is logged a second time.
  if (self->abandoned) return 1;
  const double now = NowTime();
  // -1.0 is also a possible clock value, so it means failure only together with a pending
  // exception.
  if (now == -1.0 && PyErr_Occurred()) return -1;
  // Reaching the deadline exactly is still in time: with end_time 10.0, a now of 10.0 gives 0 and
  // 10.1 goes on to abandon. Written as a negation, it also gives 0 when end_time is NaN.
  if (!(now > self->end_time)) return 0;
  if (IsLogging(self)) {
    Ref end = Ref::steal(PyFloat_FromDouble(self->end_time));
    Ref at = Ref::steal(PyFloat_FromDouble(now));
    if (!end || !at) return -1;
    Ref text =
        Ref::steal(Format("Abandoning inference, out of time: end time = {:0.3f}; now = {:0.3f}", end.get(), at.get()));
    if (!text) return -1;
    Ref logged = Ref::steal(PyObject_CallOneArg(self->fLog, text.get()));
    if (!logged) return -1;
  }
  if (IsLogging(self)) {
    static PyObject* const header = PyUnicode_InternFromString("  stack is:");
    if (!header || !PrintLine(header)) return -1;
    Ref traceback = Ref::steal(PyImport_ImportModule("traceback"));
    if (!traceback) return -1;
    Ref print_stack = Ref::steal(PyObject_GetAttrString(traceback.get(), "print_stack"));
    PyObject* out = PySys_GetObject("stdout");
    if (!print_stack || !out) return -1;
    // print_stack writes to stderr by default; passing stdout keeps the trace next to the header
    // printed above.
    Ref kwargs = Ref::steal(Py_BuildValue("{sO}", "file", out));
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!kwargs || !no_args) return -1;
    Ref printed = Ref::steal(PyObject_Call(print_stack.get(), no_args.get(), kwargs.get()));
    if (!printed) return -1;
  }
  if (Abandon(self) < 0) return -1;
  return self->abandoned ? 1 : 0;
}

int Abandon(Ctx* self) {
  // Recorded before the loop, so that if this fails the loop has not yet flagged any context.
  if (MarkAsIncomplete(self, gReasons.outOfTime, 0) < 0) return -1;
  // The flag goes up to the top of the chain, so a deadline hit in a sub-context makes the next
  // OutOfTime of its ancestors return 1 at once.
  for (Ctx* c = self; c; c = ParentOf(c)) c->abandoned = true;
  return 0;
}

// Recurses to the parent before printing, so the outermost context comes first. For a chain of
// three, the lines are numbered 0, 1 and 2, and the call on the innermost returns 2.
Py_ssize_t PrintCtxStack(Ctx* self) {
  Py_ssize_t level = 0;
  if (Ctx* parent = ParentOf(self)) {
    level = PrintCtxStack(parent);
    if (level < 0) return -1;
    ++level;
  }
  Ref n = Ref::steal(PyLong_FromSsize_t(level));
  Ref start = Ref::steal(PyFloat_FromDouble(self->fStartTime));
  if (!n || !start) return -1;
  Ref line = Ref::steal(Format("  {}: start time = {:0.3f}; whole expr: {!r}", n.get(), start.get(), self->fWholeExpr));
  if (!line || !PrintLine(line.get())) return -1;
  return level;
}

int DbgDisableTimeChecks(Ctx* self) {
  // About 9.2e18 seconds on a 64-bit build, which no real clock passes. `abandoned` is not reset,
  // so a context already given up still reports that it is out of time.
  for (Ctx* c = self; c; c = ParentOf(c)) c->end_time = static_cast<double>(PY_SSIZE_T_MAX);
  return 0;
}

int Log(Ctx* self, PyObject* text, PyObject* args) {
  if (!IsLogging(self)) return 0;
  // Copies any sequence into a tuple, so the size and items read below cannot change while the
  // call is being put together.
  Ref seq = args ? Ref::steal(PySequence_Tuple(args)) : Ref::steal(PyTuple_New(0));
  if (!seq) return -1;
  Ref line = Ref::steal(PyNumber_Add(self->fLoggingPrefix, text));
  if (!line) return -1;
  const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
  // One slot more than the arguments, for the prefixed text: two arguments make a tuple of three.
  // PyTuple_SET_ITEM steals references, hence the release() for the line and a new reference for
  // each borrowed item.
  Ref call_args = Ref::steal(PyTuple_New(n + 1));
  if (!call_args) return -1;
  PyTuple_SET_ITEM(call_args.get(), 0, line.release());
  for (Py_ssize_t i = 0; i < n; ++i)
    PyTuple_SET_ITEM(call_args.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(seq.get(), i)));
  Ref logged = Ref::steal(PyObject_Call(self->fLog, call_args.get(), nullptr));
  return logged ? 0 : -1;
}

int IncreaseLogIndent(Ctx* self) {
  PyObject* longer = PyNumber_Add(self->fLoggingPrefix, gLogIndent);
  if (!longer) return -1;
  kit::Assign(self->fLoggingPrefix, longer);
  return 0;
}

int DecreaseLogIndent(Ctx* self) {
  if (!kit::ExpectType(self->fLoggingPrefix, &PyUnicode_Type, false)) return -1;
  // The 2 is the length of gLogIndent and must change with it. A prefix shorter than that, say one
  // character, would give -1, which PyUnicode_Substring rejects, so the end is held at 0.
  const Py_ssize_t keep = PyUnicode_GET_LENGTH(self->fLoggingPrefix) - 2;
  PyObject* shorter = PyUnicode_Substring(self->fLoggingPrefix, 0, keep > 0 ? keep : 0);
  if (!shorter) return -1;
  kit::Assign(self->fLoggingPrefix, shorter);
  return 0;
}

int AddResolutionStep(Ctx* self, PyObject* fully_scoped, PyObject* resolved, PyObject* sub_steps) {
  Ref step = Ref::steal(PyTuple_Pack(3, fully_scoped, resolved, sub_steps));
  if (!step) return -1;
  // While a part is open, its own list collects the steps; they reach the main list when
  // EndSubStep closes the part.
  if (self->fCurrentSubTermStepList != Py_None) {
    PyObject* part = ListField(self->fCurrentSubTermStepList);
    return part ? PyList_Append(part, step.get()) : -1;
  }
  PyObject* steps = ListField(self->fResolutionStepList);
  if (!steps) return -1;
  // A step around one identical step is recorded as that step.
  if (PyList_GET_SIZE(steps) == 0) {
    // Only the first step of the list can be collapsed, and only if it is for the whole
    // expression; with no whole expression set, any term qualifies. Recording a with result r and
    // sub-steps [(a, r, ())] stores just (a, r, ()).
    int whole = self->fWholeExpr == Py_None ? 1 : PyObject_RichCompareBool(fully_scoped, self->fWholeExpr, Py_EQ);
    if (whole < 0) return -1;
    if (whole) {
      const Py_ssize_t n = PyObject_Length(sub_steps);
      if (n < 0) return -1;
      if (n == 1) {
        Ref inner = Ref::steal(PySequence_GetItem(sub_steps, 0));
        if (!inner) return -1;
        const int same = SameStep(inner.get(), fully_scoped, resolved);
        if (same < 0) return -1;
        if (same) return PyList_Append(steps, inner.get());
      }
    }
  }
  return PyList_Append(steps, step.get());
}

int BeginSubStep(Ctx* self, PyObject* part) {
  // Parts do not nest: there is a single slot for the open term and its list, and a second begin
  // would overwrite them. This is checked only while assertions are enabled.
  if (kit::gAssertions && !kit::Check(self->fCurrentSubTerm == Py_None && self->fCurrentSubTermStepList == Py_None))
    return -1;
  static PyObject* const text = PyUnicode_InternFromString("Begin sub step: %r");
  if (!text) return -1;
  // Logged before the indent grows, while EndSubStep shrinks it before logging, so both lines of a
  // part start in the same column with its content indented between them.
  if (IsLogging(self)) {
    Ref args = Ref::steal(PyTuple_Pack(1, part));
    if (!args || Log(self, text, args.get()) < 0) return -1;
  }
  PyObject* steps = PyList_New(0);
  if (!steps) return -1;
  kit::Assign(self->fCurrentSubTermStepList, steps);
  kit::Assign(self->fCurrentSubTerm, Py_NewRef(part));
  return IncreaseLogIndent(self);
}

int EndSubStep(Ctx* self, PyObject* resolved) {
  // Ending without a matching BeginSubStep fails here, before any field is touched.
  if (self->fCurrentSubTermStepList == Py_None) {
    kit::NoLen(Py_None);
    return -1;
  }
  PyObject* all = ListField(self->fResolutionStepList);
  if (!all) return -1;
  // Own references are taken because the fields are reset next and the comparison below may run
  // Python code. Resetting first also means the part is closed even if that comparison raises.
  Ref term = Ref::steal(Py_NewRef(self->fCurrentSubTerm));
  Ref steps = Ref::steal(Py_NewRef(self->fCurrentSubTermStepList));
  kit::Assign(self->fCurrentSubTerm, Py_NewRef(Py_None));
  kit::Assign(self->fCurrentSubTermStepList, Py_NewRef(Py_None));
  int same = 0;
  // Avoids a wrapper that adds nothing: part x resolved to y with the single step (x, y, ()) is
  // stored as that step, whereas two steps s1 and s2 give (x, y, [s1, s2]). A part without steps
  // is stored with an empty list.
  if (PyList_GET_SIZE(steps.get()) == 1) {
    same = SameStep(PyList_GET_ITEM(steps.get(), 0), term.get(), resolved);
    if (same < 0) return -1;
  }
  if (same) {
    if (PyList_Append(all, PyList_GET_ITEM(steps.get(), 0)) < 0) return -1;
  } else {
    Ref step = Ref::steal(PyTuple_Pack(3, term.get(), resolved, steps.get()));
    if (!step || PyList_Append(all, step.get()) < 0) return -1;
  }
  if (DecreaseLogIndent(self) < 0) return -1;
  static PyObject* const text = PyUnicode_InternFromString("End sub step: %r");
  if (!text) return -1;
  if (IsLogging(self)) {
    Ref args = Ref::steal(PyTuple_Pack(1, resolved));
    if (!args || Log(self, text, args.get()) < 0) return -1;
  }
  return 0;
}

PyObject* GetResolutionStepList(Ctx* self) {
  // Steps of an open part are not in the main list yet, so the call raises instead of returning an
  // incomplete record. Otherwise the caller gets the live list, and changes to it show in the
  // context.
  if (self->fCurrentSubTermStepList != Py_None) {
    PyErr_SetString(PyExc_NotImplementedError, "the steps of an open part are not merged into the step list");
    return nullptr;
  }
  return Py_NewRef(self->fResolutionStepList);
}

PyObject* GetLastResolutionStep(Ctx* self) {
  // The open part goes first because its steps are the newest. If it is None or still empty, the
  // last finished step is returned, and None when there is none either.
  for (PyObject* list : {self->fCurrentSubTermStepList, self->fResolutionStepList}) {
    if (PyList_Check(list) && PyList_GET_SIZE(list) > 0)
      return Py_NewRef(PyList_GET_ITEM(list, PyList_GET_SIZE(list) - 1));
  }
  return Py_NewRef(Py_None);
}

// The live list of the open part, or None between parts.
PyObject* GetCurrentPartStepList(Ctx* self) { return Py_NewRef(self->fCurrentSubTermStepList); }

}  // namespace ops

namespace {

// --- Python faces ----------------------------------------------------------------------

kit::Truth OutOfTimeMethod(Ctx* self) { return {ops::OutOfTime(self)}; }
Py_ssize_t PrintCtxStackMethod(Ctx* self) { return ops::PrintCtxStack(self); }
// The faces returning void drop the -1 of the operation; its failure is carried by the pending
// exception alone.
void AbandonMethod(Ctx* self) { ops::Abandon(self); }
void DbgDisableTimeChecksMethod(Ctx* self) { ops::DbgDisableTimeChecks(self); }
void LogMethod(Ctx* self, kit::Typed<&PyUnicode_Type, false, kit::Match::Subclass> text, kit::Opt<PyObject*> args) {
  // Checked before ops::Log, which returns early when logging is off, so a wrong argument such as
  // an explicit None is reported either way.
  if (args.given && !PySequence_Check(args.value)) {
    kit::UnexpectedType(args.value, "a sequence of arguments");
    return;
  }
  ops::Log(self, text, args.given ? args.value : nullptr);
}
void IncreaseLogIndentMethod(Ctx* self) { ops::IncreaseLogIndent(self); }
void DecreaseLogIndentMethod(Ctx* self) { ops::DecreaseLogIndent(self); }
void AddResolutionStepMethod(Ctx* self, PyObject* fully_scoped, PyObject* resolved, kit::Opt<PyObject*> sub_steps) {
  // One shared empty tuple stands for omitted sub-steps. Its length of 0 keeps AddResolutionStep
  // from collapsing, and the step is stored with ().
  static PyObject* const none = PyTuple_New(0);
  if (none) ops::AddResolutionStep(self, fully_scoped, resolved, sub_steps.or_(none));
}
void BeginSubStepMethod(Ctx* self, kit::Typed<&gTermType, true, kit::Match::Subclass> part) {
  ops::BeginSubStep(self, part);
}
void EndSubStepMethod(Ctx* self, PyObject* resolved) { ops::EndSubStep(self, resolved); }
PyObject* GetResolutionStepListMethod(Ctx* self) { return ops::GetResolutionStepList(self); }
PyObject* GetLastResolutionStepMethod(Ctx* self) { return ops::GetLastResolutionStep(self); }
PyObject* GetCurrentPartStepListMethod(Ctx* self) { return ops::GetCurrentPartStepList(self); }

}  // namespace

PyMethodDef kStepsMethods[] = {
    kit::Def<"OutOfTime", OutOfTimeMethod>::Method(),
    kit::Def<"_PrintCtxStack", PrintCtxStackMethod>::Method(),
    kit::Def<"_Abandon", AbandonMethod>::Method(),
    kit::Def<"_DbgDisableTimeChecks", DbgDisableTimeChecksMethod>::Method(),
    kit::Def<"Log", LogMethod, "text", "args">::Method(),
    kit::Def<"IncreaseLogIndent", IncreaseLogIndentMethod>::Method(),
    kit::Def<"DecreaseLogIndent", DecreaseLogIndentMethod>::Method(),
    kit::Def<"AddResolutionStep", AddResolutionStepMethod, "fully_scoped", "resolved", "sub_steps">::Method(),
    kit::Def<"BeginSubStep", BeginSubStepMethod, "fully_scoped_part">::Method(),
    kit::Def<"EndSubStep", EndSubStepMethod, "resolved">::Method(),
    kit::Def<"GetResolutionStepList", GetResolutionStepListMethod>::Method(),
    kit::Def<"GetLastResolutionStep", GetLastResolutionStepMethod>::Method(),
    kit::Def<"GetCurrentPartStepList", GetCurrentPartStepListMethod>::Method(),
    kit::kEnd,
};

}  // namespace reasonframe
