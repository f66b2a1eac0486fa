"""Definitions, classes, hints and properties as values: a method found as
an attribute is bound, a property gives what its getter returns, a hint
what it denotes; the property test by decorator and by plain equivalent;
and the search of recorded steps for the term that built an instance."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment, RecordingCache
from duderuro import namefacts as nf

OPTIMIZED_TOO = True


class Env(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        self.asked = []
        self.answers = {}

        def resolve(engine, term, ctx=None):
            self.asked.append((term.scope_name, term.name))
            return set(self.answers.get((term.scope_name, term.name), ()))

        env.stub('Resolve', resolve)
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def single(self, ibytes, scope=''):
        return nf.SingleResolvedInfo(ibytes, self.env.loc, scope, None)


class DefinitionsTest(Env):
    def test_binding_by_kind_and_attribute(self):
        env = self.env
        bound = []
        env.stub('IsSingleResolvedProperty', lambda engine, single, ctx: False)
        env.stub('CCallableSupport.MakeBoundMethod',
                 lambda support, single, scope, ctx: bound.append((single, scope)) or ('bound', single.ibytes))
        unbound = self.single(b':UC|0|.f|0|(self)', 'C|0|')
        func = self.single(b':df|0|()')
        cases = [
            (unbound, True, {('bound', unbound.ibytes)}, [(unbound, nf.Scope(env.loc, 'C|0|:'))]),
            (unbound, False, {unbound}, []),
            (func, True, {func}, []),
            (func, False, {func}, []),
        ]
        for single, as_attrib, expected, binds in cases:
            with self.subTest(single=single, as_attrib=as_attrib):
                bound.clear()
                resolved = set()
                self.assertIsNone(env.engine._AddResolvedsForDefInfoBytes(resolved, single, as_attrib, env.loc,
                                                                           'C|0|:', self.ctx))
                self.assertEqual(resolved, expected)
                self.assertEqual(bound, binds)

    def test_a_property_found_as_attribute_gives_its_return(self):
        env = self.env
        env.stub('IsSingleResolvedProperty', lambda engine, single, ctx: True)
        getter = self.single(b':mC|0|.x|0|(self)', 'C|0|')
        self.answers[('C|0|.x|0|', 'return')] = {('int',)}
        resolved = set()
        env.engine._AddResolvedsForDefInfoBytes(resolved, getter, True, env.loc, 'C|0|:', self.ctx)
        self.assertEqual(resolved, {('int',)})
        resolved = set()
        env.engine._AddResolvedsForDefInfoBytes(resolved, getter, False, env.loc, 'C|0|:', self.ctx)
        self.assertEqual(resolved, {getter})

    def test_a_property_getter_reached_through_an_instance_is_called_bound_to_it(self):
        # Bound to the instance's class (a subclass too), so that its self
        # hint binds there; through a class, or a getter that is no
        # unbound def, the getter's own return as before.
        env = self.env
        bound, calls = [], []
        env.stub('IsSingleResolvedProperty', lambda engine, single, ctx: True)
        env.stub('CCallableSupport.MakeBoundMethod',
                 lambda support, single, scope, ctx: bound.append((single, scope)) or ('bound', scope.name))
        env.stub('_ResolveCall', lambda engine, found, trailer, ctx: calls.append((found, trailer)) or
                 {('called', next(iter(found))[1])})
        getter = self.single(b':UC|0|.x|0|(self) @property', 'C|0|')
        method = self.single(b':mC|0|.x|0|(self) @property', 'C|0|')
        self.answers[('C|0|.x|0|', 'return')] = {('own return',)}
        cases = [
            # (single, the scope it is reached through, values, bound to, calls)
            (getter, 'D|0|:', {('called', 'D|0|:')}, ['D|0|:'], [({('bound', 'D|0|:')}, '()')]),
            (getter, 'C|0|:', {('called', 'C|0|:')}, ['C|0|:'], [({('bound', 'C|0|:')}, '()')]),
            (getter, 'D|0|', {('own return',)}, [], []),
            (method, 'D|0|:', {('own return',)}, [], []),
        ]
        for single, through, expected, binds, called in cases:
            with self.subTest(single=single.ibytes, through=through):
                bound.clear()
                calls.clear()
                resolved = set()
                self.assertIsNone(env.engine._AddResolvedsForDefInfoBytes(resolved, single, True, env.loc, through,
                                                                           self.ctx))
                self.assertEqual(resolved, expected)
                self.assertEqual(bound, [(single, nf.Scope(env.loc, b)) for b in binds])
                self.assertEqual(calls, called)

    def test_classes_and_hints(self):
        env = self.env
        cls = self.single(b':cC|0|')
        resolved = {1}
        self.assertIsNone(env.engine._AddResolvedsForClassInfoBytes(resolved, cls, self.ctx))
        self.assertEqual(resolved, {1, cls})
        hints = []
        env.stub('ResolveHint', lambda engine, term, ctx, *a: hints.append(term) or {('hinted', term.name)})
        resolved = set()
        env.engine._AddResolvedsForTypeHint(resolved, self.single(b':yList[int]', 'f|0|'), self.ctx)
        self.assertEqual(resolved, {('hinted', 'List[int]')})
        self.assertEqual(hints, [nf.FullyScopedName(env.loc, 'f|0|', 'List[int]')])
        if __debug__:
            with self.assertRaises(AssertionError):
                env.engine._AddResolvedsForTypeHint(set(), cls, self.ctx)

    def test_bad_arguments(self):
        engine = self.env.engine
        cls = self.single(b':cC|0|')
        for op, args in [(engine._AddResolvedsForClassInfoBytes, ([], cls, self.ctx)),
                         (engine._AddResolvedsForClassInfoBytes, (set(), 'cls', self.ctx)),
                         (engine._AddResolvedsForTypeHint, (set(), cls, 'ctx')),
                         (engine._AddResolvedsForDefInfoBytes, (set(), cls, True, None, '', 1)),
                         (engine._AddResolvedsForDefInfoBytes, (None, cls, False, None, '', self.ctx)),
                         (engine._AddResolvedsForClassInfoBytes, (None, cls, self.ctx)),
                         (engine.IsSingleResolvedProperty, ('single', None)),
                         (engine._FindConstructorOfInstance, ('inst', (), None))]:
            with self.subTest(op=op.__name__, args=args):
                with self.assertRaises(TypeError):
                    op(*args)


class PropertyTest(Env):
    def test_plain_equivalents(self):
        env = self.env
        builtin = {'yes': True}
        env.stub('IsNameBuiltin', lambda engine, term, ctx: builtin['yes'] and term.name == 'property')
        getter = self.single(b':dgetx|0|()')
        self.answers[('', 'getx')] = {getter, self.single(b':cNot|0|')}
        self.answers[('getx|0|', 'return')] = {('x value',)}
        cases = [
            # (info bytes, "property" is the builtin, is a property, values added)
            (b'property(getx, setx)', True, True, {('x value',)}),
            (b'property()', True, True, set()),
            (b'property(fget=getx)', True, True, set()),
            (b'property(getx)', False, False, set()),
            (b'other(getx)', True, False, set()),
        ]
        for ibytes, is_builtin, is_property, values in cases:
            with self.subTest(ibytes=ibytes, is_builtin=is_builtin):
                builtin['yes'] = is_builtin
                single = self.single(ibytes)
                self.assertIs(env.engine.IsSingleResolvedProperty(single, self.ctx), is_property)
                self.assertIs(env.engine.IsSingleResolvedProperty(single, None), is_property)
                resolved = set()
                self.assertIs(env.engine._AddResolvedsForProperty(resolved, single, self.ctx), is_property)
                self.assertEqual(resolved, values)

    def test_decorators(self):
        env = self.env
        scopes = env.memo.GetKnownPropertyClassScopes()

        class DefInfo:
            decorators = ['staticmethod', 'prop.getter', 'other']

        class Details:
            def __init__(self, matches):
                self.matches = matches

            def FindMatchingClassDetails(self, class_scopes, flag, def_info):
                asked.append((class_scopes, flag, def_info))
                return self if self.matches else None

        class Store:
            def GetClassDetails(self, resolved, ctx):
                names = {r[0] for r in resolved}
                if 'prop' in names:
                    return Details(True)
                if 'static' in names:
                    return Details(False)
                return None

            def destroy(self):
                pass

        asked = []
        info = DefInfo()
        env.stub('CCallableSupport.GetUnpackedDefInfo', lambda support, single: info)
        dcprobe.SetField(env.engine, '_fDetailsStore', Store())
        self.answers[('C|0|', 'staticmethod')] = {('static',)}
        self.answers[('C|0|', 'prop')] = {('prop',)}
        method = self.single(b':mC|0|.x|0|(self)', 'C|0|')
        self.assertTrue(env.engine.IsSingleResolvedProperty(method, self.ctx))
        # Each decorator is resolved where it was written, ".getter" cut off;
        # the search stops at the first match.
        self.assertEqual(self.asked, [('C|0|', 'staticmethod'), ('C|0|', 'prop')])
        self.assertEqual([(s, f, d) for s, f, d in asked], [(scopes, True, info), (scopes, True, info)])
        info.decorators = ['other']
        self.assertFalse(env.engine.IsSingleResolvedProperty(method, self.ctx))
        self.assertFalse(env.engine.IsSingleResolvedProperty(self.single(b':cC|0|'), self.ctx))


class ConstructorTest(Env):
    def test_search(self):
        env = self.env
        inst = nf.CreateSingleResolvedForInstance(env.loc, 'C|0|')
        other = nf.CreateSingleResolvedForInstance(env.loc, 'D|0|')
        ret = nf.FullyScopedName(env.loc, 'C|0|', 'return')
        far_ret = nf.FullyScopedName(env.typing_loc, 'C|0|', 'return')
        t_outer, t_mid, t_inner = (nf.FullyScopedName(env.loc, '', n) for n in ('C()', 'make()', 'x'))
        same_module = {'yes': False}
        env.factory.LocationsForSameModule = lambda a, b: same_module['yes']
        cases = [
            # (steps, parent, expected)
            ((), 'P', None),
            (((ret, {inst}, ()),), 'P', 'P'),
            (((ret, {other}, ()),), 'P', None),
            (((t_outer, {inst}, ((t_mid, {inst}, ((ret, {inst}, ()),)),)),), 'P', t_mid),
            # A step without the instance is not searched below.
            (((t_outer, {other}, ((ret, {inst}, ()),)),), 'P', None),
            (((t_inner, {inst}, ()), (t_outer, {inst}, ((ret, {inst}, ()),))), 'P', t_outer),
            (((far_ret, {inst}, ()),), 'P', None),
        ]
        for steps, parent, expected in cases:
            with self.subTest(steps=steps):
                self.assertEqual(env.engine._FindConstructorOfInstance(inst, steps, parent), expected)
        same_module['yes'] = True
        self.assertEqual(env.engine._FindConstructorOfInstance(inst, ((far_ret, {inst}, ()),), 'P'), 'P')


if __name__ == '__main__':
    unittest.main()
