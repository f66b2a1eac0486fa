"""Cuts a catalogue text into tokens."""

import re

__all__ = ['Scanner', 'ScannerError']

TOKEN = re.compile(r'\s*(?:(\d+)|(\w+)|(.))')


class ScannerError(Exception):

    def __init__(self, message, offset):
        super().__init__(message)
        self.offset = offset


class Scanner:
    """The tokens of a text, one at a time."""

    def __init__(self, text):
        self.text = text
        self.offset = 0
        self.count = 0

    def next_token(self):
        match = TOKEN.match(self.text, self.offset)
        if match is None or match.end() == self.offset:
            return None
        self.offset = match.end()
        self.count += 1
        number, word, other = match.groups()
        if number is not None:
            return int(number)
        if word is not None:
            return word
        if other == '!':
            raise ScannerError('bad character', self.offset)
        return other

    def tokens(self):
        found = []
        token = self.next_token()
        while token is not None:
            found.append(token)
            token = self.next_token()
        return found
