"""Odd tools of the environment: logging the exception being handled."""

import logging
import sys

_gLogger = logging.getLogger('trelbase')


def LogException(msg=None):
    """Logs the exception being handled, with its traceback, at error level.

    Does nothing when no exception is being handled. Never raises.
    """
    exc = sys.exc_info()[1]
    if exc is None:
        return
    try:
        _gLogger.error(msg if msg is not None else 'Unhandled exception', exc_info=True)
    except Exception:
        # Logging must not fail the caller (finalisers call this).
        pass
