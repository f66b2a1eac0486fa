# Python source that kitops runs in its own namespace when it loads.


class CHelperLog(object):
    """Keeps the lines it is given."""

    def __init__(self):
        self.lines = []

    def Add(self, line):
        if not isinstance(line, str):
            raise TypeError("a line is a str")
        self.lines.append(line)
        return len(self.lines)
