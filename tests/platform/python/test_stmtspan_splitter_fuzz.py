"""syntaxkit.stmtspan under a seeded fuzz: random sources read through a
readline (and split by a creator) that keep changing the registered creator;
each run must give what a run with a steady creator gives."""

import random
import unittest

from syntaxkit import stmtspan

FRAGMENTS = ['x = 1', 'if a:', '    f(b,', '  c)', '# note', '"""doc', 'end"""', "s = f'{x!r:>{w}}'", 'y = \\',
             '', '\t z', 'é = "ü"', '(', ')', '[1,', "'open", 'pass  # tail']
NEWLINES = ['\n', '\r\n', '\r']


def RandomSource(rng):
    return ''.join(rng.choice(FRAGMENTS) + rng.choice(NEWLINES) for _ in range(rng.randrange(12)))


def Chunks(rng, data):
    """The data in pieces of random size, as readline would hand them."""
    pieces = []
    while data:
        n = rng.randrange(1, 12)
        pieces.append(data[:n])
        data = data[n:]
    return pieces


class Recorder:

    def __init__(self, on_call=None):
        self.calls = []
        self.on_call = on_call

    def __call__(self, *args, **kw):
        if self.on_call:
            self.on_call()
        self.calls.append((args, kw))
        return len(self.calls)


class SplitterFuzzTest(unittest.TestCase):

    def tearDown(self):
        stmtspan.SetLogicalCreateFunction(None)

    def Steady(self, source):
        rec = Recorder()
        stmtspan.SetLogicalCreateFunction(rec)
        return stmtspan.GetStmtSpanList(iter([source.encode(), b'']).__next__, 3), rec.calls

    def test_creator_changes_during_runs(self):
        rng = random.Random(20240611)
        for _ in range(300):
            source = RandomSource(rng)
            want, want_calls = self.Steady(source)
            others = []

            def Meddle():
                choice = rng.randrange(4)
                if choice == 0:
                    stmtspan.SetLogicalCreateFunction(None)
                elif choice == 1:
                    others.append(Recorder())
                    stmtspan.SetLogicalCreateFunction(others[-1])
                elif choice == 2:
                    # A creator held by nothing but the registration.
                    stmtspan.SetLogicalCreateFunction(lambda *a, **kw: others.append('called'))

            data = source.encode() if rng.randrange(2) else source
            pieces = iter(Chunks(rng, data) + [data[:0]])

            def readline():
                Meddle()
                return next(pieces)

            creator = Recorder(Meddle)
            stmtspan.SetLogicalCreateFunction(creator)
            creator_calls = creator.calls
            del creator
            with self.subTest(source=source):
                self.assertEqual(stmtspan.GetStmtSpanList(readline, 3), want)
                self.assertEqual(creator_calls, want_calls)
                self.assertNotIn('called', others)
                self.assertEqual([o.calls for o in others if isinstance(o, Recorder)],
                                 [[] for o in others if isinstance(o, Recorder)])


if __name__ == '__main__':
    unittest.main()
