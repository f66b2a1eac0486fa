// The engine's fixed name tables, without the runtime: the operator-method
// terms of binary, comparison and unary operators, the basic type names and
// the builtin container names with their typing aliases.
#pragma once

#include <string_view>

namespace deducer {

struct TextPair {
  std::string_view key;
  std::string_view value;
};

// Operator text to the attribute term, with a leading ".", of the method
// that implements it; in this order.
inline constexpr TextPair kBinaryOpSlots[] = {
    {"==", ".__eq__"},    {"!=", ".__ne__"},     {"<>", ".__ne__"},       {"<", ".__lt__"},      {"<=", ".__le__"},
    {">", ".__gt__"},     {">=", ".__ge__"},     {"+", ".__add__"},       {"-", ".__sub__"},     {"*", ".__mul__"},
    {"@", ".__matmul__"}, {"/", ".__truediv__"}, {"//", ".__floordiv__"}, {"%", ".__mod__"},     {"**", ".__pow__"},
    {"&", ".__and__"},    {"|", ".__or__"},      {"^", ".__xor__"},       {"<<", ".__lshift__"}, {">>", ".__rshift__"},
};

inline constexpr TextPair kUnaryOpSlots[] = {
    {"-", ".__neg__"},
    {"+", ".__pos__"},
    {"~", ".__invert__"},
};

inline constexpr std::string_view kBasicTypeNameList[] = {"dict",  "list", "tuple", "int",
                                                          "float", "bool", "frame", "exception"};

// Builtin container to its typing generic alias; the inverse table swaps
// every pair.
inline constexpr TextPair kBuiltinToTyping[] = {
    {"dict", "Dict"},
    {"list", "List"},
    {"tuple", "Tuple"},
    {"set", "Set"},
};

}  // namespace deducer
