"""The whole-file walk of the scope-body finder over every file of the
standard library, against a plain-Python finder of the same rules written
here, in one run with the sides interleaved round by round.

The line records are made and named before the clock starts. Each side
walks every file as the module scope to its end, then takes every completed
body. The Python side keeps the same items and free list, so both
do the same work.

Run by hand, from the repository root:

    PYTHONPATH=build/python:environment/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/duderuro/nestwalker/bench_finder.py [--root DIR] [--rounds N]

Each round prints both times and the ratio (Python time / native time); the
run ends with the median ratio.
"""
import argparse
import os
import sys
import time

from duderuro import nestwalker as nw
from duderuro import stmtspan as ss
from duderuro import suitestash as st

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from benchlib import interleaved, median_ratio, parsable_texts  # noqa: E402

kComment = 'comment'
kBlank = 'blank line'
kScopeKinds = ('class definition', 'function definition')


class Item:
    __slots__ = ('scope_name', 'scope_def', 'decorator_logicals', 'body', 'is_async_def')

    def __init__(self):
        self.body = []
        self.decorator_logicals = []
        self.Clear()

    def Clear(self):
        self.scope_name = ''
        self.scope_def = None
        self.is_async_def = False
        del self.body[:]
        del self.decorator_logicals[:]


_free = []


def new_item():
    return _free.pop() if _free else Item()


def del_item(item):
    item.Clear()
    _free.append(item)


def is_async_def(line):
    if line.fType != 'function definition':
        return False
    for i in range(line.fTokenCount):
        t = line.GetTokenString(i)
        if t == 'async':
            return True
        if t == 'def':
            return False
    return False


def decorators(i, lst):
    out = []
    while i >= 1:
        i -= 1
        line = lst[i]
        if not line.fToks:
            continue
        first = line.fToks[0]
        if first.startswith('@'):
            out.insert(0, line)
        elif not first.startswith('#'):
            break
    return out


class PyFinder:
    """The finder's rules in plain Python (whole list, nested scopes kept)."""

    def __init__(self, lst):
        self.lst = lst
        self.pos = 0
        self.stack = [new_item()]
        self.completed = []
        self.pending = []

    def new_item_for(self, line, i):
        item = new_item()
        item.scope_def = line
        item.scope_name = st.GetFullNameForScopeDef(line)
        item.is_async_def = is_async_def(line)
        item.decorator_logicals = decorators(i, self.lst)
        return item

    def last_deeper(self, level):
        for i in range(len(self.pending) - 1, -1, -1):
            if self.pending[i].fIndentLevel > level:
                return i
        return -1

    def complete(self):
        item = self.stack.pop()
        if self.pending:
            if item.scope_def is None:
                item.body.extend(self.pending)
                del self.pending[:]
            else:
                i = self.last_deeper(item.scope_def.fIndentLevel)
                if i >= 0:
                    item.body.extend(self.pending[:i + 1])
                    del self.pending[:i + 1]
        self.completed.append(item)
        return self.stack[-1] if self.stack else None

    def next(self):
        if self.pos >= len(self.lst):
            while self.stack:
                self.complete()
        if not self.stack:
            return None
        current = self.stack[-1]
        line = self.lst[self.pos]
        self.pos += 1
        if line.fType == kComment or line.fType == kBlank:
            self.pending.append(line)
            return line
        while current.scope_def is not None and line.fIndentLevel <= current.scope_def.fIndentLevel:
            current = self.complete()
        current.body.extend(self.pending)
        del self.pending[:]
        current.body.append(line)
        if line.fType in kScopeKinds:
            self.stack.append(self.new_item_for(line, self.pos - 1))
        return line

    def until_end(self):
        while self.next() is not None:
            pass

    def pop_body(self):
        if not self.completed:
            return None
        item = self.completed.pop()
        body = list(item.body)
        del_item(item)
        return body


def walk_native(lists):
    start = time.perf_counter()
    count = 0
    for lst in lists:
        finder = nw._CScopeBodyFinder(lst, -1, False)
        finder.ProcessUntilEnd()
        while finder.PopCompletedScopeBody() is not None:
            count += 1
        finder.destroy()
    return time.perf_counter() - start, count


def walk_python(lists):
    start = time.perf_counter()
    count = 0
    for lst in lists:
        finder = PyFinder(lst)
        finder.until_end()
        while finder.pop_body() is not None:
            count += 1
    return time.perf_counter() - start, count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--rounds', type=int, default=5)
    args = parser.parse_args()

    lists = []
    for text in parsable_texts(args.root):
        lst = ss.LogicalsForText(text, 1)
        finder = st.CChangeFinder(lst)
        finder.FindChanges(list(lst), [])
        finder.destroy()
        lists.append(lst)
    print('%d files, %d logical lines' % (len(lists), sum(len(lst) for lst in lists)))

    results = interleaved([('native', lambda: walk_native(lists)), ('python', lambda: walk_python(lists))],
                          args.rounds)
    for k, (ours, theirs) in enumerate(zip(results['native'], results['python'])):
        assert ours[1] == theirs[1], (ours[1], theirs[1])
        print('round %d: native %.3f s, plain Python %.3f s (%d bodies): %.1fx' % (
            k + 1, ours[0], theirs[0], ours[1], theirs[0] / ours[0]))
    print('whole-file walk vs plain Python: median %.1fx' % median_ratio(
        [t for t, _ in results['python']], [t for t, _ in results['native']]))


if __name__ == '__main__':
    main()
