"""Calling helpers of the environment."""

import functools

from trelbase import oddtools

__all__ = ['log_exceptions']


def log_exceptions(reraise=False):
    """A decorator: the wrapped callable logs an exception raised inside it,
    with its traceback (logger 'trelbase', error level), and then returns None;
    with reraise true it raises the exception again after logging it.

    Only Exception and its subclasses are caught; KeyboardInterrupt and
    SystemExit pass through unlogged.
    """
    def decorate(func):
        if not callable(func):
            raise TypeError('log_exceptions() wraps a callable, not %s' % type(func).__name__)
        name = getattr(func, '__qualname__', None) or repr(func)

        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            try:
                return func(*args, **kwargs)
            except Exception:
                oddtools.LogException('Exception raised in %s' % name)
                if reraise:
                    raise
                return None

        return wrapper

    return decorate
