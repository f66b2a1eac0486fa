"""The environment's GUI manager, as far as the analysis uses it: the active
document, the visible documents, and `active-document-changed` when tests
change them. Register one with InstallGuiMgr() as the singletons' fGuiMgr."""

import singleton
from trelbase.destroyable import CDestroyable

__all__ = ['CGuiMgr', 'InstallGuiMgr']


class CGuiMgr(CDestroyable):

    def __init__(self):
        CDestroyable.__init__(self, ('active-document-changed',))
        self._fActive = None
        self._fDocuments = []  # (document, visible, is_help)

    def GetActiveDocument(self):
        return self._fActive

    def GetDocuments(self, visible_only=True, include_help=False):
        return [doc for doc, visible, is_help in self._fDocuments
                if (visible or not visible_only) and (include_help or not is_help)]

    def SetDocuments(self, active, documents):
        """Sets the active document and the list of (document, visible,
        is_help), then emits active-document-changed."""
        self._fActive = active
        self._fDocuments = list(documents)
        self.emit('active-document-changed', active)


def InstallGuiMgr():
    """A new GUI manager, registered as fGuiMgr."""
    mgr = CGuiMgr()
    singleton.GetSingletons().fGuiMgr = mgr
    return mgr
