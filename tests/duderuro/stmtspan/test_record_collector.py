"""Line records out of the cyclic collector's lists: which records leave
them, what keeps them out and what brings them back, cycles through records
still collected, and the reuse of released records."""
import copy
import gc
import pickle
import unittest
import weakref

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp


class Probe:
    pass


class Text(str):
    pass


def Line(text):
    return ss.LogicalsForText(text)[0]


def HeldLists(r):
    """The lists a record holds, seen by the collector's traversal (no
    attribute read)."""
    return [o for o in gc.get_referents(r) if type(o) is list]


class UntrackedRecordsTest(unittest.TestCase):

    def test_which_records_leave_the_collectors_lists(self):
        cases = [
            # (line, out of the lists)
            ('x = 1\n', True),
            ('import os\n', True),
            ('def f(a, b=2):\n', True),
            ('x: "int" = 1\n', False),  # a sub-expression line
            ('x = f"{a}"\n', False),
            ('a.b = c(d)[1]  # type: int\n', False),
        ]
        for text, out in cases:
            with self.subTest(text=text):
                r = Line(text)
                self.assertEqual(gc.is_tracked(r), not out)
        # The token tuples leave with the record, the position pairs too.
        r = Line('x = (1,\n     2)\n')
        for value in (r.fToks, r.fTokTypes, r.fPositions, r.fPositions[0], r.fEndPosition):
            self.assertFalse(gc.is_tracked(value))
        self.assertFalse(gc.is_tracked(r))

    def test_the_constructor_makes_one_record_of_values_of_any_accepted_type(self):
        # Values of their fields' exact types go in as they are; others are
        # converted first. Either way the record is the same and leaves the
        # collector's lists as its fields allow.
        exact = dict(toks=('x', '=', '1'), types=(1, 54, 2), positions=((1, 0), (1, 2), (1, 4)), spaces=True,
                     tabs=False, incomplete=False, text='x = 1\n', kind='expr', info=None, end=(1, 5), scope=None)
        fields = dict(toks='fToks', types='fTokTypes', positions='fPositions', spaces='fSpacesInIndent',
                      tabs='fTabsInIndent', incomplete='fIncomplete', text='fLineText', kind='fType',
                      info='_fEmbeddedExpInfo', end='fEndPosition', scope='fLocalScopeName')

        def Made(values):
            v = dict(exact, **values)
            return ss.CStmtSpan(0, 1, 1, v['toks'], v['types'], v['positions'], v['spaces'], v['tabs'],
                                v['incomplete'], v['text'], v['kind'], v['info'], v['end'], 0, v['scope'])

        def Fields(r):
            return {name: getattr(r, field) for name, field in fields.items()}

        class Pairs(tuple):
            pass

        probe = Probe()
        listed = ((1, 0), (1, 2), (1, [4]))
        cases = [
            # (values given, fields other than the exact record's, out of the lists)
            ('exact', {}, {}, True),
            ('a local scope name', dict(scope='f'), dict(scope='f'), True),
            ('a token list', dict(toks=list(exact['toks'])), {}, True),
            ('a type list', dict(types=list(exact['types'])), {}, True),
            ('a tuple of a subclass', dict(positions=Pairs(exact['positions'])), {}, True),
            ('flags of other types', dict(spaces=1, tabs=0, incomplete=[]), {}, True),
            ('no end', dict(end=None), dict(end=None), True),
            ('a companion', dict(info=probe), dict(info=probe), False),
            ('a pair holding a list', dict(positions=listed), dict(positions=listed), False),
            ('an end holding a list', dict(end=(1, [5])), dict(end=(1, [5])), False),
        ]
        reference = Fields(Made({}))
        for name, given, differing, out in cases:
            with self.subTest(name):
                r = Made(given)
                self.assertEqual(gc.is_tracked(r), not out)
                self.assertEqual(Fields(r), dict(reference, **differing))
                self.assertIs(type(r.fPositions), tuple)
        # Texts and ends of other types are refused, as None is not.
        for name, given in [('kind', 'kind'), ('line text', 'text'), ('local scope name', 'scope')]:
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, 'Expected str, got Text'):
                    Made({given: Text('x')})
        with self.assertRaisesRegex(TypeError, 'Expected tuple, got Pairs'):
            Made(dict(end=Pairs((1, 5))))

    def test_analysis_keeps_records_and_their_equivalences_out(self):
        analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
        for text in ('x = y\n', 'import os\n', 'def f(a, b=2):\n', 'class C(B):\n', 'for a in b:\n'):
            with self.subTest(text=text):
                r = Line(text)
                analyzer.AnalyzeSingleLogical(r, False, False)
                self.assertFalse(gc.is_tracked(r))
                lists = HeldLists(r)
                self.assertTrue(lists)
                self.assertFalse(any(gc.is_tracked(lst) for lst in lists))

    def test_what_keeps_a_record_out_and_what_brings_it_back(self):
        cases = [
            # (access, out afterwards)
            ('an immutable field', lambda r: (r.fToks, r.fFirstLine, r.fLineText, r.fEndPosition), True),
            ('the token pairs', lambda r: r.fTokens, True),
            ('token access', lambda r: (r.GetTokenString(0), r.GetTokenType(0)), True),
            ('texts and numbers set', lambda r: (r.SetScopeName('f'), r.SetParsed(1), r.SetLineRange(3, 1)), True),
            ('a text pair appended', lambda r: r.AppendTypeEquiv(b'x', b':n'), True),
            ('no sub-expression lines', lambda r: r.GetExpLogicals(), True),
            ('a deep copy', copy.deepcopy, True),
            ('the list of equivalences', lambda r: r.fTypeEquivs, False),
            ('the list of argument equivalences', lambda r: r.fArgTypeEquivs, False),
            ('the companion', lambda r: r._fEmbeddedExpInfo, False),
            ('pickling', pickle.dumps, False),
            ('its state', lambda r: r.__reduce__(), False),
            ('a missing attribute', lambda r: getattr(r, 'nothing', None), False),
            ('a pair of another str type', lambda r: r.AppendTypeEquiv(Text('x'), b':n'), False),
            ('a pair holding an object', lambda r: r.AppendArgTypeEquiv(b'x', Probe()), False),
        ]
        for name, access, out in cases:
            with self.subTest(name):
                r = Line('x = 1\n')
                r.AppendTypeEquiv(b'y', b':g')
                self.assertFalse(gc.is_tracked(r))
                access(r)
                self.assertEqual(gc.is_tracked(r), not out)
                # A record back in the lists has its lists back too.
                self.assertEqual([gc.is_tracked(lst) for lst in HeldLists(r)], [not out] * len(HeldLists(r)))

    def test_cycles_through_a_record_are_collected(self):
        def ThroughReadList(r, p):
            r.AppendTypeEquiv(b'x', b':n')
            r.fTypeEquivs.append(p)

        def ThroughArgumentList(r, p):
            r.AppendArgTypeEquiv(b'x', b':n')
            r.fArgTypeEquivs.append(p)

        def ThroughAppendedPair(r, p):
            r.AppendTypeEquiv(b'x', p)

        def ThroughReinit(r, p):
            lst = [p]
            r._Init(0, 1, 1, ('x',), (1,), ((1, 0),), False, False, False, 'x', 'expr', None, (1, 1), 0, '')
            r.AppendTypeEquiv(b'x', b':n')
            r.fTypeEquivs.append(lst)

        for make in (ThroughReadList, ThroughArgumentList, ThroughAppendedPair, ThroughReinit):
            with self.subTest(make.__name__):
                gc.collect()
                r = Line('x = 1\n')
                p = Probe()
                p.record = r
                make(r, p)
                alive = weakref.ref(p)
                del r, p
                gc.collect()
                self.assertIsNone(alive())

    def test_released_records_are_reused_and_live_ones_never(self):
        kept = [Line('x = %d\n' % i) for i in range(50)]
        released = Line('y = 1\n')
        address = id(released)
        del released
        again = Line('z = 2\n')
        self.assertEqual(id(again), address)
        self.assertEqual(again.fToks, ('z', '=', '2'))
        self.assertFalse(gc.is_tracked(again))
        # Many released and made again: no made record is a live one.
        live = {id(r) for r in kept}
        for _ in range(3):
            made = [Line('v = 4\n') for _ in range(200)]
            self.assertTrue(live.isdisjoint(id(r) for r in made))
            self.assertEqual(len({id(r) for r in made}), len(made))
            del made
        self.assertEqual([r.fToks[2] for r in kept], [str(i) for i in range(50)])


class ReusedRecordTest(unittest.TestCase):
    """A released record is made again from the class's free list, and
    carries nothing of its old life, whichever way it is made."""

    def Lived(self):
        """A record whose every changeable field has been changed, back in
        the collector's lists."""
        r = Line('def f(a):\n')
        r.SetScopeName('Old.Life')
        r.SetLocalScopeName('Life')
        r.AppendTypeEquiv('old', b'life')
        r.AppendArgTypeEquiv('a', b'old')
        r.SetParsed(1)
        r.SetLineRange(40, 3)
        self.assertEqual(r.fTypeEquivs, [('old', b'life')])  # brings it back
        self.assertTrue(gc.is_tracked(r))
        return r

    def test_a_reused_record_has_no_state_of_its_old_life(self):
        source = Line('x = [1]\n')
        makers = [
            ('split', lambda: Line('x = [1]\n')),
            ('bare', lambda: ss.CStmtSpan.__new__(ss.CStmtSpan)),
            ('copied', source.Copy),
            ('unpickled', lambda: pickle.loads(pickle.dumps(source))),
        ]
        for how, make in makers:
            with self.subTest(how):
                reference = make()  # made while the lived record is alive
                lived = self.Lived()
                address = id(lived)
                del lived
                again = make()
                self.assertEqual(id(again), address)
                self.assertEqual(gc.is_tracked(again), gc.is_tracked(reference))
                self.assertEqual(again.__reduce__(), reference.__reduce__())
                self.assertEqual((again.fParsed, again.fFirstLine, again.fLineCount, again.fScopeName),
                                 (reference.fParsed, reference.fFirstLine, reference.fLineCount,
                                  reference.fScopeName))

    def test_only_records_of_the_class_itself_are_pooled(self):
        # The free list keeps instances of the class itself; the class takes
        # no subclass, so no instance of another layout can enter it.
        with self.assertRaisesRegex(TypeError, 'not an acceptable base type'):
            type('Sub', (ss.CStmtSpan,), {})


if __name__ == '__main__':
    unittest.main()
