"""The analysis database: the scope records of files, kept in SQLite.

A file is stored under its URL. For each file there is one version, the
file's modification time, with the file's scans-done text; a version holds
the file's records, each keyed by (file, time, scope, scan, scanned file,
scanned scope). Saving a file under a new time drops the rows of its other
times.

Records travel as 10-item tuples: (for_loc, for_scope, scan_name,
scanned_loc, scanned_scope, scopes_seen, class_ibytes, import_ibytes,
serialized_data, -1). Locations come back as the one location object of
their URL; the last item is not stored and reads back as -1. The scopes-seen
dict is stored as the scopes-seen bytes of nestfacts' record serializer, with
this database's file ids: it keeps each file's latest time, not the scope
names, so it reads back as {(location, b"*"): time}. A row whose scopes-seen
bytes do not decode is left out of a read.

Times are stored and compared as exact doubles. Times of 1.0 and below are
markers, not times of a file on disk: a save under one stores nothing.

Other processes may write the same database file. Each write is logged per
file; a poll of the connection's data version on a panelkit time-out finds
the files that other writers changed and reports them with the signal
"external-db-contents-changed" (the database, the set of their locations).

A value longer than kPartBytes is kept in the table "parts", in parts of
kPartBytes, and its row's data column holds the id of its row in
"long_values" (an integer) instead of the bytes. In a burst whose saves may
write in parts (SaveLongValuesInParts), a save writes at most kPartBytes of
long values and answers False (its records stay queued) until all the parts
of its values are in the database; the save that finds them all there
stores the rows that refer to them. Until then no row refers to the parts,
so a reader, and a file left by a kill, has the file's old rows or its new
ones; parts that no row came to own are deleted when the database is next
opened.

A file database's write-ahead log is copied into the file by a thread of
its own once a commit leaves kLogPagesBeforeCopy pages in the log that are
not in the file: the copy and the two waits for the disk it takes run
beside the main loop, not inside the call that committed.
"""

import importlib
import logging
import os
import sqlite3
import struct
import sys
import threading

from duderuro import _vaultcore
from trelbase import location, oddtools
from trelbase.destroyable import CDestroyable
from viewtools import panelkit

__all__ = ['CFactVault', 'kDbPathSetting', 'SplitInfos', '_DbgGetAllScopeNames']

_gLogger = logging.getLogger('trelbase.factvault')

# The setting (an environment variable) naming the database file used when
# no file is given; unset, the database lives in memory.
kDbPathSetting = 'TRELNIX_FACTVAULT_DB'

# Times at or below this are markers (no file, modified in memory, waiting
# for inspection, not specified).
kMarkerTimeLimit = 1.0

_kMemory = ':memory:'

# The pages of the write-ahead log not yet in the database file past which
# a commit has them copied into it (SQLite's own bound is 1000). Each copy
# lets the log start again, which waits for the disk once.
kLogPagesBeforeCopy = 4096

# Values longer than this are written in parts of this length.
kPartBytes = 4 << 20

# Bits of the records' "nulls" column: which key texts are None (stored as
# '' beside the bit, so the primary key stays free of NULLs).
_kScopeIsNone = 1
_kScanIsNone = 2

_kSchema = (
    '''CREATE TABLE files (
         id INTEGER PRIMARY KEY,
         url TEXT NOT NULL UNIQUE)''',
    '''CREATE TABLE versions (
         file_id INTEGER NOT NULL REFERENCES files(id),
         mtime REAL NOT NULL,
         scans_done TEXT NOT NULL,
         PRIMARY KEY (file_id, mtime))''',
    '''CREATE TABLE records (
         file_id INTEGER NOT NULL REFERENCES files(id),
         mtime REAL NOT NULL,
         scope TEXT NOT NULL,
         scan TEXT NOT NULL,
         scanned_file_id INTEGER NOT NULL,
         scanned_scope TEXT NOT NULL,
         nulls INTEGER NOT NULL,
         scopes_seen BLOB,
         class_ibytes BLOB,
         import_ibytes BLOB,
         data BLOB,
         PRIMARY KEY (file_id, mtime, scope, scan, scanned_file_id, scanned_scope, nulls))''',
    '''CREATE TABLE changes (
         seq INTEGER PRIMARY KEY AUTOINCREMENT,
         file_id INTEGER NOT NULL)''',
)

# The tables of values kept in parts: owned once a record row refers to the
# value. A row's parts go with the row, or with its data when that changes.
_kPartsSchema = (
    '''CREATE TABLE long_values (
         id INTEGER PRIMARY KEY AUTOINCREMENT,
         size INTEGER NOT NULL,
         owned INTEGER NOT NULL DEFAULT 0)''',
    '''CREATE TABLE parts (
         id INTEGER NOT NULL,
         n INTEGER NOT NULL,
         bytes BLOB NOT NULL,
         PRIMARY KEY (id, n))''',
    '''CREATE TRIGGER owned_on_insert AFTER INSERT ON records WHEN typeof(new.data) = 'integer'
       BEGIN UPDATE long_values SET owned = 1 WHERE id = new.data; END''',
    '''CREATE TRIGGER owned_on_update AFTER UPDATE OF data ON records
       WHEN typeof(new.data) = 'integer' AND new.data IS NOT old.data
       BEGIN UPDATE long_values SET owned = 1 WHERE id = new.data; END''',
    '''CREATE TRIGGER parts_on_update AFTER UPDATE OF data ON records
       WHEN typeof(old.data) = 'integer' AND new.data IS NOT old.data
       BEGIN DELETE FROM parts WHERE id = old.data; DELETE FROM long_values WHERE id = old.data; END''',
    '''CREATE TRIGGER parts_on_delete AFTER DELETE ON records WHEN typeof(old.data) = 'integer'
       BEGIN DELETE FROM parts WHERE id = old.data; DELETE FROM long_values WHERE id = old.data; END''',
)

class CFactVault(CDestroyable):
    """The analysis database on one SQLite connection.

    CFactVault(db_path=None): db_path names the database file; None takes the
    file named by the setting TRELNIX_FACTVAULT_DB, or an in-memory database
    when that is unset. The schema is made on first open.
    """

    kSignals = ['external-db-contents-changed']

    kSchemaVersion = 1
    # Wait this long (seconds) for another writer before a write gives up.
    kBusyTimeout = 0.2
    # How often (ms) a file database looks for other writers' changes.
    kPollIntervalMs = 1000
    # Most values bound in one IN list.
    kMaxInListLength = 500
    # Entries of the change log kept for pollers that fall behind.
    kChangeLogLength = 10000

    def __init__(self, db_path=None):
        CDestroyable.__init__(self, self.kSignals)
        self._fConn = None
        self._fPollTag = None
        if db_path is None:
            db_path = os.environ.get(kDbPathSetting) or None
        if db_path is not None:
            db_path = os.fspath(db_path)
            if not isinstance(db_path, str):
                raise TypeError('db_path must be a str or None, not %s' % type(db_path).__name__)
            if not db_path:
                raise ValueError('db_path must not be empty')
        self.fDbPath = db_path
        self._fInMemory = db_path is None or db_path == _kMemory
        self._fLogCopier = None if self._fInMemory else _CLogCopier(db_path)
        self._fFileIds = {}
        self._fUrlsById = {}
        self._fOwnChanges = set()
        # The open write burst: what its writes made, known for good once it commits.
        self._fBurst = None
        # The long values being written in parts: url -> record key -> (value, id).
        self._fStaged = {}
        # Bytes of parts the open burst may still write, None for no bound;
        # the staged entries its saves used up, forgotten once it commits.
        self._fPartBudget = None
        self._fStagedUsed = []
        conn = self._Open()
        try:
            self._fChangesSeen = conn.execute('SELECT COALESCE(MAX(seq), 0) FROM changes').fetchone()[0]
        except BaseException:
            conn.close()
            raise
        self._fConn = conn
        self._fStatements = _vaultcore.Statements(conn)
        self._fFileIdentity = self._FileIdentity()
        if _vaultcore.IsReadOnly(self._fStatements):
            _gLogger.error('The fact vault file %r cannot be written: it is read for now, and saves fail '
                           'until it can be written', self.fDbPath)
        if not self._fInMemory:
            self._fPollTag = panelkit.timeout_add(self.kPollIntervalMs, self._CB_PollTimeout)

    def _Connect(self):
        """A new connection to the database."""
        if self._fInMemory:
            return sqlite3.connect(_kMemory, isolation_level=None)
        return sqlite3.connect(self.fDbPath, timeout=self.kBusyTimeout, isolation_level=None)

    def _Open(self):
        """A new connection set up for use: WAL, the schema made."""
        conn = self._Connect()
        try:
            # A file of another schema is refused before anything is written to it.
            self._SchemaVersion(conn)
            # The journals of single statements (a save fires the parts'
            # triggers) stay in memory, not in temporary files.
            conn.execute('PRAGMA temp_store=MEMORY')
            if not self._fInMemory:
                conn.execute('PRAGMA journal_mode=WAL')
                # In WAL mode a commit is durable across a crash of the process.
                conn.execute('PRAGMA synchronous=NORMAL')
                # The log is copied into the file by the vault's copier.
                conn.execute('PRAGMA wal_autocheckpoint=0')
            self._MakeSchema(conn)
            self._MakePartsSchema(conn)
            self._fDataVersion = conn.execute('PRAGMA data_version').fetchone()[0]
        except BaseException:
            conn.close()
            raise
        return conn

    def _WritableStatements(self):
        self._WritableConn()
        return self._fStatements

    def _WritableConn(self):
        """The connection, opened again when SQLite opened the file read-only
        (it stays so for the connection's life); OperationalError naming the
        file while the file cannot be written."""
        conn = self._ReopenIfDeleted()
        if not _vaultcore.IsReadOnly(self._fStatements):
            return conn
        if not self._fInMemory:
            fresh = self._Open()
            statements = _vaultcore.Statements(fresh)
            if not _vaultcore.IsReadOnly(statements):
                self._fStatements = None
                conn.close()
                self._fConn = conn = fresh
                self._fStatements = statements
                # A new connection counts data versions afresh: the next poll reads the log.
                self._fDataVersion = None
                self._fVariableLimit = None
                return conn
            del statements
            fresh.close()
        raise sqlite3.OperationalError('the fact vault file %r cannot be written' % (self.fDbPath,))

    def _FileIdentity(self):
        """(device, inode) of the database file; None in memory or when
        there is no file at the path."""
        if self._fInMemory:
            return None
        try:
            st = os.stat(self.fDbPath)
        except (OSError, ValueError):
            return None
        return (st.st_dev, st.st_ino)

    def _ReopenIfDeleted(self):
        """The connection; opened anew at the path when the file it has open
        was deleted (or replaced) meanwhile, which is logged once: the work
        written from then on goes to the file at the path, not to the
        unlinked one. Never between the writes of a burst."""
        conn = self._Conn()
        if self._fInMemory or self._fBurst is not None or conn.in_transaction:
            return conn
        if self._FileIdentity() == self._fFileIdentity:
            return conn
        _gLogger.error('The fact vault file %r was deleted while open; it is made anew at its path and what was '
                       'written to it before is lost', self.fDbPath)
        # The old connection goes first: closing it ends its WAL files, which
        # a connection to the new file would otherwise take for its own.
        self._fStatements = None
        self._fConn = None
        conn.close()
        conn = self._Open()
        try:
            changes_seen = conn.execute('SELECT COALESCE(MAX(seq), 0) FROM changes').fetchone()[0]
            statements = _vaultcore.Statements(conn)
        except BaseException:
            conn.close()
            raise
        self._fConn, self._fStatements = conn, statements
        self._fFileIdentity = self._FileIdentity()
        self._fFileIds = {}
        self._fUrlsById = {}
        self._fOwnChanges = set()
        self._fStaged = {}
        self._fChangesSeen = changes_seen
        self._fVariableLimit = None
        return conn

    def _MakeSchema(self, conn):
        """Makes the schema of a new database; refuses one of another version."""
        if self._SchemaVersion(conn) == self.kSchemaVersion:
            return
        conn.execute('BEGIN IMMEDIATE')
        try:
            # Another connection may have made it meanwhile.
            if self._SchemaVersion(conn) == 0:
                for statement in _kSchema:
                    conn.execute(statement)
                # PRAGMA takes no parameters; the value is our own constant.
                conn.execute('PRAGMA user_version = %d' % self.kSchemaVersion)
            conn.execute('COMMIT')
        except BaseException:
            _RollBack(conn)
            raise
        self._SchemaVersion(conn)

    def _MakePartsSchema(self, conn):
        """Adds the tables of values kept in parts to a database made
        without them, and deletes the parts of values no row came to own (a
        save given up, a writer killed). Left for another time when the file
        cannot be written now."""
        names = {name for (name,) in conn.execute("SELECT name FROM sqlite_master WHERE type IN ('table', 'trigger')")}
        missing = [statement for statement in _kPartsSchema if statement.split()[2] not in names]
        if not missing and conn.execute('SELECT 1 FROM long_values WHERE owned = 0 LIMIT 1').fetchone() is None:
            return
        try:
            conn.execute('BEGIN IMMEDIATE')
        except sqlite3.OperationalError:
            return
        try:
            for statement in missing:
                conn.execute(statement)
            conn.execute('DELETE FROM parts WHERE id IN (SELECT id FROM long_values WHERE owned = 0)')
            conn.execute('DELETE FROM long_values WHERE owned = 0')
            conn.execute('COMMIT')
        except sqlite3.OperationalError:
            _RollBack(conn)

    def _SchemaVersion(self, conn):
        version = conn.execute('PRAGMA user_version').fetchone()[0]
        if version not in (0, self.kSchemaVersion):
            raise ValueError('fact vault %r has schema version %d, not %d'
                             % (self.fDbPath, version, self.kSchemaVersion))
        return version

    def _destroy_impl(self, _finalizing=sys.is_finalizing):
        # At interpreter exit this module's globals may be gone already: the
        # test of the exit is bound here.
        tag = self.__dict__.pop('_fPollTag', None)
        copier = self.__dict__.pop('_fLogCopier', None)
        if copier is not None:
            copier.Stop()
        # The prepared statements go before their connection.
        self.__dict__.pop('_fStatements', None)
        conn = self.__dict__.pop('_fConn', None)
        try:
            if tag is not None:
                panelkit.timeout_remove(tag)
        except Exception:
            # At interpreter exit the main loop's module may be torn down
            # already; its time-outs go with it.
            if not _finalizing():
                raise
        finally:
            if conn is not None:
                conn.close()

    def IsOpen(self):
        return self.__dict__.get('_fConn') is not None

    # --- Writes --------------------------------------------------------------

    def SaveDataForFile(self, loc, tuples, scans_done, disk_mtime):
        """Stores the records (10-item tuples of loc) and the scans-done text of
        loc under disk_mtime, in one transaction, and drops loc's rows of other
        times. True once committed; False when another writer holds the
        database. A marker time stores nothing and gives True."""
        self._Conn()
        in_burst = self._fBurst is not None
        parts = None
        if _IsMarker(disk_mtime):
            # A marker time needs no writable file.
            statements = self._fStatements
        elif in_burst:
            # The burst began on a connection that can write, and a connection
            # that can write always can.
            statements = self._fStatements
            parts = self._StoredParts(loc, tuples)
            if parts is False:
                return False
        else:
            statements = self._WritableStatements()
        new_ids = {}
        seq = _vaultcore.SaveRecords(statements, loc, tuples, scans_done, disk_mtime, self._fFileIds, new_ids,
                                     self._Serializer().SerializeScopesSeenDict, self.kChangeLogLength,
                                     location.CResourceLocation, in_burst, parts)
        if seq == 0:
            return False
        if seq > 0:
            if parts:
                self._fStagedUsed += [(loc.fUrl, _StagedKey(tuples[i]), value_id) for i, value_id in parts.items()]
            self._Made(new_ids, [seq])
            if self._fBurst is None:
                self._Committed()
        return True

    def _StoredParts(self, loc, tuples):
        """Inside a burst: writes the parts of the long values of the record
        tuples not written yet, as far as the burst's bound lets it. The
        index of each tuple whose value is all there -> the id its row
        takes; None when there is no long value; False when parts are left
        to write."""
        if not isinstance(tuples, (list, tuple)) or not isinstance(loc, location.CResourceLocation):
            return None
        ids = None
        # The tuples of 10 items whose value is bytes past the part length,
        # numbered as iterating the records numbers them.
        records = tuples if type(tuples) in (list, tuple) else list(tuples)
        for i in _vaultcore.LongValueIndexes(records, kPartBytes):
            record = records[i]
            value = record[8]
            key = _StagedKey(record)
            value_id = self._WriteParts(loc.fUrl, key, value)
            if value_id is None:
                return False
            if ids is None:
                ids = {}
            ids[i] = value_id
        return ids

    def _WriteParts(self, url, key, value):
        """The id of the value's parts once all are written (in the open
        burst's transaction), None when the burst's bound leaves some to a
        later burst."""
        conn = self._Conn()
        staged = self._fStaged.setdefault(url, {})
        entry = staged.get(key)
        written = 0
        if entry is not None and not (entry[0] is value or entry[0] == value):
            # A new value of the record: the parts of the old one go.
            _DropUnowned(conn, entry[1])
            entry = None
        if entry is not None:
            value_id = entry[1]
            # What is in the database counts: a rolled back burst or another
            # writer's clean-up may have taken parts away.
            row = conn.execute('SELECT size FROM long_values WHERE id = ? AND owned = 0', (value_id,)).fetchone()
            count, size = conn.execute('SELECT count(*), total(length(bytes)) FROM parts WHERE id = ?',
                                       (value_id,)).fetchone()
            if row is not None and row[0] == len(value) and size == min(count * kPartBytes, len(value)):
                written = int(size)
            else:
                _DropUnowned(conn, value_id)
                entry = None
        if entry is None:
            if self._fPartBudget is not None and self._fPartBudget <= 0:
                return None
            cur = conn.execute('INSERT INTO long_values (size) VALUES (?)', (len(value),))
            value_id = cur.lastrowid
            staged[key] = (value, value_id)
        view = memoryview(value)
        while written < len(value):
            if self._fPartBudget is not None:
                if self._fPartBudget <= 0:
                    return None
                self._fPartBudget -= kPartBytes
            end = min(written + kPartBytes, len(value))
            conn.execute('INSERT INTO parts (id, n, bytes) VALUES (?, ?, ?)',
                         (value_id, written // kPartBytes, view[written:end]))
            written = end
        return value_id

    def SaveLongValuesInParts(self):
        """Lets the saves of the open burst write long values in parts: at
        most kPartBytes of parts in all, a save whose values are not all
        written answering False (its records stay queued, and a later burst
        writes on from where this one ended)."""
        if self._fBurst is None:
            raise RuntimeError('no write burst is open')
        self._fPartBudget = kPartBytes

    def _Made(self, new_ids, seqs):
        """Takes note of the file ids and change-log entries of a write: at
        once, or when the open burst commits."""
        if self._fBurst is None:
            self._fFileIds.update(new_ids)
            self._fOwnChanges.update(seqs)
        else:
            self._fBurst[0].update(new_ids)
            self._fBurst[1].extend(seqs)

    # --- Write bursts --------------------------------------------------------------

    def BeginWriteBurst(self):
        """Opens one transaction for the saves and deletes up to
        EndWriteBurst: each of them then answers True once its rows are in
        that transaction, and none is durable before the burst commits. False
        (no burst) when another writer holds the database."""
        conn = self._WritableConn()
        if self._fBurst is not None:
            raise RuntimeError('a write burst is open already')
        try:
            conn.execute('BEGIN IMMEDIATE')
        except sqlite3.OperationalError as exc:
            if _IsBusy(exc):
                return False
            raise
        self._fBurst = ({}, [])
        self._fPartBudget = None
        self._fStagedUsed = []
        return True

    def EndWriteBurst(self):
        """Commits the open burst: True once committed. On failure every write
        of the burst is rolled back (and False given when the database was
        busy); the burst is closed either way."""
        burst = self._fBurst
        if burst is None:
            raise RuntimeError('no write burst is open')
        self._fBurst = None
        self._fPartBudget = None
        used, self._fStagedUsed = self._fStagedUsed, []
        conn = self._Conn()
        try:
            conn.execute('COMMIT')
        except BaseException as exc:
            _RollBack(conn)
            if isinstance(exc, sqlite3.OperationalError) and _IsBusy(exc):
                return False
            raise
        # The values the committed rows own are no longer written in parts.
        for url, key, value_id in used:
            staged = self._fStaged.get(url)
            if staged is not None and staged.get(key, (None, None))[1] == value_id:
                del staged[key]
                if not staged:
                    del self._fStaged[url]
        self._Made(*burst)
        self._Committed()
        return True

    def InWriteBurst(self):
        return self.__dict__.get('_fBurst') is not None

    def ClearInfoForFiles(self, loc_list):
        """Deletes every row of the given files. True once committed; False when
        another writer holds the database."""
        self._Conn()
        urls = _Urls(loc_list, 'loc_list')
        new_ids = {}
        for url in urls:
            self._fStaged.pop(url, None)

        def write(cur):
            ids = [i for i in self._FileIds(cur, urls).values()]
            seqs = []
            for file_id in ids:
                cur.execute('DELETE FROM records WHERE file_id = ?', (file_id,))
                cur.execute('DELETE FROM versions WHERE file_id = ?', (file_id,))
                seqs.append(self._LogChange(cur, file_id))
            return seqs

        return self._Write(write, new_ids)

    def _Write(self, write, new_ids):
        """Runs write(cursor) in one immediate transaction; write returns the
        change-log entries it made. False when the database is busy."""
        conn = self._WritableConn()
        in_burst = self._fBurst is not None
        try:
            # Inside a burst a write is undone alone by its savepoint.
            conn.execute('SAVEPOINT file_write' if in_burst else 'BEGIN IMMEDIATE')
        except sqlite3.OperationalError as exc:
            if _IsBusy(exc):
                return False
            raise
        try:
            cur = conn.cursor()
            seqs = write(cur)
            self._PruneChangeLog(cur)
            conn.execute('RELEASE file_write' if in_burst else 'COMMIT')
        except BaseException as exc:
            if in_burst:
                _RollBackTo(conn, 'file_write')
            else:
                _RollBack(conn)
            if isinstance(exc, sqlite3.OperationalError) and _IsBusy(exc):
                return False
            raise
        self._Made(new_ids, seqs)
        if not in_burst:
            self._Committed()
        return True

    def _Committed(self):
        """After a commit: the log copier looks at the log's size."""
        copier = self.__dict__.get('_fLogCopier')
        if copier is not None:
            copier.Wake()

    def _LogChange(self, cur, file_id):
        cur.execute('INSERT INTO changes (file_id) VALUES (?)', (file_id,))
        return cur.lastrowid

    def _PruneChangeLog(self, cur):
        cur.execute('DELETE FROM changes WHERE seq <= (SELECT MAX(seq) FROM changes) - ?',
                    (self.kChangeLogLength,))

    # --- Scopes seen ------------------------------------------------------------

    def _Serializer(self):
        """The vault's own record serializer, made on first use (nestfacts
        imports this module, so it is looked up only when needed)."""
        ser = self.__dict__.get('_fSerializer')
        if ser is None:
            ser = importlib.import_module('duderuro.nestfacts').CNestFactsSerializer()
            self._fSerializer = ser
        return ser

    def _DecodeScopesSeen(self, loc, file_id, blob):
        """The scopes-seen dict of stored bytes, its locations the one object of
        their URL; ValueError when the bytes do not decode."""
        if blob is None:
            return None
        return self._Serializer().DeserializeScopesSeenDict(loc, file_id, blob, self._LocationForId)

    def _LocationForId(self, file_id):
        """The location of a file id, None for an id the database does not
        know. Rows of files are never deleted, so ids keep their URL."""
        url = self._fUrlsById.get(file_id)
        if url is None:
            row = self._Conn().execute('SELECT url FROM files WHERE id = ?', (file_id,)).fetchone()
            if row is None:
                return None
            url = self._fUrlsById[file_id] = row[0]
        return location.CreateFromUrl(url)

    # --- Reads ---------------------------------------------------------------

    def ReadScopeNames(self, loc, scan_name, disk_mtime):
        """The set of scope names with records of scan_name for loc at disk_mtime."""
        conn = self._Conn()
        names = _vaultcore.ReadScopeNames(self._fStatements, self._fFileIds, loc, scan_name, disk_mtime,
                                          location.CResourceLocation)
        if names is not None:
            return names
        # Arguments of other types are checked here.
        url = _Url(loc, 'loc')
        _CheckText(scan_name, 'scan_name')
        mtime = _Time(disk_mtime)
        file_id = self._FileIds(conn, [url]).get(url)
        if file_id is None:
            return set()
        return _vaultcore.ScopeNames(self._fStatements, file_id, scan_name, mtime)

    def ReadScopeDataRecords(self, loc, scan_names, scope_names, disk_mtime):
        """The record tuples of loc at disk_mtime for those scans and scopes, in
        the order they were first saved; a scope name "*" means every scope."""
        # The connection is _Conn()'s, read in place: this read runs once per scope asked.
        conn = self.__dict__.get('_fConn')
        if conn is None:
            conn = self._Conn()
        read = _vaultcore.ReadScopeRecords(self._fStatements, self._fFileIds, self._fUrlsById, loc, scan_names,
                                           scope_names, disk_mtime, location.CResourceLocation,
                                           location.CreateFromUrl, self._ScopesSeenOrNone)
        if read is None:
            read = self._ReadCheckedScopeRecords(conn, loc, scan_names, scope_names, disk_mtime)
        records, odd_rows = read
        if odd_rows:
            for _ in range(odd_rows):
                _gLogger.error('Dropped a record of %s whose columns hold values of other types', loc.fUrl)
        return records

    def _ReadCheckedScopeRecords(self, conn, loc, scan_names, scope_names, disk_mtime):
        """ReadScopeDataRecords of arguments of other types than the usual ones:
        (records, count of rows of other types)."""
        url = _Url(loc, 'loc')
        scan_names = _TextList(scan_names, 'scan_names')
        scope_names = _TextList(scope_names, 'scope_names')
        mtime = _Time(disk_mtime)
        file_id = self._fFileIds.get(url)
        if file_id is None:
            file_id = self._FileIds(conn, [url]).get(url)
        if file_id is None or not scan_names or not scope_names:
            return [], 0
        # A location of the base class is the one location of its URL: rows of
        # the file itself take it without asking the registry.
        own = loc if type(loc) is location.CResourceLocation else None
        return _vaultcore.ReadRecords(self._fStatements, loc, file_id, mtime, scan_names,
                                      None if '*' in scope_names else scope_names, location.CreateFromUrl,
                                      self._ScopesSeenOrNone, self._fUrlsById, own)

    def _ScopesSeenOrNone(self, loc, file_id, blob):
        """The scopes-seen dict of a row of loc; None, and the row is dropped,
        when its bytes do not decode (the read goes on)."""
        try:
            return self._DecodeScopesSeen(loc, file_id, blob)
        except (ValueError, OverflowError):
            oddtools.LogException('Dropped a record of %s with unreadable scopes-seen data' % loc.fUrl)
            return None

    def GetScansDone(self, loc_mtime_dict):
        """Location -> scans-done text, for each given location that has a
        version at the given time."""
        conn = self._Conn()
        result = _vaultcore.ReadScansDone(self._fStatements, self._fFileIds, loc_mtime_dict,
                                          location.CResourceLocation)
        if result is not None:
            return result
        if not isinstance(loc_mtime_dict, dict):
            raise TypeError('loc_mtime_dict must be a dict, not %s' % type(loc_mtime_dict).__name__)
        wanted = {}
        for loc, mtime in loc_mtime_dict.items():
            wanted[_Url(loc, 'location')] = (loc, _Time(mtime))
        ids = self._FileIds(conn, list(wanted))
        by_id = {file_id: wanted[url] for url, file_id in ids.items()}
        result = {}
        for chunk in _Chunks(list(by_id), self._ChunkLength(1)):
            sql = 'SELECT file_id, mtime, scans_done FROM versions WHERE file_id IN (%s)' % _Marks(len(chunk))
            for file_id, mtime, scans_done in conn.execute(sql, chunk):
                loc, asked = by_id[file_id]
                if mtime == asked and isinstance(scans_done, str):
                    result[loc] = scans_done
        return result

    def GetAllImports(self, loc_list, scan_name):
        """(location, scope name, import info bytes) of the primary-scan records
        of the current version of each file that have import info bytes."""
        return [(loc, scope, imports) for loc, scope, imports, _ in
                self._PrimaryRows(loc_list, scan_name, 'r.import_ibytes')]

    def GetAllClasses(self, loc_list, scan_name):
        """(location, class info) pairs of the primary-scan records of the
        current version of each file: one per class info of a record's class
        info bytes."""
        return [(loc, part) for loc, _, classes, _ in self._PrimaryRows(loc_list, scan_name, 'r.class_ibytes')
                for part in SplitInfos(classes)]

    def _PrimaryRows(self, loc_list, scan_name, column):
        # column is one of two fixed column names, never data. Only bytes
        # are read: text that is no UTF-8 would fail the whole read.
        conn = self._Conn()
        urls = _Urls(loc_list, 'loc_list')
        _CheckText(scan_name, 'scan_name', none_ok=False)
        locs = {}
        for loc in loc_list:
            locs.setdefault(loc.fUrl, loc)
        ids = self._FileIds(conn, urls)
        by_id = {file_id: locs[url] for url, file_id in ids.items()}
        order = {file_id: n for n, file_id in enumerate(dict.fromkeys(ids[u] for u in urls if u in ids))}
        result = []
        for chunk in _Chunks(list(by_id), self._ChunkLength(2)):
            sql = ('SELECT r.file_id, r.scope, ' + column + ''', r.rowid FROM records r
                    WHERE r.file_id IN (%s) AND r.scan = ? AND r.nulls = 0
                      AND r.scanned_file_id = r.file_id AND r.scanned_scope = r.scope
                      AND r.mtime = (SELECT MAX(v.mtime) FROM versions v WHERE v.file_id = r.file_id)
                      AND typeof(''' % _Marks(len(chunk)) + column + ") = 'blob' AND length(" + column + ') > 0')
            for file_id, scope, value, rowid in conn.execute(sql, chunk + [scan_name]):
                if isinstance(scope, str) and isinstance(value, bytes):
                    result.append((order[file_id], rowid, by_id[file_id], scope, value))
        result.sort(key=lambda item: item[:2])
        return [(loc, scope, value, rowid) for _, rowid, loc, scope, value in result]

    def _FileIds(self, conn, urls):
        # conn: the connection or a cursor of it.
        """url -> file id of the given URLs that the database knows."""
        result = {}
        missing = []
        for url in urls:
            file_id = self._fFileIds.get(url)
            if file_id is None:
                missing.append(url)
            else:
                result[url] = file_id
        for chunk in _Chunks(missing, self._ChunkLength(1)):
            sql = 'SELECT url, id FROM files WHERE url IN (%s)' % _Marks(len(chunk))
            for url, file_id in conn.execute(sql, chunk):
                result[url] = file_id
                if not self._Conn().in_transaction:
                    self._fFileIds[url] = file_id
        return result

    # --- Other writers ---------------------------------------------------------

    def PollForExternalChanges(self):
        """Looks for commits of other connections since the last poll; emits
        "external-db-contents-changed" with the locations of the files they
        changed, when there are any, and returns that set."""
        conn = self._Conn()
        version = conn.execute('PRAGMA data_version').fetchone()[0]
        if version == self._fDataVersion:
            # No other connection committed: every change logged since is ours.
            if self._fOwnChanges:
                self._fChangesSeen = max(self._fChangesSeen, max(self._fOwnChanges))
                self._fOwnChanges = set()
            return set()
        conn.execute('BEGIN')
        try:
            first = conn.execute('SELECT MIN(seq) FROM changes').fetchone()[0]
            rows = conn.execute('''SELECT c.seq, f.url FROM changes c JOIN files f ON f.id = c.file_id
                                   WHERE c.seq > ? ORDER BY c.seq''', (self._fChangesSeen,)).fetchall()
            if first is not None and first > self._fChangesSeen + 1:
                # The log was pruned past what this connection saw: take every file.
                urls = {url for (url,) in conn.execute('SELECT url FROM files')}
            else:
                urls = {url for seq, url in rows if seq not in self._fOwnChanges}
        finally:
            conn.execute('COMMIT')
        self._fDataVersion = version
        if rows:
            self._fChangesSeen = rows[-1][0]
        self._fOwnChanges = {seq for seq in self._fOwnChanges if seq > self._fChangesSeen}
        changed = {location.CreateFromUrl(url) for url in urls}
        if changed:
            self.emit('external-db-contents-changed', self, changed)
        return changed

    def _CB_PollTimeout(self):
        if not self.IsOpen():
            return False
        try:
            self._ReopenIfDeleted()
            self.PollForExternalChanges()
        except sqlite3.Error as exc:
            # Polling goes on: a busy database is asked again next time, and
            # other failures are logged.
            if not _IsBusy(exc):
                oddtools.LogException('Polling %r failed' % (self,))
        return True

    # --- Helpers -------------------------------------------------------------

    def _Conn(self):
        # destroy() empties the instance's attributes.
        conn = self.__dict__.get('_fConn')
        if conn is None:
            raise RuntimeError('the fact vault is closed')
        return conn

    def _ChunkLength(self, lists):
        """Values per IN list when a statement has `lists` of them."""
        limit = self.__dict__.get('_fVariableLimit')
        if not limit:
            limit = self._fVariableLimit = self._Conn().getlimit(sqlite3.SQLITE_LIMIT_VARIABLE_NUMBER)
        return max(1, min(self.kMaxInListLength, (limit - 8) // lists))

    def __repr__(self):
        return '<CFactVault %s>' % (self.fDbPath or _kMemory)


def _DbgGetAllScopeNames(loc, disk_mtime):
    """The scope names a file has at a time, for debug checks; the stand-in
    does not know them."""
    return None


def SplitInfos(ibytes):
    """The non-empty parts of ';'-joined info bytes, split outside brackets and
    string literals (namefacts.NonNestedSplit)."""
    if not isinstance(ibytes, bytes):
        raise TypeError('info bytes must be bytes, not %s' % type(ibytes).__name__)
    namefacts = importlib.import_module('duderuro.namefacts')
    return [part for part in namefacts.NonNestedSplit(ibytes, b';') if part]


# --- Argument checks ---------------------------------------------------------

def _DropUnowned(conn, value_id):
    """Deletes the parts of a long value that no row owns."""
    if conn.execute('DELETE FROM long_values WHERE id = ? AND owned = 0', (value_id,)).rowcount:
        conn.execute('DELETE FROM parts WHERE id = ?', (value_id,))


def _StagedKey(record):
    """What tells the long value of a record tuple from the file's others:
    its scope, scan, scanned file and scanned scope."""
    return tuple(getattr(item, 'fUrl', item) for item in record[1:5])


def _IsMarker(value):
    """Whether value is a time at or below the marker limit (other values are
    left to the checks of the save)."""
    return isinstance(value, (int, float)) and not isinstance(value, bool) and not value > kMarkerTimeLimit


class _CLogCopier:
    """Copies the write-ahead log of the database file at `path` into the
    file, from a thread started at the first Wake(), whenever a Wake() finds
    kLogPagesBeforeCopy pages of the log not yet copied. A copy that cannot
    be made now (the file gone, another copy under way) waits for the next
    Wake()."""

    def __init__(self, path):
        self.fPath = path
        self._fWake = threading.Event()
        self._fStopped = False
        self._fThread = None

    def Wake(self):
        if self._fStopped:
            return
        if self._fThread is None:
            self._fThread = threading.Thread(target=self._Run, name='factvault log copy', daemon=True)
            self._fThread.start()
        self._fWake.set()

    def Stop(self):
        """Ends the thread once a copy under way is done."""
        self._fStopped = True
        self._fWake.set()
        thread, self._fThread = self._fThread, None
        if thread is not None and thread is not threading.current_thread():
            thread.join()

    def _Run(self):
        while True:
            self._fWake.wait()
            self._fWake.clear()
            if self._fStopped:
                return
            try:
                pending = _PagesNotCopied(self.fPath)
                if pending is None or pending >= kLogPagesBeforeCopy:
                    _CopyLog(self.fPath)
            except (OSError, sqlite3.Error):
                pass


def _PagesNotCopied(path):
    """The pages of the log of the file at path not yet copied into it, as
    the header of its shared-memory index file says (SQLite's file format:
    the log's last frame at byte 16, the last one copied at byte 96, both
    32-bit in the machine's order); None when that file cannot be read."""
    fd = os.open(path + '-shm', os.O_RDONLY)
    try:
        head = os.pread(fd, 100, 0)
    finally:
        os.close(fd)
    if len(head) < 100:
        return None
    return struct.unpack_from('=I', head, 16)[0] - struct.unpack_from('=I', head, 96)[0]


def _CopyLog(path):
    """Copies what it can of the log into the file at path (a passive
    checkpoint on a connection of its own, which never makes the file)."""
    conn = sqlite3.connect('file:%s?mode=rw' % _QuotedPath(path), uri=True, timeout=0, isolation_level=None)
    try:
        conn.execute('PRAGMA wal_checkpoint(PASSIVE)').fetchall()
    finally:
        conn.close()


def _QuotedPath(path):
    from urllib.parse import quote
    return quote(os.path.abspath(path))


def _RollBack(conn):
    """Ends the connection's transaction, if SQLite has not ended it already
    (it rolls back by itself on some failures); a failure of the rollback
    leaves the exception being handled as the one reported."""
    if conn.in_transaction:
        try:
            conn.execute('ROLLBACK')
        except sqlite3.Error:
            pass


def _RollBackTo(conn, savepoint):
    """Undoes a savepoint's writes and ends it, when SQLite has not ended the
    whole transaction already."""
    if conn.in_transaction:
        try:
            # The name is our own constant, never data.
            conn.execute('ROLLBACK TO ' + savepoint)
            conn.execute('RELEASE ' + savepoint)
        except sqlite3.Error:
            pass


def _IsBusy(exc):
    code = getattr(exc, 'sqlite_errorcode', None)
    if code is not None:
        return code & 0xFF in (sqlite3.SQLITE_BUSY, sqlite3.SQLITE_LOCKED)
    text = str(exc)
    return 'locked' in text or 'busy' in text


def _Url(loc, what):
    if not isinstance(loc, location.CResourceLocation):
        raise TypeError('%s must be a CResourceLocation, not %s' % (what, type(loc).__name__))
    return loc.fUrl


def _Urls(loc_list, what):
    if not isinstance(loc_list, (list, tuple)):
        raise TypeError('%s must be a list, not %s' % (what, type(loc_list).__name__))
    return list(dict.fromkeys(_Url(loc, 'item of ' + what) for loc in loc_list))


def _CheckText(value, what, none_ok=True):
    if value is None and none_ok:
        return
    if not isinstance(value, str):
        raise TypeError('%s must be a str%s, not %s' % (what, ' or None' if none_ok else '', type(value).__name__))
    # SQLite holds UTF-8: a lone surrogate is refused here, before any write.
    value.encode('utf-8')


def _TextList(values, what):
    # The usual ask, a list of a few distinct ASCII names, needs none of the checks below.
    if type(values) is list and len(values) <= 4:
        for value in values:
            if type(value) is not str or not value.isascii():
                break
        else:
            if len(values) < 2 or len(set(values)) == len(values):
                return values
    if isinstance(values, (str, bytes)) or not isinstance(values, (list, tuple, set, frozenset)):
        raise TypeError('%s must be a list of str, not %s' % (what, type(values).__name__))
    values = list(dict.fromkeys(values))
    texts = [value for value in values if value is not None]
    if not texts or set(map(type, texts)) == {str}:
        try:
            # One encode checks them all; a failure is named item by item below.
            ''.join(texts).encode('utf-8')
            return values
        except UnicodeEncodeError:
            pass
    for value in values:
        _CheckText(value, 'item of ' + what)
    return values


def _Time(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError('a time must be a float, not %s' % type(value).__name__)
    return float(value)


# --- SQL pieces (placeholders only; values always go as parameters) ---------

def _Marks(count):
    return ', '.join(['?'] * count)


def _Chunks(values, length):
    values = list(values)
    return [values[i:i + length] for i in range(0, len(values), length)]
