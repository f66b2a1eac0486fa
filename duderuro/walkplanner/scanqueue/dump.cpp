// The queue dump: the single queues with their locations and scope names,
// the locations waiting for inspection and the scans waiting for data, one
// writer call per line.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

namespace {

// Both pointers are borrowed, so the caller must keep the writer and the limit alive as long as
// the Dump. The limit stays a Python object and is compared and subtracted by the runtime, not
// converted to a C integer.
struct Dump {
  PyObject* write;
  PyObject* limit;

  bool Line(PyObject* text) { return static_cast<bool>(Ref::steal(PyObject_CallOneArg(write, text))); }
  bool Line(const char* text) {
    Ref s = Ref::steal(PyUnicode_FromString(text));
    return s && Line(s.get());
  }
  template <class... A>
  bool Format(const char* format, A... args) {
    Ref s = Ref::steal(PyUnicode_FromFormat(format, args...));
    return s && Line(s.get());
  }
  // a < b, a >= b as the runtime compares them; -1 with an error.
  static int Less(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_LT); }
  static int AtLeast(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_GE); }

  // The lines of one location within budget; the count written, null with
  // an error.
  PyObject* Location(PyObject* loc, PyObject* names, PyObject* budget) {
    if (!Format("  %R\n", loc)) return nullptr;
    // Starts at 1 because the location's own line counts against the budget. With a budget of 3
    // and four names, the location and two names are written, then "...", and 3 is returned; the
    // "..." line is not counted.
    Ref counter = Ref::steal(PyLong_FromLong(1));
    if (!counter) return nullptr;
    const bool ok = kit::ForEach(names, [&](PyObject* name) {
      const int full = AtLeast(counter.get(), budget);
      if (full < 0) return false;
      // StopIteration is the way out of the loop once the budget is spent. If writing the "..."
      // line fails, its own error stays set instead.
      if (full) return Line("    ...\n") && (PyErr_SetNone(PyExc_StopIteration), false);
      if (!Format("    %S\n", name)) return false;
      counter = Ref::steal(PyNumber_Add(counter.get(), One()));
      return static_cast<bool>(counter);
    });
    if (!ok) {
      if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return nullptr;
      PyErr_Clear();
    }
    return counter.release();
  }

  // Made on first use and kept for the life of the process; callers get a borrowed reference.
  static PyObject* One() {
    static PyObject* one = PyLong_FromLong(1);
    return one;
  }

  // A waiting part: its header, the first `limit` entries, "..." when there
  // are at least `limit`.
  bool Waiting(PyObject* entries, const char* entry_format) {
    Ref count = Ref::steal(PyLong_FromSsize_t(PyObject_Size(entries)));
    if (!count) return false;
    Ref shown = Ref::steal(PyLong_FromLong(0));
    const bool ok = kit::ForEach(entries, [&](PyObject* entry) {
      // Zero means the limit is reached and ends the loop through StopIteration; a negative result
      // leaves the comparison's error in place.
      const int more = Less(shown.get(), limit);
      if (more <= 0) return more == 0 && (PyErr_SetNone(PyExc_StopIteration), false);
      shown = Ref::steal(PyNumber_Add(shown.get(), One()));
      return shown && Format(entry_format, entry);
    });
    if (!ok) {
      if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return false;
      PyErr_Clear();
    }
    // Compares the full size, not the number shown. With a limit of 2, two entries are both
    // written and still followed by "...".
    const int full = AtLeast(count.get(), limit);
    return full >= 0 && (!full || Line("  ...\n"));
  }
};

}  // namespace

// A missing or None writer means sys.stdout.write, and a missing limit means 100. A limit passed
// as None is not replaced and fails at the first comparison with a number. The limit is one budget
// for the locations and names of all single queues together; queue headers are written regardless.
PyObject* PrintScanQueues(Queue* q, kit::Opt<PyObject*> write, kit::Opt<PyObject*> limit) {
  Ref writer;
  if (write.given && write.value != Py_None) {
    writer = Ref::borrow(write.value);
  } else {
    PyObject* out = PySys_GetObject("stdout");
    // PySys_GetObject returns null without setting an error, so one is set here.
    if (!out) {
      PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
      return nullptr;
    }
    writer = kit::Attr<"write">(out);
    if (!writer) return nullptr;
  }
  Ref limit_value = limit.given ? Ref::borrow(limit.value) : Ref::steal(PyLong_FromLong(100));
  if (!limit_value) return nullptr;
  Dump dump{writer.get(), limit_value.get()};
  if (!dump.Line("_CScanQueue contents:\n")) return nullptr;
  Ref count = Ref::steal(PyLong_FromLong(0));
  // Held because the writer can run Python code that clears the queue and so replaces the list.
  // The size is read again on each turn for the same reason.
  Ref queues = Ref::borrow(q->fOrderedQueues);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueue* single = QueueAt(queues.get(), i);
    if (!single) return nullptr;
    Ref single_ref = Ref::borrow(reinterpret_cast<PyObject*>(single));
    auto* map = reinterpret_cast<recencymap::MapObject*>(single->fOrderedDict);
    Ref name = Ref::steal(PyObject_Str(single->fScanName));
    if (!name || !dump.Format(" Scan queue for %U; priority=%lld count=%zd\n", name.get(), single->fPriority,
                              gRecency.Length(map)))
      return nullptr;
    // Set only when the iterator runs out before the budget does. A queue whose last location uses
    // up the budget exactly therefore still ends with "...", and so does a queue reached after the
    // budget is spent.
    bool exhausted = false;
    const int below = Dump::Less(count.get(), dump.limit);
    if (below < 0) return nullptr;
    if (below) {
      Ref items = kit::CallMethod<"items">(single->fOrderedDict);
      Ref it = items ? Ref::steal(PyObject_GetIter(items.get())) : Ref();
      if (!it) return nullptr;
      for (;;) {
        const int full = Dump::AtLeast(count.get(), dump.limit);
        if (full < 0) return nullptr;
        if (full) break;
        Ref item = Ref::steal(PyIter_Next(it.get()));
        if (!item) {
          if (PyErr_Occurred()) return nullptr;
          exhausted = true;
          break;
        }
        Ref parts[2];
        if (!kit::Unpack(item.get(), parts, kit::Unpacking::Runtime)) return nullptr;
        // What is left for this location: with a limit of 100 and 97 lines counted, it gets 3, its
        // own line and up to two names.
        Ref budget = Ref::steal(PyNumber_Subtract(dump.limit, count.get()));
        Ref written = budget ? Ref::steal(dump.Location(parts[0].get(), parts[1].get(), budget.get())) : Ref();
        if (!written) return nullptr;
        count = Ref::steal(PyNumber_Add(count.get(), written.get()));
        if (!count) return nullptr;
      }
    }
    if (!exhausted && !dump.Line("  ...\n")) return nullptr;
  }
  // The two waiting parts do not share the count above: each may show up to the full limit of
  // entries. An empty part has no header either.
  if (PyDict_GET_SIZE(q->fWaitingForInspectByLoc) != 0) {
    if (!dump.Format("Waiting for %zd remote files to be inspected\n", PyDict_GET_SIZE(q->fWaitingForInspectByLoc)) ||
        !dump.Waiting(q->fWaitingForInspectByLoc, "  File: %R\n"))
      return nullptr;
  }
  if (PySet_GET_SIZE(q->fScanItemsWaitingForData) != 0) {
    if (!dump.Format("Waiting for remote on %zd scans\n", PySet_GET_SIZE(q->fScanItemsWaitingForData)) ||
        !dump.Waiting(q->fScanItemsWaitingForData, "  Scan: %R\n"))
      return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace walkplanner
