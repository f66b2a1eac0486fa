// CNodeWalker's frame: Walk with its visit and depth limits, the dispatch of a
// node to the visit of its class, the children walk, the recording of entries
// on the line record, and the loads and stores of names.
#include <array>
#include <cstdint>
#include <unordered_map>

#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

// --- Shared helpers ------------------------------------------------------------------------

PyObject* TypeName(PyObject* namefacts::BuiltinTypeNamesObject::*field) {
  // Read through the pointer on each call, so the object current at that moment is used. The field
  // is returned as a borrowed reference.
  PyObject* names = *gNamefacts.api.builtintypenames;
  if (names == Py_None) {
    kit::NoneHasNo("kListInstance");
    return nullptr;
  }
  return reinterpret_cast<namefacts::BuiltinTypeNamesObject*>(names)->*field;
}

// Gives an entry with a type and no literal text, as needed for a value that has no literal in the
// source, such as the tuple behind `*args`.
PyObject* InstanceInfo(PyObject* namefacts::BuiltinTypeNamesObject::*field) {
  return LiteralInfo(TypeName(field), Py_None);
}

// Joins bytes objects into a new one. A null part returns null and leaves its error pending, so
// callers can build several parts and check just the result.
PyObject* Concat(std::initializer_list<PyObject*> parts) {
  Py_ssize_t n = 0;
  for (PyObject* p : parts) {
    if (!p) return nullptr;
    if (!kit::ExpectType(p, &PyBytes_Type, false, kit::Match::Subclass)) return nullptr;
    n += PyBytes_GET_SIZE(p);
  }
  // The buffer is allocated once at the summed size and is uninitialised until the second loop has
  // filled it.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, n);
  if (!out) return nullptr;
  char* at = PyBytes_AS_STRING(out);
  for (PyObject* p : parts) {
    std::memcpy(at, PyBytes_AS_STRING(p), PyBytes_GET_SIZE(p));
    at += PyBytes_GET_SIZE(p);
  }
  return out;
}

PyObject* Bytes(std::string_view s) { return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

namespace {

// The field is checked on each use, because callers go straight to the converter's function table;
// an object of another type would be read with the wrong layout. The pointer returned is borrowed.
NodeToTextConverterObject* Converter(W* w) {
  if (!kit::ConvertType(w->_fToText, gConverterType, false)) return nullptr;
  return reinterpret_cast<NodeToTextConverterObject*>(w->_fToText);
}

// A converter result must be bytes or None.
PyObject* BytesOrNone(PyObject* r) {
  // Takes over `r`: a result of the wrong type is released here, so callers can return the outcome
  // directly. Null passes through with its error.
  if (r && !kit::ExpectType(r, &PyBytes_Type, true, kit::Match::Subclass)) {
    Py_DECREF(r);
    return nullptr;
  }
  return r;
}

}  // namespace

PyObject* TextFor(W* w, PyObject* node, TextOptions o) {
  NodeToTextConverterObject* c = Converter(w);
  if (!c) return nullptr;
  // The leading number tells how many options are given; the four set here come from TextOptions
  // and the fifth stays 0.
  const TextForNodeOptions opt{
      4, {o.dotted_name_only, o.discard_simple_parens, o.literal_only, o.add_parens_if_operator, 0}};
  return BytesOrNone(c->vtab->TextForNode(c, node, &opt));
}

PyObject* AtomPlusTrailers(W* w, PyObject* atom, PyObject* trailers) {
  NodeToTextConverterObject* c = Converter(w);
  return c ? BytesOrNone(c->vtab->BytesForAtomPlusTrailers(c, atom, trailers, nullptr)) : nullptr;
}

PyObject* TrailerListText(W* w, PyObject* trailers, int dotted_name_only, PyObject* prepend) {
  NodeToTextConverterObject* c = Converter(w);
  if (!c) return nullptr;
  // `prepend` is the third option, so the count is 3 when there is a prefix and 1 when there is
  // none.
  const TrailerListOptions opt{prepend ? 3 : 1, {dotted_name_only, 0, prepend, 0}};
  return BytesOrNone(c->vtab->BytesForTrailerList(c, trailers, &opt));
}

bool CheckNode(PyObject* o, PyTypeObject* t) {
  // None passes whatever type is asked for, so callers that go on to read the node must refuse it
  // themselves, as VisitDottedName does with NotNone.
  if (o == Py_None || (t == gNodeType ? IsNodeObject(o) : PyObject_TypeCheck(o, t))) return true;
  Ref cls = Ref::steal(PyObject_Repr(AsObject(t)));
  Ref node = Ref::steal(cls ? PyObject_Repr(o) : nullptr);
  // If a repr fails, its own error is already pending and is left in place of the TypeError.
  if (node) PyErr_Format(PyExc_TypeError, "Node is not a %U: %U", cls.get(), node.get());
  return false;
}

bool NotNone(PyObject* o, const char* attribute) {
  if (o != Py_None) return true;
  kit::NoneHasNo(attribute);
  return false;
}

// --- Recording ---------------------------------------------------------------------------

namespace {

// Appends (name, info) through the line record's operation: the record's own
// slot for a CStmtSpan, the Python method for anything else.
PyObject* Append(W* w, PyObject* name, PyObject* info, bool arg_list) {
  // The line record is set only while Walk runs, so recording outside a walk fails on the None
  // check.
  PyObject* line = w->_fLogical;
  const char* method = arg_list ? "AppendArgTypeEquiv" : "AppendTypeEquiv";
  if (!NotNone(line, method)) return nullptr;
  // Both values are converted before anything is appended, so a failed conversion leaves the
  // record unchanged.
  Ref n = Ref::steal(Utf8(name));
  if (!n) return nullptr;
  Ref i = Ref::steal(Utf8(info));
  if (!i) return nullptr;
  // The test is for the exact class: a subclass may override the method in Python, and the direct
  // call is kept for records that cannot.
  if (Py_TYPE(line) == gStmtspan.stmtSpan.type) {
    auto* span = reinterpret_cast<stmtspan::StmtSpanObject*>(line);
    const int rc = arg_list
                       ? stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::AppendArgTypeEquiv>(span, n.get(), i.get())
                       : stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::AppendTypeEquiv>(span, n.get(), i.get());
    return rc < 0 ? nullptr : kit::NewNone();
  }
  Ref m = Ref::steal(PyUnicode_FromString(method));
  return m ? PyObject_CallMethodObjArgs(line, m.get(), n.get(), i.get(), nullptr) : nullptr;
}

}  // namespace

PyObject* AddTypeEquiv(W* w, PyObject* name, PyObject* equiv) { return Append(w, name, equiv, false); }
PyObject* AddArgInfoBytes(W* w, PyObject* name, PyObject* ibytes) { return Append(w, name, ibytes, true); }
// A definition is an ordinary entry whose info is the set marker. Going through the table lets a
// replaced AddTypeEquiv see definitions as well as equivalences; AddArgNameDefined does the same
// for the argument list.
PyObject* AddNameDefined(W* w, PyObject* name) { return w->vtab->AddTypeEquiv(w, name, KSet()); }
PyObject* AddArgNameDefined(W* w, PyObject* name) { return w->vtab->AddArgInfoBytes(w, name, KSet()); }

// --- Walk --------------------------------------------------------------------------------

namespace {

// Prints "RuntimeError raised in CNodeWalker.Walk: <repr>" for the pending
// error and clears it; false when printing fails.
bool PrintRuntimeError() {
  // Fetching the exception clears the error indicator and hands over the reference, so the walk
  // can go on to report success.
  PyObject* error = PyErr_GetRaisedException();
  Ref held = Ref::steal(error);
  Ref text = Ref::steal(PyUnicode_FromFormat("RuntimeError raised in CNodeWalker.Walk: %R\n", error));
  if (!text) return false;
  PyObject* out = PySys_GetObject("stdout");
  // Without a stdout there is nowhere to print; the error is still dropped and counts as handled.
  if (!out || out == Py_None) return true;
  return PyFile_WriteObject(text.get(), out, Py_PRINT_RAW) == 0;
}

// Makes the walker ready for its next line. The load and store flags are left alone, since Walk
// sets them at its start.
void Reset(W* w) {
  kit::Assign(w->_fLogical, kit::NewNone());
  w->_fVisitCount = 0;
  w->_fRecurseCount = 0;
  if (PyDict_Check(w->_fLoadedNames)) PyDict_Clear(w->_fLoadedNames);
}

}  // namespace

PyObject* Walk(W* w, PyObject* node, PyObject* logical) {
  // Recording can run Python code, which could call Walk again on the same walker. This return
  // skips Reset, so the walk in progress keeps its line, counters and names.
  if (w->_fLogical != Py_None) {
    PyErr_SetString(PyExc_ValueError, "Only one logical may be walked at a time");
    return nullptr;
  }
  if (node == Py_None) return kit::NewNone();
  kit::Assign(w->_fLogical, Py_NewRef(logical));
  // A line starts in load context: a name counts as read until VisitStoreContextNode says
  // otherwise.
  w->_fLoadNameContext = 1;
  w->_fStoreWithinSubExpr = 0;
  // Definitions and equivalences are recorded during the visit, while loaded names are collected
  // and recorded after it. When the visit fails, ProcessNamesFound does not run and the collected
  // names are lost.
  bool ok = Ok(w->vtab->VisitNode(w, node)) && Ok(w->vtab->ProcessNamesFound(w, node));
  // Both limits in VisitNode raise RuntimeError. Such an error, or one of a subclass such as
  // RecursionError, is printed and the walk returns None as if complete; the entries recorded so
  // far stay. Other errors reach the caller.
  if (!ok && PyErr_ExceptionMatches(PyExc_RuntimeError)) ok = PrintRuntimeError();
  // Must run after failures too. If `_fLogical` stayed set, each later Walk would be refused.
  Reset(w);
  return ok ? kit::NewNone() : nullptr;
}

PyObject* ProcessNamesFound(W* w, PyObject* node) {
  // The names gathered while walking an import statement are not recorded as reads.
  if (PyObject_TypeCheck(node, gImportNamesStmtType) || PyObject_TypeCheck(node, gFromImportStmtType))
    return kit::NewNone();
  // ProcessLoadName creates the dict on the first load, so anything else here means that no name
  // was read.
  if (!PyDict_Check(w->_fLoadedNames)) return kit::NewNone();
  // The walker's own recording on a record of the exact line class runs no
  // Python code: the names are read in place.
  if (w->vtab->AddTypeEquiv == AddTypeEquiv && Py_TYPE(w->_fLogical) == gStmtspan.stmtSpan.type) {
    Ref names = Ref::borrow(w->_fLoadedNames);
    Py_ssize_t at = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends its keys and values and needs a dict that does not change during the loop.
    // Both conditions above are required for that; a replaced AddTypeEquiv must take the snapshot
    // path.
    while (PyDict_Next(names.get(), &at, &name, &value)) {
      if (!Ok(AddTypeEquiv(w, name, KGet()))) return nullptr;
    }
    return kit::NewNone();
  }
  // A snapshot: recording may run Python code.
  Ref names = Ref::steal(PyDict_Keys(w->_fLoadedNames));
  if (!names) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    if (!Ok(w->vtab->AddTypeEquiv(w, PyList_GET_ITEM(names.get(), i), KGet()))) return nullptr;
  }
  return kit::NewNone();
}

PyObject* VisitChildren(W* w, PyObject* node) {
  if (!NotNone(node, "fChildren")) return nullptr;
  PyObject* children = AsNode(node)->fChildren;
  if (children == Py_None) return kit::NewNone();
  if (!kit::ExpectType(children, &PyList_Type, false)) return nullptr;
  // A visit can run code that replaces or shortens the list. The list and the current child are
  // therefore held, and the size is read again on each turn.
  Ref held = Ref::borrow(children);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
    Ref child = Ref::borrow(PyList_GET_ITEM(children, i));
    if (!CheckNode(child.get(), gNodeType)) return nullptr;
    // The first failure ends the loop, so later children stay unvisited.
    if (!Ok(w->vtab->VisitNode(w, child.get()))) return nullptr;
  }
  return kit::NewNone();
}

PyObject* RaiseIfNotInstance(W*, PyObject* node, PyObject* cls) {
  // This follows Python's isinstance, so `cls` may also be a tuple of classes. Unlike CheckNode it
  // does not let None through by itself, and it raises ValueError.
  const int is = PyObject_IsInstance(node, cls);
  if (is < 0) return nullptr;
  if (is) return kit::NewNone();
  Ref c = Ref::steal(PyObject_Repr(cls));
  Ref n = Ref::steal(c ? PyObject_Repr(node) : nullptr);
  if (n) PyErr_Format(PyExc_ValueError, "Node is not a %U: %U", c.get(), n.get());
  return nullptr;
}

namespace {

// The dispatch rows, in order: the classes a node is tested against.
enum Row : signed char {
  // The values index the array in RowType, so the two lists must change together. Their order also
  // matters: FindRow takes the first match, so a class that derives from another listed class is
  // reached only if its row comes first.
  kWithItem,
  kImportNames,
  kFromImport,
  kExprStmt,
  kForStmt,
  kFuncdef,
  kReturn,
  kClassdef,
  kLambda,
  kGlobal,
  kNonlocal,
  kPower,
  kAtomExpr,
  kNameLiteral,
  kCompFor,
  kSingleDecorator,
  kDottedName,
  kExceptClause,
  kYield,
  kNamedExpr,
  kMatchStmt,
  kCaseStmt,
  kUsedArgument,
  kTypeParameter,
  kTypeAlias,
  // Stands for no match and has no entry in RowType; FindRow stops before it.
  kChildren
};

PyTypeObject* RowType(int row) {
  // The array is filled on each call, so it holds the type pointers as they are now and not as
  // they were at first use.
  PyTypeObject* const types[] = {
      gWithItemType,        gImportNamesStmtType, gFromImportStmtType,     gExprStmtType,      gForStmtType,
      gFuncdefStmtType,     gReturnStmtType,      gClassdefStmtType,       gLambdaExprType,    gGlobalStmtType,
      gNonlocalStmtType,    gPowerType,           gAtomExprType,           gNameLiteralType,   gCompForType,
      gSingleDecoratorType, gDottedNameType,      gExceptClauseType,       gYieldExprType,     gNamedExprType,
      gMatchStmtType,       gCaseStmtType,        gSingleUsedArgumentType, gTypeParameterType, gTypeAliasStmtType};
  return types[row];
}

// The first row whose class `type` is or derives from, from `first` on.
int FindRow(PyTypeObject* type, int first) {
  for (int row = first; row < kChildren; ++row) {
    if (PyType_IsSubtype(type, RowType(row))) return row;
  }
  return kChildren;
}

// The row of a node's class: remembered for the module's own classes, which
// live as long as the process (the latest of each slot at hand, all of them
// in a map); looked up each time for Python subclasses.
int RowOf(PyObject* node) {
  PyTypeObject* type = Py_TYPE(node);
  struct Slot {
    PyTypeObject* type = nullptr;
    int row = kChildren;
  };
  static std::array<Slot, 64> recent;
  // The slot comes from the type's address: one ending in 0x1230 gives 0x123, or 291 in that
  // example, and 291 % 64 is slot 35. Two classes may share a slot; the full pointer is compared,
  // so a clash costs a map lookup and cannot give a wrong row.
  Slot& slot = recent[(reinterpret_cast<std::uintptr_t>(type) >> 4) % recent.size()];
  if (slot.type == type) return slot.row;
  static std::unordered_map<PyTypeObject*, int> rows;
  if (auto it = rows.find(type); it != rows.end()) {
    slot = {type, it->second};
    return it->second;
  }
  const int row = FindRow(type, 0);
  // A Python subclass can be freed and its address given to another class, which would then
  // inherit the remembered row. Its row is therefore searched for on every visit.
  if (IsNativeNodeType(type)) {
    rows.emplace(type, row);
    slot = {type, row};
  }
  return row;
}

// The visit of a node by the first row of the dispatch that its class matches.
PyObject* Dispatch(W* w, PyObject* node) {
  // The visits are called through the walker's table, so one that is replaced there is used for
  // nested nodes as well.
  const NodeWalkerVTable& v = *w->vtab;
  int row = RowOf(node);
  // A call argument with an assigned name, as in `f(x=1)`, is visited like a named expression.
  // Without one the search resumes at the row after this one, and usually ends at the children
  // walk.
  if (row == kUsedArgument) {
    Node* n = AsNode(node);
    Ref assigned = Ref::steal(TableOf<SingleUsedArgumentVTable>(n)->GetNameAssigned(n));
    if (!assigned) return nullptr;
    if (assigned.get() != Py_None) return v.VisitNamedExpr(w, node);
    row = FindRow(Py_TYPE(node), kUsedArgument + 1);
  }
  switch (row) {
    case kWithItem:
      return v.VisitWithItem(w, node);
    case kImportNames:
      return v.VisitImportNames(w, node);
    case kFromImport:
      return v.VisitFromImport(w, node);
    case kExprStmt:
      return v.VisitExprStmt(w, node);
    case kForStmt:
      return v.VisitForStmt(w, node);
    case kFuncdef:
      return v.VisitFuncdef(w, node);
    case kReturn:
      return v.VisitReturn(w, node);
    case kClassdef:
      return v.VisitClassdef(w, node);
    case kLambda:
      return v.VisitLambdaExpr(w, node);
    case kGlobal:
      return v.VisitGlobalStmt(w, node);
    case kNonlocal:
      return v.VisitNonlocalStmt(w, node);
    case kPower:
      return v.VisitPower(w, node);
    case kAtomExpr:
      return v.VisitAtomExpr(w, node);
    case kNameLiteral:
      // A name reached by itself has no atom and no trailers, which the two None values and the
      // index -1 express.
      return v.VisitNameLiteral(w, node, Py_None, Py_None, -1);
    case kCompFor:
      return v.VisitCompForNode(w, node);
    case kSingleDecorator:
      return v.VisitSingleDecorator(w, node);
    case kDottedName:
      return v.VisitDottedName(w, node);
    case kExceptClause:
      return v.VisitExceptClause(w, node);
    case kYield:
      return v.VisitYield(w, node);
    case kNamedExpr:
      return v.VisitNamedExpr(w, node);
    case kMatchStmt:
      return v.VisitMatchStmt(w, node);
    case kCaseStmt:
      return v.VisitCaseStmt(w, node);
    case kTypeParameter:
      return v.VisitTypeParameter(w, node);
    case kTypeAlias:
      return v.VisitTypeAliasStmt(w, node);
    default:
      return v.VisitChildren(w, node);
  }
}

}  // namespace

PyObject* VisitNode(W* w, PyObject* node) {
  // Counts all visits of one walk, and Reset clears it. With a limit of 3 the fourth call raises.
  if (++w->_fVisitCount > w->_fMaxVisits) {
    PyErr_SetString(PyExc_RuntimeError, "Maximum number of calls to _VisitNode exceeded");
    return nullptr;
  }
  // Counts nesting, not the total. This return skips the decrement below, so the count stays too
  // high until Reset sets it to 0 at the end of the walk.
  if (++w->_fRecurseCount > w->_fMaxRecurseCount) {
    PyErr_SetString(PyExc_RuntimeError, "Maximum recurse count in _VisitNode exceeded");
    return nullptr;
  }
  PyObject* r = Dispatch(w, node);
  // Runs for a failed visit too, as the result is not examined before it.
  --w->_fRecurseCount;
  return r;
}

// --- Loads and stores --------------------------------------------------------------------

PyObject* VisitStoreContextNode(W* w, PyObject* node, int within_sub_expr) {
  // Both flags are saved because store contexts nest, and they are restored whether or not the
  // visit fails. Otherwise names read later in the line would be taken for stores.
  const std::int32_t context = w->_fLoadNameContext;
  const int within = w->_fStoreWithinSubExpr;
  w->_fLoadNameContext = 0;
  w->_fStoreWithinSubExpr = within_sub_expr ? 1 : 0;
  PyObject* r = w->vtab->VisitNode(w, node);
  w->_fLoadNameContext = context;
  w->_fStoreWithinSubExpr = within;
  return r;
}

PyObject* VisitLoadContextNode(W* w, PyObject* node) {
  // Only the load flag changes. The sub-expression flag may stay set, since LoadOrStoreName looks
  // at the load flag first.
  const std::int32_t context = w->_fLoadNameContext;
  w->_fLoadNameContext = 1;
  PyObject* r = w->vtab->VisitNode(w, node);
  w->_fLoadNameContext = context;
  return r;
}

PyObject* VisitCompForNode(W* w, PyObject* node) {
  if (!NotNone(node, "GetTargetNode")) return nullptr;
  Node* n = AsNode(node);
  const CompForVTable* t = TableOf<CompForVTable>(n);
  Ref target = Ref::steal(t->GetTargetNode(n));
  // For `for x in xs` the target is visited first, which marks `x` as stored within the
  // expression; then `xs` is read; then `x` is tied to an item of `xs`; the clauses that follow
  // come last.
  if (!target || !Ok(w->vtab->VisitStoreContextNode(w, target.get(), 1))) return nullptr;
  Ref in = Ref::steal(t->GetInNode(n));
  if (!in || !Ok(w->vtab->VisitNode(w, in.get()))) return nullptr;
  // The target's values are the iterable's items, as for a for statement's.
  target = Ref::steal(t->GetTargetNode(n));
  in = Ref::steal(target ? t->GetInNode(n) : nullptr);
  if (!in) return nullptr;
  const int within = w->_fStoreWithinSubExpr;
  // While this is set, AppendEquivNode records the target's value without defining its name in the
  // scope. It is restored before the result is checked, so a failure does not leave it on.
  w->_fStoreWithinSubExpr = 1;
  const bool done = Ok(w->vtab->ProcessTargets(w, target.get(), in.get(), KIterationSubscript()));
  w->_fStoreWithinSubExpr = within;
  if (!done) return nullptr;
  // A following `for` or `if` clause goes through VisitNode, so chained clauses count towards the
  // depth limit. None ends the chain.
  Ref next = Ref::steal(t->GetCompIterNode(n));
  if (!next) return nullptr;
  if (next.get() != Py_None && !Ok(w->vtab->VisitNode(w, next.get()))) return nullptr;
  return kit::NewNone();
}

namespace {

// Whether a name leaf's text names no variable: None, or the constants None,
// True and False.
bool NamesNothing(PyObject* text) {
  return text == Py_None || TextIs(text, "None") || TextIs(text, "True") || TextIs(text, "False");
}

// A name read as `text`, `followed` by more trailers: loaded, or stored
// within a sub-expression.
PyObject* LoadOrStoreName(W* w, PyObject* node, PyObject* text, bool followed) {
  // A name with trailers after it is read even in a store context: assigning to `a.b` first needs
  // the value of `a`.
  if (w->_fLoadNameContext != 0 || followed) return w->vtab->ProcessLoadName(w, text);
  if (w->_fStoreWithinSubExpr) {
    // The leaf's position goes into the entry. As -1 may also signal a failed conversion, the
    // pending error decides.
    const Py_ssize_t index = PyLong_AsSsize_t(AsNode(node)->fContext);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    Ref info = Ref::steal(PackOps().PackWithinExpr(Packed(), index));
    return info ? w->vtab->AddTypeEquiv(w, text, info.get()) : nullptr;
  }
  return kit::NewNone();
}

// The text of the atom with trailers 0 to trailer_i, as AtomPlusTrailers
// renders it: the prefix held extended by the trailers after it, or the whole
// rendered again when none is held.
PyObject* PrefixText(W* w, PyObject* atom_node, PyObject* all_trailers, Py_ssize_t trailer_i, TrailerPrefix* prefix) {
  // Extends the held text by the trailers it lacks. With `a.b` held and `end` 1, index 1 of
  // `a.b.c` renders only the slice from 1 to 2, `.c`. Nothing here checks that the prefix belongs
  // to this atom and trailer list; the caller must pass a matching one.
  if (prefix && prefix->text && prefix->end <= trailer_i + 1) {
    Ref tail = Ref::steal(SliceOf(all_trailers, prefix->end, trailer_i + 1));
    Ref bytes = Ref::steal(tail ? TrailerListText(w, tail.get(), 0, prefix->text.get()) : nullptr);
    ReleaseList(tail);
    return bytes.release();
  }
  Ref first = Ref::steal(SliceOf(all_trailers, 0, trailer_i + 1));
  Ref bytes = Ref::steal(first ? AtomPlusTrailers(w, atom_node, first.get()) : nullptr);
  ReleaseList(first);
  return bytes.release();
}

}  // namespace

// Reads or stores a name together with what stands before it. In `a.b.c` the atom has index -1 and
// stays `a`, index 0 gives `a.b` and index 1 gives `a.b.c`. The first two are followed by more
// trailers and so count as reads; for the last, 1 + 1 is not below the count of 2, and the context
// decides.
PyObject* VisitTrailerName(W* w, PyObject* node, PyObject* atom_node, PyObject* all_trailers, std::int32_t trailer_i,
                           TrailerPrefix* prefix) {
  if (!NotNone(node, "fText")) return nullptr;
  Ref text = Ref::borrow(AsNode(node)->fText);
  // Tested on the leaf's own text, before any prefix is rendered.
  if (NamesNothing(text.get())) return kit::NewNone();
  bool followed = false;
  if (all_trailers != Py_None) {
    if (!kit::ExpectType(all_trailers, &PyList_Type, false)) return nullptr;
    const Py_ssize_t count = PyList_GET_SIZE(all_trailers);
    if (trailer_i >= 0) {
      Ref bytes = Ref::steal(PrefixText(w, atom_node, all_trailers, trailer_i, prefix));
      if (!bytes) return nullptr;
      // Only exact bytes are extended; a prefix that gives None is rendered
      // again in full next time, as each name's prefix otherwise is.
      if (prefix) {
        const bool kept = PyBytes_CheckExact(bytes.get());
        prefix->text = kept ? bytes : Ref();
        prefix->end = kept ? trailer_i + 1 : 0;
      }
      // A prefix that cannot be rendered names nothing that could be recorded, so the name is
      // passed over without an error.
      if (bytes.get() == Py_None) return kit::NewNone();
      // Loaded names are kept as str, so a rendered prefix and a plain leaf text give the same
      // dict key.
      text = Ref::steal(Str(bytes.get()));
      if (!text) return nullptr;
    }
    followed = trailer_i + 1 < count;
  }
  return LoadOrStoreName(w, node, text.get(), followed);
}

PyObject* VisitNameLiteral(W* w, PyObject* node, PyObject* atom_node, PyObject* all_trailers, std::int32_t trailer_i) {
  // Without a held prefix each call renders its text from the atom on.
  return VisitTrailerName(w, node, atom_node, all_trailers, trailer_i, nullptr);
}

PyObject* VisitDottedName(W* w, PyObject* node) {
  if (!NotNone(node, "fChildren")) return nullptr;
  PyObject* children = AsNode(node)->fChildren;
  Ref held = Ref::borrow(children);
  if (!kit::ExpectType(children, &PyList_Type, false)) return nullptr;
  Ref name = Ref::steal(PyUnicode_FromStringAndSize("", 0));
  for (Py_ssize_t i = 0; name && i < PyList_GET_SIZE(children); ++i) {
    PyObject* child = PyList_GET_ITEM(children, i);
    if (!CheckNode(child, gNodeType) || !NotNone(child, "fText")) return nullptr;
    name = Ref::steal(PyNumber_Add(name.get(), AsNode(child)->fText));
    // Names sit at the even positions with dots between them, so `a.b.c` loads `a`, `a.b` and
    // `a.b.c`, and the texts ending in a dot are skipped.
    if (name && i % 2 == 0 && !Ok(w->vtab->ProcessLoadName(w, name.get()))) return nullptr;
  }
  // A failed concatenation leaves the name null, which ends the loop and is reported here.
  return name ? kit::NewNone() : nullptr;
}

PyObject* ProcessLoadName(W* w, PyObject* name) {
  // The dict is created on the first load and afterwards emptied by Reset, not replaced.
  if (!PyDict_Check(w->_fLoadedNames)) kit::Assign(w->_fLoadedNames, PyDict_New());
  if (!w->_fLoadedNames) return nullptr;
  static PyObject* empty = PyUnicode_InternFromString("");
  // A name loaded several times keeps its first place and is recorded once. ProcessNamesFound uses
  // just the keys, in the order of first loading; the empty string is a filler.
  if (PyDict_SetDefault(w->_fLoadedNames, name, empty) == nullptr) return nullptr;
  return kit::NewNone();
}

}  // namespace treeprobe::walker
