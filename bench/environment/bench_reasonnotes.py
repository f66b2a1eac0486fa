"""Cold class details of every class of a library sample: the details store
(duderuro.reasonnotes) against a plain-Python version of the same steps
(the class info from the parent scope's record, the bases split and resolved
through the engine, the C3 order, the type variables), both over the same
fixture records and the same fake engine answering Resolve from a dict.

Each round asks a new store, without a context, so nothing is cached
between classes and each base is worked out again, on both sides alike. The
sides run interleaved, round by round; the ratio is Python time over store
time. Run by hand:

    PYTHONPATH=build/python:tests/support:bench/support python3.12 bench/environment/bench_reasonnotes.py [--rounds N] [--step N]
"""
import argparse
import gc
import os
import sysconfig
import time

from benchlib import source_files
from duderuro import namefacts as nf
from duderuro import reasonnotes as rn

import source_records


class PyClassDetails:
    def __init__(self, name, bases, order, resolved, type_vars):
        self.fDefinedScopeName = name
        self.fImmediateBaseList = bases
        self.fAllBaseDetailsList = order
        self.fAllBasesResolved = resolved
        self.type_vars = type_vars


def c3(seqs):
    seqs = [list(s) for s in seqs if s]
    out = []
    while seqs:
        for s in seqs:
            head = s[0]
            if not any(head in t[1:] for t in seqs):
                break
        else:
            return None
        out.append(head)
        seqs = [t[1:] if t[0] == head else t for t in seqs]
        seqs = [t for t in seqs if t]
    return out


def py_class_details(engine, loc, scope_name, building):
    name = nf.EnsureScopeNameIndicies(scope_name)
    parent = nf.ParentScopeName(name)
    if parent is None or (loc, name) in building:
        return None
    record = engine.GetNestFacts(loc, parent, None)
    if record is None:
        return None
    plain = nf.SplitScopeNameFromSuffixes(nf.LeafScopeName(name))[0]
    ibytes = record.type_equivs.get(plain)
    if ibytes is None:
        return None
    info = None
    for item in nf.NonNestedSplitBytes(ibytes, b';', 0, len(ibytes), 1):
        item = nf.packedops.StripLogicalIndexSuffix(nf.PopLeadingPrefixes(item)[1])
        if item[:2] == b':c' and nf.EnsureScopeNameIndicies(nf.ScopeNameDefinedByInfo(item)) == name:
            info = nf.UnpackClassInfo(item)
            break
    if info is None:
        return None
    building.add((loc, name))
    try:
        texts = []
        bt = info.bases_text
        if len(bt) >= 2 and bt[0] == '(' and bt[-1] == ')':
            for t in nf.NonNestedSplit(bt, ',', 1, len(bt) - 1, True):
                if t and t[0] != '*' and not (t.split('=')[0].strip().isidentifier() and '=' in t and '==' not in t):
                    texts.append(t)
        type_vars = [p.name for p in info.decl_type_params or ()]
        bases, resolved = [], True
        for text in texts:
            at = nf.NonNestedFind(text, '[')
            prefix = text[:at] if at > 0 and text.endswith(']') else text
            if not type_vars and prefix.rsplit('.', 1)[-1] in ('Generic', 'Protocol') and prefix != text:
                type_vars = [x.strip() for x in nf.SplitSubscripts(text[at:])]
            found = sorted((s for s in engine.Resolve(nf.FullyScopedName(loc, parent, prefix), None) if s.kind == ord('c')),
                           key=lambda s: (s.ibytes, s.scope_name, str(s.loc)))
            d = py_class_details(engine, found[0].loc, found[0].GetDefinedScopeName(), building) if found else None
            resolved = resolved and d is not None
            bases.append((text, d))
        known = [d for _, d in bases]
        order = None
        if resolved and all(d.fAllBasesResolved for d in known):
            ids = {}
            seqs = [[d.fDefinedScopeName] + [e.fDefinedScopeName for e in d.fAllBaseDetailsList] for d in known]
            for d in known:
                ids.setdefault(d.fDefinedScopeName, d)
                for e in d.fAllBaseDetailsList:
                    ids.setdefault(e.fDefinedScopeName, e)
            merged = c3(seqs + [[d.fDefinedScopeName for d in known]])
            if merged is not None:
                order = [ids[n] for n in merged]
        ok = order is not None
        if order is None:
            order, seen = [], set()
            for d in known:
                for e in [d] + (list(d.fAllBaseDetailsList) if d is not None else []):
                    if e is None or e.fDefinedScopeName not in seen:
                        order.append(e)
                        if e is not None:
                            seen.add(e.fDefinedScopeName)
        return PyClassDetails(name, tuple(bases), tuple(order), ok, tuple(type_vars))
    finally:
        building.discard((loc, name))


def sample(step):
    root = sysconfig.get_paths()['stdlib']
    recs = source_records.SourceRecords()
    from trelbase import location
    classes = []
    for i, path in enumerate(source_files(root)):
        if i % step:
            continue
        try:
            with open(path, encoding='utf-8') as f:
                source = f.read()
            loc = location.CreateFromName(path)
            before = len(recs.class_nodes)
            recs.add_source(loc, source)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        classes.extend((loc, name) for loc, name, _ in recs.class_nodes[before:])
    return recs, classes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--step', type=int, default=10)
    args = parser.parse_args()
    recs, classes = sample(args.step)
    engine = source_records.FakeEngine(recs)
    scopes = [nf.Scope(loc, name) for loc, name in classes]
    # Both sides agree before timing.
    store = rn._CDetailsStoreImpl(engine, None)
    for scope in scopes:
        d = store.GetDetails(scope, None)
        p = py_class_details(engine, scope.loc, scope.name, set())
        assert (d is None) == (p is None), scope
        if d is not None:
            assert [None if b is None else b.fDefinedScopeName for b in d.fAllBaseDetailsList] == \
                [None if b is None else b.fDefinedScopeName for b in p.fAllBaseDetailsList], scope
            assert d.fAllBasesResolved == p.fAllBasesResolved, scope
    store.destroy()
    # The fixture's records and trees stay out of the collector's walks.
    gc.collect()
    gc.freeze()
    native = python = 0.0
    for _ in range(args.rounds):
        start = time.perf_counter()
        store = rn._CDetailsStoreImpl(engine, None)
        for scope in scopes:
            store.GetDetails(scope, None)
        native += time.perf_counter() - start
        start = time.perf_counter()
        for scope in scopes:
            py_class_details(engine, scope.loc, scope.name, set())
        python += time.perf_counter() - start
    print('%d classes of %d files, %d rounds' % (len(scopes), len({s.loc for s in scopes}), args.rounds))
    print('store   %.3f s' % native)
    print('python  %.3f s' % python)
    print('ratio   %.2fx (python / store)' % (python / native))


if __name__ == '__main__':
    main()
