"""Opens a folder of Python source as a project and answers questions about
it: what a name or expression can be at a line and column, and which names
a scope defines.

    analyse_project.py PROJECT [--db FILE] [--scan] [--verbose]
                       [--type FILE:LINE:COL | FILE:LINE:EXPR] [--names FILE[:SCOPE]]

  --type FILE:LINE:COL     the type of the name, dotted name or call at
                           column COL (counted from 1) of line LINE of FILE:
                           in `self.fParser.parse(text)` the column of
                           `parse` asks for `self.fParser.parse`, the column
                           of `(` for the call's result;
  --type FILE:LINE:EXPR    the type of the expression EXPR (a name, a dotted
                           name, a call ...) as seen at line LINE (a blank
                           line in the scope of the code line after it, a
                           comprehension's target at its line the item of
                           its own iterable);
  --names FILE[:SCOPE]     the names SCOPE defines in FILE (its module scope
                           without SCOPE), SCOPE a dotted name such as
                           JSONDecoder.decode;
  --scan                   scan the whole project first (a warm database
                           for later runs); without questions the run does
                           only that;
  --verbose                the engine's own diagnostic lines and each
                           answer's type hint, on standard error.

FILE is a path in the project (or absolute); the options may be repeated.
Questions are answered as soon as the project is open: the engine scans
what it needs on request, and when that is not enough the run scans the
question's file and what it imports, then asks again. Each value of an
answer is one line, such as

    instance of json.decoder.JSONDecoder (json/decoder.py:254)
    class json.decoder.JSONDecoder (json/decoder.py:254)
    function json.loads (json/__init__.py:299)
    module json.decoder (json/decoder.py)
    instance of str: ' \\t\\n\\r'

"no such name" says that nothing visible at the line binds the name, "type
unknown" that it is bound but the engine found no value; an answer the
engine could not complete says why.

The analysis database is by default trelnix/analysis-<hash>.sqlite in the
user's cache folder ($XDG_CACHE_HOME, else ~/.cache), the hash taken of the
project's absolute path; --db :memory: keeps it in memory. A later run on
the same database scans only the files changed since.

While a scan runs, its progress is the files done of the files queued; on
a terminal one line is rewritten in place. A summary follows (files, scans
run, seconds, database size, and the files with syntax errors). Bad input
(a missing folder or file, a line or column outside the file, a malformed
option, a database of another schema) is one line on standard error and
exit status 2, the database left as it was; Ctrl-C ends the run with one
line and status 130. A database that cannot be written (a full disk, a
read-only file) stops nothing: the scan runs to its end, the answers come
from memory, and the failed write is one line on standard error and exit
status 1.

Run with the build's package tree on the path:

    PYTHONPATH=build/python python3.12 docs/examples/analyse_project.py /path/to/project --type m.py:10:5
"""

import argparse
import ast
import builtins
import contextlib
import copy
import hashlib
import io
import os
import re
import signal
import sqlite3
import symtable
import sys
import time
import tokenize

kCacheFolderName = 'trelnix'
kMemory = ':memory:'
kBadInput = 2
kInterrupted = 130
# The status of a run whose findings could not be written to the database.
kWriteFailed = 1
# Seconds the main loop runs at most before a scan is given up.
kScanTimeout = 24 * 3600.0
kSourceSuffixes = ('.py', '.pyi')
# What makes a module-level name of typing an instance of _SpecialForm in
# its record: the stub's hint (`Optional: _SpecialForm`) or the source's
# decorator (`@_SpecialForm def Optional`).
# The index a scope name's part carries, `|0|`.
_kIndexSuffix = re.compile(r'\|\d+\|')
kSpecialFormTerm = re.compile(rb'(?:^|[;\s]):y_SpecialForm(?=[;\s]|$)|\s@_SpecialForm(?=[;\s]|$)')

# How often an answer out of time is asked for again, the scans it needed
# run in between.
kOutOfTimeRetries = 3
kOutOfTime = 'out-of-time'
# The engine's reasons for an incomplete answer, in words.
kReasonWords = {
    'out-of-time': 'the time for one answer ran out',
    'recursive-inference': 'the answer depends on itself',
    'cannot-scan': 'a file it needs cannot be scanned',
    'too-many-terms': 'too many names were looked for at once',
    'missing-import-star': 'a star import could not be followed',
    'unresolved-base-class': 'a base class is unknown',
}


class BadInput(Exception):
    """Input that the run refuses before it touches the database."""


class Interrupted(Exception):
    """Ctrl-C, raised where the run can stop: between main-loop passes and
    between questions (a KeyboardInterrupt inside a callback would be
    logged and swallowed there)."""


class _CtrlC:
    """While entered, Ctrl-C only sets fPressed; Check() raises Interrupted
    once it was pressed."""

    def __init__(self):
        self.fPressed = False
        self.fPrevious = None

    def __enter__(self):
        self.fPrevious = signal.signal(signal.SIGINT, self._OnSignal)
        return self

    def __exit__(self, *exc):
        signal.signal(signal.SIGINT, self.fPrevious)

    def _OnSignal(self, signum, frame):
        self.fPressed = True

    def Check(self):
        if self.fPressed:
            raise Interrupted()


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line and status 2."""

    def error(self, message):
        raise BadInput(message)


def _ProgName():
    return os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else 'analyse_project.py'


def _ParseArgs(argv):
    parser = _Parser(prog=_ProgName(), description='Answers questions about a folder of Python source.')
    parser.add_argument('project', metavar='PROJECT', help='the folder of the project')
    parser.add_argument('--db', metavar='FILE', help='the analysis database (":memory:" keeps it in memory)')
    parser.add_argument('--names', metavar='FILE[:SCOPE]', action='append', default=[],
                        help='print the names a scope of a file defines')
    parser.add_argument('--type', metavar='FILE:LINE:COL|FILE:LINE:EXPR', action='append', default=[],
                        dest='types', help='print the type of what stands at a column, or of an expression')
    parser.add_argument('--scan', action='store_true', help='scan the whole project first')
    parser.add_argument('--verbose', action='store_true', help="the engine's diagnostic lines on standard error")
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


def _IsExpression(text):
    if not text.strip() or '\n' in text:
        return False
    try:
        ast.parse(text.strip(), mode='eval')
    except (SyntaxError, ValueError):
        return False
    return True


def _ReadLines(path):
    """The file's lines as text, decoded as the runtime decodes source."""
    with open(path, 'rb') as f:
        data = f.read()
    try:
        encoding = tokenize.detect_encoding(io.BytesIO(data).readline)[0]
        text = data.decode(encoding)
    except (SyntaxError, LookupError, UnicodeDecodeError):
        text = data.decode('utf-8', 'replace')
    return text.splitlines()


def _LineTokens(line):
    """The tokens of one physical line (as far as they go)."""
    out = []
    try:
        for tok in tokenize.generate_tokens(io.StringIO(line + '\n').readline):
            if tok.type in (tokenize.NAME, tokenize.OP, tokenize.NUMBER, tokenize.STRING):
                out.append(tok)
    except (tokenize.TokenError, IndentationError, SyntaxError):
        pass
    return out


_kOpeners = {')': '(', ']': '['}
_kClosers = {'(': ')', '[': ']'}


def _Matching(toks, i, step):
    """The index of the bracket that matches toks[i], walking by step, or
    None."""
    depth = 0
    pairs = _kClosers if step > 0 else _kOpeners
    while 0 <= i < len(toks):
        s = toks[i].string
        if s in pairs:
            depth += 1
        elif s in _kOpeners or s in _kClosers:
            depth -= 1
        if depth == 0:
            return i
        i += step
    return None


def _IsAtom(tok):
    return tok.type in (tokenize.NUMBER, tokenize.STRING) or (tok.type == tokenize.NAME and
                                                               tok.string.isidentifier())


def _ChainStart(toks, end):
    """The index of the first token of the primary expression (atom and
    trailers) whose last token is toks[end]."""
    i = end
    while True:
        if toks[i].string in _kOpeners:
            opener = _Matching(toks, i, -1)
            if opener is None:
                return None
            if opener > 0 and (_IsAtom(toks[opener - 1]) or toks[opener - 1].string in _kOpeners):
                i = opener - 1
                continue
            return opener
        if not _IsAtom(toks[i]):
            return None
        if i >= 2 and toks[i - 1].string == '.' and (_IsAtom(toks[i - 2]) or toks[i - 2].string in _kOpeners):
            i -= 2
            continue
        return i


def ExpressionAtColumn(line, col):
    """The name, dotted name or call that column col (from 0) of the line
    asks for, or None: a name with the trailers before it, a call or
    subscript up to its closing bracket when col is at its opening one."""
    toks = _LineTokens(line)
    at = next((i for i, t in enumerate(toks) if t.start[1] <= col < t.end[1]), None)
    if at is None:
        return None
    end = at
    s = toks[at].string
    if s in _kClosers:
        end = _Matching(toks, at, 1)
        last = at - 1
        if end is None or last < 0 or not (_IsAtom(toks[last]) or toks[last].string in _kOpeners):
            return None
    elif s == '.' and at + 1 < len(toks) and _IsAtom(toks[at + 1]):
        end = at + 1
    elif s in _kOpeners:
        end = at
    elif not _IsAtom(toks[at]) or (toks[at].type == tokenize.NAME and _IsKeyword(s)):
        return None
    start = _ChainStart(toks, at - 1 if s in _kClosers else end)
    if start is None:
        return None
    text = line[toks[start].start[1]:toks[end].end[1]]
    return text if _IsExpression(text) else None


def _IsKeyword(word):
    import keyword
    return keyword.iskeyword(word) and word not in ('None', 'True', 'False')


def _ParseNames(project_dir, value):
    """(path, shown file name, scope name) of a --names value."""
    name, scope = value, ''
    if not os.path.isfile(os.path.join(project_dir, value)) and ':' in value:
        name, _, scope = value.partition(':')
        if not _IsDottedName(scope):
            raise BadInput('--names: malformed scope %r (a dotted name is expected)' % scope)
    return _ProjectFile(project_dir, name, '--names'), name, scope


class Question:
    """One --type question: the file, the line, the column (from 1, or None)
    and the expression asked for."""

    def __init__(self, path, shown, lineno, col, expr):
        self.path, self.shown, self.lineno, self.col, self.expr = path, shown, lineno, col, expr

    def Where(self):
        col = '' if self.col is None else ':%d' % self.col
        return '%s:%d%s' % (self.shown, self.lineno, col)


def _ParseType(project_dir, value):
    """The Question of a --type value."""
    # The expression may hold colons of its own (a slice, a dict display,
    # s.split(':')): the file is the first part before ":LINE:" that names
    # a file of the project, else the part before the last two colons.
    splits = [(value[:m.start()], m.group(1), value[m.end():]) for m in re.finditer(r':(\d+):', value)]
    parts = next((list(s) for s in splits if os.path.isfile(os.path.join(project_dir, s[0]))), None)
    parts = parts or value.rsplit(':', 2)
    if len(parts) != 3:
        raise BadInput('--type: malformed value %r (FILE:LINE:COL or FILE:LINE:EXPR is expected)' % value)
    name, line_text, what = parts
    if not line_text.isdigit():
        raise BadInput('--type: malformed line number %r' % line_text)
    is_col = what.isdigit()
    if not is_col and not _IsExpression(what):
        raise BadInput('--type: malformed name %r (a name or an expression is expected)' % what)
    path = _ProjectFile(project_dir, name, '--type')
    lines = _ReadLines(path)
    lineno = int(line_text)
    if not 1 <= lineno <= len(lines):
        raise BadInput('--type: line %d is outside %s (lines 1 to %d)' % (lineno, name, len(lines)))
    if not is_col:
        return Question(path, name, lineno, None, what.strip())
    line, col = lines[lineno - 1], int(what)
    if not 1 <= col <= len(line):
        raise BadInput('--type: column %d is outside line %d of %s (columns 1 to %d)' % (col, lineno, name, len(line)))
    expr = ExpressionAtColumn(line, col - 1)
    if expr is None:
        raise BadInput('--type: no name or call at %s:%d:%d' % (name, lineno, col))
    return Question(path, name, lineno, col, expr)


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


def SyntaxErrors(paths, project_dir):
    """(shown file name, line, message) of each Python file that the
    interpreter does not compile."""
    out = []
    for path in paths:
        if not path.endswith('.py'):
            continue
        try:
            with open(path, 'rb') as f:
                compile(f.read(), path, 'exec', ast.PyCF_ONLY_AST, dont_inherit=True)
        except SyntaxError as exc:
            out.append((os.path.relpath(path, project_dir), exc.lineno or 0, exc.msg))
        except (OSError, ValueError) as exc:
            out.append((os.path.relpath(path, project_dir), 0, str(exc)))
    return out


class Progress:
    """Prints a scan's progress as files done of files queued: one line
    rewritten in place on a terminal, a line a report otherwise."""

    def __init__(self, out):
        self.fOut = out
        self.fInPlace = hasattr(out, 'isatty') and out.isatty()
        self.fShown = None
        self.fWidth = 0

    def Show(self, done, queued):
        percent = 100 if queued == 0 else 100 * done // queued
        text = 'progress: %d of %d files (%d%%)' % (done, queued, percent)
        if text == self.fShown:
            return
        self.fShown = text
        if self.fInPlace:
            self.fOut.write('\r' + text.ljust(self.fWidth))
            self.fWidth = len(text)
        else:
            self.fOut.write(text + '\n')
        self.fOut.flush()

    def End(self):
        if self.fInPlace and self.fShown is not None:
            self.fOut.write('\n')
            self.fOut.flush()
        self.fShown, self.fWidth = None, 0


def _DbSize(db_path):
    if db_path == kMemory:
        return 'in memory'
    size = sum(os.path.getsize(p) for p in (db_path, db_path + '-wal') if os.path.exists(p))
    return '%.1f MB (%s)' % (size / 1e6, db_path)


def ReasonInWords(reason):
    return kReasonWords.get(reason, str(reason))


def ShownScope(scope_name):
    """A scope name as a person reads it: dotted, without the indices."""
    return 'in ' + ShownName(scope_name) if scope_name else 'module level'


def _TopLevelSplit(text, sep):
    """text cut at each sep outside brackets and parentheses."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in '([':
            depth += 1
        elif c in ')]':
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def _WithoutPrefixes(text):
    """text with each group of location and scope prefixes, such as
    `(:u///a.py :s<def-line-f>|0| str)`, replaced by the expression it
    ends with (`str`)."""
    out, i = [], 0
    while i < len(text):
        if not text.startswith('(:', i):
            out.append(text[i])
            i += 1
            continue
        depth, end = 0, len(text)
        for j in range(i, len(text)):
            if text[j] in '([':
                depth += 1
            elif text[j] in ')]':
                depth -= 1
                if depth == 0:
                    end = j
                    break
        out.append(_WithoutPrefixes(_TopLevelSplit(text[i + 1:end], ' ')[-1]))
        i = end + 1
    return ''.join(out)


def _AlternativeBars(text):
    """text with each bar outside brackets that separates alternatives
    (not the bars of an index such as `|0|`) made a NUL."""
    out, depth, i = [], 0, 0
    while i < len(text):
        c = text[i]
        if c in '([':
            depth += 1
        elif c in ')]':
            depth -= 1
        elif c == '|' and depth == 0:
            index = _kIndexSuffix.match(text, i)
            out.append(index.group() if index else '\0')
            i = index.end() if index else i + 1
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def ShownName(scope_name):
    """A scope name as a person reads it: without the indices and the
    definition-line scopes, subscripts as their names (the engine's
    `list|0|[(:u... :s str)]` is `list[str]`)."""
    # A union, `int|0| | str|0|` or `int|str`, is `int | str`.
    alternatives = _TopLevelSplit(_AlternativeBars(_WithoutPrefixes(scope_name)), '\0')
    if len(alternatives) > 1:
        # The same class twice (`set[_T | _S]` of two sets of str) once.
        return ' | '.join(dict.fromkeys(ShownName(a.strip()) for a in alternatives))
    out = []
    for part in _TopLevelSplit(alternatives[0], '.'):
        # `()` is the typing module's prefix (`().Union[...]`); a part may
        # be subscripted without an index.
        if part == '()':
            continue
        bracket, bar = part.find('['), part.find('|')
        if bracket >= 0 and (bar < 0 or bracket < bar):
            name, subscripts = part[:bracket], part[bracket:]
        else:
            name, bar, rest = part.partition('|')
            subscripts = rest.partition('|')[2] if bar else ''
        if not name or name.startswith('<'):
            continue
        if subscripts.startswith('[') and subscripts.endswith(']'):
            items = []
            for item in _TopLevelSplit(subscripts[1:-1], ','):
                item = item.strip()
                item = _WithoutPrefixes(item)
                items.append(_ShownSubscript(item) if item else '?')
            name += '[%s]' % ', '.join(items)
        out.append(name)
    return '.'.join(out)


def _ShownSubscript(item):
    """One subscript as ShownName shows it; a Callable's parameter list
    (`[int, str]`, `[]`) and its `...` as they are written."""
    if item == '...':
        return item
    if item.startswith('[') and item.endswith(']'):
        inner = [i.strip() for i in _TopLevelSplit(item[1:-1], ',')]
        return '[%s]' % ', '.join(_ShownSubscript(i) for i in inner if i)
    return ShownName(item)


class Answer:
    """The answer to a Question: the scope of the line, the engine's type
    hint (None unless asked for), the resolved values, the incomplete reason
    (None when complete) and whether the name is bound where it is asked
    for."""

    def __init__(self, scope, hint, resolved, reason, bound):
        self.scope, self.hint, self.resolved, self.reason, self.bound = scope, hint, resolved, reason, bound


def _LiteralValue(single):
    """The value text of a literal of a plain type, or None."""
    if not single.IsLiteral():
        return None
    prefix, sep, value = single.ibytes.partition(b': ')
    if not sep:
        return None
    try:
        text = value.decode('utf-8')
        shown = ast.literal_eval(text)
    except (UnicodeDecodeError, ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
        return None
    if isinstance(shown, (list, tuple, set, dict)) and _HoldsEmptyString(text):
        # Inside a display the records keep only plain strings' text: an
        # empty string there may stand for any other.
        return None
    return text if len(text) <= 80 else None


def _HoldsEmptyString(text):
    """Whether a literal's text holds an empty string literal."""
    for tok in _LineTokens(text):
        if tok.type == tokenize.STRING and ast.literal_eval(tok.string) in ('', b''):
            return True
    return False


def _ScopeDefs(body):
    """The class and function definitions of a scope's body, those inside
    its if, for, while, with, try and match statements too."""
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            yield node
            continue
        for field in ('body', 'orelse', 'finalbody', 'handlers', 'cases'):
            for inner in getattr(node, field, None) or ():
                # An except handler and a match case hold statements of
                # the same scope.
                if isinstance(inner, (ast.ExceptHandler, ast.match_case)):
                    yield from _ScopeDefs(inner.body)
                elif isinstance(inner, ast.stmt):
                    yield from _ScopeDefs([inner])


def _ScopeTables(path, lineno):
    """The symbol tables from the module's to the innermost function or
    class holding the line, or [] when the file does not compile."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
        tree = ast.parse(data)
        table = symtable.symtable(data.decode(tokenize.detect_encoding(io.BytesIO(data).readline)[0]), path, 'exec')
    except (SyntaxError, ValueError, UnicodeDecodeError, LookupError, OSError):
        return [], False
    star = any(isinstance(n, ast.ImportFrom) and any(a.name == '*' for a in n.names) for n in ast.walk(tree))
    chain, body = [table], tree.body
    while True:
        node = next((n for n in _ScopeDefs(body) if n.lineno < lineno <= (n.end_lineno or n.lineno)), None)
        if node is None:
            return chain, star
        child = next((t for t in chain[-1].get_children() if t.get_name() == node.name and t.get_lineno() ==
                      (node.decorator_list[0].lineno if node.decorator_list else node.lineno)), None)
        if child is None:
            child = next((t for t in chain[-1].get_children() if t.get_name() == node.name), None)
        if child is None:
            return chain, star
        chain.append(child)
        body = node.body


def IsBound(path, lineno, expr):
    """Whether the first name of expr is bound where the line can see it:
    in the scopes around the line (a class body only when the line is in
    it), the module, a star import or the builtins. An expression that does
    not start with a name counts as bound."""
    try:
        node = ast.parse(expr, mode='eval').body
    except SyntaxError:
        return True
    while isinstance(node, (ast.Attribute, ast.Call, ast.Subscript)):
        node = node.value if not isinstance(node, ast.Call) else node.func
    if not isinstance(node, ast.Name):
        return True
    name = node.id
    source = _Source.Get(path)
    if source is not None and source.ItemTexts(lineno, name):
        return True
    chain, star = _ScopeTables(path, lineno)
    if not chain:
        return True
    for i, table in enumerate(reversed(chain)):
        if i > 0 and table.get_type() == 'class':
            continue
        try:
            sym = table.lookup(name)
        except KeyError:
            continue
        if sym.is_assigned() or sym.is_imported() or sym.is_parameter() or sym.is_namespace():
            return True
    return star or hasattr(builtins, name) or name in ('__file__', '__name__', '__doc__', '__builtins__',
                                                       '__package__', '__spec__', '__loader__')


def ScopeLine(lines, lineno):
    """The line whose scope a question at lineno is asked in: lineno itself,
    or for a blank line the next line that is not blank (None at the end
    of the file). The line records put a blank line after a function in
    the function; an editor's cursor there is in the scope of what follows."""
    if lines[lineno - 1].strip():
        return lineno
    return next((i for i in range(lineno + 1, len(lines) + 1) if lines[i - 1].strip()), None)


_kComprehensions = (ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)


def _TargetTrailers(target, name):
    """The subscripts by which a for-clause's target binds name from one
    item of the iterable ('' for the whole item, '[1]', '[0][2]'), or None
    when it does not bind it or binds it starred."""
    if isinstance(target, ast.Name):
        return '' if target.id == name else None
    if isinstance(target, (ast.Tuple, ast.List)):
        for i, elt in enumerate(target.elts):
            if isinstance(elt, ast.Starred):
                return None
            inner = _TargetTrailers(elt, name)
            if inner is not None:
                return '[%d]%s' % (i, inner)
    return None


def _TargetNames(target):
    return {n.id for n in ast.walk(target) if isinstance(n, ast.Name)}


def _InBrackets(text):
    """Whether the text is one bracketed group, such as `(1, 2)` or `[a]`."""
    toks = _LineTokens(text)
    return bool(toks) and toks[0].string in _kClosers and _Matching(toks, 0, 1) == len(toks) - 1


class _ItemTexts:
    """The texts of the items a comprehension's target is bound to at one
    line: the iterable's text followed by the iteration subscript `[]` and
    the target's own subscripts, the targets of the clauses around it put
    in for the names they bind."""

    def __init__(self, lines, lineno, name):
        self.fLines, self.fLine, self.fName = lines, lineno, name
        self.fTexts = set()

    def _Covers(self, node):
        return getattr(node, 'lineno', self.fLine) <= self.fLine <= getattr(node, 'end_lineno', self.fLine)

    def _Text(self, node, bound):
        """The text of an expression as the head of trailers, the bound
        names in it replaced."""
        text = _OneLineSegment(self.fLines, node)
        if text is None or any(isinstance(n, ast.Name) and n.id in bound for n in ast.walk(node)):
            node = copy.deepcopy(node)
            marks = {}
            for i, n in enumerate(n for n in ast.walk(node) if isinstance(n, ast.Name) and n.id in bound):
                marks['_item_%d_' % i] = bound[n.id]
                n.id = '_item_%d_' % i
            text = ast.unparse(node)
            for mark, item in marks.items():
                text = text.replace(mark, item)
        if isinstance(node, (ast.Name, ast.Attribute, ast.Call, ast.Subscript)) or _InBrackets(text):
            return text
        return '(%s)' % text

    def Visit(self, node, bound):
        if isinstance(node, _kComprehensions):
            bound = dict(bound)
            for gen in node.generators:
                item = self._Text(gen.iter, bound) + '[]'
                for target_name in _TargetNames(gen.target):
                    trailers = _TargetTrailers(gen.target, target_name)
                    if trailers is None:
                        bound.pop(target_name, None)
                    else:
                        bound[target_name] = item + trailers
            if self._Covers(node) and self.fName in bound:
                self.fTexts.add(bound[self.fName])
        elif isinstance(node, ast.Lambda):
            bound = {k: v for k, v in bound.items() if k not in {a.arg for a in ast.walk(node.args)
                                                                 if isinstance(a, ast.arg)}}
        for child in ast.iter_child_nodes(node):
            if self._Covers(child):
                self.Visit(child, bound)


def _OneLineSegment(lines, node):
    """The source text of a node that stands on one of the lines, else
    None."""
    lineno, end = getattr(node, 'lineno', None), getattr(node, 'end_lineno', None)
    if lineno is None or end != lineno or node.end_col_offset is None:
        return None
    return lines[lineno - 1].encode()[node.col_offset:node.end_col_offset].decode()


def ComprehensionItemTexts(lines, tree, lineno, expr):
    """When expr starts with a name that a comprehension covering the line
    binds as its target, the texts to ask for in its place (each the item
    the target is bound to, expr's trailers after it); else None. A
    comprehension's target has its own scope at run time, while the scope's
    record holds the values of every comprehension that binds the name."""
    m = re.match(r'[^\W\d]\w*', expr)
    if m is None or _IsKeyword(m.group()):
        return None
    finder = _ItemTexts(lines, lineno, m.group())
    finder.Visit(tree, {})
    if not finder.fTexts:
        return None
    return sorted(text + expr[m.end():] for text in finder.fTexts)


class _Source:
    """A file's lines and tree, and the lines its comprehensions cover, read
    again when the file changes."""
    _fCache = {}

    def __init__(self, stat, path):
        self.fStamp = stat.st_mtime_ns
        # The time a location gives for the file.
        self.fMTime = float(stat.st_mtime)
        self.fLines = _ReadLines(path)
        try:
            self.fTree = ast.parse('\n'.join(self.fLines))
        except (SyntaxError, ValueError):
            self.fTree = None
        self.fComprehensionLines = set()
        for node in ast.walk(self.fTree) if self.fTree is not None else ():
            if isinstance(node, _kComprehensions):
                self.fComprehensionLines.update(range(node.lineno, node.end_lineno + 1))

    def ItemTexts(self, lineno, expr):
        """ComprehensionItemTexts at a line of the file."""
        if lineno not in self.fComprehensionLines:
            return None
        return ComprehensionItemTexts(self.fLines, self.fTree, lineno, expr)

    @classmethod
    def Get(cls, path):
        try:
            stat = os.stat(path)
        except OSError:
            return None
        got = cls._fCache.get(path)
        if got is None or got.fStamp != stat.st_mtime_ns:
            got = cls._fCache[path] = cls(stat, path)
        return got


class Project:
    """One opened project: the analysis manager over it, its scans and the
    questions of the run. The engine's own diagnostic lines (it prints them
    with assertions on) go to `diag`."""

    def __init__(self, project_dir, db_path, out=None, diag=None, ctrl_c=None):
        from duderuro import manager
        from duderuro import namefacts
        from trelbase import location
        import singleton
        self._fLocation = location
        self._fLocations = {}
        self._fNamefacts = namefacts
        self._fSingleton = singleton
        self.fProjectDir = project_dir
        self.fOut = sys.stdout if out is None else out
        self.fDiag = io.StringIO() if diag is None else diag
        # Reentrant: each entry keeps the stream it replaced.
        self._fToDiag = contextlib.redirect_stdout(self.fDiag)
        self.fProgress = Progress(self.fOut)
        self.fCtrlC = _CtrlC() if ctrl_c is None else ctrl_c
        self.fStart = time.perf_counter()
        self.fMgr = manager.OpenProject([project_dir], db_path)
        self.fEngine = self.fMgr.fDeducer._fNativeEngine
        self.fEnded = False
        self.fQueued = set()
        self.fMgr.fWalkPlanner.connect('scan-status-update', self._CB_Status)
        self.fMgr.fWalkPlanner.connect('end', self._CB_End)

    def _Engine(self):
        """A context in which the engine's prints go to the diagnostics."""
        return self._fToDiag

    def _CB_Status(self, planner, status):
        done, queued = self.FilesDone(status)
        if queued:
            self.fProgress.Show(done, queued)

    def _CB_End(self, *args):
        self.fEnded = True

    def FilesDone(self, status=None):
        """(files whose whole-file scan is done, files queued) of the run."""
        planner = self.fMgr.fWalkPlanner
        primary = self.fMgr.fPrimaryScanName
        done = {triple[0] for triple, count in planner._fScanTripleCompletedCount.items()
                if count and triple[1] == '*' and triple[2] == primary}
        status = planner.GetStatus() if status is None else status
        waiting = sum(row.file_count for row in status.queue_status_list if row.scan_name == primary)
        return len(done), len(done) + waiting + status.waiting_count

    def Scan(self, paths):
        """Queues the files and runs the main loop until the scan ends;
        (files queued, scans run, seconds since opening)."""
        locs = [self._fLocation.CreateFromName(p) for p in paths]
        planner = self.fMgr.fWalkPlanner
        with self._Engine():
            planner.AddParseablesToQueue(locs)
            queued = sum(1 for loc in locs if planner.LocationInScanQueues(loc))
            self.fQueued.update(paths)
            self._RunToEnd()
        scans = sum(planner._fScanTripleCompletedCount.values())
        return queued, scans, time.perf_counter() - self.fStart

    def _RunToEnd(self):
        from viewtools import panelkit
        planner = self.fMgr.fWalkPlanner
        if planner.QueuesEmpty():
            return
        self.fEnded = False
        # After `end` the loop runs on until the last status report, the
        # one that finds the queues empty, and the database write.
        panelkit.run_until(lambda: self.fCtrlC.fPressed or self.fEnded and planner._CWalkPlanner__fStatusTimeout is None
                           and planner._fIdleToWriteToDatabase is None, kScanTimeout)
        self.fProgress.End()
        self.fCtrlC.Check()

    def Names(self, path, scope):
        """(sorted names the scope defines or None without a record,
        incomplete reason or None)."""
        namefacts = self._fNamefacts
        loc = self._Location(path)
        with self._Engine():
            ctx = self.fEngine.NewContext()
            try:
                facts = self.fEngine.GetNestFacts(loc, namefacts.EnsureScopeNameIndicies(scope), ctx)
                names = None if facts is None else sorted(facts.type_equivs)
                return names, (ctx.fReasonIncomplete if ctx.fIncomplete else None)
            finally:
                ctx.Done()

    def Type(self, path, lineno, name, with_hint=False):
        """(scope name, hint text, resolved values, incomplete reason or
        None) of a name or expression at a line; the hint is None unless
        asked for."""
        namefacts = self._fNamefacts
        loc = self._Location(path)
        source = _Source.Get(path)
        scope_line, texts = lineno, None
        if source is not None and lineno <= len(source.fLines):
            scope_line = ScopeLine(source.fLines, lineno)
            texts = source.ItemTexts(lineno, name)
        mtime = source.fMTime if source is not None else loc.GetLastModificationTime()
        with self._Engine():
            ana = self._fSingleton.GetSingletons().fCacheMgr.GetAnalysis(loc, True)
            scope = None
            if ana is not None and scope_line is not None:
                # The lines are read again only when the file changed since.
                if getattr(ana.fLogicalCache, 'fMatchedDiskMTime', None) == mtime or ana.UpdateFromCache():
                    scope = ana.FindScopeContainingLine(scope_line)
            scope = scope or ''
            ctx = self.fEngine.NewContext()
            try:
                resolved = set()
                for text in texts or [name]:
                    resolved.update(self.fEngine.Resolve(namefacts.FullyScopedName(loc, scope, text), ctx))
                # A call's value may be a type hint record (a generator's
                # iterator): it is shown as the instances it stands for.
                hints = {single for single in resolved if single.IsTypeHint()}
                if hints:
                    self.fEngine._ReplaceTypingConstructs(hints, ctx)
                    resolved = {single for single in resolved if not single.IsTypeHint()} | hints
                hint = None
                if with_hint:
                    hint = self.fEngine._TypeHintForResolved(resolved, loc, scope, ctx).decode('utf-8', 'replace')
                return scope, hint, resolved, (ctx.fReasonIncomplete if ctx.fIncomplete else None)
            finally:
                ctx.Done()

    def _Location(self, path):
        """The location of a file of the run (its path absolute), made once
        a path."""
        loc = self._fLocations.get(path)
        if loc is None:
            loc = self._fLocations[path] = self._fLocation.CreateFromName(path)
        return loc

    def Ask(self, question, with_hint=False):
        """The Answer to a Question, with the engine's type hint when asked
        for. When the engine's own scans on request leave it incomplete, or
        leave it empty while the question's file has no record yet, the file
        and what it imports are scanned and the engine is asked again; an
        answer still out of time (the scans it handed over ran meanwhile) is
        asked for again a few times."""
        scope, hint, resolved, reason = self.Type(question.path, question.lineno, question.expr, with_hint)
        if (reason is not None or not resolved and not self._HasRecord(question.path)) and \
                question.path not in self.fQueued:
            self.Scan([question.path])
            scope, hint, resolved, reason = self.Type(question.path, question.lineno, question.expr, with_hint)
        for _ in range(kOutOfTimeRetries):
            if reason != kOutOfTime:
                break
            self._RunToEnd()
            scope, hint, resolved, reason = self.Type(question.path, question.lineno, question.expr, with_hint)
        bound = bool(resolved) or IsBound(question.path, question.lineno, question.expr)
        return Answer(scope, hint, resolved, reason, bound)

    def _HasRecord(self, path):
        """Whether the info cache (or the database behind it) holds the
        module record of the file."""
        with self._Engine():
            return self.fMgr.fInfoCache.GetNestFacts(self._Location(path), '') is not None

    def _ShownPath(self, path):
        if path.startswith(self.fProjectDir + os.sep):
            return os.path.relpath(path, self.fProjectDir)
        return path

    def _DefLine(self, loc, scope_name):
        """The line of the definition of a scope of a file, or None."""
        import singleton
        with self._Engine():
            ana = singleton.GetSingletons().fCacheMgr.GetAnalysis(loc, True)
            if ana is None or not ana.UpdateFromCache():
                return None
            line = ana._GetScopeDefForFullName(scope_name)
        return getattr(line, 'fFirstLine', None)

    def _Where(self, loc, scope_name=None):
        """' (file:line)' of a definition, ' (file)' of a module, or ''
        for the builtins."""
        path = loc.GetPath() if loc is not None else None
        if path is None or self._ModuleName(loc) == 'builtins':
            return ''
        if scope_name is None:
            return ' (%s)' % self._ShownPath(path)
        line = self._DefLine(loc, scope_name)
        return ' (%s)' % self._ShownPath(path) if line is None else ' (%s:%d)' % (self._ShownPath(path), line)

    def _ModuleName(self, loc):
        name = self.fMgr.fAnalysisFactory.GetImportNameForLocation(loc) if loc is not None else None
        if name is None and loc is not None and (loc.GetPath() or '').endswith('.pi'):
            return 'builtins'
        return name

    def _Qualified(self, loc, scope_name):
        module = self._ModuleName(loc)
        shown = ShownName(scope_name)
        return shown if module in (None, 'builtins') else '%s.%s' % (module, shown)

    def _SpecialFormClass(self, single):
        """The class _SpecialForm of typing when single is the class record
        the engine gives a special form that typing declares an instance of
        it (`Optional`, `Union`, `ClassVar`), else None. Hints go on
        through that record; the user sees the value the name holds. A
        subscripted one (`Callable[[], str]`) is the hint it spells."""
        from duderuro import namefacts
        if not single.IsClass():
            return None
        with self._Engine():
            if not self.fEngine._fTypingGenericSupport.IsSpecialForm(single):
                return None
            name, _, subscripts = namefacts.SplitScopeNameFromSuffixes(single.GetDefinedScopeName())
            if subscripts:
                return None
            record = self.fMgr.fInfoCache.GetNestFacts(single.loc, '')
            ibytes = record.GetInfoBytes(name.encode('utf-8')) if record is not None else None
            if not ibytes or not kSpecialFormTerm.search(ibytes):
                return None
            ctx = self.fEngine.NewContext()
            try:
                found = self.fEngine.Resolve(namefacts.FullyScopedName(single.loc, '', '_SpecialForm'), ctx)
            finally:
                ctx.Done()
        return next((s for s in found if s.IsClass()), None)

    def _WithoutUnboundSubscripts(self, cls):
        """The class scope without its subscripts when each is a type
        variable nothing binds (`set[_T]` of a method of a plain set is a
        set); else the scope itself."""
        from duderuro import namefacts
        subscripts = namefacts.SplitScopeNameFromSuffixes(cls.name)[2]
        if not subscripts:
            return cls
        with self._Engine():
            ctx = self.fEngine.NewContext()
            try:
                unbound = self.fEngine._fTypingGenericSupport._AreAllSubscriptsUnboundTypeVars(
                    subscripts, None, None, ctx, namefacts.Scope(cls.loc, ''))
            finally:
                ctx.Done()
        return cls.Unspecialized() if unbound else cls

    def Describe(self, single):
        """One resolved value as a person reads it."""
        form = self._SpecialFormClass(single)
        if form is not None:
            scope_name = form.GetDefinedScopeName()
            return 'instance of %s%s' % (self._Qualified(form.loc, scope_name), self._Where(form.loc, scope_name))
        if single.IsClass():
            scope_name = single.GetDefinedScopeName()
            return 'class %s%s' % (self._Qualified(single.loc, scope_name), self._Where(single.loc, scope_name))
        if single.IsInstance():
            cls = single.GetClassScope()
            value = _LiteralValue(single)
            if value == 'None':
                value = None  # None is its class's one value
            if cls is not None:
                cls = self._WithoutUnboundSubscripts(cls)
                text = 'instance of %s' % self._Qualified(cls.loc, cls.name)
                where = self._Where(cls.loc, cls.Unspecialized().name)
            else:
                text, where = 'instance of %s' % ShownName(single.GetClassNameOfInstance()), ''
            return text + (': %s' % value if value is not None else where)
        if single.IsModule():
            return 'module %s%s' % (self._ModuleName(single.loc) or '?', self._Where(single.loc))
        if single.IsFunction() or single.IsMethod() or single.IsBoundMethod():
            from duderuro import namefacts
            # A method's own subscripts name the instance it is bound to.
            scope_name = single.GetDefinedScopeName()
            name, index, subscripts = namefacts.SplitScopeNameFromSuffixes(scope_name)
            if subscripts:
                scope_name = '%s|%d|' % (name, index)
            kind = 'method' if single.IsBoundMethod() else 'function'
            return '%s %s%s' % (kind, self._Qualified(single.loc, scope_name), self._Where(single.loc, scope_name))
        return 'value %s' % single.ibytes.decode('utf-8', 'replace')

    def AnswerLines(self, question, answer):
        """The lines that print an Answer."""
        head = '%s at %s, %s' % (question.expr, question.Where(), ShownScope(answer.scope))
        why = '' if answer.reason is None else ' (incomplete: %s)' % ReasonInWords(answer.reason)
        if not answer.resolved:
            return ['%s: %s%s' % (head, 'type unknown' if answer.bound else 'no such name', why)]
        values = sorted(set(self.Describe(s) for s in answer.resolved))
        return ['%s:%s' % (head, why)] + ['  ' + v for v in values]

    def Close(self):
        from duderuro import manager
        with self._Engine():
            manager.CloseProject(self.fMgr)


def _PythonFiles(paths):
    return [p for p in paths if p.endswith(kSourceSuffixes)]


def Run(argv, out=None, err=None):
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    try:
        args = _ParseArgs(argv)
        project_dir, db_path, names, types = _CheckedInput(args)
    except BadInput as exc:
        print('%s: error: %s' % (_ProgName(), exc), file=err)
        return kBadInput
    paths = ProjectFiles(project_dir)
    if not _PythonFiles(paths):
        print('%s: %s' % (args.project, 'the folder is empty' if not paths else 'no Python files in the folder'),
              file=out)
        return 0
    if db_path != kMemory:
        os.makedirs(os.path.dirname(db_path), exist_ok=True)
    with _CtrlC() as ctrl_c:
        try:
            project = Project(project_dir, db_path, out, err if args.verbose else None, ctrl_c)
        except (ValueError, sqlite3.DatabaseError) as exc:
            print('%s: error: %s' % (_ProgName(), exc), file=err)
            return kBadInput
        status = 0
        try:
            status = _Answer(project, args, paths, project_dir, db_path, names, types, out, err)
        except Interrupted:
            print('\ninterrupted; the database keeps what was written', file=err)
            status = kInterrupted
        finally:
            try:
                project.Close()
            except sqlite3.Error as exc:
                if not status:
                    print('%s: error: %s' % (_ProgName(), _WriteFailure(db_path, exc)), file=err)
                    status = kWriteFailed
        return status


def _Answer(project, args, paths, project_dir, db_path, names, types, out, err):
    """Scans and answers the questions of a run on the opened project."""
    status = 0
    if args.scan or not (names or types):
        files, scans, seconds = project.Scan(paths)
        with project._Engine():
            error = _WriteError(project)
        if error is not None:
            # A full disk or a file that cannot be written: the answers come
            # from memory all the same.
            print('%s: error: %s' % (_ProgName(), _WriteFailure(db_path, error)), file=err)
            status = kWriteFailed
        print('summary: %d files, %d scans, %.2f s, database %s' % (files, scans, seconds, _DbSize(db_path)),
              file=out)
        for shown, lineno, message in SyntaxErrors(_PythonFiles(paths), project_dir):
            print('syntax error: %s:%d: %s' % (shown, lineno, message), file=out)
    for path, shown, scope in names:
        found, reason = project.Names(path, scope)
        title = '%s:%s' % (shown, scope) if scope else shown
        why = '' if reason is None else ' (incomplete: %s)' % ReasonInWords(reason)
        if found is None:
            print('names %s: no such scope%s' % (title, why), file=out)
        else:
            print('names %s (%d)%s: %s' % (title, len(found), why, ' '.join(found)), file=out)
    for question in types:
        project.fCtrlC.Check()
        answer = project.Ask(question, with_hint=args.verbose)
        if args.verbose:
            print('hint of %s at %s: %s' % (question.expr, question.Where(), answer.hint), file=err)
        for line in project.AnswerLines(question, answer):
            print(line, file=out)
    return status


def _WriteError(project):
    """Writes what the scan left to write; the error, or None."""
    try:
        project.fMgr.fInfoCache.WriteToDatabase()
    except sqlite3.Error as exc:
        return exc
    return None


def _WriteFailure(db_path, exc):
    return 'writing the database %s failed (%s); the records not written yet are lost' % (db_path, exc)


def Main(argv):
    try:
        return Run(argv)
    except KeyboardInterrupt:
        # Ctrl-C before the project was open.
        print('\ninterrupted', file=sys.stderr)
        return kInterrupted


if __name__ == '__main__':
    sys.exit(Main(sys.argv[1:]))
