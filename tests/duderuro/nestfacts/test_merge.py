"""Merging records: the name-dictionary merge by place (same place, other
scope, other file, repeated), Merge's flags and domains, Copy,
MergeScopesSeen, MergeNestFactsSeq (module function and table entry) and the
implicit-imports record."""
import contextlib
import io
import unittest

import nfprobe
from duderuro import nestfacts as nf
from nestfacts_support import key, loc

OPTIMIZED_TOO = True

A = loc('/src/a.py')
B = loc('/src/b.py')


def rec(for_scope='C', for_loc=A, scanned_scope=None, scan=':primary', names=None, incomplete=False,
        does_not_exist=False, domains=None, inst=None, inst_domains=None):
    r = nf.CNestFacts(key(for_scope, scan, for_loc=for_loc, scanned_scope=scanned_scope), b'', 2.0, incomplete,
                      does_not_exist)
    r.type_equivs = dict(names or {})
    r._domains = domains
    r.inst_type_equivs = inst
    r._inst_domains = inst_domains
    return r


MIXED = b':n4;:sQ :n6;:ufile:///q :n7'


class NameMergeTableTest(unittest.TestCase):
    """One table for the three places a merged record can come from."""

    CASES = [
        # (what, other record, target names before, names after)
        ('same place: joined in order, nothing prefixed',
         dict(for_scope='C', scanned_scope='C.g', names={'x': b':n2', 'y': b':n5'}),
         {'x': b':n1;:n3'}, {'x': b':n1;:n2;:n3', 'y': b':n5'}),
        ('other scope: scope term in front except for s and u kinds, sorted',
         dict(for_scope='D', names={'x': MIXED, 'y': b'plain'}),
         {'x': b':n9'}, {'x': b':n9;:sD :n4;:sQ :n6;:ufile:///q :n7', 'y': b':sD plain'}),
        ('other scope: a ";" inside brackets or quotes stays in its info',
         dict(for_scope='D', names={'x': b':c(a;b);:n1'}),
         {'x': b':q("x;y")'}, {'x': b':q("x;y");:sD :c(a;b);:sD :n1'}),
        ('other scope: duplicates fall away',
         dict(for_scope='D', names={'x': b':n4;:n4'}),
         {'x': b':sD :n4'}, {'x': b':sD :n4'}),
        ('other file: location and scope terms, u kind unchanged',
         dict(for_scope='E', for_loc=B, names={'x': b':n4;:ufile:///q :n7'}),
         {'x': b':n9'}, {'x': b':n9;:u///src/b.py :sE :n4;:ufile:///q :n7'}),
        ('other file, module scope: the empty scope term',
         dict(for_scope='', for_loc=B, names={'z': b':n4'}),
         {}, {'z': b':u///src/b.py :s :n4'}),
    ]

    def test_table(self):
        for what, other_args, before, after in self.CASES:
            with self.subTest(what):
                target = rec(names=before)
                other = rec(**other_args)
                other_names = dict(other.type_equivs)
                self.assertIsNone(target.Merge(other, False))
                self.assertEqual(target.type_equivs, after)
                self.assertEqual(other.type_equivs, other_names, 'the merged record is only read')

    def test_repeated_merge_changes_nothing_more(self):
        for other in (rec('D', names={'x': MIXED}), rec('E', for_loc=B, names={'x': MIXED})):
            with self.subTest(other=other.for_scope):
                target = rec(names={'x': b':n1'})
                target.Merge(other, False)
                once = dict(target.type_equivs)
                target.Merge(other, False)
                self.assertEqual(target.type_equivs, once)

    def test_same_file_other_scope_needs_another_scanned_scope(self):
        target = rec('C', scanned_scope='S')
        other = rec('D', scanned_scope='S', names={'x': b':n1'})
        if __debug__:
            with self.assertRaises(AssertionError):
                target.Merge(other, False)
            self.assertEqual(target.type_equivs, {})
        else:
            target.Merge(other, False)
            self.assertEqual(target.type_equivs, {'x': b':sD :n1'})

    def test_scope_terms_are_those_namefacts_prefixing_gives(self):
        from duderuro import namefacts
        parts = [b':bint', b':tstr|0|: 1', b':B', b':T', b':n4', b'plain', b':yList[int]', b':sD :n4', b':sDX :n4',
                 b':sE :n2', b':s :n1', b':c(:sD ;x)', b':q(":sD")', b':n1 :sD', b':x(a)[:sD :n]', b'D', b':']
        for scope, where in (('D', A), ('E', B), ('', B), ('D.f|0|', A)):
            with self.subTest(scope=scope, other_file=where is B):
                target = rec(names={})
                target.Merge(rec(scope, for_loc=where, names={'x': b';'.join(parts)}), False)
                url = b':u' + namefacts.EncodeUrl(B.fUrl) + b' '
                want = set()
                for part in parts:
                    kind = part[1:2] if part[:1] == b':' else b'!'
                    if where is A:
                        want.add(part if kind in (b'u', b's') else namefacts.PrefixWithLocationAndScope(part, None, scope))
                    else:
                        want.add(part if kind == b'u' else url + namefacts.PrefixWithLocationAndScope(part, None, scope))
                self.assertEqual(target.type_equivs, {'x': b';'.join(sorted(want))})

    def test_a_display_literal_keeps_the_scope_it_stands_in(self):
        # Its items are names of that scope; a literal of one value needs none.
        from duderuro import namefacts
        url = b':u' + namefacts.EncodeUrl(B.fUrl) + b' '
        cases = [
            (b':tlist|0|: [N()] :L5', A, b':sC.f|0| :tlist|0|: [N()] :L5'),
            (b':tdict|0|: {"a": self.x}', A, b':sC.f|0| :tdict|0|: {"a": self.x}'),
            (b':ttuple|0|[int]: (n, 1)', B, url + b':sC.f|0| :ttuple|0|[int]: (n, 1)'),
            (b':tdict|0|[str, N]: {"a": N()}', A, b':sC.f|0| :tdict|0|[str, N]: {"a": N()}'),
            (b':tint|0|: 1 :L2', A, b':tint|0|: 1 :L2'),
            (b':tstr|0|:', A, b':tstr|0|:'),
            (b':tlist|0|:', A, b':tlist|0|:'),
        ]
        for part, where, merged in cases:
            with self.subTest(part=part, other_file=where is B):
                target = rec('C:', names={})
                target.Merge(rec('C.f|0|', for_loc=where, names={'x': part}), False)
                self.assertEqual(target.type_equivs, {'x': merged})

    def test_values_are_cut_where_namefacts_cuts_them(self):
        from duderuro import namefacts
        values = [b':c(a;b);:n1', b':q("x;y");:n2;', b":q('a;\\';b');:n3", b':x[a;(b;c)];{d;e};:n4', b'(;);;:n5',
                  b':f(f"{a;b}");:n6', b':c(unclosed;:n7', b':n8);:n9', b'";";x', b':n1;;:n2(;)', b'(\x00;);:n3']

        def parts(value):
            # Without an opening bracket or a quote every ";" cuts.
            if not any(c in value for c in b'([{"\''):
                return value.split(b';')
            return namefacts.NonNestedSplit(value, b';')
        for value in values:
            with self.subTest(value=value):
                target = rec(names={'x': b':sQ (;) :n0'})
                try:
                    cut = parts(value)
                except Exception as e:
                    with self.assertRaises(type(e)):
                        target.Merge(rec('D', names={'x': value}), False)
                    continue
                target.Merge(rec('D', names={'x': value}), False)
                want = {b':sQ (;) :n0'} | {part if part[1:2] in (b'u', b's') else
                                           namefacts.PrefixWithLocationAndScope(part, None, 'D') for part in cut}
                self.assertEqual(target.type_equivs, {'x': b';'.join(sorted(want))})

    def test_bad_values(self):
        cases = [
            ('a str value of the same place', rec('C', scanned_scope='X', names={'x': 'text'}), {}),
            ('None from elsewhere cannot be split', rec('D', names={'x': None}), {}),
            ('None joined onto an entry', rec('C', scanned_scope='X', names={'x': None}), {'x': b':n1'}),
        ]
        for what, other, before in cases:
            with self.subTest(what):
                target = rec(names=before)
                with self.assertRaises(TypeError):
                    target.Merge(other, False)
        target = rec()
        target.Merge(rec('C', scanned_scope='X', names={'x': None}), False)
        self.assertEqual(target.type_equivs, {'x': None}, 'a None of the same place is stored when nothing is there')


class MergeTest(unittest.TestCase):
    def test_flags(self):
        cases = [
            # (target incomplete, dne), (other incomplete, dne) -> target after
            ((False, False), (True, False), (True, False)),
            ((True, False), (False, False), (True, False)),
            ((False, True), (False, False), (False, False)),
            ((False, False), (False, True), (False, False)),
            ((False, True), (False, True), (False, True)),
        ]
        for mine, theirs, after in cases:
            with self.subTest(mine=mine, theirs=theirs):
                target = rec(incomplete=mine[0], does_not_exist=mine[1])
                target.Merge(rec('D', incomplete=theirs[0], does_not_exist=theirs[1]), False)
                self.assertEqual((target.incomplete, target.does_not_exist), after)

    def test_domains_are_joined_as_they_are(self):
        target = rec(domains={'x': b'a'})
        target.Merge(rec('E', for_loc=B, domains={'x': b'b', 'y': b'c'}, inst_domains={'i': b'd'}), False)
        self.assertEqual(target._domains, {'x': b'a;b', 'y': b'c'})
        self.assertEqual(target._inst_domains, {'i': b'd'})
        untouched = rec()
        untouched.Merge(rec('D'), False)
        self.assertIsNone(untouched._domains)
        self.assertIsNone(untouched.inst_type_equivs)

    def test_inst_only(self):
        target = rec(names={'x': b':n1'})
        other = rec('D', names={'x': b':n2'}, domains={'x': b'a'}, inst={'a': b':n3'}, inst_domains={'a': b'b'})
        target.Merge(other, True)
        self.assertEqual(target.type_equivs, {'x': b':n1'})
        self.assertIsNone(target._domains)
        self.assertEqual(target.inst_type_equivs, {'a': b':sD :n3'})
        self.assertEqual(target._inst_domains, {'a': b'b'})

    def test_leaves_key_and_merged_keys(self):
        target = rec()
        before = (target.key, target.merged_keys, target.disk_mtime, target.scope_ibytes)
        target.Merge(rec('D', names={'x': b':n1'}), False, False)
        self.assertEqual((target.key, target.merged_keys, target.disk_mtime, target.scope_ibytes), before)

    def test_wrong_arguments(self):
        target = rec()
        with self.assertRaises(AttributeError):
            target.Merge(None, False)
        with self.assertRaises(TypeError):
            target.Merge(object(), False)
        target.type_equivs = None
        with self.assertRaises(AttributeError):
            target.Merge(rec('D', names={'x': b':n1'}), False)


class CopyTest(unittest.TestCase):
    def source(self):
        r = rec(names={'x': b':n1'}, domains={'x': b'd'}, inst={'a': b':n2'}, inst_domains={'a': b'e'})
        r.specialized_cls_name = 'C[int]'
        r.scope_seen_dict = {(A, 'C'): 2.0}
        nf.MergeNestFactsSeq(r, [rec('D', names={'y': b':n3'})], [])
        return r

    def test_default_copy(self):
        src = self.source()
        c = src.Copy()
        self.assertIsNot(c, src)
        self.assertIs(c.key, src.key)
        self.assertIs(c.merged_keys, src.merged_keys)
        for field in ('type_equivs', '_domains', 'inst_type_equivs', '_inst_domains'):
            self.assertEqual(getattr(c, field), getattr(src, field), field)
            self.assertIsNot(getattr(c, field), getattr(src, field), field)
        c.type_equivs['new'] = b':n0'
        self.assertNotIn('new', src.type_equivs)
        self.assertIsNone(c.scope_seen_dict)
        self.assertIs(c.from_import_star, False)
        self.assertIsNone(c.import_all_set)
        self.assertEqual(c.specialized_cls_name, 'C[int]')
        self.assertEqual((c.disk_mtime, c.incomplete, c.scope_kind), (src.disk_mtime, src.incomplete, src.scope_kind))

    def test_entries_copied_as_they_are_in_order(self):
        class Info(bytes):
            pass

        class Name(str):
            pass

        # Plain entries take one step, others go one by one: the same dicts.
        cases = [{'x': b':n1', 'a': b'', 'm': b':c1;:n2'}, {'x': b':n1', 'y': Info(b':n2'), 'z': b':n3'},
                 {'x': None, 'y': b':n1'}, {Name('x'): b':n1', 'y': b':n2'}, {}]
        for names in cases:
            with self.subTest(names=names):
                src = rec()
                src.type_equivs = dict(names)
                src._domains = dict(names)
                c = src.Copy()
                for field in ('type_equivs', '_domains'):
                    self.assertEqual(list(getattr(c, field).items()), list(names.items()), field)
                    self.assertEqual([type(v) for v in getattr(c, field).values()],
                                     [type(v) for v in names.values()], field)
        src = rec()
        src.type_equivs = {'x': b':n1', 'y': 5}
        with self.assertRaises(TypeError):
            src.Copy()

    def test_without_key(self):
        src = self.source()
        c = src.Copy(False, False)
        self.assertEqual((c.key.for_loc, c.key.for_scope), (src.key.for_loc, src.key.for_scope))
        self.assertEqual((c.key.scan_name, c.key.scanned_loc, c.key.scanned_scope), (None, None, None))
        self.assertEqual(c.type_equivs, src.type_equivs)

    def test_inst_only(self):
        c = self.source().Copy(inst_only=True)
        self.assertEqual(c.type_equivs, {})
        self.assertIsNone(c._domains)
        self.assertEqual((c.inst_type_equivs, c._inst_domains), ({'a': b':n2'}, {'a': b'e'}))

    def test_views(self):
        src = self.source()
        names = {'x'}
        c = src.Copy(from_import_star=1, import_all_set=names, specialized_scope_name=None)
        self.assertIs(c.from_import_star, True)
        self.assertIs(c.import_all_set, names)
        self.assertIsNone(c.specialized_cls_name)
        self.assertEqual(src.Copy(specialized_scope_name='D').specialized_cls_name, 'D')

    def test_wrong_arguments(self):
        src = self.source()
        for kwargs in ({'import_all_set': frozenset()}, {'import_all_set': ['x']}, {'specialized_scope_name': b'D'}):
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(TypeError):
                    src.Copy(**kwargs)


class MergeScopesSeenTest(unittest.TestCase):
    def test_adds_and_replaces(self):
        r = rec()
        r.MergeScopesSeen({(A, 'C'): 2.0})
        self.assertEqual(r.scope_seen_dict, {(A, 'C'): 2.0})
        r.MergeScopesSeen({(A, 'C'): 3.0, (B, ''): 4.0})
        self.assertEqual(r.scope_seen_dict, {(A, 'C'): 3.0, (B, ''): 4.0})


def merge_seq_faces():
    return [('module function', nf.MergeNestFactsSeq), ('table entry', nfprobe.MergeNestFactsSeq)]


class MergeNestFactsSeqTest(unittest.TestCase):
    def test_nothing_to_merge(self):
        for face, merge in merge_seq_faces():
            with self.subTest(face):
                p = rec()
                self.assertIs(merge(p, [], []), p)
                self.assertIs(p.merged_keys, nfprobe.EmptyFrozenset())

    def test_derived_and_instance_records(self):
        for face, merge in merge_seq_faces():
            with self.subTest(face):
                p = rec(names={'x': b':n1'})
                d = rec('D', names={'x': b':n2'})
                m = rec('C.m', inst={'a': b':n3'}, names={'ignored': b':n4'})
                self.assertIs(merge(p, [d, None] if not __debug__ else [d], [None, m]), p)
                self.assertEqual(p.type_equivs, {'x': b':n1;:sD :n2'})
                self.assertEqual(p.inst_type_equivs, {'a': b':sC.m :n3'})
                self.assertEqual(p.merged_keys, frozenset({p.key, d.key, m.key}))

    def test_none_entry_of_the_derived_list(self):
        p = rec()
        if __debug__:
            with self.assertRaises(AssertionError):
                nf.MergeNestFactsSeq(p, [None], [])
        else:
            nf.MergeNestFactsSeq(p, [None], [])
            self.assertEqual(p.merged_keys, frozenset({p.key}))

    def test_errors(self):
        d = rec('D', names={'x': b':n2'})
        for face, merge in merge_seq_faces():
            with self.subTest(face, what='not a list'):
                p = rec()
                with self.assertRaises(TypeError):
                    merge(p, (d,), [])
                self.assertEqual(p.type_equivs, {})
            with self.subTest(face, what='None lists'):
                for lists in ((None, []), ([], None)):
                    with self.assertRaises(TypeError):
                        merge(rec(), *lists)
            with self.subTest(face, what='None beside a merged list'):
                p = rec()
                with self.assertRaises(TypeError):
                    merge(p, [d], None)
                self.assertEqual(p.type_equivs, {'x': b':sD :n2'})
                self.assertIs(p.merged_keys, nfprobe.EmptyFrozenset())
            with self.subTest(face, what='an entry that is no record'):
                with self.assertRaises(TypeError):
                    merge(rec(), [d, 'x'], [])
        with self.assertRaises(AttributeError):
            nf.MergeNestFactsSeq(None, [d], [])
        with self.assertRaises(TypeError):
            nf.MergeNestFactsSeq(object(), [], [])

    def test_a_merge_into_what_is_no_record_raises_while_groups_are_out_of_the_collector(self):
        # A container that keeps a group of records out of the collector's
        # lists: a merge first brings its record's groups back.
        x = nf._CCrossFileData(None, 2000)
        stored = rec('S')
        x.AddInfoKey(stored.key)
        x.UpdateExistingSourceInfo(stored.key, stored)
        self.addCleanup(x.destroy)
        d = rec('D', names={'x': b':n2'})
        for primary, error in ((None, AttributeError), (object(), TypeError)):
            with self.subTest(primary=primary):
                with self.assertRaises(error):
                    nf.MergeNestFactsSeq(primary, [d], [])
        self.assertIs(x.LookupExistingSourceInfo(stored.key), stored)

    def test_large_merges_print_nothing(self):
        for count in (20, 21):
            with self.subTest(count=count):
                others = [rec('D%d' % i, names={'x': b':n%d' % i}) for i in range(count)]
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    p = nf.MergeNestFactsSeq(rec(), others[:10], others[10:])
                self.assertEqual(out.getvalue(), '')
                self.assertEqual(len(p.merged_keys), count + 1)


class ImplicitImportsTest(unittest.TestCase):
    def test_record(self):
        r = nf.CreateImplicitImportsInfo(A, [(A, 'os'), (B, 'sub'), (A, 'twice'), (B, 'twice')])
        self.assertEqual(r.type_equivs, {
            'os': b':n-1;:f. os',
            'sub': b':n-1;:u///src/b.py :s :f. sub',
            'twice': b':n-1;:u///src/b.py :s :f. twice',
        })
        k = r.key
        self.assertEqual((k.for_loc, k.for_scope, k.scan_name, k.scanned_loc, k.scanned_scope),
                         (A, '', None, A, '<dir>'))
        self.assertEqual((r.disk_mtime, r.incomplete, r.scope_kind, r.scope_ibytes), (-1.0, False, ord('M'), b''))
        self.assertTrue(r.IsTransient())

    def test_wrong_arguments(self):
        for pairs, error in (((A, 'os'), TypeError), (None, TypeError), ([(A,)], ValueError),
                             ([(A, 'os', 1)], ValueError), ([5], TypeError)):
            with self.subTest(pairs=pairs):
                with self.assertRaises(error):
                    nf.CreateImplicitImportsInfo(A, pairs)


if __name__ == '__main__':
    unittest.main()
