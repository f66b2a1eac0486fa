"""duderuro.recencymap pickling under a seeded fuzz: random maps survive a
round trip, and random states, given directly or through pickle, are loaded
or refused, never crash."""
import gc
import pickle
import random
import unittest

from duderuro import recencymap
from duderuro.recencymap import CRecencyMap

OPTIMIZED_TOO = True


class Breaker:
    """A key whose __hash__ or __eq__ may empty the list it came from."""

    def __init__(self, pairs, seed):
        self.pairs, self.rng = pairs, random.Random(seed)

    def _maybe_break(self):
        if self.pairs and self.rng.randrange(3) == 0:
            del self.pairs[self.rng.randrange(len(self.pairs)):]

    def __hash__(self):
        self._maybe_break()
        return 7

    def __eq__(self, other):
        self._maybe_break()
        return self is other


class Crafted:
    """Pickles as the given class with the given state."""

    def __init__(self, target, state):
        self.target, self.state = target, state

    def __reduce__(self):
        return self.target + (self.state,)


def random_key(rng):
    return rng.choice([rng.randrange(20), "k%d" % rng.randrange(20), (rng.randrange(3), "t"), None, 2.5])


def random_map(rng):
    m = CRecencyMap(rng.choice([None, -1, 0, 1, 3, 8]))
    for _ in range(rng.randrange(30)):
        op = rng.randrange(4)
        key = random_key(rng)
        if op == 0:
            m.Set(key, [key], first=rng.randrange(2) == 0)
        elif op == 1:
            m.get(key)
        elif op == 2:
            m.pop(key, None)
        else:
            m[key] = rng.randrange(100)
    return m


def random_state(rng):
    def anything():
        return rng.choice([None, 1, "x", [], (), [1, 2], (1,), (1, 2, 3), CRecencyMap()])

    def pair():
        kind = rng.randrange(5)
        if kind == 0:
            return anything()
        if kind == 1:
            return ([], 1)  # unhashable key
        return (random_key(rng), anything())

    pairs = [pair() for _ in range(rng.randrange(8))]
    if rng.randrange(3) == 0:
        pairs.append((Breaker(pairs, rng.random()), ["v"]))
        pairs.append((Breaker(pairs, rng.random()), ["w"]))
    shape = rng.randrange(6)
    if shape == 0:
        return anything()
    if shape == 1:
        return (rng.randrange(-2, 5), tuple(pairs))
    if shape == 2:
        return [rng.randrange(5), pairs]
    return (rng.choice([-1, 0, 3, 2 ** 70]), pairs)


def check_map(test, m):
    keys = m.keys()
    test.assertEqual(len(keys), len(m))
    test.assertEqual([k for k, _ in m.items()], keys)
    test.assertEqual(list(reversed(m)), keys[::-1])


class PickleFuzzTest(unittest.TestCase):
    def test_round_trips(self):
        rng = random.Random(7001)
        for _ in range(300):
            m = random_map(rng)
            back = pickle.loads(pickle.dumps(m, protocol=rng.randrange(pickle.HIGHEST_PROTOCOL + 1)))
            self.assertEqual(back.items(), m.items())
            self.assertEqual(back._fMaxLength, m._fMaxLength)
            check_map(self, back)
            if len(m):
                it = iter(m)
                skip = rng.randrange(len(m))
                for _ in range(skip):
                    next(it)
                self.assertEqual(list(pickle.loads(pickle.dumps(it))), m.keys()[skip:])

    def loaded_or_refused(self, i, load, obj=None):
        """Runs load(), which may refuse its input; then checks obj (by
        default what load() gave) when it is a map."""
        try:
            loaded = load()
        except (TypeError, ValueError, OverflowError):
            loaded = None
        obj = loaded if obj is None else obj
        if isinstance(obj, CRecencyMap):
            check_map(self, obj)
        if i % 100 == 0:
            gc.collect()

    def test_random_states(self):
        rng = random.Random(7002)
        targets = [lambda: CRecencyMap(), lambda: iter(CRecencyMap()),
                   lambda: recencymap._CRecencyMapItem("k", "v")]
        for i in range(1500):
            obj = rng.choice(targets)()
            self.loaded_or_refused(i, lambda: obj.__setstate__(random_state(rng)), obj)

    def test_crafted_pickles(self):
        rng = random.Random(7003)
        for i in range(500):
            target = rng.choice([(CRecencyMap, ()), (recencymap._CRecencyMapItem, ("k", "v")),
                                 (recencymap._CRecencyMapIter, (CRecencyMap(), False, 0))])
            data = pickle.dumps(Crafted(target, random_state(rng)), protocol=rng.randrange(pickle.HIGHEST_PROTOCOL + 1))
            self.loaded_or_refused(i, lambda: pickle.loads(data))


if __name__ == "__main__":
    unittest.main()
