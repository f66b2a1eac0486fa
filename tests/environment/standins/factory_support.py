"""What the suites of the analysis factory share: a tree of module files
made in a temporary folder, and a sample of the standard library."""
import ast
import os
import sysconfig
import tempfile

from trelbase import location


def MakeTree(test, files):
    """Makes every file of `files` (paths relative to a new temporary folder,
    "/" separated; a path ending in "/" is an empty folder) and gives the
    folder. Removed when the test ends."""
    tmp = tempfile.TemporaryDirectory()
    test.addCleanup(tmp.cleanup)
    for rel in files:
        path = os.path.join(tmp.name, *rel.split('/'))
        if rel.endswith('/'):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write('# %s\n' % rel)
    return tmp.name


def Loc(root, rel):
    return location.CreateFromName(os.path.join(root, *rel.split('/')))


def StdlibDir():
    return sysconfig.get_paths()['stdlib']


def StdlibSample(every=40):
    """ast.py and every `every`-th .py file of the standard library (tests
    and site-packages left out), in path order."""
    root = StdlibDir()
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ('site-packages', '__pycache__', 'test', 'tests'))
        files.extend(os.path.join(dirpath, n) for n in sorted(filenames) if n.endswith('.py'))
    return [os.path.join(root, 'ast.py')] + files[::every]


def AbsoluteImportNames(path):
    """The module names of the absolute imports of a file ("import a.b" and
    "from a.b import c" give "a.b"); empty when the file does not parse."""
    try:
        with open(path, 'rb') as f:
            tree = ast.parse(f.read())
    except (SyntaxError, ValueError, OSError):
        return set()
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module)
    return names
