// The engine's fixed name tables: the operator method terms in both tables,
// the basic type names and the builtin and typing container names.
#include "duderuro/deducer/optables_core.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

using deducer::TextPair;

// The term of `op` in a table; empty when it has none.
template <std::size_t N>
std::string_view Find(const TextPair (&table)[N], std::string_view op) {
  // Linear scan in which the first match wins, so a second entry with the same key would go unseen
  // here. SizesAndOrder rules that out for the binary table.
  for (const TextPair& p : table)
    if (p.key == op) return p.value;
  // An operator that is missing and one stored with an empty term both give an empty view, which
  // is why the case rows can write "" for no method term.
  return {};
}

// Looks up each operator in both tables, so a row also proves absence: "~" must give nothing from
// the binary table and ".__invert__" from the unary one.
TEST(OperatorTables, TermsByOperator) {
  struct Case {
    std::string_view op;
    std::string_view binary;
    std::string_view unary;
  } cases[] = {
      {"==", ".__eq__", ""},
      {"!=", ".__ne__", ""},
      {"<>", ".__ne__", ""},
      {"<", ".__lt__", ""},
      {"<=", ".__le__", ""},
      {">", ".__gt__", ""},
      {">=", ".__ge__", ""},
      {"+", ".__add__", ".__pos__"},
      {"-", ".__sub__", ".__neg__"},
      {"*", ".__mul__", ""},
      {"@", ".__matmul__", ""},
      {"/", ".__truediv__", ""},
      {"//", ".__floordiv__", ""},
      {"%", ".__mod__", ""},
      {"**", ".__pow__", ""},
      {"&", ".__and__", ""},
      {"|", ".__or__", ""},
      {"^", ".__xor__", ""},
      {"<<", ".__lshift__", ""},
      {">>", ".__rshift__", ""},
      {"~", "", ".__invert__"},
      // Membership, identity and boolean operators have no method term.
      {"in", "", ""},
      {"not in", "", ""},
      {"is", "", ""},
      {"is not", "", ""},
      {"and", "", ""},
      {"or", "", ""},
      {"not", "", ""},
  };
  for (const Case& c : cases) {
    // The operator is streamed into the failure message, since the compared terms alone would not
    // tell which row failed when both are empty or shared, as with "!=" and "<>".
    EXPECT_EQ(Find(deducer::kBinaryOpSlots, c.op), c.binary) << c.op;
    EXPECT_EQ(Find(deducer::kUnaryOpSlots, c.op), c.unary) << c.op;
  }
}

// The counts close the gap that lookups leave. TermsByOperator finds 20 binary and 3 unary terms,
// so with these sizes an extra entry that no row names cannot slip in.
TEST(OperatorTables, SizesAndOrder) {
  EXPECT_EQ(std::size(deducer::kBinaryOpSlots), 20u);
  EXPECT_EQ(std::size(deducer::kUnaryOpSlots), 3u);
  // The first and last keys pin the ends of the table; the order in between is not checked.
  EXPECT_EQ(deducer::kBinaryOpSlots[0].key, "==");
  EXPECT_EQ(deducer::kBinaryOpSlots[19].key, ">>");
  std::set<std::string_view> keys;
  for (const TextPair& p : deducer::kBinaryOpSlots) {
    // insert().second is false when the key is already in the set, so a duplicate operator fails
    // here and is named.
    EXPECT_TRUE(keys.insert(p.key).second) << p.key;
    EXPECT_TRUE(p.value.starts_with(".__") && p.value.ends_with("__")) << p.value;
  }
}

TEST(TypeNameTables, BasicNamesAndContainers) {
  // Building a set drops repeated names, so the size check below counts distinct names, not array
  // entries.
  const std::set<std::string_view> basic(std::begin(deducer::kBasicTypeNameList),
                                         std::end(deducer::kBasicTypeNameList));
  EXPECT_EQ(basic.size(), 8u);
  for (std::string_view name : {"frame", "exception", "dict", "bool"}) EXPECT_TRUE(basic.count(name)) << name;
  for (std::string_view name : {"set", "str"}) EXPECT_FALSE(basic.count(name)) << name;

  struct Case {
    std::string_view builtin;
    std::string_view typing;
  } cases[] = {{"dict", "Dict"}, {"list", "List"}, {"tuple", "Tuple"}, {"set", "Set"}};
  // With equal sizes and every pair below found, the table can hold nothing beyond these four. The
  // assertion stops the test on a mismatch before the pairs are compared.
  ASSERT_EQ(std::size(deducer::kBuiltinToTyping), std::size(cases));
  for (const Case& c : cases) EXPECT_EQ(Find(deducer::kBuiltinToTyping, c.builtin), c.typing) << c.builtin;
}

}  // namespace
