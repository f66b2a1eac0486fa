// Public declarations of duderuro.stmtspan: the layouts and tables of virtual
// operations of CStmtSpan, _CEmbeddedExpInfo and _CStmtSpanBuilder, the
// module's native table (the 33 exported strings of kinds.h and four
// functions) and Imports, with which other modules bind all of it.
//
// Layouts are frozen: modules built against this header import the classes
// with their instance sizes compared.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "duderuro/stmtspan/kinds.h"
#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"

namespace stmtspan {

inline constexpr const char kModuleName[] = "duderuro.stmtspan";

struct StmtSpanObject;
struct EmbeddedExpInfoObject;
struct StmtSpanBuilderObject;

// Status results of operations that return nothing: 0, or -1 with the error
// set. Searches return -2 with the error set.

// A flag in an optional-argument record (skip_error_prefix).
using FlagOption = kit::Optional<int>;

// --- CStmtSpan: the record of one logical line ------------------------------------

struct StmtSpanVTable {
  // Fills every field from the fifteen initialisation values.
  int (*Init)(StmtSpanObject* self, std::int32_t indent, std::int32_t start_line, std::int32_t line_count,
              PyObject* toks, PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
              PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, PyObject* ltype,
              PyObject* embedded_exp_info, PyObject* end_position, std::int32_t first_col, PyObject* local_scope);
  // A new record with the same content.
  PyObject* (*Copy)(StmtSpanObject* self);
  // The text of token i (without kErrorTokenPrefix when asked).
  PyObject* (*GetTokenString)(StmtSpanObject* self, Py_ssize_t i, const FlagOption* skip_error_prefix);
  // The tokenizer's type of token i's text; -2 with the error set.
  int (*GetTokenType)(StmtSpanObject* self, Py_ssize_t i, const FlagOption* skip_error_prefix);
  // Append (name, ibytes) to fTypeEquivs / fArgTypeEquivs.
  int (*AppendTypeEquiv)(StmtSpanObject* self, PyObject* name, PyObject* ibytes);
  int (*AppendArgTypeEquiv)(StmtSpanObject* self, PyObject* name, PyObject* ibytes);
  int (*SetLineRange)(StmtSpanObject* self, std::int32_t first_lineno, std::int32_t line_count);
  int (*SetParsed)(StmtSpanObject* self, std::int8_t parsed);
  int (*SetScopeName)(StmtSpanObject* self, PyObject* scope_name);
  int (*SetLocalScopeName)(StmtSpanObject* self, PyObject* scope_name);
  int (*ClearDerivedInfo)(StmtSpanObject* self);
  // (code words, string words, comment words) of the line.
  PyObject* (*GetWords)(StmtSpanObject* self, int include_exp_logicals);
  // Adds diff to the counts of the line's words.
  int (*UpdateWordDicts)(StmtSpanObject* self, long long diff, PyObject* code_word_dict, PyObject* str_word_dict,
                         PyObject* comment_word_dict);
  int (*UpdateSingleWordDict)(StmtSpanObject* self, long long diff, PyObject* word_list, PyObject* word_dict);
};

struct StmtSpanObject {
  PyObject_HEAD const StmtSpanVTable* vtab;
  PyObject* fType;       // str or None
  PyObject* fToks;       // tuple of str
  PyObject* fTokTypes;   // tuple of int
  PyObject* fPositions;  // tuple of (row, utf8 column)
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

// --- _CEmbeddedExpInfo: a line's sub-expression lines and its tokens as delivered ---

struct EmbeddedExpInfoVTable {
  PyObject* (*Copy)(EmbeddedExpInfoObject* self);
};

struct EmbeddedExpInfoObject {
  PyObject_HEAD const EmbeddedExpInfoVTable* vtab;
  PyObject* fAllToks;       // tuple of str
  PyObject* fAllTokTypes;   // tuple of int
  PyObject* fAllPositions;  // tuple of pairs
  PyObject* fExpLogicals;   // tuple of CStmtSpan
};

// --- _CStmtSpanBuilder: the state of the one logical line a builder is building ---

struct StmtSpanBuilderVTable {
  PyObject* (*CreateLogical)(StmtSpanBuilderObject* self, PyObject* indent, PyObject* start_line, PyObject* line_count,
                             PyObject* toks, PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent,
                             PyObject* tabs_in_indent, PyObject* incomplete, PyObject* line_text, PyObject* ltype,
                             PyObject* end_position, PyObject* first_col, PyObject* local_scope);
  int (*ConvertTokens)(StmtSpanBuilderObject* self, PyObject* toks);
  PyObject* (*FindStmtSpanType)(StmtSpanBuilderObject* self);
  int (*FindAllExpLogicals)(StmtSpanBuilderObject* self);
  int (*AddToExpLogicals)(StmtSpanBuilderObject* self, PyObject* to_add_list);
  int (*PrepForListChanges)(StmtSpanBuilderObject* self);
  // Tests answer 1 or 0, -2 with the error set.
  int (*IsTypeParamDeclHint)(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t nesting_count);
  Py_ssize_t (*ScanBackForHintPrefixToken)(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t nesting_count,
                                           Py_ssize_t hint_colon_level, int include_arrow);
  int (*InTypeHint)(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t sqb_count, Py_ssize_t curly_count,
                    Py_ssize_t paren_count);
  PyObject* (*FindFstringFields)(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*FindFromSingleFstringField)(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
  PyObject* (*GetSpacePrefix)(StmtSpanBuilderObject* self, Py_ssize_t row, Py_ssize_t col);
  PyObject* (*GetBytesForRow)(StmtSpanBuilderObject* self, Py_ssize_t row);
  PyObject* (*GetOrigStrForTokens)(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
  Py_ssize_t (*FindFstringEnd)(StmtSpanBuilderObject* self, PyObject* tok_type_list, Py_ssize_t fstring_start_i);
  Py_ssize_t (*FindCommentedTypeHintOffset)(StmtSpanBuilderObject* self, PyObject* s);
  PyObject* (*CreateCommentedTypeExpLogical)(StmtSpanBuilderObject* self, Py_ssize_t tok_i);
  PyObject* (*CreateStringifiedTypeHintExpLogical)(StmtSpanBuilderObject* self, Py_ssize_t tok_i);
  PyObject* (*CreateExpLogicalFromText)(StmtSpanBuilderObject* self, PyObject* text, PyObject* ltype,
                                        Py_ssize_t first_lineno, Py_ssize_t first_col);
};

struct StmtSpanBuilderObject {
  PyObject_HEAD const StmtSpanBuilderVTable* vtab;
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

// --- The native table ----------------------------------------------------------------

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

// --- Binding duderuro.stmtspan --------------------------------------------------------

// What a module that uses duderuro.stmtspan binds at import: the three classes
// (sizes compared, each with its table) and the entries of `Picked`
// (ApiTable::Pick<...>, by default all of them). Call only entries that were
// picked.
struct Imports {
  kit::ImportedClass<StmtSpanObject, StmtSpanVTable> stmtSpan;
  kit::ImportedClass<EmbeddedExpInfoObject, EmbeddedExpInfoVTable> embeddedExpInfo;
  kit::ImportedClass<StmtSpanBuilderObject, StmtSpanBuilderVTable> builder;
  Api api{};

  template <class Picked = ApiTable>
  bool Import(const kit::Binder& b) {
    return b.Class(stmtSpan, kModuleName, "CStmtSpan") && b.Class(embeddedExpInfo, kModuleName, "_CEmbeddedExpInfo") &&
           b.Class(builder, kModuleName, "_CStmtSpanBuilder") && b.Table<Picked>(kModuleName, api);
  }

  // The exported string of kind k (borrowed).
  PyObject* String(Kind k) const { return api.String(k); }

  // Searches with their default options.
  Py_ssize_t NonNestedFindTokenIndex(PyObject* search_tok, PyObject* toks) const {
    return api.NonNestedFindTokenIndex(search_tok, toks, nullptr);
  }

  // On a CStmtSpan: the text and type of token i.
  static PyObject* GetTokenString(StmtSpanObject* r, Py_ssize_t i, bool skip_error_prefix = false) {
    const FlagOption opt{1, {skip_error_prefix ? 1 : 0}};
    return r->vtab->GetTokenString(r, i, &opt);
  }
  static int GetTokenType(StmtSpanObject* r, Py_ssize_t i, bool skip_error_prefix = false) {
    const FlagOption opt{1, {skip_error_prefix ? 1 : 0}};
    return r->vtab->GetTokenType(r, i, &opt);
  }
  static PyObject* Copy(StmtSpanObject* r) { return r->vtab->Copy(r); }

  // An operation of one of stmtspan's classes through its table:
  //   stmtspan::Imports::Call<&stmtspan::StmtSpanVTable::Name>(obj, args...)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }
};

}  // namespace stmtspan
