// Public declarations of duderuro.stmtspan: the layouts and tables of virtual
// operations of CStmtSpan, _CEmbeddedExpInfo and _CStmtSpanBuilder, and the
// module's native table (the 33 exported strings of kinds.h and four
// functions).
//
// Other modules import CStmtSpan with
//   kit::ImportedClass<stmtspan::StmtSpanObject, stmtspan::StmtSpanVTable>
// and read its fields directly; the layouts below are frozen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "duderuro/stmtspan/kinds.h"
#include "kit/kit.hpp"

namespace stmtspan {

struct StmtSpanObject;
struct EmbeddedExpInfoObject;
struct StmtSpanBuilderObject;

// Status results of operations that return nothing: 0, or -1 with the error
// set. Searches return -2 with the error set.

// A flag in an optional-argument record (skip_error_prefix).
using FlagOption = kit::Optional<int>;

struct StmtSpanVTable {
  // 0: fills every field from the fifteen initialisation values.
  int (*_Init)(StmtSpanObject* self, std::int32_t indent, std::int32_t start_line, std::int32_t line_count,
               PyObject* toks, PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
               PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, PyObject* ltype,
               PyObject* embedded_exp_info, PyObject* end_position, std::int32_t first_col, PyObject* local_scope);
  // 1: a new record with the same content.
  PyObject* (*Copy)(StmtSpanObject* self);
  // 2: the text of token i (without kErrorTokenPrefix when asked).
  PyObject* (*GetTokenString)(StmtSpanObject* self, Py_ssize_t i, const FlagOption* skip_error_prefix);
  // 3: the tokenizer's type of token i's text; -2 with the error set.
  int (*GetTokenType)(StmtSpanObject* self, Py_ssize_t i, const FlagOption* skip_error_prefix);
  // 4, 5: append (name, ibytes) to fTypeEquivs / fArgTypeEquivs.
  int (*AppendTypeEquiv)(StmtSpanObject* self, PyObject* name, PyObject* ibytes);
  int (*AppendArgTypeEquiv)(StmtSpanObject* self, PyObject* name, PyObject* ibytes);
  // 6..10: setters.
  int (*SetLineRange)(StmtSpanObject* self, std::int32_t first_lineno, std::int32_t line_count);
  int (*SetParsed)(StmtSpanObject* self, std::int8_t parsed);
  int (*SetScopeName)(StmtSpanObject* self, PyObject* scope_name);
  int (*SetLocalScopeName)(StmtSpanObject* self, PyObject* scope_name);
  int (*ClearDerivedInfo)(StmtSpanObject* self);
  // 11..13: word lists and word counts.
  PyObject* (*_GetWords)(StmtSpanObject* self, int include_exp_logicals);
  int (*UpdateWordDicts)(StmtSpanObject* self, long long diff, PyObject* code_word_dict, PyObject* str_word_dict,
                         PyObject* comment_word_dict);
  int (*_UpdateSingleWordDict)(StmtSpanObject* self, long long diff, PyObject* word_list, PyObject* word_dict);
};

// The record of one logical line.
struct StmtSpanObject {
  PyObject_HEAD
  const StmtSpanVTable* vtab;
  PyObject* fType;          // str or None
  PyObject* fToks;          // tuple of str
  PyObject* fTokTypes;      // tuple of int
  PyObject* fPositions;     // tuple of (row, utf8 column)
  std::int8_t fParsed;
  std::int8_t fTabsInIndent;
  std::int8_t fSpacesInIndent;
  std::int8_t fIncomplete;
  std::int32_t fIndentLevel;
  std::int32_t fFirstLine;
  std::int32_t fFirstCol;
  std::int32_t fLineCount;
  std::int32_t fTokenCount;
  PyObject* fTypeEquivs;        // list or None
  PyObject* fArgTypeEquivs;     // list or None
  PyObject* fLocalScopeName;    // str or None
  PyObject* fLineText;          // str or None
  PyObject* fScopeName;         // str or None
  PyObject* fEndPosition;       // tuple or None
  PyObject* _fEmbeddedExpInfo;  // _CEmbeddedExpInfo or None
};

struct EmbeddedExpInfoVTable {
  PyObject* (*Copy)(EmbeddedExpInfoObject* self);
};

// A line's sub-expression lines and its tokens as delivered.
struct EmbeddedExpInfoObject {
  PyObject_HEAD
  const EmbeddedExpInfoVTable* vtab;
  PyObject* fAllToks;       // tuple of str
  PyObject* fAllTokTypes;   // tuple of int
  PyObject* fAllPositions;  // tuple of pairs
  PyObject* fExpLogicals;   // tuple of CStmtSpan
};

struct StmtSpanBuilderVTable {
  PyObject* (*CreateLogical)(StmtSpanBuilderObject* self, PyObject* indent, PyObject* start_line,
                             PyObject* line_count, PyObject* toks, PyObject* ttypes, PyObject* positions,
                             PyObject* spaces_in_indent, PyObject* tabs_in_indent, PyObject* incomplete,
                             PyObject* line_text, PyObject* ltype, PyObject* end_position, PyObject* first_col,
                             PyObject* local_scope);
  int (*_ConvertTokens)(StmtSpanBuilderObject* self, PyObject* toks);
  PyObject* (*_FindStmtSpanType)(StmtSpanBuilderObject* self);
  int (*_FindAllExpLogicals)(StmtSpanBuilderObject* self);
  int (*_AddToExpLogicals)(StmtSpanBuilderObject* self, PyObject* to_add_list);
  int (*_PrepForListChanges)(StmtSpanBuilderObject* self);
  int (*_IsTypeParamDeclHint)(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t nesting_count);
  Py_ssize_t (*_ScanBackForHintPrefixToken)(StmtSpanBuilderObject* self, Py_ssize_t token_i,
                                            Py_ssize_t nesting_count, Py_ssize_t hint_colon_level,
                                            int include_arrow);
  int (*_InTypeHint)(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t sqb_count, Py_ssize_t curly_count,
                     Py_ssize_t paren_count);
  PyObject* (*_FindFstringFields)(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*_FindFromSingleFstringField)(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*_GetSpacePrefix)(StmtSpanBuilderObject* self, Py_ssize_t row, Py_ssize_t col);
  PyObject* (*_GetBytesForRow)(StmtSpanBuilderObject* self, Py_ssize_t row);
  PyObject* (*_GetOrigStrForTokens)(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
  Py_ssize_t (*_FindFstringEnd)(StmtSpanBuilderObject* self, PyObject* tok_type_list, Py_ssize_t fstring_start_i);
  Py_ssize_t (*_FindCommentedTypeHintOffset)(StmtSpanBuilderObject* self, PyObject* s);
  PyObject* (*_CreateCommentedTypeExpLogical)(StmtSpanBuilderObject* self, Py_ssize_t tok_i);
  PyObject* (*_CreateStringifiedTypeHintExpLogical)(StmtSpanBuilderObject* self, Py_ssize_t tok_i);
  PyObject* (*_CreateExpLogicalFromText)(StmtSpanBuilderObject* self, PyObject* text, PyObject* ltype,
                                         Py_ssize_t first_lineno, Py_ssize_t first_col);
};

// The state of the one logical line a builder is building.
struct StmtSpanBuilderObject {
  PyObject_HEAD
  const StmtSpanBuilderVTable* vtab;
  PyObject* fOrigToks;
  PyObject* fOrigTokTypes;
  PyObject* fOrigPositions;
  PyObject* fToks;
  PyObject* fTokTypes;
  PyObject* fPositions;
  Py_ssize_t fFirstLine;
  PyObject* fLineText;
  PyObject* fListOfBytesForLineText;
  PyObject* fStmtType;
  PyObject* _fExpLogicals;
};

// Optional start_i and end_i of NonNestedFindTokenIndex.
using IndexRange = kit::Optional<Py_ssize_t, Py_ssize_t>;

// The variable of exported string I, by address: one base of Api per string,
// so that each has a member of its own to bind and pick.
template <std::size_t I>
struct StringVariable {
  PyObject** value = nullptr;
};

template <class Indices>
struct StringVariables;

template <std::size_t... I>
struct StringVariables<std::index_sequence<I...>> : StringVariable<I>... {
  // The exported string of kind k as it is now (borrowed); null when its
  // entry is not bound.
  PyObject* String(Kind k) const {
    PyObject* found = nullptr;
    ((IndexOf(k) == I && StringVariable<I>::value ? (found = *StringVariable<I>::value, true) : false) || ...);
    return found;
  }
};

struct Api : StringVariables<std::make_index_sequence<kExportedStringCount>> {
  // kMatch, kCase or None; null with the error set.
  PyObject* (*FindMatchOrCaseType)(PyObject* toks, Py_ssize_t start_i, Py_ssize_t end_i);
  // Index of the first search_tok at bracket depth 0, -1 for none, -2 with
  // the error set.
  Py_ssize_t (*NonNestedFindTokenIndex)(PyObject* search_tok, PyObject* toks, const IndexRange* opt);
  // (stripped, prefix, suffix).
  PyObject* (*StripPyQuotes)(PyObject* txt, int unterminated_ok);
  // List of the \w+ words of txt.
  PyObject* (*GetWordsFromText)(PyObject* txt);
};

// The member of kind k's variable, for ApiTable::Pick.
template <Kind K>
inline constexpr auto kStringMember = &StringVariable<IndexOf(K)>::value;

// The name of exported string I as a table entry's name.
template <std::size_t I>
inline constexpr auto kStringEntryName = [] {
  constexpr std::string_view name = kExportedStrings[I].name;
  char text[name.size() + 1] = {};
  for (std::size_t k = 0; k < name.size(); ++k) text[k] = name[k];
  return kit::FixedString<name.size() + 1>(text);
}();

template <class Indices>
struct MakeApiTable;

template <std::size_t... I>
struct MakeApiTable<std::index_sequence<I...>> {
  using type = kit::Table<Api,  //
                          kit::Entry<kStringEntryName<I>, &StringVariable<I>::value>...,
                          kit::Entry<"FindMatchOrCaseType", &Api::FindMatchOrCaseType>,
                          kit::Entry<"NonNestedFindTokenIndex", &Api::NonNestedFindTokenIndex>,
                          kit::Entry<"StripPyQuotes", &Api::StripPyQuotes>,
                          kit::Entry<"_GetWordsFromText", &Api::GetWordsFromText>>;
};

// The exported strings in the order of kExportedStrings, then the functions.
using ApiTable = MakeApiTable<std::make_index_sequence<kExportedStringCount>>::type;

}  // namespace stmtspan
