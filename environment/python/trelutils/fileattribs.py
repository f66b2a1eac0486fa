"""The environment's file-attribute manager, as far as the analysis uses it:
the probable content type of files, told by their file name extension."""

import posixpath

from trelbase import mime

__all__ = ['CFileAttribMgr']

_kMimeByExtension = {
    '.py': mime.kPythonMimeType,
    '.pyw': mime.kPythonMimeType,
    '.pyi': mime.kPythonStubMimeType,
}


class CFileAttribMgr:

    def GetMultipleProbableMimeTypes(self, mime_by_loc):
        """Sets the value of each location key of mime_by_loc to the probable
        content type of its file (None when the extension tells none)."""
        for loc in list(mime_by_loc):
            path = loc.GetPath() if loc.IsLocalFile() else loc.fUrl
            mime_by_loc[loc] = _kMimeByExtension.get(posixpath.splitext(path or '')[1].lower())
