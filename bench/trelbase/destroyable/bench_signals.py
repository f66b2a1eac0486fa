"""Cost per operation of connect, emit (to 1 and to 10 handlers) and
disconnect on CDestroyable, against the same pattern in pure Python, in one
run.

Run by hand after building:
    PYTHONPATH=<build>/python /root/.pyenv/versions/3.12.1/bin/python3.12 \
        bench/trelbase/destroyable/bench_signals.py [--repeat 7] [--number 200000]
"""
import argparse
import logging
import sys
import time

from trelbase.destroyable import CDestroyable

_gEmissionStack = []
_gClassSignalHandlers = {}
_gSignalsForCls = {}
_kEmptyFrozenset = frozenset()


class PyHandlerRecord:
    __slots__ = ('signal_name', 'proc', 'extra', 'cls', 'while_alive')

    def __init__(self, signal_name, proc, extra, cls):
        self.signal_name = signal_name
        self.proc = proc
        self.extra = extra
        self.cls = cls
        self.while_alive = None


class PyEmissionStackItem:
    __slots__ = ('obj', 'signal_name', 'handlers', 'stopped')

    def __init__(self, obj, signal_name, handlers):
        self.obj = obj
        self.signal_name = signal_name
        self.handlers = handlers
        self.stopped = False


class PyDestroyable:
    """The same connect/emit/disconnect pattern, written in Python."""

    def __init__(self, signals=()):
        cls = self.__class__
        if cls not in _gSignalsForCls:
            _gSignalsForCls[cls] = set(signals) | {'destroy'}
        self._catchers = {}
        self._destroyed = False

    @classmethod
    def signals(cls):
        return _gSignalsForCls.get(cls, _kEmptyFrozenset)

    def destroyed(self):
        return self._destroyed

    def connect(self, signal_name, proc, *extra):
        if signal_name not in self.signals():
            raise TypeError('Bad signal %s passed to connect' % signal_name)
        record = PyHandlerRecord(signal_name, proc, extra, None)
        self._catchers.setdefault(signal_name, []).append(record)
        return record

    def disconnect(self, record):
        assert record is not None
        if self.destroyed():
            _clear(record)
            return
        if not _remove(self._catchers, record):
            _remove(_gClassSignalHandlers, record)
        _clear(record)

    def emit(self, signal_name, *args):
        if self._catchers is None:
            return None
        handlers = list(self._catchers.get(signal_name, ()))
        for record in _gClassSignalHandlers.get(signal_name, ()):
            if record.cls is not None and isinstance(self, record.cls):
                handlers.append(record)
        if not handlers:
            return False
        item = PyEmissionStackItem(self, signal_name, handlers)
        _gEmissionStack.append(item)
        try:
            for record in handlers:
                if record.proc is None:
                    continue
                try:
                    record.proc(*(args + record.extra) if record.extra else args)
                except BaseException:
                    logging.exception('Error during emit(): %r' % repr(record.proc))
                if item.stopped:
                    return True
            return False
        finally:
            _gEmissionStack.pop()


def _remove(table, record):
    records = table.get(record.signal_name)
    if records is None:
        return 0
    for i, r in enumerate(records):
        if r is record:
            del records[i]
            if not records:
                del table[record.signal_name]
            return 1
    return 0


def _clear(record):
    record.while_alive = None
    record.proc = None
    record.extra = ()
    record.cls = None


def handler(*args):
    pass


def best_ns(func, number, repeat):
    """Best time per call of func(number) over `repeat` runs, in ns."""
    best = float('inf')
    for _ in range(repeat):
        start = time.perf_counter()
        func(number)
        best = min(best, time.perf_counter() - start)
    return best / number * 1e9


def cases(cls):
    class Obj(cls):
        def __init__(self):
            cls.__init__(self, ['changed'])

    def connect_disconnect(n):
        obj = Obj()
        connect, disconnect = obj.connect, obj.disconnect
        for _ in range(n):
            disconnect(connect('changed', handler))

    def connect_only(n):
        obj = Obj()
        connect = obj.connect
        for _ in range(n):
            connect('changed', handler)

    def emitter(count):
        obj = Obj()
        for _ in range(count):
            obj.connect('changed', handler)

        def run(n):
            emit = obj.emit
            for _ in range(n):
                emit('changed', obj, 1)
        return run

    def loop_only(n):
        for _ in range(n):
            pass

    return {
        'connect': connect_only,
        'connect+disconnect': connect_disconnect,
        'emit to 1': emitter(1),
        'emit to 10': emitter(10),
        'empty loop': loop_only,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--repeat', type=int, default=7)
    ap.add_argument('--number', type=int, default=200000)
    args = ap.parse_args()

    native, python = cases(CDestroyable), cases(PyDestroyable)
    rows = []
    for name in native:
        n = best_ns(native[name], args.number, args.repeat)
        p = best_ns(python[name], args.number, args.repeat)
        rows.append((name, n, p))
    loop_n = dict((r[0], r[1]) for r in rows)['empty loop']
    loop_p = dict((r[0], r[2]) for r in rows)['empty loop']
    results = {}
    for name, n, p in rows:
        results[name] = (n - loop_n, p - loop_p)
    # disconnect alone: the pair less connect.
    cn, cp = results['connect']
    pn, pp = results['connect+disconnect']
    results['disconnect'] = (pn - cn, pp - cp)

    print('Python %s' % sys.version.split()[0])
    print('%-20s %12s %12s %8s' % ('operation', 'native ns', 'python ns', 'ratio'))
    for name in ['connect', 'disconnect', 'emit to 1', 'emit to 10']:
        n, p = results[name]
        print('%-20s %12.1f %12.1f %7.2fx' % (name, n, p, p / n if n > 0 else float('nan')))


if __name__ == '__main__':
    main()
