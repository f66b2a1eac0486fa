"""Parameters hinted with subscripted generic aliases (Seq = List[T] used
as Seq[int], a two-variable Pair[str, int], an Optional alias, a `type`
statement's alias) answer the alias's definition with its variables
replaced by the subscripts, through the example script's set-up, against
the runtime: the item classes of what each function is passed, and
typing's own reading of the hint (get_type_hints, get_args)."""

import typing
import unittest

from example_support import SampleAnswersCase, runtime_shape, shown_shapes

SAMPLE = '''\
from typing import Dict, List, Optional, Tuple, TypeVar

T = TypeVar('T')
K = TypeVar('K')
Seq = List[T]
Table = Dict[str, T]
Pair = Tuple[K, T]
MaybeList = Optional[List[T]]
type Vec[X] = list[X]
seen = {}


def keep(seq: Seq[int], table: Table[float], pair: Pair[str, int], maybe: MaybeList[bytes], vec: Vec[str], bare: Seq):
    seen.update(seq=seq, table=table, pair=pair, maybe=maybe, vec=vec, bare=bare)


keep([1, 2], {'a': 1.5}, ('a', 1), [b'x'], ['v'], [3])
'''

kLine = 14
kNames = ('seq', 'table', 'pair', 'maybe', 'vec', 'bare')


class GenericAliasAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE

    @classmethod
    def questions(cls):
        return [(name, kLine) for name in kNames]

    def test_the_subscripts_replace_the_alias_s_variables(self):
        self.assertEqual(self.out.returncode, 0, self.out.stderr)
        module = self.run_sample()
        hints = typing.get_type_hints(module.keep)
        answers = self.out.types()
        for name in kNames[:-1]:
            expected = runtime_shape(module.seen[name])
            with self.subTest(name=name, runtime=expected):
                _, values, reason = answers[(name, 'sample.py', kLine)]
                shown = shown_shapes(values)
                # Optional's None aside, the one class shown is the value's.
                self.assertEqual(shown - {'None'}, {expected}, values)
                self.assertEqual('None' in shown, type(None) in typing.get_args(hints[name]), values)
                self.assertIsNone(reason)

    def test_an_alias_without_subscripts_is_its_class(self):
        # typing reads the bare alias as its origin with the variable open.
        module = self.run_sample()
        hint = typing.get_type_hints(module.keep)['bare']
        _, values, reason = self.out.types()[('bare', 'sample.py', kLine)]
        self.assertEqual(shown_shapes(values), {typing.get_origin(hint).__name__}, values)
        self.assertIsNone(reason)


if __name__ == '__main__':
    unittest.main()
