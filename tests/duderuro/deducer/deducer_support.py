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
