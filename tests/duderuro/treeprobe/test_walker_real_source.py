"""The node walker over real source, with the runtime's symtable as oracle.
For a sample of standard-library files, every logical line is analysed and
given to its scope by ast (a def or class line belongs to the enclosing
scope). Per scope: the plain names with an import entry are the names
symtable marks imported; every plain name bound (:n) or loaded (:g) is a
symbol that symtable knows in the scope or a scope nested in it, bound names
being assigned, imported or parameters there. Left out: names that are no
token of their line (stringified hints), the attribute names of dotted values
in case patterns (read name by name), and, in modules with unevaluated
annotations, the names symtable skips there."""
import ast
import builtins
import symtable
import unicodedata
import unittest

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import ReadSource, SampleFiles

EVERY = 40  # every 40th file of the library, beside the files of varied syntax


def read(path):
    """(text, ast tree, symtable) of a file the runtime compiles, else None."""
    return ReadSource(path, ast.parse, lambda text: symtable.symtable(text, path, 'exec'))


SCOPE_NODES = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)


class Scopes:
    """The ast scope nodes of a module with their symbol tables, and the
    scope of each line."""

    def __init__(self, tree, table):
        by_key = {}
        stack = [table]
        while stack:
            t = stack.pop()
            by_key.setdefault((t.get_name(), t.get_lineno()), t)
            stack.extend(t.get_children())
        self.module = table
        self.spans = []  # (first body row, last row, node, table)
        for node in ast.walk(tree):
            if isinstance(node, SCOPE_NODES):
                t = by_key.get((node.name, node.lineno))
                if t is not None and t.get_type() in ('function', 'class'):
                    self.spans.append((node.lineno, node.end_lineno, node, t))

    def at(self, row):
        """(table, in async def) of the innermost scope whose body holds row."""
        best = None
        for first, last, node, t in self.spans:
            if first < row <= last and (best is None or first > best[0]):
                best = (first, node, t)
        if best is None:
            return self.module, False
        return best[2], isinstance(best[1], ast.AsyncFunctionDef)


def nested_symbols(table):
    out = {}
    stack = [table]
    while stack:
        t = stack.pop()
        for s in t.get_symbols():
            out.setdefault(s.get_name(), []).append(s)
        stack.extend(t.get_children())
    return out


def is_plain(name):
    return name.isidentifier()


def symbols_named(symbols, name):
    """The symbols of `name`, private names also in their mangled form."""
    found = list(symbols.get(name, []))
    if name.startswith('__') and not name.endswith('__'):
        for other, syms in symbols.items():
            if other.endswith(name) and other.startswith('_') and other != name:
                found.extend(syms)
    return found


def attribute_only(name, toks):
    """Whether every token `name` of the line follows a "." (an attribute)."""
    at = [i for i, t in enumerate(toks) if t == name]
    return bool(at) and all(i > 0 and toks[i - 1] == '.' for i in at)


def future_annotations(tree):
    """Whether annotations stay unevaluated (symtable then skips their names)."""
    return any(isinstance(node, ast.ImportFrom) and node.module == '__future__'
               and any(a.name == 'annotations' for a in node.names) for node in tree.body)


def demangled(name):
    """_Cls__name as __name (a private name as written in a class)."""
    if name.startswith('_') and not name.startswith('__') and '__' in name[1:] and not name.endswith('__'):
        return name[name.index('__', 1):]
    return name


class StdlibOracle(unittest.TestCase):

    maxDiff = None

    def test_sample_against_symtable(self):
        analyzer = tp.CPGenAnalyzerImpl((3, 12, 1))
        checked_scopes = checked_names = 0
        problems = []
        for path in SampleFiles(EVERY):
            read_back = read(path)
            if read_back is None:
                continue
            text, tree, table = read_back
            scopes = Scopes(tree, table)
            anywhere = set(nested_symbols(table)) | set(dir(builtins)) if future_annotations(tree) else set()
            per_scope = {}
            for line in ss.LogicalsForText(text):
                if not line.fToks or line.fType in (ss.kComment, ss.kBlankLine):
                    continue
                row = line.fFirstLine + 1
                scope, in_async = scopes.at(row)
                result = analyzer.AnalyzeSingleLogical(line, in_async)
                if result is not None:
                    continue  # lines the front leaves out
                # Names that are no token of the line come from stringified
                # hints, which symtable does not read.
                # The dotted values of case patterns are read name by name,
                # attributes included.
                toks = line.fToks
                case = toks[0] == 'case'
                per_scope.setdefault(id(scope), (scope, []))[1].extend(
                    (row, n.decode('utf-8'), i) for n, i in (line.fTypeEquivs or [])
                    if (n.decode('utf-8') in toks or i[:2] in (b':p', b':f'))
                    and not (case and i == b':g' and attribute_only(n.decode('utf-8'), toks)))
            for scope, found in per_scope.values():
                checked_scopes += 1
                symbols = nested_symbols(scope)
                imported = {n for _, n, i in found if i[:2] in (b':p', b':f') and n != '*'}
                want = {demangled(s.get_name()) for s in scope.get_symbols() if s.is_imported()}
                if imported != want:
                    problems.append('%s %s: imports %r, symtable %r' % (path, scope.get_name(), sorted(imported),
                                                                       sorted(want)))
                for row, name, info in found:
                    if not is_plain(name) or info not in (b':n', b':g'):
                        continue
                    name = unicodedata.normalize('NFKC', name)  # as the runtime reads identifiers
                    checked_names += 1
                    if info == b':g' and name in anywhere:
                        continue  # an annotation's name, left unread
                    known = symbols_named(symbols, name)
                    if info == b':n':
                        known = [s for s in known if s.is_assigned() or s.is_imported() or s.is_parameter()]
                    if not known:
                        problems.append('%s:%d %s %s' % (path, row, name, info.decode()))
        self.problems = problems
        self.assertGreater(checked_scopes, 200)
        self.assertGreater(checked_names, 10000)
        self.assertEqual(problems, [])


if __name__ == '__main__':
    unittest.main()
