"""Keeps a shelf in a JSON file."""

import functools
import json
import os
import re
from typing import Dict, List

from . import models
from .models import Book, Shelf

NUMBERED = re.compile(r'(\w+)-(\d+)')


def logged(func):
    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        result = func(*args, **kwargs)
        wrapper.calls += 1
        return result
    wrapper.calls = 0
    return wrapper


class Store:

    def __init__(self, folder: str):
        self.folder = folder
        self.path = os.path.join(folder, 'shelf.json')
        self.saved = 0

    @logged
    def save(self, shelf: Shelf) -> int:
        rows = [[item.title, getattr(item, 'pages', 0)] for item in shelf.items]
        text = json.dumps({'name': shelf.name, 'rows': rows})
        with open(self.path, 'w', encoding='utf-8') as out:
            out.write(text)
        self.saved += 1
        return len(text)

    def load(self) -> Shelf:
        with open(self.path, encoding='utf-8') as f:
            data = json.loads(f.read())
        shelf = Shelf(data['name'])
        for title, pages in data['rows']:
            shelf.add(Book(title, pages))
        return shelf

    def numbered(self, names: List[str]) -> List[int]:
        numbers = []
        for name in names:
            match = NUMBERED.match(name)
            if match:
                numbers.append(int(match.group(2)))
        return numbers


def summary(shelf: models.Shelf, limit: int = 3) -> str:
    titles = [item.title for item in shelf.items][:limit]
    words = ' '.join(titles).split()
    lowered = [w.lower() for w in words]
    return '; '.join(sorted(set(lowered)))


def index_words(lines: List[str]) -> Dict[str, int]:
    heading = re.compile(r'#+\s*(\w+)').match(lines[0]) if lines else None
    counts: Dict[str, int] = {}
    for line in lines:
        for word in line.split():
            counts[word] = counts.get(word, 0) + 1
    counts.setdefault(heading.group(1) if heading else '', 0)
    last = list(counts).pop()
    base = os.path.basename(os.path.join('notes', last + '.txt'))
    counts[base] = len(base)
    return counts
