"""What the standard-library benchmarks share: the files they read and the
ast.parse anchor they are measured against."""
import ast
import gc
import importlib.machinery
import os
import shutil
import symtable
import sys
import time
import warnings


kLeftOut = ('site-packages', '__pycache__')


def source_files(root, left_out=kLeftOut):
    """The .py files below root in a fixed order, the folders named in
    left_out (by default site-packages) left out."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in left_out)
        for name in sorted(files):
            if name.endswith('.py'):
                yield os.path.join(folder, name)


def _accepted_sources(root, check, left_out=kLeftOut):
    """(path, text) of the UTF-8 files below root that check(text, path)
    accepts without a SyntaxError or ValueError (warnings of odd escapes
    off)."""
    return accepted_sources(source_files(root, left_out), check)


def accepted_sources(paths, check):
    """(path, text) of the UTF-8 files of paths that check(text, path)
    accepts, as _accepted_sources."""
    sources = []
    for path in paths:
        try:
            with open(path, encoding='utf-8') as f:
                text = f.read()
            with warnings.catch_warnings():
                warnings.simplefilter('ignore')
                check(text, path)
        except (UnicodeDecodeError, SyntaxError, ValueError):
            continue
        sources.append((path, text))
    return sources


def parsable_sources(root, left_out=kLeftOut):
    """(path, text) of the files below root that ast.parse accepts."""
    return _accepted_sources(root, lambda text, path: ast.parse(text), left_out)


def symtable_check(text, path):
    symtable.symtable(text, path, 'exec')


def symtable_sources(root, left_out=kLeftOut):
    """(path, text) of the files below root that symtable.symtable accepts
    (and so ast.parse too)."""
    return _accepted_sources(root, symtable_check, left_out)


def time_ast_symtable(sources):
    """Seconds that ast.parse + symtable.symtable take over (path, text)
    sources."""
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        for path, text in sources:
            ast.parse(text)
            symtable.symtable(text, path, 'exec')
    return time.perf_counter() - start


def parsable_texts(root):
    """The texts of the files below root that ast.parse accepts."""
    return [text for _, text in parsable_sources(root)]


def time_ast(texts):
    """Seconds that ast.parse takes over texts (warnings of odd escapes off)."""
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        for text in texts:
            ast.parse(text)
    return time.perf_counter() - start


def time_parses(parse, calls, finished, refused_error, collector_off=False):
    """(seconds, refused) of parse(*args) for every args of calls, each tree
    handed to finished; refused_error counts a refused line."""
    refused = 0
    if collector_off:
        gc.disable()
    start = time.perf_counter()
    for args in calls:
        try:
            node = parse(*args)
        except refused_error:
            refused += 1
            continue
        if node is not None:
            finished(node)
    elapsed = time.perf_counter() - start
    if collector_off:
        gc.enable()
    return elapsed, refused


def interleaved(sides, rounds):
    """Runs every side once per round, in one process, the sides' order
    reversed every other round so that a change of the machine's load falls
    on both; sides are (name, run) pairs, run() giving its result (seconds or
    a tuple starting with them). {name: [result of each round]}."""
    results = {name: [] for name, _ in sides}
    for n in range(rounds):
        for name, run in (sides if n % 2 == 0 else sides[::-1]):
            # What an earlier side left for the collector is not this side's cost.
            gc.collect()
            results[name].append(run())
    return results


def median_ratio(ours, anchor):
    """The median of the per-round ratios ours / anchor (lists of seconds)."""
    ratios = sorted(a / b for a, b in zip(ours, anchor))
    middle = len(ratios) // 2
    return ratios[middle] if len(ratios) % 2 else (ratios[middle - 1] + ratios[middle]) / 2


def copy_library(target, left_out):
    """A copy at target of the running interpreter's library, the folders
    named in left_out left out, its links kept as links."""
    shutil.copytree(os.path.dirname(os.__file__), target,
                    ignore=lambda folder, names: [n for n in names if n in left_out], symlinks=True)


def debian_jedi(dist_packages='/usr/lib/python3/dist-packages'):
    """Debian's Jedi, imported from its dist-packages folder."""
    if dist_packages not in sys.path:
        sys.path.append(dist_packages)
    # Debian's Jedi is made for 3.11: it still asks the path finder for
    # find_module, which 3.12 dropped. The finder's find_spec answers it.
    finder = importlib.machinery.PathFinder
    if not hasattr(finder, 'find_module'):
        def find_module(fullname, path=None):
            found = finder.find_spec(fullname, path)
            return None if found is None else found.loader
        finder.find_module = staticmethod(find_module)
    import jedi
    return jedi
