"""Main-thread hand-over and Qt ties, with the Qt test fakes on the path.

The look-ups of the Qt class and the main-loop module are cached once per
process: every test here runs in its own process with the fakes present.
"""
import gc
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support', 'fakes'))

from viewtools import qt_mainloop  # noqa: E402  (the importing thread is the main thread)
from viewtools.qt_base import QObject  # noqa: E402

from trelbase.destroyable import CDestroyable  # noqa: E402

OPTIMIZED_TOO = True


class Tracked(CDestroyable):
    def __init__(self, log):
        CDestroyable.__init__(self, ['changed'])
        self.log = log

    def _destroy_impl(self):
        self.log.append(threading.current_thread())


def drop_in_thread(holder):
    worker = threading.Thread(target=holder.clear)
    worker.start()
    worker.join()
    return worker


class MainThreadTest(unittest.TestCase):
    def test_created_on_main_dropped_elsewhere(self):
        log = []
        holder = [Tracked(log)]
        drop_in_thread(holder)
        self.assertEqual(log, [])  # not destroyed by the finalising thread
        self.assertEqual(qt_mainloop.PendingCount(), 1)
        self.assertEqual(qt_mainloop.RunPending(), 1)
        self.assertEqual(log, [threading.main_thread()])
        gc.collect()
        self.assertEqual(qt_mainloop.PendingCount(), 0)

    def test_created_elsewhere_is_destroyed_where_dropped(self):
        log = []
        holder = []
        maker = threading.Thread(target=lambda: holder.append(Tracked(log)))
        maker.start()
        maker.join()
        worker = drop_in_thread(holder)
        self.assertEqual(log, [worker])
        self.assertEqual(qt_mainloop.PendingCount(), 0)

    def test_dropped_on_main_thread_is_destroyed_at_once(self):
        log = []
        holder = [Tracked(log)]
        holder.clear()
        self.assertEqual(log, [threading.current_thread()])
        self.assertEqual(qt_mainloop.PendingCount(), 0)

    def test_destroyed_before_drop_needs_nothing(self):
        log = []
        obj = Tracked(log)
        obj.destroy()
        holder = [obj]
        del obj
        drop_in_thread(holder)
        self.assertEqual(qt_mainloop.PendingCount(), 0)
        self.assertEqual(len(log), 1)


class FinaliserErrorTest(unittest.TestCase):
    def test_error_in_finaliser(self):
        class Broken(CDestroyable):
            def destroyed(self):
                raise ValueError('broken destroyed')

        unraisable = []
        old_hook = sys.unraisablehook
        sys.unraisablehook = unraisable.append
        try:
            if __debug__:
                with self.assertLogs('trelbase', level='ERROR') as logs:
                    Broken()
                self.assertIs(logs.records[0].exc_info[0], ValueError)
                self.assertEqual(unraisable, [])
            else:
                Broken()
                self.assertEqual(len(unraisable), 1)
                self.assertIs(unraisable[0].exc_type, ValueError)
        finally:
            sys.unraisablehook = old_hook


class QtTieTest(unittest.TestCase):
    def test_qt_object_death_disconnects(self):
        x = Tracked([])
        q = QObject()
        log = []
        record = x.connect_while_alive('changed', lambda *a: log.append(a), q, 'extra')
        alive, hook = record.while_alive
        self.assertIs(alive, q)
        self.assertEqual(q.destroyed.slots, [hook])
        x.emit('changed', 1)
        q.delete()
        self.assertIsNone(record.proc)
        self.assertEqual(x.num_catchers('changed'), 0)
        x.emit('changed', 2)
        self.assertEqual(log, [(1, 'extra')])

    def test_destroying_owner_unhooks_qt_object(self):
        x = Tracked([])
        q = QObject()
        record = x.connect_while_alive('changed', print, q)
        x.destroy()
        self.assertIsNone(record.while_alive)
        self.assertEqual(q.destroyed.slots, [])
        q.delete()

    def test_gone_qt_object_is_ignored(self):
        x = Tracked([])
        q = QObject()
        record = x.connect_while_alive('changed', print, q)
        hook = record.while_alive[1]
        q.destroyed.disconnect(hook)  # the tie is gone on the Qt side already
        x.disconnect(record)  # RuntimeError from Qt is ignored
        self.assertIsNone(record.proc)

    def test_class_wide_qt_tie(self):
        q = QObject()
        log = []
        record = Tracked.class_connect_while_alive('changed', lambda *a: log.append(a), q)
        self.assertIsNone(record.while_alive)
        Tracked([]).emit('changed', 1)
        q.delete()
        self.assertIsNone(record.proc)
        Tracked([]).emit('changed', 2)
        self.assertEqual(log, [(1,)])

    def test_connect_to_deleted_qt_object_fails(self):
        x = Tracked([])
        q = QObject()
        q.delete()
        with self.assertRaises(RuntimeError):
            x.connect_while_alive('changed', print, q)
        self.assertEqual(x.num_catchers('changed'), 1)

    def test_qt_lookup_result(self):
        x = Tracked([])
        y = Tracked([])
        record = x.connect_while_alive('changed', print, y)
        # A CDestroyable alive object uses its destroy signal, not Qt.
        self.assertEqual(record.while_alive[1].signal_name, 'destroy')
        self.assertEqual(y.num_catchers('destroy'), 1)


if __name__ == '__main__':
    unittest.main()
