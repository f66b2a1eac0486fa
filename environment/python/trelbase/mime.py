"""The environment's mime types, as far as the analysis uses them."""

__all__ = ['kAnalyzableMimeTypes', 'kPythonMimeType', 'kPythonStubMimeType']

kPythonMimeType = 'text/x-python'
kPythonStubMimeType = 'text/x-python-interface'

# Mime types whose files the analysis scans.
kAnalyzableMimeTypes = frozenset((kPythonMimeType, kPythonStubMimeType))
