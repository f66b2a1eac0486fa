"""The analysis package: its native modules are built into this folder."""

from duderuro import prefs  # noqa: E402,F401  (read by the scanners at every construction)
