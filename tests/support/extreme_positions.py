"""Position-taking functions driven with extreme integers: each integer
argument of a call, in turn, is replaced by the smallest and largest signed
size, -1, the text's length and one past it. Shared by the suites of the
modules that take positions."""

MIN = -2 ** 63
MAX = 2 ** 63 - 1

# The exceptions a refused position may raise.
REFUSALS = (IndexError, ValueError, OverflowError)


def Extremes(length):
    return (MIN, MIN + 1, -1, length, length + 1, MAX)


def Sweep(test, module, calls):
    """For (name, args) in calls, every integer argument of args in turn takes
    every extreme value (relative to the first argument's length); the call
    must return or raise one of REFUSALS. Returns the number of calls made."""
    made = 0
    for name, args in calls:
        func = getattr(module, name)
        length = len(args[0]) if hasattr(args[0], '__len__') else 3
        for slot, value in enumerate(args):
            if type(value) is not int:
                continue
            for extreme in Extremes(length):
                given = list(args)
                given[slot] = extreme
                with test.subTest(name=name, slot=slot, value=extreme):
                    try:
                        func(*given)
                    except REFUSALS:
                        pass
                made += 1
    return made
