// CSingleScopeSecondaryScanner: construction, the holder of the objects the
// secondary scanners share, the loop over the items of the primary record
// and the hand-over of the derived records to the info cache.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

#include <algorithm>
#include <string>

namespace nestwalker::secondaryscan {

namespace {

constexpr Py_ssize_t kCheapItemsPerClockRead = 50;
// A scanner of the native class expands a longer item list an item at a
// time as the loop reaches it, not all at its construction.
constexpr Py_ssize_t kItemsExpandedAtOnce = 4096;

Ref AnalysisManager(PyObject* ana_mgr) {
  if (ana_mgr != Py_None) return Ref::borrow(ana_mgr);
  Ref singleton = kit::Attr<"singleton">(gModule);
  Ref singletons = singleton ? kit::CallMethod<"GetSingletons">(singleton.get()) : Ref();
  return singletons ? kit::Attr<"fAnalysisMgr">(singletons.get()) : Ref();
}

// A log line through the logger's level-1 or level-3 operation.
bool Log(Self* self, int level, const char* text) {
  if (!PyObject_TypeCheck(self->_fLog, gQuickpath.logger.type)) return true;
  auto* logger = reinterpret_cast<quickpath::LoggerObject*>(self->_fLog);
  Ref message = Ref::steal(PyUnicode_FromString(text));
  if (!message) return false;
  Ref done = Ref::steal(level == 1 ? quickpath::Log1(logger, message.get(), Py_None)
                                   : quickpath::Log3(logger, message.get(), Py_None));
  return static_cast<bool>(done);
}

// Sets _fScanCalled for the life of the guard and logs the way in and out.
class ScanGuard {
 public:
  explicit ScanGuard(Self* self) : self_(self) { self_->_fScanCalled = true; }
  ~ScanGuard() {
    self_->_fScanCalled = false;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!Log(self_, 3, "Leaving CSingleScopeSecondaryScanner.Scan call")) PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }
  ScanGuard(const ScanGuard&) = delete;
  ScanGuard& operator=(const ScanGuard&) = delete;

 private:
  Self* self_;
};

int AppendExpanded(PyObject* out, PyObject* pair);

// A list of str and bytes alone, which hold no references, leaves the
// collector's lists.
void KeepTextOutOfCollector(PyObject* list) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* o = PyList_GET_ITEM(list, i);
    if (!PyUnicode_CheckExact(o) && !PyBytes_CheckExact(o)) return;
  }
  kit::Untrack(list);
}

// Expands the last item while it is one of the leading items not yet
// expanded: its parts take its place. The items come in the order that
// expanding the whole list first gives.
bool ExpandLast(Self* self) {
  PyObject* items = self->_fItemsToScan;
  self->_fUnexpanded = std::min(self->_fUnexpanded, PyList_GET_SIZE(items));
  for (Py_ssize_t n = PyList_GET_SIZE(items); n > 0 && n <= self->_fUnexpanded; n = PyList_GET_SIZE(items)) {
    Ref pair = Ref::borrow(PyList_GET_ITEM(items, n - 1));
    if (PyList_SetSlice(items, n - 1, n, nullptr) < 0) return false;
    self->_fUnexpanded = n - 1;
    if (AppendExpanded(items, pair.get()) < 0) return false;
  }
  return true;
}

// The unpaired names left, 0 when there are none.
Py_ssize_t UnpairedCount(Self* self) {
  if (!PyList_CheckExact(self->_fUnpairedNames) || !PyList_CheckExact(self->_fUnpairedInfos)) return 0;
  return std::min(PyList_GET_SIZE(self->_fUnpairedNames), PyList_GET_SIZE(self->_fUnpairedInfos));
}

// While the list is empty, the last unpaired name and its info bytes make
// the next pair, expanded onto the list.
bool PairLast(Self* self) {
  PyObject* items = self->_fItemsToScan;
  for (Py_ssize_t n = UnpairedCount(self); n > 0 && PyList_GET_SIZE(items) == 0; n = UnpairedCount(self)) {
    Ref names = Ref::borrow(self->_fUnpairedNames), infos = Ref::borrow(self->_fUnpairedInfos);
    PyObject* name = PyList_GET_ITEM(names.get(), n - 1);
    PyObject* info = PyList_GET_ITEM(infos.get(), n - 1);
    Ref pair = Ref::steal(PyTuple_Pack(2, name, info));
    if (!pair) return false;
    // As the list, the pair of text and bytes stays out of the collector's lists.
    if (PyUnicode_CheckExact(name) && PyBytes_CheckExact(info))
      kit::Untrack(pair.get());
    else
      kit::Track(items);
    if (PyList_SetSlice(names.get(), n - 1, PyList_GET_SIZE(names.get()), nullptr) < 0 ||
        PyList_SetSlice(infos.get(), n - 1, PyList_GET_SIZE(infos.get()), nullptr) < 0 ||
        AppendExpanded(items, pair.get()) < 0)
      return false;
  }
  return true;
}

// The next item: the interrupted one first, else the last of the list.
Ref TakeItem(Self* self) {
  if (self->_fInterruptedItem != Py_None) {
    Ref item = Ref::steal(self->_fInterruptedItem);
    self->_fInterruptedItem = Py_NewRef(Py_None);
    self->_fFinalTry = true;
    return item;
  }
  PyObject* items = self->_fItemsToScan;
  if (!ExpandLast(self) || !PairLast(self)) return Ref();
  const Py_ssize_t n = PyList_GET_SIZE(items);
  if (n == 0) {
    PyErr_SetString(PyExc_ValueError, "an item was expanded to no parts");
    return Ref();
  }
  Ref item = Ref::borrow(PyList_GET_ITEM(items, n - 1));
  if (PyList_SetSlice(items, n - 1, n, nullptr) < 0) return Ref();
  self->_fFinalTry = false;
  return item;
}

bool HasItems(Self* self) {
  return (PyList_Check(self->_fItemsToScan) && (PyList_GET_SIZE(self->_fItemsToScan) > 0 || UnpairedCount(self) > 0)) ||
         self->_fInterruptedItem != Py_None;
}

// Whether the text is a dotted name (deco, functools.cache): a decorator
// applied as it stands, not called first.
bool IsDottedName(std::string_view text) {
  bool start = true;
  for (char c : text) {
    const bool letter = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c & 0x80);
    if (c == '.') {
      if (start) return false;
      start = true;
    } else if (letter || (!start && c >= '0' && c <= '9')) {
      start = false;
    } else {
      return false;
    }
  }
  return !start;
}

// Whether the scanned scope records a call of the decorator text: the def
// info keeps a decorator deco(...) as deco, and the scan files the call
// under its first name (functools.wraps(f) as functools, :C.wraps(f)). Any
// such call in the scope counts: -1 with an error.
int DecoratorIsCalled(Self* self, std::string_view text) {
  const std::string_view head = text.substr(0, text.find('.'));
  const std::string_view trailer = text.substr(head.size());
  Ref names = kit::Attr<"type_equivs">(self->fPrimaryInfo);
  Ref key = names ? Ref::steal(PyUnicode_FromStringAndSize(head.data(), static_cast<Py_ssize_t>(head.size()))) : Ref();
  if (!key) return -1;
  if (!PyDict_Check(names.get())) return 0;
  PyObject* info = PyDict_GetItemWithError(names.get(), key.get());
  if (!info) return PyErr_Occurred() ? -1 : 0;
  if (!PyBytes_Check(info)) return 0;
  const std::string call = ":C" + std::string(trailer) + "(";
  const std::string_view bytes(PyBytes_AS_STRING(info), static_cast<std::size_t>(PyBytes_GET_SIZE(info)));
  return bytes.find(call) != std::string_view::npos;
}

// A def item under decorators: the one nearest the def, when it is a dotted
// name, is called with the function, as the call deco(name) written in this
// scope would be. The decorators above it get what the one below returns,
// and one written as a call gets the function from what that call returns;
// both are left alone. 1 timed out, 0 not, -1 with an error.
int ScanDecorator(Self* self, PyObject* name, PyObject* ibytes, PyObject* ctx, bool& ran) {
  // The def info writes " @" before each decorator.
  const std::string_view info(PyBytes_AS_STRING(ibytes), static_cast<std::size_t>(PyBytes_GET_SIZE(ibytes)));
  if (info.find(" @") == std::string_view::npos) return 0;
  Ref def_info = CallNamefacts<"UnpackDefInfoStr">(ibytes);
  Ref decorators = def_info ? kit::Attr<"decorators">(def_info.get()) : Ref();
  if (!decorators) return -1;
  if (!PyList_Check(decorators.get()) || PyList_GET_SIZE(decorators.get()) == 0) return 0;
  // The def info lists the decorators in the order they apply, the one
  // nearest the def first.
  PyObject* nearest = PyList_GET_ITEM(decorators.get(), 0);
  if (!PyUnicode_Check(nearest)) return 0;
  Ref stripped = kit::CallMethod<"strip">(nearest);
  if (!stripped) return -1;
  const std::optional<std::string_view> text = kit::Utf8View(stripped.get());
  if (!text) return -1;
  const std::string_view deco = *text;
  if (!IsDottedName(deco)) return 0;
  const int called_first = DecoratorIsCalled(self, deco);
  if (called_first != 0) return called_first < 0 ? -1 : 0;
  const char* function = PyUnicode_AsUTF8(name);
  Ref called = function ? Ref::steal(PyBytes_FromFormat(":C(%s)", function)) : Ref();
  if (!called) return -1;
  ran = true;
  return Table(self)->ScanCalledName(self, stripped.get(), called.get(), ctx);
}

// Runs the handlers of one item: 1 timed out, 0 not, -1 with an error; `ran`
// tells whether a handler that reads the clock ran.
int HandleItem(Self* self, PyObject* item, PyObject* ctx, bool& ran) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
    kit::UnexpectedType(item, "a (name, info bytes) pair");
    return -1;
  }
  PyObject* name = PyTuple_GET_ITEM(item, 0);
  PyObject* ibytes = PyTuple_GET_ITEM(item, 1);
  if (!kit::ExpectType(name, &PyUnicode_Type, false) || !kit::ExpectType(ibytes, &PyBytes_Type, false)) return -1;
  const char kind = KindOf(kit::BytesView(ibytes));
  const VT* vt = Table(self);
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return -1;
  if (kind == 'G') {
    Ref done = Ref::steal(vt->AddInfoForGlobal(self, name, ctx));
    if (!done) return -1;
  }
  if (kind == 'o') {
    Ref done = Ref::steal(vt->AddInfoForNonlocal(self, name, ctx));
    if (!done) return -1;
  }
  int timed_out = 0;
  if (kind == 'C' && shared->fScanFunctionCalls) {
    timed_out = vt->ScanCalledName(self, name, ibytes, ctx);
    if (timed_out < 0) return -1;
    ran = true;
  }
  if (!timed_out && shared->fScanFunctionCalls && (kind == 'd' || kind == 'm' || kind == 'U')) {
    timed_out = ScanDecorator(self, name, ibytes, ctx, ran);
    if (timed_out < 0) return -1;
  }
  if (!timed_out && kind == 'n') {
    Ref dot = singlescope::NamefactsNonNestedFind(name, kit::Interned<".">());
    const Py_ssize_t at = dot ? PyLong_AsSsize_t(dot.get()) : -2;
    if (at == -2 || (at == -1 && PyErr_Occurred())) return -1;
    if (at >= 0) {
      timed_out = vt->ScanForSetAttr(self, name, ibytes, ctx);
      if (timed_out < 0) return -1;
      ran = true;
    }
  }
  if (!timed_out && shared->fScanFunctionCalls) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(name);
    const bool subscript = len >= 1 && PyUnicode_READ_CHAR(name, len - 1) == ']' &&
                           !(len >= 2 && PyUnicode_READ_CHAR(name, len - 2) == '[');
    if (subscript) {
      timed_out = vt->ScanSubscriptTarget(self, name, ibytes, ctx);
      if (timed_out < 0) return -1;
      ran = true;
    }
  }
  return timed_out;
}

}  // namespace

SharedObjectsObject* Shared(Self* self) {
  PyObject* shared = self->_fSharedObjects;
  if (PyObject_TypeCheck(shared, gSharedObjectsType)) return reinterpret_cast<SharedObjectsObject*>(shared);
  kit::NoAttribute(shared, "fInfoCache");
  return nullptr;
}

char KindOf(std::string_view term) { return term.size() >= 2 && term[0] == ':' ? term[1] : '!'; }

bool HasSemicolon(PyObject* ibytes) { return kit::BytesView(ibytes).find(';') != std::string_view::npos; }

Ref Split(PyObject* text, const char* sep) {
  Ref separator = PyBytes_Check(text) ? Ref::steal(PyBytes_FromString(sep)) : Ref::steal(PyUnicode_FromString(sep));
  Ref parts = separator ? singlescope::NamefactsNonNestedSplit(text, separator.get()) : Ref();
  if (parts && !PyList_Check(parts.get())) parts = Ref::steal(PySequence_List(parts.get()));
  return parts;
}

int Truth(const Ref& result) { return result ? PyObject_IsTrue(result.get()) : -1; }

PyObject* JoinBytes(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (!out) return nullptr;
  char* at = PyBytes_AS_STRING(out);
  for (std::string_view part : parts) at = std::copy(part.begin(), part.end(), at);
  return out;
}

// _CSharedObjectsForSecondaryScanners(ana_mgr=None)
int InitShared(SharedObjectsObject* self, kit::Opt<PyObject*> ana_mgr) {
  PyObject* given = ana_mgr.or_(Py_None);
  Ref mgr = AnalysisManager(given);
  Ref info_cache = mgr ? kit::Attr<"fInfoCache">(mgr.get()) : Ref();
  if (!info_cache || !kit::ConvertType(info_cache.get(), gNestfacts.infoCache.type)) return -1;
  Ref holder = kit::Attr<"fDeducer">(mgr.get());
  Ref engine = holder ? kit::Attr<"_fNativeEngine">(holder.get()) : Ref();
  if (!engine) return -1;
  Ref deducer_module = kit::Attr<"deducer">(gModule);
  Ref deducer_type = deducer_module ? kit::Attr<"CDeducer">(deducer_module.get()) : Ref();
  if (!deducer_type) return -1;
  if (engine.get() != Py_None) {
    const int is = PyObject_IsInstance(engine.get(), deducer_type.get());
    if (is < 0) return -1;
    if (!is) {
      PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to CDeducer", Py_TYPE(engine.get())->tp_name);
      return -1;
    }
  }
  Ref typing = kit::Attr<"_fTypingGenericSupport">(engine.get());
  Ref details = typing ? kit::Attr<"_fDetailsStore">(engine.get()) : Ref();
  Ref loc_cache = details ? kit::Attr<"_fLocCache">(engine.get()) : Ref();
  Ref duderuro = loc_cache ? kit::Attr<"duderuro">(gModule) : Ref();
  Ref prefs = duderuro ? kit::Attr<"prefs">(duderuro.get()) : Ref();
  Ref key = prefs ? kit::Attr<"kAnalyzeFunctionCalls">(prefs.get()) : Ref();
  Ref pref_mgr = key ? kit::Attr<"fPrefMgr">(mgr.get()) : Ref();
  Ref scan_calls = pref_mgr ? Ref::steal(PyObject_GetItem(pref_mgr.get(), key.get())) : Ref();
  const int calls = scan_calls ? PyObject_IsTrue(scan_calls.get()) : -1;
  Ref derived_name = calls >= 0 ? kit::Attr<"fDerivedScanName">(mgr.get()) : Ref();
  if (!derived_name) return -1;
  kit::Assign(self->fAnalysisMgr, mgr.release());
  kit::Assign(self->fInfoCache, info_cache.release());
  kit::Assign(self->fDeducer, engine.release());
  kit::Assign(self->fTypingSupport, typing.release());
  kit::Assign(self->fDetailsStore, details.release());
  kit::Assign(self->fLocCache, loc_cache.release());
  self->fScanFunctionCalls = calls != 0;
  kit::Assign(self->fDerivedScanName, derived_name.release());
  return 0;
}

PyObject* ParentScope(PyObject* name) {
  if (!kit::ArgType(name, &PyUnicode_Type, "name", false, kit::Match::Subclass)) return nullptr;
  if (PyUnicode_GET_LENGTH(name) == 0) return kit::NewNone();
  const Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, PyUnicode_GET_LENGTH(name), -1);
  if (dot == -2) return nullptr;
  return PyUnicode_Substring(name, 0, dot < 0 ? 0 : dot);
}

// CSingleScopeSecondaryScanner(primary_info, log, shared_objects=None,
// ana_mgr=None, scanning_whole_file=False)
int Init(Self* self, PyObject* primary, PyObject* log, kit::Opt<PyObject*> shared_objects,
         kit::Opt<PyObject*> ana_mgr_arg, kit::Opt<PyObject*> scanning_whole_file) {
  PyObject* obj = reinterpret_cast<PyObject*>(self);
  PyObject* shared = shared_objects.or_(Py_None);
  PyObject* ana_mgr = ana_mgr_arg.or_(Py_None);
  PyObject* whole = scanning_whole_file.or_(Py_False);
  if (!kit::ArgType(primary, gNestfacts.nestFacts.type, "primary_info", true, kit::Match::Subclass) ||
      !kit::ArgType(shared, gSharedObjectsType, "shared_objects", true, kit::Match::Subclass))
    return -1;
  Ref holder =
      shared != Py_None
          ? Ref::borrow(shared)
          : Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gSharedObjectsType), ana_mgr, nullptr));
  if (!holder) return -1;
  const int whole_file = PyObject_IsTrue(whole);
  if (whole_file < 0) return -1;
  Ref key = kit::Attr<"key">(primary);
  Ref loc = key ? kit::Attr<"for_loc">(key.get()) : Ref();
  Ref scope = loc ? kit::Attr<"for_scope">(key.get()) : Ref();
  if (!scope) return -1;
  auto* h = reinterpret_cast<SharedObjectsObject*>(holder.get());
  Ref base_args = Ref::steal(PyTuple_Pack(4, loc.get(), scope.get(), h->fDerivedScanName, log));
  if (!base_args || gScannerBaseType->tp_init(obj, base_args.get(), nullptr) < 0) return -1;
  kit::Assign(self->fPrimaryInfo, Py_NewRef(primary));
  kit::Assign(self->_fSharedObjects, holder.release());
  self->_fScanningWholeFile = whole_file != 0;
  kit::Assign(self->fDerivedInfoDict, PyDict_New());
  kit::Assign(self->fPossibleNamedTupleClasses, PySet_New(nullptr));
  self->_fFinalTry = false;
  kit::Assign(self->_fInterruptedItem, Py_NewRef(Py_None));
  if (!self->fDerivedInfoDict || !self->fPossibleNamedTupleClasses) return -1;
  Ref names = kit::Attr<"type_equivs">(primary);
  if (!names) return -1;
  self->_fUnexpanded = 0;
  kit::Assign(self->_fUnpairedNames, Py_NewRef(Py_None));
  kit::Assign(self->_fUnpairedInfos, Py_NewRef(Py_None));
  const bool native = Py_TYPE(obj) == gSingleScopeSecondaryScannerType;
  if (native && PyDict_CheckExact(names.get()) && PyDict_GET_SIZE(names.get()) > kItemsExpandedAtOnce) {
    // The pairs are made as the loop reaches them: a million made here took 0.13 s of one call.
    Ref keys = Ref::steal(PyDict_Keys(names.get()));
    Ref infos = keys ? Ref::steal(PyDict_Values(names.get())) : Ref();
    Ref items = infos ? Ref::steal(PyList_New(0)) : Ref();
    if (!items) return -1;
    KeepTextOutOfCollector(keys.get());
    KeepTextOutOfCollector(infos.get());
    kit::Untrack(items.get());
    kit::Assign(self->_fUnpairedNames, keys.release());
    kit::Assign(self->_fUnpairedInfos, infos.release());
    kit::Assign(self->_fItemsToScan, items.release());
    return 0;
  }
  Ref items = Ref::steal(PyMapping_Items(names.get()));
  if (!items) return -1;
  if (native && PyList_GET_SIZE(items.get()) > kItemsExpandedAtOnce) {
    self->_fUnexpanded = PyList_GET_SIZE(items.get());
    KeepPairsOutOfCollector(items.get());
    kit::Assign(self->_fItemsToScan, items.release());
    return 0;
  }
  kit::Assign(self->_fItemsToScan, items.release());
  Ref expanded = Ref::steal(Table(self)->ExpandInfoPairList(self, self->_fItemsToScan));
  return expanded ? 0 : -1;
}

PyObject* Scan(ScannerObject* base, double end_time) {
  auto* self = reinterpret_cast<Self*>(base);
  Ref hold = Ref::borrow(AsObject(self));
  if (self->_fScanCalled) {
    if (!Log(self, 1, "CSingleScopeSecondaryScanner Scan called recursively")) return nullptr;
    return Py_NewRef(gTimedOut);
  }
  ScanGuard guard(self);
  if (!Log(self, 3, "Entering CSingleScopeSecondaryScanner.Scan call")) return nullptr;
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return nullptr;
  Ref when = Ref::steal(PyFloat_FromDouble(end_time));
  Ref ctx = when ? kit::CallMethod<"NewContext">(shared->fDeducer, when.get(), Py_True) : Ref();
  if (!ctx) return nullptr;
  if (!PyList_Check(self->_fItemsToScan)) {
    kit::ExpectType(self->_fItemsToScan, &PyList_Type, false);
    return nullptr;
  }
  Py_ssize_t count = 0;
  bool ran = false;
  while (HasItems(self)) {
    ++count;
    Ref item = TakeItem(self);
    if (!item) return nullptr;
    int timed_out = HandleItem(self, item.get(), ctx.get(), ran);
    if (timed_out < 0) return nullptr;
    if (!timed_out && (ran || count > kCheapItemsPerClockRead)) {
      timed_out = singlescope::OutOfTime(end_time);
      if (timed_out < 0) return nullptr;
      count = 0;
      ran = false;
    }
    if (timed_out) {
      if (!self->_fFinalTry) kit::Assign(self->_fInterruptedItem, item.release());
      return Py_NewRef(gTimedOut);
    }
  }
  Ref saved = Ref::steal(Table(self)->SaveDerivedInfoDict(self));
  Ref set = saved ? Ref::steal(Table(self)->SetScanState(self, gFinishedScanning)) : Ref();
  if (!set) return nullptr;
  return Py_NewRef(gFinishedScanning);
}

namespace {

// The parts of one pair appended to `out`: the pair itself when its value
// has no ";" outside brackets and strings. 1 when it was split, 0 when not,
// -1 with an error.
int AppendExpanded(PyObject* out, PyObject* pair) {
  if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
    kit::UnexpectedType(pair, "a (name, info bytes) pair");
    return -1;
  }
  PyObject* name = PyTuple_GET_ITEM(pair, 0);
  PyObject* value = PyTuple_GET_ITEM(pair, 1);
  if (!kit::ExpectType(value, &PyBytes_Type, false)) return -1;
  // NonNestedFindBytes takes bytes for what it looks for; one that takes
  // text instead is given text.
  static PyObject* const semicolon = PyBytes_FromString(";");
  if (!semicolon) return -1;
  Ref at = singlescope::NamefactsNonNestedFindBytes(value, semicolon);
  if (!at && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    at = CallNamefacts<"NonNestedFindBytes">(value, kit::Interned<";">());
  }
  const Py_ssize_t found = at ? PyLong_AsSsize_t(at.get()) : -2;
  if (found == -2 || (found == -1 && PyErr_Occurred())) return -1;
  if (found < 0) return PyList_Append(out, pair) < 0 ? -1 : 0;
  Ref parts = Split(value, ";");
  if (!parts) return -1;
  const bool untracked = !PyObject_GC_IsTracked(out);
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(parts.get()); ++k) {
    PyObject* part = PyList_GET_ITEM(parts.get(), k);
    Ref entry = Ref::steal(PyTuple_Pack(2, name, part));
    if (!entry || PyList_Append(out, entry.get()) < 0) return -1;
    if (untracked) {
      if (PyUnicode_CheckExact(name) && PyBytes_CheckExact(part))
        kit::Untrack(entry.get());
      else
        kit::Track(out);
    }
  }
  return 1;
}

}  // namespace

// The expanded pairs are gathered in a new list that replaces the list's
// content at the end (also after an error, with the rest unexpanded), so
// that a list of many compound values takes linear time.
PyObject* ExpandInfoPairList(Self*, PyObject* item_list) {
  if (!kit::ArgType(item_list, &PyList_Type, "item_list", false, kit::Match::Subclass)) return nullptr;
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  bool split = false;
  Py_ssize_t i = 0;
  int done = 0;
  for (; i < PyList_GET_SIZE(item_list); ++i) {
    Ref pair = Ref::borrow(PyList_GET_ITEM(item_list, i));
    done = AppendExpanded(out.get(), pair.get());
    if (done < 0) break;
    split = split || done > 0;
  }
  if (!split) return done < 0 ? nullptr : kit::NewNone();
  PyObject* raised = done < 0 ? PyErr_GetRaisedException() : nullptr;
  Ref rest = Ref::steal(PyList_GetSlice(item_list, i, PyList_GET_SIZE(item_list)));
  const Py_ssize_t n = PyList_GET_SIZE(out.get());
  const bool set = rest && PyList_SetSlice(out.get(), n, n, rest.get()) == 0 &&
                   PyList_SetSlice(item_list, 0, PyList_GET_SIZE(item_list), out.get()) == 0;
  if (raised) {
    if (!set) PyErr_Clear();
    PyErr_SetRaisedException(raised);
    return nullptr;
  }
  return set ? kit::NewNone() : nullptr;
}

PyObject* SaveDerivedInfoDict(Self* self) {
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return nullptr;
  Ref records = Ref::steal(PyList_New(0));
  if (!records) return nullptr;
  if (PyDict_Check(self->fDerivedInfoDict)) {
    Ref values = Ref::steal(PyDict_Values(self->fDerivedInfoDict));
    if (!values) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
      PyObject* record = PyList_GET_ITEM(values.get(), i);
      Ref names = kit::Attr<"type_equivs">(record);
      Ref inst = names ? kit::Attr<"inst_type_equivs">(record) : Ref();
      if (!inst) return nullptr;
      const Py_ssize_t n_names = PyObject_Length(names.get());
      const Py_ssize_t n_inst = inst.get() == Py_None ? 0 : PyObject_Length(inst.get());
      if (n_names < 0 || n_inst < 0) return nullptr;
      if (n_names == 0 && n_inst == 0) continue;
      Ref finished = kit::CallMethod<"FinishedBuilding">(record);
      if (!finished || PyList_Append(records.get(), record) < 0) return nullptr;
    }
  }
  PyObject* cache = shared->fInfoCache;
  if (PyList_GET_SIZE(records.get()) > 0) {
    Ref added = kit::CallMethod<"AddNestFactsListForSingleScan">(cache, self->fLocation, self->fScopeName,
                                                                 shared->fDerivedScanName, records.get(), Py_True);
    if (!added) return nullptr;
  }
  Ref finished =
      kit::CallMethod<"FinishedWithScans">(cache, self->fLocation, self->fScopeName, shared->fDerivedScanName);
  Ref trimmed = finished ? kit::CallMethod<"Trim">(cache) : Ref();
  return trimmed ? kit::NewNone() : nullptr;
}

}  // namespace nestwalker::secondaryscan
