"""Sources of generic classes for the suites of type variables bound at call
sites and item assignments: a typing stub with TypeVar and Generic, a module
of generic classes and their callers, and a library module of another
file."""
from callsite_support import CallSiteEnvironment

TYPING_STUB = """\
class TypeVar:
    def __init__(self, name, *constraints): pass
class Generic: pass
class Any: pass
class Iterable: pass
T = TypeVar('T')
class TypedBox(Generic[T]):
    def put(self, item: T): pass
"""

LIB = """\
from typing import Generic, TypeVar
T = TypeVar('T')
flag = True
class Tag: pass
class Crate(Generic[T]):
    def load(self, item: T, label: Tag): pass
"""

MOD = """\
from typing import Generic, TypeVar, TypedBox, Iterable
import lib
T = TypeVar('T')
K = TypeVar('K')
V = TypeVar('V')
S = TypeVar('S')
class Other: pass
class Unrelated: pass
class Box(Generic[T]):
    def put(self, item: T): pass
    def extend(self, items: Iterable[T]): pass
    def get(self) -> T: pass
    def plain(self): pass
    def untyped(self, x): pass
    def own(self, x: S): pass
    def put2(self, item: T, count: int = 1): pass
    def both(self, a: T, b: T): pass
    def take(self, item: T, other: Other): pass
    def listed(self, item: T, more: list): pass
class Pair(Generic[K, V]):
    def pair(self, a: K, b: V): pass
class Map(Generic[K, V]):
    def __setitem__(self, key: K, value: V): pass
class Bag(Generic[T]):
    def __setitem__(self, key: int, value: Iterable[T]): pass
class Sub(Box[T]): pass
def free(x: T): pass
if lib.flag:
    Tag = lib.Tag
else:
    class Tag: pass
box = Box()
pair = Pair()
sub = Sub()
typed = TypedBox()
crate = lib.Crate()
other = Other()
unrelated = Unrelated()
here_tag = Tag()
lib_tag = lib.Tag()
def items():
    d = Map()
    d['a'] = 1
    bag = Bag()
    bag[0] = [1]
    d[1:3] = 2
    d[{1: 2}] = 3
def unknown(i):
    u = Map()
    u[1 + i] = 2
def calls():
    b = Box()
    b.put(3)
    p = Pair()
    p.pair('s', 2.5)
"""


class GenericsEnvironment(CallSiteEnvironment):
    """The real engine over the typing stub, MOD as mod.py and LIB as
    lib.py, all given their primary scans."""

    def __init__(self):
        super().__init__()
        self.typing = self.write('typing.pyi', TYPING_STUB)
        self.lib = self.write('lib.py', LIB)
        self.loc = self.write('mod.py', MOD)
        self.primary(self.typing, self.lib, self.loc)

    @property
    def engine(self):
        return self.holder._fNativeEngine
