"""Shared by the constfold suites: parse trees of one line of source, the
nodes of a tree, a fresh interpreter and the standard-library sample."""
import os
import subprocess
import sys

from duderuro import stmtspan
from duderuro import treeprobe

_analyzer = []


def Analyzer():
    if not _analyzer:
        _analyzer.append(treeprobe.CPGenAnalyzerImpl((3, 12, 1)))
    return _analyzer[0]


def Parse(source):
    """The tree of one logical line of source, or None; the caller hands it
    back with treeprobe.FinishedWithNode."""
    line = stmtspan.SingleLogicalForText(source + '\n')
    return Analyzer().ParseTokenListToNode(list(line.fToks), False)


def Walk(node):
    """The nodes of a tree, parents before children."""
    yield node
    for child in node.fChildren or ():
        yield from Walk(child)


def Outermost(tree, cls):
    """The first node of the class in a walk of the tree, or None."""
    return next((n for n in Walk(tree) if isinstance(n, cls)), None)


def RunFresh(code, *flags):
    """Runs code in a new interpreter: (return code, stdout, stderr)."""
    r = subprocess.run([sys.executable, *flags, '-c', code], capture_output=True, text=True, env=dict(os.environ),
                       timeout=120)
    return r.returncode, r.stdout, r.stderr


def CheckPrinted(test, code, expected):
    """Runs code in a new interpreter; what it prints, stripped, must be
    `expected` (stderr shown otherwise)."""
    rc, out, err = RunFresh(code)
    test.assertEqual(out.strip(), expected, err)


def LibraryFiles(step):
    """Every step-th source file of the standard library (site-packages left
    out), in path order."""
    root = os.path.dirname(os.__file__)
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__'))
        paths.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return paths[::step]
