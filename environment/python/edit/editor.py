"""Editor documents: CSourceEditor, a source document whose cache knows its
location (fCache.fLocation). A document hashes and compares like its
location, so a collection of documents serves as one of locations."""

__all__ = ['CSourceEditor', 'CDocument', 'CDocumentCache']


class CDocumentCache:
    """What a document keeps about its file."""

    def __init__(self, loc):
        self.fLocation = loc


class CDocument:
    """A document of another kind (not a source editor)."""

    def __init__(self, loc=None):
        self.fCache = CDocumentCache(loc)


class CSourceEditor(CDocument):
    """A source document."""

    def __eq__(self, other):
        if isinstance(other, CSourceEditor):
            other = other.fCache.fLocation
        return self.fCache.fLocation == other

    def __ne__(self, other):
        return not self == other

    def __hash__(self):
        return hash(self.fCache.fLocation)

    def __repr__(self):
        return 'CSourceEditor(%r)' % (self.fCache.fLocation,)
