// The parser front's construction: the grammar from its file, the token and
// operator numbering, the keyword set, the grammar parser with the front as
// its node converter, the class table by node number and the node factory;
// the node callback and the hand-back of trees.
#include "duderuro/treeprobe/frontops.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

namespace {

using Self = ParserImplObject;

// An attribute of a module, imported on first use and kept (a borrowed
// reference that lives as long as the process).
template <kit::FixedString Module, kit::FixedString Name>
PyObject* Kept() {
  static PyObject* kept = nullptr;
  if (!kept) kept = kit::ImportAttr<Module, Name>().release();
  return kept;
}

// lib2to3's operator map; the package warns when it is imported.
PyObject* LibOpmap() {
  static PyObject* kept = nullptr;
  if (kept) return kept;
  Ref catch_warnings = kit::ImportAttr<"warnings", "catch_warnings">();
  Ref catcher = catch_warnings ? Ref::steal(PyObject_CallNoArgs(catch_warnings.get())) : Ref();
  if (!catcher) return nullptr;
  Ref entered = Ref::steal(PyObject_CallMethod(catcher.get(), "__enter__", nullptr));
  if (!entered) return nullptr;
  Ref simplefilter = kit::ImportAttr<"warnings", "simplefilter">();
  Ref filtered = simplefilter ? Ref::steal(PyObject_CallFunction(simplefilter.get(), "s", "ignore")) : Ref();
  Ref grammar = filtered ? kit::ImportAttr<"lib2to3.pgen2.pgen", "grammar">() : Ref();
  Ref opmap = grammar ? Ref::steal(PyObject_GetAttrString(grammar.get(), "opmap")) : Ref();
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  Ref exited = Ref::steal(PyObject_CallMethod(catcher.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  if (!exited) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return nullptr;
  }
  PyErr_Restore(type, value, tb);
  if (!opmap) return nullptr;
  kept = opmap.release();
  return kept;
}

// kTokenId_<NAME> constants of the tokenizer module, number -> name; a later
// name of the same number wins.
PyObject* TokenNames() {
  static constexpr char kPrefix[] = "kTokenId_";
  constexpr Py_ssize_t kPrefixLen = sizeof(kPrefix) - 1;
  Ref module = Ref::steal(PyImport_ImportModule("duderuro._quickpath"));
  if (!module) return nullptr;
  PyObject* ns = PyModule_GetDict(module.get());
  Ref out = Ref::steal(PyDict_New());
  Ref prefix = Ref::steal(PyUnicode_FromString(kPrefix));
  if (!ns || !out || !prefix) return nullptr;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(ns, &pos, &key, &value)) {
    if (!PyUnicode_Check(key) || !PyLong_Check(value)) continue;
    if (PyUnicode_Tailmatch(key, prefix.get(), 0, kPrefixLen, -1) != 1) continue;
    Ref name = Ref::steal(PyUnicode_Substring(key, kPrefixLen, PyUnicode_GET_LENGTH(key)));
    if (!name || PyDict_SetItem(out.get(), value, name.get()) < 0) return nullptr;
  }
  return out.release();
}

// lib2to3's operators with the system's own numbers for "...", "->", ":="
// and "@=" (the tokenizer's 54, so the grammar keeps "->" and "@=" apart).
PyObject* OperatorNumbers() {
  PyObject* opmap = LibOpmap();
  if (!opmap) return nullptr;
  Ref out = Ref::steal(PyDict_Copy(opmap));
  if (!out) return nullptr;
  static constexpr std::pair<const char*, long> kOwn[] = {{"...", 52}, {"->", 51}, {":=", 53}, {"@=", 54}};
  for (const auto& [text, number] : kOwn) {
    Ref n = Ref::steal(PyLong_FromLong(number));
    if (!n || PyDict_SetItemString(out.get(), text, n.get()) < 0) return nullptr;
  }
  return out.release();
}

// The grammar file: an absolute path as given, else the file of that name in
// the install's grammar folder.
PyObject* GrammarPath(PyObject* grammar_file) {
  PyObject* isabs = Kept<"os.path", "isabs">();
  if (!isabs) return nullptr;
  Ref abs = Ref::steal(PyObject_CallOneArg(isabs, grammar_file));
  if (!abs) return nullptr;
  const int is_abs = PyObject_IsTrue(abs.get());
  if (is_abs < 0) return nullptr;
  if (is_abs) return Py_NewRef(grammar_file);
  Ref folder = Ref::steal(PyUnicode_FromString("resources/pgen-grammars/"));
  Ref rel = folder ? Ref::steal(PyNumber_Add(folder.get(), grammar_file)) : Ref();
  PyObject* get = rel ? Kept<"config", "GetTrelFilename">() : nullptr;
  if (!get) return nullptr;
  return PyObject_CallOneArg(get, rel.get());
}

PyObject* MakeGrammar(PyObject* grammar_file, PyObject* tok_names, PyObject* op_numbers) {
  PyObject* generator_cls = Kept<"duderuro.fastgrammar", "ParserGenerator">();
  if (!generator_cls) return nullptr;
  Ref args = Ref::steal(PyTuple_Pack(1, grammar_file));
  Ref kwargs = Ref::steal(Py_BuildValue("{sOsO}", "tok_number2name", tok_names, "op_text2number", op_numbers));
  if (!args || !kwargs) return nullptr;
  Ref generator = Ref::steal(PyObject_Call(generator_cls, args.get(), kwargs.get()));
  if (!generator) return nullptr;
  return PyObject_CallMethod(generator.get(), "make_grammar", nullptr);
}

PyObject* MakeKeywords(PyObject* keyword_seq) {
  Ref out = Ref::steal(PyDict_New());
  Ref it = out ? Ref::steal(PyObject_GetIter(keyword_seq)) : Ref();
  if (!it) return nullptr;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    Ref text = Ref::steal(textkit::gApi.AsStr(item.get(), nullptr));
    if (!text || PyDict_SetItem(out.get(), text.get(), Py_None) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  return out.release();
}

// Sets an object field, releasing the old value last.
void Store(PyObject*& field, PyObject* new_ref) { kit::Assign(field, new_ref); }

// The rule name of a kSupportedRules text: before the first ":", stripped.
PyObject* RuleName(PyObject* text) {
  Ref parts = Ref::steal(PyObject_CallMethod(text, "split", "s", ":"));
  if (!parts) return nullptr;
  Ref first = Ref::steal(PySequence_GetItem(parts.get(), 0));
  if (!first) return nullptr;
  return PyObject_CallMethod(first.get(), "strip", nullptr);
}

// Every node class of the namespace, in order, claims the rule names of its kSupportedRules in kClsForState.
bool ClaimRuleNames(PyObject* cls_for_state) {
  Ref module = Ref::steal(PyImport_ImportModule(kModuleName));
  if (!module) return false;
  Ref ns = Ref::borrow(PyModule_GetDict(module.get()));
  Ref values = Ref::steal(PyDict_Values(ns.get()));
  if (!values) return false;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(values.get()); ++k) {
    PyObject* cls = PyList_GET_ITEM(values.get(), k);
    if (Py_TYPE(cls) != Py_TYPE(gNodeType) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), gNodeType))
      continue;
    Ref rules = Ref::steal(PyObject_GetAttrString(cls, "kSupportedRules"));
    Ref it = rules ? Ref::steal(PyObject_GetIter(rules.get())) : Ref();
    if (!it) return false;
    while (Ref text = Ref::steal(PyIter_Next(it.get()))) {
      Ref name = Ref::steal(RuleName(text.get()));
      if (!name || PyObject_SetItem(cls_for_state, name.get(), cls) < 0) return false;
    }
    if (PyErr_Occurred()) return false;
  }
  return true;
}

// mapping.get(key), None when absent.
PyObject* GetOrNone(PyObject* mapping, PyObject* key) {
  Ref r = Ref::steal(PyObject_CallMethod(mapping, "get", "O", key));
  return r.release();
}

}  // namespace

PyObject* FrontNewGrammarParser(Self* self, PyObject* grammar) {
  PyObject* create = Kept<"duderuro.fastgrammar", "CreateParser">();
  if (!create) return nullptr;
  Ref args = Ref::steal(PyTuple_Pack(2, grammar, AsObject(self)));
  Ref kwargs = Ref::steal(Py_BuildValue("{sO}", "promotesinglechild", Py_True));
  Ref parser = args && kwargs ? Ref::steal(PyObject_Call(create, args.get(), kwargs.get())) : Ref();
  if (!parser || !kit::ExpectType(parser.get(), gFastgrammar.parser.type, true, kit::Match::Subclass)) return nullptr;
  return parser.release();
}

int FrontInit(Self* self, PyObject* version_triple, kit::Opt<PyObject*> grammar_file_arg,
              kit::Opt<PyObject*> keyword_seq_arg, kit::Opt<PyObject*> py3_grammar) {
  // Python 3 grammar rules unless py3_grammar says otherwise.
  if (py3_grammar.given) {
    const int py3 = PyObject_IsTrue(py3_grammar.value);
    if (py3 < 0) return -1;
    self->fPy3 = py3;
  } else {
    self->fPy3 = 1;
  }
  // The grammar file's path, and the keywords (the runtime's own by default).
  PyObject* grammar_file = grammar_file_arg.or_(gDefaultGrammar ? gDefaultGrammar : Py_None);
  Ref path = Ref::steal(GrammarPath(grammar_file));
  if (!path) return -1;
  Ref keyword_seq;
  if (!keyword_seq_arg.given || keyword_seq_arg.value == Py_None) {
    keyword_seq = Ref::borrow(Kept<"keyword", "kwlist">());
  } else {
    keyword_seq = Ref::borrow(keyword_seq_arg.value);
  }
  if (!keyword_seq) return -1;
  // The token names and the operator numbers the grammar is read with.
  Ref tok_names = Ref::steal(TokenNames());
  if (!tok_names) return -1;
  Ref op_numbers = Ref::steal(OperatorNumbers());
  if (!op_numbers) return -1;
  // The grammar, read from its file.
  Ref grammar = Ref::steal(MakeGrammar(path.get(), tok_names.get(), op_numbers.get()));
  if (!grammar) return -1;
  Store(self->_fGrammar, grammar.newref());
  // The version; from 3.7 on async and await are always keywords.
  if (!kit::ExpectType(version_triple, &PyTuple_Type)) return -1;
  Store(self->_fVersionTriple, Py_NewRef(version_triple));
  Ref v37 = Ref::steal(Py_BuildValue("(ii)", 3, 7));
  if (!v37) return -1;
  const int always = PyObject_RichCompareBool(version_triple, v37.get(), Py_GE);
  if (always < 0) return -1;
  self->_fAsyncAlwaysKeyword = always;
  // The keywords as a set.
  Ref keywords = Ref::steal(MakeKeywords(keyword_seq.get()));
  if (!keywords) return -1;
  Store(self->_fKeywords, keywords.newref());
  // The grammar parser, with the front as its node converter.
  PyObject* parser = FrontNewGrammarParser(self, grammar.get());
  if (!parser) return -1;
  Store(self->_fParser, parser);
  // The number of the start symbol file_input.
  Ref symbols = Ref::steal(PyObject_GetAttrString(grammar.get(), "symbol2number"));
  Ref start = symbols
                  ? Ref::steal(PyObject_GetItem(symbols.get(), Ref::steal(PyUnicode_FromString("file_input")).get()))
                  : Ref();
  if (!start) return -1;
  const long number = PyLong_AsLong(start.get());
  if (number == -1 && PyErr_Occurred()) return -1;
  self->_fFileInputNumber = static_cast<std::int32_t>(number);
  // The node class of each grammar number.
  Ref classes = Ref::steal(self->vtab->BuildClsForStateList(self));
  if (!classes) return -1;
  Store(self->_fClsForStateList, classes.newref());
  // The node factory over that table.
  Ref factory = Ref::steal(PyObject_CallFunctionObjArgs(AsObject(gNodeFactoryType), grammar.get(), classes.get(),
                                                        keywords.get(), tok_names.get(), op_numbers.get(), nullptr));
  if (!factory) return -1;
  Store(self->_fNodeFactory, factory.release());
  // The match and case header parser, which parses through this front.
  Ref headers = Ref::steal(PyObject_CallOneArg(AsObject(gMatchCaseParserType), AsObject(self)));
  if (!headers) return -1;
  Store(self->_fMatchCaseStatementParser, headers.release());
  return 0;
}

PyObject* FrontBuildClsForStateList(Self* self) {
  Ref cls_for_state = Ref::steal(PyObject_GetAttrString(AsObject(gParserImplType), "kClsForState"));
  if (!cls_for_state || !ClaimRuleNames(cls_for_state.get())) return nullptr;
  Ref number2symbol = Ref::steal(PyObject_GetAttrString(self->_fGrammar, "number2symbol"));
  if (!number2symbol) return nullptr;
  PyObject* tok_name = Kept<"token", "tok_name">();
  if (!tok_name) return nullptr;
  // One class per number up to the highest grammar symbol number.
  Ref keys = Ref::steal(PySequence_List(number2symbol.get()));
  if (!keys) return nullptr;
  Py_ssize_t top = -1;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(keys.get()); ++k) {
    const Py_ssize_t v = PyNumber_AsSsize_t(PyList_GET_ITEM(keys.get(), k), PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) return nullptr;
    if (v > top) top = v;
  }
  Ref out = Ref::steal(PyList_New(top + 1));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i <= top; ++i) {
    Ref number = Ref::steal(PyLong_FromSsize_t(i));
    Ref name = number ? Ref::steal(GetOrNone(number2symbol.get(), number.get())) : Ref();
    if (name && name.get() == Py_None) name = Ref::steal(GetOrNone(tok_name, number.get()));
    if (!name) return nullptr;
    Ref cls = Ref::borrow(AsObject(gNodeType));
    if (name.get() != Py_None) {
      cls = Ref::steal(PyObject_CallMethod(cls_for_state.get(), "get", "OO", name.get(), AsObject(gNodeType)));
      if (!cls) return nullptr;
      if (cls.get() == Py_None) cls = Ref::borrow(AsObject(gExpressionType));
    }
    PyList_SET_ITEM(out.get(), i, cls.release());
  }
  return out.release();
}

PyObject* FrontConvert(fastgrammar::NodeConverterObject* converter, PyObject*, int type, PyObject* value,
                       PyObject* context, PyObject* children) {
  auto* self = reinterpret_cast<Self*>(converter);
  if (self->_fNodeFactory == Py_None) {
    kit::NoneHasNo("ConvertSingleNode");
    return nullptr;
  }
  // The factory's operation holds the factory where it needs to.
  auto* f = reinterpret_cast<NodeFactoryObject*>(self->_fNodeFactory);
  return f->vtab->ConvertSingleNode(f, type, value, context, children);
}

PyObject* FrontDiscardNode(Self* self, PyObject* node) {
  if (self->_fNodeFactory == Py_None) {
    kit::NoneHasNo("DiscardNodes");
    return nullptr;
  }
  Ref factory = Ref::borrow(self->_fNodeFactory);
  auto* f = reinterpret_cast<NodeFactoryObject*>(factory.get());
  return f->vtab->DiscardNodes(f, node);
}

}  // namespace treeprobe
