"""The value finder over a sample of the standard library, the runtime as
oracle, through the real engine over the records of each file.

Module-level names: every name assigned exactly once, unconditionally, at
module level from an expression of literals, displays, names so assigned and
the operators +, |, unary - (of a number) and not (checked with ast) folds
to the one value eval gives in a namespace of those names; ast.literal_eval
agrees wherever it accepts the text. Cases outside the finder's closed rules
(kinds the operators refuse, bytes literals, which the literal reader leaves
without a value, values over the bounds) are skipped, each reason counted.

__all__: for every module whose __all__ statements all stand at module level
outside compound statements and are built from displays of strings, +=,
append and extend, the star-import walk of a module doing `from m import *`
yields m's copy record whose import_all_set is set(m.__all__), read by
importing m in a subprocess.

CONSTFOLD_WHOLE_LIBRARY=1 runs every file of the library."""
import ast
import collections
import json
import os
import subprocess
import sys
import unittest
import warnings

from duderuro import constfold as cf
from duderuro import namefacts as nf
from duderuro import reasonloops as rl
from library_sample import read_source, stdlib_sample
from trelbase import location

from value_world import EngineEnvironment, SourceRecords

STEP = 1 if os.environ.get('CONSTFOLD_WHOLE_LIBRARY') == '1' else 6
MAX_ITEMS = 1000000


def module_bindings(tree):
    """How often each name is bound at module level (compound statements
    walked, def and class bodies not), and the names also changed in place,
    deleted or declared global anywhere."""
    counts = collections.Counter()
    changed = set()

    def targets(node):
        if isinstance(node, ast.Name):
            counts[node.id] += 1
        elif isinstance(node, (ast.Tuple, ast.List)):
            for e in node.elts:
                targets(e)
        elif isinstance(node, ast.Starred):
            targets(node.value)
        elif isinstance(node, (ast.Attribute, ast.Subscript)):
            base = node.value
            while isinstance(base, (ast.Attribute, ast.Subscript)):
                base = base.value
            if isinstance(base, ast.Name):
                changed.add(base.id)

    def statement(node):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            counts[node.name] += 1
            return
        if isinstance(node, ast.Assign):
            for t in node.targets:
                targets(t)
        elif isinstance(node, (ast.AugAssign, ast.AnnAssign)):
            targets(node.target)
            counts[getattr(node.target, 'id', None)] += 1
        elif isinstance(node, (ast.For, ast.AsyncFor)):
            targets(node.target)
        elif isinstance(node, (ast.With, ast.AsyncWith)):
            for item in node.items:
                if item.optional_vars is not None:
                    targets(item.optional_vars)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                counts[(alias.asname or alias.name).split('.')[0]] += 1
        elif isinstance(node, ast.Delete):
            for t in node.targets:
                targets(t)
                counts[getattr(t, 'id', None)] += 1
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call):
            func = node.value.func
            while isinstance(func, (ast.Attribute, ast.Subscript, ast.Call)):
                func = func.value if not isinstance(func, ast.Call) else func.func
            if isinstance(func, ast.Name):
                changed.add(func.id)
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.stmt):
                statement(child)
            elif isinstance(child, ast.ExceptHandler):
                if child.name:
                    counts[child.name] += 1
                for s in child.body:
                    statement(s)
            elif isinstance(child, ast.match_case):
                counts['<match>'] += 1
                for s in child.body:
                    statement(s)
        for sub in ast.walk(node) if not isinstance(node, (ast.FunctionDef, ast.ClassDef)) else ():
            if isinstance(sub, ast.NamedExpr):
                targets(sub.target)

    for stmt in tree.body:
        statement(stmt)
    for node in ast.walk(tree):
        if isinstance(node, (ast.Global, ast.Nonlocal)):
            changed.update(node.names)
    return counts, changed


class Skipped(Exception):
    """A case outside the finder's rules, with its reason."""


def model(node, names):
    """The value the finder's rules give an admitted expression: eval's, or
    Skipped where those rules refuse what the runtime accepts; None when the
    expression is not of the admitted forms."""
    if isinstance(node, ast.Constant):
        if type(node.value) in (str, int, float, bool, type(None)):
            return True
        if type(node.value) is bytes:
            raise Skipped('bytes literal')
        return None
    if isinstance(node, (ast.List, ast.Tuple, ast.Set)):
        if any(isinstance(e, ast.Starred) for e in node.elts):
            return None
        return all(model(e, names) for e in node.elts) or None
    if isinstance(node, ast.Dict):
        if None in node.keys:
            return None
        return all(model(e, names) for e in node.keys + node.values) or None
    if isinstance(node, ast.Name):
        return True if node.id in names else None
    if isinstance(node, ast.BinOp) and isinstance(node.op, (ast.Add, ast.BitOr)):
        return (model(node.left, names) and model(node.right, names)) or None
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
        if isinstance(node.operand, ast.Constant) and type(node.operand.value) in (int, float):
            return True
        return None
    if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.Not):
        return model(node.operand, names)
    return None


def check_rules(node, env):
    """Skipped where the finder's operators refuse the operands eval takes
    (kinds that differ, floats, dicts, None, unhashable members)."""
    for sub in ast.walk(node):
        if isinstance(sub, ast.BinOp):
            a, b = eval(compile(ast.Expression(sub.left), '<a>', 'eval'), env), \
                eval(compile(ast.Expression(sub.right), '<b>', 'eval'), env)
            if type(a) is not type(b):
                raise Skipped('operand kinds differ')
            if isinstance(sub.op, ast.Add) and not isinstance(a, (int, tuple, list, bytes, str)):
                raise Skipped('+ of a kind it refuses')
            if isinstance(sub.op, ast.BitOr) and not isinstance(a, (int, set)):
                raise Skipped('| of a kind it refuses')
        elif isinstance(sub, ast.UnaryOp) and isinstance(sub.op, ast.Not):
            v = eval(compile(ast.Expression(sub.operand), '<v>', 'eval'), env)
            if not isinstance(v, (int, tuple, list, set, bytes, str)):
                raise Skipped('not of a kind it refuses')


def check_literals(node, source):
    """Skipped for literals whose records or trees carry no value of their
    own: numbers in base 2, 8 or 16 (the tree's number reader converts
    decimal text only), adjacent string literals (the scanned typed literal
    holds the first one only) and strings the scan writes empty (the
    renderer keeps the contents of a literal only when all its characters
    are letters, digits, blanks, quotes, commas, full stops or underscores)."""
    import io
    import tokenize
    for sub in ast.walk(node):
        if not isinstance(sub, ast.Constant):
            continue
        text = ast.get_source_segment(source, sub) or ''
        if type(sub.value) is int and text[:2].lower() in ('0x', '0o', '0b'):
            raise Skipped('number literal in base 2, 8 or 16')
        if type(sub.value) is str and not all(c.isalnum() or c in ' \'",._' for c in text):
            raise Skipped('string literal the scan writes without its contents')
        if type(sub.value) is str:
            toks = [t for t in tokenize.generate_tokens(io.StringIO(text).readline)
                    if t.type in (tokenize.STRING, tokenize.FSTRING_START)]
            if len(toks) > 1:
                raise Skipped('adjacent string literals')


def too_big(value):
    if isinstance(value, int) and not isinstance(value, bool):
        return abs(value) >= 10 ** 4300
    if isinstance(value, (str, bytes, tuple, list, dict, set)):
        return len(value) > MAX_ITEMS or any(too_big(v) for v in (value.values() if isinstance(value, dict) else
                                                                    value if not isinstance(value, (str, bytes)) else ()))
    return False


def candidates(tree):
    """(name, value node) of the names assigned exactly once, unconditionally,
    from admitted expressions, the names in them so assigned too."""
    counts, changed = module_bindings(tree)
    single = {}
    for stmt in tree.body:
        if (isinstance(stmt, ast.Assign) and len(stmt.targets) == 1 and isinstance(stmt.targets[0], ast.Name)
                and counts[stmt.targets[0].id] == 1 and stmt.targets[0].id not in changed):
            single[stmt.targets[0].id] = stmt.value
    admitted = {}
    changed_any = True
    while changed_any:
        changed_any = False
        for name, value in single.items():
            if name in admitted:
                continue
            try:
                ok = model(value, admitted)
            except Skipped:
                ok = None
            if ok:
                admitted[name] = value
                changed_any = True
    return single, admitted


def admitted_files(step):
    """(path, source, admitted names) of every step-th library file that
    has admitted names."""
    for path in stdlib_sample(step):
        source, tree = read_source(path)
        if tree is None:
            continue
        _, admitted = candidates(tree)
        if admitted:
            yield path, source, admitted


class World:
    """One real engine over the records of every file added, each read as its
    own module."""

    def __init__(self):
        self.recs = SourceRecords(as_scanned=True)
        self.env = EngineEnvironment(info_cache=self.recs.cache)
        self.engine = self.env.engine

    def add(self, path, source):
        loc = location.CreateFromName(path)
        self.recs.add_source(loc, source)
        return loc

    def close(self):
        self.env.close()


class ModuleNamesRealSource(unittest.TestCase):
    def test_library_sample(self):
        world = World()
        self.addCleanup(world.close)
        skipped = collections.Counter()
        failures, checked, literal_checked, files = [], 0, 0, 0
        for path, source, admitted in admitted_files(STEP):
            # Evaluate in dependency order until everything settles.
            env = {}
            for _ in range(len(admitted) + 1):
                for name, value in admitted.items():
                    if name not in env:
                        try:
                            env[name] = eval(compile(ast.Expression(value), path, 'eval'), {'__builtins__': {}},
                                             dict(env))
                        except Exception:
                            pass
            try:
                loc = world.add(path, source)
            except Exception as e:  # a file the fixture's analyser cannot read
                skipped['file the records fixture refuses: %s' % type(e).__name__] += 1
                continue
            files += 1
            finder = cf.CValueFinderImpl(world.engine)
            for name, value in admitted.items():
                if name not in env:
                    skipped['eval fails'] += 1
                    continue
                try:
                    check_literals(value, source)
                    for sub in ast.walk(value):
                        if isinstance(sub, ast.Name) and sub.id in admitted:
                            check_literals(admitted[sub.id], source)
                    check_rules(value, env)
                    if too_big(env[name]):
                        raise Skipped('over the bounds')
                    for sub in ast.walk(value):
                        if isinstance(sub, ast.Name) and sub.id in env and too_big(env[sub.id]):
                            raise Skipped('over the bounds')
                except Skipped as why:
                    skipped[str(why)] += 1
                    continue
                got = finder.FindValues(nf.FullyScopedName(loc, '', name), None)
                checked += 1
                expected = env[name]
                if got != (expected,) or type(got[0]) is not type(expected):
                    failures.append('%s: %s = %s: %r != %r' % (path, name, ast.unparse(value), got, (expected,)))
                    continue
                text = ast.get_source_segment(source, value)
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter('ignore')
                        literal = ast.literal_eval(text)
                except (ValueError, SyntaxError, TypeError, MemoryError, RecursionError):
                    continue
                literal_checked += 1
                if literal != got[0]:
                    failures.append('%s: %s: literal_eval %r != %r' % (path, name, literal, got[0]))
            finder.destroy()
        print('\nmodule-level names: %d checked in %d files, %d by literal_eval; skipped: %s'
              % (checked, files, literal_checked, dict(skipped)), file=sys.stderr)
        self.assertEqual(failures[:20], [], '%d failures' % len(failures))
        self.assertGreater(checked, 100)
        self.assertGreater(literal_checked, 80)


# --- __all__ through the star-import walk -----------------------------------------------

def all_statements(tree):
    """The module-level statements that touch __all__, or None when one
    stands inside a compound statement or is not of the admitted forms."""
    out = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Name) and node.id == '__all__':
            out.append(node)
    top = []
    for stmt in tree.body:
        uses = [n for n in ast.walk(stmt) if isinstance(n, ast.Name) and n.id == '__all__']
        if not uses:
            continue
        if not admitted_all_statement(stmt):
            return None
        top.extend(uses)
    if len(top) != len(out) or not top:
        return None
    return top


def strings_display(node):
    return (isinstance(node, (ast.List, ast.Tuple)) and
            all(isinstance(e, ast.Constant) and type(e.value) is str for e in node.elts))


def admitted_all_statement(stmt):
    if isinstance(stmt, ast.Assign):
        return (len(stmt.targets) == 1 and isinstance(stmt.targets[0], ast.Name) and strings_display(stmt.value))
    if isinstance(stmt, ast.AugAssign):
        return isinstance(stmt.op, ast.Add) and isinstance(stmt.target, ast.Name) and strings_display(stmt.value)
    if isinstance(stmt, ast.Expr) and isinstance(stmt.value, ast.Call):
        call = stmt.value
        return (isinstance(call.func, ast.Attribute) and isinstance(call.func.value, ast.Name) and
                call.func.value.id == '__all__' and not call.keywords and len(call.args) == 1 and
                ((call.func.attr == 'append' and isinstance(call.args[0], ast.Constant) and
                  type(call.args[0].value) is str) or (call.func.attr == 'extend' and strings_display(call.args[0]))))
    return False


def module_name(path):
    root = os.path.dirname(os.__file__)
    rel = os.path.relpath(path, root)[:-3].split(os.sep)
    if rel[-1] == '__init__':
        rel = rel[:-1]
    return '.'.join(rel)


RUNTIME_ALL = '''
import importlib, json, sys, warnings
warnings.simplefilter("ignore")
out = {}
for name in sys.argv[1:]:
    try:
        m = importlib.import_module(name)
        out[name] = sorted(m.__all__)
    except BaseException as e:
        out[name] = None
print(json.dumps(out))
'''


class AllRealSource(unittest.TestCase):
    def test_library_sample(self):
        modules = []
        for path in stdlib_sample(max(1, STEP // 2)):
            source, tree = read_source(path)
            if tree is None or all_statements(tree) is None:
                continue
            modules.append((path, module_name(path), source))
        r = subprocess.run([sys.executable, '-c', RUNTIME_ALL] + [m for _, m, _ in modules], capture_output=True,
                           text=True, timeout=600)
        runtime = json.loads(r.stdout.strip().splitlines()[-1])
        world = World()
        self.addCleanup(world.close)
        skipped = collections.Counter()
        failures, checked = [], 0
        ctx = world.engine.NewContext()
        for i, (path, name, source) in enumerate(modules):
            expected = runtime.get(name)
            if expected is None:
                skipped['the runtime cannot import it'] += 1
                continue
            loc = world.add(path, source)
            importer = world.add('/work/fake/importer_%d.py' % i, 'from %s import *\n' % name)
            world.env.factory.locs_for_name[name] = [loc]
            it = rl.NestFactsIter(importer, '', world.engine, world.engine.NewContext(), False, False, False, False,
                                  None)
            copies = []
            while True:
                r = it.GetNext()
                if r is rl.kExhaustedIterValue:
                    break
                if r is not None and r.key.for_loc == loc:
                    copies.append(r)
            it.Done()
            checked += 1
            if len(copies) != 1 or copies[0].import_all_set != set(expected):
                failures.append('%s: %r != %r' % (name, [c.import_all_set for c in copies], set(expected)))
        print('\n__all__: %d modules checked; skipped: %s' % (checked, dict(skipped)), file=sys.stderr)
        del ctx
        self.assertEqual(failures[:20], [], '%d failures' % len(failures))
        self.assertGreater(checked, 30)


if __name__ == '__main__':
    unittest.main()
