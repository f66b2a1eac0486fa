// The grammar tables and the parse engine (see engine_core.h). The engine follows
// lib2to3's pgen parser step for step: tokens are converted when shifted,
// composites when popped, a composite's context is that of its first token.
#include "platform/fastgrammar/engine_core.h"

#include <algorithm>
#include <bit>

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
  std::unordered_map<std::string, std::int32_t> keywords;
  for (const auto& [text, label] : spec.keywords) {
    if (!token_label(label)) return fail("keyword without a token label: " + text);
    const int type = spec.labels[static_cast<std::size_t>(label)];
    if (name_type_set && type != t->name_type_) return fail("keywords of two token types: " + text);
    t->name_type_ = type;
    name_type_set = true;
    keywords[text] = label;
  }
  t->SetKeywords(keywords);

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

Tables::Step Tables::StepOfArc(std::uint32_t g, int k) const {
  const Arc& arc = arcs_[states_[g].first_arc + static_cast<std::uint32_t>(k)];
  // The state's DFA is the last one whose first state is at or below g.
  const auto d = std::ranges::upper_bound(dfas_, g, {}, &Dfa::first_state) - 1;
  return {d->first_state + static_cast<std::uint32_t>(arc.target), arc.push, -1, k};
}

std::int32_t Tables::ChainFor(int d, int label, std::vector<std::int32_t>& made) {
  std::int32_t& out = made[static_cast<std::size_t>(d) * label_count_ + static_cast<std::size_t>(label)];
  if (out != kNoChainYet) return out;
  out = -1;
  std::vector<Level> chain;
  // Pushes never come back to a symbol (left recursion is refused), so a
  // chain is at most one level per DFA.
  for (int current = d; current >= 0 && chain.size() < dfas_.size();) {
    const std::uint32_t g = FirstState(current);
    const int k = ScanArcs(states_[g], label);
    if (k < 0) break;
    const Arc& arc = arcs_[states_[g].first_arc + static_cast<std::uint32_t>(k)];
    chain.push_back({SymbolOf(current), g + static_cast<std::uint32_t>(arc.target)});
    if (arc.label == label) {
      out = static_cast<std::int32_t>(chains_.size());
      chains_.push_back({static_cast<std::uint32_t>(levels_.size()), static_cast<std::uint32_t>(chain.size())});
      levels_.insert(levels_.end(), chain.begin(), chain.end());
      break;
    }
    current = arc.push;
  }
  return out;
}

void Tables::BuildArcTable(std::size_t label_count) {
  const bool fits = label_count > 0 && states_.size() <= kMaxArcTableEntries / label_count;
  if (!fits) return;
  label_count_ = label_count;
  step_for_.assign(states_.size() * label_count, -1);
  std::vector<std::int32_t> chains(dfas_.size() * label_count, kNoChainYet);
  const std::size_t words = (label_count + 63) / 64;
  // The labels of a symbol arc that make the same chain share a step.
  std::vector<std::pair<std::int32_t, std::int32_t>> shared;  // (chain, step)
  for (std::uint32_t g = 0; g < states_.size(); ++g) {
    std::int32_t* row = step_for_.data() + g * label_count;
    // In arc order, each label goes to the first arc that takes it or
    // pushes a symbol whose first set has it, as ScanArcs chooses.
    const State& st = states_[g];
    for (std::uint32_t k = 0; k < st.arc_count; ++k) {
      const Arc& arc = arcs_[st.first_arc + k];
      const std::size_t label = static_cast<std::size_t>(arc.label);
      if (row[label] < 0) {
        Step step = StepOfArc(g, static_cast<int>(k));
        if (arc.push >= 0) step.chain = ChainFor(arc.push, arc.label, chains);
        row[label] = static_cast<std::int32_t>(steps_.size());
        steps_.push_back(step);
      }
      if (arc.push < 0) continue;
      shared.clear();
      const std::uint64_t* first = first_bits_.data() + dfa(arc.push).first_set;
      for (std::size_t w = 0; w < words; ++w) {
        for (std::uint64_t bits = first[w]; bits != 0; bits &= bits - 1) {
          const std::size_t l = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
          if (l >= label_count || row[l] >= 0) continue;
          const std::int32_t chain = ChainFor(arc.push, static_cast<int>(l), chains);
          auto it = std::ranges::find(shared, chain, &std::pair<std::int32_t, std::int32_t>::first);
          if (it == shared.end()) {
            Step step = StepOfArc(g, static_cast<int>(k));
            step.chain = chain;
            shared.emplace_back(chain, static_cast<std::int32_t>(steps_.size()));
            steps_.push_back(step);
            it = shared.end() - 1;
          }
          row[l] = it->second;
        }
      }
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

void Tables::SetKeywords(const std::unordered_map<std::string, std::int32_t>& keywords) {
  std::size_t size = 8;
  while (size < 2 * keywords.size()) size *= 2;
  keyword_slots_.assign(size, {});
  for (const auto& [text, label] : keywords) {
    std::size_t i = KeywordHash(text) & (size - 1);
    while (keyword_slots_[i].label >= 0) i = (i + 1) & (size - 1);
    keyword_slots_[i] = {text, label};
  }
}

int Tables::ClassifyName(int type, std::string_view text) const {
  const std::size_t mask = keyword_slots_.size() - 1;
  for (std::size_t i = KeywordHash(text) & mask;; i = (i + 1) & mask) {
    const KeywordSlot& slot = keyword_slots_[i];
    if (slot.label < 0) break;
    if (slot.text == text) return slot.label;
  }
  return TokenLabel(type);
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
  // Children lent to a builder call that did not come back are the builder's.
  owned.resize(owned.size() - std::exchange(lent_, 0));
  for (const Entry& e : stack_) {
    if (e.context) owned.push_back(e.context);
  }
  stack_.clear();
  depth_ = 0;
  if (root_) owned.push_back(std::exchange(root_, nullptr));
  phase_ = Phase::kIdle;
  for (Handle h : owned) builder_.Release(h);
  // The children's room is kept for the next parse.
  if (children_.empty()) {
    owned.clear();
    children_.swap(owned);
  }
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
  stack_.push_back({tables_->SymbolOf(dfa), tables_->FirstState(dfa), nullptr, 0, nullptr, 0});
  depth_ = 1;
  phase_ = Phase::kRunning;
  return Status::kMore;
}

inline bool Engine::Shift(int type, Handle value, Handle context, std::uint32_t target) {
  Handle leaf = nullptr;
  if (!builder_.Leaf(type, value, context, leaf)) return false;
  if (leaf) children_.push_back(leaf);
  stack_.back().gstate = target;
  return true;
}

inline Status Engine::Push(const Tables::Step& step, Handle context) {
  const Tables& t = *tables_;
  // The levels a push makes before the token is taken: the whole chain, or
  // the one symbol when the pushes do not reach a token arc.
  const Tables::Chain* chain = step.chain >= 0 ? &t.chain(step.chain) : nullptr;
  const std::size_t count = chain ? chain->level_count : 1;
  if (depth_ + count > kMaxStackDepth) return Status::kTooDeep;
  stack_.back().gstate = step.next;
  if (context) builder_.Retain(context);
  if (chain) {
    const Tables::Level* levels = t.levels(*chain);
    const Tables::Level& top = levels[count - 1];
    stack_.push_back(
        {top.symbol, top.gstate, levels, static_cast<std::uint32_t>(count - 1), context, children_.size()});
  } else {
    stack_.push_back({t.SymbolOf(step.push), t.FirstState(step.push), nullptr, 0, context, children_.size()});
  }
  depth_ += count;
  return Status::kMore;
}

bool Engine::Pop() {
  Entry& e = stack_.back();
  const std::size_t count = children_.size() - e.first_child;
  if (promote_ && count == 1) {
    // The one child stands for the level: it stays where it is, a child of
    // the level below.
    --depth_;
    if (e.below > 0) {
      const Tables::Level& next = e.chain[--e.below];
      e.symbol = next.symbol;
      e.gstate = next.gstate;
      return true;
    }
    const Handle context = e.context;
    stack_.pop_back();
    if (stack_.empty()) {
      root_ = children_.back();
      children_.pop_back();
    }
    if (context) builder_.Release(context);
    return true;
  }
  const std::int32_t symbol = e.symbol;
  const Handle context = e.context;
  const std::size_t first_child = e.first_child;
  --depth_;
  // The level leaves the stack before the builder runs; the entry's
  // context is released with its last level.
  bool last = e.below == 0;
  if (last) {
    stack_.pop_back();
  } else {
    const Tables::Level& next = e.chain[--e.below];
    e.symbol = next.symbol;
    e.gstate = next.gstate;
  }
  Handle result = nullptr;
  // The children leave our books before the builder owns them: lent, they
  // are no longer ours, and go from the list once it is done.
  lent_ = children_.size() - first_child;
  const bool ok = builder_.Composite(symbol, context, {children_.data() + first_child, lent_}, result);
  lent_ = 0;
  children_.resize(first_child);
  if (last && context) builder_.Release(context);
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

inline bool Engine::PopLevel() {
  Entry& e = stack_.back();
  if (!promote_ || e.below == 0 || children_.size() - e.first_child != 1) return Pop();
  --depth_;
  const Tables::Level& next = e.chain[--e.below];
  e.symbol = next.symbol;
  e.gstate = next.gstate;
  return true;
}

std::uint32_t Engine::SkippedBelow(const Tables::Level* chain, std::uint32_t b, int label) {
  const Tables& t = *tables_;
  const std::uint64_t key = t.LevelIndex(chain + b) * t.label_count() + static_cast<std::uint64_t>(label) + 1;
  if (skips_.empty()) skips_.resize(kSkipSlots);
  SkipSlot& slot = skips_[(key * 0x9E3779B97F4A7C15u >> 40) & (kSkipSlots - 1)];
  if (slot.key == key) return slot.count;
  std::uint32_t count = 0;
  for (std::uint32_t g = chain[b].gstate; b > 0 && t.StepIndex(g, label) < 0 && t.gstate(g).accepting; ++count) {
    g = chain[--b].gstate;
  }
  slot = {key, count};
  return count;
}

inline void Engine::SkipChainLevels(int label) {
  Entry& e = stack_.back();
  if (!promote_ || e.below == 0 || children_.size() - e.first_child != 1) return;
  // Each level of the chain below holds the one child too, so it goes with
  // no node made while its state neither takes the label nor refuses to end.
  const Tables& t = *tables_;
  std::uint32_t below = e.below;
  // A level taken up again since its push is in a state of its own.
  if (const std::uint32_t g = e.gstate; g != e.chain[below].gstate) {
    if (t.StepIndex(g, label) >= 0 || !t.gstate(g).accepting) return;
    --below;
  }
  below -= SkippedBelow(e.chain, below, label);
  if (below == e.below) return;
  depth_ -= e.below - below;
  e.below = below;
  e.symbol = e.chain[below].symbol;
  e.gstate = e.chain[below].gstate;
}

Status Engine::AddToken(int type, std::optional<std::string_view> text, Handle value, Handle context) {
  if (busy_) return Status::kBusy;
  if (phase_ == Phase::kDone) return Status::kTooMuchInput;
  if (phase_ != Phase::kRunning) return Status::kNoParse;
  BusyScope busy(busy_);
  const Tables& t = *tables_;
  const int ilabel = t.Classify(type, text);
  if (ilabel < 0) return Fail(Status::kBadToken);
  const bool table = t.HasArcTable();
  for (;;) {
    const std::uint32_t g = stack_.back().gstate;
    // The first arc that takes the token or pushes a symbol it can start.
    Tables::Step scanned;
    const Tables::Step* step = nullptr;
    if (table) {
      const std::int32_t k = t.StepIndex(g, ilabel);
      if (k >= 0) step = &t.step(k);
    } else if (const int k = t.ScanArcs(t.gstate(g), ilabel); k >= 0) {
      scanned = t.StepOfArc(g, k);
      step = &scanned;
    }
    if (step && step->push >= 0) {
      if (const Status s = Push(*step, context); s != Status::kMore) return Fail(s);
      if (step->chain < 0) continue;
      // The chain's last level took the token: its leaf.
      if (!Shift(type, value, context, stack_.back().gstate)) return Fail(Status::kBuilderFailed);
    } else if (step) {
      if (!Shift(type, value, context, step->next)) return Fail(Status::kBuilderFailed);
    } else {
      if (!t.gstate(g).accepting) return Fail(Status::kBadInput);
      if (!PopLevel()) return Fail(Status::kBuilderFailed);
      if (stack_.empty()) return Fail(Status::kTooMuchInput);
      if (table) SkipChainLevels(ilabel);
      continue;
    }
    // Pop while the top is in a state that can only accept.
    while (t.gstate(stack_.back().gstate).final_only) {
      if (!PopLevel()) return Fail(Status::kBuilderFailed);
      if (stack_.empty()) {
        phase_ = Phase::kDone;
        return Status::kDone;
      }
    }
    return Status::kMore;
  }
}

}  // namespace fastgrammar
