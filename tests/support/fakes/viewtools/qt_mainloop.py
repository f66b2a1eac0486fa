"""A fake of the Qt main-loop helpers.

The thread that imports this module is the main thread. Callables handed to
RunLaterOnMainThread wait in a queue until RunPending() is called on the main
thread (a test's stand-in for the event loop).
"""

import threading

__all__ = ['OnMainThread', 'RunLaterOnMainThread', 'RunPending', 'PendingCount', 'SetMainThread']

_gMainThread = threading.current_thread()
_gPending = []
_gLock = threading.Lock()


def SetMainThread(thread=None):
    """Makes thread (default: the current one) the main thread."""
    global _gMainThread
    _gMainThread = thread or threading.current_thread()


def OnMainThread():
    return threading.current_thread() is _gMainThread


def RunLaterOnMainThread(func, *args):
    with _gLock:
        _gPending.append((func, args))


def PendingCount():
    with _gLock:
        return len(_gPending)


def RunPending():
    """Runs the queued callables in order (also those queued meanwhile)."""
    count = 0
    while True:
        with _gLock:
            if not _gPending:
                return count
            func, args = _gPending.pop(0)
        func(*args)
        count += 1
