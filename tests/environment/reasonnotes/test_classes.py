"""Class details from fixture records: immediate bases, the attribute-search
order, type variables, specialisation and the type-variable bindings."""
import unittest

from duderuro import namefacts as nf
from duderuro import reasonnotes as rn

import source_records
from reasonnotes_support import Context, StoreTestCase

SOURCE = '''
from typing import Generic, Protocol, TypeVar
class A: pass
class B(A): pass
class C(A): pass
class D(B, C, metaclass=Meta): pass
class Bad(A, B): pass
class Partial(Missing, A): pass
class Self(Self): pass
class G(Generic[T, U]): pass
class P(Protocol[K]): pass
class H[X](G[X, int]):
    def m(self): pass
class Outer:
    class Inner(A): pass
class Nested(Outer.Inner): pass
'''


class ClassDetailsTest(StoreTestCase):
    SOURCE = SOURCE

    def test_bases_and_search_order(self):
        # class, immediate bases, search order, all resolved
        cases = [
            ('A', [], [], True),
            ('B', [('A', 'A|0|')], ['A|0|'], True),
            ('D', [('B', 'B|0|'), ('C', 'C|0|')], ['B|0|', 'C|0|', 'A|0|'], True),
            ('Bad', [('A', 'A|0|'), ('B', 'B|0|')], ['A|0|', 'B|0|'], False),
            ('Partial', [('Missing', None), ('A', 'A|0|')], [None, 'A|0|'], False),
            ('Self', [('Self', None)], [None], False),
            ('Outer.Inner', [('A', 'A|0|')], ['A|0|'], True),
            ('Nested', [('Outer.Inner', 'Outer|0|.Inner|0|')], ['Outer|0|.Inner|0|', 'A|0|'], True),
        ]
        self.engine.answers[(self.loc, '', 'Outer.Inner')] = {
            nf.CreateSingleResolvedForClass(self.loc, 'Outer|0|.Inner|0|')}
        for name, bases, order, resolved in cases:
            with self.subTest(name):
                d = self.Class(name)
                self.assertIsInstance(d, rn.CClassDetails)
                self.assertEqual([(t, None if b is None else b.fDefinedScopeName) for t, b in d.fImmediateBaseList],
                                 bases)
                self.assertEqual(self.Names(d.fAllBaseDetailsList), order)
                self.assertIs(d.fAllBasesResolved, resolved)

    def test_common_fields(self):
        d = self.Class('D')
        self.assertEqual(d.fDefinedScopeName, 'D|0|')
        self.assertIs(d.fDefinedScope, self.Scope('D'))
        self.assertIs(d.fNoSubscriptsDefinedScope, self.Scope('D'))
        self.assertEqual(d.fNoSubscriptsDefinedScopeName, 'D|0|')
        self.assertIsNone(d.fSubscripts)
        self.assertEqual(d.fPrimarySingle.ibytes, b':cD|0|')
        self.assertEqual(d.fPrimarySingle.loc, self.loc)

    def test_type_variables(self):
        cases = [('A', (), False), ('G', ('T', 'U'), True), ('P', ('K',), True), ('H', ('X',), True)]
        for name, tvars, generic in cases:
            with self.subTest(name):
                d = self.Class(name)
                self.assertEqual(tuple(d.GetOrderedTypeVars(self.loc)), tvars)
                self.assertIs(d.fIsGenericSubClass, generic)
                for v in tvars:
                    self.assertTrue(d.UsesTypeVar(v, self.loc))
                self.assertFalse(d.UsesTypeVar('Nope', self.loc))
        # H uses G's variables through its base.
        self.assertTrue(self.Class('H').UsesTypeVar('U', self.loc))

    def test_specialize_and_bindings(self):
        h = self.Class('H')
        single = h.Specialize('[str]', None)
        self.assertEqual(single.ibytes, b':cH|0|[str]')
        self.assertIsNone(h.Specialize('str', None))
        hs = self.store.GetDetails(single, None)
        self.assertEqual(hs.fSubscripts, '[str]')
        self.assertEqual(hs.fDefinedScopeName, 'H|0|[str]')
        self.assertEqual(hs.fNoSubscriptsDefinedScopeName, 'H|0|')
        bindings = {k: v.name for k, v in hs.GetTypeVarSubstitionDict(self.loc, None).items()}
        self.assertEqual(bindings, {'X': 'str', 'T': 'str', 'U': 'int'})
        # Unspecialised, G's T stays bound to H's own variable.
        self.assertEqual({k: v.name for k, v in h.GetTypeVarSubstitionDict(self.loc, None).items()},
                         {'T': 'X', 'U': 'int'})
        d1 = h.GetTypeVarSubstitionDict(self.loc, None)
        d1['extra'] = None
        self.assertNotIn('extra', h.GetTypeVarSubstitionDict(self.loc, None))

    def test_specialize_single_and_matching(self):
        hs = self.store.GetDetails(self.Class('H').Specialize('[str]', None), None)
        m = self.Def('H', 'm')
        specialized = hs.SpecializeSingle(m)
        self.assertEqual(specialized.scope.name, 'H|0|[str]')
        self.assertEqual(specialized.ibytes, m.ibytes)
        other = nf.SingleResolvedInfo(b':dx|0|()', self.loc, '', None)
        self.assertIs(hs.SpecializeSingle(other), other)
        d = self.Class('D')
        self.assertIs(d.FindMatchingClassDetails({self.Scope('D')}, True, None), d)
        self.assertEqual(d.FindMatchingClassDetails({self.Scope('A')}, True, None).fDefinedScopeName, 'A|0|')
        self.assertIsNone(d.FindMatchingClassDetails({self.Scope('A')}, False, None))
        self.assertIsNone(d.FindMatchingClassDetails([self.Scope('G')], True, None))

    def test_self_value(self):
        d = self.Class('D')
        self.assertEqual(d.GetSelfTypeVarValue().name, 'D|0|')
        self.assertIsNone(d.GetSelfTypeVarValue(True))

    def test_questions_by_scope_record_and_set(self):
        record = nf.CreateSingleResolvedForClass(self.loc, 'B|0|')
        by_record = self.store.GetClassDetails(record, None)
        self.assertEqual(by_record.fDefinedScopeName, 'B|0|')
        self.assertIs(by_record.fPrimarySingle, record)
        both = {nf.CreateSingleResolvedForClass(self.loc, 'C|0|'), record}
        self.assertEqual(self.store.GetDetails(both, None).fDefinedScopeName, 'B|0|')
        inst = {nf.CreateSingleResolvedForInstance(self.loc, 'C|0|')}
        self.assertEqual(self.store.GetDetailsForInstance(inst, None).fDefinedScopeName, 'C|0|')
        self.assertIsNone(self.store.GetDetailsForInstance({record}, None))
        names = sorted(d.fDefinedScopeName for d in self.store.GetDetailsSet(both, None))
        self.assertEqual(names, ['B|0|', 'C|0|'])
        self.assertEqual(self.store.GetDetailsSet(None, None), set())

    def test_missing_records_give_none(self):
        cases = [self.Scope('Nope'), self.Scope(''), nf.Scope(self.loc, 'A.m'),
                 nf.CreateSingleResolvedForClass(self.loc, 'Nope|0|'),
                 set(), None]
        for obj in cases:
            with self.subTest(obj):
                self.assertIsNone(self.store.GetDetails(obj, None))
                self.assertIsNone(self.store.GetClassDetails(obj, None))

    def test_wrong_types_raise(self):
        for obj in (1, 'A', b':cA'):
            with self.subTest(obj):
                with self.assertRaises(TypeError):
                    self.store.GetDetails(obj, None)
        with self.assertRaises(TypeError):
            self.store.GetCallableDetails('A', None)
        with self.assertRaises(TypeError):
            self.store.GetTypeAliasDetailsForName(self.Scope('A'), None)
        with self.assertRaises(TypeError):
            self.store.GetDetailsSet(3, None)
        with self.assertRaises(TypeError):
            self.Class('D').Specialize(3, None)


class SpecializedBasesTest(StoreTestCase):
    """A specialised class's bases are specialised with what its subscripts
    bind its type variables to, at every level of the chain; a variable its
    subscripts leave unbound stays in the base's text."""

    SOURCE = '''
from typing import Generic, TypeVar
class Base(Generic[T]): pass
class Mid(Base[T], Generic[T]): pass
class Other(Generic[T]): pass
class Pair(Mid[V], Other[K], Generic[K, V]): pass
class Fixed(Mid[int]): pass
class Dotted(Base[mod.T], Generic[T]): pass
class Quoted(Base['T'], Generic[T]): pass
class Own[X](Mid[X]): pass
'''

    def bases(self, name):
        d = self.store.GetDetails(self.store.GetDetails(self.Scope(name), None).Specialize(
            name[name.index('['):], None) if '[' in name else self.Scope(name), None)
        return ([(t, None if b is None else b.fDefinedScopeName) for t, b in d.fImmediateBaseList],
                [b.fDefinedScopeName for b in d.fAllBaseDetailsList if b is not None])

    def test_the_bases_take_the_subscripts(self):
        # class, immediate (text, base), the search order's known classes
        cases = [
            ('Mid', [('Base[T]', 'Base|0|[T]'), ('Generic[T]', None)], ['Base|0|[T]']),
            ('Mid[str]', [('Base[str]', 'Base|0|[str]'), ('Generic[T]', None)], ['Base|0|[str]']),
            ('Pair[str,bytes]', [('Mid[bytes]', 'Mid|0|[bytes]'), ('Other[str]', 'Other|0|[str]'),
                                 ('Generic[K, V]', None)], ['Mid|0|[bytes]', 'Base|0|[bytes]', 'Other|0|[str]']),
            ('Pair[str]', [('Mid[V]', 'Mid|0|[V]'), ('Other[str]', 'Other|0|[str]'), ('Generic[K, V]', None)],
             ['Mid|0|[V]', 'Base|0|[V]', 'Other|0|[str]']),
            ('Fixed', [('Mid[int]', 'Mid|0|[int]')], ['Mid|0|[int]', 'Base|0|[int]']),
            ('Own[float]', [('Mid[float]', 'Mid|0|[float]')], ['Mid|0|[float]', 'Base|0|[float]']),
            ('Dotted[int]', [('Base[mod.T]', 'Base|0|[mod.T]'), ('Generic[T]', None)], ['Base|0|[mod.T]']),
            ('Quoted[int]', [("Base['T']", "Base|0|['T']"), ('Generic[T]', None)], ["Base|0|['T']"]),
            # The last variable takes the items' type, the Union of several; a
            # literal item gives its class.
            ('Mid[int,...]', [('Base[int]', 'Base|0|[int]'), ('Generic[T]', None)], ['Base|0|[int]']),
            ('Mid[int,str]', [('Base[().Union[int, str]]', 'Base|0|[().Union[int, str]]'), ('Generic[T]', None)],
             ['Base|0|[().Union[int, str]]']),
            ("Mid[().Literal['a']]", [('Base[str]', 'Base|0|[str]'), ('Generic[T]', None)], ['Base|0|[str]']),
        ]
        for name, immediate, order in cases:
            with self.subTest(name):
                got_immediate, got_order = self.bases(name)
                self.assertEqual(got_immediate, immediate)
                self.assertEqual([n for n in got_order if not n.startswith('Generic')], order)

    def test_the_bindings_follow_the_specialised_bases(self):
        d = self.store.GetDetails(self.Class('Pair').Specialize('[str,bytes]', None), None)
        base = d.fAllBaseDetailsList[1]
        self.assertEqual({k: v.name for k, v in base.GetTypeVarSubstitionDict(self.loc, None).items()},
                         {'T': 'bytes'})
        self.assertEqual({k: v.name for k, v in d.GetTypeVarSubstitionDict(self.loc, None).items()},
                         {'K': 'str', 'V': 'bytes', 'T': 'bytes'})


class BasesOfAnotherModuleTest(StoreTestCase):
    """A base class of another module takes subscripts rewritten by the
    typing support for the scope the base stands in, from the scope of the
    class line; subscripts that still name one of the class's own
    variables, and a base of the same module, are left as written."""

    SOURCE = '''
from typing import Generic, TypeVar
class Book: pass
class Near(Generic[T]): pass
class Books(Seq[Book]): pass
class Mine(Seq[T], Generic[T]): pass
class Close(Near[Book]): pass
'''
    LIB = 'class Seq(Generic[T]): pass\n'

    def setUp(self):
        super().setUp()
        from trelbase import location
        self.lib = location.CreateFromName('/fake/lib.py')
        self.recs.add_source(self.lib, self.LIB)
        self.engine = source_records.FakeEngine(self.recs)
        self.engine.answers[(self.loc, '', 'Seq')] = {nf.CreateSingleResolvedForClass(self.lib, 'Seq|0|')}
        self.calls = []
        test = self

        class Typing:
            def IsSpecialFormName(self, loc, name):
                return False

            def _PrefixSubscripts(self, trailer, to_scope, ctx, from_scope):
                test.calls.append((trailer, to_scope, from_scope))
                return '[(:u here %s)]' % trailer[1:-1]

        self.store.destroy()
        self.store = rn._CDetailsStoreImpl(self.engine, Typing())

    def base_name(self, scope, ctx):
        return self.store.GetDetails(scope, ctx).fAllBaseDetailsList[0].fDefinedScopeName

    def test_the_subscripts_are_read_where_the_base_stands(self):
        here, there = self.Scope(''), nf.Scope(self.lib, '')
        cases = [
            (self.Scope('Books'), 'Seq|0|[(:u here Book)]', [('[Book]', there, here)]),
            (self.Scope('Mine'), 'Seq|0|[T]', []),
            (nf.Scope(self.loc, 'Mine|0|[Book]'), 'Seq|0|[(:u here Book)]', [('[Book]', there, here)]),
            (self.Scope('Close'), 'Near|0|[Book]', []),
        ]
        for scope, base, calls in cases:
            with self.subTest(scope.name):
                self.calls.clear()
                ctx = Context()
                try:
                    self.assertEqual(self.base_name(scope, ctx), base)
                finally:
                    ctx.Done()
                self.assertEqual(self.calls, calls)
        # Without a context the subscripts stay as written.
        self.assertEqual(self.base_name(self.Scope('Books'), None), 'Seq|0|[Book]')


class MergedStubClassTest(StoreTestCase):
    """A class whose record holds one class info from its source file and
    one from its stub, joined as a merge joins them: the info that spells
    out type parameters or subscripted bases gives the details, in either
    order; without one, the first info does."""

    SOURCE = '''
from typing import Generic, TypeVar
class A: pass
class B: pass
class Run(object): pass
class Dict(dict): pass
class Plain(A): pass
'''

    def merge(self, name, *infos):
        record = self.recs.GetNestFacts(self.loc, '')
        names = dict(record.type_equivs)
        names[name] = b';'.join(infos)
        record.type_equivs = names

    def test_the_info_with_type_parameters_wins(self):
        # class, its infos in record order, immediate base texts, type variables
        cases = [
            ('Run', [b':cRun|0|(object)', b':cRun|0|(Generic[T])'], ['Generic[T]'], ('T',)),
            ('Run', [b':cRun|0|(Generic[T])', b':cRun|0|(object)'], ['Generic[T]'], ('T',)),
            ('Run', [b':cRun|0|(object)', b':cRun|0|([T])'], [], ('T',)),
            # A subscripted base of a class the fixture cannot resolve: its
            # type variables are not known, the base text is the stub's.
            ('Dict', [b':cDict|0|(dict)', b':cDict|0|(dict[K, V])'], ['dict[K, V]'], None),
            ('Plain', [b':cPlain|0|(A)', b':cPlain|0|(B)'], ['A'], ()),
        ]
        for name, infos, bases, variables in cases:
            with self.subTest(infos=infos):
                self.merge(name, *infos)
                d = self.Class(name)
                self.assertIsInstance(d, rn.CClassDetails)
                self.assertEqual([t for t, _ in d.fImmediateBaseList], bases)
                if variables is not None:
                    self.assertEqual(d.fTypeVarNames, variables)
                    self.assertIs(d.fIsGenericSubClass, bool(variables))


class DeepChainTest(unittest.TestCase):
    def test_a_chain_deeper_than_the_recursion_limit_raises(self):
        import source_records
        for depth, raises in ((60, False), (5000, True)):
            with self.subTest(depth=depth):
                src = 'class C0: pass\n' + ''.join('class C%d(C%d): pass\n' % (i, i - 1) for i in range(1, depth))
                loc, recs = source_records.records_for_source('/tmp/rn_chain.py', src)
                store = rn._CDetailsStoreImpl(source_records.FakeEngine(recs), None)
                leaf = nf.Scope(loc, 'C%d' % (depth - 1))
                if raises:
                    with self.assertRaises(RecursionError):
                        store.GetDetails(leaf, None)
                else:
                    self.assertEqual(len(store.GetDetails(leaf, None).fAllBaseDetailsList), depth - 1)
                # The store is usable afterwards: nothing stays marked as being built.
                self.assertEqual(store.GetDetails(nf.Scope(loc, 'C2'), None).fDefinedScopeName, 'C2|0|')
                store.destroy()


class CacheTest(StoreTestCase):
    SOURCE = SOURCE

    def test_details_are_kept_with_the_scopes_they_came_from(self):
        ctx = Context()
        first = self.Class('D', ctx)
        calls = self.engine.resolve_calls, self.engine.nestfacts_calls
        self.assertIn((self.loc, ''), ctx.fScopesSeen)
        again = Context()
        self.assertIs(self.Class('D', again), first)
        self.assertEqual((self.engine.resolve_calls, self.engine.nestfacts_calls), calls)
        self.assertIn((self.loc, ''), again.fScopesSeen)
        # Without a context nothing is cached.
        self.assertIsNot(self.Class('D'), first)

    def test_none_is_cached_too(self):
        self.assertIsNone(self.Class('Nope', Context()))
        calls = self.engine.nestfacts_calls
        self.assertIsNone(self.Class('Nope', Context()))
        self.assertEqual(self.engine.nestfacts_calls, calls)

    def test_changed_scope_drops_details(self):
        first = self.Class('D', Context())
        # A change elsewhere keeps them; a change of the module scope, where
        # the class and its bases are written, drops them.
        cache = self.recs.cache
        cache.emit('scopes-modified', cache, {self.loc: {'Other|0|'}}, {})
        self.assertIs(self.Class('D', Context()), first)
        cache.emit('scopes-modified', cache, {self.loc: {''}}, {})
        self.assertIsNot(self.Class('D', Context()), first)

    def test_destroy_ends_the_cache(self):
        cache = self.store._fCache
        self.store.destroy()
        self.assertTrue(cache.destroyed())


if __name__ == '__main__':
    unittest.main()
