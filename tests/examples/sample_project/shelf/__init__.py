"""A small shelf of books: records, a store on disk, a scanner and parser
of a catalogue text, and a loader that puts them together."""

from .models import Book, Kind, Shelf, Spine
from .store import Store

__all__ = ['Book', 'Kind', 'Shelf', 'Spine', 'Store']
