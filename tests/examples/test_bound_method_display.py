"""Methods of instances of generic stub classes (a str pattern's match, a
dict's update and get, a list's append), through the example script's
set-up, against the runtime: each is shown by its own name, as the
runtime's __name__ of the bound method, without the subscripts that name
the instance it is bound to."""

import re
import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
import re
from typing import Any, Dict, List

WORD = re.compile(r'a')
header: Dict[str, Any] = {}
names: List[str] = []
match = WORD.match
update = header.update
get = header.get
append = names.append
'''


class BoundMethodDisplayTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('match', 'update', 'get', 'append')

    def test_a_method_is_shown_by_its_name(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        module = self.run_sample()
        answers = self.out.types()
        for name in self.NAMES:
            with self.subTest(name=name):
                _, values, reason = answers[(name, 'sample.py', self.last)]
                self.assertTrue(values)
                for line in values:
                    shown = re.sub(r' \(.*\)$', '', line)
                    self.assertTrue(shown.startswith('method '), line)
                    self.assertEqual(shown.rpartition('.')[2], getattr(module, name).__name__, line)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
