// The analyzer type CPGenAnalyzer (on fastgrammar's NodeConverter) and the
// line analyzer CPGenAnalyzerImpl, which owns a parser front and the walkers.
// The line analyzer's analysis: one parse per line record, the node walker
// and the type-hint walker over the tree, the same for the line's f-string
// fields and stringified hints, the tree handed back on every path, and a
// syntax error returned as a record.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {

namespace {

using Impl = AnalyzerImplObject;
using stmtspan::StmtSpanObject;

// The cast checks nothing, so each caller tests the object's type first.
StmtSpanObject* AsSpan(PyObject* o) { return reinterpret_cast<StmtSpanObject*>(o); }

// Compares a record's type with the string of `kind`. None, a non-string and a kind without a
// string all give false. Identity is tried first, and the text is compared only when the objects
// cannot settle it.
bool IsKind(PyObject* type, stmtspan::Kind kind) {
  PyObject* s = gStmtspan.String(kind);
  if (!s || type == Py_None || !PyUnicode_Check(type)) return false;
  if (type == s) return true;
  // Two interned str objects of equal text are one object.
  if (PyUnicode_CheckExact(type) && PyUnicode_CheckExact(s) && PyUnicode_CHECK_INTERNED(type) &&
      PyUnicode_CHECK_INTERNED(s))
    return false;
  // Reached when either object is a str subclass or is not interned, since equal text may then
  // live in two separate objects.
  return PyUnicode_Compare(type, s) == 0;
}

// An attribute of the module's own namespace (reflect, fastgrammar, ...).
PyObject* ModuleGlobal(const char* name) {
  // The name is looked up at each call, so a value rebound in the module's namespace is picked up.
  // The result is a new reference.
  Ref m = Ref::steal(PyImport_ImportModule(kModuleName));
  return m ? PyObject_GetAttrString(m.get(), name) : nullptr;
}

// Calls reflect.<function> with the exception `raised` being handled.
PyObject* WhileHandling(PyObject* raised, PyObject* (*call)(PyObject* reflect, void* arg), void* arg) {
  Ref reflect = Ref::steal(ModuleGlobal("reflect"));
  if (!reflect) return nullptr;
  // The handled exception, which sys.exc_info() shows, is separate from the pending error. It can
  // therefore be swapped for the call and put back afterwards without losing an error that the
  // call raised. PyErr_SetHandledException takes no reference over, so `outer`, which may be null,
  // is still released here.
  PyObject* outer = PyErr_GetHandledException();
  PyErr_SetHandledException(raised);
  PyObject* r = call(reflect.get(), arg);
  PyErr_SetHandledException(outer);
  Py_XDECREF(outer);
  return r;
}

// The field is a plain object pointer, so its type is checked at each use. The result is borrowed:
// a caller that runs more code while using it needs its own reference.
ParserImplObject* ParserOf(Impl* self) {
  if (!kit::ConvertType(self->_fLogicalParser, gParserImplType, false)) return nullptr;
  return reinterpret_cast<ParserImplObject*>(self->_fLogicalParser);
}

// The ValueError that replaces a walker's failure, raised with its traceback.
void RaiseWrapped(PyObject* logical, PyObject* raised) {
  // Each step runs only if the one before it succeeded. When one fails, its own exception stays
  // pending in place of the ValueError, so the caller still ends with an error set.
  Ref repr = Ref::steal(PyObject_Repr(raised));
  Ref toks = repr ? Ref::steal(PyObject_GetAttrString(logical, "fToks")) : Ref();
  Ref strs = toks ? Ref::steal(PySequence_List(toks.get())) : Ref();
  if (!strs) return;
  // `strs` is a fresh list, so replacing its items leaves fToks as it was. PyList_SetItem takes
  // over the reference to `text`.
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(strs.get()); ++k) {
    PyObject* item = PyList_GET_ITEM(strs.get(), k);
    if (PyUnicode_Check(item)) continue;
    PyObject* text = PyObject_Str(item);
    if (!text) return;
    PyList_SetItem(strs.get(), k, text);
  }
  // For a KeyError('a') on the tokens x, = and 1, the message reads "Could not analyze logical --
  // inner exception is KeyError('a')", then on a second line "logical tokens: x = 1".
  Ref joined = Ref::steal(PyUnicode_Join(Ref::steal(PyUnicode_FromString(" ")).get(), strs.get()));
  Ref message =
      joined
          ? Ref::steal(PyUnicode_FromFormat("Could not analyze logical -- inner exception is %U\n  logical tokens: %U",
                                            repr.get(), joined.get()))
          : Ref();
  Ref error = message ? Ref::steal(PyObject_CallOneArg(PyExc_ValueError, message.get())) : Ref();
  if (!error) return;
  Ref tb = Ref::steal(PyException_GetTraceback(raised));
  // A lambda passed as a plain function pointer can capture nothing, so its values travel through
  // this struct. The pointers in it are borrowed, and `error` and `tb` keep the objects alive
  // until the call is over.
  struct Args {
    PyObject* error;
    PyObject* tb;
  } args{error.get(), tb ? tb.get() : Py_None};
  Ref r = Ref::steal(WhileHandling(
      raised,
      [](PyObject* reflect, void* p) {
        auto* a = static_cast<Args*>(p);
        return PyObject_CallMethod(reflect, "RaiseWithTraceback", "OO", a->error, a->tb);
      },
      &args));
  if (r && !PyErr_Occurred()) PyErr_SetObject(PyExc_ValueError, error.get());  // a reflect that did not raise
}

PyObject* CallMethod0(PyObject* o, const char* name) { return PyObject_CallMethod(o, name, nullptr); }

}  // namespace

// --- AnalyzeSingleLogical ------------------------------------------------------------------

PyObject* AnalyzerAnalyzeSingleLogical(AnalyzerObject* base, PyObject* logical, int in_async_def,
                                       const FirstInDefOption* opt) {
  auto* self = reinterpret_cast<Impl*>(base);
  if (logical == Py_None) {
    kit::NoneHasNo("fParsed");
    return nullptr;
  }
  if (!kit::ArgType(logical, gStmtspan.stmtSpan.type, "logical", true, kit::Match::Subclass)) return nullptr;
  StmtSpanObject* span = AsSpan(logical);
  // The analysis can run Python code, so the record is held for the whole call.
  Ref hold = Ref::borrow(logical);
  if (span->fParsed) return kit::NewNone();
  // The mark is set before the work starts, so a line is tried once. After a syntax error too, a
  // second call returns None straight away unless fParsed has been reset.
  if (stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::SetParsed>(span, 1) < 0) return nullptr;
  const int first_in_def = kit::OptionalOr<0>(opt, 0);
  // Leftovers of an earlier pass are cleared before new results are added. If the clearing itself
  // fails, its exception goes through the same sorting below as a failed inspection.
  if (stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::ClearDerivedInfo>(span) == 0) {
    // The leading 2 says how many options follow: in_embedded as 0, because this is the outer
    // line, and then first_in_def.
    const InspectOptions inspect{2, {0, first_in_def}};
    Ref done = Ref::steal(self->vtab->InspectSingleLogical(self, logical, in_async_def, &inspect));
    if (done) return kit::NewNone();
  }
  // The exception is taken out of the error indicator so that the cleanup can run with none
  // pending. The cleanup drops whatever the walkers had recorded before the failure. If it fails
  // as well, its exception replaces the first one.
  PyObject* raised = PyErr_GetRaisedException();
  if (stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::ClearDerivedInfo>(span) < 0) {
    Py_DECREF(raised);
    return nullptr;
  }
  Ref error = Ref::steal(raised);
  Ref parse_error = Ref::steal(ParseErrorClass());
  if (!parse_error) return nullptr;
  // A parse error is turned into a syntax error record with a fixed text, and its place in the
  // line comes from the error's `context`.
  if (PyErr_GivenExceptionMatches(error.get(), parse_error.get())) {
    Ref context = Ref::steal(PyObject_GetAttrString(error.get(), "context"));
    Ref msg = context ? Ref::steal(PyUnicode_FromString("invalid syntax")) : Ref();
    return msg ? NewSyntaxError(msg.get(), logical, context.get(), Py_None) : nullptr;
  }
  // The exception object itself is the result and no error is pending, so a caller must look at
  // the returned value to notice it.
  if (PyErr_GivenExceptionMatches(error.get(), PyExc_SyntaxError)) return error.release();
  // The overflow is noted on standard output and the caller sees None, as for a success, with the
  // derived info already cleared.
  if (PyErr_GivenExceptionMatches(error.get(), PyExc_RecursionError)) {
    PySys_WriteStdout("RecursionError raised in AnalyzeSingleLogical()\n");
    return kit::NewNone();
  }
  // What is left, such as the ValueError made by RaiseWrapped, is reported while it counts as the
  // handled exception and is then dropped. Only a failure of the reporting reaches the caller.
  Ref reported = Ref::steal(WhileHandling(
      error.get(),
      [](PyObject* reflect, void*) {
        Ref method = Ref::steal(PyObject_GetAttrString(reflect, "ReportCurrentException"));
        Ref kwargs = method ? Ref::steal(Py_BuildValue("{s:O}", "suppress_gui", Py_True)) : Ref();
        Ref empty = kwargs ? Ref::steal(PyTuple_New(0)) : Ref();
        return empty ? PyObject_Call(method.get(), empty.get(), kwargs.get()) : nullptr;
      },
      nullptr));
  if (!reported) return nullptr;
  return kit::NewNone();
}

// --- _InspectSingleLogical ------------------------------------------------------------------

PyObject* AnalyzerInspectSingleLogical(Impl* self, PyObject* logical, int in_async_def, const InspectOptions* opt) {
  // Returns True, or null with an exception set. Once there is a tree, a failure is kept in `ok`
  // and does not return at once, so that control still reaches the hand-back at the end.
  if (!kit::ConvertType(logical, gStmtspan.stmtSpan.type, false)) return nullptr;
  const int in_embedded = kit::OptionalOr<0>(opt, 0);
  const int first_in_def = kit::OptionalOr<1>(opt, 0);
  StmtSpanObject* span = AsSpan(logical);
  Ref hold = Ref::borrow(logical);
  ParserImplObject* parser = ParserOf(self);
  if (!parser) return nullptr;
  // The tree must go back to the parser that made it, so this parser is held even if the walkers'
  // code replaces the one in the field.
  Ref parser_hold = Ref::borrow(AsObject(parser));
  // A comment line is not parsed. The walkers still run for it, with None in place of a tree.
  const bool comment = IsKind(span->fType, stmtspan::KindNamed("kComment"));
  Ref node = comment ? Ref::borrow(Py_None) : Ref::steal(parser->vtab->ParseToNode(parser, logical, in_async_def));
  if (!node) return nullptr;
  // No tree for a line that is not a comment counts as success: there is nothing to walk and
  // nothing to hand back.
  if (node.get() == Py_None && !comment) return Py_NewRef(Py_True);
  // The walkers are checked only now, with the tree already in hand, so a wrong type sets `ok` to
  // false and does not return.
  bool ok = kit::ConvertType(self->_fNodeWalker, gNodeWalkerType, false) &&
            kit::ConvertType(self->_fTypeHintWalker, gTypeHintWalkerType, false);
  if (ok) {
    // The walker is held by a reference of its own, so the object stays alive during its call even
    // if the field is reassigned.
    Ref walker = Ref::borrow(self->_fNodeWalker);
    auto* w = reinterpret_cast<NodeWalkerObject*>(walker.get());
    Ref walked = Ref::steal(w->vtab->Walk(w, node.get(), logical));
    ok = static_cast<bool>(walked);
  }
  if (ok) {
    Ref walker = Ref::borrow(self->_fTypeHintWalker);
    auto* w = reinterpret_cast<DispatchWalkerObject*>(walker.get());
    Ref walked = Ref::steal(w->vtab->Walk(w, node.get(), logical, first_in_def));
    ok = static_cast<bool>(walked);
  }
  // Only an outer line looks for embedded records. Those are inspected with in_embedded set, so
  // the descent stops after one level.
  if (ok && !in_embedded) {
    Ref done =
        Ref::steal(self->vtab->InspectEmbeddedExpressions(self, logical, node.get(), in_async_def, first_in_def));
    ok = static_cast<bool>(done);
  }
  // SyntaxError passes unchanged because AnalyzeSingleLogical returns it as a result.
  // KeyboardInterrupt and SystemExit are not subclasses of Exception, so they pass too. Everything
  // else is wrapped: a RecursionError from a walker, for instance, goes on as a ValueError. A
  // parse error of this line never gets here, as it left at the null test on `node`.
  if (!ok && !PyErr_ExceptionMatches(PyExc_SyntaxError) && PyErr_ExceptionMatches(PyExc_Exception)) {
    PyObject* raised = PyErr_GetRaisedException();
    RaiseWrapped(logical, raised);
    Py_DECREF(raised);
  }
  if (node.get() != Py_None) {
    // DiscardNode must not run with an exception pending, so the current one is set aside and then
    // put back. After a success `in_flight` is null, and restoring it just leaves the indicator
    // clear.
    PyObject* in_flight = PyErr_GetRaisedException();
    Ref discarded = Ref::steal(parser->vtab->DiscardNode(parser, node.get()));
    if (!discarded) {
      Py_XDECREF(in_flight);  // the hand-back's error replaces it
      return nullptr;
    }
    PyErr_SetRaisedException(in_flight);
  }
  return ok ? Py_NewRef(Py_True) : nullptr;
}

// --- _InspectEmbeddedExpressions -------------------------------------------------------------

namespace {

// logical.GetExpLogicals(): of a record of the exact line class, with a
// companion of its exact class holding a tuple, read from the companion as
// the record's own method reads it; called by name on anything else.
Ref ExpLogicals(PyObject* logical) {
  // The shortcut is for the exact class only, since a subclass may have its own GetExpLogicals.
  // Every combination not matched here falls through to the call by name.
  if (Py_IS_TYPE(logical, gStmtspan.stmtSpan.type)) {
    PyObject* info = AsSpan(logical)->_fEmbeddedExpInfo;
    if (info == Py_None) return Ref::steal(PyTuple_New(0));
    if (Py_IS_TYPE(info, gStmtspan.embeddedExpInfo.type)) {
      PyObject* lines = reinterpret_cast<stmtspan::EmbeddedExpInfoObject*>(info)->fExpLogicals;
      // The borrowed tuple gets its own reference, so it outlives a change of the companion's
      // field while the caller loops over it.
      if (PyTuple_CheckExact(lines)) return Ref::borrow(lines);
    }
  }
  return kit::CallMethod<"GetExpLogicals">(logical);
}

}  // namespace

// Inspects the embedded records in order and copies the type equivalents found in each to the
// outer line. The first failure ends the loop.
PyObject* AnalyzerInspectEmbeddedExpressions(Impl* self, PyObject* logical, PyObject*, int in_async_def,
                                             int first_in_def) {
  Ref lines = ExpLogicals(logical);
  if (!lines) return nullptr;
  if (lines.get() == Py_None) {
    kit::NotIterable(Py_None);
    return nullptr;
  }
  if (!kit::ExpectType(lines.get(), &PyTuple_Type, false)) return nullptr;
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(lines.get()); ++k) {
    PyObject* sub = PyTuple_GET_ITEM(lines.get(), k);
    if (!kit::ConvertType(sub, gStmtspan.stmtSpan.type, false)) return nullptr;
    StmtSpanObject* span = AsSpan(sub);
    // Records of this kind are passed over: they are not inspected and add no type equivalents.
    if (IsKind(span->fType, stmtspan::KindNamed("kCommentedTypeHint"))) continue;
    // The 1 marks the record as embedded, which keeps InspectSingleLogical from calling back into
    // this function for it.
    const InspectOptions inspect{2, {1, first_in_def}};
    Ref done = Ref::steal(self->vtab->InspectSingleLogical(self, sub, in_async_def, &inspect));
    if (!done) {
      // Only a parse error is translated below. Other exceptions go on to the caller as they are.
      if (!ParseErrorPending()) return nullptr;
      Ref error = Ref::steal(PyErr_GetRaisedException());
      // The walkers have already run over the outer line by now, so what they recorded on it is
      // dropped before its error is raised.
      Ref cleared = Ref::steal(CallMethod0(logical, "ClearDerivedInfo"));
      if (!cleared) return nullptr;
      const bool hint = IsKind(span->fType, stmtspan::KindNamed("kStringifiedTypeHint"));
      Ref message =
          Ref::steal(PyUnicode_FromString(hint ? "invalid syntax in stringified type hint" : "invalid syntax"));
      Ref context = message ? Ref::steal(PyObject_GetAttrString(error.get(), "context")) : Ref();
      Ref record = context ? Ref::steal(NewSyntaxError(message.get(), sub, context.get(), Py_None)) : Ref();
      if (!record) return nullptr;
      Ref lineno = Ref::steal(PyObject_GetAttrString(record.get(), "lineno"));
      Ref outer_first = lineno ? Ref::steal(PyObject_GetAttrString(logical, "fFirstLine")) : Ref();
      Ref sub_first = outer_first ? Ref::steal(PyLong_FromLong(span->fFirstLine)) : Ref();
      Ref shift = sub_first ? Ref::steal(PyNumber_Subtract(sub_first.get(), outer_first.get())) : Ref();
      Ref line = shift ? Ref::steal(PyNumber_Add(lineno.get(), shift.get())) : Ref();
      Ref column = line ? Ref::steal(PyObject_GetAttrString(record.get(), "offset")) : Ref();
      Ref text = column ? Ref::steal(PyObject_GetAttrString(record.get(), "text")) : Ref();
      // SyntaxError takes its position as a tuple of file name, line, column and text, in that
      // order.
      Ref details =
          text ? Ref::steal(Py_BuildValue("(sOOO)", "<string>", line.get(), column.get(), text.get())) : Ref();
      Ref raised =
          details ? Ref::steal(PyObject_CallFunctionObjArgs(PyExc_SyntaxError, message.get(), details.get(), nullptr))
                  : Ref();
      // Raised as a SyntaxError, it passes InspectSingleLogical without being wrapped, and
      // AnalyzeSingleLogical returns it as its result. If a step above failed, that step's
      // exception is the one left pending.
      if (raised) PyErr_SetObject(PyExc_SyntaxError, raised.get());
      return nullptr;
    }
    if (span->fTypeEquivs == Py_None) continue;
    // Held because the AppendTypeEquiv calls below can run Python code that replaces the field
    // during the loop.
    Ref equivs = Ref::borrow(span->fTypeEquivs);
    Ref it = Ref::steal(PyObject_GetIter(equivs.get()));
    if (!it) return nullptr;
    // PyIter_Next gives null both at the end and on an error. The PyErr_Occurred test after the
    // loop tells the two apart.
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
      // Each item may be any iterable of exactly two values, as in a Python unpacking. The pair
      // ("a", "b") becomes logical.AppendTypeEquiv("a", "b").
      Ref seq = Ref::steal(PySequence_Fast(item.get(), "cannot unpack non-iterable object"));
      if (!seq) return nullptr;
      const Py_ssize_t got = PySequence_Fast_GET_SIZE(seq.get());
      if (got != 2) {
        kit::UnpackCountError(got, 2);
        return nullptr;
      }
      Ref appended =
          Ref::steal(PyObject_CallMethod(logical, "AppendTypeEquiv", "OO", PySequence_Fast_GET_ITEM(seq.get(), 0),
                                         PySequence_Fast_GET_ITEM(seq.get(), 1)));
      if (!appended) return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
  }
  return kit::NewNone();
}

namespace {

// --- CPGenAnalyzer ---------------------------------------------------------------------------

using AnalyzerFields = kit::Fields<AnalyzerObject, kit::Field<"fPy3", &AnalyzerObject::fPy3, kit::kHidden>>;
using AnalyzerClass = kit::Class<AnalyzerObject, AnalyzerFields>;

// Starts out empty and is filled by MakeAnalyzerClass, so it must not be called through before
// that has run.
AnalyzerVTable gAnalyzerVTable{};

int AnalyzerInit(AnalyzerObject* self, bool py3) {
  self->fPy3 = py3 ? 1 : 0;
  return 0;
}

// The stored 0 or 1 is shown to Python as a bool. The entry has no setter, so the attribute is
// read-only there.
PyObject* GetPy3(PyObject* self, void*) { return PyBool_FromLong(reinterpret_cast<AnalyzerObject*>(self)->fPy3); }

PyGetSetDef kAnalyzerGetSets[] = {
    {"fPy3", &GetPy3, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Abstract: a Python subclass provides it.
PyObject* AnalyzeSingleLogicalAbstract(AnalyzerObject*, PyObject*, int, const FirstInDefOption*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

// Calls through the table reach a Python subclass's AnalyzeSingleLogical,
// found on its class, with every argument (first_in_def False when not given).
template <PyTypeObject* const* Exact>
struct AnalyzerPolicy : kit::ByClass<Exact> {
  static constexpr bool kFillDefaults = true;
};

// The Python method, declared below, runs the object's own implementation
// and takes its flags by their truth value; an override receives them as
// bools.
using AnalyzeSingleLogicalOp =
    kit::NoMethod<kit::Flags<kit::Op<"AnalyzeSingleLogical", &AnalyzerVTable::AnalyzeSingleLogical,
                                     AnalyzeSingleLogicalAbstract, "logical", "in_async_def", "first_in_def=False">,
                             1, 2>>;
using AnalyzerOps = kit::Operations<AnalyzerPolicy<&gAnalyzerType>, AnalyzeSingleLogicalOp>;

PyObject* AnalyzeSingleLogicalMethod(AnalyzerObject* self, PyObject* logical, bool in_async_def,
                                     kit::Opt<bool> first_in_def) {
  // The 1 counts the options that follow. Going through `impl` reaches the C++ implementation
  // directly, so a Python override that calls this base method is not called again by it.
  const FirstInDefOption opt{1, {first_in_def.or_(false) ? 1 : 0}};
  return self->vtab->AnalyzeSingleLogical.impl(self, logical, in_async_def ? 1 : 0, &opt);
}

PyMethodDef kAnalyzerMethods[] = {
    kit::Def<"AnalyzeSingleLogical", AnalyzeSingleLogicalMethod, "logical", "in_async_def", "first_in_def">::Method(),
    kit::kEnd,
};

// --- CPGenAnalyzerImpl -----------------------------------------------------------------------

using ImplSelf = AnalyzerImplObject;
using AnalyzerImplFields =
    kit::Fields<ImplSelf, kit::Field<"_fLogicalParser", &ImplSelf::_fLogicalParser, kit::kHidden | kit::kVisited>,
                kit::Field<"_fNodeWalker", &ImplSelf::_fNodeWalker, kit::kReadOnly | kit::kVisited>,
                kit::Field<"_fTypeHintWalker", &ImplSelf::_fTypeHintWalker, kit::kReadOnly | kit::kVisited>>;
using AnalyzerImplClass = kit::Class<ImplSelf, AnalyzerImplFields>;

AnalyzerImplVTable gAnalyzerImplVTable{};

// The arguments are borrowed for the call. The count is passed without the offset flag, so the
// callee may not write to the slot before the array, which makes dropping the const acceptable.
PyObject* CallClass(PyTypeObject* type, std::initializer_list<PyObject*> args) {
  return PyObject_Vectorcall(AsObject(type), const_cast<PyObject**>(args.begin()), args.size(), nullptr);
}

// The order matters, because the hint walker is given the node walker. If a step fails, -1 is
// returned and the fields set before it keep their new values.
int AnalyzerImplInit(ImplSelf* self, PyObject* version_triple, kit::Opt<PyObject*> grammar_file,
                     kit::Opt<PyObject*> keyword_seq, kit::Opt<PyObject*> py3_grammar,
                     kit::Opt<PyObject*> hint_grammar_file) {
  Ref parser = Ref::steal(CallClass(gParserImplType, {version_triple, grammar_file.or_(gDefaultGrammar),
                                                      keyword_seq.or_(Py_None), py3_grammar.or_(Py_True)}));
  if (!parser) return -1;
  kit::Assign(self->_fLogicalParser, parser.release());
  Ref walker = Ref::steal(CallClass(gNodeWalkerType, {version_triple}));
  if (!walker) return -1;
  // A new reference goes into the field because `walker` is still needed as an argument below. The
  // other two objects are simply released into theirs.
  kit::Assign(self->_fNodeWalker, walker.newref());
  Ref hint_walker = Ref::steal(
      CallClass(gTypeHintWalkerType, {version_triple, hint_grammar_file.or_(gDefaultGrammar), walker.get()}));
  if (!hint_walker) return -1;
  kit::Assign(self->_fTypeHintWalker, hint_walker.release());
  return 0;
}

// The node goes to the caller and is not handed back here, unlike in InspectSingleLogical, which
// discards the tree itself.
PyObject* ParseToNodeMethod(ImplSelf* self, PyObject* logical, bool in_async_def) {
  if (!kit::ConvertType(logical, gStmtspan.stmtSpan.type)) return nullptr;
  ParserImplObject* parser = ParserOf(self);
  return parser ? parser->vtab->ParseToNode(parser, logical, in_async_def ? 1 : 0) : nullptr;
}

// Takes a plain list of tokens where ParseToNode takes a line record, so the type check differs.
PyObject* ParseTokenListToNodeMethod(ImplSelf* self, PyObject* logical, bool in_async_def) {
  if (!kit::ExpectType(logical, &PyList_Type)) return nullptr;
  ParserImplObject* parser = ParserOf(self);
  return parser ? parser->vtab->ParseTokenListToNode(parser, logical, in_async_def ? 1 : 0) : nullptr;
}

PyObject* GetTypeParameterNodesMethod(ImplSelf* self, PyObject* toks) {
  if (!kit::ExpectType(toks, &PyTuple_Type)) return nullptr;
  ParserImplObject* parser = ParserOf(self);
  return parser ? parser->vtab->GetTypeParameterNodes(parser, toks) : nullptr;
}

// Plain slots: table calls reach the implementations.
using ImplVT = AnalyzerImplVTable;
struct InspectSingleLogicalOp
    : kit::Op<"_InspectSingleLogical", &ImplVT::InspectSingleLogical, AnalyzerInspectSingleLogical, "logical",
              "in_async_def", "in_embedded_expression=...False", "first_in_def=...False">,
      kit::FlagArgs<1, 2, 3> {
  static constexpr bool kNoLookup = true;
};
struct InspectEmbeddedExpressionsOp
    : kit::Op<"_InspectEmbeddedExpressions", &ImplVT::InspectEmbeddedExpressions, AnalyzerInspectEmbeddedExpressions,
              "logical", "node", "in_async_def", "first_in_def">,
      kit::FlagArgs<2, 3> {
  static constexpr bool kNoLookup = true;
};

using AnalyzerImplOps = kit::Operations<AnalyzerPolicy<&gAnalyzerImplType>,
                                        kit::Override<AnalyzeSingleLogicalOp, AnalyzerAnalyzeSingleLogical>,
                                        InspectSingleLogicalOp, InspectEmbeddedExpressionsOp>;

PyMethodDef kAnalyzerImplMethods[] = {
    kit::Def<"ParseToNode", ParseToNodeMethod, "logical", "in_async_def">::Method(),
    kit::Def<"ParseTokenListToNode", ParseTokenListToNodeMethod, "logical", "in_async_def">::Method(),
    kit::Def<"GetTypeParameterNodes", GetTypeParameterNodesMethod, "toks">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeAnalyzerClass(PyObject* m) {
  if (!gFastgrammar.nodeConverter.Import(fastgrammar::kModuleName, fastgrammar::NodeConverterObject::kTypeName))
    return false;
  // The base class's entries go in first and Fill then sets this class's own. In the other order
  // the inherited entries would overwrite them.
  kit::Inherit(gAnalyzerVTable, *gFastgrammar.nodeConverter.vtable);
  AnalyzerOps::Fill(gAnalyzerVTable);
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The analyzer type: analyzes one logical line at a time.")}, {0, nullptr}};
  if (!AnalyzerClass::Make(m, {.name = "duderuro.treeprobe.CPGenAnalyzer",
                               .flags = Py_TPFLAGS_BASETYPE,
                               .methods = kAnalyzerMethods,
                               .getsets = kAnalyzerGetSets,
                               .init = kit::Def<"__init__", AnalyzerInit, "py3">::Init(),
                               .vtable = &gAnalyzerVTable,
                               .slots = slots,
                               .base = AsObject(gFastgrammar.nodeConverter.type)}))
    return false;
  // MakeAnalyzerImplClass reads this global for both its table and its base class, so this
  // function has to succeed first.
  gAnalyzerType = AnalyzerClass::type;
  return true;
}

bool MakeAnalyzerImplClass(PyObject* m) {
  // The table starts from the one attached to CPGenAnalyzer, which already includes the
  // NodeConverter entries, and Fill then puts in the line analyzer's AnalyzeSingleLogical and its
  // two inspection steps.
  kit::Inherit(gAnalyzerImplVTable, *static_cast<const AnalyzerVTable*>(kit::GetVTable<AnalyzerVTable>(gAnalyzerType)));
  AnalyzerImplOps::Fill(gAnalyzerImplVTable);
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The line analyzer: parses a logical line, walks its tree and hands it back.")},
      {0, nullptr}};
  // Py_TPFLAGS_BASETYPE is not requested here, unlike for CPGenAnalyzer, which is meant to be
  // subclassed from Python.
  if (!AnalyzerImplClass::Make(m, {.name = "duderuro.treeprobe.CPGenAnalyzerImpl",
                                   .methods = AnalyzerImplOps::Methods(kAnalyzerImplMethods),
                                   .init = kit::Def<"__init__", AnalyzerImplInit, "version_triple", "grammar_file",
                                                    "keyword_seq", "py3_grammar", "hint_grammar_file">::Init(),
                                   .vtable = &gAnalyzerImplVTable,
                                   .slots = slots,
                                   .base = AsObject(gAnalyzerType)}))
    return false;
  gAnalyzerImplType = AnalyzerImplClass::type;
  return true;
}

}  // namespace treeprobe
