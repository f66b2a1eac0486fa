// CTypeHintWalker: records the type hints of a logical line (annotations and
// "# type:" comments) as hint entries, on CDispatchWalker with a table of
// four visits. Here: the class, its Walk, the callables of its table, the
// recording of entries, and the hints of assignments, for and with lines.
#include "duderuro/treeprobe/hint_core.h"
#include "duderuro/treeprobe/hintwalk.h"

namespace treeprobe::hints {

namespace {

// The number of comment tokens of a line that hold "type:".
Py_ssize_t CountTypeComments(const Line& line) {
  // Walks fTokTypes and looks at the text in fToks only for comment tokens, so the two sequences
  // need to match in length only as far as the last comment. Returns -1 with the error set on
  // failure, which HintWalk tests as a negative count.
  Py_ssize_t count = 0;
  for (Py_ssize_t i = 0; i < line.Size(line.types); ++i) {
    PyObject* number = line.Type(i);
    const auto* compact = reinterpret_cast<const PyLongObject*>(number);
    // Small exact ints are read straight from the object; anything else goes through
    // PyLong_AsLong, which can fail. Its -1 may also be a real value, so the test below asks for a
    // pending error too.
    const long type = PyLong_CheckExact(number) && PyUnstable_Long_IsCompact(compact)
                          ? static_cast<long>(PyUnstable_Long_CompactValue(compact))
                          : PyLong_AsLong(number);
    if (type == -1 && PyErr_Occurred()) return -1;
    if (type != kCommentType) continue;
    if (i >= line.Size(line.toks)) {
      kit::IndexOutOfRange("tuple");
      return -1;
    }
    static PyObject* marker = PyUnicode_InternFromString("type:");
    // On a str this is a substring test that gives 1 or 0, so a token counts at most once: "#
    // type: int # type: str" adds 1, not 2.
    const int has = PySequence_Contains(line.Tok(i), marker);
    if (has < 0) return -1;
    count += has;
  }
  return count;
}

// A comment-only line: the function comment of the enclosing def when the
// line is the first of a body.
PyObject* WalkCommentLine(H* self, PyObject* logical, int first_in_def) {
  // FindComment gives a tuple whose item 0 is the comment, or None, and whose item 1 is its token
  // index. Both items are borrowed from the tuple, so `found` has to outlive their use.
  Ref found = Ref::steal(self->vtab->FindComment(self, 0, logical));
  if (!found) return nullptr;
  PyObject* comment = PyTuple_GET_ITEM(found.get(), 0);
  if (comment == Py_None) return kit::NewNone();
  Ref hint = Ref::steal(self->vtab->GetHintFromComment(self, comment));
  if (!hint) return nullptr;
  // GetHintFromComment has already run by now, so an error from it is reported even when the line
  // is not the first of a body. Only the recording step depends on first_in_def.
  if (hint.get() == Py_None || !first_in_def) return kit::NewNone();
  const Py_ssize_t tok_i = PyLong_AsSsize_t(PyTuple_GET_ITEM(found.get(), 1));
  if (tok_i == -1 && PyErr_Occurred()) return nullptr;
  return self->vtab->ProcessFuncdefComment(self, hint.get(), tok_i, Py_None, 0);
}

// Checks the class before reading the table and returns -1 with the error set for a node that is
// not an expression. Callers test for -1 together with a pending error.
Py_ssize_t SubExprCount(PyObject* node) {
  if (!kit::ExpectType(node, gExpressionType, false, kit::Match::Subclass)) return -1;
  Node* n = AsNode(node);
  return static_cast<const ExpressionVTable*>(n->vtab)->GetSubExprCount(n);
}

// Makes no class check of its own: the node must have passed SubExprCount first, and i must lie
// below the count that gave. ProcessNameAndHintNodes counts both nodes before it fetches from
// either.
PyObject* SubExpr(PyObject* node, Py_ssize_t i) {
  Node* n = AsNode(node);
  return static_cast<const ExpressionVTable*>(n->vtab)->GetSubExpr(n, i);
}

// The result is borrowed from the field, so a caller takes its own reference to the field before
// calling the converter. Null means the field held something else and the error is set.
NodeToTextConverterObject* ConverterOf(PyObject* field) {
  return kit::ConvertType(field, gConverterType, false) ? reinterpret_cast<NodeToTextConverterObject*>(field) : nullptr;
}

}  // namespace

// Refuses a nested walk, counts the type comments, then hands a line with a tree to DispatchWalk,
// which reaches the visits below through the dispatch table. A line without a tree is handled
// here, and only when it has at least one type comment. The count has to be stored before either
// path starts, because the visits read it to decide whether to look for a comment at all.
PyObject* HintWalk(D* base, PyObject* node, PyObject* logical, int first_in_def) {
  H* self = reinterpret_cast<H*>(base);
  // A walk in progress keeps its line and its comment count.
  if (self->_fLogical != Py_None) {
    PyErr_SetString(PyExc_ValueError, "Only one logical may be walked at a time");
    return nullptr;
  }
  Line line;
  if (logical == Py_None) {
    kit::NoneHasNo("fTokTypes");
    return nullptr;
  }
  if (!ReadLine(logical, line)) return nullptr;
  const Py_ssize_t count = CountTypeComments(line);
  if (count < 0) return nullptr;
  // The field is 32 bits wide, so a larger count is clamped instead of wrapping, which could turn
  // it into zero. The expression, for and with visits only compare it with zero.
  self->_fCommentHintCount = static_cast<std::int32_t>(std::min<Py_ssize_t>(count, INT32_MAX));
  PyObject* r;
  if (node != Py_None) {
    r = DispatchWalk(base, node, logical, first_in_def);
  } else if (count == 0) {
    r = kit::NewNone();
  } else {
    // AddSymInfo records onto _fLogical, so the line must be in place before the comment is
    // processed. It is put back to None on success and failure alike, since a line left here would
    // make the next Walk raise ValueError.
    kit::Assign(self->_fLogical, Py_NewRef(logical));
    r = WalkCommentLine(self, logical, first_in_def);
    kit::Assign(self->_fLogical, kit::NewNone());
  }
  // Reached after a failed walk as well, because r is only returned afterwards, so no count
  // carries over to the next line.
  self->_fCommentHintCount = 0;
  return r;
}

// --- Recording ------------------------------------------------------------------------------

PyObject* AddSymInfo(H* self, PyObject* name, PyObject* istr, int is_arg) {
  // Records one name and its hint on the line being walked. The second conversion is skipped when
  // the first fails, so the single test of `i` covers both.
  Ref n = Ref::steal(Utf8Of(name));
  Ref i = Ref::steal(n ? Utf8Of(istr) : nullptr);
  if (!i) return nullptr;
  PyObject* line = self->_fLogical;
  const char* method = is_arg ? "AppendArgTypeEquiv" : "AppendTypeEquiv";
  if (line == Py_None) {
    kit::NoneHasNo(method);
    return nullptr;
  }
  // A CStmtSpan or subclass is called through its C table, where a negative result means an error.
  // Any other line object gets the Python method of the same name, and whatever that method
  // returns is passed on.
  if (PyObject_TypeCheck(line, gStmtspan.stmtSpan.type)) {
    auto* span = reinterpret_cast<stmtspan::StmtSpanObject*>(line);
    const int rc = is_arg
                       ? stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::AppendArgTypeEquiv>(span, n.get(), i.get())
                       : stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::AppendTypeEquiv>(span, n.get(), i.get());
    return rc < 0 ? nullptr : kit::NewNone();
  }
  return PyObject_CallMethod(line, method, "OO", n.get(), i.get());
}

// Builds the bytes stored for a hint: the type-hint prefix followed by the UTF-8 text of the node,
// so a hint with the text int ends in b"int". None comes back for a None node or when the
// converter gives no text, and ProcessNameAndHintNodes then records nothing.
PyObject* GetHintInfoStr(H* self, PyObject* node) {
  if (node == Py_None) return kit::NewNone();
  NodeToTextConverterObject* c = ConverterOf(self->_fHintConv);
  if (!c) return nullptr;
  // Keeps the converter alive for the length of the call, even if the field is assigned meanwhile.
  Ref held = Ref::borrow(self->_fHintConv);
  Ref text = Ref::steal(c->vtab->TextForHintNode(c, node));
  if (!text || text.get() == Py_None) return text.release();
  Ref bytes = Ref::steal(Utf8Of(text.get()));
  if (!bytes) return nullptr;
  PyObject* prefix = *gNamefacts.api.kTypeHintPrefix;
  if (!kit::ExpectType(prefix, &PyBytes_Type, false) || !kit::ExpectType(bytes.get(), &PyBytes_Type, false))
    return nullptr;
  // PyBytes_Concat replaces `out` with the joined object and sets it to null on failure, so
  // returning `out` is right in both cases. The extra reference matters: it keeps the shared
  // prefix from being extended in place.
  PyObject* out = Py_NewRef(prefix);
  PyBytes_Concat(&out, bytes.get());
  return out;
}

// --- Assignments, for and with lines ----------------------------------------------------------

PyObject* VisitExprStmt(H* self, PyObject* node) {
  // Handles the annotation first and the type comment second, and one does not rule out the other:
  // for "x: int = 0  # type: str" both steps run, in that order. This Get also refuses None, which
  // lets the lines below read the node's table directly.
  Ref ann = Ref::steal(Get(node, "GetAnnotatedAssignNode", &ExprStmtVTable::GetAnnotatedAssignNode));
  if (!ann) return nullptr;
  Node* n = AsNode(node);
  const ExprStmtVTable* t = static_cast<const ExprStmtVTable*>(n->vtab);
  if (ann.get() != Py_None) {
    Ref target = Ref::steal(t->GetInitialTestExpr(n));
    Ref hint =
        Ref::steal(target ? Get(ann.get(), "GetTypeHintNode", &AnnotatedAssignVTable::GetTypeHintNode) : nullptr);
    if (!hint || !Ok(self->vtab->ProcessNameAndHintNodes(self, target.get(), hint.get(), 0))) return nullptr;
  }
  if (self->_fCommentHintCount != 0) {
    const Py_ssize_t equals = t->GetEqualCount(n);
    if (equals == -1 && PyErr_Occurred()) return nullptr;
    // Without an equals sign there is no assignment target, so a type comment behind a bare
    // expression is not looked up here.
    if (equals != 0) {
      Ref target = Ref::steal(t->GetInitialTestExpr(n));
      if (!target || !Ok(self->vtab->ProcessTarget(self, node, target.get()))) return nullptr;
    }
  }
  return Py_NewRef(Py_False);
}

PyObject* VisitForStmt(H* self, PyObject* node) {
  // With no type comment on the line the node is not touched at all, not even to refuse None.
  if (self->_fCommentHintCount != 0) {
    Ref target = Ref::steal(Get(node, "GetTarget", &ForStmtVTable::GetTarget));
    if (!target || !Ok(self->vtab->ProcessTarget(self, node, target.get()))) return nullptr;
  }
  return Py_NewRef(Py_False);
}

PyObject* VisitWithStmt(H* self, PyObject* node) {
  if (self->_fCommentHintCount == 0) return Py_NewRef(Py_False);
  Ref items = Ref::steal(Get(node, "GetWithItems", &WithStmtVTable::GetWithItems));
  Ref iter = Ref::steal(items ? PyObject_GetIter(items.get()) : nullptr);
  if (!iter) return nullptr;
  // PyIter_Next returns null both at the end and on an error, hence the check for a pending error
  // after the loop.
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    // An item that is not a with-item object keeps the target None. ProcessTarget still runs for
    // it, so the hint is parsed and its errors surface, but no name is recorded.
    Ref target = Ref::borrow(Py_None);
    if (PyObject_TypeCheck(item.get(), gWithItemType)) {
      target = Ref::steal(Get(item.get(), "GetTarget", &WithItemVTable::GetTarget));
      if (!target) return nullptr;
    }
    // The whole statement is passed each time, so its ending comment is found and parsed once per
    // item. In "with a as x, b as y:  # type: T" both x and y are paired with T.
    if (!Ok(self->vtab->ProcessTarget(self, node, target.get()))) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : Py_NewRef(Py_False);
}

// Finds the type comment that ends the node, parses it into a tree, pairs that tree with the
// target, and gives the tree back to the hint parser. The tree is valid only until DiscardHint, so
// nothing may keep nodes from it.
PyObject* ProcessTarget(H* self, PyObject* node, PyObject* target) {
  Ref hint;
  Py_ssize_t tok_i = -1;
  if (!EndingTypeComment(self, node, hint, tok_i)) return nullptr;
  if (hint.get() == Py_None) return kit::NewNone();
  Ref hint_node = Ref::steal(self->vtab->ParseHint(self, hint.get(), tok_i, 1));
  // Null passes the error on; None means there is no tree to pair or to give back.
  if (!hint_node || hint_node.get() == Py_None) return hint_node.release();
  bool ok = kit::ExpectType(hint_node.get(), gExpressionType, false, kit::Match::Subclass) &&
            Ok(self->vtab->ProcessNameAndHintNodes(self, target, hint_node.get(), 0));
  // DiscardHint stands on the left of && so that it runs even when recording failed. It keeps the
  // earlier error in flight.
  ok = DiscardHint(self, hint_node.get()) && ok;
  return ok ? kit::NewNone() : nullptr;
}

// Pairs names with hints by walking both trees in step. A name without sub-expressions takes the
// text of the whole hint opposite it; otherwise the children are paired by position and each pair
// is handled the same way, so nested targets recurse. None on either side records nothing.
PyObject* ProcessNameAndHintNodes(H* self, PyObject* name_node, PyObject* hint_node, int is_arg) {
  if (name_node == Py_None || hint_node == Py_None) return kit::NewNone();
  const Py_ssize_t n = SubExprCount(name_node);
  if (n == -1 && PyErr_Occurred()) return nullptr;
  // Counted even when the name turns out to be a leaf, so a hint that is not an expression fails
  // in that case too.
  const Py_ssize_t h = SubExprCount(hint_node);
  if (h == -1 && PyErr_Occurred()) return nullptr;
  if (n == 0) {
    NodeToTextConverterObject* c = ConverterOf(self->_fNameConv);
    if (!c) return nullptr;
    Ref held = Ref::borrow(self->_fNameConv);
    const TextForNodeOptions dotted{1, {1, 1, 0, 0, 0}};
    Ref name = Ref::steal(c->vtab->TextForNode(c, name_node, &dotted));
    // The hint text is only built once the name has converted, so a null `info` stands for a
    // failure of either step.
    Ref info = Ref::steal(name ? self->vtab->GetHintInfoStr(self, hint_node) : nullptr);
    if (!info) return nullptr;
    if (name.get() == Py_None || info.get() == Py_None) return kit::NewNone();
    return self->vtab->AddSymInfo(self, name.get(), info.get(), is_arg);
  }
  // Stops at the shorter side without an error. With 2 names and 3 hints two pairs are recorded
  // and the third hint is dropped; with 2 names against a hint without sub-expressions, min(2, 0)
  // is 0 and nothing is recorded.
  for (Py_ssize_t i = 0; i < std::min(n, h); ++i) {
    Ref name_item = Ref::steal(SubExpr(name_node, i));
    Ref hint_item = Ref::steal(name_item ? SubExpr(hint_node, i) : nullptr);
    if (!hint_item || !Ok(self->vtab->ProcessNameAndHintNodes(self, name_item.get(), hint_item.get(), is_arg)))
      return nullptr;
  }
  return kit::NewNone();
}

}  // namespace treeprobe::hints

namespace treeprobe {
namespace {

using hints::H;
using VT = TypeHintWalkerVTable;

// --- The callables of the dispatch table ------------------------------------------------------

// One type per visit: an object holding the walker that made it, called with
// (walker, node) as the base walk passes them, through vectorcall.
struct ClosureObject {
  // An owned reference. The walker's dispatch table is built from these objects and they point
  // back to the walker, so the cycle can only be freed through the garbage collector support
  // below.
  PyObject_HEAD PyObject* fWalker;
  vectorcallfunc fVectorcall;
};

// K is an index into kVisits and must stay below its length. Each K has its own static `type`,
// which Make has to fill before New is called.
template <int K>
struct Closure {
  static inline PyTypeObject* type = nullptr;

  static PyObject* Visit(std::array<PyObject*, 2>& a);
  static PyObject* Call(PyObject*, PyObject* args, PyObject* kwds);
  static PyObject* Vectorcall(PyObject*, PyObject* const* args, size_t nargsf, PyObject* kwnames);

  static int Traverse(PyObject* o, visitproc visit, void* arg) {
    // An instance of a heap type owns a reference to its type, so the type is reported along with
    // the walker. Dealloc drops that same reference.
    Py_VISIT(Py_TYPE(o));
    Py_VISIT(reinterpret_cast<ClosureObject*>(o)->fWalker);
    return 0;
  }
  static int Clear(PyObject* o) {
    Py_CLEAR(reinterpret_cast<ClosureObject*>(o)->fWalker);
    return 0;
  }
  static void Dealloc(PyObject* o) {
    // The type is saved first because `o` cannot be read once it is freed. Untracking comes before
    // Clear so the collector does not meet a half-cleared object, and the type's reference goes
    // last because tp_free is still needed from it.
    PyTypeObject* t = Py_TYPE(o);
    PyObject_GC_UnTrack(o);
    Clear(o);
    t->tp_free(o);
    Py_DECREF(t);
  }

  static PyObject* New(PyObject* walker) {
    // PyObject_GC_New sets up only the object header. Both fields must be filled before tracking,
    // since the collector may call Traverse from then on.
    auto* o = PyObject_GC_New(ClosureObject, type);
    if (!o) return nullptr;
    o->fWalker = Py_NewRef(walker);
    o->fVectorcall = &Vectorcall;
    PyObject_GC_Track(o);
    return AsObject(o);
  }

  static bool Make(const char* name) {
    // This member tells type creation where each instance keeps its vectorcall pointer. Since
    // Python code cannot instantiate the type, New is the one place that has to set that pointer.
    static PyMemberDef members[] = {
        {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(ClosureObject, fVectorcall), Py_READONLY, nullptr},
        {nullptr, 0, 0, 0, nullptr}};
    PyType_Slot slots[] = {
        {Py_tp_call, reinterpret_cast<void*>(&Call)},         {Py_tp_members, members},
        {Py_tp_traverse, reinterpret_cast<void*>(&Traverse)}, {Py_tp_clear, reinterpret_cast<void*>(&Clear)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&Dealloc)},   {0, nullptr}};
    PyType_Spec spec = {
        name, sizeof(ClosureObject), 0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_HAVE_VECTORCALL,
        slots};
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    return type != nullptr;
  }
};

struct VisitSpec {
  const char* name;
  const char* op;
  // A pointer to the class variable and not the class itself, because the classes are created at
  // run time while this table is a compile-time constant.
  PyTypeObject** node_class;  // the class a node must have (None passes); null: any
  PyObject* (*VT::*visit)(H*, PyObject*);
};

// The order is fixed by the indexes used elsewhere: DispatchTable pairs Closure<0> to Closure<3>
// with the def, expression, for and with classes, and MakeTypeHintWalkerClass takes the type names
// by the same numbers.
constexpr VisitSpec kVisits[] = {
    {"duderuro.treeprobe._CFuncdefStmtHintVisit", "_VisitFuncdefStmt", nullptr, &VT::VisitFuncdefStmt},
    {"duderuro.treeprobe._CExprStmtHintVisit", "_VisitExprStmt", &gExprStmtType, &VT::VisitExprStmt},
    {"duderuro.treeprobe._CForStmtHintVisit", "_VisitForStmt", &gForStmtType, &VT::VisitForStmt},
    {"duderuro.treeprobe._CWithStmtHintVisit", "_VisitWithStmt", &gWithStmtType, &VT::VisitWithStmt},
};

const kit::Params<2> kClosureParams{"<lambda>", {"walker", "node"}, 2};

template <int K>
PyObject* Closure<K>::Call(PyObject*, PyObject* args, PyObject* kwds) {
  std::array<PyObject*, 2> a{};
  return kit::ParseArgs(kClosureParams, args, kwds, a) ? Visit(a) : nullptr;
}

template <int K>
PyObject* Closure<K>::Vectorcall(PyObject*, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  std::array<PyObject*, 2> a{};
  return kit::ParseArgs(kClosureParams, args, PyVectorcall_NARGS(nargsf), kwnames, a) ? Visit(a) : nullptr;
}

template <int K>
PyObject* Closure<K>::Visit(std::array<PyObject*, 2>& a) {
  // The call goes to the walker passed as an argument, not to the stored fWalker, and through that
  // walker's table. A None walker gets past the class check and is refused separately, with the
  // operation's name in the message.
  const VisitSpec& v = kVisits[K];
  if (!kit::ArgType(a[0], gTypeHintWalkerType, "walker")) return nullptr;
  if (v.node_class && !kit::ArgType(a[1], *v.node_class, "node", true, kit::Match::Subclass)) return nullptr;
  if (a[0] == Py_None) {
    kit::NoneHasNo(v.op);
    return nullptr;
  }
  H* walker = reinterpret_cast<H*>(a[0]);
  // Keeps the walker alive while its visit runs.
  Ref held = Ref::borrow(a[0]);
  return (walker->vtab->*v.visit)(walker, a[1]);
}

// The dispatch table of a new walker.
PyObject* DispatchTable(PyObject* walker) {
  Ref table = Ref::steal(PyDict_New());
  if (!table) return nullptr;
  // All the callables are created before any is checked, so a null may sit among the values; the
  // loop finds it.
  const std::pair<PyTypeObject*, PyObject*> entries[] = {
      {gFuncdefStmtType, Closure<0>::New(walker)}, {gExprStmtType, Closure<1>::New(walker)},
      {gForStmtType, Closure<2>::New(walker)},     {gWithStmtType, Closure<3>::New(walker)},
      {gNameLiteralType, Py_NewRef(Py_False)},
  };
  bool ok = true;
  // Runs to the end even after a failure, because each value's reference must be dropped.
  // PyDict_SetItem takes its own reference, so dropping ours is right on success too, and once ok
  // is false no further insertion is tried with an error set.
  for (const auto& [cls, value] : entries) {
    ok = ok && value && PyDict_SetItem(table.get(), AsObject(cls), value) == 0;
    Py_XDECREF(value);
  }
  return ok ? table.release() : nullptr;
}

// --- Construction -----------------------------------------------------------------------------

using Fields = kit::Fields<H, kit::Field<"_fNameConv", &H::_fNameConv, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fHintConv", &H::_fHintConv, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fHintParser", &H::_fHintParser, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fGeneralNodeWalker", &H::_fGeneralNodeWalker, kit::kReadOnly | kit::kVisited>>;
using TypeHintWalkerClass = kit::Class<H, Fields>;

// The hint converter keeps bracket text and string contents, which the text of a hint such as
// List["Node"] needs; the name converter is built with the defaults.
PyObject* NewConverter(bool hint_text) {
  Ref kwargs = Ref::steal(
      hint_text ? Py_BuildValue("{sOsO}", "include_bracket_text", Py_True, "include_string_contents", Py_True)
                : PyDict_New());
  Ref empty = Ref::steal(PyTuple_New(0));
  return kwargs && empty ? PyObject_Call(AsObject(gConverterType), empty.get(), kwargs.get()) : nullptr;
}

// The base class is initialised first, with the dispatch table as its one argument. Both
// converters are built before either field is assigned, so a failure there leaves the fields as
// they were. The parser is made last, and if that fails the other fields are already set.
int Init(H* self, PyObject* version_triple, PyObject* grammar_file,
         kit::Typed<&gNodeWalkerType, true, kit::Match::Subclass> general_node_walker) {
  Ref table = Ref::steal(DispatchTable(AsObject(self)));
  Ref base_args = Ref::steal(table ? PyTuple_Pack(1, table.get()) : nullptr);
  if (!base_args || gDispatchWalkerType->tp_init(AsObject(self), base_args.get(), nullptr) < 0) return -1;
  Ref name_conv = Ref::steal(NewConverter(false));
  Ref hint_conv = Ref::steal(name_conv ? NewConverter(true) : nullptr);
  if (!hint_conv) return -1;
  kit::Assign(self->_fNameConv, name_conv.release());
  kit::Assign(self->_fHintConv, hint_conv.release());
  self->_fCommentHintCount = 0;
  kit::Assign(self->_fGeneralNodeWalker, Py_NewRef(general_node_walker.get()));
  Ref parser =
      Ref::steal(PyObject_CallFunctionObjArgs(AsObject(gParserImplType), version_triple, grammar_file, nullptr));
  if (!parser) return -1;
  kit::Assign(self->_fHintParser, parser.release());
  return 0;
}

// --- The table and the Python face ------------------------------------------------------------
//
// Table calls reach the implementations; the Python methods check their
// arguments' classes first and take flags by their truth.

constexpr auto kSub = kit::Match::Subclass;

using hints::NodeAt;
using hints::SpanArg;
template <std::size_t I>
using ExpressionAt = kit::ArgClass<I, &gExpressionType, kSub>;
template <std::size_t I>
using StrAt = kit::BuiltinArgClass<I, &PyUnicode_Type>;

// In these structs the numbers are positions in the list of argument names, so reordering the
// names means changing the numbers too. FlagArgs marks an argument read by its truth, while
// ArgClasses gives the class an argument must have.
struct FindEndingTypeCommentOp
    : kit::Op<"_FindEndingTypeComment", &VT::FindEndingTypeComment, hints::FindEndingTypeComment, "node">,
      kit::ArgClasses<NodeAt<0>> {};
struct GetHintFromCommentOp
    : kit::Op<"_GetHintFromComment", &VT::GetHintFromComment, hints::GetHintFromComment, "comment">,
      kit::ArgClasses<StrAt<0>> {};
struct ParseHintOp
    : kit::Op<"_ParseHint", &VT::ParseHint, hints::ParseHint, "hint", "tok_i", "call_general_node_walker">,
      kit::FlagArgs<2>,
      kit::ArgClasses<StrAt<0>> {};
struct ProcessNameAndHintNodesOp : kit::Op<"_ProcessNameAndHintNodes", &VT::ProcessNameAndHintNodes,
                                           hints::ProcessNameAndHintNodes, "name_node", "hint_node", "is_arg">,
                                   kit::FlagArgs<2>,
                                   kit::ArgClasses<ExpressionAt<0>, ExpressionAt<1>> {};
struct ProcessFuncdefCommentOp : kit::Op<"_ProcessFuncdefComment", &VT::ProcessFuncdefComment,
                                         hints::ProcessFuncdefComment, "hint", "tok_i", "funcdef_logical", "is_arg">,
                                 kit::FlagArgs<3>,
                                 kit::ArgClasses<StrAt<0>, SpanArg<2>> {};
struct RewriteFuncdefCommentHintOp
    : kit::Op<"_RewriteFuncdefCommentHint", &VT::RewriteFuncdefCommentHint, hints::RewriteFuncdefCommentHint, "hint">,
      kit::ArgClasses<StrAt<0>> {};

using HintWalkerOps = kit::Operations<
    kit::NoLookup<>, kit::Override<hints::WalkOp, hints::HintWalk>, FindEndingTypeCommentOp, GetHintFromCommentOp,
    kit::Flags<kit::Op<"_AddSymInfo", &VT::AddSymInfo, hints::AddSymInfo, "name", "istr", "is_arg">, 2>, ParseHintOp,
    kit::Op<"_RaiseHintSyntaxError", &VT::RaiseHintSyntaxError, hints::RaiseHintSyntaxError, "tok_i",
            "utf8_offset_in_hint">,
    ProcessNameAndHintNodesOp,
    kit::Op<"_ProcessArgSpecificComment", &VT::ProcessArgSpecificComment, hints::ProcessArgSpecificComment, "arg">,
    ProcessFuncdefCommentOp, RewriteFuncdefCommentHintOp,
    kit::Op<"_ParseFuncdefCommentHint", &VT::ParseFuncdefCommentHint, hints::ParseFuncdefCommentHint, "hint", "tok_i">,
    kit::TableSlot<&VT::VisitNode, hints::DispatchVisitNode>,
    kit::TableSlot<&VT::VisitFuncdefStmt, hints::VisitFuncdefStmt>,
    kit::TableSlot<&VT::VisitForStmt, hints::VisitForStmt>, kit::TableSlot<&VT::VisitWithStmt, hints::VisitWithStmt>,
    kit::TableSlot<&VT::VisitExprStmt, hints::VisitExprStmt>, kit::TableSlot<&VT::ProcessTarget, hints::ProcessTarget>,
    kit::TableSlot<&VT::GetRowRange, hints::GetRowRange>,
    kit::TableSlot<&VT::IsDottedName, static_cast<int (*)(hints::H*, PyObject*)>(hints::IsDottedName)>,
    kit::TableSlot<&VT::FindComment, hints::FindComment>, kit::TableSlot<&VT::GetHintInfoStr, hints::GetHintInfoStr>>;
// Eleven operations with a Python name, Walk included, and ten that exist only in the table.
// Adding or removing one stops the build until this number is changed.
static_assert(HintWalkerOps::size() == 21);

TypeHintWalkerVTable gVTable{};

}  // namespace

// The table is filled before the class that points to it is made. gDispatchWalkerType must exist
// already, since it is the base, and the four callable types must all be made before the first
// walker is constructed, because Init creates one of each.
bool MakeTypeHintWalkerClass(PyObject* m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Records the type hints of a line's annotations and type comments.")},
      {0, nullptr}};
  HintWalkerOps::Fill(gVTable);
  if (!TypeHintWalkerClass::Make(
          m, {.name = "duderuro.treeprobe.CTypeHintWalker",
              .methods = HintWalkerOps::Methods(),
              .init = kit::Def<"__init__", Init, "version_triple", "grammar_file", "general_node_walker">::Init(),
              .vtable = &gVTable,
              .slots = slots,
              .base = AsObject(gDispatchWalkerType)}))
    return false;
  gTypeHintWalkerType = TypeHintWalkerClass::type;
  return Closure<0>::Make(kVisits[0].name) && Closure<1>::Make(kVisits[1].name) && Closure<2>::Make(kVisits[2].name) &&
         Closure<3>::Make(kVisits[3].name);
}

}  // namespace treeprobe
