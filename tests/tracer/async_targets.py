"""Coroutine code for the stepping tests (3.5 and later)."""


class Yielder(object):
    def __await__(self):
        yield


async def coro():
    await Yielder()  # L:a1
    return 5  # L:a2


def drive():
    c = coro()  # L:d1
    c.send(None)  # L:d2
    try:
        c.send(None)  # L:d3
    except StopIteration as stop:
        return stop.value
