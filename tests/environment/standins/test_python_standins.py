"""The pure-Python stand-ins of the environment and the Qt test fakes."""

import logging
import os
import sys
import unittest

from trelbase import location, objtools, oddtools
import singleton

_FAKES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'support',
                      'fakes')


class LocationTest(unittest.TestCase):

    def test_equality_order_and_hash(self):
        a = location.CreateFromUrl('file:///a.py')
        a2 = location.CreateFromUrl(b'file:///a.py')
        b = location.CreateFromUrl('file:///b.py')
        self.assertEqual(a, a2)
        self.assertIs(a, a2)
        self.assertEqual(hash(a), hash(a2))
        self.assertLess(a, b)
        self.assertEqual(sorted([b, a]), [a, b])
        self.assertEqual(len({a, a2, b}), 2)
        self.assertEqual(a.fUrl, 'file:///a.py')
        self.assertNotEqual(a, 'file:///a.py')

    def test_immutable_and_typed(self):
        a = location.CreateFromUrl('file:///a.py')
        with self.assertRaises(AttributeError):
            a.fUrl = 'x'
        with self.assertRaises(TypeError):
            location.CResourceLocation(3)

    def test_file_names(self):
        loc = location.CreateFromName('/tmp/with space.py')
        self.assertTrue(loc.IsLocalFile())
        self.assertEqual(loc.GetPath(), '/tmp/with space.py')
        self.assertIsNone(location.CreateFromUrl('http://x/y').GetPath())


class OddtoolsTest(unittest.TestCase):

    def test_logs_the_exception_being_handled(self):
        with self.assertLogs('trelbase', level='ERROR') as cm:
            try:
                raise ValueError('boom')
            except ValueError:
                oddtools.LogException()
        self.assertIn('ValueError: boom', cm.output[0])

    def test_nothing_outside_a_handler(self):
        logger = logging.getLogger('trelbase')
        records = []
        handler = logging.Handler()
        handler.emit = records.append
        logger.addHandler(handler)
        try:
            oddtools.LogException()
        finally:
            logger.removeHandler(handler)
        self.assertEqual(records, [])


class ObjtoolsAndSingletonTest(unittest.TestCase):

    def test_objtools(self):
        class Bad:
            def __repr__(self):
                raise RuntimeError

        self.assertIn('repr failed', objtools.SafeRepr(Bad()))
        self.assertEqual(len(objtools.SafeRepr('x' * 500, 50)), 50)
        self.assertEqual(objtools.FullClassName(1), 'builtins.int')
        self.assertEqual(objtools.CAttribHolder(a=1).a, 1)

    def test_singletons(self):
        s = singleton.GetSingletons()
        self.assertIs(s, singleton.GetSingletons())
        self.assertIsNone(s.fAnalysisMgr)
        s.fAnalysisMgr = 'mgr'
        try:
            self.assertEqual(singleton.GetSingletons().fAnalysisMgr, 'mgr')
        finally:
            singleton.ResetSingletons()
        self.assertIsNone(s.fAnalysisMgr)
        with self.assertRaises(AttributeError):
            s.other


class QtFakesTest(unittest.TestCase):

    def test_absent_by_default(self):
        if _FAKES in sys.path:
            self.skipTest('fakes already on the path')
        with self.assertRaises(ImportError):
            import viewtools.qt_base  # noqa: F401

    def test_fakes_when_switched_on(self):
        sys.path.insert(0, _FAKES)
        try:
            from viewtools import qt_base, qt_mainloop
            obj = qt_base.QObject()
            seen = []
            obj.destroyed.connect(seen.append)
            obj.delete()
            obj.delete()
            self.assertEqual(seen, [obj])
            with self.assertRaises(RuntimeError):
                obj.destroyed.connect(seen.append)
            self.assertTrue(qt_mainloop.OnMainThread())
            qt_mainloop.RunLaterOnMainThread(seen.append, 'later')
            self.assertEqual(qt_mainloop.PendingCount(), 1)
            self.assertEqual(qt_mainloop.RunPending(), 1)
            self.assertEqual(seen[-1], 'later')
        finally:
            sys.path.remove(_FAKES)
            for name in [n for n in sys.modules if n == 'viewtools' or n.startswith('viewtools.')]:
                del sys.modules[name]


if __name__ == '__main__':
    unittest.main()
