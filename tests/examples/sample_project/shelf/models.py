"""The shelf's records."""

import enum
from dataclasses import dataclass, field
from typing import Dict, List, NamedTuple, Optional


class Kind(enum.Enum):
    NOVEL = 'novel'
    ESSAY = 'essay'


class Spine(NamedTuple):
    title: str
    width: int


@dataclass
class Label:
    text: str
    colour: str = 'black'
    tags: List[str] = field(default_factory=list)

    def shown(self) -> str:
        joined = ', '.join(self.tags)
        return '%s (%s)' % (self.text, joined)


class Item:
    """Anything on the shelf."""

    unit = 'item'
    made = 0

    def __init__(self, title: str):
        self.title = title
        self.label = None
        Item.made += 1

    def describe(self) -> str:
        return '%s %s' % (self.unit, self.title)

    def name(self) -> str:
        return self.title.upper()

    def tag(self, text: str, tags: Optional[List[str]] = None) -> Label:
        self.label = Label(text, tags=list(tags or []))
        return self.label

    @property
    def size(self) -> int:
        return len(self.title)

    @classmethod
    def blank(cls):
        made = cls('')
        return made

    @staticmethod
    def clean(text: str) -> str:
        stripped = text.strip()
        return stripped.lower()


class Book(Item):

    unit = 'book'

    def __init__(self, title: str, pages: int = 0):
        super().__init__(title)
        self.pages = pages
        self.kind = Kind.NOVEL

    def describe(self) -> str:
        base = super().describe()
        return '%s, %d pages' % (base, self.pages)

    def spine(self) -> Spine:
        width = self.pages // 100 + 1
        return Spine(self.title, width)

    def mark_essay(self):
        self.kind = Kind.ESSAY
        self.read = False


class Shelf:

    def __init__(self, name: str):
        self.name = name
        self.items: List[Item] = []
        self.notes = []

    def add(self, item: Item) -> None:
        self.items.append(item)

    def find(self, title: str) -> Optional[Item]:
        for item in self.items:
            if item.title == title:
                return item
        return None

    def widths(self) -> Dict[str, int]:
        return {book.title: book.spine().width for book in self.items if isinstance(book, Book)}

    def pages(self) -> dict[str, int]:
        counts = {}
        for item in self.items:
            counts[item.title] = getattr(item, 'pages', 0)
        return counts

    def longest(self) -> tuple[str, int]:
        best, most = '', -1
        for title, count in self.pages().items():
            if count > most:
                best, most = title, count
        return best, most
