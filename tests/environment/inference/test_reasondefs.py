"""CIsDefinedSupport: its Python face over the records of nestfacts (the
rule's every kind letter is tested on the core, isdefined_core_test.cpp)."""
import unittest

from duderuro import reasondefs
from inference_support import STUB, SRC, name, record

FLAGS = ('include_used', 'local_only', 'pyi_only', 'include_names', 'include_type_params')


def flags(**on):
    return tuple(on.get(f, False) for f in FLAGS)


class FakeMemo:
    """Answers IsPyiLocation from a set and records what it was asked."""

    def __init__(self, stubs):
        self.stubs = set(stubs)
        self.asked = []

    def IsPyiLocation(self, loc):
        self.asked.append(loc)
        return loc in self.stubs


class IsDefinedTest(unittest.TestCase):

    def setUp(self):
        self.support = reasondefs.CIsDefinedSupport(None, None)

    def ask(self, ibytes, info, support=None, **on):
        support = support or self.support
        return support._IsDefinedInBytes(name(), ibytes, info, *flags(**on), None)

    def test_a_binding_gives_the_records_own_location_object(self):
        info = record()
        for ibytes in (b':n0', b':g;:cA', b':u/src/m.py :sA :dA.f', b':l'):
            with self.subTest(ibytes=ibytes):
                self.assertIs(self.ask(ibytes, info, include_names=True), info.key.for_loc)

    def test_each_flag_is_read_from_its_own_position(self):
        info = record()
        cases = [
            (b':PT', dict(include_type_params=True), True),
            (b':PT', dict(include_names=True), False),
            (b':n0', dict(include_type_params=True), False),
            (b':n0', dict(include_names=True), True),
            (b':g', dict(include_names=True), False),
            (b':g', dict(include_names=True, include_used=True), True),
            (b':n0', dict(include_names=True, local_only=True), True),
            (b':G;:o', dict(include_names=True, include_used=False), False),
            (b':n0', dict(include_names=True, pyi_only=True), False),
            # A comprehension's target is a name of a local record only; a
            # lambda's parameter (bound without a value) of none.
            (b':h5 :L1;ys[] :L1;:g1', dict(include_names=True, local_only=True), True),
            (b':h5 :L1;ys[] :L1;:g1', dict(include_names=True), False),
            (b':h5 :L1;:g1', dict(include_names=True, local_only=True), False),
        ]
        for ibytes, on, defined in cases:
            with self.subTest(ibytes=ibytes, on=on):
                self.assertIs(self.ask(ibytes, info, **on), info.key.for_loc if defined else None)

    def test_an_update_in_place_alone_defines_no_attribute_of_an_instance(self):
        # self.x += 1 reads what the instance already has, perhaps from a base.
        info = record()
        cases = [
            (b':W+ 1', 'A|0|', True),
            (b':W+ 1', 'A|0|:', False),
            (b':W+ 1;:W- 2', 'A|0|:', False),
            (b':W+ 1;:n0', 'A|0|:', True),
        ]
        for ibytes, scope, defined in cases:
            with self.subTest(ibytes=ibytes, scope=scope):
                found = self.support._IsDefinedInBytes(name(scope=scope), ibytes, info, *flags(include_names=True), None)
                self.assertIs(found, info.key.for_loc if defined else None)

    def test_pyi_only_asks_whether_the_records_file_is_a_stub(self):
        stub_record, src_record = record(for_loc=STUB), record(for_loc=SRC)
        self.assertIs(self.ask(b':n0', stub_record, include_names=True, pyi_only=True), STUB)
        self.assertIsNone(self.ask(b':n0', src_record, include_names=True, pyi_only=True))
        memo = FakeMemo(stubs=[SRC])
        with_memo = reasondefs.CIsDefinedSupport(object(), memo)
        self.assertIs(self.ask(b':n0', src_record, with_memo, include_names=True, pyi_only=True), SRC)
        self.assertIsNone(self.ask(b':n0', stub_record, with_memo, include_names=True, pyi_only=True))
        self.assertEqual(memo.asked, [SRC, STUB])
        self.assertIsNone(self.ask(b':g', stub_record, with_memo, include_names=True, pyi_only=True))
        self.assertEqual(len(memo.asked), 2, 'an undefined name needs no stub test')

    def test_a_module_records_instance_entries_define_its_standard_names(self):
        # The scan files a standard name the module does not bind as a typed
        # literal among the names and as set before the first line among the
        # instance entries; a module has no instance of its own.
        def with_standard_names(for_scope, for_loc=SRC):
            info = record(for_loc=for_loc, for_scope=for_scope)
            info.inst_type_equivs = {'__file__': b':n-1', '__doc__': b':g'}
            return info

        module, cls, stub = with_standard_names(''), with_standard_names('A'), with_standard_names('', STUB)
        cases = [
            ('__file__', module, dict(include_names=True), True),
            ('__file__', module, dict(include_type_params=True), False),
            ('__file__', module, dict(include_names=True, pyi_only=True), False),
            ('__file__', stub, dict(include_names=True, pyi_only=True), True),
            ('__doc__', module, dict(include_names=True), False),  # no binding in the entry
            ('__name__', module, dict(include_names=True), False),  # no entry
            ('__file__', cls, dict(include_names=True), False),  # an attribute of a class's instance
        ]
        for text, info, on, defined in cases:
            with self.subTest(name=text, loc=info.key.for_loc, scope=info.key.for_scope, on=on):
                got = self.support._IsDefinedInBytes(name(text), b':tstr|0|:;:g1', info, *flags(**on), None)
                self.assertIs(got, info.key.for_loc if defined else None)
        self.assertIsNone(self.ask(b':tstr|0|:', record(for_scope=''), include_names=True), 'no instance entries')

    def test_fields_keep_what_the_support_was_made_with(self):
        engine, memo = object(), FakeMemo(())
        support = reasondefs.CIsDefinedSupport(engine, memo)
        self.assertIs(support.fEngine, engine)
        self.assertIs(support.fLocCache, memo)

    def test_none_info_bytes_give_none(self):
        self.assertIsNone(self.ask(None, record(), include_names=True, include_used=True))

    def test_wrong_argument_types_raise_type_error(self):
        info = record()
        bad_calls = [
            ('fully_scoped', lambda: self.support._IsDefinedInBytes('x', b':n0', info, *flags(), None)),
            ('str info bytes', lambda: self.support._IsDefinedInBytes(name(), ':n0', info, *flags(), None)),
            ('info', lambda: self.support._IsDefinedInBytes(name(), b':n0', object(), *flags(), None)),
            ('none info', lambda: self.support._IsDefinedInBytes(name(), b':n0', None, *flags(), None)),
            ('eight arguments', lambda: self.support._IsDefinedInBytes(name(), b':n0', info, *flags())),
        ]
        for what, call in bad_calls:
            with self.subTest(what):
                self.assertRaises(TypeError, call)

    def test_the_class_is_final(self):
        with self.assertRaises(TypeError):
            type('Sub', (reasondefs.CIsDefinedSupport,), {})


if __name__ == '__main__':
    unittest.main()
