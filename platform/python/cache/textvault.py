"""The environment's store of file texts: CTextVault, as small as the scan
scheduler's module needs it at import."""

__all__ = ['CTextVault']


class CTextVault:
    """Texts of files by location."""

    def __init__(self):
        self._fTexts = {}

    def GetText(self, loc):
        """The stored text of loc, or None."""
        return self._fTexts.get(loc)

    def SetText(self, loc, text):
        self._fTexts[loc] = text
