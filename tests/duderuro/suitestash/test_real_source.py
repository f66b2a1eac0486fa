"""Scope names and bodies over real source, checked against the runtime's
parser on a sample of the standard library: the whole-list names of every
class and def, the bodies of their scopes, and random edits applied
incrementally against a fresh whole-list pass."""
import random
import unittest

from duderuro import namefacts as nf
from duderuro import stmtspan as ss
from duderuro import suitestash as st
from suitestash_support import (apply_edit, ast_scopes, named, random_edits, read_source, scope_names,
                                stdlib_sample)

STEP = 6


def def_records(lst):
    return {r.fFirstLine: r for r in lst if ss.IsScopeStartLogical(r)}


def check_names_and_bodies(path):
    text, tree = read_source(path)
    if text is None:
        return [], 0
    lst, _, result = named(text)
    stash = st.CSuiteStash(lst)
    by_line = def_records(lst)
    bad = []
    scopes = ast_scopes(tree)
    for node, full in scopes:
        rec = by_line.get(node.lineno)
        parent = full.rsplit('.', 1)[0] if '.' in full else ''
        if rec is None:
            bad.append('%s:%d no def line for %s' % (path, node.lineno, full))
            continue
        got = (rec.fScopeName, st.GetFullNameForScopeDef(rec))
        if got != (parent, full):
            bad.append('%s:%d names %r, want %r' % (path, node.lineno, got, (parent, full)))
            continue
        if full not in result[0] or full not in (result[1] | result[2]):
            bad.append('%s:%d %s not reported' % (path, node.lineno, full))
        body = {r.fFirstLine for r in stash.GetBodyOfScope(full)}
        wanted = {s.lineno for s in node.body if s.lineno != node.lineno}
        if not wanted <= body:
            bad.append('%s:%d body of %s lacks lines %s' % (path, node.lineno, full, sorted(wanted - body)[:5]))
        outside = [n for n in body if not node.lineno < n <= node.end_lineno]
        if outside:
            bad.append('%s:%d body of %s has lines outside it: %s' % (path, node.lineno, full, outside[:5]))
        if stash.GetScopeDef(full) is not rec:
            bad.append('%s:%d defining line of %s' % (path, node.lineno, full))
    return bad, len(scopes)


def full_name(r):
    return nf.JoinTwoScopeNames(r.fScopeName, r.fLocalScopeName) if r.fLocalScopeName is not None else None


def check_edits(path, rng):
    text, _ = read_source(path)
    if text is None:
        return [], 0
    lst, finder, _ = named(text)
    bad = []
    count = 0
    for new_text in random_edits(text, rng):
        count += 1
        before = {id(r): (r.fScopeName, full_name(r)) for r in lst}
        added, removed = apply_edit(lst, new_text)
        contents, classes, functions = finder.FindChanges(added, removed)
        reported = contents | classes | functions
        fresh, _, _ = named(new_text)
        got, want = scope_names(lst, True), scope_names(fresh, True)
        if got != want:
            diff = [(g, w) for g, w in zip(got, want) if g != w][:3]
            bad.append('%s edit %d: names differ from a fresh pass: %s' % (path, count, diff))
            break
        for r in lst:
            old = before.get(id(r))
            if old is None:
                if r.fScopeName not in contents:
                    bad.append('%s:%d added line in %r not reported' % (path, r.fFirstLine, r.fScopeName))
                continue
            if old[0] != r.fScopeName and not {old[0], r.fScopeName} <= reported:
                bad.append('%s:%d scope %r -> %r not reported' % (path, r.fFirstLine, old[0], r.fScopeName))
            new_full = full_name(r)
            if ss.IsScopeStartLogical(r) and old[1] != new_full and not {old[1], new_full} <= classes | functions:
                bad.append('%s:%d definition %r -> %r not reported' % (path, r.fFirstLine, old[1], new_full))
        for r in removed:
            if r.fScopeName is not None and r.fScopeName not in contents:
                bad.append('%s: removed line of %r not reported' % (path, r.fScopeName))
        if bad:
            break
    return bad, count


def check_sample(test, offset, check, at_least, what):
    """Runs check over a sample of the library and fails with the first
    problems found."""
    bad, total = [], 0
    for path in stdlib_sample(STEP * 2, offset):
        b, n = check(path)
        bad.extend(b)
        total += n
    test.assertGreater(total, at_least)
    test.assertEqual(bad[:10], [], '%d problems in %d %s' % (len(bad), total, what))


class NamesAndBodies(unittest.TestCase):

    def test_stdlib_part_0(self):
        check_sample(self, 0, check_names_and_bodies, 300, 'scopes')

    def test_stdlib_part_1(self):
        check_sample(self, STEP, check_names_and_bodies, 300, 'scopes')


class IncrementalEqualsWholeList(unittest.TestCase):

    def check_part(self, offset):
        rng = random.Random(1000 + offset)
        check_sample(self, offset + 5, lambda path: check_edits(path, rng), 60, 'edits')

    def test_stdlib_part_0(self):
        self.check_part(0)

    def test_stdlib_part_1(self):
        self.check_part(STEP)


if __name__ == '__main__':
    unittest.main()
