"""Union hints as the join of their members (X | Y, Union[...], Optional[X]
on request; None for any other text) and a type variable through what the
class around it binds it to. Member resolution, special-form names and the
details store are stood in for."""
import unittest

from deducer_support import own_steps_environment
from duderuro import hintreason
from duderuro import namefacts as nf

OPTIMIZED_TOO = True


def marker(*parts):
    return parts


class Typing(hintreason.CTypingGenericSupport):
    def IsSpecialFormReturnsName(self, arg0, arg1=None):
        for s in arg0:
            if s in self.forms:
                return self.forms[s]
        return None


class Details:
    def __init__(self, uses, bindings):
        self.uses, self.bindings = uses, bindings

    def UsesTypeVar(self, name, loc):
        return name in self.uses

    def GetTypeVarSubstitionDict(self, loc, extra):
        return self.bindings


class Store:
    def __init__(self):
        self.details = {}
        self.asked = []

    def GetDetails(self, obj, ctx):
        self.asked.append(obj)
        return self.details.get(obj)

    def destroy(self):
        pass


class UnionCase(unittest.TestCase):
    def setUp(self):
        self.store = Store()
        self.env = env = own_steps_environment(self, Typing, self.store)
        self.typing = env.typing_support
        self.union_form = marker('Union-form')
        self.optional_form = marker('Optional-form')
        self.typing.forms = {self.union_form: 'Union|0|', self.optional_form: 'Optional|0|'}
        self.plain = {'Union': {self.union_form}, 'typing.Union': {self.union_form},
                      'Optional': {self.optional_form}, 'List': {marker('list-class')}}
        self.asked = []

        def resolve(engine, term, ctx=None):
            self.asked.append(('resolve', term.name, term.scope_name))
            return set(self.plain.get(term.name, {marker('value', term.name)}))

        def hint(engine, term, ctx, ignore_set=None, alias_details=None):
            self.asked.append(('hint', term.name, alias_details))
            return {marker('hint', term.name)}

        env.stub('Resolve', resolve)
        env.stub('ResolveHint', hint)
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def union(self, text, as_hint=False, **kw):
        return self.env.engine._ResolvePossibleUnionTypeHint(self.env.term(text, 'f|0|'), as_hint, self.ctx, **kw)


class UnionTest(UnionCase):
    def test_texts(self):
        v = lambda n: marker('value', n)  # noqa: E731
        cases = [
            ('int | None', {}, {v('int'), v('None')}),
            ('a | b | c', {}, {v('a'), v('b'), v('c')}),
            ('Union[int, str]', {}, {v('int'), v('str')}),
            ('typing.Union[int, str]', {}, {v('int'), v('str')}),
            ('Union[]', {}, None),
            ('Optional[int]', {}, None),
            ('Optional[int]', {'resolve_optional': True}, {v('int'), v('None')}),
            ('Optional[int, str]', {'resolve_optional': True}, {v('int'), v('None')}),
            ('List[int]', {}, None),
            ('int', {}, None),
        ]
        for text, kw, expected in cases:
            with self.subTest(text=text, **kw):
                self.assertEqual(self.union(text, **kw), expected)

    def test_members_are_resolved_in_the_terms_scope_and_as_hints_when_asked(self):
        self.assertEqual(self.union('int | str', True, alias_details='details'),
                         {marker('hint', 'int'), marker('hint', 'str')})
        self.assertEqual(self.asked, [('hint', 'int', 'details'), ('hint', 'str', 'details')])
        self.asked.clear()
        self.union('int | str')
        self.assertEqual(self.asked, [('resolve', 'int', 'f|0|'), ('resolve', 'str', 'f|0|')])

    def test_a_text_that_is_no_union_resolves_at_most_its_base(self):
        self.union('List[int]')
        self.assertEqual(self.asked, [('resolve', 'List', 'f|0|')])
        self.asked.clear()
        self.union('x.y')
        self.assertEqual(self.asked, [])


class TypeVarBindingTest(UnionCase):
    def binding(self, scope_name, name='T', as_hint=False):
        term = self.env.term(name, scope_name)
        return self.env.engine._ResolveKnownTypeVarBinding(term, as_hint, self.ctx)

    def test_rows(self):
        env = self.env
        box = nf.Scope(env.loc, 'Box|0|')
        int_term = env.term('int', '')
        cases = [
            ('', None, None),                                                 # module level
            ('Box|0|', None, None),                                           # no details
            ('Box|0|', Details(set(), {'T': int_term}), None),                # not used
            ('Box|0|', Details({'T'}, {}), set()),                            # not bound
            ('Box|0|', Details({'T'}, {'T': env.term('T', 'Box|0|')}), set()),  # bound to itself
            ('Box|0|', Details({'T'}, {'T': int_term}), {marker('value', 'int')}),
            ('Box|0|:', Details({'T'}, {'T': int_term}), {marker('value', 'int')}),  # instance scope
        ]
        for scope_name, details, expected in cases:
            with self.subTest(scope=scope_name, details=details and details.bindings):
                self.store.details = {box: details} if details else {}
                self.store.asked.clear()
                self.assertEqual(self.binding(scope_name), expected)
                if scope_name:
                    self.assertEqual(self.store.asked, [box])

    def test_a_hint_context_resolves_the_binding_as_a_hint(self):
        env = self.env
        self.store.details = {nf.Scope(env.loc, 'Box|0|'): Details({'T'}, {'T': env.term('int', '')})}
        self.assertEqual(self.binding('Box|0|', as_hint=True), {marker('hint', 'int')})

    def test_a_store_without_bindings_raises(self):
        env = self.env
        self.store.details = {nf.Scope(env.loc, 'Box|0|'): Details({'T'}, None)}
        with self.assertRaises(AttributeError):
            self.binding('Box|0|')

    def test_docstrings(self):
        from duderuro import deducer
        self.assertTrue(deducer.CNativeDeducerImpl._ResolvePossibleUnionTypeHint.__doc__.startswith(
            ' Resolves fully_scoped.name if it is a union type hint using | or\n'))
        self.assertTrue(deducer.CNativeDeducerImpl._ResolveKnownTypeVarBinding.__doc__.endswith(
            '    The term must be a type variable. '))


if __name__ == '__main__':
    unittest.main()
