"""Is-defined questions per second: CIsDefinedSupport._IsDefinedInBytes over
the infos of every name that the line analyzer records for the standard
library, beside the same rule written in plain Python here, in one run with
the two sides interleaved round by round. Prints both rates and the ratio
(target: the native support at least 5 times faster).

Run by hand, from the repository root:

    PYTHONPATH=build/python /root/.pyenv/versions/3.12.1/bin/python3.12 \\
        bench/environment/bench_reasondefs.py [--root DIR] [--rounds N]

A question is one name of one file with all the infos the file's lines
record for it (type equivalences and argument equivalences), joined with ";"
in byte order, asked under the flags of a plain name lookup in a function
(include_names and include_type_params) and, every third question, with
include_used too.
"""
import argparse
import collections
import gc
import os
import sys
import time
import warnings

from duderuro import namefacts, nestfacts, reasondefs
from duderuro import stmtspan as ss
from duderuro import treeprobe as tp
from trelbase import location

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from benchlib import source_files  # noqa: E402

# --- The rule in plain Python ------------------------------------------------------

_BINDING_KINDS = frozenset(b'nWHcdmUpAfal')
_LEADING_KINDS = frozenset(b'IsuTB')
_PAYLOAD_KINDS = frozenset(b'Isu')
_OPEN, _CLOSE, _QUOTES = frozenset(b'([{'), frozenset(b')]}'), frozenset(b'\'"')
_NESTED = (b'(', b'[', b'{', b"'", b'"')


def _literal_end(text, pos):
    """The index after the string literal whose quote is at pos."""
    quote = text[pos:pos + 1]
    triple = text[pos:pos + 3] == quote * 3
    close = quote * 3 if triple else quote
    i = pos + len(close)
    while i < len(text):
        if text[i] == 0x5C:  # a backslash escapes the next byte
            i += 2
            continue
        if text.startswith(close, i):
            return i + len(close)
        if not triple and text[i] == 0x0A:
            return i
        i += 1
    return len(text)


def _find_level0(text, sep, start=0):
    """The first sep byte at bracket level 0 outside literals, or -1."""
    if not any(c in text for c in _NESTED):
        return text.find(sep, start)
    level, i, target = 0, start, sep[0]
    while i < len(text):
        c = text[i]
        if c == target and level == 0:
            return i
        if c in _QUOTES:
            i = _literal_end(text, i)
            continue
        if c in _OPEN:
            level += 1
        elif c in _CLOSE:
            level -= 1
        i += 1
    return -1


def _items(compound):
    start = 0
    while True:
        end = _find_level0(compound, b';', start)
        if end < 0:
            yield compound[start:]
            return
        yield compound[start:end]
        start = end + 1


def _kind(item):
    while len(item) >= 2 and item[0] == 0x3A and item[1] in _LEADING_KINDS:
        if item[1] in _PAYLOAD_KINDS:
            blank = _find_level0(item, b' ', 2)
            item = b'' if blank < 0 else item[blank + 1:]
        else:
            item = item[2:]
    return item[1] if len(item) >= 2 and item[0] == 0x3A else 0x21


def py_is_defined_in_bytes(fully_scoped, compound_ibytes, info, include_used, local_only, pyi_only, include_names,
                           include_type_params, ctx):
    if not compound_ibytes or not (include_names or include_type_params):
        return None
    for item in _items(compound_ibytes):
        if not item:
            continue
        kind = _kind(item)
        if kind == 0x50:
            counts = include_type_params
        else:
            counts = include_names and (include_used or kind in _BINDING_KINDS)
        if counts:
            if pyi_only and not info.key.for_loc.fUrl.endswith('.pyi'):
                return None
            return info.key.for_loc
    return None


# --- The questions -------------------------------------------------------------------


def questions(root):
    """[(fully scoped name, compound info bytes, record)] for every name of
    every file the analyzer reads."""
    analyzer = tp.CPGenAnalyzerImpl(tuple(sys.version_info[:3]))
    out = []
    for path in source_files(root):
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            continue
        loc = location.CreateFromName(path)
        key = nestfacts.CNestFactsKey(loc, '', ':primary', loc, '')
        record = nestfacts.CNestFacts(key, b'', 2.0, False, False)
        infos = collections.defaultdict(set)
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            lines = ss.LogicalsForText(text)
        for line in lines:
            if line.fType in (ss.kBlankLine, ss.kComment) or not line.fToks:
                continue
            if analyzer.AnalyzeSingleLogical(line, False) is not None:
                continue
            for equivs in (line.fTypeEquivs, line.fArgTypeEquivs):
                for name, ibytes in equivs or ():
                    infos[name].add(ibytes)
        for name, items in infos.items():
            out.append((namefacts.FullyScopedName(loc, '', name.decode('utf-8')), b';'.join(sorted(items)), record))
    return out


def time_side(ask, calls):
    gc.disable()
    start = time.perf_counter()
    for args in calls:
        ask(*args)
    elapsed = time.perf_counter() - start
    gc.enable()
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.__file__))
    parser.add_argument('--rounds', type=int, default=5)
    args = parser.parse_args()

    qs = questions(args.root)
    calls = [(fs, ibytes, record, i % 3 == 0, False, False, True, True, None)
             for i, (fs, ibytes, record) in enumerate(qs)]
    support = reasondefs.CIsDefinedSupport(None, None)
    native = support._IsDefinedInBytes
    mismatches = sum(1 for c in calls if native(*c) is not py_is_defined_in_bytes(*c))
    defined = sum(1 for c in calls if native(*c) is not None)
    print('%d questions (%d defined), %d answers differ' % (len(calls), defined, mismatches))

    best_native = best_python = float('inf')
    for _ in range(args.rounds):
        best_native = min(best_native, time_side(native, calls))
        best_python = min(best_python, time_side(py_is_defined_in_bytes, calls))
    print('native support  %10.0f questions/s' % (len(calls) / best_native))
    print('plain Python    %10.0f questions/s' % (len(calls) / best_python))
    print('ratio           %10.1fx' % (best_python / best_native))
    return 1 if mismatches else 0


if __name__ == '__main__':
    sys.exit(main())
