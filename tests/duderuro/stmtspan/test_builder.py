"""The line record builder: the free list, CreateLogical's arguments, token
conversion and the registration with the outside splitter."""
import subprocess
import sys
import unittest

from duderuro import stmtspan
from duderuro.stmtspan import CreateLogical, CStmtSpan, _CStmtSpanBuilder
from syntaxkit import stmtspan as splitter


def line(toks, **kw):
    toks = list(toks)
    return CreateLogical(0, 1, 1, toks, [1] * len(toks), [(0, i) for i in range(len(toks))], False, False, False,
                         ' '.join(str(t) for t in toks), **kw)


class FreeList(unittest.TestCase):

    def setUp(self):
        self.pool = stmtspan._gUnusedStmtSpanBuilders
        self.saved = list(self.pool)
        del self.pool[:]

    def tearDown(self):
        self.pool[:] = self.saved

    def test_one_builder_serves_consecutive_lines(self):
        line(['x', '=', '1'])
        self.assertEqual(len(self.pool), 1)
        first = self.pool[0]
        line(['pass'])
        self.assertEqual(self.pool, [first])
        self.assertEqual(first.fOrigToks, ['pass'])
        self.assertIs(first.fToks, first.fOrigToks)
        self.assertEqual((first.fStmtType, first.fFirstLine, first._fExpLogicals), ('pass', 1, None))

    def test_obtain_and_release(self):
        b = stmtspan._ObtainStmtSpanBuilder()
        self.assertIs(type(b), _CStmtSpanBuilder)
        self.assertEqual((b.fToks, b.fFirstLine, b.fListOfBytesForLineText), (None, 0, None))
        stmtspan._ReleaseStmtSpanBuilder(b)
        stmtspan._ReleaseStmtSpanBuilder(b)
        self.assertEqual(self.pool, [b, b])
        self.assertIs(stmtspan._ObtainStmtSpanBuilder(), b)
        self.assertEqual(len(self.pool), 1)
        with self.assertRaises(TypeError):
            stmtspan._ReleaseStmtSpanBuilder()
        with self.assertRaises(TypeError):
            _CStmtSpanBuilder(1)

    def test_failed_build_drops_its_builder(self):
        line(['pass'])
        self.assertEqual(len(self.pool), 1)
        with self.assertRaises(TypeError):
            line(['x', None])
        self.assertEqual(self.pool, [])
        self.assertEqual(line(['pass']).fType, 'pass')
        self.assertEqual(len(self.pool), 1)

    def test_foreign_object_on_the_list(self):
        for junk, error in ((None, AttributeError), (42, TypeError)):
            self.pool.append(junk)
            with self.assertRaises(error):
                line(['pass'])
            self.assertEqual(self.pool, [])
        self.assertEqual(line(['pass']).fType, 'pass')

    def test_builder_pickles_with_its_last_line(self):
        import pickle
        b = _CStmtSpanBuilder()
        b.CreateLogical(0, 3, 1, ['pass'], [1], [(0, 0)], 0, 0, 0, 'pass')
        c = pickle.loads(pickle.dumps(b))
        self.assertIs(type(c), _CStmtSpanBuilder)
        for name in ('fOrigToks', 'fToks', 'fTokTypes', 'fPositions', 'fFirstLine', 'fLineText', 'fStmtType',
                     '_fExpLogicals', 'fListOfBytesForLineText'):
            self.assertEqual(getattr(c, name), getattr(b, name), name)
        with self.assertRaises(TypeError):
            stmtspan._RestoreCStmtSpanBuilder((None,) * 10 + ('not a list',))

    def test_builder_method_builds_without_the_list(self):
        b = _CStmtSpanBuilder()
        r = b.CreateLogical(0, 3, 1, ['def', 'f'], [1, 1], [(0, 0), (0, 4)], 0, 0, 0, 'def f')
        self.assertEqual((r.fType, r.fLocalScopeName, r.fFirstLine), ('function definition', 'f', 3))
        self.assertEqual(self.pool, [])
        self.assertEqual(b._FindStmtSpanType(), ('function definition', 'f'))
        self.assertIsNone(b._FindAllExpLogicals())


class Arguments(unittest.TestCase):

    def test_kind_and_scope_detection(self):
        toks = ['def', 'f', '(', ')', ':']
        cases = [
            (dict(), 'function definition', 'f'),
            (dict(ltype='unknown'), 'unknown', 'f'),
            (dict(ltype='unknown', local_scope=None), 'unknown', None),
            (dict(local_scope='g'), 'function definition', 'g'),
            (dict(local_scope=None), 'function definition', None),
        ]
        for kw, kind, scope in cases:
            r = line(toks, **kw)
            self.assertEqual((r.fType, r.fLocalScopeName), (kind, scope), kw)

    def test_detected_kinds_are_the_module_objects(self):
        self.assertIs(line(['x', '=', '1']).fType, stmtspan.kAssignment)
        self.assertIs(line(['class', 'C', ':']).fType, stmtspan.kClassDef)
        self.assertIs(line([]).fType, stmtspan.kBlankLine)

    def test_optional_arguments(self):
        r = line(['x'], end_position=(0, 1), first_col=4)
        self.assertEqual((r.fEndPosition, r.fFirstCol), ((0, 1), 4))
        self.assertIsNone(r._fEmbeddedExpInfo)
        with self.assertRaises(TypeError) as cm:
            CreateLogical(0, 1, 1, [], [], [], 0, 0, 0)
        self.assertIn('takes at least 10 positional arguments (9 given)', str(cm.exception))
        with self.assertRaises(TypeError):
            CreateLogical(0, 1, 1, [], [], [], 0, 0, 0, '', None, None, 0, None, 'extra')
        with self.assertRaises(TypeError):
            CreateLogical(0, '1', 1, [], [], [], 0, 0, 0, '')
        for kw in (dict(ltype=b'pass'), dict(end_position=[0, 1])):
            with self.assertRaises(TypeError):
                line(['pass'], **kw)
        with self.assertRaises(TypeError):
            CreateLogical(0, 1, 1, [], [], [], 0, 0, 0, b'text')
        with self.assertRaises(OverflowError):
            line(['pass'], first_col=2 ** 31)

    def test_incomplete_line_is_built_as_any_other(self):
        r = CreateLogical(2, 1, 2, ['f', '('], [1, 7], [(0, 0), (0, 1)], True, False, True, 'f(')
        self.assertEqual((r.fIncomplete, r.fSpacesInIndent, r.fTabsInIndent, r.fIndentLevel), (1, 1, 0, 2))
        self.assertEqual(r.fType, 'unknown')

    def test_token_conversion_and_interning(self):
        short = ''.join(['n'] * 39)
        long_ = ''.join(['n'] * 40)
        r1 = line([short, long_, 'é'.encode(), b'x'])
        r2 = line([''.join(['n'] * 39), ''.join(['n'] * 40)])
        self.assertEqual(r1.fToks, (short, long_, 'é', 'x'))
        self.assertIs(r1.fToks[0], r2.fToks[0])
        self.assertIsNot(r1.fToks[1], r2.fToks[1])
        self.assertTrue(all(type(t) is str for t in r1.fToks))

    def test_convert_tokens_in_place(self):
        b = _CStmtSpanBuilder()
        toks = [b'ab', 'cd']
        self.assertIsNone(b._ConvertTokens(toks))
        self.assertEqual(toks, ['ab', 'cd'])
        with self.assertRaises(TypeError):
            b._ConvertTokens([3])

    def test_caller_lists_left_as_given(self):
        # The builder converts and changes its own lists, never the caller's.
        toks, types, positions = [b'x', 'f"{a}"'], [1, 3], [(0, 0), (0, 2)]
        given = (list(toks), list(types), list(positions))
        r = CreateLogical(0, 1, 1, toks, types, positions, 0, 0, 0, 'x f"{a}"')
        self.assertEqual(r.fToks[0], 'x')
        self.assertEqual((toks, types, positions), given)

    def test_records_share_small_positions(self):
        a = stmtspan.LogicalsForText('x = 1\n' + ' ' * 300 + '(y)\n', 1)
        b = stmtspan.LogicalsForText('z = 2\n', 1)
        self.assertIs(a[0].fPositions[2], b[0].fPositions[2])
        self.assertEqual(a[1].fPositions[0], (0, 300))
        self.assertEqual(a[0].fEndPosition, (0, 5))

    def test_any_iterables(self):
        r = CreateLogical(0, 1, 1, iter(['pass']), (1,), ((0, 0),), 0, 0, 0, 'pass')
        self.assertEqual(r.fToks, ('pass',))


class Registration(unittest.TestCase):

    def test_splitter_calls_create_logical(self):
        seen = []

        def spy(*args, **kw):
            seen.append((args, kw))
            return CreateLogical(*args, **kw)

        splitter.SetLogicalCreateFunction(spy)
        try:
            out = stmtspan.LogicalsForText('def f():\n    return 1\n')
        finally:
            splitter.SetLogicalCreateFunction(CreateLogical)
        self.assertEqual(len(seen), 2)
        self.assertEqual([(r.fType, r.fLocalScopeName) for r in out],
                         [('function definition', 'f'), ('return', None)])
        self.assertTrue(all(type(r) is CStmtSpan for r in out))

    def test_names_taken_from_the_splitter(self):
        for name in ('COMMENT_TOKEN', 'CreateStmtSpanParser', 'kFunctionAttribKind', 'kClassAttribKind',
                     'kGenericAttribKind', 'kImportedAttribKind'):
            self.assertIs(getattr(stmtspan, name), getattr(splitter, name))
        self.assertIs(stmtspan._stmtspan, splitter)

    def test_import_needs_the_splitter(self):
        # Each case replaces syntaxkit.stmtspan before the first import.
        names = "COMMENT_TOKEN CreateStmtSpanParser kFunctionAttribKind kClassAttribKind " \
                "kGenericAttribKind kImportedAttribKind"
        cases = [
            ("sys.modules['syntaxkit.stmtspan'] = None", 'ImportError'),
            ("fake = types.ModuleType('syntaxkit.stmtspan'); sys.modules['syntaxkit.stmtspan'] = fake; "
             "[setattr(fake, n, 0) for n in %r.split()[1:]]" % names, 'ImportError'),
            ("fake = types.ModuleType('syntaxkit.stmtspan'); sys.modules['syntaxkit.stmtspan'] = fake; "
             "[setattr(fake, n, 0) for n in %r.split()]" % names, 'AttributeError'),
            ("fake = types.ModuleType('syntaxkit.stmtspan'); sys.modules['syntaxkit.stmtspan'] = fake; "
             "[setattr(fake, n, 0) for n in %r.split()]; "
             "fake.SetLogicalCreateFunction = lambda f: 1 / 0" % names, 'ZeroDivisionError'),
        ]
        for setup, error in cases:
            code = ('import sys, types\n%s\ntry:\n    import duderuro.stmtspan\n'
                    'except %s:\n    print("raised")\n'
                    'print("duderuro.stmtspan" in sys.modules)\n' % (setup, error))
            out = subprocess.run([sys.executable, '-c', code], capture_output=True, text=True, check=True)
            self.assertEqual(out.stdout.split(), ['raised', 'False'], setup)

    def test_second_module_object_refused(self):
        import importlib.util
        spec = importlib.util.find_spec('duderuro.stmtspan')
        with self.assertRaises(RuntimeError) as cm:
            spec.loader.exec_module(spec.loader.create_module(spec))
        self.assertIn("Module 'stmtspan' has already been imported", str(cm.exception))


if __name__ == '__main__':
    unittest.main()
