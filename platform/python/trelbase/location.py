"""Resource locations: a file or other resource named by its URL."""

import os
import urllib.parse

__all__ = ['CResourceLocation', 'CreateFromUrl', 'CreateFromName']


class CResourceLocation:
    """A location named by a URL such as 'file:///a/b.py'.

    Locations are immutable, hashable, and ordered by URL; two locations with
    equal URLs are equal.
    """

    __slots__ = ('fUrl',)

    def __init__(self, url):
        if not isinstance(url, str):
            raise TypeError('url must be a str, not %s' % type(url).__name__)
        object.__setattr__(self, 'fUrl', url)

    def __setattr__(self, name, value):
        raise AttributeError('CResourceLocation is immutable')

    def __delattr__(self, name):
        raise AttributeError('CResourceLocation is immutable')

    def __reduce__(self):
        return (CResourceLocation, (self.fUrl,))

    @property
    def scheme(self):
        return self.fUrl.split(':', 1)[0] if ':' in self.fUrl else ''

    def IsLocalFile(self):
        return self.scheme == 'file'

    def GetPath(self):
        """The local file name of a 'file:' location; None for other schemes."""
        if not self.IsLocalFile():
            return None
        return urllib.parse.unquote(urllib.parse.urlparse(self.fUrl).path)

    def GetParentDir(self, as_dir=True):
        """The location of the directory that holds this one; None at the root.

        as_dir is the environment's flag (the parent taken as a directory);
        the parent of a URL path is always a directory here."""
        parts = urllib.parse.urlsplit(self.fUrl)
        path = parts.path.rstrip('/') if parts.path != '/' else parts.path
        if path in ('', '/'):
            return None
        parent = path[:path.rfind('/')] or '/'
        return CResourceLocation(urllib.parse.urlunsplit((parts.scheme, parts.netloc, parent, '', '')))

    def __eq__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl == other.fUrl

    def __ne__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl != other.fUrl

    def __lt__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl < other.fUrl

    def __le__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl <= other.fUrl

    def __gt__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl > other.fUrl

    def __ge__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl >= other.fUrl

    def __hash__(self):
        return hash(self.fUrl)

    def __repr__(self):
        return 'CResourceLocation(%r)' % self.fUrl

    def __str__(self):
        return self.fUrl


def CreateFromUrl(url):
    """The location of a URL given as str (bytes are decoded as UTF-8)."""
    if isinstance(url, bytes):
        url = url.decode('utf-8')
    return CResourceLocation(url)


def CreateFromName(filename):
    """The 'file:' location of a local file name."""
    path = os.path.abspath(filename).replace(os.sep, '/')
    if not path.startswith('/'):
        path = '/' + path
    return CResourceLocation('file://' + urllib.parse.quote(path))
