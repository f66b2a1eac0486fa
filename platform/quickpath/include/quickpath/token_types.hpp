// Token type numbers of the package tokenizer.
//
// The numbering follows the grammar's token module (the pgen token numbers):
// every operator keeps the number the grammar tools give it, with these
// system numbers on top:
//   51 "->", 52 "...", 53 ":=", 54 "@=", 55/56 await/async when
//   fed as keywords (the tokenizer itself reports them as names), 59 the "!"
//   of an f-string conversion, 61/62/63 f-string start/middle/end,
//   201 error token (its text starts with "<errortoken> "), 202 comment,
//   203 line-continuation backslash.
// Line breaks of every kind ("\n", "\r\n", a lone "\r") are 4. The Python 2
// spellings "<>" (29) and "`" (25) are tokens too, for the Python 2 grammar.
#pragma once

#include <string_view>

namespace quickpath {

enum TokenType : int {
  kNoToken = -1,
  kEndMarker = 0,
  kName = 1,
  kNumber = 2,
  kString = 3,
  kNewline = 4,
  kIndent = 5,
  kDedent = 6,
  kLPar = 7,
  kRPar = 8,
  kLSqb = 9,
  kRSqb = 10,
  kColon = 11,
  kComma = 12,
  kSemi = 13,
  kPlus = 14,
  kMinus = 15,
  kStar = 16,
  kSlash = 17,
  kVBar = 18,
  kAmper = 19,
  kLess = 20,
  kGreater = 21,
  kEqual = 22,
  kDot = 23,
  kPercent = 24,
  kBackquote = 25,
  kLBrace = 26,
  kRBrace = 27,
  kEqEqual = 28,
  kNotEqual = 29,
  kLessEqual = 30,
  kGreaterEqual = 31,
  kTilde = 32,
  kCircumflex = 33,
  kLeftShift = 34,
  kRightShift = 35,
  kDoubleStar = 36,
  kPlusEqual = 37,
  kMinEqual = 38,
  kStarEqual = 39,
  kSlashEqual = 40,
  kPercentEqual = 41,
  kAmperEqual = 42,
  kVBarEqual = 43,
  kCircumflexEqual = 44,
  kLeftShiftEqual = 45,
  kRightShiftEqual = 46,
  kDoubleStarEqual = 47,
  kDoubleSlash = 48,
  kDoubleSlashEqual = 49,
  kAt = 50,
  kRArrow = 51,
  kEllipsis = 52,
  kColonEqual = 53,
  kAtEqual = 54,
  kAwait = 55,
  kAsync = 56,
  kExclamation = 59,
  kFstringStart = 61,
  kFstringMiddle = 62,
  kFstringEnd = 63,
  kErrorToken = 201,
  kComment = 202,
  kContinuation = 203,
};

// Text that starts every error token's text.
inline constexpr std::string_view kErrorTokenPrefix = "<errortoken> ";

struct TokenName {
  std::string_view name;
  int number;
};

// The names published as kTokenId_<name>, in order; where two names share a
// number the later one wins in a number-to-name table.
inline constexpr TokenName kTokenNames[] = {
    {"ENDMARKER", kEndMarker},
    {"NAME", kName},
    {"NUMBER", kNumber},
    {"STRING", kString},
    {"NEWLINE", kNewline},
    {"INDENT", kIndent},
    {"DEDENT", kDedent},
    {"LPAR", kLPar},
    {"RPAR", kRPar},
    {"LSQB", kLSqb},
    {"RSQB", kRSqb},
    {"COLON", kColon},
    {"COMMA", kComma},
    {"SEMI", kSemi},
    {"PLUS", kPlus},
    {"MINUS", kMinus},
    {"STAR", kStar},
    {"SLASH", kSlash},
    {"VBAR", kVBar},
    {"AMPER", kAmper},
    {"LESS", kLess},
    {"GREATER", kGreater},
    {"EQUAL", kEqual},
    {"DOT", kDot},
    {"PERCENT", kPercent},
    {"BACKQUOTE", kBackquote},
    {"LBRACE", kLBrace},
    {"RBRACE", kRBrace},
    {"EQEQUAL", kEqEqual},
    {"NOTEQUAL", kNotEqual},
    {"LESSEQUAL", kLessEqual},
    {"GREATEREQUAL", kGreaterEqual},
    {"TILDE", kTilde},
    {"CIRCUMFLEX", kCircumflex},
    {"LEFTSHIFT", kLeftShift},
    {"RIGHTSHIFT", kRightShift},
    {"DOUBLESTAR", kDoubleStar},
    {"PLUSEQUAL", kPlusEqual},
    {"MINEQUAL", kMinEqual},
    {"STAREQUAL", kStarEqual},
    {"SLASHEQUAL", kSlashEqual},
    {"PERCENTEQUAL", kPercentEqual},
    {"AMPEREQUAL", kAmperEqual},
    {"VBAREQUAL", kVBarEqual},
    {"CIRCUMFLEXEQUAL", kCircumflexEqual},
    {"LEFTSHIFTEQUAL", kLeftShiftEqual},
    {"RIGHTSHIFTEQUAL", kRightShiftEqual},
    {"DOUBLESTAREQUAL", kDoubleStarEqual},
    {"DOUBLESLASH", kDoubleSlash},
    {"DOUBLESLASHEQUAL", kDoubleSlashEqual},
    {"AT", kAt},
    {"ATEQUAL", kAtEqual},
    {"RARROW", kRArrow},
    {"ELLIPSIS", kEllipsis},
    {"COLONEQUAL", kColonEqual},
    {"AWAIT", kAwait},
    {"ASYNC", kAsync},
    {"EXCLAMATION", kExclamation},
    {"FSTRING_START", kFstringStart},
    {"FSTRING_MIDDLE", kFstringMiddle},
    {"FSTRING_END", kFstringEnd},
    {"ERRORTOKEN", kErrorToken},
    {"COMMENT", kComment},
    {"CONTINUATION", kContinuation},
};

}  // namespace quickpath
