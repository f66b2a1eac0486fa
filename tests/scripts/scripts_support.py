"""What the tests of scripts/ share: the checks' modules on the path, and
scratch repositories holding the files a case needs."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECKS = os.path.join(SOURCE, "scripts", "checks")
sys.path.insert(0, CHECKS)
sys.path.insert(0, os.path.join(SOURCE, "scripts"))

EXCEPTIONS = """[reserved] defined by CPython
_Py*
[reserved] the import system's entry of _demo
PyInit__demo
[unused] module entries
PyInit_*
"""


class ScratchRepo:
    """A git work tree in a temporary folder holding the given files (paths
    relative to it -> text) and the checks' exception list; files are new,
    not committed, as a throwaway change is."""

    def __init__(self, files, exceptions=EXCEPTIONS):
        self.root = tempfile.mkdtemp(prefix="layout-checks-")
        subprocess.run(["git", "init", "-q", self.root], check=True)
        files = dict(files)
        files["scripts/checks/exceptions.txt"] = exceptions
        for path, text in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

    def __enter__(self):
        return self.root

    def __exit__(self, *exc):
        shutil.rmtree(self.root, True)
