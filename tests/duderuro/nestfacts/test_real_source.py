"""Real source: every scope record of a sample of the standard library
(symtable's scopes) is written and read back to equal dicts, scope info
bytes and flag, and written twice to equal bytes. NESTFACTS_FULL_STDLIB=1
takes the whole library."""
import os
import unittest

from duderuro import nestfacts as nf
from nestfacts_support import fields, read
from stdlib_records import records_for, sample_files, stdlib_files


class RealSourceTest(unittest.TestCase):
    def test_round_trip(self):
        files = stdlib_files() if os.environ.get('NESTFACTS_FULL_STDLIB') else sample_files()
        records = records_for(files)
        self.assertGreater(len(records), 200 if len(files) < 100 else 10000)
        ser = nf.CNestFactsSerializer()
        for r in records:
            data = ser.WriteNestFacts(r)
            self.assertEqual(ser.WriteNestFacts(r), data, r)
            back = read(ser, r.key, data, r.disk_mtime, r.incomplete)
            self.assertIsNotNone(back, r)
            self.assertEqual(fields(back), fields(r), r)
            self.assertEqual((back.key, back.scope_kind), (r.key, r.scope_kind))


if __name__ == '__main__':
    unittest.main()
