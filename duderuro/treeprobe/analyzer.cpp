// The analyzer type CPGenAnalyzer (on fastgrammar's NodeConverter) and the
// line analyzer CPGenAnalyzerImpl, which owns a parser front and the walkers.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/specialparts.h"

namespace treeprobe {
namespace {

// --- CPGenAnalyzer ---------------------------------------------------------------------------

using AnalyzerFields = kit::Fields<AnalyzerObject, kit::Field<"fPy3", &AnalyzerObject::fPy3, kit::kHidden>>;
using AnalyzerClass = kit::Class<AnalyzerObject, AnalyzerFields>;

AnalyzerVTable gAnalyzerVTable{};

int AnalyzerInit(AnalyzerObject* self, bool py3) {
  self->fPy3 = py3 ? 1 : 0;
  return 0;
}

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
// with the two flags as bools.
PyObject* AnalyzeSingleLogicalDispatch(AnalyzerObject* self, PyObject* logical, int in_async_def,
                                       const FirstInDefOption* opt) {
  Ref method = Ref::steal(kit::FindOverride(AsObject(self), nullptr, kit::Interned<"AnalyzeSingleLogical">()));
  if (method) {
    PyObject* argv[] = {logical, in_async_def ? Py_True : Py_False, kit::OptionalOr<0>(opt, 0) ? Py_True : Py_False};
    return PyObject_Vectorcall(method.get(), argv, 3, nullptr);
  }
  if (PyErr_Occurred()) return nullptr;
  return self->vtab->AnalyzeSingleLogical.impl(self, logical, in_async_def, opt);
}

PyObject* AnalyzeSingleLogicalMethod(AnalyzerObject* self, PyObject* logical, bool in_async_def,
                                     kit::Opt<bool> first_in_def) {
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

PyObject* CallClass(PyTypeObject* type, std::initializer_list<PyObject*> args) {
  return PyObject_Vectorcall(AsObject(type), const_cast<PyObject**>(args.begin()), args.size(), nullptr);
}

int AnalyzerImplInit(ImplSelf* self, PyObject* version_triple, kit::Opt<PyObject*> grammar_file,
                     kit::Opt<PyObject*> keyword_seq, kit::Opt<PyObject*> py3_grammar,
                     kit::Opt<PyObject*> hint_grammar_file) {
  Ref parser = Ref::steal(CallClass(gParserImplType, {version_triple, grammar_file.or_(gDefaultGrammar),
                                                      keyword_seq.or_(Py_None), py3_grammar.or_(Py_True)}));
  if (!parser) return -1;
  kit::Assign(self->_fLogicalParser, parser.release());
  Ref walker = Ref::steal(CallClass(gNodeWalkerType, {version_triple}));
  if (!walker) return -1;
  kit::Assign(self->_fNodeWalker, walker.newref());
  Ref hint_walker = Ref::steal(
      CallClass(gTypeHintWalkerType, {version_triple, hint_grammar_file.or_(gDefaultGrammar), walker.get()}));
  if (!hint_walker) return -1;
  kit::Assign(self->_fTypeHintWalker, hint_walker.release());
  return 0;
}

ParserImplObject* ParserOf(ImplSelf* self) {
  if (!kit::ConvertType(self->_fLogicalParser, gParserImplType, false)) return nullptr;
  return reinterpret_cast<ParserImplObject*>(self->_fLogicalParser);
}

PyObject* ParseToNodeMethod(ImplSelf* self, PyObject* logical, bool in_async_def) {
  if (!kit::ConvertType(logical, gStmtspan.stmtSpan.type)) return nullptr;
  ParserImplObject* parser = ParserOf(self);
  return parser ? parser->vtab->ParseToNode(parser, logical, in_async_def ? 1 : 0) : nullptr;
}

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

PyObject* InspectSingleLogicalMethod(ImplSelf* self, PyObject* logical, bool in_async_def,
                                     kit::Opt<bool> in_embedded_expression, kit::Opt<bool> first_in_def) {
  const InspectOptions opt{2, {in_embedded_expression.or_(false) ? 1 : 0, first_in_def.or_(false) ? 1 : 0}};
  return self->vtab->InspectSingleLogical(self, logical, in_async_def ? 1 : 0, &opt);
}

PyObject* InspectEmbeddedExpressionsMethod(ImplSelf* self, PyObject* logical, PyObject* node, bool in_async_def,
                                           bool first_in_def) {
  return self->vtab->InspectEmbeddedExpressions(self, logical, node, in_async_def ? 1 : 0, first_in_def ? 1 : 0);
}

PyMethodDef kAnalyzerImplMethods[] = {
    kit::Def<"_InspectSingleLogical", InspectSingleLogicalMethod, "logical", "in_async_def", "in_embedded_expression",
             "first_in_def">::Method(),
    kit::Def<"_InspectEmbeddedExpressions", InspectEmbeddedExpressionsMethod, "logical", "node", "in_async_def",
             "first_in_def">::Method(),
    kit::Def<"ParseToNode", ParseToNodeMethod, "logical", "in_async_def">::Method(),
    kit::Def<"ParseTokenListToNode", ParseTokenListToNodeMethod, "logical", "in_async_def">::Method(),
    kit::Def<"GetTypeParameterNodes", GetTypeParameterNodesMethod, "toks">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeAnalyzerClass(PyObject* m) {
  if (!gFastgrammar.nodeConverter.Import(fastgrammar::kModuleName, fastgrammar::NodeConverterObject::kTypeName))
    return false;
  kit::Inherit(gAnalyzerVTable, *gFastgrammar.nodeConverter.vtable);
  gAnalyzerVTable.AnalyzeSingleLogical = {AnalyzeSingleLogicalDispatch, AnalyzeSingleLogicalAbstract};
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
  gAnalyzerType = AnalyzerClass::type;
  return true;
}

bool MakeAnalyzerImplClass(PyObject* m) {
  kit::Inherit(gAnalyzerImplVTable, *static_cast<const AnalyzerVTable*>(kit::GetVTable<AnalyzerVTable>(gAnalyzerType)));
  gAnalyzerImplVTable.AnalyzeSingleLogical.impl = AnalyzerAnalyzeSingleLogical;
  gAnalyzerImplVTable.InspectSingleLogical = AnalyzerInspectSingleLogical;
  gAnalyzerImplVTable.InspectEmbeddedExpressions = AnalyzerInspectEmbeddedExpressions;
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The line analyzer: parses a logical line, walks its tree and hands it back.")},
      {0, nullptr}};
  if (!AnalyzerImplClass::Make(m, {.name = "duderuro.treeprobe.CPGenAnalyzerImpl",
                                   .methods = kAnalyzerImplMethods,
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
