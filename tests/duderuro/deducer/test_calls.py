"""What calling one resolved callable yields, and the definitions a call of
resolved callees runs. Resolution of the terms a call builds, the return
hint, the details store and the call matching's overload groups are stood
in for (the call matching by a Python subclass of CCallableSupport), so each
case shows what the call step itself does."""
import unittest

from deducer_support import own_steps_environment
from duderuro import hintreason
from duderuro import namefacts as nf
from duderuro import reasonframe
from duderuro import reasonnotes

OPTIMIZED_TOO = True


class DefInfo:
    def __init__(self, return_hint):
        self.return_hint = return_hint


def scope_term(scope_name):
    """The key of the term that names a scope."""
    from trelbase import location
    t = nf.FullyScopedForScopeName(location.CreateFromUrl('file:///src/pkg/m.py'), scope_name)
    return (t.scope_name, t.name)


class Base:
    def __init__(self, primary, name):
        self.fPrimarySingle, self.fDefinedScopeName = primary, name


class Details:
    def __init__(self, bases):
        self.fImmediateBaseList = tuple(('text', b) for b in bases)


class Store:
    def __init__(self):
        self.details = None
        self.asked = []

    def GetDetails(self, obj, ctx):
        self.asked.append(set(obj))
        return self.details if obj else None

    def destroy(self):
        pass


class Typing(hintreason.CTypingGenericSupport):
    prefix = None

    def GetResolvedForTypingPrimitiveCall(self, call_info, trailer, loc, scope, ctx):
        self.primitive_calls.append((call_info, trailer, scope))
        return self.primitive

    def _PrefixSingleExpr(self, scoped_expr, to_scope, ctx, in_literal=False):
        if self.prefix is None:
            return super()._PrefixSingleExpr(scoped_expr, to_scope, ctx, in_literal)
        return self.prefix(scoped_expr, to_scope)


class CallCase(unittest.TestCase):
    VERSION = (3, 12, 1)

    def setUp(self):
        self.store = Store()
        self.env = env = own_steps_environment(self, Typing, self.store, version_triple=self.VERSION)
        self.typing = env.typing_support
        self.typing.primitive, self.typing.primitive_calls = None, []
        self.values = {}
        self.asked = []

        def resolve(engine, term, ctx=None):
            self.asked.append((term.scope_name, term.name))
            return set(self.values.get((term.scope_name, term.name), ()))

        env.stub('Resolve', resolve)
        env.stub('_ReplaceTypingConstructs', lambda engine, resolved, ctx: None)
        env.stub('ResolveHint', lambda engine, term, ctx, *a: {('hint', term.scope_name, term.name)})
        self.def_infos = {}
        env.stub('CCallableSupport.GetUnpackedDefInfo', lambda support, single: self.def_infos.get(single))
        self.ctx = env.engine.NewContext()
        self.ctx.SetWholeExpr(env.term('x', 'C|0|.m|0|'), False)
        self.addCleanup(self.ctx.Done)
        self.b = env.builtins_loc

    def call(self, single, trailer='()'):
        return self.env.engine._ResolveSingleCallable(single, trailer, self.ctx)

    def inst(self, name, loc=None):
        return nf.CreateSingleResolvedForInstance(loc or self.env.loc, name)

    def cls(self, name, loc=None):
        return nf.CreateSingleResolvedForClass(loc or self.env.loc, name)


class TypeHintTest(CallCase):
    def test_rows(self):
        loc = self.env.loc
        cases = [
            (b':yType[Foo]', [(b':yFoo', b'c')]),
            (b':Ytyping.Type[Foo]', [(b':YFoo', b'c')]),
            (b':yType[A].Type[B]', [(b':yB', b'c')]),
            (b':yList[Type[Foo]]', []),
            (b':yCallable[..., int]', []),
            (b':yType', []),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                got = self.call(nf.SingleResolvedInfo(ibytes, loc, 'f|0|', b'c'))
                self.assertEqual([(s.ibytes, s.conditional) for s in got], expected)
                self.assertTrue(all(s.loc == loc and s.scope_name == 'f|0|' for s in got))
        self.assertIsInstance(self.call(nf.SingleResolvedInfo(b':yType[Foo]', loc, '', None)), list)

    def test_something_neither_class_nor_def_gives_nothing(self):
        self.assertEqual(len(self.call(self.inst('C|0|'))), 0)
        self.assertEqual(self.asked, [])


class BuiltinsTest(CallCase):
    def test_object_new(self):
        new = nf.SingleResolvedInfo(b':mobject|0|.__new__|0|()', self.b, '', None)
        self.values[('C|0|.m|0|', 'x')] = {nf.SingleResolvedInfo(b':cBox|0|[int]', self.env.loc, '', None),
                                           self.inst('Other|0|')}
        self.assertEqual(self.call(new, '(x)'), {self.inst('Box|0|')})
        self.assertEqual(self.call(new, '()'), set())

    def test_type(self):
        typ = self.cls('type|0|', self.b)
        one = nf.SingleResolvedInfo(nf.BuildLiteralInfo('int|0|', '1'), self.b, '', None)
        self.values[('C|0|.m|0|', '1')] = {one}
        self.values[('C|0|.m|0|', 'obj')] = {self.inst('A|0|'), self.inst('B|0|'), self.cls('K|0|')}
        self.assertEqual(self.call(typ, '(1)'), {self.cls('int|0|', self.b)})
        self.assertEqual(self.call(typ, '(obj, 2, 3)'), {self.cls('A|0|'), self.cls('B|0|')})
        self.assertEqual(self.call(typ, '()'), set())

    def test_super(self):
        env = self.env
        sup = nf.SingleResolvedInfo(b':dsuper|0|()', self.b, '', None)
        a, b = self.cls('A|0|'), self.cls('B|0|')
        self.store.details = Details([Base(a, 'A|0|'), Base(b, 'B|0|')])
        method = nf.SingleResolvedInfo(b':mC|0|.m|0|()', env.loc, '', None)
        c = self.cls('C|0|')
        self.values[scope_term('C|0|.m|0|')] = {method, self.inst('NotAMethod|0|')}
        self.values[scope_term('C|0|')] = {c}
        self.values[('C|0|.m|0|', 'C')] = {c}
        cases = [
            ('()', {self.inst('A|0|'), self.inst('B|0|')}),
            ('(C)', {a, b}),
            ('(C, self)', {self.inst('A|0|'), self.inst('B|0|')}),
            ('(a, b, c)', set()),
        ]
        for trailer, expected in cases:
            with self.subTest(trailer=trailer):
                self.store.asked.clear()
                self.assertEqual(self.call(sup, trailer), expected)
                if expected:
                    self.assertEqual(self.store.asked, [{c}])

    def test_zero_argument_super_outside_a_method(self):
        env = self.env
        sup = nf.SingleResolvedInfo(b':dsuper|0|()', self.b, '', None)
        self.store.details = Details([Base(self.cls('A|0|'), 'A|0|')])
        for scope in ('', 'f|0|'):
            with self.subTest(scope=scope):
                ctx = env.engine.NewContext()
                ctx.SetWholeExpr(env.term('x', scope), False)
                self.assertEqual(env.engine._ResolveSingleCallable(sup, '()', ctx), set())
                ctx.Done()

    def test_an_unresolved_base_marks_the_context(self):
        sup = nf.SingleResolvedInfo(b':dsuper|0|()', self.b, '', None)
        self.values[('C|0|.m|0|', 'C')] = {self.cls('C|0|')}
        self.store.details = Details([None, Base(self.cls('B|0|'), 'B|0|')])
        self.assertEqual(self.call(sup, '(C)'), {self.cls('B|0|')})
        self.assertTrue(self.ctx.fIncomplete)
        self.assertEqual(self.ctx.fReasonIncomplete, reasonframe.CInferContext.kUnresolvedBaseClass
                         if hasattr(reasonframe.CInferContext, 'kUnresolvedBaseClass') else 'unresolved-base-class')

    def test_a_special_form_has_no_bases(self):
        # typing's own methods (Any.__new__, Generic.__init_subclass__) call
        # super() in a class the details store describes as a special form.
        sup = nf.SingleResolvedInfo(b':dsuper|0|()', self.b, '', None)
        self.values[('C|0|.m|0|', 'C')] = {self.cls('C|0|')}
        self.store.details = reasonnotes.CSpecialFormDetails(fSpecialFormName='Any')
        for trailer in ('(C)', '(C, self)'):
            with self.subTest(trailer=trailer):
                self.assertEqual(self.call(sup, trailer), set())


class PythonTwoSuperTest(CallCase):
    VERSION = (2, 7, 18)

    def test_zero_argument_super_gives_nothing(self):
        sup = nf.SingleResolvedInfo(b':dsuper|0|()', self.b, '', None)
        self.values[scope_term('C|0|.m|0|')] = {nf.SingleResolvedInfo(b':mC|0|.m|0|()', self.env.loc, '', None)}
        self.values[scope_term('C|0|')] = {self.cls('C|0|')}
        self.store.details = Details([Base(self.cls('A|0|'), 'A|0|')])
        self.assertEqual(self.call(sup, '()'), set())
        self.assertEqual(self.call(sup, '(C)'), set())   # nothing resolves C here
        self.values[('C|0|.m|0|', 'C')] = {self.cls('C|0|')}
        self.assertEqual(self.call(sup, '(C)'), {self.cls('A|0|')})


class DefTest(CallCase):
    def test_a_return_hint_is_read_in_the_def_line_scope(self):
        f = nf.SingleResolvedInfo(b':df|0|()', self.env.loc, '', None)
        self.def_infos[f] = DefInfo('List[int]')
        self.values[('f|0|', 'return')] = {self.inst('Other|0|')}
        self.assertEqual(self.call(f), {('hint', nf.DefLineScope('f|0|'), 'List[int]')})
        self.assertNotIn(('f|0|', 'return'), self.asked)

    def test_recorded_returns_and_primitives(self):
        f = nf.SingleResolvedInfo(b':df|0|()', self.env.loc, '', None)
        self.values[('f|0|', 'return')] = {self.inst('A|0|'), self.inst('B|0|')}
        self.typing.primitive = {('primitive',)}
        self.assertEqual(self.call(f, '(1)'), {self.inst('A|0|'), self.inst('B|0|'), ('primitive',)})
        self.assertEqual(self.typing.primitive_calls, [(f, '(1)', 'C|0|.m|0|')])

    def test_explicit_hints_as_the_last_step_are_the_whole_answer(self):
        env = self.env
        f = nf.SingleResolvedInfo(b':df|0|()', env.loc, '', None)
        hint = nf.SingleResolvedInfo(b':yint|0|', env.loc, 'f|0|', None)
        int_inst = nf.CreateSingleResolvedForInstance(self.b, 'int|0|')
        self.values[('f|0|', 'return')] = {hint}
        self.values[('f|0|', 'yield')] = {self.inst('Y|0|')}
        self.typing.primitive = {('primitive',)}

        def replace(engine, resolved, ctx):
            if hint in resolved:
                resolved.discard(hint)
                resolved.add(int_inst)

        env.stub('_ReplaceTypingConstructs', replace)
        for record_step, expected_yield in ((True, False), (False, True)):
            with self.subTest(record_step=record_step):
                def resolve(engine, term, ctx=None, record=record_step):
                    self.asked.append((term.scope_name, term.name))
                    found = set(self.values.get((term.scope_name, term.name), ()))
                    if record:
                        ctx.AddResolutionStep(term, found, ())
                    return found

                env.stub('Resolve', resolve)
                ctx = env.engine.NewContext()
                ctx.SetWholeExpr(env.term('x', 'C|0|.m|0|'), False)
                ctx.BeginSubStep(env.term('f()'))
                ctx.AddResolutionStep(env.term('other'), set(), ())
                self.asked.clear()
                got = env.engine._ResolveSingleCallable(f, '()', ctx)
                ctx.Done()
                if expected_yield:
                    self.assertEqual(len(got), 1)
                    self.assertTrue(next(iter(got)).ibytes.startswith(b':Y().Iterator['))
                else:
                    self.assertEqual(got, {int_inst})
                self.assertEqual(('f|0|', 'yield') in self.asked, expected_yield)

    def test_a_generator_gives_only_its_iterator(self):
        env = self.env
        f = nf.SingleResolvedInfo(b':dgen|0|()', env.loc, '', None)
        self.values[('gen|0|', 'return')] = {self.inst('A|0|')}
        self.values[('gen|0|', 'yield')] = {nf.CreateSingleResolvedForInstance(self.b, 'int|0|')}
        hint = env.engine._TypeHintForResolved({nf.CreateSingleResolvedForInstance(self.b, 'int|0|')}, env.loc,
                                               'gen|0|', self.ctx)
        self.assertEqual(self.call(f), {nf.SingleResolvedInfo(b':Y().Iterator[' + hint + b']', env.loc, 'gen|0|', None)})

    def test_a_class_uses_its_recorded_returns_never_a_hint(self):
        c = self.cls('K|0|')
        self.values[('K|0|', 'return')] = {self.inst('K|0|')}
        self.assertEqual(self.call(c), {self.inst('K|0|')})
        self.assertNotIn(('K|0|', 'yield'), self.asked)


class Ns:
    def __init__(self, **fields):
        self.__dict__.update(fields)


class ConstructorCase(CallCase):
    """A class K called whose constructor's overload groups, verdicts and
    bindings come from the test's tables."""

    def setUp(self):
        super().setUp()
        self.groups, self.verdicts, self.tried = {}, {}, []
        self.env.stub('CCallableSupport.FindOverloadGroups',
                      lambda support, resolved, ctx: [Ns(overload_list=self.groups[frozenset(resolved)])])
        self.env.stub('CCallableSupport._ParseInvokeArgs', lambda support, trailer, data, ctx: ('parsed', trailer))

        def match(support, overload, data, ctx, loose):
            self.tried.append((overload.name, data))
            return Ns(match_code=self.verdicts[overload.name], typevar_binding_dict=dict(self.bindings))

        self.bindings = {}

        self.env.stub('CCallableSupport.GetMatchForInvocation', match)
        self.values[('K|0|', 'return')] = {self.inst('K|0|'), self.inst('Other|0|')}


class ConstructorSelfHintTest(ConstructorCase):
    """A class called whose constructor overloads hint `self` as the class
    specialised: the first overload the call matches names the instance."""

    def overload(self, name, hinted):
        """An overload named `name` whose self hint denotes `hinted` (None: no
        hint); a name starting with 't' has a hint with a type variable."""
        if hinted is None:
            return Ns(name=name, bound_self_arg=None)
        term = self.env.term('K[%s]' % name, 'K|0|.<def-line-__init__>|0|')
        names = {'_T'} if name.startswith('t') else None
        return Ns(name=name, bound_self_arg=Ns(hint_info=Ns(term=term, resolved=hinted, typevar_names=names)))

    def test_the_first_matching_overload_names_the_instance(self):
        init = nf.SingleResolvedInfo(b':m__init__|0|()', self.env.loc, 'K|0|', None)
        self.values[('K|0|:', '.__init__')] = {init}
        str_k, bytes_k = self.cls('K|0|[(:s str)]'), self.cls('K|0|[(:s bytes)]')
        plain_k, other = {self.cls('K|0|')}, {self.cls('Other|0|[(:s str)]')}
        hint = lambda name: ('hint', 'K|0|.<def-line-__init__>|0|', 'K[%s]' % name)
        unchanged = {self.inst('K|0|'), self.inst('Other|0|')}
        matches, could, does_not, undecided = 1, 2, 3, 0
        cases = [
            # (overloads (name, hinted), verdicts, answer, overloads tried)
            ([('s', {str_k}), ('b', {bytes_k})], {'s': matches, 'b': matches}, hint('s'), ['s']),
            ([('s', {str_k}), ('b', {bytes_k})], {'s': does_not, 'b': matches}, hint('b'), ['s', 'b']),
            ([('s', {str_k}), ('b', {bytes_k})], {'s': could, 'b': matches}, hint('b'), ['s', 'b']),
            ([('s', {str_k}), ('b', {bytes_k})], {'s': could, 'b': undecided}, None, ['s', 'b']),
            ([('n', None), ('p', plain_k), ('o', other), ('e', set())], {}, None, []),
            # The first overload matched decides, also when its self is not hinted.
            ([('n', None), ('b', {bytes_k})], {'n': does_not, 'b': matches}, hint('b'), ['n', 'b']),
            ([('n', None), ('b', {bytes_k})], {'n': matches, 'b': matches}, None, ['n']),
            ([('p', plain_k), ('b', {bytes_k})], {'p': matches, 'b': matches}, None, ['p']),
            # A hint with a type variable the call leaves unbound is not taken.
            ([('t', {str_k}), ('b', {bytes_k})], {'t': matches, 'b': matches}, None, ['t']),
        ]
        for overloads, verdicts, answer, tried in cases:
            with self.subTest(overloads=overloads, verdicts=verdicts):
                self.groups[frozenset({init})] = [self.overload(n, h) for n, h in overloads]
                self.verdicts, self.tried = verdicts, []
                got = self.call(self.cls('K|0|'), '(x)')
                expected = unchanged if answer is None else {answer, self.inst('Other|0|')}
                self.assertEqual(got, expected)
                self.assertEqual([name for name, _ in self.tried], tried)
                self.assertTrue(all(data == ('parsed', '(x)') for _, data in self.tried))

    def test_new_is_asked_when_init_has_no_definition(self):
        new = nf.SingleResolvedInfo(b':m__new__|0|()', self.env.loc, 'K|0|', None)
        self.values[('K|0|:', '.__new__')] = {new}
        self.groups[frozenset({new})] = [self.overload('s', {self.cls('K|0|[(:s str)]')})]
        self.verdicts = {'s': 1}
        self.assertEqual(self.call(self.cls('K|0|')),
                         {('hint', 'K|0|.<def-line-__init__>|0|', 'K[s]'), self.inst('Other|0|')})

    def test_a_specialised_class_keeps_its_recorded_instance(self):
        spec = self.cls('K|0|[(:s int)]')
        self.values[('K|0|[(:s int)]', 'return')] = {self.inst('K|0|[(:s int)]')}
        self.values[('K|0|:', '.__init__')] = {nf.SingleResolvedInfo(b':m__init__|0|()', self.env.loc, 'K|0|', None)}
        self.assertEqual(self.call(spec), {self.inst('K|0|[(:s int)]')})
        self.assertEqual(self.tried, [])


class ClassDetails:
    def __init__(self, names):
        self.names = names

    def GetOrderedTypeVars(self, loc):
        return self.names


class ConstructorBindingTest(ConstructorCase):
    """A generic class called: the first constructor overload the call
    matches specialises the instance with what it binds to the class's type
    variables, through its self hint, a __new__'s return hint or the class's
    own variables in order."""

    def setUp(self):
        super().setUp()
        # A binding reads from a scope as <text@scope>; a text starting with
        # '_' names a type variable.
        self.typing.prefix = lambda expr, scope: '<%s@%s>' % (expr.name, scope.name)
        self.env.stub('CCallableSupport.FindTypeVars',
                      lambda support, term, ctx: {term.name} if term.name.startswith('_') else None)
        self.hinted = {}
        self.env.stub('ResolveHint', lambda engine, term, ctx, *a: set(self.hinted.get(term.name, ())))
        self.init = nf.SingleResolvedInfo(b':mK|0|.__init__|0|()', self.env.loc, 'K|0|', None)
        self.new = nf.SingleResolvedInfo(b':mK|0|.__new__|0|()', self.env.loc, 'K|0|', None)

    def bind(self, **texts):
        return {name: self.env.term(text, 'K|0|.<def-line-__init__>|0|') for name, text in texts.items()}

    def test_the_class_type_variables_take_the_bindings_in_order(self):
        self.values[('K|0|:', '.__init__')] = {self.init}
        self.groups[frozenset({self.init})] = [Ns(name='i', bound_self_arg=None, def_single=self.init)]
        self.verdicts = {'i': 1}
        k_v = ClassDetails(('_K', '_V'))
        other = self.inst('Other|0|')
        cases = [
            # (class details, bindings, the instance made; None: the plain one)
            (k_v, self.bind(_K='str', _V='int'), 'K|0|[<str@>,<int@>]'),
            (k_v, self.bind(_V='int'), 'K|0|[().Any,<int@>]'),
            (k_v, self.bind(_K='_T'), None),
            (k_v, self.bind(_K='_T', _V='int'), 'K|0|[().Any,<int@>]'),
            (k_v, self.bind(_X='str'), None),
            (k_v, {}, None),
            (None, self.bind(_K='str'), None),
            (Ns(), self.bind(_K='str'), None),
        ]
        for details, bindings, made in cases:
            with self.subTest(bindings=bindings, details=details):
                self.store.details, self.bindings = details, bindings
                expected = {self.inst(made) if made else self.inst('K|0|'), other}
                self.assertEqual(self.call(self.cls('K|0|'), '(x)'), expected)
        self.store.details, self.bindings, self.verdicts = k_v, self.bind(_K='str'), {'i': 2}
        self.assertEqual(self.call(self.cls('K|0|'), '(x)'), {self.inst('K|0|[<str@>,().Any]'), other})

    def test_with_no_overload_matching_the_first_that_might_and_bound_decides(self):
        # A surplus argument taken by *args leaves an overload one that might
        # match (functools.partial(f, x)); what it bound still specialises.
        self.values[('K|0|:', '.__init__')] = {self.init}
        self.groups[frozenset({self.init})] = [Ns(name=n, bound_self_arg=None, def_single=self.init) for n in 'ij']
        self.store.details = ClassDetails(('_K', '_V'))
        other = self.inst('Other|0|')
        matches, could, does_not = 1, 2, 3
        cases = [
            # (verdicts, bindings, the instance made (None: the plain one), overloads tried)
            ({'i': could, 'j': could}, self.bind(_K='str'), 'K|0|[<str@>,().Any]', ['i', 'j']),
            ({'i': could, 'j': matches}, self.bind(_V='int'), 'K|0|[().Any,<int@>]', ['i', 'j']),
            ({'i': does_not, 'j': could}, self.bind(_K='str'), 'K|0|[<str@>,().Any]', ['i', 'j']),
            ({'i': could, 'j': could}, {}, None, ['i', 'j']),
            ({'i': could, 'j': could}, self.bind(_K='_T'), None, ['i', 'j']),
            ({'i': does_not, 'j': does_not}, self.bind(_K='str'), None, ['i', 'j']),
            ({'i': matches, 'j': could}, self.bind(_V='int'), 'K|0|[().Any,<int@>]', ['i']),
        ]
        for verdicts, bindings, made, tried in cases:
            with self.subTest(verdicts=verdicts, bindings=bindings):
                self.verdicts, self.bindings, self.tried = verdicts, bindings, []
                expected = {self.inst(made) if made else self.inst('K|0|'), other}
                self.assertEqual(self.call(self.cls('K|0|'), '(x)'), expected)
                self.assertEqual([name for name, _ in self.tried], tried)

    def test_a_self_hint_with_type_variables_takes_the_bindings(self):
        self.values[('K|0|:', '.__init__')] = {self.init}
        hint_term = self.env.term('K[str, _V]', 'K|0|.<def-line-__init__>|0|')
        hint = Ns(term=hint_term, resolved={self.cls('K|0|[(:s str)]')}, typevar_names={'_V'})
        self.groups[frozenset({self.init})] = [Ns(name='h', bound_self_arg=Ns(hint_info=hint), def_single=self.init)]
        self.verdicts = {'h': 1}
        self.store.details = ClassDetails(('_K', '_V'))
        self.hinted['K[str, <int@K|0|.<def-line-__init__>|0|>]'] = {self.inst('K|0|[str,int]')}
        self.bindings = self.bind(_V='int')
        self.assertEqual(self.call(self.cls('K|0|'), '(x)'), {self.inst('K|0|[str,int]'), self.inst('Other|0|')})
        # What the bound hint gives is no instance of the class specialised:
        # the class's own variables decide.
        self.hinted['K[str, <int@K|0|.<def-line-__init__>|0|>]'] = {self.inst('Other|0|[int]')}
        self.assertEqual(self.call(self.cls('K|0|'), '(x)'),
                         {self.inst('K|0|[().Any,<int@>]'), self.inst('Other|0|')})

    def test_a_new_return_hint_naming_the_class_takes_the_bindings(self):
        self.values[('K|0|:', '.__new__')] = {self.new}
        self.groups[frozenset({self.new})] = [Ns(name='n', bound_self_arg=None, def_single=self.new)]
        self.verdicts = {'n': 1}
        self.store.details = ClassDetails(('_T1',))
        self.def_infos[self.new] = DefInfo('K[tuple[_T1, _T2]]')
        self.bindings = self.bind(_T1='str', _T2='int')
        line = 'K|0|.<def-line-__new__>|0|'
        bound = 'K[tuple[<str@%s>, <int@%s>]]' % (line, line)
        cases = [
            ({self.inst('K|0|[tuple[str,int]]')}, {self.inst('K|0|[tuple[str,int]]')}),
            # Self, or a hint of another class: the class's own variables.
            ({self.inst('K|0|')}, {self.inst('K|0|[<str@>]')}),
            (set(), {self.inst('K|0|[<str@>]')}),
        ]
        for hinted, made in cases:
            with self.subTest(hinted=hinted):
                self.hinted[bound] = hinted
                self.assertEqual(self.call(self.cls('K|0|'), '(x, y)'), made | {self.inst('Other|0|')})
        # An __init__'s return hint is not read.
        self.values[('K|0|:', '.__init__')] = {self.init}
        self.groups[frozenset({self.init})] = [Ns(name='n', bound_self_arg=None, def_single=self.init)]
        self.def_infos[self.init] = DefInfo('K[tuple[_T1, _T2]]')
        self.hinted[bound.replace('__new__', '__init__')] = {self.inst('K|0|[tuple[str,int]]')}
        self.assertEqual(self.call(self.cls('K|0|'), '(x, y)'), {self.inst('K|0|[<str@>]'), self.inst('Other|0|')})

    def test_object_constructors_are_passed_over_and_a_builtin_tuple_has_any_length(self):
        obj_init = nf.SingleResolvedInfo(b':m__init__|0|()', self.b, 'object|0|', None)
        new = nf.SingleResolvedInfo(b':m__new__|0|()', self.b, 'tuple|0|', None)
        self.values[('tuple|0|:', '.__init__')] = {obj_init}
        self.values[('tuple|0|:', '.__new__')] = {new}
        self.values[('tuple|0|', 'return')] = {self.inst('tuple|0|', self.b)}
        self.groups[frozenset({new})] = [Ns(name='n', bound_self_arg=None, def_single=new)]
        self.verdicts = {'n': 1}
        self.store.details = ClassDetails(('_T_co',))
        self.bindings = self.bind(_T_co='str')
        self.assertEqual(self.call(self.cls('tuple|0|', self.b), '(x)'), {self.inst('tuple|0|[<str@>,...]', self.b)})


class Support:
    """Overload groups from a table by definition, in place of the call
    matching's own grouping."""

    def __init__(self):
        self.groups, self.asked = {}, []

    def __call__(self, support, resolved, ctx):
        (single,) = resolved
        self.asked.append(single)
        return [Group(defs) for defs in self.groups.get(single, [[single]])]


class Group:
    def __init__(self, defs):
        self.overload_list = [Overload(d) for d in defs]


class Overload:
    def __init__(self, d):
        self.def_single = d


class DefsInvokedTest(CallCase):
    def setUp(self):
        super().setUp()
        self.support = Support()
        self.env.stub('CCallableSupport.FindOverloadGroups', self.support)

    def test_table(self):
        env, loc = self.env, self.env.loc
        f = nf.SingleResolvedInfo(b':df|0|()', loc, '', None)
        f1 = nf.SingleResolvedInfo(b':df|1|()', loc, '', None)
        f2 = nf.SingleResolvedInfo(b':df|2|()', loc, '', None)
        self.support.groups[f] = [[f1, f2, f]]
        k = self.cls('K|0|')
        init = nf.SingleResolvedInfo(b':m__init__|0|()', loc, 'K|0|', None)
        base_new = nf.SingleResolvedInfo(b':m__new__|0|()', self.b, 'object|0|', None)
        self.values[('K|0|:', '.__init__')] = {init, self.inst('NotADef|0|')}
        self.values[('K|0|:', '.__new__')] = {base_new}
        plain = self.cls('P|0|')
        obj_init = nf.SingleResolvedInfo(b':m__init__|0|()', self.b, 'object|0|', None)
        self.values[('P|0|:', '.__init__')] = {obj_init}
        g = nf.SingleResolvedInfo(b':dg|0|()', loc, '', None)
        cases = [
            ([f], False, {f1: f, f2: f, f: f}),
            ([k], False, {init: k}),
            ([k], True, {init: k, base_new: k}),
            ([plain], False, {}),
            ([plain], True, {obj_init: plain}),
            ([self.inst('K|0|'), nf.CreateSingleResolvedForModule(loc)], False, {}),
            ([g, f1], False, {g: g, f1: f1}),
        ]
        for callees, include_object, expected in cases:
            with self.subTest(callees=callees, include_object=include_object):
                self.assertEqual(env.engine.GetDefsInvokedWhenCalled(callees, include_object, self.ctx), expected)

    def test_the_last_callee_wins_and_a_new_context_serves(self):
        loc = self.env.loc
        f = nf.SingleResolvedInfo(b':df|0|()', loc, '', None)
        h = nf.SingleResolvedInfo(b':dh|0|()', loc, '', None)
        self.support.groups[f] = [[f]]
        self.support.groups[h] = [[f, h]]
        self.assertEqual(self.env.engine.GetDefsInvokedWhenCalled([f, h]), {f: h, h: h})
        self.assertEqual(self.env.engine.GetDefsInvokedWhenCalled([h, f]), {f: f, h: h})


if __name__ == '__main__':
    unittest.main()
