"""The set-up of the line analysers and the first answer of a new process.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/treeprobe/bench_analyzer_setup.py [--rounds N] [--project DIR]

Figures, each side a fresh process per round, the sides interleaved (their
order reversed every other round), medians over the rounds:
  1. making the two line analysers of the analysis set-up (ordinary and stub
     files) in a fresh process, measured inside it after the import of
     treeprobe: with the grammar tables
     kept beside the grammar files, and with the kept tables removed first
     (the grammar generated, then kept);
  2. the first answer of a new process on a kept database: the example
     script docs/examples/analyse_project.py PROJECT --db FILE --type
     FILE:LINE:NAME on a database that an earlier run of it filled, the
     whole process timed (wall); then the same after one file of the
     project was changed (that file scanned again, the analysers made).
The project is by default a copy of the library's json package.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'support'))
from benchlib import interleaved  # noqa: E402

SETUP = '''
import time
from duderuro import treeprobe
t = time.perf_counter()
a = treeprobe.CPGenAnalyzerImpl((3, 12, 1))
b = treeprobe.CPGenAnalyzerImpl((3, 12, 1))
print(time.perf_counter() - t)
'''


def GrammarDir():
    out = subprocess.run([sys.executable, '-c', 'import config; print(config.GetTrelFilename("resources/pgen-grammars"))'],
                         check=True, capture_output=True, text=True)
    return out.stdout.strip()


def RemoveKeptTables(folder):
    for name in os.listdir(folder):
        if name.endswith('.tables'):
            os.unlink(os.path.join(folder, name))


def SetUpSeconds():
    out = subprocess.run([sys.executable, '-c', SETUP], check=True, capture_output=True, text=True)
    return float(out.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--rounds', type=int, default=7)
    parser.add_argument('--project', help='the project folder (default: a copy of the json package)')
    args = parser.parse_args()
    grammars = GrammarDir()
    work = tempfile.mkdtemp(prefix='bench-setup-')
    try:
        project = args.project
        if project is None:
            project = os.path.join(work, 'project')
            shutil.copytree(os.path.join(os.path.dirname(os.__file__), 'json'), os.path.join(project, 'json'))
        db = os.path.join(work, 'analysis.sqlite')
        question = ['--type', os.path.join('json', 'decoder.py') + ':300:JSONDecoder']
        script = [sys.executable, os.path.join(ROOT, 'docs', 'examples', 'analyse_project.py'), project, '--db', db]
        subprocess.run(script + question, check=True, capture_output=True)

        def Generated():
            RemoveKeptTables(grammars)
            return SetUpSeconds()

        def FirstAnswer():
            t = time.perf_counter()
            subprocess.run(script + question, check=True, capture_output=True)
            return time.perf_counter() - t

        edits = [0]

        def AnswerAfterEdit():
            edits[0] += 1
            with open(os.path.join(project, 'json', 'tool.py'), 'a', encoding='utf-8') as f:
                f.write('# edit %d\n' % edits[0])
            return FirstAnswer()

        SetUpSeconds()  # keeps the tables when the generator keeps them
        results = interleaved([('two analysers, tables kept', SetUpSeconds),
                               ('two analysers, tables generated', Generated),
                               ('first answer on a kept database', FirstAnswer),
                               ('first answer after one edit', AnswerAfterEdit)], args.rounds)
        SetUpSeconds()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('load average %.2f %.2f %.2f' % os.getloadavg())
    for name, values in results.items():
        print('%-34s median %7.1f ms  (min %.1f, max %.1f, %d rounds)' %
              (name, 1000 * statistics.median(values), 1000 * min(values), 1000 * max(values), len(values)))


if __name__ == '__main__':
    main()
