"""Operations that call back into Python while they work on an object's
containers: a callback that runs the object's __init__ again, which replaces
them, leaves each operation with its result or a clear error."""
import contextlib
import io
import random
import unittest

from duderuro import nestfacts as nf
from nestfacts_support import key, loc, read, record
from trelbase import location


class HookedLoc(location.CResourceLocation):
    """A location whose __hash__ runs the hook set for its URL, once."""

    hooks = {}

    def __hash__(self):
        hook = HookedLoc.hooks.pop(self.fUrl, None)
        if hook is not None:
            hook()
        return super().__hash__()


def CallWhileReinitialised(test, where, reinit, call):
    """Runs call() while the hash of `where` runs reinit() and churns memory;
    the call may end with a clear exception. The hook must have run once."""
    kept = []

    def again():
        reinit()
        kept.append(churn())

    HookedLoc.hooks[where.fUrl] = again
    try:
        call()
    except (KeyError, TypeError, ValueError, AssertionError):
        pass
    test.assertEqual(len(kept), 1)


def churn():
    """Allocations that take over memory just released."""
    return [({}, set(), nf.CNestFactsSerializer()) for _ in range(20)]


class SerializerReentryTest(unittest.TestCase):
    def test_get_location_func_running_init_again(self):
        ser = nf.CNestFactsSerializer()
        own = loc('/src/own.py')
        others = {i: loc('/src/other%d.py' % i) for i in (8, 9, 10)}
        ids = {l: i for i, l in others.items()}
        seen = {(own, 'A'): 1.0}
        seen.update({(l, 'S%d' % i): float(i) for i, l in others.items()})
        data = ser.SerializeScopesSeenDict(own, 7, seen, ids.get)
        kept = []

        def get_location(file_id):
            ser.__init__()
            kept.append(churn())
            return others[file_id]

        back = ser.DeserializeScopesSeenDict(own, 7, data, get_location)
        expected = {(own, b'*'): 1.0}
        expected.update({(l, b'*'): float(i) for i, l in others.items()})
        self.assertEqual(back, expected)
        self.assertEqual(len(kept), 3)

    def test_get_location_func_reading_other_bytes(self):
        ser = nf.CNestFactsSerializer()
        own, other = loc('/src/own.py'), loc('/src/other.py')
        data = ser.SerializeScopesSeenDict(own, 7, {(own, 'A'): 1.0, (other, 'B'): 2.0}, {other: 9}.get)

        def get_location(file_id):
            # Decoding other bytes on the same serializer mid-read.
            self.assertEqual(ser.DeserializeScopesSeenDict(own, 7, data, lambda i: other),
                             {(own, b'*'): 1.0, (other, b'*'): 2.0})
            return other

        try:
            back = ser.DeserializeScopesSeenDict(own, 7, data, get_location)
        except ValueError:
            return  # the shared reader moved on: a clear error is an answer
        self.assertIsInstance(back, dict)


class Cache(nf.CInfoCache):
    def MaybeDiscardPerFile(self, loc):
        return True


class CrossDataReentryTest(unittest.TestCase):
    def data(self):
        cache = Cache()
        x = nf._CCrossFileData(cache, 5)
        self.addCleanup(x.destroy)
        return x, cache

    def test_pop_parked_with_a_location_running_init_again(self):
        x, cache = self.data()
        where = HookedLoc('file:///src/hooked.py')
        the_key = key('C', for_loc=where)
        record = nf.CNestFacts(the_key, b'', 1.0, False)
        x._fTrimmedTransientInfoDict.SetValue(the_key, record)
        kept = []

        def again():
            x.__init__(cache, 5)
            kept.append(churn())

        HookedLoc.hooks[where.fUrl] = again
        self.assertEqual(x.PopTrimmedTransientInfoDictForScope(where, 'C'), {the_key: record})
        self.assertEqual(len(kept), 1)
        self.assertIsNone(x.PopTrimmedTransientInfoDictForScope(where, 'C'))

    def test_every_keyed_operation_with_a_location_running_init_again(self):
        where = HookedLoc('file:///src/hooked.py')
        the_key = key('C', for_loc=where)
        # (name, call): each ends with a result or a clear exception
        calls = [
            ('AddInfoKey', lambda x: x.AddInfoKey(the_key)),
            ('AddNeedsScanInfoKey', lambda x: x.AddNeedsScanInfoKey(the_key)),
            ('RemoveNeedsScanInfoKey', lambda x: x.RemoveNeedsScanInfoKey(the_key)),
            ('RemoveInfoKey', lambda x: x.RemoveInfoKey(the_key)),
            ('GetForLocDict', lambda x: x.GetForLocDict(where)),
            ('LookupExistingSourceInfo', lambda x: x.LookupExistingSourceInfo(the_key)),
            ('GetInfoDictForScope', lambda x: x.GetInfoDictForScope(where, 'C')),
            ('GetInfoCountForScope', lambda x: x.GetInfoCountForScope(where, 'C')),
            ('GetScopesWithExistingInfo', lambda x: x.GetScopesWithExistingInfo(where)),
            ('PopTrimmedTransientInfoDictForScope', lambda x: x.PopTrimmedTransientInfoDictForScope(where, 'C')),
        ]
        for name, call in calls:
            with self.subTest(name=name):
                x, cache = self.data()
                x.AddInfoKey(the_key)
                x.UpdateExistingSourceInfo(the_key, nf.CNestFacts(the_key, b'', 1.0, False))
                CallWhileReinitialised(self, where, lambda: x.__init__(cache, 5), lambda: call(x))
                # The data set up again still works.
                x.AddInfoKey(the_key)
                self.assertEqual(x._fAllInfoKeys, {the_key})
                self.assertEqual(x.GetForLocDict(where), {'C': {the_key}})


class StoreReentryTest(unittest.TestCase):
    def test_every_keyed_operation_with_a_location_running_init_again(self):
        where = HookedLoc('file:///src/hooked_store.py')
        the_key = key('C', for_loc=where)
        calls = [
            ('StoreSerializedRecord', lambda s: s.StoreSerializedRecord(
                nf._SerializedRecord(the_key, b'data', b'', b'', None, False, True, 2.0))),
            ('GetRecordsForLoc', lambda s: s.GetRecordsForLoc(where)),
            ('GetToWriteCount', lambda s: s.GetToWriteCount(where)),
            ('RemoveRecordForKey', lambda s: s.RemoveRecordForKey(the_key)),
        ]
        for name, call in calls:
            with self.subTest(name=name):
                store = nf._CSerializedRecordStore(None, 2000, 50)
                store.StoreSerializedRecord(nf._SerializedRecord(the_key, b'data', b'', b'', None, False, True, 2.0))
                CallWhileReinitialised(self, where, lambda: store.__init__(None, 2000, 50), lambda: call(store))
                # The store set up again still works.
                store.StoreSerializedRecord(nf._SerializedRecord(the_key, b'data', b'', b'', None, False, True, 2.0))
                self.assertEqual(store.GetToWriteCount(where), 1)


class ReentryFuzz(unittest.TestCase):
    """Seeded random callbacks that run the object's operations, its
    __init__ among them, in the middle of an operation."""

    def test_serializer_callbacks(self):
        rng = random.Random(777)
        ser = nf.CNestFactsSerializer()
        own = loc('/src/own.py')
        others = {i: loc('/src/f%d.py' % i) for i in range(2, 8)}
        seen = {(l, 'S%d' % i): float(i) for i, l in others.items()}
        seen[(own, 'A')] = 1.0
        data = ser.SerializeScopesSeenDict(own, 1, seen, {l: i for i, l in others.items()}.get)
        sample = record('A', type_equivs={'x': b':yint'})
        record_bytes = ser.WriteNestFacts(sample)
        actions = [
            lambda: ser.__init__(),
            lambda: ser.DeserializeScopesSeenDict(own, 1, data, others.get),
            lambda: ser.DeserializeScopesSeenDict(own, 1, data[:rng.randrange(1, len(data))], others.get),
            lambda: read(ser, sample.key, record_bytes),
            lambda: read(ser, sample.key, record_bytes[:rng.randrange(len(record_bytes))]),
            lambda: ser.WriteNestFacts(sample),
        ]
        results = 0

        def get_location(file_id):
            for _ in range(rng.randrange(3)):
                try:
                    rng.choice(actions)()
                except ValueError:
                    pass
            return others.get(file_id)

        with contextlib.redirect_stdout(io.StringIO()):
            for _ in range(300):
                try:
                    out = ser.DeserializeScopesSeenDict(own, 1, data, get_location)
                except ValueError:
                    continue
                self.assertIsInstance(out, dict)
                results += 1
        self.assertGreater(results, 0)
        self.assertEqual(ser.WriteNestFacts(sample), record_bytes)
        self.assertEqual(read(ser, sample.key, record_bytes).type_equivs, {'x': b':yint'})

    def test_cross_data_callbacks(self):
        rng = random.Random(778)
        cache = Cache()
        x = nf._CCrossFileData(cache, 3)
        self.addCleanup(x.destroy)
        wheres = [HookedLoc('file:///src/hooked%d.py' % i) for i in range(3)]
        keys = [key(scope, for_loc=w) for w in wheres for scope in ('C', 'D')]

        def some_key():
            return rng.choice(keys)

        actions = [
            lambda: x.__init__(cache, 3),
            lambda: x.AddInfoKey(some_key()),
            lambda: x.UpdateExistingSourceInfo(some_key(), nf.CNestFacts(some_key(), b'', 1.0, False)),
            lambda: x.RemoveInfoKey(some_key()),
            lambda: x.AddNeedsScanInfoKey(some_key()),
            lambda: x.PopTrimmedTransientInfoDictForScope(rng.choice(wheres), 'C'),
            lambda: x.Trim(0),
            lambda: x.Clear(),
        ]
        calls = [
            lambda: x.GetInfoDictForScope(rng.choice(wheres), 'C'),
            lambda: x.GetInfoCountForScope(rng.choice(wheres), '*'),
            lambda: x.GetScopesWithExistingInfo(rng.choice(wheres)),
            lambda: x.LookupExistingSourceInfo(some_key()),
            lambda: x.GetForLocDict(rng.choice(wheres)),
        ] + actions[1:]

        fired = []

        def hook():
            fired.append(1)
            try:
                rng.choice(actions)()
            except (KeyError, TypeError, ValueError, AssertionError):
                pass

        for _ in range(400):
            for w in wheres:
                if rng.randrange(3) == 0:
                    HookedLoc.hooks[w.fUrl] = hook
            try:
                rng.choice(calls)()
            except (KeyError, TypeError, ValueError, AssertionError):
                pass
        HookedLoc.hooks.clear()
        self.assertGreater(len(fired), 100)
        x.__init__(cache, 3)
        x.AddInfoKey(keys[0])
        self.assertEqual(x._fAllInfoKeys, {keys[0]})

if __name__ == '__main__':
    unittest.main()
