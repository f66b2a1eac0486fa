"""Name lookup on the records of 26 library modules: every checked
module-level name, every name bound once to a call of a class or function
of its module, every annotated name bound once and every parameter hint of
the module-level functions (as a hint where its def stands) resolved
(Resolve, with the real call matching) and one attribute of an instance of
each class looked up (LookupName through the instance-scope list), cold
(after ClearAllCaches, the records built beforehand) and warm (caches
kept), against ast.parse of the same files, in one run. A module-level name
stands for about 25 lines of the library, so the anchor is ast.parse's time
for 25 lines a name. The sides run interleaved, round by round; the median
of the per-round ratios is reported. Targets: cold at least as fast as the
anchor, warm at least 50 times faster. Run by hand:

    PYTHONPATH=build/python:tests/support python3.12 bench/duderuro/deducer/bench_lookup.py [--rounds N]
"""
import argparse
import ast
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "duderuro", "deducer"))
from benchlib import interleaved, median_ratio, time_ast  # noqa: E402
from deducer_support import record  # noqa: E402
from duderuro import namefacts as nf  # noqa: E402
from duderuro import nestfacts  # noqa: E402
from library_support import MODULES, LibraryEnvironment, called_names, checked_names, module_bindings  # noqa: E402

LINES_A_NAME = 25
# Annotated modules, for hints among the names.
HINTED = ('tomllib._parser', 'ipaddress', 'statistics', 'fractions', 'secrets', 'tempfile')


def questions(lib):
    """(terms to resolve, attribute terms to look up); each class gets its
    instance-scope record, the class's own names merged in as the scan does."""
    names, attributes = [], []
    calls = hints = 0
    for module, loc, tree in lib.modules:
        for name, kind, value in checked_names(tree, module):
            names.append(nf.FullyScopedName(loc, "", name))
        for name, value in called_names(tree, module):
            names.append(nf.FullyScopedName(loc, "", name))
            calls += 1
        counts, _ = module_bindings(tree)
        for node in tree.body:
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name) \
                    and counts.get(node.target.id) == 1:
                names.append(nf.FullyScopedName(loc, "", node.target.id))
                hints += 1
            elif isinstance(node, ast.FunctionDef) and counts.get(node.name) == 1:
                def_line = nf.DefLineScope(node.name + "|0|")
                for arg in node.args.posonlyargs + node.args.args + node.args.kwonlyargs:
                    if arg.annotation is not None:
                        names.append(nf.FullyScopedName(loc, def_line, ast.unparse(arg.annotation), True))
                        hints += 1
        for node in tree.body:
            if not isinstance(node, ast.ClassDef):
                continue
            inst_name = nf.EnsureScopeNameIndicies(node.name) + ":"
            cls_rec = lib.recs.records.get((loc, inst_name[:-1]))
            attr = next((n.name for n in node.body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))), None)
            if cls_rec is None or attr is None:
                continue
            inst = record(loc, inst_name)
            nestfacts.MergeNestFactsSeq(inst, [cls_rec], [])
            lib.recs.records[(loc, inst_name)] = inst
            attributes.append(nf.FullyScopedName(loc, inst_name, "." + attr))
    return names, attributes, calls, hints


def run_lookups(engine, names, attributes, cold):
    if cold:
        engine.ClearAllCaches()
    start = time.perf_counter()
    for term in names:
        ctx = engine.NewContext()
        engine.Resolve(term, ctx)
        ctx.Done()
    for term in attributes:
        ctx = engine.NewContext()
        engine.LookupName(term, ctx)
        ctx.Done()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10, help="interleaved rounds")
    opts = parser.parse_args()

    lib = LibraryEnvironment(calls=True, modules=MODULES + HINTED)
    engine = lib.env.engine
    names, attributes, calls, hints = questions(lib)
    texts = []
    for module, _, _ in lib.modules:
        with open(module.__file__, encoding="utf-8") as f:
            texts.append(f.read())
    lines = sum(t.count("\n") + 1 for t in texts)
    count = len(names) + len(attributes)
    run_lookups(engine, names, attributes, True)  # first touch of every record
    results = interleaved([("ast", lambda: time_ast(texts)),
                           ("cold", lambda: run_lookups(engine, names, attributes, True)),
                           ("warm", lambda: run_lookups(engine, names, attributes, False))], opts.rounds)
    # ast.parse's seconds for LINES_A_NAME lines a question.
    anchor = [s / lines * LINES_A_NAME * count for s in results["ast"]]
    ast_s, cold_s, warm_s = (sum(results[k]) / opts.rounds for k in ("ast", "cold", "warm"))
    print("%d modules, %d lines; %d names (%d bound to calls, %d hinted) and %d attributes; %d rounds" %
          (len(texts), lines, len(names), calls, hints, len(attributes), opts.rounds))
    print("  ast.parse of the files:         %.2f ms (%.2f us for %d lines)" %
          (ast_s * 1e3, ast_s / lines * LINES_A_NAME * 1e6, LINES_A_NAME))
    print("  cold lookups:                   %.2f ms (%.2f us a question)" % (cold_s * 1e3, cold_s / count * 1e6))
    print("  warm lookups:                   %.2f ms (%.2f us a question)" % (warm_s * 1e3, warm_s / count * 1e6))
    print("  cold speed-up over the anchor (median of rounds): %.2fx (target >= 1x)" %
          median_ratio(anchor, results["cold"]))
    print("  warm speed-up over the anchor (median of rounds): %.2fx (target >= 50x)" %
          median_ratio(anchor, results["warm"]))
    lib.close()


if __name__ == "__main__":
    main()
