// dirprobe: one field of the file status of many files in one call, changed
// files against earlier values, and fast listing of a directory tree.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "helpers/dirprobe_core.h"
#include "helpers/textarg.h"
#include "kit/module.hpp"
#include "kit/ref.hpp"

namespace {

using kit::Ref;

// A stat index argument: one field, or a tuple of fields.
struct FieldSelection {
  // Holds exactly one field when as_tuple is false, which SelectedValue relies on; an empty index
  // tuple leaves it empty.
  std::vector<dirprobe::Field> fields;
  bool as_tuple = false;
};

bool ParseOneIndex(PyObject* obj, std::vector<dirprobe::Field>& fields) {
  const long index = PyLong_AsLong(obj);
  // PyLong_AsLong gives -1 both for an error and for a real -1, so only a pending exception tells
  // them apart. A real -1 goes on and ends as an IndexError, since FieldOfIndex has no such case.
  if (index == -1 && PyErr_Occurred()) return false;
  const auto field = dirprobe::FieldOfIndex(index);
  if (!field) {
    PyErr_SetString(PyExc_IndexError, "Unsupported stat index");
    return false;
  }
  fields.push_back(*field);
  return true;
}

// An empty result means a Python exception is set. The tuple form keeps the caller's order and
// repeats: (6, 8, 6) gives size, mtime, size. A one-element tuple still yields tuples, unlike the
// bare index.
std::optional<FieldSelection> ParseSelection(PyObject* obj) {
  FieldSelection selection;
  if (PyTuple_Check(obj)) {
    selection.as_tuple = true;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(obj); ++i) {
      if (!ParseOneIndex(PyTuple_GET_ITEM(obj, i), selection.fields)) return std::nullopt;
    }
  } else if (!ParseOneIndex(obj, selection.fields)) {
    return std::nullopt;
  }
  return selection;
}

// Gives a new reference. The hidden flag comes in separately because the two callers learn it
// differently: FileValue from the path, the directory listing from the walked entry.
PyObject* FieldValue(dirprobe::Field field, const oslayer::FileStatus& status, bool hidden) {
  switch (field) {
    case dirprobe::Field::kMode:
      return PyLong_FromLong(dirprobe::ModeOf(status));
    case dirprobe::Field::kSize:
      return PyLong_FromUnsignedLongLong(status.size);
    case dirprobe::Field::kMtime:
      return PyFloat_FromDouble(dirprobe::MtimeOf(status));
    case dirprobe::Field::kHidden:
      return PyBool_FromLong(hidden);
  }
  return nullptr;
}

PyObject* SelectedValue(const FieldSelection& selection, const oslayer::FileStatus& status, bool hidden) {
  if (!selection.as_tuple) return FieldValue(selection.fields.front(), status, hidden);
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(selection.fields.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < selection.fields.size(); ++i) {
    PyObject* value = FieldValue(selection.fields[i], status, hidden);
    // Leaving early is fine with a half-filled tuple: its remaining slots are null, which tuple
    // deallocation accepts.
    if (!value) return nullptr;
    // PyTuple_SET_ITEM takes over the reference to value, so it must not be released here.
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), value);
  }
  return tuple.release();
}

// The value of one file, or a new reference to `fallback` when its status
// cannot be read; nullptr with an error set.
PyObject* FileValue(PyObject* name, const FieldSelection& selection, PyObject* fallback) {
  if (!helpers::IsTextObject(name)) {
    PyErr_SetString(PyExc_TypeError, "every element of seq must be a string");
    return nullptr;
  }
  const auto path = helpers::SystemBytesOfArgument(name);
  if (!path) return nullptr;
  std::optional<oslayer::FileStatus> status;
  // The interpreter lock is dropped while the disk is read, so only the locals path and status may
  // be used in between. The macro pair opens and closes a block, which is why status is declared
  // before it.
  Py_BEGIN_ALLOW_THREADS status = oslayer::ReadFileStatus(path->c_str());
  Py_END_ALLOW_THREADS if (!status) return Py_NewRef(fallback);
  return SelectedValue(selection, *status, oslayer::IsHiddenPath(*path));
}

// Gives a new reference in both cases, but a list comes back as itself and not as a copy. The
// loops over it must therefore expect its length and items to change while they run.
PyObject* SequenceAsList(PyObject* seq, const char* what) {
  if (!PySequence_Check(seq)) {
    PyErr_Format(PyExc_TypeError, "%s must be a sequence", what);
    return nullptr;
  }
  if (PyList_Check(seq)) return Py_NewRef(seq);
  return PySequence_List(seq);
}

PyObject* StatFileSeq(PyObject*, PyObject* args) {
  PyObject *file_seq, *index, *fallback;
  if (!PyArg_ParseTuple(args, "OOO:StatFileSeq", &file_seq, &index, &fallback)) return nullptr;
  Ref files = Ref::steal(SequenceAsList(file_seq, "file_seq"));
  if (!files) return nullptr;
  // The index is checked before any file is read, so a bad one raises even for an empty file list.
  const auto selection = ParseSelection(index);
  if (!selection) return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  // The size is read again at each turn because FileValue lets other threads run, and they may
  // shorten the caller's list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    // Holds its own reference, so the name survives being removed from the list during the status
    // read.
    Ref name = Ref::borrow(PyList_GET_ITEM(files.get(), i));
    Ref value = Ref::steal(FileValue(name.get(), *selection, fallback));
    if (!value || PyList_Append(result.get(), value.get()) < 0) return nullptr;
  }
  return result.release();
}

PyObject* StatAndCompareFileSeq(PyObject*, PyObject* args) {
  PyObject *file_seq, *index, *fallback, *old_seq;
  if (!PyArg_ParseTuple(args, "OOOO:StatAndCompareFileSeq", &file_seq, &index, &fallback, &old_seq)) {
    return nullptr;
  }
  Ref files = Ref::steal(SequenceAsList(file_seq, "file_seq"));
  if (!files) return nullptr;
  Ref olds = Ref::steal(SequenceAsList(old_seq, "old_val_seq"));
  if (!olds) return nullptr;
  const auto selection = ParseSelection(index);
  if (!selection) return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    Ref name = Ref::borrow(PyList_GET_ITEM(files.get(), i));
    Ref value = Ref::steal(FileValue(name.get(), *selection, fallback));
    if (!value) return nullptr;
    // Files beyond the end of the old values compare against the fallback. With three files and
    // one old value, the second and third do so, and one whose status cannot be read then counts
    // as unchanged.
    Ref old = Ref::borrow(i < PyList_GET_SIZE(olds.get()) ? PyList_GET_ITEM(olds.get(), i) : fallback);
    // The comparison takes an object as equal to itself without asking its own operator, so a NaN
    // fallback on both sides is no change. A negative answer is an exception raised by the
    // comparison.
    const int differs = PyObject_RichCompareBool(value.get(), old.get(), Py_NE);
    if (differs < 0) return nullptr;
    if (differs) {
      Ref triple = Ref::steal(PyTuple_Pack(3, name.get(), value.get(), old.get()));
      if (!triple || PyList_Append(result.get(), triple.get()) < 0) return nullptr;
    }
  }
  return result.release();
}

PyObject* ListFilesAndDirs(PyObject*, PyObject* args) {
  PyObject* pathname_arg;
  int recurse, include_hidden;
  PyObject* stat_dict = Py_None;
  PyObject* stat_index = Py_None;
  if (!PyArg_ParseTuple(args, "Oii|OO:ListFilesAndDirs", &pathname_arg, &recurse, &include_hidden, &stat_dict,
                        &stat_index)) {
    return nullptr;
  }
  if (!helpers::IsTextObject(pathname_arg)) {
    PyErr_SetString(PyExc_TypeError, "pathname must be an unicode instance");
    return nullptr;
  }
  Ref pathname = helpers::TextArgument(pathname_arg);
  if (!pathname) return nullptr;
  const auto root = helpers::SystemBytes(pathname.get());
  if (!root) return nullptr;

  // Both arguments are needed; with just one of them the walk asks for no status and the
  // dictionary stays untouched.
  const bool with_stats = stat_dict != Py_None && stat_index != Py_None;
  std::optional<FieldSelection> selection;
  if (with_stats && !(selection = ParseSelection(stat_index))) return nullptr;

  Ref files = Ref::steal(PyList_New(0));
  Ref dirs = Ref::steal(PyList_New(0));
  if (!files || !dirs) return nullptr;

  // Runs with the interpreter lock held, as the walk never releases it. A false answer is kept for
  // a failed Python call, whose exception ListFilesAndDirs passes on once the walk has stopped.
  const auto visit = [&](const dirprobe::WalkEntry& entry) {
    Ref path = Ref::steal(helpers::TextFromSystem(entry.path));
    if (!path || PyList_Append(entry.is_directory ? dirs.get() : files.get(), path.get()) < 0) return false;
    // An entry without a status is still listed, but gets no dictionary key.
    if (with_stats && entry.status) {
      Ref value = Ref::steal(SelectedValue(*selection, *entry.status, entry.hidden));
      // Keys are lowercased paths: "Src/A.py" is stored under "src/a.py", while the lists keep the
      // original spelling. Paths differing only in case share a key, and the one seen last wins. A
      // failed value leaves key null too, so the next test covers both.
      Ref key = Ref::steal(value ? PyObject_CallMethod(path.get(), "lower", nullptr) : nullptr);
      if (!key || PyObject_SetItem(stat_dict, key.get(), value.get()) < 0) return false;
    }
    return true;
  };
  bool stopped = false;
  const int err = dirprobe::WalkDirectory(*root, recurse != 0, include_hidden != 0, with_stats, visit, stopped);
  // This must come before the test of err: a stopped walk answers 0 and would otherwise pass for a
  // complete listing.
  if (stopped) return nullptr;
  if (err) {
    if (!PyErr_Occurred()) {
      // PyErr_SetFromErrnoWithFilenameObject reads errno, so the walk's error number is put there
      // first. Python then picks the matching subclass, such as FileNotFoundError for ENOENT.
      // Whatever was listed before the error is dropped.
      errno = err;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, pathname.get());
    }
    return nullptr;
  }
  // PyTuple_Pack takes its own references, so files and dirs can still release theirs.
  return PyTuple_Pack(2, files.get(), dirs.get());
}

// In each docstring, the part before the "--" line is the signature that CPython exposes as
// __text_signature__.
PyMethodDef kMethods[] = {
    {"StatFileSeq", StatFileSeq, METH_VARARGS,
     "StatFileSeq($module, file_seq, index_to_return, default_value, /)\n--\n\nOne value per file."},
    {"StatAndCompareFileSeq", StatAndCompareFileSeq, METH_VARARGS,
     "StatAndCompareFileSeq($module, file_seq, index_to_return, default_value, old_val_seq, /)\n--\n\n"
     "(name, new, old) for each file whose value changed."},
    {"ListFilesAndDirs", ListFilesAndDirs, METH_VARARGS,
     "ListFilesAndDirs($module, pathname, recurse, include_hidden, stat_dict=None, stat_index=None, /)\n--\n\n"
     "(files, dirs)."},
    {nullptr, nullptr, 0, nullptr},
};

// Fills the new module; a false answer leaves a Python exception to fail the import.
struct SetUp {
  static bool Body(PyObject* m) {
    if (PyModule_SetDocString(m, "Bulk file status and fast directory listing.") < 0 ||
        PyModule_AddFunctions(m, kMethods) < 0 || PyModule_AddIntConstant(m, "HIDDEN", dirprobe::kHiddenIndex) < 0) {
      return false;
    }
    const Ref os = Ref::steal(PyImport_ImportModule("os"));
    if (!os) return false;
    // The module's stat and lstat are the very functions of os, so callers can reach them without
    // a second import.
    for (const char* name : {"stat", "lstat"}) {
      if (!kit::AddObject(m, name, PyObject_GetAttrString(os.get(), name))) return false;
    }
    return true;
  }
};

using ThisModule = kit::Module<"dirprobe", SetUp>;

}  // namespace

PyMODINIT_FUNC PyInit_dirprobe() { return ThisModule::Init(); }
