"""A fake debugger server for the tracer's tests (2.7-compatible).

It records every callback the tracer makes and answers each stop in a
traced target file with the next stepping command of a script. Stops in
other files (the test itself, the standard library) are stepped through
with step_into and not recorded, so the script only sees the targets.
"""
import os
import sys
import threading

import tracer_support

tsteptrap = tracer_support.load()


def marker_lines(path):
    """{name: line} for every '# L:name' marker of a source file."""
    lines = {}
    with open(path) as source:
        for number, text in enumerate(source, 1):
            if "# L:" in text:
                lines[text.split("# L:")[1].split()[0]] = number
    return lines


def source_of(module):
    name = module.__file__
    if name.endswith((".pyc", ".pyo")):
        name = name[:-1]
    return os.path.abspath(name)


class FakeServer(object):

    COMMANDS = {"into": "step_into", "over": "step_over", "line": "step_over_line", "out": "step_out",
                "continue": "continue_run", "stop": "stop"}

    def __init__(self, files, script=(), raise_in=(), **init_overrides):
        self.files = set(os.path.abspath(f) for f in files)
        self.script = list(script)
        self.raise_in = set(raise_in)  # callbacks that raise after recording
        self.events = []
        self.idle_calls = 0
        self.imports = []
        self.quits = 0
        self.lock = threading.Lock()
        self.stop_hook = None  # called at each recorded stop with the event
        args = dict(line_cb=self.line_cb, return_cb=self.return_cb, quit_cb=self.quit_cb,
                    idle_cb=self.idle_cb, import_cb=self.import_cb,
                    install_thread_hooks_cb=self.install_thread_hooks_cb)
        args.update(init_overrides)
        tsteptrap.init(*tracer_support.init_args(**args))

    # ---- the callables given to init ----

    def install_thread_hooks_cb(self, flag):
        threading.settrace(tsteptrap.bootstrap_new_thread if flag else None)

    def line_cb(self, frame):
        self.stopped("line", frame, None)

    def return_cb(self, frame, value):
        self.stopped("return", frame, value)

    def quit_cb(self):
        self.quits += 1
        if "quit" in self.raise_in:
            raise RuntimeError("quit_cb fails")

    def idle_cb(self):
        self.idle_calls += 1
        if "idle" in self.raise_in:
            raise RuntimeError("idle_cb fails")

    def import_cb(self, module):
        self.imports.append(getattr(module, "__name__", None))
        if "import" in self.raise_in:
            raise RuntimeError("import_cb fails")

    # ---- stops ----

    def in_targets(self, frame):
        name = frame.f_code.co_filename
        if name.endswith((".pyc", ".pyo")):
            name = name[:-1]
        return os.path.abspath(name) in self.files

    def stopped(self, kind, frame, value):
        if not self.in_targets(frame):
            tsteptrap.step_into()
            return
        event = (kind, frame.f_code.co_name, frame.f_lineno if kind == "line" else value,
                 threading.current_thread().name)
        with self.lock:
            self.events.append(event)
            command = self.script.pop(0) if self.script else "continue"
        if self.stop_hook:
            self.stop_hook(event)
        if isinstance(command, tuple):
            getattr(tsteptrap, command[0])(*command[1:])
        else:
            getattr(tsteptrap, self.COMMANDS[command])()
        if kind in self.raise_in:
            raise RuntimeError("%s callback fails" % kind)

    def stops(self, thread=None):
        """The recorded stops without the thread names, or of one thread."""
        return [e[:3] for e in self.events if thread is None or e[3] == thread]

    def start(self):
        tsteptrap.start_trace()

    def finish(self):
        tsteptrap.stop_trace()
        sys.settrace(None)
        threading.settrace(None)
