"""Scope records of real source: one CNestFacts per scope that symtable finds
in a standard-library file, with the names' info bytes built from their
symbol flags and source text, domains, and for classes instance dicts."""
import os
import symtable
import warnings

from duderuro import nestfacts as nf
from trelbase import location


def stdlib_files():
    root = os.path.dirname(os.__file__)
    out = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__'))
        out.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith('.py'))
    return out


def sample_files(step=40):
    """Every step-th file of the library, from a fixed start."""
    return stdlib_files()[3::step]


def _table_of(path):
    try:
        with open(path, 'rb') as f:
            source = f.read().decode('utf-8')
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            return source.splitlines(), symtable.symtable(source, path, 'exec')
    except (SyntaxError, UnicodeDecodeError, ValueError):
        return None, None


def _terms(sym, line):
    terms = set()
    if sym.is_assigned():
        terms.add(':n%d' % len(line))
        terms.add(':O' + line.strip()[:120])
    if sym.is_referenced():
        terms.add(':g')
    if sym.is_imported():
        terms.add(':p' + sym.get_name())
    if sym.is_global():
        terms.add(':G')
    if sym.is_nonlocal():
        terms.add(':o')
    if sym.is_parameter():
        terms.add(':a0')
    if sym.is_namespace():
        terms.add(':c' + sym.get_name())
    return ';'.join(sorted(terms)).encode('utf-8')


def _records_of(loc, lines, table, scope, out):
    line = lines[table.get_lineno() - 1] if 0 < table.get_lineno() <= len(lines) else ''
    kind = table.get_type()
    kind = getattr(kind, 'value', kind)
    if scope == '':
        ibytes = b''
    elif kind == 'class':
        ibytes = (':c' + scope).encode()
    else:
        ibytes = (':d' + scope).encode()
    key = nf.NestFactsKey(loc, scope, ':primary', loc, scope)
    r = nf.CNestFacts(key, ibytes, 1700000000.0 + len(out), False, len(out) % 17 == 0)
    r.type_equivs = {sym.get_name(): _terms(sym, line) for sym in table.get_symbols()}
    children = table.get_children()
    if children:
        r._domains = {c.get_name(): ';'.join(sorted(c.get_identifiers())).encode() for c in children}
    if kind == 'class' and children:
        r.inst_type_equivs = {c.get_name(): (':m%s.%s' % (scope, c.get_name())).encode() for c in children}
        r._inst_domains = {c.get_name(): (line.strip() or 'x').encode() for c in children}
    out.append(r)
    seen = {}
    for child in children:
        name = child.get_name()
        seen[name] = seen.get(name, -1) + 1
        leaf = '%s|%d|' % (name, seen[name]) if seen[name] else name
        _records_of(loc, lines, child, leaf if not scope else scope + '.' + leaf, out)


def records_for(paths):
    """The records of the scopes of the given files, in file and scope order."""
    out = []
    for path in paths:
        lines, table = _table_of(path)
        if table is not None:
            _records_of(location.CreateFromName(path), lines, table, '', out)
    return out
