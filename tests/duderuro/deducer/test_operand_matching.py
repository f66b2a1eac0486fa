"""Operators and the standard library's stubs, on the engine of a small
project opened as the example script opens one: the left operand's method
is called with the right operand as its argument, so a type variable of its
parameter is bound (`list.__add__`'s `list[_S]`, `set.__or__`'s
`AbstractSet[_S]`) and the first overload that takes the operand answers;
an operand that is a call keeps its arguments; a `|` union with a
subscripted member or None lists it; and an attribute hinted with the
class's type variable, read through a specialised instance whose subscripts
hold prefixed terms, is bound by them."""
import re
import unittest

from duderuro import namefacts as nf

from sample_engine import SampleEngineTestCase

SAMPLE = '''\
import subprocess
from typing import Dict, List, Literal, Sequence, Set, overload

names: List[str] = ['a', 'b']
nums: List[int] = [1, 2]
words: Set[str] = {'x'}
table: Dict[str, int] = {'a': 1}
Command = str | Sequence[str]
Maybe = int | None
done: subprocess.CompletedProcess[str] = subprocess.run(['ls'], text=True)


def made() -> subprocess.CompletedProcess[bytes]:
    pass


@overload
def pick(command: Command, *, text: Literal[True]) -> str: ...
@overload
def pick(command: Command, *, text: None = None) -> bytes: ...
def pick(command, *, text=None): ...
'''



class OperandMatchingTest(SampleEngineTestCase):

    SAMPLE = SAMPLE

    def ctx(self):
        ctx = super().ctx()
        self.addCleanup(ctx.Done)
        return ctx

    def shown(self, values):
        """The classes of the instances as the example script shows them,
        without modules, places and blanks: `dict[str,int]`."""
        shown = set()
        with self.project._Engine():
            for v in values:
                text = self.project.Describe(v)
                self.assertTrue(text.startswith('instance of '), text)
                text = re.sub(r' \(.*\)$', '', text[len('instance of '):])
                shown.add(re.sub(r'[\w.]*\.', '', text).replace(' ', ''))
        return shown

    def node_values(self, text):
        from duderuro import deducer
        tree = deducer.ParseTextToNode(text)
        self.assertIsNotNone(tree, text)
        resolved = set()
        self.engine._AddResolvedsForNode(resolved, tree, nf.Scope(self.loc, ''), self.ctx())
        return resolved

    def test_the_right_operand_binds_the_left_methods_type_variables(self):
        cases = [
            ('names + names', {'list[str]'}),
            ('nums + nums', {'list[int]'}),
            ('words | words', {'set[str]'}),
            ('words & words', {'set[str]'}),
            ('table | table', {'dict[str,int]'}),
            # The reflected method binds the left operand the same way.
            ('3 * names', {'list[str]'}),
            # A call keeps its arguments: set(names) is a set[str].
            ('set(names) | set(names)', {'set[str]'}),
            ('list(names) + names', {'list[str]'}),
            ('(names + names)[0]', {'str'}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.shown(self.node_values(text)), expected)

    def test_a_union_lists_a_subscripted_member_and_none(self):
        # (alias, the members of its Union class, a call that only a
        # member of the union takes, its answer)
        cases = [('Command', {'str', 'Sequence[str]'}, "pick(['ls'],text=True)", {'str'}),
                 ('Command', {'str', 'Sequence[str]'}, "pick(['ls'])", {'bytes'}),
                 ('Maybe', {'int', 'None'}, None, None)]
        for alias, members, call, expected in cases:
            with self.subTest(alias=alias, call=call):
                (union,) = self.engine.Resolve(nf.FullyScopedName(self.loc, '', alias), self.ctx())
                self.assertTrue(union.IsClass())
                inner = union.GetDefinedScopeName().partition('[')[2][:-1]
                # Each member stands with the prefixes that make it resolve
                # where the alias is written: `(:u… :s… Sequence[str])`.
                shown = {re.sub(r'^\(:u\S* (?::s\S* )?(.*)\)$', r'\1', m).split('|')[0]
                         for m in nf.NonNestedSplit(inner, ',')}
                self.assertEqual(shown, members, inner)
                if call is None:
                    continue
                values = self.engine.Resolve(nf.FullyScopedName(self.loc, '', call), self.ctx())
                self.assertEqual(self.shown(values), expected)

    def test_a_stub_attribute_hinted_with_the_class_type_variable(self):
        cases = [
            ('done.stdout', {'str'}), ('done.stderr', {'str'}), ('done.returncode', {'int'}),
            ('made().stdout', {'bytes'}), ('made().returncode', {'int'}),
            # The overload taking text=True is the first that matches.
            ("subprocess.run(['ls'],capture_output=True,text=True).stdout", {'str'}),
            ("subprocess.run(['ls'],capture_output=True).stdout", {'bytes'}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                ctx = self.ctx()
                values = self.engine.Resolve(nf.FullyScopedName(self.loc, '', text), ctx)
                self.assertEqual(self.shown(values), expected)
                self.assertFalse(ctx.fIncomplete, ctx.fReasonIncomplete)


if __name__ == '__main__':
    unittest.main()
