"""The environment's store of file texts: CTextVault, the text cache of one
file (fLocation), a CDestroyable with the class-wide signal "text-modified"
(text cache, *details) emitted when its text changes."""

from trelbase.destroyable import CDestroyable

__all__ = ['CTextVault']


class CTextVault(CDestroyable):
    """Texts of files by location; the vault of the file at loc."""

    kSignals = ('text-modified',)

    def __init__(self, loc=None):
        CDestroyable.__init__(self, self.kSignals)
        self.fLocation = loc
        self._fTexts = {}

    def GetText(self, loc):
        """The stored text of loc, or None."""
        return self._fTexts.get(loc)

    def SetText(self, loc, text):
        self._fTexts[loc] = text
