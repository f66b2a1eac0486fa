// The grammar tables and the parse engine (see engine_core.h). The engine follows
// lib2to3's pgen parser step for step: tokens are converted when shifted,
// composites when popped, a composite's context is that of its first token.
#include "platform/fastgrammar/engine_core.h"

#include <algorithm>

namespace fastgrammar {
namespace {

std::string Describe(const char* what, long long value) { return std::string(what) + " " + std::to_string(value); }

bool InRange(long long v, std::size_t size) { return v >= 0 && static_cast<std::size_t>(v) < size; }

constexpr std::size_t kMaxFirstSetWords = std::size_t{1} << 24;
// The most entries of the arc table (states times labels).
constexpr std::size_t kMaxArcTableEntries = std::size_t{1} << 22;

}  // namespace

std::shared_ptr<const Tables> Compile(const GrammarSpec& spec, std::string& error) {
  auto t = std::make_shared<Tables>();
  const std::size_t nlabels = spec.labels.size();
  auto fail = [&](std::string text) {
    error = std::move(text);
    return nullptr;
  };

  // Symbols and their DFAs.
  for (std::size_t i = 0; i < spec.dfas.size(); ++i) {
    const int symbol = spec.dfas[i].symbol;
    if (symbol < kFirstSymbol) return fail(Describe("symbol number below 256:", symbol));
    if (spec.dfas[i].states.empty()) return fail(Describe("no states in the DFA of symbol", symbol));
    const std::size_t slot = static_cast<std::size_t>(symbol - kFirstSymbol);
    if (slot >= (std::size_t{1} << 20)) return fail(Describe("symbol number too large:", symbol));
    if (slot >= t->dfa_of_symbol_.size()) t->dfa_of_symbol_.resize(slot + 1, -1);
    if (t->dfa_of_symbol_[slot] >= 0) return fail(Describe("two DFAs for symbol", symbol));
    t->dfa_of_symbol_[slot] = static_cast<std::int32_t>(i);
  }

  // Labels: a symbol label needs the symbol's DFA.
  for (std::size_t i = 0; i < nlabels; ++i) {
    const int v = spec.labels[i];
    if (v < 0) return fail(Describe("negative label value at label", static_cast<long long>(i)));
    if (v >= kFirstSymbol && t->DfaOf(v) < 0)
      return fail(Describe("no DFA for the symbol of label", static_cast<long long>(i)));
  }
  auto token_label = [&](int label) {
    return InRange(label, nlabels) && spec.labels[static_cast<std::size_t>(label)] < kFirstSymbol;
  };

  t->token_labels_.assign(kFirstSymbol, -1);
  for (const auto& [type, label] : spec.tokens) {
    if (!InRange(type, kFirstSymbol)) return fail(Describe("token type out of range:", type));
    if (!token_label(label)) return fail(Describe("token type without a token label:", type));
    t->token_labels_[static_cast<std::size_t>(type)] = label;
  }
  bool name_type_set = false;
  for (const auto& [text, label] : spec.keywords) {
    if (!token_label(label)) return fail("keyword without a token label: " + text);
    const int type = spec.labels[static_cast<std::size_t>(label)];
    if (name_type_set && type != t->name_type_) return fail("keywords of two token types: " + text);
    t->name_type_ = type;
    name_type_set = true;
    t->keywords_[text] = label;
  }

  // States, arcs and first sets (one bit per label for each symbol).
  const std::size_t words = (nlabels + 63) / 64;
  if (words * spec.dfas.size() > kMaxFirstSetWords) return fail("grammar too large");
  for (const GrammarSpec::Dfa& d : spec.dfas) {
    Tables::Dfa out{d.symbol, static_cast<std::uint32_t>(t->states_.size()),
                    static_cast<std::uint32_t>(t->first_bits_.size())};
    t->first_bits_.resize(t->first_bits_.size() + words, 0);
    for (int label : d.first) {
      if (!InRange(label, nlabels)) return fail(Describe("first-set label out of range in symbol", d.symbol));
      t->first_bits_[out.first_set + static_cast<std::uint32_t>(label) / 64] |= std::uint64_t{1} << (label % 64);
    }
    for (std::size_t s = 0; s < d.states.size(); ++s) {
      const auto& arcs = d.states[s];
      Tables::State st{static_cast<std::uint32_t>(t->arcs_.size()), static_cast<std::uint32_t>(arcs.size()), false,
                       false};
      for (const auto& [label, target] : arcs) {
        if (!InRange(label, nlabels)) return fail(Describe("arc label out of range in symbol", d.symbol));
        if (!InRange(target, d.states.size())) return fail(Describe("arc target out of range in symbol", d.symbol));
        const int v = spec.labels[static_cast<std::size_t>(label)];
        t->arcs_.push_back({label, target, v >= kFirstSymbol ? t->DfaOf(v) : -1});
        if (label == 0 && static_cast<std::size_t>(target) == s) st.accepting = true;
      }
      st.final_only = st.accepting && arcs.size() == 1;
      t->states_.push_back(st);
    }
    t->dfas_.push_back(out);
  }
  if (t->DfaOf(spec.start) < 0) return fail(Describe("no DFA for the start symbol", spec.start));
  t->start_ = spec.start;
  if (const int symbol = t->LeftRecursiveSymbol(); symbol >= 0) return fail(Describe("left-recursive symbol", symbol));
  t->BuildArcTable(nlabels);
  return t;
}

int Tables::ScanArcs(const State& st, int label) const {
  const std::span<const Arc> all = arcs(st);
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].label == label || (all[k].push >= 0 && InFirst(all[k].push, label))) return static_cast<int>(k);
  }
  return -1;
}

void Tables::BuildArcTable(std::size_t label_count) {
  const bool fits = label_count > 0 && states_.size() <= kMaxArcTableEntries / label_count &&
                    std::ranges::all_of(states_, [](const State& st) { return st.arc_count < INT16_MAX; });
  if (!fits) return;
  label_count_ = label_count;
  arc_for_.resize(states_.size() * label_count);
  for (std::size_t s = 0; s < states_.size(); ++s) {
    for (std::size_t label = 0; label < label_count; ++label) {
      arc_for_[s * label_count + label] = static_cast<std::int16_t>(ScanArcs(states_[s], static_cast<int>(label)));
    }
  }
}

// Follows the engine's choice for each label that can start each symbol: the
// pushes before the label is taken must not come back to a symbol already
// pushed, or the parse pushes it for ever.
int Tables::LeftRecursiveSymbol() const {
  const std::size_t nlabels = (first_bits_.size() / std::max<std::size_t>(dfas_.size(), 1)) * 64;
  std::vector<int> seen(dfas_.size(), -1);
  int round = 0;
  for (std::size_t d = 0; d < dfas_.size(); ++d) {
    for (std::size_t label = 0; label < nlabels; ++label) {
      if (!InFirst(static_cast<int>(d), static_cast<int>(label))) continue;
      ++round;
      int current = static_cast<int>(d);
      while (current >= 0) {
        if (seen[static_cast<std::size_t>(current)] == round) return dfa(current).symbol;
        seen[static_cast<std::size_t>(current)] = round;
        int next = -1;
        for (const Arc& arc : arcs(state(dfa(current), 0))) {
          if (arc.label == static_cast<std::int32_t>(label)) break;
          if (arc.push >= 0 && InFirst(arc.push, static_cast<int>(label))) {
            next = arc.push;
            break;
          }
        }
        current = next;
      }
    }
  }
  return -1;
}

int Tables::DfaOf(int symbol) const {
  const long long slot = static_cast<long long>(symbol) - kFirstSymbol;
  return InRange(slot, dfa_of_symbol_.size()) ? dfa_of_symbol_[static_cast<std::size_t>(slot)] : -1;
}

int Tables::Classify(int type, std::optional<std::string_view> text) const {
  if (text && type == name_type_) {
    auto it = keywords_.find(*text);
    if (it != keywords_.end()) return it->second;
  }
  return InRange(type, token_labels_.size()) ? token_labels_[static_cast<std::size_t>(type)] : -1;
}

const char* StatusText(Status s) {
  switch (s) {
    case Status::kBadToken:
      return "bad token";
    case Status::kBadInput:
      return "bad input";
    case Status::kTooMuchInput:
      return "too much input";
    default:
      return "";
  }
}

Engine::Engine(std::shared_ptr<const Tables> tables, Builder& builder, bool promote_single_child)
    : tables_(std::move(tables)), builder_(builder), promote_(promote_single_child) {}

Engine::~Engine() { ReleaseAll(); }

// Marks the engine busy for the length of one call.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }

 private:
  bool& flag_;
};

void Engine::ReleaseAll() {
  // Handles are taken out first: a release may run code that looks at us.
  std::vector<Handle> owned = std::move(children_);
  children_.clear();
  for (const Entry& e : stack_) {
    if (e.context) owned.push_back(e.context);
  }
  stack_.clear();
  if (root_) owned.push_back(std::exchange(root_, nullptr));
  phase_ = Phase::kIdle;
  for (Handle h : owned) builder_.Release(h);
}

bool Engine::Reset() {
  if (busy_) return false;
  BusyScope busy(busy_);
  ReleaseAll();
  return true;
}

Status Engine::Fail(Status s) {
  ReleaseAll();
  return s;
}

Status Engine::Begin(std::optional<int> start) {
  if (busy_) return Status::kBusy;
  BusyScope busy(busy_);
  ReleaseAll();
  const int dfa = tables_->DfaOf(start.value_or(tables_->start()));
  if (dfa < 0) return Status::kNoSuchSymbol;
  stack_.push_back({dfa, 0, nullptr, 0});
  phase_ = Phase::kRunning;
  return Status::kMore;
}

bool Engine::Shift(int type, Handle value, Handle context, int target) {
  Handle leaf = nullptr;
  if (!builder_.Leaf(type, value, context, leaf)) return false;
  if (leaf) children_.push_back(leaf);
  stack_.back().state = target;
  return true;
}

bool Engine::Pop() {
  const Entry e = stack_.back();
  stack_.pop_back();
  Handle result = nullptr;
  bool ok = true;
  if (promote_ && children_.size() - e.first_child == 1) {
    result = children_.back();
    children_.pop_back();
  } else {
    // The children leave our books before the builder owns them.
    scratch_.assign(children_.begin() + static_cast<std::ptrdiff_t>(e.first_child), children_.end());
    children_.resize(e.first_child);
    ok = builder_.Composite(tables_->dfa(e.dfa).symbol, e.context, scratch_, result);
    scratch_.clear();
  }
  if (e.context) builder_.Release(e.context);
  if (!ok) return false;
  if (result) {
    if (stack_.empty()) {
      root_ = result;
    } else {
      children_.push_back(result);
    }
  }
  return true;
}

Status Engine::AddToken(int type, std::optional<std::string_view> text, Handle value, Handle context) {
  if (busy_) return Status::kBusy;
  if (phase_ == Phase::kDone) return Status::kTooMuchInput;
  if (phase_ != Phase::kRunning) return Status::kNoParse;
  BusyScope busy(busy_);
  const Tables& t = *tables_;
  const int ilabel = t.Classify(type, text);
  if (ilabel < 0) return Fail(Status::kBadToken);
  for (;;) {
    Entry& top = stack_.back();
    const Tables::Dfa& d = t.dfa(top.dfa);
    const Tables::State& st = t.state(d, top.state);
    // The first arc that takes the token or pushes a symbol it can start.
    const int k = t.HasArcTable() ? t.ArcFor(d, top.state, ilabel) : t.ScanArcs(st, ilabel);
    const Tables::Arc* arc = k >= 0 ? &t.arcs(st)[static_cast<std::size_t>(k)] : nullptr;
    if (arc && arc->label == ilabel) {
      if (!Shift(type, value, context, arc->target)) return Fail(Status::kBuilderFailed);
      // Pop while the top is in a state that can only accept.
      while (t.state(t.dfa(stack_.back().dfa), stack_.back().state).final_only) {
        if (!Pop()) return Fail(Status::kBuilderFailed);
        if (stack_.empty()) {
          phase_ = Phase::kDone;
          return Status::kDone;
        }
      }
      return Status::kMore;
    }
    const Tables::Arc* push = arc;
    if (push) {
      if (stack_.size() >= kMaxStackDepth) return Fail(Status::kTooDeep);
      top.state = push->target;
      if (context) builder_.Retain(context);
      stack_.push_back({push->push, 0, context, children_.size()});
      continue;
    }
    if (!st.accepting) return Fail(Status::kBadInput);
    if (!Pop()) return Fail(Status::kBuilderFailed);
    if (stack_.empty()) return Fail(Status::kTooMuchInput);
  }
}

}  // namespace fastgrammar
