"""Per-event cost of tsteptrap on a CPU-bound program (loops and function
calls), against the interpreter's own floor for a C-level tracer.

Four runs of the same work in one process, interleaved round by round, best
of five each:
  plain      no tracer;
  floor      an empty C trace function (tracefloor.c, built here with the
             interpreter's own headers): the least any C tracer costs;
  tsteptrap  the tracer with the settings below;
  bdb        the standard library's debugger with the same breakpoint.

Two settings: one breakpoint in a function that never runs; and a
conditional breakpoint (never true) on the hot loop's line with 2000 caught
exceptions added to the work, tsteptrap with exception mode 2 and an
always-stop tuple. Run by hand after building tsteptrap:

    python3 bench/tracer/tracer_slowdown.py [build-dir] [--only 3.12,2.7]

It runs itself under each installed interpreter (2.7 and 3.6 to 3.13 under
/root/.pyenv/versions) and prints one line per interpreter and setting. The
floor is left out for an interpreter whose headers are missing.
"""
from __future__ import print_function

import glob
import os
import subprocess
import sys
import threading
import time

try:
    import builtins
except ImportError:
    import __builtin__ as builtins

# The interpreter's own __import__: init installs the tracer's in its place.
ORIGINAL_IMPORT = builtins.__import__
ROUNDS = 5
HERE = os.path.dirname(os.path.abspath(__file__))
clock = getattr(time, "perf_counter", time.time)


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def step(i):
    return i % 7


def work():
    total = 0
    for i in range(200000):
        total += step(i)  # the conditional breakpoint's line
    return total + fib(20)


def catch_one(i):
    try:
        raise KeyError(i)
    except KeyError:
        return 1


def work_with_exceptions():
    return work() + sum(catch_one(i) for i in range(2000))


def never_runs():
    return "the breakpoint sits here"


def timed(fn):
    start = clock()
    fn()
    return clock() - start


def this_file():
    return os.path.abspath(__file__.rstrip("co"))


def line_of(marker):
    with open(this_file()) as source:
        for number, text in enumerate(source, 1):
            if text.strip() == marker:
                return number
    raise RuntimeError("line not found: " + marker)


def break_line():
    return line_of('return "the breakpoint sits here"')


def loop_line():
    return line_of("total += step(i)  # the conditional breakpoint's line")


# (name, work, breakpoint line, condition, exception mode)
SETTINGS = [("idle breakpoint", work, break_line, None, 0),
            ("conditional breakpoint + exception mode 2", work_with_exceptions, loop_line, "i < 0", 2)]


class Plain(object):
    def run(self, fn):
        return timed(fn)


class Floor(object):
    def __init__(self, folder):
        sys.path.insert(0, folder)
        import tracefloor
        self.floor = tracefloor

    def run(self, fn):
        self.floor.install()
        try:
            return timed(fn)
        finally:
            self.floor.remove()


class Tsteptrap(object):
    def __init__(self, folder, line, cond, mode):
        sys.path.insert(0, folder)
        import tsteptrap
        self.t = tsteptrap

        def noop(*args):
            return None

        tsteptrap.init(0.5, mode, lambda flag: threading.settrace(tsteptrap.bootstrap_new_thread if flag else None),
                       noop, noop, noop, noop, noop, noop, None, ORIGINAL_IMPORT, {})
        if mode:
            tsteptrap.set_always_stop_excepts((ZeroDivisionError,))
        tsteptrap.set_break(this_file(), "", line, 1, 0, cond, 0)

    def run(self, fn):
        self.t.start_trace()
        self.t.continue_run()
        try:
            return timed(fn)
        finally:
            self.t.stop_trace()
            sys.settrace(None)
            threading.settrace(None)

    def close(self):
        self.t.destroy()
        builtins.__import__ = ORIGINAL_IMPORT


class Bdb(object):
    def __init__(self, line, cond):
        import bdb

        class Quiet(bdb.Bdb):
            def user_line(self, frame):
                self.set_continue()

        self.debugger = Quiet()
        self.debugger.set_break(this_file(), line, cond=cond)

    def run(self, fn):
        self.debugger.reset()
        threading.settrace(self.debugger.trace_dispatch)
        sys.settrace(self.debugger.trace_dispatch)
        self.debugger.set_continue()
        try:
            return timed(fn)
        finally:
            sys.settrace(None)
            threading.settrace(None)


def child(tracer_folder, floor_folder):
    version = "%d.%d" % sys.version_info[:2]
    for name, fn, line_fn, cond, mode in SETTINGS:
        line = line_fn()
        runners = [("plain", Plain())]
        if floor_folder:
            runners.append(("floor", Floor(floor_folder)))
        traced = Tsteptrap(tracer_folder, line, cond, mode)
        runners += [("tsteptrap", traced), ("bdb", Bdb(line, cond))]
        best = {}
        for _ in range(ROUNDS):
            for label, runner in runners:
                spent = runner.run(fn)
                best[label] = min(best.get(label, spent), spent)
        traced.close()
        plain = best["plain"]
        parts = ["plain %.3fs" % plain]
        for label in ("floor", "tsteptrap", "bdb"):
            if label in best:
                parts.append("%s %.3fs (x%.2f)" % (label, best[label], best[label] / plain))
        if "floor" in best:
            parts.append("tsteptrap/floor %.2f" % (best["tsteptrap"] / best["floor"]))
        parts.append("tsteptrap/bdb %.2f" % (best["tsteptrap"] / best["bdb"]))
        print("%s %s: %s" % (version, name, ", ".join(parts)))
        sys.stdout.flush()


def interpreter_version(python):
    out = subprocess.check_output([python, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"])
    return out.decode().strip()


def build_floor(python, version, build):
    """The folder holding tracefloor for this interpreter, or None without headers."""
    include = subprocess.check_output(
        [python, "-c", "import sysconfig; print(sysconfig.get_paths()['include'])"]).decode().strip()
    if not os.path.exists(os.path.join(include, "Python.h")):
        return None
    folder = os.path.join(build, "bench", "tracer", "floor", version)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    target = os.path.join(folder, "tracefloor.so")
    source = os.path.join(HERE, "tracefloor.c")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        subprocess.check_call([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O2", "-I" + include, source,
                               "-o", target])
    return folder


def main():
    args = [a for a in sys.argv[1:]]
    only = None
    if "--only" in args:
        at = args.index("--only")
        only = set(args[at + 1].split(","))
        del args[at:at + 2]
    build = os.path.abspath(args[0] if args else os.path.join(HERE, "..", "..", "build"))
    tracer_folder = os.path.join(build, "tracer")
    for python in sorted(glob.glob("/root/.pyenv/versions/*/bin/python")):
        version = interpreter_version(python)
        if only and version not in only:
            continue
        floor = build_floor(python, version, build)
        if not floor:
            print("%s: no headers, the floor is left out" % version)
        command = [python, os.path.abspath(__file__), "--child", tracer_folder]
        subprocess.call(command + ([floor] if floor else []))


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        main()
