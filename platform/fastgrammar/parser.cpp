// Parser: the engine over one grammar's tables, making its nodes through a
// NodeConverter's table (or raw node tuples without one), and CreateParser.
#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <vector>

#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

using kit::Ref;
using Self = ParserObject;

PyObject* AsObject(Handle h) { return h ? static_cast<PyObject*>(h) : Py_None; }

// Empty lists handed back by the holders of finished nodes, kept by the room
// they have, to hold the children of later composites; read and filled with
// the GIL held.
class ChildLists {
 public:
  static constexpr Py_ssize_t kMaxRoom = 8;

  // A list of the items (null with the error set), which it takes the
  // references of: a kept one with room for them, else a new one.
  PyObject* Make(std::span<const Handle> items) {
    const auto count = static_cast<Py_ssize_t>(items.size());
    PyObject* list = Take(count);
    if (!list && !(list = PyList_New(count))) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(list, i, static_cast<PyObject*>(items[i]));
    Py_SET_SIZE(reinterpret_cast<PyVarObject*>(list), count);
    return list;
  }

  // list[low:high], the bounds clamped as PyList_GetSlice clamps them.
  PyObject* Slice(PyObject* list, Py_ssize_t low, Py_ssize_t high) {
    if (!PyList_CheckExact(list)) return PyList_GetSlice(list, low, high);
    const Py_ssize_t size = PyList_GET_SIZE(list);
    low = std::clamp<Py_ssize_t>(low, 0, size);
    high = std::clamp<Py_ssize_t>(high, low, size);
    PyObject* out = Take(high - low);
    if (!out) return PyList_GetSlice(list, low, high);
    for (Py_ssize_t i = low; i < high; ++i) PyList_SET_ITEM(out, i - low, Py_NewRef(PyList_GET_ITEM(list, i)));
    Py_SET_SIZE(reinterpret_cast<PyVarObject*>(out), high - low);
    return out;
  }

  // Releases the caller's reference; a list no one else holds is emptied
  // (its items released, the last first, as the list's own release does) and
  // kept while there is room.
  void Release(PyObject* list) {
    const Py_ssize_t room = PyList_CheckExact(list) ? reinterpret_cast<PyListObject*>(list)->allocated : 0;
    if (Py_REFCNT(list) != 1 || room < 1 || room > kMaxRoom ||
        kept_[static_cast<std::size_t>(room)].size() >= kMaxKept) {
      Py_DECREF(list);
      return;
    }
    PyObject** items = reinterpret_cast<PyListObject*>(list)->ob_item;
    Py_ssize_t i = PyList_GET_SIZE(list);
    Py_SET_SIZE(reinterpret_cast<PyVarObject*>(list), 0);
    while (--i >= 0) Py_XDECREF(items[i]);
    kept_[static_cast<std::size_t>(room)].push_back(list);
  }

  ChildLists() {
    for (std::vector<PyObject*>& kept : kept_) kept.reserve(kMaxKept);
  }

 private:
  // A kept empty list with room for `count` items, or null.
  PyObject* Take(Py_ssize_t count) {
    for (Py_ssize_t room = std::max<Py_ssize_t>(count, 1); room <= std::min(count + 2, kMaxRoom); ++room) {
      std::vector<PyObject*>& kept = kept_[static_cast<std::size_t>(room)];
      if (kept.empty()) continue;
      PyObject* list = kept.back();
      kept.pop_back();
      return list;
    }
    return nullptr;
  }

  static constexpr std::size_t kMaxKept = 512;
  std::array<std::vector<PyObject*>, kMaxRoom + 1> kept_;
};

ChildLists& Lists() {
  static ChildLists* const lists = new ChildLists;  // kept for the process, as the runtime keeps its free lists
  return *lists;
}

// Makes the parser's nodes: handles are owned PyObject references.
class NodeBuilder final : public Builder {
 public:
  explicit NodeBuilder(ParserObject* parser) : parser_(parser) {}

  bool Leaf(int type, Handle value, Handle context, Handle& out) override {
    return Take(Make(type, AsObject(value), AsObject(context), Py_None), out);
  }

  bool Composite(int type, Handle context, std::span<const Handle> children, Handle& out) override {
    PyObject* made = lists_.Make(children);
    if (!made) {
      for (Handle h : children) Release(h);
      return false;
    }
    PyObject* node = Make(type, Py_None, AsObject(context), made);
    // Kept when the converter dropped it; a node holding it has it.
    if (Py_REFCNT(made) != 1) {
      Py_DECREF(made);
    } else {
      lists_.Release(made);
    }
    return Take(node, out);
  }

  void Retain(Handle h) override { Py_INCREF(static_cast<PyObject*>(h)); }
  void Release(Handle h) override { Py_DECREF(static_cast<PyObject*>(h)); }

 private:
  PyObject* Make(int type, PyObject* value, PyObject* context, PyObject* children) {
    PyObject* converter = parser_->fConverter;
    if (converter == Py_None) return RawNode(type, value, context, children);
    return Imports::Convert(converter, parser_->fGrammar, type, value, context, children);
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
  ChildLists& lists_ = Lists();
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
  if (!core) {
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

// Runs an engine step; allocation failure leaves the engine idle with
// MemoryError set (kBuilderFailed).
template <class F>
Status Guarded(ParserCore* core, F step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    core->engine.Reset();
    PyErr_NoMemory();
    return Status::kBuilderFailed;
  }
}

PyObject* BeginParse(ParserObject* self, const BeginParseArgs* opt) {
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  ParserCore* core = Runnable(self);
  if (!core) return nullptr;
  std::optional<int> start;
  if (opt && opt->count > 0) start = std::get<0>(opt->values);
  const Status s = Guarded(core, [&] { return core->engine.Begin(start); });
  if (s == Status::kBuilderFailed) return nullptr;
  if (s == Status::kNoSuchSymbol) {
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
    text = kit::Utf8View(value);
    if (!text) PyErr_Clear();  // not encodable, so no keyword
  }
  const Status s = Guarded(core, [&] { return core->engine.AddToken(type, text, value, context); });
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
    case Status::kTooDeep:
      PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded in the parser");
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

// The engine (with the nodes of the parse under way) is C++ state the parser
// owns: its handles are visited with the fields, and clearing drops it, which
// leaves the parser refusing further work.
using BaseFields = kit::Fields<Self,  //
                               kit::Field<"grammar", &Self::fGrammar, kit::kHidden | kit::kVisited>,
                               kit::Field<"converter", &Self::fConverter, kit::kHidden | kit::kVisited>,
                               kit::Field<"promotesinglechild", &Self::fPromoteSingleChild, kit::kHidden>,
                               kit::Field<"_fCore", &Self::_fCore, kit::kHidden>>;
struct Fields : BaseFields {
  static int Traverse(Self* self, visitproc visit, void* arg) {
    if (int rc = BaseFields::Traverse(self, visit, arg)) return rc;
    int rc = 0;
    if (ParserCore* core = Core(self)) {
      core->engine.ForEachHandle([&](Handle h) {
        if (rc == 0) rc = visit(static_cast<PyObject*>(h), arg);
      });
    }
    return rc;
  }
  static void Clear(Self* self) {
    // A running engine (called from its converter) is left to finish.
    if (ParserCore* core = Core(self); core && core->engine.Reset()) {
      self->_fCore = nullptr;
      delete core;
    }
    BaseFields::Clear(self);
  }
  static void Release(Self* self) {
    delete Core(self);
    self->_fCore = nullptr;
    BaseFields::Release(self);
  }
};
using Parser = kit::Class<Self, Fields>;

PyObject* BeginParseMethod(Self* self, kit::Opt<PyObject*> start) {
  BeginParseArgs opt;
  if (start.given && start.value != Py_None) {
    if (!kit::Convert<int>::FromPy(start.value, std::get<0>(opt.values))) return nullptr;
    opt.count = 1;
  }
  return BeginParse(self, &opt);
}

// 1 or 0; the table's -2 for an error becomes the kit's -1.
int AddTokenMethod(Self* self, int type, PyObject* value, PyObject* context) {
  const int r = AddToken(self, type, value, context);
  return r < 0 ? -1 : r;
}

template <PyObject* Self::*Member>
PyObject* GetObject(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<Self*>(self)->*Member);
}

PyObject* GetPromote(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<Self*>(self)->fPromoteSingleChild);
}

PyMethodDef kMethods[] = {
    kit::Def<"beginparse", BeginParseMethod, "start">::Method(
        "beginparse(start=None): starts a new parse at the symbol number start (default: the grammar's start)."),
    kit::Def<"addtoken", AddTokenMethod, "type", "value", "context">::Method(
        "addtoken(type, value, context): feeds one token; 1 when the parse is complete, else 0. Raises ParseError."),
    kit::Def<"getroot", GetRoot>::Method("getroot(): the finished root, None before the end."),
    kit::kEnd,
};

PyGetSetDef kGetSets[] = {
    {"grammar", GetObject<&Self::fGrammar>, nullptr, nullptr, nullptr},
    {"converter", GetObject<&Self::fConverter>, nullptr, nullptr, nullptr},
    {"promotesinglechild", GetPromote, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("An LL(1) parser over a grammar's tables; made by CreateParser().")},
    {0, nullptr},
};

// --- CreateParser ------------------------------------------------------------------

PyObject* CreateParser(PyObject* grammar, kit::Typed<&gNodeConverterType, true, kit::Match::Subclass> converter,
                       kit::Opt<bool> promotesinglechild) {
  const bool promote = promotesinglechild.or_(true);
  std::shared_ptr<const Tables> tables;
  try {
    tables = TablesFromGrammar(grammar);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  if (!tables) return nullptr;
  Ref obj = Ref::steal(Parser::New(gParserType, nullptr, nullptr));
  if (!obj) return nullptr;
  Self* self = Parser::Of(obj.get());
  kit::Assign(self->fGrammar, Py_NewRef(grammar));
  kit::Assign(self->fConverter, Py_NewRef(converter.get()));
  self->fPromoteSingleChild = promote ? 1 : 0;
  self->_fCore = new (std::nothrow) ParserCore(self, std::move(tables), promote);
  if (!self->_fCore) return PyErr_NoMemory();
  return obj.release();
}

PyMethodDef kFunctions[] = {
    kit::Def<"CreateParser", CreateParser, "grammar", "converter", "promotesinglechild">::Function(
        "CreateParser(grammar, converter, promotesinglechild=True): a Parser for the grammar whose nodes the "
        "converter (a NodeConverter, or None for raw node tuples) makes."),
    kit::kEnd,
};

}  // namespace

bool MakeParserClass(PyObject* module) {
  if (!Parser::Make(module, {.name = "duderuro.fastgrammar.Parser",
                             .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
                             .methods = kMethods,
                             .getsets = kGetSets,
                             .vtable = &kParserVTable,
                             .slots = kSlots}))
    return false;
  gParserType = Parser::type;
  return true;
}

bool AddParserFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

const Api kApi = {
    .ReleaseChildList = [](PyObject* list) { Lists().Release(list); },
    .ListSlice = [](PyObject* list, Py_ssize_t low, Py_ssize_t high) { return Lists().Slice(list, low, high); },
};

}  // namespace fastgrammar
