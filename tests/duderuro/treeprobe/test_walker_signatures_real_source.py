"""Standard-library lines through the analyzer (both walkers), checked
against the runtime's symtable and ast: every def line without type
parameters gets set entries in its argument list for exactly the parameters
symtable lists for that function, and every name that an annotation or a
type comment reads is loaded on the line that carries it."""
import ast
import re
import symtable
import unittest

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import SampleFiles

PY3 = (3, 12, 1)


def functions(table, out):
    """(line, name) -> parameter names of every function scope."""
    if table.get_type() == 'function' and table.get_name() != 'lambda':
        out[(table.get_lineno(), table.get_name())] = set(table.get_parameters())
    for child in table.get_children():
        functions(child, out)
    return out


def demangled(name):
    """_C__x -> __x, the private name as written."""
    match = re.match(r'_[A-Za-z0-9]\w*?(__\w+)$', name)
    return match.group(1) if match and not name.endswith('__') else name


def names_in(node):
    return {n.id for n in ast.walk(node) if isinstance(n, ast.Name)}


def comment_names(text, mode):
    try:
        return names_in(ast.parse(text, mode=mode))
    except SyntaxError:
        return set()


class RealSource(unittest.TestCase):

    def test_parameters_and_hint_loads(self):
        analyzer = tp.CPGenAnalyzerImpl(PY3)
        checked_defs = checked_hints = 0
        for path in SampleFiles():
            with open(path, encoding='utf-8') as f:
                text = f.read()
            try:
                tree = ast.parse(text, type_comments=True)
                scopes = functions(symtable.symtable(text, path, 'exec'), {})
            except SyntaxError:
                continue
            lines = ss.LogicalsForText(text, 1)
            by_row = {}
            for line in lines:
                # Lines of the forms the front leaves out (decorator expressions
                # and the like) give a syntax-error record and no entries.
                if analyzer.AnalyzeSingleLogical(line, False, False) is not None:
                    continue
                for row in range(line.fFirstLine, line.fFirstLine + line.fLineCount):
                    by_row[row] = line

            def loads(row):
                line = by_row.get(row)
                if line is None:
                    return set()
                return {n.decode() for n, i in line.fTypeEquivs or [] if i == b':g'}

            for node in ast.walk(tree):
                with self.subTest(path=path, line=getattr(node, 'lineno', None)):
                    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                        line = by_row.get(node.lineno)
                        if line is None or node.type_params or line.fFirstLine != node.lineno:
                            continue
                        params = {n.decode() for n, i in line.fArgTypeEquivs or [] if i == b':n'}
                        expected = scopes[(node.lineno, node.name)]
                        if params != expected:  # private names inside a class, as symtable mangles them
                            expected = {demangled(n) for n in expected}
                        self.assertEqual(params, expected)
                        checked_defs += 1
                        args = node.args.posonlyargs + node.args.args + node.args.kwonlyargs + [
                            a for a in (node.args.vararg, node.args.kwarg) if a]
                        for arg in args:
                            if arg.annotation is not None:
                                self.assertLessEqual(names_in(arg.annotation), loads(arg.annotation.lineno))
                                checked_hints += 1
                            if arg.type_comment:
                                self.assertLessEqual(comment_names(arg.type_comment, 'eval'), loads(arg.lineno))
                                checked_hints += 1
                        if node.returns is not None:
                            self.assertLessEqual(names_in(node.returns), loads(node.returns.lineno))
                        on_line = [t for t in line.fToks if t and t.startswith('#') and 'type:' in t]
                        if node.type_comment and on_line:  # a function comment on the def line itself
                            self.assertLessEqual(comment_names(node.type_comment, 'func_type'),
                                                 loads(node.lineno))
                            checked_hints += 1
                    elif isinstance(node, ast.AnnAssign):
                        self.assertLessEqual(names_in(node.annotation), loads(node.lineno))
                        checked_hints += 1
                    elif isinstance(node, (ast.Assign, ast.For, ast.With)) and node.type_comment:
                        self.assertLessEqual(comment_names(node.type_comment, 'eval'), loads(node.lineno))
                        checked_hints += 1
        self.assertGreater(checked_defs, 500)
        self.assertGreater(checked_hints, 50)


if __name__ == '__main__':
    unittest.main()
