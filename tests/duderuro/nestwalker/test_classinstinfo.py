"""CreateClassInstInfo: the record of a class's instance scope from the
class record and its method records: key, nest facts bytes, the __class__
entry, merged names and instance tables, incompleteness, the sorted method
list and scope_seen_dict; and its argument checks."""
import unittest

from duderuro import nestfacts, nestwalker as nw
from trelbase import location

LOC = location.CreateFromName('/tmp/pkg/mod.py')


def record(scope, ibytes=b':cC()', mtime=5.0, incomplete=False, scan=':primary', names=None, inst=None):
    info = nestfacts.CNestFacts(nestfacts.CNestFactsKey(LOC, scope, scan, LOC, scope), ibytes, mtime, incomplete)
    info.type_equivs = dict(names or {})
    if inst is not None:
        info.inst_type_equivs = dict(inst)
    return info


class ClassInstInfo(unittest.TestCase):

    def test_class_only(self):
        cls = record('C|0|', ibytes=b':cC|0|(B)', names={'x': b':n0'}, inst={'y': b':sC|0| :n1'})
        methods = []
        inst = nw.CreateClassInstInfo(cls, methods, ':derived')
        self.assertIsInstance(inst, nestfacts.CNestFacts)
        key = inst.key
        self.assertEqual((key.for_loc, key.for_scope, key.scan_name, key.scanned_loc, key.scanned_scope),
                         (LOC, 'C|0|:', ':derived', LOC, 'C|0|:'))
        self.assertEqual(inst.scope_ibytes, b':iC|0|(B)')
        self.assertEqual(inst.disk_mtime, 5.0)
        self.assertFalse(inst.incomplete)
        self.assertEqual(inst.type_equivs, {'x': b':sC|0| :n0'})  # merged names carry their scope
        self.assertEqual(inst.inst_type_equivs, {'__class__': b':n;:s :y().Type[C|0|]', 'y': b':sC|0| :n1'})
        self.assertEqual(inst.scope_seen_dict, {(LOC, 'C|0|'): 5.0})

    def test_nested_class_entry(self):
        inst = nw.CreateClassInstInfo(record('Outer|0|.Inner|0|'), [], ':p')
        self.assertEqual(inst.inst_type_equivs['__class__'],
                         b':n;:sOuter|0| :y().Type[Outer|0|.Inner|0|]')
        self.assertEqual(inst.for_scope, 'Outer|0|.Inner|0|:')

    def test_methods_sorted_and_merged(self):
        cls = record('C|0|', mtime=5.0)
        zeta = record('C|0|.zeta|0|', mtime=6.0, inst={'z': b':n0', 'shared': b':nZ'}, names={'local': b':n0'})
        alpha = record('C|0|.alpha|0|', mtime=7.0, inst={'a': b':n0', 'shared': b':nA'})
        methods = [zeta, alpha]
        inst = nw.CreateClassInstInfo(cls, methods, ':p')
        self.assertEqual(methods, [alpha, zeta])
        self.assertEqual(set(inst.inst_type_equivs), {'__class__', 'z', 'a', 'shared'})
        self.assertNotIn('local', inst.type_equivs)  # a method's own names stay out
        self.assertEqual(inst.scope_seen_dict, {(LOC, 'C|0|'): 5.0, (LOC, 'C|0|.alpha|0|'): 7.0,
                                                (LOC, 'C|0|.zeta|0|'): 6.0})
        self.assertEqual(set(inst.merged_keys), {inst.key, cls.key, zeta.key, alpha.key})

    def test_the_later_record_of_one_pair_wins(self):
        first = record('C|0|.m|0|', mtime=1.0)
        second = record('C|0|.m|0|', mtime=2.0)
        inst = nw.CreateClassInstInfo(record('C|0|'), [first, second], ':p')
        self.assertEqual(inst.scope_seen_dict[(LOC, 'C|0|.m|0|')], 2.0)

    def test_incomplete(self):
        cases = [
            (True, [], True),
            (False, [True], True),
            (False, [False, True], True),
            (False, [False], False),
        ]
        for cls_incomplete, method_flags, want in cases:
            with self.subTest(cls=cls_incomplete, methods=method_flags):
                methods = [record('C|0|.m%d|0|' % i, incomplete=f) for i, f in enumerate(method_flags)]
                inst = nw.CreateClassInstInfo(record('C|0|', incomplete=cls_incomplete), methods, ':p')
                self.assertIs(bool(inst.incomplete), want)

    def test_sort_key(self):
        self.assertEqual(nw._MethodInfoSortKey(record('C|0|.m|0|')), 'C|0|.m|0|')
        with self.assertRaises(TypeError):
            nw._MethodInfoSortKey('C.m')

    def test_bad_arguments(self):
        cls = record('C|0|')
        cases = [
            ((None, [], ':p'), TypeError),
            (('C', [], ':p'), TypeError),
            ((cls, (), ':p'), TypeError),
            ((cls, None, ':p'), TypeError),
            ((cls, []), TypeError),
            ((cls, [None], ':p'), TypeError),
            ((cls, ['C.m'], ':p'), TypeError),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                with self.assertRaises(error):
                    nw.CreateClassInstInfo(*args)


if __name__ == '__main__':
    unittest.main()
