"""A recording fake of the analysis database, shared by the record store,
per-file entry and info cache suites."""

from duderuro import factvault
from trelbase.destroyable import CDestroyable


class RecordingDb(CDestroyable):
    """An analysis database in plain dicts that records every call. With
    `refuse` set, saves and deletes answer False and change nothing; with
    `fail` set (an exception), they raise it and change nothing."""

    kSignals = ['external-db-contents-changed']

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)
        self.calls = []
        self.refuse = False
        self.fail = None
        self.files = {}  # loc -> [mtime, scans_done, {five key fields: tuple}]

    def Calls(self, name):
        return [c[1:] for c in self.calls if c[0] == name]

    def Names(self):
        return [call[0] for call in self.calls]

    def Put(self, loc, mtime, scans_done, tuples):
        self.files[loc] = [mtime, scans_done, {t[:5]: t for t in tuples}]

    def SaveDataForFile(self, loc, tuples, scans_done, disk_mtime):
        self.calls.append(('SaveDataForFile', loc, list(tuples), scans_done, disk_mtime))
        if self.fail is not None:
            raise self.fail
        if self.refuse:
            return False
        if not disk_mtime > 1.0:  # a marker time: nothing ever reads it back
            return True
        entry = self.files.get(loc)
        if entry is None or entry[0] != disk_mtime:
            entry = self.files[loc] = [disk_mtime, scans_done, {}]
        entry[1] = scans_done
        for t in tuples:
            entry[2][t[:5]] = t
        return True

    def ClearInfoForFiles(self, loc_list):
        self.calls.append(('ClearInfoForFiles', list(loc_list)))
        if self.fail is not None:
            raise self.fail
        if self.refuse:
            return False
        for loc in loc_list:
            self.files.pop(loc, None)
        return True

    def _Rows(self, loc, disk_mtime):
        entry = self.files.get(loc)
        return [] if entry is None or entry[0] != disk_mtime else list(entry[2].values())

    def ReadScopeNames(self, loc, scan_name, disk_mtime):
        self.calls.append(('ReadScopeNames', loc, scan_name, disk_mtime))
        return {t[1] for t in self._Rows(loc, disk_mtime) if t[2] == scan_name}

    def ReadScopeDataRecords(self, loc, scan_names, scope_names, disk_mtime):
        self.calls.append(('ReadScopeDataRecords', loc, list(scan_names), list(scope_names), disk_mtime))
        return [t for t in self._Rows(loc, disk_mtime)
                if t[2] in scan_names and ('*' in scope_names or t[1] in scope_names)]

    def GetScansDone(self, loc_mtime_dict):
        self.calls.append(('GetScansDone', dict(loc_mtime_dict)))
        return {loc: e[1] for loc, e in self.files.items() if loc_mtime_dict.get(loc) == e[0]}

    def _Primary(self, loc_list, scan_name):
        for loc in loc_list:
            entry = self.files.get(loc)
            for t in ([] if entry is None else entry[2].values()):
                if t[2] == scan_name and t[3] is loc and t[4] == t[1]:
                    yield t

    def GetAllImports(self, loc_list, scan_name):
        self.calls.append(('GetAllImports', list(loc_list), scan_name))
        return [(t[0], t[1], t[7]) for t in self._Primary(loc_list, scan_name) if t[7]]

    def GetAllClasses(self, loc_list, scan_name):
        self.calls.append(('GetAllClasses', list(loc_list), scan_name))
        return [(t[0], part) for t in self._Primary(loc_list, scan_name) if t[6]
                for part in factvault.SplitInfos(t[6])]
