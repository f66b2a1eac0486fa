"""The question put to one scope record, seen through the single-part
lookup over real records and the is-defined support: a binding defines the
name in its record, a mention gives only its infos, "return" is defined
without the support, "yield" only outside the module scope, a name with a
scope index is looked up without it (with the diagnostic line), and the
builtins answer what the module does not define. Also the answer for an
instance attribute of a class record and the def test of a scope."""
import contextlib
import io
import unittest

from deducer_support import EngineEnvironment, RecordingCache, record
from duderuro import namefacts as nf
from duderuro import nestfacts

NOT_FOUND = (None, None, b'')


class OneScopeTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        self.module = record(env.loc, '', b'')
        self.module.type_equivs = {'x': b':cX|0|', 'used': b':uU', 'return': b':r1', 'yield': b':uY'}
        self.builtins = record(env.builtins_loc, '', b'')
        self.builtins.type_equivs = {'len': b':dlen|0|', 'x': b':cbx|0|'}
        cache = env.manager.fInfoCache
        cache.records[(env.loc, '')] = self.module
        cache.records[(env.builtins_loc, '')] = self.builtins
        self.ctx = env.engine.NewContext()
        self.addCleanup(self.ctx.Done)

    def lookup(self, name, **kwargs):
        return self.env.engine._LookupSinglePartName(self.env.term(name), self.ctx, **kwargs)

    def test_answers_by_record(self):
        env = self.env
        module_key, builtins_key = self.module.key, self.builtins.key
        cases = [
            ('x', [(env.term('x'), module_key, b':cX|0|')]),
            ('len', [(nf.FullyScopedName(env.builtins_loc, '', 'len'), builtins_key, b':dlen|0|')]),
            ('used', [(None, None, b':uU')]),
            ('return', [(env.term('return'), module_key, b':r1')]),
            # At module level "yield" is not defined, but the first record answers.
            ('yield', [(None, module_key, b':uY')]),
            ('missing', [NOT_FOUND]),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.lookup(name), expected)
        self.assertEqual(self.lookup('used', non_none_only=True), [])

    def test_standard_names_are_defined_in_the_module_record(self):
        # The scan's form: a typed literal among the names, the set before
        # the first line among the instance entries. Looked up as a name and
        # as an attribute of the module, both answer in the module scope
        # with the typed literal.
        env = self.env
        self.module.type_equivs['__file__'] = b':tstr|0|:;:g1'
        self.module.inst_type_equivs = {'__file__': b':n-1'}
        self.builtins.type_equivs['__file__'] = b':tstr|0|: "b" :L0;:n0'
        self.assertEqual(self.lookup('__file__'), [(env.term('__file__'), self.module.key, b':tstr|0|:;:g1')])
        [(found, key, ibytes)] = self.lookup('.__file__')
        self.assertEqual((found.loc, found.scope_name, key, ibytes), (env.loc, '', self.module.key, b':tstr|0|:;:g1'))

    def test_a_comprehension_target_is_a_name_of_the_module_scope_only(self):
        # Its own questions at module level find it; the module's attribute
        # and a function's question do not.
        env = self.env
        ibytes = b':h5 :L3;nums[] :L3'
        self.module.type_equivs['n'] = ibytes
        self.assertEqual(self.lookup('n'), [(env.term('n'), self.module.key, ibytes)])
        self.assertEqual([(f, k) for f, k, _ in self.lookup('.n')], [(None, None)])
        inner = record(env.loc, 'f|0|', b'')
        env.manager.fInfoCache.records[(env.loc, 'f|0|')] = inner
        found = self.env.engine._LookupSinglePartName(nf.FullyScopedName(env.loc, 'f|0|', 'n'), self.ctx)
        self.assertEqual([(f, k) for f, k, _ in found], [(None, None)], found)

    def test_a_name_with_an_index_is_looked_up_without_it(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = self.lookup('x|0|')
        self.assertEqual(result, [(self.env.term('x|0|'), self.module.key, b':cX|0|')])
        self.assertIn('__LookupInSingleScope called with name w/ index\n', out.getvalue())

    def test_the_support_question_face(self):
        env = self.env
        flags = dict(include_used=False, local_only=False, pyi_only=False, include_names=True,
                     include_type_params=False)
        self.assertIs(env.engine._IsDefinedInBytes(env.term('x'), b':cX|0|', self.module, ctx=self.ctx, **flags),
                      env.loc)
        self.assertIsNone(env.engine._IsDefinedInBytes(env.term('x'), b':uU', self.module, ctx=self.ctx, **flags))
        flags['include_used'] = True
        self.assertIs(env.engine._IsDefinedInBytes(env.term('x'), b':uU', self.module, ctx=self.ctx, **flags),
                      env.loc)
        with self.assertRaises(TypeError):
            env.engine._IsDefinedInBytes('x', b':uU', self.module, False, False, False, True, False, self.ctx)


class InstanceAttributeTest(unittest.TestCase):
    """__LookupResultsFromInstInfoBytes: the instance scope of the class names
    what is found; the class body's explicit hints join the instance infos,
    scoped to the class, ClassVar hints left out."""

    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        self.ctx = self.env.engine.NewContext()
        self.addCleanup(self.ctx.Done)
        self.ask = getattr(self.env.engine, '_CNativeDeducerImpl__LookupResultsFromInstInfoBytes')

    def class_record(self, type_equivs, scope='C|0|'):
        rec = record(self.env.loc, scope, b'')
        rec.type_equivs = type_equivs
        return rec

    def test_class_hints_join_the_instance_infos(self):
        env = self.env
        rec = self.class_record({'a': b':yint|0|;:Ystr|0|', 'b': b':yClassVar[int]', 'c': b':t1'})
        scoped_int = nf.PrefixWithLocationAndScope(b':yint|0|', None, 'C|0|')
        cases = [
            # name, instance infos, expected parts of the joined infos
            ('a', b':i;:tint|0|', {b':i', b':tint|0|', scoped_int}),
            ('a', b':i;:i', {b':i', scoped_int}),
            ('b', b':i', {b':i'}),
            ('c', b':i', {b':i'}),
        ]
        for name, inst, parts in cases:
            with self.subTest(name=name, inst=inst):
                found, other, ibytes = self.ask(rec, name, inst, env.loc, None, self.ctx)
                self.assertEqual(found, nf.FullyScopedName(env.loc, 'C|0|:', name))
                self.assertIsNone(other)
                self.assertEqual(set(ibytes.split(b';')), parts)

    def test_infos_kept_as_given_without_a_class_mention(self):
        rec = self.class_record({})
        self.assertEqual(self.ask(rec, 'z', b':i;:i', self.env.loc, None, self.ctx),
                         (nf.FullyScopedName(self.env.loc, 'C|0|:', 'z'), None, b':i;:i'))

    def test_secondary_location_and_instance_record(self):
        env = self.env
        rec = self.class_record({}, scope='C|0|:')
        self.assertEqual(self.ask(rec, 'z', b':i', env.typing_loc, env.typing_loc, self.ctx),
                         (None, nf.FullyScopedName(env.typing_loc, 'C|0|:', 'z'), b':i'))
        self.assertEqual(self.ask(rec, 'z', b':i', env.loc, env.typing_loc, self.ctx),
                         (nf.FullyScopedName(env.loc, 'C|0|:', 'z'), None, b':i'))

    def test_a_specialised_record_names_the_specialised_instance(self):
        rec = self.class_record({}, scope='C|0|:')
        rec.specialized_cls_name = 'C|0|[int]:'
        found = self.ask(rec, 'z', b':i', self.env.loc, None, self.ctx)[0]
        self.assertEqual(found, nf.FullyScopedName(self.env.loc, 'C|0|[int]:', 'z'))

    def test_bad_arguments(self):
        rec = self.class_record({})
        for args in [('rec', 'z', b':i', None, None, None), (rec, b'z', b':i', None, None, None),
                     (rec, 'z', ':i', None, None, None), (rec, 'z', b':i', None, None, 'ctx')]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    self.ask(*args)
        with self.assertRaises(TypeError):
            self.ask(rec, 'z', b':i', None, None)


class IsDefTest(unittest.TestCase):
    """GetIsDef: a record's own kind decides; a record without one is a def
    when its parent's infos hold a def of that very scope."""

    def setUp(self):
        self.env = EngineEnvironment(info_cache=RecordingCache({}))
        self.addCleanup(self.env.close)
        env = self.env
        records = env.manager.fInfoCache.records
        module = record(env.loc, '', b'')
        module.type_equivs = {'C': b':cC|0|', 'f': b':df|0|()', 'g': b':dother|0|()', 'h': b':t1'}
        records[(env.loc, '')] = module
        records[(env.loc, 'C|0|')] = record(env.loc, 'C|0|', b':cC|0|')
        records[(env.loc, 'C|0|.m|0|')] = record(env.loc, 'C|0|.m|0|', b':mC|0|.m|0|(self)')
        records[(env.loc, 'C|0|.u|0|')] = record(env.loc, 'C|0|.u|0|', b':UC|0|.u|0|(self)')
        records[(env.loc, 'k|0|')] = record(env.loc, 'k|0|', b':dk|0|()')
        for name in ('f|0|', 'g|0|', 'h|0|', 'x|0|'):
            records[(env.loc, name)] = record(env.loc, name, b'')

    def test_table(self):
        env = self.env
        cases = [
            ('', False),
            ('C|0|', False),
            ('C|0|.m|0|', True),
            ('C|0|.u|0|', True),
            ('k|0|', True),
            ('f|0|', True),    # no kind of its own: the module's def of f|0|
            ('g|0|', False),   # the module's def of g defines another scope
            ('h|0|', False),   # the module's info for h is no def
            ('x|0|', False),   # the module has nothing for x
            ('nowhere|0|', False),
        ]
        for ctx in (None, env.engine.NewContext()):
            for name, expected in cases:
                with self.subTest(name=name, ctx=ctx):
                    self.assertIs(env.engine.GetIsDef(env.loc, name, ctx), expected)

    def test_the_first_record_is_asked_primary_only(self):
        env = self.env
        env.manager.fInfoCache.calls.clear()
        env.engine.GetIsDef(env.loc, 'C|0|.m|0|', None)
        self.assertEqual(env.manager.fInfoCache.calls[0][:2], (env.loc, 'C|0|.m|0|'))

    def test_bad_arguments(self):
        env = self.env
        for args in [(env.loc, b'x', None), (env.loc, 'x', 'ctx')]:
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    env.engine.GetIsDef(*args)


if __name__ == '__main__':
    unittest.main()
