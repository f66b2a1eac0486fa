"""hostsundry: operating-system conveniences, each over the platform layer."""
import fcntl
import io
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import hostsundry

OPTIMIZED_TOO = True


def in_child(code):
    """Runs code in a fresh interpreter that imports hostsundry."""
    return subprocess.run([sys.executable, "-c", "import hostsundry, ctypes\n" + code],
                          capture_output=True, text=True, timeout=60)


class EnvCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hostsundry-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.saved_env = dict(os.environ)
        self.addCleanup(self.restore_env)

    def restore_env(self):
        os.environ.clear()
        os.environ.update(self.saved_env)


class ModuleTest(unittest.TestCase):
    def test_constants(self):
        expected = {"CSIDL_APPDATA": 26, "CSIDL_LOCAL_APPDATA": 28, "MIB_IF_TYPE_OTHER": 1,
                    "MIB_IF_TYPE_ETHERNET": 6, "MIB_IF_TYPE_TOKENRING": 9, "MIB_IF_TYPE_FDDI": 15,
                    "MIB_IF_TYPE_PPP": 23, "MIB_IF_TYPE_LOOPBACK": 24, "MIB_IF_TYPE_SLIP": 28,
                    "MIB_IPADDR_PRIMARY": 1, "MIB_IPADDR_DYNAMIC": 4, "MIB_IPADDR_DISCONNECTED": 8,
                    "MIB_IPADDR_DELETED": 64, "MIB_IPADDR_TRANSIENT": 128}
        for name, value in expected.items():
            self.assertEqual(getattr(hostsundry, name), value, name)
        self.assertIsNone(hostsundry.__doc__)

    def test_functions_without_arguments_ignore_or_refuse_extras(self):
        self.assertEqual(hostsundry.IsNT(1, 2), False)
        self.assertEqual(hostsundry.GetFGLockTimeout("x"), -1)
        for fn in (hostsundry.GetIfTable, hostsundry.GetIpAddrTable, hostsundry.GetBytesAllocated):
            with self.assertRaises(TypeError):
                fn(1)

    def test_each_helper_module_is_set_up_once(self):
        # A second module object of either helper module is refused; the first stays usable.
        for name in ("hostsundry", "dirprobe"):
            with self.subTest(module=name):
                result = in_child(
                    "import sys, importlib\n"
                    "first = importlib.import_module(%r)\n"
                    "del sys.modules[%r]\n"
                    "try:\n"
                    "    importlib.import_module(%r)\n"
                    "except RuntimeError as e:\n"
                    "    print(e)\n"
                    "print(type(first.__spec__.loader).__name__, callable(first.%s))\n"
                    % (name, name, name, "IsNT" if name == "hostsundry" else "StatFileSeq"))
                self.assertEqual(result.stdout.splitlines(), [
                    "Module '%s' has already been imported. Re-initialisation is not supported." % name,
                    "ExtensionFileLoader True"], result.stderr)


class EnvironmentTest(EnvCase):
    def test_variables(self):
        os.environ["HS_EMPTY"] = ""
        os.environ["HS_LONG"] = "v" * 300
        os.environ["HS_TEXT"] = "\u00e9t\u00e9"
        os.environ.pop("HS_UNSET", None)
        cases = [(("HS_EMPTY",), None), (("HS_EMPTY", "dflt"), "dflt"), (("HS_UNSET", 5), 5),
                 (("HS_UNSET",), None), (("HS_LONG",), "v" * 300), ((b"HS_TEXT",), "\u00e9t\u00e9")]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(hostsundry.GetEnvironmentVariable(*args), expected)
        with self.assertRaisesRegex(TypeError, "arg must be an unicode object or a utf8 encoded str object"):
            hostsundry.GetEnvironmentVariable(5)

    def test_undecodable_name_is_reported_and_replaced(self):
        saved = sys.stderr
        sys.stderr = io.StringIO()
        try:
            value = hostsundry.GetEnvironmentVariable(b"HS_\xff", "d")
            text = sys.stderr.getvalue()
        finally:
            sys.stderr = saved
        self.assertEqual(value, "d")
        self.assertIn("UnicodeDecodeError", text)
        self.assertIn("Input string is: b'HS_\\xff'\n", text)

    def test_environment_block(self):
        os.environ["HS_BLOCK"] = "one=two"
        block = hostsundry.GetEnvironmentStrings()
        self.assertTrue(block.endswith("\0"))
        self.assertFalse(block.endswith("\0\0"))
        entries = block.split("\0")[:-1]
        self.assertIn("HS_BLOCK=one=two", entries)
        self.assertCountEqual(entries, ["%s=%s" % kv for kv in os.environ.items()])

    def test_putenv_of_the_c_library(self):
        self.assertEqual(hostsundry.CallPutenvInMsvcrt("HS_PUT=abc"), 0)
        self.assertEqual(hostsundry.GetEnvironmentVariable("HS_PUT"), "abc")
        self.assertEqual(hostsundry.CallPutenvInMsvcrt("HS_PUT="), 0)
        self.assertIsNone(hostsundry.GetEnvironmentVariable("HS_PUT"))
        with self.assertRaises(TypeError):
            hostsundry.CallPutenvInMsvcrt(b"HS_PUT=x")


class SystemTest(EnvCase):
    def test_facts(self):
        self.assertEqual(hostsundry.GetUserName(), pwd.getpwuid(os.geteuid()).pw_name)
        self.assertIs(hostsundry.IsNT(), False)
        self.assertEqual(hostsundry.GetFGLockTimeout(), -1)
        self.assertEqual(hostsundry.SetFGLockTimeout(250), 0)
        with self.assertRaisesRegex(TypeError, "hostsundry_SetFGLockTimeout"):
            hostsundry.SetFGLockTimeout()
        with self.assertRaises(TypeError):
            hostsundry.SetFGLockTimeout("x")
        self.assertTrue(os.path.isdir(hostsundry.GetSystemDirectory()))
        self.assertEqual(hostsundry.GetWindowsDirectory(), "/")
        self.assertEqual(hostsundry.GetMemorySize(), os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE"))
        self.assertIsInstance(hostsundry.GetBytesAllocated(), int)
        self.assertGreater(hostsundry.GetBytesAllocated(), 0)

    def test_user_folders(self):
        cfg = os.path.join(self.dir, "cfg", "deep")
        data = os.path.join(self.dir, "data")
        os.environ["XDG_CONFIG_HOME"] = cfg
        os.environ["XDG_DATA_HOME"] = data
        for csidl, path in ((hostsundry.CSIDL_APPDATA, cfg), (hostsundry.CSIDL_LOCAL_APPDATA, data)):
            with self.subTest(csidl=csidl):
                with self.assertRaisesRegex(OSError, "SHGetFolderPath win32 api failed"):
                    hostsundry.SHGetFolderPath(csidl, 0)
                self.assertEqual(hostsundry.SHGetFolderPath(csidl, 1), path)
                self.assertTrue(os.path.isdir(path))
                self.assertEqual(hostsundry.SHGetFolderPath(csidl, 0), path)
        with self.assertRaisesRegex(OSError, "SHGetFolderPath win32 api failed"):
            hostsundry.SHGetFolderPath(5, 1)

    def test_volumes(self):
        with open("/proc/self/mounts") as f:
            mounts = [line.split()[:3] for line in f]

        def unescape(s):
            return s.encode().decode("unicode_escape") if "\\" in s else s

        roots = [unescape(m[1]).rstrip("/") + "/" for m in mounts]
        self.assertEqual(hostsundry.GetLogicalDriveStrings(), roots)
        self.assertEqual(hostsundry.GetDriveType("/no/such/root"), 1)
        visible = {}
        for dev, root, kind in mounts:
            visible[unescape(root)] = kind
        for root, kind in visible.items():
            if kind == "tmpfs":
                self.assertEqual(hostsundry.GetDriveType(root), 6, root)
        info = hostsundry.GetVolumeInformation("/")
        self.assertEqual(len(info), 5)
        st = os.statvfs("/")
        self.assertEqual(info[1], ((st.f_fsid & 0xFFFFFFFF) ^ 0x80000000) - 0x80000000)
        self.assertEqual(info[2], st.f_namemax)
        self.assertIsInstance(info[0], str)
        self.assertIsInstance(info[4], str)
        self.assertEqual(hostsundry.GetVolumeInformation(b"/"), info)
        with self.assertRaisesRegex(OSError, "GetVolumeInformation win32 api failed"):
            hostsundry.GetVolumeInformation("/no/such/path")

    def test_network_tables(self):
        interfaces = hostsundry.GetIfTable()
        self.assertEqual(len(interfaces), len(os.listdir("/sys/class/net")))
        for row in interfaces:
            self.assertEqual(set(row), {"Type", "Address"})
            self.assertEqual(len(row["Address"]), 8)
        self.assertIn(hostsundry.MIB_IF_TYPE_LOOPBACK, [r["Type"] for r in interfaces])
        for name in os.listdir("/sys/class/net"):
            with open("/sys/class/net/%s/address" % name) as f:
                mac = bytes.fromhex(f.read().strip().replace(":", ""))
            padded = (mac + bytes(8))[:8]
            self.assertIn(padded, [r["Address"] for r in interfaces], name)
        addresses = hostsundry.GetIpAddrTable()
        lo = [r for r in addresses if r["IP Number"] == b"\x7f\x00\x00\x01"]
        self.assertEqual(len(lo), 1)
        self.assertEqual(lo[0]["Mask"], b"\xff\x00\x00\x00")
        self.assertEqual(lo[0]["Interface #"], socket.if_nametoindex("lo"))
        self.assertTrue(lo[0]["Type"] & hostsundry.MIB_IPADDR_PRIMARY)


class ShellAndTrashTest(EnvCase):
    def test_open_with_the_default_program(self):
        seen = os.path.join(self.dir, "seen.txt")
        opener = os.path.join(self.dir, "opener")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s" "$1" > "%s.tmp" && mv "%s.tmp" "%s"\n' % (seen, seen, seen))
        os.chmod(opener, 0o755)
        target = os.path.join(self.dir, "doc file.txt")
        open(target, "w").close()
        os.environ["TRELNIX_OPENER"] = opener
        self.assertIsNone(hostsundry.ShellExecute(target))
        deadline = time.time() + 20
        while not os.path.exists(seen) and time.time() < deadline:
            time.sleep(0.05)
        with open(seen) as f:
            self.assertEqual(f.read(), target)
        with self.assertRaises(OSError) as cm:
            hostsundry.ShellExecute(os.path.join(self.dir, "missing"))
        self.assertEqual(cm.exception.errno, 2)
        os.environ["TRELNIX_OPENER"] = os.path.join(self.dir, "no-opener")
        with self.assertRaises(OSError) as cm:
            hostsundry.ShellExecute(target.encode())
        self.assertEqual(cm.exception.errno, 2)

    def test_move_to_trash(self):
        os.environ["XDG_DATA_HOME"] = os.path.join(self.dir, "data")
        trash = os.path.join(self.dir, "data", "Trash")
        path = os.path.join(self.dir, "old file")
        with open(path, "w") as f:
            f.write("old")
        self.assertEqual(hostsundry.MoveToTrash(path), 0)
        self.assertFalse(os.path.exists(path))
        with open(os.path.join(trash, "files", "old file")) as f:
            self.assertEqual(f.read(), "old")
        with open(os.path.join(trash, "info", "old file.trashinfo")) as f:
            info = f.read().splitlines()
        self.assertEqual(info[:2], ["[Trash Info]", "Path=" + path.replace(" ", "%20")])
        self.assertRegex(info[2], r"^DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertEqual(hostsundry.MoveToTrash(path), 2)  # gone already

    def test_trash_path_length_limit(self):
        os.environ["XDG_DATA_HOME"] = os.path.join(self.dir, "data")
        for length, moved in ((259, True), (260, False), (400, False)):
            with self.subTest(length=length):
                base = os.path.join(self.dir, "L%d" % length, "d" * 100, "e" * 100)
                os.makedirs(base)
                name = os.path.join(base, "f" * (length - len(base) - 1))
                self.assertEqual(len(name.encode()), length)
                open(name, "w").close()
                if moved:
                    self.assertEqual(hostsundry.MoveToTrash(name), 0)
                else:
                    with self.assertRaises(ValueError):
                        hostsundry.MoveToTrash(name)
                self.assertEqual(os.path.exists(name), not moved)
        with self.assertRaisesRegex(TypeError, "WrapMoveToTrash"):
            hostsundry.MoveToTrash()

    def test_trash_of_another_volume(self):
        shm = "/dev/shm"
        if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(self.dir).st_dev:
            self.skipTest("no second writable volume")
        os.environ["XDG_DATA_HOME"] = os.path.join(self.dir, "data")
        # Runs of this test share the volume's trash folder: one at a time.
        lock = open(os.path.join(tempfile.gettempdir(), "hostsundry-volume-trash.lock"), "w")
        self.addCleanup(lock.close)
        fcntl.flock(lock, fcntl.LOCK_EX)
        folder = tempfile.mkdtemp(prefix="hs-trash-", dir=shm)
        self.addCleanup(shutil.rmtree, folder, True)
        trash = os.path.join(shm, ".Trash-%d" % os.getuid())
        if not os.path.exists(trash):
            self.addCleanup(shutil.rmtree, trash, True)
        path = os.path.join(folder, "victim")
        open(path, "w").close()
        self.assertEqual(hostsundry.MoveToTrash(path), 0)
        moved = os.path.join(trash, "files", "victim")
        self.addCleanup(lambda: os.path.exists(moved) and os.unlink(moved))
        info = os.path.join(trash, "info", "victim.trashinfo")
        self.addCleanup(lambda: os.path.exists(info) and os.unlink(info))
        self.assertTrue(os.path.exists(moved))
        with open(info) as f:
            self.assertIn("Path=" + path[len(shm) + 1:] + "\n", f.read())


class FaultTest(unittest.TestCase):
    def test_callback_result_and_errors(self):
        self.assertEqual(hostsundry.InWin32TryExcept(lambda: 41 + 1, "file.py"), 42)

        def boom():
            raise KeyError("inner")

        with self.assertRaises(KeyError):
            hostsundry.InWin32TryExcept(boom, "file.py")
        with self.assertRaisesRegex(TypeError, "WrapInWin32TryExcept"):
            hostsundry.InWin32TryExcept(boom)
        with self.assertRaises(TypeError):
            hostsundry.InWin32TryExcept(boom, 5)

    def test_fault_in_the_callback_ends_the_process_with_1(self):
        result = in_child("hostsundry.InWin32TryExcept(lambda: ctypes.string_at(0), 'x')\nprint('survived')")
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("survived", result.stdout)

    def test_fault_after_the_call_is_not_caught(self):
        result = in_child("hostsundry.InWin32TryExcept(lambda: None, 'x')\nctypes.string_at(0)")
        self.assertEqual(result.returncode, -signal.SIGSEGV)

    def test_debug_break_traps(self):
        result = in_child("hostsundry.DebugBreak()\nprint('after')")
        self.assertEqual(result.returncode, -signal.SIGTRAP)


class SignatureTest(unittest.TestCase):
    def test_help_shows_the_parameters(self):
        import inspect
        import dirprobe
        cases = [
            (hostsundry.ShellExecute, "(path, /)"),
            (hostsundry.SHGetFolderPath, "(csidl, create, /)"),
            (hostsundry.GetEnvironmentVariable, "(name, default=None, /)"),
            (hostsundry.GetIfTable, "()"),
            (dirprobe.StatFileSeq, "(file_seq, index_to_return, default_value, /)"),
            (dirprobe.ListFilesAndDirs,
             "(pathname, recurse, include_hidden, stat_dict=None, stat_index=None, /)"),
        ]
        for func, text in cases:
            with self.subTest(func=func.__name__):
                self.assertEqual(str(inspect.signature(func)), text)
        self.assertIn("default program", hostsundry.ShellExecute.__doc__)


if __name__ == "__main__":
    unittest.main()
