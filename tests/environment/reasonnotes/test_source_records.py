"""The source-record fixture: what each scope's record holds, as a primary
scan writes it, and how the info cache and the fake engine serve it."""
import unittest

from duderuro import namefacts as nf
from duderuro import nestfacts

import source_records

SOURCE = '''import os.path
from pkg import thing as alias
x = make(1)
class A(Base, metaclass=Meta):
    y: int = 3
    def m(self, q: int) -> str:
        self.z = q
        return str(q)
    @staticmethod
    def s(): pass
make(2)
if x:
    def late(): pass
'''


class SourceRecordsTest(unittest.TestCase):
    def setUp(self):
        self.loc, self.recs = source_records.records_for_source('/tmp/rn_fixture.py', SOURCE)

    def Infos(self, scope_name, name, inst=False):
        r = self.recs.GetNestFacts(self.loc, scope_name)
        names = r.inst_type_equivs if inst else r.type_equivs
        return set(nf.NonNestedSplitBytes(names[name], b';', 0, len(names[name]), 1))

    def test_each_scope_holds_what_its_lines_bind(self):
        cases = [
            ('', 'A', {nf.BuildClassInfo('A|0|', None, '(Base, metaclass=Meta)')}),
            ('', 'os', {b':pos'}),
            ('', 'alias', {b':Aalias', b':fpkg thing'}),
            ('', 'x', {b'make(1)'}),
            ('', 'make', {b':C(1)', b':C(2)', b':Xmake(2)'}),
            ('', 'late', {nf.BuildDefInfoStr(nf.kFunctionPrefix, 'late|0|', None, '()', None, [])}),
            ('A', 'm', {nf.BuildDefInfoStr(nf.kUnboundMethodPrefix, 'A|0|.m|0|', None, '(self, q: int)', 'str', [])}),
            ('A', 's', {nf.BuildDefInfoStr(nf.kUnboundMethodPrefix, 'A|0|.s|0|', None, '()', None,
                                           ['staticmethod'])}),
            ('A', 'y', {b':tint|0|: 3', b':yint'}),
            ('A.m', 'q', {b':yint'}),
            ('A.m', 'return', {b':ystr', b'str(q)'}),
        ]
        for scope_name, name, expected in cases:
            with self.subTest(scope=scope_name, name=name):
                self.assertLessEqual(expected, self.Infos(scope_name, name))
        self.assertEqual(self.Infos('A', 'z', inst=True), {b'q'})

    def test_records_are_served_by_an_info_cache(self):
        cache = self.recs.cache
        self.assertIsInstance(cache, nestfacts.CInfoCache)
        record = cache.GetNestFacts(self.loc, 'A')
        self.assertIsInstance(record, nestfacts.CNestFacts)
        self.assertEqual(record.for_scope, 'A|0|')
        self.assertEqual(record.scope_ibytes, self.recs.GetNestFacts(self.loc, '').type_equivs['A'])
        self.assertIsNone(cache.GetNestFacts(self.loc, 'Nope'))

    def test_fake_engine_resolves_classes_by_scope(self):
        engine = source_records.FakeEngine(self.recs)
        found = engine.Resolve(nf.FullyScopedName(self.loc, 'A|0|.m|0|', 'A'))
        self.assertEqual({s.ibytes for s in found}, {b':cA|0|'})
        self.assertEqual(engine.Resolve(nf.FullyScopedName(self.loc, '', 'Base')), set())


if __name__ == '__main__':
    unittest.main()
