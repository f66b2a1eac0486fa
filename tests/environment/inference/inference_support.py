"""What the suites of the inference stand-ins share: locations, records,
an environment whose memo knows the builtins and typing files, and a fake
engine that answers Resolve from a table."""
import contextlib
import unittest

from analysis_fakes import FakeBuiltinModule, FakeFactory, live_memo
from duderuro import namefacts, nestfacts
from trelbase import location

BUILTINS = location.CreateFromUrl('file:///lib/builtins.pyi')
TYPING = location.CreateFromUrl('file:///lib/typing.py')
SRC = location.CreateFromUrl('file:///src/m.py')
STUB = location.CreateFromUrl('file:///src/m.pyi')


def record(ibytes=b'', for_loc=SRC, for_scope='A'):
    """A scope record of for_scope in for_loc."""
    key = nestfacts.CNestFactsKey(for_loc, for_scope, ':primary', for_loc, for_scope)
    return nestfacts.CNestFacts(key, ibytes, 2.0, False, False)


def name(text='x', loc=SRC, scope=''):
    return namefacts.FullyScopedName(loc, scope, text)


def single(ibytes, loc=SRC, scope=''):
    return namefacts.SingleResolvedInfo(ibytes, loc, scope, None)


def cls(class_name, loc=SRC):
    return namefacts.CreateSingleResolvedForClass(loc, class_name)


def inst(class_name, loc=SRC):
    return namefacts.CreateSingleResolvedForInstance(loc, class_name)


@contextlib.contextmanager
def environment():
    """A running memo whose factory gives the builtins and typing files."""
    factory = FakeFactory(builtin_mod=FakeBuiltinModule(BUILTINS), typing_locs=[TYPING])
    with live_memo(factory) as memo:
        yield memo


class EnvironmentTestCase(unittest.TestCase):
    """A test case that runs inside environment()."""

    def setUp(self):
        env = environment()
        env.__enter__()
        self.addCleanup(env.__exit__, None, None, None)


class FakeEngine:
    """Resolve(term, ctx) answers a copy of the set kept for the term's text
    (an empty set for others) and records (text, type_hint, loc, scope name,
    ctx) of every call."""

    def __init__(self, answers=None, error=None):
        self.answers = dict(answers or {})
        self.error = error
        self.calls = []

    def Resolve(self, term, ctx):
        self.calls.append((term.name, term.type_hint, term.loc, term.scope_name, ctx))
        if self.error is not None:
            raise self.error
        return set(self.answers.get(term.name, ()))
