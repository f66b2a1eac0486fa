"""Type variables of generic classes bound at call sites and item
assignments, over the real engine and details store: which methods can bind
them, whether an argument fits a parameter's hint, the hint text argument
values give, the specialised class recorded for the object, subscript
targets taken as __setitem__ calls, and the Python faces' argument checks.
Assertion-dependent checks run under -O too."""
import time
import unittest

from duderuro import namefacts as nf
from duderuro import nestwalker as nw
from duderuro import srctools
from callsite_support import scripted_engine
from generics_support import GenericsEnvironment

OPTIMIZED_TOO = True

ANY = b'().Any'


class GenericsCase(unittest.TestCase):

    def setUp(self):
        self.env = GenericsEnvironment()
        self.addCleanup(self.env.close)
        self.loc = self.env.loc
        self.s = self.scanner('')

    def scanner(self, scope, cls=None):
        s = self.env.scanner(self.loc, scope, cls)
        self.addCleanup(s.destroy)
        return s

    def ctx(self, seconds=10.0):
        return self.env.context(seconds)

    def resolve(self, text, scope='', loc=None):
        return self.env.engine.Resolve(nf.FullyScopedName(loc or self.loc, scope, text), self.ctx())

    def one(self, text, scope=''):
        found = self.resolve(text, scope)
        self.assertEqual(len(found), 1, (text, found))
        return next(iter(found))

    def derived(self, scanner, scope=''):
        record = scanner.fDerivedInfoDict.get((self.loc, scope))
        return {} if record is None else dict(record.type_equivs)

    def literal(self, type_name):
        return nf.SingleResolvedInfo(nf.BuildLiteralInfo(type_name, None), self.loc, '', None)


class TypevarMethods(GenericsCase):

    def test_methods_that_bind_a_type_variable_of_their_class(self):
        cases = [
            ('box.put', True),
            ('Box.put', True),
            ('box.extend', False),
            ('box.get', False),
            ('box.plain', False),
            ('box.untyped', False),
            ('box.own', False),
            ('free', False),
            ('pair.pair', True),
            ('sub.put', True),
            ('typed.put', True),
            ('crate.load', True),
            ('Box', False),
        ]
        for text, want in cases:
            with self.subTest(text):
                member = self.one(text)
                self.assertIs(self.s._MethodWithTypeVariable(member, self.ctx()), want)
                self.assertEqual(self.s._GetTypevarMethodList({member}, self.ctx()), [member] if want else [])

    def test_only_the_overload_with_a_bare_type_variable(self):
        hinted = nf.SingleResolvedInfo(b':mBag|0|.__setitem__|0|(self,key: int,value: T)', self.loc, 'Bag|0|', None)
        iterable = nf.SingleResolvedInfo(b':mBag|0|.__setitem__|0|(self,key: slice,value: Iterable[T])', self.loc,
                                         'Bag|0|', None)
        self.assertEqual(self.s._GetTypevarMethodList({hinted, iterable}, self.ctx()), [hinted])
        self.assertEqual(self.s._GetTypevarMethodList(set(), self.ctx()), [])

    def test_signatures_without_a_hinted_parameter_after_the_first(self):
        for ibytes in [b':mBox|0|.put|0|()', b':mBox|0|.put|0|(self)', b':mBox|0|.put|0|(self,=x)',
                       b':mBox|0|.put|0|(item: T)']:
            with self.subTest(ibytes):
                single = nf.SingleResolvedInfo(ibytes, self.loc, 'Box|0|', None)
                self.assertIs(self.s._MethodWithTypeVariable(single, self.ctx()), False)

    def test_an_exception_in_a_test_leaves_the_list(self):
        class Failing(nw.CSingleScopeSecondaryScanner):
            def _MethodWithTypeVariable(self, single_method, ctx):
                raise RuntimeError('test failed')

        s = self.scanner('', Failing)
        with self.assertRaisesRegex(RuntimeError, 'test failed'):
            s._GetTypevarMethodList({self.one('box.put')}, self.ctx())


class DetailsOfOtherKinds(GenericsCase):

    def test_details_without_type_variables_bind_nothing(self):
        # The store gives a special form's details, which have no ordered
        # type variables, for a class of the typing module's special forms.
        real = self.env.holder._fNativeEngine
        method = self.one('box.put')
        details = real._fDetailsStore.GetDetailsForInstance(self.resolve('box'), self.ctx())

        class Store:
            def __getattr__(self, name):
                return getattr(real._fDetailsStore, name)

            def GetDetails(self, classes, ctx):
                return object()

        engine = scripted_engine(real, {})
        type(engine)._fDetailsStore = Store()
        self.env.holder._fNativeEngine = engine
        self.addCleanup(setattr, self.env.holder, '_fNativeEngine', real)
        s = self.scanner('')
        self.assertIs(s._MethodWithTypeVariable(method, self.ctx()), False)
        self.assertIs(s._ProcessSingleCalledTypevarMethod('box', details, method, [b':tint|0|:'], self.ctx()), False)
        self.assertEqual(self.derived(s), {})


class ArgumentMatching(GenericsCase):

    def param(self, text):
        return srctools.ParseDefArgs('(%s)' % text)[0]

    def test_values_against_a_hint(self):
        take = self.one('box.take')
        load = self.one('crate.load')
        other, unrelated = self.resolve('other'), self.resolve('unrelated')
        cases = [
            ('instance of the hinted class', take, 'x: Other', other, True),
            ('instance of another class', take, 'x: Other', unrelated, False),
            ('one fitting instance is enough', take, 'x: Other', other | unrelated, True),
            ('a literal of another class', take, 'x: Other', {self.literal('int')}, False),
            ('a literal fits its builtin class', take, 'x: int', {self.literal('int')}, True),
            ('a bool literal is no int', take, 'x: int', {self.literal('bool')}, False),
            ('no instance among the values', take, 'x: Other', self.resolve('Other') | self.resolve('free'), True),
            ('no values', take, 'x: Other', set(), True),
            ('a hint that resolves to nothing', take, 'x: Missing', unrelated, True),
            ('the hinted class of another file', load, 'x: Tag', self.resolve('lib_tag'), True),
            ('a class of the method file from elsewhere', take, 'x: Tag', self.resolve('lib_tag'), True),
            ('either class a hint names', take, 'x: Tag', self.resolve('here_tag'), True),
            ('a class of another file the hint names not', load, 'x: Tag', unrelated, False),
        ]
        for label, method, param, values, want in cases:
            with self.subTest(label):
                self.assertIs(self.s._OneArgMatches(method, self.param(param), values, self.ctx()), want)

    def test_every_class_a_hint_names_fits_from_its_own_file(self):
        take = self.one('box.take')
        for tag in self.resolve('here_tag'):
            with self.subTest(loc=tag.loc):
                self.assertIs(self.s._OneArgMatches(take, self.param('x: Tag'), {tag}, self.ctx()), True)

    def test_a_context_is_required(self):
        take, param = self.one('box.take'), self.param('x: Other')
        if __debug__:
            with self.assertRaises(AssertionError):
                self.s._OneArgMatches(take, param, self.resolve('other'), None)
        else:
            try:
                self.s._OneArgMatches(take, param, self.resolve('other'), None)
            except AssertionError:  # pragma: no cover - the failure reported below
                self.fail('the context is not checked under -O')
            except (TypeError, AttributeError):
                pass


class HintsFromValues(GenericsCase):

    def test_hint_texts(self):
        memo = self.env.loc_cache
        plain = nf.SingleResolvedInfo(b'x.y', self.loc, 'items|0|', None)
        instance_hint = b'(' + nf.PrefixWithLocationAndScope(b'Other|0|', memo.GetPrimaryLocation(self.loc), '') + b')'
        cases = [
            ('nothing', set(), ANY),
            ('classes and defs', self.resolve('Other') | self.resolve('free'), ANY),
            ('two literals of one class', {self.literal('int'), nf.SingleResolvedInfo(b':tint|0|: 2', self.loc, '',
                                                                                       None)}, b'int|0|'),
            ('literals of two classes', {self.literal('int'), self.literal('str')}, ANY),
            ('an instance', self.resolve('other'), instance_hint),
            ('an instance and a class', self.resolve('other') | self.resolve('Unrelated'), instance_hint),
            ('an instance and a literal', self.resolve('other') | {self.literal('int')}, ANY),
            ('a plain equivalent', {plain},
             b'type(' + nf.PrefixWithLocationAndScope(b'x.y', self.loc, '') + b')'),
        ]
        for label, values, want in cases:
            with self.subTest(label):
                self.assertEqual(self.s._GetHintFromResolved(values), want)

    def test_a_nested_class_keeps_its_parent_scope(self):
        memo = self.env.loc_cache
        value = nf.SingleResolvedInfo(b':i', self.loc, 'Box|0|.Inner|0|', None)
        self.assertEqual(self.s._GetHintFromResolved({value}),
                         b'(' + nf.PrefixWithLocationAndScope(b'Inner|0|', memo.GetPrimaryLocation(self.loc),
                                                              'Box|0|') + b')')


class SpecialisedAtCalls(GenericsCase):

    def args(self, text):
        return self.s._GetArgInfoBytesList(b':C' + text.encode(), self.ctx())

    def run_call(self, called, args, scanner=None):
        s = scanner or self.s
        methods = s._GetTypevarMethodList(self.resolve(called), self.ctx())
        result = s._AddInfoForSpecializedGenerics(called, methods, self.args(args), self.ctx())
        return result, self.derived(s)

    def test_calls_record_the_specialised_class(self):
        typing_dot = b'().'
        cases = [
            ('box.put', '(3)', {'box': b':YBox|0|[int|0|]'}),
            ('box.put', "('s')", {'box': b':YBox|0|[str|0|]'}),
            ('pair.pair', "(1, x)", {'pair': b':YPair|0|[int|0|,' + ANY + b']'}),
            ('pair.pair', "('s', 2.5)", {'pair': b':YPair|0|[str|0|,float|0|]'}),
            ('box.both', "(1, 's')", {'box': b':YBox|0|[str|0|]'}),
            ('box.take', '(1, other)', {'box': b':YBox|0|[int|0|]'}),
            ('box.take', '(1, unrelated)', {}),
            ('box.put2', '(3)', {}),
            ('box.put', '(x)', {}),
            ('box.listed', '(1, [])', {'box': b':YBox|0|[int|0|]'}),
            ('sub.put', '(3)', {'sub': b':YSub|0|[int|0|]'}),
            ('typed.put', '(3)', {'typed': b':Y' + typing_dot + b'TypedBox|0|[int|0|]'}),
            ('crate.load', '(3, lib_tag)', {'crate': b':Y' + nf.PrefixWithLocationAndScope(b'Crate|0|', None, None)
                                            + b'[int|0|]'}),
        ]
        for called, args, want in cases:
            with self.subTest(called + args):
                s = self.scanner('')
                result, derived = self.run_call(called, args, s)
                self.assertIs(result, False)
                self.assertEqual(derived, want)

    def test_values_that_disagree_give_no_hint(self):
        method = self.one('box.put')
        details = self.env.engine._fDetailsStore.GetDetailsForInstance(self.resolve('box'), self.ctx())
        self.assertIs(self.s._ProcessSingleCalledTypevarMethod('box', details, method, [b':tint|0|:;:tstr|0|:'],
                                                               self.ctx()), False)
        self.assertEqual(self.derived(self.s), {})

    def test_an_entry_replaces_the_earlier_one(self):
        self.run_call('box.put', '(3)')
        _, derived = self.run_call('box.put', "('s')")
        self.assertEqual(derived, {'box': b':YBox|0|[str|0|]'})

    def test_calls_that_are_no_method_call_on_an_object(self):
        methods = [self.one('box.put')]
        for name in ['free', 'box.put()', 'box[0]', 'box.put(1).x(']:
            with self.subTest(name):
                self.assertIs(self.s._AddInfoForSpecializedGenerics(name, methods, [b':tint|0|:'], self.ctx()), False)
        self.assertIs(self.s._AddInfoForSpecializedGenerics('box.put', [], [b':tint|0|:'], self.ctx()), False)
        self.assertEqual(self.derived(self.s), {})

    def test_the_object_text_before_the_last_trailer(self):
        class Recording(nw.CSingleScopeSecondaryScanner):
            def _ResolveInThisScope(self, expr_text, reduce_resolved, ctx):
                self.asked = expr_text
                return super()._ResolveInThisScope(expr_text, reduce_resolved, ctx)

        s = self.scanner('', Recording)
        s._AddInfoForSpecializedGenerics('a.b[0].put', [self.one('box.put')], [b':tint|0|:'], self.ctx())
        self.assertEqual(s.asked, 'a.b[0]')

    def test_time_and_incomplete_objects(self):
        methods = [self.one('box.put')]
        expired = self.ctx(-1.0)
        self.assertIs(self.s._AddInfoForSpecializedGenerics('box.put', methods, [b':tint|0|:'], expired), True)
        details = self.env.engine._fDetailsStore.GetDetailsForInstance(self.resolve('box'), self.ctx())
        self.assertIs(self.s._ProcessSingleCalledTypevarMethod('box', details, methods[0], [b':tint|0|:'],
                                                               self.ctx(-1.0)), True)
        self.assertIs(self.s._ProcessSingleCalledTypevarMethod('box', details, self.one('free'), [b':tint|0|:'],
                                                               self.ctx(-1.0)), False)
        self.assertEqual(self.derived(self.s), {})

        outer = self

        class Incomplete(nw.CSingleScopeSecondaryScanner):
            tried = []

            def _ResolveInThisScope(self, expr_text, reduce_resolved, ctx):
                return None

            def _ProcessSingleCalledTypevarMethod(self, *args):
                self.tried.append(args[2])
                return True

        s = self.scanner('', Incomplete)
        self.assertIs(s._AddInfoForSpecializedGenerics('box.put', methods, [b':tint|0|:'], self.ctx()), True)
        self.assertEqual(Incomplete.tried, [])

        class CutShort(Incomplete):
            def _ResolveInThisScope(self, expr_text, reduce_resolved, ctx):
                return outer.resolve(expr_text)

        s = self.scanner('', CutShort)
        both = [self.one('box.put'), self.one('box.both')]
        self.assertIs(s._AddInfoForSpecializedGenerics('box.put', both, [b':tint|0|:'], self.ctx()), True)
        self.assertEqual(CutShort.tried, both[:1])

    def test_objects_without_class_details(self):
        methods = [self.one('box.put')]
        self.assertIs(self.s._AddInfoForSpecializedGenerics('free.put', methods, [b':tint|0|:'], self.ctx()), False)
        self.assertEqual(self.derived(self.s), {})

    def test_no_derived_record_for_the_scanned_scope(self):
        class Refused(nw.CSingleScopeSecondaryScanner):
            def _CSingleScopeSecondaryScanner__DerivedInfo(self, fully_scoped, ctx):
                return (None, None)

        s = self.scanner('', Refused)
        result, derived = self.run_call('box.put', '(3)', s)
        self.assertIs(result, False)
        self.assertEqual(derived, {})
        self.assertEqual(s.fDerivedInfoDict, {})


class ThroughTheScan(GenericsCase):

    def test_method_calls_on_generic_objects(self):
        s = self.scanner('calls|0|')
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        self.assertEqual(self.derived(s, 'calls|0|'),
                         {'b': b':YBox|0|[int|0|]', 'p': b':YPair|0|[str|0|,float|0|]'})
        self.assertIn(b':YBox|0|[int|0|]', self.env.record(self.loc, 'calls|0|').type_equivs['b'])

    def test_name_lookup_passes_over_the_inferred_hints(self):
        # Only explicit hints answer a name; the inferred one stays a fact of
        # the record, so the objects keep their plain class.
        s = self.scanner('calls|0|')
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        typing_any = nf.CreateSingleResolvedForInstance(self.env.typing, 'Any|0|')
        cases = [
            ('b', {nf.CreateSingleResolvedForInstance(self.loc, 'Box|0|')}),
            ('p', {nf.CreateSingleResolvedForInstance(self.loc, 'Pair|0|')}),
            ('b.get()', {typing_any}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.resolve(text, 'calls|0|'), expected)

    def test_the_item_assignment_of_a_generic_mapping(self):
        s = self.scanner('items|0|')
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        # The items are handled last first: d['a'] replaces what d[{1: 2}] gave.
        self.assertEqual(self.derived(s, 'items|0|'), {'d': b':YMap|0|[str|0|,int|0|]'})
        self.assertIn(b':YMap|0|[str|0|,int|0|]', self.env.record(self.loc, 'items|0|').type_equivs['d'])


    def test_the_whole_file_secondary_scan(self):
        from wholefile_support import run
        scanner = nw.CWholeFileSecondaryScanner(self.loc, self.env.mgr.fDerivedScanName, None)
        self.addCleanup(scanner.destroy)
        state, _ = run(scanner)
        self.assertIs(state, nw.kFinishedScanning)
        wanted = [('calls|0|', 'b', b':YBox|0|[int|0|]'), ('calls|0|', 'p', b':YPair|0|[str|0|,float|0|]'),
                  ('items|0|', 'd', b':YMap|0|[str|0|,int|0|]')]
        for scope, name, hint in wanted:
            with self.subTest(scope=scope, name=name):
                self.assertIn(hint, nf.NonNestedSplit(self.env.record(self.loc, scope).type_equivs[name], b';'))


class SubscriptTargets(GenericsCase):

    def test_targets(self):
        scope = 'items|0|'
        cases = [
            ("d['a']", b':tint|0|: 1 :L1', False, {'d': b':YMap|0|[str|0|,int|0|]'}),
            ("d[ 'a' ]", b':tint|0|: 1 :L1', False, {'d': b':YMap|0|[str|0|,int|0|]'}),
            ('d[{1: 2}]', b':tint|0|: 3 :L5', False, {'d': b':YMap|0|[dict|0|,int|0|]'}),
            ('d[1: 3]', b':tint|0|: 2 :L4', False, {}),
            ('d[1:3]', b':tint|0|: 2 :L4', False, {}),
            ('bag[0]', b':tlist|0|: [1] :L3', False, {}),
            ('self.items[0]', b':tint|0|:', False, {}),
            ('d[0][1]', b':tint|0|:', False, {}),
            ('d[]', b':tint|0|:', False, {}),
            ('Map[0]', b':tint|0|:', False, {}),
            ('d[1 + i]', b':tint|0|:', True, {}),
        ]
        for name, ibytes, want, derived in cases:
            with self.subTest(name):
                s = self.scanner(scope)
                self.assertIs(s._ScanSubscriptTarget(name, ibytes, self.ctx()), want)
                self.assertEqual(self.derived(s, scope), derived)

    def test_an_unknown_index_stays_unfinished_on_the_final_try(self):
        class Recording(nw.CSingleScopeSecondaryScanner):
            results = []

            def _ScanSubscriptTarget(self, name, compound_ibytes, parent_ctx):
                result = super()._ScanSubscriptTarget(name, compound_ibytes, parent_ctx)
                self.results.append((name, result))
                return result

        s = self.scanner('unknown|0|', Recording)
        # Unfinished, then unfinished on its final try, after which it is dropped.
        states = [s.Scan(time.time() + 30) for _ in range(3)]
        self.assertEqual(states, [nw.kTimedOut, nw.kTimedOut, nw.kFinishedScanning])
        self.assertEqual(Recording.results, [('u[1+i]', True), ('u[1+i]', True)])
        self.assertEqual(self.derived(s, 'unknown|0|'), {})

    def test_objects_without_class_details_and_time(self):
        s = self.scanner('')
        self.assertIs(s._ScanSubscriptTarget('free[0]', b':tint|0|:', self.ctx()), False)
        self.assertIs(s._ScanSubscriptTarget('free[0]', b':tint|0|:', self.ctx(-1.0)), True)

    def test_every_setitem_member_is_processed(self):
        class Recording(nw.CSingleScopeSecondaryScanner):
            seen = []

            def _ProcessSingleCalledTypevarMethod(self, obj_name, details, method, arg_infos, ctx):
                self.seen.append((obj_name, details.fDefinedScopeName, method.ibytes, list(arg_infos)))
                return True

        s = self.scanner('items|0|', Recording)
        self.assertIs(s._ScanSubscriptTarget("d['a']", b':tint|0|: 1 :L1', self.ctx()), False)
        self.assertEqual(Recording.seen, [('d', 'Map|0|', b':mMap|0|.__setitem__|0|(self,key: K,value: V)',
                                           [b':tstr|0|:', b':tint|0|: 1 :L1'])])

    def test_not_called_without_the_call_site_preference(self):
        from wholefile_support import prefs_key
        self.env.mgr.fPrefMgr[prefs_key()] = False
        s = self.scanner('items|0|')
        s.Scan(time.time() + 30)
        self.assertEqual(self.derived(s, 'items|0|'), {})

    def test_the_name_must_end_with_a_bracket(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                self.s._ScanSubscriptTarget('d', b':tint|0|:', self.ctx())
        else:
            self.assertIs(self.s._ScanSubscriptTarget('d', b':tint|0|:', self.ctx()), False)


class PythonFaces(GenericsCase):

    def test_wrong_types(self):
        single, ctx = self.one('box.put'), self.ctx()
        param = srctools.ParseDefArgs('(x: int)')[0]
        cases = [
            ('_MethodWithTypeVariable', ('box', ctx), 'single_method', 'str'),
            ('_GetTypevarMethodList', ([single], ctx), 'resolved', 'list'),
            ('_GetTypevarMethodList', (frozenset(), ctx), 'resolved', 'frozenset'),
            ('_GetTypevarMethodList', (set(), 'ctx'), 'ctx', 'str'),
            ('_AddInfoForSpecializedGenerics', (b'box.put', [], [], ctx), 'name', 'bytes'),
            ('_AddInfoForSpecializedGenerics', ('box.put', {single}, [], ctx), 'callable_resolved', 'set'),
            ('_AddInfoForSpecializedGenerics', ('box.put', [], (), ctx), 'arg_ibytes_list', 'tuple'),
            ('_ProcessSingleCalledTypevarMethod', ('box', None, 'put', [], ctx), 'single_method', 'str'),
            ('_ProcessSingleCalledTypevarMethod', (1, None, single, [], ctx), 'obj_name', 'int'),
            ('_OneArgMatches', (single, 'x: int', set(), ctx), 'arg_def', 'str'),
            ('_OneArgMatches', (single, param, [], ctx), 'value_resolved', 'list'),
            ('_OneArgMatches', (param, param, set(), ctx), 'callable_single', 'CArgTextInfo'),
            ('_GetHintFromResolved', ([],), 'resolved', 'list'),
            ('_ScanSubscriptTarget', (b'd[0]', b'', ctx), 'name', 'bytes'),
            ('_ScanSubscriptTarget', ('d[0]', 'x', ctx), 'compound_ibytes', 'str'),
        ]
        for op, args, arg_name, got in cases:
            with self.subTest(op=op, arg=arg_name):
                with self.assertRaises(TypeError) as caught:
                    getattr(self.s, op)(*args)
                self.assertRegex(str(caught.exception),
                                 r"^Argument '%s' has incorrect type \(expected [\w.]+, got ([\w]+\.)*%s\)$" % (arg_name, got))

    def test_none_passes_the_checks(self):
        with self.assertRaises(AttributeError):
            self.s._MethodWithTypeVariable(None, self.ctx())
        self.assertEqual(self.s._GetTypevarMethodList(set(), None), [])
        self.assertEqual(self.s._GetHintFromResolved(set()), ANY)

    def test_malformed_values_raise(self):
        method = self.one('box.put')
        details = self.env.engine._fDetailsStore.GetDetailsForInstance(self.resolve('box'), self.ctx())
        cases = [
            ('an argument entry that is not bytes', ('box', details, method, ['3'], self.ctx()), TypeError),
            ('arguments that are no sequence', ('box', details, method, 3, self.ctx()), TypeError),
            ('details without their fields', ('box', object(), method, [b':tint|0|:'], self.ctx()), AttributeError),
        ]
        for label, args, error in cases:
            with self.subTest(label):
                with self.assertRaises(error):
                    self.s._ProcessSingleCalledTypevarMethod(*args)
        self.assertEqual(self.derived(self.s), {})

    def test_an_exception_leaves_the_scan(self):
        class Failing(nw.CSingleScopeSecondaryScanner):
            def _ProcessSingleCalledTypevarMethod(self, *args):
                raise RuntimeError('processing failed')

        s = self.scanner('items|0|', Failing)
        with self.assertRaisesRegex(RuntimeError, 'processing failed'):
            s.Scan(time.time() + 30)
        self.assertFalse(s._fScanCalled)
        self.assertIs(s.fScanState, nw.kReadyToScan)
        with self.assertRaisesRegex(RuntimeError, 'processing failed'):
            s.Scan(time.time() + 30)
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)

    def test_an_unconstructed_scanner_raises(self):
        bare = nw.CSingleScopeSecondaryScanner.__new__(nw.CSingleScopeSecondaryScanner)
        for op, args in [('_GetHintFromResolved', (set(),)),
                         ('_ScanSubscriptTarget', ('d[0]', b':tint|0|:', self.ctx())),
                         ('_AddInfoForSpecializedGenerics', ('box.put', [self.one('box.put')], [], self.ctx()))]:
            with self.subTest(op):
                with self.assertRaises(AttributeError):
                    getattr(bare, op)(*args)


if __name__ == '__main__':
    unittest.main()
