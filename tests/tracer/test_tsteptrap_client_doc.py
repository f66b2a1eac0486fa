"""The minimal client of docs/debugger-client.md, run as the page shows it,
under every interpreter: its stops, its output and its debug output."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import tracer_support

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "debugger-client.md")


def block(kind, holding=""):
    """The first fenced block of the page of that kind that holds the text
    `holding`."""
    with open(DOC) as page:
        text = page.read()
    return [b for b in re.findall(r"```%s\n(.*?)```" % kind, text, re.S) if holding in b][0]


class ClientDocTest(unittest.TestCase):

    def run_client(self, *args):
        folder = tempfile.mkdtemp(prefix="tsteptrap_client_")
        try:
            path = os.path.join(folder, "client.py")
            with open(path, "w") as client:
                client.write(block("python", '"""A minimal debugger client'))
            env = dict(os.environ, TSTEPTRAP_DIR=tracer_support.module_dir())
            run = subprocess.Popen([sys.executable, path] + list(args), env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            out, err = run.communicate()
            return run.returncode, out.decode(), err.decode()
        finally:
            shutil.rmtree(folder)

    def test_client_stops_at_its_breakpoint_as_shown(self):
        code, out, err = self.run_client()
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines(), block("text").splitlines())
        self.assertEqual(err, "")

    def test_debug_output_on_request(self):
        code, out, err = self.run_client("--debug")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines(), block("text").splitlines())
        lines = err.splitlines()
        for expected in ["STARTING STEPTRAP INIT", "START TRACING", "Stopping here for breakpoint",
                         "in __tracer_stop_trace()"]:
            self.assertTrue(expected in lines, expected)
        # The mask the client sets leaves out breakpoint file matching (0x08).
        self.assertFalse("FINDING BP FILENAME SYNONYMS" in lines)


if __name__ == "__main__":
    unittest.main()
