"""_LookupSinglePartName: the fixed answers ("print" by the configured
version, "None", the module itself), names of other shapes, and the walk
over scope records (the question put to each record stood in for): the
first definition wins, "return" is answered by the first record, infos of
records that only mention the name are appended, a definition only in the
secondary file is the fallback, and a missing star import marked during
the walk is cleared when a definition is found while an earlier mark
stays."""
import unittest

from deducer_support import EngineEnvironment, RecordingCache, record
from duderuro import namefacts as nf
from duderuro import nestfacts

NOT_FOUND = (None, None, b'')


def environment(version=(3, 12, 1), records=(), **tables):
    env = EngineEnvironment(info_cache=RecordingCache({}), version_triple=version, **tables)
    cache = env.manager.fInfoCache
    for scope_name, ibytes in records:
        cache.records[(env.loc, scope_name)] = record(env.loc, scope_name, ibytes)
    return env


class Scopes:
    """The stand-in question put to each record: answers[(record, name)] is
    the triple, the record 'm' for the module's, 'b' for the builtins'; anything
    else is (None, None, None)."""

    def __init__(self, env, answers=None, on_ask=None):
        self.answers = dict(answers or {})
        self.labels = {env.loc: 'm', env.builtins_loc: 'b'}
        self.asked = []
        self.on_ask = on_ask
        env.stub('_CNativeDeducerImpl__LookupInSingleScope', self)

    def __call__(self, engine, name, info, secondary, inst, flags, ctx):
        label = self.labels.get(info.key.for_loc)
        self.asked.append((label, name.name, secondary, inst, flags))
        if self.on_ask:
            self.on_ask(ctx, label)
        return self.answers.get((label, name.name), (None, None, None))


class FixedAnswersTest(unittest.TestCase):
    def test_print_by_version(self):
        for version, found in [((2, 7, 18), False), (None, False), ((3, 0, 0), True), ((3, 12, 1), True)]:
            env = environment(version, records=[('', b'')])
            self.addCleanup(env.close)
            scopes = Scopes(env)
            with self.subTest(version=version):
                result = env.engine._LookupSinglePartName(env.term('print'), env.engine.NewContext())
                self.assertEqual(result, [NOT_FOUND])
                self.assertEqual(bool(scopes.asked), found)
                self.assertEqual(env.engine._LookupSinglePartName(env.term('print'), env.engine.NewContext(),
                                                                  True), [])

    def test_none_in_every_scope(self):
        env = environment()
        self.addCleanup(env.close)
        scopes = Scopes(env)
        for scope_name in ('', 'C|0|', 'f|0|', 'C|0|:'):
            with self.subTest(scope_name=scope_name):
                [(found, key, ibytes)] = env.engine._LookupSinglePartName(env.term('None', scope_name))
                self.assertEqual((found.loc, found.scope_name, found.name), (env.builtins_loc, '', 'None'))
                self.assertEqual(key, nestfacts.NestFactsKey(env.builtins_loc, '', None, None, None))
                self.assertEqual(ibytes, b':n0;:tNone|0|:')
        self.assertEqual(scopes.asked, [])

    def test_the_module_itself(self):
        env = environment()
        self.addCleanup(env.close)
        term = env.term('')
        self.assertEqual(env.engine._LookupSinglePartName(term),
                         [(term, nestfacts.NestFactsKey(env.loc, '', None, None, None), b':M')])

    def test_names_of_other_shapes_are_not_looked_up(self):
        env = environment(records=[('', b'')])
        self.addCleanup(env.close)
        scopes = Scopes(env)
        ctx = env.engine.NewContext()
        self.addCleanup(ctx.Done)
        for name in ('a[b.c]', 'f(x)', 'x|', '1x', ':a1b'):
            with self.subTest(name=name):
                self.assertEqual(env.engine._LookupSinglePartName(env.term(name), ctx), [NOT_FOUND])
                self.assertEqual(env.engine._LookupSinglePartName(env.term(name), ctx, True), [])
        self.assertEqual(scopes.asked, [])

    def test_bad_input(self):
        env = environment()
        self.addCleanup(env.close)
        for args in [(None,), ('x',), (env.term('x'), 'ctx')]:
            with self.subTest(args=args), self.assertRaises((TypeError, AttributeError)):
                env.engine._LookupSinglePartName(*args)
        # The walk needs a context: none is made here.
        with self.assertRaises(AttributeError):
            env.engine._LookupSinglePartName(env.term('x'))


class WalkTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        cache = env.manager.fInfoCache
        for loc, scope_name, ibytes in [(env.loc, '', b''), (env.builtins_loc, '', b'')]:
            cache.records[(loc, scope_name)] = record(loc, scope_name, ibytes)
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def lookup(self, name, scope_name='', **kwargs):
        return self.env.engine._LookupSinglePartName(self.env.term(name, scope_name), self.ctx, **kwargs)

    def key(self, loc, scope_name):
        return nestfacts.NestFactsKey(loc, scope_name, ':primary', loc, scope_name)

    def test_the_first_definition_wins(self):
        env = self.env
        defined = nf.FullyScopedName(env.loc, '', 'x')
        scopes = Scopes(env, {('b', 'x'): (defined, None, b':i1'), ('m', 'y'): (None, None, b'')})
        self.assertEqual(self.lookup('x'), [(defined, self.key(env.builtins_loc, ''), b':i1')])
        self.assertEqual([a[0] for a in scopes.asked], ['m', 'b'])
        self.assertEqual([a[4][:3] for a in scopes.asked], [(False, False, False)] * 2)
        self.assertEqual(self.lookup('x', pyi_file_only=True)[0][0], defined)
        self.assertEqual(scopes.asked[-1][4][2], True)
        self.assertFalse(any(a[3] for a in scopes.asked))

    def test_mentions_are_appended_and_missing_names_are_not_found(self):
        env = self.env
        defined = nf.FullyScopedName(env.loc, '', 'x')
        Scopes(env, {('m', 'x'): (None, None, b':u1'), ('b', 'x'): (defined, None, b':i1')})
        self.assertEqual(self.lookup('x'), [(defined, self.key(env.builtins_loc, ''), b':i1;:u1')])
        Scopes(env, {('m', 'y'): (None, None, b':u2')})
        self.assertEqual(self.lookup('y'), [(None, None, b':u2')])
        self.assertEqual(self.lookup('y', non_none_only=True), [])

    def test_return_is_answered_by_the_first_record(self):
        env = self.env
        scopes = Scopes(env, {('m', 'return'): (None, None, b':r')})
        self.assertEqual(self.lookup('return'), [(None, self.key(env.loc, ''), b':r')])
        self.assertEqual(len(scopes.asked), 1)

    def test_a_definition_only_in_the_secondary_file_is_the_fallback(self):
        env = self.env
        elsewhere = nf.FullyScopedName(env.loc, '', 'z')
        Scopes(env, {('m', 'z'): (None, elsewhere, b':s1'), ('b', 'z'): (None, None, b':u3')})
        self.assertEqual(self.lookup('z'), [(elsewhere, self.key(env.loc, ''), b':s1;:u3')])

    def test_a_leading_dot_is_an_attribute_of_the_scope(self):
        env = self.env
        scopes = Scopes(env)
        self.lookup('.attr')
        self.assertEqual(scopes.asked[0][1], 'attr')
        self.assertTrue(scopes.asked[0][3])
        self.assertNotIn('b', [a[0] for a in scopes.asked])

    def test_missing_star_import_cleared_only_when_marked_during_the_walk(self):
        env = self.env
        defined = nf.FullyScopedName(env.loc, '', 'x')

        def mark(ctx, label):
            if label == 'm':
                ctx.MarkAsIncomplete(ctx.kMissingImportStar)

        for marked_before in (False, True):
            with self.subTest(marked_before=marked_before):
                ctx = env.engine.NewContext()
                self.addCleanup(ctx.Done)
                if marked_before:
                    ctx.MarkAsIncomplete(ctx.kMissingImportStar)
                Scopes(env, {('b', 'x'): (defined, None, b':i1')}, on_ask=mark)
                env.engine._LookupSinglePartName(env.term('x'), ctx)
                self.assertEqual(ctx.fIncomplete, marked_before)
        ctx = env.engine.NewContext()
        self.addCleanup(ctx.Done)
        Scopes(env, {}, on_ask=mark)
        self.assertEqual(env.engine._LookupSinglePartName(env.term('x'), ctx), [NOT_FOUND])
        self.assertTrue(ctx.fIncomplete)

    def test_errors_of_the_question_propagate_and_the_walk_is_handed_back(self):
        env = self.env

        def fail(ctx, label):
            raise LookupError('bad record')

        Scopes(env, on_ask=fail)
        with self.assertRaises(LookupError):
            self.lookup('x')
        Scopes(env, {('b', 'x'): (nf.FullyScopedName(env.loc, '', 'x'), None, b':i1')})
        self.assertEqual(len(self.lookup('x')), 1)


if __name__ == '__main__':
    unittest.main()
