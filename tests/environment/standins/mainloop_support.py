"""What the stand-ins' scanning tests share."""
import tempfile
import unittest

from viewtools import panelkit


class MainLoopCase(unittest.TestCase):
    """Each test starts on an empty main loop, which is emptied again after
    it, and has a temporary folder, self.tmp."""

    def setUp(self):
        panelkit.reset()
        self.addCleanup(panelkit.reset)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
