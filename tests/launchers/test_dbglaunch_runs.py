"""dbglaunch runs a pyenv interpreter on a stub debugger bootstrap: command
lines, the variables the child sees, the log, exit codes and failures."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

from launch_fixture import CONFIG, Tree, run

# The stub bootstrap: reports what it was started with, then behaves as its
# arguments ask ("exit=N", "sleep=S").
TRELDB = r'''
import json, os, sys
def has(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
def open_files():
    out = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            out[fd] = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            pass
    return out
print("DBG " + json.dumps({"argv": sys.argv, "home": os.environ.get("TRELHOME"),
      "module": os.environ.get("TRELDB_NAMEDMODULETORUN"), "optimize": sys.flags.optimize,
      "dev": sys.flags.dev_mode, "stdin": has(0), "pid": os.getpid(), "open": open_files()}), flush=True)
for a in sys.argv[1:]:
    if a.startswith("sleep="):
        import time
        time.sleep(float(a[6:]))
    if a.startswith("exit="):
        sys.exit(int(a[5:]))
'''

STUB = 'import sys\nprint("STUB imported", flush=True)\n'


def dbg_info(stdout, tag="DBG "):
    for line in stdout.splitlines():
        if line.startswith(tag):
            return json.loads(line[len(tag):])
    return None


class DbgLaunchCase(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)
        self.home = self.tree.path("trel")
        os.makedirs(os.path.join(self.home, "bootstrap"))
        shutil.copy2(CONFIG["dbglaunch"], os.path.join(self.home, "dbglaunch"))
        self.tree.write("trel/bootstrap/treldb.py", TRELDB)
        self.tree.write("trel/treldbstub.py", STUB)
        self.program = os.path.join(self.home, "dbglaunch")
        self.log = self.tree.path("dbg.log")

    def launch(self, *args, python=True, log=True, **env):
        if python:
            env.setdefault("TRELDB_PYTHON", CONFIG["python"])
        if log:
            env.setdefault("TRELDB_EXE_LOGFILE", self.log)
        return run([self.program] + list(args), self.tree.env(**env), cwd=self.tree.root)

    def log_lines(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def command_line(self):
        return [l[len("Command Line: "):] for l in self.log_lines() if l.startswith("Command Line: ")][0]


class CommandLineTest(DbgLaunchCase):
    def test_no_arguments_and_no_settings(self):
        # "python" found on PATH: a wrapper for the pyenv interpreter.
        bin_dir = self.tree.path("pybin")
        os.makedirs(bin_dir)
        wrapper = os.path.join(bin_dir, "python")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "$@"\n' % CONFIG["python"])
        os.chmod(wrapper, 0o755)
        result = self.launch(python=False, PATH=bin_dir + ":/usr/bin:/bin")
        self.assertEqual(result.returncode, 0, result.stderr)
        bootstrap = self.home + "/bootstrap/treldb.py"
        self.assertEqual(self.command_line(), '"python" -u  "%s" ' % bootstrap)
        lines = self.log_lines()
        self.assertEqual(lines[:3], ["TRELHOME is not set", "Setting from _wpgmptr, which is " + self.program,
                                     "Set TRELHOME=" + self.home])
        info = dbg_info(result.stdout)
        self.assertEqual(info["argv"], [bootstrap])
        self.assertEqual(info["home"], self.home)

    def test_options_script_and_arguments(self):
        result = self.launch("-O", "script.py", "a", "b c", TRELHOME=self.home)
        info = dbg_info(result.stdout)
        self.assertEqual(info["argv"], [self.home + "/bootstrap/treldb.py", "script.py", "a", "b c"])
        self.assertEqual(info["optimize"], 1)
        self.assertIn('Running with pyargs=-u "-O" ', self.log_lines())
        self.assertIn('  and args="script.py" "a" "b c" ', self.log_lines())

    def test_awkward_arguments_reach_the_child_exactly(self):
        awkward = ['say "hi"', "trailing\\", "two\\\\", '"enclosed"', "", "$HOME", "`x`", "it's",
                   "back\\\"slash", "x" * 600 + " end\\"]
        result = self.launch("script.py", *awkward, TRELHOME=self.home)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(dbg_info(result.stdout)["argv"][1:], ["script.py"] + awkward)

    def test_command_imports_the_stub_first(self):
        code = 'import sys; print("CODE", sys.argv[1:], "q\\"uote\\\\", \'x\' * 600 == "x" * 600)'
        result = self.launch("-c", code, "x y", "z\\", TRELHOME=self.home)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(),
                         ["STUB imported", "CODE ['x y', 'z\\\\'] q\"uote\\ True"])
        self.assertNotIn("treldb.py", self.command_line())
        self.assertIn("Invoking with -c", self.log_lines())

    def test_module_name_goes_to_the_child_environment(self):
        result = self.launch("-m", "pkg.mod", "a", TRELHOME=self.home)
        info = dbg_info(result.stdout)
        self.assertEqual(info["module"], "pkg.mod")
        self.assertEqual(info["argv"], [self.home + "/bootstrap/treldb.py", "a"])
        self.assertIn("Invoking with -m pkg.mod", self.log_lines())

    def test_interpreter_options_from_the_environment(self):
        cases = [("-", '"%s"  "%s/bootstrap/treldb.py" ', False),
                 ("-X dev", '"%s" -X dev  "%s/bootstrap/treldb.py" ', True)]
        for pyargs, line, dev in cases:
            with self.subTest(pyargs=pyargs):
                os.unlink(self.log) if os.path.exists(self.log) else None
                result = self.launch(TRELHOME=self.home, TRELDB_PYARGS=pyargs)
                self.assertEqual(self.command_line(), line % (CONFIG["python"], self.home))
                self.assertEqual(dbg_info(result.stdout)["dev"], dev)

    def test_install_directory_with_backslashes(self):
        result = self.launch(TRELHOME=self.home.replace("/", "\\"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(dbg_info(result.stdout)["home"], self.home)


class RunTest(DbgLaunchCase):
    def test_child_exit_code_is_passed_on(self):
        for code in (0, 3, 255):
            with self.subTest(code=code):
                result = self.launch("exit=%d" % code, TRELHOME=self.home)
                self.assertEqual(result.returncode, code)

    def test_child_that_cannot_be_created(self):
        cases = [{"TRELDB_PYTHON": self.tree.path("no-such-python")},
                 {"TRELDB_PYARGS": "-X 'unterminated"}]
        for env in cases:
            with self.subTest(env=env):
                os.unlink(self.log) if os.path.exists(self.log) else None
                result = self.launch("s.py", TRELHOME=self.home, **env)
                self.assertEqual(result.returncode, 101)
                self.assertEqual(self.log_lines()[-1],
                                 "Error 101: Unable to create process using '%s'" % self.command_line())

    def test_child_inherits_only_the_standard_streams(self):
        result = self.launch("script.py", TRELHOME=self.home)
        opened = dbg_info(result.stdout)["open"]
        extra = {fd: p for fd, p in opened.items() if fd not in ("0", "1", "2") and not p.startswith("/proc/")}
        self.assertEqual(extra, {})  # no log file, no status pipe, no stream copies

    def test_log_destinations(self):
        result = self.launch(TRELHOME=self.home, TRELDB_EXE_LOGFILE="<stdout>")
        self.assertIn("Invoking with source file\n", result.stdout)
        self.assertIn("Duplicating handle 2\n", result.stdout)
        result = self.launch(TRELHOME=self.home, TRELDB_EXE_LOGFILE="<stderr>")
        self.assertIn("Command line: ", result.stderr)
        result = self.launch(TRELHOME=self.home, TRELDB_EXE_LOGFILE=self.tree.path("no/such/dir/log"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "")
        # A file log is appended to.
        self.launch(TRELHOME=self.home)
        self.launch(TRELHOME=self.home)
        self.assertEqual(sum(1 for l in self.log_lines() if l == "Invoking with source file"), 2)

    def test_missing_standard_input(self):
        result = subprocess.run([self.program], env=self.tree.env(TRELHOME=self.home,
                                TRELDB_PYTHON=CONFIG["python"], TRELDB_EXE_LOGFILE=self.log),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=lambda: os.close(0), timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Invalid handle 0", self.log_lines())
        self.assertFalse(dbg_info(result.stdout)["stdin"])

    def start(self, *args):
        return subprocess.Popen([self.program] + list(args),
                                env=self.tree.env(TRELHOME=self.home, TRELDB_PYTHON=CONFIG["python"]),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_interrupt_is_left_to_the_child(self):
        proc = self.start("sleep=1.5", "exit=5")
        self.addCleanup(proc.kill)
        info = json.loads(proc.stdout.readline()[4:])
        for sig in (signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            os.kill(proc.pid, sig)  # the launcher alone: it keeps waiting
        self.assertEqual(proc.wait(timeout=30), 5)
        self.assertTrue(info["pid"])

    def test_child_ends_with_the_launcher(self):
        proc = self.start("sleep=60")
        self.addCleanup(proc.kill)
        child = json.loads(proc.stdout.readline()[4:])["pid"]
        proc.kill()
        proc.wait(timeout=30)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                with open("/proc/%d/stat" % child) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                if state == "Z":
                    break
            except FileNotFoundError:
                break
            time.sleep(0.05)
        else:
            os.kill(child, signal.SIGKILL)
            self.fail("the child outlived the launcher")


if __name__ == "__main__":
    unittest.main()
