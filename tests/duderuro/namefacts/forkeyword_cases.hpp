// The cases of the keyword "for" at bracket level 0 (a generator expression
// without parentheses of its own), shared by the core's test and the test of
// the table entry: a text, the range of it searched (an end of -1 is the
// text's end) and whether the range holds the keyword.
#pragma once

#include <cstddef>
#include <string_view>

namespace nftest {

struct ForKeywordCase {
  std::string_view text;
  std::ptrdiff_t from;
  std::ptrdiff_t end;
  bool holds;
};

inline constexpr ForKeywordCase kForKeywordCases[] = {
    // Generators, their tokens joined tightly as line records join them.
    {"x for x in y", 0, -1, true},
    {"k for k, v in d", 0, -1, true},
    {"len(x)for x in y", 0, -1, true},
    {"x for(a,b)in y", 0, -1, true},
    {"[a]for a in b", 0, -1, true},
    {"'a'for a in b", 0, -1, true},
    {"\u00e9 for \u00e9 in c", 0, -1, true},
    // Inside string literals.
    {"'for x'", 0, -1, false},
    {"a + 'x for y'", 0, -1, false},
    {"\"for \" + x", 0, -1, false},
    {"'''a for b''' + c", 0, -1, false},
    {"f'{x for x in y}'", 0, -1, false},
    // Names holding "for".
    {"format(x)", 0, -1, false},
    {"for_x + y", 0, -1, false},
    {"xfor + y", 0, -1, false},
    {"a.for_, before", 0, -1, false},
    {"x forx in y", 0, -1, false},
    {"\u00e9for + x", 0, -1, false},
    {"x for\u00e9 in y", 0, -1, false},
    // Inside brackets.
    {"f(x for x in y)", 0, -1, false},
    {"[a for a in b]", 0, -1, false},
    {"{k: v for k, v in d}", 0, -1, false},
    {"(x for x in y), z", 0, -1, false},
    {"g(h(a for a in b))", 0, -1, false},
    // Nothing of the text before or after the keyword.
    {"for x in y", 0, -1, false},
    {"x for", 0, -1, false},
    {"", 0, -1, false},
    // Sub-ranges: levels count from the range's start, and the range is
    // the whole text (its neighbours and literals end with it).
    {"(k for k, v in d)", 1, -1, true},
    {"(k for k, v in d)", 0, -1, false},
    {"g(a, b)(x for x in y)", 8, 20, true},
    {"g(a, b)(x for x in y)", 0, 20, false},
    {"(x for)", 1, 6, false},
    {"(x for)", 1, 7, true},
    {"x for y", 2, -1, false},
    {"ab for c", 0, 5, false},
    {"'a, for b'", 1, 9, true},
    {"'a, for b'", 0, 10, false},
};

}  // namespace nftest
