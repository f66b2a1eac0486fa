"""What a name is at a position, through the example script, against the
runtime: a comprehension's target asked at the comprehension's line is the
item of that comprehension's iterable (the runtime gives each comprehension
a scope of its own), not the union over every comprehension of the scope
that binds the same name; a blank line after a function is in the scope of
the code line after it, where an editor's cursor there is."""

import collections
import unittest

from example_support import SampleAnswersCase, instance_classes

COMPREHENSIONS = '''\
from typing import List


def pick(names: List[str], rows: List[List[float]]):
    kept = [x for x in names]
    counted = [x for x in range(3)]
    table = {x: len(x) for x in names}
    pairs = [(k, x) for k, x in enumerate(names)]
    cells = [cell for row in rows for cell in row]
    upper = list(x.upper() for x in names)
    spread = [x
              for x in (1, 2)]
    nested = [[x for x in row] for x in names for row in rows]
    return kept, counted, table, pairs, cells, upper, spread, nested


pick(['p', 'q'], [[1.5], [2.5]])
'''
# (name, line): the comprehension targets asked at their lines.
TARGETS = (('x', 5), ('x', 6), ('x', 7), ('k', 8), ('x', 8), ('row', 9), ('cell', 9), ('x', 10), ('x', 11),
           ('x', 12), ('x.upper()', 10), ('row', 13))
# A name bound by two comprehensions on one line is what either binds.
BOTH = (('x', 13),)


class ComprehensionTargetAnswersTest(SampleAnswersCase):
    SAMPLE = COMPREHENSIONS

    @classmethod
    def questions(cls):
        return list(TARGETS + BOTH)

    def runtime_at_lines(self):
        """{(line, expression): set of class names} of each asked expression
        evaluated in the locals of each time its line runs, comprehensions
        and generators included."""
        frames = collections.defaultdict(list)

        def local_trace(frame, event, arg):
            if event == 'line':
                frames[frame.f_lineno].append(dict(frame.f_locals))
            return local_trace

        self.traced_run(local_trace)
        seen = collections.defaultdict(set)
        for name, line in self.questions():
            for names in frames[line]:
                if name.partition('.')[0] in names:
                    seen[(line, name)].add(type(eval(name, {}, names)).__name__)
        return seen

    def answer(self, name, line):
        _, values, reason = self.out.types()[(name, 'sample.py', line)]
        self.assertIsNone(reason)
        return instance_classes(values)

    def test_a_target_is_the_item_of_its_own_iterable(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        runtime = self.runtime_at_lines()
        for name, line in TARGETS:
            with self.subTest(name=name, line=line):
                expected = runtime[(line, name)]
                self.assertTrue(expected)
                self.assertEqual(self.answer(name, line), expected)

    def test_two_comprehensions_on_one_line_give_what_either_binds(self):
        runtime = self.runtime_at_lines()
        for name, line in BOTH:
            with self.subTest(name=name, line=line):
                self.assertEqual(runtime[(line, name)], {'str', 'float'})
                self.assertEqual(self.answer(name, line), runtime[(line, name)])


BLANK_LINES = '''\
value = 'text'


def local():
    value = 1

    return value


class Box:
    value = 2.5

    def get(self):
        value = b''
        return value

    def put(self):
        pass


# a comment
shown = str(value)


def last():
    value = None
    return value


'''
# (line, scope shown, class of value there): blank lines after a function
# take the scope of the next code line; those inside a body stay in it.
BLANK = ((2, 'module level', 'str'), (6, 'in local', 'int'), (8, 'module level', 'str'),
         (9, 'module level', 'str'), (12, 'in Box', 'float'), (16, 'in Box', 'float'),
         (19, 'module level', 'str'), (20, 'module level', 'str'), (23, 'module level', 'str'),
         (28, 'module level', 'str'), (29, 'module level', 'str'))


class BlankLineScopeTest(SampleAnswersCase):
    SAMPLE = BLANK_LINES

    @classmethod
    def questions(cls):
        return [('value', line) for line, _, _ in BLANK]

    def test_the_sample_lines_are_blank(self):
        lines = BLANK_LINES.splitlines()
        for line, _, _ in BLANK:
            self.assertEqual(lines[line - 1].strip(), '', line)

    def test_a_blank_line_is_in_the_scope_of_the_next_code_line(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        self.run_sample()
        scopes = self.out.scopes()
        for line, scope, cls in BLANK:
            with self.subTest(line=line):
                self.assertEqual(scopes[('value', 'sample.py', line)], scope)
                _, values, reason = self.out.types()[('value', 'sample.py', line)]
                self.assertEqual(instance_classes(values), {cls}, values)
                self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
