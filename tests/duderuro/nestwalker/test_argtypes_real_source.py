"""The literal types of call arguments over a sample of the standard
library, against the runtime's own reading of each text: every one-line
positional argument that ast reads as a constant or a display and
ast.literal_eval accepts gives the literal info of its value's type."""
import unittest

from duderuro import namefacts as nf
from call_arguments import literal_arguments, type_name
from callsite_support import CallSiteEnvironment
from library_sample import read_source, stdlib_sample

STEP = 5


class LibraryArguments(unittest.TestCase):

    def test_literal_arguments_of_the_library_sample(self):
        env = CallSiteEnvironment()
        self.addCleanup(env.close)
        loc = env.write('mod.py', 'x = 1\n')
        env.primary(loc)
        s = env.scanner(loc, '')
        self.addCleanup(s.destroy)
        infos = {}
        checked = 0
        wrong = []
        for path in stdlib_sample(STEP):
            source, tree = read_source(path)
            if source is None:
                continue
            for text, value in literal_arguments(tree, source):
                name = type_name(value)
                want = infos.get(name) or infos.setdefault(name, nf.BuildLiteralInfo(name.encode(), None))
                got = s._GetInfoBytesForResolvedArgText(text, None)
                checked += 1
                if got != want:
                    wrong.append((path, text, got, want))
        self.assertGreater(checked, 2000)
        self.assertEqual(wrong[:20], [])


if __name__ == '__main__':
    unittest.main()
