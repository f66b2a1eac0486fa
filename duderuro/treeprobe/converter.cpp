// CNodeToTextConverter: renders a parse subtree back to compact source text.
// The node-to-text converter's operations: a subtree back to compact source
// bytes, with bracket, argument and string contents kept or dropped, dotted
// names only, parentheses stripped or added, and hints un-stringified.
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "duderuro/namefacts/exprtext_core.h"
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

using Self = NodeToTextConverterObject;

// The options of one TextForNode call.
struct Options {
  int dotted_name_only = 0;
  int discard_simple_parens = 1;
  int literal_only = 0;
  int add_parens_if_operator = 0;
  int hint_unstringify = 0;
};

Options Read(const TextForNodeOptions* opt) {
  return {kit::OptionalOr<0>(opt, 0), kit::OptionalOr<1>(opt, 1), kit::OptionalOr<2>(opt, 0),
          kit::OptionalOr<3>(opt, 0), kit::OptionalOr<4>(opt, 0)};
}

// TextForNode through the table with these options.
PyObject* Render(Self* self, PyObject* node, const Options& o) {
  const TextForNodeOptions opt{
      5, {o.dotted_name_only, o.discard_simple_parens, o.literal_only, o.add_parens_if_operator, o.hint_unstringify}};
  return self->vtab->TextForNode(self, node, &opt);
}

// A nested node (call arguments, subscripts, subscript items): no dotted-name
// restriction, simple parentheses dropped, no added parentheses.
PyObject* RenderNested(Self* self, PyObject* node, int literal_only, int hint_unstringify) {
  return Render(self, node, {0, 1, literal_only, 0, hint_unstringify});
}

PyObject* Utf8(PyObject* s) { return Utf8Of(s); }

bool IsNodeOf(PyObject* o, PyTypeObject* t) { return o != Py_None && PyObject_TypeCheck(o, t); }

bool BytesAre(PyObject* b, std::string_view s) {
  return b && PyBytes_Check(b) && static_cast<std::size_t>(PyBytes_GET_SIZE(b)) == s.size() &&
         std::string_view(PyBytes_AS_STRING(b), s.size()) == s;
}

// One piece of a rendering: bytes made for it, or text read in place (the
// characters of an ASCII str, which it holds, or a constant).
struct Piece {
  Ref bytes;
  Ref owner;
  std::string_view text;

  Piece(Ref b) : bytes(std::move(b)) {}  // NOLINT(runtime/explicit)
  explicit Piece(std::string_view constant) : text(constant) {}
  Piece(Ref str, std::string_view chars) : owner(std::move(str)), text(chars) {}
  bool InPlace() const { return !bytes; }
  // Exactly bytes or read in place: its text can be read as it stands.
  bool Plain() const { return InPlace() || PyBytes_CheckExact(bytes.get()); }
  std::string_view View() const {
    if (InPlace()) return text;
    return kit::BytesView(bytes.get());
  }
  // The piece as an object: its bytes, made now for a text read in place.
  Ref Object() const { return InPlace() ? Ref::steal(PyBytes_FromStringAndSize(text.data(), text.size())) : bytes; }
};
// The pieces of one rendering, in a buffer on the stack while they fit.
using Pieces = std::pmr::vector<Piece>;
struct PieceRoom {
  std::array<std::byte, 16 * sizeof(Piece)> bytes;
  std::pmr::monotonic_buffer_resource resource{bytes.data(), bytes.size()};
};

// The characters of an ASCII str (its UTF-8 bytes); false for any other
// object.
bool AsciiText(PyObject* s, std::string_view& out) {
  if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_ASCII(s)) return false;
  out = {static_cast<const char*>(PyUnicode_DATA(s)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))};
  return true;
}

// A token's text as a piece: in place when an ASCII str, else its UTF-8
// bytes.
bool TokenPiece(PyObject* s, Pieces& pieces) {
  std::string_view text;
  if (AsciiText(s, text)) {
    pieces.emplace_back(Ref::borrow(s), text);
    return true;
  }
  pieces.emplace_back(Ref::steal(Utf8(s)));
  return static_cast<bool>(pieces.back().bytes);
}

// The pieces joined without separator: copied straight into the result when
// they are all exactly bytes, else joined as bytes.join joins them.
PyObject* Concat(std::span<const Piece> pieces) {
  Py_ssize_t size = 0;
  bool plain = true;
  for (const Piece& p : pieces) {
    plain = plain && p.Plain();
    if (!plain) break;
    size += static_cast<Py_ssize_t>(p.View().size());
  }
  if (plain) {
    if (pieces.size() == 1 && !pieces.front().InPlace()) return Py_NewRef(pieces.front().bytes.get());
    PyObject* out = PyBytes_FromStringAndSize(nullptr, size);
    if (!out) return nullptr;
    char* at = PyBytes_AS_STRING(out);
    for (const Piece& p : pieces) {
      const std::string_view v = p.View();
      std::memcpy(at, v.data(), v.size());
      at += v.size();
    }
    return out;
  }
  Ref empty = Ref::steal(PyBytes_FromStringAndSize("", 0));
  Ref list = Ref::steal(PyList_New(0));
  if (!empty || !list) return nullptr;
  for (const Piece& p : pieces) {
    Ref o = p.Object();
    if (!o || PyList_Append(list.get(), o.get()) < 0) return nullptr;
  }
  return _PyBytes_Join(empty.get(), list.get());
}

PyObject* Concat(std::initializer_list<Piece> pieces) {
  return Concat(std::span<const Piece>(pieces.begin(), pieces.size()));
}

Ref Bytes(std::string_view s) { return Ref::steal(PyBytes_FromStringAndSize(s.data(), s.size())); }

// Whether f is the namefacts module's own JoinTokens.
bool IsNamefactsJoin(PyObject* f, PyObject* namefacts_module) {
  if (!PyCFunction_Check(f) || PyCFunction_GET_SELF(f) != namefacts_module) return false;
  const char* name = reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name;
  return name && std::strcmp(name, "JoinTokens") == 0;
}

// namefacts.JoinTokens(pieces), looked up at each call on the namefacts
// module that the module body imported. When it is namefacts' own function
// and every piece is exactly bytes, namefacts' token joiner joins them here,
// as that function would.
PyObject* JoinTokens(std::span<const Piece> pieces) {
  Ref module = kit::ModuleAttr<"namefacts">(gThisModule);
  Ref join = module ? kit::ModuleAttr<"JoinTokens">(module.get()) : Ref();
  if (!join) return nullptr;
  bool plain = IsNamefactsJoin(join.get(), module.get());
  for (std::size_t i = 0; plain && i < pieces.size(); ++i) plain = pieces[i].Plain();
  if (plain) {
    if (pieces.empty()) return PyBytes_FromStringAndSize(nullptr, 0);
    if (pieces.size() == 1) {
      const std::string_view v = pieces.front().View();
      if (!v.empty() && v.front() == '#') return PyBytes_FromStringAndSize(nullptr, 0);
      return Concat(pieces);
    }
    namefacts::core::TokenJoiner joiner;
    for (const Piece& p : pieces) joiner.Add(p.View());
    const std::string& text = joiner.text();
    return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pieces.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Ref o = pieces[i].Object();
    if (!o) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o.release());
  }
  return PyObject_CallOneArg(join.get(), list.get());
}

// The contents of a string leaf through its table, as UTF-8 bytes.
PyObject* StringContentsBytes(Node* s) {
  Ref contents = Ref::steal(TableOf<StringLiteralVTable>(s)->GetStringContents(s));
  if (!contents) return nullptr;
  return Utf8(contents.get());
}

// Holds the converter's depth counter one level down for a scope.
class DepthHold {
 public:
  explicit DepthHold(Self* self) : self_(self) { ++self_->_fRecursionDepth; }
  ~DepthHold() { --self_->_fRecursionDepth; }
  DepthHold(const DepthHold&) = delete;
  DepthHold& operator=(const DepthHold&) = delete;

 private:
  Self* self_;
};

PyObject* AtomPlusTrailers(Self* self, Node* node, const Options& o) {
  Ref atom, trailers;
  if (!AtomAndTrailersOf(node, atom, trailers)) return nullptr;
  const AtomPlusTrailersOptions opt{4, {o.dotted_name_only, o.discard_simple_parens, 0, o.hint_unstringify}};
  PyObject* text = self->vtab->BytesForAtomPlusTrailers(self, atom.get(), trailers.get(), &opt);
  ReleaseList(trailers);
  return text;
}

// An atom's own renderings; null with *handled false when it goes on to the
// generic rendering.
PyObject* AtomText(Self* self, Node* atom, const Options& o, bool& handled) {
  handled = true;
  Ref bracket = Ref::steal(TableOf<AtomVTable>(atom)->GetInitialBracket(atom));
  if (!bracket) return nullptr;
  if (!self->_fIncludeBracketText) {
    if (TextIs(bracket.get(), "{")) return PyBytes_FromString("{}");
    if (TextIs(bracket.get(), "[")) return PyBytes_FromString("[]");
  }
  if (atom->fChildren == Py_None) {
    kit::NotIterable(Py_None);
    return nullptr;
  }
  Ref children = Ref::steal(PyList_AsTuple(atom->fChildren));
  if (!children) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(children.get());
  bool all_strings = n > 0;
  for (Py_ssize_t i = 0; all_strings && i < n; ++i)
    all_strings = IsNodeOf(PyTuple_GET_ITEM(children.get(), i), gStringLiteralType);
  if (all_strings) {
    if (!o.hint_unstringify) return self->vtab->BytesForStringLiteral(self, PyTuple_GET_ITEM(children.get(), 0));
    PieceRoom room;
    Pieces pieces(&room.resource);
    for (Py_ssize_t i = 0; i < n; ++i) {
      pieces.emplace_back(Ref::steal(StringContentsBytes(AsNode(PyTuple_GET_ITEM(children.get(), i)))));
      if (!pieces.back().bytes) return nullptr;
    }
    return Concat(pieces);
  }
  if (TextIs(bracket.get(), "(") && self->_fIncludeBracketText) {
    const Py_ssize_t count = CountOf(atom);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count == 2) {
      const int close = ChildTextIs(atom, 1, ")");
      if (close < 0) return nullptr;
      if (close) return PyBytes_FromString("( )");
    }
  }
  handled = false;
  return nullptr;
}

// A child that is a token other than a string whose text is an ASCII str:
// its own rendering (the depth limit not reached) gives those characters.
bool TokenInPlace(const Self* self, PyObject* child) {
  std::string_view text;
  return self->_fRecursionDepth <= self->_fMaxDepth && child != Py_None && PyObject_TypeCheck(child, gNodeType) &&
         !PyObject_TypeCheck(child, gStringLiteralType) && AsciiText(AsNode(child)->fText, text);
}

// Every child rendered and joined by JoinTokens; None when bracket text is
// off or any child gives None.
PyObject* GenericText(Self* self, Node* node, const Options& o) {
  if (!self->_fIncludeBracketText) return kit::NewNone();
  if (node->fChildren == Py_None) {
    kit::NotIterable(Py_None);
    return nullptr;
  }
  Ref children = Ref::steal(PyList_AsTuple(node->fChildren));
  if (!children) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(children.get());
  PieceRoom room;
  Pieces pieces(&room.resource);
  pieces.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* child = PyTuple_GET_ITEM(children.get(), i);
    if (TokenInPlace(self, child)) {
      if (!TokenPiece(AsNode(child)->fText, pieces)) return nullptr;
      continue;
    }
    Ref piece = Ref::steal(Render(self, child, {0, 0, 0, 0, o.hint_unstringify}));
    if (!piece) return nullptr;
    if (piece.get() == Py_None) return piece.release();
    pieces.emplace_back(std::move(piece));
  }
  Ref joined = Ref::steal(JoinTokens(pieces));
  if (!joined) return nullptr;
  if (!o.add_parens_if_operator || pieces.size() == 1) return joined.release();
  Ref open = Bytes("(");
  Ref close = Bytes(")");
  if (!open || !close) return nullptr;
  return Concat({open, joined, close});
}

PyObject* TextForNodeBody(Self* self, PyObject* given, const Options& o) {
  Ref node = Ref::borrow(given);
  if (o.discard_simple_parens) {
    node = Ref::steal(DropSimpleParens(given));
    if (!node) return nullptr;
  }
  if (!NodeHas(node.get(), "fText")) return nullptr;
  Node* n = AsNode(node.get());
  if (n->fText != Py_None) {
    if (o.dotted_name_only && !IsNodeOf(node.get(), gNameLiteralType)) return kit::NewNone();
    if (IsNodeOf(node.get(), gStringLiteralType)) {
      if (o.hint_unstringify) return StringContentsBytes(n);
      return self->vtab->BytesForStringLiteral(self, node.get());
    }
    return Utf8(n->fText);
  }
  if (IsNodeOf(node.get(), gAtomExprType) || IsNodeOf(node.get(), gPowerType)) return AtomPlusTrailers(self, n, o);
  if (o.dotted_name_only) return kit::NewNone();
  if (IsNodeOf(node.get(), gAtomType)) {
    bool handled = false;
    PyObject* text = AtomText(self, n, o, handled);
    if (handled) return text;
  }
  return GenericText(self, n, o);
}

// --- The table's operations ---------------------------------------------------------------

PyObject* TextForNode(Self* self, PyObject* node, const TextForNodeOptions* opt) {
  if (self->_fRecursionDepth > self->_fMaxDepth) {
    PySys_WriteStdout("Exceeded max depth in TextForNode()\n");
    return kit::NewNone();
  }
  DepthHold hold(self);
  return TextForNodeBody(self, node, Read(opt));
}

PyObject* TextForHintNode(Self* self, PyObject* node) {
  Options o;
  o.hint_unstringify = 1;
  return Render(self, node, o);
}

PyObject* BytesForAtomPlusTrailers(Self* self, PyObject* atom, PyObject* trailers, const AtomPlusTrailersOptions* opt) {
  const int dotted = kit::OptionalOr<0>(opt, 0);
  const int discard = kit::OptionalOr<1>(opt, 1);
  const int literal_only = kit::OptionalOr<2>(opt, 0);
  const int hint = kit::OptionalOr<3>(opt, 0);
  if (trailers == Py_None) {
    kit::NoLen(Py_None);
    return nullptr;
  }
  const Py_ssize_t count = PyObject_Size(trailers);
  if (count < 0) return nullptr;
  Ref atom_text = Ref::steal(Render(self, atom, {dotted, count == 0 ? discard : 0, literal_only, 0, hint}));
  if (!atom_text || atom_text.get() == Py_None || count == 0) return atom_text.release();
  const TrailerListOptions list_opt{4, {dotted, literal_only, atom_text.get(), hint}};
  return self->vtab->BytesForTrailerList(self, trailers, &list_opt);
}

PyObject* BytesForTrailerList(Self* self, PyObject* trailer_list, const TrailerListOptions* opt) {
  const int dotted = kit::OptionalOr<0>(opt, 0);
  const int literal_only = kit::OptionalOr<1>(opt, 0);
  PyObject* prepend = kit::OptionalOr<2>(opt, static_cast<PyObject*>(Py_None));
  const int hint = kit::OptionalOr<3>(opt, 0);
  PieceRoom room;
  Pieces pieces(&room.resource);
  if (prepend && prepend != Py_None) pieces.emplace_back(Ref::borrow(prepend));
  if (trailer_list == Py_None) {
    kit::NotIterable(Py_None);
    return nullptr;
  }
  // An exact list is read by index, as its iterator reads it; anything else
  // through its iterator.
  const Ref held = Ref::borrow(trailer_list);
  const bool exact = PyList_CheckExact(trailer_list);
  if (exact) pieces.reserve(pieces.size() + 4 * static_cast<std::size_t>(PyList_GET_SIZE(trailer_list)));
  Ref iter = exact ? Ref() : Ref::steal(PyObject_GetIter(trailer_list));
  if (!exact && !iter) return nullptr;
  Py_ssize_t at = 0;
  auto next = [&]() -> Ref {
    if (!exact) return Ref::steal(PyIter_Next(iter.get()));
    if (at >= PyList_GET_SIZE(trailer_list)) return Ref();
    return Ref::borrow(PyList_GET_ITEM(trailer_list, at++));
  };
  while (Ref item = next()) {
    if (item.get() == Py_None) {
      kit::NoneHasNo("GetInitialToken");
      return nullptr;
    }
    if (!kit::ConvertType(item.get(), gTrailerType, false)) return nullptr;
    Node* trailer = AsNode(item.get());
    const auto* ops = TableOf<TrailerVTable>(trailer);
    Ref tok = Ref::steal(ops->GetInitialToken(trailer));
    if (!tok) return nullptr;
    const bool dot = TextIs(tok.get(), ".");
    if (dotted && !dot) return kit::NewNone();
    if (dot) {
      if (literal_only) return kit::NewNone();
      Ref name = Ref::steal(ops->GetDotName(trailer));
      if (!name) return nullptr;
      if (name.get() != Py_None) {
        pieces.emplace_back(std::string_view("."));
        if (!TokenPiece(name.get(), pieces)) return nullptr;
      }
      continue;
    }
    const bool paren = TextIs(tok.get(), "(");
    if (!paren && !TextIs(tok.get(), "[")) {
      PyErr_SetString(PyExc_ValueError, "Bad trailer node");
      return nullptr;
    }
    if (!paren && hint && self->_fIncludeBracketText && !pieces.empty()) {
      Ref before = pieces.back().Object();
      if (!before) return nullptr;
      Ref special =
          Ref::steal(self->vtab->SpecialCaseUnstringifySubscripts(self, before.get(), item.get(), literal_only));
      if (!special) return nullptr;
      if (special.get() != Py_None) {
        pieces.emplace_back(std::move(special));
        continue;
      }
    }
    const bool keep = paren ? self->_fIncludeArgText : self->_fIncludeBracketText;
    pieces.emplace_back(std::string_view(paren ? "(" : "["));
    if (keep) {
      Ref nested = Ref::steal(ops->GetNestedNode(trailer));
      if (!nested) return nullptr;
      if (nested.get() != Py_None) {
        Ref text = Ref::steal(RenderNested(self, nested.get(), literal_only, hint));
        if (!text || text.get() == Py_None) return text.release();
        pieces.emplace_back(std::move(text));
      }
    }
    pieces.emplace_back(std::string_view(paren ? ")" : "]"));
  }
  // An iterator's end may be its error; an exact list's is not.
  if (!exact && PyErr_Occurred()) return nullptr;
  return Concat(pieces);
}

// Whether every character is alphanumeric or one of blank, quotes, comma,
// full stop and underscore.
bool IsSimpleLiteralText(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
    // Below 128 the runtime's letters and digits are the ASCII ones.
    if (c < 128 ? (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : Py_UNICODE_ISALNUM(c)) continue;
    switch (c) {
      case ' ':
      case '"':
      case '\'':
      case ',':
      case '.':
      case '_':
        continue;
      default:
        return false;
    }
  }
  return true;
}

PyObject* BytesForStringLiteral(Self* self, PyObject* node) {
  if (!kit::ConvertType(node, gStringLiteralType, false)) return nullptr;
  Node* s = AsNode(node);
  if (self->_fIncludeStringContents) {
    if (s->fText == Py_None) {
      kit::NotIterable(Py_None);
      return nullptr;
    }
    if (!kit::ExpectType(s->fText, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
    if (IsSimpleLiteralText(s->fText)) return gNamefacts.api.EncodeStringLiteral(s->fText);
  }
  Ref prefix = Ref::steal(TableOf<StringLiteralVTable>(s)->GetStringPrefix(s));
  if (!prefix) return nullptr;
  Ref quotes = Ref::steal(PyUnicode_FromString("''"));
  if (!quotes) return nullptr;
  return textkit::Utf8Concat2(prefix.get(), quotes.get());
}

PyObject* SpecialCaseUnstringifySubscripts(Self* self, PyObject* before_lsqb, PyObject* trailer, int literal_only) {
  const bool annotated = BytesAre(before_lsqb, "Annotated");
  if (!annotated && !BytesAre(before_lsqb, "Literal")) return kit::NewNone();
  if (trailer == Py_None) {
    kit::NoneHasNo("GetNestedNode");
    return nullptr;
  }
  if (!kit::ConvertType(trailer, gTrailerType, false)) return nullptr;
  Node* t = AsNode(trailer);
  Ref nested = Ref::steal(TableOf<TrailerVTable>(t)->GetNestedNode(t));
  if (!nested || nested.get() == Py_None) return nested.release();
  Ref open = Bytes("[");
  Ref close = Bytes("]");
  if (!open || !close) return nullptr;
  if (!annotated) {
    Ref text = Ref::steal(RenderNested(self, nested.get(), literal_only, 0));
    if (!text || text.get() == Py_None) return text.release();
    return Concat({open, text, close});
  }
  // Annotated[hint, metadata]: only the hint is un-stringified.
  Node* items = AsNode(nested.get());
  const Py_ssize_t count = CountOf(items);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  if (count != 3 && count != 4) return kit::NewNone();
  for (Py_ssize_t comma : {Py_ssize_t{1}, Py_ssize_t{3}}) {
    if (comma >= count) break;
    const int is_comma = ChildTextIs(items, comma, ",");
    if (is_comma < 0) return nullptr;
    if (!is_comma) return kit::NewNone();
  }
  Ref first_node = Ref::steal(NodeChild(items, 0));
  if (!first_node) return nullptr;
  Ref first = Ref::steal(RenderNested(self, first_node.get(), literal_only, 1));
  if (!first || first.get() == Py_None) return first.release();
  Ref second_node = Ref::steal(NodeChild(items, 2));
  if (!second_node) return nullptr;
  Ref second = Ref::steal(RenderNested(self, second_node.get(), literal_only, 0));
  if (!second || second.get() == Py_None) return second.release();
  Ref comma = Bytes(",");
  if (!comma) return nullptr;
  return Concat({open, first, comma, second, close});
}

}  // namespace

namespace {

using Self = NodeToTextConverterObject;
using ConverterFields =
    kit::Fields<Self, kit::Field<"_fIncludeBracketText", &Self::_fIncludeBracketText, kit::kReadOnly>,
                kit::Field<"_fIncludeStringContents", &Self::_fIncludeStringContents, kit::kReadOnly>,
                kit::Field<"_fIncludeArgText", &Self::_fIncludeArgText, kit::kReadOnly>,
                kit::Field<"_fRecursionDepth", &Self::_fRecursionDepth, kit::kReadOnly>,
                kit::Field<"_fMaxDepth", &Self::_fMaxDepth, kit::kReadOnly>>;
using ConverterClass = kit::Class<Self, ConverterFields>;

int Init(Self* self, kit::Opt<bool> include_bracket_text, kit::Opt<bool> include_string_contents,
         kit::Opt<bool> include_arg_text) {
  self->_fIncludeBracketText = include_bracket_text.or_(false);
  self->_fIncludeStringContents = include_string_contents.or_(false);
  self->_fIncludeArgText = include_arg_text.or_(false);
  self->_fRecursionDepth = 0;
  self->_fMaxDepth = kMaxNodeDepth;
  return 0;
}

// --- The table and the Python face ------------------------------------------------------------
//
// Table calls reach the implementations; the Python methods check their
// arguments' classes first and take flags by their truth.

using VT = NodeToTextConverterVTable;
constexpr auto kSub = kit::Match::Subclass;
using NodeAt0 = kit::ArgClass<0, &gNodeType, kSub>;

struct TextForNodeOp : kit::Op<"TextForNode", &VT::TextForNode, TextForNode, "node", "dotted_name_only=...False",
                               "discard_simple_parens=...True", "literal_only=...False",
                               "add_parens_if_operator=...False", "hint_unstringify=...False">,
                       kit::FlagArgs<1, 2, 3, 4, 5>,
                       kit::ArgClasses<NodeAt0> {};
struct BytesForAtomPlusTrailersOp
    : kit::Op<"BytesForAtomPlusTrailers", &VT::BytesForAtomPlusTrailers, BytesForAtomPlusTrailers, "atom", "trailers",
              "dotted_name_only=...False", "discard_simple_parens=...True", "literal_only=...False",
              "hint_unstringify=...False">,
      kit::FlagArgs<2, 3, 4, 5>,
      kit::ArgClasses<NodeAt0, kit::BuiltinArgClass<1, &PyList_Type>> {};
struct BytesForTrailerListOp
    : kit::Op<"BytesForTrailerList", &VT::BytesForTrailerList, BytesForTrailerList, "trailer_list",
              "dotted_name_only=...False", "literal_only=...False", "prepend=...None", "hint_unstringify=...False">,
      kit::FlagArgs<1, 2, 4>,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyList_Type>, kit::BuiltinArgClass<3, &PyBytes_Type>> {};
struct SpecialCaseUnstringifySubscriptsOp
    : kit::Op<"_SpecialCaseUnstringifySubscripts", &VT::SpecialCaseUnstringifySubscripts,
              SpecialCaseUnstringifySubscripts, "before_lsqb", "trailer", "literal_only">,
      kit::FlagArgs<2>,
      kit::ArgClasses<kit::BuiltinArgClass<0, &PyBytes_Type>, kit::ArgClass<1, &gTrailerType, kSub>> {};

using ConverterOps = kit::Operations<
    kit::NoLookup<>,
    kit::TypedParam<kit::Op<"TextForHintNode", &VT::TextForHintNode, TextForHintNode, "node">, 0, &gNodeType, true>,
    TextForNodeOp, BytesForAtomPlusTrailersOp, BytesForTrailerListOp,
    kit::Op<"_BytesForStringLiteral", &VT::BytesForStringLiteral, BytesForStringLiteral, "node">,
    SpecialCaseUnstringifySubscriptsOp>;

NodeToTextConverterVTable gVTable{};

}  // namespace

bool MakeConverterClass(PyObject* m) {
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Renders a parse subtree back to compact source text as bytes.")}, {0, nullptr}};
  ConverterOps::Fill(gVTable);
  if (!ConverterClass::Make(m, {.name = "duderuro.treeprobe.CNodeToTextConverter",
                                .methods = ConverterOps::Methods(),
                                .init = kit::Def<"__init__", Init, "include_bracket_text", "include_string_contents",
                                                 "include_arg_text">::Init(),
                                .vtable = &gVTable,
                                .slots = slots}))
    return false;
  gConverterType = ConverterClass::type;
  return true;
}

}  // namespace treeprobe
