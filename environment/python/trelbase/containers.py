"""The environment's inspection of containers: CContainerInspectorManager,
a CDestroyable with the signal "server-stopped" (manager), emitted when a
container's inspector stops."""

from trelbase.destroyable import CDestroyable

__all__ = ['CContainerInspectorManager']


class CContainerInspectorManager(CDestroyable):

    kSignals = ('server-stopped',)

    def __init__(self):
        CDestroyable.__init__(self, self.kSignals)
