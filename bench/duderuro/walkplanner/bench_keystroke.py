"""What the scan scheduler adds to each keystroke in an editor: 100,000
`text-modified` emissions of one file's text vault with a CWalkPlanner
connected, against the same emissions with no planner, in one run. Run by
hand:

    PYTHONPATH=build/python:bench/support python3.12 bench/duderuro/walkplanner/bench_keystroke.py [--rounds R]

Prints the median time of each side, their ratio, and what the planner adds
to one emission (the median of the per-round differences over the
emissions; target: at most 2 us, said met or missed). The planner knows the last scan times of a thousand files, the
edited one among them at the start.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import benchlib
import singleton
from cache.textvault import CTextVault
from duderuro import manager, walkplanner
from duderuro import nestfacts as nf
from trelbase import location
from trelutils import savable, textcache
from viewtools import panelkit

kEmissions = 100000
kKnownFiles = 1000
kAddedTarget = 2e-6


class Environment:
    """The stand-ins around one info cache, with a planner when asked."""

    def __init__(self, root):
        singleton.ResetSingletons()
        s = singleton.GetSingletons()
        s.fSavableMgr = savable.CSavableMgr()
        s.fCacheMgr = textcache.CCacheMgr()
        self.mgr = manager.CAnalysisMgr(py_config=manager.CPyConfig(python_path_locs=[root]))
        self.cache = nf.CInfoCacheImpl(self.mgr, None)
        self.cache.SetScanNames([manager.kPrimaryScanName, manager.kDerivedScanName])
        self.mgr.fInfoCache = self.cache
        self.locs = [location.CreateFromName(os.path.join(root, 'm%d.py' % i)) for i in range(kKnownFiles)]

    def planner(self):
        p = walkplanner.CWalkPlanner(self.mgr, 200)
        for loc in self.locs:
            p._fLastScanCompleted[loc] = {('*', manager.kPrimaryScanName): 1.0}
        return p


def keystrokes(env, with_planner):
    planner = env.planner() if with_planner else None
    vault = CTextVault(env.locs[kKnownFiles // 2])
    emit = vault.emit
    start = time.perf_counter()
    for n in range(kEmissions):
        emit('text-modified', vault, 'insert', n)
    elapsed = time.perf_counter() - start
    if planner is not None:
        assert len(planner._fLastScanCompleted) == kKnownFiles - 1
        planner.destroy()
    vault.destroy()
    panelkit.reset()
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=7)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as root:
        env = Environment(root)
        results = benchlib.interleaved([('planner', lambda: keystrokes(env, True)),
                                        ('none', lambda: keystrokes(env, False))], args.rounds)
    ours = statistics.median(results['planner'])
    anchor = statistics.median(results['none'])
    added = statistics.median(p - n for p, n in zip(results['planner'], results['none'])) / kEmissions
    print('%d text-modified emissions: with the planner %.3f s, without %.3f s, ratio %.2f' %
          (kEmissions, ours, anchor, ours / anchor))
    print('added by the planner: %.3f us an emission; target at most %.0f us %s' %
          (added * 1e6, kAddedTarget * 1e6, 'met' if added <= kAddedTarget else 'MISSED'))


if __name__ == '__main__':
    sys.exit(main())
