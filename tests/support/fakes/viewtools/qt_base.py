"""A fake of the Qt base: QObject with a destroyed signal."""

__all__ = ['QObject', 'Signal']


class _BoundSignal:
    def __init__(self, owner):
        self._owner = owner
        self._slots = []

    def connect(self, slot):
        if not callable(slot):
            raise TypeError('slot must be callable')
        if self._owner._deleted:
            raise RuntimeError('wrapped C/C++ object of type QObject has been deleted')
        self._slots.append(slot)

    def disconnect(self, slot=None):
        if slot is None:
            self._slots.clear()
            return
        try:
            self._slots.remove(slot)
        except ValueError:
            raise RuntimeError('Failed to disconnect signal destroyed().') from None

    def emit(self, *args):
        for slot in list(self._slots):
            slot(*args)

    @property
    def slots(self):
        return list(self._slots)


class QObject:
    """Just enough of QObject: the destroyed signal and deleteLater/delete."""

    def __init__(self, parent=None):
        self._deleted = False
        self.destroyed = _BoundSignal(self)

    def isDeleted(self):
        return self._deleted

    def delete(self):
        """Deletes the C++ side now: emits destroyed(self) once."""
        if self._deleted:
            return
        self._deleted = True
        self.destroyed.emit(self)
        self.destroyed._slots.clear()

    deleteLater = delete
