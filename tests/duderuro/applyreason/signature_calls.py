"""Calls of standard-library functions with pure-Python signatures, as def
records without hints and generated argument texts, paired with what
`inspect.signature(f).bind` says of each call. Shared by the oracle suite
and the matching benchmark."""
import base64
import calendar
import copy
import difflib
import fnmatch
import gettext
import heapq
import inspect
import posixpath
import shutil
import string
import textwrap
import types

FUNCTIONS = (
    textwrap.indent, textwrap.fill, textwrap.dedent, fnmatch.fnmatch, fnmatch.filter, posixpath.relpath,
    posixpath.splitext, string.capwords, difflib.get_close_matches, difflib.unified_diff, heapq.nlargest,
    heapq.nsmallest, calendar.monthrange, calendar.weekday, base64.b64encode, base64.b64decode, copy.deepcopy,
    shutil.copyfile, shutil.copymode, gettext.translation, posixpath.commonprefix, textwrap.wrap, textwrap.shorten,
    posixpath.join, heapq.merge, shutil.rmtree, types.new_class, inspect.getmembers, inspect.cleandoc,
)

P = inspect.Parameter


def usable(f):
    """The signature of `f` when calls of it are decided alike by the matcher
    and by bind (no * or ** parameter), else None."""
    sig = inspect.signature(f)
    if any(p.kind in (P.VAR_POSITIONAL, P.VAR_KEYWORD) for p in sig.parameters.values()):
        return None
    return sig


def def_bytes(name, sig):
    """The def info bytes of a function with this signature, without hints."""
    parts, slash_due, star_done = [], False, False
    for p in sig.parameters.values():
        if p.kind is not P.POSITIONAL_ONLY and slash_due:
            parts.append("/")
            slash_due = False
        if p.kind is P.KEYWORD_ONLY and not star_done:
            parts.append("*")
            star_done = True
        parts.append(p.name + ("" if p.default is P.empty else "=0"))
        slash_due = slash_due or p.kind is P.POSITIONAL_ONLY
    if slash_due:
        parts.append("/")
    return (":d" + name + "(" + ", ".join(parts) + ")").encode()


def calls(sig):
    """(argument text, positional count, keyword names) of the shapes tried."""
    params = list(sig.parameters.values())
    positional = [p for p in params if p.kind in (P.POSITIONAL_ONLY, P.POSITIONAL_OR_KEYWORD)]
    required_pos = [p for p in positional if p.default is P.empty]
    keyword_only = [p for p in params if p.kind is P.KEYWORD_ONLY]
    required_kw = [p.name for p in keyword_only if p.default is P.empty]
    named = [p.name for p in params if p.kind is not P.POSITIONAL_ONLY]
    shapes = [
        (len(required_pos), required_kw),
        (max(len(required_pos) - 1, 0), required_kw),
        (len(positional), [p.name for p in keyword_only]),
        (len(positional) + 1, required_kw),
        (len(required_pos), required_kw + ["zz_unknown"]),
        (len(required_pos) + len(keyword_only), []),
        (0, named),
        (0, [p.name for p in positional]),
    ]
    if positional:
        shapes.append((1, [positional[0].name] + required_kw))
    if required_kw:
        shapes.append((len(required_pos), required_kw[1:]))
    out = []
    for count, keywords in shapes:
        text = "(" + ", ".join([str(i) for i in range(count)] + [f"{k}={i}" for i, k in enumerate(keywords)]) + ")"
        out.append((text, count, tuple(dict.fromkeys(keywords))))
    return out


def bind_refuses(sig, count, keywords):
    try:
        sig.bind(*range(count), **{k: 0 for k in keywords})
    except TypeError:
        return True
    return False


def cases():
    """(function, def bytes, argument text, bind refuses) for every usable
    function and shape, and the names of the functions left out."""
    out, left_out = [], []
    for f in FUNCTIONS:
        sig = usable(f)
        if sig is None:
            left_out.append(f.__qualname__)
            continue
        ibytes = def_bytes(f.__name__, sig)
        for text, count, keywords in calls(sig):
            out.append((f, ibytes, text, count, keywords, bind_refuses(sig, count, keywords)))
    return out, left_out
