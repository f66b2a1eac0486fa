"""CDispatchWalker (table semantics, document order, limits, re-entry,
failures) and CTypeHintWalker: hints of annotations and type comments for
assignments, for and with lines, parameter comments and function comments,
the comment-hint cut as a table, the function-comment rewrite, and the
syntax errors of hints that do not parse, placed inside the comment."""
import contextlib
import gc
import io
import unittest

from duderuro import stmtspan as ss
from duderuro import treeprobe as tp

from treeprobe_support import Analyzer as analyzer
from treeprobe_support import LineFor

OPTIMIZED_TOO = True
PY3 = (3, 12, 1)


line_for = LineFor


def parsed(test, source):
    line = line_for(source)
    node = analyzer().ParseToNode(line, False)
    test.addCleanup(tp.FinishedWithNode, node)
    return node, line


def preorder(node):
    out = [node]
    for child in node.fChildren or []:
        out.extend(preorder(child))
    return out


def depth(node):
    return 1 + max((depth(c) for c in node.fChildren or []), default=0)


def entries(*pairs):
    return [(n.encode(), i.encode()) for n, i in pairs]


def hint_entries(seq):
    return [e for e in seq or [] if e[1].startswith(b':y')]


# --- CDispatchWalker ----------------------------------------------------------------------------

class DispatchWalker(unittest.TestCase):

    def walk(self, table, source, first_in_def=False):
        node, line = parsed(self, source)
        walker = tp.CDispatchWalker(table)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            walker.Walk(node, line, first_in_def)
        return walker, node, out.getvalue()

    def test_no_entries_visits_every_node_in_document_order(self):
        node, line = parsed(self, 'x = f(a, b[1]) + [c for c in d]')
        seen = []

        def see(walker, n):
            seen.append(n)
            return True

        table = {type(n): see for n in preorder(node)}
        tp.CDispatchWalker(table).Walk(node, line, False)
        self.assertEqual(seen, preorder(node))
        self.assertGreater(len(seen), 20)
        del seen[:]
        tp.CDispatchWalker(table).Walk(node, line, True)  # first_in_def changes nothing
        self.assertEqual(seen, preorder(node))

    def test_node_stack_inside_a_callable(self):
        node, line = parsed(self, 'x = f(a)')
        parents = {id(c): n for n in preorder(node) for c in n.fChildren or []}
        checked = []

        def check(walker, n):
            # The stack is the walker's only list (found through the collector).
            [stack] = [o for o in gc.get_referents(walker) if type(o) is list]
            self.assertIs(stack[-1], n)
            if n is node:
                self.assertEqual(len(stack), 1)
            else:
                self.assertIs(stack[-2], parents[id(n)])
            checked.append(n)
            return True

        walker = tp.CDispatchWalker({type(n): check for n in preorder(node)})
        walker.Walk(node, line, False)
        self.assertEqual(len(checked), len(preorder(node)))
        [stack] = [o for o in gc.get_referents(walker) if type(o) is list]
        self.assertEqual(stack, [])

    def test_entries(self):
        node, line = parsed(self, 'x = f(a)')
        calls = []

        def record(result):
            def visit(walker, n):
                calls.append((type(n).__name__, n.fText))
                return result
            return visit

        # False: neither the node nor anything below it reaches a callable.
        tp.CDispatchWalker({tp.CExprStmt: False, tp.CNameLiteral: record(True)}).Walk(node, line, True)
        self.assertEqual(calls, [])
        # A false result: called once, children skipped; True: children visited.
        for result, expected in ((None, [('CExprStmt', None)]),
                                 (True, [('CExprStmt', None), ('CNameLiteral', 'x'), ('CNameLiteral', 'f'),
                                         ('CNameLiteral', 'a')])):
            del calls[:]
            tp.CDispatchWalker({tp.CExprStmt: record(result), tp.CNameLiteral: record(None)}).Walk(node, line, 0)
            self.assertEqual(calls, expected)
        # The exact class decides: a base class's entry is no entry for its subclasses.
        del calls[:]
        tp.CDispatchWalker({tp.CExpression: record(True), tp.CNode: record(True)}).Walk(node, line, False)
        self.assertTrue(all(name in ('CExpression', 'CNode') for name, _ in calls))
        self.assertNotIn('CNameLiteral', [name for name, _ in calls])

    def test_a_table_changed_between_walks_is_read_as_it_is_now(self):
        node, line = parsed(self, 'x = f(a)')
        calls = []

        def record(tag):
            def visit(walker, n):
                calls.append((tag, type(n).__name__))
                return True
            return visit

        table = {tp.CNameLiteral: record('first')}
        walker = tp.CDispatchWalker(table)
        other = tp.CDispatchWalker({tp.CNameLiteral: False, tp.CExprStmt: record('other')})
        steps = [
            (lambda: None, [('first', 'CNameLiteral')] * 3),
            (lambda: table.__setitem__(tp.CNameLiteral, record('second')), [('second', 'CNameLiteral')] * 3),
            (lambda: table.__setitem__(tp.CExprStmt, False), []),
            (lambda: table.pop(tp.CExprStmt), [('second', 'CNameLiteral')] * 3),
            (lambda: table.clear(), []),
            (lambda: table.update({tp.CExprStmt: record('third')}), [('third', 'CExprStmt')]),
        ]
        for change, expected in steps:
            change()
            for _ in range(2):
                del calls[:]
                walker.Walk(node, line, False)
                self.assertEqual(calls, expected)
        # A second walker's table of the same classes is its own.
        for w, expected in ((other, [('other', 'CExprStmt')]), (walker, [('third', 'CExprStmt')])):
            del calls[:]
            w.Walk(node, line, False)
            self.assertEqual(calls, expected)

    def test_depth_limit(self):
        for k, fails in ((38, False), (39, True)):
            source = 'x = ' + '(' * k + 'a' + ')' * k
            with self.subTest(k=k):
                node, _ = parsed(self, source)
                self.assertEqual(depth(node), 40 if not fails else 41)
                seen = []
                walker, node, printed = self.walk({tp.CNameLiteral: lambda w, n: seen.append(n.fText)}, source)
                if fails:
                    self.assertEqual(printed, "RuntimeError raised in CNodeWalker.Walk: "
                                              "RuntimeError('Maximum recurse count in _VisitNode exceeded')\n")
                    self.assertNotIn('a', seen)
                else:
                    self.assertEqual(printed, '')
                    self.assertIn('a', seen)
                self.assertIsNone(walker.Walk(*parsed(self, 'y = 1'), False))  # idle afterwards

    def test_visit_limit(self):
        for tail, fails in (('', False), (',', True)):
            source = 'x = [' + ', '.join(['a'] * 4997) + tail + ']'
            with self.subTest(tail=tail):
                node, _ = parsed(self, source)
                self.assertEqual(len(preorder(node)), 10001 if fails else 10000)
                _, _, printed = self.walk({}, source)
                self.assertEqual(printed, "RuntimeError raised in CNodeWalker.Walk: "
                                          "RuntimeError('Maximum number of calls to _VisitNode exceeded')\n"
                                 if fails else '')

    def test_limits_count_tokens_whose_class_calls_nothing(self):
        # Tokens whose class has no entry, None or False are counted and bounded as every visit is,
        # the later ones of a class as the first.
        recurse = "RuntimeError('Maximum recurse count in _VisitNode exceeded')"
        visits = "RuntimeError('Maximum number of calls to _VisitNode exceeded')"
        for table in ({}, {tp.CNameLiteral: None}, {tp.CNameLiteral: False}):
            for source, error in (('x = ' + '(' * 38 + 'a' + ')' * 38, None),
                                  ('x = ' + '(' * 39 + 'a' + ')' * 39, recurse),
                                  ('x = [' + ', '.join(['a'] * 4997) + ']', None),
                                  ('x = [' + ', '.join(['a'] * 4997) + ',]', visits)):
                with self.subTest(table=table, source=source[:12], error=error):
                    _, _, printed = self.walk(table, source)
                    self.assertEqual(printed, 'RuntimeError raised in CNodeWalker.Walk: %s\n' % error if error else '')

    def test_nested_walk_refused_and_failures_reset(self):
        node, line = parsed(self, 'x = 1')
        errors = []

        def nested(walker, n):
            try:
                walker.Walk(n, line, False)
            except ValueError as e:
                errors.append(str(e))
            return True

        walker = tp.CDispatchWalker({tp.CExprStmt: nested})
        self.assertIsNone(walker.Walk(node, line, False))
        self.assertEqual(errors, ['Only one logical may be walked at a time'])

        def fail(walker, n):
            raise KeyError('k')

        walker = tp.CDispatchWalker({tp.CNameLiteral: fail})
        with self.assertRaises(KeyError):
            walker.Walk(node, line, False)
        with self.assertRaises(KeyError):  # accepted again, and fails again the same way
            walker.Walk(node, line, False)

    def test_construction_and_arguments(self):
        node, line = parsed(self, 'x = 1')
        with self.assertRaises(TypeError):
            tp.CDispatchWalker([])
        with self.assertRaises(AttributeError):
            tp.CDispatchWalker(None).Walk(node, line, False)
        with self.assertRaises(TypeError):
            tp.CDispatchWalker({}).Walk('x', line, False)
        with self.assertRaises(TypeError):
            tp.CDispatchWalker({}).Walk(node, 'line', False)

        class Derived(tp.CDispatchWalker):
            pass

        self.assertIsNone(Derived({}).Walk(node, line, False))
        with self.assertRaises(TypeError):
            type('Derived', (tp.CTypeHintWalker,), {})


# --- CTypeHintWalker ------------------------------------------------------------------------------

def analyzed(source, first_in_def=False):
    lines = ss.LogicalsForText(source + '\n', 1)
    out = []
    for line in lines:
        result = analyzer().AnalyzeSingleLogical(line, False, first_in_def)
        out.append((result, line))
    return out


# Source (one logical line) -> the entries the hint walker adds to fTypeEquivs,
# the general node walker's loads of each hint included, in order.
TARGETS = [
    ('x = []  # type: list', entries(('list', ':g'), ('x', ':ylist'))),
    ('a, b = f()  # type: int, str', entries(('int', ':g'), ('str', ':g'), ('a', ':yint'), ('b', ':ystr'))),
    ('a, b = f()  # type: int', entries(('int', ':g'))),
    ('(a, b), d = g()  # type: (int, str), bytes',
     entries(('int', ':g'), ('str', ':g'), ('bytes', ':g'), ('a', ':yint'), ('b', ':ystr'), ('d', ':ybytes'))),
    ('x = g()  # type: (int, str)', entries(('int', ':g'), ('str', ':g'), ('x', ':y(int,str)'))),
    ('self.attr = v  # type: int', entries(('int', ':g'), ('self.attr', ':yint'))),
    ('d[k] = v  # type: int', entries(('int', ':g'))),
    ('x: int = 0', entries(('x', ':yint'))),
    ('x: List[int]', entries(('x', ':yList[int]'))),
    ('a = b = v  # type: int', entries(('int', ':g'), ('a', ':yint'))),
    ('for i in xs:  # type: int', entries(('int', ':g'), ('i', ':yint'))),
    ('with open(p) as f:  # type: TextIO', entries(('TextIO', ':g'), ('f', ':yTextIO'))),
    # Each item with a target is paired with the whole hint, parsed once per item.
    ('with a as x, b as y:  # type: T', entries(('T', ':g'), ('x', ':yT'), ('T', ':g'), ('y', ':yT'))),
    ('with a as (x, y):  # type: int, str', entries(('int', ':g'), ('str', ':g'), ('x', ':yint'), ('y', ':ystr'))),
    ('x = f()  # type: int  # why', entries(('int', ':g'), ('x', ':yint'))),
    ('x = f()  # type: Dict[str, int]', entries(('Dict', ':g'), ('str', ':g'), ('int', ':g'),
                                                ('x', ':yDict[str,int]'))),
    ('x = 1  # type: ignore', []),
    ('x = 1  # type:', []),
    ('x = 1  # a note', []),
    ('if x: y = 1  # type: int', entries(('int', ':g'), ('y', ':yint'))),
]

# Source -> (fArgTypeEquivs hint entries, fTypeEquivs hint entries) of the def line.
FUNCDEFS = [
    ('def f(a: int, b=1) -> str: pass', entries(('a', ':yint'), ('return', ':ystr')), []),
    ('def f(a, b):  # type: (int, str) -> bool\n  pass',
     entries(('a', ':yint'), ('b', ':ystr'), ('return', ':ybool')), []),
    ('def f(a, b):  # type: (int) -> None\n  pass', entries(('a', ':yint'), ('return', ':yNone')), []),
    ('def f(a):  # type: (int, str) -> None\n  pass',
     entries(('a', ':yint'), (':a1', ':ystr'), ('return', ':yNone')), []),
    ('def f():  # type: (int) -> None\n  pass', entries((':a0', ':yint'), ('return', ':yNone')), []),
    ('def m(self, a):  # type: (int) -> None\n  pass', entries(('self', ':yint'), ('return', ':yNone')), []),
    ('def f(a, b):  # type: (...) -> int\n  pass', entries(('return', ':yint')), []),
    ('def f(a,  # type: int\n      b):  # type: (...) -> str\n  pass',
     entries(('a', ':yint'), ('return', ':ystr')), []),
    ('def f(a=1,  # type: int\n      b=2): pass', entries(('a', ':yint')), []),
    ('def f(a,\n      b  # type: str\n      ): pass', entries(('b', ':ystr')), []),
    ('def f(a: int):  # type: (str) -> None\n  pass',
     entries(('a', ':yint'), ('a', ':ystr'), ('return', ':yNone')), []),
    # A star parameter holds a tuple, a double-star one a dict keyed by str;
    # a hint written unpacked in a string stays as written.
    ('def f(a: int, *rest: str, key: bool, **kw: "Dict[int, str]"): pass',
     entries(('a', ':yint'), ('rest', ':ytuple[str, ...]'), ('key', ':ybool'), ('kw', ':ydict[str, Dict[int, str]]')),
     []),
    ('def f(*args: "*Ts"): pass', entries(('args', ':y*Ts')), []),
]


class TypeHintWalker(unittest.TestCase):

    def test_targets(self):
        for source, expected in TARGETS:
            with self.subTest(source=source):
                # A bare hint walker over the front's tree records only its own entries.
                node, line = parsed(self, source)
                walker = tp.CTypeHintWalker(PY3, 'Python-Grammar-3.8', tp.CNodeWalker(PY3))
                self.assertIsNone(walker.Walk(node, line, False))
                self.assertEqual(line.fTypeEquivs or [], expected)
                self.assertIsNone(line.fArgTypeEquivs)
                # Through the analyzer they come after the node walker's entries.
                [(result, line)] = analyzed(source)[:1]
                self.assertIsNone(result)
                self.assertEqual(line.fTypeEquivs[len(line.fTypeEquivs) - len(expected):], expected)

    def test_def_lines(self):
        for source, arg_hints, hints in FUNCDEFS:
            with self.subTest(source=source):
                result, line = analyzed(source)[0]
                self.assertIsNone(result)
                self.assertEqual(hint_entries(line.fArgTypeEquivs), arg_hints)
                self.assertEqual(hint_entries(line.fTypeEquivs), hints)

    def test_function_comment_after_general_walker_loads(self):
        result, line = analyzed('def f(a, b):  # type: (int, List[str]) -> bool\n  pass')[0]
        self.assertIsNone(result)
        self.assertEqual(line.fTypeEquivs, entries(('f', ':n'), ('int', ':g'), ('List', ':g'), ('str', ':g'),
                                                   ('bool', ':g')))
        self.assertEqual(line.fArgTypeEquivs, entries(('a', ':n'), ('b', ':n'), ('a', ':yint'),
                                                      ('b', ':yList[str]'), ('return', ':ybool')))

    def test_comment_line_first_in_def(self):
        for first_in_def, expected in ((True, entries(('int', ':g'), (':a0', ':yint'), ('str', ':g'),
                                                      (':a1', ':ystr'), ('return', ':yNone'))),
                                       (False, None)):
            with self.subTest(first_in_def=first_in_def):
                line = line_for('# type: (int, str) -> None')
                self.assertEqual(line.fType, ss.kComment)
                self.assertIsNone(analyzer().AnalyzeSingleLogical(line, False, first_in_def))
                self.assertEqual(line.fTypeEquivs, expected)
                self.assertIsNone(line.fArgTypeEquivs)

    def test_syntax_errors_point_into_the_comment(self):
        cases = [
            ('x = 1  # type: int int', 'int int', 4),
            ('def f(a, b):  # type: int, str -> bool', 'int, str', 0),
            ('def f(a,  # type: List[\n      b): pass', 'List[', 5),
            ('def f(a, b):  # type: (int, str) ->\n  pass', '->', 2),
        ]
        for source, anchor, shift in cases:
            with self.subTest(source=source):
                result, line = analyzed(source)[0]
                self.assertIsInstance(result, SyntaxError)
                self.assertEqual(result.msg, 'invalid syntax')
                first_row = source.split('\n')[0]
                row = 0 if anchor in first_row else 1
                text_row = source.split('\n')[row]
                col = text_row.index('# type:') + text_row[text_row.index('# type:'):].index(anchor) + shift
                self.assertEqual((result.lineno, result.offset), (row + 1, col + 1))
        # The walker is idle afterwards.
        result, line = analyzed('x = []  # type: list')[0]
        self.assertIsNone(result)
        self.assertEqual(line.fTypeEquivs[-1], (b'x', b':ylist'))

    def test_parsed_hint_that_is_no_expression(self):
        node, line = parsed(self, 'x = 1  # type: a = b')
        walker = tp.CTypeHintWalker(PY3, 'Python-Grammar-3.8', tp.CNodeWalker(PY3))
        with self.assertRaises(TypeError):
            walker.Walk(node, line, False)
        node, line = parsed(self, 'x = []  # type: list')
        self.assertIsNone(walker.Walk(node, line, False))
        self.assertEqual(line.fTypeEquivs[-1], (b'x', b':ylist'))

    def test_no_general_walker(self):
        walker = tp.CTypeHintWalker(PY3, 'Python-Grammar-3.8', None)
        self.assertIsNone(walker._fGeneralNodeWalker)
        node, line = parsed(self, 'x: int = 0')
        self.assertIsNone(walker.Walk(node, line, False))
        self.assertEqual(line.fTypeEquivs, entries(('x', ':yint')))
        node, line = parsed(self, 'x = 0  # type: int')
        with self.assertRaises(AttributeError):
            walker.Walk(node, line, False)

    def test_construction_and_arguments(self):
        general = tp.CNodeWalker(PY3)
        walker = tp.CTypeHintWalker(version_triple=PY3, grammar_file='Python-Grammar-3.8',
                                    general_node_walker=general)
        self.assertIs(walker._fGeneralNodeWalker, general)
        with self.assertRaises(AttributeError):
            walker._fGeneralNodeWalker = None
        with self.assertRaises(TypeError):
            tp.CTypeHintWalker(PY3, 'Python-Grammar-3.8', object())
        with self.assertRaises(Exception):
            tp.CTypeHintWalker(PY3, 'no-such-grammar-file', general)
        node, line = parsed(self, 'x = 1')
        with self.assertRaises(AttributeError):
            walker.Walk(node, None, False)
        with self.assertRaises(TypeError):
            walker.Walk(node, 'line', False)
        with self.assertRaises(TypeError):
            walker._GetHintFromComment(b'# type: int')
        with self.assertRaises(TypeError):
            walker._ProcessNameAndHintNodes(node, None, False)
        with self.assertRaises(AttributeError):  # recording outside a walk
            walker._AddSymInfo('x', ':yint', False)
        with self.assertRaises(ValueError):
            walker._AddSymInfo(1, ':yint', False)

    def test_table_callables(self):
        walker = tp.CTypeHintWalker(PY3, 'Python-Grammar-3.8', tp.CNodeWalker(PY3))
        [table] = [o for o in gc.get_referents(walker) if type(o) is dict]
        self.assertEqual(set(table), {tp.CFuncdefStmt, tp.CExprStmt, tp.CForStmt, tp.CWithStmt, tp.CNameLiteral})
        self.assertIs(table[tp.CNameLiteral], False)
        self.assertEqual(len({type(v) for k, v in table.items() if k is not tp.CNameLiteral}), 4)
        node, line = parsed(self, 'x = 1')
        visit = table[tp.CExprStmt]
        self.assertIs(visit(walker, node), False)
        with self.assertRaises(TypeError):
            visit(tp.CDispatchWalker({}), node)
        with self.assertRaises(TypeError):
            visit(walker, line)
        with self.assertRaises(TypeError):
            table[tp.CForStmt](walker, node)
        with self.assertRaises(AttributeError):
            visit(None, node)
        # Keywords, and the call through the class's __call__ (a tuple and a
        # dict), take the same arguments as the positional call.
        calls = [lambda: visit(walker, node=node), lambda: visit(node=node, walker=walker),
                 lambda: type(visit).__call__(visit, walker, node), lambda: type(visit).__call__(visit, walker, node=node)]
        for call in calls:
            self.assertIs(call(), False)
        refused = [lambda: visit(walker), lambda: visit(walker, node, node), lambda: visit(walker, node, walker=walker),
                   lambda: visit(walker, other=node), lambda: type(visit).__call__(visit, walker),
                   lambda: type(visit).__call__(visit, walker, node, other=1)]
        for call in refused:
            with self.assertRaises(TypeError):
                call()
        for cls in {type(v) for v in table.values()}:
            self.assertFalse(hasattr(tp, cls.__name__))


class CommentHints(unittest.TestCase):

    def test_hint_cut(self):
        walker = tp.CTypeHintWalker(PY3, 'Python-Grammar-3.8', None)
        cases = [
            ('# type: int', ' ' * 7 + ' int'),
            ('#type:int', ' ' * 6 + 'int'),
            ('# note # type: int', ' ' * 14 + ' int'),
            ('  #   type: List[int]   ', ' ' * 11 + ' List[int]'),
            ('# the type: int', None),
            ('# type : int', None),
            ('# Type: int', None),
            ('# type: ignore', None),
            ('# type: ignore[misc]', None),
            ('# type:   ignored', None),
            ('# type: int  # why', ' ' * 7 + ' int'),
            ('# type:', ''),
            ('# type:    # empty', ''),
            ('# nothing here', None),
            # Every byte keeps its offset: one blank per UTF-8 byte before the hint.
            ('# \u00e9 # type: int', ' ' * len('# \u00e9 # type:'.encode()) + ' int'),
        ]
        for comment, hint in cases:
            with self.subTest(comment=comment):
                self.assertEqual(walker._GetHintFromComment(comment), hint)

    def test_rewrite_of_a_function_comment(self):
        walker = tp.CTypeHintWalker(PY3, 'Python-Grammar-3.8', None)
        toks, offsets = walker._RewriteFuncdefCommentHint('(int, List[str]) -> bool')
        self.assertEqual(list(zip(toks, offsets)), [
            ('def', -13), ('function', -9), ('(', 0), ('a', 1), (':', 1), ('int', 1), (',', 4), ('a', 6),
            (':', 6), ('List', 6), ('[', 10), ('str', 11), (']', 14), (')', 15), ('->', 17), ('bool', 20),
            (':', 24)])
        toks, offsets = walker._RewriteFuncdefCommentHint('(...) -> int')
        self.assertEqual(toks, ['def', 'function', '(', ')', '->', 'int', ':'])
        toks, _ = walker._RewriteFuncdefCommentHint('(Tuple[int, ...], Callable[[a, b], c]) -> x')
        self.assertEqual(toks.count('a'), 3)  # two parameters, and the name a inside the second
        node = walker._ParseFuncdefCommentHint('(int, str) -> None', 0)
        self.assertIsInstance(node, tp.CFuncdefStmt)
        tp.FinishedWithNode(node)


if __name__ == '__main__':
    unittest.main()
