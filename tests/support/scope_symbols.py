"""The names symtable gives each module, class and function scope of a file,
read as a scope's primary record names them, for the real-source suites
that compare records made by whole scans with the runtime's symbol tables.

A scope's names are the symbols it binds or reads (parameters, assignments,
imports, loads), with those of the lambdas and comprehensions in it; a
private name is spelled as written, not mangled. Left out: the module's
standard names, the implicit __class__ cell of methods that call super(),
symbols a scope only passes through to a nested scope (a name declared
global or nonlocal further in), and, on the record's side, the markers
'return' and 'yield', dotted names and names that occur only in comments
or string literals (type comments, string hints)."""
import ast
import io
import re
import tokenize

STANDARD = frozenset(('__name__', '__builtins__', '__doc__', '__file__', '__package__'))
MARKERS = frozenset(('return', 'yield', '__class__'))
INLINE = ('lambda', 'genexpr', 'listcomp', 'setcomp', 'dictcomp')
_WORD = re.compile(r'[^\W\d]\w*')


def kind_of(table):
    kind = table.get_type()
    return getattr(kind, 'value', kind)


def is_inline(table):
    return table.get_name() in INLINE or table.get_name().startswith('<')


def scope_tables(top):
    """(scope name, table) of the module ('') and of every class and
    function under it, parents first; each part indexed by the earlier
    scopes of the same name in its parent, type-parameter tables looked
    through."""
    out = [('', top)]

    def walk(table, prefix, seen):
        for child in sorted(table.get_children(), key=lambda c: c.get_lineno()):
            kind, name = kind_of(child), child.get_name()
            if kind == 'type parameters' or name.startswith('<generic parameters'):
                walk(child, prefix, seen)
                continue
            if kind not in ('function', 'class') or is_inline(child):
                continue
            index = seen.get(name, 0)
            seen[name] = index + 1
            full = '%s%s|%d|' % (prefix, name, index)
            out.append((full, child))
            walk(child, full + '.', {})

    walk(top, '', {})
    return out


def demangled(name):
    """_Cls__name as __name, a private name as written in its class."""
    if name.startswith('_') and not name.startswith('__') and '__' in name[1:] and not name.endswith('__'):
        return name[name.index('__', 1):]
    return name


def _used(table):
    names = {
        s.get_name()
        for s in table.get_symbols()
        if s.is_referenced() or s.is_assigned() or s.is_imported() or s.is_parameter()
    }
    for child in table.get_children():
        if is_inline(child):
            names |= _used(child)
    return names


def symtable_names(table):
    """The names of one scope as its record holds them."""
    return {demangled(n) for n in _used(table) if n.isidentifier()} - STANDARD - MARKERS


def record_names(record, outside_code=frozenset()):
    """The plain names of a record: dotted names, the markers and the
    standard names left out, and names that occur only in comments or
    strings (`outside_code`) unless the scope itself has them."""
    return {n for n in record.type_equivs if n.isidentifier()} - STANDARD - MARKERS - set(outside_code)


def words_outside_code(text):
    """The identifiers that occur in the comments and string literals of a
    text, where type comments and string hints stand."""
    words = set()
    try:
        for tok in tokenize.generate_tokens(io.StringIO(text).readline):
            if tok.type in (tokenize.COMMENT, tokenize.STRING, tokenize.FSTRING_MIDDLE):
                words.update(_WORD.findall(tok.string))
    except (tokenize.TokenError, SyntaxError):
        pass
    return words


def one_line_scope_lines(tree):
    """The line numbers of the defs and classes whose body starts on their
    own line (`def f(x): return x`): the records of such scopes hold no
    names of the body."""
    return {
        node.lineno
        for node in ast.walk(tree)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef))
        and node.body[0].lineno == node.lineno
    }


def compare_scopes(text, tree, top, get_record, get_added=None):
    """(scopes compared, [problem texts]) for every scope of a file:
    get_record(scope name) gives the record or None; get_added(scope name),
    when given, the names that scans of other scopes add to the scope's
    record (assignments to globals, nonlocals and attributes elsewhere),
    which it may hold beside symtable's. A scope without a record is a
    problem; a one-line scope needs a record but its names are not
    compared."""
    outside = words_outside_code(text)
    one_line = one_line_scope_lines(tree)
    problems = []
    compared = 0
    for scope_name, table in scope_tables(top):
        record = get_record(scope_name)
        if record is None:
            problems.append('%s: no record' % scope_name)
            continue
        if scope_name and table.get_lineno() in one_line:
            continue
        want = symtable_names(table)
        got = record_names(record, outside - want)
        if get_added is not None:
            got -= set(get_added(scope_name)) - want
        compared += 1
        if got != want:
            problems.append('%s: record only %r, symtable only %r' % (scope_name, sorted(got - want),
                                                                     sorted(want - got)))
    return compared, problems
