"""The values of a name through lookup: a hinted name answers with its hint
alone, each other kind of info becomes values its own way, definitions are
thinned and bound last, and one implicit type alias is the whole answer.
The lookup answers, hints, imports, equivalences and instance names are
stood in for, so each case shows what the step itself does."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment, RecordingCache, record, recording_logger, returning
from duderuro import hintreason
from duderuro import namefacts as nf
from duderuro import reasonnotes

OPTIMIZED_TOO = True

SCOPE = 'C|0|.m|0|'


def marker(*parts):
    """A stand-in value the stubs hand back (a single of a made-up class)."""
    return parts


class ValuesTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        self.rec = record(env.loc, SCOPE, b'')
        self.results = []
        env.stub('LookupName', lambda engine, term, *args: list(self.results))
        env.stub('ResolveHint', lambda engine, term, ctx, *args: {marker('hint', term.name)})
        env.stub('ResolveInImportNamespace',
                 lambda engine, loc, name, last, ctx=None: {marker('import', name, str(last))})
        env.stub('Resolve', lambda engine, term, ctx=None: {marker('resolve', term.scope_name, term.name)})
        env.stub('_ResolveInstanceName', lambda engine, term, ctx: {marker('inst', term.scope_name, term.name)})

        def plain(engine, resolved, single, as_attrib, ctx):
            resolved.add(marker('plain', single.ibytes.decode(), str(as_attrib)))

        env.stub('_AddResolvedsForPlainEquiv', plain)
        env.stub('_AddResolvedsForExpressionEquiv',
                 lambda engine, resolved, single, ctx: resolved.add(marker('expr', single.ibytes.decode())))
        env.stub('_ResolveImplicitTypeAlias', lambda engine, single, ctx: None)
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def values(self, ibytes, name='x', scope=SCOPE):
        term = nf.FullyScopedName(self.env.loc, scope, name)
        self.results = [(term, self.rec.key, ibytes)]
        return self.env.engine._ResolveUsingLookupName(term, self.ctx)

    def test_by_kind(self):
        loc = self.env.loc
        cases = [
            (b':yint|0|;:cX|0|', {marker('hint', 'int|0|')}),
            (b':l', {nf.CreateSingleResolvedForInstance(loc, 'C|0|')}),
            (b':Mmod', {nf.SingleResolvedInfo(b':Mmod', loc, SCOPE, None)}),
            (b':P:T;:E', {nf.SingleResolvedInfo(b':P:T', loc, SCOPE, None), nf.SingleResolvedInfo(b':E', loc, SCOPE, None)}),
            (b':a0', {marker('resolve', SCOPE, ':a0')}),
            (b':i', {marker('inst', 'C|0|', 'm|0|:')}),
            (b':pos.path', {marker('import', 'os.path', 'False')}),
            (b'list(x)', {marker('plain', 'list(x)', 'False')}),
            (b':Yint|0|', set()),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(self.values(ibytes), expected)

    def test_a_comprehension_target_adds_its_values_only_to_a_name_bound_nowhere_else(self):
        plain = lambda text: marker('plain', text, 'False')
        cases = [
            (b':h5 :L1;ys[] :L1;:g1', {plain('ys[]')}),
            (b':h5 :L1;ys[] :L1;list(x) :L0;:n0;:g1', {plain('list(x)')}),
            (b':a0;:n-1;:h5 :L2;ys[] :L2', {marker('resolve', SCOPE, ':a0')}),
            # Bound on the comprehension's line too: its values are kept.
            (b':h5 :L1;ys[] :L1;:n1', {plain('ys[]')}),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(self.values(ibytes), expected)

    def test_a_source_choosing_between_modules_leaves_the_name_to_its_stub(self):
        # os.py imports posixpath or ntpath as path under tests no scan
        # decides; its stub, merged into the record, binds path by the
        # platform: where the stub binds the name, the source's imports go.
        plain = lambda text: marker('plain', text, 'False')
        imp = lambda name: marker('import', name, 'False')
        stub = b':u///lib/stubs/os/__init__.pyi :s '
        both = b':Apath :L29;:Apath :L49;:pntpath :L49;:pposixpath :L29;:n29;:g63;'
        cases = [
            (both + stub + b':n17;' + stub + b'_path :L17', {plain('_path')}),
            # No stub, one module only, or another source merged in: as before.
            (both[:-1], {imp('ntpath'), imp('posixpath')}),
            (b':Apath :L29;:pposixpath :L29;:n29;' + stub + b'_path :L17', {imp('posixpath'), plain('_path')}),
            (both + b':u///lib/other/os.py :s _path :L17', {imp('ntpath'), imp('posixpath'), plain('_path')}),
            # The same module twice is no choice.
            (b':pposixpath :L29;:pposixpath :L49;' + stub + b'_path :L17', {imp('posixpath'), plain('_path')}),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(self.values(ibytes, name='path', scope=''), expected)

    def test_a_builtin_class_gives_a_literal_without_location(self):
        # The record module refuses a record without location while its
        # assertions are on; the shipped runtime runs without them.
        if __debug__:
            with self.assertRaises(AssertionError):
                self.values(b':bint|0|:')
        else:
            self.assertEqual(self.values(b':bint|0|:'), {nf.SingleResolvedInfo(b':tint|0|:', None, '', None)})

    def test_self_outside_a_method_gives_nothing(self):
        self.assertEqual(self.values(b':l', scope='f|0|'), set())

    def test_self_and_cls_of_a_method_bound_to_a_subclass_are_of_that_subclass(self):
        # A def scope whose leaf carries subscripts is the method as bound:
        # its details give the self value, the subclass D (for a class
        # method its Type[D]), whose hint's instances are self and whose
        # classes are cls. Without subscripts, without a self value or with
        # a hint of the other kind, self is of the defining class C and cls
        # goes through its plain equivalent as before.
        env, loc = self.env, self.env.loc
        inst_d, cls_d = nf.CreateSingleResolvedForInstance(loc, 'D|0|'), nf.CreateSingleResolvedForClass(loc, 'D|0|')
        hints = {'(:s D)': {inst_d}, '(:s ().Type[D])': {cls_d}, '(:s Gone)': set()}
        env.stub('ResolveHint', lambda engine, term, ctx, *args: set(hints.get(term.name, ())))
        owner = nf.CreateSingleResolvedForClass(loc, 'C|0|')
        parent = reasonnotes.CClassDetails(fPrimarySingle=owner, fDefinedScope=nf.Scope(loc, 'C|0|'),
                                           fDefinedScopeName='C|0|')
        defs = {('C|0|', 'm|0|'): {nf.SingleResolvedInfo(b':UC|0|.m|0|(self)', loc, 'C|0|', None)},
                ('C|0|', 'mk|0|'): {nf.SingleResolvedInfo(b':UC|0|.mk|0|(cls) @classmethod', loc, 'C|0|', None)}}
        env.stub('Resolve', lambda engine, term, ctx=None: set(defs.get((term.scope_name, term.name), ())))

        class Store:
            def __init__(self):
                self.details = {}

            def GetDetails(self, obj, ctx):
                return self.details.get(obj)

            def destroy(self):
                pass

        store = Store()
        for scope, subscripts, names in [('C|0|.m|0|', '[(:s D)]', (':l',)), ('C|0|.m|0|', '[(:s Gone)]', (':l',)),
                                         ('C|0|.m|0|', '[int]', ('T',)), ('C|0|.mk|0|', '[(:s ().Type[D])]', (':l',)),
                                         ('C|0|.m|0|', '[(:s ().Type[D])]', (':l',))]:
            d, = defs[tuple(scope.rsplit('.', 1))]
            bound = nf.SingleResolvedInfo(nf.SpecializeInfoBytes(d.ibytes, scope + subscripts), loc, 'C|0|', None)
            store.details[bound] = reasonnotes.CCallableDetails(
                fParentDetails=parent, fTypeVarNames=names, fSubscripts=subscripts,
                fDefinedScope=nf.Scope(loc, scope + subscripts))
        dcprobe.SetField(env.engine, '_fDetailsStore', store)
        inst_c = nf.CreateSingleResolvedForInstance(loc, 'C|0|')
        cases = [
            (b':l', 'C|0|.m|0|', {inst_c}),
            (b':l', 'C|0|.m|0|[(:s D)]', {inst_d}),
            (b':l', 'C|0|.m|0|[(:s Gone)]', {inst_c}),
            (b':l', 'C|0|.m|0|[int]', {inst_c}),
            (b':l', 'C|0|.m|0|[(:s ().Type[D])]', {inst_c}),
            (b'C|0|', 'C|0|.mk|0|[(:s ().Type[D])]', {cls_d}),
            (b'C|0|', 'C|0|.mk|0|', {marker('plain', 'C|0|', 'False')}),
            (b'D|0|', 'C|0|.mk|0|[(:s ().Type[D])]', {marker('plain', 'D|0|', 'False')}),
            (b'C|0|', 'C|0|.m|0|[(:s D)]', {marker('plain', 'C|0|', 'False')}),
        ]
        for ibytes, scope, expected in cases:
            with self.subTest(ibytes=ibytes, scope=scope):
                self.assertEqual(self.values(ibytes, scope=scope), expected)

    def test_an_attribute_name_is_looked_up_as_attribute(self):
        self.assertEqual(self.values(b'list(x)', name='.x'), {marker('plain', 'list(x)', 'True')})
        self.assertEqual(self.values(b'list(x)', scope='C|0|:'), {marker('plain', 'list(x)', 'True')})

    def test_an_instance_with_more_than_the_bare_term_adds_nothing(self):
        logger = recording_logger()
        ctx = self.env.engine.NewContext()
        ctx.fLog = logger
        ctx.fLoggingEnabled = True
        term = nf.FullyScopedName(self.env.loc, SCOPE, 'x')
        self.results = [(term, self.rec.key, b':iX|0|')]
        self.assertEqual(self.env.engine._ResolveUsingLookupName(term, ctx), set())
        ctx.Done()
        self.assertTrue(any('Unsupported instance info' in line for line in logger.lines), logger.lines)
        self.assertEqual(self.values(b':iX|0|'), set())

    def test_definitions_are_thinned_then_bound(self):
        env = self.env
        self.assertEqual(self.values(b':cX|0|;:df|0|()'), {
            nf.SingleResolvedInfo(b':cX|0|', env.loc, SCOPE, None),
            nf.SingleResolvedInfo(b':df|0|()', env.loc, SCOPE, None)})
        thinned = [c for c in env.typing.calls if c[0] == 'RemoveRedundantSingles']
        self.assertEqual(len(thinned), 1)
        self.assertEqual(len(thinned[0][1]), 2)
        env.typing.calls.clear()
        self.values(b':df|0|()')
        self.assertEqual([c for c in env.typing.calls if c[0] == 'RemoveRedundantSingles'], [])

    def test_a_single_alias_candidate_is_the_whole_answer(self):
        env = self.env
        alias = nf.SingleResolvedInfo(b':Ealias', env.loc, '', None)
        env.stub('_ResolveImplicitTypeAlias',
                 lambda engine, single, ctx: alias if single.ibytes == b'list[T]' else None)
        cases = [
            (b'list[T]', {alias}),
            (b':tNone|0|:;list[T]', {alias}),   # the None literal is not counted
            (b'list[T];dict[K]', {marker('plain', 'list[T]', 'False'), marker('plain', 'dict[K]', 'False')}),
        ]
        for ibytes, expected in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(self.values(ibytes), expected)

    def test_the_walk_is_handed_back_when_a_step_raises(self):
        def fail(*args):
            raise KeyError('boom')

        self.env.stub('_AddResolvedsForPlainEquiv', fail)
        for _ in range(3):
            with self.assertRaises(KeyError):
                self.values(b'list(x)')
        self.assertEqual(self.values(b':Mmod'), {nf.SingleResolvedInfo(b':Mmod', self.env.loc, SCOPE, None)})

    def test_bad_arguments(self):
        engine = self.env.engine
        term = nf.FullyScopedName(self.env.loc, '', 'x')
        for args in [('x', self.ctx), (term, 'ctx')]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    engine._ResolveUsingLookupName(*args)
        with self.assertRaises(TypeError):
            engine._ResolveImplicitTypeAlias('single', self.ctx)


class GrownListTest(unittest.TestCase):
    """A list, set or dict display grown through its name in its scope: the
    texts whose values are its items (keys and values) are resolved there,
    and its value is a List, Set or Dict hint of what they give; otherwise
    it stays the display it is."""

    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        self.rec = record(env.loc, SCOPE, b'')
        self.item = nf.CreateSingleResolvedForInstance(env.loc, 'K|0|')
        self.asked = []
        self.results = []
        env.stub('LookupName', lambda engine, term, *args: list(self.results))
        env.stub('Resolve', self.resolve)
        env.stub('ResolveHint', lambda engine, term, ctx, *args: {marker('hint', term.name)})
        env.stub('_ResolveImplicitTypeAlias', lambda engine, single, ctx: None)

    def resolve(self, engine, term, ctx=None):
        self.asked.append(term.name)
        return {self.item}

    def values(self, ibytes, name='xs'):
        term = nf.FullyScopedName(self.env.loc, SCOPE, name)
        self.results = [(term, self.rec.key, ibytes)]
        self.asked = []
        ctx = self.env.engine.NewContext()
        try:
            got = self.env.engine._ResolveUsingLookupName(term, ctx)
            self.assertFalse(ctx.fIncomplete, ctx.fReasonIncomplete)
        finally:
            ctx.Done()
        return got

    def test_the_items_are_what_the_calls_and_the_display_hand_it(self):
        grown = {marker('hint', '().List[(:s K|0|)]')}
        empty = b':tlist|0|: [] :L0;:n0;:g2'
        cases = [
            (b':C.append(y) :L2;' + empty, ['y']),
            (b':C.insert(0,v) :L2;' + empty, ['v']),
            (b':C.extend(ys) :L2;' + empty, ['(ys)[]']),
            (b':C.extend([p,q.r]) :L2;' + empty, ['p', 'q.r']),
            (b':C.append(y) :L3;:tlist|0|: [a, *b, ] :L0;:n0', ['a', '(b)[]', 'y']),
            # The list itself is a list item; an item read from it adds nothing.
            (b':C.append(xs) :L2;' + empty, ['[]']),
            (b':C.append(xs[0]) :L2;:C.append(xs.pop()) :L3;:C.append(xsx) :L4;' + empty, ['xsx']),
            # A subscript store hands a list its value.
            (b':N[0] y :L2;' + empty, ['y']),
        ]
        for ibytes, asked in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(self.values(ibytes), grown)
                self.assertEqual(sorted(self.asked), sorted(asked))

    def test_sets_and_dicts(self):
        cases = [
            (b':C.add(y) :L2;:tset|0|: {a, *b} :L0;:n0', '().Set[(:s K|0|)]', ['a', '(b)[]', 'y']),
            (b':N[k] v :L2;:tdict|0|: {} :L0;:n0', '().Dict[(:s K|0|), (:s K|0|)]', ['k', 'v']),
            (b":N[k] v :L2;:tdict|0|: {'a': f(1, 2), b: c} :L0;:n0", '().Dict[(:s K|0|), (:s K|0|)]',
             ["'a'", 'b', 'k', 'f(1, 2)', 'c', 'v']),
            # A dict holding itself holds a dict.
            (b':N[k] xs :L2;:tdict|0|: {} :L0;:n0', '().Dict[(:s K|0|), (:s K|0|)]', ['k', '{}']),
        ]
        for ibytes, hint, asked in cases:
            with self.subTest(ibytes=ibytes):
                self.assertEqual(self.values(ibytes), {marker('hint', hint)})
                self.assertEqual(sorted(self.asked), sorted(asked))

    def test_a_display_stays_without_growing_calls_it_can_read(self):
        empty = b':tlist|0|: [] :L0;:n0;:g2'
        # A comprehension is not grown; only its own element is read (its
        # targets as their iterable's items), by the literal's item types.
        cases = [
            (empty, []),
            (b':C.append(a,b) :L2;:C.insert(y) :L3;:C.extend() :L4;:C.remove(y) :L5;' + empty, []),
            (b':C.append(xs[0]) :L2;' + empty, []),
            (b':C.append(y) :L2;:tlist|0|: [x for x in zs] :L0;:n0', ['zs[]']),
            (b':C.append(y) :L2;:ttuple|0|: () :L0;:n0', []),
            # Each kind grows by its own statements only.
            (b':C.add(y) :L2;:N[a:b] y :L3;:N[a][b] y :L4;:N.a y :L5;' + empty, []),
            (b':C.append(y) :L2;:N[a:b] y :L3;:tset|0|: {1} :L0;:n0', []),
            (b':C.add(y) :L2;:tdict|0|: {} :L0;:n0', []),
            (b':N[k] v :L2;:tdict|0|: {**e} :L0;:n0', []),
            (b':N[k] v :L2;:tdict|0|: {a: b for a, b in e} :L0;:n0', ['e[][0]', 'e[][1]']),
        ]
        for ibytes, asked in cases:
            with self.subTest(ibytes=ibytes):
                got = self.values(ibytes)
                self.assertEqual(self.asked, asked)
                self.assertEqual(len(got), 1)
                self.assertTrue(next(iter(got)).IsLiteral(), got)
        # Calls on an attribute are no calls on a local name.
        self.values(b':C.append(y) :L2;' + empty, name='self.xs')
        self.assertEqual(self.asked, [])

    def test_an_empty_call_of_the_builtins_class_grows_as_its_empty_display(self):
        env = self.env
        made = {}

        def resolve(engine, term, ctx=None):
            self.asked.append(term.name)
            return set(made.get(term.name, {self.item}))

        env.stub('Resolve', resolve)

        def builtin(cls, loc=env.builtins_loc, scope=None):
            return nf.CreateSingleResolvedForInstance(loc, scope or cls + '|0|')

        # (the name's entry, what the call gives, the value's hint or None
        # when the call's own values stand, the texts asked)
        cases = [
            (b':C.append(y) :L2;list() :L0;:n0', builtin('list'), '().List[(:s K|0|)]', ['list()', 'y']),
            (b':C.add(y) :L2;set() :L0;:n0', builtin('set'), '().Set[(:s K|0|)]', ['set()', 'y']),
            (b':N[k] v :L2;dict() :L0;:n0', builtin('dict'), '().Dict[(:s K|0|), (:s K|0|)]',
             ['dict()', 'k', 'v']),
            # Statements of another kind, or none that grow, leave the call's value.
            (b':C.append(y) :L2;dict() :L0;:n0', builtin('dict'), None, ['dict()']),
            (b':N[a:b] v :L2;list() :L0;:n0', builtin('list'), None, ['list()']),
            # A class of that name of the project's own, or a call with
            # arguments, does not grow.
            (b':N[k] v :L2;dict() :L0;:n0', builtin('dict', loc=env.loc), None, ['dict()']),
            (b':C.append(y) :L2;list(z) :L0;:n0', builtin('list'), None, ['list(z)']),
            (b':C.append(y) :L2;list() :L0;:n0', builtin('list', scope='list|0|[int]'), None, ['list()']),
        ]
        for ibytes, call_value, hint, asked in cases:
            with self.subTest(ibytes=ibytes, value=call_value):
                made.clear()
                made[ibytes.split(b' :L0')[0].rsplit(b';', 1)[-1].decode()] = {call_value}
                got = self.values(ibytes)
                self.assertEqual(got, {call_value} if hint is None else {marker('hint', hint)})
                self.assertEqual(sorted(self.asked), sorted(asked))

    def test_calls_in_another_scope_grow_nothing_here(self):
        term = nf.FullyScopedName(self.env.loc, SCOPE, 'xs')
        other = record(self.env.loc, 'C|0|.n|0|', b'')
        elsewhere = nf.FullyScopedName(self.env.loc, 'C|0|.n|0|', 'xs')
        self.results = [(term, self.rec.key, b':tlist|0|: [] :L0;:n0'), (elsewhere, other.key, b':C.append(y) :L1')]
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        got = self.env.engine._ResolveUsingLookupName(term, ctx)
        self.assertEqual(self.asked, [])
        self.assertTrue(all(s.IsLiteral() for s in got), got)

    def test_the_list_met_again_among_its_items_is_taken_as_it_is(self):
        # xs.append(y) where y is read from xs: the items are looked for
        # once, and the answer is complete.
        engine = self.env.engine
        inner = []

        def resolve(engine_, term, ctx=None):
            self.asked.append(term.name)
            if term.name == 'y':
                again = nf.FullyScopedName(self.env.loc, SCOPE, 'xs')
                inner.append(engine._ResolveUsingLookupName(again, ctx))
            return {self.item}

        self.env.stub('Resolve', resolve)
        got = self.values(b':C.append(y) :L2;:tlist|0|: [] :L0;:n0')
        self.assertEqual(got, {marker('hint', '().List[(:s K|0|)]')})
        self.assertEqual(self.asked, ['y'])
        self.assertEqual(len(inner), 1)
        self.assertTrue(all(s.IsLiteral() for s in inner[0]), inner)


class GeneratorValueTest(unittest.TestCase):
    """A generator expression's value: typing's Generator hinted with what
    its element gives (the element alone is asked, a target as its
    iterable's item), read as a hint is; with the parentheses taken off (an argument)
    the text is the same generator."""

    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        self.item = nf.CreateSingleResolvedForInstance(self.env.loc, 'K|0|')
        self.asked = []
        self.env.stub('Resolve', self.resolve)
        self.env.stub('ResolveHint', lambda engine, term, ctx, *args: {marker('hint', term.name)})
        self.ctx = self.env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def resolve(self, engine, term, ctx=None):
        self.asked.append(term.name)
        return set() if term.name == 'nothing' else {self.item}

    def values(self, text):
        from duderuro import deducer
        self.asked = []
        resolved = set()
        node = deducer.ParseTextToNode(text)
        self.env.engine._AddResolvedsForNode(resolved, node, nf.Scope(self.env.loc, SCOPE), self.ctx)
        return resolved

    def test_the_element_gives_the_yield_type(self):
        hinted = {marker('hint', '().Generator[(:s K|0|), None, None]')}
        # A target of the clauses is the item of the iterable of the last
        # clause that binds it, not the scope's name; other elements are
        # resolved where the expression stands.
        cases = [('(m for m in xs)', hinted, ['xs[]']),
                 ('(n for m, n in pairs if m)', hinted, ['pairs[][1]']),
                 ('(o for m in xs if m for o in m.z)', hinted, ['m.z[]']),
                 ('(m for m in xs for m in ys)', hinted, ['ys[]']),
                 ('(m.a for m, n in xs if m for o in n)', hinted, ['m.a']),
                 ('((m for m in xs))', hinted, ['xs[]']),
                 ('(nothing for m in xs)', {marker('hint', '().Generator')}, ['nothing'])]
        for text, want, asked in cases:
            with self.subTest(text=text):
                self.assertEqual(self.values(text), want)
                self.assertEqual(self.asked, asked)
        # A parenthesised expression is still its own value, a tuple no generator.
        self.assertEqual(self.values('(m)'), {self.item})

    def test_a_generator_without_its_parentheses_is_the_same_generator(self):
        hinted = {marker('hint', '().Generator[(:s K|0|), None, None]')}
        for text, want in [('m for m in xs', hinted), ('m.a for m in xs if m', hinted), ('m for', set()),
                           ('m or n', {self.item})]:
            with self.subTest(text=text):
                self.env.engine._fResolvedCache.Clear()
                self.assertEqual(self.env.engine._ResolveInitialPart(text, self.context_for(text)), want)

    def test_a_keyword_joined_tightly_to_its_targets(self):
        # Line records join tokens tightly: `for (m, n) in pairs` is read as
        # `for(m,n)in pairs`, still the keyword of the same generator.
        hinted = {marker('hint', '().Generator[(:s K|0|), None, None]')}
        for text in ('n for(m,n)in pairs', 'len(n)for(m,n)in pairs', 'n for[m,n]in pairs'):
            with self.subTest(text=text):
                self.env.engine._fResolvedCache.Clear()
                self.assertEqual(self.env.engine._ResolveInitialPart(text, self.context_for(text)), hinted)

    def context_for(self, text):
        ctx = self.env.engine.NewContext()
        self.addCleanup(ctx.Done)
        ctx.fWholeExpr = nf.FullyScopedName(self.env.loc, SCOPE, text)
        return ctx


class ImplicitAliasTest(unittest.TestCase):
    """An assignment of a type expression with unbound type variables to a
    plain name is a generic alias; the type variables are what the typing
    support finds in each member (here every single capital letter)."""

    def setUp(self):
        class Typing(hintreason.CTypingGenericSupport):
            def _AddTypeVarNamesFromTypeExpr(self, hint, parent_scope, ordered, seen, ctx):
                import re
                for name in re.findall(r'\b[A-Z]\b', hint):
                    if name not in seen:
                        seen.add(name)
                        ordered.append(name)

        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        import dcprobe
        dcprobe.SetField(self.env.engine, '_fTypingGenericSupport', Typing(self.env.engine, self.env.manager))

    def alias(self, text, whole='Vector', kind='plain'):
        env = self.env
        ctx = env.engine.NewContext()
        ctx.SetWholeExpr(nf.FullyScopedName(env.loc, '', whole), False)
        if kind == 'plain':
            ibytes = text.encode()
        else:
            ibytes = nf.packedops.PackExpression(text)
        single = nf.SingleResolvedInfo(ibytes, env.loc, '', None)
        try:
            return env.engine._ResolveImplicitTypeAlias(single, ctx)
        finally:
            ctx.Done()

    def test_table(self):
        packed = nf.packedops
        cases = [
            ('list[T]', 'Vector', packed.PackTypeAlias('Vector', '[T]', 'list[T]')),
            ('dict[K, V]', 'Pair', packed.PackTypeAlias('Pair', '[K,V]', 'dict[K, V]')),
            ('list[T] | dict[K, T]', 'U', packed.PackTypeAlias('U', '[T,K]', 'list[T] | dict[K, T]')),
            ('typing.List[T]', 'L', packed.PackTypeAlias('L', '[T]', 'typing.List[T]')),
            ('list[int]', 'Alias', None),
            ('f(T)', 'x', None),
            ('a[1:2]', 's', None),
            ('list[T]', 'a.b', None),
            ('list[T]', 'a[0]', None),
        ]
        for text, whole, expected in cases:
            for kind in ('plain', 'expr'):
                with self.subTest(text=text, whole=whole, kind=kind):
                    got = self.alias(text, whole, kind)
                    if expected is None:
                        self.assertIsNone(got)
                    else:
                        self.assertEqual(got, nf.SingleResolvedInfo(expected, self.env.loc, '', None))
                        self.assertEqual(chr(got.kind), 'E')

    def test_other_kinds_are_no_alias(self):
        single = nf.SingleResolvedInfo(b':cX|0|', self.env.loc, '', None)
        ctx = self.env.engine.NewContext()
        self.assertIsNone(self.env.engine._ResolveImplicitTypeAlias(single, ctx))
        ctx.Done()


class BuiltinAndModuleTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        self.resolved = {}
        self.asked = []

        def resolve(engine, term, ctx=None):
            self.asked.append(term)
            return set(self.resolved.get(term.name, ()))

        self.env.stub('Resolve', resolve)

        class Config:
            builtins_set = frozenset({'int', 'len', 'str'})

        self.env.manager.fPyConfig = Config()
        self.env.factory.emit('import-resolution-changed')
        self.assertEqual(self.env.typing._fBuiltinNames, Config.builtins_set)

    def test_is_name_builtin(self):
        env = self.env
        builtin_int = nf.SingleResolvedInfo(b':cint|0|', env.builtins_loc, '', None)
        local_int = nf.SingleResolvedInfo(b':cint|0|', env.loc, '', None)
        len_def = nf.SingleResolvedInfo(b':dlen|0|()', env.builtins_loc, '', None)
        cases = [
            # (name, location of the term, resolved by name, expected, resolved?)
            ('None', env.loc, {}, True, False),
            ('True', env.loc, {}, True, False),
            ('None|0|', env.loc, {}, True, False),
            ('notbuiltin', env.loc, {}, False, False),
            ('int', env.builtins_loc, {}, True, False),
            ('int', env.typing_loc, {}, True, False),
            ('int', env.loc, {'int': {builtin_int}}, True, True),
            ('int|0|', env.loc, {'int|0|': {builtin_int}}, True, True),
            ('int', env.loc, {'int': {local_int}}, False, True),
            ('int', env.loc, {'int': {builtin_int, local_int}}, False, True),
            ('len', env.loc, {'len': {len_def}}, False, True),
            ('str', env.loc, {}, False, True),
        ]
        for name, loc, resolved, expected, resolves in cases:
            with self.subTest(name=name, loc=loc):
                self.resolved = resolved
                self.asked.clear()
                term = nf.FullyScopedName(loc, '', name, True)
                self.assertIs(env.engine.IsNameBuiltin(term, None), expected)
                self.assertEqual(bool(self.asked), resolves)
                if resolves:
                    self.assertFalse(self.asked[0].type_hint)

    def test_is_stdlib_module(self):
        env = self.env
        env.factory._GetFullModuleName = lambda loc: {env.loc: 'os.path'}.get(loc)
        cases = [('os.path', True), ('os', False), (('os', 'os.path'), True), (['sys'], False), ((), False)]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertIs(env.engine.IsStdlibModule(env.loc, name), expected)


if __name__ == '__main__':
    unittest.main()
