"""Overloads told apart by their self parameter's hint (typeshed's
`def match(self: Pattern[str], string: str, ...)` beside
`def match(self: Pattern[bytes], string: ReadableBuffer, ...)`), on the
engine of a small project opened as the example script opens one: the
instance a method is bound to, its subscripts included, must fit that
hint, so an argument that tells nothing leaves only the overload of the
instance's own kind, as the runtime says."""
import unittest

from sample_engine import SampleEngineTestCase

SAMPLE = '''\
import re


def unknown():
    pass


u = unknown()
WORD = re.compile(r'a')
RAW = re.compile(rb'a')
'''

kMatches, kCouldMatches, kDoesNotMatch = 1, 2, 3


class SelfHintOverloadTest(SampleEngineTestCase):
    SAMPLE = SAMPLE

    def classes(self, expr):
        return {s.GetClassNameOfInstance().split('|')[0] for s in self.values(expr)}

    def test_the_bound_instance_picks_the_overload(self):
        # The argument u resolves to nothing, so only the self hint tells.
        cases = [
            ('WORD.match(u, 0).string', {'str'}),
            ('WORD.search(u).string', {'str'}),
            ('WORD.fullmatch(u).string', {'str'}),
            ('WORD.sub(u, u)', {'str'}),
            ('RAW.match(u).string', {'bytes'}),
            ('RAW.sub(u, u)', {'bytes'}),
            # An argument that tells agrees with the instance.
            ('WORD.match("ab").string', {'str'}),
        ]
        for expr, classes in cases:
            with self.subTest(expr=expr):
                self.assertEqual(self.classes(expr), classes)

    def test_the_other_kind_does_not_match(self):
        # (pattern, match code of the str overload, of the bytes overload).
        cases = [('WORD', kCouldMatches, kDoesNotMatch), ('RAW', kDoesNotMatch, kCouldMatches)]
        for pattern, str_code, bytes_code in cases:
            with self.subTest(pattern=pattern):
                group = self.support.FindOverloadGroups(self.values(pattern + '.match'), self.ctx())[0]
                kept, data = self.support._FindMatchingTwoPlusOverloads(group, '(u, 0)', True, self.ctx())
                codes = {o.bound_self_arg.arg_info.type_hint: data.GetPerOverloadData(o).match_code
                         for o in group.overload_list}
                self.assertEqual(codes, {'Pattern[str]': str_code, 'Pattern[bytes]': bytes_code})
                self.assertEqual([o.bound_self_arg.arg_info.type_hint for o in kept],
                                 ['Pattern[str]' if pattern == 'WORD' else 'Pattern[bytes]'])


if __name__ == '__main__':
    unittest.main()
