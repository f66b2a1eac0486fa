"""Reads catalogue entries out of the scanner's tokens."""

from typing import List, Optional

from .scanner import *

__all__ = ['Parser']


class Parser:

    def __init__(self, text: str):
        self.scanner = Scanner(text)
        self.errors: List[str] = []

    def entries(self) -> List[tuple]:
        out = []
        try:
            tokens = self.scanner.tokens()
        except ScannerError as error:
            self.errors.append(str(error))
            tokens = []
        for i in range(0, len(tokens) - 1, 2):
            title, pages = tokens[i:i + 2]
            out.append((title, pages))
        return out

    def first(self) -> Optional[tuple]:
        found = self.entries()
        return found[0] if found else None
