"""Single-scope primary scans of every function, class and module scope of
a sample of the standard library, scanned by name with the real analyzer,
against the runtime's symbol tables: the names marked as arguments are the
function's parameters, the names marked as imported are the symbols the
scope imports, and every plain name of the record is a symbol of the scope
(or of a lambda or comprehension in it). Private names, and names that occur
only in comments or strings (type comments, string hints), are left out."""
import keyword
import symtable
import time
import unittest

from duderuro import nestwalker as nw
from trelbase import location
from nestwalker_support import ScanEnvironment
from library_sample import symtable_sample
from scope_symbols import words_outside_code

STEP = 24
STANDARD = {'__name__', '__builtins__', '__doc__', '__file__', '__package__'}
INLINE = ('lambda', 'genexpr', 'listcomp', 'setcomp', 'dictcomp')


def private(name):
    return name.startswith('__') and not name.endswith('__') or '__' in name[1:] and name.startswith('_')


def scopes(table, prefix=''):
    """(scope name, table) of every class and function table, parents first;
    lambdas, comprehensions and type-parameter tables are not scopes."""
    seen = {}
    # the symbol tables list a try statement's else before its handlers
    for child in sorted(table.get_children(), key=lambda c: c.get_lineno()):
        kind = child.get_type()
        kind = getattr(kind, 'value', kind)
        name = child.get_name()
        if kind not in ('function', 'class') or name in INLINE or name.startswith('<'):
            continue
        index = seen.get(name, 0)
        seen[name] = index + 1
        full = '%s%s|%d|' % (prefix, name, index)
        yield full, child
        yield from scopes(child, full + '.')


def symbols_with_inline(table):
    names = set(table.get_identifiers())
    for child in table.get_children():
        if child.get_name() in INLINE or child.get_name().startswith('<'):
            names |= symbols_with_inline(child)
    return names


def has_type_params(table):
    return any(c.get_name().startswith('<') or getattr(c.get_type(), 'value', c.get_type()) == 'type parameters'
               for c in table.get_children())


class RealSource(unittest.TestCase):

    def test_sample_against_symbol_tables(self):
        env = ScanEnvironment(real=True)
        self.addCleanup(env.close)
        checked = 0
        for path, text, _, top in symtable_sample(STEP):
            loc = location.CreateFromName(path)
            env.analysis(loc)
            hinted = words_outside_code(text)
            for scope_name, table in [('', top)] + list(scopes(top)):
                if has_type_params(table):
                    continue
                with self.subTest(path=path, scope=scope_name):
                    self.check(env, loc, scope_name, table, hinted)
                    checked += 1
        self.assertGreater(checked, 500)

    def check(self, env, loc, scope_name, table, hinted):
        s = nw.CSingleScopePrimaryScanner(loc, scope_name)
        try:
            while s.Scan(time.time() + 30) is nw.kTimedOut:
                pass
            info = s.fInfo
        finally:
            s.destroy()
        self.assertFalse(info.does_not_exist)
        domains = info._domains or {}
        arguments = {n for n, d in domains.items() if d == b'argument'}
        imported = {n for n, d in domains.items() if d == b'imported'}
        params = set(table.get_parameters()) if isinstance(table, symtable.Function) else set()
        want_imported = {sym.get_name() for sym in table.get_symbols() if sym.is_imported()}
        self.assertEqual({n for n in arguments if not private(n)}, {n for n in params if not private(n)})
        self.assertEqual({n for n in imported if not private(n)}, {n for n in want_imported if not private(n)})
        symbols = symbols_with_inline(table)
        for name in info.type_equivs:
            if not name.isidentifier() or keyword.iskeyword(name) or name in ('return', '') or name in STANDARD:
                continue
            if private(name) or name in hinted:
                continue
            self.assertIn(name, symbols, 'not a symbol of the scope: %r' % name)


if __name__ == '__main__':
    unittest.main()
