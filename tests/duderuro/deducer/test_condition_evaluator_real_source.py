"""The condition evaluator against Python's own evaluation of the same text
(`sys.version_info` bound to (3, 12, 1); an exception counts as false): a
generated table of conditions in the evaluator's grammar, and every
`sys.version_info` test found in the standard library's sources. Tests
that use anything outside the grammar must be bad: false, with the line."""
import ast
import contextlib
import io
import os
import random
import types
import unittest
import warnings

from deducer_support import EngineEnvironment

VERSION = (3, 12, 1)


def python_truth(text):
    """Python's verdict on `text` read in parentheses; None when it raises."""
    namespace = {'sys': types.SimpleNamespace(version_info=VERSION), '__builtins__': {}}
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            return bool(eval('(' + text + '\n)', namespace))
    except Exception:
        return None


class Generator:
    """Random texts of the grammar: versions, numbers, strings, tuples,
    lists, indexes, slices, comparison chains, not, and, or."""

    def __init__(self, seed):
        self.rng = random.Random(seed)

    def atom(self, depth):
        r = self.rng.random()
        if depth <= 0 or r < 0.35:
            return self.rng.choice(['sys.version_info', 'sys.version_info', '3', '12', '1', '0', '-1', '2.5', 'True', 'False', 'None',
                                    "'final'", '"ab"', "'abc'", '3.12'])
        if r < 0.55:
            items = [self.operand(depth - 1) for _ in range(self.rng.randrange(0, 4))]
            trailing = ',' if len(items) == 1 or (items and self.rng.random() < 0.2) else ''
            return '(' + ', '.join(items) + trailing + ')'
        if r < 0.65:
            return '[' + ', '.join(self.operand(depth - 1) for _ in range(self.rng.randrange(0, 4))) + ']'
        if r < 0.8:
            return self.atom(depth - 1) + '[' + self.rng.choice(['0', '1', '-1', '2', '3', '-4', 'True']) + ']'
        lower = self.rng.choice(['', '0', '1', '-2', '5', '-9'])
        upper = self.rng.choice(['', '1', '2', '-1', '10'])
        return self.atom(depth - 1) + '[' + lower + ':' + upper + ']'

    def operand(self, depth):
        text = self.atom(depth)
        return '-' + text if self.rng.random() < 0.1 else text

    def comparison(self, depth):
        parts = [self.operand(depth)]
        for _ in range(self.rng.randrange(1, 4)):
            parts.append(self.rng.choice(['<', '<=', '>', '>=', '==', '!=']))
            parts.append(self.operand(depth))
        return ' '.join(parts)

    def condition(self, depth=3):
        r = self.rng.random()
        if depth <= 0 or r < 0.45:
            return self.comparison(2)
        if r < 0.6:
            return 'not ' + self.condition(depth - 1)
        if r < 0.75:
            return '(' + self.condition(depth - 1) + ')'
        return self.condition(depth - 1) + self.rng.choice([' and ', ' or ']) + self.condition(depth - 1)


GRAMMAR_NODES = (ast.Expression, ast.Compare, ast.BoolOp, ast.And, ast.Or, ast.Not, ast.USub, ast.Tuple, ast.List,
                 ast.Load, ast.Lt, ast.LtE, ast.Gt, ast.GtE, ast.Eq, ast.NotEq, ast.Subscript)


def within_grammar(text):
    """Whether the library's test uses only what the grammar reads."""
    try:
        tree = ast.parse('(' + text + '\n)', mode='eval')
    except SyntaxError:
        return False
    for node in ast.walk(tree):
        if isinstance(node, GRAMMAR_NODES):
            continue
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.Not, ast.USub)):
            continue
        if isinstance(node, ast.Slice) and node.step is None:
            continue
        if isinstance(node, ast.Constant) and type(node.value) in (int, float, str, bool, type(None)):
            continue
        if isinstance(node, ast.Attribute) and ast.unparse(node) == 'sys.version_info':
            continue
        if isinstance(node, ast.Name) and node.id == 'sys':
            continue
        return False
    return '#' not in text and 'sys .' not in text and '. version' not in text


def library_version_tests():
    """The source texts of the tests (of if statements, while loops,
    conditional expressions and asserts) and of the comparisons that mention
    sys.version_info, in the standard library's sources."""
    root = os.path.dirname(os.__file__)
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', '__pycache__'))
        for name in sorted(files):
            if not name.endswith('.py'):
                continue
            try:
                with open(os.path.join(folder, name), encoding='utf-8') as f:
                    text = f.read()
            except (UnicodeDecodeError, OSError):
                continue
            if 'sys.version_info' not in text:
                continue
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter('ignore')
                    tree = ast.parse(text)
            except (SyntaxError, ValueError):
                continue
            for node in ast.walk(tree):
                if isinstance(node, (ast.If, ast.While, ast.IfExp, ast.Assert)):
                    node = node.test
                elif not isinstance(node, ast.Compare):
                    continue
                segment = ast.get_source_segment(text, node)
                if segment and 'sys.version_info' in segment:
                    found.append(segment)
    return found


class OracleTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment(version_triple=VERSION)
        self.addCleanup(self.env.close)
        self.evaluator = self.env.engine._fSimpleConditionEvaluator

    def evaluate(self, text):
        ctx = self.env.engine.NewContext()
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = self.evaluator.EvaluateSimpleCondition(self.env.loc, '', text.encode('utf-8'), ctx)
        ctx.Done()
        return result, out.getvalue()

    def check_against_python(self, text):
        expected = python_truth(text)
        result, out = self.evaluate(text)
        with self.subTest(condition=text):
            self.assertIs(result, bool(expected))
            # Only evaluation errors make a text of the grammar bad.
            self.assertEqual(out, '' if expected is not None else 'Bad conditional: {}\n'.format(text))

    def test_generated_conditions(self):
        # Only texts that name the version are read as version conditions.
        gen = Generator(20261218)
        texts = set()
        while len(texts) < 500:
            text = gen.condition()
            if 'sys.version_info' in text:
                texts.add(text)
        kinds = {python_truth(t) for t in texts}
        self.assertEqual(kinds, {True, False, None})  # the table reaches all three
        for text in sorted(texts):
            self.check_against_python(text)

    def test_the_libraries_version_tests(self):
        tests = library_version_tests()
        self.assertGreater(len(tests), 5)
        inside = [t for t in tests if within_grammar(t)]
        self.assertGreater(len(inside), 3)
        for text in sorted(set(inside)):
            self.check_against_python(text)
        for text in sorted(set(tests) - set(inside)):
            with self.subTest(condition=text):
                result, out = self.evaluate(text)
                self.assertIs(result, False)
                self.assertEqual(out, 'Bad conditional: {}\n'.format(text))


if __name__ == '__main__':
    unittest.main()
