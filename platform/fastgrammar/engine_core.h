// The grammar tables and the LL(1) parse engine of duderuro.fastgrammar, in
// plain C++. The tables are those of a pgen grammar (labels, one DFA per
// symbol with its first set, token and keyword labels); the engine walks them
// token by token and hands every shifted token and every finished composite
// to a Builder, which makes the nodes. Nodes, token values and contexts are
// opaque handles owned through the builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fastgrammar {

// Symbol numbers start here; every smaller number is a token type.
inline constexpr int kFirstSymbol = 256;

// A grammar as pgen lays it out, before it is checked and compiled.
struct GrammarSpec {
  struct Dfa {
    int symbol = 0;
    // Per state, its arcs as (label, next state); an arc (0, own index)
    // marks an accepting state.
    std::vector<std::vector<std::pair<int, int>>> states;
    std::vector<int> first;  // labels that can start the symbol
  };
  std::vector<int> labels;                            // per label: its token type, or its symbol number
  std::vector<std::pair<std::string, int>> keywords;  // keyword text -> label
  std::vector<std::pair<int, int>> tokens;            // token type -> label
  std::vector<Dfa> dfas;
  int start = -1;
};

// The compiled tables: checked once, then only read (shared by engines).
class Tables {
 public:
  struct Arc {
    std::int32_t label;
    std::int32_t target;  // state index within the DFA
    std::int32_t push;    // DFA index of a symbol arc, -1 for a token arc
  };
  struct State {
    std::uint32_t first_arc;
    std::uint32_t arc_count;
    bool accepting;   // has the arc (0, itself)
    bool final_only;  // that is its only arc
  };
  struct Dfa {
    int symbol;
    std::uint32_t first_state;
    std::uint32_t first_set;  // word offset of its first set in first_bits_
  };

  // The label of a token, or -1 when the grammar has none for it. `text` is
  // the token's text where the caller has one; a token of the name type
  // whose text is a keyword gets the keyword's label.
  int Classify(int type, std::optional<std::string_view> text) const {
    if (text && type == name_type_ && !keyword_slots_.empty()) return ClassifyName(type, *text);
    return TokenLabel(type);
  }

  int start() const { return start_; }
  // The token type whose texts may be keywords (that of the keyword labels).
  int name_type() const { return name_type_; }
  // The DFA index of a symbol, -1 when it has none.
  int DfaOf(int symbol) const;

  const Dfa& dfa(int index) const { return dfas_[static_cast<std::size_t>(index)]; }
  const State& state(const Dfa& d, int s) const { return states_[d.first_state + static_cast<std::uint32_t>(s)]; }
  // The engine's choice in state s of d for a label: the offset, among the
  // state's arcs, of the first arc that takes the label or pushes a symbol
  // whose first set has it; -1 when none does. ScanArcs looks through the
  // arcs; ArcFor reads the answer kept for it, only when HasArcTable().
  int ScanArcs(const State& st, int label) const;
  bool HasArcTable() const { return !step_for_.empty(); }
  int ArcFor(const Dfa& d, int s, int label) const {
    const std::int32_t k = StepIndex(d.first_state + static_cast<std::uint32_t>(s), label);
    return k < 0 ? -1 : steps_[static_cast<std::size_t>(k)].arc;
  }
  std::span<const Arc> arcs(const State& s) const { return {arcs_.data() + s.first_arc, s.arc_count}; }
  bool InFirst(int dfa_index, int label) const {
    const std::uint64_t word = first_bits_[dfa(dfa_index).first_set + static_cast<std::uint32_t>(label) / 64];
    return (word >> (static_cast<std::uint32_t>(label) % 64)) & 1;
  }

  // --- What the engine reads per token, by global state (a DFA's first
  // state plus the state's index in it).

  // A symbol level of the parse stack as a push leaves it: its symbol and
  // its global state after the arc it took.
  struct Level {
    std::int32_t symbol;
    std::uint32_t gstate;
  };
  // The pushes a label makes from a symbol's first state through to the
  // token arc that takes it: the levels pushed in order, each in the state
  // after its arc, the last one the token's level after the token.
  struct Chain {
    std::uint32_t first_level;  // in levels_
    std::uint32_t level_count;  // at least 1
  };
  // The engine's step in a state for a label: the arc taken, the state it
  // leaves that level in, and for a symbol arc the DFA pushed and the chain
  // through to the token (-1 when the pushes do not reach a token arc).
  struct Step {
    std::uint32_t next;
    std::int32_t push;
    std::int32_t chain;
    std::int32_t arc;
  };
  const State& gstate(std::uint32_t g) const { return states_[g]; }
  int SymbolOf(int dfa_index) const { return dfas_[static_cast<std::size_t>(dfa_index)].symbol; }
  std::uint32_t FirstState(int dfa_index) const { return dfas_[static_cast<std::size_t>(dfa_index)].first_state; }
  // The kept step's index for a global state and a label (-1 for none);
  // only when HasArcTable().
  std::int32_t StepIndex(std::uint32_t g, int label) const {
    return step_for_[g * label_count_ + static_cast<std::size_t>(label)];
  }
  const Step& step(std::int32_t k) const { return steps_[static_cast<std::size_t>(k)]; }
  const Chain& chain(std::int32_t c) const { return chains_[static_cast<std::size_t>(c)]; }
  const Level* levels(const Chain& c) const { return levels_.data() + c.first_level; }
  // A chain level's index among the levels of all chains.
  std::size_t LevelIndex(const Level* level) const { return static_cast<std::size_t>(level - levels_.data()); }
  std::size_t label_count() const { return label_count_; }
  // The step of the arc at offset k of global state g for a label, worked
  // out without the table (no chain).
  Step StepOfArc(std::uint32_t g, int k) const;

 private:
  friend std::shared_ptr<const Tables> Compile(const GrammarSpec& spec, std::string& error);
  int ClassifyName(int type, std::string_view text) const;
  int TokenLabel(int type) const {
    return type >= 0 && static_cast<std::size_t>(type) < token_labels_.size()
               ? token_labels_[static_cast<std::size_t>(type)]
               : -1;
  }
  // A symbol that can be pushed again before a token is taken, or -1.
  int LeftRecursiveSymbol() const;
  void BuildArcTable(std::size_t label_count);
  // The chain of pushes from DFA d for a label, -1 when it does not reach
  // a token arc; `made` keeps the chains made so far by (d, label), with
  // kNoChainYet for those not made.
  static constexpr std::int32_t kNoChainYet = -2;
  std::int32_t ChainFor(int d, int label, std::vector<std::int32_t>& made);

  // The keyword table: open addressing over a hash of a text's length and
  // its first, second and last bytes; an empty slot has label -1.
  struct KeywordSlot {
    std::string text;
    std::int32_t label = -1;
  };
  static std::size_t KeywordHash(std::string_view s) {
    std::uint32_t h = static_cast<std::uint32_t>(s.size());
    if (!s.empty()) {
      h = h * 33 + static_cast<unsigned char>(s.front());
      h = h * 33 + static_cast<unsigned char>(s.back());
      if (s.size() > 1) h = h * 33 + static_cast<unsigned char>(s[1]);
    }
    return (h * 2654435761u) >> 16;
  }
  void SetKeywords(const std::unordered_map<std::string, std::int32_t>& keywords);

  std::vector<State> states_;
  std::vector<Arc> arcs_;
  std::vector<Dfa> dfas_;
  std::vector<std::int32_t> dfa_of_symbol_;  // symbol - kFirstSymbol -> DFA index or -1
  std::vector<std::uint64_t> first_bits_;
  std::vector<std::int32_t> token_labels_;  // token type (0..255) -> label or -1
  std::vector<KeywordSlot> keyword_slots_;  // a power of two in size, at most half full
  // The step index per global state and label; empty for a grammar too
  // large for it, whose arcs the engine scans instead.
  std::vector<std::int32_t> step_for_;
  std::vector<Step> steps_;
  std::vector<Chain> chains_;
  std::vector<Level> levels_;
  std::size_t label_count_ = 0;
  int start_ = -1;
  int name_type_ = 1;
};

// Checks the grammar's description and compiles it; null with `error` set when
// it is inconsistent (a label, state or symbol out of range, a symbol label without
// its DFA, a token or keyword label that names a symbol, no start DFA, a symbol
// that a token can push again before any token is taken).
std::shared_ptr<const Tables> Compile(const GrammarSpec& spec, std::string& error);

using Handle = void*;

// Makes the nodes. Every handle the engine holds is an owned reference;
// handles it passes in are borrowed unless said otherwise.
class Builder {
 public:
  // The node of a shifted token; `out` null drops it. False on failure.
  virtual bool Leaf(int type, Handle value, Handle context, Handle& out) = 0;
  // The node of a finished composite (context null for the root). Takes over
  // the references in `children`, also on failure. `out` null drops it.
  virtual bool Composite(int type, Handle context, std::span<const Handle> children, Handle& out) = 0;
  virtual void Retain(Handle h) = 0;
  virtual void Release(Handle h) = 0;

 protected:
  ~Builder() = default;
};

enum class Status {
  kMore,           // token taken, more input wanted
  kDone,           // token taken and the start symbol is complete
  kBadToken,       // the grammar has no label for the token
  kBadInput,       // no transition takes the token
  kTooMuchInput,   // the start symbol was complete before the token
  kBuilderFailed,  // the builder reported a failure
  kNoParse,        // no parse begun
  kNoSuchSymbol,   // beginparse with a number that has no DFA
  kBusy,           // called again from inside a builder call
  kTooDeep,        // the parse stack reached kMaxStackDepth
};

// The most symbols the parse stack holds: far more than any parse of source
// needs, so that no input can grow it without end.
inline constexpr std::size_t kMaxStackDepth = 100000;

// The text lib2to3 gives a syntax error of the status.
const char* StatusText(Status s);

// One parse at a time over shared tables. A failed call (any status but
// kMore and kDone) leaves the engine idle with every handle released.
class Engine {
 public:
  Engine(std::shared_ptr<const Tables> tables, Builder& builder, bool promote_single_child);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts a parse at `start` (the grammar's start symbol when absent),
  // releasing whatever an earlier parse left.
  Status Begin(std::optional<int> start = std::nullopt);
  Status AddToken(int type, std::optional<std::string_view> text, Handle value, Handle context);
  // The finished root (borrowed); null while the parse runs or when the root
  // was dropped.
  Handle root() const { return root_; }
  bool done() const { return phase_ == Phase::kDone; }
  bool busy() const { return busy_; }
  // Releases everything and goes idle; false (nothing done) while busy.
  bool Reset();

  const Tables& tables() const { return *tables_; }

  // Every handle the engine owns right now.
  template <class F>
  void ForEachHandle(F&& f) const {
    if (root_) f(root_);
    for (const Entry& e : stack_) {
      if (e.context) f(e.context);
    }
    for (std::size_t i = 0; i < children_.size() - lent_; ++i) f(children_[i]);
  }

 private:
  enum class Phase { kIdle, kRunning, kDone };
  // One or more symbol levels pushed together on the way to one token:
  // the top level's symbol and global state, and below it `below` levels
  // (the first ones of a chain of the tables, in the states the pushes left
  // them in). All of them start at the same child and have the same
  // context, whose reference the entry holds once.
  struct Entry {
    std::int32_t symbol;
    std::uint32_t gstate;
    const Tables::Level* chain;  // the levels below the top are chain[0..below)
    std::uint32_t below;
    Handle context;           // owned; null for the start symbol
    std::size_t first_child;  // its children are children_[first_child..]
  };

  bool Shift(int type, Handle value, Handle context, std::uint32_t target);
  // Pushes the levels of a step from the top (its arc a symbol arc).
  Status Push(const Tables::Step& step, Handle context);
  bool Pop();
  // Pop of the common case (a level of a chain with its one child kept)
  // inline, the others through Pop.
  bool PopLevel();
  // After a level's pop, the levels of the top entry's chain that would pop
  // in turn for the label (each with the one child kept) go at once.
  void SkipChainLevels(int label);
  // How many of the levels chain[b], chain[b - 1], ... (in the states their
  // pushes left them in) pop in turn for the label; kept per level and label.
  std::uint32_t SkippedBelow(const Tables::Level* chain, std::uint32_t b, int label);
  Status Fail(Status s);
  void ReleaseAll();

  std::shared_ptr<const Tables> tables_;
  Builder& builder_;
  bool promote_;
  Phase phase_ = Phase::kIdle;
  bool busy_ = false;
  std::vector<Entry> stack_;
  std::size_t depth_ = 0;         // symbol levels on the stack
  std::vector<Handle> children_;  // children of every stack entry, in stack order
  std::size_t lent_ = 0;          // the last ones, lent to the builder's Composite while it runs
  Handle root_ = nullptr;
  // SkippedBelow's answers by (level index, label), a slot per key's hash;
  // the tables never change, so an answer stays right.
  struct SkipSlot {
    std::uint64_t key = 0;  // level index times the label count plus the label, plus 1; 0 for none
    std::uint32_t count = 0;
  };
  static constexpr std::size_t kSkipSlots = 2048;
  std::vector<SkipSlot> skips_;
};

}  // namespace fastgrammar
