"""Callable, type-alias, def-line and special-form details, and records made
by hand with their fields as keywords."""
import unittest

from duderuro import namefacts as nf
from duderuro import nestfacts
from duderuro import reasonnotes as rn

from trelbase import location

from reasonnotes_support import Context, StoreTestCase

SOURCE = '''
class Box[T]:
    def get(self) -> T: pass
    @staticmethod
    def make(): pass
    @classmethod
    def build(cls): pass
    def pick[K](self, k: K): pass
def free[V](v: V): pass
def plain(): pass
type Alias[T, *Ts] = list[T]
Seq = list[T] | tuple[T]
Number = int
'''


class CallableDetailsTest(StoreTestCase):
    SOURCE = SOURCE

    def test_flags_and_type_variable_names(self):
        self_name = nf.kSelfTypeVarName
        cases = [
            ('Box', 'get', rn.kIsMethodFlag, [self_name]),
            ('Box', 'make', rn.kIsMethodFlag | rn.kIsStaticMethodFlag, []),
            ('Box', 'build', rn.kIsMethodFlag | rn.kIsClassMethodFlag, [self_name]),
            ('Box', 'pick', rn.kIsMethodFlag, ['K', self_name]),
            ('', 'free', 0, ['V']),
            ('', 'plain', 0, []),
        ]
        for scope, name, flags, names in cases:
            with self.subTest(name):
                d = self.store.GetCallableDetails(self.Def(scope, name), None)
                self.assertIsInstance(d, rn.CCallableDetails)
                self.assertIsInstance(d, rn.CDetailsWithSelfVar)
                self.assertEqual(d.fMethodFlags, flags)
                self.assertEqual(d.GetTypeVarNameList(self.loc), names)
                parent = d.fParentDetails
                self.assertEqual(None if parent is None else parent.fDefinedScopeName, 'Box|0|' if scope else None)
                self.assertEqual(d.fDefinedScopeName, nf.JoinTwoScopeNames(nf.EnsureScopeNameIndicies(scope),
                                                                           name + '|0|'))

    def test_details_by_def_record_and_other_records(self):
        get = self.Def('Box', 'get')
        self.assertIsInstance(self.store.GetDetails(get, None), rn.CCallableDetails)
        self.assertIsNone(self.store.GetCallableDetails(nf.CreateSingleResolvedForClass(self.loc, 'Box|0|'), None))

    def test_self_value_and_bindings_of_a_bound_method(self):
        get = self.Def('Box', 'get')
        d = self.store.GetCallableDetails(get, None)
        self.assertEqual(d.GetSelfTypeVarValue().name, 'Box|0|')
        self.assertIsNone(d.GetSelfTypeVarValue(True))
        bound = get.ReplaceInfoBytes(get.ibytes.replace(b'get|0|', b'get|0|[Sub]'))
        b = self.store.GetCallableDetails(bound, None)
        self.assertEqual(b.fSubscripts, '[Sub]')
        self.assertEqual(b.GetSelfTypeVarValue(True).name, 'Sub')
        # A method of a specialised class takes the class's bindings.
        on_int = nf.SingleResolvedInfo(get.ibytes.replace(b'Box|0|.', b'Box|0|[int].'), self.loc, 'Box|0|[int]', None)
        s = self.store.GetCallableDetails(on_int, None)
        self.assertEqual(s.fParentDetails.fDefinedScopeName, 'Box|0|[int]')
        self.assertEqual({k: v.name for k, v in s.GetTypeVarSubstitionDict(self.loc, None).items()}, {'T': 'int'})


class HintTypeVariablesTest(StoreTestCase):
    """Type variables declared by TypeVar() and used in a def's hints are the
    def's own, after its declared parameters and self, unless the class
    binds them."""
    SOURCE = '''
class Box(Generic[T]):
    def get(self, default: S) -> T | S: pass
    def swap(self: Self, x: T) -> Self: pass
    @staticmethod
    def make(x: dict[K, list[V]], y: V) -> K: pass
    def both[P](self, p: P, s: S) -> P: pass
def ident(x: T, y: int) -> T: pass
def made(x: mod.T, y: 'T') -> T: pass
def plain(x: int) -> str: pass
'''

    def setUp(self):
        super().setUp()
        typing_loc = location.CreateFromName('/tmp/typing.pyi')
        type_var = {nf.SingleResolvedInfo(b':i', typing_loc, 'TypeVar|0|', None)}
        for name in ('T', 'S', 'K', 'V', 'Self'):
            self.engine.answers[(None, None, name)] = type_var
        self.engine.answers[(None, None, 'int')] = {nf.CreateSingleResolvedForClass(typing_loc, 'int|0|')}

    def test_names_and_use_test(self):
        self_name = nf.kSelfTypeVarName
        cases = [
            ('Box', 'get', [self_name, 'S']),
            ('Box', 'swap', [self_name, 'Self']),
            ('Box', 'make', ['K', 'V']),
            ('Box', 'both', ['P', self_name, 'S']),
            ('', 'ident', ['T']),
            ('', 'made', ['T']),
            ('', 'plain', []),
        ]
        for ctx in (None, Context()):
            for scope, name, names in cases:
                with self.subTest(name, ctx=ctx is not None):
                    d = self.store.GetCallableDetails(self.Def(scope, name), ctx)
                    self.assertEqual(d.GetTypeVarNameList(self.loc), names)
                    for var in ('T', 'S', 'K', 'P', self_name):
                        self.assertEqual(d.UsesTypeVar(var, self.loc), var in names and var != self_name, var)

    def test_subscripts_bind_them_in_that_order(self):
        ident = self.Def('', 'ident')
        bound = ident.ReplaceInfoBytes(ident.ibytes.replace(b'ident|0|', b'ident|0|[str]'))
        d = self.store.GetCallableDetails(bound, None)
        self.assertEqual({k: v.name for k, v in d.GetTypeVarSubstitionDict(self.loc, None).items()}, {'T': 'str'})
        get = self.Def('Box', 'get')
        bound = get.ReplaceInfoBytes(get.ibytes.replace(b'get|0|', b'get|0|[Sub,str]'))
        d = self.store.GetCallableDetails(bound, None)
        self.assertEqual(d.GetSelfTypeVarValue(True).name, 'Sub')
        self.assertEqual({k: v.name for k, v in d.GetTypeVarSubstitionDict(self.loc, None).items()}, {'S': 'str'})


class ConditionalDefinitionsTest(StoreTestCase):
    """Definitions in the branches of a version test, as stubs write them."""
    SOURCE = '''
import sys
if sys.version_info >= (3, 8):
    def hexlify(data: bytes, sep: str = ...) -> bytes: ...
    class Box:
        def get(self) -> int: ...
else:
    def hexlify(__data: bytes) -> bytes: ...
'''

    def setUp(self):
        super().setUp()
        # As the primary scan records them: each definition under its test.
        names = self.recs.GetNestFacts(self.loc, '').type_equivs
        first, second = names['hexlify'].split(b';')
        test = 'sys.version_info>=(3,8)'
        names['hexlify'] = b';'.join([nf.BuildConditionalInfo(test, first),
                                      nf.BuildConditionalInfo('not ' + test, second)])
        names['Box'] = nf.BuildConditionalInfo(test, names['Box'])

    def test_def_lines_and_classes_under_a_condition(self):
        for index in (0, 1):
            with self.subTest(index=index):
                d = self.store.GetDefLineDetails(self.Scope('<def-line-hexlify>|%d|' % index), None)
                self.assertIsInstance(d, rn.CDefLineDetails)
                self.assertEqual(d.fPrimarySingle.GetDefinedScopeName(), 'hexlify|%d|' % index)
        box = self.Class('Box')
        self.assertIsInstance(box, rn.CClassDetails)
        self.assertEqual(box.fDefinedScopeName, 'Box|0|')


class TypeAliasAndDefLineTest(StoreTestCase):
    SOURCE = SOURCE

    def test_alias_by_pseudo_scope_and_record(self):
        pseudo = self.Scope('').ChildTypeAliasScope('Alias')
        by_scope = self.store.GetTypeAliasDetails(pseudo, None)
        self.assertIsInstance(by_scope, rn.CTypeAliasDetails)
        self.assertEqual(by_scope.fDefinition, 'list[T]')
        self.assertIs(by_scope.fDefinedScope, pseudo)
        record = by_scope.fPrimarySingle
        self.assertEqual(record.ibytes, self.recs.GetNestFacts(self.loc, '').type_equivs['Alias'])
        by_record = self.store.GetTypeAliasDetails(record, None)
        self.assertEqual(by_record.fDefinition, 'list[T]')
        self.assertIs(by_record.fDefinedScope, pseudo)
        pseudo_record = by_scope.GetNestFacts(None)
        self.assertIsInstance(pseudo_record, nestfacts.CNestFacts)
        self.assertEqual(sorted(pseudo_record.type_equivs), ['T', 'Ts'])
        self.assertEqual(pseudo_record.type_equivs['Ts'], nf.packedops.PackTypeParameter('*', None, None))
        self.assertEqual(pseudo_record.for_scope, pseudo.name)
        self.assertEqual(by_scope.Specialize('[int]', None).ibytes, record.ibytes.replace(b':EAlias', b':EAlias[int]'))
        self.assertEqual([d.fDefinition for d in self.store.GetDetailsSet({record}, None)], ['list[T]'])

    def test_alias_for_name(self):
        cases = [('Seq', rn.CTypeAliasDetails, 'list[T]|tuple[T]'), ('Alias', rn.CTypeAliasDetails, 'list[T]'),
                 ('Box', rn.CClassDetails, None), ('Number', type(None), None), ('Nothing', type(None), None)]
        for name, kind, definition in cases:
            with self.subTest(name):
                d = self.store.GetTypeAliasDetailsForName(nf.FullyScopedName(self.loc, '', name, True), None)
                self.assertIsInstance(d, kind)
                if definition is not None:
                    self.assertEqual(d.fDefinition, definition)
                    self.assertIs(d.fDefinedScope.loc, self.loc)

    def test_def_line(self):
        pseudo = self.Scope('').ChildDefLineScope('free')
        d = self.store.GetDefLineDetails(pseudo, None)
        self.assertIsInstance(d, rn.CDefLineDetails)
        self.assertEqual(d.fPrimarySingle.GetDefinedScopeName(), 'free|0|')
        self.assertEqual(list(d.GetNestFacts(None).type_equivs), ['V'])
        self.assertEqual(self.store.GetDefLineDetails(self.Scope('Box').ChildDefLineScope('pick'), None)
                         .GetNestFacts(None).type_equivs, {'K': nf.packedops.PackTypeParameter(None, None, None)})
        plain = self.store.GetDefLineDetails(self.Scope('').ChildDefLineScope('plain'), None)
        self.assertEqual(plain.GetNestFacts(None).type_equivs, {})

    def test_def_line_of_a_def_reached_through_a_specialised_class(self):
        # A method reached through a subclass instance carries the self class
        # as the def's subscripts; one of a specialised class, the class's.
        plain = self.Scope('Box').ChildDefLineScope('pick')
        for name in (plain.name + '[(:s Sub)]', 'Box|0|[int].<def-line-pick>|0|', plain.name + '[int]'):
            with self.subTest(name):
                d = self.store.GetDefLineDetails(nf.Scope(self.loc, name), None)
                self.assertIsInstance(d, rn.CDefLineDetails)
                self.assertEqual(d.fPrimarySingle.GetDefinedScopeName(), 'Box|0|.pick|0|')
                self.assertEqual(d.GetNestFacts(None).type_equivs,
                                 {'K': nf.packedops.PackTypeParameter(None, None, None)})

    def test_not_pseudo_or_missing_gives_none(self):
        for scope in (self.Scope('Box'), self.Scope('').ChildTypeAliasScope('Nope'),
                      self.Scope('Nowhere').ChildTypeAliasScope('Alias')):
            with self.subTest(scope.name):
                self.assertIsNone(self.store.GetTypeAliasDetails(scope, None))
        for scope in (self.Scope('Box'), self.Scope('').ChildDefLineScope('nope'), None):
            with self.subTest(scope):
                self.assertIsNone(self.store.GetDefLineDetails(scope, None))
        with self.assertRaises(TypeError):
            self.store.GetDefLineDetails('free', None)
        with self.assertRaises(TypeError):
            self.store.GetTypeAliasDetails(1, None)


class FakeTyping:
    """Names the special forms of one file."""

    def __init__(self, loc, names):
        self.loc, self.names = loc, names

    def IsSpecialFormName(self, loc, name):
        return loc == self.loc and name in self.names


class SpecialFormTest(StoreTestCase):
    SOURCE = 'class str: pass\nclass Literal: pass\n'

    def setUp(self):
        super().setUp()
        self.store = rn._CDetailsStoreImpl(self.engine, FakeTyping(self.loc, {'Literal|0|'}))

    def test_literal_hint_and_values(self):
        hint = self.store.GetDetails(nf.CreateSingleResolvedForClass(self.loc, "Literal|0|['a', 'b']"), None)
        self.assertIsInstance(hint, rn.CSpecialFormDetails)
        self.assertEqual(hint.fSpecialFormName, 'Literal')
        self.assertIsNone(hint.fTypeOfDetailsList)
        self.assertIsNone(self.store.GetClassDetails(hint.fPrimarySingle, None))
        values = [nf.SingleResolvedInfo(nf.BuildLiteralInfo('str', text), self.loc, '', None) for text in ("'a'", "'c'")]
        details = [next(iter(self.store.GetDetailsSet({v}, None))) for v in values]
        for d in details:
            self.assertEqual(d.fSpecialFormName, 'Literal')
            self.assertEqual([t.fDefinedScopeName for t in d.fTypeOfDetailsList], ['str|0|'])
        self.assertEqual([hint.ContainsLiteralValueFromTypeOfValue(d) for d in details], [True, False])
        self.assertFalse(hint.ContainsLiteralValueFromTypeOfValue(self.store.GetDetails(self.Scope('str'), None)))
        self.assertIsInstance(self.store.GetDetails(self.Scope('Literal'), None), rn.CClassDetails)


class HandMadeRecordsTest(unittest.TestCase):
    def test_records_take_their_fields_as_keywords(self):
        from trelbase import location
        loc = location.CreateFromName('/tmp/hand.py')
        scope = nf.Scope(loc, 'K')
        base = rn.CClassDetails(fDefinedScope=nf.Scope(loc, 'B'), fDefinedScopeName='B|0|')
        d = rn.CClassDetails(fDefinedScope=scope, fDefinedScopeName='K|0|', fImmediateBaseList=(('B', base),),
                             fAllBaseDetailsList=(base,), fAllBasesResolved=True, fTypeVarNames=('T',),
                             fSubscripts='[int]', fPrimarySingle=nf.CreateSingleResolvedForClass(loc, 'K|0|'))
        self.assertIs(d.fAllBaseDetailsList[0], base)
        self.assertTrue(d.fAllBasesResolved)
        self.assertEqual(d.GetTypeVarSubstitionDict(loc, None)['T'].name, 'int')
        c = rn.CCallableDetails(fMethodFlags=rn.kIsMethodFlag, fParentDetails=d)
        self.assertIs(c.fParentDetails, d)
        s = rn.CSpecialFormDetails(fSpecialFormName='Any')
        self.assertEqual(s.fSpecialFormName, 'Any')
        self.assertIsNone(s.fTypeOfDetailsList)
        self.assertIsNone(rn.CTypeAliasDetails(fDefinition='int').GetNestFacts(None))
        not_alias = rn.CTypeAliasDetails(fPrimarySingle=nf.CreateSingleResolvedForClass(loc, 'K|0|'))
        self.assertIsNone(not_alias.Specialize('[int]', None))
        cases = [(rn.CClassDetails, {'fDefinedScope': 'K'}), (rn.CClassDetails, {'nope': 1}),
                 (rn.CCallableDetails, {'fParentDetails': s}), (rn.CTypeAliasDetails, {'fDefinition': 3})]
        for cls, kwargs in cases:
            with self.subTest(cls=cls, kwargs=kwargs):
                with self.assertRaises(TypeError):
                    cls(**kwargs)
        with self.assertRaises(TypeError):
            rn.CReasonNotes(scope)
        with self.assertRaises(AttributeError):
            d.fDefinedScopeName = 'X'


if __name__ == '__main__':
    unittest.main()
