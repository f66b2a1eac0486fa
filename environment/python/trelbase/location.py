"""Resource locations: a file or other resource named by its URL.

There is one location object per URL (and class): making a location for a
URL that already has a live one gives that object back, so locations may be
compared by identity. The registry holds them weakly.

A location of the base class hashes by identity, which is a C-level hash
(locations are hashed on every dict and set lookup of the analysis). A
location of a subclass keeps the base-class location of its URL alive and
hashes like it, so equal locations of any classes hash alike.
"""

import os
import threading
import urllib.parse
import weakref

__all__ = ['CResourceLocation', 'CLocalFileLocation', 'CreateFromUrl', 'CreateFromName', 'IsAsyncInspectLocation',
           'SetAsyncInspectLocation']

_gRegistry = weakref.WeakValueDictionary()
_gRegistryLock = threading.Lock()
_gAsyncInspectUrls = set()


class CResourceLocation:
    """A location named by a URL such as 'file:///a/b.py'.

    Locations are hashable and ordered by URL; two locations with equal URLs
    are equal (and, of one class, the same object). The URL is immutable;
    fInspectTime, the time the location was last inspected (0 until then),
    may be set.
    """

    # _fPath: the local file name of a base-class location, parsed from its
    # URL on first use (the URL never changes).
    __slots__ = ('fUrl', 'fInspectTime', '_fBase', '_fPath', '__weakref__')

    def __new__(cls, url):
        if not isinstance(url, str):
            raise TypeError('url must be a str, not %s' % type(url).__name__)
        with _gRegistryLock:
            return _Registered(cls, url)

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        # A subclass that says nothing of hashing hashes like the base-class
        # location of its URL (one that defines __eq__ alone stays unhashable).
        if '__hash__' not in cls.__dict__ and cls.__hash__ is object.__hash__:
            cls.__hash__ = _SubclassHash

    def __setattr__(self, name, value):
        if name == 'fInspectTime':
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError('fInspectTime must be a number, not %s' % type(value).__name__)
            object.__setattr__(self, name, value)
            return
        raise AttributeError('CResourceLocation is immutable')

    def __delattr__(self, name):
        raise AttributeError('CResourceLocation is immutable')

    def __reduce__(self):
        # Unpickling goes through the registry, so it gives the one object.
        return (type(self), (self.fUrl,))

    @property
    def scheme(self):
        return self.fUrl.split(':', 1)[0] if ':' in self.fUrl else ''

    def IsLocalFile(self):
        return self.scheme == 'file'

    def IsReady(self):
        """False only for a location inspected asynchronously that has not
        been inspected yet."""
        return not (self.fUrl in _gAsyncInspectUrls and not self.fInspectTime)

    def GetPath(self):
        """The local file name of a 'file:' location; None for other schemes."""
        if type(self) is CResourceLocation:
            try:
                return self._fPath
            except AttributeError:
                pass
            # A URL that does not parse raises at every call.
            path = _PathOfFileUrl(self.fUrl) if self.IsLocalFile() else None
            object.__setattr__(self, '_fPath', path)
            return path
        # A subclass may say otherwise which URLs are local files.
        if not self.IsLocalFile():
            return None
        return _PathOfFileUrl(self.fUrl)

    def DoesResourceExist(self):
        """Whether the resource exists: for a 'file:' location, whether its
        file is on disk; false for other schemes."""
        path = self.GetPath()
        return path is not None and os.path.exists(path)

    def GetLastModificationTime(self):
        """The file's modification time in seconds; 0.0 when the file is
        missing or cannot be looked at, and for other schemes (a location is
        never fetched)."""
        path = self.GetPath()
        if path is None:
            return 0.0
        try:
            return float(os.stat(path).st_mtime)
        except (OSError, ValueError):
            return 0.0

    def GetParentDir(self, as_dir=True):
        """The location of the directory that holds this one; None at the root.

        as_dir is the environment's flag (the parent taken as a directory);
        the parent of a URL path is always a directory here."""
        url = self.fUrl
        if url.startswith(_kLocalFilePrefix) and url[len(_kLocalFilePrefix):][:1] != '/' and _IsPlainUrl(url):
            # What urlsplit and urlunsplit give for it, without them.
            scheme_netloc, path = _kLocalFilePrefix[:-1], url[len(_kLocalFilePrefix) - 1:]
        else:
            parts = urllib.parse.urlsplit(url)
            scheme_netloc, path = None, parts.path
        path = path.rstrip('/') if path != '/' else path
        if path in ('', '/'):
            return None
        parent = path[:path.rfind('/')] or '/'
        if scheme_netloc is not None:
            return CResourceLocation(scheme_netloc + parent)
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

    # The one base-class object of a URL stands for the URL.
    __hash__ = object.__hash__

    def __repr__(self):
        return 'CResourceLocation(%r)' % self.fUrl

    def __str__(self):
        return self.fUrl


def _Registered(cls, url):
    """The live location of cls for url, made when there is none (the caller
    holds the registry's lock)."""
    loc = _gRegistry.get((cls, url))
    if loc is None:
        loc = object.__new__(cls)
        object.__setattr__(loc, 'fUrl', url)
        object.__setattr__(loc, 'fInspectTime', 0)
        if cls is not CResourceLocation:
            object.__setattr__(loc, '_fBase', _Registered(CResourceLocation, url))
        _gRegistry[(cls, url)] = loc
    return loc


# A local file's URL with an empty host.
_kLocalFilePrefix = 'file:///'


def _IsPlainUrl(url):
    """Whether urlsplit takes the URL as it is: printable ASCII without
    blanks, query or fragment."""
    return url.isascii() and url.isprintable() and ' ' not in url and '?' not in url and '#' not in url


def _PathOfFileUrl(url):
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


def _SubclassHash(loc):
    return object.__hash__(loc._fBase)


def CreateFromUrl(url):
    """The one location of a URL given as str (bytes are decoded as UTF-8);
    nothing is fetched."""
    if isinstance(url, bytes):
        url = url.decode('utf-8')
    return CResourceLocation(url)


def CreateFromName(filename):
    """The one 'file:' location of a local file name."""
    path = os.path.abspath(filename).replace(os.sep, '/')
    if not path.startswith('/'):
        path = '/' + path
    return CResourceLocation('file://' + urllib.parse.quote(path))


def IsAsyncInspectLocation(loc):
    """Whether loc's content is inspected asynchronously (then it waits for
    inspection until its fInspectTime is set); false unless a test set it with
    SetAsyncInspectLocation."""
    return loc.fUrl in _gAsyncInspectUrls


def SetAsyncInspectLocation(loc, is_async=True):
    if is_async:
        _gAsyncInspectUrls.add(loc.fUrl)
    else:
        _gAsyncInspectUrls.discard(loc.fUrl)


class _CLocalFileKind(type):
    def __instancecheck__(cls, obj):
        return isinstance(obj, CResourceLocation) and obj.IsLocalFile()


class CLocalFileLocation(metaclass=_CLocalFileKind):
    """isinstance(loc, CLocalFileLocation) is true for every 'file:'
    location (each URL keeps its one location object)."""

    def __new__(cls, *args, **kwargs):
        raise TypeError('CLocalFileLocation only classifies locations')


# A test sets this to make the waits of _WaitForInspectMultiple abort.
gAbortInspectWaits = False


def _WaitForInspectMultiple(loc_seq, callback, force):
    """Calls callback(False) from an idle callback once none of the
    locations waits for inspection (callback(True) when the wait aborts,
    see gAbortInspectWaits); `force` is the environment's and changes
    nothing here."""
    from viewtools import panelkit
    locs = list(loc_seq)

    def Check():
        if gAbortInspectWaits:
            callback(True)
            return False
        if any(not loc.IsReady() for loc in locs):
            return True
        callback(False)
        return False

    panelkit.idle_add(Check)
