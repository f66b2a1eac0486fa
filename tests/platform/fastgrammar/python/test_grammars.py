"""The installed grammar files: both generate with the tree builder's token
tables, hold the rules the node classes name, and take the language of their
version (and refuse what it refuses), read with the package tokenizer for
single lines and lib2to3's for whole sources."""

import unittest

import grammar_support as gs
from duderuro import fastgrammar as fg

PY3, PY2 = 'Python-Grammar-3.8', 'Python-Grammar-2.7'


def Parse(name, text, py3=True):
    parser = fg.CreateParser(gs.Grammar(name), None)
    return gs.RunFast(parser, gs.StreamForSource(text, py3))


def Find(node, symbol):
    """The first raw node of the symbol in a raw tree, depth first."""
    if node[0] == symbol:
        return node
    for child in node[3] or ():
        found = Find(child, symbol)
        if found:
            return found
    return None


class GrammarFileTest(unittest.TestCase):

    def test_both_generate_with_file_input_first_and_only_known_tokens(self):
        known = gs.TokNumber2Name()
        for name in (PY3, PY2):
            with self.subTest(name=name):
                g = gs.Grammar(name)
                self.assertEqual(g.number2symbol[g.start], 'file_input')
                self.assertTrue(set(g.tokens) <= set(known), set(g.tokens) - set(known))
                self.assertGreater(min(g.number2symbol), max(known))
                for label, value in g.labels[1:]:
                    self.assertTrue(label in g.number2symbol or label in known, label)

    def test_rules_of_python_38(self):
        g = gs.Grammar(PY3)
        rules = set(g.symbol2number)
        named = {
            # named by the node classes
            'test', 'or_test', 'and_test', 'not_test', 'comparison', 'expr', 'xor_expr', 'and_expr', 'shift_expr',
            'arith_expr', 'term', 'star_expr', 'tfpdef', 'if_stmt', 'del_stmt', 'decorator', 'dotted_name',
            'decorators', 'except_clause', 'annassign', 'yield_expr', 'yield_arg', 'exprlist', 'testlist',
            'testlist_star_expr', 'testlist_comp', 'atom_expr', 'power', 'namedexpr_test',
            # named by the parser front's class table
            'with_stmt', 'with_item', 'pass_stmt', 'expr_stmt', 'return_stmt', 'trailer', 'atom', 'funcdef',
            'global_stmt', 'nonlocal_stmt', 'lambdef', 'lambdef_nocond', 'parameters', 'typedargslist',
            'varargslist', 'arglist', 'argument', 'classdef', 'for_stmt', 'import_name', 'import_from', 'comp_for',
            'sync_comp_for', 'factor',
            # the shape of the published grammar
            'file_input', 'simple_stmt', 'suite', 'decorated', 'async_stmt', 'async_funcdef', 'dictorsetmaker',
            'stmt', 'compound_stmt', 'small_stmt', 'while_stmt', 'try_stmt', 'raise_stmt', 'break_stmt',
            'continue_stmt', 'assert_stmt', 'yield_stmt', 'import_stmt', 'flow_stmt', 'subscript', 'sliceop',
        }
        self.assertEqual(named - rules, set())
        self.assertEqual({'print_stmt', 'exec_stmt', 'fpdef', 'fplist', 'listmaker', 'list_for'} & rules, set())
        for word in ('match', 'case', 'type', 'print', 'exec'):
            self.assertNotIn(word, g.keywords)
        for word in ('async', 'await', 'nonlocal', 'None', 'True', 'False'):
            self.assertEqual(word in g.keywords, word in ('nonlocal', 'None', 'True', 'False'), word)

    def test_rules_of_python_27(self):
        g = gs.Grammar(PY2)
        rules = set(g.symbol2number)
        self.assertEqual({'print_stmt', 'exec_stmt', 'fpdef', 'fplist', 'listmaker', 'list_for', 'testlist_comp',
                          'except_clause', 'testlist_safe', 'old_test', 'testlist1'} - rules, set())
        self.assertEqual({'star_expr', 'namedexpr_test', 'atom_expr', 'tfpdef', 'annassign', 'nonlocal_stmt',
                          'async_stmt'} & rules, set())
        self.assertIn('print', g.keywords)
        self.assertIn('exec', g.keywords)
        self.assertIn(25, g.tokens)  # the backquote


class Python38Test(unittest.TestCase):

    def test_arrow_and_at_equal_are_different_tokens(self):
        g = gs.Grammar(PY3)
        parser = fg.CreateParser(g, None)
        self.assertEqual(gs.RunFast(parser, gs.StreamForText('x -> 1')), ('error', 'bad input', 1))
        result = gs.RunFast(parser, gs.StreamForText('x @= y'))
        self.assertEqual(result[0], 'tree')
        stmt = Find(result[1], g.symbol2number['expr_stmt'])
        self.assertEqual([(c[0], c[1]) for c in stmt[3]], [(1, 'x'), (54, '@='), (1, 'y')])
        result = gs.RunFast(parser, gs.StreamForText('def f(x) -> int: pass'))
        self.assertEqual(result[0], 'tree')
        self.assertIn((51, '->', 5, None), Find(result[1], g.symbol2number['funcdef'])[3])

    def test_valid_sources(self):
        sources = [
            'def f(a, b=1, /, c=2, *args, d, e=3, **kw) -> int:\n    return a\n',
            'def f(a, /):\n    pass\n',
            'lambda a, /, b=1, *c, d, **e: a\n',
            'async def f():\n    async with a as b:\n        await x\n    async for i in y:\n        pass\n'
            '    return [i async for i in z]\n',
            'if (n := len(a)) > 10:\n    pass\nelif m := f():\n    pass\nelse:\n    pass\n',
            'while chunk := read():\n    pass\n',
            'x: Tuple[int, ...] = 1, 2\ny: int\nz: int = yield\n',
            '@decorator.attr(arg)\nclass C(Base, metaclass=M):\n    x = 1\n',
            'try:\n    pass\nexcept (A, B) as e:\n    raise X from e\nelse:\n    pass\nfinally:\n    pass\n',
            'print(*a, **b, sep="")\nf(x for x in y)\nf(a, *b, c=1, **d)\nf(y := 1)\n',
            '{**a, "b": 1}; {*a, 1}; [*a, *b]; {k: v for k, v in d}; {x for x in y}\n',
            'a[1:2, ::3, ...]\nb[...] = ...\n',
            'from ... import x\nfrom .a import (b, c,)\nimport a.b as c, d\nfrom .... import y\n',
            'def g():\n    x = yield from h()\n    y = yield a, *b\n    return *a, b\n',
            'del a, b[0]; global g; nonlocal n; assert x, "m"\n',
            'for *a, b in c:\n    pass\nelse:\n    pass\n',
            'a @ b; x @= y; not a is not b; a if b else c; a < b <= c != d; a in b not in c\n',
            'x = f"{x!r:>10}" "plain" b"bytes" rb"raw"\n',
            'with open(a) as f, open(b):\n    pass\n',
            'x = 1 if y else lambda: 2\n',
            'return\n',
        ]
        for text in sources:
            with self.subTest(text=text):
                self.assertEqual(Parse(PY3, text)[0], 'tree', Parse(PY3, text))

    def test_invalid_sources_fail_at_the_token(self):
        cases = [
            ('print x\n', (1, 6)),
            ('exec code in ns\n', (1, 5)),
            ('x = `y`\n', (1, 4)),
            ('try:\n    pass\nexcept E, e:\n    pass\n', (3, 8)),
            ('def f(/):\n    pass\n', (1, 6)),
            ('match x:\n    case 1:\n        pass\n', (1, 6)),
            ('type X = int\n', (1, 5)),
            ('x = 1 +\n', (1, 7)),
            ('def f(**a, b):\n    pass\n', (1, 11)),
        ]
        for text, place in cases:
            with self.subTest(text=text):
                result = Parse(PY3, text)
                self.assertEqual(result[0], 'error', result)
                self.assertEqual(result[2], place)


class Python27Test(unittest.TestCase):

    def test_valid_sources(self):
        sources = [
            'print >>sys.stderr, "x", y,\nprint\nprint x\n',
            'exec code in globals, locals\nexec "x"\n',
            'def f(a, (b, c), d=1, *args, **kw):\n    pass\n',
            'try:\n    pass\nexcept E, e:\n    pass\nexcept (A, B):\n    pass\n',
            'x = `y`\n',
            'l = [i for i in range(3) if i]\nl = [x for x in 1, 2]\n',
            'raise E, "msg", tb\n',
            'a <> b != c\n',
            'from . import x\nfrom ..a import b\n',
            's[...]\n',
            'f = lambda (a, b): a\n',
            'class C:\n    pass\nclass D(C, object):\n    pass\n',
            '@d\ndef f(*args):\n    yield x, y\n',
        ]
        for text in sources:
            with self.subTest(text=text):
                self.assertEqual(Parse(PY2, text, py3=False)[0], 'tree', Parse(PY2, text, py3=False))

    def test_invalid_sources(self):
        sources = [
            'print(*a)\n',
            'nonlocal x\n',
            'def f() -> int:\n    pass\n',
            'x = a @ b\n',
            'f(x := 1)\n',
            'a, *b = c\n',
        ]
        for text in sources:
            with self.subTest(text=text):
                self.assertEqual(Parse(PY2, text, py3=False)[0], 'error')


if __name__ == '__main__':
    unittest.main()
