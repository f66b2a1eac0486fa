// CNodeToTextConverter: renders a parse subtree back to compact source text.
// The node-to-text converter's operations: a subtree back to compact source
// bytes, with bracket, argument and string contents kept or dropped, dotted
// names only, parentheses stripped or added, and hints un-stringified.
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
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

PyObject* Utf8(PyObject* s) { return Utf8Of(s); }

bool IsNodeOf(PyObject* o, PyTypeObject* t) { return o != Py_None && PyObject_TypeCheck(o, t); }

bool BytesAre(PyObject* b, std::string_view s) {
  return b && PyBytes_Check(b) && static_cast<std::size_t>(PyBytes_GET_SIZE(b)) == s.size() &&
         std::string_view(PyBytes_AS_STRING(b), s.size()) == s;
}

// Room for the texts one rendering makes on its way: a buffer on the stack,
// then blocks from the heap. All of it lives until the rendering returns, so
// that the nested renderings hand their texts up without making objects.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  char* Take(std::size_t n) {
    if (n <= room_.size() - used_) {
      char* at = room_.data() + used_;
      used_ += n;
      return at;
    }
    blocks_.emplace_back(new char[n]);
    return blocks_.back().get();
  }

 private:
  std::array<char, 2048> room_;
  std::size_t used_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
};

// One piece of a rendering: an object made for it, or text read in place
// (the characters of an ASCII str, which it holds, a constant, or text in
// the rendering's scratch room).
struct Piece {
  Ref bytes;
  Ref owner;
  std::string_view text;

  Piece() = default;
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
// The pieces of one rendering: the first kInline in the object (on the
// stack), all of them on the heap past that.
class Pieces {
 public:
  static constexpr std::size_t kInline = 16;

  Pieces() = default;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() {
    for (std::size_t i = 0; i < size_; ++i) data_[i].~Piece();
    if (data_ != Inline()) ::operator delete(data_);
  }

  template <class... A>
  Piece& emplace_back(A&&... args) {
    if (size_ == capacity_) Grow(2 * capacity_);
    Piece* p = ::new (static_cast<void*>(data_ + size_)) Piece(std::forward<A>(args)...);
    ++size_;
    return *p;
  }
  void push_back(Piece p) { emplace_back(std::move(p)); }
  void reserve(std::size_t n) {
    if (n > capacity_) Grow(n);
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const Piece& operator[](std::size_t i) const { return data_[i]; }
  Piece& back() { return data_[size_ - 1]; }
  const Piece* begin() const { return data_; }
  const Piece* end() const { return data_ + size_; }
  operator std::span<const Piece>() const { return {data_, size_}; }  // NOLINT(runtime/explicit)

 private:
  Piece* Inline() { return reinterpret_cast<Piece*>(room_); }
  void Grow(std::size_t capacity) {
    auto* fresh = static_cast<Piece*>(::operator new(capacity * sizeof(Piece)));
    for (std::size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(fresh + i)) Piece(std::move(data_[i]));
      data_[i].~Piece();
    }
    if (data_ != Inline()) ::operator delete(data_);
    data_ = fresh;
    capacity_ = capacity;
  }

  alignas(Piece) std::byte room_[kInline * sizeof(Piece)];
  Piece* data_ = Inline();
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

// The children of a node as its list holds them now, each held for the
// rendering as a tuple copy would hold it: in place for a few, in that tuple
// for more or for a list of another kind.
class Children {
 public:
  static constexpr Py_ssize_t kInline = 16;

  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (Py_ssize_t i = 0; i < held_; ++i) Py_DECREF(room_[i]);
  }

  // False with the error set.
  bool Take(PyObject* list) {
    if (PyList_CheckExact(list) && PyList_GET_SIZE(list) <= kInline) {
      size_ = PyList_GET_SIZE(list);
      for (Py_ssize_t i = 0; i < size_; ++i) room_[i] = Py_NewRef(PyList_GET_ITEM(list, i));
      held_ = size_;
      items_ = room_;
      return true;
    }
    tuple_ = Ref::steal(PyList_AsTuple(list));
    if (!tuple_) return false;
    size_ = PyTuple_GET_SIZE(tuple_.get());
    items_ = &PyTuple_GET_ITEM(tuple_.get(), 0);
    return true;
  }
  Py_ssize_t size() const { return size_; }
  PyObject* operator[](Py_ssize_t i) const { return items_[i]; }

 private:
  PyObject* room_[kInline];
  PyObject* const* items_ = nullptr;
  Py_ssize_t size_ = 0;
  Py_ssize_t held_ = 0;
  Ref tuple_;
};

// What a rendering gives: its text (the piece), None, or an error.
enum class Got { kText, kNone, kError };

// The outcome of an object an operation returned: None is None, any other
// object the piece.
Got Took(PyObject* r, Piece& out) {
  if (!r) return Got::kError;
  if (r == Py_None) {
    Py_DECREF(r);
    return Got::kNone;
  }
  out = Piece(Ref::steal(r));
  return Got::kText;
}

// The object of an outcome, as the table's operations return it.
PyObject* Give(Got got, const Piece& piece) {
  if (got == Got::kError) return nullptr;
  if (got == Got::kNone) return kit::NewNone();
  return piece.Object().release();
}

// The characters of an ASCII str (its UTF-8 bytes); false for any other
// object.
bool AsciiText(PyObject* s, std::string_view& out) {
  if (!PyUnicode_CheckExact(s) || !PyUnicode_IS_ASCII(s)) return false;
  out = {static_cast<const char*>(PyUnicode_DATA(s)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))};
  return true;
}

// A token's text as a piece: in place when an ASCII str, else its UTF-8
// bytes.
Got TokenText(PyObject* s, Piece& out) {
  std::string_view text;
  if (AsciiText(s, text)) {
    out = Piece(Ref::borrow(s), text);
    return Got::kText;
  }
  return Took(Utf8(s), out);
}

bool TokenPiece(PyObject* s, Pieces& pieces) {
  std::string_view text;
  if (AsciiText(s, text)) {
    pieces.emplace_back(Ref::borrow(s), text);
    return true;
  }
  pieces.emplace_back(Ref::steal(Utf8(s)));
  return static_cast<bool>(pieces.back().bytes);
}

// The pieces joined without separator: copied into the scratch room when
// they are all exactly bytes, else joined as bytes.join joins them.
Got Concat(std::span<const Piece> pieces, Scratch& room, Piece& out) {
  std::size_t size = 0;
  bool plain = true;
  for (const Piece& p : pieces) {
    plain = plain && p.Plain();
    if (!plain) break;
    size += p.View().size();
  }
  if (plain) {
    if (pieces.size() == 1) {
      out = pieces.front();
      return Got::kText;
    }
    char* const start = room.Take(size);
    char* at = start;
    for (const Piece& p : pieces) {
      const std::string_view v = p.View();
      if (!v.empty()) std::memcpy(at, v.data(), v.size());
      at += v.size();
    }
    out = Piece(std::string_view(start, size));
    return Got::kText;
  }
  Ref empty = Ref::steal(PyBytes_FromStringAndSize("", 0));
  Ref list = Ref::steal(PyList_New(0));
  if (!empty || !list) return Got::kError;
  for (const Piece& p : pieces) {
    Ref o = p.Object();
    if (!o || PyList_Append(list.get(), o.get()) < 0) return Got::kError;
  }
  return Took(_PyBytes_Join(empty.get(), list.get()), out);
}

Got Concat(std::initializer_list<Piece> pieces, Scratch& room, Piece& out) {
  return Concat(std::span<const Piece>(pieces.begin(), pieces.size()), room, out);
}

// Characters written into room taken before.
struct CharsOut {
  char* at = nullptr;
  void push_back(char c) { *at++ = c; }
  void append(std::string_view s) {
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at += s.size();
  }
};

// namefacts.JoinTokens(pieces), looked up at each call on the namefacts
// module that the module body imported. When it is namefacts' own function
// and every piece is exactly bytes, namefacts' token joiner joins them here,
// as that function would. The piece is what the function returned,
// whatever it is.
Got JoinTokens(std::span<const Piece> pieces, Scratch& room, Piece& out) {
  Ref module = kit::ModuleAttr<"namefacts">(gThisModule);
  Ref join = module ? kit::ModuleAttr<"JoinTokens">(module.get()) : Ref();
  if (!join) return Got::kError;
  bool plain = kit::IsModuleFunction(join.get(), module.get(), "JoinTokens");
  for (std::size_t i = 0; plain && i < pieces.size(); ++i) plain = pieces[i].Plain();
  if (plain) {
    if (pieces.empty()) {
      out = Piece(std::string_view());
      return Got::kText;
    }
    if (pieces.size() == 1) {
      const std::string_view v = pieces.front().View();
      if (!v.empty() && v.front() == '#') {
        out = Piece(std::string_view());
        return Got::kText;
      }
      return Concat(pieces, room, out);
    }
    std::size_t bound = 0;
    for (const Piece& p : pieces) bound += p.View().size() + 2;
    char* const start = room.Take(bound);
    namefacts::core::TokenJoinerTo<CharsOut> joiner(CharsOut{start});
    for (const Piece& p : pieces) joiner.Add(p.View());
    out = Piece(std::string_view(start, static_cast<std::size_t>(joiner.out().at - start)));
    return Got::kText;
  }
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pieces.size())));
  if (!list) return Got::kError;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Ref o = pieces[i].Object();
    if (!o) return Got::kError;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o.release());
  }
  PyObject* joined = PyObject_CallOneArg(join.get(), list.get());
  if (!joined) return Got::kError;
  out = Piece(Ref::steal(joined));
  return Got::kText;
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

// The flags of BytesForAtomPlusTrailers and BytesForTrailerList.
struct TrailerFlags {
  int dotted_name_only = 0;
  int discard_simple_parens = 1;
  int literal_only = 0;
  int hint_unstringify = 0;
};

PyObject* BytesForStringLiteral(Self* self, PyObject* node);
PyObject* SpecialCaseUnstringifySubscripts(Self* self, PyObject* before_lsqb, PyObject* trailer, int literal_only);
Got Render(Self* self, PyObject* node, const Options& o, Scratch& room, Piece& out);

// A nested node (call arguments, subscripts, subscript items): no dotted-name
// restriction, simple parentheses dropped, no added parentheses.
Options Nested(int literal_only, int hint_unstringify) { return {0, 1, literal_only, 0, hint_unstringify}; }

// A nested node's text as an object, rendered in room of its own.
PyObject* RenderNested(Self* self, PyObject* node, int literal_only, int hint_unstringify) {
  Scratch room;
  Piece piece;
  const Got got = Render(self, node, Nested(literal_only, hint_unstringify), room, piece);
  return Give(got, piece);
}

Got TrailerListText(Self* self, PyObject* trailer_list, const TrailerFlags& f, const Piece* prepend, Scratch& room,
                    Piece& out) {
  const int dotted = f.dotted_name_only;
  const int literal_only = f.literal_only;
  const int hint = f.hint_unstringify;
  Pieces pieces;
  if (prepend) pieces.push_back(*prepend);
  if (trailer_list == Py_None) {
    kit::NotIterable(Py_None);
    return Got::kError;
  }
  // An exact list is read by index, as its iterator reads it; anything else
  // through its iterator.
  const Ref held = Ref::borrow(trailer_list);
  const bool exact = PyList_CheckExact(trailer_list);
  if (exact) pieces.reserve(pieces.size() + 4 * static_cast<std::size_t>(PyList_GET_SIZE(trailer_list)));
  Ref iter = exact ? Ref() : Ref::steal(PyObject_GetIter(trailer_list));
  if (!exact && !iter) return Got::kError;
  Py_ssize_t at = 0;
  auto next = [&]() -> Ref {
    if (!exact) return Ref::steal(PyIter_Next(iter.get()));
    if (at >= PyList_GET_SIZE(trailer_list)) return Ref();
    return Ref::borrow(PyList_GET_ITEM(trailer_list, at++));
  };
  while (Ref item = next()) {
    if (item.get() == Py_None) {
      kit::NoneHasNo("GetInitialToken");
      return Got::kError;
    }
    if (!kit::ConvertType(item.get(), gTrailerType, false)) return Got::kError;
    Node* trailer = AsNode(item.get());
    const auto* ops = TableOf<TrailerVTable>(trailer);
    Ref tok = Ref::steal(ops->GetInitialToken(trailer));
    if (!tok) return Got::kError;
    const bool dot = TextIs(tok.get(), ".");
    if (dotted && !dot) return Got::kNone;
    if (dot) {
      if (literal_only) return Got::kNone;
      Ref name = Ref::steal(ops->GetDotName(trailer));
      if (!name) return Got::kError;
      if (name.get() != Py_None) {
        pieces.emplace_back(std::string_view("."));
        if (!TokenPiece(name.get(), pieces)) return Got::kError;
      }
      continue;
    }
    const bool paren = TextIs(tok.get(), "(");
    if (!paren && !TextIs(tok.get(), "[")) {
      PyErr_SetString(PyExc_ValueError, "Bad trailer node");
      return Got::kError;
    }
    if (!paren && hint && self->_fIncludeBracketText && !pieces.empty()) {
      Ref before = pieces.back().Object();
      if (!before) return Got::kError;
      Ref special = Ref::steal(SpecialCaseUnstringifySubscripts(self, before.get(), item.get(), literal_only));
      if (!special) return Got::kError;
      if (special.get() != Py_None) {
        pieces.emplace_back(std::move(special));
        continue;
      }
    }
    const bool keep = paren ? self->_fIncludeArgText : self->_fIncludeBracketText;
    pieces.emplace_back(std::string_view(paren ? "(" : "["));
    if (keep) {
      Ref nested = Ref::steal(ops->GetNestedNode(trailer));
      if (!nested) return Got::kError;
      if (nested.get() != Py_None) {
        Piece text;
        const Got got = Render(self, nested.get(), Nested(literal_only, hint), room, text);
        if (got != Got::kText) return got;
        pieces.push_back(std::move(text));
      }
    }
    pieces.emplace_back(std::string_view(paren ? ")" : "]"));
  }
  // An iterator's end may be its error; an exact list's is not.
  if (!exact && PyErr_Occurred()) return Got::kError;
  return Concat(pieces, room, out);
}

Got AtomTrailersText(Self* self, PyObject* atom, PyObject* trailers, const TrailerFlags& f, Scratch& room, Piece& out) {
  if (trailers == Py_None) {
    kit::NoLen(Py_None);
    return Got::kError;
  }
  const Py_ssize_t count = PyObject_Size(trailers);
  if (count < 0) return Got::kError;
  const Options atom_options{f.dotted_name_only, count == 0 ? f.discard_simple_parens : 0, f.literal_only, 0,
                             f.hint_unstringify};
  const Got got = Render(self, atom, atom_options, room, out);
  if (got != Got::kText || count == 0) return got;
  const Piece atom_text = std::move(out);
  return TrailerListText(self, trailers, f, &atom_text, room, out);
}

Got AtomPlusTrailers(Self* self, Node* node, const Options& o, Scratch& room, Piece& out) {
  Ref atom, trailers;
  if (!AtomAndTrailersOf(node, atom, trailers)) return Got::kError;
  const TrailerFlags flags{o.dotted_name_only, o.discard_simple_parens, 0, o.hint_unstringify};
  const Got got = AtomTrailersText(self, atom.get(), trailers.get(), flags, room, out);
  ReleaseList(trailers);
  return got;
}

// An atom's own renderings; *handled false when it goes on to the generic
// rendering.
Got AtomText(Self* self, Node* atom, const Options& o, Scratch& room, Piece& out, bool& handled) {
  handled = true;
  Ref bracket = Ref::steal(TableOf<AtomVTable>(atom)->GetInitialBracket(atom));
  if (!bracket) return Got::kError;
  if (!self->_fIncludeBracketText) {
    if (TextIs(bracket.get(), "{")) {
      out = Piece(std::string_view("{}"));
      return Got::kText;
    }
    if (TextIs(bracket.get(), "[")) {
      out = Piece(std::string_view("[]"));
      return Got::kText;
    }
  }
  if (atom->fChildren == Py_None) {
    kit::NotIterable(Py_None);
    return Got::kError;
  }
  Children children;
  if (!children.Take(atom->fChildren)) return Got::kError;
  const Py_ssize_t n = children.size();
  bool all_strings = n > 0;
  for (Py_ssize_t i = 0; all_strings && i < n; ++i) all_strings = IsNodeOf(children[i], gStringLiteralType);
  if (all_strings) {
    if (!o.hint_unstringify) return Took(BytesForStringLiteral(self, children[0]), out);
    Pieces pieces;
    for (Py_ssize_t i = 0; i < n; ++i) {
      pieces.emplace_back(Ref::steal(StringContentsBytes(AsNode(children[i]))));
      if (!pieces.back().bytes) return Got::kError;
    }
    return Concat(pieces, room, out);
  }
  if (TextIs(bracket.get(), "(") && self->_fIncludeBracketText) {
    const Py_ssize_t count = CountOf(atom);
    if (count == -1 && PyErr_Occurred()) return Got::kError;
    if (count == 2) {
      const int close = ChildTextIs(atom, 1, ")");
      if (close < 0) return Got::kError;
      if (close) {
        out = Piece(std::string_view("( )"));
        return Got::kText;
      }
    }
  }
  handled = false;
  return Got::kNone;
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
Got GenericText(Self* self, Node* node, const Options& o, Scratch& room, Piece& out) {
  if (!self->_fIncludeBracketText) return Got::kNone;
  if (node->fChildren == Py_None) {
    kit::NotIterable(Py_None);
    return Got::kError;
  }
  Children children;
  if (!children.Take(node->fChildren)) return Got::kError;
  const Py_ssize_t n = children.size();
  Pieces pieces;
  pieces.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* child = children[i];
    if (TokenInPlace(self, child)) {
      if (!TokenPiece(AsNode(child)->fText, pieces)) return Got::kError;
      continue;
    }
    Piece piece;
    const Got got = Render(self, child, {0, 0, 0, 0, o.hint_unstringify}, room, piece);
    if (got != Got::kText) return got;
    pieces.push_back(std::move(piece));
  }
  Piece joined;
  if (JoinTokens(pieces, room, joined) == Got::kError) return Got::kError;
  if (!o.add_parens_if_operator || pieces.size() == 1) {
    if (joined.bytes.get() == Py_None) return Got::kNone;
    out = std::move(joined);
    return Got::kText;
  }
  return Concat({Piece(std::string_view("(")), joined, Piece(std::string_view(")"))}, room, out);
}

Got RenderBody(Self* self, PyObject* given, const Options& o, Scratch& room, Piece& out) {
  Ref node = Ref::borrow(given);
  if (o.discard_simple_parens) {
    node = Ref::steal(DropSimpleParens(given));
    if (!node) return Got::kError;
  }
  if (!NodeHas(node.get(), "fText")) return Got::kError;
  Node* n = AsNode(node.get());
  if (n->fText != Py_None) {
    if (o.dotted_name_only && !IsNodeOf(node.get(), gNameLiteralType)) return Got::kNone;
    if (IsNodeOf(node.get(), gStringLiteralType)) {
      if (o.hint_unstringify) return Took(StringContentsBytes(n), out);
      return Took(BytesForStringLiteral(self, node.get()), out);
    }
    return TokenText(n->fText, out);
  }
  if (IsNodeOf(node.get(), gAtomExprType) || IsNodeOf(node.get(), gPowerType))
    return AtomPlusTrailers(self, n, o, room, out);
  if (o.dotted_name_only) return Got::kNone;
  if (IsNodeOf(node.get(), gAtomType)) {
    bool handled = false;
    const Got got = AtomText(self, n, o, room, out, handled);
    if (handled) return got;
  }
  return GenericText(self, n, o, room, out);
}

// TextForNode's work: the text of a node, its nested texts kept in room.
Got Render(Self* self, PyObject* node, const Options& o, Scratch& room, Piece& out) {
  if (self->_fRecursionDepth > self->_fMaxDepth) {
    PySys_WriteStdout("Exceeded max depth in TextForNode()\n");
    return Got::kNone;
  }
  DepthHold hold(self);
  return RenderBody(self, node, o, room, out);
}

// --- The table's operations ---------------------------------------------------------------

PyObject* TextForNode(Self* self, PyObject* node, const TextForNodeOptions* opt) {
  Scratch room;
  Piece piece;
  const Got got = Render(self, node, Read(opt), room, piece);
  return Give(got, piece);
}

PyObject* TextForHintNode(Self* self, PyObject* node) {
  Options o;
  o.hint_unstringify = 1;
  Scratch room;
  Piece piece;
  const Got got = Render(self, node, o, room, piece);
  return Give(got, piece);
}

PyObject* BytesForAtomPlusTrailers(Self* self, PyObject* atom, PyObject* trailers, const AtomPlusTrailersOptions* opt) {
  const TrailerFlags flags{kit::OptionalOr<0>(opt, 0), kit::OptionalOr<1>(opt, 1), kit::OptionalOr<2>(opt, 0),
                           kit::OptionalOr<3>(opt, 0)};
  Scratch room;
  Piece piece;
  const Got got = AtomTrailersText(self, atom, trailers, flags, room, piece);
  return Give(got, piece);
}

PyObject* BytesForTrailerList(Self* self, PyObject* trailer_list, const TrailerListOptions* opt) {
  const TrailerFlags flags{kit::OptionalOr<0>(opt, 0), 1, kit::OptionalOr<1>(opt, 0), kit::OptionalOr<3>(opt, 0)};
  PyObject* prepend = kit::OptionalOr<2>(opt, static_cast<PyObject*>(Py_None));
  const Piece before = prepend && prepend != Py_None ? Piece(Ref::borrow(prepend)) : Piece();
  Scratch room;
  Piece piece;
  const Got got = TrailerListText(self, trailer_list, flags, before.bytes ? &before : nullptr, room, piece);
  return Give(got, piece);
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
  return textkit::Utf8Concat2(prefix.get(), kit::Interned<"''">());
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
  Scratch room;
  Piece joined;
  if (!annotated) {
    Ref text = Ref::steal(RenderNested(self, nested.get(), literal_only, 0));
    if (!text || text.get() == Py_None) return text.release();
    const Piece parts[] = {Piece(std::string_view("[")), Piece(text), Piece(std::string_view("]"))};
    return Give(Concat(parts, room, joined), joined);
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
  const Piece parts[] = {Piece(std::string_view("[")), Piece(first), Piece(std::string_view(",")), Piece(second),
                         Piece(std::string_view("]"))};
  return Give(Concat(parts, room, joined), joined);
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
