"""InfoBytesIter against a plain-Python scanner of the same rules, in one run:
every compound info-bytes value of the line entries the line analyser gives
for a sample of the standard library, walked item by item. Both sides must
give the same items; then they run in interleaved rounds and the median of
the per-round ratios is reported. Run by hand:

    PYTHONPATH=build/python:tests/support python3.12 bench/duderuro/reasonloops/bench_infobytes.py [--step N] [--rounds N]
"""
import argparse
import os
import statistics
import time
import warnings

import dcprobe
from duderuro import deducer
from duderuro import namefacts as nf
from duderuro import reasonloops
from duderuro import stmtspan
from duderuro import treeprobe
from trelbase import location

DEFAULT_LOC = location.CreateFromName('/bench/default.py')
DEFAULT_SCOPE = 'S|0|'
BUILTINS = location.CreateFromName('/bench/builtins.pyi')
TYPING = location.CreateFromName('/bench/typing.pyi')


class Memo:
    def GetBuiltinLoc(self):
        return BUILTINS

    def GetTypingLoc(self):
        return TYPING


class Evaluator:
    def EvaluateSimpleCondition(self, loc, scope_name, condition, ctx):
        return True


class Engine(deducer.CDeducer):
    pass


# --- The plain-Python scanner ---------------------------------------------------------

TERMS = b'usIBT'


def literal_end(b, quote_pos):
    """The position after the string literal at a quote (its end when the
    literal is not closed)."""
    q = b[quote_pos:quote_pos + 1]
    triple = b[quote_pos:quote_pos + 3] == q * 3
    close = q * 3 if triple else q
    pos = quote_pos + len(close)
    while pos < len(b):
        c = b[pos:pos + 1]
        if c == b'\\':
            pos += 2
        elif b.startswith(close, pos):
            return pos + len(close)
        elif not triple and c == b'\n':
            return pos
        else:
            pos += 1
    return len(b)


def non_nested_blank(b, start):
    level = 0
    pos = start
    while pos < len(b):
        c = b[pos]
        if c in b'([{':
            level += 1
        elif c in b')]}':
            level -= 1
        elif c in b'"\'':
            pos = literal_end(b, pos)
            continue
        elif c == 32 and level == 0:
            return pos
        pos += 1
    return -1


def location_of(b, start, end):
    return location.CreateFromUrl(nf.AsStr(nf.DecodeUrl(b[start:end])))


def process_start(b, pos, default_loc, default_scope, engine, ctx):
    """((loc, scope), next position) of the item at pos, (None, next) when skipped."""
    length = len(b)
    url = scope_term = cond = None
    builtins_pos = typing_pos = -1
    while True:
        x = b[pos]
        y = b[pos + 1] if pos + 1 < length else 0
        if x != 58 or y not in TERMS:
            break
        if y in b'us':
            start = pos + 2
            if start >= length:
                raise ValueError('Invalid start')
            end = b.find(b' ', start)
            if end < 0:
                return None, pos
            if y == 117:
                url = (start, end)
            else:
                scope_term = (start, end)
            nxt = end + 1
        elif y == 73:
            start = pos + 2
            end = non_nested_blank(b, start)
            if end < 0:
                return None, pos
            cond = (start, end)
            nxt = end + 1
        else:
            if y == 66:
                builtins_pos = pos
            else:
                typing_pos = pos
            nxt = pos + 2
        if nxt >= length:
            return None, pos
        pos = nxt
    loc, scope, module_pos = default_loc, default_scope, -1
    if builtins_pos >= 0 or typing_pos >= 0:
        memo = engine._fLocCache
        if builtins_pos > typing_pos:
            loc, module_pos = memo.GetBuiltinLoc(), builtins_pos
        else:
            loc, module_pos = memo.GetTypingLoc(), typing_pos
        scope = ''
    if url is not None and url[0] < url[1] and url[0] > module_pos:
        loc = location_of(b, *url)
    if scope_term is not None and scope_term[0] > module_pos:
        scope = b[scope_term[0]:scope_term[1]].decode('utf-8')
    if cond is not None and cond[0] < cond[1]:
        if not engine._fSimpleConditionEvaluator.EvaluateSimpleCondition(loc, scope, b[cond[0]:cond[1]], ctx):
            return None, pos
    return (loc, scope), pos


def plain_items(b, default_loc, default_scope, engine, ctx):
    pos = 0
    length = len(b)
    while pos < length:
        level = 0
        pair = None
        while pair is None and pos < length:
            pair, pos = process_start(b, pos, default_loc, default_scope, engine, ctx)
            start, end = pos, -1
            while pos < length and end == -1:
                c = b[pos]
                pos += 1
                if c in b'([{':
                    level += 1
                elif c in b')]}':
                    level -= 1
                elif c in b'"\'':
                    pos = literal_end(b, pos - 1)
                elif c == 59 and level == 0:
                    end = pos - 1
        if pair is None:
            return
        yield pair[0], pair[1], b[start:end if end >= 0 else length]


# --- The run --------------------------------------------------------------------------

def library_values(step):
    """The info-bytes values of the line entries of every step-th file."""
    root = os.path.dirname(os.__file__)
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__'))
        paths.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    analyzer = treeprobe.CPGenAnalyzerImpl((3, 12, 1))
    values = []
    for path in paths[::step]:
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            for line in stmtspan.LogicalsForText(text):
                if analyzer.AnalyzeSingleLogical(line, False) is not None:
                    continue
                for entries in (line.fTypeEquivs, line.fArgTypeEquivs):
                    values.extend(info for _, info in entries or ())
    return values


def native_side(values, engine):
    count = 0
    start = time.perf_counter()
    for b in values:
        for _ in reasonloops.InfoBytesIter(b, DEFAULT_LOC, DEFAULT_SCOPE, engine, None):
            count += 1
    return time.perf_counter() - start, count


def plain_side(values, engine):
    count = 0
    start = time.perf_counter()
    for b in values:
        for _ in plain_items(b, DEFAULT_LOC, DEFAULT_SCOPE, engine, None):
            count += 1
    return time.perf_counter() - start, count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--step', type=int, default=4, help='every step-th library file')
    parser.add_argument('--rounds', type=int, default=9, help='interleaved rounds')
    opts = parser.parse_args()
    engine = Engine()
    dcprobe.SetField(engine, '_fLocCache', Memo())
    dcprobe.SetField(engine, '_fSimpleConditionEvaluator', Evaluator())
    values = library_values(opts.step)
    for b in values:
        native = list(reasonloops.InfoBytesIter(b, DEFAULT_LOC, DEFAULT_SCOPE, engine, None))
        plain = list(plain_items(b, DEFAULT_LOC, DEFAULT_SCOPE, engine, None))
        if native != plain:
            raise SystemExit('the sides differ on %r:\n  %r\n  %r' % (b, native, plain))
    ratios = []
    native_total = plain_total = 0.0
    items = 0
    for _ in range(opts.rounds):
        plain_s, items = plain_side(values, engine)
        native_s, _ = native_side(values, engine)
        plain_total += plain_s
        native_total += native_s
        ratios.append(plain_s / native_s)
    print('%d info-bytes values, %d items a round, %d rounds' % (len(values), items, opts.rounds))
    print('  plain Python: %.3f us an item' % (plain_total / (items * opts.rounds) * 1e6))
    print('  InfoBytesIter: %.3f us an item' % (native_total / (items * opts.rounds) * 1e6))
    print('  median ratio plain / InfoBytesIter: %.2fx' % statistics.median(ratios))


if __name__ == '__main__':
    main()
