"""The environment's registry of long-lived objects.

GetSingletons() gives the one registry object; its attributes (fAnalysisMgr,
fGuiMgr, fPrefMgr, ...) are set by whoever creates those objects, tests
included. An attribute that was never set reads as None. The registry is a
CDestroyable that emits `changed` after an f-named attribute was set.
"""

from trelbase.destroyable import CDestroyable

__all__ = ['CSingletons', 'GetSingletons', 'ResetSingletons']


class CSingletons(CDestroyable):
    """Holder of the environment's long-lived objects."""

    def __init__(self):
        CDestroyable.__init__(self, ('changed',))

    def __getattr__(self, name):
        # Only reached for attributes never set: the f-named ones read as None.
        if name.startswith('f'):
            return None
        raise AttributeError(name)

    def __setattr__(self, name, value):
        CDestroyable.__setattr__(self, name, value)
        if name.startswith('f'):
            self.emit('changed')


_gSingletons = CSingletons()


def GetSingletons(check=True):
    """The registry. `check` is the environment's (whether to insist that the
    registry is complete); here the registry always exists, so it changes
    nothing."""
    return _gSingletons


def ResetSingletons():
    """Drops every registered object (for tests)."""
    _gSingletons.__dict__.clear()
