// Comma-separated items at bracket level 0, each a str or, when it holds the
// part separators ":", "=", "*", "**" or ":=", the list of its parts.
#include <array>

#include "duderuro/srctools/core.h"

namespace srctools {

PyTypeObject* gCommaSepScannerType = nullptr;

namespace {

using Scanner = CCommaSeperatedItemsScanner;

PyObject* gUnusedCommaSepItemsScanner = nullptr;  // the park
PyObject* gItemStopChars = nullptr;               // (",", ":", "=", "*")
PyObject* gColon = nullptr;
PyObject* gEqual = nullptr;
PyObject* gStar = nullptr;
PyObject* gDoubleStar = nullptr;
PyObject* gWalrus = nullptr;

Scanner* AsScanner(PyObject* o) { return reinterpret_cast<Scanner*>(o); }

// The character of `s` at `i` by Python's index rules; -1 with IndexError.
long CharAtIndex(PyObject* s, Py_ssize_t i) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return -1;
  }
  return static_cast<long>(PyUnicode_READ_CHAR(s, i));
}

int Clear(Scanner* self) {
  _ClearNonNestedScan(&self->_fNonNestedScanStruct);
  kit::Assign(self->fToScan, Py_NewRef(Py_None));
  self->fItemStart = -1;
  self->fItemEnd = -1;
  kit::Assign(self->_fInternalSepInfoList, Py_NewRef(Py_None));
  return 0;
}

int InitWith(Scanner* self, PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (s == Py_None) {
    RaiseNoneHasNoLen();
    return -2;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -2;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(s);
  start_i = textkit::AdjustPosArg(start_i, length);
  end_i = textkit::AdjustPosArg(end_i, length);
  Clear(self);
  kit::Assign(self->fToScan, Py_NewRef(s));
  return InitNonNestedScan(&self->_fNonNestedScanStruct, s, start_i, end_i, gItemStopChars) < 0 ? -2 : 0;
}

Py_ssize_t GetInternalSepCount(Scanner* self) {
  return self->_fInternalSepInfoList == Py_None ? 0 : PyList_GET_SIZE(self->_fInternalSepInfoList);
}

int ResetInternalSepAttribs(Scanner* self) {
  kit::Assign(self->_fInternalSepInfoList, Py_NewRef(Py_None));
  return 0;
}

int Done(Scanner* self) { return self->_fNonNestedScanStruct.index >= self->_fNonNestedScanStruct.end; }

bool AppendSep(Scanner* self, PyObject* sep, Py_ssize_t p) {
  kit::Ref record = kit::Ref::steal(Py_BuildValue("(On)", sep, p));
  if (!record) return false;
  if (self->_fInternalSepInfoList == Py_None) {
    PyObject* list = PyList_New(1);
    if (!list) return false;
    PyList_SET_ITEM(list, 0, record.release());
    kit::Assign(self->_fInternalSepInfoList, list);
    return true;
  }
  return PyList_Append(self->_fInternalSepInfoList, record.get()) == 0;
}

int Next(Scanner* self) {
  tNonNestedScanStruct* scan = &self->_fNonNestedScanStruct;
  ResetInternalSepAttribs(self);
  if (scan->index >= scan->end) {
    self->fItemStart = -1;
    self->fItemEnd = -1;
    return 0;
  }
  self->fItemStart = self->fItemStart == -1 ? scan->start : self->fItemEnd + 1;
  Py_ssize_t last_sep_pos = -2;
  for (;;) {
    const int r = NonNestedScanNext(self->fToScan, scan);
    if (r < 0) return -1;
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
    PyObject* sep = c == ':' ? gColon : c == '=' ? gEqual : gStar;
    PyObject* list = self->_fInternalSepInfoList;
    if (p == last_sep_pos + 1 && list != Py_None && PyList_GET_SIZE(list) > 0) {
      const Py_ssize_t last = PyList_GET_SIZE(list) - 1;
      PyObject* last_sep = PyTuple_GET_ITEM(PyList_GET_ITEM(list, last), 0);
      PyObject* merged = nullptr;
      if (c == '*' && last_sep == gStar) merged = gDoubleStar;
      if (c == '=' && last_sep == gColon) merged = gWalrus;
      if (merged) {
        if (PyList_SetSlice(list, last, last + 1, nullptr) < 0) return -1;
        sep = merged;
        p = last_sep_pos;
      }
    }
    if (!AppendSep(self, sep, p)) return -1;
    last_sep_pos = p;
  }
}

int Release(Scanner* self) {
  if (!gUnusedCommaSepItemsScanner) gUnusedCommaSepItemsScanner = Py_NewRef(reinterpret_cast<PyObject*>(self));
  return 0;
}

PyObject* GetSlice(Scanner* self, Py_ssize_t start_i, Py_ssize_t end_i, int strip) {
  return StrSlice(self->fToScan, start_i, end_i, strip != 0);
}

// Appends the part from q to p unless it is empty and stripped.
bool AppendPart(Scanner* self, PyObject* list, Py_ssize_t q, Py_ssize_t p, bool strip) {
  kit::Ref part = kit::Ref::steal(GetSlice(self, q, p, strip));
  if (!part) return false;
  if (strip && PyUnicode_GET_LENGTH(part.get()) == 0) return true;
  return PyList_Append(list, part.get()) == 0;
}

PyObject* GetItemAsStrOrList(Scanner* self, int strip) {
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
    if (q < p && !AppendPart(self, list.get(), q, p, strip != 0)) return nullptr;
    if (PyList_Append(list.get(), sep) < 0) return nullptr;
    q = p + PyUnicode_GET_LENGTH(sep);
  }
  if (q < self->fItemEnd && !AppendPart(self, list.get(), q, self->fItemEnd, strip != 0)) return nullptr;
  return list.release();
}

const CCommaSeperatedItemsScannerVTable kVTable = {
    .Clear = Clear,
    .InitWith = InitWith,
    .GetInternalSepCount = GetInternalSepCount,
    ._ResetInternalSepAttribs = ResetInternalSepAttribs,
    .Next = Next,
    .Release = Release,
    .Done = Done,
    .GetSlice = GetSlice,
    .GetItemAsStrOrList = GetItemAsStrOrList,
};

// --- The class ----------------------------------------------------------------------

PyObject* Scanner_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  Scanner* s = AsScanner(self);
  s->vtab = &kVTable;
  s->fToScan = Py_NewRef(Py_None);
  s->fItemStart = -1;
  s->fItemEnd = -1;
  s->_fInternalSepInfoList = Py_NewRef(Py_None);
  return self;
}

int Scanner_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(AsScanner(self)->_fInternalSepInfoList);
  return 0;
}

int Scanner_clear(PyObject* self) {
  Py_CLEAR(AsScanner(self)->_fInternalSepInfoList);
  return 0;
}

void Scanner_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Scanner_clear(self);
  Py_CLEAR(AsScanner(self)->fToScan);
  type->tp_free(self);
  Py_DECREF(type);
}

bool IndexArg(PyObject* obj, Py_ssize_t& out) { return kit::ToSsize(obj, out); }

bool StrArg(PyObject* obj, const char* name) {
  if (obj == Py_None) {
    RaiseNoneHasNoLen();
    return false;
  }
  return kit::ArgType(obj, &PyUnicode_Type, name, false);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyObject* M_Clear(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Clear", nargs, kwnames)) return nullptr;
  return PyLong_FromLong(Clear(AsScanner(self)));
}

PyObject* M_InitWith(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"InitWith", {"s", "start_i", "end_i"}, 3};
  std::array<PyObject*, 3> a;
  Py_ssize_t start, end;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !StrArg(a[0], "s") || !IndexArg(a[1], start) ||
      !IndexArg(a[2], end) || InitWith(AsScanner(self), a[0], start, end) < 0)
    return nullptr;
  return PyLong_FromLong(0);
}

PyObject* M_GetInternalSepCount(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("GetInternalSepCount", nargs, kwnames)) return nullptr;
  return PyLong_FromSsize_t(GetInternalSepCount(AsScanner(self)));
}

PyObject* M_ResetInternalSepAttribs(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("_ResetInternalSepAttribs", nargs, kwnames)) return nullptr;
  ResetInternalSepAttribs(AsScanner(self));
  Py_RETURN_NONE;
}

PyObject* M_Next(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Next", nargs, kwnames)) return nullptr;
  const int r = Next(AsScanner(self));
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* M_Release(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Release", nargs, kwnames)) return nullptr;
  return PyLong_FromLong(Release(AsScanner(self)));
}

PyObject* M_Done(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Done", nargs, kwnames)) return nullptr;
  return PyBool_FromLong(Done(AsScanner(self)));
}

PyObject* M_GetSlice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"GetSlice", {"start_i", "end_i", "strip"}, 3};
  std::array<PyObject*, 3> a;
  Py_ssize_t start, end;
  bool strip;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !IndexArg(a[0], start) || !IndexArg(a[1], end) ||
      !kit::ToBool(a[2], strip))
    return nullptr;
  return GetSlice(AsScanner(self), start, end, strip);
}

PyObject* M_GetItemAsStrOrList(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"GetItemAsStrOrList", {"strip"}, 1};
  std::array<PyObject*, 1> a;
  bool strip;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToBool(a[0], strip)) return nullptr;
  return GetItemAsStrOrList(AsScanner(self), strip);
}

PyMethodDef kMethods[] = {
    {"Clear", kit::CFunc(M_Clear), kFast, nullptr},
    {"InitWith", kit::CFunc(M_InitWith), kFast, nullptr},
    {"GetInternalSepCount", kit::CFunc(M_GetInternalSepCount), kFast, nullptr},
    {"_ResetInternalSepAttribs", kit::CFunc(M_ResetInternalSepAttribs), kFast, nullptr},
    {"Next", kit::CFunc(M_Next), kFast, nullptr},
    {"Release", kit::CFunc(M_Release), kFast, nullptr},
    {"Done", kit::CFunc(M_Done), kFast, nullptr},
    {"GetSlice", kit::CFunc(M_GetSlice), kFast, nullptr},
    {"GetItemAsStrOrList", kit::CFunc(M_GetItemAsStrOrList), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kMembers[] = {
    {"fToScan", Py_T_OBJECT_EX, offsetof(Scanner, fToScan), Py_READONLY, nullptr},
    {"fItemStart", Py_T_PYSSIZET, offsetof(Scanner, fItemStart), Py_READONLY, nullptr},
    {"fItemEnd", Py_T_PYSSIZET, offsetof(Scanner, fItemEnd), Py_READONLY, nullptr},
    {"_fInternalSepInfoList", Py_T_OBJECT_EX, offsetof(Scanner, _fInternalSepInfoList), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Scanner_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Scanner_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Scanner_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Scanner_clear)},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {0, nullptr},
};

PyType_Spec kSpec = {"duderuro.srctools.CCommaSeperatedItemsScanner", sizeof(Scanner), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, kSlots};

// --- Module functions -------------------------------------------------------------------

PyObject* Py_AcquireCommaSeperatedItemsScanner(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames) {
  static const kit::Params<3> p{"AcquireCommaSeperatedItemsScanner", {"s", "start_i", "end_i"}, 3};
  std::array<PyObject*, 3> a;
  Py_ssize_t start, end;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !IndexArg(a[1], start) || !IndexArg(a[2], end)) return nullptr;
  return AcquireCommaSeperatedItemsScanner(a[0], start, end);
}

// Optional start, end and strip with their defaults.
bool RangeArgs(PyObject* start_obj, PyObject* end_obj, PyObject* strip_obj, Py_ssize_t& start, Py_ssize_t& end,
               bool& strip) {
  start = 0;
  end = kLargestIndex;
  strip = true;
  return (!start_obj || IndexArg(start_obj, start)) && (!end_obj || IndexArg(end_obj, end)) &&
         (!strip_obj || kit::ToBool(strip_obj, strip));
}

PyObject* Py_GetItemListFromCommaSep(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"GetItemListFromCommaSep", {"s", "start_i", "end_i", "strip"}, 1};
  std::array<PyObject*, 4> a;
  Py_ssize_t start, end;
  bool strip;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "s") ||
      !RangeArgs(a[1], a[2], a[3], start, end, strip))
    return nullptr;
  return GetItemListFromCommaSep(a[0], start, end, strip);
}

template <Py_UCS4 Open, Py_UCS4 Close>
PyObject* SplitFace(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const kit::Params<5> p{name, {"s", "start", "end", "strip", "single_str_only"}, 1};
  std::array<PyObject*, 5> a;
  Py_ssize_t start, end;
  bool strip, single = false;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !RangeArgs(a[1], a[2], a[3], start, end, strip) ||
      (a[4] && !kit::ToBool(a[4], single)))
    return nullptr;
  return SplitBracketed(a[0], Open, Close, start, end, strip, single);
}

PyObject* Py_SplitSubscripts2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return SplitFace<'[', ']'>("SplitSubscripts2", args, nargs, kwnames);
}

PyObject* Py_SplitArguments2(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return SplitFace<'(', ')'>("SplitArguments2", args, nargs, kwnames);
}

PyObject* Py_GetStrippedSlice(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"GetStrippedSlice", {"orig", "start_i", "end_i"}, 3};
  std::array<PyObject*, 3> a;
  Py_ssize_t start, end;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !StrArg(a[0], "orig") || !IndexArg(a[1], start) ||
      !IndexArg(a[2], end))
    return nullptr;
  return GetStrippedSlice(a[0], start, end);
}

PyObject* Py_TestCommaSepPerformance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"_TestCommaSepPerformance", {"to_split", "n"}, 2};
  std::array<PyObject*, 2> a;
  Py_ssize_t n;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !IndexArg(a[1], n)) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    kit::Ref items = kit::Ref::steal(GetItemListFromCommaSep(a[0], 0, kLargestIndex, true));
    if (!items) return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef kFunctions[] = {
    {"AcquireCommaSeperatedItemsScanner", kit::CFunc(Py_AcquireCommaSeperatedItemsScanner), kFast, nullptr},
    {"GetItemListFromCommaSep", kit::CFunc(Py_GetItemListFromCommaSep), kFast, nullptr},
    {"SplitSubscripts2", kit::CFunc(Py_SplitSubscripts2), kFast, nullptr},
    {"SplitArguments2", kit::CFunc(Py_SplitArguments2), kFast, nullptr},
    {"GetStrippedSlice", kit::CFunc(Py_GetStrippedSlice), kFast, nullptr},
    {"_TestCommaSepPerformance", kit::CFunc(Py_TestCommaSepPerformance), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

bool MakeConstants() {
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

}  // namespace

PyObject* StrSlice(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i, bool strip) {
  if (!PyUnicode_Check(s)) {
    if (start_i == end_i) return PyUnicode_New(0, 0);
    return PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(s)->tp_name);
  }
  if (strip) {
    while (start_i < end_i) {
      const long c = CharAtIndex(s, start_i);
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
  if (orig == Py_None) return RaiseNoneHasNoLen();
  if (start_i >= end_i) return PyUnicode_New(0, 0);
  return StrSlice(orig, start_i, end_i, true);
}

PyObject* AcquireCommaSeperatedItemsScanner(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (s != Py_None && !kit::ExpectType(s, &PyUnicode_Type, false)) return nullptr;
  kit::Ref scanner;
  if (gUnusedCommaSepItemsScanner) {
    scanner = kit::Ref::steal(gUnusedCommaSepItemsScanner);
    gUnusedCommaSepItemsScanner = nullptr;
  } else {
    scanner = kit::Ref::steal(Scanner_new(gCommaSepScannerType, nullptr, nullptr));
    if (!scanner) return nullptr;
  }
  if (InitWith(AsScanner(scanner.get()), s, start_i, end_i) < 0) return nullptr;
  return scanner.release();
}

PyObject* GetItemListFromCommaSep(PyObject* s, Py_ssize_t start_i, Py_ssize_t end_i, bool strip) {
  if (start_i == end_i) return PyList_New(0);
  kit::Ref scanner = kit::Ref::steal(AcquireCommaSeperatedItemsScanner(s, start_i, end_i));
  if (!scanner) return nullptr;
  Scanner* sc = AsScanner(scanner.get());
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
    if (strip && Done(sc) && PyUnicode_Check(item.get()) && PyUnicode_GET_LENGTH(item.get()) == 0) continue;
    ok = PyList_Append(list.get(), item.get()) == 0;
  }
  Release(sc);
  return ok ? list.release() : nullptr;
}

PyObject* SplitBracketed(PyObject* s, Py_UCS4 open, Py_UCS4 close, Py_ssize_t start, Py_ssize_t end, bool strip,
                         bool single_str_only) {
  if (s == Py_None) return RaiseNoneHasNoLen();
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  start = textkit::AdjustPosArg(start, n);
  end = textkit::AdjustPosArg(end, n);
  if (start >= end || PyUnicode_READ_CHAR(s, start) != open || PyUnicode_READ_CHAR(s, end - 1) != close)
    return PyList_New(0);
  kit::Ref items = kit::Ref::steal(GetItemListFromCommaSep(s, start + 1, end - 1, strip));
  if (!items || !single_str_only) return items.release();
  kit::Ref only = kit::Ref::steal(PyList_New(0));
  if (!only) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    if (PyUnicode_Check(item) && PyList_Append(only.get(), item) < 0) return nullptr;
  }
  return only.release();
}

bool MakeCommaSepScannerClass(PyObject* m) {
  if (!MakeConstants()) return false;
  gCommaSepScannerType = kit::MakeClass(m, kSpec, nullptr, &kVTable);
  if (!gCommaSepScannerType) return false;
  Py_CLEAR(gUnusedCommaSepItemsScanner);
  gUnusedCommaSepItemsScanner = Scanner_new(gCommaSepScannerType, nullptr, nullptr);
  return gUnusedCommaSepItemsScanner && PyModule_AddFunctions(m, kFunctions) == 0;
}

}  // namespace srctools
