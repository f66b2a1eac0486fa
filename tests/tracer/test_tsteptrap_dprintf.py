"""The debug printer: output target, category mask and robustness."""
import sys
import unittest

import tracer_support

tsteptrap = tracer_support.load()


class FailingWriter(object):
    def __init__(self):
        self.calls = 0

    def write(self, text):
        self.calls += 1
        raise IOError("disk full")

    def flush(self):
        raise IOError("still full")


class DprintfTest(unittest.TestCase):

    def test_off_until_a_file_is_given(self):
        out = tracer_support.Collector()
        tsteptrap.init(*tracer_support.init_args())
        self.assertEqual(out.text(), "")
        tsteptrap.set_dprintf_file(out, -1, 0)
        tsteptrap.init(*tracer_support.init_args())
        text = out.text()
        self.assertTrue("STARTING STEPTRAP INIT\n" in text, text)
        self.assertTrue("INIT CORE\n" in text, text)
        self.assertTrue(text.endswith("DONE WITH INIT STEPTRAP\n"), text)
        self.assertTrue(out.flushes >= 3)

    def test_mask_selects_categories(self):
        out = tracer_support.Collector()
        tsteptrap.set_dprintf_file(out, 3, 0)
        # (mask, whether the trace log at 0x04 shows)
        for mask, shows in [(0x54, True), (0x08, False), (0x40, False), (0x04, True), (0, False)]:
            del out.parts[:]
            tsteptrap.set_dprintf_mask(mask)
            tsteptrap.reset()
            self.assertEqual("RESET REACHED\n" in out.text(), shows, hex(mask))
        tsteptrap.set_dprintf_mask(0x54)
        del out.parts[:]
        tsteptrap.destroy()
        self.assertTrue("DESTROY REACHED\n" in out.text())

    def test_none_switches_output_off(self):
        out = tracer_support.Collector()
        tsteptrap.set_dprintf_file(out, -1, 0)
        tsteptrap.reset()
        self.assertTrue(out.parts)
        del out.parts[:]
        tsteptrap.set_dprintf_file(None, -1, 0)
        tsteptrap.reset()
        self.assertEqual(out.parts, [])

    def test_failing_file_never_reaches_the_program(self):
        bad = FailingWriter()
        tsteptrap.set_dprintf_file(bad, -1, 0)
        self.assertTrue(tsteptrap.reset() is None)
        self.assertTrue(bad.calls >= 1)
        self.assertEqual(sys.exc_info()[0], None)

    def test_formatted_arguments(self):
        out = tracer_support.Collector()
        tsteptrap.set_dprintf_file(out, -1, 0)
        tsteptrap.raise_exception(None, ValueError("x"))
        text = out.text()
        self.assertTrue("Setting pending exception to 0x" in text or "Setting pending exception to " in text, text)
        del out.parts[:]
        tsteptrap.stop_trace()
        self.assertTrue("STOP TRACE AFTER 0 INSTRUCTIONS\n" in out.text(), out.text())

    def test_failures_report_the_exception_and_clear_it(self):
        def hooks(flag):
            raise KeyError("hook broke")

        out = tracer_support.Collector()
        tsteptrap.set_dprintf_file(out, -1, 0)
        tsteptrap.init(*tracer_support.init_args(install_thread_hooks_cb=hooks))
        del out.parts[:]
        self.assertTrue(tsteptrap.start_trace() is None)
        tsteptrap.stop_trace()
        sys.settrace(None)
        text = out.text()
        self.assertTrue("Failure calling install_thread_hooks_cb\nEXCEPTION IN DEBUG TRACER:\n" in text, text)
        self.assertTrue("KeyError" in text and "hook broke" in text, text)
        # With the failure category masked off, nothing of it is written.
        tsteptrap.set_dprintf_mask(0x04)
        del out.parts[:]
        tsteptrap.start_trace()
        tsteptrap.stop_trace()
        sys.settrace(None)
        self.assertFalse("Failure calling" in out.text())
        self.assertTrue("START TRACING\n" in out.text())

    def test_printing_inside_the_file_is_dropped(self):
        class Reentrant(tracer_support.Collector):
            def write(self, text):
                tracer_support.Collector.write(self, text)
                tsteptrap.get_exception_mode()
                tsteptrap.raise_exception(None, None)  # would print "Clearing pending exception"

        out = Reentrant()
        tsteptrap.set_dprintf_file(out, -1, 0)
        tsteptrap.reset()
        self.assertEqual(out.text(), "RESET REACHED\nRESET THREAD TABLE\n")


if __name__ == "__main__":
    unittest.main()
