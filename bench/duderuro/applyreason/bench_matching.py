"""Strict matching of 10,000 generated calls of standard-library functions
against their overloads (an int-hinted and a str-hinted definition per
function), against inspect.signature(f).bind of the same calls. Run by hand:

    PYTHONPATH=build/python:tests/support:tests/duderuro/applyreason:tests/duderuro/deducer \
        python3.12 bench/duderuro/applyreason/bench_matching.py

The definitions are the records of one module's source text, served to the
real engine with the real literal support and details store; only the
typing support is the deducer suites' (a native class answering four
questions of special forms in Python). Caches are warm: every call is
matched once before the rounds. The two sides run interleaved, round by
round; the median ratio is printed. The matcher also resolves every
argument and tests its type against the parameter's hint, which bind does
not; a second measurement matches the same calls against overloads without
hints (no argument resolved).

Each measurement also times every call of one more pass on its own and
prints the 95th percentile of those per-call times against the target of
at most 20 us a call, saying whether it is met.
"""
import inspect
import statistics
import sys
import time

import dcprobe
from deducer_support import EngineEnvironment
from duderuro import applyreason, constfold, reasonnotes
from duderuro import namefacts as nf
from signature_calls import cases
from source_records import SourceRecords

ROUNDS = 7
CALLS = 10_000

BUILTINS_STUB = "class object: pass\nclass int: pass\nclass str: pass\nclass type: pass\nclass NoneType: pass\n"


def hinted(params, hint):
    """The parameter text with every parameter hinted."""
    out = []
    for p in params.split(", ") if params else []:
        if p in ("/", "*") or hint is None:
            out.append(p)
        else:
            name, eq, default = p.partition("=")
            out.append(name + ": " + hint + (" = " + default if eq else ""))
    return ", ".join(out)


class Bench:
    """The engine over a builtins stub and a module defining each function
    twice; `work` pairs the callables of each generated call with its
    argument text and bind's arguments."""

    def __init__(self, hints):
        self.recs = SourceRecords()
        self.env = env = EngineEnvironment(info_cache=self.recs.cache)
        engine = env.engine
        self.recs.add_source(env.builtins_loc, BUILTINS_STUB)
        table, _ = cases()
        lines, seen = [], set()
        for f, ibytes, *_ in table:
            if f.__name__ not in seen:
                seen.add(f.__name__)
                params = ibytes.decode()[ibytes.index(b"(") + 1:-1]
                lines.extend("def %s(%s): pass" % (f.__name__, hinted(params, hint)) for hint in hints)
        self.recs.add_source(env.loc, "\n".join(lines) + "\n")
        dcprobe.SetField(engine, "_fLiteralSupport", constfold.CLiteralSupport(engine))
        self.store = reasonnotes._CDetailsStoreImpl(engine, env.typing)
        dcprobe.SetField(engine, "_fDetailsStore", self.store)
        self.support = applyreason.CCallableSupport(engine, env.typing, self.store)
        self.ctx = engine.NewContext()
        self.ctx.SetWholeExpr(nf.Scope(env.loc, "").ExprIn("f()"), False)
        work = []
        for f, _, text, count, keywords, _ in table:
            callables = engine.Resolve(nf.FullyScopedName(env.loc, "", f.__name__), self.ctx)
            assert len(callables) == len(hints), (f, callables)
            work.append((callables, text, inspect.signature(f).bind, tuple(range(count)), {k: 0 for k in keywords}))
        self.work = [work[i % len(work)] for i in range(CALLS)]

    def close(self):
        self.ctx.Done()
        self.store.destroy()
        self.env.close()


def run_matcher(support, work, ctx):
    match = support.FindMatchingCallables
    start = time.perf_counter()
    for callables, text, _, _, _ in work:
        match(callables, text, False, ctx)
    return time.perf_counter() - start


def per_call_times(support, work, ctx):
    """The seconds of each call of one pass, timed one by one."""
    match, clock = support.FindMatchingCallables, time.perf_counter
    times = []
    for callables, text, _, _, _ in work:
        start = clock()
        match(callables, text, False, ctx)
        times.append(clock() - start)
    return times


kP95Target = 20e-6


def run_bind(work):
    start = time.perf_counter()
    for _, _, bind, args, kwargs in work:
        try:
            bind(*args, **kwargs)
        except TypeError:
            pass
    return time.perf_counter() - start


def measure(label, hints):
    bench = Bench(hints)
    work = bench.work
    run_matcher(bench.support, work, bench.ctx)  # warm the caches
    ratios = []
    for _ in range(ROUNDS):
        ours = run_matcher(bench.support, work, bench.ctx)
        anchor = run_bind(work)
        ratios.append(anchor / ours)
        print(f"{label}, calls {len(work)}: matcher {ours * 1e6 / len(work):.2f} us/call, "
              f"Signature.bind {anchor * 1e6 / len(work):.2f} us/call, ratio {anchor / ours:.2f}x")
    print(f"{label}: median ratio (bind time / matcher time): {statistics.median(ratios):.2f}x")
    times = sorted(per_call_times(bench.support, work, bench.ctx))
    p95 = times[int(0.95 * len(times))]
    print(f"{label}: per call median {times[len(times) // 2] * 1e6:.2f} us, p95 {p95 * 1e6:.2f} us; "
          f"target p95 at most {kP95Target * 1e6:.0f} us {'met' if p95 <= kP95Target else 'MISSED'}")
    bench.close()


def main():
    measure("hinted int and str overloads", ("int", "str"))
    # Without hints no argument is resolved: the counts, pairs and verdicts alone.
    measure("two overloads without hints", (None, None))
    return 0


if __name__ == "__main__":
    sys.exit(main())
