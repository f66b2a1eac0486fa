"""Utilities of the environment shared by its packages."""
