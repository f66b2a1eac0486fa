"""The environment's GUI toolkit wrapper, as far as the analysis uses it.

viewtools is a namespace package: the environment's part of it lives here,
and the Qt test fakes (tests/support/fakes/viewtools) add their modules to the
same package when a test puts their folder on the path.
"""

__all__ = ['NoArgCallback']


class NoArgCallback:
    """A callable that calls handler() without arguments, whatever it is
    called with (signal handlers receive the emission's arguments)."""

    __slots__ = ('handler',)

    def __init__(self, handler):
        if not callable(handler):
            raise TypeError('handler must be callable')
        self.handler = handler

    def __call__(self, *args, **kwargs):
        return self.handler()

    def __repr__(self):
        return 'NoArgCallback(%r)' % (self.handler,)
