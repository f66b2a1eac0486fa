"""The analysis package: its native modules are built into this folder."""
