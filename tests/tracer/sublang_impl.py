"""The implementation side of the tiny template language: its frames are
hidden while the sub-language runs."""

probe = None  # called with the frame of expand() when set


def expand(lineno):
    if probe:
        probe()
    return lineno * 2
