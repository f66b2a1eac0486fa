"""ParseDefArgs and ParseInvokeArgs on real source: the parameter lists and
call arguments of a sample of standard-library modules, checked against
what ast finds there. Headers holding a comment or a backslash continuation
are left out: the scan does not know comments, by design."""
import ast
import os
import sysconfig
import tokenize
import unittest

from duderuro import srctools

SAMPLE = ["inspect.py", "typing.py", "dataclasses.py", "functools.py", "argparse.py", "enum.py",
          "subprocess.py", "traceback.py", "collections/__init__.py", "asyncio/tasks.py"]


def segment(lines, lineno, col, end_lineno, end_col):
    """Source text between two ast positions (columns count UTF-8 bytes)."""
    first, last = lineno - 1, end_lineno - 1
    if first == last:
        return lines[first].encode()[col:end_col].decode()
    return (lines[first].encode()[col:].decode() + "".join(lines[first + 1:last])
            + lines[last].encode()[:end_col].decode())


def parameter_text(lines, node):
    """The bracketed parameter list of a def, found with the tokenizer."""
    header = segment(lines, node.lineno, node.col_offset, node.body[0].lineno, node.body[0].col_offset)
    open_at = header.find("(", header.find(node.name))
    source = iter(header[open_at:].splitlines(keepends=True))
    depth = 0
    for tok in tokenize.generate_tokens(lambda: next(source, "")):
        if tok.type == tokenize.OP and tok.string in "([{":
            depth += 1
        elif tok.type == tokenize.OP and tok.string in ")]}":
            depth -= 1
            if depth == 0:
                rows = header[open_at:].splitlines(keepends=True)
                return "".join(rows[:tok.end[0] - 1]) + rows[tok.end[0] - 1][:tok.end[1]]
    raise AssertionError("unbalanced header")


def expected_records(args):
    """(name, pos_index, prefix, has hint, has value, pos_only, kw_only) per ast."""
    out = []
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    for i, a in enumerate(positional):
        out.append((a.arg, i, None, a.annotation is not None, defaults[i] is not None,
                    i < len(args.posonlyargs), False))
        if args.posonlyargs and i == len(args.posonlyargs) - 1:
            out.append((None, -1, "/", False, False, False, False))
    if args.vararg:
        out.append((args.vararg.arg, -1, "*", args.vararg.annotation is not None, False, False, False))
    elif args.kwonlyargs:
        out.append((None, -1, "*", False, False, False, False))
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        out.append((a.arg, -1, None, a.annotation is not None, d is not None, False, True))
    if args.kwarg:
        out.append((args.kwarg.arg, -1, "**", args.kwarg.annotation is not None, False, False, False))
    return out


def parsed_records(records):
    return [(r.name, r.pos_index, r.prefix, r.type_hint is not None, r.value is not None, r.pos_only, r.kw_only)
            for r in records]


def expected_call(node):
    out = [(None, "*" if isinstance(a, ast.Starred) else None) for a in node.args]
    out += [(k.arg, None if k.arg else "**") for k in node.keywords]
    # ast keeps positional and keyword arguments apart; the text keeps them in order.
    return sorted(out, key=repr)


class StdlibSampleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.modules = []
        lib = sysconfig.get_paths()["stdlib"]
        for name in SAMPLE:
            with open(os.path.join(lib, name), encoding="utf-8") as f:
                source = f.read()
            cls.modules.append((name, source.splitlines(keepends=True), ast.parse(source)))

    def test_def_headers_agree_with_ast(self):
        checked = 0
        for name, lines, tree in self.modules:
            for node in ast.walk(tree):
                if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                    continue
                text = parameter_text(lines, node)
                if "#" in text or "\\" in text:
                    continue
                checked += 1
                with self.subTest(module=name, line=node.lineno):
                    self.assertEqual(parsed_records(srctools.ParseDefArgs(text)), expected_records(node.args),
                                     text)
        self.assertGreater(checked, 1000)

    def test_call_arguments_agree_with_ast(self):
        checked = bare_tuple_targets = 0
        for name, lines, tree in self.modules:
            for node in ast.walk(tree):
                if not isinstance(node, ast.Call):
                    continue
                call = segment(lines, node.lineno, node.col_offset, node.end_lineno, node.end_col_offset)
                func = segment(lines, node.func.lineno, node.func.col_offset, node.func.end_lineno,
                               node.func.end_col_offset)
                text = call[len(func):].lstrip()
                if not text.startswith("(") or "#" in text or "\\" in text:
                    continue
                # A bare generator argument with a tuple target (f(x for a, b in y)) is one
                # argument, its commas the targets'.
                tuple_target = (len(node.args) == 1 and isinstance(node.args[0], ast.GeneratorExp)
                                and any(isinstance(g.target, ast.Tuple) for g in node.args[0].generators))
                bare_tuple_targets += tuple_target
                checked += 1
                records = srctools.ParseInvokeArgs(text)
                with self.subTest(module=name, line=node.lineno):
                    self.assertEqual(sorted(((r.name, r.prefix) for r in records), key=repr), expected_call(node),
                                     text)
                    self.assertEqual([r.pos_index for r in records], list(range(len(records))))
        self.assertGreater(checked, 3000)
        self.assertGreater(bare_tuple_targets, 2)


if __name__ == "__main__":
    unittest.main()
