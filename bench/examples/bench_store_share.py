"""The share of storing records and the database in the first full scan of
the 3.12 library copy (bench_full_scan.py's `lib`, its regression tests and
site-packages left out), counted in instructions by callgrind:
AddNestFacts + WriteToDatabase over the idle analysis (CbDoIdleAnalysis),
each inclusive. Target: at most 15%.

Run by hand from the repository root (valgrind needed; 4-6 minutes):

    PYTHONPATH=build/python python3.12 bench/examples/bench_store_share.py [--keep FOLDER]

The scan runs in a child process under callgrind with PYTHONHASHSEED=0 and
a fixed clock: the planner's clock advances kStep seconds a reading (about
a real reading's time here) and the main loop's virtual clock by what that
clock advanced in each idle pass, so every idle slice does the same work on
every run, under callgrind or not. Counts are repeatable for one build and
one path of its package tree; two builds compare fairly from package trees
at paths of the same length (the path's length alone moves the total by up
to 2%). --keep leaves the library copy, the database and callgrind's output
in FOLDER.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'bench', 'support'))
import benchlib  # noqa: E402

SCRIPT_DIR = os.path.join(ROOT, 'docs', 'examples')
LIB_LEFT_OUT = ('test', 'site-packages', '__pycache__')
# About the real clock's time per reading on this machine, so that the
# time-outs fall due as often as on a normal run.
kStep = 0.00002
kTarget = 15.0
# The inclusive counts read from callgrind_annotate: the figure's name and
# the function's name as the annotation shows it.
FUNCTIONS = (('AddNestFacts', 'nestfacts::AddNestFactsImpl('),
             ('WriteToDatabase', 'nestfacts::WriteToDatabaseImpl('),
             ('CbDoIdleAnalysis', 'walkplanner::CbDoIdleAnalysis('))


class FixedClock:
    def __init__(self):
        self.fNow = 1000.0
        self.fReadings = 0

    def __call__(self):
        self.fReadings += 1
        self.fNow += kStep
        return self.fNow


def run_to_end(project, clock):
    """The main loop's passes to `end` and the last status report, the
    virtual clock moved by what the fixed clock moved in each."""
    from viewtools import panelkit
    planner = project.fMgr.fWalkPlanner
    passes = 0
    while not (project.fEnded and planner._CWalkPlanner__fStatusTimeout is None
               and planner._fIdleToWriteToDatabase is None):
        if panelkit.pending_idle():
            before = clock.fNow
            panelkit.run_idle()
            passes += 1
            panelkit.advance(int(round((clock.fNow - before) * 1000.0)))
        elif panelkit.pending_timeouts():
            panelkit.advance(max(0, panelkit.pending_timeouts()[0][1]))
        else:
            break
    return passes


def scan(lib, db):
    """The child: the whole scan of lib into db on the fixed clock."""
    from duderuro import _quickpath
    clock = FixedClock()
    _quickpath._SetTimeFunc(clock)
    sys.path.insert(0, SCRIPT_DIR)
    import analyse_project
    project = analyse_project.Project(lib, db, out=open(os.devnull, 'w'))
    locs = [project._fLocation.CreateFromName(p) for p in analyse_project.ProjectFiles(lib)]
    planner = project.fMgr.fWalkPlanner
    with project._Engine():
        planner.AddParseablesToQueue(locs)
        project.fEnded = False
        passes = run_to_end(project, clock)
    project.fMgr.fInfoCache.WriteToDatabase()
    scans = sum(planner._fScanTripleCompletedCount.values())
    print('files %d, scans %d, idle passes %d, clock readings %d' % (len(locs), scans, passes, clock.fReadings))
    project.Close()


def inclusive_counts(out_path):
    """{figure: instructions} of FUNCTIONS in callgrind's output."""
    text = subprocess.run(['callgrind_annotate', '--inclusive=yes', out_path], capture_output=True, text=True,
                          check=True).stdout
    counts = {}
    for line in text.splitlines():
        for figure, function in FUNCTIONS:
            if figure not in counts and function in line:
                counts[figure] = int(re.match(r'\s*([\d,]+)', line).group(1).replace(',', ''))
    missing = [figure for figure, _ in FUNCTIONS if figure not in counts]
    if missing:
        raise SystemExit('not in the profile: %s' % ', '.join(missing))
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--keep', help='a folder for the library copy, the database and the profile')
    parser.add_argument('--child', nargs=2, metavar=('LIB', 'DB'), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        scan(*args.child)
        return
    if not shutil.which('valgrind') or not shutil.which('callgrind_annotate'):
        raise SystemExit('valgrind and callgrind_annotate are needed')
    folder = args.keep or tempfile.mkdtemp(prefix='bench_store_share_')
    try:
        lib, db, out = (os.path.join(folder, name) for name in ('lib', 'scan.sqlite', 'callgrind.out'))
        if not os.path.isdir(lib):
            benchlib.copy_library(lib, LIB_LEFT_OUT)
        for suffix in ('', '-journal', '-wal', '-shm'):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
        env = dict(os.environ, PYTHONHASHSEED='0')
        child = subprocess.run(['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out, sys.executable,
                                os.path.abspath(__file__), '--child', lib, db], env=env, capture_output=True,
                               text=True)
        if child.returncode:
            raise SystemExit('the scan failed:\n' + child.stderr[-4000:])
        print(child.stdout.strip())
        counts = inclusive_counts(out)
        stored = counts['AddNestFacts'] + counts['WriteToDatabase']
        share = 100.0 * stored / counts['CbDoIdleAnalysis']
        print('AddNestFacts %.3f G + WriteToDatabase %.3f G of CbDoIdleAnalysis %.3f G instructions: %.2f%%; '
              'target at most %.0f%% %s' % (counts['AddNestFacts'] / 1e9, counts['WriteToDatabase'] / 1e9,
                                            counts['CbDoIdleAnalysis'] / 1e9, share, kTarget,
                                            'met' if share <= kTarget else 'MISSED'))
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
