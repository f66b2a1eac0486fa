// CNonNestedScanner: one non-nested scan (scan.cpp) as a reusable object,
// driven by explicit calls, with a park of one released scanner and a pool
// of freed objects' storage.
#include <cstring>
#include <vector>

#include "internal.h"

namespace srctools {
namespace {

using Self = NonNestedScannerObject;

// Owns its reference. Release fills it only when it is null, and AcquireNonNestedScanner moves the
// reference out and sets the pointer back to null.
PyObject* gUnusedNonNestedScanner = nullptr;  // the park: one scanner or null

// Storage of freed scanners, reused before allocating.
constexpr std::size_t kPoolSize = 10;
// Raw memory, not live objects. Each block held an instance of exactly this class, so all have the
// same size and Alloc may hand out whichever is last.
std::vector<void*> gScannerPool;

int Clear(Self* self) {
  ClearNonNestedScan(&self->_fNonNestedScanStruct);
  // None instead of null keeps the field a str or None, and a parked scanner does not keep the
  // last scanned text alive.
  kit::Assign(self->fToScan, Py_NewRef(Py_None));
  self->fCurrChar = 0;
  self->fCurrIndex = -1;
  return 0;
}

int InitWithOpt(Self* self, PyObject* to_scan, PyObject* to_find, const ScanRange* opt) {
  return NonNestedScannerInitWith(self, to_scan, to_find, kit::OptionalOr<0>(opt, Py_ssize_t{0}),
                                  kit::OptionalOr<1>(opt, kLargestIndex));
}

// Before the first step the index is start - 1, so even an empty range is not done yet: with start
// and end both 0 the index is -1, and Done gives 0 until Next has run.
int Done(Self* self) { return self->_fNonNestedScanStruct.index >= self->_fNonNestedScanStruct.end; }

// The end is tested before the step, so the step that reaches the end of the range still returns
// 1, with fCurrChar 0, and only the call after it returns 0. Scanning "a,b" for "," gives 1 at
// index 1, then 1 at index 3 with character 0, then 0.
int Next(Self* self) {
  tNonNestedScanStruct* scan = &self->_fNonNestedScanStruct;
  if (scan->index >= scan->end) return 0;
  if (NonNestedScanNext(self->fToScan, scan) < 0) return -2;
  self->fCurrIndex = scan->index;
  self->fCurrChar = scan->curr_char;
  return 1;
}

// Clears the scanner whether or not the park has room. When the park is taken, the scanner simply
// lives until its last reference goes. The caller's reference is not used up: the park takes a new
// one.
int Release(Self* self) {
  Clear(self);
  if (!gUnusedNonNestedScanner) gUnusedNonNestedScanner = Py_NewRef(reinterpret_cast<PyObject*>(self));
  return 0;
}

// Table calls reach the implementations. The Python methods give a status
// as a number, Next and Done as bools.
using VT = NonNestedScannerVTable;
struct InitWithOp : kit::Op<"InitWith", &VT::InitWith, InitWithOpt, "to_scan", "to_find", "to_scan_start_i=...0",
                            "to_scan_end_i=...">,
                    kit::ArgClasses<TextAt<0>> {};
using ScannerOps = kit::Operations<kit::NoLookup<>, InitWithOp, kit::Op<"Clear", &VT::Clear, Clear>,
                                   TruthOp<kit::Op<"Next", &VT::Next, Next>>, TruthOp<kit::Op<"Done", &VT::Done, Done>>,
                                   kit::Op<"Release", &VT::Release, Release>>;

NonNestedScannerVTable gVTable{};

using BaseFields = kit::Fields<Self,  //
                               kit::Field<"fToScan", &Self::fToScan, kit::kReadOnly>,
                               kit::Field<"fCurrIndex", &Self::fCurrIndex, kit::kReadOnly>>;
// Storage starts zeroed, and an index of 0 would read as a stop at the first character; -1 says
// there is none yet.
struct Fields : BaseFields {
  static void Init(Self* self) {
    BaseFields::Init(self);
    self->fCurrIndex = -1;
  }
};
using Scanner = kit::Class<Self, Fields>;

// The storage of scanners (of this class itself, not of subclasses) comes
// from the pool when it has some and goes back to it while it has room.
PyObject* Alloc(PyTypeObject* type, Py_ssize_t nitems) {
  // A subclass may have larger instances than the pooled blocks, so its storage comes from the
  // normal allocator.
  if (type != Scanner::type || gScannerPool.empty()) return PyType_GenericAlloc(type, nitems);
  void* mem = gScannerPool.back();
  gScannerPool.pop_back();
  // A reused block still holds the bytes of the dead scanner; PyType_GenericAlloc gives zeroed
  // memory, and this path must match it.
  std::memset(mem, 0, static_cast<std::size_t>(type->tp_basicsize));
  return PyObject_Init(static_cast<PyObject*>(mem), type);
}

// Runs as tp_free, when the object's header can still be read for its type. With ten blocks
// pooled, the next goes back to Python's allocator.
void Free(void* mem) {
  if (Py_TYPE(static_cast<PyObject*>(mem)) == Scanner::type && gScannerPool.size() < kPoolSize) {
    gScannerPool.push_back(mem);
  } else {
    PyObject_Free(mem);
  }
}

const PyType_Slot kSlots[] = {
    {Py_tp_alloc, reinterpret_cast<void*>(Alloc)},
    {Py_tp_free, reinterpret_cast<void*>(Free)},
    {0, nullptr},
};

PyObject* NewScanner() { return Scanner::New(Scanner::type, nullptr, nullptr); }

// --- Python-visible methods ----------------------------------------------------

PyObject* CurrCharGetter(PyObject* self, void*) {
  return PyUnicode_FromOrdinal(static_cast<int>(Scanner::Of(self)->fCurrChar));
}

PyGetSetDef kGetSets[] = {
    {"fCurrChar", CurrCharGetter, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- Module functions ---------------------------------------------------------------

PyObject* AcquireFunction(kit::Typed<&PyUnicode_Type> to_scan, PyObject* to_find, kit::Opt<Py_ssize_t> to_scan_start_i,
                          kit::Opt<Py_ssize_t> to_scan_end_i) {
  return AcquireNonNestedScanner(to_scan, to_find, to_scan_start_i.or_(0), to_scan_end_i.or_(kLargestIndex));
}

// One scan to the first stop, through a scanner or a local scan state.
bool InnerTestNonNestedPerformance(PyObject* to_scan, PyObject* to_find, bool use_scanner_class) {
  if (use_scanner_class) {
    kit::Ref scanner = kit::Ref::steal(AcquireNonNestedScanner(to_scan, to_find, 0, kLargestIndex));
    if (!scanner) return false;
    Self* s = Scanner::Of(scanner.get());
    if (NonNestedScannerInitWith(s, to_scan, to_find, 0, kLargestIndex) < 0 || Next(s) < 0) return false;
    // The park takes its own reference and `scanner` drops the local one on return, so the next
    // round of TestFunction reuses this scanner.
    Release(s);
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

void InnerTestFunction(PyObject* to_scan, PyObject* to_find, bool use_scanner_class) {
  InnerTestNonNestedPerformance(to_scan, to_find, use_scanner_class);
}

void TestFunction(PyObject* to_scan, PyObject* to_find, Py_ssize_t n, bool use_scanner_class) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!InnerTestNonNestedPerformance(to_scan, to_find, use_scanner_class)) return;
  }
}

}  // namespace

PyMethodDef kScannerFunctions[] = {
    kit::Def<"AcquireNonNestedScanner", AcquireFunction, "to_scan", "to_find", "to_scan_start_i",
             "to_scan_end_i">::Function(),
    kit::Def<"_InnerTestNonNestedPerformance", InnerTestFunction, "to_scan", "to_find",
             "use_scanner_class">::Function(),
    kit::Def<"_TestNonNestedPerformance", TestFunction, "to_scan", "to_find", "n", "use_scanner_class">::Function(),
    kit::kEnd,
};

int NonNestedScannerInitWith(Self* self, PyObject* to_scan, PyObject* to_find, Py_ssize_t start, Py_ssize_t end) {
  if (to_scan == Py_None) {
    RaiseNoneHasNoLen();
    return -2;
  }
  if (!kit::ExpectType(to_scan, &PyUnicode_Type, false)) return -2;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(to_scan);
  start = textkit::AdjustPosArg(start, length);
  end = textkit::AdjustPosArg(end, length);
  // The scan state points straight into the characters of the str; this reference keeps them alive
  // while the scanner uses them.
  kit::Assign(self->fToScan, Py_NewRef(to_scan));
  self->fCurrChar = 0;
  self->fCurrIndex = -1;
  // to_find is first used here, so when it is refused the scanner already holds the new text.
  return InitNonNestedScan(&self->_fNonNestedScanStruct, to_scan, start, end, to_find) < 0 ? -2 : 0;
}

PyObject* AcquireNonNestedScanner(PyObject* to_scan, PyObject* to_find, Py_ssize_t start, Py_ssize_t end) {
  // Checked before the park is touched, so a wrong type does not cost the parked scanner. None is
  // let through to NonNestedScannerInitWith, which raises its own error for it.
  if (to_scan != Py_None && !kit::ExpectType(to_scan, &PyUnicode_Type, false)) return nullptr;
  kit::Ref scanner;
  if (gUnusedNonNestedScanner) {
    scanner = kit::Ref::steal(gUnusedNonNestedScanner);
    gUnusedNonNestedScanner = nullptr;
  } else {
    scanner = kit::Ref::steal(NewScanner());
    if (!scanner) return nullptr;
  }
  // On failure the scanner is dropped, not parked again.
  if (NonNestedScannerInitWith(Scanner::Of(scanner.get()), to_scan, to_find, start, end) < 0) return nullptr;
  return scanner.release();
}

PyObject* ParkedNonNestedScanner() { return gUnusedNonNestedScanner; }

bool MakeNonNestedScannerClass(PyObject* m) {
  ScannerOps::Fill(gVTable);
  if (!Scanner::Make(m, {.name = "duderuro.srctools.CNonNestedScanner",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = ScannerOps::Methods(),
                         .getsets = kGetSets,
                         .vtable = &gVTable,
                         .slots = kSlots}))
    return false;
  // A fresh scanner waits in the park.
  Py_CLEAR(gUnusedNonNestedScanner);
  // Must follow Make, since NewScanner needs Scanner::type.
  gUnusedNonNestedScanner = NewScanner();
  return gUnusedNonNestedScanner != nullptr;
}

}  // namespace srctools
