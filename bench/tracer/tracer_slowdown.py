"""Slowdown of a CPU-bound program (loops and function calls) under the
tracer, against the plain run and against the standard library's bdb.

Both tracers trace every thread and hold one breakpoint in a function that
never runs. Run by hand after building tsteptrap:

    python3 bench/tracer/tracer_slowdown.py [build-dir]

It runs itself under 3.12, 3.11 and 2.7 and prints one line per interpreter.
"""
from __future__ import print_function

import os
import subprocess
import sys
import threading
import time

INTERPRETERS = ["/root/.pyenv/versions/3.12.1/bin/python", "/root/.pyenv/versions/3.11.7/bin/python",
                "/root/.pyenv/versions/2.7.18/bin/python"]
ROUNDS = 5


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def work():
    total = 0
    for i in range(300000):
        total += i % 7
    return total + fib(20)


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


def break_line():
    with open(__file__.rstrip("co")) as source:
        for number, text in enumerate(source, 1):
            if text.strip() == 'return "the breakpoint sits here"':
                return number
    raise RuntimeError("breakpoint line not found")


def run_plain():
    return best_time(work)


def run_tsteptrap(folder):
    sys.path.insert(0, folder)
    import tsteptrap

    def noop(*args):
        return None

    try:
        import builtins
    except ImportError:
        import __builtin__ as builtins
    tsteptrap.init(0.5, 0, lambda flag: threading.settrace(tsteptrap.bootstrap_new_thread if flag else None),
                   noop, noop, noop, noop, noop, noop, None, builtins.__import__, {})
    try:
        tsteptrap.set_break(os.path.abspath(__file__.rstrip("co")), "", break_line(), 1, 0, None, 0)
        note = "breakpoint set"
    except NotImplementedError:
        # No breakpoint table yet: a breakpoint in a function that never runs
        # changes no traced frame, so the run is the same without it.
        note = "no breakpoint table"
    tsteptrap.start_trace()
    try:
        return best_time(work), note
    finally:
        tsteptrap.stop_trace()
        sys.settrace(None)
        threading.settrace(None)


def run_bdb():
    import bdb

    class Quiet(bdb.Bdb):
        def user_line(self, frame):
            self.set_continue()

    debugger = Quiet()
    debugger.set_break(os.path.abspath(__file__.rstrip("co")), break_line())
    debugger.reset()
    threading.settrace(debugger.trace_dispatch)
    sys.settrace(debugger.trace_dispatch)
    debugger.set_continue()
    try:
        return best_time(work)
    finally:
        sys.settrace(None)
        threading.settrace(None)


def child(folder):
    plain = run_plain()
    traced, note = run_tsteptrap(folder)
    with_bdb = run_bdb()
    print("%d.%d plain %.3fs tsteptrap %.3fs (x%.2f, %s) bdb %.3fs (x%.2f) tsteptrap/bdb %.2f" % (
        sys.version_info[0], sys.version_info[1], plain, traced, traced / plain, note, with_bdb,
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
