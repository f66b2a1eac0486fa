"""_SingleResolvedInfo: leading location, scope, condition, builtins and
typing terms applied in order, the logical-index suffix decoded and cut, and
the typing or builtins module's location given to hints and literals that
name none. Runs with and without assertions: a condition given by the
caller is kept in both."""
import unittest

import dcprobe
from deducer_support import EngineEnvironment
from duderuro import namefacts as nf
from trelbase import location

OPTIMIZED_TOO = True

OTHER = location.CreateFromUrl('file:///src/other.py')


class SingleResolvedInfoTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.engine = self.env.engine

    def test_forms(self):
        env = self.env
        M, B, T = env.loc, env.builtins_loc, env.typing_loc
        at_other = nf.PrefixWithLocationAndScope(b':cC|0|', OTHER, 'F|0|')
        # (info bytes, loc, scope name, keyword arguments) -> (info bytes, loc, scope name, condition, logical index)
        cases = [
            (at_other, M, 'X|0|', {}, (b':cC|0|', OTHER, 'F|0|', None, -10)),
            (b':sF|0| :cC|0|', M, 'X|0|', {}, (b':cC|0|', M, 'F|0|', None, -10)),
            (at_other[:-6] + b':B:cC|0|', M, 'X|0|', {}, (b':cC|0|', B, '', None, -10)),
            (b':T:sF|0| :cC|0|', M, 'X|0|', {}, (b':cC|0|', T, 'F|0|', None, -10)),
            (b':Iflag :cC|0|', M, 'X|0|', {}, (b':cC|0|', M, 'X|0|', b'flag', -10)),
            (b':y().Any', None, 'X|0|', {}, (b':yAny', T, '', None, -10)),
            (b':Y().List[int]', None, 'X|0|', {}, (b':YList[int]', T, '', None, -10)),
            (b':Y().Any', M, 'X|0|', {}, (b':Y().Any', M, 'X|0|', None, -10)),
            (nf.BuildLiteralInfo('int', '1'), None, 'X|0|', {}, (nf.BuildLiteralInfo('int', '1'), B, '', None, -10)),
            (b':cC|0| :L12', M, '', {}, (b':cC|0|', M, '', None, 12)),
            (b':cC|0| :L12', M, '', {'keep_logical_index': 0}, (b':cC|0|', M, '', None, -10)),
            (b':sF|0| :cC|0| :L7', M, '', {'pop_leading': False}, (b':sF|0| :cC|0|', M, '', None, 7)),
            (b':cC|0|', M, '', {'condition': b'cond'}, (b':cC|0|', M, '', b'cond', -10)),
            (b':Inew :cC|0|', M, '', {'condition': b'old'}, (b':cC|0|', M, '', b'new', -10)),
        ]
        for ibytes, loc, scope_name, kwargs, expected in cases:
            with self.subTest(ibytes=ibytes, kwargs=kwargs):
                s = self.engine._SingleResolvedInfo(ibytes, loc, scope_name, **kwargs)
                self.assertIsInstance(s, nf.CSingleResolvedInfo)
                self.assertEqual((s.ibytes, s.loc, s.scope_name, s.conditional, s.logical_i), expected)

    def test_through_the_interface_slot(self):
        s = dcprobe._SingleResolvedInfo(self.engine, b':cC|0| :L4', self.env.loc, '', None, False)
        self.assertEqual((s.ibytes, s.logical_i), (b':cC|0|', 4))
        s = dcprobe._SingleResolvedInfo(self.engine, b':sF|0| :cC|0|', self.env.loc, '')
        self.assertEqual((s.ibytes, s.scope_name), (b':cC|0|', 'F|0|'))

    def test_bad_input(self):
        cases = [
            ((':cC|0|', self.env.loc, ''), {}, TypeError, "Argument 'ibytes' has incorrect type"),
            ((b':cC|0|', self.env.loc, ''), {'condition': 'cond'}, TypeError, 'Expected bytes, got str'),
            ((b':cC|0|',), {}, TypeError, ''),
        ]
        for args, kwargs, error, text in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaisesRegex(error, text):
                    self.engine._SingleResolvedInfo(*args, **kwargs)

    def test_location_errors_propagate(self):
        def refuse(url):
            raise ValueError('malformed: %s' % url)

        saved = location.CreateFromUrl
        location.CreateFromUrl = refuse
        try:
            with self.assertRaisesRegex(ValueError, 'malformed: file:///x'):
                self.engine._SingleResolvedInfo(b':u///x :cC|0|', None, '')
        finally:
            location.CreateFromUrl = saved

    def test_non_bytes_through_the_table(self):
        if __debug__:
            with self.assertRaises(AssertionError):
                dcprobe._SingleResolvedInfo(self.engine, 'text', self.env.loc, '')
        else:
            with self.assertRaises(Exception):
                dcprobe._SingleResolvedInfo(self.engine, 'text', self.env.loc, '')


if __name__ == '__main__':
    unittest.main()
