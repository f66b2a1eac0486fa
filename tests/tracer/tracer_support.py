"""Finds the built tsteptrap.so for the tests and helps call init().

The module is built into <build>/tracer; the test runner puts <build>/python
on PYTHONPATH, so the folder is found beside it (or named by TSTEPTRAP_DIR).
"""
import os
import sys
import time

try:
    import builtins as _builtins
except ImportError:  # 2.x
    import __builtin__ as _builtins

# The interpreter's own __import__, kept before the tracer replaces it.
ORIGINAL_IMPORT = _builtins.__import__


def module_dir():
    named = os.environ.get("TSTEPTRAP_DIR")
    if named:
        return named
    for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep):
        entry = entry.rstrip("/")
        if os.path.basename(entry) == "python":
            candidate = os.path.join(os.path.dirname(entry), "tracer")
            if os.path.exists(os.path.join(candidate, "tsteptrap.so")):
                return candidate
    raise RuntimeError("tsteptrap.so not found: set TSTEPTRAP_DIR")


def load():
    folder = module_dir()
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import tsteptrap
    return tsteptrap


def noop(*args):
    return None


def init_args(**overrides):
    """The twelve arguments of init(), by name, with harmless defaults."""
    args = dict(idle_period=0.0, exception_mode=0, install_thread_hooks_cb=noop, get_checksum_cb=noop,
                idle_cb=noop, line_cb=noop, return_cb=noop, exception_cb=noop, quit_cb=noop,
                import_cb=None, default_import=ORIGINAL_IMPORT, internal_modules_map={})
    args.update(overrides)
    order = ["idle_period", "exception_mode", "install_thread_hooks_cb", "get_checksum_cb", "idle_cb",
             "line_cb", "return_cb", "exception_cb", "quit_cb", "import_cb", "default_import",
             "internal_modules_map"]
    return [args[name] for name in order]


class Collector(object):
    """A file-like object that keeps what the debug printer writes."""

    def __init__(self):
        self.parts = []
        self.flushes = 0

    def write(self, text):
        self.parts.append(text)

    def flush(self):
        self.flushes += 1

    def text(self):
        return "".join(self.parts)


def join_until(thread, done, seconds=10):
    """Joins a traced thread, then waits until done() holds.

    Under 2.7 join() returns before the thread's bottom frame has returned,
    which is when the tracer calls quit_cb.
    """
    thread.join(30)
    deadline = time.time() + seconds
    while not done() and time.time() < deadline:
        time.sleep(0.01)
