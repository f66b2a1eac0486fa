// Parser: the engine over one grammar's tables, making its nodes through a
// NodeConverter's table (or raw node tuples without one), and CreateParser.
#include <array>
#include <new>

#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

using kit::Ref;

PyObject* AsObject(Handle h) { return h ? static_cast<PyObject*>(h) : Py_None; }

// Makes the parser's nodes: handles are owned PyObject references.
class NodeBuilder final : public Builder {
 public:
  explicit NodeBuilder(ParserObject* parser) : parser_(parser) {}

  bool Leaf(int type, Handle value, Handle context, Handle& out) override {
    return Take(Make(type, AsObject(value), AsObject(context), Py_None), out);
  }

  bool Composite(int type, Handle context, std::span<const Handle> children, Handle& out) override {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(children.size())));
    if (!list) {
      for (Handle h : children) Release(h);
      return false;
    }
    for (std::size_t i = 0; i < children.size(); ++i)
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), static_cast<PyObject*>(children[i]));
    return Take(Make(type, Py_None, AsObject(context), list.get()), out);
  }

  void Retain(Handle h) override { Py_INCREF(static_cast<PyObject*>(h)); }
  void Release(Handle h) override { Py_DECREF(static_cast<PyObject*>(h)); }

 private:
  PyObject* Make(int type, PyObject* value, PyObject* context, PyObject* children) {
    PyObject* converter = parser_->fConverter;
    if (converter == Py_None) return RawNode(type, value, context, children);
    auto* c = reinterpret_cast<NodeConverterObject*>(converter);
    return c->vtab->convert(c, parser_->fGrammar, type, value, context, children);
  }

  static PyObject* RawNode(int type, PyObject* value, PyObject* context, PyObject* children) {
    PyObject* number = PyLong_FromLong(type);
    if (!number) return nullptr;
    PyObject* node = PyTuple_New(4);
    if (!node) {
      Py_DECREF(number);
      return nullptr;
    }
    PyTuple_SET_ITEM(node, 0, number);
    PyTuple_SET_ITEM(node, 1, Py_NewRef(value));
    PyTuple_SET_ITEM(node, 2, Py_NewRef(context));
    PyTuple_SET_ITEM(node, 3, Py_NewRef(children));
    return node;
  }

  // A None result drops the node.
  static bool Take(PyObject* result, Handle& out) {
    if (!result) return false;
    if (result == Py_None) {
      Py_DECREF(result);
      out = nullptr;
    } else {
      out = result;
    }
    return true;
  }

  ParserObject* parser_;
};

struct ParserCore {
  ParserCore(ParserObject* parser, std::shared_ptr<const Tables> tables, bool promote)
      : builder(parser), engine(std::move(tables), builder, promote) {}
  NodeBuilder builder;
  Engine engine;
};

ParserCore* Core(ParserObject* self) { return static_cast<ParserCore*>(self->_fCore); }

// The core of a parser that can run; null with RuntimeError otherwise.
ParserCore* Runnable(ParserObject* self) {
  ParserCore* core = Core(self);
  if (!core || !self->fGrammar || !self->fConverter) {
    PyErr_SetString(PyExc_RuntimeError, "the parser has been cleared");
    return nullptr;
  }
  if (core->engine.busy()) {
    PyErr_SetString(PyExc_RuntimeError, "the parser is already running (called from its converter)");
    return nullptr;
  }
  return core;
}

bool RaiseParseError(Status s, int type, PyObject* value, PyObject* context) {
  Ref exc = Ref::steal(PyObject_CallFunction(gParseError, "siOO", StatusText(s), type, value, context));
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return false;
}

// --- The table ---------------------------------------------------------------------

PyObject* BeginParse(ParserObject* self, const BeginParseArgs* opt) {
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  ParserCore* core = Runnable(self);
  if (!core) return nullptr;
  std::optional<int> start;
  if (opt && opt->count > 0) start = std::get<0>(opt->values);
  if (core->engine.Begin(start) == Status::kNoSuchSymbol) {
    PyErr_Format(PyExc_ValueError, "beginparse(): %d is not a symbol of the grammar", *start);
    return nullptr;
  }
  return kit::NewNone();
}

int AddToken(ParserObject* self, int type, PyObject* value, PyObject* context) {
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  ParserCore* core = Runnable(self);
  if (!core) return -2;
  value = value ? value : Py_None;
  context = context ? context : Py_None;
  std::optional<std::string_view> text;
  if (type == core->engine.tables().name_type() && PyUnicode_Check(value)) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &len);
    if (utf8) {
      text.emplace(utf8, static_cast<std::size_t>(len));
    } else {
      PyErr_Clear();  // not encodable, so no keyword
    }
  }
  const Status s = core->engine.AddToken(type, text, value, context);
  switch (s) {
    case Status::kMore:
      return 0;
    case Status::kDone:
      return 1;
    case Status::kBadToken:
    case Status::kBadInput:
    case Status::kTooMuchInput:
      RaiseParseError(s, type, value, context);
      return -2;
    case Status::kNoParse:
      PyErr_SetString(PyExc_RuntimeError, "addtoken() before beginparse()");
      return -2;
    default:
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "the node converter failed without an exception");
      return -2;
  }
}

PyObject* GetRoot(ParserObject* self) {
  ParserCore* core = Core(self);
  return Py_NewRef(core && core->engine.done() ? AsObject(core->engine.root()) : Py_None);
}

const ParserVTable kParserVTable = {
    .beginparse = BeginParse,
    .addtoken = AddToken,
    .getroot = GetRoot,
};

// --- The class ---------------------------------------------------------------------

int Parser_traverse(PyObject* obj, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<ParserObject*>(obj);
  Py_VISIT(Py_TYPE(obj));
  Py_VISIT(self->fGrammar);
  Py_VISIT(self->fConverter);
  if (ParserCore* core = Core(self)) {
    int rc = 0;
    core->engine.ForEachHandle([&](Handle h) {
      if (rc == 0) rc = visit(static_cast<PyObject*>(h), arg);
    });
    if (rc) return rc;
  }
  return 0;
}

int Parser_clear(PyObject* obj) {
  auto* self = reinterpret_cast<ParserObject*>(obj);
  if (ParserCore* core = Core(self)) core->engine.Reset();
  Py_CLEAR(self->fGrammar);
  Py_CLEAR(self->fConverter);
  return 0;
}

void Parser_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<ParserObject*>(obj);
  PyObject_GC_UnTrack(obj);
  delete Core(self);
  self->_fCore = nullptr;
  Py_CLEAR(self->fGrammar);
  Py_CLEAR(self->fConverter);
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

PyObject* Parser_beginparse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"beginparse", {"start"}, 0};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  BeginParseArgs opt;
  if (a[0] && a[0] != Py_None) {
    if (!kit::Convert<int>::FromPy(a[0], std::get<0>(opt.values))) return nullptr;
    opt.count = 1;
  }
  return BeginParse(reinterpret_cast<ParserObject*>(self), &opt);
}

PyObject* Parser_addtoken(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"addtoken", {"type", "value", "context"}, 3};
  std::array<PyObject*, 3> a;
  int type = 0;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::Convert<int>::FromPy(a[0], type)) return nullptr;
  const int r = AddToken(reinterpret_cast<ParserObject*>(self), type, a[1], a[2]);
  return r < 0 ? nullptr : PyLong_FromLong(r);
}

PyObject* Parser_getroot(PyObject* self, PyObject*) { return GetRoot(reinterpret_cast<ParserObject*>(self)); }

PyObject* Parser_get_grammar(PyObject* self, void*) {
  return Py_NewRef(AsObject(reinterpret_cast<ParserObject*>(self)->fGrammar));
}

PyObject* Parser_get_converter(PyObject* self, void*) {
  return Py_NewRef(AsObject(reinterpret_cast<ParserObject*>(self)->fConverter));
}

PyObject* Parser_get_promote(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<ParserObject*>(self)->fPromoteSingleChild);
}

PyMethodDef kParserMethods[] = {
    {"beginparse", kit::CFunc(Parser_beginparse), METH_FASTCALL | METH_KEYWORDS,
     "beginparse(start=None): starts a new parse at the symbol number start (default: the grammar's start)."},
    {"addtoken", kit::CFunc(Parser_addtoken), METH_FASTCALL | METH_KEYWORDS,
     "addtoken(type, value, context): feeds one token; 1 when the parse is complete, else 0. Raises ParseError."},
    {"getroot", Parser_getroot, METH_NOARGS, "getroot(): the finished root, None before the end."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kParserGetSet[] = {
    {"grammar", Parser_get_grammar, nullptr, nullptr, nullptr},
    {"converter", Parser_get_converter, nullptr, nullptr, nullptr},
    {"promotesinglechild", Parser_get_promote, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kParserSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(Parser_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Parser_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Parser_dealloc)},
    {Py_tp_methods, kParserMethods},
    {Py_tp_getset, kParserGetSet},
    {Py_tp_doc, const_cast<char*>("An LL(1) parser over a grammar's tables; made by CreateParser().")},
    {0, nullptr},
};

PyType_Spec kParserSpec = {"duderuro.fastgrammar.Parser", sizeof(ParserObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, kParserSlots};

// --- CreateParser ------------------------------------------------------------------

PyObject* CreateParser(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"CreateParser", {"grammar", "converter", "promotesinglechild"}, 2};
  std::array<PyObject*, 3> a;
  bool promote = true;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) ||
      !kit::ArgType(a[1], gNodeConverterType, "converter", true, kit::Match::Subclass) ||
      (a[2] && !kit::ToBool(a[2], promote)))
    return nullptr;
  std::shared_ptr<const Tables> tables = TablesFromGrammar(a[0]);
  if (!tables) return nullptr;
  Ref obj = Ref::steal(gParserType->tp_alloc(gParserType, 0));
  if (!obj) return nullptr;
  auto* self = reinterpret_cast<ParserObject*>(obj.get());
  self->vtab = &kParserVTable;
  self->fGrammar = Py_NewRef(a[0]);
  self->fConverter = Py_NewRef(a[1]);
  self->fPromoteSingleChild = promote ? 1 : 0;
  self->_fCore = new (std::nothrow) ParserCore(self, std::move(tables), promote);
  if (!self->_fCore) return PyErr_NoMemory();
  return obj.release();
}

PyMethodDef kFunctions[] = {
    {"CreateParser", kit::CFunc(CreateParser), METH_FASTCALL | METH_KEYWORDS,
     "CreateParser(grammar, converter, promotesinglechild=True): a Parser for the grammar whose nodes the "
     "converter (a NodeConverter, or None for raw node tuples) makes."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool MakeParserClass(PyObject* module) {
  gParserType = kit::MakeClass(module, kParserSpec, nullptr, &kParserVTable);
  return gParserType && PyModule_AddFunctions(module, kFunctions) == 0;
}

}  // namespace fastgrammar
