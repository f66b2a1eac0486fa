"""Temporary install trees for the launcher run tests.

The build folder is the parent of the package tree on PYTHONPATH; CMake leaves
the paths of the built programs in tests/launchers/launcher_test_config.json.
"""
import json
import os
import shutil
import subprocess
import tempfile

RUNTIME_FOLDER = "bin/__os__/linux/runtime-python3.12"
RUNTIME_LIBRARY = "libpython3.12.so.1.0"
TITLE = "Trelnix could not start"
INSTALL_KEY = "SOFTWARE\\QUORVANTELLIX\\TRELNIX\\11\\INSTALL"


def _build_dir():
    for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep):
        parent = os.path.dirname(os.path.abspath(entry))
        if os.path.basename(entry.rstrip("/")) == "python" and os.path.exists(
                os.path.join(parent, "CMakeCache.txt")):
            return parent
    raise RuntimeError("no build folder found from PYTHONPATH")


def config():
    with open(os.path.join(_build_dir(), "tests", "launchers", "launcher_test_config.json")) as f:
        return json.load(f)


CONFIG = config()

# Prints what the runtime was started with as JSON; "fail" raises, "import"
# imports compiled modules of the runtime.
TREL_BOOTSTRAP = r'''
import json, sys
info = {"argv": sys.argv, "prefix": sys.prefix,
        "flags": [sys.flags.optimize, sys.flags.no_site, sys.flags.ignore_environment, sys.flags.no_user_site]}
if "import" in sys.argv:
    import math, _json, _struct
    info["imported"] = [math.__file__, _json.__file__]
print("BOOT " + json.dumps(info))
sys.stdout.flush()
if "fail" in sys.argv:
    raise RuntimeError("bootstrap failed on purpose")
'''


class Tree:
    """A temporary folder holding install trees, settings and message logs."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="launchtree-")
        self.settings = os.path.join(self.root, "settings")
        self.messages = os.path.join(self.root, "messages.txt")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, rel, text=""):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)
        return p

    def install(self, name, programs=("ideguilaunch", "ideconsolelaunch"), runtime="python",
                license=True, bootstrap=True):
        """An install tree under `name`: programs in bin/, the runtime folder
        (the pyenv runtime, a stand-in runtime library path, or none)."""
        home = self.path(name)
        os.makedirs(os.path.join(home, "bin"), exist_ok=True)
        for prog in programs:
            shutil.copy2(CONFIG[prog], os.path.join(home, "bin", prog))
        if license:
            self.write(os.path.join(name, "LICENSE.txt"), "licence")
        if bootstrap:
            self.write(os.path.join(name, "bootstrap", "trel.py"), TREL_BOOTSTRAP)
        rt = os.path.join(home, RUNTIME_FOLDER)
        os.makedirs(os.path.join(rt, "lib"), exist_ok=True)
        os.symlink(os.path.join(CONFIG["python_prefix"], "lib", "python3.12"),
                   os.path.join(rt, "lib", "python3.12"))
        if runtime == "python":
            os.symlink(CONFIG["python_library"], os.path.join(rt, RUNTIME_LIBRARY))
        elif runtime:
            shutil.copy2(runtime, os.path.join(rt, RUNTIME_LIBRARY))
        return home

    def set_setting(self, hive, value):
        folder = os.path.join(self.settings, hive, *INSTALL_KEY.split("\\"))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "TRELHOME"), "w") as f:
            f.write(value)

    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.root,
               "TRELNIX_SETTINGS_ROOT": self.settings, "TRELNIX_MESSAGE_LOG": self.messages}
        env.update(extra)
        return env

    def messages_shown(self):
        """Each box as (title, text), or (title, text, note) when it had a note."""
        if not os.path.exists(self.messages):
            return []
        with open(self.messages) as f:
            records = f.read().split("\n\n")
        return [tuple(r.split("\n")) for r in records if r]


def run(argv, env, cwd=None, timeout=60, **kw):
    return subprocess.run(argv, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout, **kw)


def boot_info(stdout):
    for line in stdout.splitlines():
        if line.startswith("BOOT "):
            return json.loads(line[5:])
    return None


def failure_text(reason):
    return "%s because %s.  Please report this error to %s." % (TITLE, reason, CONFIG["support_address"])
