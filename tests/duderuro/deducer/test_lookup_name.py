"""LookupName sorts a name by its shape and hands it to the single-part or
the multi-part lookup (stood in for here) with the flags; the multi-part
lookup resolves the expression (Resolve stood in for) and looks the
attribute up in the scope of each single; a builtins location that is not
known yet, and bad input."""
import contextlib
import io
import sys
import unittest

from deducer_support import EngineEnvironment, run_fresh
from duderuro import namefacts as nf
from duderuro import reasonframe as rf

NOT_FOUND = (None, None, b'')


class LookupCase(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.calls = []

        def single(engine, term, ctx=None, non_none_only=False, check=True, pyi=False):
            self.calls.append(('single', term.loc, term.scope_name, term.name, ctx, non_none_only, check, pyi))
            return [('found', term.scope_name, term.name)]

        def multi(engine, term, pos, ctx=None, non_none_only=False, check=True, pyi=False):
            self.calls.append(('multi', term.name, pos, ctx, non_none_only, check, pyi))
            return []

        self.env.stub('_LookupSinglePartName', single)
        self.env.stub('_LookupMultiPartName', multi)


class LookupNameTest(LookupCase):
    def test_the_shape_of_the_name_decides(self):
        cases = [
            ('x', ('single', 'x')),
            ('.x', ('single', '.x')),
            ('', ('single', '')),
            ('a.b', ('multi', 1)),
            ('.a.b', ('multi', 2)),
            ('a.b.c', ('multi', 3)),
            ('f(x).y', ('multi', 4)),
            ('f(a.b).y', ('multi', 6)),
            ('a[b.c]', ('single', 'a[b.c]')),
            ("m['a.b']", ('single', "m['a.b']")),
            ('g(x.y)', ('single', 'g(x.y)')),
        ]
        ctx = self.engine.NewContext()
        self.addCleanup(ctx.Done)
        for name, (kind, detail) in cases:
            with self.subTest(name=name):
                del self.calls[:]
                self.engine.LookupName(self.env.term(name, 'C|0|'), ctx)
                self.assertEqual(len(self.calls), 1)
                self.assertEqual(self.calls[0][0], kind)
                self.assertEqual(self.calls[0][3 if kind == 'single' else 2], detail)

    def test_flags_and_context_are_passed_on(self):
        ctx = self.engine.NewContext()
        self.addCleanup(ctx.Done)
        self.assertEqual(self.engine.LookupName(self.env.term('x', 'C|0|'), ctx, True, False, True),
                         [('found', 'C|0|', 'x')])
        self.assertEqual(self.calls[-1][4:], (ctx, True, False, True))
        self.engine.LookupName(self.env.term('a.b'), non_none_only=True, pyi_file_only=True)
        made = self.calls[-1][3]
        self.assertIsInstance(made, rf.CInferContext)
        self.assertEqual(self.calls[-1][4:], (True, True, True))
        self.engine.LookupName(self.env.term('x'))
        self.assertEqual(self.calls[-1][5:], (False, True, False))

    def test_no_builtins_location(self):
        env = EngineEnvironment(builtins=False)
        self.addCleanup(env.close)
        for non_none_only in (False, True):
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(env.engine.LookupName(env.term('x'), None, non_none_only), [NOT_FOUND])
            self.assertEqual(out.getvalue(), 'LookupName() called when builtins loc is None\n')

    def test_a_name_of_none(self):
        with self.assertRaises(AssertionError):
            self.engine.LookupName(nf.FullyScopedName(self.env.loc, '', None))
        self.assertEqual(self.calls, [])

    def test_a_name_of_none_without_assertions(self):
        code = (
            'import sys; sys.path[:0] = %r\n'
            'from deducer_support import EngineEnvironment\n'
            'from duderuro import namefacts as nf\n'
            'env = EngineEnvironment()\n'
            'print(env.engine.LookupName(nf.FullyScopedName(env.loc, "", None)))\n'
            'env.close()\n') % (sys.path,)
        rc, out, err = run_fresh(code, optimize=True)
        self.assertEqual(rc, 0, err)
        term = nf.FullyScopedName(self.env.loc, '', None)
        self.assertEqual(out.splitlines()[0], 'LookupName() called with invalid arg: fully_scoped=' + repr(term))
        self.assertEqual(out.splitlines()[1], repr([NOT_FOUND]))

    def test_bad_input(self):
        for args in ((object(),), (self.env.term('x'), object()), ('x',)):
            with self.assertRaises(TypeError):
                self.engine.LookupName(*args)
        with self.assertRaises(AttributeError):
            self.engine.LookupName(None)


class MultiPartTest(unittest.TestCase):
    def setUp(self):
        self.env = EngineEnvironment()
        self.addCleanup(self.env.close)
        self.engine = self.env.engine
        self.looked_up = []
        self.resolved = []
        self.answer = set()

        def single(engine, term, ctx=None, non_none_only=False, check=True, pyi=False):
            self.looked_up.append((term.loc, term.scope_name, term.name, non_none_only, check, pyi))
            return [(term, None, b':n0')]

        def resolve(engine, term, ctx=None):
            self.resolved.append((term.loc, term.scope_name, term.name))
            return set(self.answer)

        self.env.stub('_LookupSinglePartName', single)
        self.env.stub('Resolve', resolve)

    def single(self, ibytes, loc=None):
        return nf.SingleResolvedInfo(ibytes, self.env.loc if loc is None else loc, '', None)

    def test_the_attribute_is_looked_up_in_the_scope_of_each_kind(self):
        loc = self.env.loc
        other = self.env.builtins_loc
        cases = [
            (b':cA|0|', loc, 'A|0|'),
            (b':df|0|', loc, 'f|0|'),
            (b':M', other, ''),
            (nf.BuildLiteralInfo('int|0|:', '3'), loc, nf.packedops.UnpackTypedLiteral(nf.BuildLiteralInfo('int|0|:', '3'))[0]),
            (nf.BuildLiteralInfo('int|0|:', None), loc, 'int|0|:'),
            (b':n0', loc, None),
            (b':iA|0|', loc, None),
        ]
        for ibytes, where, scope in cases:
            with self.subTest(ibytes=ibytes):
                self.answer = {self.single(ibytes, where)}
                del self.looked_up[:], self.resolved[:]
                ctx = self.engine.NewContext()
                result = self.engine._LookupMultiPartName(self.env.term('a.b', 'C|0|'), 1, ctx, False, True, True)
                ctx.Done()
                self.assertEqual(self.resolved, [(loc, 'C|0|', 'a')])
                if scope is None:
                    self.assertEqual((result, self.looked_up), ([], []))
                else:
                    self.assertEqual(self.looked_up, [(where, scope, '.b', False, True, True)])
                    self.assertEqual(len(result), 1)
                    self.assertEqual((result[0][0].loc, result[0][0].scope_name, result[0][0].name),
                                     (where, scope, '.b'))

    def test_one_entry_per_single(self):
        self.answer = {self.single(b':cA|0|'), self.single(b':cB|0|'), self.single(b':n0')}
        result = self.engine.LookupName(self.env.term('x.attr'))
        self.assertEqual(sorted(e[0].scope_name for e in result), ['A|0|', 'B|0|'])
        self.assertEqual({e[0].name for e in result}, {'.attr'})

    def test_nothing_resolved(self):
        self.answer = set()
        self.assertEqual(self.engine.LookupName(self.env.term('x.attr')), [NOT_FOUND])
        self.assertEqual(self.engine.LookupName(self.env.term('x.attr'), None, True), [])
        self.assertEqual(self.looked_up, [])

    def test_bad_positions_and_results(self):
        term = self.env.term('a.b')
        with self.assertRaises(AssertionError):
            self.engine._LookupMultiPartName(term, 0)
        with self.assertRaises(IndexError):
            self.engine._LookupMultiPartName(term, 9)
        self.env.stub('Resolve', lambda engine, term, ctx=None: [self.single(b':cA|0|')])
        with self.assertRaises(TypeError):
            self.engine._LookupMultiPartName(term, 1)
        with self.assertRaises(TypeError):
            self.engine._LookupMultiPartName('a.b', 1)


if __name__ == '__main__':
    unittest.main()
