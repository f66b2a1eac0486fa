"""The whole engine on the sample project against the runtime: every name a
trace of the sample's main() saw at an executed line (locals, and the
attributes of `self`), and every module-level name of its modules, asked of
the engine through the example script's set-up at that line (call sites
scanned); the share of answers that hold each kind the runtime saw (an
instance of a subclass of a class answered counts), with the differences
listed.
Asked again after the watch reports a touched file, after an edit, and
after a reopening on the kept database, the answers are the same."""

import ast
import collections
import json
import os
import sys
import tempfile
import unittest

from sample_support import FILE_ORDER, SAMPLE, agrees, copy_sample, run_child

# The share of recorded names whose answer holds every kind the runtime
# saw; just under the measured share, kept from falling.
kAgreementFloor = 0.93
# The file the edit runs on.
EDITED = os.path.join('shelf', 'models.py')
# At most this share of the answers may run out of time on a loaded machine;
# those are left out of the shares and listed.
kOutOfTimeShare = 0.5


def out_of_time(answer):
    return 'out-of-time' in answer[1]


def cut_short(answer):
    """Whether the answer ran out of time or of the term budget: what it
    holds then depends on what the engine's caches held when it was asked
    (the scans of a first run fill them, a reopening starts them empty)."""
    return out_of_time(answer) or 'too-many-terms' in answer[1]


def function_spans(root):
    """{(file, qualified name): (first body line, last line)} of every
    function and method of the sample."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith('.py'):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            with open(path, encoding='utf-8') as f:
                tree = ast.parse(f.read())

            def walk(node, prefix):
                for child in ast.iter_child_nodes(node):
                    if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                        out[(rel, prefix + child.name)] = (child.body[0].lineno, child.end_lineno)
                        walk(child, prefix + child.name + '.')
                    elif isinstance(child, ast.ClassDef):
                        walk(child, prefix + child.name + '.')

            walk(tree, '')
    return out


class AgreementTest(unittest.TestCase):
    """What counts as agreement of the engine's kinds with the runtime's."""

    def test_kinds_agree_by_kind_and_class_or_a_base_of_an_instance(self):
        bases = {'Book': ['Item'], 'bool': ['int']}
        cases = [
            # runtime, engine, agree
            ({('instance', 'Book')}, {('instance', 'Book')}, True),
            ({('instance', 'Book')}, {('instance', 'Item'), ('instance', 'NoneType')}, True),
            ({('instance', 'Book'), ('instance', 'Item')}, {('instance', 'Item')}, True),
            ({('instance', 'bool')}, {('instance', 'int')}, True),
            ({('instance', 'Item')}, {('instance', 'Book')}, False),
            ({('instance', 'Book')}, {('class', 'Item')}, False),
            ({('class', 'Book')}, {('class', 'Item')}, False),
            ({('instance', 'Book')}, {('instance', 'object')}, False),
            ({('instance', 'Spine')}, {('instance', 'tuple')}, False),
            ({('instance', 'Book'), ('instance', 'str')}, {('instance', 'Item')}, False),
            ({('function', '')}, set(), False),
        ]
        for want, kinds, agree in cases:
            with self.subTest(want=sorted(want), kinds=sorted(kinds)):
                self.assertEqual(agrees(want, kinds, bases), agree)

    def test_the_trace_names_the_bases_of_the_instances_it_saw(self):
        from sample_support import runtime_bases

        class Item:
            pass

        class Book(Item):
            pass

        self.assertEqual(runtime_bases(Book()), ['Item'])
        self.assertEqual(runtime_bases(True), ['int'])
        self.assertEqual(runtime_bases(Book), [])
        self.assertEqual(runtime_bases(object()), [])


class SampleProjectTest(unittest.TestCase):
    """The runs the tests read, each made the first time a test asks for it
    in this process."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.project = copy_sample(os.path.join(cls.tmp.name, 'sample'))
        cls.db = os.path.join(cls.tmp.name, 'analysis.sqlite')
        cls._fRuns = {}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_once(self, name):
        runs = self._fRuns
        if name in runs:
            return runs[name]
        if name == 'trace':
            runs[name] = run_child(['trace', self.project])
            # The module-level names first, then the locals, file by file.
            runtime = sorted(runs[name]['modules'] + runs[name]['locals'],
                             key=lambda row: FILE_ORDER.index(row[0].replace(os.sep, '/')))
            runs['questions'] = [row[:3] for row in runtime]
            runs['runtime'] = [{tuple(k) for k in row[3]} for row in runtime]
            with open(os.path.join(self.tmp.name, 'questions.json'), 'w', encoding='utf-8') as f:
                json.dump(runs['questions'], f)
        elif name in ('first', 'reopened'):
            self.run_once('trace')
            if name == 'reopened':
                self.run_once('first')
            args = ['ask', self.project, self.db, os.path.join(self.tmp.name, 'questions.json')]
            runs[name] = run_child(args + (['--edit', EDITED] if name == 'first' else []))
        return runs[name]

    def test_main_runs_every_function_of_the_sample(self):
        records = self.run_once('trace')['locals']
        lines = {(f, line) for f, line, _, _ in records}
        spans = function_spans(SAMPLE)
        self.assertGreater(len(spans), 30)
        missed = sorted(key for key, (first, last) in spans.items()
                        if not any((key[0], n) in lines for n in range(first, last + 1)))
        self.assertEqual(missed, [])
        names = {name for _, _, name, _ in records}
        for name in ('self', 'self.title', 'self.kind', 'cls', 'error', 'problem', 'out', 'f', 'book', 'title'):
            self.assertIn(name, names)

    def test_answers_agree_with_the_runtime(self):
        self.run_once('trace')
        questions, runtime = self._fRuns['questions'], self._fRuns['runtime']
        first = self.run_once('first')
        answers = first['settled']
        self.assertEqual(len(answers), len(questions))
        agreed, answered, wrong, late = 0, 0, [], []
        for (rel, line, name), want, (kinds, incomplete) in zip(questions, runtime, answers):
            if 'out-of-time' in incomplete:
                late.append('%s:%d:%s' % (rel, line, name))
                continue
            kinds = {tuple(k) for k in kinds}
            answered += bool(kinds)
            if agrees(want, kinds, self._fRuns['trace']['bases']):
                agreed += 1
            else:
                wrong.append((rel, name, line, sorted(want), sorted(kinds), incomplete))
        asked = len(questions) - len(late)
        share = agreed / asked
        by_name = collections.defaultdict(lambda: (set(), set(), []))
        for rel, name, line, want, kinds, incomplete in wrong:
            seen, given, lines = by_name[(rel, name)]
            seen.update(want)
            given.update(kinds)
            lines.append('%d%s' % (line, '*' if incomplete else ''))
        # The same name of a file at many lines counts once here.
        names = {(rel, name) for rel, _, name in questions}
        report = ['%d names asked at their lines, %d out of time (left out), %d answered, %d agree with the '
                  'runtime (%.1f%%); of the %d names of a file, %d agree at every line; %d answers incomplete '
                  'when first asked, %d once the scans they handed over ended; the differences (file name: '
                  'runtime | engine, at lines; * incomplete):'
                  % (len(questions), len(late), answered, agreed, 100 * share, len(names),
                     len(names - set(by_name)), sum(bool(m) for _, m in first['first']),
                     sum(bool(m) for _, m in answers))]
        for (rel, name), (seen, given, lines) in sorted(by_name.items()):
            report.append('  %s %s: %s | %s, at %s' % (rel, name, ', '.join(map(' '.join, sorted(seen))),
                                                      ', '.join(map(' '.join, sorted(given))) or '-',
                                                      ','.join(lines)))
        if late:
            report.append('out of time: ' + ' '.join(late))
        print('\n'.join(report), file=sys.stderr)
        self.assertLessEqual(len(late), kOutOfTimeShare * len(questions), '\n'.join(report))
        self.assertGreaterEqual(share, kAgreementFloor, '\n'.join(report))

    def test_answers_stay_after_a_touch_an_edit_and_a_reopening(self):
        first, reopened = self.run_once('first'), self.run_once('reopened')
        self.assertEqual(first['files'], 7)
        self.assertTrue(first['edit seen'])
        # A touched file is scanned again by its modification time alone.
        self.assertGreater(first['touched scans'], 0)
        self.assertGreater(first['edited scans'], 0)
        self.assertLess(reopened['scans'], first['scans'] // 4)
        questions = self._fRuns['questions']

        for run, answers in (('touched', first['touched']), ('edited', first['edited']),
                             ('reopened', reopened['settled'])):
            with self.subTest(run=run):
                # An answer cut short on either side is no answer to compare.
                changed = [(q, a[0], b[0]) for q, a, b in zip(questions, first['settled'], answers)
                           if a[0] != b[0] and not cut_short(a) and not cut_short(b)]
                self.assertEqual(changed, [])


if __name__ == '__main__':
    unittest.main()
