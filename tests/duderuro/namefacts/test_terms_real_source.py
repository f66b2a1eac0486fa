"""Definition info on real source: every def of a sample of standard-library
modules whose header is on one line and declares no type parameters,
written with BuildDefInfoStr from its text as tokenize cuts it and read back
with UnpackDefInfoStr, gives what ast finds: decorators, return hint and
parameter names in order."""
import ast
import io
import pathlib
import sysconfig
import tokenize
import unittest

from duderuro import namefacts as nf

SAMPLE = ["inspect.py", "typing.py", "dataclasses.py", "functools.py", "argparse.py", "enum.py", "pathlib.py",
          "asyncio/tasks.py", "asyncio/base_events.py", "email/message.py", "unittest/case.py", "logging/__init__.py",
          "collections/__init__.py", "ast.py", "_pydecimal.py", "importlib/_bootstrap_external.py",
          "tarfile.py", "zipfile/__init__.py", "http/client.py",
          # annotated modules, for return hints (some of them string literals)
          "tomllib/_parser.py", "tomllib/_re.py", "asyncio/timeouts.py", "importlib/metadata/_meta.py",
          "importlib/resources/abc.py", "wsgiref/types.py"]


def sample_sources():
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    return [(name, (stdlib / name).read_text(encoding="utf-8")) for name in SAMPLE if (stdlib / name).exists()]


def one_line_headers(source):
    """(line number, parameter text, return annotation text or None) of each
    def whose header is on one line and declares no type parameters."""
    tokens = [t for t in tokenize.generate_tokens(io.StringIO(source).readline)
              if t.type not in (tokenize.NL, tokenize.COMMENT)]
    for i, tok in enumerate(tokens):
        if tok.type != tokenize.NAME or tok.string != "def" or tokens[i + 2].string != "(":
            continue
        depth, j = 0, i + 2
        while True:
            depth += tokens[j].string in "([{" and tokens[j].type == tokenize.OP
            depth -= tokens[j].string in ")]}" and tokens[j].type == tokenize.OP
            if depth == 0:
                break
            j += 1
        close, colon = tokens[j], j + 1
        while not (tokens[colon].type == tokenize.OP and tokens[colon].string == ":"):
            colon += 1
        if tokens[colon].start[0] != tok.start[0]:
            continue
        line = tok.line
        params = line[tokens[i + 2].start[1]:close.end[1]]
        hint = None
        if tokens[j + 1].string == "->":
            hint = line[tokens[j + 1].end[1]:tokens[colon].start[1]].strip()
        yield tok.start[0], params, hint


def expected_hint(node, text):
    """A string literal stands for its value, a bytes literal for nothing."""
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return node.value.strip() or None
    if isinstance(node, ast.Constant) and isinstance(node.value, bytes):
        return None
    return text


def parameter_names(args):
    names = [a.arg for a in args.posonlyargs + args.args]
    names += [args.vararg.arg] if args.vararg else []
    names += [a.arg for a in args.kwonlyargs]
    names += [args.kwarg.arg] if args.kwarg else []
    return names


class DefInfoOnRealSourceTest(unittest.TestCase):

    def test_defs_round_trip(self):
        checked = 0
        for file_name, source in sample_sources():
            defs = {n.lineno: n for n in ast.walk(ast.parse(source))
                    if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))}
            for lineno, params, hint in one_line_headers(source):
                node = defs[lineno]
                decorators = [ast.get_source_segment(source, d) for d in node.decorator_list]
                with self.subTest(file=file_name, line=lineno):
                    info_bytes = nf.BuildDefInfoStr(nf.kFunctionPrefix, node.name + "|0|", None, params, hint,
                                                    decorators)
                    info = nf.UnpackDefInfoStr(info_bytes, parse_args=True)
                    self.assertEqual(info.scope_name, node.name + "|0|")
                    self.assertEqual(info.decorators, decorators if decorators else ())
                    self.assertEqual(info.return_hint,
                                     None if hint is None else expected_hint(node.returns, hint))
                    self.assertEqual([a.name for a in info.arg_info_list if a.name is not None],
                                     parameter_names(node.args))
                checked += 1
        self.assertGreater(checked, 2000)


if __name__ == "__main__":
    unittest.main()
