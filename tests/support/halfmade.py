"""Calls every method of every class of a module on objects whose __init__
never ran or raised, each call in a forked child, and reports the calls that
died of a signal, hung or raised SystemError."""
import inspect
import os
import signal
import sys

# Argument values tried for every parameter of a method, one kind per call.
ARGUMENT_SETS = (None, 0, '', object(), (), [], set(), {})


def classes_of(module):
    """The classes a module defines, in name order."""
    out = []
    for name in sorted(vars(module)):
        value = getattr(module, name)
        if isinstance(value, type) and value.__module__ == module.__name__:
            out.append(value)
    return out


def method_names(cls):
    """Every callable attribute of the class but object's own."""
    names = []
    for name in sorted(dir(cls)):
        if name in ('__init__', '__new__', '__init_subclass__', '__subclasshook__', '__class__', '__del__'):
            continue
        try:
            value = inspect.getattr_static(cls, name)
        except AttributeError:
            continue
        if value is getattr(object, name, None) or not callable(getattr(cls, name, None)):
            continue
        if isinstance(value, type):
            continue
        names.append(name)
    return names


def parameter_count(func):
    """How many arguments to pass to a function of the class: its required
    positional parameters but self."""
    try:
        sig = inspect.signature(func)
    except (TypeError, ValueError):
        return 1
    required = [p for p in sig.parameters.values()
                if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD) and p.default is p.empty]
    return max(len(required) - 1, 0)


def made_objects(cls):
    """(label, maker) pairs: __new__ alone, and __new__ followed by __init__
    calls that raise (no arguments, every argument None, every argument a
    bare object)."""
    def bare():
        return cls.__new__(cls)

    def after(args):
        def make():
            obj = cls.__new__(cls)
            try:
                obj.__init__(*args)
            except Exception:
                return obj
            return None  # the __init__ succeeded: not a half-made object
        return make

    n = max(parameter_count(cls.__init__), 1)
    return [('new', bare), ('init()', after(())), ('init(None...)', after((None,) * n)),
            ('init(object...)', after((object(),) * n))]


def forked(call):
    """The fault of call() run in a forked child: None, 'SystemError',
    'hang' or the name of the signal that ended it. Any other exception
    counts as no fault."""
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        code = 4
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
            signal.alarm(10)
            try:
                call()
                code = 0
            except SystemError:
                code = 3
            except BaseException:
                code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        return 'hang' if sig == signal.SIGALRM else signal.Signals(sig).name
    code = os.WEXITSTATUS(status)
    return {0: None, 3: 'SystemError'}.get(code, 'exit %d' % code)


def run_forked(maker, name, value, count):
    """The fault of calling method `name` with `count` copies of `value` on
    the object maker() gives (a maker that raises or gives None: no call)."""
    def call():
        try:
            obj = maker()
        except Exception:
            return
        if obj is not None:
            getattr(obj, name)(*([value] * count))
    return forked(call)


def sweep(module, more=None):
    """The faults found: a list of (class name, object state, method name,
    argument, fault). `more` maps a class to further (label, maker) pairs,
    for an __init__ that fails late."""
    faults = []
    for cls in classes_of(module):
        try:
            cls.__new__(cls)
        except Exception:
            continue
        for label, maker in made_objects(cls) + list((more or {}).get(cls, ())):
            for name in method_names(cls):
                count = parameter_count(getattr(cls, name))
                for value in ARGUMENT_SETS:
                    fault = run_forked(maker, name, value, count)
                    if fault:
                        faults.append((cls.__name__, label, name, type(value).__name__, fault))
                    if count == 0:
                        break
    return faults
