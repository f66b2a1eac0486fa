"""Opens a folder of Python source as a project, scans it to the end and
answers questions about it.

    analyse_project.py PROJECT [--db FILE] [--names FILE[:SCOPE]] [--type FILE:LINE:NAME]

The analysis database is by default trelnix/analysis-<hash>.sqlite in the
user's cache folder ($XDG_CACHE_HOME, else ~/.cache), the hash taken of the
project's absolute path; --db :memory: keeps it in memory. A second run on
the same database scans only the files changed since.

While the scan runs, one line per status report gives the files queued per
scan name and priority and the number waiting; a summary follows (files,
scans run, seconds, database size). Then:

  --names FILE[:SCOPE]     the names SCOPE defines in FILE (its module scope
                           without SCOPE), SCOPE a dotted name such as
                           JSONDecoder.decode;
  --type FILE:LINE:NAME    the type of NAME as seen at line LINE of FILE.

FILE is a path in the project (or absolute); both options may be repeated.
An answer that the engine could not complete is marked incomplete. Bad
input (a missing folder or file, a line outside the file, a malformed
option, a database of another schema) is one line on standard error and
exit status 2, the database left as it was. A database that cannot be
written (a full disk, a read-only file) stops nothing: the scan runs to its
end, the answers come from memory, and the failed write is one line on
standard error and exit status 1.

Run with the build's package tree on the path:

    PYTHONPATH=build/python python3.12 docs/examples/analyse_project.py /path/to/project --names m.py
"""

import argparse
import hashlib
import os
import sqlite3
import sys
import time

kCacheFolderName = 'trelnix'
kMemory = ':memory:'
kBadInput = 2
# The status of a run whose findings could not be written to the database.
kWriteFailed = 1
# Seconds the main loop runs at most before the scan is given up.
kScanTimeout = 24 * 3600.0


class BadInput(Exception):
    """Input that the run refuses before it touches the database."""


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line and status 2."""

    def error(self, message):
        raise BadInput(message)


def _ParseArgs(argv):
    parser = _Parser(prog=os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else 'analyse_project.py',
                     description='Scans a folder of Python source and answers questions about it.')
    parser.add_argument('project', metavar='PROJECT', help='the folder of the project')
    parser.add_argument('--db', metavar='FILE', help='the analysis database (":memory:" keeps it in memory)')
    parser.add_argument('--names', metavar='FILE[:SCOPE]', action='append', default=[],
                        help='print the names a scope of a file defines')
    parser.add_argument('--type', metavar='FILE:LINE:NAME', action='append', default=[], dest='types',
                        help='print the type of a name at a line of a file')
    return parser.parse_args(argv)


def DefaultDbPath(project_dir, environ=None):
    """The database file of a project in the user's cache folder."""
    environ = os.environ if environ is None else environ
    cache_home = environ.get('XDG_CACHE_HOME') or os.path.join(os.path.expanduser('~'), '.cache')
    digest = hashlib.sha256(os.fsencode(os.path.abspath(project_dir))).hexdigest()[:16]
    return os.path.join(cache_home, kCacheFolderName, 'analysis-%s.sqlite' % digest)


def _ProjectFile(project_dir, name, option):
    if not name:
        raise BadInput('%s: no file given' % option)
    path = os.path.abspath(os.path.join(project_dir, name))
    if not os.path.isfile(path):
        raise BadInput('%s: no such file: %s' % (option, name))
    return path


def _IsDottedName(text):
    return bool(text) and all(part.isidentifier() for part in text.split('.'))


def _LineCount(path):
    with open(path, 'rb') as f:
        data = f.read()
    return data.count(b'\n') + (1 if data and not data.endswith(b'\n') else 0)


def _ParseNames(project_dir, value):
    """(path, shown file name, scope name) of a --names value."""
    name, scope = value, ''
    if not os.path.isfile(os.path.join(project_dir, value)) and ':' in value:
        name, _, scope = value.partition(':')
        if not _IsDottedName(scope):
            raise BadInput('--names: malformed scope %r (a dotted name is expected)' % scope)
    return _ProjectFile(project_dir, name, '--names'), name, scope


def _ParseType(project_dir, value):
    """(path, shown file name, line number, name) of a --type value."""
    parts = value.rsplit(':', 2)
    if len(parts) != 3:
        raise BadInput('--type: malformed value %r (FILE:LINE:NAME is expected)' % value)
    name, line_text, expr = parts
    if not line_text.isdigit():
        raise BadInput('--type: malformed line number %r' % line_text)
    if not _IsDottedName(expr):
        raise BadInput('--type: malformed name %r' % expr)
    path = _ProjectFile(project_dir, name, '--type')
    lineno, count = int(line_text), _LineCount(path)
    if not 1 <= lineno <= count:
        raise BadInput('--type: line %d is outside %s (lines 1 to %d)' % (lineno, name, count))
    return path, name, lineno, expr


def _CheckedInput(args):
    """The run's inputs, all checked before anything is opened."""
    project_dir = os.path.abspath(args.project)
    if not os.path.isdir(project_dir):
        raise BadInput('no such folder: %s' % args.project)
    names = [_ParseNames(project_dir, value) for value in args.names]
    types = [_ParseType(project_dir, value) for value in args.types]
    if args.db is None:
        db_path = DefaultDbPath(project_dir)
    elif args.db == kMemory:
        db_path = kMemory
    else:
        db_path = os.path.abspath(args.db)
        if not os.path.isdir(os.path.dirname(db_path)):
            raise BadInput('--db: no such folder: %s' % os.path.dirname(args.db))
        if os.path.isdir(db_path):
            raise BadInput('--db: a folder, not a file: %s' % args.db)
    return project_dir, db_path, names, types


def ProjectFiles(project_dir):
    """Every file of the project folder, in name order, without the
    interpreter's byte-code folders."""
    out = []
    for folder, dirs, files in os.walk(project_dir):
        dirs[:] = sorted(d for d in dirs if d != '__pycache__')
        out.extend(os.path.join(folder, f) for f in sorted(files))
    return out


def FormatStatus(status):
    """One progress line of a scan status report."""
    rows = ', '.join('%s p%d %d' % (row.scan_name, row.priority, row.file_count) for row in status.queue_status_list)
    return 'progress: %s; waiting %d' % (rows or 'nothing queued', status.waiting_count)


def _DbSize(db_path):
    if db_path == kMemory:
        return 'in memory'
    size = sum(os.path.getsize(p) for p in (db_path, db_path + '-wal') if os.path.exists(p))
    return '%.1f MB (%s)' % (size / 1e6, db_path)


def _Incomplete(ctx):
    return ' [incomplete: %s]' % (ctx.fReasonIncomplete,) if ctx.fIncomplete else ''


class Project:
    """One opened project: the analysis manager over it, the scan to its
    end and the questions of the run."""

    def __init__(self, project_dir, db_path, out=sys.stdout):
        from duderuro import manager
        from trelbase import location
        self._fLocation = location
        self.fOut = out
        self.fStart = time.perf_counter()
        self.fMgr = manager.OpenProject([project_dir], db_path)
        self.fEngine = self.fMgr.fDeducer._fNativeEngine
        self.fEnded = False
        self.fMgr.fWalkPlanner.connect('scan-status-update', self._CB_Status)
        self.fMgr.fWalkPlanner.connect('end', self._CB_End)

    def _CB_Status(self, planner, status):
        print(FormatStatus(status), file=self.fOut, flush=True)

    def _CB_End(self, *args):
        self.fEnded = True

    def Scan(self, paths):
        """Queues the files and runs the main loop until the scan ends;
        (files queued, scans run, seconds since opening)."""
        from viewtools import panelkit
        planner = self.fMgr.fWalkPlanner
        locs = [self._fLocation.CreateFromName(p) for p in paths]
        planner.AddParseablesToQueue(locs)
        queued = sum(1 for loc in locs if planner.LocationInScanQueues(loc))
        if not planner.QueuesEmpty():
            # After `end` the loop runs on until the last status report,
            # the one that finds the queues empty, and the database write.
            panelkit.run_until(lambda: self.fEnded and planner._CWalkPlanner__fStatusTimeout is None
                               and planner._fIdleToWriteToDatabase is None, kScanTimeout)
        scans = sum(planner._fScanTripleCompletedCount.values())
        return queued, scans, time.perf_counter() - self.fStart

    def Names(self, path, scope):
        """(sorted names the scope defines or None without a record,
        incomplete mark)."""
        from duderuro import namefacts
        loc = self._fLocation.CreateFromName(path)
        ctx = self.fEngine.NewContext()
        try:
            facts = self.fEngine.GetNestFacts(loc, namefacts.EnsureScopeNameIndicies(scope), ctx)
            names = None if facts is None else sorted(facts.type_equivs)
            return names, _Incomplete(ctx)
        finally:
            ctx.Done()

    def Type(self, path, lineno, name):
        """(scope name, hint text, resolved values, incomplete mark) of a
        name at a line."""
        import singleton
        from duderuro import namefacts
        loc = self._fLocation.CreateFromName(path)
        ana = singleton.GetSingletons().fCacheMgr.GetAnalysis(loc, True)
        scope = None
        if ana is not None:
            # The lines are read again only when the file changed since.
            if getattr(ana.fLogicalCache, 'fMatchedDiskMTime', None) == loc.GetLastModificationTime() or \
                    ana.UpdateFromCache():
                scope = ana.FindScopeContainingLine(lineno)
        scope = scope or ''
        ctx = self.fEngine.NewContext()
        try:
            resolved = self.fEngine.Resolve(namefacts.FullyScopedName(loc, scope, name), ctx)
            hint = self.fEngine._TypeHintForResolved(resolved, loc, scope, ctx)
            return scope, hint.decode('utf-8', 'replace'), resolved, _Incomplete(ctx)
        finally:
            ctx.Done()

    def Describe(self, single, project_dir):
        """One resolved value as a line: its kind, name and file."""
        if single.IsClass():
            kind, what = 'class', single.GetDefinedScopeName()
        elif single.IsInstance():
            kind, what = 'instance', single.GetClassNameOfInstance()
        elif single.IsModule():
            kind, what = 'module', self.fMgr.fAnalysisFactory.GetImportNameForLocation(single.loc)
        elif single.IsFunction() or single.IsMethod() or single.IsBoundMethod():
            kind, what = 'function', single.GetDefinedScopeName()
        else:
            kind, what = 'value', single.ibytes.decode('utf-8', 'replace')
        path = single.loc.GetPath() if single.loc is not None else None
        if path is None:
            where = '-'
        elif path.startswith(project_dir + os.sep):
            where = os.path.relpath(path, project_dir)
        else:
            where = path
        return '%s %s (%s)' % (kind, what or '?', where)

    def Close(self):
        from duderuro import manager
        manager.CloseProject(self.fMgr)


def Run(argv, out=sys.stdout, err=sys.stderr):
    try:
        project_dir, db_path, names, types = _CheckedInput(_ParseArgs(argv))
    except BadInput as exc:
        print('%s: error: %s' % (_ProgName(), exc), file=err)
        return kBadInput
    if db_path != kMemory:
        os.makedirs(os.path.dirname(db_path), exist_ok=True)
    try:
        project = Project(project_dir, db_path, out)
    except (ValueError, sqlite3.DatabaseError) as exc:
        print('%s: error: %s' % (_ProgName(), exc), file=err)
        return kBadInput
    status = 0
    try:
        files, scans, seconds = project.Scan(ProjectFiles(project_dir))
        try:
            project.fMgr.fInfoCache.WriteToDatabase()
        except sqlite3.Error as exc:
            # A full disk or a file that cannot be written: the answers come
            # from memory all the same.
            print('%s: error: %s' % (_ProgName(), _WriteFailure(db_path, exc)), file=err)
            status = kWriteFailed
        print('summary: %d files, %d scans, %.2f s, database %s' % (files, scans, seconds, _DbSize(db_path)), file=out)
        for path, shown, scope in names:
            found, mark = project.Names(path, scope)
            title = '%s:%s' % (shown, scope) if scope else shown
            if found is None:
                print('names %s: no such scope%s' % (title, mark), file=out)
            else:
                print('names %s (%d)%s: %s' % (title, len(found), mark, ' '.join(found)), file=out)
        for path, shown, lineno, name in types:
            scope, hint, resolved, mark = project.Type(path, lineno, name)
            print('type %s at %s:%d (scope %r): %s%s' % (name, shown, lineno, scope, hint, mark), file=out)
            for line in sorted(project.Describe(s, project_dir) for s in resolved):
                print('  %s' % line, file=out)
    finally:
        try:
            project.Close()
        except sqlite3.Error as exc:
            if not status:
                print('%s: error: %s' % (_ProgName(), _WriteFailure(db_path, exc)), file=err)
                status = kWriteFailed
    return status


def _ProgName():
    return os.path.basename(sys.argv[0] or 'analyse_project.py')


def _WriteFailure(db_path, exc):
    return 'writing the database %s failed (%s); the records not written yet are lost' % (db_path, exc)


if __name__ == '__main__':
    sys.exit(Run(sys.argv[1:]))
