"""Slowdown of a CPU-bound program (loops and function calls) under the
tracer, against the plain run and against the standard library's bdb.

Two settings, both tracers alike: one breakpoint in a function that never
runs; and a conditional breakpoint (never true) on the hot loop's line with
2000 caught exceptions added to the work, tsteptrap with exception mode 2
and an always-stop tuple. Run by hand after building tsteptrap:

    python3 bench/tracer/tracer_slowdown.py [build-dir]

It runs itself under 3.12, 3.11 and 2.7 and prints one line per interpreter.
"""
from __future__ import print_function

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
INTERPRETERS = ["/root/.pyenv/versions/3.12.1/bin/python", "/root/.pyenv/versions/3.11.7/bin/python",
                "/root/.pyenv/versions/2.7.18/bin/python"]
ROUNDS = 5


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def work():
    total = 0
    for i in range(300000):
        total += i % 7  # the conditional breakpoint's line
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


def best_time(fn):
    best = None
    for _ in range(ROUNDS):
        start = time.time()
        fn()
        spent = time.time() - start
        best = spent if best is None or spent < best else best
    return best


def line_of(marker):
    with open(__file__.rstrip("co")) as source:
        for number, text in enumerate(source, 1):
            if text.strip() == marker:
                return number
    raise RuntimeError("line not found: " + marker)


def break_line():
    return line_of('return "the breakpoint sits here"')


def loop_line():
    return line_of("total += i % 7  # the conditional breakpoint's line")


# (name, work, breakpoint line, condition, exception mode)
SETTINGS = [("idle breakpoint", work, break_line, None, 0),
            ("conditional breakpoint + exception mode 2", work_with_exceptions, loop_line, "i < 0", 2)]


def run_plain(fn):
    return best_time(fn)


def run_tsteptrap(folder, fn, line, cond, mode):
    sys.path.insert(0, folder)
    import tsteptrap

    def noop(*args):
        return None

    tsteptrap.init(0.5, mode, lambda flag: threading.settrace(tsteptrap.bootstrap_new_thread if flag else None),
                   noop, noop, noop, noop, noop, noop, None, ORIGINAL_IMPORT, {})
    if mode:
        tsteptrap.set_always_stop_excepts((ZeroDivisionError,))
    tsteptrap.start_trace()
    tsteptrap.set_break(os.path.abspath(__file__.rstrip("co")), "", line(), 1, 0, cond, 0)
    tsteptrap.continue_run()
    try:
        return best_time(fn)
    finally:
        tsteptrap.stop_trace()
        tsteptrap.destroy()
        sys.settrace(None)
        threading.settrace(None)


def run_bdb(fn, line, cond):
    import bdb

    class Quiet(bdb.Bdb):
        def user_line(self, frame):
            self.set_continue()

    debugger = Quiet()
    debugger.set_break(os.path.abspath(__file__.rstrip("co")), line(), cond=cond)
    debugger.reset()
    threading.settrace(debugger.trace_dispatch)
    sys.settrace(debugger.trace_dispatch)
    debugger.set_continue()
    try:
        return best_time(fn)
    finally:
        sys.settrace(None)
        threading.settrace(None)


def child(folder):
    for name, fn, line, cond, mode in SETTINGS:
        plain = run_plain(fn)
        traced = run_tsteptrap(folder, fn, line, cond, mode)
        with_bdb = run_bdb(fn, line, cond)
        print("%d.%d %s: plain %.3fs tsteptrap %.3fs (x%.2f) bdb %.3fs (x%.2f) tsteptrap/bdb %.2f" % (
            sys.version_info[0], sys.version_info[1], name, plain, traced, traced / plain, with_bdb,
            with_bdb / plain, traced / with_bdb))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build-tracer")
    folder = os.path.abspath(os.path.join(build, "tracer"))
    for python in INTERPRETERS:
        subprocess.call([python, os.path.abspath(__file__), "--child", folder])


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child(sys.argv[2])
    else:
        main()
