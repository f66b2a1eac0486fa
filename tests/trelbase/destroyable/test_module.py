"""Module services of trelbase.destroyable: the published table, the callback
adapters and the cached Qt look-ups when no Qt is present."""
import inspect
import subprocess
import sys
import textwrap
import unittest

from trelbase import destroyable
from trelbase.destroyable import CDestroyable


class TableTest(unittest.TestCase):
    def test_published_entries(self):
        table = destroyable.__native_table__
        functions = ['GetLogAllEmissions', 'SetLogAllEmissions', '_Emit', '_EmitStopByName', '_GetHandlers',
                     '_EmitToSingleHandler', '_Disconnect', '_ClearWhileAlive', '_ClearHandler', '_RemoveFromDict',
                     '_GetQObjectClass', '_GetQtMainloopMod']
        variables = ['_gEmissionStack', '_gClassSignalHandlers', '_gSignalsForCls', '_kEmptyFrozenset',
                     '_gLogAllEmissions', '_gQObjectClass', '_gTriedToImportQObject', '_gQtMainloopMod',
                     '_gTriedToImportQtMainloopMod']
        self.assertEqual(sorted(table), sorted(functions + variables))
        for name in ['_gLogAllEmissions', '_gTriedToImportQObject', '_gTriedToImportQtMainloopMod']:
            self.assertIn('int', repr(table[name]))

    def test_classes_and_imports(self):
        for name in ['CDestroyable', '_CHandlerRecord', '_CEmissionStackItem']:
            self.assertIsInstance(getattr(destroyable, name), type)
        self.assertIs(destroyable.logging, sys.modules['logging'])
        self.assertIs(destroyable.oddtools, sys.modules['trelbase.oddtools'])
        self.assertEqual(CDestroyable.__module__, 'trelbase.destroyable')


class SignatureTest(unittest.TestCase):
    def test_text_signatures(self):
        cases = [
            (CDestroyable.connect, '(self, /, signal_name, proc, *extra)'),
            (CDestroyable.class_connect_while_alive, '(signal_name, proc, alive_obj, *extra)'),
            (CDestroyable.emit, '(self, /, signal_name, *args)'),
            (CDestroyable.disconnect, '(self, /, record)'),
            (CDestroyable.signals, '()'),
            (CDestroyable._CDestroyable__class_disconnect_on_destroy, '(other, handler)'),
            (destroyable.SetLogAllEmissions, '(log_all)'),
            (destroyable.NoObjCallback, '(callback)'),
        ]
        for func, text in cases:
            with self.subTest(func=func.__name__):
                self.assertEqual(str(inspect.signature(func)), text)

    def test_fields_are_not_attributes(self):
        obj = CDestroyable()
        for name in ['fSignalCatchers', 'fDestroyed', 'fAlwaysDestroyOnMainThread']:
            with self.subTest(name=name):
                self.assertFalse(hasattr(obj, name))


class CallbackTest(unittest.TestCase):
    def test_no_obj_callback(self):
        calls = []

        def f(*args):
            calls.append(args)
            return 'result'

        cb = destroyable.NoObjCallback(f)
        self.assertEqual(cb('a', 'b', 'c'), 'result')
        self.assertEqual(cb('a'), 'result')
        self.assertEqual(cb(_obj='a'), 'result')
        self.assertEqual(calls, [('b', 'c'), (), ()])
        with self.assertRaises(TypeError):
            cb()
        with self.assertRaises(TypeError):
            cb('a', other=1)
        with self.assertRaises(TypeError):
            cb('a', _obj='b')

    def test_no_arg_callback(self):
        calls = []
        cb = destroyable.NoArgCallback(lambda: calls.append('called') or 42)
        self.assertEqual(cb(), 42)
        self.assertEqual(cb(1, 2, 3), 42)
        self.assertEqual(calls, ['called', 'called'])
        with self.assertRaisesRegex(TypeError, "unexpected keyword argument 'k'"):
            cb(k=1)
        self.assertEqual(len(calls), 2)

    def test_adapters_as_handlers(self):
        class Obj(CDestroyable):
            def __init__(self):
                CDestroyable.__init__(self, ['changed'])

        obj = Obj()
        got = []
        obj.connect('changed', destroyable.NoObjCallback(lambda *a: got.append(a)), 'extra')
        obj.connect('changed', destroyable.NoArgCallback(lambda: got.append('no args')))
        obj.emit('changed', obj, 1)
        self.assertEqual(got, [(1, 'extra'), 'no args'])


class LoadTest(unittest.TestCase):
    def test_missing_oddtools_fails_the_import(self):
        code = textwrap.dedent("""
            import sys, traceback
            sys.modules['trelbase.oddtools'] = None  # as if it were missing
            try:
                import trelbase.destroyable
                print('loaded')
            except ImportError as exc:
                names = [f.name for f in traceback.extract_tb(exc.__traceback__)]
                print('refused', 'init trelbase.destroyable' in names)
        """)
        done = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.stdout.split(), ['refused', 'True'], done.stderr)


# The look-ups are cached once per process: each check runs in a fresh one.
FINDERS = """
import importlib.abc, sys, threading
from trelbase import destroyable
from trelbase.destroyable import CDestroyable

class CountingFinder(importlib.abc.MetaPathFinder):
    # Counts attempts to import the viewtools package and refuses them, as if
    # no Qt were installed (the package tree may hold a part of viewtools).
    def __init__(self):
        self.attempts = 0
    def find_spec(self, name, path=None, target=None):
        if name.split('.')[0] == 'viewtools':
            self.attempts += 1
            raise ModuleNotFoundError('No module named %r' % name, name=name)
        return None

class Interrupting(importlib.abc.MetaPathFinder):
    # Interrupts the first look-up of viewtools.
    def __init__(self):
        self.armed = True
    def find_spec(self, name, path=None, target=None):
        if name == 'viewtools' and self.armed:
            self.armed = False
            raise KeyboardInterrupt('during look-up')
        return None
"""


def run_fresh(code):
    """Runs FINDERS + code in a new interpreter; its stdout, stripped."""
    argv = [sys.executable] + ([] if __debug__ else ['-O']) + ['-c', FINDERS + textwrap.dedent(code)]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout.strip()


class LookupWithoutQtTest(unittest.TestCase):
    def test_lookups_are_made_once(self):
        out = run_fresh("""
            finder = CountingFinder()
            sys.meta_path.insert(0, finder)
            for _ in range(3):
                CDestroyable()  # each constructor asks for the main-loop module
            counts = [finder.attempts]
            class A(CDestroyable):
                pass
            x, y = A(), A()
            for _ in range(2):
                x.disconnect(x.connect_while_alive('destroy', print, y))  # asks for QObject
            counts.append(finder.attempts)
            print(counts)
        """)
        self.assertEqual(out, '[1, 2]')

    def test_no_main_thread_hand_over_without_mainloop(self):
        out = run_fresh("""
            calls = []
            class Obj(CDestroyable):
                def _destroy_impl(self):
                    calls.append(threading.current_thread())
            holder = [Obj()]
            worker = threading.Thread(target=holder.clear)
            worker.start()
            worker.join()
            print(calls == [worker])
        """)
        self.assertEqual(out, 'True')

    def test_non_ordinary_error_is_not_cached(self):
        out = run_fresh("""
            sys.meta_path.insert(0, Interrupting())
            try:
                CDestroyable()
                print('not raised')
            except KeyboardInterrupt:
                print('raised')
            counter = CountingFinder()
            sys.meta_path.insert(0, counter)
            CDestroyable()
            CDestroyable()
            print(counter.attempts)  # tried again once, then cached
        """)
        self.assertEqual(out.split(), ['raised', '1'])


if __name__ == '__main__':
    unittest.main()
