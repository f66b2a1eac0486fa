"""Writes the interface file of the running interpreter's builtins module:
every class with its bases, docstring, methods and class attributes, every
function and every other value, in stub syntax. The signatures are those
inspect gives; a callable without one takes any arguments.

Usage: python3.12 builtins_interface.py OUTPUT
"""

import ast
import builtins
import inspect
import keyword
import os
import sys
import types

kIndent = '    '
# Class members that every class has, or that the class statement makes.
_kImplicitMembers = frozenset(('__dict__', '__doc__', '__module__', '__qualname__', '__weakref__'))
# Module names no statement can bind, or that the docstring stands for.
_kUnboundNames = frozenset(('__debug__', '__doc__'))


def _Parses(text):
    try:
        ast.parse(text)
    except SyntaxError:
        return False
    return True


def _ValueText(value):
    """A literal's source when it reads back as the same value, else '...'."""
    try:
        text = repr(value)
        back = ast.literal_eval(text)
        same = type(back) is type(value) and back == value
    except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        return '...'
    return text if same and '\n' not in text else '...'


def _FreeName(sig, name):
    taken = set(sig.parameters)
    while name in taken:
        name += '_'
    return name


def _WithFirst(sig, name):
    """sig with a leading parameter `name` (positional-only when the first
    parameter is)."""
    params = list(sig.parameters.values())
    kind = inspect.Parameter.POSITIONAL_OR_KEYWORD
    if params and params[0].kind is inspect.Parameter.POSITIONAL_ONLY:
        kind = inspect.Parameter.POSITIONAL_ONLY
    first = inspect.Parameter(_FreeName(sig, name), kind)
    return sig.replace(parameters=[first] + params)


def _TakesFirst(sig):
    params = list(sig.parameters.values())
    return bool(params) and params[0].kind in (inspect.Parameter.POSITIONAL_ONLY,
                                                inspect.Parameter.POSITIONAL_OR_KEYWORD)


def _Signature(obj):
    try:
        sig = inspect.signature(obj)
    except (ValueError, TypeError):
        return None
    params = [p.replace(default=_Literal(p.default)) if p.default is not p.empty else p
              for p in sig.parameters.values()]
    return sig.replace(parameters=params, return_annotation=inspect.Signature.empty)


class _Literal:
    """A default value written as its literal text (or '...')."""

    def __init__(self, value):
        self.fText = _ValueText(value)

    def __repr__(self):
        return self.fText


def _DefLines(name, sig, fallback, decorator=None):
    """The lines of `def name(...): ...`; the fallback parameters stand in
    for a signature that is unknown or does not parse."""
    line = 'def %s%s: ...' % (name, sig) if sig is not None else None
    if line is None or not _Parses(line):
        line = 'def %s(%s): ...' % (name, fallback)
    return (['@' + decorator] if decorator else []) + [line]


def _MethodLines(cls, name, raw):
    """The lines of one class member: a method, a property or an attribute."""
    if isinstance(raw, staticmethod):
        return _DefLines(name, _Signature(getattr(cls, name)), '*args, **kwargs', 'staticmethod')
    if isinstance(raw, (classmethod, types.ClassMethodDescriptorType)):
        sig = _Signature(getattr(cls, name))
        return _DefLines(name, _WithFirst(sig, 'cls') if sig is not None else None, 'cls, *args, **kwargs',
                         'classmethod')
    if name == '__new__':
        sig = _Signature(raw)
        return _DefLines(name, _WithFirst(sig, 'cls') if sig is not None else None, 'cls, *args, **kwargs')
    if inspect.isdatadescriptor(raw) and not callable(raw):
        return ['@property', 'def %s(self): ...' % name]
    if callable(raw):
        sig = _Signature(raw)
        if sig is not None and not _TakesFirst(sig):
            sig = _WithFirst(sig, 'self')
        return _DefLines(name, sig, 'self, *args, **kwargs')
    return ['%s = %s' % (name, _ValueText(raw))]


def _BaseText(base):
    if base.__module__ == 'builtins':
        return base.__qualname__
    return '%s.%s' % (base.__module__, base.__qualname__)


def _ClassLines(cls):
    bases = [b for b in cls.__bases__ if b is not object or cls is not object]
    head = 'class %s(%s):' % (cls.__name__, ', '.join(_BaseText(b) for b in bases)) if bases else \
        'class %s:' % cls.__name__
    body = []
    doc = cls.__doc__
    if isinstance(doc, str):
        body.append(repr(doc))
    for name in sorted(cls.__dict__):
        if name in _kImplicitMembers or not name.isidentifier() or keyword.iskeyword(name):
            continue
        body.extend(_MethodLines(cls, name, cls.__dict__[name]))
    return [head] + [kIndent + line for line in (body or ['pass'])]


def _IsOwnClass(name, value):
    return isinstance(value, type) and value.__module__ == 'builtins' and value.__name__ == name


def _ClassOrder(names, mod):
    """The class names with every builtins base before its subclasses."""
    out, seen = [], set()

    def Visit(name):
        if name in seen:
            return
        seen.add(name)
        for base in getattr(mod, name).__bases__:
            if _IsOwnClass(base.__name__, getattr(mod, base.__name__, None)):
                Visit(base.__name__)
        out.append(name)

    for name in names:
        Visit(name)
    return out


def InterfaceText(mod=builtins):
    """The interface file's text for a module of classes, functions and
    values."""
    names = [n for n in sorted(vars(mod)) if n.isidentifier() and not keyword.iskeyword(n) and n not in _kUnboundNames]
    classes = [n for n in names if _IsOwnClass(n, getattr(mod, n))]
    functions = [n for n in names if n not in classes and (inspect.isbuiltin(getattr(mod, n))
                                                           or inspect.isfunction(getattr(mod, n)))]
    aliases = [n for n in names if n not in classes and _IsOwnClass(getattr(getattr(mod, n), '__name__', None),
                                                                     getattr(mod, n))]
    values = [n for n in names if n not in classes and n not in functions and n not in aliases]
    imports = sorted({b.__module__ for n in classes for b in getattr(mod, n).__bases__ if b.__module__ != 'builtins'})
    version = '.'.join(str(v) for v in sys.version_info[:3])
    lines = ['# The %s module of Python %s, written from the running interpreter.' % (mod.__name__, version)]
    if isinstance(mod.__doc__, str):
        lines.append(repr(mod.__doc__))
    lines.extend('import %s' % m for m in imports)
    for name in values:
        lines.append('%s = %s' % (name, _ValueText(getattr(mod, name))))
    for name in functions:
        lines.extend(_DefLines(name, _Signature(getattr(mod, name)), '*args, **kwargs'))
    for name in _ClassOrder(classes, mod):
        lines.extend(_ClassLines(getattr(mod, name)))
    for name in aliases:
        lines.append('%s = %s' % (name, getattr(mod, name).__name__))
    return '\n'.join(lines) + '\n'


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: %s OUTPUT\n' % argv[0])
        return 2
    text = InterfaceText()
    compile(text, argv[1], 'exec', dont_inherit=True)
    out = argv[1]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, out)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
