// The non-nested scan: from one stop char at bracket level 0 to the next over
// a str, skipping string literals whole, and CNonNestedScanner around it.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "duderuro/srctools/core.h"

namespace srctools {

PyObject* RaiseNoneHasNoLen() {
  PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
  return nullptr;
}

namespace {

constexpr bool IsQuote(std::uint32_t c) { return c == '"' || c == '\''; }
constexpr bool IsOpenBracket(std::uint32_t c) { return c == '(' || c == '[' || c == '{'; }
constexpr bool IsCloseBracket(std::uint32_t c) { return c == ')' || c == ']' || c == '}'; }
constexpr bool IsBracket(std::uint32_t c) { return IsOpenBracket(c) || IsCloseBracket(c); }

std::uint32_t CharAt(const tNonNestedScanStruct* scan, Py_ssize_t i) {
  if (scan->data1) return scan->data1[i];
  if (scan->data2) return scan->data2[i];
  return scan->data4[i];
}

// Moves to the first character after `index` that is a stop char, a quote or
// a bracket, in the storage width of the text.
template <class Char>
Py_ssize_t FindInteresting(const Char* data, const Char (&stops)[8], Py_ssize_t from, Py_ssize_t end) {
  for (Py_ssize_t i = from; i < end; ++i) {
    const Char c = data[i];
    if (c == '"' || c == '\'' || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') return i;
    for (const Char s : stops) {
      if (c == s) return i;
    }
  }
  return end;
}

}  // namespace

void _ClearNonNestedScan(tNonNestedScanStruct* scan) { std::memset(scan, 0, sizeof(*scan)); }

int _SetNonNestedStopChar(tNonNestedScanStruct* scan, Py_ssize_t i, PyObject* s) {
  if (i < 0 || i > 7) {
    PyErr_Format(PyExc_ValueError, "There can only be 8 stop chars: i=%zd", i);
    return -1;
  }
  if (s == Py_None) {
    RaiseNoneHasNoLen();
    return -1;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -1;
  if (PyUnicode_GET_LENGTH(s) != 1) {
    PyErr_Format(PyExc_ValueError, "Length of stop char str instance is not 1: s=%R", s);
    return -1;
  }
  const Py_UCS4 c = PyUnicode_READ_CHAR(s, 0);
  scan->stop_chars4[i] = c;
  if (c <= 0xFFFF) scan->stop_chars2[i] = static_cast<std::uint16_t>(c);
  if (c <= 0xFF) scan->stop_chars1[i] = static_cast<std::uint8_t>(c);
  return 0;
}

int InitNonNestedScan(tNonNestedScanStruct* scan, PyObject* s, Py_ssize_t start, Py_ssize_t end, PyObject* to_find) {
  _ClearNonNestedScan(scan);
  if (s == Py_None) {
    RaiseNoneHasNoLen();
    return -1;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false, kit::Match::Subclass)) return -1;
  scan->length = PyUnicode_GET_LENGTH(s);
  scan->kind = PyUnicode_KIND(s);
  void* data = PyUnicode_DATA(s);
  switch (scan->kind) {
    case PyUnicode_1BYTE_KIND:
      scan->data1 = static_cast<const std::uint8_t*>(data);
      break;
    case PyUnicode_2BYTE_KIND:
      scan->data2 = static_cast<const std::uint16_t*>(data);
      break;
    default:
      scan->data4 = static_cast<const std::uint32_t*>(data);
      break;
  }
  scan->start = start;
  scan->end = end;
  scan->index = start - 1;
  if (PyUnicode_Check(to_find)) {
    if (!kit::ExpectType(to_find, &PyUnicode_Type, false)) return -1;
    return _SetNonNestedStopChar(scan, 0, to_find);
  }
  if (PyTuple_Check(to_find)) {
    const Py_ssize_t n = PyTuple_GET_SIZE(to_find);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(to_find, i);
      if (item != Py_None && !kit::ExpectType(item, &PyUnicode_Type, false)) return -1;
      if (_SetNonNestedStopChar(scan, i, item) < 0) return -1;
    }
  }
  return 0;
}

int _NonNestedScanCharKind(const tNonNestedScanStruct* scan, std::uint32_t c) {
  for (const std::uint32_t s : scan->stop_chars4) {
    if (c == s) return 1;
  }
  if (IsQuote(c)) return 2;
  if (IsBracket(c)) return 3;
  return 0;
}

int _NonNestedScanAdvanceToNextNestingOrStopChar(tNonNestedScanStruct* scan) {
  const Py_ssize_t from = scan->index + 1;
  Py_ssize_t i;
  if (scan->data1) {
    i = FindInteresting(scan->data1, scan->stop_chars1, from, scan->end);
  } else if (scan->data2) {
    i = FindInteresting(scan->data2, scan->stop_chars2, from, scan->end);
  } else if (scan->data4) {
    i = FindInteresting(scan->data4, scan->stop_chars4, from, scan->end);
  } else {
    PyErr_SetNone(PyExc_ValueError);
    return -2;
  }
  scan->index = i;
  if (i >= scan->end) {
    scan->curr_char = 0;
    return 0;
  }
  scan->curr_char = CharAt(scan, i);
  return _NonNestedScanCharKind(scan, scan->curr_char);
}

int _NonNestedScanAdvance(PyObject* to_scan, tNonNestedScanStruct* scan) {
  if (scan->index >= scan->end) return 0;
  const std::uint32_t c = scan->curr_char;
  if (IsQuote(c)) {
    const Py_ssize_t literal_end = gQuickpath.GetTokenEnd(to_scan, scan->index, 0);
    if (PyErr_Occurred()) return -1;
    scan->index = std::max(literal_end, scan->index + 1);
    if (scan->index >= scan->end) {
      scan->curr_char = 0;
      return 0;
    }
    scan->curr_char = CharAt(scan, scan->index);
    const int kind = _NonNestedScanCharKind(scan, scan->curr_char);
    return kind == 0 ? 3 : kind;
  }
  if (IsOpenBracket(c)) {
    ++scan->nesting;
  } else if (IsCloseBracket(c)) {
    --scan->nesting;
  }
  const int kind = _NonNestedScanAdvanceToNextNestingOrStopChar(scan);
  if (kind == -2) return -1;
  return kind;
}

int NonNestedScanNext(PyObject* to_scan, tNonNestedScanStruct* scan) {
  if (scan->index >= scan->end) return 0;
  for (;;) {
    const int r = _NonNestedScanAdvance(to_scan, scan);
    if (r < 0) return -1;
    if (r == 0 || (r == 1 && scan->nesting == 0)) return 1;
  }
}

// --- CNonNestedScanner -------------------------------------------------------------

PyTypeObject* gNonNestedScannerType = nullptr;

namespace {

PyObject* gUnusedNonNestedScanner = nullptr;  // the park: one scanner or null

// Storage of freed scanners, reused before allocating.
constexpr std::size_t kPoolSize = 10;
std::vector<void*> gScannerPool;

CNonNestedScanner* AsScanner(PyObject* o) { return reinterpret_cast<CNonNestedScanner*>(o); }

int ScannerClear(CNonNestedScanner* self) {
  _ClearNonNestedScan(&self->_fNonNestedScanStruct);
  kit::Assign(self->fToScan, Py_NewRef(Py_None));
  self->fCurrChar = 0;
  self->fCurrIndex = -1;
  return 0;
}

int ScannerInitWithOpt(CNonNestedScanner* self, PyObject* to_scan, PyObject* to_find, const ScanRange* opt) {
  return NonNestedScannerInitWith(self, to_scan, to_find, kit::OptionalOr<0>(opt, Py_ssize_t{0}),
                                  kit::OptionalOr<1>(opt, kLargestIndex));
}

int ScannerDone(CNonNestedScanner* self) {
  return self->_fNonNestedScanStruct.index >= self->_fNonNestedScanStruct.end;
}

int ScannerNext(CNonNestedScanner* self) {
  tNonNestedScanStruct* scan = &self->_fNonNestedScanStruct;
  if (scan->index >= scan->end) return 0;
  if (NonNestedScanNext(self->fToScan, scan) < 0) return -2;
  self->fCurrIndex = scan->index;
  self->fCurrChar = scan->curr_char;
  return 1;
}

int ScannerRelease(CNonNestedScanner* self) {
  ScannerClear(self);
  if (!gUnusedNonNestedScanner) gUnusedNonNestedScanner = Py_NewRef(reinterpret_cast<PyObject*>(self));
  return 0;
}

PyObject* Scanner_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self;
  if (type == gNonNestedScannerType && !gScannerPool.empty()) {
    void* mem = gScannerPool.back();
    gScannerPool.pop_back();
    std::memset(mem, 0, static_cast<std::size_t>(type->tp_basicsize));
    self = PyObject_Init(static_cast<PyObject*>(mem), type);
  } else {
    self = type->tp_alloc(type, 0);
  }
  if (!self) return nullptr;
  CNonNestedScanner* s = AsScanner(self);
  s->vtab = &kNonNestedScannerVTable;
  s->fToScan = Py_NewRef(Py_None);
  s->fCurrIndex = -1;
  return self;
}

void Scanner_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_CLEAR(AsScanner(self)->fToScan);
  if (type == gNonNestedScannerType && gScannerPool.size() < kPoolSize) {
    gScannerPool.push_back(self);
  } else {
    type->tp_free(self);
  }
  Py_DECREF(type);
}

bool ToScanArg(PyObject* to_scan) {
  if (to_scan == Py_None) {
    RaiseNoneHasNoLen();
    return false;
  }
  return kit::ArgType(to_scan, &PyUnicode_Type, "to_scan", false);
}

bool PosArgs(PyObject* start_obj, PyObject* end_obj, Py_ssize_t& start, Py_ssize_t& end) {
  start = 0;
  end = kLargestIndex;
  return (!start_obj || kit::ToSsize(start_obj, start)) && (!end_obj || kit::ToSsize(end_obj, end));
}

PyObject* Scanner_InitWith(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"InitWith", {"to_scan", "to_find", "to_scan_start_i", "to_scan_end_i"}, 2};
  std::array<PyObject*, 4> a;
  Py_ssize_t start, end;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToScanArg(a[0]) || !PosArgs(a[2], a[3], start, end))
    return nullptr;
  if (NonNestedScannerInitWith(AsScanner(self), a[0], a[1], start, end) < 0) return nullptr;
  return PyLong_FromLong(0);
}

PyObject* Scanner_Clear(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Clear", nargs, kwnames)) return nullptr;
  return PyLong_FromLong(ScannerClear(AsScanner(self)));
}

PyObject* Scanner_Next(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Next", nargs, kwnames)) return nullptr;
  const int r = ScannerNext(AsScanner(self));
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* Scanner_Done(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Done", nargs, kwnames)) return nullptr;
  return PyBool_FromLong(ScannerDone(AsScanner(self)));
}

PyObject* Scanner_Release(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Release", nargs, kwnames)) return nullptr;
  return PyLong_FromLong(ScannerRelease(AsScanner(self)));
}

PyObject* Scanner_get_fCurrChar(PyObject* self, void*) {
  return PyUnicode_FromOrdinal(static_cast<int>(AsScanner(self)->fCurrChar));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kScannerMethods[] = {
    {"InitWith", kit::CFunc(Scanner_InitWith), kFast, nullptr},
    {"Clear", kit::CFunc(Scanner_Clear), kFast, nullptr},
    {"Next", kit::CFunc(Scanner_Next), kFast, nullptr},
    {"Done", kit::CFunc(Scanner_Done), kFast, nullptr},
    {"Release", kit::CFunc(Scanner_Release), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kScannerMembers[] = {
    {"fToScan", Py_T_OBJECT_EX, offsetof(CNonNestedScanner, fToScan), Py_READONLY, nullptr},
    {"fCurrIndex", Py_T_PYSSIZET, offsetof(CNonNestedScanner, fCurrIndex), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kScannerGetSet[] = {
    {"fCurrChar", Scanner_get_fCurrChar, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kScannerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Scanner_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Scanner_dealloc)},
    {Py_tp_methods, kScannerMethods},
    {Py_tp_members, kScannerMembers},
    {Py_tp_getset, kScannerGetSet},
    {0, nullptr},
};

PyType_Spec kScannerSpec = {"duderuro.srctools.CNonNestedScanner", sizeof(CNonNestedScanner), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kScannerSlots};

// --- Module functions ---------------------------------------------------------------

PyObject* Py_AcquireNonNestedScanner(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"AcquireNonNestedScanner", {"to_scan", "to_find", "to_scan_start_i", "to_scan_end_i"},
                                2};
  std::array<PyObject*, 4> a;
  Py_ssize_t start, end;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "to_scan") ||
      !PosArgs(a[2], a[3], start, end))
    return nullptr;
  return AcquireNonNestedScanner(a[0], a[1], start, end);
}

// One scan to the first stop, through a scanner or a local scan state.
bool InnerTestNonNestedPerformance(PyObject* to_scan, PyObject* to_find, bool use_scanner_class) {
  if (use_scanner_class) {
    kit::Ref scanner = kit::Ref::steal(AcquireNonNestedScanner(to_scan, to_find, 0, kLargestIndex));
    if (!scanner) return false;
    CNonNestedScanner* s = AsScanner(scanner.get());
    if (NonNestedScannerInitWith(s, to_scan, to_find, 0, kLargestIndex) < 0 || ScannerNext(s) < 0) return false;
    ScannerRelease(s);
    return true;
  }
  if (to_scan == Py_None) {
    RaiseNoneHasNoLen();
    return false;
  }
  if (!kit::ExpectType(to_scan, &PyUnicode_Type, false)) return false;
  tNonNestedScanStruct scan;
  if (InitNonNestedScan(&scan, to_scan, 0, PyUnicode_GET_LENGTH(to_scan), to_find) < 0) return false;
  return NonNestedScanNext(to_scan, &scan) >= 0;
}

PyObject* Py_InnerTestNonNestedPerformance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"_InnerTestNonNestedPerformance", {"to_scan", "to_find", "use_scanner_class"}, 3};
  std::array<PyObject*, 3> a;
  bool use_class;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToBool(a[2], use_class) ||
      !InnerTestNonNestedPerformance(a[0], a[1], use_class))
    return nullptr;
  Py_RETURN_NONE;
}

PyObject* Py_TestNonNestedPerformance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"_TestNonNestedPerformance", {"to_scan", "to_find", "n", "use_scanner_class"}, 4};
  std::array<PyObject*, 4> a;
  Py_ssize_t n;
  bool use_class;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToSsize(a[2], n) || !kit::ToBool(a[3], use_class))
    return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!InnerTestNonNestedPerformance(a[0], a[1], use_class)) return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef kScanFunctions[] = {
    {"AcquireNonNestedScanner", kit::CFunc(Py_AcquireNonNestedScanner), kFast, nullptr},
    {"_InnerTestNonNestedPerformance", kit::CFunc(Py_InnerTestNonNestedPerformance), kFast, nullptr},
    {"_TestNonNestedPerformance", kit::CFunc(Py_TestNonNestedPerformance), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const CNonNestedScannerVTable kNonNestedScannerVTable = {
    .InitWith = ScannerInitWithOpt,
    .Clear = ScannerClear,
    .Next = ScannerNext,
    .Done = ScannerDone,
    .Release = ScannerRelease,
};

int NonNestedScannerInitWith(CNonNestedScanner* self, PyObject* to_scan, PyObject* to_find, Py_ssize_t start,
                             Py_ssize_t end) {
  if (to_scan == Py_None) {
    RaiseNoneHasNoLen();
    return -2;
  }
  if (!kit::ExpectType(to_scan, &PyUnicode_Type, false)) return -2;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(to_scan);
  start = textkit::AdjustPosArg(start, length);
  end = textkit::AdjustPosArg(end, length);
  kit::Assign(self->fToScan, Py_NewRef(to_scan));
  self->fCurrChar = 0;
  self->fCurrIndex = -1;
  return InitNonNestedScan(&self->_fNonNestedScanStruct, to_scan, start, end, to_find) < 0 ? -2 : 0;
}

PyObject* AcquireNonNestedScanner(PyObject* to_scan, PyObject* to_find, Py_ssize_t start, Py_ssize_t end) {
  if (to_scan != Py_None && !kit::ExpectType(to_scan, &PyUnicode_Type, false)) return nullptr;
  kit::Ref scanner;
  if (gUnusedNonNestedScanner) {
    scanner = kit::Ref::steal(gUnusedNonNestedScanner);
    gUnusedNonNestedScanner = nullptr;
  } else {
    scanner = kit::Ref::steal(Scanner_new(gNonNestedScannerType, nullptr, nullptr));
    if (!scanner) return nullptr;
  }
  if (NonNestedScannerInitWith(AsScanner(scanner.get()), to_scan, to_find, start, end) < 0) return nullptr;
  return scanner.release();
}

PyObject* ParkedNonNestedScanner() { return gUnusedNonNestedScanner; }

bool MakeNonNestedScannerClass(PyObject* m) {
  gNonNestedScannerType = kit::MakeClass(m, kScannerSpec, nullptr, &kNonNestedScannerVTable);
  if (!gNonNestedScannerType) return false;
  // A fresh scanner waits in the park.
  Py_CLEAR(gUnusedNonNestedScanner);
  gUnusedNonNestedScanner = Scanner_new(gNonNestedScannerType, nullptr, nullptr);
  return gUnusedNonNestedScanner && PyModule_AddFunctions(m, kScanFunctions) == 0;
}

}  // namespace srctools
