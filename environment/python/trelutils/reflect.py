"""Reporting and re-raising exceptions.

ReportCurrentException writes the exception being handled, with its
traceback, to standard error and returns; the environment shows no dialog
here, whatever suppress_gui says. RaiseWithTraceback raises an exception
with a given traceback.
"""

import sys
import traceback

__all__ = ['ReportCurrentException', 'RaiseWithTraceback']


def ReportCurrentException(suppress_gui=True):
    """Writes the exception being handled and its traceback to standard
    error; nothing when none is being handled."""
    exc = sys.exc_info()[1]
    if exc is None:
        return
    try:
        stream = sys.stderr
        if stream is None:
            return
        stream.write(''.join(traceback.format_exception(type(exc), exc, exc.__traceback__)))
        stream.flush()
    except Exception:
        # A report must not raise on top of the exception it reports.
        pass


def RaiseWithTraceback(exc, tb):
    """Raises exc (an exception instance, or a class to instantiate) with the
    traceback tb (None for none)."""
    if isinstance(exc, type) and issubclass(exc, BaseException):
        exc = exc()
    raise exc.with_traceback(tb)
