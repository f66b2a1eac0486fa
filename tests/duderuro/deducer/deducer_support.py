"""What the deducer suites share: a fresh interpreter (the module keeps
process-wide state, and a failed or changed import must not leak into the
other tests)."""
import os
import subprocess
import sys


def run_fresh(code, optimize=False):
    """Runs `code` in a new interpreter; (exit code, stdout, stderr)."""
    flags = ['-O'] if optimize else []
    r = subprocess.run([sys.executable, *flags, '-c', code], capture_output=True, text=True,
                       env=dict(os.environ), timeout=120)
    return r.returncode, r.stdout.strip(), r.stderr


def library_files(step):
    """Every step-th source file of the standard library (site-packages and
    caches left out), in path order."""
    root = os.path.dirname(os.__file__)
    paths = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__'))
        paths.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return paths[::step]


def right_hand_sides(path):
    """The source texts of the values assigned in a file (plain, annotated
    and augmented assignments); none when the file does not compile."""
    import ast
    import warnings
    try:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            tree = ast.parse(text)
    except (UnicodeDecodeError, SyntaxError, ValueError):
        return []
    out = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.Assign, ast.AnnAssign, ast.AugAssign)) and node.value is not None:
            segment = ast.get_source_segment(text, node.value)
            if segment:
                out.append(segment)
    return out


def stub_parser_manager():
    """Registers an analysis manager whose stub-file parser is a line
    analyzer, as the environment's is; returns it."""
    import singleton
    from duderuro import treeprobe

    class Manager:
        fPyiLogicalAnalyzer = treeprobe.CPGenAnalyzerImpl((3, 12, 1))

    manager = Manager()
    singleton.GetSingletons().fAnalysisMgr = manager
    return manager
