# The info cache's logger: a CLogger called with a format and its values,
# whose fOutputFile is None while it writes nothing. Run in a namespace of its
# own; the module keeps the class as CInfoCacheLog.
import sys as _sys

from duderuro._quickpath import CLogger as _CLogger


class CInfoCacheLog(_CLogger):
    ' CLogger called with a format and its values. '
    __slots__ = ()

    def __call__(self, fmt, *args):
        self.Log1(fmt, args)

    @property
    def fOutputFile(self):
        return _sys.stderr if self.IsEnabled(1) else None
