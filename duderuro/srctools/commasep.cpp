// Comma-separated items at bracket level 0, each a str or, when it holds the
// part separators ":", "=", "*", "**" or ":=", the list of its parts.
#include "internal.h"

namespace srctools {

namespace {

using Self = CommaSeperatedItemsScannerObject;

// Holds at most one idle scanner and owns a reference to it. Acquiring empties the slot and
// Release fills it again, so repeated splits can reuse one object.
PyObject* gUnusedCommaSepItemsScanner = nullptr;  // the park
// Built last by MakeCommaSepConstants and passed to every scan, so no scanner can be initialised
// usefully before that function has run.
PyObject* gItemStopChars = nullptr;               // (",", ":", "=", "*")
// Next tells separators apart by pointer, not by text, so the records must hold these very
// objects.
PyObject* gColon = nullptr;
PyObject* gEqual = nullptr;
PyObject* gStar = nullptr;
PyObject* gDoubleStar = nullptr;
PyObject* gWalrus = nullptr;

// The character of `s` at `i` by Python's index rules; -1 with IndexError.
long CharAtIndex(PyObject* s, Py_ssize_t i) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  // In "abc", index -1 becomes 2 and reads "c", while -4 becomes -1 and fails the range test
  // below.
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return -1;
  }
  return static_cast<long>(PyUnicode_READ_CHAR(s, i));
}

// Drops the string and all progress. An fItemStart of -1 is how Next knows that no item has been
// read yet.
int Clear(Self* self) {
  ClearNonNestedScan(&self->_fNonNestedScanStruct);
  kit::Assign(self->fToScan, Py_NewRef(Py_None));
  self->fItemStart = -1;
  self->fItemEnd = -1;
  kit::Assign(self->_fInternalSepInfoList, Py_NewRef(Py_None));
  return 0;
}

// Points the scanner at a new string and range. It returns 0, or -2 with an exception set. The
// argument checks come before Clear, so a wrong type leaves a running scan untouched.
int InitWith(Self* self, PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (s == Py_None) {
    RaiseNoneHasNoLen();
    return -2;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -2;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
  start_i = textkit::AdjustPosArg(start_i, length);
  end_i = textkit::AdjustPosArg(end_i, length);
  Clear(self);
  // Item and separator positions are offsets into this string, so it must be the same one the scan
  // below is started on.
  kit::Assign(self->fToScan, Py_NewRef(s));
  return InitNonNestedScan(&self->_fNonNestedScanStruct, s, start_i, end_i, gItemStopChars) < 0 ? -2 : 0;
}

// None stands for zero separators, since AppendSep creates the list only when the first one turns
// up.
Py_ssize_t GetInternalSepCount(Self* self) {
  return self->_fInternalSepInfoList == Py_None ? 0 : PyList_GET_SIZE(self->_fInternalSepInfoList);
}

// Puts None in place of the list instead of emptying it, so a list that someone read from the
// attribute earlier keeps its contents.
int ResetInternalSepAttribs(Self* self) {
  kit::Assign(self->_fInternalSepInfoList, Py_NewRef(Py_None));
  return 0;
}

// Already true once Next has returned the last item, before the call to Next that returns 0.
// GetItemListFromCommaSep uses this to recognise the last item.
int Done(Self* self) { return self->_fNonNestedScanStruct.index >= self->_fNonNestedScanStruct.end; }

// Stores the separator with its position as a tuple (sep, p).
bool AppendSep(Self* self, PyObject* sep, Py_ssize_t p) {
  kit::Ref record = kit::Ref::steal(Py_BuildValue("(On)", sep, p));
  if (!record) return false;
  if (self->_fInternalSepInfoList == Py_None) {
    PyObject* list = PyList_New(1);
    if (!list) return false;
    // PyList_SET_ITEM takes over the reference, hence the release.
    PyList_SET_ITEM(list, 0, record.release());
    kit::Assign(self->_fInternalSepInfoList, list);
    return true;
  }
  return PyList_Append(self->_fInternalSepInfoList, record.get()) == 0;
}

// Moves to the next item: 1 when there is one, 0 at the end, -1 with an exception set. It sets
// fItemStart and fItemEnd and collects the separators seen on the way. For "a,b" the items are 0
// to 1 and then 2 to 3.
int Next(Self* self) {
  tNonNestedScanStruct* scan = &self->_fNonNestedScanStruct;
  ResetInternalSepAttribs(self);
  if (scan->index >= scan->end) {
    self->fItemStart = -1;
    self->fItemEnd = -1;
    return 0;
  }
  // The first item begins where the scan does. Later ones begin one past the comma, which is where
  // the previous item ended.
  self->fItemStart = self->fItemStart == -1 ? scan->start : self->fItemEnd + 1;
  // -2 and not -1, because the adjacency test adds 1 and -1 would make a separator at position 0
  // look like a neighbour.
  Py_ssize_t last_sep_pos = -2;
  for (;;) {
    const int r = NonNestedScanNext(self->fToScan, scan);
    if (r < 0) return -1;
    // The range ran out, so the last item reaches to its end. This is also how the empty item
    // after a trailing comma arises.
    if (r == 0) {
      self->fItemEnd = scan->end;
      return 1;
    }
    const std::uint32_t c = scan->curr_char;
    if (c == 0 || c == ',') {
      self->fItemEnd = scan->index;
      return 1;
    }
    Py_ssize_t p = scan->index;
    // The comma was handled above, so of the stop characters only "*" is left for the last case.
    PyObject* sep = c == ':' ? gColon : c == '=' ? gEqual : gStar;
    PyObject* list = self->_fInternalSepInfoList;
    // Two-character separators arrive as two stops. In "**kw" the first star is recorded at 0; the
    // second, at 1, is adjacent, so the record is replaced by ("**", 0). In "x:=1" the pair
    // becomes (":=", 1). Two adjacent "=" do not merge and stay separate records.
    if (p == last_sep_pos + 1 && list != Py_None && PyList_GET_SIZE(list) > 0) {
      const Py_ssize_t last = PyList_GET_SIZE(list) - 1;
      PyObject* last_sep = PyTuple_GET_ITEM(PyList_GET_ITEM(list, last), 0);
      PyObject* merged = nullptr;
      if (c == '*' && last_sep == gStar) merged = gDoubleStar;
      if (c == '=' && last_sep == gColon) merged = gWalrus;
      if (merged) {
        // Assigning null to the slice deletes the single-character record that the merged one
        // replaces.
        if (PyList_SetSlice(list, last, last + 1, nullptr) < 0) return -1;
        sep = merged;
        // The merged separator keeps the position of its first character. A third star in "***" is
        // therefore no longer adjacent and gets a record of its own.
        p = last_sep_pos;
      }
    }
    if (!AppendSep(self, sep, p)) return -1;
    last_sep_pos = p;
  }
}

// Parks the scanner if the slot is free, and otherwise does nothing. The slot takes its own
// reference and the caller still holds its own, but must stop using the scanner, because the next
// acquire may hand it to someone else.
int Release(Self* self) {
  if (!gUnusedCommaSepItemsScanner) gUnusedCommaSepItemsScanner = Py_NewRef(reinterpret_cast<PyObject*>(self));
  return 0;
}

// The positions refer to the whole scanned string, not to the current item.
PyObject* GetSlice(Self* self, Py_ssize_t start_i, Py_ssize_t end_i, int strip) {
  return StrSlice(self->fToScan, start_i, end_i, strip != 0);
}

// Appends the part from q to p unless it is empty and stripped.
bool AppendPart(Self* self, PyObject* list, Py_ssize_t q, Py_ssize_t p, bool strip) {
  kit::Ref part = kit::Ref::steal(GetSlice(self, q, p, strip));
  if (!part) return false;
  if (strip && PyUnicode_GET_LENGTH(part.get()) == 0) return true;
  return PyList_Append(list, part.get()) == 0;
}

// Cuts the current item at its separators. For "a: int=3" the records are (":", 1) and ("=", 6),
// and with strip the result is "a", ":", "int", "=", "3". An item without separators comes back as
// a plain str, so callers must check the type.
PyObject* GetItemAsStrOrList(Self* self, int strip) {
  PyObject* seps = self->_fInternalSepInfoList;
  if (seps == Py_None) return GetSlice(self, self->fItemStart, self->fItemEnd, strip);
  kit::Ref list = kit::Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  Py_ssize_t q = self->fItemStart;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(seps); ++k) {
    PyObject* record = PyList_GET_ITEM(seps, k);
    PyObject* sep = PyTuple_GET_ITEM(record, 0);
    const Py_ssize_t p = PyLong_AsSsize_t(PyTuple_GET_ITEM(record, 1));
    if (p == -1 && PyErr_Occurred()) return nullptr;
    // q equals p when a separator opens the item or follows another directly, so "*args" gives
    // just "*" and "args" with no empty part in front.
    if (q < p && !AppendPart(self, list.get(), q, p, strip != 0)) return nullptr;
    if (PyList_Append(list.get(), sep) < 0) return nullptr;
    // Steps over the separator by its length, which is 2 for "**" and ":=".
    q = p + PyUnicode_GET_LENGTH(sep);
  }
  if (q < self->fItemEnd && !AppendPart(self, list.get(), q, self->fItemEnd, strip != 0)) return nullptr;
  return list.release();
}

// Table calls reach the implementations. The Python methods give a status
// as a number, except _ResetInternalSepAttribs (None), and Next and Done as
// bools.
using VT = CommaSeperatedItemsScannerVTable;
struct InitWithOp : kit::Op<"InitWith", &VT::InitWith, InitWith, "s", "start_i", "end_i">,
                    kit::ArgClasses<TextAt<0>> {};
struct ResetInternalSepAttribsOp
    : kit::Op<"_ResetInternalSepAttribs", &VT::ResetInternalSepAttribs, ResetInternalSepAttribs> {
  using conversions = kit::StatusConversions;
};
using ScannerOps =
    kit::Operations<kit::NoLookup<>, kit::Op<"Clear", &VT::Clear, Clear>, InitWithOp,
                    kit::Op<"GetInternalSepCount", &VT::GetInternalSepCount, GetInternalSepCount>,
                    ResetInternalSepAttribsOp, TruthOp<kit::Op<"Next", &VT::Next, Next>>,
                    kit::Op<"Release", &VT::Release, Release>, TruthOp<kit::Op<"Done", &VT::Done, Done>>,
                    kit::Flags<kit::Op<"GetSlice", &VT::GetSlice, GetSlice, "start_i", "end_i", "strip">, 2>,
                    kit::Flags<kit::Op<"GetItemAsStrOrList", &VT::GetItemAsStrOrList, GetItemAsStrOrList, "strip">, 0>>;

// Filled by MakeCommaSepScannerClass before the type is made.
CommaSeperatedItemsScannerVTable gVTable{};

using BaseFields =
    kit::Fields<Self,  //
                kit::Field<"fToScan", &Self::fToScan, kit::kReadOnly>,
                kit::Field<"fItemStart", &Self::fItemStart, kit::kReadOnly>,
                kit::Field<"fItemEnd", &Self::fItemEnd, kit::kReadOnly>,
                kit::Field<"_fInternalSepInfoList", &Self::_fInternalSepInfoList, kit::kReadOnly | kit::kVisited>>;
struct Fields : BaseFields {
  static void Init(Self* self) {
    BaseFields::Init(self);
    // The same starting state that Clear sets.
    self->fItemStart = -1;
    self->fItemEnd = -1;
  }
};
using Scanner = kit::Class<Self, Fields>;

// The new scanner has no string yet; InitWith has to follow before it can be scanned.
PyObject* NewScanner() { return Scanner::New(Scanner::type, nullptr, nullptr); }

// --- Module functions -------------------------------------------------------------------

PyObject* AcquireFunction(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i) {
  return AcquireCommaSeperatedItemsScanner(s, start_i, end_i);
}

PyObject* GetItemListFunction(kit::Typed<&PyUnicode_Type> s, kit::Opt<Py_ssize_t> start_i, kit::Opt<Py_ssize_t> end_i,
                              kit::Opt<bool> strip) {
  // An omitted end becomes the largest index, which InitWith then adjusts to the length of the
  // string.
  return GetItemListFromCommaSep(s, start_i.or_(0), end_i.or_(kLargestIndex), strip.or_(true));
}

// One body for both bracket kinds: the template arguments make it SplitSubscripts2 for square
// brackets and SplitArguments2 for round ones.
template <Py_UCS4 Open, Py_UCS4 Close>
PyObject* SplitFunction(PyObject* s, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end, kit::Opt<bool> strip,
                        kit::Opt<bool> single_str_only) {
  return SplitBracketed(s, Open, Close, start.or_(0), end.or_(kLargestIndex), strip.or_(true),
                        single_str_only.or_(false));
}

PyObject* GetStrippedSliceFunction(Text<"orig"> orig, Py_ssize_t start_i, Py_ssize_t end_i) {
  return GetStrippedSlice(orig, start_i, end_i);
}

// Splits the same string n times and throws each list away. It stops at the first failure with the
// exception still set.
void TestCommaSepPerformance(PyObject* to_split, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    kit::Ref items = kit::Ref::steal(GetItemListFromCommaSep(to_split, 0, kLargestIndex, true));
    if (!items) return;
  }
}

}  // namespace

bool MakeCommaSepConstants() {
  // gItemStopChars is set last, so finding it means that all the constants exist. After a failed
  // attempt the function runs through again.
  if (gItemStopChars) return true;
  gColon = PyUnicode_InternFromString(":");
  gEqual = PyUnicode_InternFromString("=");
  gStar = PyUnicode_InternFromString("*");
  gDoubleStar = PyUnicode_InternFromString("**");
  gWalrus = PyUnicode_InternFromString(":=");
  if (!gColon || !gEqual || !gStar || !gDoubleStar || !gWalrus) return false;
  gItemStopChars = Py_BuildValue("(sOOO)", ",", gColon, gEqual, gStar);
  return gItemStopChars != nullptr;
}

PyMethodDef kCommaSepFunctions[] = {
    kit::Def<"AcquireCommaSeperatedItemsScanner", AcquireFunction, "s", "start_i", "end_i">::Function(),
    kit::Def<"GetItemListFromCommaSep", GetItemListFunction, "s", "start_i", "end_i", "strip">::Function(),
    kit::Def<"SplitSubscripts2", SplitFunction<'[', ']'>, "s", "start", "end", "strip", "single_str_only">::Function(),
    kit::Def<"SplitArguments2", SplitFunction<'(', ')'>, "s", "start", "end", "strip", "single_str_only">::Function(),
    kit::Def<"GetStrippedSlice", GetStrippedSliceFunction, "orig", "start_i", "end_i">::Function(),
    kit::Def<"_TestCommaSepPerformance", TestCommaSepPerformance, "to_split", "n">::Function(),
    kit::kEnd,
};

// Slices s and, with strip, first narrows the range past white space at both ends, so only the
// final string is created. " ab " from 0 to 4 narrows to 1 and 3 and gives "ab". Text that is all
// white space shrinks to an empty range.
PyObject* StrSlice(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i, bool strip) {
  if (!PyUnicode_Check(s)) {
    // An empty range gives an empty str even when s is not a str; any other range raises the error
    // Python gives for subscripting such an object.
    if (start_i == end_i) return PyUnicode_New(0, 0);
    return PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(s)->tp_name);
  }
  if (strip) {
    while (start_i < end_i) {
      const long c = CharAtIndex(s, start_i);
      // With strip, a position outside the string raises IndexError here: "abc" from 0 to 10 fails
      // on reading index 9. Without strip the positions go straight to the adjustment below.
      if (c < 0) return nullptr;
      if (!Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c))) break;
      ++start_i;
    }
    while (end_i > start_i) {
      const long c = CharAtIndex(s, end_i - 1);
      if (c < 0) return nullptr;
      if (!Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c))) break;
      --end_i;
    }
  }
  if (start_i == end_i) return PyUnicode_New(0, 0);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const Py_ssize_t a = textkit::AdjustPosArg(start_i, n);
  const Py_ssize_t b = textkit::AdjustPosArg(end_i, n);
  if (a >= b) return PyUnicode_New(0, 0);
  return PyUnicode_Substring(s, a, b);
}

PyObject* GetStrippedSlice(PyObject* orig, Py_ssize_t start_i, Py_ssize_t end_i) {
  // None is refused even for an empty range, where StrSlice alone would return an empty str.
  if (orig == Py_None) return RaiseNoneHasNoLen();
  if (start_i >= end_i) return PyUnicode_New(0, 0);
  return StrSlice(orig, start_i, end_i, true);
}

// Returns a scanner set up on s, taken from the park if one is there and newly made if not. The
// caller owns the reference and calls Release to make the scanner available again.
PyObject* AcquireCommaSeperatedItemsScanner(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i) {
  // None is let through so that InitWith raises its own error for it.
  if (s != Py_None && !kit::ExpectType(s, &PyUnicode_Type, false)) return nullptr;
  kit::Ref scanner;
  if (gUnusedCommaSepItemsScanner) {
    scanner = kit::Ref::steal(gUnusedCommaSepItemsScanner);
    // The slot's reference has moved to the local one, so the slot must be emptied; otherwise two
    // users could share a scanner and one reference would be dropped twice.
    gUnusedCommaSepItemsScanner = nullptr;
  } else {
    scanner = kit::Ref::steal(NewScanner());
    if (!scanner) return nullptr;
  }
  // When this fails the scanner is freed and not parked again, and the next call makes a new one.
  if (InitWith(Scanner::Of(scanner.get()), s, start_i, end_i) < 0) return nullptr;
  return scanner.release();
}

// Runs one scan from start to end and collects a str or a list for each item. It returns a new
// list, or null with the exception set.
PyObject* GetItemListFromCommaSep(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i, bool strip) {
  // Returns before s is looked at, so with equal positions even None gives an empty list.
  if (start_i == end_i) return PyList_New(0);
  kit::Ref scanner = kit::Ref::steal(AcquireCommaSeperatedItemsScanner(s, start_i, end_i));
  if (!scanner) return nullptr;
  Self* sc = Scanner::Of(scanner.get());
  kit::Ref list = kit::Ref::steal(PyList_New(0));
  bool ok = static_cast<bool>(list);
  while (ok) {
    const int r = Next(sc);
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    kit::Ref item = kit::Ref::steal(GetItemAsStrOrList(sc, strip));
    if (!item) {
      ok = false;
      break;
    }
    // With strip, an empty last item is left out: "a," gives just "a". Empty items further in are
    // kept, so "a,,b" gives "a", "" and "b".
    if (strip && Done(sc) && PyUnicode_Check(item.get()) && PyUnicode_GET_LENGTH(item.get()) == 0) continue;
    ok = PyList_Append(list.get(), item.get()) == 0;
  }
  // Reached on success and on failure alike, so an error in the middle of a scan does not cost the
  // parked scanner.
  Release(sc);
  return ok ? list.release() : nullptr;
}

PyObject* SplitBracketed(PyObject* s, Py_UCS4 open, Py_UCS4 close, Py_ssize_t start, Py_ssize_t end, bool strip,
                         bool single_str_only) {
  if (s == Py_None) return RaiseNoneHasNoLen();
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  // The bracket test below reads characters without a bounds check, so the positions have to be
  // adjusted to the length first.
  start = textkit::AdjustPosArg(start, n);
  end = textkit::AdjustPosArg(end, n);
  // Text not enclosed in the given brackets gives an empty list, not an error. When open and close
  // differ, passing both tests means at least two characters, so start + 1 cannot exceed end - 1;
  // "()" yields 1 and 1, an empty range.
  if (start >= end || PyUnicode_READ_CHAR(s, start) != open || PyUnicode_READ_CHAR(s, end - 1) != close)
    return PyList_New(0);
  kit::Ref items = kit::Ref::steal(GetItemListFromCommaSep(s, start + 1, end - 1, strip));
  if (!items || !single_str_only) return items.release();
  kit::Ref only = kit::Ref::steal(PyList_New(0));
  if (!only) return nullptr;
  // Items holding separators are lists and are dropped here. "(a, b=1)" splits into "a" and the
  // list "b", "=", "1", and only "a" remains.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (PyUnicode_Check(item) && PyList_Append(only.get(), item) < 0) return nullptr;
  }
  return only.release();
}

bool MakeCommaSepScannerClass(PyObject* m) {
  // Fill comes first because Make is given the table's address.
  ScannerOps::Fill(gVTable);
  if (!Scanner::Make(m, {.name = "duderuro.srctools.CCommaSeperatedItemsScanner",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = ScannerOps::Methods(),
                         .vtable = &gVTable}))
    return false;
  // If the class is made again, a scanner of the earlier type must not stay parked. A fresh one
  // takes its place, so the first acquire finds a scanner waiting.
  Py_CLEAR(gUnusedCommaSepItemsScanner);
  gUnusedCommaSepItemsScanner = NewScanner();
  return gUnusedCommaSepItemsScanner != nullptr;
}

}  // namespace srctools
