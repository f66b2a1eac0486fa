"""Runs every function and method of the shelf package once."""

import sys
import tempfile

from shelf import Book, Kind, Shelf, Spine, Store
from shelf import loader, models, store
from shelf.parser import Parser
from shelf.scanner import Scanner, ScannerError


def main(folder):
    shelf = loader.load('Dune 412 Emma 300 Ulysses 730')
    book = shelf.find('Emma')
    missing = shelf.find('Nothing')
    described = book.describe()
    upper = book.name()
    label = book.tag('classic', ['old'])
    shown = label.shown()
    size = book.size
    spine = book.spine()
    book.mark_essay()
    blank = models.Item.blank()
    cleaned = models.Item.clean('  Mixed Case ')
    widths = shelf.widths()
    pages = shelf.pages()
    best, most = shelf.longest()
    kind = Kind('essay')
    tokens = loader.count_tokens('a 1 b 2')
    first = Parser('x 1 y').first()
    scanner = Scanner('a b')
    try:
        Scanner('!').tokens()
    except ScannerError as error:
        offset = error.offset
    keeper = Store(folder)
    written = keeper.save(shelf)
    again = keeper.load()
    numbers = keeper.numbered(['vol-3', 'plain', 'part-12'])
    text = store.summary(again, 2)
    index = store.index_words(['# Title here', 'a b a'])
    width = spine.width
    print(described, upper, shown, size, spine, blank, cleaned, widths, pages, best, most, kind, tokens, first,
          scanner.tokens(), offset, written, numbers, text, missing, index, width, Spine('x', 1), Book.unit,
          store.Store.save.calls)
    return 0


if __name__ == '__main__':
    with tempfile.TemporaryDirectory() as tmp:
        sys.exit(main(tmp))
