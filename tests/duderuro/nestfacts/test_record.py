"""CNestFacts: construction and scope kind, name reads, domain sequences,
the writable fields, IsEquivalent, IsTransient, the star-import filter and
the cached record bytes."""
import functools
import inspect
import unittest

import nfprobe
from duderuro import nestfacts as nf
from nestfacts_support import key, loc, record, running_serializer

OPTIMIZED_TOO = True


class ConstructionTest(unittest.TestCase):
    def test_fields_after_construction(self):
        k = key('C.f', scanned_scope='C')
        r = nf.CNestFacts(k, b':mC.f', 3.5, 1)
        self.assertIs(r.key, k)
        self.assertIs(r.loc, k.for_loc)
        self.assertIs(r.for_scope, k.for_scope)
        self.assertIs(r.scanned_loc, k.scanned_loc)
        self.assertIs(r.scanned_scope, k.scanned_scope)
        self.assertEqual((r.disk_mtime, r.incomplete, r.does_not_exist), (3.5, True, False))
        self.assertEqual(r.type_equivs, {})
        for name in ('_domains', 'inst_type_equivs', '_inst_domains', 'specialized_cls_name', 'scope_seen_dict',
                     '_serialized_data', '_merged_info_list', 'import_all_set'):
            self.assertIsNone(getattr(r, name), name)
        self.assertIs(r.merged_keys, nfprobe.EmptyFrozenset())
        self.assertIs(r.from_import_star, False)
        self.assertEqual(r.scope_ibytes, b':mC.f')

    def test_disk_mtime_kept_as_given(self):
        self.assertIs(type(nf.CNestFacts(key(), b'', 7, False).disk_mtime), int)

    def test_scope_kind(self):
        cases = [('', b':cX', 'M'), ('', b'', 'M'), ('C:', b':cC', 'i'), ('C', b':cC', 'c'), ('f', b':df', 'd'),
                 ('C.m', b':mC.m', 'm'), ('C.u', b':UC.u', 'U'), ('x', b':nx', 0), ('x', b':', 0),
                 ('x', b'plain', 0), ('x', b'', 0)]
        for scope, ibytes, kind in cases:
            with self.subTest(scope=scope, ibytes=ibytes):
                r = nf.CNestFacts(key(scope), ibytes, 2.0, False)
                self.assertEqual(r.scope_kind, ord(kind) if kind else 0)

    def test_bad_arguments(self):
        with self.assertRaises(TypeError):
            nf.CNestFacts(('not', 'a key'), b'', 2.0, False)
        with self.assertRaises(AttributeError):
            nf.CNestFacts(None, b'', 2.0, False)
        with self.assertRaises(TypeError):
            nf.CNestFacts(key(), b'', 2.0)
        if __debug__:
            with self.assertRaises(AssertionError):
                nf.CNestFacts(key(), 'str', 2.0, False)

    def test_repr(self):
        r = nf.CNestFacts(key('C', scanned_scope='D'), b'', 2.5, True)
        self.assertEqual(repr(r), "CNestFacts(%s, 'C', 'D', 2.5, True)" % r.loc.fUrl)


class NamesTest(unittest.TestCase):
    def test_get_info_bytes(self):
        r = record(type_equivs={'x': b':n1', 'é': b':n2'})
        for get in (r.GetInfoBytes, functools.partial(nfprobe.GetInfoBytes, r)):
            with self.subTest(get=get):
                self.assertEqual(get('x'), b':n1')
                self.assertEqual(get(b'x'), b':n1')
                self.assertEqual(get('é'.encode()), b':n2')
                self.assertIsNone(get('y'))
                self.assertEqual(get('y', b'd'), b'd')
                self.assertIsNone(get('x', inst=True))  # no instance dict: the default
                with self.assertRaises(TypeError):
                    get('y', 5)

    def test_get_info_bytes_without_type_equivs(self):
        r = record()
        del r.type_equivs
        self.assertIsNone(r.type_equivs)
        for get in (r.GetInfoBytes, functools.partial(nfprobe.GetInfoBytes, r)):
            with self.assertRaises(AttributeError):
                get('x')

    def test_set_info_bytes(self):
        r = record(inst_type_equivs={})
        r._SetInfoBytes(b'a', b':n1')
        r._SetInfoBytes('b', b':n2', True)
        self.assertEqual((r.type_equivs, r.inst_type_equivs), ({'a': b':n1'}, {'b': b':n2'}))
        self.assertEqual(r.GetInfoBytes('b', inst=True), b':n2')
        bare = record()
        with self.assertRaises(TypeError):
            bare._SetInfoBytes('x', b':n1', True)

    def test_domain_seq(self):
        r = record(domains={})
        r._SetDomainSeq(b'x', [b'int', b'str'])
        r._SetDomainSeq('e', [])
        self.assertEqual(r._domains, {'x': b'int;str', 'e': b''})
        self.assertEqual(r.GetDomainSeq('x'), ['int', 'str'])
        self.assertEqual(r.GetDomainSeq(b'e'), [''])
        self.assertIsNone(r.GetDomainSeq('missing'))
        self.assertIsNone(r.GetInstDomainSeq('x'))
        with self.assertRaises(TypeError):
            r._SetDomainSeq('y', [b'a', 'b'])
        self.assertNotIn('y', r._domains)

    def test_writable_fields(self):
        r = record()
        for name in ('type_equivs', '_domains', 'inst_type_equivs', '_inst_domains', 'scope_seen_dict'):
            with self.subTest(name=name):
                setattr(r, name, {'a': b'b'})
                with self.assertRaises(TypeError):
                    setattr(r, name, [])
                self.assertEqual(getattr(r, name), {'a': b'b'})
                delattr(r, name)
                self.assertIsNone(getattr(r, name))
        r.specialized_cls_name = 'List|0|[int]'
        with self.assertRaises(TypeError):
            r.specialized_cls_name = b'x'
        for name in ('key', 'loc', 'disk_mtime', 'incomplete', 'scope_kind', 'merged_keys', '_serialized_data'):
            with self.assertRaises(AttributeError):
                setattr(r, name, None)

    def test_name_filter(self):
        plain = record()
        self.assertFalse(plain._IsNameFilteredOut('_p'))
        view, view_all = record(), record()
        nfprobe.SetStarView(view, None)
        nfprobe.SetStarView(view_all, {'_p', 'q'})
        self.assertIs(view.from_import_star, True)
        self.assertEqual([view._IsNameFilteredOut(n) for n in ('_p', b'_q', 'q')], [True, True, False])
        self.assertEqual([view_all._IsNameFilteredOut(n) for n in ('_p', 'q', 'r')], [False, False, True])


class SignatureTest(unittest.TestCase):
    def test_defaults_and_results_as_python_sees_them(self):
        self.assertEqual(str(inspect.signature(nf.CNestFacts.GetInfoBytes)), '(self, /, name, default=None, inst=False)')
        self.assertEqual(str(inspect.signature(nf.CNestFacts._IsNameFilteredOut)), '(self, /, name)')
        r = record('C')
        self.assertIs(r._IsNameFilteredOut('x'), False)
        self.assertIs(type(r.IsEquivalent(r)), int)
        self.assertEqual((r.GetInfoBytes('x'), r.GetInfoBytes('x', b'd'), r.GetInfoBytes('x', inst=True)),
                         (None, b'd', None))


class EquivalenceTest(unittest.TestCase):
    def test_change_codes(self):
        base = dict(type_equivs={'x': b':n1'}, domains={'x': b'int'})
        r = record(**base)
        cases = [
            (record(**base), 0),
            (record(incomplete=True, **base), 2),
            (record(disk_mtime=9.0, scope_ibytes=b':cA', **base), 0),
            (record(type_equivs={'x': b':n2'}, domains={'x': b'int'}), 1),
            (record(type_equivs={'x': b':n1'}, domains={'x': b'int'}, incomplete=True, inst_type_equivs={}), 1),
            (record(for_scope='B', **base), 1),
            (None, 1),
        ]
        seen = record(**base)
        seen.scope_seen_dict = {(loc(), 'A'): 5.0}
        cases.append((seen, 0))
        for other, code in cases:
            with self.subTest(other=other):
                self.assertEqual(r.IsEquivalent(other), code)

    def test_other_needs_only_the_attributes(self):
        r = record(type_equivs={'x': b':n1'})

        class Lookalike:
            key = r.key
            type_equivs = {'x': b':n1'}
            inst_type_equivs = _domains = _inst_domains = None
            incomplete = True
        self.assertEqual(r.IsEquivalent(Lookalike()), 2)
        with self.assertRaises(AttributeError):
            r.IsEquivalent(object())


class TransientTest(unittest.TestCase):
    def test_own_time(self):
        for t, transient in ((1.0, True), (0.0, True), (-1.0, True), (-100.0, True), (1.5, False), (3, False)):
            self.assertEqual(record(disk_mtime=t).IsTransient(), transient, t)

    def test_scopes_seen_times(self):
        r = record(disk_mtime=5.0)
        r.scope_seen_dict = {(loc('/x.py'), 'A'): 2.0}
        self.assertFalse(r.IsTransient())
        for marker in (1.0, 0.0, -1.0):
            r.scope_seen_dict = {(loc('/x.py'), 'A'): 2.0, (loc('/y.py'), ''): marker}
            self.assertTrue(r.IsTransient(), marker)

    def test_exact_and_other_dicts_and_times_agree(self):
        class Seen(dict):
            pass

        class Time(float):
            pass

        class Sub(nf.CNestFacts):
            pass

        a, b = (loc('/x.py'), 'A'), (loc('/y.py'), '')
        # (scopes seen, transient): exact floats, ints, float and dict subclasses, mixed.
        cases = [({a: 2.0}, False), ({a: 2.0, b: 1.0}, True), ({a: 0.0, b: 3.0}, True), ({a: 2, b: 5}, False),
                 ({a: 2.0, b: 1}, True), ({a: Time(2.0)}, False), ({a: 3.0, b: Time(-1.0)}, True),
                 (Seen({a: 2.0}), False), (Seen({a: 2.0, b: 0.0}), True), ({}, False), (Seen(), False)]
        for seen, transient in cases:
            for make in (nf.CNestFacts, Sub):
                with self.subTest(seen=seen, cls=make.__name__):
                    r = make(key('A'), b':cA', 5.0, False, False)
                    r.scope_seen_dict = seen
                    self.assertIs(r.IsTransient(), transient)
            with self.subTest(seen=seen, cls='_CSerializedRecord'):
                s = nf._SerializedRecord(key('A'), b'', b'', b'', seen, False, True, 5.0)
                self.assertIs(bool(s.IsTransient()), transient)

    def test_not_a_number(self):
        with self.assertRaises(TypeError):
            record(disk_mtime='soon').IsTransient()
        r = record()
        r.scope_seen_dict = {(loc(), 'A'): None}
        with self.assertRaises(TypeError):
            r.IsTransient()


class SerializedDataTest(unittest.TestCase):
    def test_written_once(self):
        r = record(type_equivs={'x': b':n1'})
        with running_serializer() as ser:
            first = r.GetSerializedData()
            r.type_equivs['y'] = b':n2'
            self.assertIs(r.GetSerializedData(), first)
            self.assertIs(r._serialized_data, first)
            self.assertEqual(first, ser.WriteNestFacts(record(type_equivs={'x': b':n1'})))

    def test_without_a_serializer(self):
        r = record()
        import singleton
        from trelbase.objtools import CAttribHolder
        singletons = singleton.GetSingletons()
        before = singletons.__dict__.get('fAnalysisMgr')
        try:
            singletons.fAnalysisMgr = CAttribHolder(fInfoCache=None)
            with self.assertRaises(AttributeError):
                r.GetSerializedData()
            singletons.fAnalysisMgr = CAttribHolder(fInfoCache=CAttribHolder(fInfoSerializer=None))
            with self.assertRaises(AttributeError):
                r.GetSerializedData()
        finally:
            singletons.__dict__.pop('fAnalysisMgr', None)
            if before is not None:
                singletons.fAnalysisMgr = before
        self.assertIsNone(r._serialized_data)


if __name__ == '__main__':
    unittest.main()
