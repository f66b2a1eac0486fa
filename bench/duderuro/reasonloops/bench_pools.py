"""ClearedSingleResolvedIter() and Done pairs against a plain-Python pool of
the same rules (last handed back, first handed out, at most 100 kept, a
cleared iterator from the factory, a second hand-back refused), in one run.
The sides run interleaved, block by block, and the ratio is reported. Run by
hand:

    PYTHONPATH=build/python python3.12 bench/duderuro/reasonloops/bench_pools.py [--pairs N] [--blocks N]
"""
import argparse
import time

from duderuro import reasonloops

MAX_UNUSED = 100
_unused = []


class PlainSingleResolvedIter:
    __slots__ = ("_fInfoBytesIter", "_fSpecializedClsDetails", "_fPendingSingleList", "_fRemainingLookupResults",
                 "_fEngine", "_fCtx", "_fPrefixFilter", "_fTransformSingles", "_fPyiClassForMismatchTransform")

    def _Clear(self):
        self._fInfoBytesIter = None
        self._fSpecializedClsDetails = None
        self._fPendingSingleList = None
        self._fRemainingLookupResults = None
        self._fEngine = None
        self._fCtx = None
        self._fPrefixFilter = None
        self._fTransformSingles = True
        self._fPyiClassForMismatchTransform = None

    def Done(self):
        if self._fInfoBytesIter is not None:
            self._fInfoBytesIter.Done()
        self._Clear()
        for it in _unused:
            if it is self:
                raise RuntimeError("handed back twice")
        if len(_unused) < MAX_UNUSED:
            _unused.append(self)


def PlainClearedSingleResolvedIter():
    if _unused:
        it = _unused.pop()
        if not isinstance(it, PlainSingleResolvedIter):
            raise TypeError("Expected PlainSingleResolvedIter")
        return it
    it = PlainSingleResolvedIter.__new__(PlainSingleResolvedIter)
    it._Clear()
    return it


def run(factory, pairs):
    """Seconds for `pairs` factory calls, each followed by Done."""
    start = time.perf_counter()
    for _ in range(pairs):
        factory().Done()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=1_000_000, help="pairs per side")
    parser.add_argument("--blocks", type=int, default=20, help="interleaved blocks the pairs are cut into")
    opts = parser.parse_args()
    per_block = opts.pairs // opts.blocks
    plain_s = native_s = 0.0
    for _ in range(opts.blocks):
        plain_s += run(PlainClearedSingleResolvedIter, per_block)
        native_s += run(reasonloops.ClearedSingleResolvedIter, per_block)
    total = per_block * opts.blocks
    print("%d ClearedSingleResolvedIter() and Done pairs" % total)
    print("  plain Python: %.3f s (%.3f us a pair)" % (plain_s, plain_s / total * 1e6))
    print("  reasonloops:  %.3f s (%.3f us a pair)" % (native_s, native_s / total * 1e6))
    print("  ratio plain / reasonloops: %.2fx" % (plain_s / native_s))


if __name__ == "__main__":
    main()
