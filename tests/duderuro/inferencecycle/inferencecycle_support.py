"""What the suites over the whole inference cycle share: its members, the
classes each one makes, and a fresh interpreter to import them in."""
import os
import subprocess
import sys
import textwrap

# The members of the inference cycle, and reasonframe, which they all bind.
MEMBERS = ("deducer", "applyreason", "hintreason", "constfold", "reasonloops", "reasonframe")

# The classes each member makes (module attributes).
CLASSES = {
    "deducer": ("CDeducer", "CNativeDeducerImpl", "CSimpleConditionEvaluator"),
    "applyreason": ("CCallableSupport", "_COverloadGroup", "_COverload", "_CHintInfo", "_CSingleOverloadArgData",
                    "_CCallableMatchData", "_CPerOverloadMatchData"),
    "hintreason": ("CTypingGenericSupport", "CTypeVarInfo"),
    "constfold": ("CLiteralSupport", "CValueFinder", "CValueFinderImpl"),
    "reasonloops": ("CInfoBytesIter", "CSingleResolvedIter", "CNestFactsIter"),
    "reasonframe": ("CInferContext", "CContextAwareCache"),
}


def full_name(member):
    return "duderuro." + member


def run_python(code, optimize=False, env=None):
    """Runs code in a new interpreter with this one's environment (and
    `env` added), with -O when `optimize`."""
    flags = ["-O"] if optimize else []
    environ = dict(os.environ)
    environ.update(env or {})
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environ, timeout=120)


# Checks, in the interpreter that imported some members, that they are
# complete: each fully initialised with its classes, and every member it
# holds under its name the one in sys.modules.
COMPLETE_CYCLE_CHECK = """
import importlib, sys
members = {members!r}
all_members = {all_members!r}
classes = {classes!r}
for name in members:
    module = importlib.import_module("duderuro." + name)
    assert sys.modules["duderuro." + name] is module, name
    assert not getattr(module.__spec__, "_initializing", False), name + " still initialising"
    for cls in classes[name]:
        assert isinstance(getattr(module, cls), type), name + "." + cls
    for other in all_members:
        held = module.__dict__.get(other)
        assert held is None or held is sys.modules["duderuro." + other], name + " holds a stale " + other
"""


def complete_cycle_check(members=MEMBERS):
    """The check over `members` (all of them by default)."""
    return COMPLETE_CYCLE_CHECK.format(members=tuple(members), all_members=MEMBERS, classes=CLASSES)


# Helpers of the interpreters that break one binding before importing a
# member: a stand-in class of a given instance size (with another class's
# table when `vtable_of` is given), and the signature a table entry is
# published with.
BREAK_HELPERS = """
import ctypes
ctypes.pythonapi.PyCapsule_GetName.restype = ctypes.c_char_p
ctypes.pythonapi.PyCapsule_GetName.argtypes = [ctypes.py_object]

def signature(capsule):
    return ctypes.pythonapi.PyCapsule_GetName(capsule).decode()

def stand_in_class(name, basicsize, vtable_of=None):
    count = (basicsize - object.__basicsize__) // 8
    namespace = {"__slots__": tuple("s%d" % i for i in range(count))}
    if vtable_of is not None:
        namespace["__vtable__"] = vtable_of.__dict__["__vtable__"]
    cls = type(name, (), namespace)
    assert cls.__basicsize__ == basicsize, (cls.__basicsize__, basicsize)
    return cls

def size_text(module, name, expected, got):
    return ("%s.%s size changed, may indicate binary incompatibility. Expected %d from C header, got %d from PyObject"
            % (module, name, expected, got))
"""
