// The strings duderuro.stmtspan exports: the 32 line kinds and the prefix of
// error tokens' texts. kExportedStrings is their one spelling: the kinds
// (Kind), the entries of the native table and the module variables are all
// made from it.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "quickpath/token_types.hpp"

namespace stmtspan {

struct ExportedString {
  std::string_view name;   // the module variable and table entry
  std::string_view value;  // its text
};

// In the order of the native table.
inline constexpr ExportedString kExportedStrings[] = {
    {"kUnknown", "unknown"},
    {"kClassDef", "class definition"},
    {"kFunctionDef", "function definition"},
    {"kStringExpression", "string expression"},
    {"kAssignment", "assignment"},
    {"kIfBeginning", "if statement start"},
    {"kElseBeginning", "else statement start"},
    {"kWhileBeginning", "while statement start"},
    {"kForBeginning", "for statement start"},
    {"kPass", "pass"},
    {"kRaise", "raise"},
    {"kTry", "try block start"},
    {"kExcept", "except block start"},
    {"kFinally", "finally block start"},
    {"kAssert", "assert"},
    {"kReturn", "return"},
    {"kImport", "import"},
    {"kFromImport", "from import"},
    {"kPrint", "print"},
    {"kDelete", "delete"},
    {"kElifBeginning", "elif block start"},
    {"kComment", "comment"},
    {"kBlankLine", "blank line"},
    {"kBreak", "break"},
    {"kContinue", "continue"},
    {"kWith", "with block start"},
    {"kMatch", "match"},
    {"kCase", "case"},
    {"kFstringFieldExp", "f-string field"},
    {"kCommentedTypeHint", "commented type hint"},
    {"kStringifiedTypeHint", "stringified type hint"},
    {"kTypeStatement", "type"},
    {"kErrorTokenPrefix", quickpath::kErrorTokenPrefix},
};

inline constexpr std::size_t kExportedStringCount = std::size(kExportedStrings);

// An exported string by its position in kExportedStrings: a line kind, or
// (the last one) kErrorTokenPrefix.
enum class Kind : int {};

// The kind of a name in kExportedStrings; an unknown name does not compile.
consteval Kind KindNamed(std::string_view name) {
  for (std::size_t i = 0; i < kExportedStringCount; ++i) {
    if (kExportedStrings[i].name == name) return static_cast<Kind>(i);
  }
  throw "no exported string of this name";
}

constexpr std::size_t IndexOf(Kind k) { return static_cast<std::size_t>(k); }
constexpr const ExportedString& StringOf(Kind k) { return kExportedStrings[IndexOf(k)]; }

inline constexpr Kind kErrorTokenPrefixKind = KindNamed("kErrorTokenPrefix");
static_assert(IndexOf(kErrorTokenPrefixKind) == kExportedStringCount - 1, "the prefix comes after the kinds");

}  // namespace stmtspan
