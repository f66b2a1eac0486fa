"""The special-case support, the offer lister and the remote location class,
and that every stand-in the inference modules bind imports alone, before
any of them."""
import os
import subprocess
import sys
import unittest

from duderuro import namefacts as nf
from duderuro import offerlister, reasonquirks
from trelbase import farlink, location
from trelbase.destroyable import CDestroyable

STANDINS = ('duderuro.reasondefs', 'duderuro.reasonquirks', 'duderuro.canonicalize', 'duderuro.offerlister',
            'trelbase.farlink')
INFERENCE_MODULES = ('duderuro.reasonframe', 'duderuro.deducer', 'duderuro.applyreason', 'duderuro.hintreason',
                     'duderuro.constfold', 'duderuro.reasonloops', 'duderuro.reasonnotes')


class ImportAloneTest(unittest.TestCase):

    def test_each_standin_imports_in_a_fresh_interpreter_without_an_inference_module(self):
        probe = ('import importlib, sys\n'
                 'importlib.import_module(sys.argv[1])\n'
                 'print(",".join(m for m in sys.argv[2:] if m in sys.modules))\n')
        for name in STANDINS:
            with self.subTest(name):
                done = subprocess.run([sys.executable, '-c', probe, name, *INFERENCE_MODULES],
                                      capture_output=True, text=True, env=dict(os.environ), timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(), '')


class SpecialCasedTypesSupportTest(unittest.TestCase):

    def test_it_is_a_destroyable_that_answers_none_to_every_trailer(self):
        engine, typing_support = object(), object()
        support = reasonquirks.CSpecialCasedTypesSupport(engine, typing_support)
        self.assertIsInstance(support, CDestroyable)
        self.assertIs(support.fEngine, engine)
        self.assertIs(support.fTypingSupport, typing_support)
        for op in (support.ResolveGetItem, support.ResolveGetAttr, support.ResolveCall):
            with self.subTest(op.__name__):
                self.assertIsNone(op({1}, '[0]', None))
                self.assertRaises(TypeError, op, {1}, '[0]')

    def test_destroy_drops_what_it_holds_and_runs_once(self):
        support = reasonquirks.CSpecialCasedTypesSupport(object(), object())
        heard = []
        support.connect('destroy', lambda obj: heard.append(obj))
        support.destroy()
        support.destroy()
        self.assertTrue(support.destroyed())
        self.assertEqual(heard, [support])
        self.assertIsNone(support.fEngine)
        self.assertIsNone(support.fTypingSupport)

    def test_construction_needs_both_arguments(self):
        self.assertRaises(TypeError, reasonquirks.CSpecialCasedTypesSupport, object())


class TupleItemTest(unittest.TestCase):
    """A tuple of known items indexed by an integer gives that item, the
    index written with blanks around it and after its sign too (the text a
    display's tokens join to); anything else is no special case."""

    def test_an_integer_index_picks_its_item(self):
        class Engine:
            def _UnwrapTermAndPopPrefixes(self, term):
                return term

            def Resolve(self, term, ctx=None):
                return {term.name}

        support = reasonquirks.CSpecialCasedTypesSupport(Engine(), object())
        self.addCleanup(support.destroy)
        pair = nf.CreateSingleResolvedForInstance(location.CreateFromUrl('file:///src/m.py'),
                                                  'tuple|0|[int|0|,str|0|]')
        cases = [('[0]', {'int|0|'}), ('[1]', {'str|0|'}), ('[-1]', {'str|0|'}), ('[-2]', {'int|0|'}),
                 ('[ 0 ]', {'int|0|'}), ('[ 1]', {'str|0|'}), ('[ - 1 ]', {'str|0|'}), ('[- 2]', {'int|0|'}),
                 ('[2]', None), ('[-3]', None), ('[i]', None), ('[0:1]', None), ('[ ]', None), ('[ - ]', None),
                 ('[0 1]', None)]
        for trailer, want in cases:
            with self.subTest(trailer=trailer):
                self.assertEqual(support.ResolveGetItem({pair}, trailer, None), want)

    def test_a_literal_item_is_what_its_literal_is_alone_or_in_a_union(self):
        class Engine:
            def _UnwrapTermAndPopPrefixes(self, term):
                return term

            def Resolve(self, term, ctx=None):
                return {(term.name, term.type_hint)}

        support = reasonquirks.CSpecialCasedTypesSupport(Engine(), object())
        self.addCleanup(support.destroy)
        items = ["().Literal['a']", '().Union[().Literal[None], int|0|]', '().Union[str|0|, bytes|0|]', 'C|0|',
                 '().Literal[1, 2]']
        three = nf.CreateSingleResolvedForInstance(location.CreateFromUrl('file:///src/m.py'),
                                                   'tuple|0|[%s]' % ','.join(items))
        cases = [("'a'", False), ('None', False), ('int|0|', True), ('str|0|', True), ('bytes|0|', True)]
        wants = [{cases[0]}, {cases[1], cases[2]}, {cases[3], cases[4]}, {('C|0|', True)},
                 {('().Literal[1, 2]', True)}]
        for i, want in enumerate(wants):
            with self.subTest(item=items[i]):
                self.assertEqual(support.ResolveGetItem({three}, '[%d]' % i, None), want)


class GetAttrFallbackTest(unittest.TestCase):
    """An attribute an instance or a module lacks is what its __getattr__
    returns for the name; the support asks the engine for the attribute
    first, then for __getattr__, and calls that with the name."""

    class Engine:
        def __init__(self, defined, incomplete=None, valueless=()):
            self.defined = defined  # {(scope name, attribute trailer): values}
            self.incomplete = incomplete or {}  # {trailer: reason its lookup is left incomplete for}
            self.valueless = set(valueless)  # (scope name, trailer) found by a lookup, with no values
            self.asked = []

        def LookupName(self, term, ctx, non_none_only):
            key = (term.scope_name, term.name)
            found = bool(self.defined.get(key)) or key in self.valueless
            return [(term, 'record', b'infos')] if found and non_none_only else []

        def Resolve(self, term, ctx):
            self.asked.append((term.scope_name, term.name))
            if term.name in self.incomplete:
                ctx.fIncomplete, ctx.fReasonIncomplete = True, self.incomplete[term.name]
            return set(self.defined.get((term.scope_name, term.name), ()))

        def _ResolveCall(self, callables, trailer, ctx):
            self.asked.append(('call', trailer))
            return {'%s%s' % (sorted(callables)[0], trailer)}

        def GetNestFacts(self, loc, scope_name, ctx):
            return None

    class Context:
        """A context whose children record whether they were finished."""

        def __init__(self):
            self.children = []

        def SubContext(self, isolated):
            child = GetAttrFallbackTest.Child()
            self.children.append(child)
            return child

    class Child:
        fIncomplete = False
        fReasonIncomplete = None
        done = False

        def Done(self):
            self.done = True

    def setUp(self):
        self.loc = location.CreateFromName('/tmp/sample_getattr.py')
        self.inst = nf.SingleResolvedInfo(nf.kInstancePrefix + b'T|0|', self.loc, '', None)
        self.module = nf.SingleResolvedInfo(b':M', self.loc, '', None)
        self.cls = nf.SingleResolvedInfo(b':cT|0|', self.loc, '', None)
        self.scope = self.inst.GetInstanceName()

    class Typing:
        def IsSingleResolvedAny(self, single, can_resolve, ctx):
            return single.startswith('any')

    def ask(self, defined, single, trailer, incomplete=None, ctx=None, valueless=()):
        engine = self.Engine(defined, incomplete, valueless)
        support = reasonquirks.CSpecialCasedTypesSupport(engine, self.Typing())
        self.addCleanup(support.destroy)
        return support.ResolveGetAttr({single}, trailer, ctx), engine.asked

    def test_an_incomplete_lookup_of_the_name_asks_no_getattr(self):
        # Out of time, a scope not scanned, a base class or star import
        # unknown: the name may be defined. A spent budget or a recursion
        # tells nothing of that.
        hook = {(self.scope, '.__getattr__'): {'hook'}}
        cases = [(None, {"hook('Text')"}), ('too-many-terms', {"hook('Text')"}),
                 ('recursive-inference', {"hook('Text')"}), ('out-of-time', None), ('cannot-scan', None),
                 ('unresolved-base-class', None), ('missing-import-star', None)]
        for reason, want in cases:
            with self.subTest(reason=reason):
                ctx = self.Context()
                incomplete = {'.Text': reason} if reason else None
                self.assertEqual(self.ask(hook, self.inst, '.Text', incomplete, ctx)[0], want)
                self.assertEqual([c.done for c in ctx.children], [True])

    def test_a_defined_name_whose_lookup_was_cut_short_still_asks_getattr(self):
        # The record holds what any instance is given; a lookup cut by a
        # recursion or the budget says nothing of this instance.
        hook = {(self.scope, '.__getattr__'): {'hook'}}
        for reason in ('recursive-inference', 'too-many-terms'):
            with self.subTest(reason=reason):
                answer, _ = self.ask(hook, self.inst, '.Text', {'.Text': reason}, self.Context(),
                                     valueless=[(self.scope, '.Text')])
                self.assertEqual(answer, {"hook('Text')"})

    def test_a_missing_attribute_is_what_getattr_returns_for_its_name(self):
        hook = {(self.scope, '.__getattr__'): {'hook'}}
        self.assertEqual(self.ask(hook, self.inst, '.Text'),
                         ({"hook('Text')"}, [(self.scope, '.Text'), (self.scope, '.__getattr__'), ('call', "('Text')")]))
        module_hook = {('', '.__getattr__'): {'modhook'}}
        self.assertEqual(self.ask(module_hook, self.module, '.lazy')[0], {"modhook('lazy')"})
        # A __getattr__ that gives only Any tells nothing.
        forwarding = {(self.scope, '.__getattr__'): {'anyhook'}}
        self.assertEqual(self.ask(forwarding, self.inst, '.Text')[0], set())

    def test_no_special_case_where_the_runtime_would_not_call_getattr(self):
        hook = {(self.scope, '.__getattr__'): {'hook'}}
        cases = [
            ('defined', {**hook, (self.scope, '.split'): {'method'}}, self.inst, '.split',
             [(self.scope, '.split')]),
            ('no __getattr__', {}, self.inst, '.Text', [(self.scope, '.Text'), (self.scope, '.__getattr__')]),
            ('defined, its value unknown', hook, self.inst, '.Text', [(self.scope, '.Text'), (self.scope, '.__getattr__')],
             [(self.scope, '.Text')]),
            ('dunder name', hook, self.inst, '.__len__', []),
            ('a class', {('T|0|', '.__getattr__'): {'hook'}}, self.cls, '.Text', []),
            ('not an attribute', hook, self.inst, '[0]', []),
        ]
        for what, defined, single, trailer, asked, *valueless in cases:
            with self.subTest(what):
                self.assertEqual(self.ask(defined, single, trailer, valueless=valueless and valueless[0]),
                                 (None, asked))


class EnumMemberTest(unittest.TestCase):
    """A name assigned in the body of a class deriving from enum's Enum,
    reached through the class or an instance, is an instance of the class,
    and that is the whole answer; other names, classes and singles are
    left to the engine's own lookup."""

    BODY = {
        'NOVEL': b":tstr|0|: 'novel' :L0;:n0",
        'PAIR': b"(1, ';') :L1;:n1",
        'SKIPPEDX': b':tint|0|: 2 :L2;:n2',
        'SKIPPED': b':tint|0|: 3 :L3;:n3',
        '_ignore_': b":tlist|0|: ['SKIPPED', 'x'] :L4;:n4",
        '_hidden_': b':tint|0|: 3 :L5;:n5',
        '__private': b':tint|0|: 4 :L6;:n6',
        'show': b':UKind|0|.show|0|(self);:n7',
        'shout': b':UKind|0|.shout|0|(self) @property;:n8',
        'Nested': b':cKind|0|.Nested|0|;:n9',
        'HINTED': b':yint :L10;:H10',
        'helper': b'len :L11;:n11',
        'prop': b'property(len) :L12;:n12',
    }

    class Engine:
        def __init__(self, test, bases, values):
            self.test = test
            self.bases = bases  # [(scope name, module)] after the class's own
            self.values = values  # {attribute trailer: values}
            self.asked = []

        def GetNestFacts(self, loc, scope_name, ctx):
            self.asked.append(('record', scope_name))
            if scope_name != 'Kind|0|':
                return None
            return type('Facts', (), {'type_equivs': dict(EnumMemberTest.BODY)})()

        def _GetInstanceScopeList(self, loc, scope_name, fallback, ctx):
            self.asked.append(('bases', scope_name))
            own = type('Facts', (), {'for_scope': scope_name, 'loc': loc})()
            return [own] + [type('Facts', (), {'for_scope': name, 'loc': self.test.module_locs[module]})()
                            for name, module in self.bases]

        def IsStdlibModule(self, loc, name):
            return loc == self.test.module_locs.get(name)

        def Resolve(self, term, ctx):
            self.asked.append(('resolve', term.scope_name, term.name))
            return set(self.values.get(term.name, {self.test.literal}))

        def _ResolveGetAttr(self, singles, trailer, ctx):
            self.asked.append(('attr', trailer))
            if trailer == '.__get__':
                return {'get'} if self.test.descriptor in singles else set()
            return {'own %s of %d' % (trailer, len(singles))}

    def setUp(self):
        self.loc = location.CreateFromName('/tmp/sample_enum.py')
        self.module_locs = {'enum': location.CreateFromName('/lib/enum.py'),
                            'other': location.CreateFromName('/lib/other.py')}
        self.cls = nf.SingleResolvedInfo(b':cKind|0|', self.loc, '', None)
        self.inst = nf.SingleResolvedInfo(nf.kInstancePrefix, self.loc, 'Kind|0|', None)
        self.member = nf.CreateSingleResolvedForInstance(self.loc, 'Kind|0|')
        self.literal = nf.SingleResolvedInfo(nf.BuildLiteralInfo('str', "'novel'"), self.loc, '', None)
        self.function = nf.SingleResolvedInfo(b':dlen|0|(obj)', self.loc, '', None)
        self.descriptor = nf.SingleResolvedInfo(nf.kInstancePrefix, self.loc, 'property|0|', None)

    def ask(self, singles, trailer, bases=(('ReprEnum|0|:', 'enum'), ('Enum|0|:', 'enum')), values=None):
        engine = self.Engine(self, bases, values or {})
        support = reasonquirks.CSpecialCasedTypesSupport(engine, GetAttrFallbackTest.Typing())
        self.addCleanup(support.destroy)
        return support.ResolveGetAttr(set(singles), trailer, None), engine.asked

    def test_members_through_the_class_and_an_instance(self):
        for single in (self.cls, self.inst):
            for name in ('NOVEL', 'PAIR', 'SKIPPEDX'):
                with self.subTest(single=single, name=name):
                    answer, asked = self.ask([single], '.' + name)
                    self.assertEqual(answer, {self.member})
                    self.assertEqual(asked[:2], [('record', 'Kind|0|'), ('bases', 'Kind|0|:')])
        # Deeper in the bases, and Enum's index in its module's records.
        self.assertEqual(self.ask([self.cls], '.NOVEL', bases=[('Base|0|:', 'other'), ('Enum|2|:', 'enum')])[0],
                         {self.member})

    def test_names_that_are_no_members(self):
        functions = {'.helper': {self.function}, '.prop': {self.descriptor}}
        # name -> why it is none
        cases = {
            '_hidden_': 'a _sunder_ name', '__private': 'a private name', '__doc__': 'a dunder name',
            'show': 'a method', 'shout': 'a property', 'Nested': 'a nested class', 'HINTED': 'only a hint',
            'SKIPPED': 'listed in _ignore_', 'helper': 'a function value', 'prop': 'a descriptor value',
            'inherited': 'not in the class body',
        }
        for name, why in cases.items():
            with self.subTest(name=name, why=why):
                answer, asked = self.ask([self.cls], '.' + name, values=functions)
                self.assertIsNone(answer)
                self.assertNotIn(('attr', '.' + name), asked)

    def test_classes_that_are_no_enums(self):
        cases = [('no bases', []), ('an Enum of another module', [('Enum|0|:', 'other')]),
                 ('a class named like it', [('Enumerated|0|:', 'enum')])]
        for what, bases in cases:
            with self.subTest(what):
                self.assertIsNone(self.ask([self.cls], '.NOVEL', bases=bases)[0])
        # Other kinds of single are not asked about.
        self.assertEqual(self.ask([self.literal, self.function], '.NOVEL'), (None, []))

    def test_the_value_of_a_member_is_one_of_the_values_assigned(self):
        numbered = nf.SingleResolvedInfo(nf.kInstancePrefix, self.loc, 'auto|0|', None)
        pair = nf.SingleResolvedInfo(nf.BuildLiteralInfo('tuple', None), self.loc, '', None)
        values = {'.NOVEL': {self.literal}, '.PAIR': {pair}, '.SKIPPEDX': {numbered}, '.helper': {self.function},
                  '.prop': {self.function}}
        for name in ('.value', '._value_'):
            with self.subTest(name=name):
                self.assertEqual(self.ask([self.inst], name, values=values)[0], {self.literal, pair})
        # Through the class it is Enum's own attribute; of a class that is no
        # enum, or with nothing but auto() values, the engine's own lookup.
        self.assertIsNone(self.ask([self.cls], '.value', values=values)[0])
        self.assertIsNone(self.ask([self.inst], '.value', bases=[], values=values)[0])
        numbered_only = {**values, '.NOVEL': {numbered}, '.PAIR': {numbered}}
        self.assertIsNone(self.ask([self.inst], '.value', values=numbered_only)[0])

    def test_the_other_singles_of_the_set_get_the_engines_lookup(self):
        answer, asked = self.ask([self.cls, self.literal, self.function], '.NOVEL')
        self.assertEqual(answer, {self.member, 'own .NOVEL of 2'})
        self.assertEqual(asked[-1], ('attr', '.NOVEL'))


class OfferListerTest(unittest.TestCase):

    def test_an_empty_class(self):
        lister = offerlister.COfferLister()
        self.assertEqual([n for n in vars(offerlister.COfferLister) if not n.startswith('__')], [])
        self.assertIsInstance(lister, offerlister.COfferLister)


class RemoteFileLocationTest(unittest.TestCase):

    def test_a_location_class_that_compares_and_hashes_like_the_base(self):
        url = 'ssh://host/home/u/m.py'
        remote = farlink.CRemoteFileLocation(url)
        base = location.CreateFromUrl(url)
        self.assertIsInstance(remote, location.CResourceLocation)
        self.assertIs(farlink.CRemoteFileLocation(url), remote)
        self.assertEqual(remote, base)
        self.assertEqual(hash(remote), hash(base))
        self.assertEqual(farlink.CRemoteFileLocation.__module__, 'trelbase.farlink')

    def test_it_is_never_fetched(self):
        remote = farlink.CRemoteFileLocation('https://example.invalid/m.py')
        self.assertFalse(remote.DoesResourceExist())
        self.assertEqual(remote.GetLastModificationTime(), 0.0)
        self.assertRaises(TypeError, farlink.CRemoteFileLocation, b'https://example.invalid/m.py')


if __name__ == '__main__':
    unittest.main()
