"""The Python methods of the module's operations as help() shows them: the
parameters with their defaults, the classes some arguments must have, and
the operations reached through the tables only, which have no method."""
import inspect
import unittest

from duderuro import nestfacts as nf
from nestfacts_support import loc

A = loc('/src/a.py')

SIGNATURES = [
    (nf.CInfoCache.GetDiskMTime, '(self, /, loc)'),
    (nf.CInfoCache.AddNestFacts, '(self, /, scope_info, allow_write=False)'),
    (nf.CInfoCache.AddNestFactsListForSingleScan,
     '(self, /, scanned_loc, scanned_scope, scan_name, scope_info_list, allow_write=False)'),
    (nf.CInfoCache.GetDiskModTimeUsed, '(self, /, loc, read_if_needed=True)'),
    (nf.CInfoCache.GetNestFacts, '(self, /, loc, scope_name, merge_secondary=True, needs_scan_set=None)'),
    (nf.CInfoCache.WriteToDatabase, '(self, /, loc_seq=None)'),
    (nf.CInfoCache.FinishedWithScans, '(self, /, loc, scope_name, scan_name)'),
    (nf.CInfoCache.Trim, '(self, /)'),
    (nf.CInfoCacheImpl.GetNestFacts, '(self, /, loc, scope_name, merge_secondary=True, needs_scan_set=None)'),
    (nf.CInfoCacheImpl.GetAllScopeNames,
     '(self, /, loc, include_inst_scopes=False, include_secondary_files=False)'),
    (nf.CInfoCacheImpl.GetMultipleNestFactss, '(self, /, loc, scope_name_seq, merge_secondary=True)'),
    (nf.CInfoCacheImpl._AddDepKeysToNeedsScan,
     '(self, /, dep_keys, needs_scan=None, priority=None, emit_needs_scan_added=True)'),
    (nf.CInfoCacheImpl._EmitScopesModified, '(self, /, info_changed_dict, incomplete_changed_dict=None)'),
    (nf.CInfoCacheImpl._EmitNeedsScanAdded, '(self, /, scan_key_set, whole_files_set, priority=None)'),
    (nf.CInfoCacheImpl.ChangeScansDone, '(self, /, loc, scan_name, done, mtime=None)'),
    (nf.CInfoCacheImpl._PrintCacheUse, '(self, /, output=None)'),
    (nf.CInfoCacheImpl.WriteToDatabase, '(self, /, loc_seq=None)'),
    (nf.CInfoCacheImpl.GetDiskModTimeUsed, '(self, /, loc, read_if_needed=True)'),
    (nf.CInfoCacheImpl._GetPerFile, '(self, /, loc, create)'),
    (nf.CScopeDependantCache.Trim, '(self, /, count=-1)'),
    (nf.CScopeDependantCache.InvalidateScopes, '(self, /, loc, scope_names, invalidated_keys)'),
    (nf.CNestFactsSerializer.SerializeScopesSeenDict,
     '(self, /, primary_loc, primary_file_id, scopes_seen_dict, get_file_id_func)'),
    (nf.CNestFactsSerializer.SerializedRecordForDatabaseTuple, '(self, /, db_tuple, disk_mtime)'),
    (nf._CSerializedRecord.DbgValidate, '(self, /, print_errors=True)'),
    (nf._CSerializedRecord.IsEquivalent, '(self, /, other)'),
    (nf.CNestFacts.Merge, '(self, /, to_merge, inst_only, add_to_merge_list=True)'),
    (nf.CriticalLog, '(msg, *args)'),
]

# Operations other classes reach through the tables only.
TABLE_ONLY = [
    (nf.CNestFactsKey, '_Init'),
    (nf.CNestFactsSerializer, 'Clear'),
    (nf.CNestFactsSerializer, 'WriteStr'),
    (nf.CNestFactsSerializer, 'GetTokenIndex'),
    (nf.CNestFactsSerializer, 'WriteStrDict'),
    (nf.CNestFactsSerializer, 'ReadNestFacts'),
    (nf.CScopeDependantCache, '_AssertValid'),
    (nf.CScopeDependantCache, '_CScopeDependantCache__ScheduleIdleTrim'),
    (nf.CNestFacts, '_CNestFacts__MergeTypeEquivs'),
    (nf._CPerFileEntry, 'ClearAllInfo'),
]


class SignatureTest(unittest.TestCase):
    def test_parameters_and_defaults(self):
        for method, text in SIGNATURES:
            with self.subTest(method=method.__qualname__):
                self.assertEqual(str(inspect.signature(method)), text)

    def test_docs_follow_the_signature(self):
        cases = [
            (nf.CScopeDependantCache.Trim, 'Drops the least recently used entries down to 3/4 of count.'),
            (nf.CNestFactsSerializer.WriteInt, 'Appends Int(value) to the buffer.'),
            (nf._CSerializedRecord.IsTransient, 'Whether the record must stay out of the analysis database.'),
            (nf.CInfoCacheImpl._IsPrimaryKey, ' Returns if key is a primary key '),
            (nf.CNestFacts.Merge, 'Merges another record into this one.'),
        ]
        for method, doc in cases:
            with self.subTest(method=method.__qualname__):
                self.assertEqual(method.__doc__, doc)

    def test_table_only_operations_have_no_method(self):
        for cls, name in TABLE_ONLY:
            with self.subTest(cls=cls.__name__, name=name):
                self.assertFalse(hasattr(cls, name))


class ArgumentClassTest(unittest.TestCase):
    def test_exact_classes_of_the_abstract_cache(self):
        class Names(set):
            pass

        class Text(str):
            pass

        c = nf.CInfoCache()
        cases = [
            (lambda: c.GetNestFacts(A, 'C', True, Names()), 'needs_scan_set', 'Names'),
            (lambda: c.AddNestFactsListForSingleScan(A, 'C', ':p', ()), 'scope_info_list', 'tuple'),
            (lambda: c.FinishedWithScans(A, Text('C'), ':p'), 'scope_name', 'Text'),
            (lambda: c.FinishedWithScans(A, 'C', 5), 'scan_name', 'int'),
        ]
        for call, name, got in cases:
            with self.subTest(name=name, got=got):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertRegex(str(cm.exception), r"^Argument '%s' has incorrect type \(expected \w+, got %s\)$"
                                 % (name, got))
        for call in (lambda: c.GetNestFacts(A, 'C', True, None), lambda: c.FinishedWithScans(A, None, None)):
            with self.assertRaises(NotImplementedError):
                call()

    def test_scope_cache_trim_takes_none_for_its_trim_count(self):
        cache = nf.CScopeDependantCache('sig', 8, False)
        for count in (None, -1, 0, 8):
            with self.subTest(count=count):
                self.assertIsNone(cache.Trim(count))
        for bad in ('8', 1.5):
            with self.subTest(bad=bad):
                with self.assertRaises(TypeError):
                    cache.Trim(bad)


if __name__ == '__main__':
    unittest.main()
