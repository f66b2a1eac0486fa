"""What the call-site suites share: the real engine over small sources with
call-site scanning on, the configured interpreter's major version, scanners
of one scope, and an engine subclass that scripts incomplete answers."""
import time

from duderuro import deducer
from duderuro import nestwalker as nw
from wholefile_support import EngineEnvironment


class Version:
    """An interpreter configuration that reports only its version."""

    def __init__(self, triple):
        self.version_triple = triple
        self.python_path_locs = []


class CallSiteEnvironment(EngineEnvironment):
    """EngineEnvironment with call-site scanning on; `major` sets the
    configured interpreter's major version (None: unknown)."""

    def __init__(self, major=3):
        super().__init__(scan_calls=True)
        if major != 3:
            config = self.mgr.fAnalysisFactory.fPyConfig
            config.version_triple = None if major is None else (major, 7, 0)

    def close(self):
        # The memo stays the live one of the process until it is destroyed.
        self.loc_cache.destroy()
        super().close()

    def scanner(self, loc, scope, cls=None, log=None):
        s = (cls or nw.CSingleScopeSecondaryScanner)(self.record(loc, scope), log)
        return s

    def context(self, seconds=10.0):
        return self.holder._fNativeEngine.NewContext(time.time() + seconds, True)


class ArgsOnly(nw.CSingleScopeSecondaryScanner):
    """The call-site scan without the generic methods, which their own
    suites cover: no callable is taken for a method with type variables."""

    def _GetTypevarMethodList(self, resolved, ctx):
        return []


def scripted_engine(real, answers, incomplete=None):
    """A CDeducer subclass whose contexts come from the real engine and whose
    Resolve answers from `answers` (expression text -> members), leaving the
    context incomplete with the reason incomplete[text] when given. Texts not
    in `answers` go to the real engine. `calls` lists the texts asked."""
    incomplete = incomplete or {}

    class Engine(deducer.CDeducer):
        calls = []
        _fTypingGenericSupport = real._fTypingGenericSupport
        _fDetailsStore = real._fDetailsStore
        _fLocCache = real._fLocCache

        def NewContext(self, end_time=-1.0, dont_scan=False, terms_looked_for=()):
            return real.NewContext(end_time, dont_scan)

        def Resolve(self, fully_scoped, ctx=None):
            text = fully_scoped.name
            self.calls.append(text)
            if text not in answers:
                return real.Resolve(fully_scoped, ctx)
            if text in incomplete:
                ctx.fIncomplete = True
                ctx.fReasonIncomplete = incomplete[text]
            return set(answers[text])

        def ReduceResolved(self, resolved, keep_any=False, keep_hints=False, ctx=None):
            return real.ReduceResolved(resolved, keep_any, keep_hints, ctx)

    return Engine()
