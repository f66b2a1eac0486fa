"""The environment's GUI toolkit wrapper, as far as the analysis uses it.

viewtools is a namespace package: the environment's part of it lives here,
and the Qt test fakes (tests/support/fakes/viewtools) add their modules to the
same package when a test puts their folder on the path.

The main loop here is virtual: idle callbacks run when run_idle() is called
and time-outs fire when advance(ms) moves its millisecond clock; run_until()
runs passes as a real main loop would (the test hooks at the end).
"""

from trelbase import oddtools

__all__ = ['NoArgCallback', 'NoObjCallback', 'idle_add', 'idle_remove', 'timeout_add', 'timeout_remove',
           'idle_add_while_alive', 'timeout_add_while_alive', 'clock', 'PRIORITY_HIGH', 'PRIORITY_DEFAULT',
           'PRIORITY_HIGH_IDLE', 'PRIORITY_DEFAULT_IDLE', 'PRIORITY_LOW_IDLE']


class NoArgCallback:
    """A callable that calls handler() without arguments, whatever it is
    called with (signal handlers receive the emission's arguments)."""

    __slots__ = ('handler',)

    def __init__(self, handler):
        if not callable(handler):
            raise TypeError('handler must be callable')
        self.handler = handler

    def __call__(self, *args, **kwargs):
        return self.handler()

    def __repr__(self):
        return 'NoArgCallback(%r)' % (self.handler,)


class NoObjCallback:
    """A callable that calls handler(*rest) without its first argument (a
    signal's emitter)."""

    __slots__ = ('handler',)

    def __init__(self, handler):
        if not callable(handler):
            raise TypeError('handler must be callable')
        self.handler = handler

    def __call__(self, obj, *args, **kwargs):
        return self.handler(*args, **kwargs)

    def __repr__(self):
        return 'NoObjCallback(%r)' % (self.handler,)


# --- The main loop ---------------------------------------------------------------
#
# A virtual main loop: nothing runs by itself. Idle callbacks run when a test
# calls run_idle(); time-outs fire when it moves the virtual clock with
# advance(ms). Tags are integers above 0, never reused (not even by reset()).

PRIORITY_HIGH = -100
PRIORITY_DEFAULT = 0
PRIORITY_HIGH_IDLE = 100
PRIORITY_DEFAULT_IDLE = 200
PRIORITY_LOW_IDLE = 300


class _CSource:
    __slots__ = ('tag', 'callback', 'args', 'priority', 'order', 'interval', 'due', 'on_end')

    def __init__(self, tag, callback, args, priority, order, interval=None, due=None):
        self.tag = tag
        self.callback = callback
        self.args = args
        self.priority = priority
        self.order = order
        self.interval = interval
        self.due = due
        # Called once when the source leaves the loop, however it ends.
        self.on_end = None


def _Ended(source):
    on_end, source.on_end = source.on_end, None
    if on_end is not None:
        on_end()


_gNextTag = 1
_gNextOrder = 0
_gNowMs = 0
_gIdle = {}
_gTimeouts = {}


def _NewTag():
    global _gNextTag
    tag = _gNextTag
    _gNextTag += 1
    return tag


def _NextOrder():
    global _gNextOrder
    _gNextOrder += 1
    return _gNextOrder


def _CheckCallback(callback, priority):
    if not callable(callback):
        raise TypeError('callback must be callable, not %s' % type(callback).__name__)
    if isinstance(priority, bool) or not isinstance(priority, int):
        raise TypeError('priority must be an int, not %s' % type(priority).__name__)


def _Dispatch(source):
    """Calls a source's callback; whether it asks to run again. An exception
    is logged and ends the source."""
    try:
        return bool(source.callback(*source.args))
    except Exception:
        oddtools.LogException('Exception raised in main-loop callback %r' % (source.callback,))
        return False


def idle_add(callback, *args, priority=PRIORITY_DEFAULT_IDLE):
    """Calls callback(*args) at an idle moment, again while it returns a true
    value. Idle callbacks run in priority order (lower values first), then in
    the order they were added. Returns the tag."""
    _CheckCallback(callback, priority)
    tag = _NewTag()
    _gIdle[tag] = _CSource(tag, callback, args, priority, _NextOrder())
    return tag


def idle_remove(tag):
    """Cancels an idle callback; whether one was pending under tag (an unknown
    or spent tag is no error)."""
    return _Removed(_gIdle, tag)


def _Removed(sources, tag):
    source = sources.pop(tag, None) if _IsTag(tag) else None
    if source is None:
        return False
    _Ended(source)
    return True


def timeout_add(interval, callback, *args, priority=PRIORITY_DEFAULT):
    """Calls callback(*args) once interval milliseconds have passed, and every
    interval milliseconds after that while it returns a true value. Returns
    the tag."""
    if isinstance(interval, bool) or not isinstance(interval, int):
        raise TypeError('interval must be an int of milliseconds, not %s' % type(interval).__name__)
    if interval < 0:
        raise ValueError('interval must not be negative')
    _CheckCallback(callback, priority)
    tag = _NewTag()
    _gTimeouts[tag] = _CSource(tag, callback, args, priority, _NextOrder(), interval, _gNowMs + interval)
    return tag


def timeout_remove(tag):
    """Cancels a time-out; whether one was pending under tag (an unknown or
    spent tag is no error)."""
    return _Removed(_gTimeouts, tag)


def _RemoveOnDestroy(alive_obj, sources, tag):
    """Ties the source to alive_obj's life: its destruction removes the
    source, and the source's end, however it comes, drops the tie."""
    record = alive_obj.connect('destroy', lambda *args: _Removed(sources, tag))

    def Untie():
        # A destroyed object has dropped its handlers already.
        if not alive_obj.destroyed():
            alive_obj.disconnect(record)

    sources[tag].on_end = Untie


def idle_add_while_alive(callback, alive_obj):
    """idle_add(callback), dropped when alive_obj (a CDestroyable) is
    destroyed. Returns the tag."""
    tag = idle_add(callback)
    _RemoveOnDestroy(alive_obj, _gIdle, tag)
    return tag


def timeout_add_while_alive(interval, callback, alive_obj):
    """timeout_add(interval, callback), dropped when alive_obj (a
    CDestroyable) is destroyed. Returns the tag."""
    tag = timeout_add(interval, callback)
    _RemoveOnDestroy(alive_obj, _gTimeouts, tag)
    return tag


def clock():
    """The main loop's clock in seconds (the virtual clock of advance())."""
    return _gNowMs / 1000.0


def _IsTag(tag):
    return isinstance(tag, int) and not isinstance(tag, bool)


# --- Test hooks ---------------------------------------------------------------------

def run_idle():
    """One pass: runs every idle callback pending when the pass starts, in
    priority then FIFO order; callbacks added meanwhile wait for the next
    pass, callbacks removed meanwhile do not run. Returns the number run."""
    batch = sorted(_gIdle.values(), key=lambda s: (s.priority, s.order))
    count = 0
    for source in batch:
        if _gIdle.get(source.tag) is not source:
            continue
        count += 1
        if not _Dispatch(source) and _gIdle.get(source.tag) is source:
            del _gIdle[source.tag]
            _Ended(source)
    return count


def advance(ms):
    """Moves the virtual clock ms milliseconds forward, firing the time-outs
    that fall due on the way in time order (those due at the same time in the
    order they were scheduled). A time-out that runs again is due one interval
    (at least 1 ms) after it fired. Returns the number of firings."""
    global _gNowMs
    if isinstance(ms, bool) or not isinstance(ms, int):
        raise TypeError('ms must be an int, not %s' % type(ms).__name__)
    if ms < 0:
        raise ValueError('the clock does not go back')
    end = _gNowMs + ms
    count = 0
    while True:
        due = [s for s in _gTimeouts.values() if s.due <= end]
        if not due:
            break
        source = min(due, key=lambda s: (s.due, s.order))
        _gNowMs = max(_gNowMs, source.due)
        count += 1
        again = _Dispatch(source)
        if _gTimeouts.get(source.tag) is source:
            if again:
                source.due = _gNowMs + max(source.interval, 1)
                source.order = _NextOrder()
            else:
                del _gTimeouts[source.tag]
                _Ended(source)
    _gNowMs = end
    return count


def run_until(predicate, timeout):
    """Runs idle passes until predicate() is true or timeout seconds of wall
    time have passed, moving the virtual clock by the wall time each pass
    took (time-outs fall due as in a real main loop). With no idle callback
    pending the clock jumps to the next time-out; with none of either the
    run stops. Returns the last answer of predicate()."""
    import time
    start = time.perf_counter()
    last = start
    owed = 0.0
    while True:
        if predicate():
            return True
        now = time.perf_counter()
        if now - start >= timeout:
            return bool(predicate())
        if _gIdle:
            run_idle()
            after = time.perf_counter()
            owed += (after - last) * 1000.0
            last = after
            step = int(owed)
            owed -= step
            advance(step)
        elif _gTimeouts:
            advance(max(0, min(s.due for s in _gTimeouts.values()) - _gNowMs))
            last = time.perf_counter()
        else:
            return bool(predicate())


def now_ms():
    """The virtual clock, in milliseconds since the last reset()."""
    return _gNowMs


def pending_idle():
    """(tag, priority) of each pending idle callback, in the order they run."""
    return [(s.tag, s.priority) for s in sorted(_gIdle.values(), key=lambda s: (s.priority, s.order))]


def pending_timeouts():
    """(tag, milliseconds until it fires) of each pending time-out, in firing
    order."""
    return [(s.tag, s.due - _gNowMs) for s in sorted(_gTimeouts.values(), key=lambda s: (s.due, s.order))]


def reset():
    """Drops every pending callback and sets the clock to 0. Tags keep
    counting, so a tag from before never names a later callback."""
    global _gNowMs
    ended = list(_gIdle.values()) + list(_gTimeouts.values())
    _gIdle.clear()
    _gTimeouts.clear()
    _gNowMs = 0
    for source in ended:
        _Ended(source)
