// The C3 linearisation of class bases, on plain ids (no runtime in it).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace reasonnotes::c3 {

// Merges the sequences (each base's own order, itself first, then the list of
// the immediate bases) into one order; none when no order keeps every
// sequence's order (an inconsistent hierarchy).
inline std::optional<std::vector<int>> Merge(std::vector<std::vector<int>> seqs) {
  std::vector<int> out;
  std::vector<std::size_t> head(seqs.size(), 0);
  auto in_tail = [&](int id) {
    for (std::size_t i = 0; i < seqs.size(); ++i)
      for (std::size_t j = head[i] + 1; j < seqs[i].size(); ++j)
        if (seqs[i][j] == id) return true;
    return false;
  };
  for (;;) {
    bool any_left = false;
    std::optional<int> pick;
    for (std::size_t i = 0; i < seqs.size() && !pick; ++i) {
      if (head[i] >= seqs[i].size()) continue;
      any_left = true;
      const int candidate = seqs[i][head[i]];
      if (!in_tail(candidate)) pick = candidate;
    }
    if (!any_left) return out;
    if (!pick) return std::nullopt;
    out.push_back(*pick);
    for (std::size_t i = 0; i < seqs.size(); ++i)
      if (head[i] < seqs[i].size() && seqs[i][head[i]] == *pick) ++head[i];
  }
}

// The attribute-search order of a class's bases: `bases` are the immediate
// bases' ids, `orders[i]` the search order of base i (without the base).
inline std::optional<std::vector<int>> Linearize(const std::vector<int>& bases,
                                                 const std::vector<std::vector<int>>& orders) {
  std::vector<std::vector<int>> seqs;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    std::vector<int> s{bases[i]};
    s.insert(s.end(), orders[i].begin(), orders[i].end());
    seqs.push_back(std::move(s));
  }
  seqs.push_back(bases);
  return Merge(std::move(seqs));
}

}  // namespace reasonnotes::c3
