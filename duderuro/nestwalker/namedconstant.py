class CNamedConstant(object):
    """A constant compared by identity; its text is its name."""

    def __init__(self, name):
        self._fName = name

    def __repr__(self):
        return self._fName
