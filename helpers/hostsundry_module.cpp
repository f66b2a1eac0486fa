// hostsundry: operating-system conveniences for the environment's Python code.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "helpers/textarg.h"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "platform/posix/environment.h"
#include "platform/posix/faults.h"
#include "platform/posix/folders.h"
#include "platform/posix/netifaces.h"
#include "platform/posix/shellopen.h"
#include "platform/posix/sysinfo.h"
#include "platform/posix/trash.h"
#include "platform/posix/userinfo.h"
#include "platform/posix/volumes.h"

namespace {

using kit::Ref;

// Longest path the trash accepts, in bytes, its terminator not counted.
constexpr std::size_t kTrashPathLimit = 259;
// Longest system folder name, terminator included.
constexpr std::size_t kFolderNameCapacity = 260;

// Sets an OSError built from the number, its strerror text and, when given, the filename. The
// tuple becomes the constructor's arguments, so Python picks the subclass by number: ENOENT raises
// FileNotFoundError. The result is null in every case, so a caller can return it directly; if the
// tuple cannot be built, the error from building it stands instead.
PyObject* RaiseOSErrorNumber(int number, PyObject* filename = nullptr) {
  const Ref args = Ref::steal(filename ? Py_BuildValue("(isO)", number, std::strerror(number), filename)
                                       : Py_BuildValue("(is)", number, std::strerror(number)));
  if (args) PyErr_SetObject(PyExc_OSError, args.get());
  return nullptr;
}

// The items as a list; null when any of them is (its error is set).
PyObject* ListFromRows(const std::vector<Ref>& items) {
  // Held in a Ref until the end, so an early return also frees a half-filled list.
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const Ref& item : items) {
    // Callers push conversion results unchecked and rely on this test to stop at a failed one.
    // PyList_Append takes its own reference, so the Refs in items still drop theirs.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// Accepts str or UTF-8 bytes. The path is kept both as str, for the filename of an exception, and
// as system bytes, for the call itself.
PyObject* ShellExecute(PyObject*, PyObject* args) {
  PyObject* path_arg;
  if (!PyArg_ParseTuple(args, "O:ShellExecute", &path_arg)) return nullptr;
  const Ref path = helpers::TextArgument(path_arg);
  if (!path) return nullptr;
  const auto bytes = helpers::SystemBytes(path.get());
  if (!bytes) return nullptr;
  int err;
  // The interpreter lock is released while the program is started, so other Python threads can
  // run. Only the C++ string may be used in between, no Python object. The two macros open and
  // close a block, which is why err is declared before them.
  Py_BEGIN_ALLOW_THREADS err = oslayer::OpenWithDefaultProgram(*bytes);
  // Out of memory becomes MemoryError; the other nonzero numbers become an OSError carrying the
  // path.
  Py_END_ALLOW_THREADS if (err == ENOMEM) return PyErr_NoMemory();
  if (err != 0) return RaiseOSErrorNumber(err, path.get());
  Py_RETURN_NONE;
}

PyObject* GetUserName(PyObject*, PyObject*) {
  const auto name = oslayer::CurrentUserName(255);
  if (!name) {
    // An exception that is already set is more specific and is kept; the general message is only
    // for a failure that set none.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_OSError, "Unable to get user name");
    return nullptr;
  }
  return helpers::TextFromSystem(*name);
}

PyObject* GetFGLockTimeout(PyObject*, PyObject*) {
  // A missing value is reported as -1 and not as an exception, so callers have to test the number.
  return PyLong_FromLong(oslayer::ForegroundLockTimeout().value_or(-1));
}

// The "i" format raises OverflowError for a number outside the range of a C int. A refused setting
// is not an exception: the result is 0. The name after the colon only appears in argument errors.
PyObject* SetFGLockTimeout(PyObject*, PyObject* args) {
  int milliseconds;
  if (!PyArg_ParseTuple(args, "i:hostsundry_SetFGLockTimeout", &milliseconds)) return nullptr;
  return PyLong_FromLong(oslayer::SetForegroundLockTimeout(milliseconds) ? 1 : 0);
}

PyObject* IsNT(PyObject*, PyObject*) {
  const auto nt = oslayer::IsNtPlatform();
  // This tests for a missing answer, not for a negative one: an answer of false passes on and is
  // returned as False.
  if (!nt) {
    PyErr_SetString(PyExc_RuntimeError, "GetVersionEx win32 api failed");
    return nullptr;
  }
  return PyBool_FromLong(*nt);
}

// Shared ending of the two system folder queries: a missing folder and one too long raise the same
// OSError with the caller's text. The capacity includes a terminator that size() does not count,
// so 259 bytes pass and 260 fail.
PyObject* FolderResult(const std::optional<std::string>& dir, const char* failure) {
  if (!dir || dir->size() >= kFolderNameCapacity) {
    PyErr_SetString(PyExc_OSError, failure);
    return nullptr;
  }
  return helpers::TextFromSystem(*dir);
}

PyObject* GetSystemDirectory(PyObject*, PyObject*) {
  return FolderResult(oslayer::SystemDirectory(), "GetSystemDirectory win32 api failed");
}

PyObject* GetWindowsDirectory(PyObject*, PyObject*) {
  return FolderResult(oslayer::OsDirectory(), "GetWindowsDirectory win32 api failed");
}

PyObject* SHGetFolderPath(PyObject*, PyObject* args) {
  int csidl, create;
  if (!PyArg_ParseTuple(args, "ii:SHGetFolderPath", &csidl, &create)) return nullptr;
  // Any nonzero create adds the flag to the folder number, so both travel in one argument. The
  // path that comes back has no length limit here, unlike in FolderResult.
  if (create) csidl |= oslayer::kFolderCreate;
  const auto path = oslayer::UserFolderPath(csidl);
  if (!path) {
    PyErr_SetString(PyExc_OSError, "SHGetFolderPath win32 api failed");
    return nullptr;
  }
  return helpers::TextFromSystem(*path);
}

PyObject* GetLogicalDriveStrings(PyObject*, PyObject*) {
  const auto volumes = oslayer::MountedVolumes();
  // No result at all is an error, whereas an empty set of volumes gives an empty list.
  if (!volumes) {
    PyErr_SetString(PyExc_OSError, "GetLogicalDriveStrings win32 api failed");
    return nullptr;
  }
  std::vector<Ref> items;
  for (const auto& v : *volumes) items.push_back(Ref::steal(helpers::TextFromSystem(v.root)));
  return ListFromRows(items);
}

PyObject* GetDriveType(PyObject*, PyObject* args) {
  const char* root;
  // The "s" format takes a str without embedded NULs and refuses bytes, unlike
  // GetVolumeInformation. The pointer belongs to the argument and is valid only while args is
  // alive.
  if (!PyArg_ParseTuple(args, "s:GetDriveType", &root)) return nullptr;
  return PyLong_FromLong(oslayer::DriveKindOf(root));
}

PyObject* GetVolumeInformation(PyObject*, PyObject* args) {
  PyObject* root_arg;
  if (!PyArg_ParseTuple(args, "O:GetVolumeInformation", &root_arg)) return nullptr;
  const auto root = helpers::SystemBytesOfArgument(root_arg);
  if (!root) return nullptr;
  const auto info = oslayer::VolumeInformation(*root);
  if (!info) {
    PyErr_SetString(PyExc_OSError, "GetVolumeInformation win32 api failed");
    return nullptr;
  }
  // Gives the 32-bit fields as signed numbers: 0xFFFFFFFF becomes -1 and 0x80000000 becomes
  // -2147483648. Without the step through int32_t, a 64-bit long would yield 4294967295 for the
  // first.
  const auto as_signed = [](std::uint32_t v) { return static_cast<long>(static_cast<std::int32_t>(v)); };
  std::vector<Ref> items;
  items.push_back(Ref::steal(helpers::TextFromSystem(info->name)));
  // Python code reads the list by position, so the order of these three, between the volume name
  // and the file system name, must stay.
  for (const std::uint32_t number : {info->serial, info->max_component_length, info->flags}) {
    items.push_back(Ref::steal(PyLong_FromLong(as_signed(number))));
  }
  items.push_back(Ref::steal(helpers::TextFromSystem(info->fs_name)));
  return ListFromRows(items);
}

PyObject* GetMemorySize(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(oslayer::PhysicalMemorySize()); }

PyObject* GetIfTable(PyObject*, PyObject*) {
  std::vector<oslayer::InterfaceRow> rows;
  // Zero means success; another value goes into the RuntimeError's text.
  if (const int rc = oslayer::ReadInterfaceTable(rows)) {
    return PyErr_Format(PyExc_RuntimeError, "GetIfTable api failed with a return value of %i", rc);
  }
  std::vector<Ref> items;
  for (const auto& row : rows) {
    // Py_BuildValue reads untyped variable arguments, so each cast must match its format: "k"
    // takes an unsigned long and "#" a Py_ssize_t. The length is passed explicitly because an
    // address may contain zero bytes.
    items.push_back(Ref::steal(Py_BuildValue("{s:k,s:y#}", "Type", static_cast<unsigned long>(row.type), "Address",
                                             reinterpret_cast<const char*>(row.address.data()),
                                             static_cast<Py_ssize_t>(row.address.size()))));
  }
  return ListFromRows(items);
}

PyObject* GetIpAddrTable(PyObject*, PyObject*) {
  std::vector<oslayer::AddressRow> rows;
  if (const int rc = oslayer::ReadAddressTable(rows)) {
    return PyErr_Format(PyExc_RuntimeError, "GetIpAddrTable api failed with a return value of %i", rc);
  }
  std::vector<Ref> items;
  for (const auto& row : rows) {
    // The fixed lengths of 4 require address and mask to hold at least four bytes each. Both
    // arrive in Python as raw bytes, not as dotted text.
    items.push_back(Ref::steal(Py_BuildValue(
        "{s:y#,s:y#,s:H,s:k}", "IP Number", reinterpret_cast<const char*>(row.address.data()),
        static_cast<Py_ssize_t>(4), "Mask", reinterpret_cast<const char*>(row.mask.data()), static_cast<Py_ssize_t>(4),
        "Type", row.type, "Interface #", static_cast<unsigned long>(row.interface_index))));
  }
  return ListFromRows(items);
}

PyObject* GetEnvironmentVariable(PyObject*, PyObject* args) {
  PyObject* name_arg;
  PyObject* fallback = Py_None;
  if (!PyArg_ParseTuple(args, "O|O:GetEnvironmentVariable", &name_arg, &fallback)) return nullptr;
  const auto name = helpers::SystemBytesOfArgument(name_arg);
  if (!name) return nullptr;
  const auto value = oslayer::GetNonEmptyEnvironment(name->c_str());
  // The fallback is only borrowed from the arguments, or is None by default, so it needs a new
  // reference before it is returned. It is handed back as given, whatever its type.
  if (!value) return Py_NewRef(fallback);
  return helpers::TextFromSystem(*value);
}

PyObject* GetEnvironmentStrings(PyObject*, PyObject*) {
  // Entries A=1 and B=2 give "A=1\0B=2\0". The NULs survive because TextFromSystem converts by
  // size and does not stop at the first one; no entries give an empty str.
  std::string block;
  for (const std::string& entry : oslayer::EnvironmentEntries()) {
    block += entry;
    block += '\0';
  }
  return helpers::TextFromSystem(block);
}

PyObject* DebugBreak(PyObject*, PyObject*) {
  oslayer::RaiseBreakpoint();
  // Reached only if the process carries on after the trap.
  Py_RETURN_NONE;
}

PyObject* CallPutenvInMsvcrt(PyObject*, PyObject* args) {
  const char* assignment;
  if (!PyArg_ParseTuple(args, "s:CallPutenvInMsvcrt", &assignment)) return nullptr;
  const auto rc = oslayer::PutenvInCRuntime(assignment);
  // Reads errno, so nothing that could change it may come between the putenv call and this line.
  if (!rc) return PyErr_SetFromErrno(PyExc_OSError);
  return PyLong_FromLong(*rc);
}

// The limit counts UTF-8 bytes, not characters: 259 bytes are accepted, while 130 two-byte
// characters make 260 and raise ValueError. A failed move is returned as a number and not raised.
PyObject* MoveToTrash(PyObject*, PyObject* args) {
  const char* path;
  if (!PyArg_ParseTuple(args, "s:WrapMoveToTrash", &path)) return nullptr;
  const std::string full = path;
  // Refused whole: nothing is moved.
  if (full.size() > kTrashPathLimit) {
    return PyErr_Format(PyExc_ValueError, "path of %zu bytes is too long for the trash (at most %zu)", full.size(),
                        kTrashPathLimit);
  }
  return PyLong_FromLong(oslayer::MoveToTrash(full));
}

PyObject* InWin32TryExcept(PyObject*, PyObject* args) {
  PyObject* callback;
  const char* filename;  // accepted for callers' sake, not used
  if (!PyArg_ParseTuple(args, "Os:WrapInWin32TryExcept", &callback, &filename)) return nullptr;
  // The guard must be a named local: it then lasts until the callback has returned. Ordinary
  // Python exceptions are not its concern; they leave as the null result of the call.
  oslayer::FaultsEndProcess guard(1);
  return PyObject_CallNoArgs(callback);
}

PyObject* GetBytesAllocated(PyObject*, PyObject*) { return PyLong_FromLongLong(oslayer::BytesAllocated()); }

// Python keeps pointers into this table, so it must have static lifetime, and the null entry marks
// its end. The text before "--" in each docstring is what Python shows as the signature.
PyMethodDef kMethods[] = {
    {"ShellExecute", ShellExecute, METH_VARARGS,
     "ShellExecute($module, path, /)\n--\n\nOpens a file with its default program."},
    {"GetUserName", GetUserName, METH_VARARGS,
     "GetUserName($module, /)\n--\n\nThe name of the user this process runs as."},
    {"GetFGLockTimeout", GetFGLockTimeout, METH_VARARGS,
     "GetFGLockTimeout($module, /)\n--\n\nThe foreground-lock time-out in ms, or -1."},
    {"SetFGLockTimeout", SetFGLockTimeout, METH_VARARGS,
     "SetFGLockTimeout($module, milliseconds, /)\n--\n\nSets the foreground-lock time-out; 1 when set."},
    {"IsNT", IsNT, METH_VARARGS, "IsNT($module, /)\n--\n\nWhether the system is of the NT family."},
    {"GetSystemDirectory", GetSystemDirectory, METH_VARARGS,
     "GetSystemDirectory($module, /)\n--\n\nThe system's own program folder."},
    {"GetWindowsDirectory", GetWindowsDirectory, METH_VARARGS,
     "GetWindowsDirectory($module, /)\n--\n\nThe system's root folder."},
    {"SHGetFolderPath", SHGetFolderPath, METH_VARARGS,
     "SHGetFolderPath($module, csidl, create, /)\n--\n\nA user folder."},
    {"GetLogicalDriveStrings", GetLogicalDriveStrings, METH_VARARGS,
     "GetLogicalDriveStrings($module, /)\n--\n\nThe roots of the mounted volumes."},
    {"GetDriveType", GetDriveType, METH_VARARGS,
     "GetDriveType($module, root, /)\n--\n\nThe kind of the volume at root."},
    {"GetVolumeInformation", GetVolumeInformation, METH_VARARGS,
     "GetVolumeInformation($module, root, /)\n--\n\n[name, serial, max component length, flags, file system]."},
    {"GetMemorySize", GetMemorySize, METH_VARARGS, "GetMemorySize($module, /)\n--\n\nTotal physical memory in bytes."},
    {"GetIfTable", GetIfTable, METH_NOARGS,
     "GetIfTable($module, /)\n--\n\nThe network interfaces: dicts of Type and Address."},
    {"GetIpAddrTable", GetIpAddrTable, METH_NOARGS,
     "GetIpAddrTable($module, /)\n--\n\nThe IPv4 addresses: dicts of IP Number, Mask, Type and Interface #."},
    {"GetEnvironmentVariable", GetEnvironmentVariable, METH_VARARGS,
     "GetEnvironmentVariable($module, name, default=None, /)\n--\n\nThe value, or default when unset or empty."},
    {"GetEnvironmentStrings", GetEnvironmentStrings, METH_VARARGS,
     "GetEnvironmentStrings($module, /)\n--\n\nThe whole environment, each NAME=value followed by a NUL."},
    {"DebugBreak", DebugBreak, METH_VARARGS, "DebugBreak($module, /)\n--\n\nRaises a breakpoint trap in the process."},
    {"CallPutenvInMsvcrt", CallPutenvInMsvcrt, METH_VARARGS,
     "CallPutenvInMsvcrt($module, assignment, /)\n--\n\nPutenv of the loaded C library."},
    {"MoveToTrash", MoveToTrash, METH_VARARGS,
     "MoveToTrash($module, path, /)\n--\n\n0 once moved, else an error number."},
    {"InWin32TryExcept", InWin32TryExcept, METH_VARARGS,
     "InWin32TryExcept($module, callback, filename, /)\n--\n\nCalls callback; a hardware fault ends the process with "
     "1."},
    {"GetBytesAllocated", GetBytesAllocated, METH_NOARGS,
     "GetBytesAllocated($module, /)\n--\n\nBytes in use by the C allocator."},
    {nullptr, nullptr, 0, nullptr},
};

// The value is a long because PyModule_AddIntConstant takes one.
struct IntConstant {
  const char* name;
  long value;
};

// The numbers come from the platform layer and are not repeated here, so Python and C++ cannot
// drift apart.
constexpr IntConstant kConstants[] = {
    {"CSIDL_APPDATA", oslayer::kFolderAppData},
    {"CSIDL_LOCAL_APPDATA", oslayer::kFolderLocalAppData},
    {"MIB_IF_TYPE_OTHER", oslayer::kIfOther},
    {"MIB_IF_TYPE_ETHERNET", oslayer::kIfEthernet},
    {"MIB_IF_TYPE_TOKENRING", oslayer::kIfTokenRing},
    {"MIB_IF_TYPE_FDDI", oslayer::kIfFddi},
    {"MIB_IF_TYPE_PPP", oslayer::kIfPpp},
    {"MIB_IF_TYPE_LOOPBACK", oslayer::kIfLoopback},
    {"MIB_IF_TYPE_SLIP", oslayer::kIfSlip},
    {"MIB_IPADDR_PRIMARY", oslayer::kAddrPrimary},
    {"MIB_IPADDR_DYNAMIC", oslayer::kAddrDynamic},
    {"MIB_IPADDR_DISCONNECTED", oslayer::kAddrDisconnected},
    {"MIB_IPADDR_DELETED", oslayer::kAddrDeleted},
    {"MIB_IPADDR_TRANSIENT", oslayer::kAddrTransient},
};

// Fills the new module with functions and constants. It stops at the first failure and returns
// false with that call's exception set.
struct SetUp {
  static bool Body(PyObject* m) {
    if (PyModule_AddFunctions(m, kMethods) < 0) return false;
    for (const IntConstant& c : kConstants) {
      if (PyModule_AddIntConstant(m, c.name, c.value) < 0) return false;
    }
    return true;
  }
};

using ThisModule = kit::Module<"hostsundry", SetUp>;

}  // namespace

// The import system looks this symbol up by name, so the part after PyInit_ must equal the
// module's name, and the function must stay outside the unnamed namespace to be visible.
PyMODINIT_FUNC PyInit_hostsundry() { return ThisModule::Init(); }
