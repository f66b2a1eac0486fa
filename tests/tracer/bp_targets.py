"""Code the breakpoint and exception tests run under the tracer; '# L:'
marks lines (2.7-compatible)."""


def counter(n):
    total = 0  # L:c1
    for i in range(n):
        total += i  # L:loop
    return total  # L:c3


def multi_line():
    values = [1,
              2,  # L:inner
              3]
    return sum(
        values)  # L:call_arg


def decorate(func):
    return func


def comprehension():
    return [x * 2 for x in range(3)  # L:comp
            if x >= 0]  # L:comp_cond


def raiser():
    raise ValueError("boom")  # L:raise


def catches():
    try:
        raiser()  # L:catch_call
    except ValueError:
        return 1
    return 0


def key_error():
    try:
        {}["missing"]  # L:key
    except KeyError:
        return 1
    return 0


def through_two():
    try:
        middle()  # L:two_call
    except ValueError:
        return 2
    return 0


def middle():
    raiser()  # L:middle


def stop_iteration():
    it = iter([])
    try:
        next(it)  # L:stopiter
    except StopIteration:
        return 1
    return 0


def make_decorated():
    @decorate  # L:deco
    def inner():
        return 7  # L:deco_body
    return inner()


def counter_call():
    return counter(2)


def returns_none():
    x = 1
    return None


def yields_none():
    yield None
    yield


def calls_quiet():
    returns_none()
    for _ in yields_none():
        pass
    return 1
