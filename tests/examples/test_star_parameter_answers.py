"""A hinted star parameter holds what the call packs: `*args: T` a tuple
of T and `**kwargs: T` a dict of str to T, through the example script's
set-up, against the runtime's type() of the parameters and of what the
body takes out of them at the lines the function runs."""

import unittest

from example_support import SampleAnswersCase, instance_classes

SAMPLE = '''\
from typing import Any


class Part:
    pass


def gather(*parts: Part, **options: int) -> int:
    for part in parts:
        pass
    first = parts[0]
    size = options['size']
    for key in options:
        pass
    return len(parts)


def loose(*args: Any, **kwargs: Any) -> None:
    names = list(kwargs)
    return None


def forward(*names: "str") -> str:
    return names[0]


COUNT = gather(Part(), Part(), size=2)
loose(1, key='a')
NAME = forward('a')
'''
# (line, name): the names asked at that line of the sample.
QUESTIONS = [(9, 'parts'), (9, 'options'), (10, 'part'), (11, 'first'), (12, 'size'), (14, 'key'),
             (20, 'args'), (20, 'kwargs'), (20, 'names'), (24, 'names')]


class StarParameterAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE

    @classmethod
    def questions(cls):
        return [(name, line) for line, name in QUESTIONS]

    def test_the_parameters_hold_what_the_call_packs(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        runtime = self.runtime_locals(once_run=True)
        answers = self.out.types()
        for line, name in QUESTIONS:
            with self.subTest(line=line, name=name, runtime=runtime[(line, name)]):
                _, values, reason = answers[(name, 'sample.py', line)]
                self.assertEqual(instance_classes(values), {runtime[(line, name)]}, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
