"""Signals: connection, emission order, stopping, nesting, disconnection and
while-alive ties between CDestroyable objects."""
import contextlib
import io
import unittest

from trelbase import destroyable
from trelbase.destroyable import CDestroyable, _CEmissionStackItem, _CHandlerRecord

OPTIMIZED_TOO = True


class Base(CDestroyable):
    def __init__(self):
        CDestroyable.__init__(self, ['a', 'b', 'changed'])


class Sub(Base):
    pass


class Other(CDestroyable):
    def __init__(self):
        CDestroyable.__init__(self, ['changed'])


class EmitTest(unittest.TestCase):
    def setUp(self):
        self.calls = []
        self.class_records = []

    def tearDown(self):
        for record in self.class_records:
            CDestroyable.class_disconnect(record)

    def handler(self, tag):
        return lambda *args: self.calls.append((tag,) + args)

    def test_instance_handlers_in_order_then_class_wide(self):
        obj = Base()
        self.class_records.append(Base.class_connect('changed', self.handler('class'), 'cx'))
        obj.connect('changed', self.handler('first'), 'x1')
        obj.connect('changed', self.handler('second'))
        self.assertIs(obj.emit('changed', obj, 7), False)
        self.assertEqual(self.calls, [('first', obj, 7, 'x1'), ('second', obj, 7), ('class', obj, 7, 'cx')])

    def test_class_wide_handlers_follow_isinstance(self):
        base, sub, other = Base(), Sub(), Other()
        self.class_records.append(Sub.class_connect('changed', self.handler('on-sub')))
        self.class_records.append(Base.class_connect('changed', self.handler('on-base')))
        base.emit('changed', 'base')
        sub.emit('changed', 'sub')
        other.emit('changed', 'other')
        self.assertEqual(self.calls, [('on-base', 'base'), ('on-sub', 'sub'), ('on-base', 'sub')])

    def test_no_handler_returns_false_and_pushes_nothing(self):
        obj = Base()
        pushed = []
        self.assertIs(obj.emit('changed'), False)
        obj.connect('a', lambda: pushed.append('a'))
        self.assertIs(obj.emit('b'), False)
        self.assertEqual(pushed, [])

    def test_stop_by_name(self):
        obj = Base()
        cases = [
            # (index of the handler that stops, handlers called, result)
            (0, ['h0'], True),
            (1, ['h0', 'h1'], True),
            (2, ['h0', 'h1', 'h2'], True),
            (None, ['h0', 'h1', 'h2'], False),
        ]
        for stopper, called, result in cases:
            with self.subTest(stopper=stopper):
                log = []
                records = []
                for i in range(3):
                    def h(i=i):
                        log.append('h%d' % i)
                        if i == stopper:
                            obj.emit_stop_by_name('changed')
                    records.append(obj.connect('changed', h))
                self.assertIs(obj.emit('changed'), result)
                self.assertEqual(log, called)
                for r in records:
                    obj.disconnect(r)

    def test_stop_from_nested_emission_stops_outer_signal(self):
        x = Base()
        log = []
        x.connect('a', lambda: (log.append('a1'), x.emit('b'), log.append('a1 back')))
        x.connect('a', lambda: log.append('a2'))
        x.connect('b', lambda: (log.append('b1'), x.emit_stop_by_name('a')))
        x.connect('b', lambda: log.append('b2'))
        self.assertIs(x.emit('a'), True)
        self.assertEqual(log, ['a1', 'b1', 'b2', 'a1 back'])

    def test_recursive_emission_stops_only_innermost(self):
        x = Base()
        log = []

        def first(level):
            log.append(('first', level))
            if level == 0:
                self.assertIs(x.emit('a', 1), True)
            else:
                x.emit_stop_by_name('a')

        x.connect('a', first)
        x.connect('a', lambda level: log.append(('second', level)))
        self.assertIs(x.emit('a', 0), False)
        self.assertEqual(log, [('first', 0), ('first', 1), ('second', 0)])

    def test_stop_needs_same_object(self):
        x, y = Base(), Base()
        log = []
        x.connect('a', lambda: (log.append(1), y.emit_stop_by_name('a'), x.emit_stop_by_name('b')))
        x.connect('a', lambda: log.append(2))
        self.assertIs(x.emit('a'), False)
        self.assertEqual(log, [1, 2])
        self.assertIsNone(x.emit_stop_by_name('a'))  # nothing running: no effect

    def test_snapshot_rules(self):
        x = Base()
        log = []
        late = []

        def first():
            log.append('first')
            x.disconnect(second_record)
            x.connect('a', lambda: late.append('late'))

        x.connect('a', first)
        second_record = x.connect('a', lambda: log.append('second'))
        x.connect('a', lambda: log.append('third'))
        x.emit('a')
        self.assertEqual(log, ['first', 'third'])
        self.assertEqual(late, [])
        x.emit('a')
        self.assertEqual(late, ['late'])

    def test_class_wide_handlers_follow_changes_between_emissions(self):
        # Emissions of one class reach the class-wide handlers as they are at
        # each emission, whatever reached them at the one before.
        class Left(CDestroyable):
            def __init__(self):
                CDestroyable.__init__(self, ['changed'])

        class Right(CDestroyable):
            def __init__(self):
                CDestroyable.__init__(self, ['changed'])

        class Mover(Left):
            pass

        def connect_more(records):
            records.append(Left.class_connect('changed', self.handler('more')))

        def disconnect_first(records):
            CDestroyable.class_disconnect(records[0])

        def retarget_first(records):
            records[0].cls = Right

        def clear_first(records):
            del records[0].cls

        def move_to_right(records):
            Mover.__bases__ = (Right,)

        cases = [
            # (change between the two emissions, tags the second one reaches)
            (lambda records: None, ['left', 'mover']),
            (connect_more, ['left', 'mover', 'more']),
            (disconnect_first, ['mover']),
            (retarget_first, ['mover']),
            (clear_first, ['mover']),
            (move_to_right, ['mover']),
        ]
        for change, second in cases:
            with self.subTest(change=change.__name__):
                Mover.__bases__ = (Left,)
                obj = Mover()
                records = [Left.class_connect('changed', self.handler('left')),
                           Mover.class_connect('changed', self.handler('mover'))]
                self.class_records.extend(records)
                del self.calls[:]
                obj.emit('changed')
                self.assertEqual([c[0] for c in self.calls], ['left', 'mover'])
                change(records)
                self.class_records.extend(records[2:])
                del self.calls[:]
                obj.emit('changed')
                self.assertEqual([c[0] for c in self.calls], second)
                for record in records:
                    CDestroyable.class_disconnect(record)

    def test_class_wide_handler_connected_while_emitting_waits_for_the_next(self):
        obj = Base()
        log = []

        def connecting():
            log.append('connecting')
            if len(log) == 1:
                self.class_records.append(Base.class_connect('a', lambda: log.append('late')))

        self.class_records.append(Base.class_connect('a', connecting))
        obj.emit('a')
        self.assertEqual(log, ['connecting'])
        obj.emit('a')
        self.assertEqual(log, ['connecting', 'connecting', 'late'])

    def test_raising_handlers_are_logged_and_emission_goes_on(self):
        x = Base()
        log = []

        def bad():
            raise KeyboardInterrupt('stop')

        x.connect('a', bad)
        x.connect('a', lambda: log.append('after'))
        with self.assertLogs(level='ERROR') as logs:
            self.assertIs(x.emit('a'), False)
        self.assertEqual(log, ['after'])
        self.assertEqual([r.getMessage() for r in logs.records], ['Error during emit(): %r' % repr(bad)])
        self.assertIs(logs.records[0].exc_info[0], KeyboardInterrupt)

    def test_emit_arguments(self):
        x = Base()
        x.connect('a', self.handler('h'))
        x.emit(signal_name='a')
        with self.assertRaisesRegex(TypeError, r'^emit\(\) takes at least 1 positional argument \(0 given\)$'):
            x.emit()
        with self.assertRaisesRegex(TypeError, "multiple values for keyword argument 'signal_name'"):
            x.emit('a', signal_name='a')
        self.assertEqual(self.calls, [('h',)])


class TraceTest(unittest.TestCase):
    def tearDown(self):
        destroyable.SetLogAllEmissions(False)

    def test_trace_lines_around_each_handler(self):
        x = Base()

        def ok(*args):
            pass

        def bad(*args):
            raise ValueError('x')

        x.connect('a', ok)
        x.connect('a', bad)
        destroyable.SetLogAllEmissions(1)
        self.assertIs(destroyable.GetLogAllEmissions(), True)
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertLogs(level='ERROR'):
            x.emit('a', 1)
        self.assertEqual(out.getvalue().splitlines(), [
            'Calling handler for signal a: %r' % ok,
            'Handler finished: %r' % ok,
            'Calling handler for signal a: %r' % bad,
            'Handler finished: %r' % bad,
        ])
        destroyable.SetLogAllEmissions(0)
        self.assertIs(destroyable.GetLogAllEmissions(), False)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            x.disconnect_by_func(bad)
            x.emit('a')
        self.assertEqual(out.getvalue(), '')

    def test_flag_is_read_afresh_for_the_second_line(self):
        x = Base()
        x.connect('a', lambda: destroyable.SetLogAllEmissions(True))
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            x.emit('a')
        self.assertEqual(out.getvalue(), 'Handler finished: None\n')

    def test_failed_truth_test_leaves_flag(self):
        class Bad:
            def __bool__(self):
                raise RuntimeError('no truth')

        with self.assertRaises(RuntimeError):
            destroyable.SetLogAllEmissions(Bad())
        self.assertIs(destroyable.GetLogAllEmissions(), False)


class ConnectTest(unittest.TestCase):
    def test_records_are_handler_ids(self):
        x = Base()
        proc = print
        record = x.connect('a', proc, 1, 2)
        self.assertIsInstance(record, _CHandlerRecord)
        self.assertEqual((record.signal_name, record.proc, record.extra, record.cls, record.while_alive),
                         ('a', proc, (1, 2), None, None))
        crec = Base.class_connect('anything', proc)
        try:
            self.assertIs(crec.cls, Base)
            self.assertEqual(crec.extra, ())
        finally:
            Base.class_disconnect(crec)
        self.assertEqual((crec.proc, crec.extra, crec.cls, crec.signal_name), (None, (), None, 'anything'))

    def test_bad_signal(self):
        x = Base()
        with self.assertRaises(TypeError) as cm:
            x.connect('nope', print)
        self.assertEqual(str(cm.exception), 'Bad signal nope passed to connect')
        self.assertEqual(x.num_catchers('nope'), 0)

    def test_num_catchers_counts_instance_handlers_only(self):
        x = Base()
        crec = Base.class_connect('a', print)
        try:
            self.assertEqual(x.num_catchers('a'), 0)
            r1 = x.connect('a', print)
            x.connect('a', print)
            self.assertEqual(x.num_catchers('a'), 2)
            x.disconnect(r1)
            self.assertEqual(x.num_catchers('a'), 1)
        finally:
            Base.class_disconnect(crec)

    def test_connect_argument_errors(self):
        x = Base()
        with self.assertRaisesRegex(TypeError, r'^connect\(\) takes at least 2 positional arguments \(1 given\)$'):
            x.connect('a')
        record = x.connect(signal_name='a', proc=print)
        self.assertEqual(record.extra, ())


class DisconnectTest(unittest.TestCase):
    def test_disconnect_clears_and_is_idempotent(self):
        x = Base()
        log = []
        record = x.connect('a', log.append, 'extra')
        x.disconnect(record)
        self.assertEqual((record.proc, record.extra, record.cls), (None, (), None))
        self.assertEqual(record.signal_name, 'a')
        x.disconnect(record)  # not found, cleared again
        x.emit('a')
        self.assertEqual(log, [])

    def test_disconnect_none_and_wrong_types(self):
        x = Base()
        if __debug__:
            with self.assertRaises(AssertionError):
                x.disconnect(None)
        else:
            self.assertIsNone(x.disconnect(None))
        with self.assertRaisesRegex(TypeError, r"Argument 'record' has incorrect type"):
            x.disconnect('not a record')
        with self.assertRaisesRegex(TypeError, r"Argument 'handler' has incorrect type"):
            CDestroyable.class_disconnect(None)

    def test_record_of_another_object_is_cleared_but_stays(self):
        x, y = Base(), Base()
        log = []
        record = x.connect('a', log.append)
        y.disconnect(record)
        self.assertIsNone(record.proc)
        self.assertEqual(x.num_catchers('a'), 1)  # still listed, skipped
        self.assertIs(x.emit('a', 1), False)
        self.assertEqual(log, [])

    def test_class_record_through_any_object(self):
        x = Base()
        log = []
        crec = Base.class_connect('a', log.append)
        x.disconnect(crec)
        Base().emit('a', 1)
        self.assertEqual(log, [])

    def test_class_record_through_destroyed_object_leaves_emission_working(self):
        dead = Base()
        dead.destroy()
        log = []
        crec = Base.class_connect('a', lambda v: log.append(('stale', v)))
        dead.disconnect(crec)
        self.assertIsNone(crec.proc)
        keep = Base.class_connect('a', lambda v: log.append(('kept', v)))
        try:
            self.assertIs(Base().emit('a', 1), False)
        finally:
            Base.class_disconnect(keep)
        self.assertEqual(log, [('kept', 1)])

    def test_disconnect_by_func_removes_first_match_only(self):
        x = Base()
        log = []

        class Target:
            def method(self, *args):
                log.append(args)

        t = Target()
        first = x.connect('b', t.method, 'b')
        second = x.connect('a', t.method, 'a')
        crec = Base.class_connect('a', t.method, 'class')
        try:
            x.disconnect_by_func(t.method)  # an equal bound method matches
            self.assertIsNone(first.proc)
            self.assertIsNotNone(second.proc)
            self.assertEqual(x.num_catchers('b'), 0)
            x.disconnect_by_func(t.method)
            self.assertIsNone(second.proc)
            x.emit('a')
            self.assertEqual(log, [('class',)])
            x.disconnect_by_func(t.method)  # now from the class-wide table
            self.assertIsNone(crec.proc)
            x.disconnect_by_func(t.method)  # no match: nothing happens
        finally:
            Base.class_disconnect(crec)

    def test_destroyed_object_ignores_disconnect_by_func(self):
        x = Base()
        x.destroy()
        crec = Base.class_connect('a', print)
        try:
            x.disconnect_by_func(print)
            self.assertIs(crec.proc, print)
        finally:
            Base.class_disconnect(crec)


class WhileAliveTest(unittest.TestCase):
    def test_destroying_alive_object_disconnects(self):
        x, y = Base(), Other()
        log = []
        record = x.connect_while_alive('a', lambda *args: log.append(args), y, 'extra')
        alive, hook = record.while_alive
        self.assertIs(alive, y)
        self.assertIsInstance(hook, _CHandlerRecord)
        self.assertEqual(hook.signal_name, 'destroy')
        self.assertEqual(y.num_catchers('destroy'), 1)
        x.emit('a', 1)
        y.destroy()
        self.assertIsNone(record.proc)
        self.assertIsNone(record.while_alive)
        self.assertEqual(x.num_catchers('a'), 0)
        x.emit('a', 2)
        self.assertEqual(log, [(1, 'extra')])

    def test_destroying_connected_object_removes_hook(self):
        x, y = Base(), Other()
        record = x.connect_while_alive('a', print, y)
        hook = record.while_alive[1]
        x.destroy()
        self.assertIsNone(record.while_alive)
        self.assertIsNone(hook.proc)
        self.assertEqual(y.num_catchers('destroy'), 0)
        y.destroy()  # calls nothing for it
        self.assertIs(record.proc, print)  # the record itself was not cleared

    def test_dead_alive_object(self):
        x, y = Base(), Other()
        y.destroy()
        with self.assertRaises(AttributeError):
            x.connect_while_alive('a', print, y)
        self.assertEqual(x.num_catchers('a'), 1)

    def test_explicit_disconnect_removes_hook(self):
        x, y = Base(), Other()
        record = x.connect_while_alive('a', print, y)
        x.disconnect(record)
        self.assertEqual(y.num_catchers('destroy'), 0)

    def test_class_wide_while_alive(self):
        y = Other()
        log = []
        record = Base.class_connect_while_alive('a', lambda *args: log.append(args), y, 'x')
        self.assertIsNone(record.while_alive)
        Base().emit('a', 1)
        y.destroy()
        self.assertIsNone(record.proc)
        Base().emit('a', 2)
        self.assertEqual(log, [(1, 'x')])
        self.assertNotIn('a', destroyable._GetSignalsForCls().get(Other, ()))

    def test_class_disconnect_leaves_hook(self):
        y = Other()
        record = Base.class_connect_while_alive('a', print, y)
        Base.class_disconnect(record)
        self.assertEqual(y.num_catchers('destroy'), 1)
        y.destroy()  # the hook finds nothing and only clears again
        self.assertIsNone(record.proc)


class RecordClassesTest(unittest.TestCase):
    def test_handler_record_fields(self):
        r = _CHandlerRecord('s', print, (1,), None)
        self.assertIsNone(r.while_alive)
        r.extra = None
        with self.assertRaisesRegex(TypeError, '^Expected tuple, got list$'):
            r.extra = [1]
        with self.assertRaisesRegex(TypeError, r"Argument 'extra' has incorrect type \(expected tuple, got list\)"):
            _CHandlerRecord('s', print, [1], None)
        del r.proc
        self.assertIsNone(r.proc)
        fresh = _CHandlerRecord.__new__(_CHandlerRecord)
        self.assertEqual([fresh.signal_name, fresh.proc, fresh.extra, fresh.cls, fresh.while_alive], [None] * 5)

    def test_emission_stack_item_fields(self):
        item = _CEmissionStackItem('o', 's', [])
        self.assertIs(item.stopped, False)
        item.stopped = 1
        self.assertIs(item.stopped, True)
        with self.assertRaises(TypeError):
            del item.stopped
        with self.assertRaisesRegex(TypeError, '^Expected list, got tuple$'):
            item.handlers = ()
        del item.obj
        self.assertIsNone(item.obj)
        with self.assertRaises(TypeError):
            _CEmissionStackItem('o', 's', ())


if __name__ == '__main__':
    unittest.main()
