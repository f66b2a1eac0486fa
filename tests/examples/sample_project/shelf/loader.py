"""Loads a shelf from catalogue text through both star imports."""

from .scanner import *
from .parser import *
from .models import Book, Shelf

SCANNER_CLASS = Scanner
PARSER_CLASS = Parser


def count_tokens(text):
    scanner = Scanner(text)
    return len(scanner.tokens())


def load(text, name='loaded'):
    parser = Parser(text)
    shelf = Shelf(name)
    for title, pages in parser.entries():
        book = Book(title, pages)
        shelf.add(book)
    try:
        Scanner('x!').tokens()
    except ScannerError as problem:
        where = problem.offset
        shelf.notes.append('error at %d' % where)
    return shelf
