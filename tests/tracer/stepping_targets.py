"""Code the stepping tests run under the tracer; '# L:' marks lines."""


def callee(x):
    y = x + 1  # L:callee1
    return y  # L:callee2


def simple():
    a = 1  # L:s1
    b = callee(a)  # L:s2
    c = b + 1  # L:s3
    return c  # L:s4


def ranged():
    a = 1  # L:r1
    b = 2  # L:r2
    c = 3  # L:r3
    d = 4  # L:r4
    return a + b + c + d  # L:r5


def gen():
    yield 1  # L:g1
    yield 2  # L:g2


def use_gen():
    g = gen()  # L:u1
    x = next(g)  # L:u2
    y = next(g)  # L:u3
    return x + y  # L:u4


def raiser():
    raise ValueError("x")  # L:x1


def catches():
    try:  # L:c1
        raiser()  # L:c2
    except ValueError:
        pass
    return 1  # L:c5


def loop(n):
    total = 0
    for i in range(n):
        total += i  # L:loop
    return total


def long_running(seconds):
    import time
    end = time.time() + seconds
    count = 0
    while time.time() < end:
        count += 1
    return count
