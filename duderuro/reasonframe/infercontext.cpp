// CInferContext: its fields, its life cycle (_Init, SubContext, Done and the
// reuse list, SetWholeExpr), its table of operations and the class itself.
#include "internal.h"

namespace reasonframe {

// Looks sys.stdout up on each call, so a replaced stream is used. False means an exception is set.
bool PrintLine(PyObject* text) {
  PyObject* out = PySys_GetObject("stdout");  // borrowed
  if (!out || out == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
    return false;
  }
  return PyFile_WriteObject(text, out, Py_PRINT_RAW) == 0 && PyFile_WriteString("\n", out) == 0;
}

namespace {

using kit::Ref;

PyObject* gSingletonModule = nullptr;  // the environment's `singleton`, imported by the body

// The engine's logger, the default of a context made without one.
PyObject* DefaultLogger() {
  // Imported on first need if it is not there yet, then kept for later calls.
  if (!gSingletonModule) {
    gSingletonModule = PyImport_ImportModule("singleton");
    if (!gSingletonModule) return nullptr;
  }
  Ref singletons = Ref::steal(PyObject_CallMethodNoArgs(gSingletonModule, kit::Interned<"GetSingletons">()));
  if (!singletons) return nullptr;
  Ref mgr = Ref::steal(PyObject_GetAttr(singletons.get(), kit::Interned<"fAnalysisMgr">()));
  if (!mgr) return nullptr;
  Ref deducer = Ref::steal(PyObject_GetAttr(mgr.get(), kit::Interned<"fDeducer">()));
  if (!deducer) return nullptr;
  return PyObject_GetAttr(deducer.get(), kit::Interned<"fLog">());
}

// Whether a context with this logger logs: a logger that writes detail 1.
int LoggingEnabled(PyObject* logger) {
  if (logger == Py_None) return 0;
  auto* l = reinterpret_cast<quickpath::LoggerObject*>(logger);
  return quickpath::Imports::Call<&quickpath::LoggerVTable::IsEnabled>(l, 1);
}

// A container kept by Done, or null; the spare slot becomes None.
PyObject* TakeSpare(PyObject*& spare) {
  PyObject* o = spare;
  if (o == Py_None) return nullptr;
  spare = Py_None;  // immortal
  return o;
}

// Moves a field's container to the spare slot, emptied, when no one else
// holds it; otherwise drops it. The field becomes None.
void KeepOrDrop(PyObject*& field, PyObject*& spare) {
  // The field's reference moves to `o` and the field is None before anything is emptied, so code
  // run by a finaliser no longer finds the container there.
  Ref o = Ref::steal(field);
  field = Py_NewRef(Py_None);
  // A count of 1 means only `o` holds it. A container someone else still holds must not be emptied
  // under them, and a filled slot has no room for a second.
  if (spare != Py_None || Py_REFCNT(o.get()) != 1) return;
  // Exact types only: a subclass instance falls through to the last branch and is dropped, not
  // recycled.
  if (Py_IS_TYPE(o.get(), &PySet_Type)) {
    if (PySet_GET_SIZE(o.get()) > 0 && PySet_Clear(o.get()) < 0) return;
  } else if (Py_IS_TYPE(o.get(), &PyList_Type)) {
    if (PyList_GET_SIZE(o.get()) > 0 && PyList_SetSlice(o.get(), 0, PyList_GET_SIZE(o.get()), nullptr) < 0) return;
  } else {
    return;
  }
  // Both conditions are tested again because emptying can run finalisers, which might have filled
  // the slot or taken a reference to the container.
  if (spare == Py_None && Py_REFCNT(o.get()) == 1) Py_SETREF(spare, o.release());
}

// A new empty set or list: the spare one when there is one.
PyObject* EmptySet(PyObject*& spare) {
  PyObject* o = TakeSpare(spare);
  return o ? o : PySet_New(nullptr);
}
PyObject* EmptyList(PyObject*& spare) {
  PyObject* o = TakeSpare(spare);
  return o ? o : PyList_New(0);
}

}  // namespace

namespace ops {

// Everything that can fail is made first, so a failure changes nothing.
int Init(Ctx* self, double end_time, PyObject* terms, PyObject* parent_ctx, PyObject* logger, int ignore_cache,
         int dont_scan, int max_terms, int isolated, PyObject* whole_expr) {
  const double start = NowTime();
  if (start == -1.0 && PyErr_Occurred()) return -1;
  // A negative end_time asks for the full budget: a start of 100 and a maximum of 10 give 110.
  // SubContext passes its own end_time instead, so nested inferences share one deadline.
  if (end_time < 0.0) end_time = start + gMaxInferenceTime;
  // None asks for the default logger, which may itself turn out to be None; the class check below
  // lets that through and logging is then off.
  Ref log = logger == Py_None ? Ref::steal(DefaultLogger()) : Ref::borrow(logger);
  if (!log) return -1;
  if (log.get() != Py_None && !kit::ExpectType(log.get(), srctools::gLoggerClass.type, true, kit::Match::Subclass))
    return -1;
  // Asked once and stored in fLoggingEnabled, so a later change of the logger's level does not
  // reach this context.
  const int enabled = LoggingEnabled(log.get());
  if (enabled < 0) return -1;
  Ref terms_set = Ref::steal(EmptySet(self->fSpareTerms));
  // The terms are copied into the context's own set, so what a child adds later does not show in
  // its parent's. A whole expression given here counts as looked for at once, without a call of
  // SetWholeExpr.
  if (!terms_set || _PySet_Update(terms_set.get(), terms) < 0 ||
      (whole_expr != Py_None && PySet_Add(terms_set.get(), whole_expr) < 0))
    return -1;
  Ref scopes_seen = Ref::steal(EmptySet(self->fSpareScopesSeen));
  Ref scope_stack = Ref::steal(EmptyList(self->fSpareScopeStack));
  Ref steps = Ref::steal(EmptyList(self->fSpareSteps));
  if (!scopes_seen || !scope_stack || !steps) return -1;
  static PyObject* const empty = PyUnicode_FromStringAndSize(nullptr, 0);
  if (!empty) return -1;

  // An isolated context starts at 1 with no reason on record; an EndIsolating call brings it back
  // to 0.
  self->fIsolatedCount = isolated ? 1 : 0;
  kit::Assign(self->fIsolatedFromReasons, Py_NewRef(Py_None));
  self->fStartTime = start;
  self->end_time = end_time;
  // From here on nothing is created that could fail: release() hands each finished value over to
  // its field.
  kit::Assign(self->fScopesSeen, scopes_seen.release());
  kit::Assign(self->fTermsLookedFor, terms_set.release());
  self->fMaxTermsToLookFor = max_terms;
  self->abandoned = false;
  kit::Assign(self->fParentCtx, Py_NewRef(parent_ctx));
  kit::Assign(self->fScopeStack, scope_stack.release());
  kit::Assign(self->fWholeExpr, Py_NewRef(whole_expr));
  self->fIncomplete = false;
  kit::Assign(self->fReasonIncomplete, Py_NewRef(Py_None));
  self->fIgnoreCache = ignore_cache != 0;
  self->fDontScan = dont_scan != 0;
  // No set is made up front; AddToNeedsScan creates one on first use.
  kit::Assign(self->fNeedsScan, Py_NewRef(Py_None));
  kit::Assign(self->fLog, log.release());
  self->fLoggingEnabled = enabled != 0;
  kit::Assign(self->fLoggingPrefix, Py_NewRef(empty));
  kit::Assign(self->fCurrentSubTerm, Py_NewRef(Py_None));
  kit::Assign(self->fCurrentSubTermStepList, Py_NewRef(Py_None));
  kit::Assign(self->fResolutionStepList, steps.release());
  // Set last, so Done accepts a context only after a complete Init.
  self->fActive = true;
  return 0;
}

// Finishes a context and puts it on the list from which SubContext takes its next one. Its
// references are dropped, while its four containers are kept for reuse where possible.
int Done(Ctx* self) {
  // A second Done would append the context to the list twice, and two later sub-contexts could
  // then be the same object.
  if (!self->fActive) {
    PyErr_SetString(PyExc_RuntimeError,
                    "Done() of a context that is not active (finished already, or never initialised)");
    return -1;
  }
  // Cleared before any reference is dropped, so a nested Done from code run by a finaliser is
  // refused.
  self->fActive = false;
  self->fIncomplete = false;
  self->end_time = 0.0;
  self->fMaxTermsToLookFor = 0;
  self->abandoned = false;
  self->fIgnoreCache = false;
  self->fDontScan = false;
  self->fLoggingEnabled = false;
  self->fStartTime = 0.0;
  self->fIsolatedCount = 0;
  // Dropping a field may run arbitrary code; the context is finished first.
  for (PyObject** f :
       {&self->fParentCtx, &self->fWholeExpr, &self->fReasonIncomplete, &self->fNeedsScan, &self->fLog,
        &self->fLoggingPrefix, &self->fCurrentSubTerm, &self->fCurrentSubTermStepList, &self->fIsolatedFromReasons}) {
    kit::Assign(*f, Py_NewRef(Py_None));
  }
  // These four go through KeepOrDrop rather than plain assignment, so the next Init can take them
  // from the spare slots instead of allocating.
  KeepOrDrop(self->fScopesSeen, self->fSpareScopesSeen);
  KeepOrDrop(self->fTermsLookedFor, self->fSpareTerms);
  KeepOrDrop(self->fScopeStack, self->fSpareScopeStack);
  KeepOrDrop(self->fResolutionStepList, self->fSpareSteps);
  if (!PyList_Check(gUnusedContexts)) {
    PyErr_SetString(PyExc_RuntimeError, "the list of unused contexts is missing");
    return -1;
  }
  // The list takes its own reference, which keeps the context alive until it is reused. It comes
  // after the clean-up, so no half-finished context can be taken from the list.
  return PyList_Append(gUnusedContexts, AsObj(self));
}

// Returns an owned child whose parent is `self`, or null with an exception. The child takes over
// the deadline, logger, cache and scan flags and term budget; its whole expression is None until
// SetWholeExpr.
Ctx* SubContext(Ctx* self, int isolated) {
  static PyObject* const no_terms = PyTuple_New(0);
  if (!no_terms) return nullptr;
  bool reused = false;
  // `reused` tells whether the object came from the list or is new, which decides what happens to
  // it if Init fails.
  Ref child = Ref::steal(Imports::TakeUnused(gUnusedContexts, gInferContextType, reused));
  if (!child) return nullptr;
  Ctx* c = AsCtx(child.get());
  // An isolated child starts with no terms, so its term count begins afresh. With 3 terms in the
  // parent, a plain child starts at 3 and reaches 4 with its own expression; an isolated one
  // starts at 0 and reaches 1.
  if (Init(c, self->end_time, isolated ? no_terms : self->fTermsLookedFor, AsObj(self), self->fLog, self->fIgnoreCache,
           self->fDontScan, self->fMaxTermsToLookFor, isolated, Py_None) < 0) {
    // Init fails before it touches the fields Done had reset, so the object can go back as it
    // came. A new one is simply released.
    if (reused) Imports::GiveBack(gUnusedContexts, child.get());  // still finished
    return nullptr;
  }
  if (self->fLoggingEnabled) {
    // Init left the prefix empty. Copying the parent's and indenting once puts the child's lines
    // one level deeper.
    kit::Assign(c->fLoggingPrefix, Py_NewRef(self->fLoggingPrefix));
    if (IncreaseLogIndent(c) < 0) return nullptr;
  }
  return AsCtx(child.release());
}

// Gives a context its expression, normally once after SubContext. The walks that look for a
// recursion or for the top expression compare against this field, so until it is set they see
// None.
int SetWholeExpr(Ctx* self, PyObject* whole_expr, int add_to_terms_looked_for) {
  if (whole_expr != Py_None &&
      !kit::ExpectType(whole_expr, gNamefacts.fullyScopedName.type, true, kit::Match::Subclass))
    return -1;
  // Only with assertions on are None and a second expression refused; the class check above lets
  // None through.
  if (kit::gAssertions && !kit::Check(whole_expr != Py_None && self->fWholeExpr == Py_None)) return -1;
  if (add_to_terms_looked_for) {
    if (!kit::ExpectType(self->fTermsLookedFor, &PySet_Type, false)) return -1;
    // Added before the field is assigned, so a failed hash leaves the expression as it was. The
    // set's size is what ChainDepth in the context cache measures.
    if (PySet_Add(self->fTermsLookedFor, whole_expr) < 0) return -1;
  }
  kit::Assign(self->fWholeExpr, Py_NewRef(whole_expr));
  return 0;
}

}  // namespace ops

namespace {

// --- Fields --------------------------------------------------------------------------
// Every field is a Python attribute. Object fields hold the class they are
// declared with or None (kit::ExpectType's TypeError); deleting one sets None.

template <auto Member>
PyObject* GetObject(PyObject* o, void*) {
  // Needs a non-null field; an unset one holds None and so reads as None.
  return Py_NewRef(AsCtx(o)->*Member);
}

template <auto Member, auto Type, kit::Match M = kit::Match::Exact>
int SetObject(PyObject* o, PyObject* v, void*) {
  // Deletion arrives as a null value and is stored as None, which keeps the fields non-null.
  if (!v) v = Py_None;
  // The class is looked up at each assignment, because variables such as gTermType are bound only
  // after this table is compiled in. A null class, as for fReasonIncomplete, accepts any object.
  PyTypeObject* type = kit::FieldClass<Type>();
  if (type && !kit::ExpectType(v, type, true, M)) return -1;
  kit::Assign(AsCtx(o)->*Member, Py_NewRef(v));
  return 0;
}

template <auto Member>
PyObject* GetValue(PyObject* o, void*) {
  // The conversion follows from the member's C++ type, so changing that type in the struct changes
  // the Python side with it.
  return kit::Convert<std::remove_cvref_t<decltype(AsCtx(o)->*Member)>>::ToPy(AsCtx(o)->*Member);
}

template <auto Member>
int SetValue(PyObject* o, PyObject* v, void*) {
  // A C++ number or flag has no None to fall back on, so deletion is an error here, unlike for
  // object fields.
  if (!v) {
    PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
    return -1;
  }
  std::remove_cvref_t<decltype(AsCtx(o)->*Member)> value;
  // Converted into a local first; if that fails, the field keeps its old value.
  if (!kit::Convert<decltype(value)>::FromPy(v, value)) return -1;
  AsCtx(o)->*Member = value;
  return 0;
}

// Makes one table row for a number or flag, with getter and setter instantiated for that member.
template <auto Member>
constexpr PyGetSetDef Value(const char* name) {
  return {name, &GetValue<Member>, &SetValue<Member>, nullptr, nullptr};
}

// Makes one table row for an object field. Without a Type any object is accepted; with one, the
// exact class is required unless kSub is given.
template <auto Member, auto Type = nullptr, kit::Match M = kit::Match::Exact>
constexpr PyGetSetDef Object(const char* name) {
  return {name, &GetObject<Member>, &SetObject<Member, Type, M>, nullptr, nullptr};
}

// For fields whose class may be derived from, such as terms and loggers; the built-in containers
// and contexts stay exact.
constexpr auto kSub = kit::Match::Subclass;

// What Python can read and write directly. fActive and the four spare slots have no row, so
// scripts cannot upset the reuse of contexts by setting them. Container fields can be set to None
// here, which is why the C++ walks check a set before using it. The all-null row ends the table
// and must stay last.
PyGetSetDef kGetSets[] = {
    Value<&Ctx::fIncomplete>("fIncomplete"),
    Value<&Ctx::end_time>("end_time"),
    Object<&Ctx::fScopesSeen, &PySet_Type>("fScopesSeen"),
    Object<&Ctx::fTermsLookedFor, &PySet_Type>("fTermsLookedFor"),
    Value<&Ctx::fMaxTermsToLookFor>("fMaxTermsToLookFor"),
    Value<&Ctx::abandoned>("abandoned"),
    Object<&Ctx::fParentCtx, &gInferContextType>("fParentCtx"),
    Object<&Ctx::fScopeStack, &PyList_Type>("fScopeStack"),
    Object<&Ctx::fWholeExpr, &gTermType, kSub>("fWholeExpr"),
    Object<&Ctx::fReasonIncomplete>("fReasonIncomplete"),
    Value<&Ctx::fIgnoreCache>("fIgnoreCache"),
    Value<&Ctx::fDontScan>("fDontScan"),
    Object<&Ctx::fNeedsScan, &PySet_Type>("fNeedsScan"),
    Object<&Ctx::fLog, &gLoggerType, kSub>("fLog"),
    Value<&Ctx::fLoggingEnabled>("fLoggingEnabled"),
    Object<&Ctx::fLoggingPrefix, &PyUnicode_Type>("fLoggingPrefix"),
    Object<&Ctx::fCurrentSubTerm, &gTermType, kSub>("_fCurrentSubTerm"),
    Object<&Ctx::fCurrentSubTermStepList, &PyList_Type>("_fCurrentSubTermStepList"),
    Object<&Ctx::fResolutionStepList, &PyList_Type>("_fResolutionStepList"),
    Value<&Ctx::fStartTime>("_fStartTime"),
    Value<&Ctx::fIsolatedCount>("_fIsolatedCount"),
    Object<&Ctx::fIsolatedFromReasons, &PyDict_Type>("_fIsolatedFromReasons"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The collector sees every object field; a new context holds None in each.
using F = kit::FieldFlags;
// Hidden, because kGetSets already provides the attributes with their class checks; visited,
// because contexts refer to each other through fParentCtx and can form cycles. A new object field
// needs a row below with these flags, spare slots included.
constexpr unsigned kObj = F::kHidden | F::kVisited;
using ContextFields = kit::Fields<
    Ctx,  //
    kit::Field<"fScopesSeen", &Ctx::fScopesSeen, kObj>, kit::Field<"fTermsLookedFor", &Ctx::fTermsLookedFor, kObj>,
    kit::Field<"fParentCtx", &Ctx::fParentCtx, kObj>, kit::Field<"fScopeStack", &Ctx::fScopeStack, kObj>,
    kit::Field<"fWholeExpr", &Ctx::fWholeExpr, kObj>, kit::Field<"fReasonIncomplete", &Ctx::fReasonIncomplete, kObj>,
    kit::Field<"fNeedsScan", &Ctx::fNeedsScan, kObj>, kit::Field<"fLog", &Ctx::fLog, kObj>,
    kit::Field<"fLoggingPrefix", &Ctx::fLoggingPrefix, kObj>,
    kit::Field<"_fCurrentSubTerm", &Ctx::fCurrentSubTerm, kObj>,
    kit::Field<"_fCurrentSubTermStepList", &Ctx::fCurrentSubTermStepList, kObj>,
    kit::Field<"_fResolutionStepList", &Ctx::fResolutionStepList, kObj>,
    kit::Field<"_fIsolatedFromReasons", &Ctx::fIsolatedFromReasons, kObj>,
    kit::Field<"spare scopes seen", &Ctx::fSpareScopesSeen, kObj>, kit::Field<"spare terms", &Ctx::fSpareTerms, kObj>,
    kit::Field<"spare scope stack", &Ctx::fSpareScopeStack, kObj>, kit::Field<"spare steps", &Ctx::fSpareSteps, kObj>>;
using Context = kit::Class<Ctx, ContextFields>;

// --- The table and the Python methods ---------------------------------------------------
//
// The class is final: table calls reach the implementations. An int result
// that gives nothing is None for Python; a truth value is a bool.

using VT = InferContextVTable;
// Empty until MakeInferContextClass fills it from ContextOps.
InferContextVTable gVTable{};

// Wraps an operation whose int is an answer: 1 and 0 become True and False. Without the wrapper
// the row follows StatusConversions, and the answer would be lost as None.
template <class Row>
struct Truth : Row {
  using conversions = kit::TruthConversions;
};

// Every parameter optional; the term budget's default is the value of
// kMaxTriplesToLookFor the module body sets.
struct InitOp : kit::Op<"_Init", &VT::Init, ops::Init, "end_time=...-1.0", "fTermsLookedFor=...()",
                        "parent_ctx=...None", "logger=...None", "ignore_cache=...False", "dont_scan=...False",
                        "max_terms_to_look_for=...16", "isolated=...False", "whole_expr=...None">,
                kit::FlagArgs<4, 5, 7>,
                kit::ArgClasses<kit::ArgClass<2, &gInferContextType>, kit::ArgClass<3, &gLoggerType, kSub>,
                                kit::ArgClass<8, &gTermType, kSub>> {};

// `args`, when given, is a sequence of the text's arguments.
struct LogOp : kit::Op<"Log", &VT::Log, ops::Log, "text", "args=..."> {
  // Runs before ops::Log. False means an exception is already set.
  static bool CheckArgs(PyObject* const* vals, const kit::CallSignature& sig) {
    if (!kit::BuiltinArgClass<0, &PyUnicode_Type, kSub, false>::Check(vals, sig)) return false;
    // `vals[1]` is null when the argument is left out, so that is tested first. A list or tuple
    // passes, a number such as 5 is refused; a string is a sequence as well and passes.
    if (vals[1] && !PySequence_Check(vals[1])) {
      kit::UnexpectedType(vals[1], "a sequence of arguments");
      return false;
    }
    return true;
  }
};

// Ties parameter 0 to the term class, subclasses included.
struct BeginSubStepOp : kit::Op<"BeginSubStep", &VT::BeginSubStep, ops::BeginSubStep, "fully_scoped_part">,
                        kit::ArgClasses<kit::ArgClass<0, &gTermType, kSub>> {};

// ops::SetWholeExpr checks the class again, since a direct C++ call does not come through this
// row.
struct SetWholeExprOp
    : kit::Op<"SetWholeExpr", &VT::SetWholeExpr, ops::SetWholeExpr, "whole_expr", "add_to_terms_looked_for">,
      kit::FlagArgs<1>,
      kit::ArgClasses<kit::ArgClass<0, &gTermType, kSub>> {};

using ContextOps = kit::Operations<
    kit::NoLookup<kit::StatusConversions>,
    // The life cycle.
    InitOp, kit::Op<"Done", &VT::Done, ops::Done>,
    kit::Flags<kit::Op<"SubContext", &VT::SubContext, ops::SubContext, "isolated=...False">, 0>, SetWholeExprOp,
    // Incompleteness, isolation and the scopes seen (incomplete.cpp).
    Truth<kit::Op<"IsolatedIgnoringTermLookedFor", &VT::IsolatedIgnoringTermLookedFor,
                  ops::IsolatedIgnoringTermLookedFor, "term">>,
    Truth<kit::Op<"_CInferContext__Isolated", &VT::Isolated, Isolated, "reason">>,
    kit::Op<"MarkIncompleteForRecursiveInference", &VT::MarkIncompleteForRecursiveInference,
            ops::MarkIncompleteForRecursiveInference, "term">,
    kit::Op<"MarkIncompleteForTooManyTerms", &VT::MarkIncompleteForTooManyTerms, ops::MarkIncompleteForTooManyTerms>,
    kit::Op<"MarkIncompleteForUnresolvedBaseClass", &VT::MarkIncompleteForUnresolvedBaseClass,
            ops::MarkIncompleteForUnresolvedBaseClass>,
    kit::Op<"ClearIncomplete", &VT::ClearIncomplete, ops::ClearIncomplete>,
    kit::Op<"StartIsolating", &VT::StartIsolating, ops::StartIsolating, "reason">,
    kit::Flags<
        kit::Op<"EndIsolating", &VT::EndIsolating, ops::EndIsolating, "reason", "propagate_incomplete_up=...True">, 1>,
    kit::Flags<kit::Op<"_FindTopExpr", &VT::FindTopExpr, ops::FindTopExpr, "isolated_only">, 0>,
    kit::Flags<
        kit::Op<"MarkAsIncomplete", &VT::MarkAsIncomplete, ops::MarkAsIncomplete, "reason", "stop_at_isolated=...True">,
        1>,
    kit::Op<"AddScopeSeen", &VT::AddScopeSeen, ops::AddScopeSeen, "loc", "scope_name">,
    kit::Op<"AddScopeToScopesSeen", &VT::AddScopeToScopesSeen, ops::AddScopeToScopesSeen, "scope">,
    kit::Op<"UpdateScopesSeen", &VT::UpdateScopesSeen, ops::UpdateScopesSeen, "scopes_seen">,
    kit::Op<"AddToNeedsScan", &VT::AddToNeedsScan, ops::AddToNeedsScan, "to_add_set">,
    // Time, logging and steps (steps.cpp).
    Truth<kit::Op<"OutOfTime", &VT::OutOfTime, ops::OutOfTime>>,
    kit::Op<"_PrintCtxStack", &VT::PrintCtxStack, ops::PrintCtxStack>, kit::Op<"_Abandon", &VT::Abandon, ops::Abandon>,
    kit::Op<"_DbgDisableTimeChecks", &VT::DbgDisableTimeChecks, ops::DbgDisableTimeChecks>, LogOp,
    kit::Op<"IncreaseLogIndent", &VT::IncreaseLogIndent, ops::IncreaseLogIndent>,
    kit::Op<"DecreaseLogIndent", &VT::DecreaseLogIndent, ops::DecreaseLogIndent>,
    kit::Op<"AddResolutionStep", &VT::AddResolutionStep, ops::AddResolutionStep, "fully_scoped", "resolved",
            "sub_steps=...()">,
    BeginSubStepOp, kit::Op<"EndSubStep", &VT::EndSubStep, ops::EndSubStep, "resolved">,
    kit::Op<"GetResolutionStepList", &VT::GetResolutionStepList, ops::GetResolutionStepList>,
    kit::Op<"GetLastResolutionStep", &VT::GetLastResolutionStep, ops::GetLastResolutionStep>,
    kit::Op<"GetCurrentPartStepList", &VT::GetCurrentPartStepList, ops::GetCurrentPartStepList>>;
// Adding or removing an operation above means changing this number, which makes an accidental loss
// of a row a compile error.
static_assert(ContextOps::size() == 31);

}  // namespace

// Creates the class and publishes it in gInferContextType. The reasons and the classes of terms
// and loggers are not needed yet; SetContextClassAttributes brings them in afterwards.
bool MakeInferContextClass(PyObject* module) {
  // Filled before Make, which is given the table's address.
  ContextOps::Fill(gVTable);
  if (!Context::Make(module, {.name = "duderuro.reasonframe.CInferContext",
                              .methods = ContextOps::Methods(),
                              .getsets = kGetSets,
                              .init = &kit::OpInit<InitOp, "CInferContext", kit::StatusConversions>::Init,
                              .vtable = &gVTable}))
    return false;
  gInferContextType = Context::type;
  return true;
}

// The classes the fields and arguments hold, once bound, and the class
// attributes of the reasons.
bool SetContextClassAttributes() {
  // The accessors and argument checks above hold the addresses of these two variables, so the
  // assignment takes effect in them at once. The logger and term classes must already be bound,
  // and MakeReasons and MakeInferContextClass must have succeeded.
  gLoggerType = srctools::gLoggerClass.type;
  gTermType = gNamefacts.fullyScopedName.type;
  auto* cls = reinterpret_cast<PyObject*>(gInferContextType);
  const struct {
    const char* name;
    PyObject* value;
  } attrs[] = {
      {"kOutOfTime", gReasons.outOfTime},
      {"kRecursiveInference", gReasons.recursiveInference},
      {"kCannotScan", gReasons.cannotScan},
      {"kTooManyTerms", gReasons.tooManyTerms},
      {"kMissingImportStar", gReasons.missingImportStar},
      {"kUnresolvedBaseClass", gReasons.unresolvedBaseClass},
  };
  for (const auto& a : attrs) {
    // The first failure ends the loop with its exception set; attributes set before it remain.
    if (PyObject_SetAttrString(cls, a.name, a.value) < 0) return false;
  }
  // Tells the interpreter to discard cached attribute lookups on the class, so the new constants
  // are found.
  PyType_Modified(gInferContextType);
  return true;
}

// Must run before anything marks a context or compares a reason, as both use these objects. They
// are new references, kept in gReasons and not released here.
bool MakeReasons() {
  // Filled by position: the order of the strings has to follow the order of the fields in the
  // struct, or reasons would silently change places.
  gReasons = {
      PyUnicode_InternFromString("out-of-time"),         PyUnicode_InternFromString("recursive-inference"),
      PyUnicode_InternFromString("cannot-scan"),         PyUnicode_InternFromString("too-many-terms"),
      PyUnicode_InternFromString("missing-import-star"), PyUnicode_InternFromString("unresolved-base-class"),
  };
  // One null is enough to fail, with the exception from the string that could not be made.
  return gReasons.outOfTime && gReasons.recursiveInference && gReasons.cannotScan && gReasons.tooManyTerms &&
         gReasons.missingImportStar && gReasons.unresolvedBaseClass;
}

}  // namespace reasonframe
