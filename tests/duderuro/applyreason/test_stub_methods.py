"""Methods a class's stub files add to a definition, on the records of small
source files under the real engine, typing support and details store: the
stub's own class and its bases are searched, unbound stub methods reached
through an instance become methods, stub attributes that are no methods,
secondary files that are no stubs and finds outside stubs add nothing, a
subscripted class reads the stub method in its specialised scope, and a
single already in the list is not added again."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'deducer'))

import dcprobe  # noqa: E402
from deducer_support import EngineEnvironment  # noqa: E402
from duderuro import applyreason, reasonnotes  # noqa: E402
from duderuro import namefacts as nf  # noqa: E402
from source_records import SourceRecords  # noqa: E402
from trelbase import location  # noqa: E402

OPTIMIZED_TOO = True

PY = '''\
class Base:
    pass
class C(Base):
    def m(self, x):
        pass
    def n(self):
        pass
    def w(self):
        pass
    def w(self, a):
        pass
    def u(self):
        pass
class D:
    def a(self):
        pass
    def v(self):
        pass
'''

PYI = '''\
class Base:
    def n(self, y: int) -> int: ...
class C(Base):
    def m(self, x: int) -> str: ...
    def w(self, a: str) -> None: ...
class D:
    a: int
    def v(self) -> None: ...
    def v(self, b: int) -> int: ...
'''

# A secondary file that is no stub: its methods are never taken.
OTHER = '''\
class C:
    def u(self, q: int):
        pass
class D:
    def v(self, c: str):
        pass
'''

BASE = '''\
class B:
    def k(self, z: int):
        pass
'''


def url(name):
    return location.CreateFromUrl('file:///src/pkg/' + name)


class StubWorld:
    """The engine over the records of m.py, its stub m.pyi (listed twice
    among m.py's secondary files) and the plain secondary file other.py;
    lone.py has other.py as its only secondary file."""

    def __init__(self):
        self.py, self.pyi, self.other, self.lone, self.base = (
            url(n) for n in ('m.py', 'm.pyi', 'other.py', 'lone.py', 'base.py'))
        self.recs = SourceRecords()
        self.env = EngineEnvironment(info_cache=self.recs.cache,
                                     secondary={self.py: [self.other, self.pyi, self.pyi], self.lone: [self.other]})
        for loc, text in ((self.py, PY), (self.pyi, PYI), (self.other, OTHER), (self.lone, PY), (self.base, BASE)):
            self.recs.add_source(loc, text)
        engine = self.env.engine
        self.store = reasonnotes._CDetailsStoreImpl(engine, self.env.typing)
        dcprobe.SetField(engine, '_fDetailsStore', self.store)
        self.support = applyreason.CCallableSupport(engine, self.env.typing, self.store)

    def close(self):
        self.env.close()

    def info(self, loc, cls, name, index=0):
        """The info bytes of the `index`-th def of `name` in class `cls`."""
        return self.recs.records[(loc, cls + '|0|')].type_equivs[name].split(b';')[index]

    def single(self, loc, cls, name, method, index=0, ibytes=None, scope_name=None):
        """A def of class `cls` reached through an instance (`method`) or
        through its class."""
        ibytes = ibytes or self.info(loc, cls, name, index)
        if method:
            ibytes = nf.kMethodPrefix + ibytes[nf.kPrefixLen:]
        return nf.SingleResolvedInfo(ibytes, loc, scope_name or cls + '|0|', None)

    def added(self, def_single, start=None):
        """What _AddPyiDefinedMethods appends to `start` (default [def_single])."""
        singles = [def_single] if start is None else list(start)
        before = len(singles)
        ctx = self.env.engine.NewContext()
        try:
            result = self.support._AddPyiDefinedMethods(def_single, singles, ctx)
        finally:
            ctx.Done()
        if result is not None:
            raise AssertionError('_AddPyiDefinedMethods gave %r' % (result,))
        return singles[before:]


def shape(singles):
    return [(s.ibytes, s.loc, s.scope_name) for s in singles]


class StubMethodsTest(unittest.TestCase):
    def setUp(self):
        self.w = StubWorld()
        self.addCleanup(self.w.close)

    def test_methods_the_stub_gives(self):
        w = self.w
        cases = (
            # (class, name, reached through an instance, def index, what is appended)
            ('C', 'm', True, 0, [(b':mC|0|.m|0|(self, x: int)->str', w.pyi, 'C|0|')]),
            ('C', 'm', False, 0, [(b':UC|0|.m|0|(self, x: int)->str', w.pyi, 'C|0|')]),
            # Found through the stub class's base.
            ('C', 'n', True, 0, [(b':mBase|0|.n|0|(self, y: int)->int', w.pyi, 'Base|0|')]),
            ('C', 'n', False, 0, [(b':UBase|0|.n|0|(self, y: int)->int', w.pyi, 'Base|0|')]),
            # The second def of a name looks for the plain name.
            ('C', 'w', True, 1, [(b':mC|0|.w|0|(self, a: str)->None', w.pyi, 'C|0|')]),
            # Every def of the name in the stub, in order.
            ('D', 'v', True, 0, [(b':mD|0|.v|0|(self)->None', w.pyi, 'D|0|'),
                                 (b':mD|0|.v|1|(self, b: int)->int', w.pyi, 'D|0|')]),
            # A stub attribute that is no method.
            ('D', 'a', True, 0, []),
            # Only the plain secondary file defines it.
            ('C', 'u', True, 0, []),
        )
        for cls, name, method, index, expected in cases:
            with self.subTest(cls=cls, name=name, method=method, index=index):
                self.assertEqual(shape(w.added(w.single(w.py, cls, name, method, index))), expected)

    def test_a_file_without_stub_files_adds_nothing(self):
        w = self.w
        for name in ('m', 'n', 'u'):
            with self.subTest(name=name):
                self.assertEqual(w.added(w.single(w.lone, 'C', name, True)), [])

    def test_a_single_already_listed_is_not_added_again(self):
        w = self.w
        method = w.single(w.py, 'D', 'v', True)
        first = w.added(method)
        self.assertEqual(len(first), 2)  # the stub, though listed twice, gives each def once
        self.assertEqual(w.added(method, [method, *first]), [])
        self.assertEqual(shape(w.added(method, [method, first[1]])), shape(first[:1]))
        # The same def reached through the class is another single.
        self.assertEqual(len(w.added(method, [w.single(w.pyi, 'D', 'v', False)])), 2)

    def test_a_subscripted_class_specialises_the_stub_method(self):
        w = self.w
        method = w.single(w.py, 'C', 'm', True, ibytes=b':UC|0|[int].m|0|(self, x)')
        self.assertEqual(method.GetDefinedScopeName(), 'C|0|[int].m|0|')
        added = w.added(method)
        self.assertEqual(len(added), 1)
        self.assertEqual(added[0].ibytes, b':mC|0|.m|0|(self, x: int)->str')
        self.assertEqual(added[0].scope, nf.Scope(w.py, 'C|0|[int]'))
        # Without subscripts the stub method stays in the stub's class scope.
        self.assertEqual(w.added(w.single(w.py, 'C', 'm', True))[0].scope, nf.Scope(w.pyi, 'C|0|'))

    def test_the_overload_comes_from_the_stub_when_the_file_has_no_hints(self):
        w = self.w
        for method, first in ((True, 'x'), (False, 'self')):
            with self.subTest(method=method):
                ctx = w.env.engine.NewContext()
                try:
                    overload = w.support._OverloadForPrimaryDef(w.single(w.py, 'C', 'm', method), ctx)
                finally:
                    ctx.Done()
                self.assertEqual(overload.def_single.loc, w.pyi)
                self.assertTrue(overload.def_single.ibytes.startswith(b':m' if method else b':U'))
                self.assertEqual(overload.pos_arg_list[0].arg_info.name, first)
                self.assertNotEqual(overload.type_hint_count, 0)


class FindsOutsideStubsTest(unittest.TestCase):
    """The stub lookup answers a method of a plain file next to the stub's
    own: only the stub's is kept."""

    def test_finds_outside_stub_files_are_dropped(self):
        w = StubWorld()
        self.addCleanup(w.close)
        engine = w.env.engine
        ctx = engine.NewContext()
        outside = engine.LookupName(nf.FullyScopedName(w.base, 'B|0|', '.k'), ctx, False, True, False)
        inside = engine.LookupName(nf.FullyScopedName(w.pyi, 'D|0|', '.v'), ctx, False, True, True)
        it = engine.SingleIterFromLookupResults(outside, None, ctx)
        yielded = [(single.ibytes, single.loc) for single in it]
        it.Done()
        ctx.Done()
        # The plain file's find is a method the iterator yields.
        self.assertEqual(yielded, [(b':UB|0|.k|0|(self, z: int)', w.base)])
        self.assertTrue(inside)
        looked_up = []

        def lookup(engine, term, ctx=None, non_none_only=False, check=True, pyi=False):
            looked_up.append((term.loc, term.scope_name, term.name, non_none_only, check, pyi))
            return list(outside) + list(inside)

        w.env.stub('_LookupSinglePartName', lookup)
        added = w.added(w.single(w.py, 'D', 'v', True))
        self.assertEqual(shape(added), [(b':mD|0|.v|0|(self)->None', w.pyi, 'D|0|'),
                                        (b':mD|0|.v|1|(self, b: int)->int', w.pyi, 'D|0|')])
        # One lookup per listing of the stub, in the stub's class, stubs only.
        self.assertEqual(looked_up, [(w.pyi, 'D|0|', '.v', False, True, True)] * 2)


if __name__ == '__main__':
    unittest.main()
