"""Type hints to the values they admit: the None hint, unions answered as
they come, Type[X] as classes, special forms and aliases in front of a
subscript, classes made instances, type variables through their binding or
their fallback, and hint records that carry their own location and scope.
Resolution of plain text, the typing support and the details store are
stood in for, so each case shows what the hint step itself does."""
import unittest

import dcprobe
from deducer_support import own_steps_environment
from duderuro import hintreason
from duderuro import namefacts as nf
from duderuro import reasonnotes
from trelbase import location

OPTIMIZED_TOO = True


def marker(*parts):
    return parts


class Typing(hintreason.CTypingGenericSupport):
    """Special forms by the class name of a record's first subscript-free
    part; canonical names, items and expansions from tables."""

    def IsSpecialFormReturnsName(self, arg0, arg1=None):
        if isinstance(arg0, nf.CSingleResolvedInfo):
            return self.forms.get(arg0.ibytes)
        return None

    def IsSpecialForm(self, arg0, arg1=None):
        return isinstance(arg0, nf.CSingleResolvedInfo) and arg0.ibytes in self.forms

    def IsTypeVar(self, arg, ctx, resolved=None):
        return isinstance(arg, nf.CSingleResolvedInfo) and arg.scope_name == 'TV|0|'

    def ExpandSpecialForm(self, single, ctx):
        self.calls.append(('ExpandSpecialForm', single.ibytes))
        return self.expansions.get(single.ibytes)

    def GetSpecialFormCanonicalName(self, term, ctx):
        return self.canonical.get(term.name)

    def _ResolveEachSubscript(self, subscripts, scope, hint, ctx, max_count=None):
        self.calls.append(('_ResolveEachSubscript', subscripts, hint, max_count))
        return list(self.subscript_sets.get(subscripts, []))

    def _ResolveGetItemForSpecialForm(self, name, trailer, scope, ctx):
        self.calls.append(('_ResolveGetItemForSpecialForm', name, trailer))
        return self.getitem.get((name, trailer))

    def _PrefixSubscripts(self, trailer, to_scope, ctx, from_scope=None, in_literal=False):
        self.calls.append(('_PrefixSubscripts', trailer, to_scope.name, from_scope.name))
        return '[(moved)' + trailer[1:]

    def ResolveUnboundTypeVar(self, term, single, ctx):
        return set(self.unbound)

    def _FindAllClsOrDefSingles(self, loc, defined_scope_name, kind, ctx):
        return list(self.defs.get(defined_scope_name, ()))


class Store:
    """A details store of tables by what it is asked."""

    def __init__(self):
        self.details, self.aliases, self.by_name = {}, {}, {}
        self.calls = []

    def GetDetails(self, obj, ctx):
        self.calls.append(('GetDetails', obj))
        return self.details.get(obj)

    def GetTypeAliasDetails(self, x, ctx):
        return self.aliases.get(x)

    def GetTypeAliasDetailsForName(self, term, ctx):
        self.calls.append(('GetTypeAliasDetailsForName', term.name))
        return self.by_name.get(term.name)

    def destroy(self):
        pass


class HintCase(unittest.TestCase):
    def setUp(self):
        self.store = Store()
        self.env = env = own_steps_environment(self, Typing, self.store)
        env.stub('_ExpandBaseStrInResolved', lambda *args: None)
        self.typing = env.typing_support
        self.typing.forms, self.typing.expansions, self.typing.canonical = {}, {}, {}
        self.typing.subscript_sets, self.typing.getitem, self.typing.unbound = {}, {}, set()
        self.typing.calls, self.typing.defs = [], {}
        self.plain = {}
        self.resolved_terms = []

        def resolve(engine, term, ctx=None):
            self.resolved_terms.append(term)
            if term.type_hint:
                return engine._ResolveHintImpl(term, ctx)
            return set(self.plain.get(term.name, ()))

        env.stub('Resolve', resolve)
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)
        self.b = env.builtins_loc

    def cls(self, name, loc=None):
        return nf.CreateSingleResolvedForClass(loc or self.b, name)

    def inst(self, name, loc=None):
        return nf.CreateSingleResolvedForInstance(loc or self.b, name)

    def hint(self, text, scope=''):
        return self.env.engine._ResolveHintImpl(self.env.term(text, scope, type_hint=True), self.ctx)


class ResolveHintTest(HintCase):
    def test_a_plain_term_is_remade_as_a_hint_in_its_scope(self):
        self.plain['int'] = {self.cls('int|0|')}
        for term in (self.env.term('int', 'f|0|'), self.env.term('int', 'f|0|', type_hint=True)):
            with self.subTest(type_hint=term.type_hint):
                self.resolved_terms.clear()
                self.assertEqual(self.env.engine.ResolveHint(term, self.ctx), {self.inst('int|0|')})
                first = self.resolved_terms[0]
                self.assertEqual((first.name, first.scope_name, first.type_hint), ('int', 'f|0|', True))

    def test_ignore_set_given_to_the_public_entry_changes_nothing(self):
        self.plain['int'] = {self.cls('int|0|')}
        term = self.env.term('int')
        self.assertEqual(self.env.engine.ResolveHint(term, self.ctx, {self.cls('int|0|')}), {self.inst('int|0|')})


class ResolveHintImplTest(HintCase):
    def test_the_none_hint_is_the_prebuilt_none_instance(self):
        memo = self.env.memo
        memo.FetchSingleResolveds()
        expected = set() if memo.fNoneInstanceSingle is None else {memo.fNoneInstanceSingle}
        # "None|0|" is the hint the engine writes for the None instance.
        for text in ('None', 'None|0|'):
            with self.subTest(text=text):
                self.plain[text] = {self.cls('Unrelated|0|')}
                self.assertEqual(self.hint(text), expected)

    def test_the_hint_written_for_the_none_instance_reads_back_as_it(self):
        memo = self.env.memo
        self.assertTrue(memo.FetchSingleResolveds())
        none = memo.fNoneInstanceSingle
        text = self.env.engine._TypeHintForResolved({none}, self.env.loc, 'f|0|', self.ctx).decode()
        self.assertEqual(self.hint(text, 'f|0|'), {none})

    def test_a_union_answer_is_returned_without_conversion(self):
        asked = []

        def union(engine, term, as_type_hint, ctx, alias_details=None, resolve_optional=False):
            asked.append((term.name, as_type_hint, resolve_optional))
            return {self.cls('A|0|')}

        self.env.stub('_ResolvePossibleUnionTypeHint', union)
        self.assertEqual(self.hint('A | None'), {self.cls('A|0|')})
        self.assertEqual(asked, [('A | None', True, True)])

    def test_a_union_inside_its_own_prefixes_is_the_inner_union_where_they_point(self):
        env = self.env
        other = location.CreateFromUrl('file:///src/pkg/other.py')
        asked = []

        def union(engine, term, as_type_hint, ctx, alias_details=None, resolve_optional=False):
            asked.append((term.name, term.loc, term.scope_name, term.type_hint))
            return {self.cls('A|0|')} if term.name == 'T | None' else None

        self.env.stub('_ResolvePossibleUnionTypeHint', union)
        scoped = nf.PrefixWithLocationAndScope(b'T | None', other, 'Box|0|.m|0|').decode()
        cases = [
            # hint text, answer, (name, loc, scope) the union step is first asked with
            ('(%s)' % scoped, {self.cls('A|0|')}, ('T | None', other, 'Box|0|.m|0|')),
            ('((%s))' % scoped, {self.cls('A|0|')}, ('T | None', other, 'Box|0|.m|0|')),
            ('(:sBox|0| T | None)', {self.cls('A|0|')}, ('T | None', env.loc, 'Box|0|')),
            ('T | None', {self.cls('A|0|')}, ('T | None', env.loc, 'f|0|')),
        ]
        for text, expected, first in cases:
            with self.subTest(text=text):
                asked.clear()
                self.assertEqual(self.hint(text, 'f|0|'), expected)
                self.assertEqual(asked[0], first + (True,))
                self.assertEqual(len(asked), 1)

    def test_a_type_subscript_inside_its_own_prefixes_is_read_where_they_point(self):
        # The Type[D] a class method bound to a subclass holds as its self
        # value: the class D, read as a subscripted special form in the
        # scope the prefixes name. Other subscripted forms stay with the
        # plain resolution of the whole text (a literal item's binding).
        env, t = self.env, self.typing
        other = location.CreateFromUrl('file:///src/pkg/other.py')
        t.canonical.update({'().Type': 'Type', 'Final': 'Final'})
        t.subscript_sets['[D]'] = [{self.inst('D|0|', other)}]
        t.getitem[('Final', '[int]')] = {self.cls('int|0|')}
        cases = [
            # hint text, answer, (loc, scope) the inner hint's text is read in
            ('(%s)' % nf.PrefixWithLocationAndScope(b'().Type[D]', other, 'Box|0|').decode(),
             {self.cls('D|0|', other)}, (other, 'Box|0|')),
            ('(:sBox|0| ().Type[D])', {self.cls('D|0|', other)}, (env.loc, 'Box|0|')),
            ('(:sBox|0| Final[int])', set(), None),
        ]
        for text, expected, where in cases:
            with self.subTest(text=text):
                self.resolved_terms.clear()
                self.assertEqual(self.hint(text, 'f|0|'), expected)
                inner = [(term.loc, term.scope_name) for term in self.resolved_terms if term.name == '().Type']
                self.assertEqual(inner[:1], [where] if where else [])

    def test_forms(self):
        t, b = self.typing, self.b
        fn = nf.SingleResolvedInfo(b':df|0|()', b, '', None)
        none = nf.SingleResolvedInfo(b':tNone|0|:', b, '', None)
        t.canonical.update({'Type': 'Type', 'typing.Type': 'Type', 'Final': 'Final', 'List': None})
        t.subscript_sets['[int]'] = [{self.inst('int|0|'), none, fn, self.cls('str|0|')}]
        t.subscript_sets['[f]'] = [{fn}]
        t.getitem[('Final', '[int]')] = {self.cls('int|0|')}
        self.plain.update({'List[int]': {self.cls('list|0|')}, 'x': {self.inst('int|0|'), fn},
                           'C': {self.cls('C|0|')}, '[int]': {self.cls('list|0|')}})
        cases = [
            ('int', set()),
            ('C', {self.inst('C|0|')}),
            ('Type[int]', {self.cls('int|0|'), none}),
            ('typing.Type[int]', {self.cls('int|0|'), none}),
            ('Type[f]', set()),
            ('Type[nothing]', set()),
            ('Final[int]', {self.inst('int|0|')}),
            ('List[int]', {self.inst('list|0|')}),
            ('x', set()),
            ('[int]', {self.inst('list|0|')}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.hint(text), expected)
        self.assertIn(('_ResolveEachSubscript', '[int]', True, 1), t.calls)

    def test_an_alias_is_resolved_in_its_scope_specialised_with_the_moved_subscripts(self):
        env = self.env
        alias_scope = nf.Scope(env.loc, 'Seq|0|')
        primary = nf.SingleResolvedInfo(b':ESeq=list[T]', env.loc, '', None)
        self.store.by_name['Seq'] = reasonnotes.CTypeAliasDetails(
            fDefinedScope=alias_scope, fPrimarySingle=primary, fDefinition='list[T]')
        self.plain['list[T]'] = {self.cls('list|0|')}
        self.assertEqual(self.hint('Seq[int]', 'f|0|'), {self.inst('list|0|')})
        self.assertIn(('_PrefixSubscripts', '[int]', '', 'f|0|'), self.typing.calls)
        hinted = [t for t in self.resolved_terms if t.name == 'list[T]' and t.type_hint]
        self.assertEqual(len(hinted), 1)
        self.assertTrue(hinted[0].type_hint)
        self.assertEqual(hinted[0].scope, alias_scope.SpecializedScope('[(moved)int]'))

    def test_ignore_set_leaves_out_its_members_before_conversion(self):
        self.plain['U'] = {self.cls('A|0|'), self.cls('B|0|')}
        term = self.env.term('U', type_hint=True)
        self.assertEqual(self.env.engine._ResolveHintImpl(term, self.ctx, {self.cls('A|0|')}), {self.inst('B|0|')})


class ConvertTest(HintCase):
    def convert(self, values, hint_term=None):
        return self.env.engine._ConvertNonHintResolvedToHintResult(set(values), hint_term, self.ctx)

    def test_rows(self):
        t, b, env = self.typing, self.b, self.env
        union = nf.SingleResolvedInfo(b':cUnion|0|[int,str]', b, '', None)
        type_form = nf.SingleResolvedInfo(b':cType|0|[int]', b, '', None)
        other_form = nf.SingleResolvedInfo(b':cFinal|0|', b, '', None)
        t.forms.update({union.ibytes: 'Union|0|[int,str]', type_form.ibytes: 'Type|0|[int]',
                        other_form.ibytes: 'Final|0|'})
        t.expansions.update({union.ibytes: {self.cls('int|0|'), self.cls('str|0|')},
                             type_form.ibytes: {self.cls('int|0|')}})
        none = nf.SingleResolvedInfo(b':tNone|0|:', b, '', None)
        one = nf.SingleResolvedInfo(nf.BuildLiteralInfo('int|0|', '1'), b, '', None)
        alias = nf.SingleResolvedInfo(b':EA=list', env.loc, '', None)
        self.store.aliases[alias] = reasonnotes.CTypeAliasDetails(
            fDefinedScope=nf.Scope(env.loc, 'A|0|'), fDefinition='list')
        self.plain['list'] = {self.cls('list|0|')}
        cases = [
            ([self.cls('C|0|', env.loc)], {self.inst('C|0|', env.loc)}),
            ([none], {none}),
            ([one, self.inst('C|0|'), nf.SingleResolvedInfo(b':df|0|()', b, '', None)], set()),
            ([union], {self.inst('int|0|'), self.inst('str|0|')}),
            ([type_form], {self.cls('int|0|')}),
            ([other_form], {self.inst('Final|0|')}),
            ([alias], {self.inst('list|0|')}),
        ]
        for values, expected in cases:
            with self.subTest(values=values):
                self.assertEqual(self.convert(values), expected)

    def test_a_type_variable_goes_through_its_binding(self):
        tv = self.inst('TV|0|')
        self.typing.unbound = {self.cls('int|0|')}
        term = self.env.term('T', 'Box|0|.m|0|', type_hint=True)
        self.assertEqual(self.convert([tv], term), {self.inst('int|0|')})

    def test_a_type_variable_without_a_hint_term_is_any(self):
        any_inst = nf.CreateSingleResolvedForInstance(self.env.typing_loc, 'Any')
        self.assertEqual(self.convert([self.inst('TV|0|')]), {any_inst})


class SelfFormTest(HintCase):
    def test_self_in_a_def_is_an_instance_of_the_class_the_def_is_bound_to(self):
        # A def's scope has no details of its own: the def's (as bound) give
        # the self value, its defining class or, bound to a subclass G, the
        # Type[G] of a class method, whose instance Self means.
        env, t = self.env, self.typing
        form = nf.SingleResolvedInfo(b':cSelf|0|', env.typing_loc, '', None)
        t.forms[form.ibytes] = 'Self|0|'
        t.canonical['().Type'] = 'Type'
        t.subscript_sets['[G]'] = [{self.inst('G|0|', env.loc)}]
        owner = self.cls('F|0|', env.loc)
        parent = reasonnotes.CClassDetails(fPrimarySingle=owner, fDefinedScope=nf.Scope(env.loc, 'F|0|'),
                                           fDefinedScopeName='F|0|')
        method = nf.SingleResolvedInfo(b':mF|0|.mk|0|(cls)->Self @classmethod', env.loc, 'F|0|', None)
        bound = '[(:s ().Type[G])]'
        through = nf.SingleResolvedInfo(nf.SpecializeInfoBytes(method.ibytes, 'F|0|.mk|0|' + bound), env.loc, 'F|0|',
                                        None)
        self.plain.update({'Self': {form}, 'mk|0|': {method}, 'F|0|': {owner}})
        self.store.details[method] = reasonnotes.CCallableDetails(fParentDetails=parent)
        self.store.details[through] = reasonnotes.CCallableDetails(
            fParentDetails=parent, fTypeVarNames=(':l',), fSubscripts=bound,
            fDefinedScope=nf.Scope(env.loc, 'F|0|.mk|0|' + bound))
        cases = [
            ('F|0|.mk|0|', {self.inst('F|0|', env.loc)}),
            ('F|0|.<def-line-mk>|0|', {self.inst('F|0|', env.loc)}),
            ('F|0|.<def-line-mk>|0|' + bound, {self.inst('G|0|', env.loc)}),
            ('F|0|', set()),
        ]
        for scope, expected in cases:
            with self.subTest(scope=scope):
                self.assertEqual(self.hint('Self', scope), expected)


class TypeVarTest(HintCase):
    def test_binding_then_fallback_then_any(self):
        env = self.env
        tv = self.inst('TV|0|')
        term = env.term('T', 'Box|0|.m|0|', type_hint=True)
        any_inst = nf.CreateSingleResolvedForInstance(env.typing_loc, 'Any')
        bound = {}

        def binding(engine, term, type_hint_context, ctx):
            return set(bound['set']) if bound['set'] is not None else None

        dcprobe.StubSlot('_ResolveKnownTypeVarBinding', binding)
        cases = [
            ({self.inst('int|0|'), tv}, set(), {self.inst('int|0|')}),
            ({tv}, {self.cls('str|0|')}, set()),   # a binding of the variable alone is left empty
            (set(), {self.cls('str|0|')}, {self.inst('str|0|')}),
            (None, set(), {any_inst}),
            (set(), set(), {any_inst}),
        ]
        for bound_set, unbound, expected in cases:
            with self.subTest(bound=bound_set, unbound=unbound):
                bound['set'] = bound_set
                self.typing.unbound = unbound
                self.assertEqual(env.engine._ResolveHintTypeVar(tv, term, self.ctx), expected)


class SelfParameterTypeVarTest(HintCase):
    def setUp(self):
        super().setUp()
        env = self.env
        self.owner = self.cls('F|0|', env.loc)
        self.parent = reasonnotes.CClassDetails(fPrimarySingle=self.owner, fDefinedScope=nf.Scope(env.loc, 'F|0|'),
                                                fDefinedScopeName='F|0|')
        self.plain['F|0|'] = {self.owner}
        self.tv = self.inst('TV|0|')
        self.any = nf.CreateSingleResolvedForInstance(env.typing_loc, 'Any')

    def method(self, leaf, ibytes, names=(':l', 'T'), loc=None, subscripts=None):
        """A def of F and its details, the def found by its name."""
        loc = loc or self.env.loc
        single = nf.SingleResolvedInfo(ibytes, loc, 'F|0|', None)
        if subscripts is not None:
            single = nf.SingleResolvedInfo(nf.SpecializeInfoBytes(ibytes, 'F|0|.%s|0|%s' % (leaf, subscripts)), loc,
                                           'F|0|', None)
        self.store.details[single] = reasonnotes.CCallableDetails(
            fParentDetails=self.parent, fTypeVarNames=names, fPrimarySingle=single, fSubscripts=subscripts,
            fDefinedScope=nf.Scope(loc, 'F|0|.%s|0|%s' % (leaf, subscripts or '')))
        return single

    def test_unbound_it_is_an_instance_of_the_class_the_method_belongs_to(self):
        # self: T and cls: type[T] read without a binding stand for F;
        # a variable hinting another parameter, or a static method's, is Any.
        f = self.inst('F|0|', self.env.loc)
        dcprobe.StubSlot('_ResolveKnownTypeVarBinding', lambda engine, term, hint, ctx: set())
        cases = [
            ('m', b':mF|0|.m|0|(self: T)->T', (':l', 'T'), 'F|0|.<def-line-m>|0|', {f}),
            ('m', b':mF|0|.m|0|(self: T)->T', (':l', 'T'), 'F|0|.m|0|', {f}),
            ('p', b':mF|0|.p|0|(self: T)->T @property', (':l', 'T'), 'F|0|.<def-line-p>|0|', {f}),
            ('c', b':mF|0|.c|0|(cls: type[T])->T @classmethod', (':l', 'T'), 'F|0|.<def-line-c>|0|', {f}),
            ('k', b':mF|0|.k|0|(cls: typing.Type[ T ])->T @classmethod', (':l', 'T'), 'F|0|.<def-line-k>|0|', {f}),
            ('o', b':mF|0|.o|0|(self, x: T)->T', (':l', 'T'), 'F|0|.<def-line-o>|0|', {self.any}),
            ('l', b':mF|0|.l|0|(self: list[T])->T', (':l', 'T'), 'F|0|.<def-line-l>|0|', {self.any}),
            ('s', b':mF|0|.s|0|(x: T)->T @staticmethod', ('T',), 'F|0|.<def-line-s>|0|', {self.any}),
        ]
        for leaf, ibytes, names, scope, expected in cases:
            with self.subTest(ibytes=ibytes, scope=scope):
                self.plain[leaf + '|0|'] = {self.method(leaf, ibytes, names)}
                term = self.env.term('T', scope, type_hint=True)
                self.assertEqual(self.env.engine._ResolveHintTypeVar(self.tv, term, self.ctx), expected)

    def test_a_stub_def_scope_is_bound_through_the_stub_def_not_the_source_def(self):
        # The def's name found from the stub's scope is the source's def
        # (merged), whose details know no T; the call bound the stub def's
        # T to G, and its own details say so.
        env = self.env
        stub = location.CreateFromUrl('file:///src/pkg/mod.pyi')
        source = self.method('m', b':mF|0|.m|0|(self)', (':l',))
        hinted = self.method('m', b':mF|0|.m|0|(self: T)->T', (':l', 'T'), loc=stub)
        self.method('m', b':mF|0|.m|0|(self: T)->T', (':l', 'T'), loc=stub, subscripts='[,G]')
        self.plain.update({'m|0|': {source}, 'G': {self.cls('G|0|', env.loc)}})
        self.typing.defs['F|0|.m|0|'] = [source, hinted]
        term = nf.FullyScopedName(stub, 'F|0|.<def-line-m>|0|[,G]', 'T')
        self.assertEqual(env.engine._ResolveKnownTypeVarBinding(term, True, self.ctx),
                         {self.inst('G|0|', env.loc)})


class Binder:
    """Details that know the type variables of `bindings` (name to the
    bound term, or None when the variable is left unbound)."""

    def __init__(self, bindings):
        self.bindings = bindings

    def UsesTypeVar(self, name, loc):
        return name in self.bindings

    def GetTypeVarSubstitionDict(self, loc, extra=None):
        return dict(self.bindings)


class BoundSubscriptsTyping(Typing):
    """Type variables by their names; a bound term written back as its
    name in angle brackets, so that a substitution shows in the text."""

    def IsTypeVar(self, arg, ctx, resolved=None):
        if isinstance(arg, nf.CFullyScopedName):
            return arg.name in ('T', 'K', 'V')
        return super().IsTypeVar(arg, ctx, resolved)

    def _PrefixSingleExpr(self, scoped_expr, to_scope, ctx, in_literal=False):
        return '<%s>' % scoped_expr.name


class BoundSubscriptsTest(HintCase):
    def setUp(self):
        super().setUp()
        self.typing.__class__ = BoundSubscriptsTyping

    def test_the_bound_variables_of_the_subscripts_are_replaced_at_every_depth(self):
        # Box[str] binds T to str and K to itself and leaves V unbound; the
        # text resolved as an expression is the hint with what is bound in
        # place, the class it names made an instance.
        env = self.env
        scope = 'Box|0|.<def-line-get>|0|[(:s Box[str])]'
        self.store.details[nf.Scope(env.loc, scope)] = Binder(
            {'T': env.term('str', 'f|0|'), 'K': env.term('K', scope), 'V': None})
        cases = [
            # hint text, text resolved as an expression (rejoined from its
            # tokens once something is replaced)
            ('list[T]', 'list[<str>]'),
            ('list[tuple[T, int]]', 'list[tuple[<str>,int]]'),
            ('dict[T, list[T]]', 'dict[<str>,list[<str>]]'),
            ('dict[K, T]', 'dict[K,<str>]'),
            ('dict[V, T]', 'dict[V,<str>]'),
            ('dict[K, V]', 'dict[K, V]'),
            ('list[int]', 'list[int]'),
            ('list[T.x]', 'list[T.x]'),
        ]
        for text, plain in cases:
            with self.subTest(text=text):
                self.plain[plain] = {self.cls('C|0|[%s]' % plain)}
                self.resolved_terms.clear()
                self.assertEqual(self.hint(text, scope), {self.inst('C|0|[%s]' % plain)})
                asked = [t.name for t in self.resolved_terms if not t.type_hint and '[' in t.name]
                self.assertEqual(asked[-1:], [plain])

    def test_nothing_is_replaced_where_no_details_bind_the_variable(self):
        # A scope without details, a module's, and a bare variable (which
        # its own binding step answers) keep the text as it is.
        env = self.env
        scope = 'Box|0|.<def-line-get>|0|[(:s Box[str])]'
        self.store.details[nf.Scope(env.loc, scope)] = Binder({'T': env.term('str', 'f|0|')})
        self.plain['list[T]'] = {self.cls('list|0|[T]')}
        for text, where in (('list[T]', 'Other|0|.<def-line-get>|0|'), ('list[T]', ''), ('T', scope)):
            with self.subTest(text=text, scope=where):
                self.resolved_terms.clear()
                self.hint(text, where)
                asked = [t.name for t in self.resolved_terms if not t.type_hint]
                self.assertNotIn('<str>', ' '.join(asked))
                self.assertIn(text, asked)


class PopPrefixesTest(HintCase):
    def test_rows(self):
        env = self.env
        other = location.CreateFromUrl('file:///src/pkg/other.py')
        inner = nf.PrefixWithLocationAndScope(b'D|0|', other, 'A|0|')
        popped = (b':yD|0|', other, 'A|0|')
        cases = [
            (b':y' + inner, popped),
            (b':Y((' + inner + b'))', popped),
            (b':y(' + inner + b')(x)', None),
            (b':yint|0|', None),
            (b':y', None),
            (b':cC|0|', None),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                single = nf.SingleResolvedInfo(ibytes, env.loc, 'f|0|', b'cond')
                got = env.engine._PopPrefixesFromWithinTypeHint(single, self.ctx)
                if expected is None:
                    self.assertIs(got, single)
                else:
                    self.assertEqual((got.ibytes, got.loc, got.scope_name, got.conditional), expected + (b'cond',))


if __name__ == '__main__':
    unittest.main()
