"""Small object helpers of the environment."""

__all__ = ['CAttribHolder', 'SafeRepr', 'FullClassName', 'isbasestring', 'long']

# The integer type under its Python 2 name.
long = int


class CAttribHolder:
    """A plain holder of attributes given as keywords."""

    def __init__(self, **kw):
        self.__dict__.update(kw)

    def __repr__(self):
        items = ', '.join('%s=%r' % kv for kv in sorted(self.__dict__.items()))
        return 'CAttribHolder(%s)' % items


def SafeRepr(obj, max_len=200):
    """repr() of obj that never raises, cut to max_len characters."""
    try:
        text = repr(obj)
    except Exception as exc:
        text = '<%s instance (repr failed: %s)>' % (type(obj).__name__, type(exc).__name__)
    if len(text) > max_len:
        text = text[:max_len - 3] + '...'
    return text


def FullClassName(obj_or_cls):
    """'module.QualName' of a class, or of an object's class."""
    cls = obj_or_cls if isinstance(obj_or_cls, type) else type(obj_or_cls)
    return '%s.%s' % (cls.__module__, cls.__qualname__)


def isbasestring(obj):
    """Whether obj is a text (a str, or an instance of a str subclass)."""
    return isinstance(obj, str)
