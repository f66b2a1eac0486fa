"""Strict matching of 10,000 generated calls of standard-library functions
against their overloads (an int-hinted and a str-hinted definition per
function, overload groups cached), against inspect.signature(f).bind of the
same calls. Run by hand:

    PYTHONPATH=build/python:tests/support:tests/duderuro/applyreason \
        python3.12 bench/duderuro/applyreason/bench_matching.py

The two sides run interleaved, round by round; the median ratio is printed.
The matcher also resolves every argument and tests its type against the
parameter's hint, which bind does not; a second measurement matches the
same calls against overloads without hints (no argument resolved). The
engine, typing support and details store are the suites' Python stand-ins.
"""
import statistics
import sys
import time

from inference_fakes import A, record
from matching_world import World, new_context
from signature_calls import cases

ROUNDS = 7
CALLS = 10_000


def hinted(ibytes, hint, index):
    """The def bytes with every parameter hinted, under a definition index."""
    head, _, rest = ibytes.partition(b"(")
    params = []
    for p in rest[:-1].split(b", ") if rest[:-1] else []:
        if p in (b"/", b"*"):
            params.append(p)
        else:
            name, eq, default = p.partition(b"=")
            params.append(name + b": " + hint + (b" = " + default if eq else b""))
    return head + (b"|%d|" % index if index else b"") + b"(" + b", ".join(params) + b")"


def workload(world, hints=(b"int", b"str")):
    table, _ = cases()
    for i in range(40):
        world.value(str(i), "int")
    work = []
    for f, ibytes, text, count, keywords, refuses in table:
        singles = {world.define(record(hinted(ibytes, hint, i) if hint else ibytes.replace(b"(", b"|%d|(" % i, 1), A))
                   for i, hint in enumerate(hints)}
        bind = __import__("inspect").signature(f).bind
        work.append((singles, text, bind, tuple(range(count)), {k: 0 for k in keywords}))
    return [work[i % len(work)] for i in range(CALLS)]


def run_matcher(support, work, ctx):
    match = support.FindMatchingCallables
    start = time.perf_counter()
    for singles, text, _, _, _ in work:
        match(singles, text, False, ctx)
    return time.perf_counter() - start


def run_bind(work):
    start = time.perf_counter()
    for _, _, bind, args, kwargs in work:
        try:
            bind(*args, **kwargs)
        except TypeError:
            pass
    return time.perf_counter() - start


def measure(label, hints):
    world = World()
    work = workload(world, hints)
    ctx = new_context()
    run_matcher(world.support, work, ctx)  # warm the overload-group and unpacked-definition caches
    ratios = []
    for _ in range(ROUNDS):
        ours = run_matcher(world.support, work, ctx)
        anchor = run_bind(work)
        ratios.append(anchor / ours)
        print(f"{label}, calls {len(work)}: matcher {ours * 1e6 / len(work):.2f} us/call, "
              f"Signature.bind {anchor * 1e6 / len(work):.2f} us/call, ratio {anchor / ours:.2f}x")
    print(f"{label}: median ratio (bind time / matcher time): {statistics.median(ratios):.2f}x")
    world.close()


def main():
    measure("hinted int and str overloads", (b"int", b"str"))
    # Without hints no argument is resolved: the counts, pairs and verdicts alone.
    measure("two overloads without hints", (None, None))
    return 0


if __name__ == "__main__":
    sys.exit(main())
