"""The builtin class `object` as the implicit base of a Python 3 class: a
class without bases has it as its one immediate base, and every search
order ends with it, once, as the runtime's __mro__ does, also where a base
cannot be resolved or the bases have no C3 order. Without a module memo,
under an older interpreter, or when the builtins file is not known or
does not define `object`, a class gets no base it does not write."""
import unittest

from duderuro import namefacts as nf
from duderuro import reasonnotes as rn

import source_records
from reasonnotes_support import Context, FakeMemo, builtins_engine

PATH = '/tmp/rn_object.py'
SOURCE = '''
class Plain: pass
class Named(object): pass
class Top: pass
class Middle(Top): pass
class Sized(Top): pass
class Bottom(Middle, Sized): pass
class Mixed(Middle, Missing, Sized): pass
class Bad(Top, Middle): pass
class FromMissing(Missing): pass
class Late(Bottom, Named): pass
'''
RUNTIME_SOURCE = SOURCE.replace('Missing', 'Dynamic').replace('class Bad(Top, Middle): pass\n', '')


class ImplicitObjectTest(unittest.TestCase):
    def setUp(self):
        self.loc, self.recs = source_records.records_for_source(PATH, SOURCE)
        self.engine = builtins_engine(self.recs, with_memo=True)
        self.builtins_loc = self.engine._fLocCache.builtins_loc
        self.store = rn._CDetailsStoreImpl(self.engine, None)
        self.addCleanup(self.store.destroy)

    def details(self, name, loc=None):
        d = self.store.GetDetails(nf.Scope(loc or self.loc, name), Context())
        self.assertIsInstance(d, rn.CClassDetails)
        return d

    def names(self, d):
        return [None if b is None else b.fDefinedScopeName for b in d.fAllBaseDetailsList]

    def test_search_orders_end_with_object_once(self):
        # class, immediate bases, search order, all resolved
        cases = [
            ('Plain', [('object', 'object|0|')], ['object|0|'], True),
            ('Named', [('object', 'object|0|')], ['object|0|'], True),
            ('Middle', [('Top', 'Top|0|')], ['Top|0|', 'object|0|'], True),
            ('Bottom', [('Middle', 'Middle|0|'), ('Sized', 'Sized|0|')],
             ['Middle|0|', 'Sized|0|', 'Top|0|', 'object|0|'], True),
            # depth first past the unresolved base, object still last
            ('Mixed', [('Middle', 'Middle|0|'), ('Missing', None), ('Sized', 'Sized|0|')],
             ['Middle|0|', 'Top|0|', None, 'Sized|0|', 'object|0|'], False),
            ('FromMissing', [('Missing', None)], [None, 'object|0|'], False),
            # no C3 order
            ('Bad', [('Top', 'Top|0|'), ('Middle', 'Middle|0|')], ['Top|0|', 'Middle|0|', 'object|0|'], False),
            ('Late', [('Bottom', 'Bottom|0|'), ('Named', 'Named|0|')],
             ['Bottom|0|', 'Middle|0|', 'Sized|0|', 'Top|0|', 'Named|0|', 'object|0|'], True),
        ]
        for name, bases, order, resolved in cases:
            with self.subTest(name):
                d = self.details(name)
                self.assertEqual([(t, None if b is None else b.fDefinedScopeName) for t, b in d.fImmediateBaseList],
                                 bases)
                self.assertEqual(self.names(d), order)
                self.assertIs(d.fAllBasesResolved, resolved)
                objects = [b for b in d.fAllBaseDetailsList if b is not None and b.fDefinedScopeName == 'object|0|']
                self.assertEqual(len(objects), 1)
                self.assertEqual(objects[0].fPrimarySingle.loc, self.builtins_loc)

    def test_orders_follow_the_runtime_s_mro(self):
        namespace = {'Dynamic': type('Dynamic', (), {})}
        exec(RUNTIME_SOURCE, namespace)
        for name in ('Plain', 'Named', 'Middle', 'Bottom', 'Late'):
            with self.subTest(name):
                expected = [c.__name__ + '|0|' for c in namespace[name].__mro__[1:]]
                self.assertEqual(self.names(self.details(name)), expected)

    def test_object_itself_has_no_base(self):
        d = self.details('object', self.builtins_loc)
        self.assertEqual(d.fImmediateBaseList, ())
        self.assertEqual(d.fAllBaseDetailsList, ())
        self.assertTrue(d.fAllBasesResolved)

    def test_a_builtin_class_derives_from_object(self):
        loc, recs = source_records.records_for_source(PATH, SOURCE)
        engine = builtins_engine(recs, with_memo=True, source='class object: pass\nclass int: pass\n')
        store = rn._CDetailsStoreImpl(engine, None)
        self.addCleanup(store.destroy)
        d = store.GetDetails(nf.Scope(engine._fLocCache.builtins_loc, 'int'), Context())
        self.assertEqual(self.names(d), ['object|0|'])

    def test_without_a_known_object_a_class_gets_no_base(self):
        def no_memo(engine):
            del engine._fLocCache

        def memo_none(engine):
            engine._fLocCache = None

        def version_2(engine):
            engine._fLocCache.major = 2

        def version_unknown(engine):
            engine._fLocCache.major = 0

        def builtins_unknown(engine):
            engine._fLocCache = FakeMemo(None)

        def object_undefined(engine):
            del engine.answers[(None, None, 'object')]

        for change in (no_memo, memo_none, version_2, version_unknown, builtins_unknown, object_undefined):
            with self.subTest(change.__name__):
                loc, recs = source_records.records_for_source(PATH, SOURCE)
                source = 'class int: pass\n' if change is object_undefined else 'class object: pass\n'
                engine = builtins_engine(recs, with_memo=True, source=source)
                change(engine)
                store = rn._CDetailsStoreImpl(engine, None)
                try:
                    ctx = Context()
                    plain = store.GetDetails(nf.Scope(loc, 'Plain'), ctx)
                    self.assertEqual(plain.fImmediateBaseList, ())
                    self.assertEqual(plain.fAllBaseDetailsList, ())
                    self.assertTrue(plain.fAllBasesResolved)
                    bottom = store.GetDetails(nf.Scope(loc, 'Bottom'), ctx)
                    self.assertEqual(self.names(bottom), ['Middle|0|', 'Sized|0|', 'Top|0|'])
                    self.assertTrue(bottom.fAllBasesResolved)
                    self.assertFalse(ctx.fIncomplete)
                finally:
                    store.destroy()

    def test_a_memo_that_fails_raises(self):
        class Broken(FakeMemo):
            def GetBuiltinLoc(self):
                raise KeyError('builtins')

        self.engine._fLocCache = Broken(self.builtins_loc)
        with self.assertRaises(KeyError):
            self.store.GetDetails(nf.Scope(self.loc, 'Plain'), Context())


if __name__ == '__main__':
    unittest.main()
