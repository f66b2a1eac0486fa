"""The build's install tree: `cmake --install` lays it out in a temporary
folder, and the three launchers run from it with nothing else set up (no
settings, no TRELHOME, a bare environment)."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from launch_fixture import CONFIG, RUNTIME_FOLDER, RUNTIME_LIBRARY, run

# The interpreters the debug bootstrap stand-in is run under: the build's
# 3.12, and 2.7 when it is installed.
DEBUG_INTERPRETERS = [CONFIG["python"]] + sorted(glob.glob("/root/.pyenv/versions/2.7*/bin/python"))[:1]

SCRIPT = r'''
import os, sys
import dirprobe, hostsundry
print("RUN %s|%s|%s|%s" % (sys.argv[1:], sys.prefix, os.__file__, hostsundry.__file__))
sys.exit(int(sys.argv[1]))
'''

DEBUGGED = r'''
import sys
print("DEBUGGED %s %s" % (sys.argv[1:], "treldbstub" in sys.modules))
sys.exit(int(sys.argv[1]))
'''


class InstallTreeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="installtree-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.prefix = os.path.join(self.root, "trelnix")
        result = subprocess.run([CONFIG["cmake"], "--install", CONFIG["build_dir"], "--prefix", self.prefix],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.runtime = os.path.join(self.prefix, RUNTIME_FOLDER)
        self.scripts = os.path.join(self.root, "scripts")
        os.makedirs(os.path.join(self.scripts, "pkg"))
        for rel, text in (("app.py", SCRIPT), ("debugged.py", DEBUGGED), ("pkg/__init__.py", ""),
                          ("pkg/main.py", DEBUGGED)):
            with open(os.path.join(self.scripts, rel), "w") as f:
                f.write(text)

    def env(self, **extra):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.root,
               "TRELNIX_SETTINGS_ROOT": os.path.join(self.root, "no-settings")}
        env.update(extra)
        return env

    def test_layout(self):
        files = ["LICENSE.txt", "bootstrap/trel.py", "bootstrap/treldb.py", "treldbstub.py", "dbglaunch",
                 "bin/ideguilaunch", "bin/ideconsolelaunch", os.path.join(RUNTIME_FOLDER, RUNTIME_LIBRARY),
                 os.path.join(RUNTIME_FOLDER, "lib/python3.12/os.py")]
        for rel in files:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, rel)), rel)
        self.assertEqual(os.readlink(os.path.join(self.prefix, "bin", "dbglaunch")), "../dbglaunch")
        stdlib = os.path.join(self.runtime, "lib", "python3.12")
        self.assertTrue(glob.glob(os.path.join(stdlib, "lib-dynload", "_json.*.so")))
        self.assertFalse(os.path.exists(os.path.join(stdlib, "test")))
        self.assertEqual(sorted(n.split(".")[0] for n in os.listdir(os.path.join(self.prefix, "python"))),
                         ["dirprobe", "hostsundry"])

    def test_environment_launchers_run_on_the_private_runtime(self):
        result = run([os.path.join(self.prefix, "bin", "ideconsolelaunch")], self.env(), cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], "TRELHOME IS " + self.prefix)
        self.assertIn("trel.py: home %s, runtime %s, Python 3.12" % (self.prefix, self.runtime), result.stdout)

        app = os.path.join(self.scripts, "app.py")
        result = run([os.path.join(self.prefix, "bin", "ideguilaunch"), app, "3", "x y"],
                     self.env(PYTHONHOME="/nowhere", PYTHONPATH="/nowhere"), cwd=self.root)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stdout.splitlines(), ["RUN %s|%s|%s|%s" % (
            ["3", "x y"], self.runtime, os.path.join(self.runtime, "lib", "python3.12", "os.py"),
            glob.glob(os.path.join(self.prefix, "python", "hostsundry.*"))[0])])

    def test_debug_launcher_runs_the_stand_in_bootstrap(self):
        debugged = os.path.join(self.scripts, "debugged.py")
        for python in DEBUG_INTERPRETERS:
            for program in ("dbglaunch", "bin/dbglaunch"):
                with self.subTest(python=python, program=program):
                    launcher = os.path.join(self.prefix, program)
                    env = self.env(TRELDB_PYTHON=python)
                    cases = [([debugged, "4", "a b"], 4, "DEBUGGED ['4', 'a b'] True"),
                             (["-m", "pkg.main", "5"], 5, "DEBUGGED ['5'] True"),
                             (["-c", "import sys; print('%s %s' % (sys.argv[1:], 'treldbstub' in sys.modules))",
                               "q"], 0, "['q'] True")]
                    for args, code, line in cases:
                        result = run([launcher] + args, env, cwd=self.scripts)
                        self.assertEqual(result.returncode, code, result.stderr)
                        self.assertEqual(result.stdout.splitlines(), [line])


if __name__ == "__main__":
    unittest.main()
