"""The items of tuples a function returns from several places, unpacked or
indexed: each item is what the returned tuples hold there, the tuple
class's own __getitem__ adding nothing beside them, through the example
script's set-up, against the runtime's type() of the same names."""

import unittest

from example_support import SampleAnswersCase

SAMPLE = '''\
def split_line(line: str, point: int):
    words = []

    def split_word(word: str):
        return "", word[:point], word[point:], words, 0

    for word in line.split():
        if len(word) >= point:
            return split_word(word)
        words.append(word)
    return "", "", "", words, None


quote, prefix, suffix, found, where = split_line("ab cd", 1)
head = split_line("ab cd", 1)[1]
tail = split_line("ab cd", 1)[-3]
'''


class ReturnedTupleAnswersTest(SampleAnswersCase):
    SAMPLE = SAMPLE
    NAMES = ('quote', 'prefix', 'suffix', 'found', 'head', 'tail')

    def test_the_answers_agree_with_the_runtime(self):
        self.check_answers()


if __name__ == '__main__':
    unittest.main()
