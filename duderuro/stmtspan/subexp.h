// The plain C++ core of sub-expression lines: where an f-string ends, how its
// replacement fields and their format specs lie in the token types, the rows
// of a line's text and the source text between two positions.
//
// Token types are read through an adapter with
//
//   bool get(std::ptrdiff_t i, int& out);   // false: error already raised
//
// and a failure of the adapter comes back as kFailed (-2) or false.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "duderuro/stmtspan/tokens.h"

namespace stmtspan {

// The index of the end token that closes the f-string starting at `start`
// (nested f-strings counted), or -1.
template <class Types>
std::ptrdiff_t FindFstringEnd(Types& types, std::ptrdiff_t n, std::ptrdiff_t start) {
  int depth = 1;
  for (std::ptrdiff_t j = start + 1; j < n; ++j) {
    int t;
    if (!types.get(j, t)) return kFailed;
    if (t == quickpath::kFstringStart) {
      ++depth;
    } else if (t == quickpath::kFstringEnd && --depth == 0) {
      return j;
    }
  }
  return -1;
}

// The tokens of a field between its braces: where its expression ends (at the
// first ":", "=" or "!" outside brackets) and where its format spec starts
// (at the first ":" outside brackets); -1 for none.
struct FieldSplit {
  std::ptrdiff_t expr_end = -1;
  std::ptrdiff_t spec_start = -1;
  bool failed = false;
};

template <class Types>
FieldSplit SplitField(Types& types, std::ptrdiff_t start, std::ptrdiff_t end) {
  FieldSplit out;
  int nesting = 0;
  for (std::ptrdiff_t i = start; i < end; ++i) {
    int t;
    if (!types.get(i, t)) {
      out.failed = true;
      return out;
    }
    switch (t) {
      case quickpath::kLPar:
      case quickpath::kLSqb:
      case quickpath::kLBrace:
        ++nesting;
        break;
      case quickpath::kRPar:
      case quickpath::kRSqb:
      case quickpath::kRBrace:
        --nesting;
        break;
      case quickpath::kColon:
      case quickpath::kEqual:
      case quickpath::kExclamation:
        if (nesting != 0) break;
        if (out.expr_end == -1) out.expr_end = i;
        if (t == quickpath::kColon && out.spec_start == -1) out.spec_start = i;
        break;
      default:
        break;
    }
  }
  return out;
}

// The token range between a field's braces: [start, end).
struct FieldRange {
  std::ptrdiff_t start;
  std::ptrdiff_t end;
};

// The fields whose opening brace lies in [start, end) outside nested
// f-strings, in source order; an error token closes an open field (it
// belongs to it) and ends the search. False when the adapter failed.
template <class Types>
bool FindFieldRanges(Types& types, std::ptrdiff_t start, std::ptrdiff_t end, std::vector<FieldRange>& out) {
  int fstring_depth = 0;
  int brace_depth = 0;
  std::ptrdiff_t field_start = -1;
  for (std::ptrdiff_t i = start; i < end; ++i) {
    int t;
    if (!types.get(i, t)) return false;
    if (t == quickpath::kFstringStart) ++fstring_depth;
    if (t == quickpath::kFstringEnd) {
      --fstring_depth;
    } else if (t == quickpath::kErrorToken) {
      if (brace_depth > 0) out.push_back({field_start + 1, i + 1});
      return true;
    } else if (fstring_depth == 0) {
      if (t == quickpath::kLBrace) {
        if (brace_depth == 0) field_start = i;
        ++brace_depth;
      } else if (t == quickpath::kRBrace) {
        if (--brace_depth == 0) out.push_back({field_start + 1, i});
      }
    }
  }
  if (brace_depth > 0) out.push_back({field_start + 1, end});
  return true;
}

// --- Rows of a line's text -----------------------------------------------------

// The physical lines of a text, each keeping its line end: split after each
// "\n", each "\r\n" and each "\r" not followed by "\n".
inline std::vector<std::string_view> SplitRows(std::string_view text) {
  std::vector<std::string_view> rows;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    rows.push_back(text.substr(start, i + 1 - start));
    start = i + 1;
  }
  if (start < text.size()) rows.push_back(text.substr(start));
  return rows;
}

// A position (row, UTF-8 column) within the rows of a line.
struct RowPos {
  std::ptrdiff_t row;
  std::ptrdiff_t col;
};

// The position just after a token's UTF-8 text that starts at `at`. Only a
// token holding a line feed moves to a later row; one whose line ends are
// lone carriage returns counts as one row.
inline RowPos TokenEndOnRows(std::string_view tok, RowPos at) {
  if (tok.find('\n') == std::string_view::npos) {
    return {at.row, at.col + static_cast<std::ptrdiff_t>(tok.size())};
  }
  const std::vector<std::string_view> lines = SplitRows(tok);
  if (lines.size() <= 1) return {at.row, at.col + static_cast<std::ptrdiff_t>(tok.size())};
  return {at.row + static_cast<std::ptrdiff_t>(lines.size()) - 1, static_cast<std::ptrdiff_t>(lines.back().size())};
}

// Byte offset `col` of a row clamped to the row: a column beyond the end
// takes the row to its end.
inline std::size_t ClampCol(std::string_view row, std::ptrdiff_t col) {
  if (col < 0) return 0;
  return std::min(static_cast<std::size_t>(col), row.size());
}

// The bytes of `rows` from `from` up to `to`; with to_end, from `from` up to
// the end of the last row. The rows must exist.
inline std::string JoinRows(const std::vector<std::string_view>& rows, RowPos from, RowPos to, bool to_end) {
  std::string out;
  const std::string_view first = rows[static_cast<std::size_t>(from.row)];
  if (to_end) {
    out.append(first.substr(ClampCol(first, from.col)));
    for (std::size_t r = static_cast<std::size_t>(from.row) + 1; r < rows.size(); ++r) out.append(rows[r]);
    return out;
  }
  if (from.row == to.row) {
    const std::size_t a = ClampCol(first, from.col);
    const std::size_t b = ClampCol(first, to.col);
    if (b > a) out.append(first.substr(a, b - a));
    return out;
  }
  out.append(first.substr(ClampCol(first, from.col)));
  for (std::ptrdiff_t r = from.row + 1; r < to.row; ++r) out.append(rows[static_cast<std::size_t>(r)]);
  const std::string_view last = rows[static_cast<std::size_t>(to.row)];
  out.append(last.substr(0, ClampCol(last, to.col)));
  return out;
}

// The index in a comment text just after a "type:" that only white space
// separates from the leading "#", or -1. `Text` has size() and at(i) giving
// code points; `is_space` is the white-space test.
template <class Text, class IsSpace>
std::ptrdiff_t CommentedTypeHintOffset(const Text& s, IsSpace is_space) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
  if (n == 0 || s.at(0) != '#') return -1;
  constexpr std::string_view kWord = "type:";
  const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(kWord.size());
  for (std::ptrdiff_t i = 1; i + w <= n; ++i) {
    bool hit = true;
    for (std::ptrdiff_t k = 0; k < w && hit; ++k) hit = s.at(i + k) == static_cast<char32_t>(kWord[k]);
    if (!hit) continue;
    for (std::ptrdiff_t k = 1; k < i; ++k) {
      if (!is_space(s.at(k))) return -1;
    }
    return i + w;
  }
  return -1;
}

}  // namespace stmtspan
