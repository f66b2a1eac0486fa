"""Inference contexts against a plain Python class with the same 22 fields,
_Init, SubContext, SetWholeExpr, Done and reuse list, in one run: each round
makes a child of one parent, gives it its whole expression and finishes it.
The sides run interleaved, block by block, and the ratio is reported. Run by
hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/reasonframe/bench_contexts.py [--rounds N] [--blocks N]
"""
import argparse
import time

from duderuro import _quickpath as qp
from duderuro import namefacts as nf
from duderuro import reasonframe as rf

kMaxInferenceTime = 0.5
kLogIndent = '  '
_gUnused = []
_now = time.time


class PyInferContext:
    """The context in plain Python, written the fastest plain way."""
    __slots__ = ('fIncomplete', 'end_time', 'fScopesSeen', 'fTermsLookedFor', 'fMaxTermsToLookFor', 'abandoned',
                 'fParentCtx', 'fScopeStack', 'fWholeExpr', 'fReasonIncomplete', 'fIgnoreCache', 'fDontScan',
                 'fNeedsScan', 'fLog', 'fLoggingEnabled', 'fLoggingPrefix', '_fCurrentSubTerm',
                 '_fCurrentSubTermStepList', '_fResolutionStepList', '_fStartTime', '_fIsolatedCount',
                 '_fIsolatedFromReasons')

    def __init__(self, end_time=-1.0, fTermsLookedFor=(), parent_ctx=None, logger=None, ignore_cache=False,
                 dont_scan=False, max_terms_to_look_for=16, isolated=False, whole_expr=None):
        self._Init(end_time, fTermsLookedFor, parent_ctx, logger, ignore_cache, dont_scan, max_terms_to_look_for,
                   isolated, whole_expr)

    def _Init(self, end_time=-1.0, fTermsLookedFor=(), parent_ctx=None, logger=None, ignore_cache=False,
              dont_scan=False, max_terms_to_look_for=16, isolated=False, whole_expr=None):
        self._fIsolatedCount = 1 if isolated else 0
        self._fIsolatedFromReasons = None
        self._fStartTime = start = _now()
        if end_time < 0.0:
            end_time = start + kMaxInferenceTime
        self.end_time = end_time
        self.fScopesSeen = set()
        self.fTermsLookedFor = terms = set(fTermsLookedFor)
        if whole_expr is not None:
            terms.add(whole_expr)
        self.fMaxTermsToLookFor = max_terms_to_look_for
        self.abandoned = False
        self.fParentCtx = parent_ctx
        self.fScopeStack = []
        self.fWholeExpr = whole_expr
        self.fIncomplete = False
        self.fReasonIncomplete = None
        self.fIgnoreCache = ignore_cache
        self.fDontScan = dont_scan
        self.fNeedsScan = None
        self.fLog = logger
        self.fLoggingEnabled = logger is not None and logger.IsEnabled(1)
        self.fLoggingPrefix = ''
        self._fCurrentSubTerm = None
        self._fCurrentSubTermStepList = None
        self._fResolutionStepList = []

    def SubContext(self, isolated=False):
        terms = () if isolated else self.fTermsLookedFor
        child = _gUnused.pop() if _gUnused else PyInferContext.__new__(PyInferContext)
        child._Init(self.end_time, terms, self, self.fLog, self.fIgnoreCache, self.fDontScan,
                    self.fMaxTermsToLookFor, isolated, None)
        if self.fLoggingEnabled:
            child.fLoggingPrefix = self.fLoggingPrefix + kLogIndent
        return child

    def SetWholeExpr(self, whole_expr, add_to_terms_looked_for):
        assert whole_expr is not None and self.fWholeExpr is None
        self.fWholeExpr = whole_expr
        if add_to_terms_looked_for:
            self.fTermsLookedFor.add(whole_expr)

    def Done(self):
        self.fIncomplete = self.abandoned = self.fIgnoreCache = self.fDontScan = self.fLoggingEnabled = False
        self.end_time = self._fStartTime = 0.0
        self.fMaxTermsToLookFor = self._fIsolatedCount = 0
        self.fScopesSeen = self.fTermsLookedFor = self.fParentCtx = self.fScopeStack = self.fWholeExpr = None
        self.fReasonIncomplete = self.fNeedsScan = self.fLog = self.fLoggingPrefix = None
        self._fCurrentSubTerm = self._fCurrentSubTermStepList = self._fResolutionStepList = None
        self._fIsolatedFromReasons = None
        _gUnused.append(self)


def run(parent, term, rounds):
    """Seconds for `rounds` rounds of SubContext, SetWholeExpr and Done."""
    start = time.perf_counter()
    for _ in range(rounds):
        child = parent.SubContext()
        child.SetWholeExpr(term, True)
        child.Done()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--rounds', type=int, default=1_000_000, help='rounds per side')
    parser.add_argument('--blocks', type=int, default=20, help='interleaved blocks the rounds are cut into')
    opts = parser.parse_args()

    logger = qp.CLogger('bench', 0)
    terms = [nf.FullyScopedName('file:///bench.py', '', 'x%d' % i) for i in range(4)]
    native = rf.CInferContext(1e12, terms[:3], logger=logger)
    plain = PyInferContext(1e12, terms[:3], logger=logger)
    term = terms[3]
    run(native, term, 1000), run(plain, term, 1000)  # warm both reuse lists

    per_block = opts.rounds // opts.blocks
    native_s = plain_s = 0.0
    for _ in range(opts.blocks):
        plain_s += run(plain, term, per_block)
        native_s += run(native, term, per_block)
    total = per_block * opts.blocks
    print('%d rounds of SubContext, SetWholeExpr and Done' % total)
    print('  plain Python: %.3f s (%.2f us a round)' % (plain_s, plain_s / total * 1e6))
    print('  reasonframe:  %.3f s (%.2f us a round)' % (native_s, native_s / total * 1e6))
    print('  ratio plain / reasonframe: %.2fx' % (plain_s / native_s))


if __name__ == '__main__':
    main()
