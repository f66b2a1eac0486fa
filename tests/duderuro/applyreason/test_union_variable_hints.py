"""A hint that is a union with type variables among its members, on the
engine of a small project opened as the example script opens one (the
standard library's stubs included): each variable binds by its own name,
as a type checker solves it. One bound already (a mapping's value type)
must take the value or another member must; one left unbound binds to the
value's types but None, so typeshed's `get(key, default: _VT_co | _T) ->
_VT_co | _T` of a str mapping with a str default reads str."""
import unittest

from sample_engine import SampleEngineTestCase

SAMPLE = '''\
import os
from typing import Dict, Optional, TypeVar

T = TypeVar('T')
table: Dict[str, int] = {}
names: Dict[str, str] = {}
loose: dict = {}


def pick(a: T | None, b: int | T) -> T:
    return b
'''


class UnionVariableHintTest(SampleEngineTestCase):
    SAMPLE = SAMPLE

    def bound_classes(self, term, ctx):
        return {s.GetClassNameOfInstance().split('|')[0]
                for s in self.engine.Resolve(term.ReplaceTypeHint(True), ctx) if s.IsInstance()}

    def test_each_variable_of_the_union_binds_by_its_name(self):
        # pick(a: T | None, b: int | T): ([(parameter, argument), ...] in
        # order, the last one's fit, {variable: classes bound}).
        cases = [
            ([(1, '"x"')], True, {'T': {'str'}}),
            ([(1, '3')], True, {'T': {'int'}}),
            ([(0, 'None')], True, {}),
            ([(0, '"x"'), (1, '3')], True, {'T': {'str'}}),
            ([(0, '"x"'), (1, '"y"')], True, {'T': {'str'}}),
            ([(0, '"x"'), (1, '2.5')], False, {'T': {'str'}}),
            ([(0, 'None'), (1, '2.5')], True, {'T': {'float'}}),
        ]
        record = self.support.FindOverloadGroups(self.values('pick'), self.ctx())[0].overload_list[0]
        for steps, fits, bound in cases:
            with self.subTest(steps=steps):
                ctx = self.ctx()
                bindings = {}
                for param, argument in steps:
                    hint = record.all_arg_list[param].hint_info
                    answer = self.support.IsCompatible(self.values(argument), hint, bindings, ctx)
                self.assertIs(answer, fits)
                self.assertEqual({name: self.bound_classes(term, ctx) for name, term in bindings.items()}, bound)

    def test_the_calls_read_the_bound_variables(self):
        cases = [('os.environ.get("NO_SUCH", "/etc")', {'str'}), ('os.environ.get("NO_SUCH")', {'str', 'None'}),
                 ('os.environ.get("NO_SUCH", None)', {'str', 'None'}), ('table.get("k", 0)', {'int'}),
                 ('names.pop("k", "v")', {'str'}), ('pick(None, "x")', {'str'})]
        for expr, classes in cases:
            with self.subTest(expr=expr):
                got = self.values(expr)
                self.assertEqual({s.GetClassNameOfInstance().split('|')[0] for s in got}, classes, got)

    def test_a_mapping_of_unknown_values_keeps_them_unknown(self):
        # Both _VT and _T open: the default does not stand for the values.
        got = {s.GetClassNameOfInstance().split('|')[0] for s in self.values('loose.get("k", None)')}
        self.assertIn('Any', got)


if __name__ == '__main__':
    unittest.main()
