"""Call items of the secondary scan over the real engine: argument types
stored by position in the scopes of functions, of methods reached through
an instance and through their class, of constructors and of a named tuple
of another file; files that want no derived info; incomplete answers of
the engine (scripted by a CDeducer subclass) deferring an item to its final
try; and the generic methods among the callables handed the same argument
list."""
import time
import unittest

from duderuro import namefacts as nf
from duderuro import nestwalker as nw
from callsite_support import ArgsOnly, CallSiteEnvironment, scripted_engine

OTHER = """\
from typing import NamedTuple
P = NamedTuple('P', [('x', int), ('y', str)])
"""

LIB_STUB = """\
def h(a): ...
"""

SOURCE = """\
from other import P
from lib import h
class C:
    def __init__(self, a):
        pass
    def m(self, a, b):
        pass
    def n(a, b):
        pass
class K:
    def __call__(self, a):
        pass
def f(a, b):
    pass
def g():
    f(1, 's')
    c = C(3)
    c.m(1, 's')
    C.n(2.5, None)
    P(1, 's')
    h(1)
    print(1)
def two_sites():
    f(1, 's')
    f('t', c)
def builds():
    C(3)
def calls_an_instance():
    k = K()
    k(1)
"""


class Environment:

    def setUp(self):
        self.env = CallSiteEnvironment()
        self.addCleanup(self.env.close)
        self.typing = self.env.write('typing.pyi', 'class NamedTuple(tuple): pass\n')
        self.other = self.env.write('other.py', OTHER)
        self.lib = self.env.write('lib.pyi', LIB_STUB)
        self.loc = self.env.write('mod.py', SOURCE)
        self.env.primary(self.typing, self.other, self.lib, self.loc)

    def scan(self, scope, cls=ArgsOnly, engine=None):
        if engine is not None:
            self.env.holder._fNativeEngine = engine
        s = self.env.scanner(self.loc, scope, cls=cls)
        self.addCleanup(s.destroy)
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        return s

    def derived(self, s):
        return {key: dict(record.type_equivs) for key, record in s.fDerivedInfoDict.items()}

    def named_tuple_engine(self, hint=b":yType[NamedTuple('P', [('x', int), ('y', str)])]"):
        """The engine answering P with the class hint of a named tuple made
        in other.py: the engine has no hint of its own for the call."""
        member = nf.SingleResolvedInfo(hint, self.other, '', None, -10)
        return scripted_engine(self.env.holder._fNativeEngine, {'P': [member]}), member


class CallSites(Environment, unittest.TestCase):

    def test_argument_types_by_position_in_each_callee_scope(self):
        s = self.scan('g|0|', engine=self.named_tuple_engine()[0])
        derived = self.derived(s)
        self.assertEqual(derived[(self.loc, 'f|0|')], {':a0': b':tint|0|:', ':a1': b':tstr|0|:'})
        # through an instance the first parameter is the instance
        self.assertEqual(derived[(self.loc, 'C|0|.m|0|')], {':a1': b':tint|0|:', ':a2': b':tstr|0|:'})
        self.assertEqual(derived[(self.loc, 'C|0|.__init__|0|')], {':a1': b':tint|0|:'})
        # through the class it is not
        self.assertEqual(derived[(self.loc, 'C|0|.n|0|')], {':a0': b':tfloat|0|:', ':a1': b':tNone|0|:'})
        self.assertEqual(derived[(self.other, '')], {':a0 P': b':tint|0|:', ':a1 P': b':tstr|0|:'})
        # a stub file and the builtins want no derived info
        self.assertEqual({loc for loc, _ in derived}, {self.loc, self.other})
        record = s.fDerivedInfoDict[(self.loc, 'f|0|')]
        self.assertEqual((record.key.scanned_loc, record.key.scanned_scope), (self.loc, 'g|0|'))

    def test_the_records_reach_the_info_cache(self):
        self.scan('g|0|')
        merged = self.env.record(self.loc, 'f|0|')
        self.assertEqual(merged.GetInfoBytes(':a0'), b':tint|0|:')

    def test_two_sites_join_their_types_and_names_carry_their_place(self):
        s = self.scan('two_sites|0|')
        derived = self.derived(s)[(self.loc, 'f|0|')]
        self.assertEqual(derived[':a0'], nf.JoinInfoBytes(b':tint|0|:', b':tstr|0|:'))
        # c is unknown in two_sites: only the literal is stored at 1
        self.assertEqual(derived[':a1'], b':tstr|0|:')

    def test_without_call_site_scanning_nothing_is_stored(self):
        from duderuro import prefs
        self.env.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = False
        s = self.scan('g|0|')
        self.assertEqual(s.fDerivedInfoDict, {})

    def test_callables(self):
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)

        def callables(expr, scope='g|0|', engine_answers=None):
            ctx = self.env.context()
            found = s._GetCallables(nf.FullyScopedName(self.loc, scope, expr), ctx)
            return sorted(r.ibytes for r in found)

        cases = [
            ('f', 'g|0|', [b':df|0|(a,b)']),
            ('c.m', 'g|0|', [b':mC|0|.m|0|(self,a,b)']),
            ('C.n', 'g|0|', [b':UC|0|.n|0|(a,b)']),
            ('C', 'g|0|', [b':mC|0|.__init__|0|(self,a)']),
            ('k', 'calls_an_instance|0|', [b':dK|0|.__call__|0|(self,a)']),
            ('nf_missing', 'g|0|', []),
        ]
        for expr, scope, want in cases:
            with self.subTest(expr=expr):
                got = callables(expr, scope)
                if expr == 'k':
                    self.assertEqual(len(got), 1)
                    self.assertIn(b'K|0|.__call__|0|', got[0])
                else:
                    self.assertEqual(got, want)

    def test_a_module_is_no_callable(self):
        module = nf.CreateSingleResolvedForModule(self.other)
        engine = scripted_engine(self.env.holder._fNativeEngine, {'f': [module]})
        self.env.holder._fNativeEngine = engine
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        self.assertEqual(s._GetCallables(nf.FullyScopedName(self.loc, 'g|0|', 'f'), self.env.context()), set())

    def test_the_engine_set_is_not_changed(self):
        cls = nf.CreateSingleResolvedForClass(self.loc, 'C|0|')
        answer = [cls]
        engine = scripted_engine(self.env.holder._fNativeEngine, {'C': answer})
        self.env.holder._fNativeEngine = engine
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        found = s._GetCallables(nf.FullyScopedName(self.loc, 'g|0|', 'C'), self.env.context())
        self.assertNotIn(cls, found)
        self.assertEqual(answer, [cls])

    def test_add_method_to_resolved_keeps_defs_only(self):
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        into = {nf.CreateSingleResolvedForModule(self.other)}
        self.assertIsNone(s._AddMethodToResolved(self.loc, 'K|0|', b'__call__', into, self.env.context()))
        self.assertEqual(len(into), 2)
        self.assertTrue(any(r.IsDef() for r in into))
        s._AddMethodToResolved(self.loc, '', b'P', into, self.env.context())
        self.assertEqual(len(into), 2)
        with self.assertRaises(TypeError):
            s._AddMethodToResolved(self.loc, 'K|0|', b'__call__', [], self.env.context())


DECORATED = """\
def logged(func):
    return func
def outer(func):
    return func
def configured(level):
    return logged
class Box:
    @logged
    def save(self, n):
        return n
    @property
    def size(self):
        return 1
@outer
@logged
def stacked():
    pass
@configured(1)
def set_up():
    pass
"""


class Decorators(Environment, unittest.TestCase):
    """A decorator written as a name is called with the function: the one
    nearest the def, in the scope of the def."""

    def setUp(self):
        super().setUp()
        self.loc = self.env.write('decorated.py', DECORATED)
        self.env.primary(self.loc)

    def test_the_nearest_decorator_takes_the_function(self):
        in_class = self.derived(self.scan('Box|0|'))
        self.assertEqual(in_class, {(self.loc, 'logged|0|'): {':a0': b':sBox|0| :UBox|0|.save|0|(self,n) @logged'}})
        # outer gets what logged returns, configured is called with 1 and
        # what it returns gets the function.
        at_module = self.derived(self.scan(''))
        self.assertEqual(at_module[(self.loc, 'logged|0|')], {':a0': b':s :dstacked|0|() @logged @outer'})
        self.assertEqual(at_module[(self.loc, 'configured|0|')], {':a0': b':tint|0|:'})
        self.assertNotIn((self.loc, 'outer|0|'), at_module)

    def test_without_call_site_scanning_nothing_is_stored(self):
        from duderuro import prefs
        self.env.mgr.fPrefMgr[prefs.kAnalyzeFunctionCalls] = False
        self.assertEqual(self.scan('Box|0|').fDerivedInfoDict, {})


class NamedTuples(Environment, unittest.TestCase):

    def test_the_class_name_of_a_named_tuple(self):
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        cases = [
            (b":yType[NamedTuple('P', [('x', int)])]", 'P'),
            (b":y().Type[().NamedTuple(\"Point\", [])]", 'Point'),
            (b':yType[NamedTuple]', None),
            (b':yType[NamedTuple(name, [])]', None),
            (b':yType[NamedTuple()]', None),
            (b":yType[Other('P')]", None),
            (b":yNamedTuple('P')", None),
        ]
        for hint, want in cases:
            with self.subTest(hint=hint):
                member = nf.SingleResolvedInfo(hint, self.other, '', None, -10)
                self.assertEqual(s._FindNamedTupleClassName(member), want)
        with self.assertRaises(TypeError):
            s._FindNamedTupleClassName(b':yType[NamedTuple]')

    def test_a_named_tuple_without_a_literal_name_gets_nothing(self):
        engine, _ = self.named_tuple_engine(b':yType[NamedTuple(name, [])]')
        s = self.scan('g|0|', engine=engine)
        self.assertNotIn((self.other, ''), s.fDerivedInfoDict)


class DerivedLists(Environment, unittest.TestCase):

    def test_positions_of_starred_and_keyword_arguments(self):
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        ctx = self.env.context()
        callables = s._GetCallables(nf.FullyScopedName(self.loc, 'g|0|', 'f'), ctx)
        derived_list = s._GetDerivedListForCallables(callables, ctx)
        self.assertEqual([(d.for_scope, c.ibytes) for d, c, _ in derived_list], [('f|0|', b':df|0|(a,b)')])
        self.assertIs(derived_list[0][2], self.env.record(self.loc, 'f|0|'))
        args = s._GetArgInfoBytesList(b':C(1, *a, 2.5, b=None)', ctx)
        self.assertEqual(args, [b':tint|0|:', None, b':tfloat|0|:', None])
        self.assertIsNone(s._AddInfoForUsedArgs(iter(derived_list), iter(args), None))
        self.assertEqual(dict(derived_list[0][0].type_equivs), {':a0': b':tint|0|:', ':a2': b':tfloat|0|:'})

    def test_skipped_callables(self):
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        ctx = self.env.context()
        stub_def = nf.SingleResolvedInfo(b':dh|0|(a)', self.lib, '', None, -10)
        no_record = nf.SingleResolvedInfo(b':dnowhere|0|(a)', self.loc, '', None, -10)
        module = nf.CreateSingleResolvedForModule(self.other)
        not_a_tuple = nf.SingleResolvedInfo(b':yType[int]', self.other, '', None, -10)
        self.assertEqual(s._GetDerivedListForCallables({stub_def, no_record, module, not_a_tuple}, ctx), [])
        self.assertEqual(s.fDerivedInfoDict, {})

    def test_bad_derived_list_entries(self):
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        record = self.env.record(self.loc, 'f|0|')
        member = nf.SingleResolvedInfo(b':df|0|(a,b)', self.loc, '', None, -10)
        cases = [
            ([(record, member)], ValueError, 'need more than 2 values to unpack'),
            ([(record,)], ValueError, 'need more than 1 value to unpack'),
            ([(record, member, None, 4)], ValueError, r'too many values to unpack \(expected 3\)'),
            ([7], TypeError, 'int'),
        ]
        for entries, error, text in cases:
            with self.subTest(entries=entries):
                with self.assertRaisesRegex(error, text):
                    s._AddInfoForUsedArgs(entries, [b':tint|0|:'], None)
        # an entry without a record stores nothing
        self.assertIsNone(s._AddInfoForUsedArgs([(None, member, None)], [b':tint|0|:'], None))


class ArgsUsedHook(Environment, unittest.TestCase):

    def test_only_a_subclass_hook_receives_the_arguments(self):
        got = []

        class Hooked(ArgsOnly):
            def _AddInfoForSingleUsedArg(self, single, index, arg_ibytes, ctx):
                got.append((single, index, arg_ibytes))

        f_def = nf.SingleResolvedInfo(b':df|0|(a,b)', self.loc, '', None, -10)
        texts = ['1', 'x=2', 'unknown_name', "'s'", 'a + b']
        plain = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(plain.destroy)
        self.assertIsNone(plain._ScanCalledNameForArgsUsed([f_def], texts, self.env.context()))
        self.assertEqual(plain.fDerivedInfoDict, {})
        hooked = self.env.scanner(self.loc, 'g|0|', cls=Hooked)
        self.addCleanup(hooked.destroy)
        self.assertIsNone(hooked._ScanCalledNameForArgsUsed(iter([f_def]), iter(texts), self.env.context()))
        self.assertEqual(got, [(f_def, 0, b':tint|0|:'), (f_def, 3, b':tstr|0|:')])
        self.assertEqual(hooked.fDerivedInfoDict, {})


class IncompleteAnswers(Environment, unittest.TestCase):
    """The callee's answer scripted incomplete, for each reason."""

    def engine(self, answers, incomplete):
        return scripted_engine(self.env.holder._fNativeEngine, answers, incomplete)

    def f_def(self):
        return nf.SingleResolvedInfo(b':df|0|(a,b)', self.loc, '', None, -10)

    def test_cannot_scan_and_out_of_time_defer_the_item_to_its_final_try(self):
        for reason in ('cannot-scan', 'out-of-time'):
            with self.subTest(reason=reason):
                engine = self.engine({'f': [self.f_def()]}, {'f': reason})
                self.env.holder._fNativeEngine = engine
                s = self.env.scanner(self.loc, 'two_sites|0|', cls=ArgsOnly)
                self.addCleanup(s.destroy)
                self.assertIs(s.Scan(time.time() + 30), nw.kTimedOut)
                self.assertEqual(s.fDerivedInfoDict, {})
                self.assertIs(s.Scan(time.time() + 30), nw.kTimedOut)
                self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
                # each call item: deferred once, then used on its final try
                self.assertEqual(engine.calls.count('f'), 4)
                self.assertEqual(dict(s.fDerivedInfoDict[(self.loc, 'f|0|')].type_equivs),
                                 {':a0': nf.JoinInfoBytes(b':tint|0|:', b':tstr|0|:'), ':a1': b':tstr|0|:'})

    def test_other_reasons_are_cleared_and_the_answer_used(self):
        engine = self.engine({'f': [self.f_def()]}, {'f': 'recursion'})
        s = self.scan('two_sites|0|', engine=engine)
        self.assertEqual(engine.calls.count('f'), 2)
        self.assertIn((self.loc, 'f|0|'), s.fDerivedInfoDict)

    def test_scan_called_name_results(self):
        real = self.env.holder._fNativeEngine
        for reason, want, stored in [('out-of-time', True, False), ('cannot-scan', True, False),
                                     ('recursion', False, True)]:
            with self.subTest(reason=reason):
                self.env.holder._fNativeEngine = self.engine({'f': [self.f_def()]}, {'f': reason})
                s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
                self.addCleanup(s.destroy)
                parent = real.NewContext(time.time() + 30, True)
                self.assertIs(s._ScanCalledName('f', b":C(1,'s') :L0", parent), want)
                self.assertEqual((self.loc, 'f|0|') in s.fDerivedInfoDict, stored)
                # the child context took the incompleteness
                self.assertFalse(parent.fIncomplete)
                self.env.holder._fNativeEngine = real

    def test_an_incomplete_constructor_answer_waits(self):
        init = nf.SingleResolvedInfo(b':mC|0|.__init__|0|(self,a)', self.loc, 'C|0|', None, -10)
        cls = nf.CreateSingleResolvedForClass(self.loc, 'C|0|')
        real = self.env.holder._fNativeEngine
        for reason in ('out-of-time', 'recursion'):
            with self.subTest(reason=reason):
                engine = self.engine({'C': [cls], '.__init__': [init], '.__new__': []}, {'.__init__': reason})
                self.env.holder._fNativeEngine = engine
                s = self.env.scanner(self.loc, 'builds|0|', cls=ArgsOnly)
                self.addCleanup(s.destroy)
                fully = nf.FullyScopedName(self.loc, 'builds|0|', 'C')
                self.assertIsNone(s._GetCallables(fully, self.env.context()))
                self.assertIs(s.Scan(time.time() + 30), nw.kTimedOut)
                self.assertEqual(s.fDerivedInfoDict, {})
                self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
                self.assertEqual(dict(s.fDerivedInfoDict[(self.loc, 'C|0|.__init__|0|')].type_equivs),
                                 {':a1': b':tint|0|:'})
                self.env.holder._fNativeEngine = real

    def test_an_out_of_time_parent_context_stops_the_scan(self):
        real = self.env.holder._fNativeEngine
        self.env.holder._fNativeEngine = self.engine({'f': [self.f_def()]}, {})
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        parent = real.NewContext(time.time() - 1.0, True)
        self.assertIs(s._ScanCalledName('f', b":C(1,'s') :L0", parent), True)
        # the item itself was handled before the time was looked at
        self.assertIn((self.loc, 'f|0|'), s.fDerivedInfoDict)
        self.env.holder._fNativeEngine = real
        calls = 0
        s2 = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s2.destroy)
        while s2.Scan(0.0) is nw.kTimedOut:
            calls += 1
        self.assertGreaterEqual(calls, 5)
        self.assertIs(s2.fScanState, nw.kFinishedScanning)


class Failures(Environment, unittest.TestCase):

    def test_an_exception_leaves_scan_and_the_item_is_lost(self):
        class Failing(ArgsOnly):
            fail = True

            def _GetCallables(self, fully_scoped, ctx):
                if Failing.fail:
                    Failing.fail = False
                    raise RuntimeError('engine failed')
                return super()._GetCallables(fully_scoped, ctx)

        s = self.env.scanner(self.loc, 'two_sites|0|', cls=Failing)
        self.addCleanup(s.destroy)
        with self.assertRaisesRegex(RuntimeError, 'engine failed'):
            s.Scan(time.time() + 30)
        self.assertFalse(s._fScanCalled)
        self.assertIs(s.fScanState, nw.kReadyToScan)
        self.assertIs(s.Scan(time.time() + 30), nw.kFinishedScanning)
        # the failed item, f(1, 's') (the terms are sorted, the list is
        # handled from its end), is not handled again; f('t', c) is
        self.assertEqual(dict(s.fDerivedInfoDict[(self.loc, 'f|0|')].type_equivs), {':a0': b':tstr|0|:'})

    def test_bad_arguments(self):
        s = self.env.scanner(self.loc, 'g|0|', cls=ArgsOnly)
        self.addCleanup(s.destroy)
        ctx = self.env.context()
        message = "Argument '%s' has incorrect type (expected %s, got %s)"
        cases = [
            (lambda: s._ScanCalledName(b'f', b':C(1)', ctx), message % ('name', 'str', 'bytes')),
            (lambda: s._ScanCalledName('f', ':C(1)', ctx), message % ('ibytes', 'bytes', 'str')),
            (lambda: s._ScanCalledName('f', b':C(1)', 3), message % ('ctx', 'duderuro.reasonframe.CInferContext', 'int')),
            (lambda: s._GetCallables('f', ctx), message % ('fully_scoped', 'duderuro.namefacts.CFullyScopedName', 'str')),
            (lambda: s._FindNamedTupleClassName(3), message % ('hint_info', 'duderuro.namefacts.CSingleResolvedInfo', 'int')),
            (lambda: s._GetDerivedListForCallables(set(), 'ctx'),
             message % ('ctx', 'duderuro.reasonframe.CInferContext', 'str')),
        ]
        for call, text in cases:
            with self.subTest(text=text):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)


class GenericMethods(Environment, unittest.TestCase):
    """The callables taken for methods with type variables get the argument
    list computed for the call, computed once."""

    def scanner(self, methods):
        seen = self.seen = {'arg_lists': 0, 'generics': []}

        class Recording(nw.CSingleScopeSecondaryScanner):
            def _GetTypevarMethodList(self, resolved, ctx):
                return methods(resolved)

            def _GetArgInfoBytesList(self, called_ibytes, ctx):
                seen['arg_lists'] += 1
                return super()._GetArgInfoBytesList(called_ibytes, ctx)

            def _AddInfoForSpecializedGenerics(self, name, callable_resolved, arg_ibytes_list, ctx):
                seen['generics'].append((name, sorted(r.ibytes for r in callable_resolved), arg_ibytes_list))
                return 'ignored'

        s = self.env.scanner(self.loc, 'g|0|', cls=Recording)
        self.addCleanup(s.destroy)
        return s

    def test_the_argument_list_is_computed_once(self):
        s = self.scanner(lambda resolved: list(resolved))
        self.assertIs(s._ScanCalledName('c', b":C.m(1,'s') :L2", self.env.context()), False)
        self.assertEqual(self.seen['arg_lists'], 1)
        self.assertEqual(self.seen['generics'],
                         [('c.m', [b':mC|0|.m|0|(self,a,b)'], [b':tint|0|:', b':tstr|0|:'])])
        self.assertIn((self.loc, 'C|0|.m|0|'), s.fDerivedInfoDict)

    def test_generic_methods_of_a_file_without_derived_info(self):
        s = self.scanner(lambda resolved: list(resolved))
        self.assertIs(s._ScanCalledName('h', b':C(1) :L5', self.env.context()), False)
        self.assertEqual(self.seen['arg_lists'], 1)
        self.assertEqual([g[0] for g in self.seen['generics']], ['h'])

    def test_no_arguments_no_generics_call(self):
        s = self.scanner(lambda resolved: list(resolved))
        self.assertIs(s._ScanCalledName('f', b':C() :L0', self.env.context()), False)
        self.assertEqual(self.seen['generics'], [])

    def test_no_callables_no_argument_list(self):
        s = self.scanner(lambda resolved: list(resolved))
        self.assertIs(s._ScanCalledName('nothing_here', b':C(1) :L0', self.env.context()), False)
        self.assertEqual(self.seen['arg_lists'], 0)


if __name__ == '__main__':
    unittest.main()
