"""The sample project's names against the runtime, asked of the engine and
of Jedi: the questions and the rule of agreement of
tests/examples/test_sample_project.py (the runtime's records of a trace of
the sample's main() and of its modules' names; an answer agrees when it
holds every kind the runtime saw, an instance of a base counting for an
instance of a subclass), with Jedi 0.18 as the second side. Run by hand
from the repository root:

    PYTHONPATH=build/python python3.12 bench/examples/bench_sample_answers.py [--list]

The engine answers through the example script's set-up, as the test does
(sample_support.py ask). Jedi (Debian's python3-jedi under Debian's
/usr/bin/python3) is asked each name at its line by a copy of the file with
the name written as a statement just before that line, at its indent (the
trace records the names a line sees before it runs); a module-level name
is asked on a line appended to its module. Prints each side's share and
where one side agrees and the other does not; --list names those
positions."""

import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEBIAN_PYTHON = '/usr/bin/python3'
kJediTimeout = 600


def jedi_side(project, questions_path, out_path):
    """Under Debian's interpreter: [[kind, name], ...] per question."""
    import jedi
    jproject = jedi.Project(project)
    with open(questions_path, encoding='utf-8') as f:
        questions = json.load(f)
    answers = []
    for rel, line, name, module_level in questions:
        with open(os.path.join(project, rel), encoding='utf-8') as f:
            lines = f.read().split('\n')
        if module_level:
            lines.append(name)
            row, col = len(lines), 0
        else:
            current = lines[line - 1]
            indent = current[:len(current) - len(current.lstrip())]
            lines.insert(line - 1, indent + name)
            row, col = line, len(indent)
        script = jedi.Script('\n'.join(lines), path=os.path.join(project, rel), project=jproject)
        try:
            names = script.infer(row, col + len(name) - 1)
        except Exception:  # noqa: BLE001 - a failed inference is no answer
            names = []
        answers.append(sorted({('function', '') if n.type == 'function' else (n.type, n.name) for n in names}))
    with open(out_path, 'w', encoding='utf-8') as f:
        json.dump(answers, f)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('--list', action='store_true', help='name the positions where the sides differ')
    parser.add_argument('--jedi-side', nargs=3, metavar=('PROJECT', 'QUESTIONS', 'OUT'), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.jedi_side:
        jedi_side(*args.jedi_side)
        return 0
    sys.path[:0] = [os.path.join(ROOT, 'tests', 'examples'), os.path.join(ROOT, 'tests', 'support')]
    import sample_support

    with tempfile.TemporaryDirectory() as tmp:
        project = sample_support.copy_sample(os.path.join(tmp, 'sample'))
        trace = sample_support.run_child(['trace', project])
        module_level = {tuple(row[:3]) for row in trace['modules']}
        rows = sorted(trace['modules'] + trace['locals'],
                      key=lambda row: sample_support.FILE_ORDER.index(row[0].replace(os.sep, '/')))
        questions_path = os.path.join(tmp, 'questions.json')
        with open(questions_path, 'w', encoding='utf-8') as f:
            json.dump([row[:3] for row in rows], f)
        ours = sample_support.run_child(['ask', project, os.path.join(tmp, 'analysis.sqlite'), questions_path])
        jedi_questions = os.path.join(tmp, 'jedi-questions.json')
        with open(jedi_questions, 'w', encoding='utf-8') as f:
            json.dump([row[:3] + [tuple(row[:3]) in module_level] for row in rows], f)
        jedi_out = os.path.join(tmp, 'jedi.json')
        subprocess.run([DEBIAN_PYTHON, os.path.abspath(__file__), '--jedi-side', project, jedi_questions, jedi_out],
                       check=True, timeout=kJediTimeout)
        with open(jedi_out, encoding='utf-8') as f:
            jedi = json.load(f)

    counts = collections.Counter()
    apart = collections.defaultdict(list)
    for row, (kinds, incomplete), jedi_kinds in zip(rows, ours['settled'], jedi):
        want = {tuple(k) for k in row[3]}
        mine = sample_support.agrees(want, {tuple(k) for k in kinds}, trace['bases'])
        theirs = sample_support.agrees(want, {tuple(k) for k in jedi_kinds}, trace['bases'])
        counts['ours'] += mine
        counts['jedi'] += theirs
        counts['ours answered'] += bool(kinds)
        counts['jedi answered'] += bool(jedi_kinds)
        counts['late'] += 'out-of-time' in incomplete
        if mine != theirs:
            apart['ours only' if mine else 'jedi only'].append('%s:%d:%s' % tuple(row[:3]))
    total = len(rows)
    print('%d names asked at their lines (%d of ours out of time)' % (total, counts['late']))
    for side in ('ours', 'jedi'):
        print('  %-4s answered %d, agree with the runtime %d (%.1f%%)'
              % (side, counts[side + ' answered'], counts[side], 100 * counts[side] / total))
    for side in ('ours only', 'jedi only'):
        print('  %s agree: %d' % (side, len(apart[side])))
        if args.list:
            for position in apart[side]:
                print('    ' + position)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
