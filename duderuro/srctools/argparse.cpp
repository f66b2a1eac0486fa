// Parameter, argument and type-parameter lists cut into CArgTextInfo
// records with the non-nested scan, without a parse.
#include <string_view>

#include "duderuro/namefacts/exprtext_core.h"
#include "internal.h"

namespace srctools {

// Turns the text between a pair of brackets into a list of records, one per item. The bracketed
// entry points check the brackets and pass the inner range to ParseArgOrSubscriptItems, which
// follows the scanner from stop to stop, notes separator positions in a tArgOffsets and has
// CreateArgFromOffsets cut a record at each comma and at the end. ParseSingleInvokeArg picks one
// record out of such a list, while ParseOneArg cuts a lone item with namefacts' search instead.
// MakeParseConstants must have succeeded before parsing, since the stop characters and prefix
// strings are shared globals.
PyObject* gModule = nullptr;

namespace {

PyObject* gArgStopChars = nullptr;  // (",", ":", "=", "*", "/")
PyObject* gStarStr = nullptr;
PyObject* gDoubleStarStr = nullptr;
PyObject* gSlashStr = nullptr;

}  // namespace

// gArgStopChars is built last and stands for the whole set: if an earlier step fails it stays
// null, and the next call tries again instead of taking a partial set for a finished one.
bool MakeParseConstants() {
  if (gArgStopChars) return true;
  gStarStr = PyUnicode_InternFromString("*");
  gDoubleStarStr = PyUnicode_InternFromString("**");
  gSlashStr = PyUnicode_InternFromString("/");
  if (!gStarStr || !gDoubleStarStr || !gSlashStr) return false;
  gArgStopChars = Py_BuildValue("(sssss)", ",", ":", "=", "*", "/");
  return gArgStopChars != nullptr;
}

namespace {

// Whether the characters of `s` from `start` up to `i` are all white space.
bool BlankBefore(PyObject* s, Py_ssize_t start, Py_ssize_t i) {
  // With start equal to i the loop does not run and the answer is true, so a star right at the
  // start of an item counts as leading.
  for (Py_ssize_t k = start; k < i; ++k) {
    if (!Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(s, k))) return false;
  }
  return true;
}

// The prefix must be ASCII, as each of its bytes is compared with one character. A text shorter
// than the prefix gives false.
bool StartsWith(PyObject* s, const char* prefix) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  Py_ssize_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= n || PyUnicode_READ_CHAR(s, i) != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Gives null in every case, so callers can return its result directly.
PyObject* RangeError(const char* which, Py_ssize_t value, PyObject* args_text) {
  return PyErr_Format(PyExc_ValueError, "The %s argument is not a valid index %s=%zd args_text=%R", which, which, value,
                      args_text);
}

}  // namespace

// A position of -1 means "not seen". The end is unknown at this point and must be set before
// CreateArgFromOffsets is called.
void InitArgOffsets(tArgOffsets* offsets, Py_ssize_t start, Py_ssize_t pos_index, bool kw_only, bool pos_only) {
  offsets->start = start;
  offsets->end = -1;
  offsets->colon_pos = -1;
  offsets->equal_pos = -1;
  offsets->walrus_pos = -1;
  offsets->star_pos = -1;
  offsets->slash_pos = -1;
  offsets->pos_index = pos_index;
  offsets->kw_only = kw_only;
  offsets->pos_only = pos_only;
}

// Counts kinds of separator, not occurrences, because each position holds one place: `a: int = 1`
// gives 2. Zero means the item is plain text or blank.
int ArgPartSepCount(const tArgOffsets* offsets) {
  int n = 0;
  for (Py_ssize_t pos :
       {offsets->colon_pos, offsets->equal_pos, offsets->walrus_pos, offsets->star_pos, offsets->slash_pos})
    n += pos != -1;
  return n;
}

// The 0 given outside the text equals none of the characters it is compared with, so neighbours
// can be looked at without a bounds check at either edge.
Py_UCS4 SafeCharAt(PyObject* s, Py_ssize_t i) {
  return i >= 0 && i < PyUnicode_GET_LENGTH(s) ? PyUnicode_READ_CHAR(s, i) : 0;
}

// Keeps the first separator of each kind; later ones are ignored, so the second star of `**kw`
// changes nothing. The neighbours tell operators apart: the first `=` of `==` is turned away by
// the character after it, the second by the one before it.
void UpdateArgOffsets(tArgOffsets* offsets, PyObject* args_text, Py_UCS4 ch, Py_ssize_t i) {
  const Py_UCS4 prev = SafeCharAt(args_text, i - 1);
  const Py_UCS4 next = SafeCharAt(args_text, i + 1);
  switch (ch) {
    case '*':
      // A star counts as a prefix when nothing but white space precedes it in the item. In `a * b`
      // the `a` comes first, so the star is a product and is left alone.
      if (offsets->star_pos == -1 && BlankBefore(args_text, offsets->start, i)) offsets->star_pos = i;
      break;
    case '/':
      if (offsets->slash_pos == -1 && prev != '/' && next != '/' && next != '=' &&
          BlankBefore(args_text, offsets->start, i))
        offsets->slash_pos = i;
      break;
    case ':':
      // In `n := 5` the colon at 2 sets walrus_pos, and the `=` at 3 is then refused because a
      // colon precedes it. One operator is thus never noted as both a walrus and a keyword's equal
      // sign.
      if (next == '=') {
        if (offsets->walrus_pos == -1) offsets->walrus_pos = i;
      } else if (offsets->colon_pos == -1) {
        offsets->colon_pos = i;
      }
      break;
    case '=':
      // Not part of ":=", "==", "<=", ">=" or "!=": a comparison is no keyword.
      if (offsets->equal_pos == -1 && prev != ':' && prev != '=' && prev != '<' && prev != '>' && prev != '!' &&
          next != '=')
        offsets->equal_pos = i;
      break;
    default:
      break;
  }
}

// p marks how far the item has been used up: each cut takes the stripped text from p to the next
// separator, then p moves past it. For the parameter `x: int = 3`, with the colon at 1, the equal
// sign at 7 and the end at 10, the name is cut from 0 to 1, the hint from 2 to 7 and the value
// from 8 to 10. Parts that are not there stay None.
PyObject* CreateArgFromOffsets(bool defining, PyObject* args_text, const tArgOffsets* offsets, bool from_pyi_file) {
  kit::Ref name = kit::Ref::borrow(Py_None);
  kit::Ref type_hint = kit::Ref::borrow(Py_None);
  kit::Ref value = kit::Ref::borrow(Py_None);
  kit::Ref pre_walrus = kit::Ref::borrow(Py_None);
  kit::Ref slice_value = kit::Ref::borrow(Py_None);
  PyObject* prefix = Py_None;
  Py_ssize_t p = offsets->start;
  // The field is overwritten even when the slice fails, leaving it null, so a false result must
  // end the whole call.
  auto cut = [&](kit::Ref& field, Py_ssize_t to) {
    field = kit::Ref::steal(GetStrippedSlice(args_text, p, to));
    return static_cast<bool>(field);
  };
  // Star and slash are never both set by UpdateArgOffsets, as each must come first in the item.
  // For `**kw` star_pos is 0 and the prefix is two long, so the name starts at 2.
  if (offsets->star_pos != -1) {
    prefix = SafeCharAt(args_text, offsets->star_pos + 1) == '*' ? gDoubleStarStr : gStarStr;
    p = offsets->star_pos + PyUnicode_GET_LENGTH(prefix);
  } else if (offsets->slash_pos != -1) {
    prefix = gSlashStr;
    p = offsets->slash_pos + 1;
  }
  if (defining) {
    // A colon after the "=" belongs to the default (a lambda), not to the name.
    const Py_ssize_t colon_pos =
        offsets->equal_pos != -1 && offsets->colon_pos > offsets->equal_pos ? -1 : offsets->colon_pos;
    // Records whether the name is already taken, which decides below what the remaining text is.
    bool name_cut = false;
    if (colon_pos != -1) {
      if (!cut(name, colon_pos)) return nullptr;
      name_cut = true;
      p = colon_pos + 1;
      if (offsets->equal_pos != -1) {
        if (!cut(type_hint, offsets->equal_pos)) return nullptr;
        p = offsets->equal_pos + 1;
      }
    } else if (offsets->equal_pos != -1) {
      if (!cut(name, offsets->equal_pos)) return nullptr;
      name_cut = true;
      p = offsets->equal_pos + 1;
    }
    if (offsets->walrus_pos != -1) {
      if (!cut(pre_walrus, offsets->walrus_pos)) return nullptr;
      p = offsets->walrus_pos + 2;
    }
    kit::Ref rest;
    if (!cut(rest, offsets->end)) return nullptr;
    // The remaining text becomes the name in `a`, the hint in `a: int` and the value in `a = 1`.
    // In `f=lambda x: x` the colon was discounted above, so the text from 2 on is the value. Empty
    // text leaves its field None, which is how a bare `*` comes to have a prefix and no name.
    if (PyUnicode_GET_LENGTH(rest.get()) > 0) {
      if (!name_cut) {
        name = rest;
      } else if (colon_pos != -1 && offsets->equal_pos == -1) {
        type_hint = rest;
      } else {
        value = rest;
      }
    }
  } else {
    if (offsets->equal_pos != -1) {
      if (!cut(name, offsets->equal_pos)) return nullptr;
      p = offsets->equal_pos + 1;
    }
    if (offsets->walrus_pos != -1) {
      if (!cut(pre_walrus, offsets->walrus_pos)) return nullptr;
      p = offsets->walrus_pos + 2;
    }
    // A colon sends the whole remaining text to slice_value and leaves value None: `1:5` is kept
    // as one slice text. Unlike in the defining branch, an empty remainder is stored as an empty
    // string, not None.
    if (!cut(offsets->colon_pos != -1 ? slice_value : value, offsets->end)) return nullptr;
  }
  bool pos_only = offsets->pos_only != 0;
  // In a pyi file two leading underscores mark a parameter as positional-only: `__x` becomes `x`
  // with pos_only set, whatever the offsets said.
  if (from_pyi_file && name.get() != Py_None && StartsWith(name.get(), "__")) {
    name = kit::Ref::steal(PyUnicode_Substring(name.get(), 2, PyUnicode_GET_LENGTH(name.get())));
    if (!name) return nullptr;
    pos_only = true;
  }
  return NewArgTextInfo(name.get(), offsets->pos_index, prefix, type_hint.get(), value.get(), pos_only,
                        offsets->kw_only != 0, pre_walrus.get(), slice_value.get());
}

bool SurroundedBy(PyObject* s, Py_UCS4 begin_c, Py_UCS4 end_c, Py_ssize_t start, Py_ssize_t end) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  start = textkit::AdjustPosArg(start, n);
  end = textkit::AdjustPosArg(end, n);
  // At least one character must lie between the two ends. `()` gives 0 + 2 >= 2 and is refused,
  // while `(a)` gives 0 + 2 >= 3, which is false, and goes on to the comparison. The end is
  // exclusive, so the closing character is read at end - 1.
  if (start + 2 >= end) return false;
  return PyUnicode_READ_CHAR(s, start) == begin_c && PyUnicode_READ_CHAR(s, end - 1) == end_c;
}

PyObject* ParseArgOrSubscriptItems(bool defining, PyObject* args_text, Py_ssize_t start, Py_ssize_t end,
                                   bool from_pyi_file, bool all_pos_only_args, bool are_subscripts) {
  if (args_text == Py_None) return RaiseNoneHasNoLen();
  if (!kit::ExpectType(args_text, &PyUnicode_Type, false)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(args_text);
  // The end is exclusive, yet it must itself be an index into the text. Bracketed callers meet
  // this by passing the place of the closing bracket: `(a, b)` has length 6 and is parsed from 1
  // to 5. Values outside the text raise here and are not clamped.
  if (start < 0 || start >= n) return RangeError("start", start, args_text);
  if (end < 0 || end >= n) return RangeError("end", end, args_text);
  kit::Ref result = kit::Ref::steal(PyList_New(0));
  if (!result || start >= end) return result.release();

  // On an error the scanner is dropped, not parked.
  kit::Ref scanner_ref = kit::Ref::steal(AcquireNonNestedScanner(args_text, gArgStopChars, start, end));
  if (!scanner_ref) return nullptr;
  auto* scanner = reinterpret_cast<NonNestedScannerObject*>(scanner_ref.get());
  // A star or slash changes the standing of other items in a parameter list alone. In calls and
  // type-parameter lists it is no more than the prefix of its own item.
  const bool parameters = defining && !are_subscripts;
  tArgOffsets offsets;
  InitArgOffsets(&offsets, start, 0, false, all_pos_only_args);
  // The position the next item will get, or -1 once a star has ended the positional parameters. In
  // calls it grows with each recorded item, keyword arguments included.
  Py_ssize_t next_pos_index = 0;
  bool seen_star = false;
  bool running_pos_only = all_pos_only_args;
  for (;;) {
    const int r = scanner->vtab->Next(scanner);
    if (r < 0) return nullptr;
    if (r == 0) break;
    const Py_ssize_t i = scanner->fCurrIndex;
    const Py_UCS4 ch = scanner->fCurrChar;
    if (ch == ':' || ch == '=' || ch == '*' || ch == '/') {
      UpdateArgOffsets(&offsets, args_text, ch, i);
      continue;
    }
    // The end of the range arrives as a stop with character 0 and is handled like a comma; without
    // it the last item would not be recorded.
    if (ch != ',' && ch != 0) continue;

    // The item ends at i.
    const bool takes_position = next_pos_index != -1;
    offsets.end = i;
    const bool last = ch == 0 && i >= end;
    bool dropped = false;
    // A blank last item is what a trailing comma leaves: in `(a,)` the second item runs from 3 to
    // 3 and is dropped. The same test makes a blank range give an empty list. A blank item before
    // a comma is still recorded.
    if (last && ArgPartSepCount(&offsets) == 0) {
      kit::Ref text = kit::Ref::steal(GetStrippedSlice(args_text, offsets.start, i));
      if (!text) return nullptr;
      dropped = PyUnicode_GET_LENGTH(text.get()) == 0;
    }
    bool counts = takes_position;
    if (!dropped) {
      // In `a, *, b` the star record gets position -1 and is not keyword-only itself, while `b`
      // gets -1 and keyword-only from the reset at the end of the loop. takes_position was read
      // before this branch changes next_pos_index.
      if (parameters && offsets.star_pos != -1) {
        if (kit::gAssertions) {
          kit::Ref text = kit::Ref::steal(GetStrippedSlice(args_text, offsets.start, i));
          if (!text || !kit::Check(StartsWith(text.get(), "*"))) return nullptr;
        }
        seen_star = true;
        next_pos_index = -1;
        offsets.pos_index = -1;
        offsets.kw_only = 0;
        offsets.pos_only = 0;
        running_pos_only = false;
      } else if (parameters && offsets.slash_pos != -1 && ArgPartSepCount(&offsets) == 1) {
        kit::Ref text = kit::Ref::steal(GetStrippedSlice(args_text, offsets.start, i));
        if (!text) return nullptr;
        // A lone slash makes the parameters before it positional-only after the fact and uses up
        // no position: in `a, b, /, c` the copies of `a` and `b` keep 0 and 1, the marker gets -1
        // and `c` gets 2. The marker is still appended below as a record of its own. After a star,
        // the earlier records are left as they are.
        if (PyUnicode_CompareWithASCIIString(text.get(), "/") == 0) {
          offsets.pos_index = -1;
          offsets.kw_only = 0;
          offsets.pos_only = 0;
          counts = false;
          if (!seen_star) {
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(result.get()); ++k) {
              auto* rec = reinterpret_cast<ArgTextInfoObject*>(PyList_GET_ITEM(result.get(), k));
              PyObject* copy = rec->vtab->_replace_pos_only(rec, 1);
              if (!copy) return nullptr;
              // The list takes over the copy and drops its reference to the old record, so rec
              // must not be used after this call.
              PyList_SetItem(result.get(), k, copy);
            }
          }
        }
      }
      kit::Ref record = kit::Ref::steal(CreateArgFromOffsets(defining, args_text, &offsets, from_pyi_file));
      if (!record || PyList_Append(result.get(), record.get()) < 0) return nullptr;
      if (next_pos_index != -1 && counts) ++next_pos_index;
    }
    // The next item starts just past the separator and inherits the state built up so far: its
    // position, and whether a star has made it keyword-only.
    InitArgOffsets(&offsets, i + 1, next_pos_index, seen_star, running_pos_only);
  }
  scanner->vtab->Release(scanner);
  return result.release();
}

namespace {

// Three answers are needed because callers of ParseBracketed get an empty list for text without
// brackets but null for an error.
enum class Bracketed { kError, kNo, kYes };

// Whether args_text (a str) holds, between the adjusted start and end, text
// opened by `open` and closed by `close`; on kYes, start and end are adjusted.
Bracketed AdjustBracketedRange(PyObject* args_text, char open, char close, Py_ssize_t& start, Py_ssize_t& end) {
  if (args_text == Py_None) {
    RaiseNoneHasNoLen();
    return Bracketed::kError;
  }
  if (!kit::ExpectType(args_text, &PyUnicode_Type, false)) return Bracketed::kError;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(args_text);
  // Both are references, so the caller sees the adjusted values. The Python faces pass
  // kLargestIndex for an omitted end, and end - 1 would not point at the closing bracket without
  // this step.
  start = textkit::AdjustPosArg(start, n);
  end = textkit::AdjustPosArg(end, n);
  return start < end && SurroundedBy(args_text, open, close, start, end) ? Bracketed::kYes : Bracketed::kNo;
}

// parse(first, last) over the text inside the brackets; an empty list when
// the range is not bracketed, null with an error.
template <class Parse>
PyObject* ParseBracketed(PyObject* args_text, char open, char close, Py_ssize_t start, Py_ssize_t end, Parse parse) {
  switch (AdjustBracketedRange(args_text, open, close, start, end)) {
    case Bracketed::kError:
      return nullptr;
    case Bracketed::kNo:
      return PyList_New(0);
    case Bracketed::kYes:
      break;
  }
  // SurroundedBy has made sure that start + 2 < end, so the inner range is not empty and its end
  // is the index of the closing bracket, as the range checks of ParseArgOrSubscriptItems require.
  return parse(start + 1, end - 1);
}

}  // namespace

PyObject* ParseDefArgs(PyObject* args_text, Py_ssize_t start, Py_ssize_t end, bool from_pyi_file,
                       bool all_pos_only_args) {
  return ParseBracketed(args_text, '(', ')', start, end, [&](Py_ssize_t first, Py_ssize_t last) {
    return ParseArgOrSubscriptItems(true, args_text, first, last, from_pyi_file, all_pos_only_args, false);
  });
}

namespace {

// The non-nested byte search that namefacts' expression-text core runs on.
struct ByteSearch {
  tNonNestedStruct state{};
  // Turns the 0 that means success into true. The text is passed by pointer without its length, so
  // start and end are the only bounds handed over and must be byte offsets within it.
  bool Start(std::string_view text, std::string_view find, Py_ssize_t start, Py_ssize_t end) {
    return InitNonNestedStruct(&state, text.data(), find.data(), static_cast<Py_ssize_t>(find.size()), start, end) == 0;
  }
  Py_ssize_t Next() { return FindNextNonNestedStruct(&state); }
};

// Whether args_text holds the keyword "for" at level 0 outside string
// literals between first and last, by namefacts' rule over its UTF-8; -1
// with an exception set.
int HoldsForKeyword(PyObject* args_text, Py_ssize_t first, Py_ssize_t last) {
  const std::optional<std::string_view> utf8 = kit::Utf8View(args_text);
  if (!utf8) return -1;
  // The search works on bytes while the caller counts characters. In `(é, b)` the comma is
  // character 2 but byte 3, since `é` takes two bytes. For ASCII text the two counts agree and the
  // conversion is skipped.
  if (!PyUnicode_IS_ASCII(args_text)) {
    first = textkit::AdjustUtf8Pos(utf8->data(), 0, first, std::ssize(*utf8));
    last = textkit::AdjustUtf8Pos(utf8->data(), 0, last, std::ssize(*utf8));
  }
  ByteSearch search;
  const int r = namefacts::core::HoldsForKeyword(search, *utf8, first, last);
  return r < 0 ? -1 : r;
}

}  // namespace

PyObject* ParseInvokeArgs(PyObject* args_text, Py_ssize_t start, Py_ssize_t end) {
  return ParseBracketed(args_text, '(', ')', start, end, [&](Py_ssize_t first, Py_ssize_t last) -> PyObject* {
    kit::Ref items = kit::Ref::steal(ParseArgOrSubscriptItems(false, args_text, first, last, false, false, false));
    // With fewer than two items no comma has split anything, so the search for the keyword is not
    // needed.
    if (!items || PyList_GET_SIZE(items.get()) < 2) return items.release();
    // A generator expression without parentheses of its own can only be the
    // sole argument: the commas of its targets (`k for k, v in d`) part no
    // arguments.
    const int bare = HoldsForKeyword(args_text, first, last);
    if (bare <= 0) return bare < 0 ? nullptr : items.release();
    // Builds one record over the whole range in place of the wrongly parted ones: `(k for k, v in
    // d)` was first cut into `k for k` and `v in d`, and now gives the single value `k for k, v in
    // d` at position 0. The separator positions stay -1, so no colon or equal sign inside the
    // expression is taken for a part of the argument.
    tArgOffsets offsets;
    InitArgOffsets(&offsets, first, 0, false, false);
    offsets.end = last;
    kit::Ref record = kit::Ref::steal(CreateArgFromOffsets(false, args_text, &offsets, false));
    kit::Ref one = record ? kit::Ref::steal(PyList_New(1)) : kit::Ref();
    if (!one) return nullptr;
    PyList_SET_ITEM(one.get(), 0, record.release());
    return one.release();
  });
}

PyObject* ParseDefSubscripts(PyObject* args_text, Py_ssize_t start, Py_ssize_t end) {
  return ParseBracketed(args_text, '[', ']', start, end, [&](Py_ssize_t first, Py_ssize_t last) -> PyObject* {
    // Looked up at each call, so the module's own function is the one used.
    kit::Ref parse = kit::Ref::steal(PyObject_GetAttrString(gModule, "_ParseArgOrSubscriptItems"));
    if (!parse) return nullptr;
    kit::Ref kwargs = kit::Ref::steal(Py_BuildValue("{s:O}", "are_subscripts", Py_True));
    // The first True is `defining`, so `T: int` is cut into name and hint. With are_subscripts
    // set, a star as in `*Ts` does not make the items after it keyword-only.
    kit::Ref args = kit::Ref::steal(Py_BuildValue("(OOnn)", Py_True, args_text, first, last));
    if (!kwargs || !args) return nullptr;
    kit::Ref result = kit::Ref::steal(PyObject_Call(parse.get(), args.get(), kwargs.get()));
    // The attribute may have been replaced by another callable, so the type of its result is
    // checked before callers treat it as a list.
    if (!result || !kit::ExpectType(result.get(), &PyList_Type)) return nullptr;
    return result.release();
  });
}

// A record with a name is matched by name alone and one without by position alone. For `(a, k=b)`,
// position 1 without a name finds nothing, although the record of `k` has pos_index 1. A pos_index
// of -1 turns matching by position off.
PyObject* ParseSingleInvokeArg(PyObject* args_text, Py_ssize_t pos_index, PyObject* name, Py_ssize_t start,
                               Py_ssize_t end, bool allow_prefix, bool allow_slice_value, bool raise_if_parse_error) {
  kit::Ref records = kit::Ref::steal(ParseInvokeArgs(args_text, start, end));
  if (!records) {
    // Errors outside Exception, such as KeyboardInterrupt, are passed on even when the caller
    // asked for parse errors to become None.
    if (raise_if_parse_error || !PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(records.get()); ++k) {
    auto* rec = reinterpret_cast<ArgTextInfoObject*>(PyList_GET_ITEM(records.get(), k));
    bool match;
    if (rec->name != Py_None) {
      int eq = name && name != Py_None ? PyObject_RichCompareBool(rec->name, name, Py_EQ) : 0;
      if (eq < 0) return nullptr;
      match = eq == 1;
    } else {
      match = pos_index != -1 && pos_index == rec->pos_index;
    }
    if (!match) continue;
    // The first match settles the answer: if it has a prefix or slice that is not allowed, the
    // result is None and the search does not go on. So `*args` at position 0 hides its position
    // unless allow_prefix is set.
    if ((rec->prefix != Py_None && !allow_prefix) || (rec->slice_value != Py_None && !allow_slice_value))
      Py_RETURN_NONE;
    return Py_NewRef(reinterpret_cast<PyObject*>(rec));
  }
  Py_RETURN_NONE;
}

// Takes the text of a single item without brackets. Stars are recognised at the very first
// character only, so leading white space hides them. In the parameter `**kw: int`, skip is 2 and
// the colon is at 4, which gives the name `kw` and the hint `int`.
PyObject* ParseOneArg(PyObject* arg_text, Py_ssize_t pos_index, bool defining) {
  kit::Ref namefacts = kit::Ref::steal(PyImport_ImportModule("duderuro.namefacts"));
  if (!namefacts) return nullptr;
  kit::Ref text = kit::Ref::steal(textkit::gApi.AsStr(arg_text, nullptr));
  if (!text) return nullptr;
  if (text.get() == Py_None) return RaiseNoneHasNoLen();
  PyObject* s = text.get();
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  PyObject* prefix = Py_None;
  Py_ssize_t skip = 0;
  if (StartsWith(s, "**")) {
    prefix = gDoubleStarStr;
    skip = 2;
  } else if (StartsWith(s, "*")) {
    prefix = gStarStr;
    skip = 1;
  }
  // -2 means the call failed and -1 that nothing was found. As PyLong_AsSsize_t also gives -1 on
  // an error, callers must ask PyErr_Occurred before they trust a -1.
  auto find = [&](const char* what) -> Py_ssize_t {
    kit::Ref r = kit::Ref::steal(PyObject_CallMethod(namefacts.get(), "NonNestedFind", "Os", s, what));
    if (!r) return -2;
    return PyLong_AsSsize_t(r.get());
  };
  auto piece = [&](Py_ssize_t a, Py_ssize_t b) { return GetStrippedSlice(s, a, b); };
  const Py_ssize_t equal_pos = find("=");
  if (equal_pos == -2 || (equal_pos == -1 && PyErr_Occurred())) return nullptr;
  kit::Ref name = kit::Ref::borrow(Py_None);
  kit::Ref type_hint = kit::Ref::borrow(Py_None);
  kit::Ref value = kit::Ref::borrow(Py_None);
  if (defining) {
    const Py_ssize_t colon_pos = find(":");
    if (colon_pos == -2 || (colon_pos == -1 && PyErr_Occurred())) return nullptr;
    if (colon_pos != -1) {
      name = kit::Ref::steal(piece(skip, colon_pos));
      if (equal_pos != -1) {
        type_hint = kit::Ref::steal(piece(colon_pos + 1, equal_pos));
        value = kit::Ref::steal(piece(equal_pos + 1, n));
      } else {
        type_hint = kit::Ref::steal(piece(colon_pos + 1, n));
      }
    } else if (equal_pos != -1) {
      name = kit::Ref::steal(piece(skip, equal_pos));
      value = kit::Ref::steal(piece(equal_pos + 1, n));
    } else {
      name = kit::Ref::steal(piece(skip, n));
    }
  } else if (equal_pos != -1) {
    name = kit::Ref::steal(piece(skip, equal_pos));
    value = kit::Ref::steal(piece(equal_pos + 1, n));
  } else {
    value = kit::Ref::steal(piece(skip, n));
  }
  // The pieces above are not checked one by one; a null from any of them is caught here, before
  // the constructor call.
  if (!name || !type_hint || !value) return nullptr;
  return PyObject_CallFunction(reinterpret_cast<PyObject*>(gArgTextInfoType), "OnOOO", name.get(), pos_index, prefix,
                               type_hint.get(), value.get());
}

PyObject* InvokeArgTextInfo(PyObject* value, Py_ssize_t pos_index, PyObject* name, PyObject* pre_walrus,
                            PyObject* slice_value, PyObject* prefix) {
  if (!kit::ArgType(prefix, &PyUnicode_Type, "prefix")) return nullptr;
  // The object is made without running its initialiser and is then filled through InitWith, looked
  // up by name. The result of InitWith serves only to show success; what is returned is the
  // object.
  kit::Ref info = kit::Ref::steal(gArgTextInfoType->tp_new(gArgTextInfoType, nullptr, nullptr));
  if (!info) return nullptr;
  kit::Ref init = kit::Ref::steal(PyObject_GetAttrString(info.get(), "InitWith"));
  kit::Ref kwargs =
      kit::Ref::steal(Py_BuildValue("{s:O,s:n,s:O,s:O,s:O,s:O}", "value", value, "pos_index", pos_index, "name", name,
                                    "pre_walrus", pre_walrus, "slice_value", slice_value, "prefix", prefix));
  kit::Ref empty = kit::Ref::steal(PyTuple_New(0));
  if (!init || !kwargs || !empty) return nullptr;
  kit::Ref r = kit::Ref::steal(PyObject_Call(init.get(), empty.get(), kwargs.get()));
  return r ? info.release() : nullptr;
}

// --- Python faces -------------------------------------------------------------------

namespace {

PyObject* ParseDefArgsFunction(Text<"args_text"> args_text, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end,
                               kit::Opt<bool> from_pyi_file, kit::Opt<bool> all_pos_only_args) {
  return ParseDefArgs(args_text, start.or_(0), end.or_(kLargestIndex), from_pyi_file.value, all_pos_only_args.value);
}

// One face serves each parser that takes just a text and a range; an omitted end becomes
// kLargestIndex, which the bracket check adjusts to the text.
template <PyObject* (*Parse)(PyObject*, Py_ssize_t, Py_ssize_t)>
PyObject* RangeFunction(Text<"args_text"> args_text, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end) {
  return Parse(args_text, start.or_(0), end.or_(kLargestIndex));
}

PyObject* ParseSingleInvokeArgFunction(Text<"args_text"> args_text, Py_ssize_t pos_index, kit::Opt<PyObject*> name,
                                       kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end,
                                       kit::Opt<bool> allow_prefix, kit::Opt<bool> allow_slice_value,
                                       kit::Opt<bool> raise_if_parse_error) {
  return ParseSingleInvokeArg(args_text, pos_index, name.or_(Py_None), start.or_(0), end.or_(kLargestIndex),
                              allow_prefix.value, allow_slice_value.value, raise_if_parse_error.value);
}

// Start and end are required here, unlike in the other faces, because the parser raises on an
// index outside the text and a kLargestIndex default would fail.
PyObject* ParseArgOrSubscriptItemsFunction(bool defining, Text<"args_text"> args_text, Py_ssize_t start, Py_ssize_t end,
                                           kit::Opt<bool> from_pyi_file, kit::Opt<bool> all_pos_only_args,
                                           kit::Opt<bool> are_subscripts) {
  return ParseArgOrSubscriptItems(defining, args_text, start, end, from_pyi_file.value, all_pos_only_args.value,
                                  are_subscripts.value);
}

PyObject* SurroundedByFunction(Text<"s"> s, Text<"begin_c"> begin_c, Text<"end_c"> end_c, kit::Opt<Py_ssize_t> start,
                               kit::Opt<Py_ssize_t> end) {
  for (PyObject* c : {begin_c.obj, end_c.obj}) {
    // Must come before the reads at index 0 below: an empty string has no character there, and a
    // longer one would be silently cut to its first.
    if (PyUnicode_GET_LENGTH(c) != 1)
      return PyErr_Format(PyExc_TypeError, "expected a character, but string of length %zd found",
                          PyUnicode_GET_LENGTH(c));
  }
  return PyBool_FromLong(SurroundedBy(s, PyUnicode_READ_CHAR(begin_c, 0), PyUnicode_READ_CHAR(end_c, 0), start.or_(0),
                                      end.or_(kLargestIndex)));
}

PyObject* InvokeArgTextInfoFunction(kit::Opt<PyObject*> value, kit::Opt<Py_ssize_t> pos_index, kit::Opt<PyObject*> name,
                                    kit::Opt<PyObject*> pre_walrus, kit::Opt<PyObject*> slice_value,
                                    kit::Opt<PyObject*> prefix) {
  // An omitted pos_index becomes -1, the value for "no position"; the other omitted arguments
  // become None.
  return InvokeArgTextInfo(value.or_(Py_None), pos_index.or_(-1), name.or_(Py_None), pre_walrus.or_(Py_None),
                           slice_value.or_(Py_None), prefix.or_(Py_None));
}

}  // namespace

// The names after each function are its Python argument names, in the order of the C++ parameters.
// `_ParseArgOrSubscriptItems` must keep its name, since ParseDefSubscripts looks it up on the
// module at run time.
PyMethodDef kParseFunctions[] = {
    kit::Def<"InvokeArgTextInfo", InvokeArgTextInfoFunction, "value", "pos_index", "name", "pre_walrus", "slice_value",
             "prefix">::Function(),
    kit::Def<"_ParseOneArg", ParseOneArg, "arg_text", "pos_index", "defining">::Function(),
    kit::Def<"_ParseArgOrSubscriptItems", ParseArgOrSubscriptItemsFunction, "defining", "args_text", "start", "end",
             "from_pyi_file", "all_pos_only_args", "are_subscripts">::Function(),
    kit::Def<"ParseDefArgs", ParseDefArgsFunction, "args_text", "start", "end", "from_pyi_file",
             "all_pos_only_args">::Function(),
    kit::Def<"ParseInvokeArgs", RangeFunction<ParseInvokeArgs>, "args_text", "start", "end">::Function(),
    kit::Def<"ParseSingleInvokeArg", ParseSingleInvokeArgFunction, "args_text", "pos_index", "name", "start", "end",
             "allow_prefix", "allow_slice_value", "raise_if_parse_error">::Function(),
    kit::Def<"_SurroundedBy", SurroundedByFunction, "s", "begin_c", "end_c", "start", "end">::Function(),
    kit::Def<"ParseDefSubscripts", RangeFunction<ParseDefSubscripts>, "args_text", "start", "end">::Function(),
    kit::kEnd,
};

}  // namespace srctools
