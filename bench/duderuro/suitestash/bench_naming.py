"""Scope naming of line records against ast.parse of the same texts, in one
run with the sides interleaved round by round:

- whole-list naming: CChangeFinder.FindChanges over every file of the
  standard library as first read (the records made, and their names reset,
  before the clock starts), against ast.parse of every file;
- incremental naming: a one-line edit in the middle of each of the 20
  largest files (one record out, one in) through FindChanges, against
  ast.parse of that file.

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/suitestash/bench_naming.py [--root DIR] [--rounds N] [--edits N]

Each round prints the ratio (ast time / naming time); the run ends with the
best and median ratio of both comparisons. Files that ast cannot parse are
left out.
"""
import argparse
import os
import statistics
import sys
import time

from duderuro import stmtspan as ss
from duderuro import suitestash as st

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import parsable_texts, time_ast  # noqa: E402


class File:
    """One text's records and the bare leaf of each class and def line, so
    that the names can be reset between rounds."""

    def __init__(self, text):
        self.text = text
        self.records = ss.LogicalsForText(text, 1)
        self.bare = [(r, r.fLocalScopeName) for r in self.records if ss.IsScopeStartLogical(r)]
        self.finder = st.CChangeFinder(self.records)

    def reset(self):
        for r in self.records:
            r.SetScopeName(None)
        for r, leaf in self.bare:
            r.SetLocalScopeName(leaf)


def time_whole_list(files):
    start = time.perf_counter()
    for f in files:
        f.finder.FindChanges(f.records, [])
    return time.perf_counter() - start


class Edit:
    """A one-line edit in the middle of a named file: the record of a plain
    statement there and its edited twin."""

    def __init__(self, f):
        self.file = f
        f.finder.FindChanges(f.records, [])
        lines = f.text.split('\n')
        middle = len(f.records) // 2
        for i in list(range(middle, len(f.records))) + list(range(middle)):
            r = f.records[i]
            if r.fLineCount == 1 and not ss.IsWhitespaceLogical(r) and not ss.IsScopeStartLogical(r):
                break
        self.index = i
        lines[r.fFirstLine - 1] += '  # edited'
        twin = ss.LogicalsForText('\n'.join(lines), 1)
        assert len(twin) == len(f.records)
        self.records = (r, twin[i])

    def run(self, count):
        """Seconds for count edits, back and forth."""
        lst, finder = self.file.records, self.file.finder
        pairs = [(self.records[1], self.records[0]), (self.records[0], self.records[1])]
        start = time.perf_counter()
        for k in range(count):
            new, old = pairs[k & 1]
            lst[self.index] = new
            finder.FindChanges([new], [old])
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--edits', type=int, default=200, help='edits of each large file per round')
    args = parser.parse_args()

    texts = parsable_texts(args.root)
    files = [File(t) for t in texts]
    lines = sum(len(f.records) for f in files)
    largest = sorted(files, key=lambda f: len(f.records), reverse=True)[:20]
    large_texts = [f.text for f in largest]
    print('%d files, %d logical lines; the 20 largest hold %d lines' % (
        len(files), lines, sum(len(f.records) for f in largest)))

    whole_ratios, edit_ratios = [], []
    for k in range(args.rounds):
        for f in files:
            f.reset()
        named = time_whole_list(files)
        parsed = time_ast(texts)
        whole_ratios.append(parsed / named)

        edits = [Edit(f) for f in largest]
        edited = sum(e.run(args.edits) for e in edits) / args.edits
        parsed_large = time_ast(large_texts)
        edit_ratios.append(parsed_large / edited)
        print('round %d: whole list %.3f s vs ast.parse %.3f s: %.1fx; one-line edit %.1f us per file vs '
              'ast.parse %.0f us: %.0fx' % (k + 1, named, parsed, whole_ratios[-1], edited / 20 * 1e6,
                                          parsed_large / 20 * 1e6, edit_ratios[-1]))
    print('whole-list naming vs ast.parse: best %.1fx, median %.1fx' % (max(whole_ratios),
                                                                        statistics.median(whole_ratios)))
    print('incremental edit vs ast.parse: best %.0fx, median %.0fx' % (max(edit_ratios),
                                                                       statistics.median(edit_ratios)))


if __name__ == '__main__':
    main()
