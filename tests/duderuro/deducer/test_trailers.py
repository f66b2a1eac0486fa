"""The trailer steps: attributes looked up by the kind of each single,
subscripts through the typing support and "__getitem__" (a ':' counts as a
slice only at nesting level 0 outside strings), iteration through
"__iter__" and "__next__" (or "next", or "__getitem__" with -1), and the
checks of a call trailer. Sub-terms are answered by a stand-in of the
uncached resolution that records them; the info cache holds no records
(the special-case support reads a class's own record)."""
import contextlib
import io
import unittest

from deducer_support import EngineEnvironment, RecordingCache, returning
from duderuro import namefacts as nf

OPTIMIZED_TOO = True


class TrailerTest(unittest.TestCase):
    def setUp(self, **tables):
        self.env = EngineEnvironment(RecordingCache(), **tables)
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.terms = []
        self.env.stub('_ResolveImpl', self.resolve_impl)
        self.ctx = self.engine.NewContext()

    def resolve_impl(self, engine, term, ctx):
        self.terms.append((term.loc, term.scope_name, term.name))
        return {'%s@%s' % (term.name, term.scope_name)}

    def single(self, ibytes, scope_name=''):
        return nf.SingleResolvedInfo(ibytes, self.env.loc, scope_name, None)

    def test_attribute_by_kind(self):
        env = self.env
        cls = self.single(b':cC|0|')
        inst = self.single(nf.kInstancePrefix + b'C|0|')
        literal = self.single(nf.BuildLiteralInfo('int', '1'))
        none = self.single(nf.BuildLiteralInfo('None', 'None'))
        module = self.single(b':M', '')
        other = self.single(nf.kImportPrefix + b'os', 'F|0|')
        # (single) -> (term looked up, line written)
        cases = [
            (module, (env.loc, '', '.x'), ''),
            (cls, (env.loc, 'C|0|', '.x'), ''),
            (inst, (env.loc, inst.GetInstanceName(), '.x'), ''),
            (literal, (env.builtins_loc, literal.GetInstanceName(), '.x'), ''),
            (none, None, ''),
            (other, (env.loc, 'F|0|', '.x'), '_ResolveGetAttr(): why? %s\n' % (other,)),
        ]
        for single, term, line in cases:
            with self.subTest(single=single):
                self.terms.clear()
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    result = self.engine._ResolveGetAttr({single}, '.x', self.ctx)
                self.assertEqual(self.terms, [term] if term else [])
                self.assertEqual(result, {'.x@%s' % term[1]} if term else set())
                self.assertEqual(out.getvalue(), line)
        both = self.engine._ResolveGetAttr({cls, module}, '.y', self.ctx)
        self.assertEqual(both, {'.y@C|0|', '.y@'})

    def test_type_hint_single(self):
        hint = self.single(b':yint')
        if __debug__:
            with self.assertRaises(AssertionError):
                self.engine._ResolveGetAttr({hint}, '.x', self.ctx)
        else:
            self.assertEqual(self.engine._ResolveGetAttr({hint}, '.x', self.ctx), set())

    def test_base_set_changed_under_the_walk(self):
        base = {self.single(b':cC|0|'), self.single(b':cD|0|')}

        def growing(engine, term, ctx):
            base.add(self.single(b':cE%d|0|' % len(base)))
            return set()

        self.env.stub('_ResolveImpl', growing)
        with self.assertRaisesRegex(RuntimeError, '^set changed size during iteration$'):
            self.engine._ResolveGetAttr(base, '.x', self.ctx)

    def test_malformed_attribute(self):
        for part in ('x', '.', '', '(x)'):
            with self.subTest(part=part):
                self.assertEqual(self.engine._ResolveGetAttr({self.single(b':cC|0|')}, part, self.ctx), set())
        self.assertEqual(self.terms, [])

    def test_typing_rewrite_comes_first_and_changes_the_given_set(self):
        cls = self.single(b':cC|0|')

        def rewrite(engine, resolved, ctx):
            resolved.discard(hint)
            resolved.add(cls)

        hint = self.single(b':yC')
        self.env.stub('_ReplaceTypingConstructs', rewrite)
        given = {hint}
        self.assertEqual(self.engine._ResolveGetAttr(given, '.x', self.ctx), {'.x@C|0|'})
        self.assertEqual(given, {cls})

    def test_subscripts(self):
        attrs, calls = returning({'__getitem__'}), returning({'item'})
        self.env.stub('_ResolveGetAttr', attrs)
        self.env.stub('_ResolveCall', calls)
        base = {self.single(b':cC|0|')}
        # (subscript) -> call text
        cases = [('[1:2]', '(slice())'), ('[i]', '(i)'), ('[::]', '(slice())'), ('["a:b"]', '("a:b")'),
                 ("['a:b']", "('a:b')"), ('[{k: v}]', '({k: v})'), ('[f(a=1)]', '(f(a=1))'), ('[x[1:2]]', '(x[1:2])'),
                 ('[a, b:c]', '(slice())'), ('[lambda: 1]', '(slice())')]
        for part, call in cases:
            with self.subTest(part=part):
                attrs.calls.clear()
                calls.calls.clear()
                self.assertEqual(self.engine._ResolveGetItem(set(base), part, self.ctx), {'item'})
                (_, _, attribute, _), = attrs.calls
                self.assertEqual(attribute, '.__getitem__')
                (_, on, trailer, _), = calls.calls
                self.assertEqual((on, trailer), ({'__getitem__'}, call))

    def test_subscript_without_getitem(self):
        self.env.stub('_ResolveGetAttr', returning(set()))
        calls = returning({'item'})
        self.env.stub('_ResolveCall', calls)
        self.assertEqual(self.engine._ResolveGetItem({self.single(b':cC|0|')}, '[0]', self.ctx), set())
        self.assertEqual(calls.calls, [])

    def test_typing_support_answers_first(self):
        generic = {self.single(b':cList|0|[int]')}
        self.env.typing.getitem_answer = generic
        attrs = returning({'__getitem__'})
        self.env.stub('_ResolveGetAttr', attrs)
        self.assertEqual(self.engine._ResolveGetItem({self.single(b':cList|0|')}, '[int]', self.ctx), generic)
        self.assertEqual(attrs.calls, [])
        self.assertEqual(self.env.typing.calls[-1], ('ResolveTypingGetItem', '[int]'))
        self.env.typing.getitem_answer = ['not a set']
        with self.assertRaisesRegex(TypeError, 'Expected set, got list'):
            self.engine._ResolveGetItem({self.single(b':cList|0|')}, '[int]', self.ctx)

    def test_iteration_subscript(self):
        iterate = returning({'next item'})
        self.env.stub('_ResolveIterItem', iterate)
        self.assertEqual(self.engine._ResolveGetItem({self.single(b':cC|0|')}, '[]', self.ctx), {'next item'})
        self.assertEqual(len(iterate.calls), 1)
        self.assertEqual(self.env.typing.calls, [])

    def test_not_a_single_trailer(self):
        for part in ('[1][2]', '(1)', '[1'):
            with self.subTest(part=part):
                ctx = self.engine.NewContext()
                ctx.SetWholeExpr(self.env.term('a' + part), False)
                if __debug__:
                    with self.assertRaises(AssertionError) as cm:
                        self.engine._ResolveGetItem(set(), part, ctx)
                    self.assertEqual(str(cm.exception), 'Part is not a single trailer: %r; whole expr: %r'
                                     % (part, self.env.term('a' + part)))

    def iteration(self, attributes):
        """_ResolveIterItem where the attributes found are `attributes`
        (attribute -> set); the (attribute, call) pairs made."""
        made = []

        def get_attr(engine, base, part, ctx):
            made.append(('attr', part))
            return set(attributes.get(part, ()))

        def call(engine, base, trailer, ctx):
            made.append(('call', trailer))
            return {'called ' + trailer}

        self.env.stub('_ResolveGetAttr', get_attr)
        self.env.stub('_ResolveCall', call)
        return made, self.engine._ResolveIterItem({self.single(b':cC|0|')}, self.ctx)

    def test_iteration(self):
        made, result = self.iteration({'.__iter__': {'it'}, '.__next__': {'next'}})
        self.assertEqual(made, [('attr', '.__iter__'), ('call', '()'), ('attr', '.__next__'), ('call', '()')])
        self.assertEqual(result, {'called ()'})
        made, result = self.iteration({'.__getitem__': {'gi'}})
        self.assertEqual(made, [('attr', '.__iter__'), ('attr', '.__getitem__'), ('call', '(-1)')])
        self.assertEqual(result, {'called (-1)'})
        made, result = self.iteration({})
        self.assertEqual((made, result), ([('attr', '.__iter__'), ('attr', '.__getitem__')], set()))

    def test_iteration_arguments(self):
        cases = [(([], self.ctx), 'Expected set, got list'), (({1}, 'ctx'), 'Expected .*CInferContext, got str')]
        for args, text in cases:
            with self.subTest(args=args):
                with self.assertRaisesRegex(TypeError, text):
                    self.engine._ResolveIterItem(*args)

    def test_malformed_or_empty_calls(self):
        calls = []
        self.env.stub('_ResolveSingleCallable', lambda *args: calls.append(args) or set())
        for trailer in ('x', '(', ')', '', '(x'):
            with self.subTest(trailer=trailer):
                self.assertEqual(self.engine._ResolveCall({self.single(b':cC|0|')}, trailer, self.ctx), set())
        self.env.stub('_ReplaceTypingConstructs', lambda engine, resolved, ctx: resolved.clear())
        self.assertEqual(self.engine._ResolveCall({self.single(b':cC|0|')}, '()', self.ctx), set())
        self.assertEqual(calls, [])

    def test_calls(self):
        cls = self.single(b':cC|0|')
        init = self.single(b':cC|0|.D|0|')
        matched = []

        def find(support, callables, arg_text, mismatches_ok, ctx):
            matched.append((set(callables), arg_text, mismatches_ok))
            return {cls, init}

        called = []

        def call_one(engine, c, trailer, ctx):
            called.append((c, trailer))
            return {'result of %s' % c.ibytes.decode()}

        self.env.stub('CCallableSupport.FindMatchingCallables', find)
        self.env.stub('_ResolveSingleCallable', call_one)
        result = self.engine._ResolveCall({cls}, '(1, x=2)', self.ctx)
        self.assertEqual(result, {'result of :cC|0|', 'result of :cC|0|.D|0|'})
        self.assertEqual(matched, [({cls}, '(1, x=2)', True)])
        self.assertEqual(sorted(called, key=repr), sorted([(cls, '(1, x=2)'), (init, '(1, x=2)')], key=repr))
        self.assertEqual(self.env.literals.calls[-1], ('_ReplaceTypedLiteralSingles', result))

    def test_special_cases(self):
        base = {self.single(b':cC|0|')}
        find = returning(set())
        self.env.stub('CCallableSupport.FindMatchingCallables', find)
        self.env.stub('CSpecialCasedTypesSupport.ResolveCall', returning({'special call'}))
        self.assertEqual(self.engine._ResolveCall(set(base), '()', self.ctx), {'special call'})
        self.assertEqual(find.calls, [])
        # an attribute's special case is the whole answer (the support looks
        # up what it does not special-case); a subscript's is the whole answer
        # for each value indexed it knows, asked of it one value at a time:
        # the other values go through __getitem__
        self.env.stub('CSpecialCasedTypesSupport.ResolveGetAttr', returning({'special attr'}))
        self.terms.clear()
        self.assertEqual(self.engine._ResolveGetAttr(set(base), '.x', self.ctx), {'special attr'})
        self.assertEqual(self.terms, [])
        (known,), other = base, self.single(b':cD|0|')

        def items_of_known(support, running, trailer, ctx):
            items_of_known.calls.append(set(running))
            return {'special item'} if known in running else None
        items_of_known.calls = []
        self.env.stub('CSpecialCasedTypesSupport.ResolveGetItem', items_of_known)
        dunder = returning({'__getitem__'})
        self.env.stub('_ResolveGetAttr', dunder)
        self.env.stub('_ResolveCall', returning({'item'}))
        self.assertEqual(self.engine._ResolveGetItem(set(base), '[0]', self.ctx), {'special item'})
        self.assertEqual(dunder.calls, [])
        self.assertEqual(self.engine._ResolveGetItem({known, other}, '[0]', self.ctx), {'special item', 'item'})
        self.assertCountEqual(items_of_known.calls[1:], [{known}, {other}])
        self.assertEqual([call[1] for call in dunder.calls], [{other}])
        self.assertEqual(self.engine._ResolveGetItem({other}, '[0]', self.ctx), {'item'})
        self.env.stub('CSpecialCasedTypesSupport.ResolveGetItem', returning(set()))
        self.assertEqual(self.engine._ResolveGetItem(set(base), '[0]', self.ctx), {'item'})

    def test_collaborators_of_the_wrong_kind(self):
        base = {self.single(b':cC|0|')}
        # (stubbed slot, its answer, call) -> error text
        cases = [
            ('CSpecialCasedTypesSupport.ResolveCall', ['x'], lambda: self.engine._ResolveCall(set(base), '()', self.ctx),
             'Expected set, got list'),
            ('CSpecialCasedTypesSupport.ResolveGetAttr', ('x',), lambda: self.engine._ResolveGetAttr(set(base), '.x', self.ctx),
             'Expected set, got tuple'),
            ('CCallableSupport.FindMatchingCallables', {'not a single'},
             lambda: self.engine._ResolveCall(set(base), '()', self.ctx), 'Expected CSingleResolvedInfo, got str'),
        ]
        for slot, answer, call, text in cases:
            with self.subTest(slot=slot):
                self.env.stub(slot, lambda *args, answer=answer: answer)
                with self.assertRaisesRegex(TypeError, text):
                    call()
                self.env.stub(slot, lambda *args: None)

    def test_faces(self):
        cases = [(self.engine._ResolveGetAttr, ([], '.x', self.ctx), "Argument 'base_found'"),
                 (self.engine._ResolveGetAttr, (set(), b'.x', self.ctx), "Argument 'part'"),
                 (self.engine._ResolveCall, (set(), '()', 'ctx'), "Argument 'ctx'"),
                 (self.engine._ResolveGetItem, (frozenset(), '[0]', self.ctx), "Argument 'base_resolved'"),
                 (self.engine._ResolveGetItem, (set(), '[0]'), '')]
        for op, args, text in cases:
            with self.subTest(op=op.__name__, args=args):
                with self.assertRaisesRegex(TypeError, text):
                    op(*args)


class VersionTwoTest(TrailerTest):
    def setUp(self):
        super().setUp(version_triple=(2, 7, 18))

    def test_iteration(self):
        made, result = self.iteration({'.__iter__': {'it'}, '.next': {'next'}})
        self.assertEqual(made, [('attr', '.__iter__'), ('call', '()'), ('attr', '.next'), ('call', '()')])
        self.assertEqual(result, {'called ()'})


if __name__ == '__main__':
    unittest.main()
