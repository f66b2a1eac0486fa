// Version conditions: a small recursive-descent reader and evaluator of the
// tests that guard definitions on the interpreter version
// (`sys.version_info >= (3, 8)`, `sys.version_info[:2] == (3, 12)`, ...)
// and on its platform (`sys.platform == "win32"`).
// Python-free; the text is never handed to an interpreter.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace deducer::condition {

// The configured interpreter version (major, minor, micro), if any.
using VersionTriple = std::optional<std::array<std::int64_t, 3>>;
// The configured interpreter's platform (its sys.platform), if any.
using Platform = std::optional<std::u32string>;

// kBad: text outside the grammar, or an error while evaluating.
enum class Outcome { kFalse, kTrue, kBad };

namespace detail {

// Declared ahead because Value holds Tuple and List by value, and these hold vectors of Value;
// std::vector accepts the element type while it is still incomplete.
struct Value;
using Items = std::vector<Value>;
// Stands for None and for a version or platform that is not configured. As the variant's first
// alternative it is what a default-constructed Value holds, and ParseAtom and Eval rely on that.
struct Absent {};
// `isFloat` says which of `i` and `f` counts. True and False are stored as the integers 1 and 0,
// so `True == 1` holds.
struct Number {
  bool isFloat = false;
  std::int64_t i = 0;
  double f = 0;
  double AsDouble() const { return isFloat ? f : static_cast<double>(i); }
};
// Kept apart from List although the layout is the same: Compare goes by the variant's index, so
// `(3,) == [3]` is false and ordering the two is an error.
struct Tuple {
  Items items;
};
struct List {
  Items items;
};
struct Value {
  std::variant<Absent, Number, std::u32string, Tuple, List> v;
};

// Evaluation errors (kinds that cannot be ordered, bad indexes).
struct EvalError {};

// Zero, empty strings, empty sequences and the absent value are false, so a bare `sys.platform`
// without a configured platform gives kFalse, not kBad.
inline bool Truth(const Value& value) {
  return std::visit(
      [](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Absent>) {
          return false;
        } else if constexpr (std::is_same_v<T, Number>) {
          return x.isFloat ? x.f != 0 : x.i != 0;
        } else if constexpr (std::is_same_v<T, std::u32string>) {
          return !x.empty();
        } else {
          return !x.items.empty();
        }
      },
      value.v);
}

enum class CmpOp { kLt, kLe, kGt, kGe, kEq, kNe };

// Turns a three-way result into the answer for `op`. Only the sign of `c` matters, since the
// string comparison may return any magnitude; the unordered result 2 has to be handled before this
// call, or it would read as "greater".
inline bool Ordered(int c, CmpOp op) {
  switch (op) {
    case CmpOp::kLt:
      return c < 0;
    case CmpOp::kLe:
      return c <= 0;
    case CmpOp::kGt:
      return c > 0;
    case CmpOp::kGe:
      return c >= 0;
    case CmpOp::kEq:
      return c == 0;
    case CmpOp::kNe:
      return c != 0;
  }
  return false;
}

// Declared ahead for the recursion through nested sequences: Compare calls CompareItems, which
// calls Equal, which calls Compare.
bool Compare(const Value& a, const Value& b, CmpOp op);

// Two integers are compared exactly. As soon as one side is a float both go through double, where
// integers above 2^53 may be rounded.
inline int CompareNumbers(const Number& a, const Number& b) {
  if (!a.isFloat && !b.isFloat) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  const double x = a.AsDouble(), y = b.AsDouble();
  if (std::isnan(x) || std::isnan(y)) return 2;  // unordered
  return x < y ? -1 : (x > y ? 1 : 0);
}

inline bool Equal(const Value& a, const Value& b) { return Compare(a, b, CmpOp::kEq); }

// Sequences as Python compares them: the first unequal pair decides,
// compared with `op`; otherwise the lengths do.
inline bool CompareItems(const Items& a, const Items& b, CmpOp op) {
  // Skips the equal prefix. For `(3, 12, 1) >= (3, 8)` it stops at i = 1, and 12 >= 8 decides.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && Equal(a[i], b[i])) ++i;
  if (i < a.size() && i < b.size()) {
    // The pair is known to differ, so equality operators are settled here. Only an ordering goes
    // on to compare the pair, and it throws when the kinds differ, as in `(3, "a") < (3, 8)`.
    if (op == CmpOp::kEq) return false;
    if (op == CmpOp::kNe) return true;
    return Compare(a[i], b[i], op);
  }
  // One sequence is a prefix of the other, and the shorter one is the smaller. Hence version (3,
  // 8, 0) is greater than `(3, 8)`: `sys.version_info == (3, 8)` and `sys.version_info <= (3, 8)`
  // are both false for it.
  const int c = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  return Ordered(c, op);
}

inline bool Compare(const Value& a, const Value& b, CmpOp op) {
  const bool equality = op == CmpOp::kEq || op == CmpOp::kNe;
  // Values of different kinds are merely unequal, but cannot be ordered. With nothing configured,
  // `sys.platform == "win32"` is therefore false while `sys.version_info >= (3, 8)` throws and
  // ends as kBad. Past this block both sides hold the same alternative, which the std::get calls
  // below depend on.
  if (a.v.index() != b.v.index()) {
    if (!equality) throw EvalError{};
    return op == CmpOp::kNe;
  }
  if (std::holds_alternative<Absent>(a.v)) {
    if (!equality) throw EvalError{};
    return op == CmpOp::kEq;
  }
  if (const auto* x = std::get_if<Number>(&a.v)) {
    const int c = CompareNumbers(*x, std::get<Number>(b.v));
    if (c == 2) return op == CmpOp::kNe;
    return Ordered(c, op);
  }
  if (const auto* s = std::get_if<std::u32string>(&a.v)) return Ordered(s->compare(std::get<std::u32string>(b.v)), op);
  if (const auto* t = std::get_if<Tuple>(&a.v)) return CompareItems(t->items, std::get<Tuple>(b.v).items, op);
  return CompareItems(std::get<List>(a.v).items, std::get<List>(b.v).items, op);
}

// --- The tree ------------------------------------------------------------------

struct Node;
using NodePtr = std::unique_ptr<Node>;

// Fixes the layout of `kids`: kIndex has the sequence and the index; kSlice the sequence, lower
// and upper bound; kCompare one operand more than `ops`; kAnd and kOr exactly two; kNeg and kNot
// one.
enum class Kind { kConst, kVersion, kPlatform, kTuple, kList, kNeg, kIndex, kSlice, kCompare, kNot, kAnd, kOr };

struct Node {
  Kind kind = Kind::kConst;
  Value constant;
  std::vector<NodePtr> kids;  // operands; a slice's absent bound is null
  std::vector<CmpOp> ops;     // a comparison chain's operators
};

inline NodePtr MakeNode(Kind kind) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

// --- Reading ---------------------------------------------------------------------

struct ParseError {};

// One function per precedence level, loosest first: or, and, not, comparison, unary minus,
// subscripts, atom. Each leaves `pos_` just after what it read, nothing is re-read, and a
// ParseError abandons the whole text. Constants are copied into the nodes, so the tree does not
// refer to the text.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The whole text, read as if enclosed in one pair of parentheses.
  NodePtr ParseWhole() {
    // Empty text gives an empty tuple, which evaluates to false, and `1, 2` gives a tuple without
    // parentheses.
    NodePtr n = ParseSequence(Kind::kTuple, '\0');
    SkipBlanks();
    // Catches what the grammar left unread, such as the second number in `1 2` or an operator it
    // does not know.
    if (pos_ != text_.size()) throw ParseError{};
    return n;
  }

 private:
  // Every byte of a multi-byte UTF-8 character counts as part of a name, so a keyword followed by
  // a non-ASCII letter is one longer name and not the keyword.
  static bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }
  static bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // Newlines are blanks because the text is read as if parenthesized; a backslash directly before
  // a newline is skipped with it.
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  // Moves past blanks even when `s` does not follow. Near the end substr returns a shorter view,
  // which then simply differs from `s`.
  bool Peek(std::string_view s) {
    SkipBlanks();
    return text_.substr(pos_, s.size()) == s;
  }

  // Matches raw characters without a word boundary, so it suits punctuation only; words go through
  // AcceptKeyword.
  bool Accept(std::string_view s) {
    if (!Peek(s)) return false;
    pos_ += s.size();
    return true;
  }

  void Expect(std::string_view s) {
    if (!Accept(s)) throw ParseError{};
  }

  // The whole name at the current position (empty when none).
  std::string_view PeekName() {
    SkipBlanks();
    if (pos_ >= text_.size() || !IsNameStart(text_[pos_])) return {};
    std::size_t end = pos_;
    while (end < text_.size() && IsNameChar(text_[end])) ++end;
    return text_.substr(pos_, end - pos_);
  }

  // Compares the whole name, so `order` is not taken for `or`. PeekName has already skipped the
  // blanks, so `pos_` stands on the word's first character.
  bool AcceptKeyword(std::string_view word) {
    if (PeekName() != word) return false;
    pos_ += word.size();
    return true;
  }

  // Comma-separated expressions up to `close` ('\0': the end of the text).
  // A tuple unless it is one expression without a comma (then that
  // expression); a list always.
  NodePtr ParseSequence(Kind kind, char close) {
    NodePtr seq = Make(kind);
    bool comma = false;
    while (true) {
      SkipBlanks();
      // Tested again after each comma, which is what permits a trailing one: `(3,)` leaves the
      // loop here with `comma` set and stays a tuple.
      if (close ? Peek(std::string_view(&close, 1)) : pos_ == text_.size()) break;
      seq->kids.push_back(ParseOr());
      if (!Accept(",")) break;
      comma = true;
    }
    if (close) Expect(std::string_view(&close, 1));
    // `(3)` is plain grouping and yields the 3 itself, while `()` has no kid and stays an empty
    // tuple.
    if (kind == Kind::kTuple && !comma && seq->kids.size() == 1) return std::move(seq->kids.front());
    return seq;
  }

  // Nesting and size are bounded so that reading and evaluating stay
  // within the stack.
  static constexpr int kMaxDepth = 300;
  // The depth limit alone is not enough: a long `a and b and c ...` or `x[0][0]...` is read in a
  // loop, without nesting, yet builds a left-leaning tree as deep as the chain is long, and Eval
  // recurses down it. The node count bounds that depth.
  static constexpr int kMaxNodes = 2000;
  // Counts one level for the life of a parsing call. When the constructor throws, the destructor
  // does not run and the count stays raised; no one reads it again, because ParseError leaves the
  // parser altogether.
  struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) {
      if (++depth_ > kMaxDepth) throw ParseError{};
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth_;
  };

  // Every node the parser creates has to come through here, not straight from MakeNode, or it
  // would escape the limit.
  NodePtr Make(Kind kind) {
    if (++nodes_ > kMaxNodes) throw ParseError{};
    return MakeNode(kind);
  }

  // `operand` (keyword operand)*, grouped from the left.
  NodePtr ParseLeftAssociative(std::string_view keyword, Kind kind, NodePtr (Parser::*operand)()) {
    // `a or b or c` becomes `(a or b) or c`: each round makes the tree so far the left kid of a
    // new node.
    NodePtr left = (this->*operand)();
    while (AcceptKeyword(keyword)) {
      NodePtr n = Make(kind);
      n->kids.push_back(std::move(left));
      n->kids.push_back((this->*operand)());
      left = std::move(n);
    }
    return left;
  }

  NodePtr ParseOr() {
    // ParseOr, ParseNot and ParseUnary each hold a guard while an atom is read, so one pair of
    // parentheses costs three levels and the limit of 300 is reached at about 100 nested pairs.
    DepthGuard guard(depth_);
    return ParseLeftAssociative("or", Kind::kOr, &Parser::ParseAnd);
  }

  NodePtr ParseAnd() { return ParseLeftAssociative("and", Kind::kAnd, &Parser::ParseNot); }

  NodePtr ParseNot() {
    DepthGuard guard(depth_);
    // Binds looser than a comparison: `not a == b` negates the result of `a == b`.
    if (AcceptKeyword("not")) {
      NodePtr n = Make(Kind::kNot);
      n->kids.push_back(ParseNot());
      return n;
    }
    return ParseComparison();
  }

  // The two-character operators come first; otherwise `<=` would be taken as `<` and the `=` left
  // over would fail as an operand.
  std::optional<CmpOp> AcceptCmpOp() {
    if (Accept("<=")) return CmpOp::kLe;
    if (Accept(">=")) return CmpOp::kGe;
    if (Accept("==")) return CmpOp::kEq;
    if (Accept("!=")) return CmpOp::kNe;
    if (Accept("<")) return CmpOp::kLt;
    if (Accept(">")) return CmpOp::kGt;
    return std::nullopt;
  }

  NodePtr ParseComparison() {
    NodePtr first = ParseUnary();
    std::optional<CmpOp> op = AcceptCmpOp();
    if (!op) return first;
    // Built only once an operator was seen. `1 < x < 5` becomes a single node with three kids and
    // two operators, not two nested comparisons.
    NodePtr chain = Make(Kind::kCompare);
    chain->kids.push_back(std::move(first));
    while (op) {
      chain->ops.push_back(*op);
      chain->kids.push_back(ParseUnary());
      op = AcceptCmpOp();
    }
    return chain;
  }

  NodePtr ParseUnary() {
    DepthGuard guard(depth_);
    // The operand includes its subscripts, so `-x[0]` negates the element.
    if (Accept("-")) {
      NodePtr n = Make(Kind::kNeg);
      n->kids.push_back(ParseUnary());
      return n;
    }
    return ParseSubscripts();
  }

  NodePtr ParseSubscripts() {
    NodePtr operand = ParseAtom();
    while (Accept("[")) {
      // Stays null for a slice without a lower bound: `x[:2]` yields the kids x, null and 2.
      NodePtr lower;
      if (!Peek(":")) lower = ParseOr();
      if (Accept(":")) {
        NodePtr n = Make(Kind::kSlice);
        n->kids.push_back(std::move(operand));
        n->kids.push_back(std::move(lower));
        n->kids.push_back(Peek("]") ? nullptr : ParseOr());
        operand = std::move(n);
      } else {
        if (!lower) throw ParseError{};
        NodePtr n = Make(Kind::kIndex);
        n->kids.push_back(std::move(operand));
        n->kids.push_back(std::move(lower));
        operand = std::move(n);
      }
      // Also rejects a slice step and a comma inside the brackets, since only one index or one
      // pair of bounds has been read by now.
      Expect("]");
    }
    return operand;
  }

  NodePtr ParseAtom() {
    SkipBlanks();
    if (pos_ >= text_.size()) throw ParseError{};
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      return ParseSequence(Kind::kTuple, ')');
    }
    if (c == '[') {
      ++pos_;
      return ParseSequence(Kind::kList, ']');
    }
    if (c == '\'' || c == '"') return ParseString(c);
    // Must come before the name test; a dot starts a number only when a digit follows, as in `.5`.
    if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) return ParseNumber();
    const std::string_view name = PeekName();
    if (name.empty()) throw ParseError{};
    pos_ += name.size();
    // 13 is the length of `.version_info`. The character after it must not continue the name, so
    // `sys.version_information` does not match and is thrown out below as an unknown name. No
    // blanks are accepted around the dot.
    if (name == "sys" && text_.substr(pos_, 13) == ".version_info" &&
        (pos_ + 13 == text_.size() || !IsNameChar(text_[pos_ + 13]))) {
      pos_ += 13;
      return Make(Kind::kVersion);
    }
    if (name == "sys" && text_.substr(pos_, 9) == ".platform" &&
        (pos_ + 9 == text_.size() || !IsNameChar(text_[pos_ + 9]))) {
      pos_ += 9;
      return Make(Kind::kPlatform);
    }
    // For `None` the constant is left as it is, which is the absent value.
    NodePtr n = Make(Kind::kConst);
    if (name == "True" || name == "False") {
      n->constant.v = Number{false, name == "True" ? 1 : 0, 0};
    } else if (name != "None") {
      throw ParseError{};  // any other name or keyword
    }
    return n;
  }

  NodePtr ParseNumber() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      const std::size_t digits = pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      // An exponent needs at least one digit, so `1e` and `1e+` are rejected.
      if (pos_ == digits) throw ParseError{};
    }
    // A number must not run into a name or a second dot; this rejects `1_000`, `0x10` and `1.2.3`
    // instead of reading only their beginning.
    if (pos_ < text_.size() && (IsNameChar(text_[pos_]) || text_[pos_] == '.')) throw ParseError{};
    const std::string digits(text_.substr(start, pos_ - start));
    NodePtr n = Make(Kind::kConst);
    if (is_float) {
      n->constant.v = Number{true, 0, std::strtod(digits.c_str(), nullptr)};
      return n;
    }
    // A decimal integer has no leading zero unless it is all zeros.
    if (digits.size() > 1 && digits[0] == '0' && digits.find_first_not_of('0') != std::string::npos) throw ParseError{};
    std::int64_t v = 0;
    for (char d : digits) {
      // Tested before multiplying, because signed overflow is undefined. 9223372036854775807 still
      // passes; for a final 8 the limit is 922337203685477579, below the 922337203685477580 read
      // so far, and the text is rejected.
      if (v > (INT64_MAX - (d - '0')) / 10) throw ParseError{};  // beyond what is represented
      v = v * 10 + (d - '0');
    }
    n->constant.v = Number{false, v, 0};
    return n;
  }

  // The code point whose UTF-8 starts at pos_ (strictly decoded).
  char32_t ReadCodePoint() {
    const auto b0 = static_cast<unsigned char>(text_[pos_]);
    // The lead byte's high bits give the length; 0 marks a continuation byte or an invalid lead
    // byte.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos_ + len > text_.size()) throw ParseError{};
    // The shifted mask keeps the lead byte's payload bits. For the bytes C3 A9, 0xC3 & 0x1F is 3,
    // and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
    for (int k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text_[pos_ + k]);
      if ((b >> 6) != 2) throw ParseError{};
      cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each length, indexed by `len`. It rejects overlong forms: C0
    // 80 decodes to 0, below the 0x80 required for two bytes.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw ParseError{};
    pos_ += len;
    return cp;
  }

  NodePtr ParseString(char quote) {
    ++pos_;
    std::u32string s;
    while (true) {
      // A string must close on its own line; only a backslash before the newline, handled below,
      // carries it on, and that adds no character.
      if (pos_ >= text_.size() || text_[pos_] == '\n') throw ParseError{};
      const char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) throw ParseError{};
        const char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case '\\':
          case '\'':
          case '"':
            s.push_back(static_cast<char32_t>(e));
            break;
          case 'n':
            s.push_back(U'\n');
            break;
          case 't':
            s.push_back(U'\t');
            break;
          case '\n':
            break;
          default:
            throw ParseError{};  // escapes beyond the plain ones are not read
        }
        continue;
      }
      s.push_back(ReadCodePoint());
    }
    NodePtr n = Make(Kind::kConst);
    n->constant.v = std::move(s);
    return n;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // The current nesting, which falls again as guards end, whereas `nodes_` only grows over the
  // whole text.
  int depth_ = 0;
  int nodes_ = 0;
};

// --- Evaluating --------------------------------------------------------------------

class Evaluator {
 public:
  Evaluator(const VersionTriple& version, const Platform& platform) : version_(version), platform_(platform) {}

  Value Eval(const Node& n) const {
    switch (n.kind) {
      case Kind::kConst:
        return n.constant;
      case Kind::kVersion: {
        Value v;
        // Always three items when configured, so `sys.version_info[3]` is an index error and gives
        // kBad.
        if (version_) {
          Tuple t;
          for (std::int64_t part : *version_) t.items.push_back(Value{Number{false, part, 0}});
          v.v = std::move(t);
        }
        return v;
      }
      case Kind::kPlatform: {
        Value v;
        if (platform_) v.v = *platform_;
        return v;
      }
      case Kind::kTuple:
      case Kind::kList: {
        Items items;
        for (const NodePtr& k : n.kids) items.push_back(Eval(*k));
        return n.kind == Kind::kTuple ? Value{Tuple{std::move(items)}} : Value{List{std::move(items)}};
      }
      case Kind::kNeg: {
        Value v = Eval(*n.kids[0]);
        auto* x = std::get_if<Number>(&v.v);
        // Only numbers can be negated, and INT64_MIN is excluded because its negation does not
        // fit. True counts as 1 here, so `-True` is -1.
        if (!x || (!x->isFloat && x->i == INT64_MIN)) throw EvalError{};
        if (x->isFloat) {
          x->f = -x->f;
        } else {
          x->i = -x->i;
        }
        return v;
      }
      case Kind::kIndex:
        return Index(Eval(*n.kids[0]), Eval(*n.kids[1]));
      case Kind::kSlice:
        return Slice(Eval(*n.kids[0]), n.kids[1].get(), n.kids[2].get());
      case Kind::kCompare: {
        Value left = Eval(*n.kids[0]);
        for (std::size_t i = 0; i < n.ops.size(); ++i) {
          Value right = Eval(*n.kids[i + 1]);
          // The first failing link ends the chain and later operands are not evaluated. `3 < 5 <
          // 4` passes 3 < 5, moves 5 to `left`, then fails on 5 < 4.
          if (!Compare(left, right, n.ops[i])) return Bool(false);
          left = std::move(right);
        }
        return Bool(true);
      }
      case Kind::kNot:
        return Bool(!Truth(Eval(*n.kids[0])));
      case Kind::kAnd:
      case Kind::kOr: {
        Value left = Eval(*n.kids[0]);
        // Returns the deciding operand itself, not a truth value: `0 or 5` is 5. A false left of
        // `and`, or a true left of `or`, skips the right side, so an evaluation error there does
        // not surface.
        if (Truth(left) == (n.kind == Kind::kOr)) return left;
        return Eval(*n.kids[1]);
      }
    }
    throw EvalError{};
  }

 private:
  static Value Bool(bool b) { return Value{Number{false, b ? 1 : 0, 0}}; }

  // An integer index or bound.
  static std::int64_t IntOf(const Value& v) {
    // True and False pass as 1 and 0. None is not accepted, so an explicit `x[None:2]` fails
    // although `x[:2]` works.
    const auto* x = std::get_if<Number>(&v.v);
    if (!x || x->isFloat) throw EvalError{};
    return x->i;
  }

  template <class F>
  static Value OnSequence(const Value& seq, F&& f) {
    // Hands `f` the items and a function that rebuilds the same kind, so a slice of a tuple is
    // again a tuple and can equal one. Strings are split into one-character strings first, which
    // makes an indexed character a string too.
    if (const auto* t = std::get_if<Tuple>(&seq.v)) return f(t->items, [](Items i) { return Value{Tuple{i}}; });
    if (const auto* l = std::get_if<List>(&seq.v)) return f(l->items, [](Items i) { return Value{List{i}}; });
    if (const auto* s = std::get_if<std::u32string>(&seq.v)) {
      Items chars;
      for (char32_t c : *s) chars.push_back(Value{std::u32string(1, c)});
      return f(chars, [](const Items& i) {
        std::u32string out;
        for (const Value& c : i) out += std::get<std::u32string>(c.v);
        return Value{out};
      });
    }
    // Numbers and the absent value have no items; without a configured version
    // `sys.version_info[0]` therefore ends as kBad.
    throw EvalError{};
  }

  static Value Index(const Value& seq, const Value& index) {
    const std::int64_t i = IntOf(index);
    return OnSequence(seq, [&](const Items& items, auto) {
      const auto n = static_cast<std::int64_t>(items.size());
      // Negative indexes count from the end: with three items -1 becomes 2, while -4 becomes -1
      // and is out of range.
      const std::int64_t at = i < 0 ? i + n : i;
      if (at < 0 || at >= n) throw EvalError{};
      return items[static_cast<std::size_t>(at)];
    });
  }

  Value Slice(const Value& seq, const Node* lower, const Node* upper) const {
    std::optional<std::int64_t> lo, hi;
    if (lower) lo = IntOf(Eval(*lower));
    if (upper) hi = IntOf(Eval(*upper));
    return OnSequence(seq, [&](const Items& items, auto make) {
      const auto n = static_cast<std::int64_t>(items.size());
      // Unlike an index, a bound out of range is no error. With three items, 10 becomes 3 and -5
      // becomes -2, then 0.
      auto clamp = [n](std::int64_t b) {
        if (b < 0) b += n;
        return b < 0 ? 0 : (b > n ? n : b);
      };
      const std::int64_t from = lo ? clamp(*lo) : 0;
      const std::int64_t to = hi ? clamp(*hi) : n;
      Items out;
      // Empty when `from` is not below `to`. For `sys.version_info[:2]` on (3, 12, 1) it copies
      // positions 0 and 1, giving (3, 12).
      for (std::int64_t k = from; k < to; ++k) out.push_back(items[static_cast<std::size_t>(k)]);
      return make(std::move(out));
    });
  }

  // Both members are references, so the version and platform passed in must outlive the evaluator.
  const VersionTriple& version_;
  const Platform& platform_;
};

}  // namespace detail

// Reads `text` (UTF-8) as one expression of the version-condition grammar
// and evaluates it with `sys.version_info` bound to `version` and
// `sys.platform` to `platform` (absent: the absent value).
inline Outcome EvaluateVersionCondition(std::string_view text, const VersionTriple& version,
                                        const Platform& platform = std::nullopt) {
  try {
    detail::Parser parser(text);
    // The whole text is read before anything is evaluated, so an unknown name gives kBad even
    // where evaluation would skip it, as in `False and foo`.
    const detail::NodePtr tree = parser.ParseWhole();
    return detail::Truth(detail::Evaluator(version, platform).Eval(*tree)) ? Outcome::kTrue : Outcome::kFalse;
  } catch (const detail::ParseError&) {
    return Outcome::kBad;
  } catch (const detail::EvalError&) {
    return Outcome::kBad;
  }
}

}  // namespace deducer::condition
