"""What the reasonframe suites share: terms, scopes, the three kinds of
logger, the default logger behind the singleton registry, a fake clock, chains
of contexts and a fresh interpreter."""
import contextlib
import io
import os
import subprocess
import sys
import types

import singleton
from duderuro import _quickpath as qp
from duderuro import namefacts as nmf
from duderuro import reasonframe as rf

LOC = 'file:///proj/mod.py'
FAR = 1.0e12  # a deadline no test reaches
CHANNEL = 'duderuro.reasonframe.test'
LOGGER_KINDS = ('off', 'on', 'none')


def term(name, scope_name='', loc=LOC):
    return nmf.FullyScopedName(loc, scope_name, name)


def scope(scope_name, loc=LOC):
    return nmf.Scope(loc, scope_name)


def set_default_logger(logger):
    """Makes `logger` the engine's, the default of a context made without one."""
    deducer = types.SimpleNamespace(fLog=logger)
    singleton.GetSingletons().fAnalysisMgr = types.SimpleNamespace(fDeducer=deducer)


def logger_for(kind):
    """The logger a context of this kind is given: one that writes nothing,
    one that writes detail 1, or None (the default logger, itself None)."""
    if kind == 'none':
        set_default_logger(None)
        return None
    return qp.CLogger(CHANNEL, 1 if kind == 'on' else 0)


def context(kind, **kw):
    kw.setdefault('end_time', FAR)
    return rf.CInferContext(logger=logger_for(kind), **kw)


def chain(kind, **kw):
    """(top, middle, child): each made from the one before with SubContext()."""
    top = context(kind, **kw)
    middle = top.SubContext()
    return top, middle, middle.SubContext()


def states(*ctxs):
    return [(c.fIncomplete, c.fReasonIncomplete) for c in ctxs]


class FakeClock:
    def __init__(self, now):
        self.now = now
        self.reads = 0

    def __call__(self):
        self.reads += 1
        return self.now


@contextlib.contextmanager
def fake_clock(now):
    """Puts a FakeClock behind _quickpath's clock for the block."""
    clock = FakeClock(now)
    previous = qp._SetTimeFunc(clock)
    try:
        yield clock
    finally:
        qp._SetTimeFunc(previous)


@contextlib.contextmanager
def captured_stdout():
    out = io.StringIO()
    saved = sys.stdout
    sys.stdout = out
    try:
        yield out
    finally:
        sys.stdout = saved


def run_fresh(code):
    """Runs `code` in a fresh interpreter on this one's path; its stdout."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, '-c', code], env=env, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout
