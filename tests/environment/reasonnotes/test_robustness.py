"""The store given engines that misbehave and records that hold odd infos:
errors propagate as Python errors, odd answers count as missing, and the
store stays usable afterwards."""
import unittest

from duderuro import namefacts as nf
from duderuro import reasonnotes as rn

import source_records
from reasonnotes_support import Context, StoreTestCase

SOURCE = 'class A: pass\nclass B(A): pass\n'


class Engine(source_records.FakeEngine):
    """A fake engine whose answers the test replaces."""

    resolve_answer = None
    nestfacts_answer = None
    raises = None

    def Resolve(self, term, ctx=None):
        if self.raises:
            raise self.raises
        if self.resolve_answer is not None:
            return self.resolve_answer
        return super().Resolve(term, ctx)

    def GetNestFacts(self, loc, scope_name, ctx=None, primary_only=False):
        if self.nestfacts_answer is not None:
            return self.nestfacts_answer
        return super().GetNestFacts(loc, scope_name, ctx, primary_only)


class MisbehavingEngineTest(StoreTestCase):
    SOURCE = SOURCE

    def setUp(self):
        super().setUp()
        self.engine = Engine(self.recs)
        self.store = rn._CDetailsStoreImpl(self.engine, None)

    def test_answers(self):
        b_scope = self.Scope('B')
        # attribute, value, what GetDetails(B) gives: an error type or the bases' scope names
        cases = [
            ('resolve_answer', 3, TypeError),
            ('resolve_answer', [None, 'x', 1], [None]),
            ('resolve_answer', (nf.CreateSingleResolvedForInstance(self.loc, 'A|0|'),), [None]),
            ('nestfacts_answer', 'junk', None),
            ('raises', ValueError('engine failed'), ValueError),
        ]
        for attr, value, expected in cases:
            with self.subTest(attr=attr, value=value):
                setattr(self.engine, attr, value)
                try:
                    if isinstance(expected, type):
                        with self.assertRaises(expected):
                            self.store.GetDetails(b_scope, None)
                    elif expected is None:
                        self.assertIsNone(self.store.GetDetails(b_scope, None))
                    else:
                        d = self.store.GetDetails(b_scope, None)
                        self.assertEqual(self.Names(d.fAllBaseDetailsList), expected)
                        self.assertFalse(d.fAllBasesResolved)
                finally:
                    setattr(self.engine, attr, None)
                # Afterwards the store answers as before.
                self.assertEqual(self.Names(self.store.GetDetails(b_scope, None).fAllBaseDetailsList), ['A|0|'])

    def test_context_of_the_wrong_type(self):
        with self.assertRaises(TypeError):
            self.store.GetDetails(self.Scope('B'), 5)
        self.assertIsNotNone(self.store.GetDetails(self.Scope('B'), Context()))

    def test_store_without_init_refuses(self):
        bare = rn._CDetailsStoreImpl.__new__(rn._CDetailsStoreImpl)
        with self.assertRaises(RuntimeError):
            bare.GetDetails(self.Scope('B'), None)


class RecordConstructorTest(unittest.TestCase):
    def test_what_a_record_does_not_know_is_refused(self):
        classes = [rn.CClassDetails, rn.CCallableDetails, rn.CTypeAliasDetails, rn.CDefLineDetails,
                   rn.CSpecialFormDetails, rn._CSingleFileTypeVarInfo]
        # (positional arguments, keyword arguments, the message after the class's name)
        cases = [
            ((), {'fNoSuchField': 1}, "() got an unexpected keyword argument 'fNoSuchField'"),
            ((), {'f\udcffield': 1}, "() got an unexpected keyword argument 'f\udcffield'"),
            ((1,), {}, '() takes no positional arguments'),
        ]
        for cls in classes:
            for args, kwargs, message in cases:
                with self.subTest(cls=cls.__name__, kwargs=kwargs):
                    with self.assertRaises(TypeError) as cm:
                        cls(*args, **kwargs)
                    self.assertEqual(str(cm.exception), cls.__name__ + message)


class OddInfosTest(StoreTestCase):
    SOURCE = SOURCE

    def test_infos_that_define_nothing_give_none(self):
        record = self.recs.GetNestFacts(self.loc, '')
        cases = [b':cOther|0|(A)', b':dB|0|()', b'plain text', b':cB|0|(A;', b'\xff\xfe']
        for ibytes in cases:
            with self.subTest(ibytes=ibytes):
                record.type_equivs = dict(record.type_equivs, B=ibytes)
                self.assertIsNone(self.store.GetDetails(self.Scope('B'), None))
                term = nf.FullyScopedName(self.loc, '', 'B')
                if ibytes.startswith(b'\xff'):
                    # An assignment's text that is no UTF-8 is refused, never read loosely.
                    with self.assertRaises(ValueError):
                        self.store.GetTypeAliasDetailsForName(term, None)
                else:
                    self.assertIsNone(self.store.GetTypeAliasDetailsForName(term, None))

    def test_info_among_others_and_with_prefixes(self):
        record = self.recs.GetNestFacts(self.loc, '')
        cases = [b':O1;:cB|0|(A)', b':cB|0|(A) :L12', b':sB|0| :cB|0|(A)']
        for ibytes in cases:
            with self.subTest(ibytes=ibytes):
                record.type_equivs = dict(record.type_equivs, B=ibytes)
                d = self.store.GetDetails(self.Scope('B'), None)
                self.assertEqual(self.Names(d.fAllBaseDetailsList), ['A|0|'])


if __name__ == '__main__':
    unittest.main()
