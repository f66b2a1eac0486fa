"""The environment's configuration: where its installed files are.

GetTrelFilename(rel) is the file rel (a relative path with "/" separators)
of the install directory: the folder named by the environment variable
TRELHOME when it is set, else the package tree this module lives in (where
the build lays out the installed data files, such as
resources/pgen-grammars/).
"""

import os

__all__ = ['kHomeVariable', 'kAvailRemoteSupport', 'GetInstallDir', 'GetTrelFilename']

kHomeVariable = 'TRELHOME'

# Whether remote agents (remote servers, container inspectors) can be used.
kAvailRemoteSupport = False


def GetInstallDir():
    """The install directory, absolute."""
    home = os.environ.get(kHomeVariable)
    return os.path.abspath(home) if home else os.path.dirname(os.path.abspath(__file__))


def GetTrelFilename(rel):
    """The full name of the file rel of the install directory; an absolute
    rel is returned unchanged."""
    rel = os.fspath(rel)
    if not isinstance(rel, str):
        raise TypeError('Expected str, got %s' % type(rel).__name__)
    if os.path.isabs(rel):
        return rel
    return os.path.join(GetInstallDir(), *rel.split('/'))
