// The body rule of a scope, without the runtime: which lines after a defining
// line make up its body. `Lines` gives the facts of the line it has loaded:
//
//   bool Load(i)        load line i; false with an error
//   int Whitespace()    blank or comment line: 1, 0, -1 with an error
//   long Indent()       its indentation (larger is deeper)
//   int ScopeStart()    class or def line: 1, 0, -1 with an error
//   bool Append()       add the loaded line to the body; false with an error
#pragma once

#include <cstddef>

namespace suitestash {

// Visits lines start..end-1 in order. Blank and comment lines go in only with
// include_comments and never end the body; the first other line at
// def_indent or shallower ends it; lines deeper than a nested class or def
// line are left out, that line itself goes in.
template <class Lines>
bool CollectBody(Lines& lines, std::ptrdiff_t start, std::ptrdiff_t end, long def_indent, bool include_comments) {
  long nested = -1;
  for (std::ptrdiff_t i = start; i < end; ++i) {
    if (!lines.Load(i)) return false;
    const int blank = lines.Whitespace();
    if (blank < 0) return false;
    if (blank) {
      if (include_comments && !lines.Append()) return false;
      continue;
    }
    const long indent = lines.Indent();
    if (indent <= def_indent) break;
    if (nested != -1) {
      if (indent > nested) continue;
      nested = -1;
    }
    const int opens = lines.ScopeStart();
    if (opens < 0) return false;
    if (opens) nested = indent;
    if (!lines.Append()) return false;
  }
  return true;
}

}  // namespace suitestash
