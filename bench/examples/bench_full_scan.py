"""The first full scan of a project, its reopening and its restart after one
edit, against ast.parse + symtable of the files the scan scans. Two
projects, each a copy in a temporary folder opened through the example
script's set-up (docs/examples/analyse_project.py):

  lib   the 3.12 library (its regression tests and site-packages left out);
  real  Debian's jedi, pygments, cryptography and pip side by side as one
        project, whose scan also scans the library modules they import.

Run by hand from the repository root:

    PYTHONPATH=build/python python3.12 bench/examples/bench_full_scan.py [--rounds R] [--project lib|real]
        [--against PACKAGE_TREE]

Each figure runs in a fresh process, to `end` and the last database write:
  scan     from an empty database file;
  reopen   a second process on the database of the scan;
  restart  a third one after one file of the project has gained a name
           (the name checked in the answer), the file restored afterwards.
The anchor is ast.parse + symtable of every file the scan scans that
symtable accepts: the project's and the library modules it reaches, and the
stub files it scans (timed apart and added; the figures over the .py files
alone are given too; for the real project also over its own files alone),
in the same kind of fresh process, once before and once after the figures
in each round. CPU time
(user + system of the process) and wall time are given as medians of the
per-round ratios, each figure over the mean of its round's two anchors.
  answer   after the reopening, a new process's first answer on the kept
           database (QUESTION below), its imports included, and Jedi's
           first Script.infer at the same place in a new process, its
           import included; the two in an order alternating round by round.
Targets: the scan at most 1.5x the anchor for lib and 2.0x for real (the
anchor there being of every scanned file, so per scanned line), reopening
at most 0.1x on both, the first answer no slower than Jedi's (the median
of the per-round ratios of wall time).

--against runs the scan and the reopening in each round also over another
package tree (an earlier build's build/python), interleaved, and gives the
medians of the per-round ratios of this build's times to that one's: on a
loaded machine the fairer comparison of two builds.

Measured on 2026-12-27, 5 rounds, CPU ratios to the anchor (the machine
shared, load averages 5-44):
            lib scan  lib reopen  real scan  real reopen  real restart
  before     1.92x     0.080x      3.17x      0.176x       0.169x
  after      1.99x     0.068x      2.84x      0.095x       0.087x
and with --against the earlier build (after / before, CPU): lib scan
0.866, reopen 0.811; real scan 0.904, reopen 0.445.
Again later that day, 1 round (load averages 39-46), with the files of an
idle slice written in one transaction: lib scan 2.52x, reopen 0.068x;
real scan 3.64x, reopen 0.104x; the first answer of a new process 0.31x
(lib) and 0.27x (real) Jedi's first infer, in wall time.
Again later, 3 rounds (load averages 12-22), with the walker's dispatch
rows kept for the module's node classes and the converter's text built
with fewer objects: lib scan 2.47x, reopen 0.074x; real scan 3.18x, reopen
0.104x; with --against the build before (CPU): lib scan 0.947, reopen
0.915; real scan 0.978, reopen 0.946.
The real project's scan also scans 2160 stub files (148 k lines: jedi's own
typeshed and django-stubs copies, and the library's stubs) that the anchor
left out until then; over the anchor with them, 3 rounds at load averages 14-17, the
real scan was 2.23x (3.26x without them) and the library's 1.87x (2.36x).
Measured on 2026-12-28, 5 rounds (load averages 1-7): lib scan 1.512x CPU
(1.496x wall), reopen 0.055x; real scan 1.988x, reopen 0.072x; with
--against the build of the day before (CPU): lib scan 0.945, real scan
0.935.
Again on 2026-12-28, 5 rounds (load averages 1-5), after the analyser's and
the scan path's cuts: lib scan 1.530x CPU (1.511x wall), reopen 0.056x;
real scan 1.889x, reopen 0.067x; with --against the build before (CPU):
lib scan 0.962, real scan 0.979.
Again on 2026-12-28, 5 rounds (load averages 10 falling to 1), after the
parser's, the walk's, the lexer's and the line records' cuts: lib scan
1.467x CPU (1.450x wall), reopen 0.052x; real scan 1.768x, reopen 0.063x;
with --against the build before (CPU): lib scan 0.950, real scan 0.934.
Again later that day, 5 rounds (load average 1), after the record writer's,
the store's, the database's and the emissions' cuts: lib scan 1.398x CPU
(1.379x wall), reopen 0.052x; real scan 1.838x, reopen 0.061x; with
--against the build before (CPU): lib scan 0.944, real scan 0.962.
Again on 2026-12-28, 5 rounds (load averages 1-4), after the emissions'
kept snapshots and the record writer's one pass: lib scan 1.417x CPU
(1.400x wall), reopen 0.055x; real scan 1.832x, reopen 0.065x; with
--against the build before (CPU): lib scan 0.988, real scan 0.994.
Again on 2026-12-28, 7 rounds (load averages 6-9), with the package tree's
stand-ins byte-compiled (the shell sets PYTHONDONTWRITEBYTECODE, so each
process had compiled them from source): lib scan 1.401x CPU (1.387x wall),
reopen 0.048x; with --against the build before (CPU): lib scan 0.998,
reopen 0.916 (two runs of 3 rounds at load averages 9-13 before it: lib
scan 0.939 and 1.001, reopen 0.675 and 0.863).
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'support'))
import benchlib  # noqa: E402
SCRIPT_DIR = os.path.join(ROOT, 'docs', 'examples')
DIST_PACKAGES = '/usr/lib/python3/dist-packages'
REAL_PACKAGES = ('jedi', 'pygments', 'cryptography', 'pip')
LIB_LEFT_OUT = ('test', 'site-packages', '__pycache__')
# The file each project's restart edits, relative to the project.
EDITED = {'lib': os.path.join('json', 'decoder.py'), 'real': os.path.join('jedi', 'api', 'keywords.py')}
EDIT_NAME = 'EDITED_BY_THE_BENCHMARK'
# The first question of each project: (file, line, column from 1, the name
# there); Jedi is asked at the same place.
QUESTION = {'lib': (os.path.join('json', 'decoder.py'), 337, 20, 'self'),
            'real': (os.path.join('pygments', 'lexer.py'), 209, 23, 'Lexer')}


def copy_project(kind, target):
    if kind == 'lib':
        benchlib.copy_library(target, LIB_LEFT_OUT)
        return
    os.makedirs(target)
    for name in REAL_PACKAGES:
        shutil.copytree(os.path.join(DIST_PACKAGES, name), os.path.join(target, name),
                        ignore=shutil.ignore_patterns('__pycache__'), symlinks=True)


# --- The children ----------------------------------------------------------------------

def _Clock():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return time.perf_counter(), usage.ru_utime + usage.ru_stime


def _Since(start):
    wall, cpu = _Clock()
    return wall - start[0], cpu - start[1]


def figure_scan(project, db_path, edited):
    """Opening on db_path, every file queued, to `end`; with the files the
    scan checked and whether the edited file's answer holds the new name."""
    start = _Clock()
    sys.path.insert(0, SCRIPT_DIR)
    import analyse_project
    p = analyse_project.Project(project, db_path, out=open(os.devnull, 'w'))
    files, scans, _ = p.Scan(analyse_project.ProjectFiles(project))
    p.fMgr.fInfoCache.WriteToDatabase()
    wall, cpu = _Since(start)
    found = None
    if edited != '-':
        names, _ = p.Names(os.path.join(project, edited), '')
        found = EDIT_NAME in (names or ())
    checked = sorted(loc.GetPath() for loc in p.fMgr.fWalkPlanner._fMTimeAtLastWholeFileCheck)
    p.Close()
    return {'wall': wall, 'cpu': cpu, 'files': files, 'scans': scans, 'found': found, 'checked': checked,
            'peak_rss': resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}


def figure_answer(project, db_path, kind):
    """A new process's first answer on the kept database, the imports of
    the script and the engine included: the kinds of what it resolves to."""
    start = _Clock()
    sys.path.insert(0, SCRIPT_DIR)
    import analyse_project
    rel, line, col, name = QUESTION[kind]
    p = analyse_project.Project(project, db_path, out=open(os.devnull, 'w'))
    answer = p.Ask(analyse_project.Question(os.path.join(project, rel), rel, line, col, name))
    wall, cpu = _Since(start)
    kinds = sorted({'class' if s.IsClass() else 'instance' if s.IsInstance() else 'other' for s in answer.resolved})
    p.Close()
    return {'wall': wall, 'cpu': cpu, 'kinds': kinds}


def figure_jedi(project, kind):
    """Jedi's first Script.infer at the same place in a new process, its
    import included."""
    start = _Clock()
    jedi = benchlib.debian_jedi(DIST_PACKAGES)
    rel, line, col, _ = QUESTION[kind]
    script = jedi.Script(path=os.path.join(project, rel), project=jedi.Project(project),
                         environment=jedi.InterpreterEnvironment())
    names = script.infer(line, col - 1)
    wall, cpu = _Since(start)
    return {'wall': wall, 'cpu': cpu, 'kinds': sorted({n.type for n in names})}


def figure_anchor(list_path):
    """ast.parse + symtable over the (path, text) pairs of the list file,
    the texts read before the clock starts."""
    with open(list_path, encoding='utf-8') as f:
        paths = json.load(f)
    sources = []
    for path in paths:
        with open(path, encoding='utf-8') as f:
            sources.append((path, f.read()))
    start = _Clock()
    benchlib.time_ast_symtable(sources)
    wall, cpu = _Since(start)
    return {'wall': wall, 'cpu': cpu}


def run_figure(argv):
    if argv[0] == 'anchor':
        print(json.dumps(figure_anchor(argv[1])))
    elif argv[0] == 'answer':
        print(json.dumps(figure_answer(*argv[1:])))
    elif argv[0] == 'jedi':
        print(json.dumps(figure_jedi(*argv[1:])))
    else:
        print(json.dumps(figure_scan(*argv[1:])))


def child(*args, tree=None):
    env = dict(os.environ)
    if tree is not None:
        env['PYTHONPATH'] = tree
    done = subprocess.run([sys.executable, os.path.abspath(__file__), '--figure'] + list(args), capture_output=True,
                          text=True, env=env, timeout=3600)
    if done.returncode != 0:
        raise RuntimeError('figure %s failed:\n%s' % (args[0], done.stderr))
    return json.loads(done.stdout.splitlines()[-1])


# --- The parent ------------------------------------------------------------------------

def anchor_sources(paths, suffix='.py'):
    """The paths of `paths` ending in suffix that symtable accepts, with
    their line count."""
    sources = benchlib.accepted_sources([p for p in paths if p.endswith(suffix)], benchlib.symtable_check)
    return [path for path, _ in sources], sum(text.count('\n') for _, text in sources)


def write_list(path, paths):
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(paths, f)
    return path


def run_project(kind, rounds, tmp, against=None):
    project = os.path.join(tmp, kind)
    copy_project(kind, project)
    edited = os.path.join(project, EDITED[kind])
    # A first scan, not counted, finds the files that the scan scans.
    first = child('scan', project, os.path.join(tmp, kind + '-list.sqlite'), '-')
    scanned, scanned_lines = anchor_sources(first['checked'])
    own = [p for p in scanned if p.startswith(project + os.sep)]
    own_lines = sum(open(p, encoding='utf-8').read().count('\n') for p in own)
    # The stub files the scan scans, timed apart.
    stubs, stub_lines = anchor_sources(first['checked'], '.pyi')
    lists = {'all': write_list(os.path.join(tmp, kind + '-all.json'), scanned),
             'stubs': write_list(os.path.join(tmp, kind + '-stubs.json'), stubs)}
    if kind == 'real':
        lists['own'] = write_list(os.path.join(tmp, kind + '-own.json'), own)
    with open(edited, encoding='utf-8') as f:
        edited_text = f.read()
    load = [os.getloadavg()]
    per_round = []
    for r in range(rounds):
        db = os.path.join(tmp, '%s-%d.sqlite' % (kind, r))
        row = {}
        before = {name: child('anchor', path) for name, path in lists.items()}
        row['scan'] = child('scan', project, db, '-')
        row['reopen'] = child('scan', project, db, '-')
        # Ours and Jedi's first answers, in an order alternating round by round.
        for side in (('answer', 'jedi') if r % 2 == 0 else ('jedi', 'answer')):
            row[side] = child(side, project, db, kind) if side == 'answer' else child(side, project, kind)
        try:
            with open(edited, 'w', encoding='utf-8') as f:
                f.write(edited_text + '\n%s = 1\n' % EDIT_NAME)
            row['restart'] = child('scan', project, db, EDITED[kind])
        finally:
            with open(edited, 'w', encoding='utf-8') as f:
                f.write(edited_text)
        if against is not None:
            other = db + '-against'
            row['against'] = {'scan': child('scan', project, other, '-', tree=against),
                              'reopen': child('scan', project, other, '-', tree=against)}
            os.remove(other)
        after = {name: child('anchor', path) for name, path in lists.items()}
        row['anchor'] = {name: {k: (before[name][k] + after[name][k]) / 2 for k in ('wall', 'cpu')}
                         for name in lists}
        per_round.append(row)
        load.append(os.getloadavg())
        os.remove(db)
    return {'kind': kind, 'rounds': per_round, 'load': load, 'first': first, 'scanned': len(scanned),
            'scanned_lines': scanned_lines, 'own': len(own), 'own_lines': own_lines, 'stubs': len(stubs),
            'stub_lines': stub_lines,
            'source_bytes': sum(os.path.getsize(p) for p in scanned + stubs)}


def median_ratio(rows, figure, anchor, clock):
    return benchlib.median_ratio([r[figure][clock] for r in rows], [r['anchor'][anchor][clock] for r in rows])


def report(result):
    rows, kind = result['rounds'], result['kind']
    first = result['first']
    print('%s: %d files queued, %d scans; %d scanned files symtable accepts (%.0f k lines), %d of the project '
          '(%.0f k lines); %d rounds' % (kind, first['files'], first['scans'], result['scanned'],
                                         result['scanned_lines'] / 1e3, result['own'], result['own_lines'] / 1e3,
                                         len(rows)))
    print('  load average (1, 5, 15 min) at the start %s, at the end %s'
          % ('/'.join('%.1f' % x for x in result['load'][0]), '/'.join('%.1f' % x for x in result['load'][-1])))
    for r in rows:
        r['anchor']['every'] = {c: r['anchor']['all'][c] + r['anchor']['stubs'][c] for c in ('wall', 'cpu')}
    anchor = {clock: statistics.median(r['anchor']['every'][clock] for r in rows) for clock in ('wall', 'cpu')}
    print('  anchor (ast.parse + symtable of the scanned files, the %d stub files of %.0f k lines among them): '
          'wall %.2f s, CPU %.2f s' % (result['stubs'], result['stub_lines'] / 1e3, anchor['wall'], anchor['cpu']))
    target = {'scan': 1.5 if kind == 'lib' else 2.0, 'reopen': 0.1, 'restart': None}
    for figure in ('scan', 'reopen', 'restart'):
        wall = statistics.median(r[figure]['wall'] for r in rows)
        cpu = statistics.median(r[figure]['cpu'] for r in rows)
        line = '  %-8s wall %.2f s = %.3fx, CPU %.2f s = %.3fx the anchor (%.3fx CPU of its .py files alone)' % (
            figure, wall, median_ratio(rows, figure, 'every', 'wall'), cpu, median_ratio(rows, figure, 'every', 'cpu'),
            median_ratio(rows, figure, 'all', 'cpu'))
        if kind == 'real':
            line += ' (%.3fx / %.3fx of the project\'s own files)' % (median_ratio(rows, figure, 'own', 'wall'),
                                                                      median_ratio(rows, figure, 'own', 'cpu'))
        if target[figure] is not None:
            met = median_ratio(rows, figure, 'every', 'cpu') <= target[figure]
            line += '; target %.1fx %s' % (target[figure], 'met' if met else 'MISSED')
        print(line)
    ours = {c: statistics.median(r['answer'][c] for r in rows) for c in ('wall', 'cpu')}
    jedi = {c: statistics.median(r['jedi'][c] for r in rows) for c in ('wall', 'cpu')}
    ratio = {c: benchlib.median_ratio([r['answer'][c] for r in rows], [r['jedi'][c] for r in rows])
             for c in ('wall', 'cpu')}
    print('  first answer of a new process, imports included (%s:%d:%d): wall %.3f s, CPU %.3f s (%s); Jedi\'s '
          'first infer with its import: wall %.3f s, CPU %.3f s (%s); ours / Jedi\'s wall %.3fx, CPU %.3fx; '
          'target at most 1x %s' % (*QUESTION[kind][:3], ours['wall'], ours['cpu'], '/'.join(rows[-1]['answer']['kinds']),
                                    jedi['wall'], jedi['cpu'], '/'.join(rows[-1]['jedi']['kinds']), ratio['wall'],
                                    ratio['cpu'], 'met' if ratio['wall'] <= 1 else 'MISSED'))
    if 'against' in rows[0]:
        for figure in ('scan', 'reopen'):
            print('  %-8s against the other build: wall %.3fx, CPU %.3fx (medians of per-round ratios)' % (
                figure, *(benchlib.median_ratio([r[figure][c] for r in rows], [r['against'][figure][c] for r in rows])
                          for c in ('wall', 'cpu'))))
    found = all(r['restart']['found'] for r in rows)
    print('  restart: the new name %s; peak RSS of the scan %.0f MB = %.1fx the scanned source bytes'
          % ('found' if found else 'NOT found', rows[-1]['scan']['peak_rss'] / 1e6,
             rows[-1]['scan']['peak_rss'] / result['source_bytes']))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--project', choices=('lib', 'real'), action='append')
    parser.add_argument('--against', metavar='PACKAGE_TREE', help='another build\'s package tree to compare with')
    parser.add_argument('--figure', nargs='+', help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.figure:
        return run_figure(args.figure)
    for kind in args.project or ('lib', 'real'):
        with tempfile.TemporaryDirectory() as tmp:
            report(run_project(kind, args.rounds, tmp, args.against and os.path.abspath(args.against)))
            sys.stdout.flush()


if __name__ == '__main__':
    sys.exit(main())
